#!/usr/bin/env bash
# Starts the Windows standalone program under Wine on the X display, waits for its window,
# takes a screenshot of it (PNG) and checks that the window shows something: a window that
# is absent, or a single flat colour, fails.
# Usage: window-check.sh PROGRAM.exe SCREENSHOT.png
set -euo pipefail

program="$1"
shot="$2"
title="Corvane"

if [ -z "${DISPLAY:-}" ]; then
    echo "no X display (run under xvfb-run)"
    exit 1
fi

rm -f "$shot"
settings="$(mktemp -d)"
wine "$program" > "$settings/program.log" 2>&1 &
pid=$!
cleanup() {
    kill "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    rm -rf "$settings"
}
trap cleanup EXIT

# The program's top-level window carries its name as title.
find_window() {
    xwininfo -root -tree | awk -v t="\"$title\":" '$2 == t && $0 ~ /[0-9]+x[0-9]+\+/ { print $1; exit }'
}
window=""
for _ in $(seq 1 120); do
    window="$(find_window)"
    [ -n "$window" ] && break
    if ! kill -0 "$pid" 2> /dev/null; then
        echo "the program ended before showing its window:"
        cat "$settings/program.log"
        exit 1
    fi
    sleep 0.5
done
if [ -z "$window" ]; then
    echo "no window titled $title appeared within 60 s"
    xwininfo -root -tree | head -n 40
    exit 1
fi

# Let it settle and paint (Wine may replace the first window), then photograph the window.
sleep 3
window="$(find_window)"
if [ -z "$window" ]; then
    echo "the window titled $title closed again"
    cat "$settings/program.log"
    exit 1
fi
geometry="$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')"
xwd -silent -id "$window" | xwdtopnm 2> /dev/null | pnmtopng > "$shot"
colours="$(pngtopnm "$shot" | ppmhist -noheader | wc -l)"
echo "window $window, $geometry, $colours colours, screenshot $shot"

width="${geometry%x*}"
height="${geometry#*x}"
if [ "$width" -lt 200 ] || [ "$height" -lt 150 ]; then
    echo "the window is too small to show the program"
    exit 1
fi
if [ "$colours" -lt 8 ]; then
    echo "the window shows next to nothing (blank or a flat colour)"
    exit 1
fi
