#!/usr/bin/env python3
"""Seeds of cd_toc_fuzz: cd_toc-seeds.py DIR. Byte 0: bit 0 little-endian lengths, bit 1
block-address form; bytes 1-2 the asked length; then the reply (its header first); bytes
14 and 15 are also the end and start tracks of a play request."""
import os
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
entries = b"".join(bytes([0, 0x14, t, 0, 0, t, 2, 3 * t]) for t in range(1, 12))
seeds = {
    "ten-tracks": bytes([2, 88, 0]) + bytes([0, 90, 1, 10]) + entries,
    "little": bytes([3, 88, 0]) + bytes([90, 0, 1, 10]) + entries,
    "short-header": bytes([2, 8, 0]) + bytes([0, 1, 1, 10]) + entries,
    "session": bytes([0, 4, 0]) + bytes([0, 10, 1, 2, 0, 0x14, 2, 0, 0, 0, 0, 16, 0, 0]),
    "huge-span": bytes([0, 8, 0]) + bytes([0, 10, 0, 255]) + bytes(8) + bytes([99, 1]),
}
for name, data in seeds.items():
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
