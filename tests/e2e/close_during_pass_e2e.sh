#!/usr/bin/env bash
# The real program from a copy of build/bin, on a virtual display, closed by its close box (the
# window manager's WM_DELETE_WINDOW) during a pass: while the capture waits for its finger, the
# finger then laid still makes its reading, its line and its post, and then the window closes;
# while an identification or a capture hangs in the library, the window closes by itself once
# that operation's limit is reached and not much later, and not before the library is given up
# on. Each ends with exit code 0 having saved the settings; a hung pass enrols, writes and posts
# nothing.
set -euo pipefail
bin_dir=$1
record_server=$2
close_window=$3
work=$(mktemp -d)
trap 'kill ${app_pid:-} ${xvfb_pid:-} ${server_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT

cp -r "$bin_dir" "$work/bin"
export CIDBIO_SIM_HOME="$work/home"
sim() { "$work/bin/cidbio-sim" "$@"; }
sim reset
# The capture waits for its finger far longer than anything below needs.
sim set capture-timeout 120

coproc SERVER { exec "$record_server" "$work/requests"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"

source "$(dirname "$0")/helpers.sh"
start_virtual_display
unset QT_QPA_PLATFORM

fail() { echo "FAIL: $*"; echo "ids: $(sim list | tr '\n' ' ')"; sim info; cat "$work/app.log"; exit 1; }
# Without spTemporizador: the close's save adds it, with its default.
settings() {
    printf 'edServer: http://127.0.0.1\r\nedPorta: %s\r\nchAutoPost: -1\r\nchAutoCaptura: 0\r\nchAddidBIO: -1\r\nchSaveCSV: -1\r\n' "$port"
}
saved() { settings; printf 'spTemporizador: 5\r\n'; }
settings_saved() { [ "$(od -c <"$work/bin/Config.cfg")" = "$(saved | od -c)" ]; }
launch() {
    settings >"$work/bin/Config.cfg"
    "$work/bin/VclTactilumen" >"$work/app.log" 2>&1 &
    app_pid=$!
}
alive() { kill -0 "$app_pid" 2>/dev/null; }
# A process that ended, its parent gone before reaping it, stays a zombie until init reaps it.
gone() { [ ! -e "/proc/$1" ] || [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ]; }
helper() { pgrep -P "$app_pid" -x cidbio-helper || true; }
# The simulator drops a fault from its state as the call it names takes it: a hang's call then
# never returns.
fault_taken() { ! grep -q '^fault=' "$work/home/device"; }
window_shown() { xdotool search --onlyvisible --name '^Tactilumen$' >/dev/null 2>&1; }
main_window() { xdotool search --onlyvisible --name '^Tactilumen$' | head -n 1; }
posts() { [ -f "$work/requests" ] && wc -l <"$work/requests" || echo 0; }
lines() { [ -f "$work/bin/idbio.csv" ] && wc -l <"$work/bin/idbio.csv" || echo 0; }
queued_none() { sim info | grep -qx 'queued: 0'; }
waiting_for_finger() { [ -e "$work/home/capture-waiting" ]; }
# Ctrl+D asks for a reading; the key is pressed again until the pass shows it has begun (the
# window may not have had the keyboard's focus yet). Once it has, the key does nothing.
start_pass() { # what, how the pass shows it has begun...
    local what=$1 window
    shift
    window=$(main_window)
    for _ in $(seq 20); do
        xdotool windowfocus --sync "$window" 2>/dev/null || true
        xdotool key --clearmodifiers ctrl+d
        for _ in $(seq 30); do "$@" && return 0; sleep 0.1; done
    done
    fail "$what: the pass did not begin"
}
# The close box, as a window manager's. The program takes it once the reader's answer is in (a
# close box is the operator's input, which waits for it as keys do): it must still be there.
close_box() { # what
    "$close_window" "$(main_window)" || fail "$1: the close was not sent"
    alive || fail "$1: the program ended at the close, before its pass"
}
# The program ends by itself within SECONDS, with exit code 0 and its settings saved.
ends_within() { # what, seconds
    local status=0
    for _ in $(seq $(($2 * 10))); do alive || break; sleep 0.1; done
    alive && fail "$1: still running $2 s on"
    wait "$app_pid" || status=$?
    [ "$status" -eq 0 ] || fail "$1: exit code $status"
    settings_saved || fail "$1: Config.cfg: $(cat -A "$work/bin/Config.cfg")"
}
# What the reader, idbio.csv and the server hold.
holds() { # what, ids, posts
    [ "$(sim list | tr '\n' ' ')" = "$2" ] || fail "$1: the reader holds $(sim list | tr '\n' ' ')"
    [ "$(posts)" -eq "$3" ] || fail "$1: $(posts) posts"
    [ "$(lines)" -eq $(($3 + 1)) ] || fail "$1: idbio.csv has $(lines) lines for $3 posts"
}

# A close while the capture waits: the finger laid then is read, enrolled, written and posted,
# and then the window closes.
what="a close during the capture's wait"
launch
wait_for 60 "$what: the window shown" window_shown
start_pass "$what" waiting_for_finger
close_box "$what"
sim touch ana-right-index
ends_within "$what" 60
holds "$what" "0 " 1
grep -q "^GET /?template=[A-Za-z0-9%]\{200,\}&id=0&idbio=2206071543 HTTP/1.1|" "$work/requests" \
    || fail "$what: the post: $(cat "$work/requests")"
grep -q "^'2206071543';'0';'[A-Za-z0-9+/=]\{200,\}';'" "$work/bin/idbio.csv" || fail "$what: idbio.csv: $(cat "$work/bin/idbio.csv")"

# A close while the library hangs: the pass ends once the operation's limit is reached, and the
# window then closes. The time is counted from when the hang is seen, so it errs short; the
# margin is for a busy machine. A close that did not wait would end the program, and its helper
# with it, at once: long before half the limit.
margin=30
close_during_hang() { # what, the operation's limit in seconds, the pass's finger (none: "")
    local what=$1 limit=$2 hung started took
    launch
    wait_for 60 "$what: the window shown" window_shown
    [ -z "$3" ] || sim touch "$3"
    start_pass "$what" fault_taken
    started=$(date +%s)
    hung=$(helper)
    close_box "$what"
    # As long as the library hangs, the pass goes on and the program with it.
    while alive && ! gone "$hung"; do
        [ $(($(date +%s) - started)) -le $((limit + margin)) ] || fail "$what: the library still hangs"
        sleep 0.1
    done
    gone "$hung" || fail "$what: the program ended while its pass still hung"
    ends_within "$what" $((limit + margin - ($(date +%s) - started) + 1))
    took=$(($(date +%s) - started))
    echo "$what: the program ended $took s after the hang began"
    # Ended and its helper with it, before the library was given up on: the close did not wait.
    [ "$took" -ge $((limit / 2)) ] || fail "$what: the program ended before the pass did"
    # Nothing of the cut pass was kept.
    holds "$what" "0 " 1
}

sim fail MatchTemplates hang
close_during_hang "a close during a hung identification" 20 bruno-left-thumb
queued_none || fail "the hung identification's finger was not taken"
sim fail CaptureImageAndTemplate hang
close_during_hang "a close during a hung capture" 60 ""
echo PASS
