#!/usr/bin/env python3
"""Seeds of vlan_input_fuzz: vlan_input-seeds.py DIR. Each input is a control byte
(1 parent promiscuous, 2 VLANs promiscuous, 4 a hardware tag record, 8 CRC attached,
16 the tag-7 VLAN down, 32 jumbo MTU), a byte of split sizes, the 16-bit value of the
tag record, then the frame. The parent has VLANs with tags 7 and 4095."""
import os
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
mac = bytes([0x00, 0xa0, 0xc9, 0x01, 0x02, 0x03])
peer = bytes([0x02, 0x11, 0x22, 0x33, 0x44, 0x55])


def frame(ctl, cuts, dst, tci, inner, total, hwtag=0):
    b = dst + peer
    if tci is not None:
        b += (0x8100).to_bytes(2, 'big') + tci.to_bytes(2, 'big')
    b += inner.to_bytes(2, 'big')
    while len(b) < total:
        b += bytes([len(b) & 0xff])
    return bytes([ctl, cuts]) + hwtag.to_bytes(2, 'big') + b[:total]


seeds = {
    'tag7-ip': frame(0, 0, mac, 7, 0x0800, 68),
    'tag4095-arp': frame(0, 0x5a, b'\xff' * 6, 0xfff, 0x0806, 68),
    'priority-bits': frame(0, 0, mac, 0xe007, 0x86dd, 90),
    'unknown-tag': frame(0, 0, mac, 8, 0x0800, 68),
    'split-header': frame(0, 0x1b, mac, 7, 0x0800, 100),
    'runt': frame(0, 0, mac, 7, 0x0800, 16),
    'fcs-1522': frame(8, 0x11, mac, 7, 0x0800, 1522),
    'vlan-down': frame(16, 0, mac, 7, 0x0800, 68),
    'promisc-other': frame(3, 0, peer, 7, 0x0800, 68),
    'hwtag': frame(4, 0, mac, None, 0x0800, 64, 0x3007),
    'hwtag-over-tagged': frame(4, 0, mac, 7, 0x0800, 68, 0x0fff),
    'jumbo': frame(32, 0, mac, 0xfff, 0x0800, 9018),
}
for name, data in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)
