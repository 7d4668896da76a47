#!/usr/bin/env python3
"""Seeds of vj_uncompress_fuzz: vj_uncompress-seeds.py DIR. Each packet is a control byte
(bits 0-1: type 0, 0x40, 0x70, 0x80; bit 2 the core with a cut first buffer; bits 3-4 the
data's misalignment), a length byte, a cut byte, then the bytes."""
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


def tcpip(conn, seq=1000, ack=2000, ident=100, data=b'', opts=b''):
    thl = 20 + len(opts)
    tot = 20 + thl + len(data)
    ip = struct.pack('!BBHHHBBH4s4s', 0x45, 0, tot, ident, 0, 64, conn, 0,
                     bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2]))
    ip = ip[:10] + struct.pack('!H', csum(ip)) + ip[12:]
    th = struct.pack('!HHIIBBHHH', 1024, 23, seq, ack, thl // 4 << 4, 0x10, 4096, 0x1234, 0)
    return ip + th + opts + data


def pkt(ctl, body, cut=0xff):
    return bytes([ctl, len(body), cut]) + body


unc = tcpip(0)
seeds = {
    'uncomp-then-ack': pkt(2, unc) + pkt(3, bytes([0x04, 0x12, 0x34, 0x01])),
    'echo-and-data': pkt(2, tcpip(1, data=b'hello')) +
        pkt(3 | 8, bytes([0x4b, 1, 0x12, 0x34]) + b'abcde') + pkt(3, bytes([0x0f, 0x12, 0x34]) + b'xy'),
    'all-fields': pkt(2, unc) + pkt(3 | 16, bytes([0x7f, 0, 0x12, 0x34, 0, 2, 0xbc, 0, 1, 0, 5, 9, 0, 2, 0xbc])),
    'split-core': pkt(2 | 4, unc, 30) + pkt(2 | 4, unc) + pkt(3 | 4, bytes([0x44, 0, 0x12, 0x34, 1]) + b'zz', 5),
    'loss-toss': pkt(2, unc) + pkt(0, b'') + pkt(3, bytes([0x04, 0x12, 0x34, 1])) + pkt(2, unc),
    'options': pkt(2, tcpip(15, opts=bytes([1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2]))) +
        pkt(3, bytes([0x48, 15, 0, 1, 0, 1, 0x2c])),
}
for name, data in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)
