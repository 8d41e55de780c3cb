#!/usr/bin/env bash
# Fuzzes the saved-state reader (setStateInformation) with libFuzzer for a bounded time.
# Builds with clang, coverage and AddressSanitizer in its own build directory, starts from
# real blocks written by the plug-in itself, and keeps any crashing input as an artifact.
# Not part of the default build or test run.
# Usage: scripts/fuzz-state.sh [seconds]   (default 300)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${CORVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-300}"

"$root/scripts/install-deps.sh" fuzz

cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="-fsanitize=address,fuzzer-no-link" \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,fuzzer-no-link" \
    -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF -DCORVANE_BUILD_FUZZ=ON
cmake --build "$build_dir" -j3 --target CorvaneStateFuzz

fuzzer="$build_dir/fuzz/CorvaneStateFuzz"
corpus="$build_dir/state-corpus"
mkdir -p "$corpus/seeds" "$corpus/found" "$corpus/artifacts"
CORVANE_STATE_SEEDS="$corpus/seeds" "$fuzzer"

# Inputs up to 64 KiB: a real block is about 6 KiB; the size cap itself is a unit test.
"$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$corpus/artifacts/" "$corpus/found" "$corpus/seeds"
