#!/usr/bin/env bash
# Superblocks of builder images (both flavours, the old UFS1 layout, a few geometries),
# each behind the byte that picks its search candidate, for the mount fuzz run.
set -euo pipefail
ffsimg=$1 out=$2
mkdir -p "$out"
n=0
seed() {	# flags... : offset pick
  local off=$1 pick=$2
  shift 2
  for geo in "4096 512" "8192 1024" "16384 2048"; do
    local img
    img=$(mktemp)
    "$ffsimg" "$@" --block-size "${geo% *}" --frag-size "${geo#* }" --size 4m --time 1 "$img"
    printf "\\x0$pick" > "$out/sb$n"
    dd if="$img" bs=1 skip="$off" count=1400 status=none >> "$out/sb$n"
    rm -f "$img"
    n=$((n + 1))
  done
}
seed 8192 1 --ufs1
seed 8192 1 --ufs1 --old-layout
seed 65536 0 --ufs2
