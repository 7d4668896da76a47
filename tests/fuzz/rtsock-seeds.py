#!/usr/bin/env python3
"""Seeds of rtsock_fuzz: rtsock-seeds.py DIR. Each seed is a run of requests: a byte
(bit 0: the super-user), a 16-bit little-endian length, then the message (the 76-byte
head, then the addresses of its bit set, each rounded up to 4 bytes)."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)


def sa(a, b, c, e, length=16):
    s = bytes([length, 2, 0, 0, a, b, c, e]) + bytes(max(0, length - 8))
    return s[:length]


def msg(kind, addrs, sas, flags=0, inits=0, locks=0):
    body = b""
    for s in sas:
        body += s + bytes((-len(s)) % 4)
    total = 76 + len(body)
    head = struct.pack("<HBBHHIiiiiII", total, 3, kind, 0, 0, flags, addrs, 0, 7, 0, 0, inits)
    head += struct.pack("<10I", locks, 1500, 0, 0, 0, 0, 0, 0, 0, 0)
    return head + body


def req(root, m):
    return bytes([1 if root else 0]) + struct.pack("<H", len(m)) + m


net = sa(10, 9, 0, 0)
gw = sa(192, 168, 1, 254)
m16 = sa(255, 255, 0, 0, 8)
host = sa(192, 168, 1, 9)
ifaddr = sa(192, 168, 1, 1)
seeds = {
    "get": req(False, msg(4, 1, [host])),
    "get-ifp": req(False, msg(4, 0x11, [sa(10, 1, 2, 3)])),
    "add-get-delete": req(True, msg(1, 7, [net, gw, m16], flags=2, inits=1))
    + req(False, msg(4, 5, [net, m16])) + req(True, msg(2, 5, [net, m16])),
    "add-as-user": req(False, msg(1, 3, [net, gw])),
    "change-lock": req(True, msg(1, 7, [net, gw, m16], flags=2))
    + req(True, msg(3, 7, [net, sa(192, 168, 1, 253), m16]))
    + req(True, msg(8, 5, [net, m16], inits=1, locks=1)),
    "unpadded-mask": req(True, msg(1, 3, [net, gw]))
    + req(True, msg(4, 5, [net, bytes([6, 0, 0, 0, 255, 255])])),
    "short": req(True, msg(4, 1, [host])[:75]),
    "genmask": req(True, msg(1, 0xb, [sa(10, 20, 0, 0), gw, m16, sa(255, 255, 255, 255, 8)],
                             flags=0x102)),
    # A cloning gateway route through an address of its own, then a route through it.
    "cloning-gateway-loop": req(True, msg(1, 0x27, [sa(10, 0, 0, 0), sa(10, 0, 0, 9),
                                                    sa(255, 0, 0, 0, 8), ifaddr], flags=0x102))
    + req(True, msg(1, 0x23, [sa(20, 1, 1, 1), sa(10, 7, 7, 7), ifaddr], flags=6)),
}
for name, data in seeds.items():
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
