#!/usr/bin/env bash
# The Windows program from a copy of build-windows/bin, under Wine on a virtual display, its
# reader commands asked for from the "Menu" as an operator does (a click on the button's arrow,
# then the keyboard in its list), while the simulator's 64-bit DLL, served by cidbio-helper64.exe,
# crashes under them: in the erase's delete call, in the status command's probe (its initialise
# and its release) and in its identity read. The same process lives on, the erase erases nothing
# and its box says it failed, the status shows the reader error as the program words it, the log
# says once that the library stopped, and the next command works on a new helper.
#
# Wine serves no accessibility to read the window by: the boxes are read by Ctrl+C, the log by
# selecting and copying it on its tab, as an operator would. The status bar is not read.
# Arguments: BIN_DIR
set -euo pipefail
bin_dir=$1
work=$(mktemp -d)
trap 'cleanup_windows; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    echo "--- the log:"
    log_text 2>/dev/null || true
    echo "--- program's output:"
    cat "$work/app.log" 2>/dev/null || true
    echo "ids: $(sim list 2>/dev/null | tr -d '\r' | tr '\n' ' ')"
    echo "on the display: $(window_names)"
    exit 1
}
source "$(dirname "$0")/windows_helpers.sh"

bin="$work/bin"
cp -r "$bin_dir" "$bin"
helper_name=cidbio-helper64 other_helper=cidbio-helper
start_wine_on_virtual_display
unset CIDBIO_SIM_HOME # the simulator's home is beside its module: $bin/cidbio-sim-home
sim reset >/dev/null || fail "cidbio-sim.exe did not run"
sim set capture-timeout 60

# The Unix process of a helper of the program in $bin, found by the folder's unique name.
helper_of() { { pgrep -f -- "${work##*/}.bin.$1\.exe" || true; } | head -n 1; }
helper() { helper_of "$helper_name"; }
new_helper() { local now; now=$(helper); [ -n "$now" ] && [ "$now" != "$1" ]; }
alive() {
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
    [ -z "$(helper_of "$other_helper")" ] || fail "$other_helper.exe runs beside $helper_name.exe"
}

# The window is of a fixed size: its controls are where the window puts them, in its own
# coordinates. The "Menu" button's arrow opens its list; the tabs show their pages.
click() { # x, y in the window
    # No --sync: it waits for ever where the pointer is there already. The click follows the move.
    timeout 10 xdotool mousemove --window "$main" "$1" "$2" click 1 || fail "could not click the window at $1,$2"
}
# Keys into $window, the main window or a box.
key() { # keys...
    # Wine's main window may take the focus without X saying so: --sync would wait for ever.
    timeout 10 xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key --clearmodifiers "$@" || fail "could not press $* in the window"
}
idbio_tab() { click 22 11; }
log_tab() { click 75 11; }
# The menu's list is a window of its own, named after the program; its items are taken by the
# keyboard: Down once for the first.
menu_shown() { xdotool search --onlyvisible --name '^VclTactilumen$' >/dev/null 2>&1; }
menu_item() { # the item's place in the list, from 1
    window=$main
    idbio_tab
    click 184 34
    wait_for 30 "the Menu's list shown" menu_shown
    local downs=()
    for _ in $(seq "$1"); do downs+=(Down); done
    key "${downs[@]}" Return
}
erase_item=2 status_item=4

# The whole log, copied from its tab to the clipboard, which Wine hands to X. A mark in the
# clipboard first: the copy is read once it has taken the mark's place.
clipboard() { xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true; }
log_text() {
    local mark="not copied $RANDOM"
    printf "%s" "$mark" | xclip -i -selection clipboard >/dev/null 2>&1
    window=$main
    log_tab
    click 150 140
    key ctrl+a
    key ctrl+c
    for _ in $(seq 50); do
        [ "$(clipboard)" != "$mark" ] && break
        sleep 0.1
    done
    [ "$(clipboard)" != "$mark" ] || return 1
    clipboard
}
# The log's entries, each without its date and time; a report's further lines are not among them.
entries() { log_text | sed -nE 's/^[0-9]{2}.[0-9]{2}.[0-9]{4} - [0-9]{2}.[0-9]{2} - //p'; }
shows_line() { log_text | grep -Fxq -- "$1"; }
log_is() { [ "$(entries)" = "$(printf '%s\n' "$@")" ]; } # entries...
entries_are() { # what, entries...
    local what=$1
    shift
    log_is "$@" || fail "$what: the log's entries: $(entries | cat -A)"
}
ids_are() { [ "$(sim list | tr -d '\r' | tr '\n' ' ')" = "$1" ]; }
stopped() { # during what: the line the log gets once
    echo "A biblioteca do leitor parou durante $1 (o programa auxiliar $helper_name.exe terminou de forma anormal, código 0xC0000005). Ela será carregada de novo na próxima operação do leitor."
}

# A box shown: its title, its text and its buttons, as its Ctrl+C copies them, then answered with
# KEY; it goes. The program's hidden leader window bears the program's name too: shown ones only.
visible_box() { window=$(xdotool search --onlyvisible --name "$box_title" 2>/dev/null | head -n 1) && [ -n "$window" ]; }
answer_box() { # title, text, buttons, key
    local expected
    expected=$(printf -- '---------------------------\n%s\n---------------------------\n%s\n---------------------------\n%s\n---------------------------' \
        "$1" "$2" "$3")
    box_title="^$1\$"
    wait_for 60 "the box \"$1\"" visible_box
    box_text=""
    for _ in $(seq 20); do
        key ctrl+c
        sleep 0.5
        box_text=$(clipboard)
        [[ "$box_text" == *"$1"* ]] && break
    done
    [ "$box_text" = "$expected" ] || fail "the box \"$1\" read: $(cat -A <<<"$box_text")"
    key "$4"
    wait_for 60 "the box \"$1\" answered" eval '! visible_box'
}
confirm_erase() {
    answer_box "Apagando Templates" "Deseja apagar TODAS as templates de digitais do idBIO ?" "&Yes   &No   " y
}

printf 'edServer: http://127.0.0.1\r\nedPorta: 1\r\nchAutoPost: 0\r\nchAutoCaptura: 0\r\nchAddidBIO: -1\r\nchSaveCSV: 0\r\nspTemporizador: 1\r\n' \
    >"$bin/Config.cfg"
"$wine64" "$bin/VclTactilumen.exe" >>"$work/app.log" 2>&1 &
app_pid=$!
wait_for 60 "the window shown" window_shown
main=$window
wait_for 60 "the start-up's report" shows_line "Modelo: iDBio (simulado)"

# A finger stored, for the erase to keep.
key ctrl+d
wait_for 60 "the capture waiting" test -e "$bin/cidbio-sim-home/capture-waiting"
sim touch ana-right-index
read_log=("Aguardando leitura..." "Nova digital + do idBIO: #0" "Qnt IDs Lidas : 1")
wait_for 60 "the reading's count" log_is "${read_log[@]}"
ids_are "0 " || fail "the reader holds $(sim list | tr -d '\r' | tr '\n' ' ')"

# The erase's delete call crashes: the box says it failed, the finger is still there, the log says
# so once; the erase asked again works on a new helper.
crashed=$(helper)
[ -n "$crashed" ] || fail "no $helper_name.exe runs beside the program"
sim fail DeleteAllTemplates crash
menu_item $erase_item
confirm_erase
answer_box Vcltactilumen "Não foi possível apagar as templates da memória !" "OK   " Return
alive
ids_are "0 " || fail "the crashed erase: the reader holds $(sim list | tr -d '\r' | tr '\n' ' ')"
entries_are "the crashed erase" "${read_log[@]}" "$(stopped "o apagamento das digitais")"
menu_item $erase_item
confirm_erase
answer_box Vcltactilumen "Todos os templates apagados com sucesso !" "OK   " Return
ids_are "" || fail "the erase after the crash: the reader holds $(sim list | tr -d '\r' | tr '\n' ' ')"
new_helper "$crashed" || fail "the erase after the crash: no new helper"
entries_are "the erase after the crash" "${read_log[@]}" "$(stopped "o apagamento das digitais")"

# The reader's identity in the log, as the status shows it when the reader answers.
report=("Report do idBIO: " "Dispositivo iDBio está conectado !")
reported() { # what
    local what=$1 line text
    text=$(log_text)
    for line in "Versão Firmware: 1.4.2" "Nº Serial: 2206071543" "Modelo: iDBio (simulado)"; do
        grep -Fxq -- "$line" <<<"$text" || fail "$what: the log does not show \"$line\""
    done
}
# The status command: the probe's initialise or release crashes, and the status says the reader
# is not there with the text of the error a crash counts as, after the log's line that the library
# stopped. The status asked again shows the reader's identity, read on a new helper.
for function in Init Terminate; do
    before=("${read_log[@]}" "$(stopped "o apagamento das digitais")")
    [ "$function" = Init ] || before=("${report[@]}")
    crashed=$(helper)
    sim fail "$function" crash
    menu_item $status_item
    wait_for 60 "$function: the status's answer" eval 'entries | grep -Fxq -- "Status: Erro de entrada e saída no computador"'
    alive
    entries_are "$function: the status" "${before[@]}" "$(stopped "a verificação do leitor")" \
        "Status: Erro de entrada e saída no computador"
    menu_item $status_item
    # Its report clears the log first.
    wait_for 60 "$function: the status after the crash" log_is "${report[@]}"
    reported "$function: the status after the crash"
    new_helper "$crashed" || fail "$function: the status after the crash: no new helper"
done

# The identity read crashes after the probe found the reader: its box says what stopped, and the
# status goes on as after any failed identity read: the report, empty, clears the log first and
# takes the line that the library stopped with it (the box said so).
crashed=$(helper)
sim fail GetDeviceInfo crash
menu_item $status_item
answer_box "Atenção" "Erro no leitor: $(stopped "a leitura dos dados do leitor")" "OK   " Return
empty_report() { log_is "${report[@]}" && ! shows_line "Modelo: iDBio (simulado)"; }
wait_for 60 "GetDeviceInfo: the status's empty report" empty_report
alive
menu_item $status_item
wait_for 60 "GetDeviceInfo: the status after the crash" eval 'new_helper "$crashed"'
wait_for 60 "GetDeviceInfo: the report after the crash" shows_line "Modelo: iDBio (simulado)"
entries_are "GetDeviceInfo: the status after the crash" "${report[@]}"
reported "GetDeviceInfo: the status after the crash"

# Closed from the keyboard: its settings saved, exit code 0.
sed -i '/^spTemporizador:/d' "$bin/Config.cfg" # the close writes it back
window=$main
key ctrl+x
wait_closed 300
status=0
wait "$app_pid" || status=$?
[ "$status" -eq 0 ] || fail "exit code $status after the close"
grep -q $'^spTemporizador: 1\r$' "$bin/Config.cfg" || fail "the settings were not saved at the close: $(cat -A "$bin/Config.cfg")"
echo PASS
