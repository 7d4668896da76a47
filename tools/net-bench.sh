#!/usr/bin/env bash
# Prints the board's TCP path from socket to wire in simulated instructions, against the
# host over a tap (tests/net/bench_peer.py; docs/kernel-bench.md, "The network bench"):
# three boots of the bench image, min/median/max of each figure. Printed, never asserted;
# without a tap it says "net bench: skipped (no tap)". Build first (tools/build.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
exec python3 "$root/tests/net/bench_peer.py" "$build/sim/vorir-sim" \
  "$build/target/vorlix-P5064-bench" "$@"
