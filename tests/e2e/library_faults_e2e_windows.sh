#!/usr/bin/env bash
# The Windows program from a copy of build-windows/bin, under Wine on a virtual display, with the
# simulated reader failing under it in continuous capture. With no LIBRARY32 given, the
# simulator's 64-bit DLL beside the program, served by cidbio-helper64.exe:
# - a crash in the start-up's identity read and in each library call a pass makes: the window
#   lives on (the same process), the cut pass enrols, writes and posts nothing, and the next
#   reading works on a new helper;
# - the helper killed from outside (as an antivirus may) during a capture's wait, and between two
#   readings asked for by hand: the next reading works on a new helper;
# - a capture that never returns: its helper is ended at the capture's limit and the next reading
#   works;
# - an identification that never returns, and the window's close box meanwhile: the window waits
#   for the pass, which ends at the identification's limit with nothing kept, and then closes by
#   itself with its settings saved and exit code 0;
# - the session's end during a capture that never returns: the program is gone at once, with its
#   settings saved, long before the capture's limit.
# With LIBRARY32 (a 32-bit simulator DLL) beside the program, served by cidbio-helper.exe in Wine's
# 32-bit half, the same with fewer crashes and no hung capture (see below); skipped (77) where Wine
# has no 32-bit half.
#
# The exception's code is read in the start-up's box only (the log is on the window alone). The
# simulator crashes by RaiseException, whose code Wine keeps in both halves; a hardware fault in
# emulated 32-bit code would reach the program under Wine with a wrong code.
# Arguments: BIN_DIR RECORD_SERVER CLOSE_WINDOW [LIBRARY32]
set -euo pipefail
bin_dir=$1
record_server=$2
close_window=$3
library32=${4:-}
work=$(mktemp -d)
trap 'cleanup_windows; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    cat "$work/app.log" 2>/dev/null || true
    echo "ids: $(sim list 2>/dev/null | tr -d '\r' | tr '\n' ' ')"
    sim info 2>/dev/null | tr -d '\r' || true
    cat "$bin/cidbio-sim-home/device" 2>/dev/null || true
    echo "processes: $(pgrep -af -- "${work##*/}" || true)"
    exit 1
}
source "$(dirname "$0")/windows_helpers.sh"

bin="$work/bin"
cp -r "$bin_dir" "$bin"
if [ -n "$library32" ]; then
    if [ -n "${TACTILUMEN_NO_32BIT_WINE:-}" ]; then
        echo "skipped, as Wine's 32-bit half cannot run here: $TACTILUMEN_NO_32BIT_WINE"
        exit 77
    fi
    cp "$library32" "$bin/libcidbio.dll"
    helper_name=cidbio-helper other_helper=cidbio-helper64
else
    helper_name=cidbio-helper64 other_helper=cidbio-helper
fi
start_wine_on_virtual_display
unset CIDBIO_SIM_HOME # the simulator's home is beside its module: $bin/cidbio-sim-home
sim reset >/dev/null || fail "cidbio-sim.exe did not run"
sim set capture-timeout 1
start_recording_server "$record_server"

# The Unix process of a helper of the program in $bin, found by the folder's unique name.
helper_of() { { pgrep -f -- "${work##*/}.bin.$1\.exe" || true; } | head -n 1; }
helper() { helper_of "$helper_name"; }
new_helper() { local now; now=$(helper); [ -n "$now" ] && [ "$now" != "$1" ]; }
process_gone() { # pid
    local state
    state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 0
    [ -z "$state" ] || [ "$state" = Z ]
}
program_gone() { process_gone "$app_pid"; }
alive() {
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
    [ -z "$(helper_of "$other_helper")" ] || fail "$other_helper.exe runs beside $helper_name.exe"
}
launch() { # continuous capture: -1 (on) or 0 (off)
    printf 'edServer: http://127.0.0.1\r\nedPorta: %s\r\nchAutoPost: -1\r\nchAutoCaptura: %s\r\nchAddidBIO: -1\r\nchSaveCSV: -1\r\nspTemporizador: 1\r\n' \
        "$port" "$1" >"$bin/Config.cfg"
    "$wine64" "$bin/VclTactilumen.exe" >>"$work/app.log" 2>&1 &
    app_pid=$!
}
posts() { [ -f "$work/requests" ] && wc -l <"$work/requests" || echo 0; }
posts_are() { [ "$(posts)" -eq "$1" ]; }
lines() { [ -f "$bin/idbio.csv" ] && wc -l <"$bin/idbio.csv" || echo 0; }
queued_none() { sim info | tr -d '\r' | grep -qx 'queued: 0'; }
# The simulator drops a fault from its state as the call it names takes it.
fault_taken() { ! grep -q '^fault=' "$bin/cidbio-sim-home/device"; }
waiting_for_finger() { [ -e "$bin/cidbio-sim-home/capture-waiting" ]; }
# What the reader, idbio.csv and the server hold must be as they were: IDS, POSTS.
kept() { # what, ids, posts
    ids "$2" || fail "$1: the reader holds $(sim list | tr -d '\r' | tr '\n' ' ')"
    [ "$(posts)" -eq "$3" ] || fail "$1: $(posts) posts"
    [ "$(lines)" -eq $(($3 + 1)) ] || fail "$1: idbio.csv has $(lines) lines for $3 posts"
}
readings=0
next_reading() { # what
    sim touch ana-right-index
    readings=$((readings + 1))
    wait_for 60 "$1: the next reading posted" posts_are "$readings"
    kept "$1: the next reading" "0 " "$readings"
}
settings_saved() { grep -q $'^spTemporizador: 1\r$' "$bin/Config.cfg"; }

# A crash in the start-up's identity read: its box names the helper and the exception, and the
# window goes on once it is answered.
sim fail GetDeviceInfo crash
launch -1
read_box '^Aten'
[[ "$box_text" == *"A biblioteca do leitor parou durante"*"$helper_name.exe terminou de forma anormal, código 0xC0000005"* ]] \
    || fail "the identity read's box read: $box_text"
press Return
wait_for 60 "the box answered" eval '! box_shown'
alive
next_reading "the crash at start-up"

# A crash in each call of a pass: the capture's calls, which continuous capture makes with no
# finger on the glass too; then the identification's, with the finger read. For the 32-bit helper
# one call of each kind of exchange: the capture's and the identification's, as both helpers run
# the same operations' code and differ only in the process that runs it.
functions=(Init CaptureImageAndTemplate Terminate GetTemplateIDs GetTemplate MatchTemplates)
[ -z "$library32" ] || functions=(CaptureImageAndTemplate MatchTemplates)
for function in "${functions[@]}"; do
    before=$(helper)
    [ -n "$before" ] || fail "$function: no $helper_name.exe runs beside the program"
    sim fail "$function" crash
    case $function in
    Get* | Match*) sim touch ana-right-index ;;
    esac
    wait_for 60 "$function: the pass cut" new_helper "$before"
    wait_for 60 "$function: the finger taken" queued_none
    alive
    kept "$function" "0 " "$readings"
    next_reading "$function"
done

# Killed from outside while the capture waits for its finger: the next pass has a new helper.
# Wine's server meets the Unix process's end as Windows meets TerminateProcess.
sim set capture-timeout 30
wait_for 60 "a capture waiting" waiting_for_finger
before=$(helper)
kill -KILL "$before"
sim set capture-timeout 1
wait_for 60 "during a capture: a new helper after the kill" new_helper "$before"
alive
next_reading "during a capture"

# A capture that never returns: ended at its limit (60 s), the pass ends by itself. Only for the
# 64-bit helper: the 32-bit one is ended at a limit by the same code, shown below with the
# identification's shorter one.
if [ -z "$library32" ]; then
    sim fail CaptureImageAndTemplate hang
    wait_for 30 "the capture hung" fault_taken
    hung=$(helper)
    started=$SECONDS
    wait_for 120 "the hung capture's helper ended" process_gone "$hung"
    echo "the hung capture ended after $((SECONDS - started)) s"
    alive
    next_reading "the hung capture"
fi

# An identification that never returns, and the close box meanwhile: the window stays until the
# identification's limit (20 s) ends the pass with nothing kept, then closes by itself with its
# settings saved. The limit starts after the finger is laid: a close that waited for the pass
# cannot end the program sooner than 20 s after it. (While the program waits for the reader it
# holds input back, the close box's close included: the close is taken once the pass is over.)
sim fail MatchTemplates hang
laid=$SECONDS
sim touch ana-right-index
wait_for 30 "the identification hung" fault_taken
hung=$(helper)
hang_began=$SECONDS
sed -i '/^spTemporizador:/d' "$bin/Config.cfg" # the close writes it back
[ "$("$wine64" "$close_window" Tactilumen | tr -d '\r')" = posted ] || fail "the close was not posted"
alive
# Generous: 2 busy cores may be slow to end the helper and the window.
wait_for 60 "the program ended after the hung identification" program_gone
ended=$SECONDS
echo "the close during the hung identification ended the program $((ended - hang_began)) s after the hang began"
[ $((ended - laid)) -ge 20 ] || fail "the program ended $((ended - laid)) s after the finger, before the identification's limit"
[ $((ended - hang_began)) -le 45 ] || fail "the program ended $((ended - hang_began)) s after the hang began, long past its limit"
status=0
wait "$app_pid" || status=$?
[ "$status" -eq 0 ] || fail "exit code $status after the close"
process_gone "$hung" || fail "the hung identification's helper outlived the program"
settings_saved || fail "the settings were not saved at the close: $(cat -A "$bin/Config.cfg")"
kept "the hung identification" "0 " "$readings"

# Killed between two readings asked for by hand: with no continuous capture no pass starts by
# itself, so the helper killed once a reading has posted is killed between passes. Ctrl+D does
# nothing during a pass: pressed again only once it has plainly been lost (a press held back
# while the program waits for the reader is taken late, never lost). A pass begun before the kill
# all the same would have taken the Init fault left as a marker (slow: the call is only late), or
# be waiting for its finger, and fails the check.
by_hand() { # what, the sign that the pass began
    local what=$1 until
    shift
    for _ in $(seq 3); do
        press ctrl+d
        until=$((SECONDS + 60))
        while [ "$SECONDS" -lt "$until" ]; do "$@" && return 0; sleep 0.1; done
    done
    fail "$what: Ctrl+D began no pass"
}
# A helper ended inside a capture's wait as its program closed leaves the wait's mark behind.
rm -f "$bin/cidbio-sim-home/capture-waiting"
launch 0
wait_for 60 "the window shown again" window_shown
sim set capture-timeout 30
sim touch ana-right-index
readings=$((readings + 1))
by_hand "the reading by hand" queued_none
wait_for 60 "the reading by hand posted" posts_are "$readings"
kept "the reading by hand" "0 " "$readings"
sim fail Init slow
before=$(helper)
kill -KILL "$before"
wait_for 60 "the helper killed between two passes gone" process_gone "$before"
fault_taken && fail "a pass began before the kill between two passes"
waiting_for_finger && fail "a capture waited at the kill between two passes (its mark from $(stat -c %y "$bin/cidbio-sim-home/capture-waiting"); now $(date '+%T.%N'))"
sim touch ana-right-index
readings=$((readings + 1))
by_hand "the reading after the kill between two passes" queued_none
wait_for 60 "between two passes: the next reading posted" posts_are "$readings"
kept "between two passes: the next reading" "0 " "$readings"
new_helper "$before" || fail "between two passes: the next reading had no new helper"
fault_taken || fail "between two passes: the next reading did not begin with Init"

# The session's end during a capture that never returns: at once, never waiting for the limit
# (60 s); the settings saved, and the helper gone with the program. It ends the recording server
# too: last.
sim fail CaptureImageAndTemplate hang
by_hand "the capture to hang" fault_taken
# The limit counts from the capture's call, which the hang is seen taken after: a session's end
# that waited for it would end the program 60 s, less a poll's lag, after this.
taken_at=$SECONDS
hung=$(helper)
alive
sed -i '/^spTemporizador:/d' "$bin/Config.cfg" # the session's end writes it back
timeout 40 wineboot --end-session >/dev/null 2>&1 || fail "wineboot --end-session did not end in 40 s"
# Generous: 2 busy cores may be slow to end the helper and the window.
wait_for 60 "the program gone at the session's end" program_gone
echo "the session's end during the hung capture took the program $((SECONDS - taken_at)) s after the hang was taken"
[ $((SECONDS - taken_at)) -lt 55 ] || fail "the session's end waited for the hung capture's limit"
settings_saved || fail "the settings were not saved at the session's end: $(cat -A "$bin/Config.cfg")"
process_gone "$hung" || fail "the hung capture's helper outlived the session's end"
echo PASS
