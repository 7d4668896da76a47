#!/usr/bin/env python3
"""Seeds of ip_pcbopts_fuzz: ip_pcbopts-seeds.py DIR. Each input is one placement byte (the
room left behind the body in its mbuf) and an IP_OPTIONS body: source routes of one and
more hops, record route, no-ops, the 40-byte limit and a few malformed lengths."""
import os
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
A = bytes([192, 168, 1, 1])
B = bytes([10, 0, 0, 7])
seeds = {
    'lsrr-one-hop': b'\x83\x07\x04' + A + b'\x00',
    'ssrr-two-hops': b'\x01\x89\x0b\x04' + A + B,
    'two-routes': b'\x83\x07\x04' + A + b'\x89\x07\x04' + B + b'\x00\x00',
    'rr': b'\x07\x0b\x04' + b'\0' * 8 + b'\x00',
    'nops-40': b'\x01' * 40,
    'nops-44': b'\x01' * 44,
    'odd-length': b'\x01\x01\x01\x01\x01\x01',
    'length-1': b'\x07\x01\x00\x00',
    'short-route': b'\x83\x06\x04\x01\x02\x03\x00\x00',
    'empty': b'',
}
for name, body in seeds.items():
    for lead in (0, 255):
        with open(os.path.join(d, '%s-%d' % (name, lead)), 'wb') as f:
            f.write(bytes([lead]) + body)
