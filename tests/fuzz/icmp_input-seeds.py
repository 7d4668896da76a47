#!/usr/bin/env python3
"""Seeds of icmp_input_fuzz: icmp_input-seeds.py DIR. Each input is a switch byte (bits
0-1 the receiving interface, 2 mask replies, 3 redirects, 4 sender 0.0.0.0, 5 to all
ones, 6 keep the sum as given), a cut byte and one ICMP message (sum made good by the
target): an echo, a timestamp, mask requests, reports quoting UDP and TCP (one with a
60-byte quoted header), a need-fragment report, a redirect, a time exceeded."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)


def quoted(proto, hl=5, total=1500, dst=b'\xc0\x00\x02\x05'):
    opts = b'\1' * ((hl - 5) * 4)
    return struct.pack('!BBHHHBBH4s4s', 0x40 | hl, 0, total, 1, 0, 64, proto, 0,
                       b'\x0a\x00\x00\x01', dst) + opts + b'\x04\xd2\x00\x35\x11\x22\x33\x44'


def msg(t, code, word=b'\0\0\0\0', rest=b''):
    return struct.pack('!BBH', t, code, 0) + word + rest


seeds = {
    'echo': (0x00, 0x00, msg(8, 0, b'\x12\x34\x00\x01', b'hello')),
    'echo-broadcast': (0x20, 0x55, msg(8, 0, b'\x12\x34\x00\x02', b'x' * 40)),
    'timestamp': (0x01, 0x00, msg(13, 0, b'\0\1\0\1', b'\0' * 12)),
    'mask': (0x04, 0x00, msg(17, 0, b'\0\1\0\1', b'\0' * 4)),
    'mask-from-zero': (0x34, 0x00, msg(17, 0, b'\0\1\0\1', b'\0' * 4)),
    'port-unreach-udp': (0x00, 0xff, msg(3, 3, rest=quoted(17))),
    'port-unreach-long-quote': (0x00, 0xaa, msg(3, 3, rest=quoted(17, hl=15))),
    'needfrag-tcp': (0x00, 0x00, msg(3, 4, b'\0\0\x05\x00', quoted(6))),
    'needfrag-old-router': (0x00, 0x00, msg(3, 4, rest=quoted(6, dst=b'\x0a\x00\x02\x05'))),
    'redirect': (0x08, 0x00, msg(5, 1, b'\x0a\x00\x00\xfd', quoted(6))),
    'timxceed': (0x02, 0x00, msg(11, 0, rest=quoted(6))),
    'bad-sum': (0x40, 0x00, msg(8, 0, b'\0\0\0\0')),
}
for name, (flags, cuts, body) in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(bytes([flags, cuts]) + body)
