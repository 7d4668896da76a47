#!/usr/bin/env python3
"""Seeds of pseudofs_write_fuzz: pseudofs-write-seeds.py OUT. Records of a selector (0 the
host name, 1 ctl, 2 note; bit 7 adds 256 to the length), an offset (bit 7: offset 0), a
length and the payload."""
import os
import sys


def rec(sel, off, payload):
    return bytes([sel, off, len(payload) & 0xff]) + payload


out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = [
    rec(1, 0, b"attach") + rec(1, 0, b"detach\n") + rec(1, 0, b"kill"),
    rec(0, 0, b"board\n") + rec(0, 3, b"late") + rec(2, 0, b"hup"),
    rec(1, 0, b"123456789") + rec(1, 2, b"run") + rec(1, 0, b"wait") + rec(1, 0, b"step"),
    rec(1, 0, b"usr1\x00xx") + rec(2, 0, b"x" * 65) + rec(0x80, 0, b"y" * 10),
]
for i, s in enumerate(seeds):
    with open(os.path.join(out, "seed%d" % i), "wb") as f:
        f.write(s)
