#!/usr/bin/env bash
# Builds everything and runs every test; ends with CTest's summary line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
bash "$root/tools/build.sh"
cd "$build"
exec ctest --output-on-failure -j "$(nproc)" "$@"
