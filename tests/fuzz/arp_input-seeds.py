#!/usr/bin/env python3
"""Seeds of arp_input_fuzz: arp_input-seeds.py DIR. Each input is a control byte (bits 0-1:
ARP, reverse ARP, each inside VLAN tag 7; 4 a datagram to 10.0.0.N left waiting first; 8
the reverse-ARP exchange on the VLAN; 16 the exchange answered already; 32 the frame split
by the next byte's sizes), that byte, seconds to advance the clock, N, then the frame's
two addresses and the payload after its forced type. te0 is 10.0.0.2/24 with station
address 00:a0:c9:01:02:03, the VLAN 10.7.0.2/24 with the same."""
import os
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
mac = bytes([0x00, 0xa0, 0xc9, 0x01, 0x02, 0x03])
peer = bytes([0x02, 0x11, 0x22, 0x33, 0x44, 0x55])
bcast = b'\xff' * 6


def ip(*a):
    return bytes(a)


def arp(op, sha, spa, tha, tpa, hrd=1, pro=0x0800):
    return (hrd.to_bytes(2, 'big') + pro.to_bytes(2, 'big') + bytes([len(sha), len(spa)]) +
            op.to_bytes(2, 'big') + sha + spa + tha + tpa)


def seed(ctl, dst, payload, cuts=0xff, dt=1, n=7):
    body = dst + peer + payload
    while len(body) < 12 + 46:
        body += b'\x00'
    return bytes([ctl, cuts, dt, n]) + body


z6 = bytes(6)
seeds = {
    'request-for-us': seed(0, bcast, arp(1, peer, ip(10, 0, 0, 7), z6, ip(10, 0, 0, 2))),
    'reply-to-waiting': seed(4, mac, arp(2, peer, ip(10, 0, 0, 7), mac, ip(10, 0, 0, 2))),
    'duplicate': seed(0, bcast, arp(1, peer, ip(10, 0, 0, 2), z6, ip(10, 0, 0, 2))),
    'foreign': seed(0, bcast, arp(1, peer, ip(10, 0, 0, 7), z6, ip(10, 0, 0, 99))),
    'pln8': seed(0, bcast, arp(1, peer, bytes(8), z6, bytes(8))),
    'hln8': seed(0, bcast, arp(1, peer + b'\x01\x02', ip(10, 0, 0, 7), bytes(8), ip(10, 0, 0, 2))),
    'fw-form': seed(0, bcast, arp(1, peer, ip(10, 0, 0, 7), b'', ip(10, 0, 0, 2), hrd=24)),
    'trailers': seed(0, bcast, arp(1, peer, ip(10, 0, 0, 7), z6, ip(10, 0, 0, 2), pro=0x1000)),
    'split': seed(32, bcast, arp(1, peer, ip(10, 0, 0, 7), z6, ip(10, 0, 0, 2)), cuts=0x5a),
    'vlan-request': seed(2, bcast, arp(1, peer, ip(10, 7, 0, 7), z6, ip(10, 7, 0, 2))),
    'rev-reply': seed(1, mac, arp(4, peer, ip(10, 0, 0, 1), mac, ip(10, 0, 0, 2))),
    'rev-reply-other': seed(1, mac, arp(4, peer, ip(10, 0, 0, 1), peer, ip(10, 0, 0, 2))),
    'rev-arp-request': seed(1, bcast, arp(1, peer, ip(10, 0, 0, 7), z6, ip(10, 0, 0, 2))),
    'vlan-rev-reply': seed(3 | 8, mac, arp(4, peer, ip(10, 7, 0, 1), mac, ip(10, 7, 0, 2))),
    'rev-answered': seed(1 | 16, mac, arp(4, peer, ip(10, 0, 0, 1), mac, ip(10, 0, 0, 3))),
}
for name, data in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)
