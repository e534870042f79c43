#!/usr/bin/env bash
# The real program from a copy of build/bin, on a virtual display, with the simulated reader
# failing under it: a crash in each library call a pass makes and in the start-up's identity read;
# its helper killed from outside during a capture, between two passes and with none running; a
# capture and an identification that never return. The window lives on (the same process), the
# cut pass enrols, writes and posts nothing, and the next one works on a new helper.
set -euo pipefail
bin_dir=$1
record_server=$2
work=$(mktemp -d)
trap 'kill ${app_pid:-} ${xvfb_pid:-} ${server_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT

cp -r "$bin_dir" "$work/bin"
export CIDBIO_SIM_HOME="$work/home"
sim() { "$work/bin/cidbio-sim" "$@"; }
sim reset
sim set capture-timeout 1

coproc SERVER { exec "$record_server" "$work/requests"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"

source "$(dirname "$0")/helpers.sh"
start_virtual_display
unset QT_QPA_PLATFORM

fail() { echo "FAIL: $*"; echo "ids: $(sim list | tr '\n' ' ')"; sim info; cat "$work/app.log"; exit 1; }
launch() { # continuous capture: -1 or 0
    printf 'edServer: http://127.0.0.1\r\nedPorta: %s\r\nchAutoPost: -1\r\nchAutoCaptura: %s\r\nchAddidBIO: -1\r\nchSaveCSV: -1\r\nspTemporizador: 1\r\n' \
        "$port" "$1" >"$work/bin/Config.cfg"
    "$work/bin/VclTactilumen" >"$work/app.log" 2>&1 &
    app_pid=$!
}
alive() { kill -0 "$app_pid" 2>/dev/null || fail "the program ended"; }
helper() { pgrep -P "$app_pid" -x cidbio-helper || true; }
new_helper() { local now; now=$(helper); [ -n "$now" ] && [ "$now" != "$1" ]; }
helper_gone() { ! kill -0 "$1" 2>/dev/null; }
posts() { [ -f "$work/requests" ] && wc -l <"$work/requests" || echo 0; }
posts_are() { [ "$(posts)" -eq "$1" ]; }
lines() { [ -f "$work/bin/idbio.csv" ] && wc -l <"$work/bin/idbio.csv" || echo 0; }
queued_none() { sim info | grep -qx 'queued: 0'; }
waiting_for_finger() { [ -e "$work/home/capture-waiting" ]; }
window_shown() { xdotool search --onlyvisible --name '^Tactilumen$' >/dev/null 2>&1; }
window_named() { xdotool search --name "^$1\$" >/dev/null 2>&1; }
key() { # to the main window
    local window
    window=$(xdotool search --onlyvisible --name '^Tactilumen$' | head -n 1)
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key --clearmodifiers "$1"
}
# What the reader, idbio.csv and the server hold must be as they were: IDS, POSTS.
kept() { # what, ids, posts
    [ "$(sim list | tr '\n' ' ')" = "$2" ] || fail "$1: the reader holds $(sim list | tr '\n' ' ')"
    [ "$(posts)" -eq "$3" ] || fail "$1: $(posts) posts"
    [ "$(lines)" -eq $(($3 + 1)) ] || fail "$1: idbio.csv has $(lines) lines for $3 posts"
}

# A crash in the start-up's identity read: its box says so, and the window goes on.
sim fail GetDeviceInfo crash
launch -1
wait_for 60 "the identity read's box" window_named "Atenção"
alive
xdotool search --name '^Atenção$' windowfocus --sync key Return 2>/dev/null || true
wait_for 60 "the box answered" eval '! window_named "Atenção"'

sim touch ana-right-index
wait_for 60 "the first finger enrolled and posted" posts_are 1
kept "first reading" "0 " 1

# A crash in each call of a pass: the capture's calls, which continuous capture makes with no finger
# on the glass too; then the identification's, with the finger read: nothing of the cut pass
# reaches the reader, idbio.csv or the server. Each time the next reading identifies the finger.
readings=1
for function in Init CaptureImageAndTemplate Terminate GetTemplateIDs GetTemplate MatchTemplates; do
    before=$(helper)
    sim fail "$function" crash
    case $function in
    Get* | Match*) sim touch ana-right-index ;;
    esac
    wait_for 60 "$function: the pass cut" new_helper "$before"
    wait_for 60 "$function: the finger taken" queued_none
    alive
    kept "$function" "0 " "$readings"
    sim touch ana-right-index
    readings=$((readings + 1))
    wait_for 60 "$function: the next reading posted" posts_are "$readings"
    kept "$function: the next reading" "0 " "$readings"
done

# Killed from outside while the capture waits for its finger, and between two passes (once a
# capture has ended, the next starts a second later): the next pass has a new helper.
sim set capture-timeout 30
wait_for 60 "a capture waiting" waiting_for_finger
for moment in "during a capture" "between two passes"; do
    before=$(helper)
    kill -KILL "$before"
    sim set capture-timeout 1
    wait_for 60 "$moment: a new helper after the kill" new_helper "$before"
    alive
    sim touch ana-right-index
    readings=$((readings + 1))
    wait_for 60 "$moment: the reading after the kill posted" posts_are "$readings"
    kept "$moment: after the kill" "0 " "$readings"
    wait_for 60 "a capture waiting" waiting_for_finger
    wait_for 60 "the capture over" eval '! waiting_for_finger'
done

# A capture that never returns: ended at its limit (60 s), the pass ends by itself.
sim fail CaptureImageAndTemplate hang
hung=$(helper)
started=$(date +%s)
wait_for 120 "the hanging capture's helper ended" helper_gone "$hung"
echo "the hanging capture ended after $(($(date +%s) - started)) s"
alive
sim touch ana-right-index
readings=$((readings + 1))
wait_for 60 "the reading after the hung capture posted" posts_are "$readings"

# An identification that never returns: ended at its limit (20 s); nothing of it is kept.
before=$(helper)
sim fail MatchTemplates hang
sim touch ana-right-index
wait_for 60 "the identification under way" queued_none
started=$(date +%s)
wait_for 120 "the hanging identification's helper ended" helper_gone "$before"
echo "the hanging identification ended after $(($(date +%s) - started)) s"
alive
kept "the hung identification" "0 " "$readings"
sim touch ana-right-index
readings=$((readings + 1))
wait_for 60 "the reading after the hung identification posted" posts_are "$readings"
kept "after the hung identification" "0 " "$readings"

kill -TERM "$app_pid"
wait "$app_pid" || fail "exit code $? at SIGTERM"

# With no pass running, once the start-up's identity read is over (its helper waits for the next
# request): the helper killed, then a crash in the probe of a reading asked for by hand (its
# capture's Init); the window goes on, and the reading asked for again works on a new helper.
launch 0
wait_for 60 "the window shown" window_shown
idle() { local pid; pid=$(helper); [ -n "$pid" ] && grep -q pipe_read "/proc/$pid/wchan" 2>/dev/null; }
wait_for 60 "the start-up over" idle
before=$(helper)
kill -KILL "$before"
wait_for 60 "the killed helper gone" helper_gone "$before"
sim fail Init crash
key ctrl+d
alive
sim touch ana-right-index
# Ctrl+D does nothing during a pass: pressed until one falls after it.
readings=$((readings + 1))
for _ in $(seq 60); do
    posts_are "$readings" && break
    key ctrl+d
    for _ in $(seq 10); do posts_are "$readings" && break 2; sleep 0.1; done
done
wait_for 60 "the reading by hand posted" posts_are "$readings"
kept "the reading by hand" "0 " "$readings"
kill -TERM "$app_pid"
wait "$app_pid" || fail "exit code $? at SIGTERM"

# A crash once SaveTemplate has stored a new finger: the pass asks the reader again (a new helper)
# and reports the finger under the ID it was stored under, in idbio.csv and the post; its next
# reading is identified under that ID, and nothing is doubled.
launch -1
wait_for 60 "the window shown" window_shown
sim fail SaveTemplate crash-after
sim touch bob-left-thumb
readings=$((readings + 1))
wait_for 60 "the cut enrolment posted" posts_are "$readings"
kept "the cut enrolment" "0 2 " "$readings"
tail -n 1 "$work/requests" | grep -q 'id=2&' || fail "the cut enrolment posted as $(tail -n 1 "$work/requests")"
tail -n 1 "$work/bin/idbio.csv" | grep -q "^'[^']*';'2';" || fail "the cut enrolment written as $(tail -n 1 "$work/bin/idbio.csv")"
sim touch bob-left-thumb
readings=$((readings + 1))
wait_for 60 "the enrolled finger read again" posts_are "$readings"
kept "the enrolled finger read again" "0 2 " "$readings"
tail -n 1 "$work/requests" | grep -q 'id=2&' || fail "the enrolled finger posted as $(tail -n 1 "$work/requests")"
kill -TERM "$app_pid"
wait "$app_pid" || fail "exit code $? at SIGTERM"

# A helper that cannot start at the start-up (here: not executable) says nothing of the library:
# once it can, the next reading asked for by hand loads the library and works.
chmod -x "$work/bin/cidbio-helper"
launch 0
wait_for 60 "the identity read's box" window_named "Atenção"
alive
# Shown at once at the start, the box may not take the first key yet.
box_answered() {
    window_named "Atenção" || return 0
    xdotool search --name '^Atenção$' windowfocus --sync key Return 2>/dev/null || true
    sleep 0.5
    ! window_named "Atenção"
}
wait_for 60 "the box answered" box_answered
chmod +x "$work/bin/cidbio-helper"
sim touch ana-right-index
readings=$((readings + 1))
for _ in $(seq 60); do
    posts_are "$readings" && break
    key ctrl+d
    for _ in $(seq 10); do posts_are "$readings" && break 2; sleep 0.1; done
done
wait_for 60 "the reading once the helper starts" posts_are "$readings"
kept "the reading once the helper starts" "0 2 " "$readings"
kill -TERM "$app_pid"
wait "$app_pid" || fail "exit code $? at SIGTERM"
echo PASS
