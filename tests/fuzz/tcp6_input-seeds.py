#!/usr/bin/env python3
"""Seeds of tcp6_input_fuzz: tcp6_input-seeds.py DIR. Each input is a mode byte (bit 0:
IPv4 datagrams to mapped sockets; bit 1: the listener is V6ONLY) and segments of eleven
bytes: target and flags (0x80: the listener on port 7001, else the connection), sequence
and acknowledgement offsets (signed; the connection's next sequence and unacknowledged
data, for the listener from the peer's ISN and 0), window, option length, data length / 8,
mbuf cuts (for the listener the top three bits pick the peer port), extension length / 8
(low six bits) with its kind (0x40: destination options, else hop-by-hop); then the
extension bytes and the option bytes."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
ACK, FIN, SYN, RST, PUSH = 0x10, 0x01, 0x02, 0x04, 0x08
L = 0x80


def seg(flags, soff=0, aoff=0, win=65535, opts=b'', dlen=0, cuts=0, ext=b'', dst=False):
    x = (len(ext) // 8) | (0x40 if dst else 0)
    return struct.pack('!BhhHBBBB', flags, soff, aoff, win, len(opts), dlen // 8, cuts,
                       x) + ext + opts


# A PadN option filling an eight-byte header whose next header is TCP.
pad = bytes([6, 0, 1, 4, 0, 0, 0, 0])
syn_opts = b'\x02\x04\x05\xa0\x01\x03\x03\x07\x04\x02\x01\x01'
seeds = {
    'data': bytes([0]) + seg(ACK | PUSH, dlen=64) + seg(ACK, 64, 0),
    'data-behind-dstopts': bytes([0]) + seg(ACK | PUSH, dlen=32, ext=pad, dst=True),
    'data-behind-hopopts': bytes([0]) + seg(ACK | PUSH, dlen=32, ext=pad),
    'ooo': bytes([0]) + seg(ACK, 100, 0, dlen=48) + seg(ACK, 0, 0, dlen=104),
    'fin': bytes([0]) + seg(FIN | ACK) + seg(ACK, 1, 0),
    'rst': bytes([0]) + seg(RST | ACK),
    'passive': bytes([0]) + seg(L | SYN, opts=syn_opts) + seg(L | ACK, 1, 0),
    'passive-v6only': bytes([2]) + seg(L | SYN, opts=syn_opts),
    'mapped-data': bytes([1]) + seg(ACK | PUSH, dlen=64) + seg(ACK, 64, 0),
    'mapped-passive': bytes([1]) + seg(L | SYN, opts=syn_opts) + seg(L | ACK, 1, 0),
    'mapped-v6only': bytes([3]) + seg(L | SYN),
}
for name, b in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(b)
