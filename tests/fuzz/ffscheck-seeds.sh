#!/usr/bin/env bash
# Small builder images for the checker's fuzz run: superblock at 0 so that 80 KB hold a
# whole file system of either flavour.
set -euo pipefail
ffsimg=$1 out=$2
mkdir -p "$out"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/d"
printf 'seed\n' > "$tree/d/f"
head -c 9000 /dev/zero | tr '\0' 'a' > "$tree/g"
ln -s d/f "$tree/l"
for fl in --ufs1 --ufs2; do
  : > "$tree/s"
  "$ffsimg" $fl --tree "$tree" --sb-offset 0 --block-size 4096 --frag-size 512 \
    --size 80k --inodes-per-group 32 --time 1 --snapshot /s:copies=2 "$out/seed$fl-snapshot"
  rm "$tree/s"
  "$ffsimg" $fl --tree "$tree" --sb-offset 0 --block-size 4096 --frag-size 512 \
    --size 80k --inodes-per-group 32 --time 1 "$out/seed$fl"
  "$ffsimg" $fl --tree "$tree" --sb-offset 0 --block-size 4096 --frag-size 512 \
    --size 80k --inodes-per-group 32 --inline-symlink-max 0 --cluster-sum 4 --time 1 \
    "$out/seed$fl-old-dirs"
done
"$ffsimg" --ufs1 --old-layout --tree "$tree" --sb-offset 0 --block-size 4096 --frag-size 512 \
  --size 80k --inodes-per-group 32 --cg-frags 64 --time 1 "$out/seed-old-layout"
