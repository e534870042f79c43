#!/usr/bin/env bash
# The Windows leg: cross-builds, then runs the unit, window and end-to-end tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/../.."
leg_started=$(date +%s)
bash scripts/windows/build.sh

source scripts/windows/apt_entries.sh
source scripts/windows/wine32.sh
install_missing wine wine64 xvfb xdotool x11-utils xclip e2fsprogs locales openssl python3 msitools

set_up_started=$(date +%s)
set_up_wine32
if [ -n "${TACTILUMEN_NO_32BIT_WINE:-}" ]; then
    echo "Windows leg: $TACTILUMEN_NO_32BIT_WINE; the 32-bit helper's tests are skipped"
else
    echo "Windows leg: Wine's 32-bit half runs; every 32-bit test runs"
fi

# A Brazilian Windows under Wine needs the Unix locale it follows.
if ! locale -a 2>/dev/null | grep -qi '^pt_BR\.utf-\?8$'; then
    $sudo sed -i 's/^# *\(pt_BR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^pt_BR.UTF-8 UTF-8' /etc/locale.gen || echo 'pt_BR.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
fi

# One Wine prefix for the suite, made before the tests start so that they do not race to make it.
# A prefix made without the 32-bit half never gains it, so where that half runs the leg has a
# prefix of its own that holds both.
# Mono and Gecko are left out: nothing here needs them, and their installers would ask.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
set_up_wine_prefix
echo "Windows leg: the 32-bit set-up and the Wine prefix took $(( $(date +%s) - set_up_started )) s"

cd build-windows
mkdir -p Testing
ctest --output-on-failure -j"$(nproc)" | tee Testing/ctest-output.log
check_32_bit_tests_ran Testing/ctest-output.log Testing/Temporary/LastTest.log
echo "Windows leg: $(( $(date +%s) - leg_started )) s in all"
