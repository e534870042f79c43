#!/usr/bin/env bash
# The real program from a copy of build/bin, whose reader library needs another library, planted in
# the working directory: started with an empty or relative entry in LD_LIBRARY_PATH, the program
# starts itself again without it (the same process, once) and the planted library is never loaded.
# An entry given in full is a folder the system was told of, and the library there is loaded.
set -euo pipefail
bin_dir=$1
planted_dir=$2
work=$(mktemp -d)
trap 'kill -KILL ${app_pid:-} 2>/dev/null || true; kill ${xvfb_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT

cp -r "$bin_dir" "$work/bin"
cp "$planted_dir/libneeds_planted.so" "$work/bin/libcidbio.so"
mkdir -p "$work/working/lib" # "lib/.." is the working directory too
cp "$planted_dir/libplanted.so" "$work/working/"
marker="$work/working/planted-library-was-loaded"
source "$(dirname "$0")/helpers.sh"
start_virtual_display
unset QT_QPA_PLATFORM
fail() { echo "FAIL: $*"; echo "--- program's output:"; cat "$work/app.log" 2>/dev/null; exit 1; }
window_named() { xdotool search --name "^$1\$" >/dev/null 2>&1; }

# The value the running program has, or "(unset)".
search_path_of() {
    local line
    line=$(tr '\0' '\n' <"/proc/$1/environ" | grep '^LD_LIBRARY_PATH=' || true)
    if [ -z "$line" ]; then echo "(unset)"; else echo "${line#LD_LIBRARY_PATH=}"; fi
}

check() { # LD_LIBRARY_PATH given, the value the program must run with, whether the planted library loads
    local given=$1 kept=$2 loads=$3
    rm -f "$marker"
    (cd "$work/working" && LD_LIBRARY_PATH="$given" exec "$work/bin/VclTactilumen") >"$work/app.log" 2>&1 &
    app_pid=$!
    # The library is loaded for the start-up's identity read; it has no reader functions, so its box comes.
    wait_for 15 "LD_LIBRARY_PATH=$given: the start-up's reader box" window_named "Atenção"
    [ "$(search_path_of "$app_pid")" = "$kept" ] || fail "LD_LIBRARY_PATH=$given: runs with $(search_path_of "$app_pid")"
    if [ "$loads" = yes ]; then
        [ -e "$marker" ] || fail "LD_LIBRARY_PATH=$given: the library given in full was not loaded"
    else
        [ ! -e "$marker" ] || fail "LD_LIBRARY_PATH=$given: the library planted in the working directory was loaded"
    fi
    kill -TERM "$app_pid"
    wait "$app_pid" || fail "LD_LIBRARY_PATH=$given: exit code $? after SIGTERM"
}

check ":" "(unset)" no
check "/nonexistent:" "/nonexistent" no
check "/nonexistent::/usr/lib" "/nonexistent:/usr/lib" no
check "lib/..;/nonexistent" "/nonexistent" no
check "$work/working" "$work/working" yes
echo "PASS"
