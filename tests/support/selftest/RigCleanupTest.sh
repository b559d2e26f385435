#!/usr/bin/env bash
# The rig leaves no process behind: after a normal end (with a background process the
# command left), a failure, a timeout, and when the harness itself is killed, no process of
# the rig's process namespace is alive, and the exit status is the command's.
#   RigCleanupTest.sh RIG BIN_DIR WORK_DIR
set -u
rig=$1 bin=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# alive_in NAMESPACE: the host's processes that live in that process namespace and are not
# yet dead (a killed process may take a moment; a zombie only waits to be reaped).
alive_in() {
    local ns=$1 link dir state
    for _ in $(seq 50); do
        local found=""
        for link in /proc/[0-9]*/ns/pid; do
            [ "$(readlink "$link" 2>/dev/null)" = "$ns" ] || continue
            dir=${link%/ns/pid}
            state=$(awk '/^State:/ {print $2}' "$dir/status" 2>/dev/null)
            [ -n "$state" ] && [ "$state" != Z ] && found="$found $dir($(cat "$dir/comm" 2>/dev/null))"
        done
        [ -z "$found" ] && return 0
        sleep 0.1
    done
    echo "$found"
}

# check NAME EXPECTED_STATUS RIG_ARGS... -- COMMAND: runs the rig, checks status and leftovers.
check() {
    local name=$1 expected=$2 status ns
    shift 2
    "$rig" --bin "$bin" --card "" "$@"
    status=$?
    [ "$status" -eq "$expected" ] || fail "$name: status $status, expected $expected"
    ns=$(cat "$work/ns" 2>/dev/null) || { fail "$name: the command did not run"; return; }
    rm -f "$work/ns"
    local left
    left=$(alive_in "$ns")
    [ -z "$left" ] || fail "$name: processes left behind: $(echo $left)"
}

record_ns='readlink /proc/self/ns/pid > "$0"; pgrep -x pcscd >/dev/null && pgrep -x virtual-card >/dev/null || exit 99'

check "normal end with a background child" 0 -- sh -c "$record_ns; sleep 600 & exit 0" "$work/ns"
check "failing command" 7 -- sh -c "$record_ns; exit 7" "$work/ns"
check "timeout" 124 --timeout 2 -- sh -c "$record_ns; sleep 600" "$work/ns"

# The harness killed from outside (as CTest does on its own timeout).
"$rig" --bin "$bin" --card "" -- sh -c "$record_ns; sleep 600" "$work/ns" &
harness=$!
for _ in $(seq 100); do [ -s "$work/ns" ] && break; sleep 0.1; done
if [ -s "$work/ns" ]; then
    kill -TERM "$harness"
    wait "$harness"
    left=$(alive_in "$(cat "$work/ns")")
    [ -z "$left" ] || fail "killed harness: processes left behind: $(echo $left)"
else
    fail "killed harness: the command did not run"
    kill -KILL "$harness"
fi

[ "$failures" -eq 0 ] && echo "rig cleanup: all cases passed"
[ "$failures" -eq 0 ]
