#!/usr/bin/env python3
"""Seeds of wi_cfgreq_fuzz: a selector byte (firmware, mode, down, get or set), a caller
byte, then a request {length, type, values}: statistics, scan results, node name, rate,
cached thresholds, a key record, a management frame, and lengths 0, 1 and 514."""
import os
import struct
import sys


def req(length, typ, values=()):
    return struct.pack('<HH', length, typ) + b''.join(struct.pack('<H', v) for v in values)


def main(out):
    os.makedirs(out, exist_ok=True)
    su = 2
    seeds = {
        'get_stats': bytes([1, su]) + req(43, 0x0100),
        'get_scan': bytes([1, su]) + req(0, 0x0700),
        'set_nodename': bytes([0x80, su]) + req(4, 0xFC0E, [2, 0x7876, 0x6977]),
        'set_rate': bytes([0x80, su]) + req(2, 0xFC84, [5]),
        'get_frag_down': bytes([0x41, su]) + req(2, 0xFC82),
        'get_key_user': bytes([1, 1]) + req(8, 0xFC24),
        'set_mgmt': bytes([0x81, su]) + req(24, 0x0200, [0x0040] + [0] * 11),
        'set_len0': bytes([0x80, su]) + req(0, 0xFC07, [1]),
        'get_len1': bytes([1, su]) + req(1, 0xFC07),
        'set_len514': bytes([0x80, su]) + req(514, 0xFC00, [1]),
        'set_scan': bytes([0x81, su]) + req(2, 0x0600),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
