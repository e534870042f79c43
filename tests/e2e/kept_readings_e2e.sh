#!/usr/bin/env bash
# The real program from a copy of build/bin, on a virtual display, with the simulated reader, and
# the files of readings as a power cut or a full disk leaves them:
# - a kept file with a block of NUL bytes over readings, and an idbio.csv whose last line holds NUL
#   bytes before its CR LF: the start writes the whole kept readings around the block, the NUL line
#   goes, and the next reading follows them;
# - an idbio.csv that cannot grow (a file-size limit put on the running program): the readings are
#   kept, the write-back is not tried again for each of them while nothing changed, and once
#   idbio.csv changed and takes lines, every one of them is written, once each, in order.
set -euo pipefail
bin_dir=$1
work=$(mktemp -d)
trap 'kill ${app_pid:-} ${xvfb_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT

cp -r "$bin_dir" "$work/bin"
export CIDBIO_SIM_HOME="$work/home"
sim() { "$work/bin/cidbio-sim" "$@"; }
sim reset
sim set capture-timeout 1
printf 'chAutoPost: 0\r\nchAutoCaptura: -1\r\nchSaveCSV: -1\r\nspTemporizador: 1\r\n' > "$work/bin/Config.cfg"

source "$(dirname "$0")/helpers.sh"
start_virtual_display
unset QT_QPA_PLATFORM
csv=$work/bin/idbio.csv
kept=$work/bin/idbio-guardadas.csv
receipt=$work/bin/idbio-guardadas.gravadas

fail() { echo "FAIL: $*"; [ -f "$csv" ] && od -c "$csv" | tail -n 20; cat "$work/app.log"; exit 1; }
start_program() { "$work/bin/VclTactilumen" >"$work/app.log" 2>&1 & app_pid=$!; }
stop_program() {
    kill -TERM "$app_pid"
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then fail "SIGTERM did not end the program"; fi
    wait "$app_pid" 2>/dev/null || true
}
lines() { [ -f "$1" ] && [ "$(wc -l < "$1")" -eq "$2" ]; }
# The whole of idbio.csv: the bytes of file $1, then exactly one reading the program took.
csv_is_then_a_reading() {
    local size
    size=$(stat -c %s "$1")
    cmp -s -n "$size" "$1" "$csv" || fail "idbio.csv does not start with what it should"
    tail -c +"$((size + 1))" "$csv" > "$work/rest"
    lines "$work/rest" 1 || fail "idbio.csv holds $(wc -l < "$work/rest") lines after what it should, not one"
    grep -q $'^\'2206071543\';\'-\\?[0-9]*\';\'[A-Za-z0-9+/=]\\{200,\\}\';\'[^\']*\';\'[^\']*\'\r$' "$work/rest" \
        || fail "not a reading after what idbio.csv should hold: $(cat -A "$work/rest")"
}
header="'IDBIO_SERIAL';'ID';'TEMPLATE';'DATE';'TIME'"
reading() { printf "'2206071543';'%s';'%s';'01/12/2025';'08:00:00'\r\n" "$1" "$(printf "%0${2:-900}d" 0 | tr 0 "$3")"; }

# Laid by a power cut: the kept file's R2 and the first 300 bytes of R3 never reached the disk;
# idbio.csv's last line crossed a block boundary, its first 500 bytes NUL.
{ printf '%s\r\n' "$header"; reading 1 900 A; } > "$csv"
cp "$csv" "$work/expected"
{ head -c 500 /dev/zero; printf "';'01/12/2025';'08:00:00'\r\n"; } >> "$csv"
{
    printf '%s\r\n' "$header"
    reading 1 900 K
    head -c 1014 /dev/zero
    printf "'01/12/2025';'08:00:00'\r\n"
    reading 4 900 M
} > "$kept"
{ reading 1 900 K; reading 4 900 M; } >> "$work/expected"
start_program
wait_for 15 "the kept readings written at start" bash -c "[ ! -e '$kept' ]"
sim touch ana-right-index
wait_for 15 "the reading in idbio.csv" lines "$csv" 5
stop_program
csv_is_then_a_reading "$work/expected"

# An idbio.csv that cannot grow: the limit is its own size, the kept file far below it.
{ printf '%s\r\n' "$header"; for i in $(seq 64); do reading "$i" 900 B; done; } > "$csv"
cp "$csv" "$work/before"
start_program
prlimit --pid "$app_pid" --fsize="$(stat -c %s "$csv")":unlimited
n=0
for finger in bruno-left-thumb carla-right-index davi-left-index; do
    n=$((n + 1))
    sim touch "$finger"
    wait_for 15 "reading $n kept" lines "$kept" $((n + 1))
done
cmp -s "$csv" "$work/before" || fail "idbio.csv changed while it could not grow"
# The write-back was tried at the second reading, for the first one; nothing changed since.
grep -q '^gravando 1 ' "$receipt" || fail "the write-back was tried again though nothing changed: $(cat "$receipt")"
{ cat "$work/before"; tail -n +2 "$kept"; } > "$work/expected"
prlimit --pid "$app_pid" --fsize=unlimited:unlimited
touch "$csv"
sim touch elisa-right-thumb
wait_for 15 "the kept readings and the new one in idbio.csv" lines "$csv" 69
stop_program
csv_is_then_a_reading "$work/expected"
[ ! -e "$kept" ] && [ ! -e "$receipt" ] || fail "the kept file or its receipt still there after the write-back"
echo "PASS"
