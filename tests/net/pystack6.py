#!/usr/bin/env python3
"""The IPv6 half of the host's end of the board's cable (tests/net/pystack.py is the
IPv4 half), in plain Python, for the IPv6 cases of tests/net/cases_ipv6.py.

Frame builders and readers for IPv6, its extension headers and ICMPv6 (neighbour
discovery, echo, listener queries, redirects, node information); a capture reader with
the simulator's timestamps (simulated time under --deterministic); and `Stack6`, the
host at fe80::ff:fe00:2 and 2001:db8:6::1 (02:00:00:00:00:02) for the socket: cable:
it answers solicitations for its addresses and echo requests to them, reassembles the
board's fragments, and keeps what the board sent. On a tap the Linux stack answers, and
the same frames are written and read through a raw packet socket.
"""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pystack  # noqa: E402
from pystack import CTL_TYPE, PEER_MAC, checksum, mac_text, padded  # noqa: E402,F401

# No --ethaddr: tlp0 keeps the firmware's default, whose EUI-64 names the link-local.
BOARD6_MAC = bytes.fromhex("005064000001")
ETH_IP6 = 0x86dd


def a6(text):
    return socket.inet_pton(socket.AF_INET6, text)


def t6(addr):
    return socket.inet_ntop(socket.AF_INET6, addr)


BOARD_LL = a6("fe80::250:64ff:fe00:1")
HOST_LL = a6("fe80::ff:fe00:2")		# EUI-64 of PEER_MAC, as the host's stack makes it
HOST6 = a6("2001:db8:6::1")
PREFIX6 = a6("2001:db8:6::")
BOARD6_AUTO = a6("2001:db8:6::250:64ff:fe00:1")	# from an advertised prefix
UNSPEC = bytes(16)
UDP_ECHO_PORT = 7007
ALL_NODES = a6("ff02::1")
ALL_ROUTERS = a6("ff02::2")

# Next headers and ICMPv6 types.
HOPOPTS, TCP, UDP, ROUTING, FRAGMENT, ICMP6, NONE, DSTOPTS = 0, 6, 17, 43, 44, 58, 59, 60
ECHO_REQUEST, ECHO_REPLY = 128, 129
MLD_QUERY, MLD_REPORT, MLD_DONE = 130, 131, 132
RS, RA, NS, NA, REDIRECT = 133, 134, 135, 136, 137
NI_QUERY, NI_REPLY = 139, 140
PARAM_PROB, UNREACH, TOO_BIG, TIME_EXCEEDED = 4, 1, 2, 3
ROUTER_ALERT_MLD = bytes([5, 2, 0, 0])	# the router-alert option, value 0 (MLD)


def solicited(addr):
    return a6("ff02::1:ff00:0")[:13] + addr[13:]


def group_mac(addr):
    return b"\x33\x33" + addr[12:]


def control6(text, length=60):
    """A control frame from the peer to the board at BOARD6_MAC."""
    f = BOARD6_MAC + PEER_MAC + struct.pack(">H", CTL_TYPE) + text.encode() + b"\0"
    return f + bytes(max(0, length - len(f)))


# ---- Building ----

def ipv6(src, dst, nh, payload, hlim=64, flow=0):
    return struct.pack(">IHBB", 0x60000000 | flow, len(payload), nh, hlim) + src + dst + payload


def upper_sum(src, dst, nh, data):
    return checksum(src + dst + struct.pack(">IxxxB", len(data), nh) + data)


def icmp6(src, dst, kind, code, body):
    m = struct.pack(">BBH", kind, code, 0) + body
    return m[:2] + struct.pack(">H", upper_sum(src, dst, ICMP6, m)) + m[4:]


def ext_header(nh, options):
    """A hop-by-hop or destination options header holding options, padded with PadN
    to a multiple of 8."""
    body = bytes([nh, 0]) + options
    pad = -len(body) % 8
    if pad == 1:
        body += b"\0"
    elif pad:
        body += bytes([1, pad - 2]) + bytes(pad - 2)
    return bytes([nh, len(body) // 8 - 1]) + body[2:]


def frame6(dst_mac, src_mac, packet):
    return padded(dst_mac + src_mac + struct.pack(">H", ETH_IP6) + packet)


def icmp6_frame(dst_mac, src, dst, kind, code, body, hlim=255, hbh=None, src_mac=PEER_MAC):
    """An ICMPv6 message in a frame; hbh: hop-by-hop options before it."""
    m = icmp6(src, dst, kind, code, body)
    if hbh is None:
        return frame6(dst_mac, src_mac, ipv6(src, dst, ICMP6, m, hlim))
    return frame6(dst_mac, src_mac, ipv6(src, dst, HOPOPTS, ext_header(ICMP6, hbh) + m, hlim))


def lladdr_option(kind, mac):
    """Source (1) or target (2) link-address option."""
    return bytes([kind, 1]) + mac


def echo_body(ident, seq, data):
    return struct.pack(">HH", ident, seq) + data


def ns_body(target, sll=None):
    return bytes(4) + target + (lladdr_option(1, sll) if sll else b"")


def na_body(target, router=False, solicited_=True, override=True, tll=None):
    flags = (0x80 if router else 0) | (0x40 if solicited_ else 0) | (0x20 if override else 0)
    return bytes([flags, 0, 0, 0]) + target + (lladdr_option(2, tll) if tll else b"")


def ra_body(lifetime, mtu=None, prefixes=(), sll=PEER_MAC, hlim=64, reachable=0, retrans=0):
    """prefixes: (prefix, length, on-link, autonomous, valid, preferred)."""
    b = struct.pack(">BBHII", hlim, 0, lifetime, reachable, retrans)
    if sll is not None:
        b += lladdr_option(1, sll)
    if mtu is not None:
        b += struct.pack(">BBHI", 5, 1, 0, mtu)
    for prefix, plen, onlink, auto, valid, pref in prefixes:
        b += struct.pack(">BBBBIII", 3, 4, plen, (0x80 if onlink else 0) | (0x40 if auto else 0),
                         valid, pref, 0) + prefix
    return b


def redirect_body(target, dest, tll=None, redirected=None):
    b = bytes(4) + target + dest
    if tll is not None:
        b += lladdr_option(2, tll)
    if redirected is not None:
        r = redirected[:1280 - 40 - 40 - 8 - 8]
        r += bytes(-len(r) % 8)
        b += struct.pack(">BBxxxxxx", 4, 1 + len(r) // 8) + r
    return b


def mld_query_body(max_delay_ms, group=UNSPEC):
    return struct.pack(">HH", max_delay_ms, 0) + group


def ni_query_body(qtype, nonce, subject, flags=0):
    return struct.pack(">HH", qtype, flags) + nonce + subject


def udp6(src, dst, sport, dport, data):
    seg = struct.pack(">HHHH", sport, dport, 8 + len(data), 0) + data
    c = upper_sum(src, dst, UDP, seg) or 0xffff
    return seg[:6] + struct.pack(">H", c) + seg[8:]


def fragment6(src, dst, nh, payload, ident, mtu=1280, hlim=64):
    """The IPv6 packets carrying payload (of upper protocol nh) in fragments for mtu."""
    room = (mtu - 40 - 8) & ~7
    out = []
    for off in range(0, len(payload), room):
        piece = payload[off:off + room]
        more = 1 if off + room < len(payload) else 0
        fh = struct.pack(">BBHI", nh, 0, off | more, ident)
        out.append(ipv6(src, dst, FRAGMENT, fh + piece, hlim))
    return out


# ---- Reading ----

class Packet6:
    """An IPv6 packet of a frame: addresses, hop limit, the chain of extension headers
    (next-header value, bytes), the upper protocol and its bytes, the fragment header's
    fields where there is one."""

    def __init__(self, f):
        self.frame = f
        self.dst_mac, self.src_mac = f[:6], f[6:12]
        ip = f[14:]
        self.flow = struct.unpack(">I", ip[:4])[0] & 0xfffff
        self.plen, nh, self.hlim = struct.unpack(">HBB", ip[4:8])
        self.src, self.dst = ip[8:24], ip[24:40]
        self.raw = ip[:40 + self.plen]
        rest = ip[40:40 + self.plen]
        self.exts = []
        self.frag = None	# (offset, more, ident)
        while nh in (HOPOPTS, ROUTING, DSTOPTS, FRAGMENT) and len(rest) >= 8:
            if nh == FRAGMENT:
                n = 8
                word, ident = struct.unpack(">HI", rest[2:8])
                self.frag = (word & ~7, word & 1, ident)
            else:
                n = (rest[1] + 1) * 8
            self.exts.append((nh, rest[:n]))
            nh, rest = rest[0], rest[n:]
            if self.frag is not None and self.frag[0] != 0:
                break
        self.nh, self.payload = nh, rest

    def icmp(self):
        """(type, code, body) of an ICMPv6 message, else None."""
        if self.nh != ICMP6 or len(self.payload) < 4 or self.frag is not None:
            return None
        return self.payload[0], self.payload[1], self.payload[4:]

    def icmp_sum_ok(self):
        return upper_sum(self.src, self.dst, ICMP6, self.payload) == 0


def parse6(f):
    if len(f) < 54 or f[12:14] != struct.pack(">H", ETH_IP6) or f[14] >> 4 != 6:
        return None
    return Packet6(f)


def nd_options(body):
    """{kind: [option bytes]} of an ND message's options."""
    out, i = {}, 0
    while i + 2 <= len(body) and body[i + 1]:
        n = body[i + 1] * 8
        out.setdefault(body[i], []).append(body[i:i + n])
        i += n
    return out


def read_pcap_times(path):
    """(seconds, frame) of each frame in the simulator's capture."""
    with open(path, "rb") as f:
        data = f.read()
    # The simulator writes nanoseconds (magic a1b23c4d).
    unit = 1e9 if data[:4] == struct.pack("<I", 0xa1b23c4d) else 1e6
    out, off = [], 24
    while off + 16 <= len(data):
        sec, frac, caplen = struct.unpack_from("<III", data, off)
        out.append((sec + frac / unit, data[off + 16:off + 16 + caplen]))
        off += 16 + caplen
    return out


class Reassembler6:
    """The board's fragments put together by (source, identification): at most 64
    packets held (the oldest goes), none beyond 65535 bytes."""

    HELD = 64

    def __init__(self):
        self.held = {}

    def add(self, p):
        """The whole upper-layer payload (nh, bytes) once complete, else None."""
        off, more, ident = p.frag
        if off + len(p.payload) > 65535:
            return None
        key = (p.src, ident)
        if key not in self.held and len(self.held) >= self.HELD:
            del self.held[next(iter(self.held))]
        parts, last = self.held.setdefault(key, ({}, [None]))
        fh = p.exts[-1][1]
        parts[off] = (fh[0], p.payload)
        if not more:
            last[0] = off + len(p.payload)
        if last[0] is None:
            return None
        data, at, nh = b"", 0, None
        while at < last[0]:
            if at not in parts:
                return None
            n, piece = parts[at]
            nh = n if at == 0 else nh
            data += piece
            at += len(piece)
        del self.held[key]
        return nh, data


# ---- The host for the socket: cable ----

class Stack6:
    """fe80::ff:fe00:2 and 2001:db8:6::1 at PEER_MAC: answers solicitations for them and
    echo requests to them (unless answer is False: on a tap the Linux stack does), and
    keeps what the board sent (frames with their parse, echo replies, errors)."""

    def __init__(self, link, answer=True, addrs=(HOST_LL, HOST6)):
        self.link = link
        self.answer = answer
        self.addrs = list(addrs)
        self.frames = []	# every frame that came, in order
        self.replies = []	# (source, ident, seq, data) of the board's echo replies
        self.errors = []	# (type, code, body) of the board's ICMPv6 errors
        self.other = []		# the other ICMPv6 messages of the board: (packet, type, code, body)
        self.reasm = Reassembler6()
        self.ident = 0x6000
        self.background = False	# another thread serves: waits only look
        self.fallback = None	# a pystack.Stack for the frames that are not IPv6
        self.udp_echoed = []	# lengths echoed on UDP_ECHO_PORT
        self.tcp = None		# a Tcp6, when the case gives this host one

    def send(self, f):
        self.link.send(padded(f))

    def handle(self, f):
        self.frames.append(f)
        p = parse6(f)
        if p is None:
            if self.fallback is not None:
                self.fallback.handle(f)
            return
        nh, data = p.nh, p.payload
        if p.frag is not None:
            whole = self.reasm.add(p)
            if whole is None:
                return
            nh, data = whole
        if nh == UDP and len(data) >= 8 and p.dst in self.addrs:
            self.udp(p, data)
            return
        if nh == TCP and self.tcp is not None and p.dst in self.addrs:
            self.tcp.input6(p, data)
            return
        if nh != ICMP6 or len(data) < 4:
            return
        kind, code, body = data[0], data[1], data[4:]
        if kind == NS and len(body) >= 20 and body[4:20] in self.addrs and self.answer:
            # Answered to the asker, or to all nodes for a detection probe.
            dst = p.src if p.src != UNSPEC else ALL_NODES
            mac = p.src_mac if p.src != UNSPEC else group_mac(ALL_NODES)
            self.send(icmp6_frame(mac, body[4:20], dst, NA, 0,
                                  na_body(body[4:20], solicited_=p.src != UNSPEC, tll=PEER_MAC)))
        elif kind == ECHO_REQUEST and p.dst in self.addrs and self.answer:
            self.reply_echo(p, data)
        elif kind == ECHO_REPLY and len(body) >= 4:
            ident, seq = struct.unpack(">HH", body[:4])
            self.replies.append((p.src, ident, seq, body[4:]))
        elif kind < 128:
            self.errors.append((kind, code, body))
        else:
            self.other.append((p, kind, code, body))

    def udp(self, p, seg):
        """The echo service on UDP_ECHO_PORT: answered from the address it came to,
        fragmented for a 1500-byte link."""
        sport, dport, length, csum = struct.unpack(">HHHH", seg[:8])
        if length != len(seg) or upper_sum(p.src, p.dst, UDP, seg) != 0 or not self.answer:
            return
        if dport != UDP_ECHO_PORT:
            return
        self.udp_echoed.append(length - 8)
        self.send_udp(p.dst, p.src, dport, sport, seg[8:], p.src_mac)

    def send_udp(self, src, dst, sport, dport, data, dst_mac, mtu=1500):
        seg = udp6(src, dst, sport, dport, data)
        self.ident += 1
        pkts = fragment6(src, dst, UDP, seg, self.ident, mtu) if len(seg) > mtu - 40 else \
            [ipv6(src, dst, UDP, seg)]
        for pkt in pkts:
            self.send(frame6(dst_mac, PEER_MAC, pkt))

    def reply_echo(self, p, data):
        m = icmp6(p.dst, p.src, ECHO_REPLY, 0, data[4:])
        self.ident += 1
        for pkt in fragment6(p.dst, p.src, ICMP6, m, self.ident) if len(m) > 1232 else \
                [ipv6(p.dst, p.src, ICMP6, m)]:
            self.send(frame6(p.src_mac, PEER_MAC, pkt))

    def serve(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            # The scripted TCP's timers want a look now and then.
            f = self.link.recv(left if self.tcp is None else min(left, 0.02))
            if f is not None:
                self.handle(f)
            if self.tcp is not None:
                self.tcp.timers()
            if self.fallback is not None and self.fallback.tcp is not None:
                self.fallback.tcp.timers()

    def serve_until(self, cond, timeout):
        """Serves until cond() holds: its value, or None after timeout seconds."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            v = cond()
            if v:
                return v
            if self.background:
                time.sleep(0.02)
            else:
                self.serve(0.05)
        return cond() or None

    def ping(self, src, dst, dst_mac, count, ident=0x6666, size=56, timeout=5.0):
        """count echo requests, one at a time (fragmented for the minimum MTU when too
        big): the number answered with this identifier, sequence and data."""
        got = 0
        for seq in range(count):
            data = bytes((i + seq) & 0xff for i in range(size))
            m = icmp6(src, dst, ECHO_REQUEST, 0, echo_body(ident, seq, data))
            self.ident += 1
            pkts = fragment6(src, dst, ICMP6, m, self.ident) if len(m) > 1232 else [ipv6(src, dst, ICMP6, m)]
            for pkt in pkts:
                self.send(frame6(dst_mac, PEER_MAC, pkt))
            if self.serve_until(lambda: (dst, ident, seq, data) in self.replies, timeout):
                got += 1
        return got


# ---- pystack's scripted TCP over IPv6 ----

class ToBoard(pystack.Tcp):
    """pystack's scripted TCP over IPv4, its frames to the board's firmware address."""

    def send(self, mac, dst, seg):
        super().send(BOARD6_MAC, dst, seg)


class Tcp6(pystack.Tcp):
    """pystack's scripted TCP (its connections, listeners and timers) in IPv6 packets:
    each connection answers from the address the board reached it at. `pmtu` maps the
    ordinal of a connection the board opens to a port of ours to (data length, MTU): the
    board's first data segment of that length in it draws a packet-too-big of that MTU
    (quoting what fits in 1280 bytes) and is lost; `fired` lists what was answered."""

    def __init__(self, stack):
        super().__init__(stack)
        stack.ip = HOST6	# pystack.Tcp's pseudo-header sum, made again in send
        self.local = {}		# connection key -> our address in it
        self.pmtu, self.fired = {}, []
        self.opened = {}	# the board's (address, port, our port) -> ordinal

    def send(self, mac, dst, seg):
        sport, dport = struct.unpack(">HH", seg[:4])
        src = self.local.get((bytes(dst), dport, sport), HOST6)
        seg = seg[:16] + b"\0\0" + seg[18:]
        seg = seg[:16] + struct.pack(">H", upper_sum(src, dst, TCP, seg)) + seg[18:]
        self.stack.send(frame6(BOARD6_MAC, PEER_MAC, ipv6(src, dst, TCP, seg)))

    def connect6(self, addr, port, timeout=5.0):
        self.local[(bytes(addr), port, getattr(self, "next_port", 49152) + 1)] = HOST6
        return self.connect(addr, port, timeout)

    def input6(self, p, seg):
        if len(seg) < 20 or upper_sum(p.src, p.dst, TCP, seg) != 0:
            return
        sport, dport, seq, ack, off, flags, win = struct.unpack(">HHIIBBH", seg[:16])
        hlen = (off >> 4) * 4
        if hlen < 20 or hlen > len(seg):
            return
        key = (p.src, sport, dport)
        self.local.setdefault(key, p.dst)
        if flags & pystack.TH_SYN and not flags & pystack.TH_ACK:
            self.opened.setdefault(key, len(self.opened) + 1)
        rule = self.pmtu.get(self.opened.get(key))
        if rule is not None and len(seg) - hlen == rule[0]:
            del self.pmtu[self.opened[key]]
            self.fired.append((self.opened[key], rule[0], rule[1]))
            body = struct.pack(">I", rule[1]) + p.raw[:1280 - 48]
            self.stack.send(icmp6_frame(BOARD6_MAC, p.dst, p.src, TOO_BIG, 0, body, hlim=64))
            return
        wscale = [0]
        mss, tsval = pystack.tcp_options(seg[20:hlen], wscale)
        data = seg[hlen:]
        with self.cond:
            conn = self.conns.get(key)
            if conn is None or (flags & pystack.TH_SYN and not flags & pystack.TH_ACK and conn.reset):
                if flags & pystack.TH_RST:
                    return
                lst = self.listeners.get(dport)
                if flags & pystack.TH_SYN and not flags & pystack.TH_ACK and lst is not None:
                    self.conns[key] = pystack.TcpConn(self, key, BOARD6_MAC, seq, mss, tsval, lst.rcvbuf)
                    return
                if flags & pystack.TH_SYN:
                    self.refused.append(dport)
                if flags & pystack.TH_ACK:
                    rst = pystack.tcp_segment(HOST6, p.src, dport, sport, ack, 0, pystack.TH_RST, 0)
                else:
                    n = len(data) + (1 if flags & pystack.TH_SYN else 0) + (1 if flags & pystack.TH_FIN else 0)
                    rst = pystack.tcp_segment(HOST6, p.src, dport, sport, 0, seq + n,
                                              pystack.TH_RST | pystack.TH_ACK, 0)
                self.send(BOARD6_MAC, p.src, rst)
                return
            conn.input(flags, seq, ack, win, tsval, data, mss, wscale[0])
