#!/usr/bin/env bash
# The Windows Installer package as administrators roll it out, under Wine's msiexec, in a Windows
# of its own (a new Wine prefix):
# - a property with a bad value fails the installation with the Windows Installer's error code
#   and a line of its log that names the property, and changes nothing;
# - a silent install of an earlier package with every property leaves the release's files, the
#   Start-menu shortcut, one entry among the installed programs, the start with Windows and a
#   Config.cfg in the program's format holding the settings given; the program started from the
#   shortcut's target, with the simulator copied in, reads in continuous capture and posts to the
#   server and port given, with no one pressing a key;
# - this package over it, with other values, keeps the operator's changed settings, readings and
#   kept readings byte for byte and the start with Windows, removes the files that the earlier
#   package shipped and this one does not, and leaves one entry; installed once more, nothing
#   changes;
# - removal takes the program's files, the shortcut, the entry and the start with Windows, and
#   leaves the operator's files;
# - over the .exe installer's copy the package refuses, and the .exe installer over the package's
#   copy, each saying why and leaving the copy there whole;
# - a Config.cfg that a crash left only as its complete new copy is the operator's too.
set -euo pipefail
msi=$1
release_files=$2 # the files the package was made of
bin_dir=$3       # the build's, for the simulator
record_server=$4
earlier_msi=$5   # an earlier package, which shipped obsoleto.dll and imageformats/qantigo.dll
earlier_files=$6 # the files it was made of
setup=$7         # this release's .exe installer
work=$(mktemp -d)
trap 'cleanup_windows; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    cat "$work/app.log" 2>/dev/null || true
    exit 1
}
source "$(dirname "$0")/windows_helpers.sh"
export WINEPREFIX="$work/prefix"

files_in() { (cd "$1" && find . -type f | sed 's|^\./||' | grep -vx 'arquivos-instalados.txt' | LC_ALL=C sort); }
expect_files() { # folder, expected list, what
    [ "$(files_in "$1")" = "$2" ] || fail "$3: $(files_in "$1" | tr '\n' ' ')"
}
with_files() { printf '%s\n' "$@" | LC_ALL=C sort; } # a list of the files named
value_of() { # key, name: its data, or nothing when there is no such value
    { "$wine64" reg query "$1" /v "$2" 2>/dev/null || true; } | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
expect_start() { # the program's Windows path, or "" for none; what
    local expected=${1:+\"$1\\VclTactilumen.exe\"}
    [ "$(value_of "$run_key" Tactilumen)" = "$expected" ] \
        || fail "$2: the start with Windows reads '$(value_of "$run_key" Tactilumen)', not '$expected'"
}
# The entries among the installed programs named Tactilumen, one key a line: the .exe
# installer's is the user's, the Windows Installer's where it keeps them.
entries() {
    local root
    for root in HKCU HKLM; do
        { "$wine64" reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null || true; } \
            | tr -d '\r' | awk '/^HKEY_/ { key = $0 } /^ +DisplayName +REG_SZ +Tactilumen$/ { print key }'
    done
}
expect_entries() { # count, what
    [ "$(entries | grep -c .)" -eq "$1" ] || fail "$2: the installed programs' entries are: $(entries | tr '\n' ' ')"
}
entry() { value_of "$(entries | head -n 1)" "$1"; }
nsis_entry='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tactilumen'
# Wine's exit status keeps the low 8 bits of a Windows exit code: the Windows Installer's come
# whole through a batch file.
printf '@start /wait msiexec %%*\r\n@echo exit=%%ERRORLEVEL%%\r\n' >"$work/msiexec.bat"
msiexec_status() { # arguments: the exit code of msiexec with them
    { "$wine64" cmd /c "$(winepath -w "$work/msiexec.bat")" "$@" 2>/dev/null || true; } | tr -d '\r' | sed -n 's/^exit=//p'
}
log="$work/install.log"
windows_log=$(winepath -w "$log")
log_text() { iconv -c -f CP1252 -t UTF-8 "$log"; } # the Windows Installer's log, in the system's code page
msi_w=$(winepath -w "$msi")
earlier_w=$(winepath -w "$earlier_msi")
checksums() { (cd "$dir" && sha256sum Config.cfg idbio.csv idbio-guardadas.csv idbio-guardadas.gravadas libcidbio.dll cidbio-sim.exe); }
# The program the shortcut opens, as its link holds it (a full path, in the system's code page).
shortcut_target() { strings -a "$shortcut" | grep -m 1 -E '^[A-Za-z]:\\.*\\VclTactilumen\.exe$' || true; }

start_wine_on_virtual_display
start_recording_server "$record_server"
user_folder() { winepath -u "$("$wine64" cmd /c echo "%$1%" | tr -d '\r')"; }
dir="$(user_folder LOCALAPPDATA)/Programs/Tactilumen"
shortcut="$(user_folder APPDATA)/Microsoft/Windows/Start Menu/Programs/Tactilumen.lnk"
windows_dir=$(winepath -w "$dir")

# A bad value, beside good ones: the installation fails before it changes anything.
while IFS='|' read -r bad good blamed; do
    status=$(msiexec_status /i "$msi_w" /qn /l*v "$windows_log" "$bad" "$good")
    [ "$status" = 1603 ] || fail "$bad: msiexec's exit code is '$status', not 1603"
    log_text | grep -F "Tactilumen: " | grep -qF "$blamed" || fail "$bad: the log does not say '$blamed': $(log_text | grep -a 'Tactilumen:')"
    [ ! -e "$dir" ] && [ ! -e "$shortcut" ] || fail "$bad: the failed installation left files"
    expect_entries 0 "$bad"
    expect_start "" "$bad"
done <<'TABLE'
PORTA=abc|INICIAR=1|PORTA="abc": a porta é um número de 1 a 65535.
PORTA=65536|SERVIDOR=https://ponto.example|PORTA="65536": a porta é um número de 1 a 65535.
SERVIDOR=https://ponto example|INICIAR=1|SERVIDOR="https://ponto example": o endereço do servidor não pode ter espaços
INICIAR=sim|PORTA=443|INICIAR="sim": use 1 (ligado) ou 0 (desligado).
SERVIDOR=https://ponto.example/Жар|INICIAR=1|: tem caracteres que a página de código deste Windows (1252) não grava no Config.cfg.
TABLE

# The earlier package with every property.
status=$(msiexec_status /i "$earlier_w" /qn /l*v "$windows_log" SERVIDOR=http://127.0.0.1 "PORTA=$port" AUTOPOST=1 CAPTURA=1 INICIAR=1)
[ "$status" = 0 ] || fail "the earlier package's silent install: exit code '$status': $(log_text | grep -a 'Tactilumen:')"
expect_files "$dir" "$( (files_in "$earlier_files"; echo Config.cfg) | LC_ALL=C sort)" "the earlier package installed"
printf '%s\r\n' "####                                       #####" $'#### Arquivo de Configura\xe7\xe3o Tactilumen    #####' \
    "#### Tactilumen Sistemas, por Equipe Lumen #####" "####                                       #####" \
    "edServer: http://127.0.0.1" "edPorta: $port" "chAutoPost: -1" "chAutoCaptura: -1" >"$work/expected.cfg"
cmp -s "$work/expected.cfg" "$dir/Config.cfg" || fail "the package's Config.cfg: $(cat -A "$dir/Config.cfg")"
expect_start "$windows_dir" "installed with INICIAR=1"
expect_entries 1 "the earlier package installed"
for field in "Publisher=Tactilumen Sistemas" "DisplayVersion=0.9.0" "InstallLocation=$windows_dir\\"; do
    [ "$(entry "${field%%=*}")" = "${field#*=}" ] || fail "the entry's ${field%%=*} reads '$(entry "${field%%=*}")'"
done
# Wine's entry shows no icon: the package names it for Windows (ARPPRODUCTICON, from its icons).
icon=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ARPPRODUCTICON\t//p')
[ -n "$icon" ] && msiinfo export "$msi" Icon | cut -f1 | grep -qxF "$icon" || fail "the package's entry has no icon"

# The shortcut's program, with the simulator beside it, reads by itself and posts where it was told.
target=$(shortcut_target)
[ "$target" = "$windows_dir\\VclTactilumen.exe" ] || fail "the Start-menu shortcut opens '$target'"
cp "$bin_dir/libcidbio.dll" "$bin_dir/cidbio-sim.exe" "$dir/"
bin=$(winepath -u "$target")
bin=${bin%/*}
export CIDBIO_SIM_HOME
CIDBIO_SIM_HOME=$(winepath -w "$work/sim-home")
sim reset >/dev/null || fail "the simulator did not run from the installed folder"
start_program
sim touch ana-right-index
wait_for 60 "a reading posted in continuous capture" posts_received 1
grep -q "^GET /?template=[^ ]* HTTP/1.1|Host: 127.0.0.1:$port|" "$work/requests" || fail "the post: $(cat "$work/requests")"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true

# The operator's settings changed since, readings and kept readings: the upgrade keeps them.
setting edPorta 8443
printf '"1";"x"\r\n' >"$dir/idbio.csv"
printf '"2";"y"\r\n' >"$dir/idbio-guardadas.csv"
printf 'recibo\r\n' >"$dir/idbio-guardadas.gravadas"
before=$(checksums)
operator_files=(Config.cfg cidbio-sim.exe idbio-guardadas.csv idbio-guardadas.gravadas idbio.csv libcidbio.dll)
installed=$( (files_in "$release_files"; with_files "${operator_files[@]}") | LC_ALL=C sort)
for round in upgrade "second install"; do
    status=$(msiexec_status /i "$msi_w" /qn /l*v "$windows_log" SERVIDOR=https://outro.example PORTA=1 CAPTURA=0)
    [ "$status" = 0 ] || fail "the $round: exit code '$status'"
    expect_files "$dir" "$installed" "after the $round the folder holds"
    [ "$(checksums)" = "$before" ] || fail "the $round changed the operator's files: $(checksums)"
    expect_start "$windows_dir" "after the $round"
    expect_entries 1 "after the $round"
    [ "$(entry DisplayVersion)" = 1.0.0 ] || fail "after the $round the entry's version is $(entry DisplayVersion)"
done

# Removal.
status=$(msiexec_status /x "$msi_w" /qn /l*v "$windows_log")
[ "$status" = 0 ] || fail "the removal: exit code '$status'"
expect_files "$dir" "$(with_files "${operator_files[@]}")" "the removal left"
[ "$(checksums)" = "$before" ] || fail "the removal changed the operator's files: $(checksums)"
[ ! -e "$shortcut" ] || fail "the removal left the Start-menu shortcut"
expect_start "" "after the removal"
expect_entries 0 "after the removal"

# The .exe installer's copy in the folder: the package refuses to install over it, and says so.
"$wine64" "$setup" /S || fail "the .exe installer's silent install failed"
nsis_files=$(files_in "$dir")
status=$(msiexec_status /i "$msi_w" /qn /l*v "$windows_log" INICIAR=1)
[ "$status" = 1603 ] || fail "the package over the .exe installer's copy: exit code '$status'"
log_text | grep -qF "Tactilumen: o Tactilumen já está instalado em $windows_dir pelo instalador .exe." \
    || fail "the refusal's log: $(log_text | grep -a 'Tactilumen:')"
[ "$(files_in "$dir")" = "$nsis_files" ] || fail "the refused package changed the folder"
expect_entries 1 "after the refused package"
[ -n "$(value_of "$nsis_entry" InstallLocation)" ] || fail "the .exe installer's entry is gone"
expect_start "" "after the refused package"
"$wine64" "$dir/Desinstalar.exe" /S
nsis_gone() { [ ! -e "$dir/Desinstalar.exe" ] && ! pgrep -f 'Au_\.exe' >/dev/null; }
wait_for 60 "the .exe installer's copy to be uninstalled" nsis_gone

# The package's copy: the .exe installer refuses (exit code 3), and the copy stays the package's.
# Where a crash left the program's settings only in their new copy, which the program restores,
# the package writes no Config.cfg.
mv "$dir/Config.cfg" "$dir/Config.cfg.0123abcd.new"
status=$(msiexec_status /i "$msi_w" /qn /l*v "$windows_log" SERVIDOR=https://outro.example)
[ "$status" = 0 ] || fail "the package's install after the .exe installer's copy went: exit code '$status'"
[ ! -e "$dir/Config.cfg" ] || fail "the package wrote a Config.cfg beside the new copy that the program restores"
status=0
"$wine64" "$setup" /S || status=$?
[ "$status" -eq 3 ] || fail "the .exe installer over the package's copy: exit code $status"
[ ! -e "$dir/Desinstalar.exe" ] && [ -z "$(value_of "$nsis_entry" InstallLocation)" ] \
    || fail "the refused .exe installer installed"
expect_entries 1 "after the refused .exe installer"
status=$(msiexec_status /x "$msi_w" /qn)
[ "$status" = 0 ] || fail "the last removal: exit code '$status'"
expect_entries 0 "after the last removal"
echo "PASS"
