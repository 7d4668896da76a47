#!/usr/bin/env python3
"""Seeds of scsipi_sense_fuzz: scsipi_sense-seeds.py DIR. Each input is 8 bytes of set-up
(bus and peripheral bits, command byte, control flags, retries, lengths, error class)
followed by 32 bytes of sense."""
import os
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)


def sense(key, asc=0, ascq=0, code=0x70, extra=10, sks=b"\0\0\0"):
    s = bytes([code, 0, key, 0, 0, 1, 0, extra, 0, 0, 0, 0, asc, ascq, 0]) + sks
    return s + bytes(32 - len(s))


seeds = {
    "not-ready-no-medium": bytes([4, 0, 0x20, 0, 1, 32, 32, 1]) + sense(2, 0x3a),
    "unit-attention": bytes([6, 0, 0, 0, 0, 8, 8, 1]) + sense(6, 0x28),
    "illegal-sks": bytes([0, 0x28, 0, 0, 0, 0, 0, 1]) + sense(5, 0x24, 0, sks=b"\xc8\x00\x04"),
    "deferred": bytes([0, 0, 0, 0, 2, 1, 1, 1]) + sense(3, 0x11, 0, code=0x71),
    "old-format": bytes([0, 0, 0, 0, 0, 0, 0, 1]) + bytes([0x85, 0, 1, 0]) + bytes(28),
    "atapi-aborted": bytes([7, 0, 0, 0, 3, 4, 4, 0]) + bytes([0x04]) + bytes(31),
    "atapi-not-ready": bytes([5, 0, 0, 0, 0, 4, 4, 0]) + bytes([0x24]) + bytes(31),
}
for name, data in seeds.items():
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
