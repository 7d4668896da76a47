#!/usr/bin/env python3
"""Seeds of siop_msg_fuzz: siop_msg-seeds.py DIR. Byte 0: bits 0-1 the clock (250, 125,
62, 100), bit 2 an Ultra3 chip, bits 4-5 the routine (SDTR, WDTR, PPR, IWR); 1 the
maximum offset; 2 the target state; 3 its flags; 4 the identity word's SCNTL3; 5 the
current descriptor; then the message-in buffer."""
import os
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
seeds = {
    "sdtr-ours-period10": bytes([0x01, 16, 3, 0x01, 3, 0, 1, 3, 1, 10, 8]),
    "sdtr-target-offset0": bytes([0x01, 16, 5, 0x01, 3, 0, 1, 3, 1, 25, 0]),
    "sdtr-target-fast": bytes([0x02, 31, 1, 0x03, 3, 0, 1, 3, 1, 9, 63]),
    "wdtr-exp2": bytes([0x11, 16, 2, 0x03, 3, 0, 1, 2, 3, 2]),
    "wdtr-target": bytes([0x11, 16, 5, 0x02, 3, 0, 1, 2, 3, 1]),
    "ppr-dt": bytes([0x22, 31, 4, 0x0a, 3, 0, 1, 6, 4, 9, 0, 31, 1, 2]),
    "ppr-nodt": bytes([0x22, 31, 4, 0x0a, 3, 0, 1, 6, 4, 10, 0, 16, 1, 0]),
    "iwr-wide": bytes([0x31, 16, 5, 0x10, 3, 2, 0x23, 1]),
    "iwr-first": bytes([0x31, 16, 5, 0x10, 3, 0, 0x23, 1]),
}
for name, data in seeds.items():
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
