#!/usr/bin/env bash
# Runs a Windows program under Wine on a virtual display of its own, with a Wine server of its
# own, for the tests that need Windows' real platform (its fonts, its style) rather than offscreen.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
source "$(dirname "$0")/windows_helpers.sh"
trap cleanup_windows EXIT
start_wine_on_virtual_display
"$wine64" "$@"
