#!/usr/bin/env bash
# helpdesk-response as people call it: output format, the key from a private file or from
# standard input and never from the command line, and a clear message with a non-zero
# status for every bad input.
#   HelpdeskResponseCommandTest.sh TOOL WORK_DIR
set -u
tool=$1 work=$2
rm -rf "$work" && mkdir -p "$work" && chmod 700 "$work"
key=0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123
failures=0

# expect NAME STATUS STDOUT STDERR_PART STDIN -- ARGS...
expect() {
    local name=$1 status=$2 out=$3 err=$4 input=$5 got_status
    shift 6
    printf '%s' "$input" | "$tool" "$@" >"$work/out" 2>"$work/err"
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

( umask 077 && printf '%s\n' "$key" >"$work/key" )
( umask 022 && printf '%s\n' "$key" >"$work/open-key" )
( umask 077 && printf '%s\n' "${key:2}" >"$work/short-key" )
answer="A826 FD8C E53B 855F"

expect "key file, one challenge argument" 0 "$answer" "" "" -- --key-file "$work/key" "5468 6520 7175 6663"
expect "key file, challenge as four words" 0 "$answer" "" "" -- --key-file="$work/key" 5468 6520 7175 6663
expect "key on standard input" 0 "$answer" "" "$key"$'\r\n' -- 5468652071756663
expect "key on standard input, named" 0 "$answer" "" "${key,,}" -- --key-file - 5468652071756663
expect "key file others can read" 1 "" "is open to other users (mode 0644)" "" -- --key-file "$work/open-key" 5468652071756663
expect "missing key file" 1 "" "cannot open the key file $work/none" "" -- --key-file "$work/none" 5468652071756663
expect "short key" 1 "" "the administrator key is not valid: expected 48 hexadecimal digits, got 46" "" -- --key-file "$work/short-key" 5468652071756663
expect "empty standard input" 1 "" "expected 48 hexadecimal digits, got 0" "" -- 5468652071756663
expect "long challenge" 1 "" "the challenge is not valid: that is 18 digits; a challenge has 16 (four groups of four), there is a group too many" "$key" -- 546865207175666300
expect "bad challenge digit" 1 "" 'the challenge is not valid: "O" is not a hexadecimal digit; a challenge has only 0-9 and A-F' "$key" -- 546O652071756663
# An argument follows the prompt's rule: what a chat window's copy brings counts as typed.
expect "tab in a challenge argument" 0 "$answer" "" "$key" -- "$(printf '5468\t652071756663')"
expect "hyphens in a challenge argument" 1 "" 'the challenge is not valid: "-" is not a hexadecimal digit' "$key" -- 5468-6520-7175-6663
expect "no challenge" 2 "" "usage:" "$key" -- --key-file "$work/key"
expect "nothing" 2 "" "usage:" "" --
expect "--key-file without a name" 2 "" "--key-file needs a value" "" -- 5468652071756663 --key-file
expect "two key sources" 2 "" "either with --key-file or with --key-uri" "" -- --key-file "$work/key" --key-uri pkcs11:token=t 5468652071756663
expect "prompt with the key on standard input" 2 "" "the key cannot come from there too" "$key" -- --prompt
expect "prompt with a challenge argument" 2 "" "give none as arguments" "" -- --key-file "$work/key" --prompt 5468652071756663
expect "prompt from a pipe" 0 "$answer" "" "5468 6520 7175 6663"$'\n' -- --key-file "$work/key" --prompt

# A challenge pasted from a chat window, in the terminal's UTF-8: each line as typing would
# have given it; a longer line is refused, not searched for a challenge.
pasted=$'5468\t6520\t7175\t6663\r\n'$'5468\xc2\xa06520\xe2\x80\xaf7175\xe2\x80\x876663\n'
pasted+=$'\xef\xbb\xbf5468\xe2\x80\x8b6520\xe2\x80\x8c7175\xe2\x80\x8d6663\xe2\x81\xa0\n'$'５４６８\xe3\x80\x80６５２０　７１７５　６６６３\n'
pasted+=$'5468 6520 7175 6663\n'
LC_ALL=C.UTF-8 expect "pasted challenges" 0 "$(printf '%s\n' "$answer" "$answer" "$answer" "$answer" "$answer")" "" \
    "$pasted" -- --key-file "$work/key" --prompt
LC_ALL=C.UTF-8 expect "a longer pasted line" 1 "$answer" '"チ" is not a hexadecimal digit' \
    $'チャレンジ: 5468 6520 7175 6663\n5468 6520 7175 6663\n' -- --key-file "$work/key" --prompt

# No form takes the key from the command line, and none prints it back.
refused="never taken from the command line"
expect "key as the first argument" 2 "" "$refused" "" -- "$key" 5468652071756663
expect "key in groups among the arguments" 2 "" "$refused" "" -- 5468652071756663 "${key:0:24} ${key:24}"
expect "key after a key file" 2 "" "$refused" "" -- --key-file "$work/key" "$key" 5468652071756663
expect "a --key option" 2 "" "unknown option --key" "" -- --key "$key" 5468652071756663
expect "a --key= option" 2 "" "unknown option --key" "" -- --key="$key" 5468652071756663
if grep -q "$key" "$work/err"; then
    echo "FAIL: an error message repeats the key" >&2
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
