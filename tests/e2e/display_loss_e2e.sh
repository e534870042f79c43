#!/usr/bin/env bash
# The real program from a copy of build/bin, on a virtual display that is ended while a capture
# waits for a finger, run after run: each time the program ends by itself, with exit code 1 and
# no signal (no crash), its settings saved.
set -euo pipefail
bin_dir=$1
runs=${2:-10}
work=$(mktemp -d)
trap 'kill -KILL ${app_pid:-} 2>/dev/null || true; kill ${xvfb_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT

cp -r "$bin_dir" "$work/bin"
export CIDBIO_SIM_HOME="$work/home"
sim() { "$work/bin/cidbio-sim" "$@"; }
source "$(dirname "$0")/helpers.sh"
unset QT_QPA_PLATFORM
fail() { echo "FAIL: $*"; echo "--- program's output:"; cat "$work/app.log" 2>/dev/null; exit 1; }

# Without chSaveCSV: a close that saves adds it.
settings() { printf 'edServer: http://127.0.0.1\r\nedPorta: 1\r\nchAutoPost: 0\r\nchAutoCaptura: 0\r\nchAddidBIO: 0\r\nspTemporizador: 3\r\n'; }
saved() { settings; printf 'chSaveCSV: 0\r\n'; }

sim reset
sim set capture-timeout 60 # far longer than the end may take
for run in $(seq "$runs"); do
    start_virtual_display
    settings >"$work/bin/Config.cfg"
    "$work/bin/VclTactilumen" >"$work/app.log" 2>&1 &
    app_pid=$!
    wait_for 60 "run $run: the window shown" xdotool search --onlyvisible --name '^Tactilumen$'
    xdotool search --onlyvisible --name '^Tactilumen$' windowfocus --sync key ctrl+d >/dev/null
    wait_for 60 "run $run: the capture waiting for a finger" test -e "$work/home/capture-waiting"
    kill "$xvfb_pid"
    wait "$xvfb_pid" 2>/dev/null || true
    for _ in $(seq 600); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "run $run: still running a minute after its display ended"
    status=0
    wait "$app_pid" || status=$?
    [ "$status" -eq 1 ] || fail "run $run: exit code $status once its display ended"
    [ "$(od -c <"$work/bin/Config.cfg")" = "$(saved | od -c)" ] || fail "run $run: Config.cfg: $(cat -A "$work/bin/Config.cfg")"
    echo "run $run: exit code $status, settings saved"
done
echo PASS
