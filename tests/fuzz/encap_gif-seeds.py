#!/usr/bin/env python3
"""Seeds of encap_gif_fuzz: encap_gif-seeds.py DIR. Each input is a kind byte (bits 0-1:
outer IPv4, outer IPv6, a tunnel request to gif3, an inner packet sent on gif0 or gif2; bit 2
protocol 41 instead of 4 (for sends: bit 4 an IPv6 inner packet); bit 3 received on te0, or
for sends the IPv6 tunnel), a cut or request-size byte, the function entries' score byte,
then the packet or request record."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)


def csum(b):
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff


def ip4(src, dst, proto, payload, tos=0):
    h = struct.pack('!BBHHHBBH4s4s', 0x45, tos, 20 + len(payload), 1, 0, 64, proto, 0,
                    bytes(src), bytes(dst))
    h = h[:10] + struct.pack('!H', csum(h)) + h[12:]
    return h + payload


def ip6(src, dst, nxt, payload, flow=0x60000000):
    return struct.pack('!IHBB16s16s', flow, len(payload), nxt, 64, src, dst) + payload


def a6(last):
    return bytes([0x20, 0x01, 0x0d, 0xb8] + [0] * 11 + [last])


def sin(a):
    return struct.pack('!BBH4s8x', 16, 2, 0, bytes(a))


def sin6(last):
    return struct.pack('!BBHI16sI', 28, 24, 0, 0, a6(last), 0)


me, peer = [10, 0, 0, 1], [10, 0, 0, 9]
inner = ip4([192, 0, 2, 2], [192, 0, 2, 1], 1, b'\x08\x00\xf7\xff' + bytes(4), tos=2)
inner6 = ip6(bytes(15) + b'\x02', bytes(15) + b'\x01', 59, b'')
seeds = {
    'v4-in-v4': bytes([8, 0xff, 0]) + ip4(peer, me, 4, inner, tos=3),
    'v6-in-v4': bytes([12, 0x05, 0]) + ip4(peer, me, 41, inner6),
    'unclaimed': bytes([8, 0, 0]) + ip4([10, 0, 0, 7], me, 4, inner),
    'martian': bytes([0, 0, 0]) + ip4([127, 0, 0, 1], me, 4, inner),
    'function': bytes([8, 0, 100]) + ip4([10, 0, 0, 7], me, 4, inner),
    'v4-in-v6': bytes([9, 0x55, 0]) + ip6(a6(2), a6(1), 4, inner, 0x60100000),
    'v6-in-v6': bytes([13, 0, 0]) + ip6(a6(2), a6(1), 41, inner6),
    'set4': bytes([2, 0, 0]) + b'gif3'.ljust(16, b'\0') + sin(me) + sin([10, 0, 0, 20]) + bytes(16),
    'set6': bytes([2, 1, 0]) + b'gif3'.ljust(16, b'\0') + sin6(1) + sin6(30) + bytes(48),
    'setl': bytes([2, 2, 0]) + b'gif3'.ljust(16, b'\0') + bytes(8) + sin(me).ljust(128, b'\0') +
            sin([10, 0, 0, 21]).ljust(128, b'\0'),
    'dup': bytes([2, 0, 0]) + b'gif3'.ljust(16, b'\0') + sin(me) + sin(peer) + bytes(16),
    'send4': bytes([3, 0xff, 0]) + inner,
    'send6': bytes([3 | 8 | 16, 0x11, 0]) + inner6,
}
for name, data in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)
