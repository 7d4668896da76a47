#!/usr/bin/env python3
"""Seeds of ether_input_fuzz: ether_input-seeds.py DIR. Each input is a control byte
(1 promiscuous, 2 simplex, 4 jumbo MTU, 8 CRC attached), a byte of split sizes, then the
frame."""
import os
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
mac = bytes([0x00, 0xa0, 0xc9, 0x01, 0x02, 0x03])
peer = bytes([0x02, 0x11, 0x22, 0x33, 0x44, 0x55])


def frame(ctl, cuts, dst, src, etype, total):
    b = dst + src + etype.to_bytes(2, 'big')
    while len(b) < total:
        b += bytes([len(b) & 0xff])
    return bytes([ctl, cuts]) + b[:total]


seeds = {
    'ip': frame(0, 0x5a, mac, peer, 0x0800, 60),
    'ip-1514': frame(0, 0, mac, peer, 0x0800, 1514),
    'fcs-1518': frame(8, 0x11, mac, peer, 0x0800, 1518),
    'vlan': frame(0, 0, mac, peer, 0x8100, 1518),
    'broadcast-arp': frame(2, 0xff, b'\xff' * 6, peer, 0x0806, 60),
    'own-echo': frame(0, 0, b'\xff' * 6, mac, 0x0800, 60),
    'multicast-v6': frame(1, 3, bytes([0x33, 0x33, 0, 0, 0, 1]), peer, 0x86dd, 80),
    'promisc': frame(1, 0, peer, peer, 0x0800, 60),
    'revarp': frame(0, 0, mac, peer, 0x8035, 60),
    'jumbo': frame(4, 0, mac, peer, 0x0800, 9014),
    'runt': bytes([8, 0]) + mac + peer[:3],
}
for name, data in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)
