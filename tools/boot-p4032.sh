#!/usr/bin/env bash
# Builds the P-4032 image and boots it in the board simulator, console on this terminal.
# With --diskless the board boots with no disk from the test root's P-4032 tree: the NFS
# tool (tools/nfsserve) serves it from memory on a socket cable, answers the board's
# DHCP with 198.51.100.3 for 02:00:00:00:00:03 and names its root 198.51.100.1:/p4032;
# the image's configured root is the network, so nothing needs typing. The tool stops
# when the simulator does. Extra arguments go to the simulator (see `vorir-sim --help`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
diskless=0
if [ "${1:-}" = "--diskless" ]; then
  diskless=1
  shift
fi
bash "$root/tools/build.sh"
image=$build/target/sys/vorlix-P4032
sim=$build/sim/vorir-sim
if [ ! -x "$sim" ]; then
  echo "boot: the board simulator is not built yet; the image is at $image" >&2
  exit 1
fi
if [ "$diskless" = 0 ]; then
  exec "$sim" --board p4032 "$@" "$image"
fi

manifest=$build/userland/manifest-p4032
if [ ! -f "$manifest" ]; then
  echo "boot: no P-4032 root manifest at $manifest" >&2
  exit 1
fi
# The cable's socket in a directory of this run's own; the tool binds it first.
dir=$(mktemp -d "${TMPDIR:-/tmp}/vorlix-p4032.XXXXXX")
cable=$dir/cable
python3 "$root/tools/nfsserve/nfsserve.py" --manifest "$manifest" --export /p4032 \
  --frames "$cable" --client 02:00:00:00:00:03=198.51.100.3 >"$dir/nfsserve.log" 2>&1 &
tool=$!
cleanup() {
  kill "$tool" 2>/dev/null || true
  wait "$tool" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -S "$cable" ] && break
  if ! kill -0 "$tool" 2>/dev/null; then
    echo "boot: the NFS tool did not start:" >&2
    cat "$dir/nfsserve.log" >&2
    exit 1
  fi
  sleep 0.1
done
"$sim" --board p4032 --ethaddr 02:00:00:00:00:03 --net "socket:$cable" "$@" "$image"
