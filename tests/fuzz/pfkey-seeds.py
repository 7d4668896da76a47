#!/usr/bin/env python3
"""Seeds of pfkey_fuzz: pfkey-seeds.py DIR. Each seed is a clock byte (seconds the key
timer's clock moves before the message) and one PF_KEY message (the 16-byte header, then
extensions, lengths in 8-byte units): a good one per handler and one per refusal of the
parser."""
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


def policy(ptype, direction, pid=0, *reqs):
    body = struct.pack("<HBBII", ptype, direction, 0, pid, 0) + b"".join(reqs)
    return struct.pack("<HH", (len(body) + 4) // 8, 18) + body


def request(proto, mode, level, reqid=0, src=b"", dst=b""):
    rec = struct.pack("<HHBBH", 0, proto, mode, level, reqid) + src + dst
    rec += bytes((-len(rec)) % 8)
    return struct.pack("<H", len(rec)) + rec[2:]


SSRC, SDST = addr(5, sin4(10, 1, 0, 0), 16), addr(6, sin4(10, 2, 0, 0), 16)
HARD5 = ext(3, struct.pack("<IQQQ", 0, 0, 5, 0))
SOFT2 = ext(4, struct.pack("<IQQQ", 0, 0, 2, 0))
HARD4 = ext(3, struct.pack("<IQQQ", 0, 0, 4, 0))
PROP = ext(13, bytes([32, 0, 0, 0]))
seeds.update({
    "spdadd": msg(14, 0, SSRC, SDST, policy(2, 2, 0, request(50, 1, 2)), HARD5),
    "spdadd_unique": msg(14, 0, SSRC, SDST,
                         policy(2, 1, 0, request(50, 2, 3, 0, sin4(10, 0, 0, 1),
                                                 sin4(10, 0, 0, 2)), request(51, 1, 3))),
    "spdupdate": msg(13, 0, SSRC, SDST, policy(1, 2, 0)),
    "spdsetidx": msg(20, 0, SSRC, SDST, policy(2, 2, 0)),
    "spddelete": msg(15, 0, SSRC, SDST, policy(0, 2, 0)),
    "spddelete2": msg(22, 0, policy(0, 0, 0x4002)),
    "spdget": msg(16, 0, policy(0, 0, 0x4002)),
    "spddump": msg(18, 0),
    "spdflush": msg(19, 0),
    "register_esp": msg(7, 3),
    "register_0": msg(7, 0),
    "acquire_fail": msg(6, 3, seq=1),
    "acquire_req": msg(6, 2, SRC, DST, PROP),
    "promisc_on": msg(11, 1),
    "promisc_wrap": msg(11, 0, msg(9, 3)),
    "natmap": msg(23, 3, ext(20, bytes([2, 0, 0, 0])), ext(21, bytes(4)), ext(22, bytes(4))),
    "add_lifetimes": msg(3, 3, sa(0x3002, 3, 12), SRC, DST, KA, KE, HARD4, SOFT2),
})
for name, data in seeds.items():
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes([3]) + data)
