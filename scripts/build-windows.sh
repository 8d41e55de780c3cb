#!/usr/bin/env bash
# Cross-builds the Windows deliverables (64-bit, Release) with Debian's MinGW-w64:
#   build-windows/Corvane_artefacts/Release/VST3/Corvane.vst3   (bundle; the module is
#                                      Contents/x86_64-win/Corvane.vst3)
#   build-windows/Corvane_artefacts/Release/Standalone/Corvane.exe
# together with the Windows test programs, which scripts/test-windows.sh runs under Wine.
# Installs what is missing first; the static third-party libraries are built once into
# build-windows/deps (scripts/build-windows-deps.sh).
# Usage: scripts/build-windows.sh [target ...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${CORVANE_WINDOWS_BUILD_DIR:-$root/build-windows}"
# The Linux build whose renderer the Windows render is compared with.
linux_build_dir="${CORVANE_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh" windows
"$root/scripts/build-windows-deps.sh" "$build_dir/deps"

# JUCE's CMake package is not searched for below the cross compiler's root: name it.
juce_dir="$(dirname "$(dpkg -L juce-modules-source | grep -m1 '/JUCEConfig.cmake$')")"

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCORVANE_WINDOWS_PREFIX="$build_dir/deps/prefix" \
    -DJUCE_DIR="$juce_dir" \
    -DCORVANE_LINUX_RENDER="$linux_build_dir/tests/CorvaneRender" \
    -DCORVANE_BUILD_BENCH=OFF

jobs=()
[ -n "${CORVANE_JOBS:-}" ] && jobs=(-j "$CORVANE_JOBS")
if [ $# -eq 0 ]; then
    cmake --build "$build_dir" "${jobs[@]}"
else
    for target in "$@"; do
        cmake --build "$build_dir" "${jobs[@]}" --target "$target"
    done
fi
