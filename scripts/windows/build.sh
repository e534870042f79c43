#!/usr/bin/env bash
# Cross-builds the program for Windows into build-windows/: build-windows/bin then holds
# VclTactilumen.exe, libcidbio.dll, cidbio-sim.exe and every library they need, and
# build-windows/ the installer Tactilumen-<version>-windows-x64-setup.exe. The toolchain (Qt,
# libcurl and GoogleTest for Windows) is built first, once per machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/windows/toolchain.sh
sdk="${TACTILUMEN_WIN_SDK:-/opt/tactilumen-win64}"

if [ ! -f build-windows/CMakeCache.txt ]; then
    cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$sdk" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
fi
cmake --build build-windows --parallel "$(nproc)"
