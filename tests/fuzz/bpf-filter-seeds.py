#!/usr/bin/env python3
# Seeds of bpf_filter_fuzz: bpf-filter-seeds.py DIR. Each input is {count-1, pieces seed,
# wire-length delta, count 8-byte little-endian instructions, packet bytes}.
import os, struct, sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)

def insn(op, k=0, jt=0, jf=0):
    return struct.pack('<HBBI', op, jt, jf, k)

def seed(name, prog, pkt, pieces=7, extra=0):
    with open(os.path.join(d, name), 'wb') as f:
        f.write(bytes([len(prog) - 1, pieces, extra]) + b''.join(prog) + pkt)

eth_ip_tcp80 = (b'\x02\x00\x00\x00\x00\x01' b'\x02\x00\x00\x00\x00\x02' b'\x08\x00'
                b'\x45\x00\x00\x28\x00\x01\x00\x00\x40\x06\x00\x00'
                b'\xc6\x33\x64\x01\xc6\x33\x64\x02' b'\x30\x39\x00\x50' + bytes(16))
# "ip and tcp port 80" as a program of ordinary shape.
tcp80 = [insn(0x28, 12), insn(0x15, 0x800, 0, 10), insn(0x30, 23), insn(0x15, 6, 0, 8),
         insn(0x28, 20), insn(0x45, 0x1fff, 6, 0), insn(0xb1, 14), insn(0x48, 14),
         insn(0x15, 80, 2, 0), insn(0x48, 16), insn(0x15, 80, 0, 1),
         insn(0x06, 96), insn(0x06, 0)]
seed('tcp80', tcp80, eth_ip_tcp80)
seed('tcp80-split', tcp80, eth_ip_tcp80, pieces=200, extra=40)
seed('ret96', [insn(0x06, 96)], eth_ip_tcp80)
seed('scratch', [insn(0x80), insn(0x02, 3), insn(0x61, 3), insn(0x87), insn(0x3c),
                 insn(0x16)], b'\x01\x02\x03')
seed('ind-word', [insn(0x01, 5), insn(0x40, 2), insn(0x16)], bytes(range(1, 30)))
