#!/usr/bin/env python3
"""Seeds of serial_input_fuzz: serial_input-seeds.py DIR. Byte 0: bit 0 compression on,
bit 1 automatic compression, bit 2 the abort sequence armed, bit 3 CLOCAL off, bit 4 no
carrier, bit 5 error marks; byte 1 seeds the marks; then the characters of the line."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
END, ESC = 0xc0, 0xdb


def slip(body):
    out = bytearray([END])
    for c in body:
        if c == END:
            out += bytes([ESC, 0xdc])
        elif c == ESC:
            out += bytes([ESC, 0xdd])
        else:
            out.append(c)
    out.append(END)
    return bytes(out)


def csum(b):
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return (~s) & 0xffff


def tcpip(proto=6, data=b''):
    tot = 40 + len(data)
    ip = struct.pack('!BBHHHBBH4s4s', 0x45, 0, tot, 7, 0, 64, proto, 0,
                     bytes([192, 0, 2, 2]), bytes([192, 0, 2, 1]))
    ip = ip[:10] + struct.pack('!H', csum(ip)) + ip[12:]
    th = struct.pack('!HHIIBBHHH', 1024, 80, 1, 1, 0x50, 0x10, 8192, 0x1234, 0)
    return ip + th + data


unc = bytearray(tcpip())
unc[0] = 0x75
unc[9] = 0
seeds = {
    'plain': bytes([0, 0]) + slip(tcpip(17, b'hello')) + slip(bytes([END, ESC, 1, 2])),
    'escapes': bytes([0, 0]) + bytes([END, 1, ESC, 0xdc, 2, ESC, 0xdd, 0xdc, END, ESC, END]),
    'vj': bytes([1, 0]) + slip(bytes(unc)) + slip(bytes([0x04, 0x12, 0x34, 0x01])) +
        slip(bytes([0x4b, 0, 0x12, 0x34]) + b'abc'),
    'autocomp': bytes([2, 0]) + slip(bytes([0x84, 0x12, 0x34, 1])) + slip(bytes(unc)) +
        slip(bytes([0x80 | 0x0f, 0x12, 0x34]) + b'zz'),
    'abort': bytes([4, 0]) + bytes([0x1b, 0x1b, 0x1b]) + slip(tcpip(17)),
    'marks': bytes([0x21, 0x5a]) + slip(bytes(unc)) * 4 + slip(tcpip(17, bytes(300))),
    'long': bytes([0, 0]) + bytes([END]) + bytes([0x45]) * 1950 + bytes([END]) + slip(tcpip(17)),
    'nocarrier': bytes([0x18, 0]) + slip(tcpip(17)),
}
for name, data in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)
