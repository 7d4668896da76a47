#!/usr/bin/env python3
"""Seeds of tlp_srom_fuzz: a control byte (width 6, device number) and a 128-byte image:
the standard layout with its CRC, without CRC, a dual-port board, both older layouts and
the simulator's pattern ROM; leaves with MII blocks and their sequences, a 21140 port
block, a 21041 leaf, and blocks cut by the image's end."""
import os
import struct
import sys
import zlib


def crc16(img, n):
    return (zlib.crc32(bytes(img[:n])) & 0xffff)


def isv(count, devnos, with_crc):
    img = bytearray(128)
    img[18], img[19] = 1, count
    img[20:26] = bytes([0x00, 0x50, 0x64, 0x10, 0x20, 0x30])
    for i, d in enumerate(devnos):
        img[26 + 3 * i] = d
        struct.pack_into("<H", img, 27 + 3 * i, 64 + 16 * i)
    # a 21143 leaf: connection type, two blocks (SIA 10baseT, SYM 100baseTX)
    img[64:67] = bytes([0x00, 0x08, 2])
    img[67:74] = bytes([0x86, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00])
    img[74:83] = bytes([0x88, 0x04, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00])
    if with_crc:
        struct.pack_into("<H", img, 126, crc16(img, 126))
    return bytes(img)


def with_leaf(leaf, leafoff=64):
    img = bytearray(isv(1, [0], False))
    img[64:83] = bytes(19)
    struct.pack_into("<H", img, 27, leafoff)
    end = min(leafoff + len(leaf), 126)
    img[leafoff:end] = bytes(leaf[:end - leafoff])
    struct.pack_into("<H", img, 126, crc16(img, 126))
    return bytes(img)


out = sys.argv[1]
os.makedirs(out, exist_ok=True)
ctl6 = bytes([2])
old = bytearray(b"\xff" * 128)
old[0:6] = bytes([0x00, 0x40, 0x05, 0x11, 0x22, 0x33])
seeds = {
    "isv": ctl6 + isv(1, [0], True),
    "isv-nocrc": ctl6 + isv(2, [9, 10], False),
    "isv-dual": bytes([2 | (10 << 2)]) + isv(2, [9, 10], True),
    "isv-count255": ctl6 + isv(255, [1, 2], False),
    "old": ctl6 + bytes(old),
    "small": bytes([0]) + bytes(32),
    # 21143 MII block: PHY 1, two sequence words, one reset word
    "mii-21142": ctl6 + with_leaf([0, 8, 1, 0x89, 0x03, 1, 2, 1, 0, 2, 0, 1, 3, 0]),
    # 21140: port direction, an MII block with byte sequences and a compact port block
    "mii-21140": ctl6 + with_leaf([0, 8, 0x1f, 2, 0x86, 0x01, 0, 2, 0x11, 0x22, 1, 0x33,
                                   0x00, 0x09, 0x86, 0x00]),
    # 21041: connection 0x0204, a plain and a custom SIA block
    "leaf-21041": ctl6 + with_leaf([4, 2, 2, 0x00, 0x44, 1, 2, 3, 4, 5, 6]),
    # a block whose length runs past the image
    "cut": ctl6 + with_leaf([0, 8, 2, 0x86, 0x02, 0, 0, 0, 0, 0, 0x8f, 0x02, 3], 110),
}
pattern = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "dev",
                       "tulip", "srom-pattern.bin")
with open(pattern, "rb") as f:
    seeds["pattern"] = ctl6 + f.read()
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
