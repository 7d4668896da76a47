#!/usr/bin/env bash
# Prints the kernel's hot paths in simulated instructions, each beside its floor from
# docs/kernel-bench.md: boots the bench image (build/target/vorlix-P5064-bench) on the
# simulator in deterministic mode. The figures are exact and printed, never asserted;
# the script fails only when the image reports no figure. Build first (tools/build.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
exec python3 "$root/tests/bench/run_bench.py" "$build/sim/vorir-sim" \
  "$build/target/vorlix-P5064-bench" "$root/docs/kernel-bench.md"
