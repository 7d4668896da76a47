#!/usr/bin/env bash
# Builds the P-4032 image and boots it in the board simulator, console on this terminal.
# Extra arguments go to the simulator (see `vorir-sim --help`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
bash "$root/tools/build.sh"
image=$build/target/sys/vorlix-P4032
sim=$build/sim/vorir-sim
if [ ! -x "$sim" ]; then
  echo "boot: the board simulator is not built yet; the image is at $image" >&2
  exit 1
fi
exec "$sim" --board p4032 "$@" "$image"
