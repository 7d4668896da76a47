#!/usr/bin/env python3
"""Seeds of ip_reass_fuzz: ip_reass-seeds.py DIR. Each input is one control byte (low 7
bits: where the data is cut into a second mbuf; 0x80: drain now and then) and one IPv4
packet. The queues persist across inputs, so pieces of one datagram in different
seeds meet."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)


def csum(b):
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return (~s) & 0xffff


def frag(off, payload, mf, ident=0x1234, opts=b'', proto=17, src=b'\x0a\x00\x00\x01'):
    opts = opts + b'\0' * (-len(opts) % 4)
    hlen = 20 + len(opts)
    h = struct.pack('!BBHHHBBH4s4s', 0x40 | hlen // 4, 0, hlen + len(payload), ident,
                    (off // 8) | (0x2000 if mf else 0), 64, proto, 0, src,
                    b'\x0a\x00\x00\x02') + opts
    h = h[:10] + struct.pack('!H', csum(h)) + h[12:]
    return h + payload


data = bytes(range(256)) * 40
seeds = {
    'first': b'\x40' + frag(0, data[:512], True),
    'middle': b'\x10' + frag(512, data[512:1024], True),
    'last': b'\x7f' + frag(1024, data[1024:1100], False),
    'overlap': b'\x20' + frag(504, data[504:520], True),
    'duplicate-first': b'\x00' + frag(0, data[:512], True),
    'bad-length': b'\x00' + frag(8, data[:12], True),
    'options': b'\x30' + frag(0, data[:64], True, ident=0x99, opts=b'\x94\x04\0\0\x07\x07\x04'),
    'options-last': b'\x30' + frag(64, data[:40], False, ident=0x99, opts=b'\x94\x04\0\0'),
    'big-first': b'\x05' + frag(0, data[:8000], True, ident=0x77),
    'near-limit': b'\x05' + frag(65528, data[:8], False, ident=0x77),
    'drain': b'\x80' + frag(16, data[:64], True, ident=0x55, proto=6),
    'trailing-bytes': b'\x01' + frag(0, data[:16], True, ident=0x66) + b'extra',
}
for name, blob in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(blob)
