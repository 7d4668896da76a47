#!/usr/bin/env bash
# Builds everything and runs every test; ends with CTest's summary line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
# The free disk at the start, so that a run that fills it says how much it began with.
df -h "$root" | sed -n '2s/^/disk at start: /p' >&2
bash "$root/tools/build.sh"
# The kernel bench's figures, printed for the reader (the kernel_bench test checks it runs).
bash "$root/tools/kernel-bench.sh" || echo "kernel bench: no figures (see the kernel_bench test)"
# The network bench's figures where a tap can be made (the net_bench test checks it runs).
bash "$root/tools/net-bench.sh" || echo "net bench: no figures (see the net_bench test)"
cd "$build"
exec ctest --output-on-failure -j "$(nproc)" "$@"
