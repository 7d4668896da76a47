#!/usr/bin/env bash
# Directory clusters that mtools wrote (short names, long names across slots, deleted
# entries), each behind a flag byte and a name, for the FAT directory fuzz run.
set -euo pipefail
out=$1
mkdir -p "$out"
command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null || {
  echo "mkfs.fat and mcopy are missing: install the dosfstools and mtools packages" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1600000000
echo x > "$work/f"
img="$work/img"
mkfs.fat --invariant -i 12345678 -F 16 -s 1 -C "$img" 8192 >/dev/null
mmd -i "$img" ::D
for n in README.TXT "A long file name.text" "Another one with a longer name than that.txt" \
    .profile PROFILES x "Mixed Case"; do
  mcopy -i "$img" "$work/f" "::D/$n"
done
mdel -i "$img" ::D/x
# D is the first cluster: the data area starts after 4 reserved, 2 FATs and the root.
python3 - "$img" "$out" <<'PY'
import struct, sys
img = open(sys.argv[1], 'rb').read()
res, nfats, rootents, fatsz = struct.unpack_from('<H', img, 14)[0], img[16], struct.unpack_from('<H', img, 17)[0], struct.unpack_from('<H', img, 22)[0]
first = res + nfats * fatsz + (rootents * 32 + 511) // 512
d = img[first * 512:first * 512 + 2048]
for i, (flags, name) in enumerate([(0, b'a long file name.text'), (2, b'new name of some length.c'),
        (1, b'readme.txt'), (4, b'.profile'), (8, b'x')]):
    open('%s/seed%d' % (sys.argv[2], i), 'wb').write(bytes([flags, len(name)]) + name + d)
PY
