# Sourced by the scripts that run the real program: a virtual X display of its own.
# Starts Xvfb on a free-looking display number, waits until it answers, and exports DISPLAY;
# its process is in $xvfb_pid, for the caller's clean-up.
start_virtual_display() {
    local display=:$(($1 + RANDOM % 100))
    Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
    export DISPLAY=$display
}
