#!/usr/bin/env python3
"""Seeds of elink3_rx_fuzz: a control byte (family, FIFO diagnostic) and receive
records (status word, byte count over 8, bytes): good frames, an incomplete status, a
CRC error, a runt length and the 11-bit maximum."""
import os
import struct
import sys

MAC = bytes([0x00, 0x60, 0x08, 0x0a, 0x0b, 0x0c])


def record(status, body):
    body = body + bytes((-len(body)) % 8)
    return struct.pack('<HB', status, len(body) // 8) + body


def frame(n):
    return MAC + bytes([2, 0, 0, 0, 0, 7]) + bytes((i * 7) & 0xff for i in range(n - 12))


def main(out):
    os.makedirs(out, exist_ok=True)
    seeds = {
        'good': b'\x00' + record(64, frame(64)) + record(1514, frame(1514)[:2040]),
        'rr': b'\x01' + record(100, frame(100)),
        'errors': b'\x00' + record(0x4000 | 0x2800 | 64, frame(64)) + record(0x8000, b''),
        'runt': b'\x00' + record(5, frame(16)),
        'max': b'\x02' + record(0x7ff, frame(64)),
        'overrun': b'\x04' + record(64, frame(64)) + record(64, frame(64)),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
