#!/usr/bin/env bash
# register-card-type writes exactly the bytes of a database entry, refuses bad input with a
# message and leaves the database as it was, and warns (only) about over-long ATRs.
#   RegisterCardTypeTest.sh TOOL WORK_DIR
set -u
tool=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
root=$work/db
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

hex_of() { od -An -tx1 -v "$1" | tr -d ' \n' | tr a-f A-F; }

"$tool" "$root" "ZRX Card Type A" libzrxcdm32.so "3b 85 01 5a 52 58 00 01 d5" "FFFFFFFFFFFFFFFFFF" 2>"$work/err" ||
    fail "a good entry was refused: $(cat "$work/err")"
entry="$root/ZRX Card Type A"
[ "$(hex_of "$entry/80000001")" = "$(printf libzrxcdm32.so | od -An -tx1 -v | tr -d ' \n' | tr a-f A-F)" ] ||
    fail "80000001 holds $(hex_of "$entry/80000001")"
[ "$(hex_of "$entry/ATR")" = 3B85015A52580001D5 ] || fail "ATR holds $(hex_of "$entry/ATR")"
[ "$(hex_of "$entry/ATRMask")" = FFFFFFFFFFFFFFFFFF ] || fail "ATRMask holds $(hex_of "$entry/ATRMask")"
[ ! -s "$work/err" ] || fail "a good entry gave messages: $(cat "$work/err")"

# Registering again replaces the values.
"$tool" "$root" "ZRX Card Type A" other.so 3B00 FF00 || fail "re-registering was refused"
[ "$(hex_of "$entry/ATR")" = 3B00 ] && [ "$(cat "$entry/80000001")" = other.so ] ||
    fail "re-registering did not replace the values"

# Refusals: status 1 or 2, a message that names the fault, nothing written.
refuse() {
    local message=$1
    shift
    if "$tool" "$@" 2>"$work/err"; then
        fail "accepted: $*"
    elif ! grep -qF -- "$message" "$work/err"; then
        fail "for '$*' the message was: $(cat "$work/err")"
    fi
}
before=$(find "$root" | sort)
refuse "must be a single directory name" "$root" "a/b" x.so 3B00 FFFF
refuse "is not allowed" "$root" ".." x.so 3B00 FFFF
refuse "is not allowed" "$root" "." x.so 3B00 FFFF
refuse "the card name is empty" "$root" "" x.so 3B00 FFFF
refuse "the module file name is empty" "$root" n "" 3B00 FFFF
refuse "not a hexadecimal digit" "$root" n x.so 3G00 FFFF
refuse "odd number of hexadecimal digits" "$root" n x.so 3B0 FFFF
refuse "the ATR is empty" "$root" n x.so "" ""
refuse "the ATR has 2 bytes but the mask has 1" "$root" n x.so 3B00 FF
refuse "usage" "$root" n x.so 3B00
[ "$(find "$root" | sort)" = "$before" ] || fail "a refused entry changed the database"

# 33 bytes, the largest ATR: written without a word. 34 bytes: written, with a warning.
atr33=$(printf '3B%.0s' $(seq 33))
"$tool" "$root" long x.so "$atr33" "$(printf 'FF%.0s' $(seq 33))" 2>"$work/err" || fail "a 33-byte ATR was refused"
[ ! -s "$work/err" ] || fail "a 33-byte ATR gave messages: $(cat "$work/err")"
[ "$(wc -c <"$root/long/ATR")" -eq 33 ] || fail "the 33-byte ATR was not written whole"
"$tool" "$root" longer x.so "${atr33}3B" "$(printf 'FF%.0s' $(seq 34))" 2>"$work/err" || fail "a 34-byte ATR was refused"
grep -q "warning.*more than the 33" "$work/err" || fail "no warning for a 34-byte ATR"
[ "$(wc -c <"$root/longer/ATR")" -eq 34 ] || fail "the 34-byte ATR was not written whole"

# Symbolic links planted in the entry directory under the temporary names a run would once
# have used (VALUE.new.PID): the run must not write through them. The run is held before
# it starts, so its process number is known when the links are planted.
victim=$work/victim
printf 'keep me' >"$victim"
( kill -STOP "$BASHPID"; exec "$tool" "$root" "ZRX Card Type A" planted.so 3B01 FF01 ) 2>"$work/err" &
pid=$!
for _ in $(seq 3000); do
    case $(ps -o stat= -p "$pid") in T*) break ;; esac  # stopped
    sleep 0.01
done
for value in 80000001 ATR ATRMask; do ln -s "$victim" "$entry/$value.new.$pid"; done
kill -CONT "$pid"
wait "$pid" || fail "the run beside planted links failed: $(cat "$work/err")"
[ "$(cat "$victim")" = "keep me" ] || fail "a planted link was written through: $(hex_of "$victim")"
[ ! -L "$entry/ATR" ] && [ "$(hex_of "$entry/ATR")" = 3B01 ] && [ "$(cat "$entry/80000001")" = planted.so ] ||
    fail "the entry beside planted links holds $(ls -l "$entry")"
rm -f "$entry"/*.new."$pid"
"$tool" "$root" "ZRX Card Type A" other.so 3B00 FF00 || fail "re-registering was refused"

# A signal while the values are written ends the run with that signal and leaves the entry
# as it was: no value changed, none half-written, no temporary file left. INT goes to the
# process group, as a Ctrl-C in a terminal sends it; TERM to the script alone, as kill does.
# A long ATR and mask keep the writing going long enough to be interrupted.
long_hex=$(printf '3B%.0s' $(seq 200))
# being_written VALUE: the run has written some bytes of VALUE's temporary file.
being_written() {
    local file
    for file in "$1".new.*; do [ -s "$file" ] && return 0; done
    return 1
}
interrupt() {
    local signal=$1 target=$2 during=$3
    local before
    before=$(cd "$entry" && for f in *; do printf '%s:%s\n' "$f" "$(hex_of "$f")"; done)
    set -m  # the run gets a process group of its own, with INT not ignored
    "$tool" "$root" "ZRX Card Type A" new.so "$long_hex" "$long_hex" 2>"$work/err" &
    local pid=$!
    set +m
    local waited=0
    # Until the run has written part of that value.
    while ! being_written "$entry/$during" && [ "$waited" -lt 3000 ]; do
        sleep 0.01
        waited=$((waited + 1))
    done
    kill -s "$signal" "$target$pid"
    local status=0
    wait "$pid" || status=$?
    local after
    after=$(cd "$entry" && for f in *; do printf '%s:%s\n' "$f" "$(hex_of "$f")"; done)
    [ "$waited" -lt 3000 ] || fail "$signal: $during was never being written"
    [ "$status" -eq $((128 + $(kill -l "$signal"))) ] ||
        fail "$signal during $during: exit status $status, not death by the signal"
    [ "$after" = "$before" ] || fail "$signal during $during changed the entry: $after"
}
interrupt INT - ATR
interrupt TERM "" ATRMask
interrupt QUIT "" ATR   # Ctrl-\ in a terminal
interrupt PIPE "" ATRMask
interrupt USR1 "" ATR
if [ "$(hex_of "$entry/ATR")" != 3B00 ] || [ "$(cat "$entry/80000001")" != other.so ]; then
    fail "an interrupted registration changed the values"
fi

# Interrupted while registering a new card type: no trace of it stays.
set -m
"$tool" "$root" "New Type" new.so "$long_hex" "$long_hex" 2>"$work/err" &
pid=$!
set +m
for _ in $(seq 3000); do being_written "$root/New Type/ATR" && break; sleep 0.01; done
kill -TERM "$pid"
wait "$pid" && fail "an interrupted new registration succeeded"
[ ! -e "$root/New Type" ] || fail "an interrupted new registration left $(ls -A "$root/New Type")"

[ "$failures" -eq 0 ]
