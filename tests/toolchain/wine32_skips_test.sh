#!/usr/bin/env bash
# Which skipped tests the Windows leg counts as 32-bit ones, which fail it where Wine's 32-bit half
# runs: from ctest's output and from its log of each test's own output.
set -euo pipefail
source "$1" # scripts/windows/wine32.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # what, expected (lines joined by "|"), ctest's output, its LastTest.log
    printf '%b\n' "$3" >"$work/out"
    printf '%b\n' "$4" >"$work/log"
    local got
    got=$(skipped_32_bit_tests "$work/out" "$work/log" | paste -sd '|')
    if [ "$got" != "$2" ]; then
        echo "FAIL: $1: got '$got', expected '$2'"
        failures=$((failures + 1))
    fi
}
check "a case through a 32-bit helper" "[  SKIPPED ] Ways/Simulator.captures/Helper32Cdecl" \
    "100% tests passed" "[ RUN      ] Ways/Simulator.captures/Helper32Cdecl\n[  SKIPPED ] Ways/Simulator.captures/Helper32Cdecl\n[  SKIPPED ] Ways/Simulator.captures/Helper32Cdecl"
check "the killed program's 32-bit helpers" "[ SKIPPED  ] Helper32Stdcall: Wine's 32-bit half cannot run here: x" \
    "" "[ SKIPPED  ] Helper32Stdcall: Wine's 32-bit half cannot run here: x"
check "the end-to-end test of the 32-bit library" "27 - helper_e2e_windows (Skipped)" \
    "The following tests did not run:\n\t 27 - helper_e2e_windows (Skipped)\n\t  3 - helper_i386_test (Skipped)" ""
check "the library's faults through the 32-bit helper" "26 - library_faults_e2e_windows32 (Skipped)" \
    "The following tests did not run:\n\t 26 - library_faults_e2e_windows32 (Skipped)" ""
check "64-bit and Linux ones only" "" \
    "\t  3 - helper_i386_test (Skipped)\n\t  4 - fuzz_csv (Skipped)\n\t 25 - library_faults_e2e_windows64 (Skipped)" \
    "[  SKIPPED ] Ways/Simulator.captures/Helper64\n[  SKIPPED ] Files.writesThatFailMidway_loseNoEarlierLine\nHelper32Cdecl passed"

# A skip fails the leg only where the set-up said the 32-bit half runs.
printf '[  SKIPPED ] Ways/HelperFaults.crash/Helper32StdcallPlainNames\n' >"$work/log"
: >"$work/out"
unset TACTILUMEN_NO_32BIT_WINE
if check_32_bit_tests_ran "$work/out" "$work/log" >/dev/null; then
    echo "FAIL: a 32-bit skip passed where the 32-bit half runs"
    failures=$((failures + 1))
fi
TACTILUMEN_NO_32BIT_WINE="no binfmt_misc" check_32_bit_tests_ran "$work/out" "$work/log" \
    || { echo "FAIL: a 32-bit skip failed where the set-up said the 32-bit half cannot run"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo PASS
