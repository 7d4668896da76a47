#!/usr/bin/env python3
"""Seeds of ip_input_fuzz: ip_input-seeds.py DIR. Each input is one control byte (bits
0-1 the receiving interface: Ethernet 10.0.0.2/24 with header-sum offload, a second
Ethernet 10.1.0.2/24 of MTU 576, point-to-point 10.2.0.1, loopback; bits 2-3 the packet's
sum flags; bit 4 forwarding; bit 5 the strong-host check; bit 6 source routes allowed;
bit 7 the packet cut into small mbufs) and one IPv4 packet. The layer persists, so
fragments of one datagram in different seeds meet."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
ME, PEER, FAR = b'\x0a\x00\x00\x02', b'\x0a\x00\x00\x09', b'\xc0\xa8\x01\x01'


def csum(b):
    if len(b) % 2:
        b += b'\0'
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return (~s) & 0xffff


def ip(payload, proto=17, src=PEER, dst=ME, opts=b'', off=0, ident=0x4242, ttl=64):
    opts = opts + b'\0' * (-len(opts) % 4)
    hlen = 20 + len(opts)
    h = struct.pack('!BBHHHBBH4s4s', 0x40 | hlen // 4, 0, hlen + len(payload), ident, off,
                    ttl, proto, 0, src, dst) + opts
    return h[:10] + struct.pack('!H', csum(h)) + h[12:] + payload


def icmp(typ, code, rest=b'\0' * 4, data=b''):
    m = struct.pack('!BBH', typ, code, 0) + rest + data
    return m[:2] + struct.pack('!H', csum(m)) + m[4:]


def put(name, ctl, pkt):
    with open(os.path.join(d, name), 'wb') as f:
        f.write(bytes([ctl]) + pkt)


put('echo', 0, ip(icmp(8, 0, b'\x12\x34\x00\x01', b'ping' * 8), proto=1))
put('echo-loop', 3, ip(icmp(8, 0, b'\0\1\0\1'), proto=1, src=b'\x7f\0\0\1',
                       dst=b'\x7f\0\0\1'))
put('udp', 0x80, ip(struct.pack('!HHHH', 1234, 53, 12, 0) + b'abcd'))
put('forward', 0x10, ip(b'x' * 40, dst=FAR))
put('forward-df-small-mtu', 0x11, ip(b'y' * 1000, dst=b'\x0a\x01\x00\x07', off=0x4000))
put('ttl1', 0x10, ip(b'z' * 8, dst=FAR, ttl=1))
put('broadcast', 0, ip(b'b' * 8, dst=b'\x0a\x00\x00\xff'))
put('group', 0, ip(b'g' * 8, dst=b'\xe0\x00\x00\x01', proto=2))
# Each option kind.
addr = b'\x0a\x00\x00\x05'
put('opt-nop-eol', 0, ip(b'o' * 8, opts=b'\x01\x01\x00'))
put('opt-rr', 0, ip(b'o' * 8, opts=b'\x07\x0b\x04' + b'\0' * 8))
put('opt-ts', 0, ip(b'o' * 8, opts=b'\x44\x0c\x05\x00' + b'\0' * 8))
put('opt-ts-addr', 0, ip(b'o' * 8, opts=b'\x44\x14\x05\x01' + b'\0' * 16))
put('opt-ts-prespec', 0, ip(b'o' * 8, opts=b'\x44\x0c\x05\x03' + ME + b'\0' * 4))
put('opt-lsrr', 0x50, ip(b'o' * 8, opts=b'\x83\x0b\x04' + addr + FAR))
put('opt-ssrr', 0x50, ip(b'o' * 8, opts=b'\x89\x07\x04' + FAR))
put('opt-sec', 0, ip(b'o' * 8, opts=b'\x82\x0b' + b'\0' * 9))
put('opt-bad-len', 0, ip(b'o' * 8, opts=b'\x07\x00'))
# Fragment pairs (the second also arrives cut small).
payload = bytes(range(256)) * 4
put('frag-a', 0, ip(payload[:512], off=0x2000, ident=7))
put('frag-b', 0x80, ip(payload[512:], off=512 // 8, ident=7))
put('frag-c', 0, ip(payload[:16], off=0x2000 | 2, ident=9, proto=6))
put('frag-d', 0, ip(payload[:24], off=0, ident=9, proto=6) [:0] +
    ip(payload[:16], off=0x2000, ident=9, proto=6))
# A quoted TCP error: port unreachable about a TCP segment.
quoted = ip(struct.pack('!HHII', 40000, 80, 1, 0) + b'\x50\x02\x10\x00\0\0\0\0', proto=6,
            src=ME, dst=PEER)
put('icmp-unreach-tcp', 0, ip(icmp(3, 3, b'\0' * 4, quoted[:28]), proto=1))
put('icmp-needfrag-tcp', 0, ip(icmp(3, 4, b'\0\0\x02\x40', quoted[:28]), proto=1))

# IGMP: each type, to the member group 239.1.1.1 and the all-hosts group.
def igmp(typ, code, group):
    m = struct.pack('!BBH4s', typ, code, 0, group)
    return m[:2] + struct.pack('!H', csum(m)) + m[4:]


G, ALL = b'\xef\x01\x01\x01', b'\xe0\x00\x00\x01'
put('igmp-v1-query', 0, ip(igmp(0x11, 0, b'\0' * 4), proto=2, dst=ALL, ttl=1))
put('igmp-v2-query', 0, ip(igmp(0x11, 100, b'\0' * 4), proto=2, dst=ALL, ttl=1))
put('igmp-group-query', 0, ip(igmp(0x11, 10, G), proto=2, dst=G, ttl=1))
put('igmp-v1-report', 0, ip(igmp(0x12, 0, G), proto=2, dst=G, ttl=1))
put('igmp-v2-report', 0, ip(igmp(0x16, 0, G), proto=2, dst=G, ttl=1))
put('igmp-v2-report-zero-source', 0x80, ip(igmp(0x16, 0, G), proto=2, src=b'\0' * 4, dst=G,
                                           ttl=1))
put('igmp-leave', 0, ip(igmp(0x17, 0, G), proto=2, dst=b'\xe0\x00\x00\x02', ttl=1))
put('igmp-report-other-group', 0, ip(igmp(0x16, 0, G), proto=2, dst=ALL, ttl=1))

# UDP to the world's sockets: bound on 7007, broadcast on 7008 (which asks for the
# destination), the group's two on 239.1.1.1:7010, connected 7011 to 10.0.0.9:5000;
# datagrams with their sums, one with a bad sum, one longer than its buffer.
def udp(sport, dport, data, src=PEER, dst=ME, bad=False):
    seg = struct.pack('!HHHH', sport, dport, 8 + len(data), 0) + data
    c = csum(src + dst + struct.pack('!BBH', 0, 17, len(seg)) + seg) or 0xffff
    if bad:
        c ^= 0x5555
    return seg[:6] + struct.pack('!H', c) + seg[8:]


BC = b'\x0a\x00\x00\xff'
put('udp-bound', 0, ip(udp(4000, 7007, b'to the bound socket')))
put('udp-broadcast', 0, ip(udp(4000, 7008, b'broadcast', dst=BC), dst=BC))
put('udp-group', 0, ip(udp(4000, 7010, b'to the group', dst=G), dst=G))
put('udp-connected', 0, ip(udp(5000, 7011, b'from the peer')))
put('udp-connected-other-port', 0, ip(udp(5001, 7011, b'from another port')))
put('udp-bad-sum', 0, ip(udp(4000, 7007, b'bad sum', bad=True)))
put('udp-no-socket', 0, ip(udp(4000, 7099, b'nobody')))
put('udp-full', 0, ip(udp(4000, 7007, b'f' * 5000)))
big = udp(4000, 7008, bytes(range(256)) * 8, dst=BC)
put('udp-frag-a', 0, ip(big[:1024], off=0x2000, ident=11, dst=BC))
put('udp-frag-b', 0, ip(big[1024:], off=1024 // 8, ident=11, dst=BC))
