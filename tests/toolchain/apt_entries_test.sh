#!/usr/bin/env bash
# The APT entries the Windows scripts derive from a machine's own: Debian's source entries for the
# toolchain, and its bookworm-backports suite for the emulator of 32-bit programs, from deb822 and
# one-line lists alike; and the project's list, rewritten (and apt's lists updated) only on a change.
set -euo pipefail
source "$1" # scripts/windows/apt_entries.sh
sudo=""
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
expect() { # what, expected, actual
    if [ "$2" != "$3" ]; then
        printf 'FAIL: %s:\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
        failures=$((failures + 1))
    fi
}

export APT_ETC=$work/etc
mirrors=$work/srv # the machine's sources are stood in for by folders that name no host
mkdir -p "$APT_ETC/sources.list.d"
cat >"$APT_ETC/sources.list.d/debian.sources" <<LIST
Types: deb
# a comment between the fields
URIs: file:$mirrors/mirror/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb deb-src
URIs: file:$mirrors/mirror/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: file:$mirrors/off/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb-src
URIs: file:$mirrors/sources-only/debian
Suites: bookworm
Components: main
LIST
cat >"$APT_ETC/sources.list.d/other.sources" <<LIST
Types: deb
URIs: file:$mirrors/vendor/node
Suites: nodistro
Components: main
LIST
cat >"$APT_ETC/sources.list" <<LIST
deb [signed-by=/etc/apt/keyrings/mirror.gpg] file:$mirrors/old/debian bookworm main non-free-firmware
deb file:$mirrors/old/debian-security   bookworm-security main
# deb file:$mirrors/commented/debian bookworm main
deb-src file:$mirrors/old/debian bookworm main
deb file:$mirrors/vendor/apt cloud-bookworm main
LIST

expect "Debian's source entries" "Types: deb-src
URIs: file:$mirrors/mirror/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: file:$mirrors/mirror/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

deb-src [signed-by=/etc/apt/keyrings/mirror.gpg] file:$mirrors/old/debian bookworm main non-free-firmware
deb-src file:$mirrors/old/debian-security bookworm-security main" "$(debian_entries deb-src)"

expect "the main archive's bookworm-backports" "Types: deb
URIs: file:$mirrors/mirror/debian
Suites: bookworm-backports
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

deb [signed-by=/etc/apt/keyrings/mirror.gpg] file:$mirrors/old/debian bookworm-backports main non-free-firmware" \
    "$(debian_entries deb bookworm-backports)"

# No Debian entry at all: nothing.
rm "$APT_ETC/sources.list" "$APT_ETC/sources.list.d/debian.sources"
expect "no Debian entry, no sources" "" "$(debian_entries deb-src)"
expect "no Debian entry, no backports" "" "$(debian_entries deb bookworm-backports)"

# The project's list: apt-get stands in for apt's, and counts the updates.
mkdir "$work/bin"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/apt-calls" >"$work/bin/apt-get"
chmod +x "$work/bin/apt-get"
export PATH="$work/bin:$PATH"
list=$work/lists/tactilumen-test
mkdir -p "$work/lists"
deb822="Types: deb
URIs: file:$mirrors/m/debian
Suites: bookworm-backports"
both="$deb822

deb file:$mirrors/o/debian bookworm-backports main"
updates() { grep -c update "$work/apt-calls" 2>/dev/null || true; }
keep_entries "$list" "$both"
expect "the deb822 entries written" "$deb822" "$(cat "$list.sources")"
expect "the one-line entry written" "deb file:$mirrors/o/debian bookworm-backports main" "$(cat "$list.list")"
expect "apt's lists updated on the change" 1 "$(updates)"
keep_entries "$list" "$both"
expect "unchanged entries: no update" 1 "$(updates)"
keep_entries "$list" "$deb822"
[ ! -e "$list.list" ] || expect "the one-line list gone with its entries" "" "$(cat "$list.list")"
expect "apt's lists updated as one went" 2 "$(updates)"

[ "$failures" -eq 0 ] && echo PASS
