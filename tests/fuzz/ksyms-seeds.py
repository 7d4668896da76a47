#!/usr/bin/env python3
"""Seeds for the symbol-table fuzz target: small ELF files with one symbol table, laid out
as the linker lays out a kernel (header, symbols, strings, section headers)."""
import os
import struct
import sys


def table(syms, strs):
    symoff = 52
    stroff = symoff + 16 * len(syms)
    shoff = (stroff + len(strs) + 3) & ~3
    hdr = bytearray(52)
    hdr[0:7] = b"\x7fELF\x01\x01\x01"
    struct.pack_into("<I", hdr, 32, shoff)
    struct.pack_into("<H", hdr, 48, 3)
    body = b"".join(struct.pack("<IIIBBH", *s) for s in syms)
    out = bytearray(hdr + body + strs)
    out += bytes(shoff - len(out))
    out += bytes(40)
    out += struct.pack("<10I", 0, 2, 0, 0, symoff, 16 * len(syms), 2, 0, 4, 16)
    out += struct.pack("<10I", 0, 3, 0, 0, stroff, len(strs), 0, 0, 1, 0)
    return bytes(out)


def main():
    d = sys.argv[1]
    os.makedirs(d, exist_ok=True)
    strs = b"\0f.c\0*ABS*\0gcc2_compiled.\0alpha\0beta\0main\0_end\0"
    syms = [(0, 0, 0, 0, 0, 0), (1, 0, 0, 4, 0, 1), (5, 0, 0, 0, 0, 1),
            (11, 0x80100000, 0, 0, 0, 1), (26, 0x80100010, 8, 0x12, 0, 1),
            (32, 0x80100020, 4, 0x01, 0, 2), (37, 0x80100040, 8, 0x12, 0, 1),
            (42, 0x80200000, 0, 0x10, 0, 1)]
    with open(os.path.join(d, "table"), "wb") as f:
        f.write(table(syms, strs))
    with open(os.path.join(d, "empty"), "wb") as f:
        f.write(table(syms[:1], b"\0"))


main()
