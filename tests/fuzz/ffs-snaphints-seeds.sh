#!/usr/bin/env bash
# Seeds of ffs_snaphints_fuzz: ffs-snaphints-seeds.sh DIR. Each is the block count and the
# list's count (64-bit little-endian), then entries, then numbers to look up.
set -euo pipefail
dir=$1
mkdir -p "$dir"
le() { python3 -c 'import struct,sys; sys.stdout.buffer.write(b"".join(struct.pack("<q", int(a)) for a in sys.argv[1:]))' "$@"; }
# 1024 blocks; a list of four ascending numbers; two looked up, one on it.
le 1024 5 3 9 40 700 40 41 > "$dir/ordered"
# The empty list.
le 1024 1 0 > "$dir/empty"
# Counts out of range: none, one past the blocks, negative.
le 16 0 > "$dir/zero"
le 16 17 1 2 3 > "$dir/past"
le 16 -1 > "$dir/negative"
# Unordered entries with repeats.
le 100 6 50 3 3 99 0 3 50 > "$dir/unordered"
