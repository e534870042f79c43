#!/usr/bin/env bash
# The Windows leg: cross-builds, then runs the unit, window and end-to-end tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/windows/build.sh

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
missing=()
for package in wine wine64 xvfb xdotool x11-utils xclip e2fsprogs locales openssl python3; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The 32-bit helper and the simulator's 32-bit DLLs run in Wine's 32-bit half, the same version
# as its 64-bit one. Its loader is a 32-bit Linux program, which some virtual machines' kernels do
# not run; installed there, it would take the place of the 64-bit loader that does run. So a
# 32-bit program of a few bytes, which exits with 0, is tried first; where it does not run, the
# 32-bit tests say why and skip.
runs_32_bit_programs() {
    local probe status=0
    probe=$(mktemp)
    python3 - "$probe" <<'EOF'
import struct, sys
code = bytes([0x31, 0xdb, 0x31, 0xc0, 0x40, 0xcd, 0x80])  # exit(0) through int 0x80
base, header, segment = 0x08048000, 52, 32
elf = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
elf += struct.pack("<HHIIIIIHHHHHH", 2, 3, 1, base + header + segment, header, 0, 0, header, segment, 1, 0, 0, 0)
size = header + segment + len(code)
elf += struct.pack("<IIIIIIII", 1, 0, base, base, size, size, 5, 0x1000) + code
open(sys.argv[1], "wb").write(elf)
EOF
    chmod +x "$probe"
    "$probe" 2>/dev/null || status=$?
    rm -f "$probe"
    return "$status"
}
unset TACTILUMEN_NO_32BIT_WINE
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
    if runs_32_bit_programs; then
        echo "Installing: wine32:i386"
        $sudo dpkg --add-architecture i386
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null
    else
        export TACTILUMEN_NO_32BIT_WINE="this machine's kernel runs no 32-bit programs, so wine32 is not installed"
        echo "Windows leg: $TACTILUMEN_NO_32BIT_WINE; the 32-bit helper's tests are skipped"
    fi
fi

# A Brazilian Windows under Wine needs the Unix locale it follows.
if ! locale -a 2>/dev/null | grep -qi '^pt_BR\.utf-\?8$'; then
    $sudo sed -i 's/^# *\(pt_BR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^pt_BR.UTF-8 UTF-8' /etc/locale.gen || echo 'pt_BR.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
fi

# One Wine prefix for the suite, made before the tests start so that they do not race to make it.
# Mono and Gecko are left out: nothing here needs them, and their installers would ask.
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-tactilumen}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1
wineserver --wait

cd build-windows
ctest --output-on-failure -j"$(nproc)"
