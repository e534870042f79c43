#!/usr/bin/env bash
# The Windows program with the reader library in its 32-bit build beside it (the simulator's
# __cdecl DLL), served by cidbio-helper.exe in Wine's 32-bit half, as on a workstation that has
# the vendor's 32-bit libcidbio.dll:
# - a touch and Ctrl+D read, enrol, write a CSV line and post; the same finger then is identified;
# - a crash inside the library during a capture leaves the window running, its helper gone, and
#   the next reading, through a new helper, enrols another finger;
# - the program killed takes its helper with it;
# - with the DLL not beside the program but in the system's folder of 32-bit programs (SysWOW64),
#   the finger is identified through a helper again.
# Where Wine has no 32-bit half (TACTILUMEN_NO_32BIT_WINE says why), the program only says at its
# start that the 32-bit library, beside it or in SysWOW64, did not load, as its helper did not
# start; the readings are skipped.
set -euo pipefail
bin_dir=$1
record_server=$2
library32=$3
work=$(mktemp -d)
syswow64_library=""
trap 'cleanup_windows; rm -rf "$work" ${syswow64_library:+"$syswow64_library"}' EXIT
fail() {
    echo "FAIL: $*"
    cat "$work/app.log" 2>/dev/null || true
    echo "ids: $(sim list 2>/dev/null | tr -d '\r' | tr '\n' ' ')"
    exit 1
}
source "$(dirname "$0")/windows_helpers.sh"

start_wine_on_virtual_display
bin="$work/bin"
cp -r "$bin_dir" "$bin"
cp "$library32" "$bin/libcidbio.dll"
unset CIDBIO_SIM_HOME
sim reset >/dev/null || fail "cidbio-sim.exe did not run"

# The DLL moved from beside the program to the system's folder of 32-bit programs.
move_library_to_syswow64() {
    local target
    target="$(winepath -u 'C:\windows\syswow64')/libcidbio.dll"
    [ ! -e "$target" ] || fail "the Wine prefix has a libcidbio.dll of its own in SysWOW64"
    syswow64_library=$target # removed at the end
    mv "$bin/libcidbio.dll" "$syswow64_library"
}

if [ -n "${TACTILUMEN_NO_32BIT_WINE:-}" ]; then
    for where in beside syswow64; do
        [ "$where" = beside ] || move_library_to_syswow64
        "$wine64" "$bin/VclTactilumen.exe" >>"$work/app.log" 2>&1 &
        app_pid=$!
        read_box '^Aten'
        library=$(winepath -w "$bin/libcidbio.dll")
        [ "$where" = beside ] || library='C:\windows\syswow64\libcidbio.dll'
        expected="Biblioteca do leitor não carregou: $library (é de 32 bits, e o programa auxiliar"
        expected+=" $(winepath -w "$bin/cidbio-helper.exe") não iniciou ("
        [[ "${box_text,,}" == *"${expected,,}"* ]] || fail "$where: the box read: $box_text (expected it to hold: $expected)"
        echo "the box: $box_text"
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    done
    echo "the readings through the 32-bit helper are skipped, as Wine's 32-bit half cannot run here: $TACTILUMEN_NO_32BIT_WINE"
    exit 77
fi

# The helper of the program in $bin: its Unix process, found by the folder's unique name.
helper_pid() { pgrep -f -- "${work##*/}.bin.cidbio-helper\.exe" | head -n 1; }
process_gone() { # pid
    local state
    state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 0
    [ -z "$state" ] || [ "$state" = Z ]
}

start_recording_server "$record_server"
sim set capture-timeout 3
start_program
close_program
settings_to_enrol_save_and_post

posts=0
read_one() { # finger
    sim touch "$1"
    press ctrl+d
    posts=$((posts + 1))
    wait_for 40 "reading $posts posted" posts_received "$posts"
}
start_program
read_one ana-right-index
ids "0 " || fail "the finger was not enrolled as 0 through the helper"
read_one ana-right-index
ids "0 " || fail "the same finger was enrolled again: it was not identified through the helper"
csv_lines 3 || fail "idbio.csv has not the two readings: $(cat "$bin/idbio.csv")"
expected="GET /?template=T&id=0&idbio=2206071543 HTTP/1.1|"
for n in 1 2; do
    actual=$(sed -n "${n}p" "$work/requests" | sed -E 's/template=[A-Za-z0-9%]{200,}&/template=T\&/; s/\|Host.*/|/')
    [ "$actual" = "$expected" ] || fail "post $n: $actual (expected $expected)"
done

# A crash inside the library: the capture returns at once, the window stays.
first=$(helper_pid)
[ -n "$first" ] || fail "no helper runs beside the program"
sim fail CaptureImageAndTemplate crash
press ctrl+d
gone_first() { process_gone "$first"; }
wait_for 20 "the helper that crashed gone" gone_first
sleep 1
kill -0 "$app_pid" 2>/dev/null || fail "the crash inside the library took the window with it"
read_one bruno-left-thumb
ids "0 2 " || fail "the reading after the crash did not enrol the new finger as 2"
second=$(helper_pid)
[ -n "$second" ] && [ "$second" != "$first" ] || fail "the reading after the crash had no new helper"

# The program killed, so that nothing of its own runs: the helper goes with it.
kill -KILL "$app_pid"
wait "$app_pid" 2>/dev/null || true
gone_second() { process_gone "$second"; }
wait_for 20 "the helper gone with its program" gone_second

move_library_to_syswow64
# The simulated reader keeps its state beside its DLL: the one it kept beside the program.
export CIDBIO_SIM_HOME
CIDBIO_SIM_HOME=$(winepath -w "$bin/cidbio-sim-home")
start_program
read_one ana-right-index
ids "0 2 " || fail "the finger was enrolled again: it was not identified through the DLL in SysWOW64"
[ -n "$(helper_pid)" ] || fail "no helper serves the DLL in SysWOW64"
echo "PASS"
