#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, then stops the display.
set -euo pipefail
source "$(dirname "$0")/helpers.sh"
trap 'kill ${xvfb_pid:-} 2>/dev/null || true' EXIT
start_virtual_display 1280x1024x24
"$@"
