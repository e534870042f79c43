#!/usr/bin/env bash
# The real program from a copy of build/bin, on a virtual display with an accessibility bus, its
# reader commands asked for from the "Menu" as a screen reader does, while the simulated library
# crashes under them: in the erase's delete call, in the status command's probe (its initialise
# and its release) and in its identity read. The same process lives on, the erase erases nothing,
# the status shows the reader error as the program words it, the log says once that the library
# stopped, and the next command works on a new helper.
set -euo pipefail
bin_dir=$1
work=$(mktemp -d)
# What this script starts (the bus and the accessibility services it starts in turn) carries
# this mark, so that all of it can be ended here.
export READER_COMMANDS_E2E_RUN="$work"
end_ours() {
    local proc
    for proc in /proc/[0-9]*; do
        [ "${proc#/proc/}" = "$$" ] && continue
        grep -qz "^READER_COMMANDS_E2E_RUN=$work\$" "$proc/environ" 2>/dev/null && kill -KILL "${proc#/proc/}" 2>/dev/null || true
    done
}
trap 'end_ours; rm -rf "$work"' EXIT

cp -r "$bin_dir" "$work/bin"
export CIDBIO_SIM_HOME="$work/home"
sim() { "$work/bin/cidbio-sim" "$@"; }
sim reset
sim set capture-timeout 60
source "$(dirname "$0")/helpers.sh"
start_virtual_display
unset QT_QPA_PLATFORM
# A session bus of its own, which starts the accessibility bus when the program asks for it.
dbus-daemon --session --fork --print-address=3 3>"$work/bus" >/dev/null
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
probe=(/usr/bin/python3 "$(dirname "$0")/accessibility_probe.py")

fail() { echo "FAIL: $*"; echo "--- the window:"; texts Tactilumen; echo "--- program's output:"; cat "$work/app.log"; exit 1; }
# A command of a window (the "Menu"'s, a box's button), pressed once it is enabled.
press() { # window, control
    wait_for 60 "$1: \"$2\" to press" "${probe[@]}" press "$1" "$2"
}
texts() { "${probe[@]}" texts "$1" 2>/dev/null || true; }
shows() { texts "$1" | grep -Fxq -- "$2"; } # window, one of its texts, whole
# The log's entries, each without its date and time; a report's further lines are not among them.
entries() { texts Tactilumen | sed -nE 's/^[0-9]{2}.[0-9]{2}.[0-9]{4} - [0-9]{2}.[0-9]{2} - //p'; }
logged() { entries | grep -Fxq -- "$1"; }
alive() { kill -0 "$app_pid" 2>/dev/null || fail "the program ended"; }
helper() { pgrep -P "$app_pid" -x cidbio-helper || true; }
new_helper() { local now; now=$(helper); [ -n "$now" ] && [ "$now" != "$1" ]; }
# Shown boxes only: the program's hidden leader window is named after it too (the search ignores case).
window_named() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
no_window_named() { ! window_named "$1"; }
ids_are() { [ "$(sim list | tr '\n' ' ')" = "$1" ]; }
stopped() { # during what: the line the log gets once
    echo "A biblioteca do leitor parou durante $1 (o programa auxiliar cidbio-helper terminou de forma anormal, código 6). Ela será carregada de novo na próxima operação do leitor."
}
# The log holds exactly the entries given, in order.
log_is() { [ "$(entries)" = "$(printf '%s\n' "$@")" ]; } # entries...
entries_are() { # what, entries...
    local what=$1
    shift
    log_is "$@" || fail "$what: the log's entries: $(entries | cat -A)"
}
# The box's text shown, then answered with BUTTON; it goes.
answer_box() { # caption, text, button
    wait_for 60 "the box \"$1\" saying \"$2\"" shows "$1" "$2"
    press "$1" "$3"
    wait_for 60 "the box \"$1\" answered" no_window_named "$1"
}

printf 'edServer: http://127.0.0.1\r\nedPorta: 1\r\nchAutoPost: 0\r\nchAutoCaptura: 0\r\nchAddidBIO: -1\r\nchSaveCSV: 0\r\nspTemporizador: 1\r\n' \
    >"$work/bin/Config.cfg"
"$work/bin/VclTactilumen" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for 60 "the start-up's report" shows Tactilumen "Modelo: iDBio (simulado)"

# A finger stored, for the erase to keep.
press Tactilumen "Capturar Digital"
sim touch ana-right-index
wait_for 60 "the reading's count" logged "Qnt IDs Lidas : 1"
ids_are "0 " || fail "the reader holds $(sim list | tr '\n' ' ')"
read_log=("Aguardando leitura..." "Nova digital + do idBIO: #0" "Qnt IDs Lidas : 1")
entries_are "the reading" "${read_log[@]}"

# The erase's delete call crashes: the box says it failed, the finger is still there, the log says
# so once; the erase asked again works on a new helper.
crashed=$(helper)
sim fail DeleteAllTemplates crash
press Tactilumen "Apagar Digitais no idBIO"
answer_box "Apagando Templates" "Deseja apagar TODAS as templates de digitais do idBIO ?" Yes
answer_box Vcltactilumen "Não foi possível apagar as templates da memória !" OK
alive
ids_are "0 " || fail "the crashed erase: the reader holds $(sim list | tr '\n' ' ')"
entries_are "the crashed erase" "${read_log[@]}" "$(stopped "o apagamento das digitais")"
press Tactilumen "Apagar Digitais no idBIO"
answer_box "Apagando Templates" "Deseja apagar TODAS as templates de digitais do idBIO ?" Yes
answer_box Vcltactilumen "Todos os templates apagados com sucesso !" OK
ids_are "" || fail "the erase after the crash: the reader holds $(sim list | tr '\n' ' ')"
new_helper "$crashed" || fail "the erase after the crash: no new helper"
entries_are "the erase after the crash" "${read_log[@]}" "$(stopped "o apagamento das digitais")"

# A report of the reader's identity, as the status shows it when the reader answers.
reported() { # what
    local what=$1 line
    for line in "Versão Firmware: 1.4.2" "Nº Serial: 2206071543" "Modelo: iDBio (simulado)" "Status: iDBio ok" \
        "idBIO: 2206071543"; do
        shows Tactilumen "$line" || fail "$what: the window does not show \"$line\""
    done
}
# The status command: the probe's initialise or release crashes, and the status says the reader
# is not there with the text of the error a crash counts as, after the log's line that the library
# stopped. The status asked again shows the reader's identity, read on a new helper.
for function in Init Terminate; do
    before=("${read_log[@]}" "$(stopped "o apagamento das digitais")")
    [ "$function" = Init ] || before=("Report do idBIO: " "Dispositivo iDBio está conectado !")
    crashed=$(helper)
    sim fail "$function" crash
    press Tactilumen "Status do idBIO"
    wait_for 60 "$function: the status's answer" logged "Status: Erro de entrada e saída no computador"
    alive
    entries_are "$function: the status" "${before[@]}" "$(stopped "a verificação do leitor")" \
        "Status: Erro de entrada e saída no computador"
    shows Tactilumen "idBIO ?" || fail "$function: the status bar does not show \"idBIO ?\""
    press Tactilumen "Status do idBIO"
    # Its report clears the log first.
    wait_for 60 "$function: the status after the crash" log_is "Report do idBIO: " "Dispositivo iDBio está conectado !"
    reported "$function: the status after the crash"
    new_helper "$crashed" || fail "$function: the status after the crash: no new helper"
done

# The identity read crashes after the probe found the reader: its box says what stopped, and the
# status goes on as after any failed identity read.
crashed=$(helper)
sim fail GetDeviceInfo crash
press Tactilumen "Status do idBIO"
answer_box "Atenção" "Erro no leitor: $(stopped "a leitura dos dados do leitor")" OK
# The report, empty, clears the log first, and takes the line that the library stopped with it:
# the box said so.
empty_report() { log_is "Report do idBIO: " "Dispositivo iDBio está conectado !" && ! shows Tactilumen "Modelo: iDBio (simulado)"; }
wait_for 60 "GetDeviceInfo: the status's empty report" empty_report
alive
shows Tactilumen "Status: iDBio ok" || fail "GetDeviceInfo: the status bar does not show \"Status: iDBio ok\""
press Tactilumen "Status do idBIO"
wait_for 60 "GetDeviceInfo: the status after the crash" eval 'new_helper "$crashed"'
wait_for 60 "GetDeviceInfo: the report after the crash" shows Tactilumen "Modelo: iDBio (simulado)"
entries_are "GetDeviceInfo: the status after the crash" "Report do idBIO: " "Dispositivo iDBio está conectado !"
reported "GetDeviceInfo: the status after the crash"

kill -TERM "$app_pid"
wait "$app_pid" || fail "exit code $? at SIGTERM"
echo PASS
