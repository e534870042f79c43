#!/usr/bin/env bash
# The real program from a copy of build/bin, on a virtual display, with the simulated reader:
# continuous capture with enrolling enrols a new finger once, identifies it the second time,
# and enrols another finger under a second ID; each reading is posted to a local server with
# the exact request; Ctrl+X closes the window and saves the settings. A reading kept while
# idbio.csv refuses survives a kill; SIGTERM saves the settings.
set -euo pipefail
bin_dir=$1
record_server=$2
work=$(mktemp -d)
trap 'kill ${app_pid:-} ${xvfb_pid:-} ${server_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT

cp -r "$bin_dir" "$work/bin"
export CIDBIO_SIM_HOME="$work/home"
sim() { "$work/bin/cidbio-sim" "$@"; }
sim reset
sim set capture-timeout 1

coproc SERVER { exec "$record_server" "$work/requests"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
printf 'edServer: http://127.0.0.1\r\nedPorta: %s\r\nchAutoPost: -1\r\nchAutoCaptura: -1\r\nchAddidBIO: -1\r\nspTemporizador: 1\r\n' \
    "$port" > "$work/bin/Config.cfg"

source "$(dirname "$0")/helpers.sh"
start_virtual_display
unset QT_QPA_PLATFORM
"$work/bin/VclTactilumen" >"$work/app.log" 2>&1 &
app_pid=$!

fail() { echo "FAIL: $*"; echo "ids: $(sim list | tr '\n' ' ')"; sim info; cat "$work/app.log"; exit 1; }
ids() { [ "$(sim list | tr '\n' ' ')" = "$1" ]; }
posts_received() { [ -f "$work/requests" ] && [ "$(wc -l < "$work/requests")" -ge "$1" ]; }

sim touch ana-right-index
wait_for 60 "first finger enrolled as 0" ids "0 "
sim touch ana-right-index
# Its post comes after the enrol step: had the finger been enrolled again, a new ID would be listed.
wait_for 60 "the second reading posted" posts_received 2
ids "0 " || fail "the same finger was enrolled twice"
sim touch bruno-left-thumb
wait_for 60 "second finger enrolled as 2" ids "0 2 "

# One GET per reading, exactly as the window builds it: the IDs are 0 (enrolled), 0 (identified), 2.
wait_for 60 "three posts received" posts_received 3
n=0
for id in 0 0 2; do
    n=$((n + 1))
    # The template differs with every touch: only its form is checked.
    actual=$(sed -n "${n}p" "$work/requests" | sed -E 's/template=[A-Za-z0-9%]{200,}&/template=T\&/')
    expected="GET /?template=T&id=$id&idbio=2206071543 HTTP/1.1|Host: 127.0.0.1:$port|"
    expected+="Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8|"
    expected+="User-Agent: Mozilla/3.0 (compatible; Indy Library)||"
    [ "$actual" = "$expected" ] || { echo "FAIL: post $n: $actual"; echo "expected: $expected"; exit 1; }
done

# The commands' shortcuts do nothing while a capture runs, which continuous capture makes half the
# time: the key is pressed again until one falls between two captures.
window=$(xdotool search --sync --onlyvisible --name '^Tactilumen$' | head -n 1)
for _ in $(seq 120); do
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key --clearmodifiers ctrl+x 2>/dev/null || true
    for _ in $(seq 5); do kill -0 "$app_pid" 2>/dev/null || break 2; sleep 0.1; done
done
if kill -0 "$app_pid" 2>/dev/null; then echo "FAIL: Ctrl+X did not close the window"; exit 1; fi
grep -q 'spTemporizador: 1' "$work/bin/Config.cfg" || { echo "FAIL: settings not saved"; cat "$work/bin/Config.cfg"; exit 1; }

# Other ways out. A reading idbio.csv refuses (a folder of that name refuses root too) is kept on
# the disk: the program killed, the file freed, the next start writes it into idbio.csv first.
mkdir "$work/bin/idbio.csv"
printf 'edServer: http://127.0.0.1\r\nedPorta: %s\r\nchAutoPost: 0\r\nchAutoCaptura: -1\r\nchSaveCSV: -1\r\nspTemporizador: 1\r\n' \
    "$port" > "$work/bin/Config.cfg"
"$work/bin/VclTactilumen" >"$work/app.log" 2>&1 &
app_pid=$!
kept_readings() { [ -f "$work/bin/idbio-guardadas.csv" ] && [ "$(wc -l < "$work/bin/idbio-guardadas.csv")" -eq "$1" ]; }
sim touch carla-right-index
wait_for 60 "the refused reading kept in idbio-guardadas.csv" kept_readings 2
kill -KILL "$app_pid"
wait "$app_pid" 2>/dev/null || true
rmdir "$work/bin/idbio.csv"
"$work/bin/VclTactilumen" >"$work/app.log" 2>&1 &
app_pid=$!
csv_readings() { [ -f "$work/bin/idbio.csv" ] && [ "$(wc -l < "$work/bin/idbio.csv")" -eq "$1" ]; }
wait_for 60 "the kept reading written into idbio.csv at start" csv_readings 2
[ ! -e "$work/bin/idbio-guardadas.csv" ] || fail "idbio-guardadas.csv still there after its reading was written"
grep -q "^'2206071543';'0';'[A-Za-z0-9+/=]\{200,\}';'" "$work/bin/idbio.csv" || fail "idbio.csv: $(cat "$work/bin/idbio.csv")"

# SIGTERM (a logout, a shutdown) closes as the window's close does: the settings are saved, with
# the key the file lacked added.
kill -TERM "$app_pid"
for _ in $(seq 600); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then fail "SIGTERM did not end the program"; fi
grep -q 'chAddidBIO: 0' "$work/bin/Config.cfg" || { echo "FAIL: settings not saved at SIGTERM"; cat "$work/bin/Config.cfg"; exit 1; }
echo "PASS"
