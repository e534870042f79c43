#!/usr/bin/env bash
# The real program from a copy of build/bin, on a virtual display with an accessibility bus, while
# the reader waits for a finger and while a post waits on a server that never answers: the window
# answers a screen reader's reads all along (the slowest answer is printed), and SIGTERM, SIGHUP
# and SIGINT inside either wait end it at once with exit code 0, its settings saved and, for the
# cut post, its reading in idbio.csv.
set -euo pipefail
bin_dir=$1
work=$(mktemp -d)
# What this script starts (the bus and the accessibility services it starts in turn) carries
# this mark, so that all of it can be ended here.
export WAITS_E2E_RUN="$work"
end_ours() {
    local proc
    for proc in /proc/[0-9]*; do
        [ "${proc#/proc/}" = "$$" ] && continue
        grep -qz "^WAITS_E2E_RUN=$work\$" "$proc/environ" 2>/dev/null && kill -KILL "${proc#/proc/}" 2>/dev/null || true
    done
}
trap 'end_ours; rm -rf "$work"' EXIT

cp -r "$bin_dir" "$work/bin"
export CIDBIO_SIM_HOME="$work/home"
sim() { "$work/bin/cidbio-sim" "$@"; }
source "$(dirname "$0")/helpers.sh"
start_virtual_display
unset QT_QPA_PLATFORM
# A session bus of its own, which starts the accessibility bus when the program asks for it.
dbus-daemon --session --fork --print-address=3 3>"$work/bus" >/dev/null
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
probe=(/usr/bin/python3 "$(dirname "$0")/accessibility_probe.py" Tactilumen)
fail() { echo "FAIL: $*"; echo "--- program's output:"; cat "$work/app.log" 2>/dev/null; exit 1; }

/usr/bin/python3 "$(dirname "$0")/silent_server.py" "$work/connections" >"$work/port" &
wait_for 60 "the silent server's port" test -s "$work/port"
port=$(head -n 1 "$work/port")

# The reader waits a minute for a finger, the post half a minute for its server: far longer
# than any end below may take.
sim reset
sim set capture-timeout 60
# Without chAddidBIO: a close that saves adds it.
settings() { printf 'edServer: http://127.0.0.1\r\nedPorta: %s\r\nchAutoPost: -1\r\nchAutoCaptura: 0\r\nchSaveCSV: -1\r\nspTemporizador: 3\r\n' "$port"; }
saved() { settings; printf 'chAddidBIO: 0\r\n'; }

launch() {
    settings >"$work/bin/Config.cfg"
    rm -f "$work/bin/idbio.csv" "$work/connections"
    "$work/bin/VclTactilumen" >"$work/app.log" 2>&1 &
    app_pid=$!
}
capture() { xdotool search --onlyvisible --name '^Tactilumen$' windowfocus --sync key ctrl+d >/dev/null; }
posting() { [ -s "$work/connections" ]; }
window_shown() { xdotool search --onlyvisible --name '^Tactilumen$' >/dev/null; }
csv_lines() { [ -f "$work/bin/idbio.csv" ] && wc -l <"$work/bin/idbio.csv" || echo 0; }

# The window is read every half second during the wait; the wait must still be under way when
# the reads end, or they were answered only once it was over.
read_during() { # what, label the window shows while it waits, how the wait starts...
    local what=$1 waiting=$2 worst labels
    shift 2
    coproc PROBE { exec "${probe[@]}" 3 0.5; }
    read -r _ <&"${PROBE[0]}" || fail "$what: the window is not on the accessibility bus"
    "$@"
    read -r worst <&"${PROBE[0]}" || fail "$what: the reads did not end"
    read -r labels <&"${PROBE[0]}" || true
    [[ "|$labels|" == *"|$waiting|"* ]] || fail "$what: the wait was over when the reads ended (labels: $labels)"
    echo "$what: slowest answer to the accessibility bus ${worst} ms"
}

# Sends the signal inside the wait: the program must end long before the wait would, with exit
# code 0, its settings saved and idbio.csv holding LINES lines.
end_inside() { # signal, what, lines
    local signal=$1 what=$2 status=0 started
    started=$(date +%s%N)
    kill "-$signal" "$app_pid"
    for _ in $(seq 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "$what: still running 20 s after SIG$signal"
    wait "$app_pid" || status=$?
    echo "$what: ended $(( ($(date +%s%N) - started) / 1000000 )) ms after SIG$signal"
    [ "$status" -eq 0 ] || fail "$what: exit code $status after SIG$signal"
    [ "$(od -c <"$work/bin/Config.cfg")" = "$(saved | od -c)" ] || fail "$what: Config.cfg: $(cat -A "$work/bin/Config.cfg")"
    [ "$(csv_lines)" -eq "$3" ] || fail "$what: idbio.csv: $(cat -A "$work/bin/idbio.csv" 2>/dev/null)"
}

for signal in TERM HUP INT; do
    launch
    wait_for 60 "the window shown" window_shown
    read_during "capture wait" "Coloque o dedo no leitor" capture
    end_inside "$signal" "capture wait" 0

    launch
    wait_for 60 "the window shown" window_shown
    sim touch ana-right-index
    read_during "post wait" "Digital lida com sucesso !" eval 'capture; wait_for 60 "the post under way" posting'
    # The reading went into idbio.csv before its post began.
    end_inside "$signal" "post wait" 2
done
echo PASS
