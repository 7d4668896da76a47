#!/usr/bin/env python3
"""Seeds of serial_input_fuzz: serial_input-seeds.py DIR. Byte 0: bit 7 PPP (else SLIP),
bit 3 CLOCAL off, bit 4 no carrier, bit 5 error marks; for SLIP bit 0 compression on, bit 1
automatic compression, bit 2 the abort sequence armed; for PPP bit 0 refuse frames without
address and control, bit 1 refuse VJ, bit 2 log raw input, bit 6 a full receive map; byte 1
seeds the marks; then the characters of the line."""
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


def fcs16(b):
    fcs = 0xffff
    for c in b:
        fcs ^= c
        for _ in range(8):
            fcs = (fcs >> 1) ^ 0x8408 if fcs & 1 else fcs >> 1
    return fcs


def hdlc(body):
    f = (~fcs16(body)) & 0xffff
    out = bytearray([0x7e])
    for c in body + bytes([f & 0xff, f >> 8]):
        if c < 0x20 or c in (0x7d, 0x7e):
            out += bytes([0x7d, c ^ 0x20])
        else:
            out.append(c)
    out.append(0x7e)
    return bytes(out)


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
vjunc = bytearray(tcpip())
vjunc[9] = 0
seeds.update({
    'ppp-lcp': bytes([0x80, 0]) + hdlc(bytes([0xff, 3, 0xc0, 0x21, 1, 1, 0, 4])),
    'ppp-ip': bytes([0x80, 0]) + hdlc(bytes([0xff, 3, 0, 0x21]) + tcpip(17, b'x')),
    'ppp-vj': bytes([0x80, 0]) + hdlc(bytes([0xff, 3, 0, 0x2f]) + bytes(vjunc)) +
        hdlc(bytes([0xff, 3, 0, 0x2d, 0x04, 0x12, 0x34, 0x01])),
    'ppp-acfc-pfc': bytes([0x80, 0]) + hdlc(bytes([0x21]) + tcpip(17)) + hdlc(bytes([0xc0, 0x21, 5, 1, 0, 4])),
    'ppp-escape-flag': bytes([0x80, 0]) + bytes([0x7e, 0xff, 0x7d, 0x7e]) + hdlc(bytes([0xff, 3, 0xc0, 0x21, 9, 9, 0, 4])),
    'ppp-marks': bytes([0xa4, 0x33]) + hdlc(bytes([0xff, 3, 0, 0x21]) + tcpip(17, bytes(600))) * 3,
    'ppp-reject': bytes([0x83, 0]) + hdlc(bytes([0x21]) + tcpip(17)) + hdlc(bytes([0xff, 3, 0, 0x2d, 4, 1, 2, 1])),
})
for name, data in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)
