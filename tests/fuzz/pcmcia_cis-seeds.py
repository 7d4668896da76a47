#!/usr/bin/env python3
"""Seeds of pcmcia_cis_fuzz: pcmcia_cis-seeds.py DIR. The first 1024 bytes are the CIS as
attribute memory holds it (one byte per even address), the rest is common memory."""
import os
import sys


def t(code, data):
    return bytes([code, len(data)]) + bytes(data)


def vers(*strings):
    d = bytes([4, 1])
    for s in strings:
        d += s.encode() + b"\0"
    return t(0x15, d + b"\xff")


END, NOLINK, TARGET = b"\xff", t(0x14, []), t(0x13, b"CIS")
ata = (vers("VORLIX", "PC-Card ATA disk", "1.0") + t(0x20, [0x11, 0x7a, 1, 0]) + t(0x21, [4, 1])
       + t(0x22, [1, 1]) + t(0x1a, [1, 1, 0, 2, 0x0f]) + t(0x1b, [0xc1, 0x41, 0x18, 0x64, 0x30, 0xb8, 0xde])
       + t(0x1b, [0x02, 0x20, 8, 0]) + NOLINK + END)
serial = (vers("VORLIX", "PC-Card serial port") + t(0x21, [2, 0]) + t(0x1a, [1, 0x21, 0, 2, 3])
          + t(0x1b, [0xe1, 0x41, 0x18, 0xa3, 0x60, 0xf8, 0x02, 0x07, 0x30, 0xb8, 0xde]) + NOLINK + END)
mfc = bytearray(b"\xff" * 0x100)
primary = t(0x21, [6]) + t(0x06, [2, 0, 0x40, 0, 0, 0, 0, 0x80, 0, 0, 0]) + NOLINK + END
mfc[0:len(primary)] = primary
f0 = TARGET + t(0x21, [6]) + t(0x1a, [1, 7, 0, 8, 0x63]) + t(0x1b, [0xc7, 1]) + t(0x22, [4, 6, 1, 2, 3, 4, 5, 6]) + END
f1 = TARGET + t(0x21, [2]) + t(0x1a, [1, 0x27, 0, 9, 0x63]) + t(0x1b, [0xe7, 1]) + END
mfc[0x40:0x40 + len(f0)] = f0
mfc[0x80:0x80 + len(f1)] = f1
common = (t(0x12, [0, 0, 0, 0]) + t(0x21, [2]) + END).ljust(1024, b"\xff") + TARGET + t(0x11, [0, 0, 0, 0]) + END
seeds = {
    "ata": ata,
    "serial": serial,
    "mfc": bytes(mfc),
    "loop": common,
    "checksum": t(0x10, [5, 0, 4, 0, 0]) + t(0x21, [2]) + NOLINK + END,
    "quirk": vers("SVEC", "FD605 PCMCIA EtherNet Card") + t(0x21, [6]) + NOLINK + END,
}
d = sys.argv[1]
os.makedirs(d, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
