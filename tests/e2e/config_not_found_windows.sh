#!/usr/bin/env bash
# The Windows program in a folder that takes no file: the "Config not found" box names the folder
# with Windows' backslashes. The folder is made immutable (Wine runs as root, which permissions
# do not stop); on a file system without immutable folders the check is skipped (exit 77).
set -euo pipefail
bin_dir=$1
work=$(mktemp -d)
trap 'chattr -i "$work/bin" 2>/dev/null || true; cleanup_windows; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/app.log" 2>/dev/null || true; exit 1; }
source "$(dirname "$0")/windows_helpers.sh"

cp -r "$bin_dir" "$work/bin"
bin="$work/bin"
rm -f "$bin/Config.cfg"
if ! chattr +i "$bin" 2>/dev/null; then
    echo "skipped: this file system has no immutable folders (chattr +i)"
    exit 77
fi
start_wine_on_virtual_display
"$wine64" "$bin/VclTactilumen.exe" >>"$work/app.log" 2>&1 &
app_pid=$!
read_box '^Vcltactilumen$'
folder=$(winepath -w "$bin")
[[ "$box_text" == *"$folder\\"$'\n'"Config.cfg"$'\n'"Config not found"* ]] || fail "the box read: $box_text (folder $folder)"
echo "PASS"
