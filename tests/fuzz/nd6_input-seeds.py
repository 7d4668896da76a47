#!/usr/bin/env python3
"""Seeds of nd6_input_fuzz: nd6_input-seeds.py DIR. Each input is one control byte (bits
0-2 the message: 133 router solicitation, 134 router advertisement, 135 neighbour
solicitation, 136 neighbour advertisement, 137 redirect; bit 3 the node is a router; bits
4-5 the fixed neighbour fe80::11:22ff:fe33:4455 first made incomplete, stale or reachable;
bit 6 an unspecified source; bit 7 sent to ff02::1) and the message after its type byte.
Every kind is seeded with every option."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
ME = bytes.fromhex('fe800000000000000250 64fffe000001'.replace(' ', ''))
PEER = bytes.fromhex('fe800000000000000011 22fffe334455'.replace(' ', ''))
G = bytes.fromhex('20010db8000600000000000000000001')
T = bytes.fromhex('20010db8000600000000000000000005')
MAC = bytes.fromhex('021122334455')


def opt_ll(t, mac=MAC):
    return bytes([t, 1]) + mac


def opt_prefix(prefix, plen=64, flags=0xc0, valid=7200, pref=3600, length=4):
    o = struct.pack('!BBBBII4x16s', 3, length, plen, flags, valid, pref, prefix)
    return (o + b'\0' * 32)[:length * 8]


def opt_mtu(mtu):
    return struct.pack('!BBHI', 5, 1, 0, mtu)


OPTS = {
    'none': b'',
    'src': opt_ll(1),
    'tgt': opt_ll(2),
    'prefix': opt_prefix(bytes.fromhex('20010db8000700000000000000000000')),
    'prefix3': opt_prefix(bytes.fromhex('20010db8000800000000000000000000'), length=3),
    'mtu': opt_mtu(1400),
    'redirected': bytes([4, 1]) + b'\0' * 6,
    'unknown': bytes([9, 1]) + b'\0' * 6,
    'zero': bytes([1, 0]) + b'\0' * 6,
    'all': opt_ll(1) + opt_prefix(bytes.fromhex('20010db8000900000000000000000000'))
    + opt_mtu(1280) + opt_ll(2),
}

# The message after its type byte: code, checksum, then the body of each kind.
BODIES = {
    133: lambda: b'\0' + b'\0\0' + b'\0' * 4,
    134: lambda: b'\0' + b'\0\0' + struct.pack('!BBHII', 64, 0, 1800, 30000, 1000),
    135: lambda: b'\0' + b'\0\0' + b'\0' * 4 + ME,
    136: lambda: b'\0' + b'\0\0' + bytes([0x60, 0, 0, 0]) + PEER,
    137: lambda: b'\0' + b'\0\0' + b'\0' * 4 + PEER + G,
}

n = 0
for kind, body in BODIES.items():
    for name, opts in OPTS.items():
        for ctl_extra in (0x00, 0x18, 0x20, 0x30, 0x80):
            ctl = (kind - 133) | ctl_extra
            with open(os.path.join(d, '%d-%s-%02x' % (kind, name, ctl)), 'wb') as f:
                f.write(bytes([ctl]) + body() + opts)
            n += 1
# Detection: a probe from :: for the tentative address, an advertisement for it.
with open(os.path.join(d, 'dad-probe'), 'wb') as f:
    f.write(bytes([2 | 0x40]) + b'\0\0\0' + b'\0' * 4 + T)
with open(os.path.join(d, 'dad-advert'), 'wb') as f:
    f.write(bytes([3 | 0x80]) + b'\0\0\0' + bytes([0x20, 0, 0, 0]) + T + opt_ll(2))
# The solicitation for our address with the peer's link address, answered.
with open(os.path.join(d, 'ns-answered'), 'wb') as f:
    f.write(bytes([2]) + b'\0\0\0' + b'\0' * 4 + ME + opt_ll(1))
