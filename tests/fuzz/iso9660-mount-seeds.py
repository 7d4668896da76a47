#!/usr/bin/env python3
"""Seeds of iso9660_mount_fuzz: iso9660-mount-seeds.py IMAGE-DIR OUT. Each seed is a
build image cut to 64 KB (the small one is whole within it) with the mount flags in byte 0 (the system area): none,
CD9660_NO_ROCKRIDGE, that with CD9660_NO_JOLIET, and CD9660_KEEP_VERSIONS."""
import os
import sys

src, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
n = 0
for name in ("rj.iso", "r.iso", "j.iso", "plain.iso", "small.iso"):
    with open(os.path.join(src, name), "rb") as f:
        img = f.read(64 * 1024)
    for flags in (0x00, 0x01, 0x09, 0x02):
        with open(os.path.join(out, "seed%02d" % n), "wb") as f:
            f.write(bytes([flags]) + img[1:])
        n += 1
