# Sourced by the scripts that run the real program.

# A virtual X display of its own.
# Starts Xvfb on a free-looking display number, waits until it answers, and exports DISPLAY;
# its process is in $xvfb_pid, for the caller's clean-up.
start_virtual_display() {
    local display=:$(($1 + RANDOM % 100))
    Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
    export DISPLAY=$display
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
