#!/usr/bin/env python3
"""Seeds for the directory-entry fuzz target: a format byte, then directory blocks."""
import os
import struct
import sys

def ent(ino, reclen, typ, name, old):
    n = len(name)
    b = struct.pack("<IHBB", ino, reclen, n if old else typ, 0 if old else n) + name
    return b + b"\0" * (reclen - len(b))

def block(entries, old):
    out = b"".join(ent(*e, old) for e in entries)
    return out + b"\0" * (512 - len(out))

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for old in (False, True):
    seeds = {
        "empty": block([(2, 12, 4, b"."), (2, 500, 4, b"..")], old),
        "files": block([(2, 12, 4, b"."), (2, 12, 4, b".."), (5, 20, 8, b"abc"),
                        (1, 16, 14, b"white"), (0, 452, 0, b"")], old),
        "long": block([(7, 264, 8, b"x" * 255), (8, 248, 8, b"y" * 200)], old),
        "two": block([(9, 512, 8, b"a")], old) + block([(10, 508, 8, b"b")], old),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, f"{name}-{'old' if old else 'new'}"), "wb") as f:
            f.write(bytes([0 if old else 1]) + data)
