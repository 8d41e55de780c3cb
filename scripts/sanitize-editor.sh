#!/usr/bin/env bash
# Builds the test program with AddressSanitizer in its own build directory and runs the
# editor's life-cycle, scaling and saved-scale tests under it: editors created and destroyed
# many times on one processor, with timer ticks and slot changes in between, and the scale
# written while the state is saved and restored on another thread. It also runs processors
# prepared at once on several threads beside a host's own transform planning, and the loader
# on hostile file headers.
# Not part of the default build or test run (the sanitized build takes a while).
# Usage: scripts/sanitize-editor.sh [gtest filter]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${CORVANE_ASAN_BUILD_DIR:-$root/build-asan}"
filter="${1:-EditorLifecycle*:EditorScale*:EditorLayout*:EditorWiring*:EditorTimer*:State.EditorScale*:PitchDetector.Prepare*:PitchDetector.ProcessorsPreparedAtOnce*:SampleBankTest.Hostile*}"

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fsanitize=address -fno-omit-frame-pointer" \
    -DCMAKE_CXX_FLAGS="-fsanitize=address -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" \
    -DCORVANE_BUILD_BENCH=OFF
cmake --build "$build_dir" -j3 --target CorvaneTests

# Leaks are reported too: an editor that leaves anything behind fails here.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    "$build_dir/tests/CorvaneTests" --gtest_filter="$filter"
