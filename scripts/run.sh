#!/usr/bin/env bash
# Builds the standalone program and starts it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${CORVANE_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh" Corvane_Standalone
exec "$build_dir/Corvane_artefacts/Release/Standalone/Corvane" "$@"
