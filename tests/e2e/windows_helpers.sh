# Sourced by the Windows end-to-end scripts: the Windows program under Wine on a virtual display
# of its own, with a Wine server of its own (the scripts run alone), the Windows simulator and
# helpers to start, drive and close the program. The caller sets $work and defines fail().
source "$(dirname "${BASH_SOURCE[0]}")/helpers.sh"

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The build's programs are 64-bit: Wine's 64-bit loader starts them at once, where the `wine`
# command would start its 32-bit loader first (emulated, where the kernel runs no 32-bit program).
wine64=/usr/lib/wine/wine64
# Wine's own regional settings follow the Unix locale: pinned, so that a machine's locale does not
# change what the checks expect (windows_locale switches it for a run).
export LANG=C.UTF-8 LC_ALL=C.UTF-8

cleanup_windows() {
    kill ${app_pid:-} ${server_pid:-} ${hold_pid:-} 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    kill ${xvfb_pid:-} 2>/dev/null || true
}

# Wine's desktop takes the display of the first program that starts the Wine server: the display
# comes first, then a Wine server of its own. A first start on a new prefix sets it up and may
# take long: it is waited for here, not inside a check.
start_wine_on_virtual_display() {
    start_virtual_display
    wineserver -k 2>/dev/null || true
    local log status=0
    log=$(mktemp)
    wineboot --init >"$log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "wineboot could not set up the Wine prefix ${WINEPREFIX:-~/.wine} (exit $status): $(tail -n 5 "$log"; rm -f "$log")"
    rm -f "$log"
    wineserver --wait 2>/dev/null || true
}

# The locale of the next programs started: windows_locale pt_BR.UTF-8 gives a Brazilian Windows.
# Each Wine program takes it from its environment as it starts.
windows_locale() { export LANG=$1 LC_ALL=$1; }

# The program folder in use: $bin (a copy of build-windows/bin made by the caller).
sim() { "$wine64" "$bin/cidbio-sim.exe" "$@"; }
window_shown() { window=$(xdotool search --name '^Tactilumen$' 2>/dev/null | head -n 1) && [ -n "$window" ]; }
ids() { [ "$(sim list | tr -d '\r' | tr '\n' ' ')" = "$1" ]; }
posts_received() { [ -f "$work/requests" ] && [ "$(wc -l <"$work/requests")" -ge "$1" ]; }
csv_lines() { [ -f "$bin/idbio.csv" ] && [ "$(wc -l <"$bin/idbio.csv")" -ge "$1" ]; }
press() {
    # Wine's main window may take the focus without X saying so: --sync alone could wait for ever.
    timeout 10 xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key --clearmodifiers "$1" || fail "could not press $1 in the window"
}

start_recording_server() { # record_server.exe
    coproc SERVER { exec "$wine64" "$1" "Z:$work/requests"; }
    server_pid=$SERVER_PID
    read -r port <&"${SERVER[0]}" || fail "the recording server did not start"
    port=${port%$'\r'}
}

# Starts the program of $bin and waits until its start-up (settings, the reader's identity) is
# over: the identity read leaves the serial in the status bar only after the window shows, so a
# short settle follows the window.
start_program() {
    "$wine64" "$bin/VclTactilumen.exe" >>"$work/app.log" 2>&1 &
    app_pid=$!
    for _ in $(seq 600); do window_shown && break; sleep 0.1; done
    window_shown || fail "the window shown (on the display: $(window_names))"
    sleep 2
}
# What the display shows, for a failure: a box in the window's place, or nothing.
window_names() { xdotool search --name '.' getwindowname %@ 2>/dev/null | sort -u | tr '\n' '|'; }

# Starts the program of $bin where it finds no reader library, and checks the box that says so.
start_program_missing_library() {
    "$wine64" "$bin/VclTactilumen.exe" >>"$work/app.log" 2>&1 &
    app_pid=$!
    read_box '^Aten'
    [[ "$box_text" == *"Biblioteca do leitor não encontrada"* ]] || fail "the library box read: $box_text"
}

# One key of $bin/Config.cfg.
setting() { sed -i "s|^$1: .*|$1: $2\r|" "$bin/Config.cfg"; }
# A reading then is enrolled, written to idbio.csv and posted to the recording server.
settings_to_enrol_save_and_post() {
    setting edServer http://127.0.0.1
    setting edPorta "$port"
    setting chAddidBIO -1
    setting chSaveCSV -1
}

close_program() { # [tenths of a second to wait]
    press ctrl+x
    wait_closed "${1:-100}"
}
wait_closed() { # tenths of a second
    for _ in $(seq "$1"); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then fail "Ctrl+X did not close the window"; fi
}

# Reads the text of the box whose title matches: Qt's message box on Windows copies its text on
# Ctrl+C, which Wine hands to the X clipboard.
# The text lands in $box_text. A box that has only just appeared may not take the keys yet:
# Ctrl+C is pressed again until its text arrives.
read_box() { # title pattern
    box_title=$1
    wait_for 60 "the box titled $1" box_shown
    box_text=""
    for _ in $(seq 20); do
        press ctrl+c
        sleep 0.5
        box_text=$(xclip -o -selection clipboard 2>/dev/null | tr -d '\r') || true
        [ -n "$box_text" ] && return 0
    done
}
box_shown() { window=$(xdotool search --name "$box_title" 2>/dev/null | head -n 1) && [ -n "$window" ]; }
