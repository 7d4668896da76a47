#!/usr/bin/env python3
"""Seeds of icmp6_input_fuzz: icmp6_input-seeds.py DIR. Each input is one control byte
(bits 0-1 node information 0, 1, 3 or 5; bit 2 forwarding; bit 3 from the registered
router fe80::1:1; bit 4 to ff02::1; bit 5 size reports validated; bits 6-7 chain cuts) and
the ICMPv6 message (its checksum is made by the harness). Every type of the input table is
seeded, errors with quoted packets of several shapes, node-information queries of each
query type and code, and redirects from the router with and without options."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
ME = bytes.fromhex('fe80000000000000025064fffe000001')
PEER = bytes.fromhex('fe800000000000000011' '22fffe334455')
G = bytes.fromhex('20010db8000600000000000000000001')
FAR = bytes.fromhex('20010db8000700000000000000000001')
n = 0


def seed(ctl, msg):
    global n
    with open(os.path.join(d, 'seed%03d' % n), 'wb') as f:
        f.write(bytes([ctl]) + msg)
    n += 1


def ip6(src, dst, nxt, payload, flow=0):
    return struct.pack('!IHBB16s16s', 0x60000000 | flow, len(payload), nxt, 64, src, dst) + payload


UDP = struct.pack('!HHHH', 1234, 53, 8, 0)
quotes = {
    'udp': ip6(G, FAR, 17, UDP),
    'hbh': ip6(G, FAR, 0, bytes([17, 0, 1, 4, 0, 0, 0, 0]) + UDP),
    'rthdr': ip6(G, FAR, 43, bytes([17, 4, 0, 1, 0, 0, 0, 0]) + FAR + G + UDP),
    'frag0': ip6(G, FAR, 44, bytes([17, 0, 0, 0, 0, 0, 0, 1]) + UDP),
    'frag8': ip6(G, FAR, 44, bytes([17, 0, 0, 8, 0, 0, 0, 1]) + UDP),
    'ah': ip6(G, FAR, 51, bytes([17, 1, 0, 0]) + bytes(4) + UDP),
    'short': ip6(G, FAR, 17, b'')[:40],
}
for t, codes in ((1, range(6)), (2, (0,)), (3, (0, 1, 2)), (4, (0, 1, 2, 3)), (100, (0,))):
    for c in codes:
        for q in quotes.values():
            param = 1280 if t == 2 else 0
            seed(0x20 if t == 2 else 0, struct.pack('!BBHI', t, c, 0, param) + q)
seed(0, bytes([1, 0, 0, 0]) + bytes(3))  # seven bytes
seed(0, struct.pack('!BBHHH', 128, 0, 0, 1, 1) + b'ping')
seed(0x10, struct.pack('!BBHHH', 128, 0, 0, 1, 2) + b'x' * 1500)
seed(0, struct.pack('!BBHHH', 128, 1, 0, 1, 1))
seed(0, struct.pack('!BBHHH', 129, 0, 0, 1, 1))
for t in (130, 131, 132):
    seed(0, struct.pack('!BBHHH', t, 0, 0, 1000, 0) + bytes(4) + ME)
seed(0, bytes([133, 0, 0, 0]) + bytes(4) + bytes([1, 1]) + bytes(6))
seed(8, bytes([134, 0, 0, 0, 64, 0, 0, 30]) + bytes(8))
seed(0, bytes([135, 0, 0, 0]) + bytes(4) + ME + bytes([1, 1, 2, 0, 0, 0, 0, 1]))
seed(0, bytes([136, 0, 0, 0, 0x60, 0, 0, 0]) + PEER + bytes([2, 1, 2, 0, 0, 0, 0, 1]))
for opts in (b'', bytes([2, 1, 2, 0, 0, 0, 0, 0x99]),
             bytes([2, 1, 2, 0, 0, 0, 0, 0x99, 4, 6]) + bytes(6) + quotes['udp'],
             bytes([2, 2]) + bytes(14), bytes([2, 0]) + bytes(6)):
    for tgt in (bytes.fromhex('fe800000000000000000000000000099'), FAR):
        seed(8, bytes([137, 0, 0, 0]) + bytes(4) + tgt + FAR + opts)
seed(0, bytes([138, 0, 0, 0]) + bytes(12))
# Node information: each query type and subject code, the who-are-you query.
for ni in (1, 3):
    ctl = ni
    for qtype in (0, 1, 2, 3, 7):
        for code, subj in ((0, ME), (0, b''), (1, bytes([4]) + b'host' + bytes(2)),
                           (1, b''), (2, bytes(4)), (1, bytes([4]) + b'HOST' + bytes(2))):
            flags = 0x3e if qtype == 3 else 0
            seed(ctl, struct.pack('!BBHHH', 139, code, 0, qtype, flags) + bytes(range(8)) + subj)
    seed(ctl | 0x10, struct.pack('!BBHHH', 139, 1, 0, 0, 0) + bytes(8))
seed(3, struct.pack('!BBHHH', 139, 0, 0, 0, 0) + bytes(4))  # who-are-you
seed(2, struct.pack('!BBHHH', 139, 0, 0, 0, 0) + bytes(4))
seed(0, struct.pack('!BBHHH', 140, 0, 0, 2, 0) + bytes(12))
for t in (150, 200, 201, 255):
    seed(0, bytes([t, 0, 0, 0]) + bytes(12))
