#!/usr/bin/env python3
"""Seeds of wlan_input_fuzz: wlan_input-seeds.py DIR. Each input is a mode byte (mode
index 0-4: IBSS, station, demo, access point, monitor; 0x80 FH PHY; 0x40 and bits 3-6
retune), a state byte (0-4), a control byte (1 WEP on, 2-4 transmit key, 8 CRC attached,
0x10 active scan, 0x20 keys set, 0x40 debug, 0x80 simplex), a byte of split sizes, then
the frame."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
me = bytes([0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e])
ap = bytes([0x00, 0x11, 0x22, 0x33, 0x44, 0x55])
bc = b'\xff' * 6


def hdr(fc0, fc1, a1, a2, a3, seq=0, dur=0):
    return bytes([fc0, fc1]) + struct.pack('<H', dur) + a1 + a2 + a3 + struct.pack('<H', seq << 4)


def el(i, b):
    return bytes([i, len(b)]) + b


rates = el(1, bytes([0x82, 0x84, 0x8b, 0x96]))
xrates = el(50, bytes([12, 18, 24, 36, 48, 72, 96, 108]))
ssid = el(0, b'vorlix-net')
beacon = bytes(8) + struct.pack('<HH', 100, 0x0011) + ssid + rates + el(3, b'\x01') + \
    el(5, bytes([0, 1, 0, 0])) + el(42, b'\x00') + xrates
snap = bytes([0xaa, 0xaa, 3, 0, 0, 0, 8, 0]) + bytes(range(40))
seeds = {
    'beacon-scan': (1, 1, 0x10, 0, hdr(0x80, 0, bc, ap, ap) + beacon),
    'probe-resp-fh': (0x81, 1, 0, 0x5a, hdr(0x50, 0, me, ap, ap) + bytes(12) + ssid + rates +
                      el(2, bytes([100, 0, 1, 2, 3]))),
    'auth-open-ap': (3, 4, 0, 0, hdr(0xb0, 0, me, ap, me) + struct.pack('<HHH', 0, 1, 0)),
    'auth-shared-ap': (3, 4, 0x21, 0, hdr(0xb0, 0, me, ap, me) + struct.pack('<HHH', 1, 3, 0) +
                       el(16, bytes(128))),
    'auth-sta': (1, 2, 0x21, 3, hdr(0xb0, 0, me, ap, ap) + struct.pack('<HHH', 1, 2, 0) +
                 el(16, bytes(range(128)))),
    'assoc-req': (3, 4, 0, 0, hdr(0x00, 0, me, ap, me) + struct.pack('<HH', 1, 10) + ssid + rates),
    'reassoc-req': (3, 4, 0, 0, hdr(0x20, 0, me, ap, me) + struct.pack('<HH', 1, 10) + ap + ssid +
                    rates + xrates),
    'assoc-resp': (1, 3, 0, 0, hdr(0x10, 0, me, ap, ap) + struct.pack('<HHH', 1, 0, 0xc001) + rates),
    'probe-req-ap': (3, 4, 0, 0, hdr(0x40, 0, bc, ap, bc) + el(0, b'') + rates),
    'deauth': (1, 4, 0, 0, hdr(0xc0, 0, me, ap, ap) + b'\x02\x00'),
    'disassoc-ap': (3, 4, 0, 0, hdr(0xa0, 0, me, ap, me) + b'\x08\x00'),
    'data-fromds': (1, 4, 0x80, 0x11, hdr(0x08, 0x02, me, ap, ap, 5) + snap),
    'data-tods-ap': (3, 4, 0, 0, hdr(0x08, 0x11, me, ap, bc, 6) + snap),
    'data-ibss': (0, 4, 0, 0, hdr(0x08, 0x00, me, ap, ap, 7) + bytes(30)),
    'data-wep': (1, 4, 0x21, 0, hdr(0x08, 0x42, me, ap, ap, 8) + bytes([1, 2, 3, 0]) + bytes(44)),
    'data-fcs': (1, 4, 8, 0, hdr(0x08, 0x02, me, ap, ap, 9) + snap + bytes(4)),
    'pspoll': (3, 4, 0x40, 0, hdr(0xa4, 0x10, me, ap, me, 0, 0xc001)[:16]),
    'rts-monitor': (4, 4, 0, 0, hdr(0xb4, 0, me, ap, me)[:16]),
    'short': (1, 4, 0, 0, bytes([0x08, 0x02, 0, 0])),
}
for name, (m, s, c, cuts, frame) in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(bytes([m, s, c, cuts]) + frame)
