#!/usr/bin/env bash
# Installs what is missing, configures and builds the given targets (all when none are named).
# Usage: scripts/build.sh [target ...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${CORVANE_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release

if [ $# -eq 0 ]; then
    cmake --build "$build_dir"
else
    for target in "$@"; do
        cmake --build "$build_dir" --target "$target"
    done
fi
