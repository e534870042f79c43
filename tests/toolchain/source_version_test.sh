#!/usr/bin/env bash
# Which source version the Windows toolchain fetches, against package sources that offer the
# wanted version, other revisions of its release in either order, or none of it.
set -euo pipefail
source "$1" # scripts/windows/source_version.sh
failures=0
check() { # what, expected ("FAIL" for a refusal), wanted, offered...
    local what=$1 expected=$2 got
    shift 2
    got=$(pick_source_version "$@" 2>/dev/null) || got=FAIL
    if [ "$got" != "$expected" ]; then
        echo "FAIL: $what: got $got, expected $expected"
        failures=$((failures + 1))
    fi
}
check "the wanted one offered" 7.88.1-10+deb12u15 7.88.1-10+deb12u15 7.88.1-10+deb12u5 7.88.1-10+deb12u15
check "a newer revision, listed first" 7.88.1-10+deb12u15 7.88.1-10+deb12u12 7.88.1-10+deb12u15 7.88.1-10+deb12u5
check "a newer revision, listed last" 7.88.1-10+deb12u15 7.88.1-10+deb12u12 7.88.1-10+deb12u5 7.88.1-10+deb12u15
check "only older revisions" 7.88.1-10+deb12u5 7.88.1-10+deb12u12 7.88.1-10+deb12u4 7.88.1-10+deb12u5
check "numbers compared as versions" 6.4.2+dfsg-10 6.4.2+dfsg-9 6.4.2+dfsg-10 6.4.2+dfsg-8
check "another release only" FAIL 6.4.2+dfsg-10 6.5.0+dfsg-1 6.4.1+dfsg-3
check "nothing offered" FAIL 6.4.2+dfsg-10
check "a release that is a prefix of another" FAIL 1.2-1 1.2.1-1
check "an epoch" 2:1.12.1-0.3 2:1.12.1-0.2 1.12.1-0.5 2:1.12.1-0.3
check "a native version" 1.12.1 1.12.1 1.12.1 1.12.1-1

# The offered versions come from apt-cache's records of that source package only.
fake_bin=$(mktemp -d)
trap 'rm -rf "$fake_bin"' EXIT
cat >"$fake_bin/apt-cache" <<'FAKE'
#!/bin/sh
printf 'Package: curl\nBinary: curl, libcurl4\nVersion: 7.88.1-10+deb12u15\n\nPackage: curl-other\nVersion: 9.9-1\n\nPackage: curl\nVersion: 7.88.1-10+deb12u5\n'
FAKE
chmod +x "$fake_bin/apt-cache"
offered=$(PATH="$fake_bin:$PATH" offered_source_versions curl | tr '\n' ' ')
[ "$offered" = "7.88.1-10+deb12u15 7.88.1-10+deb12u5 " ] || { echo "FAIL: offered: $offered"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo PASS
