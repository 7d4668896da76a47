#!/usr/bin/env python3
"""Seeds of atapi_identify_fuzz: IDENTIFY PACKET blocks like the simulated CD-ROM's, a
tape's with the other command-DRQ type, and one whose strings fill their fields."""
import os
import struct
import sys


def text(s, nwords):
    s = s.ljust(2 * nwords)
    return [ord(s[2 * i]) << 8 | ord(s[2 * i + 1]) for i in range(nwords)]


def block(config, model, serial, rev):
    w = [0] * 256
    w[0] = config
    w[10:20] = text(serial, 10)
    w[23:27] = text(rev, 4)
    w[27:47] = text(model, 20)
    w[49], w[53], w[63], w[64], w[88] = 0x0f00, 7, 0x0407, 3, 0x07
    return struct.pack("<256H", *w)


out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = {
    "cdrom": block(0x85a0, "VORLIX SIMULATED CD-ROM", "VX102", "1.0"),
    "tape": block(0x8140, "SIM TAPE", "T1", "2"),
    "full": block(0x85c1, "X" * 40, "\x7f" * 20, "\x01" * 8),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
