#!/usr/bin/env bash
# Sets up, builds the program (the test command builds the rest) and starts it. Without a display
# it starts one (Xvfb; display :42, or TACTILUMEN_DISPLAY), says how to reach it, and ends it when
# the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh --program
bin="$PWD/build/bin"

xvfb_pid=""
# The display goes before this script does.
trap '[ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; } || true' EXIT
if [ -z "${DISPLAY:-}" ]; then
    display=${TACTILUMEN_DISPLAY:-:42}
    if ! xdpyinfo -display "$display" >/dev/null 2>&1; then
        Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
    fi
    export DISPLAY=$display
    sim=$(printf '%q' "$bin/cidbio-sim")
    # Each command as it can be pasted into a shell; the keys go to the program's main window, the
    # one shown (Qt keeps unmapped windows of the same name).
    cat <<MSG
No display was found: the program runs on the virtual X display $display (Xvfb).
  Screenshot:            DISPLAY=$display import -window root shot.png
  Place a finger:        $sim touch ana-right-index
  Reader state:          $sim info    # also: list, unplug, plug, clear, reset
  Keys to the window:    DISPLAY=$display xdotool search --onlyvisible --name '^Tactilumen\$' windowfocus --sync key ctrl+d
MSG
fi

# A child, not this shell's replacement, so that the display started here ends with the program
# however it ends. The signals that end the program are passed on to it, and it closes as it does
# for them; this script ends with its exit code.
"$bin/VclTactilumen" &
app_pid=$!
for signal in TERM HUP INT; do
    trap "kill -$signal $app_pid 2>/dev/null || true" "$signal"
done
status=0
while :; do
    status=0
    wait "$app_pid" || status=$?
    kill -0 "$app_pid" 2>/dev/null || break # else a signal passed on interrupted the wait
done
exit "$status"
