#!/usr/bin/env bash
# Cross-builds the Windows deliverables (scripts/build-windows.sh) and runs their tests under
# Wine: the platform and editor drawing tests, the host test on the built VST3 bundle, the
# render held against the Linux build's, the standalone window with a screenshot
# (build-windows/standalone-window.png), and the check that only system DLLs are imported.
# The render comparison needs the Linux build (scripts/build.sh) to be there.
# Tests whose names contain "Gui" need a display; all of them run inside a virtual X server.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${CORVANE_WINDOWS_BUILD_DIR:-$root/build-windows}"

"$root/scripts/build-windows.sh"

# Wine keeps its own Windows installation inside the build tree, made once.
export WINEPREFIX="$build_dir/wine"
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "test-windows: preparing the Wine prefix"
    wineboot -i > "$build_dir/wineboot.log" 2>&1
    wineserver -w
fi
trap 'wineserver -k 2> /dev/null || true' EXIT

screen=1920x1080
export CORVANE_EXPECTED_DESKTOP="$screen"
jobs="$(nproc)"
xvfb-run -a -s "-screen 0 ${screen}x24" bash -c "
    ctest --test-dir '$build_dir' --output-on-failure -j '$jobs' -E Gui &&
    ctest --test-dir '$build_dir' --output-on-failure -R Gui"
