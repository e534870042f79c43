#!/usr/bin/env bash
# Takes the README's pictures anew from a real run: the window after a successful reading
# (docs/screenshot.png) and its LOG tab (docs/screenshot-log.png). Runs a copy of build/bin on
# a virtual display with the simulated reader.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null

work=$(mktemp -d)
trap 'kill ${app_pid:-} ${xvfb_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT
cp -r build/bin "$work/bin"
export CIDBIO_SIM_HOME="$work/home"
sim() { "$work/bin/cidbio-sim" "$@"; }
sim reset
printf 'chAutoPost: 0\r\nchAddidBIO: -1\r\n' > "$work/bin/Config.cfg"

source tests/e2e/helpers.sh
start_virtual_display
unset QT_QPA_PLATFORM
"$work/bin/VclTactilumen" >/dev/null 2>&1 &
app_pid=$!
window=$(xdotool search --sync --name '^Tactilumen$' | head -n 1)
sleep 1.5 # start-up and its status-bar reset

sim touch ana-right-index
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --window "$window" --clearmodifiers ctrl+d
for _ in $(seq 100); do [ "$(sim list)" = "0" ] && break; sleep 0.1; done
sleep 1.5 # the reading's counter gives way to the serial, and the "idBIO" tab comes back
import -window "$window" docs/screenshot.png

xdotool mousemove --window "$window" 58 10 click 1 # the "LOG" tab
sleep 0.5
import -window "$window" docs/screenshot-log.png
echo "docs/screenshot.png and docs/screenshot-log.png taken"
