# Sourced by test.sh (after apt_entries.sh): Wine's 32-bit half, in which the 32-bit helper and the
# simulator's 32-bit DLLs run, the same version as its 64-bit one.
#
# Its loader is a 32-bit Linux program, which some virtual machines' kernels do not run; installed
# there, it would take the place of the 64-bit loader that does run. There QEMU's user-mode
# emulator is registered with the kernel's binfmt_misc to run 32-bit x86 programs: the one of the
# machine's bookworm-backports suite, as bookworm's own (7.2) spends a minute starting each 32-bit
# program under Wine. Each step is checked before the next; the first that cannot be taken is said,
# with why, in TACTILUMEN_NO_32BIT_WINE, which the 32-bit tests skip on.

binfmt=/proc/sys/fs/binfmt_misc

# A 32-bit program of a few bytes, which exits with 0.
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

cannot_run_32_bit() { export TACTILUMEN_NO_32BIT_WINE="$*"; }

# The version of a package that the machine's bookworm-backports suite offers, or nothing.
backports_version() { # package
    apt-cache madison "$1" 2>/dev/null | awk -F'|' '$3 ~ / bookworm-backports\// { gsub(/ /, "", $2); print $2; exit }'
}

install_backports_qemu() {
    local entries wanted
    entries=$(debian_entries deb bookworm-backports)
    [ -n "$entries" ] || { cannot_run_32_bit "the machine's apt sources have no Debian bookworm entry to take bookworm-backports' qemu-user-static from"; return 1; }
    keep_entries /etc/apt/sources.list.d/tactilumen-backports "$entries"
    wanted=$(backports_version qemu-user-static)
    if [ -z "$wanted" ]; then
        $sudo apt-get update -qq
        wanted=$(backports_version qemu-user-static)
    fi
    [ -n "$wanted" ] || { cannot_run_32_bit "the machine's bookworm-backports suite offers no qemu-user-static"; return 1; }
    [ "$(dpkg-query -W -f='${Version}' qemu-user-static 2>/dev/null)" = "$wanted" ] && return
    echo "Installing: qemu-user-static $wanted (bookworm-backports)"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends qemu-user-static/bookworm-backports >/dev/null \
        || { cannot_run_32_bit "qemu-user-static $wanted from bookworm-backports did not install"; return 1; }
}

# Registers qemu-i386 as Debian's QEMU packages describe it. Its flag F makes the kernel open the
# emulator once, now, so that it runs in any mount namespace or chroot too.
register_qemu_i386() {
    local conf line
    conf=$(dpkg -L qemu-user qemu-user-static 2>/dev/null | grep -m 1 '/binfmt\.d/qemu-i386\.conf$') || true
    line=$(grep -m 1 '^:qemu-i386:' "$conf" 2>/dev/null) \
        || { cannot_run_32_bit "the installed QEMU packages describe no qemu-i386 registration"; return 1; }
    [[ "${line##*:}" == *F* ]] || line+=F
    $sudo tee "$binfmt/register" <<<"$line" >/dev/null 2>&1 \
        || { cannot_run_32_bit "the kernel refused to register qemu-i386 with binfmt_misc ($line)"; return 1; }
    echo "Windows leg: qemu-i386 registered for 32-bit x86 programs ($line)"
}

# Makes 32-bit x86 programs run, or says why they cannot.
make_32_bit_programs_run() {
    # The kernel itself, or an emulator already registered (a run before, a developer's machine).
    runs_32_bit_programs && return
    local why="this machine's kernel runs no 32-bit programs"
    [ -z "$sudo" ] || sudo -n true 2>/dev/null || { cannot_run_32_bit "$why, and registering an emulator for them needs root"; return 1; }
    if ! mountpoint -q "$binfmt"; then
        $sudo mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null \
            || { cannot_run_32_bit "$why, and the kernel's binfmt_misc, to register an emulator with, could not be mounted on $binfmt"; return 1; }
    fi
    if [ -e "$binfmt/qemu-i386" ]; then
        cannot_run_32_bit "$why, and the qemu-i386 registration there does not run them ($(head -n 2 "$binfmt/qemu-i386" | tr "\n" " "| sed "s/ $//"))"
        return 1
    fi
    install_backports_qemu || return 1
    register_qemu_i386 || return 1
    runs_32_bit_programs || { cannot_run_32_bit "$why, and does not run them through the qemu-i386 registered"; return 1; }
}

set_up_wine32() {
    unset TACTILUMEN_NO_32BIT_WINE
    make_32_bit_programs_run || return 0
    dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed" && return
    echo "Installing: wine32:i386"
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null
}

# Whether the prefix has Wine's 32-bit half. A prefix made before that half was installed never
# gains it (`wineboot -u` leaves its syswow64 empty) and starts no 32-bit program.
has_32_bit_half() { [ -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; }

# The leg's prefix, made or brought up to date: its own is ~/.wine-tactilumen, with the 64-bit
# half alone, or ~/.wine-tactilumen-wow64 where the 32-bit half runs; a WINEPREFIX given is used.
set_up_wine_prefix() {
    local own=$HOME/.wine-tactilumen thirty_two_bit=""
    [ -n "${TACTILUMEN_NO_32BIT_WINE:-}" ] || { thirty_two_bit=yes; own+=-wow64; }
    export WINEPREFIX=${WINEPREFIX:-$own}
    if [ -n "$thirty_two_bit" ] && [ -f "$WINEPREFIX/system.reg" ] && ! has_32_bit_half; then
        if [ "$WINEPREFIX" != "$own" ]; then
            echo "The Wine prefix $WINEPREFIX has no 32-bit half, which it cannot gain: remove it to have it made anew, or unset WINEPREFIX for the leg's own" >&2
            exit 1
        fi
        echo "Windows leg: $WINEPREFIX has no 32-bit half; it is made anew"
        rm -rf "$WINEPREFIX"
    fi
    local log status=0
    log=$(mktemp)
    wineboot --init >"$log" 2>&1 || status=$?
    wineserver --wait 2>/dev/null || true
    if [ "$status" -ne 0 ]; then
        echo "wineboot could not set up the Wine prefix $WINEPREFIX (exit $status):" >&2
        tail -n 20 "$log" >&2
        rm -f "$log"
        exit 1
    fi
    rm -f "$log"
    if [ -n "$thirty_two_bit" ] && ! has_32_bit_half; then
        echo "wineboot set up $WINEPREFIX without Wine's 32-bit half" >&2
        exit 1
    fi
}

# The 32-bit tests that skipped, from ctest's output and its log of every test's own: the cases of
# simulator_test through a 32-bit helper, helper_e2e_windows and library_faults_e2e_windows32.
skipped_32_bit_tests() { # ctest's output, ctest's LastTest.log
    { grep -hE '^\[ +SKIPPED +\] (.*/)?Helper32' "$2" || true; grep -hE ' - (helper_e2e_windows|library_faults_e2e_windows32) \(Skipped\)' "$1" || true; } | sed 's/^[[:space:]]*//' | sort -u
}

# Where the set-up said Wine's 32-bit half runs, a 32-bit test that skipped is a failure.
check_32_bit_tests_ran() { # ctest's output, ctest's LastTest.log
    [ -z "${TACTILUMEN_NO_32BIT_WINE:-}" ] || return 0
    local skipped
    skipped=$(skipped_32_bit_tests "$@")
    [ -z "$skipped" ] && return
    echo "Windows leg: Wine's 32-bit half runs here, yet these 32-bit tests skipped:"
    echo "$skipped"
    return 1
}
