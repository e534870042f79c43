#!/usr/bin/env bash
# Cross-builds the program for Windows into build-windows/: build-windows/bin then holds
# VclTactilumen.exe, libcidbio.dll, cidbio-sim.exe and every library they need, and
# build-windows/ the installer Tactilumen-<version>-windows-x64-setup.exe. The toolchain (Qt,
# libcurl and GoogleTest for Windows) is built first, once per machine.
#
# With TACTILUMEN_SIGN_PKCS12 set (a code-signing certificate outside the repository, its password
# in TACTILUMEN_SIGN_PASSWORD_FILE or TACTILUMEN_SIGN_PASSWORD, and optionally
# TACTILUMEN_SIGN_TIMESTAMP_URL), the release is signed; each build follows the environment it is
# run in, so a build without them is unsigned again. The password is in the environment of none
# of the build's processes.
set -euo pipefail

# The password given in the environment reaches osslsigncode alone. This script runs itself again
# at once without it (a process keeps its first environment where anyone who may read its memory
# finds it, and so do its forks), handing it on through descriptor 3; the build then has it in a
# private file that sign.sh reads, removed when the build ends.
if [ -n "${TACTILUMEN_SIGN_PASSWORD+set}" ] && [ -z "${TACTILUMEN_SIGN_PASSWORD_ON_FD:-}" ]; then
    if [ -n "${TACTILUMEN_SIGN_PASSWORD_FILE:-}" ]; then
        echo "Signing: the password is given twice: set TACTILUMEN_SIGN_PASSWORD_FILE or TACTILUMEN_SIGN_PASSWORD, not both" >&2
        exit 1
    fi
    exec 3<<<"$TACTILUMEN_SIGN_PASSWORD"
    unset TACTILUMEN_SIGN_PASSWORD
    TACTILUMEN_SIGN_PASSWORD_ON_FD=3 exec bash "$0" "$@"
fi
if [ -n "${TACTILUMEN_SIGN_PASSWORD_ON_FD:-}" ]; then
    unset TACTILUMEN_SIGN_PASSWORD_ON_FD
    IFS= read -r -d '' password <&3 || true
    exec 3<&-
    secret=$(umask 077 && mktemp -d)
    trap 'rm -rf "$secret"' EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    (umask 077 && printf '%s' "${password%$'\n'}" >"$secret/password")
    unset password
    export TACTILUMEN_SIGN_PASSWORD_FILE=$secret/password
fi
cd "$(dirname "$0")/../.."
bash scripts/windows/toolchain.sh
sdk="${TACTILUMEN_WIN_SDK:-/opt/tactilumen-win64}"

# The signing settings go to the build's configuration when they differ from it (the password
# never does: sign.sh reads it as it signs).
pkcs12=${TACTILUMEN_SIGN_PKCS12:-}
[ -z "$pkcs12" ] || pkcs12=$(realpath -m -- "$pkcs12") # the configuration holds it absolute
# The test programs are 64-bit: Wine's 64-bit loader runs them, as the `wine` command starts its
# 32-bit loader first (emulated, where the kernel runs no 32-bit program).
wanted=("TACTILUMEN_SIGN_PKCS12=$pkcs12" "TACTILUMEN_SIGN_TIMESTAMP_URL=${TACTILUMEN_SIGN_TIMESTAMP_URL:-}"
    "CMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64")
configured() { sed -n "s/^$1:[A-Z]*=//p" build-windows/CMakeCache.txt; }
settings=()
for setting in "${wanted[@]}"; do
    if [ ! -f build-windows/CMakeCache.txt ] || [ "$(configured "${setting%%=*}")" != "${setting#*=}" ]; then
        settings+=("-D$setting")
    fi
done
if [ ! -f build-windows/CMakeCache.txt ]; then
    cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$sdk" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake "${settings[@]}" >/dev/null
elif [ ${#settings[@]} -gt 0 ]; then
    cmake -S . -B build-windows "${settings[@]}" >/dev/null
fi
cmake --build build-windows --parallel "$(nproc)"
