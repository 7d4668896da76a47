#!/usr/bin/env python3
"""Seeds of wlan_ioctl_fuzz: wlan_ioctl-seeds.py DIR. Each input is a selector byte
(command index in its low bits, key pointers in bits 4-7), a caller byte (1 a process,
2 the super-user), a state byte (1 access point, then the state), 64 bytes of request
record, then user space (a configuration record at its start)."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
name = b'wlan0'.ljust(16, b'\0')


def rec(rid, words):
    return struct.pack('<HH', len(words) + 1, rid) + b''.join(struct.pack('<H', w) for w in words)


def seed(sel, who, st, req, user=b''):
    return bytes([sel, who, st]) + req.ljust(64, b'\0') + user


# Commands by index: 0 set channel, 1 get channel, 2 set BSSID, 3 get BSSID, 4 set power,
# 5 get power, 6 set keys, 7 get keys, 8 set name, 9 get name, 10 stats, 11 zero stats,
# 12 generic set, 13 generic get, 14 MTU.
keys = struct.pack('<ii', 1, 1) + b''.join(struct.pack('<iI', l, 0) for l in (5, 13, 0, 16))
seeds = {
    'chan-6': seed(0, 3, 8, name + struct.pack('<H', 6)),
    'chan-any': seed(0, 3, 8, name + struct.pack('<H', 0xffff)),
    'bssid': seed(2, 3, 2, name + bytes([0, 1, 2, 3, 4, 5])),
    'power': seed(4, 3, 0, name + struct.pack('<ii', 1, 200)),
    'keys-set': seed(6 | 0x30, 3, 0, name + keys, bytes(range(256)) * 2),
    'keys-get-user': seed(7 | 0xf0, 1, 0, name + keys),
    'nwid': seed(8, 3, 0, name, bytes([10]) + b'vorlix-net'),
    'stats': seed(11, 1, 0, name),
    'get-ap-list': seed(13, 1, 8, name, rec(0x0700, [0] * 10)),
    'get-keys-record': seed(13, 3, 0, name, rec(0xfcb0, [0] * 34)),
    'set-keys-record': seed(12, 3, 0, name, rec(0xfcb0, [5, 1, 2, 3, 0, 0, 0, 0, 0] * 3 + [0] * 7)),
    'set-chanbits': seed(12, 3, 0, name, rec(0xfd10, [0x3fff])),
    'set-chanbits-long': seed(12, 3, 0, name, struct.pack('<HH', 600, 0xfd10) + b'\xff' * 1024),
    'scan-0600': seed(12, 3, 0, name, rec(0x0600, [0x0fff, 0])),
    'set-ssid': seed(12, 3, 0, name, rec(0xfc02, [4, 0x6261, 0x6463])),
    'set-rate': seed(12, 3, 0, name, rec(0xfc84, [11])),
    'opmode': seed(12, 3, 0, name, rec(0xfc00, [6])),
    'hostname': seed(13, 1, 0, name, rec(0xfc0e, [0])),
    'mtu': seed(14, 3, 0, name + struct.pack('<i', 1500)),
}
for n, b in seeds.items():
    with open(os.path.join(d, n), 'wb') as f:
        f.write(b)
