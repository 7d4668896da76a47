#!/usr/bin/env python3
# Seeds of ipsec_input_fuzz: ipsec_input-seeds.py DIR. Each input is {routine, chain cuts,
# packet bytes}: routine 0/1 AH input over IPv4/IPv6, 2/3 ESP input (2 | 4: with a
# NAT-traversal port tag); the SPI picks the SA (see the target's table).
import os, sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)

def seed(name, op, cuts, pkt):
    with open(os.path.join(d, name), 'wb') as f:
        f.write(bytes([op, cuts]) + pkt)

def ip4(proto, rest):
    tot = 20 + rest
    return bytes([0x45, 0, tot >> 8, tot & 255, 0, 1, 0, 0, 64, proto, 0, 0,
                  10, 0, 0, 1, 10, 0, 0, 2])

def ip6(nxt, rest):
    return bytes([0x60, 0, 0, 0, rest >> 8, rest & 255, nxt, 64]) + \
        bytes([0x20, 1, 0xd, 0xb8] + [0] * 11 + [1]) + bytes([0x20, 1, 0xd, 0xb8] + [0] * 11 + [2])

payload = bytes(range(40))
# ESP: (SA, header bytes after the SPI, IV length) for every SA; a plaintext trailer works
# as is for null encryption, the rest decrypt to whatever padding the bytes give.
for sa, seqlen, ivlen in ((0, 4, 8), (1, 4, 8), (2, 4, 0), (3, 4, 8), (4, 4, 8), (5, 4, 16),
                          (6, 4, 8), (7, 0, 4), (8, 4, 0), (9, 4, 0)):
    body = payload + bytes([1, 2, 2, 17])
    seq = (1).to_bytes(seqlen, 'big') if seqlen else b''
    esp = sa.to_bytes(4, 'big') + seq + bytes(ivlen) + body
    if sa == 9:
        esp += bytes(12)
    seed('esp4-%d' % sa, 2, 0x9c, ip4(50, len(esp)) + esp)
    seed('esp4u-%d' % sa, 6, 0x3a, ip4(50, len(esp)) + esp)
    seed('esp6-%d' % sa, 3, 0x27, ip6(50, len(esp)) + esp)
# Tunnel inner packets for the null SA of the IPv4 tunnel.
inner = ip4(17, 8) + bytes(8)
esp = (9).to_bytes(4, 'big') + (2).to_bytes(4, 'big') + inner + bytes([1, 2, 2, 4]) + bytes(12)
seed('esp4-tunnel', 2, 0x11, ip4(50, len(esp)) + esp)
# AH input: new-format headers for the AH SAs.
for sa in (10, 11):
    ah = bytes([17, 4, 0, 0]) + sa.to_bytes(4, 'big') + (1).to_bytes(4, 'big') + bytes(12)
    seed('ah4-%d' % sa, 0, 0x37, ip4(51, len(ah) + 32) + ah + payload[:32])
    seed('ah6-%d' % sa, 1, 0x5a, ip6(51, len(ah) + 32) + ah + payload[:32])
