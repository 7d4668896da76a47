#!/usr/bin/env python3
"""Seeds of in6_control_fuzz: in6_control-seeds.py DIR. Each input is records of a selector
(low 2 bits lo0/te0/pp0/none, 4 super-user, 8 no process), a request byte (an index into
the target's table; 0xf0 brings the interface up, 0xf1 joins the group in the record's
first 16 bytes, 0xf2 leaves the last group joined) and 288 record bytes."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)

LO, TE, PP, ROOT = 0, 1, 2, 4
# Indices into the target's request table.
SET_ADDR, DEL, ADD, GET_ADDR, GET_DST, GET_MASK = 0, 3, 4, 5, 6, 7
GET_FLAGS, GET_LT, SET_LT, STAT, ICMP6STAT, PREFIX = 10, 11, 12, 13, 14, 15
SGCNT, LADD, LGET, LDEL, NDFLUSH, TUNNEL = 21, 23, 24, 25, 29, 37
UP, JOIN, LEAVE = 0xf0, 0xf1, 0xf2


def a6(text):
    head, _, tail = text.partition('::')
    h = [int(x, 16) for x in head.split(':') if x]
    t = [int(x, 16) for x in tail.split(':') if x]
    return struct.pack('>8H', *(h + [0] * (8 - len(h) - len(t)) + t))


def sin6(text):
    return struct.pack('<BBHI', 28, 24, 0, 0) + a6(text) + struct.pack('<I', 0)


def mask(plen):
    b = bytearray(16)
    for i in range(plen):
        b[i // 8] |= 0x80 >> (i % 8)
    return struct.pack('<BBHI', 28, 24, 0, 0) + bytes(b) + struct.pack('<I', 0)


def name(n):
    return n.encode().ljust(16, b'\0')


def rec(sel, what, body=b''):
    return bytes([sel, what]) + body.ljust(288, b'\0')[:288]


def alias(n, addr, plen, dst=None, flags=0, vl=0xffffffff, pl=0xffffffff):
    return (name(n) + sin6(addr) + (sin6(dst) if dst else bytes(28)) + mask(plen) +
            struct.pack('<iIIII', flags, 0, 0, vl, pl))


def ifreq(n, addr):
    return name(n) + sin6(addr)


def laddr(n, addr, plen, flags=0x8000):
    return name(n) + struct.pack('<II', flags, plen) + sin6(addr).ljust(128, b'\0') + bytes(128)


seeds = {
    'up-all': rec(LO | ROOT, UP) + rec(TE | ROOT, UP) + rec(PP | ROOT, UP),
    'add-del': rec(TE | ROOT, ADD, alias('te0', '2001:db8:6::2', 64)) +
    rec(TE, GET_ADDR, ifreq('te0', '2001:db8:6::2')) +
    rec(TE, GET_MASK, ifreq('te0', '2001:db8:6::2')) +
    rec(TE, GET_FLAGS, ifreq('te0', '2001:db8:6::2')) +
    rec(TE, GET_LT, ifreq('te0', '2001:db8:6::2')) +
    rec(TE | ROOT, DEL, ifreq('te0', '2001:db8:6::2')),
    'user-refused': rec(TE, ADD, alias('te0', '2001:db8:6::2', 64)) +
    rec(TE, DEL, ifreq('te0', '2001:db8:6::2')),
    'p2p': rec(PP | ROOT, ADD, alias('pp0', '2001:db8:9::1', 128, '2001:db8:9::2')) +
    rec(PP, GET_DST, ifreq('pp0', '2001:db8:9::1')) +
    rec(PP | ROOT, ADD, alias('pp0', '2001:db8:9::1', 128, '2001:db8:9::3')),
    'lifetime': rec(TE | ROOT, ADD, alias('te0', 'f0ff:ff7f:6400::2', 64)) +
    rec(TE | ROOT, SET_LT, name('te0') + struct.pack('<BBHIIIII', 28, 24, 0, 0, 0x7ffffff0, 100, 0, 0x02000000)) +
    rec(TE, GET_LT, ifreq('te0', 'f0ff:ff7f:6400::2')),
    'stats': rec(TE | ROOT, UP) + rec(TE, STAT, name('te0')) + rec(TE, ICMP6STAT, name('te0')),
    'link-address': rec(TE | ROOT, UP) + rec(TE | ROOT, LADD, laddr('te0', '2001:db8:7::', 64)) +
    rec(TE, LGET, laddr('te0', '2001:db8:7::', 64)) +
    rec(TE | ROOT, LDEL, laddr('te0', '2001:db8:7::250:64ff:fe00:1', 0, 0)),
    'groups-parked': rec(TE | ROOT, ADD, alias('te0', '2001:db8:6::2', 64)) +
    rec(TE, JOIN, a6('ff05::1:3')) + rec(TE | ROOT, DEL, ifreq('te0', '2001:db8:6::2')) +
    rec(TE | ROOT, ADD, alias('te0', '2001:db8:7::2', 64)) + rec(TE, LEAVE),
    'refused': rec(TE | ROOT, SET_ADDR, ifreq('te0', '2001:db8:6::2')) +
    rec(TE | ROOT, PREFIX) + rec(3 | ROOT, SGCNT) + rec(TE, NDFLUSH) +
    rec(TE | ROOT, TUNNEL, alias('te0', '2001:db8:6::2', 64)) +
    rec(TE | ROOT, ADD, alias('te0', '2001:db8:6::2', 64, flags=0x20)) +
    rec(TE | ROOT, ADD, alias('te0', 'fe80:5::2', 64)),
    'loopback': rec(LO | ROOT, UP) + rec(LO | ROOT, DEL, ifreq('lo0', '::1')) +
    rec(LO | ROOT, DEL, ifreq('lo0', 'fe80::1')),
}
for n, b in seeds.items():
    with open(os.path.join(d, n), 'wb') as f:
        f.write(b)
