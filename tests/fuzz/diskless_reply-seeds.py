#!/usr/bin/env python3
"""Seeds of diskless_reply_fuzz: diskless_reply-seeds.py DIR. Each input is one control
byte (bits 0-1 the kind: 0 BOOTP/DHCP, 1 portmapper, 2 mount; bits 2-3 the mount
version; bits 4-7 the mbuf cuts) and one reply laid out from RFC 951/2131/2132 (the
client 02:00:00:00:00:03, xid 0xffffff01 as a little-endian machine stores it; an odd
length waits for an offer, an even one for an acknowledgement) or RFC 1831/1833 and
the mount protocol (xid 0xffffff01 in network order)."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
MAC = bytes([2, 0, 0, 0, 0, 3])


def ip(a):
    return bytes(int(x) for x in a.split('.'))


def opt(tag, val):
    return bytes([tag, len(val)]) + val


def bootp(options, sname=b'', size=300, yi='198.51.100.3', si='198.51.100.1'):
    b = bytearray(max(size, 240 + len(options)))
    b[0], b[1], b[2] = 2, 1, 6
    b[4:8] = struct.pack('<I', 0xffffff01)
    b[16:20] = ip(yi)
    b[20:24] = ip(si)
    b[28:34] = MAC
    b[44:44 + len(sname)] = sname
    b[236:240] = bytes([99, 130, 83, 99])
    b[240:240 + len(options)] = options
    return bytes(b)


def lease(t):
    return (opt(53, bytes([t])) + opt(54, ip('198.51.100.1')) + opt(51, struct.pack('!I', 300)) +
            opt(1, ip('255.255.255.0')) + opt(3, ip('198.51.100.254')) +
            opt(12, b'p4032') + opt(15, b'example.org') + opt(17, b'/p4032') + b'\xff')


def w(*v):
    return struct.pack('!%dI' % len(v), *v)


def rpc(body, astat=0, verf=b''):
    return w(0xffffff01, 1, 0, 0, len(verf)) + verf + w(astat) + body


seeds = {
    # Odd lengths wait for an offer, even ones for an acknowledgement.
    'dhcp-offer': (0x00, bootp(lease(2), size=301)),
    'dhcp-ack': (0x10, bootp(lease(5), size=300)),
    'bootp-plain': (0x20, bootp(opt(1, ip('255.255.0.0')) + opt(17, b'/export/p4032') + b'\xff',
                                sname=b'fileserver')),
    'bootp-swap-server': (0x00, bootp(opt(16, ip('198.51.100.9')) + opt(17, b'/p4032') + b'\xff',
                                      sname=b'boot', size=301)),
    'bootp-overload': (0x30, bootp(opt(52, b'\x02') + opt(17, b'/x') + b'\xff', sname=b'\x0c\x01a')),
    'bootp-long-frame': (0x40, bootp(b'\x00' * 1000 + opt(17, b'/tail') + b'\xff', size=1472)),
    'bootp-truncated-option': (0x00, bootp(b'\x00' * 59 + b'\x0c', size=300)),
    'pmap-port': (0x01, rpc(w(635))),
    'pmap-verifier': (0x51, rpc(w(2049), verf=b'\x01\x02\x03\x04\x05\x00\x00\x00')),
    'pmap-denied': (0x01, w(0xffffff01, 1, 1, 1, 2)),
    'pmap-mismatch': (0x01, rpc(w(2, 3), astat=2)),
    'mount-v3': (0x02 | (3 << 2), rpc(w(0, 28) + bytes(range(28)) + w(1, 1))),
    'mount-v3-long-handle': (0x62 | (3 << 2), rpc(w(0, 65) + bytes(68))),
    'mount-v2': (0x02 | (2 << 2), rpc(w(0) + bytes(range(32)))),
    'mount-v1-error': (0x02 | (1 << 2), rpc(w(13))),
}
# Replies of the tool (tools/nfsserve) to the P-4032's diskless boot, as the board's
# capture holds them: its offer and acknowledgement, a GETPORT answer and a MNT v3 answer
# (the RPC ones with the xid of the fuzz context). The offer gets one pad byte so that
# its odd length waits for an offer.
TOOL_OFFER = bytes.fromhex(
    '0201060001ffffff0000000000000000c6336403c6336401000000000200000000030000'
    '000000000000000000000000000000000000000000000000000000000000000000000000'
    '000000000000000000000000000000000000000000000000000000000000000000000000'
    '000000000000000000000000000000000000000000000000000000000000000000000000'
    '000000000000000000000000000000000000000000000000000000000000000000000000'
    '000000000000000000000000000000000000000000000000000000000000000000000000'
    '0000000000000000000000000000000000000000638253633501023604c6336401330400'
    '000e100104ffffff000304c63364010c07636c69656e74330f0b766f726c69782e746573'
    '7411062f7034303332ff0000')
TOOL_ACK = bytes.fromhex(
    '0201060001ffffff0000000000000000c6336403c6336401000000000200000000030000'
    '000000000000000000000000000000000000000000000000000000000000000000000000'
    '000000000000000000000000000000000000000000000000000000000000000000000000'
    '000000000000000000000000000000000000000000000000000000000000000000000000'
    '000000000000000000000000000000000000000000000000000000000000000000000000'
    '000000000000000000000000000000000000000000000000000000000000000000000000'
    '0000000000000000000000000000000000000000638253633501053604c6336401330400'
    '00012c0104ffffff000304c63364010c07636c69656e74330f0b766f726c69782e746573'
    '7411062f7034303332ff0000')
TOOL_GETPORT = bytes.fromhex(
    'ffffff0100000001000000000000000000000000000000000000027b')
TOOL_MNT3 = bytes.fromhex(
    'ffffff020000000100000000000000000000000000000000000000000000002056584e46'
    '766f72780000000000000002000000000000000000000000000000000000000100000001')
seeds.update({
    'tool-offer': (0x00, TOOL_OFFER + b'\x00'),
    'tool-ack': (0x10, TOOL_ACK),
    'tool-getport': (0x01, b'\xff\xff\xff\x01' + TOOL_GETPORT[4:]),
    'tool-mnt-v3': (0x02 | (3 << 2), b'\xff\xff\xff\x01' + TOOL_MNT3[4:]),
})
for name, (ctl, body) in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(bytes([ctl]) + body)
