#!/usr/bin/env python3
"""Seeds of smc91cxx_rx_fuzz: a control byte (packets waiting, promiscuous) and packet
memory: good even and odd frames, a bad-CRC status, counts of 4 and 2047, and an own
frame heard back in promiscuous mode."""
import os
import struct
import sys

MAC = bytes([0x00, 0x80, 0x0f, 0x01, 0x02, 0x03])


def packet(frame, status=0, count=None):
    even = len(frame) & ~1
    if count is None:
        count = even + 6
        if len(frame) & 1:
            status |= 0x1000
    body = frame[:even]
    ctl = bytes([frame[-1], 0x20]) if len(frame) & 1 else bytes(2)
    p = struct.pack('<HH', status, count) + body + ctl
    return p + bytes(2048 - len(p))


def frame(n, src=b'\x02\x00\x00\x00\x00\x07'):
    return MAC + src + bytes((i * 7) & 0xff for i in range(n - 12))


def main(out):
    os.makedirs(out, exist_ok=True)
    seeds = {
        'one': bytes([0]) + packet(frame(64)),
        'odd': bytes([0]) + packet(frame(65)),
        'four': bytes([3]) + b''.join(packet(frame(60 + i * 301)) for i in range(4)),
        'badcrc': bytes([1]) + packet(frame(100), status=0x2000) + packet(frame(100)),
        'tiny': bytes([0]) + packet(frame(64), count=4),
        'huge': bytes([0]) + packet(frame(64), count=2047),
        'echo': bytes([0x80]) + packet(frame(80, src=MAC)),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
