#!/bin/bash
# Configures and builds into build/ (or the preset given as $1: default, asan, tsan):
# the targets given after the preset, or all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
[ $# -gt 0 ] && shift
cmake --preset "$preset" >/dev/null
if [ $# -gt 0 ]; then
	cmake --build --preset "$preset" --target "$@"
else
	cmake --build --preset "$preset"
fi
