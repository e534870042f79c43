#!/usr/bin/env bash
# What the suite starts must end with the test that started it: servers, virtual displays, the
# program, its helpers (under Wine too). Every test runs with MARK (NAME=VALUE) in its environment,
# and what a test starts inherits it, so the suite's processes are told from any other by it.
# `processes_left.sh start FILE MARK` notes those already running before the suite;
# `processes_left.sh check FILE MARK`, after every test, fails naming any started since that is
# still there.
set -euo pipefail
mode=$1
list=$2
mark=$3

# Sets `found` to the processes whose environment holds the mark, this script but left out. Only
# the shell's own builtins run here, so that no process of the check is among them.
find_ours() {
    found=()
    local proc variable
    for proc in /proc/[0-9]*; do
        [ "${proc#/proc/}" = "$$" ] && continue
        while IFS= read -r -d '' variable; do
            if [ "$variable" = "$mark" ]; then
                found+=("${proc#/proc/}")
                break
            fi
        done 2>/dev/null <"$proc/environ" || true
    done
}

find_ours
if [ "$mode" = start ]; then
    printf '%s\n' "${found[@]}" >"$list"
    exit 0
fi
mapfile -t before <"$list"
# Sets `left` to those not running before the suite.
find_left() {
    find_ours
    left=()
    local pid known
    for pid in "${found[@]}"; do
        known=""
        for earlier in "${before[@]}"; do [ "$pid" = "$earlier" ] && known=yes; done
        [ -n "$known" ] || left+=("$pid")
    done
}
# A process may take a moment to go after its test ended.
for _ in {1..50}; do
    find_left
    [ ${#left[@]} -eq 0 ] && exit 0
    sleep 0.2
done
echo "FAIL: still running after the tests that started them:"
ps -o pid=,args= -p "$(IFS=,; echo "${left[*]}")" || true
exit 1
