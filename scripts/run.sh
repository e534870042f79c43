#!/usr/bin/env bash
# Sets up, builds and starts the program. Without a display it starts one (Xvfb; display :42, or
# TACTILUMEN_DISPLAY) and says how to reach it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh
bin="$PWD/build/bin"

if [ -z "${DISPLAY:-}" ]; then
    display=${TACTILUMEN_DISPLAY:-:42}
    if ! xdpyinfo -display "$display" >/dev/null 2>&1; then
        Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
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

exec "$bin/VclTactilumen"
