#!/usr/bin/env bash
# Builds everything (plug-in, standalone, tests, benchmark) and runs every test, then does the
# same for the Windows build under Wine (scripts/test-windows.sh; CORVANE_SKIP_WINDOWS=1 skips
# it while working on Linux only).
# Tests whose names contain "Gui" need a display and run inside a virtual X server.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${CORVANE_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh"

jobs="$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -E Gui
# One at a time: they share the virtual display, and X answers one program's query about
# the window tree with an error when another program's window vanishes meanwhile.
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$build_dir" --output-on-failure -j 1 -R Gui --no-tests=ignore

if [ "${CORVANE_SKIP_WINDOWS:-0}" != 1 ]; then
    "$root/scripts/test-windows.sh"
fi
