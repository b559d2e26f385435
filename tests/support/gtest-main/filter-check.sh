#!/bin/sh
# Checks around the cases CTest runs by name (see GTestMain.cpp).
#
#   filter-check.sh run PROGRAM FILTER pass|fail
#     Runs the GoogleTest PROGRAM with --gtest_filter=FILTER. pass: it must succeed. fail: it
#     must end with status 1 and name a pattern that selects nothing (a crash is no such
#     failure).
#   filter-check.sh registered PROGRAM PATTERNS
#     PATTERNS (':' between them) are those CTest runs PROGRAM with; fails when PROGRAM has a
#     case that none of them selects, and names it.
# OSKERIN_TEST_EMULATOR, when set, runs PROGRAM (wine, for the Windows build).
set -u
mode=$1 program=$2
emulator=${OSKERIN_TEST_EMULATOR:-}
case $mode in
run)
    filter=$3 want=$4
    output=$($emulator "$program" "--gtest_filter=$filter" 2>&1)
    status=$?
    printf '%s\n' "$output"
    case $want in
    pass) [ "$status" -eq 0 ] || { echo "filter-check: expected success, status $status"; exit 1; } ;;
    fail)
        [ "$status" -eq 1 ] || { echo "filter-check: expected status 1, status $status"; exit 1; }
        printf '%s\n' "$output" | grep -q 'selects no test that ran' ||
            { echo "filter-check: no pattern named as selecting nothing"; exit 1; } ;;
    *) echo "filter-check: pass or fail, not $want" >&2; exit 2 ;;
    esac ;;
registered)
    left=$($emulator "$program" --gtest_list_tests "--gtest_filter=-$3") ||
        { echo "filter-check: $program --gtest_list_tests failed"; exit 1; }
    if [ -n "$left" ]; then
        echo "filter-check: cases of $program that no CTest test runs:"
        printf '%s\n' "$left"
        exit 1
    fi ;;
*) echo "filter-check: run or registered, not $mode" >&2; exit 2 ;;
esac
