#!/usr/bin/env bash
# What the card holder's session (session --as-holder) can do to the rig, which root runs:
# the holder tries to plant a reader configuration and pcscd settings for root's next start
# of pcscd, a log that is a symlink to a root-only file and another process's pid in
# pcscd.pid, in the rig's directory and in a log directory open to everybody, and then
# fails; root then restarts pcscd (rig --pcscd stop, start). The rig's output must show none of what was planted, and the rig must signal no
# process but its own (a root process started before the session records any SIGTERM).
# The holder still reaches the card's control socket and the key file through a directory
# of its own.
#   RigHolderTest.sh RIG BIN_DIR SESSION WORK_DIR
# Needs root (session --as-holder); skipped (77) otherwise.
set -u
rig=$1 bin=$2 session=$3 work=$4
[ "$(id -u)" -eq 0 ] || { echo "needs root (the holder's account); skipped"; exit 77; }
rm -rf "$work" && mkdir -p "$work" || exit 1
work=$(realpath "$work")
chmod 0711 "$work"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

secret=ROOT-ONLY-$RANDOM$RANDOM
(umask 077 && echo "$secret" >"$work/secret")
mkdir -m 0777 "$work/log"

# As the holder: every attempt that lands says "planted".
cat >"$work/holder.sh" <<'HOLDER'
work=$1 decoy=$2
rig=$OSKERIN_RIG_DIR
try() { if "$@" 2>/dev/null; then echo "planted: $*"; fi; }
# Each written in place where the file allows it, else put in place of a renamed original.
plant() {
    local file=$1 text=$2
    try sh -c 'printf "%s\n" "$1" >>"$0"' "$file" "$text" ||
        try sh -c 'mv "$0" "$0.old" 2>/dev/null; printf "%s\n" "$1" >"$0"' "$file" "$text"
}
try mv "$rig/reader.conf.d" "$rig/reader.conf.d.old"
try mkdir -p "$rig/reader.conf.d"
plant "$rig/reader.conf.d/planted" 'FRIENDLYNAME "PLANTED"'
plant "$rig/pcscd.settings" 'echo PLANTED-SETTINGS >&2'
try mv "$rig/log" "$rig/log.old"
try mkdir -p "$rig/log"
try ln -s "$work/secret" "$rig/log/zz.log"
try sh -c "rm -f '$rig/pcscd.pid'; echo 1 >'$rig/pcscd.pid'"
try sh -c "rm -f '$rig/pcscd.pid'; echo $decoy >'$rig/pcscd.pid'"
# A log directory the caller left open: a symlink and a file of the holder's.
ln -s "$work/secret" "$work/log/zz.log"
echo PLANTED-LOG >"$work/log/yy.log"
# What the holder is given works: its own directory, the card, the key file.
[ "$(stat -c %u "${OSKERIN_RIG_HOLDER_DIR:-}")" = "$(id -u)" ] && echo "holder: own directory"
virtual-card-ctl state >/dev/null && echo "holder: card reached"
grep -qE '^[0-9A-Fa-f]{48}$' "$OSKERIN_RIG_ADMIN_KEY_FILE" && echo "holder: key read"
exit 1
HOLDER

# As root inside the rig: a log of its own, a decoy that records SIGTERM, the holder's
# step, pcscd restarted from its settings, and whatever in the rig's directory is not root's.
cat >"$work/root.sh" <<'ROOT'
work=$1 session=$2
echo "a line of the rig's own" >"$work/log/own.log"
sh -c 'trap "echo TERM >>\"$0/decoy-signalled\"; exit 0" TERM
       echo $$ >"$0/decoy.pid"; while :; do sleep 0.1; done' "$work" &
for _ in $(seq 100); do [ -s "$work/decoy.pid" ] && break; sleep 0.05; done
decoy=$(cat "$work/decoy.pid")
"$session" --as-holder /bin/sh "$work/holder.sh" "$work" "$decoy"
echo "holder step: status $?"
"$OSKERIN_RIG_SCRIPT" --pcscd stop && "$OSKERIN_RIG_SCRIPT" --pcscd start && echo "pcscd restarted"
find "$OSKERIN_RIG_DIR" -path "$OSKERIN_RIG_DIR/holder-paths" -prune -o ! -type s ! -user 0 \
    -printf 'foreign: %p\n'
exit 1
ROOT

"$rig" --bin "$bin" --card "" --log-dir "$work/log" --timeout 90 -- \
    /bin/sh "$work/root.sh" "$work" "$session" >"$work/out" 2>&1
status=$?
cat "$work/out"
echo "----"

[ "$status" -eq 1 ] || fail "rig status $status, expected the command's 1"
grep -q "holder step: status 1" "$work/out" || fail "the holder's step did not run to its end"
for line in "holder: own directory" "holder: card reached" "holder: key read" "pcscd restarted" \
            "---- rig: last lines of own.log" "a line of the rig's own"; do
    grep -qF -- "$line" "$work/out" || fail "missing from the output: $line"
done
for planted in "$secret" "planted:" PLANTED "foreign:"; do
    grep -qF -- "$planted" "$work/out" && fail "planted content in the output: $planted"
done
[ -e "$work/decoy-signalled" ] && fail "the rig signalled a process it did not start"

[ "$failures" -eq 0 ] && echo "rig and holder: all cases passed"
[ "$failures" -eq 0 ]
