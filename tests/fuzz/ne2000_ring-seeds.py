#!/usr/bin/env python3
"""Seeds of ne2000_ring_fuzz: a control byte (card width, pages to CURR) and ring bytes
from the next frame's page on: single frames of 60, 253-count and 1514 bytes, two frames
back to back, a frame whose next page wraps, and headers with a short count and a next
page outside the ring."""
import os
import sys

RING_START_WORD = 0x4c   # the word-wide card: two transmit buffers from page 0x40
RING_PAGES_WORD = 0x80 - RING_START_WORD


def frame(first, count, pages=None, stop=0x80, start=RING_START_WORD):
    if pages is None:
        pages = (count + 4 + 255) // 256
    nxt = start + (first - start + pages) % (stop - start)
    body = bytes((i * 7) & 0xff for i in range(count - 4))
    return bytes([0x01, nxt, count & 0xff, count >> 8]) + body + bytes(pages * 256 - count)


def seed(ctl, data):
    return bytes([ctl]) + data


def main(out):
    os.makedirs(out, exist_ok=True)
    first = RING_START_WORD + 1
    seeds = {
        'one60': seed(1 << 1, frame(first, 64)),
        'count253': seed(2 << 1, frame(first, 509)),
        'full': seed(6 << 1, frame(first, 1518)),
        'two': seed(3 << 1, frame(first, 300) + frame(first + 2, 100)),
        'short': seed(1 << 1, bytes([0x01, first + 1, 40, 0]) + bytes(252)),
        'outside': seed(2 << 1, bytes([0x01, 0x10, 0x2c, 0x01]) + bytes(508)),
        'wrapnext': seed((RING_PAGES_WORD - 2) << 1,
                         bytes(256 * (RING_PAGES_WORD - 3)) + frame(0x7e, 700)),
        'byte': seed(1 | (1 << 1), bytes([0x01, 0x28, 64, 0]) + bytes(252)),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
