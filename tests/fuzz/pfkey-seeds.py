#!/usr/bin/env python3
"""Seeds of pfkey_fuzz: pfkey-seeds.py DIR. Each seed is one PF_KEY message (the 16-byte
header, then extensions, lengths in 8-byte units): a good one per SA handler and one per
refusal of the parser."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)


def sin4(a, b, c, e, port=0):
    return struct.pack("<BBH4B8x", 16, 2, socket_port(port), a, b, c, e)


def socket_port(p):
    return ((p & 0xff) << 8) | (p >> 8)


def ext(kind, body):
    body += bytes((-(len(body) + 4)) % 8)
    return struct.pack("<HH", (len(body) + 4) // 8, kind) + body


def sa(spi, auth, enc, flags=0, replay=4):
    return ext(1, struct.pack(">I", spi) + struct.pack("<BBBBI", replay, 0, auth, enc, flags))


def addr(kind, s, prefix=0, proto=255):
    return ext(kind, struct.pack("<BBH", proto, prefix, 0) + s)


def key(kind, bits, k):
    return ext(kind, struct.pack("<HH", bits, 0) + k)


def msg(kind, satype, *exts, seq=1, pid=77, version=2):
    body = b"".join(exts)
    return struct.pack("<BBBBHHII", version, kind, 0, satype, (16 + len(body)) // 8, 0, seq,
                       pid) + body


SRC, DST = addr(5, sin4(10, 0, 0, 1)), addr(6, sin4(10, 0, 0, 2))
KA, KE = key(8, 160, bytes([0xc5] * 20)), key(9, 128, bytes([0xc5] * 16))
seeds = {
    "getspi": msg(1, 3, SRC, DST, ext(16, struct.pack("<III", 0x2000, 0x2fff, 0))),
    "update": msg(2, 3, sa(0x1000, 3, 12), SRC, DST, KA, KE),
    "add": msg(3, 3, sa(0x3000, 3, 12), SRC, DST, KA, KE,
               ext(19, struct.pack("<BBHII", 1, 0, 0, 0, 5))),
    "add_natt": msg(3, 3, sa(0x3001, 3, 12), SRC, DST, KA, KE, ext(20, bytes([2, 0, 0, 0])),
                    ext(21, struct.pack(">H", 4500) + bytes(2)),
                    ext(22, struct.pack(">H", 4500) + bytes(2))),
    "add_ipcomp": msg(3, 9, sa(0x4000, 0, 2), SRC, DST),
    "delete": msg(4, 3, sa(0x1001, 0, 0), SRC, DST),
    "delete_all": msg(4, 3, SRC, DST),
    "get": msg(5, 3, sa(0x1002, 0, 0), SRC, DST),
    "flush_esp": msg(9, 3),
    "dump": msg(10, 0),
    "version1": msg(9, 0, version=1),
    "type24": msg(24, 0),
    "satype5": msg(9, 5),
    "kmprivate": msg(9, 0, ext(17, bytes(4))),
    "dup": msg(9, 0, ext(16, bytes(12)), ext(16, bytes(12))),
    "families": msg(9, 0, SRC, addr(6, struct.pack("<BBH", 28, 24, 0) + bytes(24))),
    "addr_overrun": msg(9, 0, struct.pack("<HH", 9, 5) + bytes(4)),
    "short": bytes([2, 9, 0, 0, 1, 0, 0, 0]),
}
for name, data in seeds.items():
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
