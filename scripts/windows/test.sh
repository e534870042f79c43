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
