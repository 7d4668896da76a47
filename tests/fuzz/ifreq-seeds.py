#!/usr/bin/env python3
"""Seeds of ifreq_fuzz: ifreq-seeds.py DIR. Each input is records of 6 control bytes
(selector: low 2 bits lo0/lo1/te0/name from the record, 4 super-user, 8 no process, 0x80
raw number; index into the request table; the raw number; 0x80 in the last byte puts a
user buffer address into the record) and 144 record bytes."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)


def rec(sel, idx, where=0, name=b'', body=b'', raw=0):
    head = bytes([sel, idx]) + struct.pack('<I', raw)[:3] + bytes([where])
    r = (name.ljust(16, b'\0') + body).ljust(144, b'\0')
    return head + r[:144]


seeds = {
    'flags': rec(4, 4, body=struct.pack('<H', 0xffff)) + rec(4, 5) +
    rec(2 | 4, 4, body=struct.pack('<H', 1)),
    'user-flags': rec(0, 4, body=struct.pack('<H', 0xffff)),
    'list': rec(4, 16, 0x80) + rec(4, 8, 0x81),
    'clone': rec(3 | 4, 34, name=b'lo7') + rec(3 | 4, 33, name=b'lo7') + rec(3, 34, name=b'lo9'),
    'clone-names': rec(4, 32, 0x80, body=struct.pack('<ii', 0, 4)),
    'media': rec(2 | 4, 21, 0x80, body=struct.pack('<iiiiiI', 0, 0, 0, 0, 4, 0)),
    'caps': rec(2 | 4, 29, body=struct.pack('<QQ', 0, 0)) + rec(2 | 4, 30),
    'mtu': rec(1 | 4, 37, body=struct.pack('<i', 65961)) + rec(2 | 4, 37, body=struct.pack('<i', 9000)),
    'zero-data': rec(4, 39) + rec(0, 39),
    'multi': rec(2 | 4, 18, body=bytes([16, 2, 0, 0, 224, 0, 0, 1])) +
    rec(2 | 4, 19, body=bytes([16, 2, 0, 0, 224, 0, 0, 1])),
    'unterminated': rec(3 | 4, 5, name=b'abcdefghijklmnopqrst'),
}
for name, data in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)
