#!/usr/bin/env bash
# Configures (once) and builds everything: host tools, simulator, tests and both images.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
bash "$root/tools/setup.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja >&2
fi
cmake --build "$build" -j "$(nproc)" >&2
