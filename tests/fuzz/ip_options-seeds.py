#!/usr/bin/env python3
"""Seeds of ip_options_fuzz: ip_options-seeds.py DIR. Each input is one switch byte (bit 0:
accept source routes, bit 1: forward them) and one IPv4 header with options: each option
kind, full and empty, and a few malformed lengths."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)


def header(opts, dst=b'\x0a\x00\x00\x02'):
    opts = opts + b'\0' * (-len(opts) % 4)
    hlen = 20 + len(opts)
    return struct.pack('!BBHHHBBH4s4s', 0x40 | hlen // 4, 0, hlen + 4, 1, 0, 64, 17, 0,
                       b'\xac\x14\x00\x05', dst) + opts + b'\1\2\3\4'


A = b'\xc0\xa8\x01\x01'
seeds = {
    'nop': (0, b'\1\1\1\0'),
    'rr': (0, b'\x07\x0b\x04' + b'\0' * 8),
    'rr-full': (0, b'\x07\x07\x08' + A),
    'lsrr-refused': (0, b'\x83\x07\x04' + A),
    'lsrr-ended': (1, b'\x83\x0b\x0c' + A + A),
    'lsrr-follow': (3, b'\x83\x0b\x04' + A + A),
    'ssrr': (1, b'\x89\x07\x04' + A),
    'ts-only': (0, b'\x44\x0c\x05\x00' + b'\0' * 8),
    'ts-addr': (0, b'\x44\x0c\x05\x01' + b'\0' * 8),
    'ts-prespec': (0, b'\x44\x0c\x05\x03' + A + b'\0' * 4),
    'ts-overflow': (0, b'\x44\x28\x29\xf0' + b'\0' * 36),
    'bad-length': (0, b'\x99\x01'),
    'past-end': (0, b'\x99\x09\0\0'),
}
for name, (sw, opts) in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(bytes([sw]) + header(opts))
