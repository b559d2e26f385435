#!/bin/sh
# build-msi.sh WIXL WINE FINISH_EXE WXS EXE DIAGNOSE_EXE ICON VERSION OUTPUT: writes the
# installer OUTPUT of the program EXE and oskerin-diagnose.exe DIAGNOSE_EXE (both as built,
# signed already when the build signs).
# wixl reads the files the .wxs names relative to the current directory (it rejects absolute
# paths), so they are staged in a folder beside OUTPUT. oskerin-msi-finish.exe then completes
# the database under Wine, in the prefix WINEPREFIX. OUTPUT appears only when both succeed.
set -eu
wixl=$1 wine=$2 finish=$3 wxs=$4 exe=$5 diagnose=$6 icon=$7 version=$8 output=$9

stage="$output.stage"
rm -rf "$stage" && mkdir -p "$stage"
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/Oskerin.exe"
cp "$diagnose" "$stage/oskerin-diagnose.exe"
cp "$icon" "$stage/oskerin.ico"
(cd "$stage" && "$wixl" -a x64 -D "Version=$version" -D ExeFile=Oskerin.exe \
    -D DiagnoseFile=oskerin-diagnose.exe -D IconFile=oskerin.ico -o product.msi "$wxs")

# Wine's services outlive the call: their output goes to the log, not to the build's pipe.
log="$stage/finish.log"
# Drive Z: is the root of the Linux file system.
if ! "$wine" "$finish" "Z:$stage/product.msi" >"$log" 2>&1 </dev/null; then
    cat "$log" >&2
    exit 1
fi
mv "$stage/product.msi" "$output"
