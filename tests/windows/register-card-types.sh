#!/bin/sh
# Registers the card types of the registry tests (SmartCardRegistryTest.cpp) in the smart
# card database of the Wine prefix, as an administrator would with reg.exe:
#   usage: register-card-types.sh WINE
# Run with LC_ALL=ja_JP.UTF-8, so that the Japanese card name reaches the registry intact.
set -eu
wine=$1
db='HKLM\SOFTWARE\Microsoft\Cryptography\Calais\SmartCards'

"$wine" reg delete "$db" /f >/dev/null 2>&1 || true

# register NAME MODULE ATR MASK
register() {
    "$wine" reg add "$db\\$1" /v 80000001 /t REG_SZ /d "$2" /f >/dev/null
    "$wine" reg add "$db\\$1" /v ATR /t REG_BINARY /d "$3" /f >/dev/null
    "$wine" reg add "$db\\$1" /v ATRMask /t REG_BINARY /d "$4" /f >/dev/null
}

# Walked first: the card's ATR, but the module named with a directory part.
register 'ZRX Card Other Module' 'C:\Windows\System32\zrxcdm32.dll' \
    3B8A80015A525801020304050655 FFFFFFFFFFFFFFFFFFFFFFFFFFFF
# A T=0 card whose last byte is masked out.
register 'ZRX Card T0' zrxcdm32.dll 3B055A52580000 FFFFFFFFFFFF00
# The card type the T=1 card is registered under: "ZRX card" in Japanese.
register 'ZRX カード' zrxcdm32.dll \
    3B8A80015A525801020304050655 FFFFFFFFFFFFFFFFFFFFFFFFFFFF
