#!/usr/bin/env bash
# The Windows program from copies of build-windows/bin, under Wine on a virtual display, with the
# Windows simulator, as an operator's workstation has it:
# - a first run writes the settings in the ANSI code page (Wine's 1252);
# - a touch and Ctrl+D read, enrol, write a CSV line and post the exact request, with the date
#   and time of Wine's en-US locale, then of a Brazilian one;
# - continuous capture re-arms itself for two readings;
# - another program holding the files: idbio.csv held as a spreadsheet does keeps the readings
#   until it lets go; Config.cfg held for a moment gets the new settings, held across the whole
#   close keeps the old ones byte for byte;
# - program folders named with accents and with letters outside the code page;
# - the reader library never comes from the working directory;
# - Windows ending the session saves the settings and the kept readings, and shows no box, also
#   while a box of the start-up waits for an answer;
# - the file of kept readings held as a spreadsheet holds it once its readings are written: none
#   is written twice, after a restart either.
set -euo pipefail
bin_dir=$1
record_server=$2
hold_file=$3
work=$(mktemp -d)
trap 'cleanup_windows; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    cat "$work/app.log" 2>/dev/null || true
    echo "ids: $(sim list 2>/dev/null | tr -d '\r' | tr '\n' ' ')"
    exit 1
}
source "$(dirname "$0")/windows_helpers.sh"

start_wine_on_virtual_display
start_recording_server "$record_server"
bin="$work/bin"
cp -r "$bin_dir" "$bin"
# The simulator's home is found beside its module: the copied folder.
unset CIDBIO_SIM_HOME
sim reset >/dev/null || fail "cidbio-sim.exe did not run"
sim set capture-timeout 3

# Another libcidbio.dll in the working directory, which must not be the one loaded.
mkdir "$work/elsewhere"
echo "not a library" >"$work/elsewhere/libcidbio.dll"
cd "$work/elsewhere"

# A first run makes the settings file. GetACP() is 1252 under Wine: the banner's "Configuração"
# is written as E7 E3, and the file keeps the defaults.
start_program
close_program
LC_ALL=C grep -q $'Arquivo de Configura\xe7\xe3o Tactilumen    #####\r$' "$bin/Config.cfg" \
    || fail "the banner is not in Windows-1252"
grep -q $'^edServer: http://localhost\r$' "$bin/Config.cfg" || fail "the settings were not saved"
settings_to_enrol_save_and_post

# One reading: enrolled as 0, posted exactly as built, its CSV line in the locale's formats.
posts=0
read_one() { # finger
    sim touch "$1"
    press ctrl+d
    posts=$((posts + 1))
    wait_for 40 "reading $posts posted" posts_received "$posts"
}
start_program
read_one ana-right-index
ids "0 " || fail "the finger was not enrolled as 0"
actual=$(sed -n 1p "$work/requests" | sed -E 's/template=[A-Za-z0-9%]{200,}&/template=T\&/')
expected="GET /?template=T&id=0&idbio=2206071543 HTTP/1.1|Host: 127.0.0.1:$port|"
expected+="Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8|"
expected+="User-Agent: Mozilla/3.0 (compatible; Indy Library)||"
[ "$actual" = "$expected" ] || fail "the post: $actual (expected $expected)"
close_program
grep -q $'^chSaveCSV: -1\r$' "$bin/Config.cfg" || fail "the settings were not saved"
# Wine's en-US: M/d/yyyy and h:mm:ss tt.
csv_line=$(sed -n 2p "$bin/idbio.csv")
[[ "$csv_line" =~ ^\'2206071543\'\;\'0\'\;\'[A-Za-z0-9+/=]+\'\;\'$(date +%-m/%-d/%Y)\'\;\'[0-9]{1,2}:[0-9]{2}:[0-9]{2}\ [AP]M\'$'\r'$ ]] \
    || fail "the en-US CSV line: $csv_line"

# A Brazilian Windows: dd/MM/yyyy and HH:mm:ss.
windows_locale pt_BR.UTF-8
start_program
read_one ana-right-index
close_program
csv_line=$(sed -n 3p "$bin/idbio.csv")
[[ "$csv_line" =~ ^\'2206071543\'\;\'0\'\;\'[A-Za-z0-9+/=]+\'\;\'$(date +%d/%m/%Y)\'\;\'[0-9]{2}:[0-9]{2}:[0-9]{2}\'$'\r'$ ]] \
    || fail "the pt-BR CSV line: $csv_line"
windows_locale C.UTF-8

# Continuous capture: the timer re-arms after each reading, a known finger and a new one.
setting chAutoCaptura -1
setting spTemporizador 1
start_program
sim touch ana-right-index
wait_for 40 "the first continuous reading posted" posts_received $((posts + 1))
sim touch bruno-left-thumb
wait_for 40 "the second continuous reading posted" posts_received $((posts + 2))
posts=$((posts + 2))
ids "0 2 " || fail "continuous capture did not enrol the second finger as 2"
close_program
setting chAutoCaptura 0

# idbio.csv held as a spreadsheet holds it (others may read it): the readings meanwhile are kept,
# and written in order once it lets go.
hold() { # file milliseconds [exclusive]
    coproc HOLD { exec "$wine64" "$hold_file" "$@"; }
    hold_pid=$HOLD_PID
    local said=""
    read -r said <&"${HOLD[0]}" || true
    [ "${said%$'\r'}" = "held" ] || fail "hold_file could not hold $1"
}
let_go() {
    kill "$hold_pid" 2>/dev/null || true
    wait "$hold_pid" 2>/dev/null || true
}
start_program
lines_before=$(wc -l <"$bin/idbio.csv")
hold "$(winepath -w "$bin/idbio.csv")" 600000
read_one ana-right-index
read_one bruno-left-thumb
[ "$(wc -l <"$bin/idbio.csv")" -eq "$lines_before" ] || fail "idbio.csv changed while another program held it"
let_go
read_one ana-right-index
wait_for 10 "the kept readings written" csv_lines $((lines_before + 3))
# In the order they were read: the templates of the last three lines are those of the last posts.
written=$(tail -n 3 "$bin/idbio.csv" | cut -d';' -f3 | tr -d "'\r")
posted=$(tail -n 3 "$work/requests" | sed -E 's/.*template=([^&]*)&.*/\1/; s/%2B/+/g; s/%2F/\//g; s/%3D/=/g')
[ "$written" = "$posted" ] || fail "the kept readings are not those read, in order"
close_program

# Config.cfg held for a moment as the window closes: the save waits, its new copy beside the file
# while the hold lasts, and is done once the hold ends. Held across the whole close: left exactly
# as it was. A key missing from the file tells the new content; no copy is left either way.
new_copy_waiting() { compgen -G "$bin/Config.cfg.*.new" >/dev/null; }
close_while_config_held() { # milliseconds, tenths of a second to wait for the close
    sed -i '/^chAutoPost:/d' "$bin/Config.cfg"
    cp "$bin/Config.cfg" "$work/config-before"
    start_program
    hold "$(winepath -w "$bin/Config.cfg")" "$1"
    local started=$SECONDS
    press ctrl+x
    wait_for 5 "the save's new copy beside the held Config.cfg" new_copy_waiting
    kill -0 "$hold_pid" 2>/dev/null || fail "the hold ended before the save met it"
    wait_closed "$2"
    close_took=$((SECONDS - started))
    ! compgen -G "$bin/Config.cfg.*" >/dev/null || fail "copies left beside Config.cfg: $(ls "$bin")"
}
close_while_config_held 1500 100
grep -q $'^chAutoPost: ' "$bin/Config.cfg" || fail "Config.cfg held for a moment was not saved after the hold"
head -n 4 "$bin/Config.cfg" | cmp -s - <(head -n 4 "$work/config-before") || fail "the banner was lost"
close_while_config_held 60000 400 # the first key waits about two seconds for the hold to end
echo "the close with Config.cfg held took about $close_took s"
# The later keys remember that the file stayed held: without that, each would wait two seconds.
[ "$close_took" -le 8 ] || fail "the close with Config.cfg held took $close_took s: the keys after the first waited too"
cmp -s "$bin/Config.cfg" "$work/config-before" || fail "Config.cfg held across the close changed: $(cat -A "$bin/Config.cfg")"
let_go

# Program folders with accents and with letters outside the code page: the window, a reading,
# its post and both files beside the program.
for name in "Área de Trabalho João" "Программа"; do
    cp -r "$work/bin" "$work/$name"
    bin="$work/$name"
    start_program
    read_one ana-right-index
    close_program
    [ "$(wc -l <"$bin/idbio.csv")" -gt "$(wc -l <"$work/bin/idbio.csv")" ] || fail "no CSV line beside the program in $name"
    grep -q $'^edPorta: '"$port"$'\r$' "$bin/Config.cfg" || fail "Config.cfg not beside the program in $name"
done
bin="$work/bin"

# No library beside the program and a working one in the working directory: the program must say
# it found none rather than load the planted one.
cp -r "$work/bin" "$work/nolib"
rm "$work/nolib/libcidbio.dll"
cp "$work/bin/libcidbio.dll" "$work/elsewhere/libcidbio.dll"
bin="$work/nolib"
start_program_missing_library
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true

# Windows ending the session (a shut-down, a log-off) with a reading kept while idbio.csv was held:
# the settings are saved and the kept reading written (the file free again) or kept on the disk
# (still held), with no box to hold the shut-down, and the program is gone in Windows' few
# seconds. Ending the session ends every Wine program, the recording server too: nothing is posted.
bin="$work/bin"
setting chAutoPost 0
kept_lines() { [ -f "$bin/idbio-guardadas.csv" ] && [ "$(wc -l <"$bin/idbio-guardadas.csv")" -eq "$1" ]; }
end_session() {
    local started=$SECONDS
    timeout 30 wineboot --end-session >/dev/null 2>&1 || fail "wineboot --end-session did not end in 30 s"
    for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then fail "the program outlived the session's end"; fi
    echo "the session's end took $((SECONDS - started)) s"
}
for hold_at_the_end in no yes; do
    sed -i '/^spTemporizador:/d' "$bin/Config.cfg" # the session's end writes it back
    lines_before=$(wc -l <"$bin/idbio.csv")
    start_program
    hold "$(winepath -w "$bin/idbio.csv")" 600000
    sim touch ana-right-index
    press ctrl+d
    wait_for 40 "the reading kept in idbio-guardadas.csv" kept_lines 2
    [ "$hold_at_the_end" = yes ] || let_go
    end_session
    let_go
    grep -q $'^spTemporizador: 5\r$' "$bin/Config.cfg" || fail "the settings were not saved at the session's end ($hold_at_the_end)"
    if [ "$hold_at_the_end" = no ]; then
        [ "$(wc -l <"$bin/idbio.csv")" -eq $((lines_before + 1)) ] || fail "the kept reading was not written at the session's end"
        [ ! -e "$bin/idbio-guardadas.csv" ] || fail "idbio-guardadas.csv left after its reading was written"
    else
        kept_lines 2 || fail "the kept reading is not on the disk after the session's end"
        start_program
        wait_for 20 "the kept reading written at the next start" csv_lines $((lines_before + 1))
        [ ! -e "$bin/idbio-guardadas.csv" ] || fail "idbio-guardadas.csv left after the start wrote its reading"
        close_program
    fi
done
# Windows ending the session while the start-up's box waits for an answer (no reader): the program
# goes, with its settings saved and no box left.
sed -i '/^spTemporizador:/d' "$bin/Config.cfg"
sim unplug
"$wine64" "$bin/VclTactilumen.exe" >>"$work/app.log" 2>&1 &
app_pid=$!
box_title='^Aten'
wait_for 60 "the reader's box at start-up" box_shown
end_session
grep -q $'^spTemporizador: 5\r$' "$bin/Config.cfg" || fail "the settings were not saved at the session's end during the start-up's box"
sim plug

# The kept readings' file held as a spreadsheet holds it, once idbio.csv is free again: its reading
# goes into idbio.csv before the next one, the file stays (it cannot be removed) and a receipt
# beside it says that its reading is written. The next start, with the file let go, writes
# nothing twice and removes both.
start_program
lines_before=$(wc -l <"$bin/idbio.csv")
hold "$(winepath -w "$bin/idbio.csv")" 600000
sim touch ana-right-index
press ctrl+d
wait_for 40 "the reading kept in idbio-guardadas.csv" kept_lines 2
let_go
hold "$(winepath -w "$bin/idbio-guardadas.csv")" 600000
sim touch bruno-left-thumb
press ctrl+d
wait_for 40 "both readings in idbio.csv" csv_lines $((lines_before + 2))
[ -e "$bin/idbio-guardadas.csv" ] || fail "the held idbio-guardadas.csv was removed"
[ -e "$bin/idbio-guardadas.gravadas" ] || fail "no receipt beside the held idbio-guardadas.csv"
close_program
let_go
start_program
close_program
[ "$(wc -l <"$bin/idbio.csv")" -eq $((lines_before + 2)) ] || fail "a kept reading was written twice: $(tail -n 3 "$bin/idbio.csv")"
[ ! -e "$bin/idbio-guardadas.csv" ] && [ ! -e "$bin/idbio-guardadas.gravadas" ] || fail "the kept readings' files left: $(ls "$bin")"
echo "PASS"
