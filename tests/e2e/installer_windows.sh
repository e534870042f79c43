#!/usr/bin/env bash
# The release as an operator gets it, in a Windows of its own (a new Wine prefix: its registry,
# Start menu and user folders):
# - a silent install goes to the user's programs folder, with its Start-menu shortcut and its entry
#   among the installed programs, and holds the program and no reader library: the program starts
#   and says that the reader library is missing; installed over an earlier release, it removes the
#   files that release installed and this one no longer ships, and nothing else;
# - neither the installer nor the uninstaller touches the folder while the program runs from it;
# - with the simulator copied in, a reading posts;
# - an upgrade restores the program's files and keeps the operator's byte for byte;
# - uninstalling (by the entry's QuietUninstallString too) removes the program's files, the
#   shortcut and the entry, and keeps the operator's;
# - a second copy in another folder: its folder page warns that the settings and readings stay in
#   the first; uninstalling the first leaves the second's entry and shortcut; the upgrade goes to
#   the second, and with nothing of the operator's in it its uninstall removes the folder;
# - the start with Windows (the Run key's Tactilumen value): installed with /INICIAR it starts the
#   folder's program at logon; installed silently without it, there is none; ticked on the
#   components page (where a new folder shows it unticked), there is; an upgrade keeps it, and
#   Task Manager's switch for it; a second copy's install without it leaves the first's, and
#   with it replaces it and that switch; an uninstall removes it, and the switch, only when it
#   starts the folder's own program;
# - the second copy comes from the release signed with a throw-away certificate: every program
#   and library it installs, the uninstaller too, carries that certificate's time-stamped signature.
set -euo pipefail
setup=$1
release_files=$2 # the release's files, as the installer was made of them
bin_dir=$3       # the build's, for the simulator
record_server=$4
earlier_setup=$5 # an earlier release, which shipped obsoleto.dll and imageformats/qantigo.dll
signed_setup=$6  # this release, signed with a throw-away certificate
signing_authority=$7 # the authority that issued that certificate and the time stamps
version=${setup##*/Tactilumen-}
version=${version%-windows-x64-setup.exe}
work=$(mktemp -d)
trap 'cleanup_windows; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    cat "$work/app.log" 2>/dev/null || true
    exit 1
}
source "$(dirname "$0")/windows_helpers.sh"
export WINEPREFIX="$work/prefix"

files_in() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }
expect_files() { # folder, expected list, what
    [ "$(files_in "$1")" = "$2" ] || fail "$3: $(files_in "$1" | tr '\n' ' ')"
}
value_of() { # key, name: its data, or nothing when there is no such value
    { "$wine64" reg query "$1" /v "$2" 2>/dev/null || true; } | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tactilumen'
registry() { value_of "$uninstall_key" "$1"; }
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
# Task Manager's switch for a Run value; 03 first: switched off.
approved_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run'
switch_off_in_task_manager() { "$wine64" reg add "$approved_key" /v Tactilumen /t REG_BINARY /d 030000000000000000000000 /f >/dev/null; }
expect_start() { # the program's Windows path, or "" for none; what
    local expected=${1:+\"$1\\VclTactilumen.exe\"}
    [ "$(value_of "$run_key" Tactilumen)" = "$expected" ] \
        || fail "$2: the start with Windows reads '$(value_of "$run_key" Tactilumen)', not '$expected'"
}
expect_task_manager_switch() { # 030000000000000000000000 or "" for none; what
    [ "$(value_of "$approved_key" Tactilumen)" = "$1" ] || fail "$2: Task Manager's switch reads '$(value_of "$approved_key" Tactilumen)'"
}
# The program's process that the Wine server of this prefix runs (a logon starts it, not the test).
program_pid() {
    local pid
    for pid in $(pgrep -f 'VclTactilumen\.exe'); do
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then echo "$pid"; fi
    done
}
no_uninstall_key() { ! "$wine64" reg query "$uninstall_key" >/dev/null 2>&1; }
# Runs the entry's QuietUninstallString ("PROGRAM" ARGUMENTS) and waits for the copy of itself
# that the uninstaller runs from the temporary folder to end.
quiet_uninstall() {
    local command program
    command=$(registry QuietUninstallString)
    program=${command#\"}
    program=${program%%\"*}
    "$wine64" "$program" ${command##*\" } || fail "the entry's quiet uninstall did not start: $command"
    sleep 1 # the copy is started before the command returns; its process shows a moment later
    wait_for 60 "the uninstaller's background copy to end" no_background_uninstaller
}
no_background_uninstaller() { ! pgrep -f 'Au_\.exe' >/dev/null; }
checksums() { (cd "$dir" && sha256sum Config.cfg idbio.csv libcidbio.dll cidbio-sim.exe); }
# Whether a shortcut names a path, as the link holds it (in UTF-16 or in the system's code page).
shortcut_names() { [[ "$(strings -el "$1"; strings -a "$1")" == *"$2"* ]]; }

start_wine_on_virtual_display
start_recording_server "$record_server"
user_folder() { winepath -u "$("$wine64" cmd /c echo "%$1%" | tr -d '\r')"; }
dir="$(user_folder LOCALAPPDATA)/Programs/Tactilumen"
shortcut="$(user_folder APPDATA)/Microsoft/Windows/Start Menu/Programs/Tactilumen.lnk"
windows_dir=$(winepath -w "$dir")

# The earlier release, then this one over it by a silent install, where a per-user install goes.
# Besides the earlier release's own files: a file of the operator's in a folder that release
# made, and, named in its list of installed files, three that an installer never writes there.
"$wine64" "$earlier_setup" /S /INICIAR || fail "the earlier release's silent install failed"
expect_start "$windows_dir" "installed with /INICIAR"
[ -f "$dir/obsoleto.dll" ] && [ -f "$dir/imageformats/qantigo.dll" ] || fail "the earlier release lacks its extra files"
echo mine >"$dir/imageformats/operador.dll"
mkdir -p "$WINEPREFIX/drive_c/fora"
echo mine >"$WINEPREFIX/drive_c/fora/fora.txt"
echo mine >"$dir/idbio.csv"
printf '%s\r\n' '..\..\..\..\..\..\fora\fora.txt' 'C:\fora\fora.txt' '*.csv' >>"$dir/arquivos-instalados.txt"
"$wine64" "$setup" /S || fail "the silent install failed"
expect_start "$windows_dir" "a silent upgrade"
installed_files=$( (files_in "$release_files"; echo Desinstalar.exe) | LC_ALL=C sort)
expect_files "$dir" "$(printf '%s\n' "$installed_files" imageformats/operador.dll idbio.csv | LC_ALL=C sort)" \
    "the install over the earlier release holds"
[ -f "$WINEPREFIX/drive_c/fora/fora.txt" ] || fail "the install removed a file outside its folder"
rm -r "$dir/imageformats" "$dir/idbio.csv"
expect_files "$dir" "$installed_files" "the install holds"
[ -f "$dir/VclTactilumen.exe" ] && [ ! -e "$dir/libcidbio.dll" ] || fail "the install holds no program or a reader library"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
for entry in "DisplayName=Tactilumen" "DisplayVersion=$version" "Publisher=Tactilumen Sistemas" \
    "InstallLocation=$windows_dir" "DisplayIcon=$windows_dir\\VclTactilumen.exe,0" \
    "UninstallString=\"$windows_dir\\Desinstalar.exe\"" "QuietUninstallString=\"$windows_dir\\Desinstalar.exe\" /S"; do
    [ "$(registry "${entry%%=*}")" = "${entry#*=}" ] || fail "the entry's ${entry%%=*} reads $(registry "${entry%%=*}")"
done
size=$(($(registry EstimatedSize)))
[ "$size" -ge $(($(du -sk "$dir" | cut -f1) * 9 / 10)) ] || fail "the entry's size: $size KB"

# Started at logon (Wine's wineboot starts what the Run key names, as a Windows logon does), the
# program, installed with no reader library, says so.
bin=$dir
wineboot
read_box '^Aten'
[[ "$box_text" == *"Biblioteca do leitor não encontrada"* ]] || fail "the library box at logon read: $box_text"
app_pid=$(program_pid)
[ -n "$app_pid" ] || fail "no program of this prefix runs after the logon"

# While it runs, neither the installer nor the uninstaller changes a file.
rm "$dir/translations/qtbase_pt_BR.qm"
status=0
"$wine64" "$setup" /S || status=$?
[ "$status" -eq 2 ] || fail "the installer ran beside the running program (exit code $status)"
[ ! -e "$dir/translations/qtbase_pt_BR.qm" ] || fail "the installer replaced files of the running program"
status=0
"$wine64" "$dir/Desinstalar.exe" /S "_?=$windows_dir" || status=$?
[ "$status" -eq 2 ] || fail "the uninstaller ran beside the running program (exit code $status)"
[ -f "$dir/VclTactilumen.exe" ] && ! no_uninstall_key || fail "the uninstaller removed the running program"
# The entry's QuietUninstallString, as administrators run it: it returns at once and its copy
# goes on in the background, where it must refuse as well.
quiet_uninstall
[ -f "$dir/VclTactilumen.exe" ] && ! no_uninstall_key || fail "the entry's quiet uninstall removed the running program"
expect_start "$windows_dir" "after the refused uninstalls"
press Return
wait_for 30 "the window after the box" window_shown
close_program

# The simulator copied in: a reading is enrolled, saved and posted.
cp "$bin_dir/libcidbio.dll" "$bin_dir/cidbio-sim.exe" "$dir/"
export CIDBIO_SIM_HOME
CIDBIO_SIM_HOME=$(winepath -w "$work/sim-home")
sim reset >/dev/null || fail "the simulator did not run from the installed folder"
settings_to_enrol_save_and_post
start_program
sim touch ana-right-index
press ctrl+d
wait_for 40 "the reading posted" posts_received 1
close_program
csv_lines 2 || fail "the reading is not in idbio.csv"
before=$(checksums)

# The upgrade: the program's files are whole again, the operator's unchanged, and so are the
# start with Windows and Task Manager's switch for it.
switch_off_in_task_manager
"$wine64" "$setup" /S || fail "the upgrade failed"
expect_start "$windows_dir" "after the upgrade"
expect_task_manager_switch 030000000000000000000000 "after the upgrade"
expect_files "$dir" "$(printf '%s\n' "$installed_files" Config.cfg idbio.csv cidbio-sim.exe libcidbio.dll | LC_ALL=C sort -u)" \
    "after the upgrade the folder holds"
[ "$(checksums)" = "$before" ] || fail "the upgrade changed the operator's files: $(checksums)"

# Uninstall by the entry's quiet command: the operator's files stay, the rest goes.
quiet_uninstall
uninstalled() { [ ! -e "$dir/Desinstalar.exe" ] && no_uninstall_key; }
uninstalled || fail "the entry's quiet uninstall did not finish"
expect_files "$dir" "$(printf '%s\n' Config.cfg cidbio-sim.exe idbio.csv libcidbio.dll)" "the uninstall left"
[ "$(checksums)" = "$before" ] || fail "the uninstall changed the operator's files: $(checksums)"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is left"
expect_start "" "after the uninstall"
expect_task_manager_switch "" "after the uninstall"

# A second copy in a chosen folder. Its folder page, left with that folder, asks first, and
# answered No stays; the installed folder passes with no box.
"$wine64" "$setup" /S || fail "the install for a second copy failed"
expect_start "" "a silent install without /INICIAR"
installer_windows() { xdotool search --name '^Instalação do Tactilumen' 2>/dev/null; } # its page, and its box
installer_pages() { [ "$(installer_windows | wc -l)" -eq "$1" ]; }
leave_folder_page() { # installer arguments
    "$wine64" "$setup" "$@" &
    installer_pid=$!
    wait_for 60 "the installer's first page" installer_pages 1
    window=$(installer_windows | head -n 1)
    press Return
    sleep 2
    press Return
    sleep 3
}
stop_installer() {
    kill "$installer_pid"
    wait "$installer_pid" 2>/dev/null || true
}
leave_folder_page '/D=C:\Leitura\Tactilumen'
installer_pages 2 || fail "no box on leaving the folder page with another folder ($(window_names))"
window=$(installer_windows | tail -n 1)
press Return # No, the box's default
wait_for 10 "the folder page after No" installer_pages 1
sleep 2
installer_pages 1 || fail "the install went on after No ($(window_names))"
stop_installer
# The installed folder passes on to the components page, where the operator ticks the start
# with Windows (the third item): a Space that would untick it had the page shown it ticked. The
# last page's "run the program" is unticked before it closes.
leave_folder_page
installer_pages 1 || fail "a box on leaving the folder page with the installed folder ($(window_names))"
press Down
press Down
press space
touch "$work/before-install"
press Return
uninstaller_written() { [ "$dir/Desinstalar.exe" -nt "$work/before-install" ]; }
wait_for 60 "the install from the components page" uninstaller_written
sleep 3 # the last page follows the files' page
press space
press Return
installer_ended() { ! kill -0 "$installer_pid" 2>/dev/null; }
wait_for 30 "the installer to close" installer_ended
expect_start "$windows_dir" "ticked on the components page"
[ ! -e "$WINEPREFIX/drive_c/Leitura" ] || fail "the installer wrote to the other folder before going on"

# Installed without it, the second copy leaves the first's start with Windows; installed with it
# (an upgrade, by the signed release), it replaces it, and the switch that Task Manager kept for
# the first's.
chosen="$WINEPREFIX/drive_c/Leitura/Tactilumen"
"$wine64" "$setup" /S '/D=C:\Leitura\Tactilumen' || fail "the install into a chosen folder failed"
[ "$(registry InstallLocation)" = 'C:\Leitura\Tactilumen' ] || fail "the entry is not the second copy's"
expect_start "$windows_dir" "the second copy installed without /INICIAR"
switch_off_in_task_manager
"$wine64" "$signed_setup" /S /INICIAR || fail "the signed release's upgrade of the chosen folder failed"
expect_start 'C:\Leitura\Tactilumen' "the second copy upgraded with /INICIAR"
expect_task_manager_switch "" "the second copy upgraded with /INICIAR"
signatures=$(cd "$chosen" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) | LC_ALL=C sort)
grep -qx './Desinstalar.exe' <<<"$signatures" && grep -qx './VclTactilumen.exe' <<<"$signatures" \
    || fail "the signed release installed: $signatures"
while read -r file; do
    report=$(osslsigncode verify -CAfile "$signing_authority" -TSA-CAfile "$signing_authority" -in "$chosen/$file" 2>&1) \
        || fail "$file, installed by the signed release, has no valid signature: $report"
    [[ "$report" == *"Timestamp Server Signature verification: ok"* ]] || fail "$file's signature has no time stamp: $report"
done <<<"$signatures"

# The first copy uninstalled: the entry, the shortcut and the start with Windows are the second's,
# and stay.
"$wine64" "$dir/Desinstalar.exe" /S
first_gone() { [ ! -e "$dir/VclTactilumen.exe" ] && [ ! -e "$dir/Desinstalar.exe" ]; }
wait_for 60 "the first copy's uninstall" first_gone
no_background_uninstaller || wait_for 60 "the uninstaller's background copy to end" no_background_uninstaller
[ "$(registry InstallLocation)" = 'C:\Leitura\Tactilumen' ] || fail "the first copy's uninstall removed the second's entry"
[ -f "$shortcut" ] || fail "the first copy's uninstall removed the second's shortcut"
expect_start 'C:\Leitura\Tactilumen' "the first copy's uninstall"
shortcut_names "$shortcut" 'C:\Leitura\Tactilumen\VclTactilumen.exe' \
    || fail "the shortcut is not the second copy's: $(strings -el "$shortcut" | tr '\n' ' ')"

# Then an upgrade that names no folder, and an uninstall with nothing of the operator's to keep.
rm "$chosen/VclTactilumen.exe"
"$wine64" "$setup" /S || fail "the upgrade of the chosen folder failed"
[ -f "$chosen/VclTactilumen.exe" ] || fail "the upgrade did not go to the chosen folder"
[ ! -e "$dir/VclTactilumen.exe" ] || fail "the upgrade went to the default folder"
expect_start 'C:\Leitura\Tactilumen' "the chosen folder's upgrade"
"$wine64" "$chosen/Desinstalar.exe" /S
folder_gone() { [ ! -e "$chosen" ]; }
wait_for 60 "the uninstaller to remove the folder" folder_gone
no_uninstall_key || fail "the entry is left"
[ ! -e "$shortcut" ] || fail "the second copy's shortcut is left"
expect_start "" "the second copy's uninstall"
echo "PASS"
