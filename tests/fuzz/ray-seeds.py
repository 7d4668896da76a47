#!/usr/bin/env python3
"""Seeds of the ray fuzz targets. ray_recv_fuzz: a flags byte (link0, infrastructure),
then records: a fragment record is CCS (low 6 bits + 64), 0x00, buffer (2), length (2),
link, total (2), a count and that many ring bytes; an interrupt record is CCS, 0x80 |
(0x20: code 0x80 + low bits, else a code byte follows) | (0x40: an index byte follows).
Seeds: one data frame, a frame wrapping at the ring's end in two fragments, an
authentication request, network events and a bad index. ray_ioctl_fuzz: operations
(low nibble) with their bytes: parameter set and get, names, flags, media, groups, faults."""
import os
import struct
import sys

SNAP = bytes([0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00])
MAC = bytes([0x00, 0x00, 0x8f, 0x12, 0x34, 0x56])
PEER = bytes([0x02, 0x00, 0x00, 0x00, 0x00, 0x07])
BSS = bytes([0x02, 0x8f, 0x12, 0x34, 0x56, 0x01])


def data_frame(n, flags=0):
    return bytes([0x08, flags, 0, 0]) + MAC + PEER + BSS + bytes(2) + SNAP + b'\x08\x00' + bytes(i & 0xff for i in range(n))


def frag(ccs, buf, length, link, total, data):
    assert len(data) < 256
    return bytes([ccs - 64, 0x00]) + struct.pack('>HHBH', buf, length, link, total) + bytes([len(data)]) + data


def intr_rx(ccs):
    return bytes([ccs - 64, 0x80 | 0x20])


def intr_code(ccs, code):
    return bytes([ccs - 64, 0x80, code])


def main(out):
    os.makedirs(out, exist_ok=True)
    f = data_frame(60)
    w = data_frame(200)
    auth = bytes([0xb0, 0, 0, 0]) + MAC + PEER + BSS + bytes(4) + bytes([1, 0, 0, 0])
    recv = {
        'one': bytes([0]) + frag(64, 0x0000, len(f), 0xff, len(f), f) + intr_rx(64),
        'wrap': bytes([0]) + frag(64, 0x3f80, 0x80, 65, len(w), w[:0x80]) +
                frag(65, 0x0000, len(w) - 0x80, 0xff, 0, b'') + intr_rx(64),
        'link0': bytes([1]) + frag(70, 0x0100, len(f), 0, len(f), f) + intr_rx(70),
        'auth': bytes([0]) + frag(66, 0x0200, len(auth), 0xff, len(auth), auth) + intr_rx(66),
        'events': bytes([2]) + intr_code(80, 0x81) + intr_code(81, 0x82) + intr_code(82, 0x83),
        'badindex': bytes([0, 0, 0xc0, 200, 0x80]),
    }
    ioctl = {
        'param': bytes([0x00]) + bytes(4) + bytes([0x20, 1, 7]) + bytes(257) + bytes([0x01]) + bytes(4) + bytes([0x20, 1]) + bytes(258),
        'name': bytes([0x02, 5]) + b'HELLO' + bytes(27) + bytes([0x03]) + bytes(33),
        'flags': bytes([0x04, 0x04, 0x05, 1, 0x06, 3, 0x07, 3, 0x0f, 5]),
        'faults': bytes([0x09, 0, 0x01]) + bytes(264) + bytes([0x0a, 60, 0x06, 9, 0x08, 3, 1, 0x06, 10, 0x0b, 1, 0x02, 3]) + b'ABC' + bytes(29),
    }
    sets = {'recv': recv, 'ioctl': ioctl}
    for name, data in sets[sys.argv[2] if len(sys.argv) > 2 else 'recv'].items():
        with open(os.path.join(out, name), 'wb') as fh:
            fh.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
