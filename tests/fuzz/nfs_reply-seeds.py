#!/usr/bin/env python3
"""Seeds of nfs_reply_fuzz: nfs_reply-seeds.py DIR. Each input is one control byte (bit 0
version 3, bit 1 Kerberos, bit 2 leases, bits 3-7 the mbuf cuts) and one reply laid out
from RFC 1831 (xid, REPLY, MSG_ACCEPTED, a verifier, SUCCESS) with an NFS status and a
body whose words steer the walk: low bits 0 attributes, 1 an opaque item, 2 a skip."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)


def w(*v):
    return struct.pack('!%dI' % len(v), *v)


def reply(status, body=b'', verf=b''):
    return w(0x1234, 1, 0, 0, len(verf)) + verf + w(0, status) + body


seeds = {
    'getattr-v3': (1, reply(0, w(0) + b'\x00' * 84)),
    'getattr-v2': (0, reply(0, w(0) + b'\x00' * 68)),
    'access-v3': (1, reply(0, w(0) + b'\x00' * 84 + w(1, 4) + w(0x1f))),
    'readlink': (1 | 0x18, reply(0, w(1, 5) + b'hello\0\0\0')),
    'pathconf': (1, reply(0, w(2 | (6 << 2)) + w(32767, 255, 1, 1, 0, 1))),
    'fsstat-skip': (1 | 0x28, reply(0, w(2 | (13 << 2)) + b'\x01' * 52)),
    'stale': (1, reply(70, w(0) + b'\x00' * 84)),
    'denied': (1, w(0x1234, 1, 1, 0, 2, 2)),
    'kerb-verf': (3, reply(0, b'', verf=b'\x00' * 12)),
    'lease': (5, reply(0, w(1, 1, 30, 0, 7))),
}
for name, (ctl, body) in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(bytes([ctl]) + body)
