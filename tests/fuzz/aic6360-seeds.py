#!/usr/bin/env python3
"""Seeds of aic6360_fuzz: aic6360-seeds.py DIR. Byte 0: commands - 1 (bits 0-1) and the
length step (bits 2-7); byte 1: two target bits per command; byte 2: the time-out step
(bits 0-4), the debug trace (0x20), a dump at the end (0x80). Then the target: a byte
answering each selection (bit 7 refuses), 0x5t to reselect as target t when the bus is
free, and per handshake the byte driven followed by a control byte (bit 7: take the
phase in bits 2-0 as MSG/C-D/I-O << 5; 0x70 set: drop the bus; 0x0c: bad parity)."""
import os
import sys

MO, CMD, DI, DO, ST, MI = 0xa0 >> 5, 0x80 >> 5, 0x40 >> 5, 0x00, 0xc0 >> 5, 0xe0 >> 5


def step(byte, phase=None, free=False, parity=False):
    c = 0
    if phase is not None:
        c |= 0x80 | phase
    if free:
        c |= 0x70
    if parity:
        c |= 0x0c
    return bytes([byte, c])


def command(data_phase, n):
    s = b"\x00"                        # selection answered
    s += step(0xc0, CMD)               # IDENTIFY, then COMMAND
    s += b"".join(step(0) for _ in range(9)) + step(0, data_phase)
    s += b"".join(step(i & 0xff) for i in range(n - 1)) + step(0, ST)
    s += step(0, MI)                   # status GOOD
    s += step(0x00, free=True)         # COMMAND COMPLETE
    return s


d = sys.argv[1]
os.makedirs(d, exist_ok=True)
seeds = {
    "read": bytes([0x10, 0, 0]) + command(DI, 44),
    "write": bytes([0x11, 0, 0]) + command(DI, 44) + command(DO, 47),
    "disconnect": bytes([0x10, 0, 0x20]) + b"\x00" + step(0xc0, CMD)
    + b"".join(step(0) for _ in range(9)) + step(0, MI) + step(0x04, free=True)
    + b"\x50" + step(0xc0, DI) + b"".join(step(1) for _ in range(43)) + step(0, ST)
    + step(0, MI) + step(0, free=True),
    "long-message": bytes([0x10, 0, 0]) + b"\x00" + step(0xc0, MI)
    + b"".join(step(b) for b in [1, 7, 1, 2, 3, 4, 5, 6, 7]) + step(0, MO) + step(0, ST),
    "parity": bytes([0x10, 0, 0x80]) + b"\x00" + step(0xc0, CMD, parity=True)
    + b"".join(step(0) for _ in range(9)) + step(0, MI) + step(0x09),
    "refused": bytes([0x13, 0xe4, 0x05]) + b"\x80\x80\x80\x80",
    "bad-phase": bytes([0x10, 0, 0]) + b"\x00" + step(0xc0, 1) + step(0, 3),
}
for name, data in seeds.items():
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
