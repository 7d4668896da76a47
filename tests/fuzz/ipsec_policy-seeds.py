#!/usr/bin/env python3
# Seeds of ipsec_policy_fuzz: ipsec_policy-seeds.py DIR. A packet input is {0 | 2 (IPv6) |
# 4 (forwarding), chain cuts, packet}; a policy input is {1 | 2 (IPv6) | 4 (privileged) |
# 8 (direction as given) | 16 (length as given), policy record}. The addresses are those
# of the target's database (10.0.0.0/8 and 2001:db8::/32).
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)


def seed(name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def ip4(dst, proto, rest, src=(10, 0, 0, 1), off=0, opts=b""):
    hl = 20 + len(opts)
    return bytes([0x40 | hl // 4, 0, 0, 0, 0, 1, off >> 8, off & 255, 64, proto, 0, 0,
                  *src, *dst]) + opts + rest


def ip6(dst_last, nxt, rest, net9=False):
    src = bytes([0x20, 1, 0xd, 0xb8] + [0] * 11 + [1])
    dst = bytes([0x20, 1, 0xd, 0xb8, 0, 9 if net9 else 0] + [0] * 9 + [dst_last])
    return bytes([0x60, 0, 0, 0, 0, 0, nxt, 64]) + src + dst + rest


udp = struct.pack(">HHHH", 4000, 7, 8 + 32, 0) + bytes(32)
tcp = struct.pack(">HHIIBBHHH", 4000, 80, 1, 0, 0x50, 2, 8192, 0, 0)
ah = bytes([17, 4, 0, 0]) + struct.pack(">II", 0x1003, 1) + bytes(12) + udp
for name, dst in (("esp", (10, 0, 0, 2)), ("tunnel", (10, 9, 0, 7)), ("ipcomp", (10, 0, 0, 4)),
                  ("discard", (10, 0, 0, 5)), ("none", (10, 0, 0, 6)), ("nosa", (10, 0, 0, 7))):
    seed("p4-%s" % name, bytes([0, 0x1b]) + ip4(dst, 17, udp))
seed("p4-ipcomp-big", bytes([0, 0]) + ip4((10, 0, 0, 4), 17, udp + b"A" * 400))
seed("p4-frag", bytes([0, 0x55]) + ip4((10, 0, 0, 2), 6, tcp, off=0x2001))
seed("p4-opts-fwd", bytes([4, 0]) + ip4((10, 9, 0, 7), 17, udp, opts=b"\x94\x04\0\0"))
seed("p4-ah-in", bytes([0, 0]) + ip4((10, 0, 0, 1), 51, ah, src=(10, 9, 0, 1)))
seed("p4-in", bytes([0, 0]) + ip4((10, 0, 0, 1), 1, bytes([8, 0, 0, 0, 0, 1, 0, 1]), src=(10, 0, 0, 2)))
dest_opts = bytes([17, 0, 1, 4, 0, 0, 0, 0])
seed("p6-esp", bytes([2, 0x27]) + ip6(2, 17, udp))
seed("p6-opts", bytes([2, 0]) + ip6(2, 60, dest_opts + udp))
seed("p6-tunnel", bytes([2, 0x11]) + ip6(7, 6, tcp, net9=True))
seed("p6-esp-own", bytes([2, 0]) + ip6(1, 17, udp))


def policy(ptype, direction, reqs=()):
    body = b""
    for proto, mode, level, ends in reqs:
        r = struct.pack("<HHBBHI", 8 + len(ends), proto, mode, level, 0, 0) + ends
        body += r
    return struct.pack("<HHHBBII", (16 + len(body)) // 8, 18, ptype, direction, 0, 0, 0) + body


def sin(a):
    return bytes([16, 2, 0, 0, *a]) + bytes(8)


def sin6(last):
    return bytes([28, 24, 0, 0, 0, 0, 0, 0, 0x20, 1, 0xd, 0xb8] + [0] * 11 + [last]) + bytes(8)


seed("s4-bypass-user", bytes([1 | 16]) + policy(4, 2))
seed("s4-bypass-root", bytes([1 | 4 | 16]) + policy(4, 1))
seed("s4-entrust", bytes([1 | 16]) + policy(3, 2))
seed("s4-esp", bytes([1 | 16]) + policy(2, 2, [(50, 1, 2, b"")]))
seed("s4-tunnel", bytes([1 | 16]) + policy(2, 2, [(50, 2, 2, sin((10, 0, 0, 1)) + sin((10, 0, 0, 9)))]))
seed("s4-three", bytes([1 | 16]) + policy(2, 1, [(108, 1, 1, b""), (50, 1, 2, b""), (51, 1, 3, b"")]))
seed("s6-tunnel", bytes([1 | 2 | 16]) + policy(2, 2, [(50, 2, 2, sin6(1) + sin6(2))]))
seed("s6-bad-len", bytes([1 | 2 | 16]) + policy(2, 2, [(50, 2, 2, sin6(1))])[:-4])
seed("s6-discard", bytes([1 | 2 | 16]) + policy(0, 2))
