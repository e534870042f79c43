#!/usr/bin/env bash
# The real program from a copy of build/bin, on a virtual display, with the simulated reader:
# continuous capture with enrolling enrols a new finger once, identifies it the second time,
# and enrols another finger under a second ID; Ctrl+X closes the window and saves the settings.
set -euo pipefail
bin_dir=$1
work=$(mktemp -d)
trap 'kill ${app_pid:-} ${xvfb_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT

cp -r "$bin_dir" "$work/bin"
export CIDBIO_SIM_HOME="$work/home"
sim() { "$work/bin/cidbio-sim" "$@"; }
sim reset
sim set capture-timeout 1

printf 'chAutoPost: 0\r\nchAutoCaptura: -1\r\nchAddidBIO: -1\r\nspTemporizador: 1\r\n' > "$work/bin/Config.cfg"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$display
unset QT_QPA_PLATFORM
"$work/bin/VclTactilumen" >"$work/app.log" 2>&1 &
app_pid=$!

wait_for() { # description, command...
    local what=$1
    shift
    for _ in $(seq 150); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    echo "FAIL: $what"; echo "ids: $(sim list | tr '\n' ' ')"; sim info; cat "$work/app.log"; exit 1
}
ids() { [ "$(sim list | tr '\n' ' ')" = "$1" ]; }
queue_empty() { sim info | grep -q '^queued: 0$'; }

sim touch ana-right-index
wait_for "first finger enrolled as 0" ids "0 "
sim touch ana-right-index
wait_for "second touch taken" queue_empty
sleep 2.5 # one more pass: had it enrolled, an ID would show up
ids "0 " || { echo "FAIL: the same finger was enrolled twice: $(sim list | tr '\n' ' ')"; exit 1; }
sim touch bruno-left-thumb
wait_for "second finger enrolled as 2" ids "0 2 "

window=$(xdotool search --sync --name '^Tactilumen$' | head -n 1)
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+x
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then echo "FAIL: Ctrl+X did not close the window"; exit 1; fi
grep -q 'spTemporizador: 1' "$work/bin/Config.cfg" || { echo "FAIL: settings not saved"; cat "$work/bin/Config.cfg"; exit 1; }
echo "PASS"
