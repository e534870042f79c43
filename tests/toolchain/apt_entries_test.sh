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

# The stand-in lists' addresses are made from the machine's own first package source, so that the
# test names none of its own; the functions only copy them, and nothing fetches from them here.
source_uri=$(
    {
        awk '$1 == "URIs:" { print $2 }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true
        sed -E 's/\[[^]]*\]//' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk '$1 == "deb" { print $2 }' || true
    } | head -n 1
) || true
if [ -z "$source_uri" ]; then
    echo "SKIP: this machine has no package source to make the stand-in lists from"
    exit 77
fi
main=$source_uri/main
security=$source_uri/security
disabled=$source_uri/disabled
sources_only=$source_uri/sources-only
vendor=$source_uri/vendor
old=$source_uri/old
old_security=$source_uri/old-security
commented=$source_uri/commented
old_vendor=$source_uri/old-vendor
backports=$source_uri/backports
one_line=$source_uri/one-line

export APT_ETC=$work/etc
mkdir -p "$APT_ETC/sources.list.d"
cat >"$APT_ETC/sources.list.d/debian.sources" <<LIST
Types: deb
# a comment between the fields
URIs: $main
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb deb-src
URIs: $security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $disabled
Suites: bookworm
Components: main
Enabled: no

Types: deb-src
URIs: $sources_only
Suites: bookworm
Components: main
LIST
cat >"$APT_ETC/sources.list.d/other.sources" <<LIST
Types: deb
URIs: $vendor
Suites: nodistro
Components: main
LIST
cat >"$APT_ETC/sources.list" <<LIST
deb [signed-by=/etc/apt/keyrings/mirror.gpg] $old bookworm main non-free-firmware
deb $old_security   bookworm-security main
# deb $commented bookworm main
deb-src $old bookworm main
deb $old_vendor cloud-bookworm main
LIST

expect "Debian's source entries" "Types: deb-src
URIs: $main
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: $security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

deb-src [signed-by=/etc/apt/keyrings/mirror.gpg] $old bookworm main non-free-firmware
deb-src $old_security bookworm-security main" "$(debian_entries deb-src)"

expect "the main archive's bookworm-backports" "Types: deb
URIs: $main
Suites: bookworm-backports
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

deb [signed-by=/etc/apt/keyrings/mirror.gpg] $old bookworm-backports main non-free-firmware" \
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
URIs: $backports
Suites: bookworm-backports"
both="$deb822

deb $one_line bookworm-backports main"
updates() { grep -c update "$work/apt-calls" 2>/dev/null || true; }
keep_entries "$list" "$both"
expect "the deb822 entries written" "$deb822" "$(cat "$list.sources")"
expect "the one-line entry written" "deb $one_line bookworm-backports main" "$(cat "$list.list")"
expect "apt's lists updated on the change" 1 "$(updates)"
keep_entries "$list" "$both"
expect "unchanged entries: no update" 1 "$(updates)"
keep_entries "$list" "$deb822"
[ ! -e "$list.list" ] || expect "the one-line list gone with its entries" "" "$(cat "$list.list")"
expect "apt's lists updated as one went" 2 "$(updates)"

[ "$failures" -eq 0 ] && echo PASS
