#!/usr/bin/env bash
# The holder's session (session --as-holder, inside the rig) removes its private directory
# wherever TMPDIR puts it, and changes nothing else: TMPDIR with a space and a backslash in
# its name, reached through a symbolic link, closed to the holder itself (the private
# directory then becomes a mount point inside the rig) and below a directory closed to the
# holder. After each run nothing of the private directory is left and every other file of
# the test's directory is as it was.
#   SessionCleanupTest.sh RIG BIN_DIR SESSION
# The test's directory is made in ${TMPDIR:-/tmp} (a socket path in it must stay short) and
# removed at the end. Needs root (session --as-holder); skipped (77) otherwise.
set -u
rig=$1 bin=$2 session=$3
[ "$(id -u)" -eq 0 ] || { echo "needs root (the holder's account); skipped"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/session-cleanup.XXXXXX") || exit 1
trap 'rm -rf --one-file-system -- "$work"' EXIT
work=$(realpath "$work")
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

mkdir "$work/with space\\dir" "$work/target" "$work/closed" "$work/closed-above" \
    "$work/closed-above/tmp"
ln -s target "$work/link"
chmod 0700 "$work/closed" "$work/closed-above"
for dir in "$work/with space\\dir" "$work/target" "$work/closed" "$work/closed-above/tmp"; do
    echo "stays" >"$dir/keep"
done

# What is there: every path with its type, size, mode and owner.
listing() {
    find "$work" -path "$work/out" -prune -o -printf '%p %y %s %m %u\n' | sort
}

check() {
    local name=$1 tmpdir=$2 before after status
    before=$(listing)
    "$rig" --bin "$bin" --no-reader --timeout 60 -- env TMPDIR="$tmpdir" "$session" --as-holder \
        /bin/sh -c 'echo home >"$HOME/file" && echo tmp >"$TMPDIR/file" && echo "holder ran"' \
        >"$work/out" 2>&1
    status=$?
    after=$(listing)
    [ "$status" -eq 0 ] || { cat "$work/out"; fail "$name: status $status"; }
    grep -q "holder ran" "$work/out" || fail "$name: the holder's command did not run"
    grep -q "left in place" "$work/out" && fail "$name: $(grep "left in place" "$work/out")"
    if [ "$before" != "$after" ]; then
        fail "$name: the test's directory changed: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | head -5)"
    fi
    rm -f "$work/out"
}

check "TMPDIR with a space and a backslash" "$work/with space\\dir"
check "TMPDIR through a symbolic link" "$work/link"
check "TMPDIR closed to the holder" "$work/closed"
check "TMPDIR below a directory closed to the holder" "$work/closed-above/tmp"

[ "$failures" -eq 0 ] && echo "session clean-up: all cases passed"
[ "$failures" -eq 0 ]
