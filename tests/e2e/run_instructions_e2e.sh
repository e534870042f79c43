#!/usr/bin/env bash
# The run command without a display, as a new user meets it: every command it prints to drive the
# program is run as printed, and does what it says; its key command makes a capture take the
# finger placed. The virtual display it starts ends with the program, whether the run command is
# ended (the signal is passed on, and the program closes) or the program ends by itself (here
# killed). The run command runs from a copy of the project's scripts beside a copy of build/bin,
# its set-up step left out and its build step recorded (the suite runs after both): it builds the
# program's own targets alone.
set -euo pipefail
bin_dir=$1
run_script=$2
work=$(mktemp -d)
trap 'kill -KILL ${app_pid:-} 2>/dev/null || true; pkill -KILL -f "^Xvfb ${test_display:-none} " 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir -p "$work/tree/scripts" "$work/tree/build"
cp "$run_script" "$work/tree/scripts/run.sh"
printf '#!/usr/bin/env bash\n' >"$work/tree/scripts/setup.sh"
printf '#!/usr/bin/env bash\necho "$*" >>%q\n' "$work/build-arguments" >"$work/tree/scripts/build.sh"
cp -r "$bin_dir" "$work/tree/build/bin"
source "$(dirname "$0")/helpers.sh"
fail() { echo "FAIL: $*"; echo "--- the run command's output:"; cat "$work/run.log" 2>/dev/null; exit 1; }

# The run command starts its display on a number no server holds; the simulator's home is the
# default one, beside the program, as the printed commands expect.
test_display=""
for number in $(seq 300 399); do
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] || { test_display=:$number; break; }
done
[ -n "$test_display" ] || fail "no free display number"
unset DISPLAY CIDBIO_SIM_HOME QT_QPA_PLATFORM
run() { TACTILUMEN_DISPLAY=$test_display bash "$work/tree/scripts/run.sh" >"$work/run.log" 2>&1 & app_pid=$!; }
display_running() { pgrep -f "^Xvfb $test_display " >/dev/null; }
run

# The command printed after a label, as it stands.
printed() { sed -n "s/^  $1: *//p" "$work/run.log"; }
all_printed() { [ -n "$(printed 'Keys to the window')" ]; }
wait_for 30 "the run command's instructions" all_printed
grep -qx "No display was found: the program runs on the virtual X display $test_display (Xvfb)." "$work/run.log" \
    || fail "the display it names"
window_shown() { DISPLAY=$test_display xdotool search --onlyvisible --name '^Tactilumen$' >/dev/null 2>&1; }
wait_for 30 "the window shown" window_shown

cd "$work"
declare -A commands
for label in "Screenshot" "Place a finger" "Reader state" "Keys to the window"; do
    commands[$label]=$(printed "$label")
    [ -n "${commands[$label]}" ] || fail "no command printed for \"$label\""
done
run_printed() { # label: runs the command printed after it, in a shell of its own, as pasted
    bash -c "${commands[$1]}" || fail "\"$1\": ${commands[$1]}: exit code $?"
}

run_printed "Screenshot"
[ "$(head -c 8 shot.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "the screenshot is no PNG file"

state() { run_printed "Reader state"; }
state >state.txt
grep -qx 'connected: yes' state.txt && grep -qx 'queued: 0' state.txt || fail "reader state: $(cat state.txt)"

run_printed "Place a finger"
state >state.txt
grep -qx 'queued: 1' state.txt || fail "the finger placed is not queued: $(cat state.txt)"

run_printed "Keys to the window"
finger_taken() { state | grep -qx 'queued: 0'; }
wait_for 15 "the finger taken by a capture after the printed key command" finger_taken

[ "$(cat "$work/build-arguments")" = "--program" ] || fail "the run command built: $(cat "$work/build-arguments")"
display_running || fail "the run command's display is not running"
kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
[ "$status" -eq 0 ] || fail "exit code $status after SIGTERM"
display_running && fail "the display is still running after the run command ended"

# The program ends by itself: the run command ends with it, and so does its display.
run
wait_for 30 "the window shown" window_shown
program=$(pgrep -P "$app_pid" -x VclTactilumen) || fail "the program is not the run command's child"
kill -KILL "$program"
status=0
wait "$app_pid" || status=$?
[ "$status" -eq 137 ] || fail "the run command's exit code $status after the program was killed"
display_running && fail "the display is still running after the program ended"
echo "PASS"
