#!/usr/bin/env python3
"""Writes the seeds of the exec parsers' fuzz target into a directory: a native program
with and without an interpreter, one without the note, an interpreter linked at 0, and
scripts."""
import os
import struct
import sys

PT_LOAD, PT_INTERP, PT_NOTE, PT_PHDR = 1, 3, 4, 6


def elf(etype, entry, segs, size, extra=()):
    b = bytearray(size)
    b[0:7] = b"\x7fELF\x01\x01\x01"
    struct.pack_into("<HHIIIIIHHHHHH", b, 16, etype, 8, 1, entry, 52, 0, 0, 52, 32,
                     len(segs), 40, 0, 0)
    for i, s in enumerate(segs):
        struct.pack_into("<8I", b, 52 + 32 * i, s[0], s[1], s[2], s[2], s[3], s[4], s[5], s[6])
    for off, data in extra:
        b[off:off + len(data)] = data
    return bytes(b)


def program(interp=None, note=True):
    segs = [(PT_PHDR, 52, 0x400034, 0, 0, 4, 4),
            (PT_LOAD, 0, 0x400000, 0x1200, 0x1200, 5, 0x1000),
            (PT_LOAD, 0x1200, 0x411200, 0x300, 0x2400, 6, 0x1000),
            (PT_NOTE, 0x200, 0x400200, 24, 24, 4, 4)]
    extra = []
    if note:
        extra.append((0x200, struct.pack("<III", 7, 4, 1) + b"Vorlix\0\0" + b"\0" * 4))
    if interp:
        p = interp.encode() + b"\0"
        segs.append((PT_INTERP, 0x240, 0x400240, len(p), len(p), 4, 1))
        extra.append((0x240, p))
    segs[0] = (PT_PHDR, 52, 0x400034, 32 * len(segs), 32 * len(segs), 4, 4)
    return elf(2, 0x400100, segs, 0x1500, extra)


def interpreter():
    return elf(3, 0x40, [(PT_LOAD, 0, 0, 0x800, 0x800, 5, 0x1000),
                         (PT_LOAD, 0x800, 0x3800, 0x100, 0x1a00, 6, 0x1000)], 0x900)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        "program": program() + b"\0",
        "program-interp": program("/t/ld") + b"\1",
        "program-nonote": program(note=False) + b"\1",
        "interpreter": interpreter() + b"\1",
        "script": b"#!/t/chk -x -e\n\1",
        "script-refused": b"#! /bin/sh\n\0",
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


main()
