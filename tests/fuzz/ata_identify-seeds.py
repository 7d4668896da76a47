#!/usr/bin/env python3
"""Seeds of ata_identify_fuzz: IDENTIFY blocks like the simulated disk's and an ATAPI
drive's, each followed by 8 control bytes (refused modes, controller capabilities)."""
import os
import struct
import sys


def text(s, nwords):
    s = s.ljust(2 * nwords)
    return [ord(s[2 * i]) << 8 | ord(s[2 * i + 1]) for i in range(nwords)]


def block(config, model, w53, w63, w64, w88):
    w = [0] * 256
    w[0], w[1], w[3], w[6] = config, 130, 16, 63
    w[10:20] = text("D0", 10)
    w[23:27] = text("1.0", 4)
    w[27:47] = text(model, 20)
    w[47], w[49], w[53], w[63], w[64], w[88] = 0x8010, 0x0300, w53, w63, w64, w88
    w[60], w[61], w[82], w[83], w[86] = 0, 2, 0x4020, 0x7400, 0x3400
    return struct.pack("<256H", *w)


out = sys.argv[1]
os.makedirs(out, exist_ok=True)
cyp = bytes([0, 0, 0, 0, 0x0b, 0x00, 0x14, 0x80])	# 16/32-bit, DMA, PIO 4, DMA 2
udma = bytes([0, 0, 0, 0, 0x0b, 0x10, 0x14, 0x85])
seeds = {
    "disk": block(0x0040, "VORLIX SIMULATED ATA DISK", 7, 0x0407, 3, 0x3f) + cyp,
    "disk-udma": block(0x0040, "VORLIX SIMULATED ATA DISK", 7, 0x0407, 3, 0x3f) + udma,
    "atapi": block(0x8580, "NEC CD", 3, 0x0007, 1, 0) + bytes([0, 0, 0, 0, 0x8b, 0, 0x14, 0xc0]),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
