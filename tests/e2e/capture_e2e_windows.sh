#!/usr/bin/env bash
# The Windows program from a copy of build-windows/bin, under Wine on a virtual display, with the
# Windows simulator: a touch and Ctrl+D read, enrol, write a CSV line and post to a local server
# with the exact request; Ctrl+X closes and saves the settings. Then what only Windows shows: the
# ANSI code page from GetACP() (Wine's 1252), the CSV date in the Windows locale's short format
# (Wine's M/d/yyyy), libcidbio.dll taken from the program's folder while the working directory
# holds another one, and the "Config not found" box naming the folder with backslashes.
set -euo pipefail
bin_dir=$1
record_server=$2
work=$(mktemp -d)
cleanup() {
    chattr -i "$work/bin" 2>/dev/null || true
    kill ${app_pid:-} ${server_pid:-} 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    kill ${xvfb_pid:-} 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's desktop takes the display of the first program that starts it: the display comes first,
# then a Wine server of its own (the test runs alone and last).
source "$(dirname "$0")/helpers.sh"
start_virtual_display
wineserver -k 2>/dev/null || true

cp -r "$bin_dir" "$work/bin"
# The simulator's home is found beside its module: the copied folder.
unset CIDBIO_SIM_HOME
sim() { wine "$work/bin/cidbio-sim.exe" "$@"; }
sim reset || { echo "FAIL: cidbio-sim.exe did not run"; exit 1; }
sim set capture-timeout 3
fail() { echo "FAIL: $*"; cat "$work/app.log" 2>/dev/null; echo "ids: $(sim list | tr '\n' ' ')"; sim info; exit 1; }

coproc SERVER { exec wine "$record_server" "Z:$work/requests"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}" || { echo "FAIL: the recording server did not start"; exit 1; }
port=${port%$'\r'}

# Another libcidbio.dll in the working directory, which must not be the one loaded.
mkdir "$work/elsewhere"
echo "not a library" > "$work/elsewhere/libcidbio.dll"
cd "$work/elsewhere"

window_shown() { window=$(xdotool search --name '^Tactilumen$' 2>/dev/null | head -n 1) && [ -n "$window" ]; }
ids() { [ "$(sim list | tr '\n' ' ')" = "$1" ]; }
posts_received() { [ -f "$work/requests" ] && [ "$(wc -l < "$work/requests")" -ge "$1" ]; }
press() { xdotool windowfocus --sync "$window" 2>/dev/null || true; xdotool key --clearmodifiers "$1"; }

start_program() {
    wine "$work/bin/VclTactilumen.exe" >>"$work/app.log" 2>&1 &
    app_pid=$!
    wait_for 40 "the window shown" window_shown
    sleep 2 # start-up: the settings, the reader's identity
}
close_program() {
    press ctrl+x
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "Ctrl+X did not close the window"
    return 0
}

# A first run makes the settings file. GetACP() is 1252 under Wine: the banner's "Configuração"
# is written as E7 E3, and the file keeps the defaults.
start_program
close_program
LC_ALL=C grep -q $'Arquivo de Configura\xe7\xe3o Tactilumen    #####\r$' "$work/bin/Config.cfg" \
    || fail "the banner is not in Windows-1252"
grep -q $'^edServer: http://localhost\r$' "$work/bin/Config.cfg" || fail "the settings were not saved"
sed -i -e "s|^edServer: .*|edServer: http://127.0.0.1\r|" -e "s|^edPorta: .*|edPorta: $port\r|" \
    -e 's|^chAddidBIO: .*|chAddidBIO: -1\r|' -e 's|^chSaveCSV: .*|chSaveCSV: -1\r|' "$work/bin/Config.cfg"

start_program

sim touch ana-right-index
press ctrl+d
wait_for 40 "the finger enrolled as 0" ids "0 "
wait_for 40 "the reading posted" posts_received 1
actual=$(sed -n 1p "$work/requests" | sed -E 's/template=[A-Za-z0-9%]{200,}&/template=T\&/')
expected="GET /?template=T&id=0&idbio=2206071543 HTTP/1.1|Host: 127.0.0.1:$port|"
expected+="Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8|"
expected+="User-Agent: Mozilla/3.0 (compatible; Indy Library)||"
[ "$actual" = "$expected" ] || fail "the post: $actual (expected $expected)"

# The CSV date is the Windows locale's short date, M/d/yyyy under Wine's default locale.
today=$(date +%-m/%-d/%Y)
csv_line=$(sed -n 2p "$work/bin/idbio.csv")
[[ "$csv_line" =~ ^\'2206071543\'\;\'0\'\;\'[A-Za-z0-9+/=]+\'\;\'$today\'\;\'[0-9]{1,2}:[0-9]{2}:[0-9]{2}\ [AP]M\'$'\r'$ ]] \
    || fail "the CSV line: $csv_line"

close_program
grep -q $'^chSaveCSV: -1\r$' "$work/bin/Config.cfg" || fail "the settings were not saved"

# A folder that takes no file: the box names it with Windows' backslashes. Qt's message box on
# Windows copies its text on Ctrl+C, which Wine hands to the X clipboard.
rm "$work/bin/Config.cfg"
if chattr +i "$work/bin" 2>/dev/null; then
    wine "$work/bin/VclTactilumen.exe" >>"$work/app.log" 2>&1 &
    app_pid=$!
    box_shown() { window=$(xdotool search --name '^Vcltactilumen$' 2>/dev/null | head -n 1) && [ -n "$window" ]; }
    wait_for 40 "the Config not found box" box_shown
    press ctrl+c
    sleep 1
    text=$(xclip -o -selection clipboard 2>/dev/null | tr -d '\r')
    folder=$(winepath -w "$work/bin" 2>/dev/null)
    [[ "$text" == *"$folder\\"$'\n'"Config.cfg"$'\n'"Config not found"* ]] || fail "the box read: $text (folder $folder)"
    chattr -i "$work/bin"
    kill "$app_pid" 2>/dev/null || true
else
    echo "NOTE: this file system has no immutable folders (chattr); the Config not found box was not checked"
fi
echo "PASS"
