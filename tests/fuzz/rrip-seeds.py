#!/usr/bin/env python3
"""Seeds of rrip_fuzz: rrip-seeds.py IMAGE-DIR OUT. Each seed is a directory block of a
build image (its root and the first directories after it), a control byte, then the
image's blocks from 0 on, cut to 64 KB."""
import os
import sys

src, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
n = 0
for name in ("rj.iso", "r.iso", "j.iso", "plain.iso"):
    with open(os.path.join(src, name), "rb") as f:
        img = f.read()
    pvd = img[16 * 2048:17 * 2048]
    root = int.from_bytes(pvd[158:162], "little")
    for blk in range(root, root + 4):
        block = img[blk * 2048:(blk + 1) * 2048]
        for ctl in (0, 3):
            with open(os.path.join(out, "seed%03d" % n), "wb") as f:
                f.write(block + bytes([ctl]) + img[:62 * 1024])
            n += 1
