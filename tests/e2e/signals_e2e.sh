#!/usr/bin/env bash
# The real program from a copy of build/bin, on a virtual display, ended by the system at any
# moment: SIGTERM, SIGHUP and SIGINT each end it with exit code 0 having saved its settings; so
# does SIGTERM while a box waits for an answer (the start-up's reader box, the post's error box,
# the status command's box), a flood of SIGTERMs that nothing reads yet, and SIGTERM at random
# moments of its first second. Each ends, with no box left and the settings file whole.
# Whether a signal came before the program had taken it over is read from the process itself, not
# guessed from the time since its start.
set -euo pipefail
bin_dir=$1
work=$(mktemp -d)
trap 'kill -KILL ${app_pid:-} 2>/dev/null || true; kill -CONT ${xvfb_pid:-} 2>/dev/null || true; kill ${xvfb_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT

cp -r "$bin_dir" "$work/bin"
export CIDBIO_SIM_HOME="$work/home"
sim() { "$work/bin/cidbio-sim" "$@"; }
source "$(dirname "$0")/helpers.sh"
start_virtual_display
unset QT_QPA_PLATFORM
fail() { echo "FAIL: $*"; echo "--- program's output:"; cat "$work/app.log" 2>/dev/null; exit 1; }

# The operator's settings, without chSaveCSV: a close that saves adds it.
settings() { printf 'edServer: http://127.0.0.1\r\nedPorta: 1\r\nchAutoPost: 0\r\nchAutoCaptura: 0\r\nchAddidBIO: 0\r\nspTemporizador: 3\r\n'; }
saved() { settings; printf 'chSaveCSV: 0\r\n'; }

launch() {
    settings >"$work/bin/Config.cfg"
    "$work/bin/VclTactilumen" >"$work/app.log" 2>&1 &
    app_pid=$!
}
# Shown boxes only: the program's hidden leader window is named after it too (the search ignores case).
window_named() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
# Qt maps the main window once its show handler, which loads the settings, has run.
window_shown() { xdotool search --onlyvisible --name '^Tactilumen$' >/dev/null 2>&1; }
# A program that ends does so in a few seconds; this long only tells one that hangs.
ends_after() { # signal, what
    for _ in $(seq 600); do kill -0 "$app_pid" 2>/dev/null || return 0; sleep 0.1; done
    fail "$2: still running a minute after SIG$1"
}
# Whether the program had taken SIGTERM over: the process runs the program, no longer the shell
# that starts it, and SIGTERM (bit 14) is among the signals it catches.
catches_term() {
    [ "$(readlink "/proc/$app_pid/exe" 2>/dev/null)" = "$(readlink -f "$work/bin/VclTactilumen")" ] || return 1
    local caught
    caught=$(awk '/^SigCgt:/ { print $2 }' "/proc/$app_pid/status" 2>/dev/null) || return 1
    [ -n "$caught" ] && (( (16#$caught >> 14) & 1 ))
}
# Sends the signal (to a program that may have ended already at an earlier one); the program must
# end with exit code 0, its settings saved whole (or, given "as they were", untouched) and no copy
# of a save left behind.
end_with() { # signal, what, [as they were]
    local signal=$1 what=$2 status=0
    kill "-$signal" "$app_pid" 2>/dev/null || true
    ends_after "$signal" "$what"
    wait "$app_pid" || status=$?
    [ "$status" -eq 0 ] || fail "$what: exit code $status after SIG$signal"
    local expected
    if [ "${3:-}" = "as they were" ]; then expected=$(settings | od -c); else expected=$(saved | od -c); fi
    [ "$(od -c <"$work/bin/Config.cfg")" = "$expected" ] || fail "$what: Config.cfg after SIG$signal: $(cat -A "$work/bin/Config.cfg")"
    no_copy_left "$what"
}
no_copy_left() { # what
    [ -z "$(find "$work/bin" -maxdepth 1 -name '*.tmp' -o -maxdepth 1 -name '*.new')" ] || fail "$1: a copy of a save was left"
}

sim reset
sim set capture-timeout 1
for signal in TERM HUP INT; do
    launch
    wait_for 60 "the window shown" window_shown
    end_with "$signal" "the window standing by"
done

# The start-up's reader box.
sim unplug
launch
wait_for 60 "the reader's box at start-up" window_named "Atenção"
end_with TERM "the start-up's reader box"
sim plug

# The post's error box: nothing listens on port 1.
launch
wait_for 60 "the window shown" window_shown
window=$(xdotool search --name '^Tactilumen$' | head -n 1)
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+p
wait_for 60 "the post's error box" window_named Vcltactilumen
end_with TERM "the post's error box"

# The status command's box: the reader answers its probe and then fails to say who it is.
launch
wait_for 60 "the window shown" window_shown
sim fail GetDeviceInfo ERROR_COMM_USB 1
window=$(xdotool search --onlyvisible --name '^Tactilumen$' | head -n 1)
# The "Menu" button's own menu, from its place on the first tab; its fourth command.
xdotool mousemove --window "$window" 148 38 click 3
# The menu is a window of its own, beside the main one (its name is not one that a search finds).
menu_shown() { [ "$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l)" -ge 2 ]; }
wait_for 60 "the Menu button's menu" menu_shown
xdotool key Down Down Down Down Return
wait_for 60 "the status command's box" window_named "Atenção"
end_with TERM "the status command's box"

# A flood of signals while nothing reads them: the program waits for its display server, which is
# stopped, so it has not come to read its signals yet, and each one's byte stays in the socket
# until it is full (a few hundred). The handler must never wait for room there, or the program
# would hang in it: once the server goes on, the program ends at the first chance.
kill -STOP "$xvfb_pid"
launch
wait_for 60 "SIGTERM taken over" catches_term
for _ in $(seq 3000); do kill -TERM "$app_pid" 2>/dev/null || break; done
kill -CONT "$xvfb_pid"
what="a flood of signals while the program waits for its display"
ends_after TERM "$what"
status=0
wait "$app_pid" || status=$?
[ "$status" -eq 0 ] || fail "$what: exit code $status"
content=$(od -c <"$work/bin/Config.cfg")
[ "$content" = "$(settings | od -c)" ] || [ "$content" = "$(saved | od -c)" ] \
    || fail "$what: Config.cfg: $(cat -A "$work/bin/Config.cfg")"
no_copy_left "$what"

# At random moments of the first second: before the window exists, while it starts, once it
# stands by. A signal that came before the program had taken it over kills it the system's way
# (143), with the settings file as it was; once taken over, it is a close: exit code 0.
for attempt in $(seq 20); do
    delay=$((RANDOM % 1000))
    launch
    sleep "$(printf '0.%03d' "$delay")"
    taken_over=no
    catches_term && taken_over=yes
    kill -TERM "$app_pid"
    what="attempt $attempt, ${delay} ms, SIGTERM taken over: $taken_over"
    ends_after TERM "$what"
    status=0
    wait "$app_pid" || status=$?
    echo "$what: exit code $status"
    no_copy_left "$what"
    content=$(od -c <"$work/bin/Config.cfg")
    if [ "$status" -eq 143 ] && [ "$taken_over" = no ]; then
        [ "$content" = "$(settings | od -c)" ] || fail "$what: Config.cfg after the system's end: $(cat -A "$work/bin/Config.cfg")"
        continue
    fi
    [ "$status" -eq 0 ] || fail "$what: exit code $status"
    [ "$content" = "$(settings | od -c)" ] || [ "$content" = "$(saved | od -c)" ] \
        || fail "$what: Config.cfg: $(cat -A "$work/bin/Config.cfg")"
done
echo "PASS"
