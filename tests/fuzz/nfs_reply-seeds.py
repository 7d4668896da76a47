#!/usr/bin/env python3
"""Seeds of nfs_reply_fuzz: nfs_reply-seeds.py DIR. Each input is a control byte (bits
0-2 the call: 0 GETATTR, 1 SETATTR, 2 ACCESS, 3 PATHCONF, 4 FSINFO, 5 FSSTAT, 6-7 the
header walk alone; bit 3 version 3; bit 4 a stream; bit 5 the reply's own xid kept; bits
6 and 7 Kerberos and leases for the walk), a byte of mbuf cuts, and one reply laid out
from RFC 1831 (xid, REPLY, MSG_ACCEPTED, a verifier, SUCCESS) with the results of RFC
1094 or RFC 1813. The walk's body words steer it: low bits 0 attributes, 1 an opaque
item, 2 a skip."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)


def w(*v):
    return struct.pack('!%dI' % len(v), *v)


def reply(status, body=b'', verf=b''):
    return w(0x1234, 1, 0, 0, len(verf)) + verf + w(0, status) + body


def fattr3(kind=2):
    return w(kind, 0o755, 2, 0, 0) + w(0, 512, 0, 1024, 0, 0, 0, 7, 0, 2) + w(1600000000, 0) * 3


def fattr2(kind=2):
    return w(kind, 0o40755, 2, 0, 0, 512, 4096, 0, 2, 7, 2) + w(1600000000, 0) * 3


post = w(1) + fattr3()
GETATTR, SETATTR, ACCESS, PATHCONF, FSINFO, FSSTAT, WALK = range(7)
V3, STREAM, KEEPXID, KERB, LEASE = 0x08, 0x10, 0x20, 0x40, 0x80
seeds = {
    'getattr-v3': (GETATTR | V3, reply(0, fattr3())),
    'getattr-v2': (GETATTR, reply(0, fattr2())),
    'getattr-v3-stream': (GETATTR | V3 | STREAM, reply(0, fattr3())),
    'setattr-v3': (SETATTR | V3, reply(0, w(1) + w(0, 512, 1600000000, 0, 1600000000, 0) + post)),
    'setattr-v2': (SETATTR, reply(0, fattr2(1))),
    'setattr-v3-denied': (SETATTR | V3, reply(13, w(0, 0))),
    'access-v3': (ACCESS | V3, reply(0, post + w(0x1f))),
    'pathconf-v3': (PATHCONF | V3, reply(0, post + w(32767, 255, 1, 1, 0, 1))),
    'fsinfo-v3': (FSINFO | V3, reply(0, post + w(32768, 32768, 4096, 32768, 32768, 4096, 8192)
                                     + w(0x100, 0) + w(0, 1) + w(0x1b))),
    'fsstat-v3': (FSSTAT | V3, reply(0, post + w(0, 512000, 0, 307200, 0, 256000, 0, 300, 0, 200, 0, 190, 0))),
    'statfs-v2': (FSSTAT, reply(0, w(8192, 1024, 4000, 3000, 2500))),
    'stale-v3': (GETATTR | V3, reply(70)),
    'trylater-v3': (GETATTR | V3, reply(10008)),
    'other-xid': (GETATTR | V3 | KEEPXID, reply(0, fattr3())),
    'walk-access': (WALK | V3, reply(0, w(0) + b'\x00' * 84 + w(1, 4) + w(0x1f))),
    'walk-denied': (WALK | V3, w(0x1234, 1, 1, 0, 2, 2)),
    'walk-kerb-verf': (WALK | KERB, reply(0, b'', verf=b'\x00' * 12)),
    'walk-lease': (WALK | LEASE, reply(0, w(1, 1, 30, 0, 7))),
}
for name, (ctl, body) in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(bytes([ctl, 0x1b]) + body)
