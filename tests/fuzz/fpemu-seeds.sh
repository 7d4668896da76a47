#!/usr/bin/env bash
# A few FP words over units holding denormals, NaNs and large values, for the emulator's
# fuzz run: 4 bytes of word, 4 of FCSR, then f0-f31 (little-endian).
set -euo pipefail
out=$1
mkdir -p "$out"
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
words = [0x46041180, 0x46241183, 0x46041182, 0x462011a5, 0x4600118d, 0x46041132,
         0x4620118d, 0x46801120, 0x46201124, 0x46041004]
units = [[3, 5, 0x7fc00000, 0x3f800000] * 8,
         [0x7f000000, 0x7f7fffff, 1, 0x00800000] * 8,
         [0, 0x80000000, 0x4f32d05e, 0x7f800001] * 8]
n = 0
for w in words:
    for fcsr in (0, 3, 0xf80):
        for u in units:
            with open(f"{out}/s{n}", "wb") as f:
                f.write(struct.pack("<II", w & 0x7fffffff, fcsr) + struct.pack("<32I", *u))
            n += 1
PY
