#!/usr/bin/env python3
"""Seeds of ip6_input_fuzz: ip6_input-seeds.py DIR. Each input is one control byte (bits
0-1 the receiving interface: Ethernet with ff02::1 joined, a second Ethernet of MTU 1280
behind which every other destination is routed, point-to-point, loopback; bits 2-3 the
link-level marks; bit 4 forwarding; bit 5 no header nesting limit; bit 6 looped; bit 7 the
packet cut into small mbufs) and one IPv6 packet. The layer persists, so fragments of one
datagram in different seeds meet."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
ME = bytes.fromhex('20010db8000000000000000000000001')
PEER = bytes.fromhex('20010db8000000000000000000000002')
FAR = bytes.fromhex('20010db8000100000000000000000007')
ALL = bytes.fromhex('ff020000000000000000000000000001')
LL = bytes.fromhex('fe800000000000000000000000000002')


def ip6(nxt, rest, src=PEER, dst=ME, plen=None, hlim=64):
    if plen is None:
        plen = len(rest)
    return struct.pack('!IHBB16s16s', 0x60000000, plen, nxt, hlim, src, dst) + rest


def ext(nxt, body):
    """An 8-byte-unit extension header whose body follows the two-byte head."""
    body = body + b'\0' * (-(len(body) + 2) % 8)
    return bytes([nxt, (len(body) + 2) // 8 - 1]) + body


def frag(nxt, off, more, ident, data):
    return struct.pack('!BBHI', nxt, 0, off | (1 if more else 0), ident) + data


seeds = {}
echo = bytes([128, 0, 0, 0, 0, 1, 0, 1]) + b'ping'
seeds['echo'] = (0, ip6(58, echo))
seeds['echo_small_pieces'] = (0x80, ip6(58, echo))
seeds['to_group'] = (0x08, ip6(17, b'\0' * 8, dst=ALL))
seeds['forward'] = (0x10, ip6(17, b'\0' * 8, dst=FAR))
seeds['forward_hlim1'] = (0x10, ip6(17, b'\0' * 8, dst=FAR, hlim=1))
seeds['forward_big'] = (0x10, ip6(17, b'\0' * 1400, dst=FAR))
seeds['loopback_ll'] = (0x43, ip6(17, b'\0' * 8, src=LL, dst=LL))
for kind in (0x00, 0x01, 0x05, 0xc2, 0x3e, 0x7e, 0xbe, 0xfe):
    if kind == 0x00:
        opt = b'\0' * 6
    elif kind == 0x05:
        opt = bytes([5, 2, 0, 0, 1, 0])
    elif kind == 0xc2:
        opt = bytes([0xc2, 4]) + struct.pack('!I', 70000)
    else:
        opt = bytes([kind, 4, 0, 0, 0, 0])
    plen = 0 if kind == 0xc2 else None
    seeds['hbh_%02x' % kind] = (0x10, ip6(0, ext(17, opt) + b'\0' * 8, plen=plen))
data = bytes(range(256)) * 8
seeds['frag_a'] = (0, ip6(44, frag(17, 0, True, 77, data[:1024])))
seeds['frag_b'] = (0, ip6(44, frag(17, 1024, False, 77, data[1024:1500])))
seeds['frag_overlap'] = (0, ip6(44, frag(17, 512, True, 77, data[512:1536])))
seeds['frag_unfrag'] = (0, ip6(60, ext(44, b'\x01\x02\0\0') + frag(6, 0, True, 78, data[:64])))
seeds['frag_atomic'] = (0, ip6(44, frag(17, 0, False, 79, data[:40])))
rh0 = bytes([0, 0, 0, 0]) + FAR
seeds['rthdr0'] = (0x10, ip6(43, bytes([17, 2, 0, 1]) + rh0 + b'\0' * 8))
seeds['rthdr0_done'] = (0, ip6(43, bytes([17, 2, 0, 0]) + rh0 + b'\0' * 8))
seeds['rthdr1'] = (0, ip6(43, bytes([17, 0, 1, 1, 0, 0, 0, 0]) + b'\0' * 8))
chain = b''
for i in range(51):
    chain += bytes([60 if i < 50 else 17, 0, 1, 4, 0, 0, 0, 0])
seeds['headers51'] = (0, ip6(60, chain + b'\0' * 8))
seeds['headers51_nolimit'] = (0x20, ip6(60, chain + b'\0' * 8))
# Multicast routing: the daemon's entry (2001:db8:5::1 -> ff0e::1 from the first
# Ethernet), a miss, and PIM messages to this host (registers checked over 8 bytes).
ORIGIN = bytes.fromhex('20010db8000500000000000000000001')
GROUP = bytes.fromhex('ff0e0000000000000000000000000001')
seeds['mcast_entry'] = (0, ip6(17, b'\0' * 8, src=ORIGIN, dst=GROUP))
seeds['mcast_wrong_if'] = (3, ip6(17, b'\0' * 8, src=ORIGIN, dst=GROUP))
seeds['mcast_miss'] = (0, ip6(17, b'\0' * 8, src=PEER, dst=GROUP))


def pim(body, cover=None):
    msg = bytearray(body)
    n = len(msg) if cover is None else cover
    s = PEER + ME
    s += struct.pack('!IxxxB', n, 103) + bytes(msg[:n])
    if len(s) % 2:
        s += b'\0'
    t = sum(struct.unpack('!%dH' % (len(s) // 2), s))
    while t >> 16:
        t = (t & 0xffff) + (t >> 16)
    msg[2:4] = struct.pack('!H', ~t & 0xffff)
    return ip6(103, bytes(msg))


inner = struct.pack('!IHBB16s16s', 0x60000000, 8, 17, 64, ORIGIN, GROUP) + b'\0' * 8
seeds['pim_register'] = (0, pim(bytes([0x21, 0, 0, 0, 0, 0, 0, 0]) + inner, 8))
seeds['pim_null_register'] = (0, pim(bytes([0x21, 0, 0, 0, 0x40, 0, 0, 0]) + inner, 8))
seeds['pim_hello'] = (0, pim(bytes([0x20, 0, 0, 0, 0, 1, 0, 2, 0, 105, 0, 0])))
for name, (ctl, pkt) in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(bytes([ctl]) + pkt)
