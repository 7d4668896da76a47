#!/usr/bin/env bash
# The first sectors (boot sector, FATs, root) of volumes mkfs.fat makes and mtools fills,
# for the FAT mount fuzz run.
set -euo pipefail
out=$1
mkdir -p "$out"
command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null || {
  echo "mkfs.fat and mcopy are missing: install the dosfstools and mtools packages" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 3000 /dev/zero | tr '\0' 'x' > "$work/f"
n=0
for geo in "1440:" "8192:-F 16 -s 2" "2048:-F 12 -s 4" "34000:-F 32 -s 1"; do
  kib=${geo%%:*} opts=${geo#*:}
  img="$work/img$n"
  mkfs.fat --invariant -i 12345678 $opts -C "$img" "$kib" >/dev/null
  MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1600000000 mcopy -i "$img" "$work/f" ::A.TXT
  MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1600000000 mmd -i "$img" ::DIR
  MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1600000000 mcopy -i "$img" "$work/f" "::DIR/A long name of a file.text"
  MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1600000000 mcopy -i "$img" "$work/f" "::Another long name.txt"
  head -c 65536 "$img" > "$out/seed$n"
  n=$((n + 1))
done
