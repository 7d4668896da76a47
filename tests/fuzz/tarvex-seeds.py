#!/usr/bin/env python3
"""Seeds of the packet filter fuzz targets: tarvex-seeds.py packet|ioctl|state|stateput|nat|natsave|proxy_ftp|proxy_irc|proxy_rcmd|proxy_raudio|proxy_netbios|proxy_ipsec|proxy_pptp|proxy_h323|proxy_rpcb DIR."""
import os
import struct
import sys


def csum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def ip4(proto, payload, src=b"\x0a\0\0\x05", dst=b"\x0a\0\0\x01", off=0, opts=b""):
    hl = 20 + len(opts)
    h = struct.pack("!BBHHHBBH4s4s", 0x40 | hl // 4, 0, hl + len(payload), 1, off, 64, proto,
                    0, src, dst) + opts
    h = h[:10] + struct.pack("!H", csum(h)) + h[12:]
    return h + payload


def tcp(flags, sport=40000, dport=23):
    return struct.pack("!HHIIBBHHH", sport, dport, 1000, 0, 0x50, flags, 512, 0, 0)


def udp(sport=5353, dport=9, n=8):
    return struct.pack("!HHHH", sport, dport, 8 + n, 0) + b"\x5a" * n


def ip6(nxt, payload):
    return struct.pack("!IHBB", 0x60000000, len(payload), nxt, 64) + b"\x20\x01\x0d\xb8" + \
        b"\0" * 11 + b"\x01" + b"\x20\x01\x0d\xb8" + b"\0" * 11 + b"\x02" + payload


def rule(flags, b4, proto=0, op=0, ports=(0, 0), groups=0, ifs=0):
    r = struct.pack("<I", flags) + bytes([b4, 13, 1, 0, 0, 0, ifs, groups, proto, 1, 0, 0,
                                          op, ports[0], ports[1], 0x12, 0x02, 0, 0, 0])
    assert len(r) == 24
    return r


def packet(ctl, cuts, p):
    return bytes([ctl | (len(p) >> 8), cuts, len(p) & 0xFF]) + p


def main():
    kind, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    seeds = {}
    if kind == "packet":
        pk = [ip4(6, tcp(0x02)), ip4(17, udp()), ip4(1, bytes([8, 0, 0, 0, 0, 1, 0, 1]) + b"x" * 8),
              ip4(6, tcp(0x12), off=0x2000), ip4(17, udp(), opts=b"\x07\x07\x04\0\0\0\0\0"),
              ip6(6, tcp(0x02)), ip6(58, bytes([128, 0, 0, 0, 0, 1, 0, 1]) + b"\0" * 8),
              ip6(44, bytes([17, 0, 0, 8, 0, 0, 0, 1]) + udp())]
        seeds["norules"] = bytes([0]) + b"".join(packet(c, 0x1b, p) for c in (0, 0x20) for p in pk)
        rules = [rule(0x1 | 0x1000, 1, proto=6), rule(0x1 | 0x2000, 1, proto=17),
                 rule(0x2 | 0x100, 0, op=1, ports=(0, 0)), rule(0x6, 1),
                 rule(0x5, 1, groups=0), rule(0x2, 1, groups=0x04), rule(0x1, 1, groups=0x01),
                 rule(0x2 | 0x800, 1, ifs=0x04)]
        seeds["rules"] = bytes([len(rules)]) + b"".join(rules) + \
            b"".join(packet(c, 0x2d, p) for c in (0, 0x20, 0x08) for p in pk)
    elif kind == "state":
        def op(kind, flow=0, d=0, b3=0, b4=0, b5=0, b6=0, b7=0):
            return bytes([kind, flow, d, b3, b4, b5, b6, b7])
        hs = [op(0, 0, 1, 0x02, 1, 0), op(0, 0, 0, 0x12, 5, 1), op(0, 0, 1, 0x10, 1, 5),
              op(0, 0, 0, 0x18, 5, 1, 4), op(0, 0, 1, 0x11, 1, 5), op(0, 0, 0, 0x10, 5, 1),
              op(0, 0, 0, 0x11, 5, 1), op(0, 0, 1, 0x10, 1, 5)]
        udp_ = [op(3, 1, 3), op(3, 1, 2), op(6, 0, 0, 0), op(6, 0, 0, 0), op(6, 0, 0, 0)]
        icmp_ = [op(4, 2, 1, 0), op(4, 2, 0, 1), op(6, 0, 0, 0, 1), op(5, 3, 1), op(5, 3, 0)]
        rest = [op(7, 0, 0, 7, 100, 1), op(8, 0, 0, 1, 1), op(9, 0, 0, 0), op(7, 0, 0, 7, 0x7f, 1)]
        seeds["flows"] = bytes([0x00, 0x00]) + b"".join(hs + udp_ + icmp_ + rest)
        seeds["limits"] = bytes([0x2f, 0x03]) + b"".join(hs + udp_ * 3 + icmp_ + rest)
    elif kind == "stateput":
        ent = bytearray(920)
        ent[272:276] = b"\x0a\0\0\x05"    # somewhere in the host record: the fuzzer moves it
        seeds["one"] = bytes([0x14]) + bytes(ent)
        seeds["two"] = bytes([0x3e]) + bytes(ent) + bytes([0x1d]) + bytes(ent)
    elif kind == "nat":
        def natrule(b0, flags, b5, b6, inlo, outlo, pmin=0, prange=0, pnext=0, ppip=0, ippip=0,
                    b18=0, b19=0):
            r = bytes([b0]) + struct.pack("<I", flags) + bytes([b5, b6, inlo >> 8, inlo & 0xFF,
                                                                 outlo, 0]) + \
                struct.pack("!HBH", pmin, prange, pnext) + bytes([ppip, ippip, b18, b19])
            assert len(r) == 20
            return r
        rules = [natrule(4, 3, 24, 8, 0, 1, 40000, 100),                 # map to one address, ports
                 natrule(21, 1, 31, 8, 9, 5, 80, 0, 8080, b18=1),       # redirect 80 -> 8080
                 natrule(7, 0, 24, 0, 0, 0),                            # map-block, no counts: refused
                 natrule(4, 0x13, 24, 6, 0, 16, ppip=100, ippip=64)]    # port blocks
        inside, outside, pub = b"\x0a\0\0\x05", b"\xc6\x33\x64\x01", b"\xcb\x00\x71\x05"
        mapped = b"\xc0\x00\x02\x01"
        syn = ip4(6, tcp(0x02, 1234, 80), src=inside, dst=outside)
        pk = [packet(0x28, 0, syn),
              packet(0x08, 0, ip4(6, tcp(0x12, 80, 40000), src=outside, dst=mapped)),
              packet(0x28, 0x13, ip4(17, udp(5353, 53), src=inside, dst=outside)),
              packet(0x28, 0, ip4(1, bytes([8, 0, 0, 0, 0x12, 0x34, 0, 1]) + b"x" * 8, src=inside,
                                  dst=outside)),
              packet(0x08, 0, ip4(1, bytes([3, 3, 0, 0, 0, 0, 0, 0]) +
                                  ip4(6, tcp(0x02, 40000, 80), src=mapped, dst=outside)[:28],
                                  src=outside, dst=mapped)),
              packet(0x08, 0, ip4(6, tcp(0x02, 999, 80), src=outside, dst=pub)),
              packet(0x28, 0, ip4(6, tcp(0x12, 8080, 999), src=b"\x0a\0\0\x09", dst=outside)),
              packet(0x68, 0, ip4(17, udp(5353, 53), src=inside, dst=outside, off=0x2000))]
        seeds["flows"] = bytes([len(rules)]) + b"".join(rules) + b"".join(pk)
        seeds["norules"] = bytes([0]) + b"".join(pk)
    elif kind == "proxy_ftp":
        # Records: control byte (length, 0x40 the server's, 0x80 off its numbers), cuts, payload.
        def rec(text, server=False, cuts=0, off=False):
            b = text.encode()
            return bytes([len(b) | (0x40 if server else 0) | (0x80 if off else 0), cuts]) + b
        login = [rec("220 hi\r\n", True), rec("USER a\r\n"), rec("331 pw\r\n", True),
                 rec("PASS b\r\n"), rec("230 in\r\n", True)]
        seeds["port"] = bytes([0]) + b"".join(login + [rec("PORT 10,0,0,5,4,1\r\n", cuts=3),
                                                       rec("200 ok\r\n", True), rec("LIST\r\n")])
        seeds["pasv"] = bytes([0]) + b"".join(login + [rec("PASV\r\n"),
                                                       rec("227 Entering Passive Mode (192,0,2,1,4,1)\r\n", True)])
        seeds["rdr"] = bytes([1]) + b"".join(login + [rec("EPSV\r\n"),
                                                      rec("229 Entering Extended Passive Mode (|||1025|)\r\n", True),
                                                      rec("PASV\r\n"),
                                                      rec("227 Entering Passive Mode (10,0,0,7,4,1)\r\n", True)])
        seeds["junk"] = bytes([0]) + b"".join([rec("NOOP " + "x" * 55), rec("y" * 60), rec("z\r\n", off=True)])
    elif kind in ("proxy_irc", "proxy_rcmd", "proxy_raudio", "proxy_netbios", "proxy_ipsec", "proxy_pptp", "proxy_h323", "proxy_rpcb"):
        # Records as for proxy_ftp: control byte (length, 0x40 the server's, 0x80 off its numbers), cuts, payload.
        def rec(b, server=False, cuts=0, off=False):
            return bytes([len(b) | (0x40 if server else 0) | (0x80 if off else 0), cuts]) + b
        if kind == "proxy_irc":
            send = b"PRIVMSG bob :\x01DCC SEND f 167772165 5000\x01\r\n"
            seeds["send"] = bytes([0]) + rec(send) + rec(b":s 001 x\r\n", True) + rec(b"PING x\r\n")
            seeds["prefix"] = bytes([0]) + rec(b":a!b@c " + send, cuts=2) + rec(send + b"PRIVMSG b :hi\r\n")
            seeds["chat"] = bytes([0]) + rec(b"PRIVMSG bob :\x01DCC CHAT chat 167772165 1023\x01\r\n", off=True, cuts=1)
        elif kind == "proxy_raudio":
            be = lambda v: struct.pack("!H", v)
            opts = b"PNA" + be(10) + be(1) + be(2) + be(6970) + be(7) + be(2) + be(6971) + be(0)
            reply = b"PNA" + b"x" * 8 + be(7) + be(6970) + b"y" * 4
            seeds["both"] = bytes([0]) + rec(opts, cuts=2) + rec(reply, True)
            seeds["split"] = bytes([0]) + rec(opts[:9]) + rec(opts[9:]) + rec(reply[:10], True) + rec(reply[10:], True)
            seeds["late"] = bytes([0]) + rec(b"PNA" + be(1) + be(0)) + rec(reply[:5], True) + rec(reply, True, cuts=7, off=True)
        elif kind == "proxy_rcmd":
            seeds["port"] = bytes([0]) + rec(b"1022\0", cuts=2) + rec(b"\0", True) + rec(b"ls\0")
            seeds["long"] = bytes([0]) + rec(b"123456789\0") + rec(b"2000\0")
            seeds["rdr"] = bytes([1]) + rec(b"1021\0", cuts=1) + rec(b"x", True)
            seeds["late"] = bytes([0]) + rec(b"77", off=True) + rec(b"1022\0")
        elif kind == "proxy_ipsec":
            hdr = lambda i, r: i + r + bytes([1, 0x10, 2, 0]) + b"\0" * 8
            seeds["ike"] = bytes([0]) + rec(hdr(b"\x11" * 8, b"\0" * 8)) + rec(hdr(b"\x11" * 8, b"\x33" * 8), True) + \
                rec(hdr(b"\x11" * 8, b"\x44" * 8), True) + rec(hdr(b"\x11" * 8, b"\x33" * 8))
            seeds["short"] = bytes([0]) + rec(b"\x11" * 15) + rec(b"\x11" * 8, True) + rec(hdr(b"\x22" * 8, b"\0" * 8))
            seeds["rdr"] = bytes([1]) + rec(hdr(b"\x55" * 8, b"\0" * 8), True) + rec(hdr(b"\x55" * 8, b"\x66" * 8))
        elif kind == "proxy_h323":
            # The server's own address (192.0.2.1, the harness's) and a port in its messages.
            ap = lambda a, p: bytes(a) + struct.pack("!H", p)
            srv, rdr_client = [192, 0, 2, 1], [192, 0, 2, 1]
            seeds["h245"] = bytes([0]) + rec(b"\x05" * 3 + ap(srv, 1721), True, cuts=2) + \
                rec(ap(srv, 1722), True) + rec(ap(srv, 1721), True) + rec(ap([10, 0, 0, 5], 5004))
            seeds["short"] = bytes([0]) + rec(ap(srv, 1)[:5], True) + rec(b"x" * 40 + ap(srv, 2), True, off=True)
            seeds["many"] = bytes([0]) + b"".join(rec(ap(srv, 3000 + i), True) for i in range(20))
            seeds["rdr"] = bytes([1]) + rec(ap(rdr_client, 1721)) + rec(ap([10, 0, 0, 7], 1721), True)
        elif kind == "proxy_rpcb":
            w = lambda *v: struct.pack("!%dI" % len(v), *v)
            getport = lambda xid: w(xid, 0, 2, 100000, 2, 3, 0, 0, 0, 0, 100003, 3, 17, 0)
            reply = lambda xid, *body: w(xid, 1, 0, 0, 0, 0, *body)
            ua = lambda t: w(len(t)) + t + b"\0" * (-len(t) % 4)
            seeds["getport"] = bytes([1]) + rec(getport(7), cuts=1) + rec(reply(7, 2049), True) + \
                rec(getport(8)) + rec(reply(8, 0), True) + rec(reply(9, 1), True)
            seeds["getaddr"] = bytes([1]) + rec(getport(5)) + rec(reply(5) + ua(b"10.0.0.7.8.1"), True)
            seeds["map"] = bytes([0]) + rec(reply(3, 2049)) + rec(getport(3), True)
        elif kind == "proxy_pptp":
            def msg(t, call, peer, n=16, cookie=0x1a2b3c4d):
                m = struct.pack("!HHIHHHH", n, 1, cookie, t, 0, call, peer)
                return m + b"\0" * (n - len(m)) if n > len(m) else m
            seeds["call"] = bytes([0]) + rec(msg(1, 0, 0, 40)) + rec(msg(2, 0, 0, 40), True) + \
                rec(msg(7, 0x1111, 0)) + rec(msg(8, 0x2222, 0x1111), True, cuts=3)
            seeds["split"] = bytes([0]) + rec(msg(7, 1, 0)[:5]) + rec(msg(7, 1, 0)[5:] + msg(5, 0, 0)) + \
                rec(msg(8, 2, 1)[:11], True) + rec(msg(8, 2, 1)[11:], True) + rec(msg(8, 2, 1), True, off=True)
            seeds["rdr"] = bytes([1]) + rec(msg(9, 3, 0)) + rec(msg(10, 4, 3), True) + rec(msg(9, 3, 0, 600)[:60])
            seeds["bad"] = bytes([0]) + rec(msg(7, 1, 0, 4)) + rec(msg(7, 1, 0, 16, 5), True)
        else:
            dgm = bytes([0x11, 0x02, 0x12, 0x34, 10, 0, 0, 5, 0, 138, 0, 0x20, 0, 0]) + b"\x20" * 20
            seeds["dgm"] = bytes([0]) + rec(dgm, cuts=1) + rec(dgm, True)
            seeds["short"] = bytes([0]) + rec(dgm[:10]) + rec(dgm[:11], cuts=3)
            seeds["rdr"] = bytes([1]) + rec(dgm, True) + rec(dgm)
    elif kind == "natsave":
        body = bytearray(700)
        seeds["real"] = bytes([0x01, 0x00]) + bytes(body) + bytes([0x81, 0x00]) + bytes(body)
        seeds["made"] = bytes([0x62, 0x44]) + bytes(body) + bytes([0x7e, 0x15]) + bytes(body) + \
            bytes([0xf5, 0x0c]) + bytes(body)
    else:
        user = bytearray(2048)
        envelope = lambda size, t: struct.pack("<IIII", 0, size, 0, t) + b"\0" * 36
        ops = []
        for cmd, mode, how, arg in [(11, 3, 0, struct.pack("<i", 1) + b"\0" * 48),
                                    (0, 3, 5, envelope(400, 0)), (4, 1, 1, envelope(440, 1)),
                                    (18, 1, 1, envelope(104, 13)), (14, 3, 5, envelope(400, 0)),
                                    (8, 3, 0, b"\0" * 52), (5, 3, 0, struct.pack("<I", 0xc000) + b"\0" * 48),
                                    (11, 3, 0, b"\0" * 52)]:
            ops.append(bytes([0, cmd, mode, how]) + arg)
        # The NAT minor: add a rule from user memory, statistics, lock, a saved-session get.
        for cmd, mode, how, arg in [(0, 3, 1, envelope(300, 5)), (25, 1, 1, envelope(108, 6)),
                                    (15, 3, 0, struct.pack("<i", 1) + b"\0" * 48),
                                    (28, 3, 1, envelope(1056, 8)), (27, 3, 0, b"\0" * 52),
                                    (5, 3, 0, struct.pack("<i", 1) + b"\0" * 48)]:
            ops.append(bytes([1, cmd, mode, how]) + arg)
        seeds["ops"] = bytes(user) + b"".join(ops)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


main()
