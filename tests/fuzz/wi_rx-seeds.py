#!/usr/bin/env python3
"""Seeds of wi_rx_fuzz: a firmware-and-mode byte, then {kind, length, bytes} records of
RX buffers (a data frame, a bad-CRC one, a dat_len of 2030) and INFO buffers (counters with
length words 0 and 5, link status 1 and 4, Lucent and Intersil scan results)."""
import os
import struct
import sys


def rec(kind, b):
    return bytes([kind]) + struct.pack('<H', len(b)) + b


def rx(status=0, dat_len=8, body=b'\xaa\xaa\x03\x00\x00\x00\x08\x00'):
    h = struct.pack('<HHHBBBBBBH', status, 1, 2, 5, 60, 110, 0, 0, 0, 0)
    wh = bytes([0x08, 0x02, 0, 0]) + bytes(6) + bytes([2, 0xaa, 0xbb, 0xcc, 0xdd, 1]) + bytes(6) + bytes(2)
    h += wh + bytes(6) + struct.pack('<H', dat_len) + bytes(14)
    return h + body


def info(typ, words, length=None):
    if length is None:
        length = len(words) + 1
    return struct.pack('<HH', length, typ) + b''.join(struct.pack('<H', w) for w in words)


def scan(n, size, hdr=b''):
    r = b''
    for i in range(n):
        e = struct.pack('<HHH', 6, 10, 50) + bytes([2, 0, 0, 0, 0, i]) + struct.pack('<HHH', 100, 1, 4) + b'ap%02d' % i
        r += e + bytes(size - len(e))
    body = hdr + r
    return struct.pack('<HH', (len(body) + 2) // 2, 0xF101) + body


def main(out):
    os.makedirs(out, exist_ok=True)
    seeds = {
        'sta_data': bytes([0]) + rec(0, rx()),
        'badcrc_monitor': bytes([1 | 12]) + rec(0, rx(status=1)),
        'long_body': bytes([1]) + rec(0, rx(dat_len=2030)),
        'counters': bytes([1]) + rec(1, info(0xF100, list(range(21)), 0)) + rec(1, info(0xF100, [0xF123] * 4, 5)),
        'link': bytes([0]) + rec(1, info(0xF200, [1])) + rec(1, info(0xF200, [4])),
        'scan_lucent': bytes([0]) + rec(1, scan(3, 50)),
        'scan_intersil': bytes([1]) + rec(1, scan(31, 62, struct.pack('<HH', 0, 2))),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
