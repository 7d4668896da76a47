#!/usr/bin/env python3
# Seeds of ipsec_xform_fuzz: ipsec_xform-seeds.py DIR. Each input is {routine and SA,
# chain cuts, packet bytes}: routine 0/1 the IPv4/IPv6 ICV, 2/3 decryption after an
# IPv4/IPv6 header, 4 the ESP authenticator, 5 inflation, 6/7 AH input (the SPI picks
# the SA); bits 4-6 pick the SA.
import os, sys, zlib

d = sys.argv[1]
os.makedirs(d, exist_ok=True)

def seed(name, op, sa, cuts, pkt):
    with open(os.path.join(d, name), 'wb') as f:
        f.write(bytes([op | sa << 4, cuts]) + pkt)

def ip4(opts, proto, rest):
    hl = 20 + len(opts)
    tot = hl + rest
    return bytes([0x40 | hl // 4, 0, tot >> 8, tot & 255, 0, 1, 0x40, 0, 64, proto, 0, 0,
                  10, 0, 0, 1, 10, 0, 0, 2]) + opts

ah = bytes([17, 4, 0, 0, 0, 0, 0x10, 1, 0, 0, 0, 1]) + bytes(12)
payload = bytes(range(32))
rr = bytes([1, 7, 7, 4, 1, 2, 3, 4, 0x94, 4, 0, 0, 0, 0, 0, 0])
seed('ah4', 0, 0, 0x55, ip4(rr, 51, len(ah) + 32) + ah + payload)
seed('ah4-two', 0, 4, 0x1b, ip4(b'', 51, 2 * len(ah) + 32) + bytes([51]) + ah[1:] + ah + payload)
ip6 = bytes([0x60, 0, 0, 0, 0, 16 + len(ah) + 32, 0, 64]) + bytes([0xfe, 0x80] + [0] * 13 + [1]) \
    + bytes([0x20, 1, 0xd, 0xb8] + [0] * 11 + [2])
hbh = bytes([51, 1, 0x3e, 4, 9, 9, 9, 9, 0x1e, 2, 7, 7, 1, 0, 0, 0])
seed('ah6', 1, 1, 0xe4, ip6 + hbh + ah + payload)
for sa, ivlen in ((0, 8), (1, 0), (2, 8), (3, 8), (4, 8), (5, 16), (6, 8), (7, 4)):
    body = bytes(8 + ivlen) + bytes(range(64))
    seed('esp4-%d' % sa, 2, sa, 0x9c, ip4(b'', 50, len(body)) + body)
    seed('esp6-%d' % sa, 3, sa, 0x27, bytes(40) + body)
    seed('auth-%d' % sa, 4, sa, 0x63, ip4(b'', 50, len(body)) + body)
c = zlib.compressobj(-1, 8, -15, 9)
text = b'The quick brown fox jumps over the lazy dog. ' * 40
seed('inflate', 5, 0, 0x01, bytes(4) + c.compress(text) + c.flush())
# AH input: new-format headers for the SAs of index 0 (hmac-md5) and 2 (hmac-sha2-256).
for sa in (0, 2, 4):
    ahx = bytes([17, 4, 0, 0, 0, 0, 0, sa, 0, 0, 0, 1]) + bytes(12)
    seed('ah4in-%d' % sa, 6, 0, 0x37, ip4(b'', 51, len(ahx) + 32) + ahx + payload)
    seed('ah6in-%d' % sa, 7, 0, 0x5a, bytes([0x60, 0, 0, 0, 0, len(ahx) + 32, 51, 64]) +
         bytes(32) + ahx + payload)
