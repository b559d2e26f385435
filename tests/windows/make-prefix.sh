#!/bin/sh
# make-prefix.sh PREFIX WINE: makes (or updates) the Wine prefix that every Windows test
# shares. Its desktop is started here and keeps the display it finds, so DISPLAY must name
# the X display of the test run (scripts/test starts an Xvfb for it); the tests that show
# windows need it.
set -eu
prefix=$1
wine=$2
if [ -z "${DISPLAY:-}" ]; then
    echo "make-prefix.sh: DISPLAY is not set: start an X display (e.g. Xvfb) and export" \
         "DISPLAY before the Wine prefix is made" >&2
    exit 1
fi
mkdir -p "$prefix"
export WINEPREFIX="$prefix"
# Wine's own services started here outlive the call: their output goes nowhere, or ctest
# would wait for them.
"$wine" wineboot --init >/dev/null 2>&1 </dev/null
