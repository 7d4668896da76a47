#!/usr/bin/env python3
"""Seeds of wi_fwimage_fuzz: a production-data length (two bytes), the production data,
then an image: a good one with blocks and plugs, one without the end-of-header byte, one
whose block runs past its end, and production records of length 0 and of a huge length."""
import os
import struct
import sys


def image(blocks, plugs, eoh=True):
    h = b'T1 T2 T3 %d,%d\r\n' % (len(blocks), 12 * len(plugs))
    if eoh:
        h += b'\x1a'
    for a, d in blocks:
        h += struct.pack('<IH', a, len(d)) + d
    for p in plugs:
        h += struct.pack('<III', *p)
    return h


def pda(records):
    b = b''
    for rid, words in records:
        b += struct.pack('<HH', len(words) + 1, rid) + b''.join(struct.pack('<H', w) for w in words)
    return b + struct.pack('<HH', 1, 0)


def seed(p, img):
    return struct.pack('<H', len(p)) + p + img


def main(out):
    os.makedirs(out, exist_ok=True)
    good = image([(0x7E0000, b'VXPRIM01' + bytes(56)), (0x100, bytes(range(32)))], [(0x103, 0x400, 6), (0x999, 0x500, 4)])
    seeds = {
        'good': seed(pda([(0x103, [1, 2, 3]), (0x104, [4])]), good),
        'no_eoh': seed(b'', image([(0x10, b'ab')], [], eoh=False)),
        'short_block': seed(b'', image([(0x10, bytes(20))], [])[:-4]),
        'zero_len_record': seed(struct.pack('<HHHH', 0, 0x103, 0, 0) , good),
        'huge_record': seed(struct.pack('<HHH', 0x7fff, 0x103, 9), good),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
