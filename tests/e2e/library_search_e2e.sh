#!/usr/bin/env bash
# The real program from a copy of build/bin, whose reader library needs another library, planted in
# the working directory: started with an empty or relative entry in LD_LIBRARY_PATH, the program
# starts itself again without it (the same process, once, keeping its name) and the planted library
# is never loaded, also where the variable is given more than once. An entry given in full is a
# folder the system was told of, and the library there is loaded.
set -euo pipefail
bin_dir=$1
planted_dir=$2
launcher=$3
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

# The values the running program has, one a line, or "(unset)".
search_path_of() {
    local lines
    lines=$(tr '\0' '\n' <"/proc/$1/environ" | sed -n 's/^LD_LIBRARY_PATH=//p')
    if [ -z "$lines" ]; then echo "(unset)"; else echo "$lines"; fi
}

# The values the program must run with (one a line), whether the planted library loads, then the
# values of LD_LIBRARY_PATH given, in order: given more than once, the system's loader takes the
# last and getenv the first; only execve can give them so.
check() {
    local kept=$1 loads=$2
    shift 2
    local given="$*"
    rm -f "$marker"
    (cd "$work/working" && exec "$launcher" "$@" -- "$work/bin/VclTactilumen") >"$work/app.log" 2>&1 &
    app_pid=$!
    # The library is loaded for the start-up's identity read; it has no reader functions, so its box comes.
    wait_for 15 "LD_LIBRARY_PATH=$given: the start-up's reader box" window_named "Atenção"
    [ "$(search_path_of "$app_pid")" = "$kept" ] || fail "LD_LIBRARY_PATH=$given: runs with $(search_path_of "$app_pid")"
    if [ "$loads" = yes ]; then
        [ -e "$marker" ] || fail "LD_LIBRARY_PATH=$given: the library given in full was not loaded"
    else
        [ ! -e "$marker" ] || fail "LD_LIBRARY_PATH=$given: the library planted in the working directory was loaded"
    fi
    # Started again or not, the process keeps the program's name.
    [ "$(cat "/proc/$app_pid/comm")" = VclTactilumen ] || fail "LD_LIBRARY_PATH=$given: the process is named $(cat "/proc/$app_pid/comm")"
    pgrep -x VclTactilumen | grep -qx "$app_pid" || fail "LD_LIBRARY_PATH=$given: pgrep -x VclTactilumen does not find it"
    kill -TERM "$app_pid"
    wait "$app_pid" || fail "LD_LIBRARY_PATH=$given: exit code $? after SIGTERM"
}

# kept                            loads  given
check "(unset)"                   no     ":"
check "/nonexistent"              no     "/nonexistent:"
check "/nonexistent:/usr/lib"     no     "/nonexistent::/usr/lib"
check "/nonexistent"              no     "lib/..;/nonexistent"
check "$work/working"             yes    "$work/working"
# Given twice or more: what the loader took (the last), cleaned, once; the others go.
check "(unset)"                   no     /usr/lib .
check "(unset)"                   no     .:/usr/lib .
check "/usr/lib"                  no     . /usr/lib
check "(unset)"                   no     "$work/working" .
check "$work/working"             yes    . "$work/working"
check "/nonexistent:/usr/lib"     no     /usr/lib:. : /nonexistent::/usr/lib
# None reaching the working directory: left as given, the program not started again.
check "/usr/lib
$work/working"                    yes    /usr/lib "$work/working"
echo "PASS"
