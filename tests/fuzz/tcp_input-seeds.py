#!/usr/bin/env python3
"""Seeds of tcp_input_fuzz: tcp_input-seeds.py DIR. Each input is a state byte (LISTEN
to TIME_WAIT) and segments of ten bytes: flags (0x40: a retransmit timeout after it; for
the listener, every SYN cache entry's timer), sequence and acknowledgement offsets from
the connection's (signed; for the listener from the peer's ISN and the entry's ISS + 1),
window, option length, data length / 8, mbuf cuts (for the listener the top three bits
pick the peer port); then the option bytes."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
ACK, FIN, SYN, RST, PUSH, URG = 0x10, 0x01, 0x02, 0x04, 0x08, 0x20


def seg(flags, soff=0, aoff=0, win=65535, opts=b'', dlen=0, cuts=0):
    return struct.pack('!BhhHBBB', flags, soff, aoff, win, len(opts), dlen // 8, cuts) + opts


ts = b'\x01\x01\x08\x0a' + struct.pack('!II', 5, 0)
seeds = {
    'synsent-synack': bytes([1]) + seg(SYN | ACK, 0, 1, opts=b'\x02\x04\x05\xb4\x01\x03\x03\x0f'),
    'synsent-rst': bytes([1]) + seg(RST | ACK, 0, 1),
    'established-data': bytes([3]) + seg(ACK | PUSH, 0, 0, dlen=64) + seg(ACK, 64, 300),
    'established-ooo': bytes([3]) + seg(ACK, 100, 0, dlen=48) + seg(ACK, 200, 0, dlen=48)
    + seg(ACK, 0, 0, dlen=104),
    'established-dupacks': bytes([3]) + seg(ACK) * 4 + seg(ACK | 0x40),
    'established-urg': bytes([3]) + seg(ACK | URG, 0, 0, dlen=16),
    'established-ts': bytes([3]) + seg(ACK, 0, 0, opts=ts, dlen=8),
    'established-zero-window': bytes([3]) + seg(ACK, 0, 0, win=0) + seg(ACK | 0x40),
    'finwait1-fin': bytes([5]) + seg(FIN | ACK, 0, 301),
    'closewait-rst': bytes([4]) + seg(RST, 0, 0),
    'lastack-ack': bytes([7]) + seg(ACK, 0, 302),
    'timewait-syn': bytes([9]) + seg(SYN, 100, 0),
    'listen-handshake': bytes([0]) + seg(SYN, 0, 0, opts=b'\x02\x04\x05\xb4\x01\x03\x03\x07'
                                          b'\x04\x02\x01\x01', cuts=0x20)
    + seg(ACK, 1, 0, cuts=0x20) + seg(ACK | PUSH, 1, 0, dlen=64, cuts=0x20),
    'listen-flood': bytes([0]) + b''.join(seg(SYN, 0, 0, cuts=p << 5) for p in range(8))
    + seg(SYN | 0x40) + seg(RST, 1, 0, cuts=0x40) + seg(ACK, 1, 5, cuts=0x60),
    'listen-garbage': bytes([0]) + seg(SYN | ACK) + seg(FIN) + seg(SYN, 0, 0, dlen=32)
    + seg(SYN | 0x40) * 6,
}
for name, b in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(b)
