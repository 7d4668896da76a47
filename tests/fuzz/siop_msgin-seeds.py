#!/usr/bin/env python3
"""Seeds of siop_msgin_fuzz: siop_msgin-seeds.py DIR. Byte 0: bit 0 tags, bit 1
synchronous negotiation, bit 2 a write, bit 3 a second command. Then the target's steps
after the command, each an op byte (low four bits) and its operands: 0 extended message
(length byte, code, k, k bytes), 1 data in (n: 1 + 4n bytes), 2 data out (n), 3 status
(byte), 4 DISCONNECT and 5 SAVE DATA POINTER + DISCONNECT (then the reselection: b,
whose bit 4 makes b itself the IDENTIFY byte and bit 5 adds a tag message of tag b & 15,
and a delay), 6 SAVE DATA POINTER, 7 RESTORE POINTERS, 8 IGNORE WIDE RESIDUE (count),
9 MESSAGE REJECT, 10 COMMAND COMPLETE, 11 dropping the bus, 12-15 raw message bytes
(n - 1, then n bytes)."""
import os
import sys

READ = bytes([0x01, 0xff, 0x01, 0x00])	# 1021 + 1 bytes in
DONE = bytes([0x03, 0x00, 0x0a])		# status GOOD, COMMAND COMPLETE

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
seeds = {
    "read": bytes([0x00]) + READ + DONE,
    "write": bytes([0x04, 0x02, 0xff, 0x02, 0x00]) + DONE,
    "sdtr-answer": bytes([0x02, 0x00, 0x03, 0x01, 0x02, 25, 8]) + READ + DONE,
    "sdtr-too-long": bytes([0x02, 0x00, 0xc8, 0x01, 0x17]) + bytes(range(0x17)) + READ + DONE,
    "sdtr-length-15": bytes([0x02, 0x00, 0x0f, 0x01, 0x0e]) + bytes(14) + READ + DONE,
    "sdtr-length-14": bytes([0x02, 0x00, 0x0e, 0x01, 0x0d]) + bytes(13) + READ + DONE,
    "sdtr-length-0": bytes([0x02, 0x00, 0x00, 0x01, 0x00]) + READ + DONE,
    "wdtr": bytes([0x00, 0x00, 0x02, 0x03, 0x01, 0x01]) + READ + DONE,
    "ppr": bytes([0x02, 0x00, 0x06, 0x04, 0x05, 9, 0, 16, 1, 2]) + READ + DONE,
    "disconnect": bytes([0x00, 0x04, 0x80, 0x05]) + READ + DONE,
    "sdp-disconnect-half": bytes([0x00, 0x01, 0x7f, 0x05, 0x80, 0x05, 0x01, 0x80]) + DONE,
    "tagged-two": bytes([0x09, 0x05, 0x21, 0x03, 0x01, 0xff]) + DONE,
    "tagged-wrong-tag": bytes([0x09, 0x04, 0x27, 0x03]) + READ + DONE,
    "bad-identify": bytes([0x00, 0x04, 0x1f, 0x03]) + READ + DONE,
    "restore-pointers": bytes([0x00, 0x01, 0x40, 0x07, 0x01, 0xff]) + DONE,
    "ignore-wide-residue": bytes([0x00]) + READ + bytes([0x08, 0x01]) + DONE,
    "reject": bytes([0x02, 0x09]) + READ + DONE,
    "garbage": bytes([0x00, 0x0c, 0x03, 0x55, 0xaa, 0x99, 0x11]) + READ + DONE,
    "check-condition": bytes([0x00, 0x03, 0x02, 0x0a]),
    "vanishes": bytes([0x00, 0x01, 0x10, 0x0b]),
    # MESSAGE REJECT in the middle of the data, the data going on after it.
    "reject-inside-data": bytes([0x00, 0x01, 0x64, 0x09, 0x01, 0x9a, 0x03, 0x00, 0x0a]),
    # A data phase cut by messages and taken up again without a disconnect.
    "data-resumed-after-a-message": bytes.fromhex(
        "0004030102770280ff0101000000000030000002190801ff0100c5000a010003000a"),
}
for name, data in seeds.items():
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
