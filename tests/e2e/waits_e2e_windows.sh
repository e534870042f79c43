#!/usr/bin/env bash
# The Windows program from a copy of build-windows/bin, under Wine on a virtual display, with the
# Windows simulator, while the reader waits for a finger: the window answers WM_NULL all along, as
# Windows asks before it marks a window "Não está respondendo" (the slowest answer is printed), and
# Windows ending the session inside the wait is answered at once: the settings are saved and the
# program is gone, though the reader still waits.
set -euo pipefail
bin_dir=$1
window_answers=$2
work=$(mktemp -d)
trap 'cleanup_windows; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    cat "$work/app.log" 2>/dev/null || true
    exit 1
}
source "$(dirname "$0")/windows_helpers.sh"

start_wine_on_virtual_display
bin="$work/bin"
cp -r "$bin_dir" "$bin"
unset CIDBIO_SIM_HOME
sim reset >/dev/null || fail "cidbio-sim.exe did not run"
# Far longer than the checks below: the wait is still under way when they end.
sim set capture-timeout 60
start_program
close_program
port=1 # nothing is posted
settings_to_enrol_save_and_post
setting chAutoPost 0

start_program
press ctrl+d
coproc PROBE { exec "$wine64" "$window_answers" Tactilumen 6; }
read -r _ <&"${PROBE[0]}" || fail "the window was not found"
read -r worst <&"${PROBE[0]}" || fail "the probe ended without an answer"
worst=${worst%$'\r'}
[[ "$worst" =~ ^[0-9]+$ ]] || fail "the window did not answer during the capture's wait: $worst"
echo "capture wait: slowest answer to WM_NULL ${worst} ms"
# The capture was waiting all along: a finger now is read at once.
sim touch ana-right-index
wait_for 60 "the waiting capture's reading in idbio.csv" csv_lines 2

press ctrl+d
wait_for 60 "the second capture's wait" test -e "$bin/cidbio-sim-home/capture-waiting"
close_program_with_end_session() {
    sed -i '/^spTemporizador:/d' "$bin/Config.cfg" # the session's end writes it back
    local started=$SECONDS
    timeout 30 wineboot --end-session >/dev/null 2>&1 || fail "wineboot --end-session did not end in 30 s"
    for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "the program outlived the session's end"
    echo "the session's end during the capture's wait took $((SECONDS - started)) s"
    grep -q $'^spTemporizador: 5\r$' "$bin/Config.cfg" || fail "the settings were not saved at the session's end: $(cat -A "$bin/Config.cfg")"
}
close_program_with_end_session
echo PASS
