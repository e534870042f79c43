# Sourced by the scripts that run the real program.

# Any command that fails unguarded, in a function too, says which one before the script stops.
set -o errtrace
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (exit $?)"' ERR

# A virtual X display of its own: Xvfb picks a free display number itself and writes it once it
# accepts connections, so two tests never share one and DISPLAY names the server started here.
# Exports DISPLAY; the server's process is in $xvfb_pid, for the caller's clean-up.
start_virtual_display() { # [WIDTHxHEIGHTxDEPTH]
    local number_file number="" attempt
    # A display that another test's server is still giving up can be handed out before its old
    # socket is gone: a display that takes no client is started anew. -noreset: a server resets
    # when its last client leaves, and a program started just then (the next of a test's runs)
    # cannot connect.
    for attempt in 1 2 3; do
        number_file=$(mktemp)
        Xvfb -displayfd 3 -screen 0 "${1:-800x600x24}" -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
        xvfb_pid=$!
        number=""
        for _ in $(seq 100); do
            number=$(head -n 1 "$number_file")
            [[ "$number" =~ ^[0-9]+$ ]] && [ "$(wc -l <"$number_file")" -ge 1 ] && break
            number=""
            kill -0 "$xvfb_pid" 2>/dev/null || break
            sleep 0.1
        done
        rm -f "$number_file"
        if [ -n "$number" ] && DISPLAY=:$number xdpyinfo >/dev/null 2>&1; then
            export DISPLAY=:$number
            return 0
        fi
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    done
    echo "FAIL: Xvfb did not start a display that takes clients" >&2
    return 1
}

# Waits up to SECONDS for COMMAND to succeed, else calls the script's own fail with WHAT.
wait_for() { # seconds, what, command...
    local tries=$(($1 * 10)) what=$2
    shift 2
    for _ in $(seq "$tries"); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    fail "$what"
}
