#!/usr/bin/env bash
# What the suite starts must end with the test that started it: servers, virtual displays, the
# program, its helpers (under Wine too). `processes_left.sh start FILE` notes those already
# running before the suite; `processes_left.sh check FILE`, after every test, fails naming any
# started since that is still there.
set -euo pipefail
mode=$1
list=$2
# The suite's own programs, by what their command lines hold.
pattern='openssl s_server|Xvfb|record_server|hold_file|VclTactilumen|cidbio-sim|cidbio-helper|write_helper|tls_windows_test|strace|Tactilumen-[0-9.]*-windows-x64-setup|Desinstalar|Au_\.exe'
ours() { pgrep -f -- "$pattern" | grep -vx "$$" || true; }

if [ "$mode" = start ]; then
    ours >"$list"
    exit 0
fi
left() {
    local pid
    for pid in $(ours); do
        grep -qx "$pid" "$list" 2>/dev/null || echo "$pid"
    done
}
# A process may take a moment to go after its test ended.
for _ in $(seq 50); do
    [ -z "$(left)" ] && exit 0
    sleep 0.2
done
echo "FAIL: still running after the tests that started them:"
for pid in $(left); do ps -o pid=,args= -p "$pid" || true; done
exit 1
