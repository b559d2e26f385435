#!/bin/sh
# Registers the card types of the registry tests (SmartCardRegistryTest.cpp) in the smart
# card database of the Wine prefix, as an administrator would with reg.exe, runs the tests
# and puts the database back as it was (the prefix is shared with other tests):
#   usage: register-card-types.sh WINE PROGRAM [ARGS...]
# Run with a UTF-8 locale (ja_JP.UTF-8 for code page 932, C.UTF-8 for 1252), so that the
# Japanese card name reaches the registry intact: reg.exe takes its arguments in UTF-16 from
# the locale's encoding, whatever the code page.
# The exit status is the program's, or 1 when the database could not be set up or put back.
set -eu
wine=$1
shift
db='HKLM\SOFTWARE\Microsoft\Cryptography\Calais\SmartCards'

work=$(mktemp -d)
saved="$work/smartcards.reg"
# Drive Z: is the root of the Linux file system.
saved_wine="Z:$(printf '%s' "$saved" | sed 's|/|\\|g')"

restore() {
    "$wine" reg delete "$db" /f >/dev/null 2>&1 || true
    if [ -f "$saved" ] && ! "$wine" reg import "$saved_wine" >/dev/null 2>&1; then
        echo "register-card-types.sh: the smart card database could not be put back" \
             "(its export is kept in $saved)" >&2
        return 1
    fi
    rm -rf "$work"
}

# The database as it is now, when there is one.
if "$wine" reg query "$db" >/dev/null 2>&1; then
    "$wine" reg export "$db" "$saved_wine" /y >/dev/null
fi
trap 'restore || true; exit 143' INT TERM HUP

"$wine" reg delete "$db" /f >/dev/null 2>&1 || true

# register NAME MODULE ATR MASK
register() {
    "$wine" reg add "$db\\$1" /v 80000001 /t REG_SZ /d "$2" /f >/dev/null &&
    "$wine" reg add "$db\\$1" /v ATR /t REG_BINARY /d "$3" /f >/dev/null &&
    "$wine" reg add "$db\\$1" /v ATRMask /t REG_BINARY /d "$4" /f >/dev/null
}

rc=0
{
    # Walked first: the card's ATR, but the module named with a directory part.
    register 'ZRX Card Other Module' 'C:\Windows\System32\zrxcdm32.dll' \
        3B8A80015A525801020304050655 FFFFFFFFFFFFFFFFFFFFFFFFFFFF &&
    # A T=0 card whose last byte is masked out.
    register 'ZRX Card T0' zrxcdm32.dll 3B055A52580000 FFFFFFFFFFFF00 &&
    # The card type the T=1 card is registered under: "ZRX card" in Japanese.
    register 'ZRX カード' zrxcdm32.dll \
        3B8A80015A525801020304050655 FFFFFFFFFFFFFFFFFFFFFFFFFFFF
} || { echo "register-card-types.sh: reg add failed" >&2; rc=1; }

if [ $rc -eq 0 ]; then
    "$wine" "$@" || rc=$?
fi
restore || { [ $rc -ne 0 ] || rc=1; }
exit $rc
