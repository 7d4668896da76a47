#!/usr/bin/env python3
"""Seeds of sd_parse_fuzz: sd_parse-seeds.py DIR. Byte 0: bit 0 the 10-byte mode form,
bits 1-2 the page space asked for (8, 24, 32, 40 bytes); then the reply, read as a mode
reply, a READ FORMAT CAPACITIES reply and a page 6 alike."""
import os
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
page4 = bytes([0x04, 22, 0x00, 0x03, 0xe8, 16]) + bytes(14) + bytes([0x1c, 0x20, 0, 0])
page5 = bytes([0x05, 30, 0, 0, 64, 32, 0x02, 0x00, 0x01, 0x00]) + bytes(10) + bytes([0x0e, 0x10])
seeds = {
    "blkdesc-2048": bytes([0]) + bytes([11, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x08, 0x00]),
    "page4-dbd": bytes([2]) + bytes([27, 0, 0, 0]) + page4,
    "page4-desc": bytes([4]) + bytes([35, 0, 0, 8]) + bytes(8) + page4,
    "page5-big": bytes([5]) + bytes([0, 38, 0, 0, 0, 0, 0, 0]) + page5,
    "huge-bdlen": bytes([6]) + bytes([0, 0, 0, 0xff]) + page4,
    "rfc": bytes([0]) + bytes([0, 0, 0, 8, 0, 0, 0x10, 0, 0x02, 0, 0x02, 0, 0]),
    "rbc": bytes([0]) + bytes([0, 0, 0, 0, 0x06, 0x0b, 0, 0x02, 0x00, 0, 0, 0, 0x10, 0, 0]),
}
for name, data in seeds.items():
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
