#!/usr/bin/env python3
"""Seeds of ip6_pktopts_fuzz: ip6_pktopts-seeds.py DIR. Each input is one control byte
(bit 0 the mode: control chain or option records; bit 1 super-user; bits 2-3 the socket:
UDP, raw 253, ICMPv6, raw of every protocol; bits 4-5 the destination; bit 6 IPV6_V6ONLY
off) and either one control chain (messages of a 16-byte head and data, aligned to 8) or
option records (selector: bits 0-1 level 41/58/socket/17, bit 7 get; name; length; value)."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
ME = bytes.fromhex('20010db8000000000000000000000001')
HOP = bytes.fromhex('20010db8000000000000000000000005')


def cmsg(typ, data, level=41, length=None):
    if length is None:
        length = 16 + len(data)
    m = struct.pack('<IiiI', length, level, typ, 0) + data
    return m + b'\0' * (-len(m) % 8)


def i32(v):
    return struct.pack('<i', v)


def rec(level, name, value, get=False):
    return bytes([level | (0x80 if get else 0), name, len(value)]) + value


seeds = {
    'pktinfo': cmsg(19, ME + struct.pack('<I', 1)),
    'pktinfo-any-if': cmsg(19, b'\0' * 16 + struct.pack('<I', 1)),
    'hoplimit': cmsg(20, i32(5)),
    'nexthop': cmsg(21, struct.pack('<BBHI16sI', 28, 24, 0, 0, HOP, 0)),
    'hopopts': cmsg(22, bytes([0, 0, 1, 4, 0, 0, 0, 0])),
    'dstopts': cmsg(23, bytes([0, 0, 1, 4, 0, 0, 0, 0])),
    'rthdr': cmsg(24, bytes([0, 2, 0, 1, 0, 0, 0, 0]) + HOP),
    'dst-rthdr-dst': cmsg(23, bytes([0, 0, 1, 4, 0, 0, 0, 0])) +
        cmsg(24, bytes([0, 2, 0, 1, 0, 0, 0, 0]) + HOP) +
        cmsg(23, bytes([0, 0, 1, 4, 0, 0, 0, 0])),
    'short-head': struct.pack('<Iii', 8, 41, 20),
    'other-level': cmsg(2, i32(1), level=0xffff),
    'unknown': cmsg(99, i32(1)),
}
for ctl, name in [(0x00, 'udp'), (0x06, 'raw-priv'), (0x0a, 'icmp-priv'), (0x12, 'udp-ll')]:
    for k, v in seeds.items():
        with open(os.path.join(d, f'{name}-{k}'), 'wb') as f:
            f.write(bytes([ctl]) + v)

opts = {
    'hops': rec(0, 4, i32(7)), 'recvdstaddr': rec(0, 7, i32(1)),
    'mif': rec(0, 9, i32(1)), 'mhops': rec(0, 10, i32(3)), 'mloop': rec(0, 11, i32(0)),
    'join': rec(0, 12, bytes.fromhex('ff020000000000000000000000000001') + struct.pack('<I', 0)),
    'join-leave': rec(0, 12, bytes.fromhex('ff050000000000000000000000000001') + struct.pack('<I', 1)) +
        rec(0, 13, bytes.fromhex('ff050000000000000000000000000001') + struct.pack('<I', 1)),
    'portrange': rec(0, 14, i32(2)), 'pktinfo': rec(0, 19, i32(1)), 'hoplimit': rec(0, 20, i32(1)),
    'hopopts': rec(0, 22, i32(1)), 'dstopts': rec(0, 23, i32(1)), 'rthdr': rec(0, 24, i32(1)),
    'pktoptions': rec(0, 25, cmsg(20, i32(9)) + cmsg(22, bytes([0, 0, 1, 4, 0, 0, 0, 0]))),
    'pktoptions-empty': rec(0, 25, b''),
    'checksum': rec(0, 26, i32(2)), 'checksum-odd': rec(0, 26, i32(3)),
    'v6only': rec(0, 27, i32(0)), 'policy': rec(0, 28, b'\0' * 8),
    'translated': rec(0, 29, i32(1)), 'minmtu': rec(0, 42, i32(1)),
    'mrt': rec(0, 102, b'\0' * 8), 'icmp-filter': rec(1, 1, b'\xff' * 32),
    'gets': b''.join(rec(0, n, b'', get=True) for n in (4, 9, 10, 11, 14, 25, 26, 27)),
}
for ctl, name in [(0x01, 'udp'), (0x07, 'raw-priv'), (0x0b, 'icmp-priv'), (0x41, 'udp-dual')]:
    for k, v in opts.items():
        with open(os.path.join(d, f'opt-{name}-{k}'), 'wb') as f:
            f.write(bytes([ctl]) + v)
