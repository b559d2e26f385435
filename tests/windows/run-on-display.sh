#!/bin/sh
# run-on-display.sh PREFIX WINE PROGRAM [ARGS...]: runs a Windows program under Wine on a
# virtual X display, in a Wine prefix of its own that is made for the run and removed after.
# The shared prefix of the other tests was made without a display, and its desktop keeps
# running without one; windows need a desktop that has the display.
set -eu
prefix=$1
wine=$2
shift 2
rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX="$prefix"
rc=0
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    wine=$1; shift
    "$wine" wineboot --init >/dev/null 2>&1 </dev/null
    rc=0
    "$wine" "$@" || rc=$?
    wineserver -k >/dev/null 2>&1 || true
    exit $rc' sh "$wine" "$@" || rc=$?
rm -rf "$prefix"
exit $rc
