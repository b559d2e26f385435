#!/usr/bin/env bash
# helpdesk-response as people call it: output format, key from a file or standard input,
# and a clear message with a non-zero status for every bad input.
#   HelpdeskResponseCommandTest.sh TOOL WORK_DIR
set -u
tool=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
key=0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123
failures=0

# expect NAME STATUS STDOUT STDERR_PART -- ARGS...
expect() {
    local name=$1 status=$2 out=$3 err=$4 got_status
    shift 5
    "$tool" "$@" >"$work/out" 2>"$work/err" </dev/null
    got_status=$?
    local err_ok=1
    if [ -z "$err" ]; then
        [ -s "$work/err" ] && err_ok=0
    else
        grep -qF -- "$err" "$work/err" || err_ok=0
    fi
    if [ "$got_status" -ne "$status" ] || [ "$(cat "$work/out")" != "$out" ] || [ $err_ok -eq 0 ]; then
        echo "FAIL: $name: status $got_status, out '$(cat "$work/out")', err '$(cat "$work/err")'" >&2
        failures=$((failures + 1))
    fi
}

expect "one challenge argument" 0 "A826 FD8C E53B 855F" "" -- $key "5468 6520 7175 6663"
expect "challenge as four words" 0 "A826 FD8C E53B 855F" "" -- $key 5468 6520 7175 6663
expect "lower-case key" 0 "A826 FD8C E53B 855F" "" -- "${key,,}" 5468652071756663
expect "short key" 1 "" "the administrator key is not valid: expected 48 hexadecimal digits, got 46" -- "${key:2}" 5468652071756663
expect "bad digit in the key" 1 "" "'X' is not a hexadecimal digit" -- "X${key:1}" 5468652071756663
expect "long challenge" 1 "" "the challenge is not valid: expected 16 hexadecimal digits, got 18" -- $key 546865207175666300
expect "odd challenge" 1 "" "odd number of hexadecimal digits" -- $key 546865207175666
expect "no challenge" 2 "" "usage:" -- $key
expect "nothing" 2 "" "usage:" --
expect "missing key file" 1 "" "cannot read the key file $work/none" -- --key-file "$work/none" 5468652071756663

printf '%s\n' "$key" >"$work/key"
expect "key file" 0 "A826 FD8C E53B 855F" "" -- --key-file "$work/key" 5468652071756663
if [ "$(printf '%s\r\n' "$key" | "$tool" --key-file - 5468652071756663)" != "A826 FD8C E53B 855F" ]; then
    echo "FAIL: key from standard input" >&2
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
