#!/usr/bin/env bash
# Renders the same scenes through the Linux build and through the Windows build under Wine,
# from one set of input files, and holds the two renders against each other.
# Usage: render-compare.sh LINUX_RENDERER WINDOWS_RENDERER WORK_DIR
set -euo pipefail

linux="$1"
windows="$2"
work="$3"
tolerance=1e-4

if [ ! -x "$linux" ]; then
    echo "the Linux build's renderer is missing: $linux (build the Linux tree first)"
    exit 1
fi

rm -rf "$work"
mkdir -p "$work"
"$linux" inputs "$work/inputs"
"$linux" render "$work/inputs" "$work/linux.f32"
wine "$windows" render "$work/inputs" "$work/windows.f32"
"$linux" compare "$work/linux.f32" "$work/windows.f32" "$tolerance"
