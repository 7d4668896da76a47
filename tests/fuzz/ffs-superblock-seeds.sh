#!/usr/bin/env bash
# Superblocks of builder images of both flavours and a few geometries, for the
# superblock fuzz run.
set -euo pipefail
ffsimg=$1 out=$2
mkdir -p "$out"
n=0
for fl in --ufs1 --ufs2; do
  for geo in "4096 512" "8192 1024" "16384 16384" "65536 8192"; do
    set -- $geo
    img=$(mktemp)
    "$ffsimg" $fl --block-size "$1" --frag-size "$2" --size 4m --time 1 "$img"
    off=$([ "$fl" = --ufs1 ] && echo 8192 || echo 65536)
    dd if="$img" of="$out/sb$n" bs=1 skip="$off" count=1376 status=none
    rm -f "$img"
    n=$((n + 1))
  done
done
