#!/usr/bin/env python3
"""The host's end of the board's cable, in plain Python, for the tests/net harness.

Where there is no tap (the simulator's socket: cable), this is the whole host: an ARP
and ICMP echo responder for 198.51.100.1 at 02:00:00:00:00:02 (other protocols but TCP
and UDP draw protocol unreachable; a UDP echo on port 7007, datagrams reassembled and
answered in pieces; a reverse-ARP server from its own table; with a `Tcp`, a small scripted TCP under tcp_peer.py's servers), and
the scripted peer of the wire programs (tests/userland/ethwire.c, capture.c, netcfg.c, whose tests/userland/
netlib.h holds the board's side of the constants below). On a tap the Linux stack
answers ARP and echo itself, and the same scripts run over a raw packet socket.

    pystack.py --socket PATH   binds PATH (start the simulator with --net socket:PATH
                               afterwards) and answers ARP and echo until killed.
"""
import argparse
import os
import signal
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "netframe"))
from frames import (BCAST, MIN_FRAME, PACKET_OUTGOING, SOL_PACKET, PACKET_AUXDATA,  # noqa: E402,F401
                    TP_STATUS_VLAN_VALID, VLAN_TYPE, Fail, Reassembler, SocketLink, TapLink,
                    arp_frame, checksum, fragments, ipv4, mac_text, padded, udp_segment)

BOARD_MAC = bytes.fromhex("020000000001")	# the harness boots with --ethaddr this
PEER_MAC = bytes.fromhex("020000000002")
FOREIGN_MAC = bytes.fromhex("020000000077")
HOST_IP = bytes([198, 51, 100, 1])
BOARD_IP = bytes([198, 51, 100, 2])
CTL_TYPE = 0x88b5
UDP_ECHO_PORT = 7007	# tests/userland/udpx.c's echo server


RARP_TYPE = 0x8035
DECOY_IP = bytes([198, 51, 100, 99])	# handed out for FOREIGN_MAC by the reverse-ARP decoy


def rarp_frame(sha, spa, tha, tpa, dst):
    """A reverse reply (operation 4) to dst."""
    return padded(dst + sha + struct.pack(">H", RARP_TYPE) +
                  struct.pack(">HHBBH6s4s6s4s", 1, 0x800, 6, 4, 4, sha, spa, tha, tpa))


def control(text, length=MIN_FRAME):
    """A control frame from the peer to the board."""
    f = BOARD_MAC + PEER_MAC + struct.pack(">H", CTL_TYPE) + text.encode() + b"\0"
    return f + bytes(max(0, length - len(f)))


def is_control(f, text):
    """A control frame of the board to the peer holding text."""
    t = text.encode() + b"\0"
    return (len(f) >= 14 + len(t) and f[:6] == PEER_MAC and f[12:14] == struct.pack(">H", CTL_TYPE)
            and f[14:14 + len(t)] == t)


def is_listener_report(f):
    """The board's multicast listener report or done (ICMPv6 131/132 behind the router-alert
    hop-by-hop header): it sends them on its own whenever it joins or leaves a group."""
    return (len(f) >= 14 + 48 + 24 and f[:2] == b"\x33\x33" and f[6:12] == BOARD_MAC
            and f[12:14] == b"\x86\xdd" and f[20] == 0 and f[54] == 58 and f[62] in (131, 132))


# ---- The responder ----

def icmp_echo(kind, ident, seq, data):
    m = struct.pack(">BBHHH", kind, 0, 0, ident, seq) + data
    return m[:2] + struct.pack(">H", checksum(m)) + m[4:]


class Stack:
    """198.51.100.1 at PEER_MAC: answers ARP requests for it and echo requests to it
    (unless answer is False: on a tap the Linux stack does), and keeps the board's ARP
    reply and echo replies."""

    def __init__(self, link, answer=True, ip=HOST_IP, board_ip=BOARD_IP, tag=None):
        self.link = link
        self.answer = answer
        self.ip, self.board_ip = ip, board_ip
        self.tag = tag		# an 802.1Q VLAN: only its frames, answered inside it
        self.board_mac = None	# learnt from the board's ARP reply
        self.board_reply = None	# that reply, as it came
        self.replies = []	# (ident, seq, data) of echo replies from the board
        self.frames = []	# everything that came, in order
        self.reasm = Reassembler()
        self.ident = 0x4000	# of this host's datagrams
        self.udp_echoed = []	# lengths of the datagrams echoed on UDP_ECHO_PORT
        self.bad_udp = 0	# datagrams to this host with a wrong UDP sum
        self.unreachables = []	# (code, quoted datagram) of the board's unreachables
        self.tcp = None		# a Tcp, when the case gives this host one
        # Reverse ARP: link address -> the IPv4 address this host hands out for it (an
        # empty table answers nobody); with rarp_decoy the first request is answered for
        # FOREIGN_MAC only (with DECOY_IP), which the asker must ignore.
        self.rarp = {}
        self.rarp_decoy = False
        self.rarp_requests = 0

    def send(self, f):
        if self.tag is not None:
            f = f[:12] + struct.pack(">HH", VLAN_TYPE, self.tag) + f[12:]
        self.link.send(padded(f))

    def handle(self, f):
        """Answers f if it is for this host; True when it was ARP or ICMP to it."""
        if len(f) < 14:
            return False
        if self.tag is not None:
            if len(f) < 18 or f[12:14] != struct.pack(">H", VLAN_TYPE) or \
                    struct.unpack(">H", f[14:16])[0] & 0xfff != self.tag:
                return False
            f = f[:12] + f[16:]
        etype = struct.unpack(">H", f[12:14])[0]
        if etype == RARP_TYPE and len(f) >= 42:
            return self.reverse_arp(f)
        if etype == 0x0806 and len(f) >= 42:
            _, _, _, _, op, sha, spa, _, tpa = struct.unpack(">HHBBH6s4s6s4s", f[14:42])
            if op == 1 and tpa == self.ip and self.answer:
                self.send(arp_frame(2, PEER_MAC, self.ip, sha, spa, sha))
                return True
            if op == 2 and spa == self.board_ip and tpa == self.ip:
                self.board_mac = sha
                self.board_reply = f
                return True
            return False
        if etype == 0x0800 and len(f) >= 34 and f[14] >> 4 == 4:
            ihl = (f[14] & 0xf) * 4
            total = struct.unpack(">H", f[16:18])[0]
            ip = f[14:14 + total]
            if ip[16:20] != self.ip:
                return False
            word = struct.unpack(">H", ip[6:8])[0]
            if word & 0x3fff:
                ip = self.reassemble(ip, ihl, word)
                if ip is None:
                    return True
            if len(ip) < ihl + 8:
                return False
            if ip[9] == 17:
                return self.udp(f[6:12], ip, ihl)
            if ip[9] == 6 and self.tcp is not None:
                return self.tcp.input(f[6:12], ip, ihl)
            if ip[9] != 1:
                # No such protocol here: protocol unreachable, quoting the header and
                # 8 bytes.
                if self.answer and ip[9] not in (6, 17):
                    msg = struct.pack(">BBHI", 3, 2, 0, 0) + ip[:ihl + 8]
                    msg = msg[:2] + struct.pack(">H", checksum(msg)) + msg[4:]
                    self.send(padded(f[6:12] + PEER_MAC + b"\x08\x00" +
                                          ipv4(self.ip, ip[12:16], 1, msg)))
                    return True
                return False
            icmp = ip[ihl:]
            if icmp[0] == 8 and self.answer:
                ident, seq = struct.unpack(">HH", icmp[4:8])
                self.send(padded(f[6:12] + PEER_MAC + b"\x08\x00" +
                                      ipv4(self.ip, ip[12:16], 1, icmp_echo(0, ident, seq, icmp[8:]))))
                return True
            if icmp[0] == 0:
                ident, seq = struct.unpack(">HH", icmp[4:8])
                self.replies.append((ident, seq, icmp[8:]))
                return True
            if icmp[0] == 3:
                self.unreachables.append((icmp[1], icmp[8:]))
                return True
        return False

    def reverse_arp(self, f):
        """A reverse request (operation 3, Ethernet and IPv4 sizes) for a link address in
        the table: the reply (operation 4) to the asker, this host as sender, the target
        the asked-for link address and its IPv4 address."""
        htype, ptype, hln, pln, op, sha, _, tha, _ = struct.unpack(">HHBBH6s4s6s4s", f[14:42])
        if htype != 1 or ptype != 0x800 or hln != 6 or pln != 4 or op != 3:
            return False
        self.rarp_requests += 1
        if tha not in self.rarp:
            return True
        if self.rarp_decoy:
            self.rarp_decoy = False
            self.send(rarp_frame(PEER_MAC, self.ip, FOREIGN_MAC, DECOY_IP, sha))
            return True
        self.send(rarp_frame(PEER_MAC, self.ip, tha, self.rarp[tha], sha))
        return True

    def reassemble(self, ip, ihl, word):
        """The whole datagram once its last piece has come, else None."""
        return self.reasm.add(ip, ihl)

    def udp(self, mac, ip, ihl):
        """The echo service on UDP_ECHO_PORT; other ports are nobody's."""
        seg = ip[ihl:]
        sport, dport, length, csum = struct.unpack(">HHHH", seg[:8])
        if length < 8 or length > len(seg):
            return False
        seg = seg[:length]
        if csum and checksum(ip[12:20] + struct.pack(">BBH", 0, 17, length) + seg) != 0:
            self.bad_udp += 1
            return True
        if dport != UDP_ECHO_PORT or not self.answer:
            return False
        self.udp_echoed.append(length - 8)
        self.ident += 1
        reply = udp_segment(self.ip, ip[12:16], dport, sport, seg[8:])
        for d in fragments(self.ip, ip[12:16], 17, reply, self.ident):
            self.send(mac + PEER_MAC + b"\x08\x00" + d)
        return True

    def probe_port(self, port, timeout=5.0):
        """A datagram to the board's port: the board's answer (code, quoted datagram) to
        it, or None."""
        self.ident += 1
        sport = 40000 + (self.ident & 0xfff)
        seg = udp_segment(self.ip, self.board_ip, sport, port, b"is anybody there")
        for d in fragments(self.ip, self.board_ip, 17, seg, self.ident):
            self.send(self.board_mac + PEER_MAC + b"\x08\x00" + d)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.serve(0.05)
            for code, quoted in self.unreachables:
                q = (quoted[0] & 0xf) * 4
                if len(quoted) >= q + 4 and quoted[9] == 17 and \
                        struct.unpack(">HH", quoted[q:q + 4]) == (sport, port):
                    return code, quoted
        return None

    def serve(self, seconds):
        """Answers whatever comes for this many seconds."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            left = end - time.monotonic()
            # The scripted TCP's timers want a look now and then.
            f = self.link.recv(left if self.tcp is None else min(left, 0.02))
            if f is not None:
                if self.tcp is not None and self.tcp.drop is not None and self.tcp.drop.take(f, "board"):
                    continue
                self.frames.append(f)
                self.handle(f)
            if self.tcp is not None:
                self.tcp.timers()

    def resolve_board(self, timeout=20.0):
        """ARP requests for 198.51.100.2 until answered: the board's address, or None."""
        end = time.monotonic() + timeout
        while time.monotonic() < end and self.board_mac is None:
            self.send(arp_frame(1, PEER_MAC, self.ip, bytes(6), self.board_ip, BCAST))
            self.serve(0.2)
        return self.board_mac

    def ping_board(self, count, ident=0x7777, timeout=5.0):
        """count echo requests to the board, one at a time: the replies that match."""
        got = 0
        for seq in range(count):
            data = bytes((i + seq) & 0xff for i in range(56))
            self.link.send(padded(self.board_mac + PEER_MAC + b"\x08\x00" +
                                  ipv4(HOST_IP, BOARD_IP, 1, icmp_echo(8, ident, seq, data), ident=seq + 1)))
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                self.serve(0.05)
                if (ident, seq, data) in self.replies:
                    got += 1
                    break
        return got


# ---- A scripted TCP ----

TH_FIN, TH_SYN, TH_RST, TH_PSH, TH_ACK = 0x01, 0x02, 0x04, 0x08, 0x10
TCP_MSS = 1460
TCP_WINDOW = 65535	# no window shift is offered
# Host seconds without progress before going back to snd_una: long, since the simulated
# board runs ahead of the host's clock and a busy host looks to it like a slow network.
TCP_RTO = 1.0
TCP_PROBE = 0.2		# host seconds between probes of a closed window
SEQ_MASK = 0xffffffff


def tcp_segment(src, dst, sport, dport, seq, ack, flags, win, opts=b"", data=b""):
    """A TCP segment with its sum, options padded to a word."""
    opts += bytes(-len(opts) % 4)
    h = struct.pack(">HHIIBBHHH", sport, dport, seq & SEQ_MASK, ack & SEQ_MASK,
                    (20 + len(opts)) << 2, flags, win, 0, 0) + opts
    seg = h + data
    c = checksum(src + dst + struct.pack(">BBH", 0, 6, len(seg)) + seg)
    return seg[:16] + struct.pack(">H", c) + seg[18:]


def tcp_options(opts, wscale=None):
    """The MSS and timestamp value of an option list: (mss or None, tsval or None); the
    window shift offered goes into wscale[0] when a list is given."""
    mss = tsval = None
    i = 0
    while i < len(opts):
        kind = opts[i]
        if kind == 0:
            break
        if kind == 1:
            i += 1
            continue
        if i + 1 >= len(opts) or opts[i + 1] < 2 or i + opts[i + 1] > len(opts):
            break
        n = opts[i + 1]
        if kind == 2 and n == 4:
            mss = struct.unpack(">H", opts[i + 2:i + 4])[0]
        elif kind == 8 and n == 10:
            tsval = struct.unpack(">I", opts[i + 2:i + 6])[0]
        elif kind == 3 and n == 3 and wscale is not None:
            wscale[0] = min(opts[i + 2], 14)
        i += n
    return mss, tsval


class TcpConn:
    """One connection of the scripted TCP, with the socket calls tests/net/tcp_peer.py's
    servers make: recv, sendall, shutdown, close, setsockopt (SO_RCVBUF is the
    listener's; SO_LINGER 0 makes close a reset), settimeout. Stream offsets count from
    the first data byte (the SYN is -1). The sender goes back to snd_una after TCP_RTO
    without progress and resends one segment after three duplicate acknowledgements; the
    receiver takes bytes in order and in its window only and acknowledges every segment.
    With irs None the connection is an active open (`Tcp.connect`): its SYN offers the
    MSS, window scale 0, SACK permitted and timestamps, and the board's window shift is
    honoured (SACK blocks coming back are ignored)."""

    def __init__(self, tcp, key, mac, irs, mss, tsval, rcvbuf):
        self.tcp, self.key, self.mac = tcp, key, mac
        self.iss = int.from_bytes(os.urandom(4), "big")
        self.irs = irs
        self.active = irs is None
        self.snd_scale = 0
        self.ts = tsval is not None or self.active
        self.ts_recent = tsval or 0
        self.mss = min(mss or 536, TCP_MSS) - (12 if self.ts else 0)
        self.out = bytearray()		# everything the server sent, from offset 0
        self.snd_una, self.snd_nxt = -1, 0
        self.snd_wnd = 0
        self.fin_queued = False
        self.dupacks = 0
        self.progress = time.monotonic()
        self.rcv_nxt = 0
        self.inbuf = bytearray()	# received, not yet read
        self.rcvbuf = rcvbuf
        self.adv_wnd = 0
        self.fin_rcvd = self.reset = self.established = self.linger0 = False
        self.timeout = None
        self.tcp.emit(self, self.syn_flags(), -1)

    def syn_flags(self):
        return TH_SYN if self.active else TH_SYN | TH_ACK

    # -- the wire side (the Tcp's lock held) --

    def window(self):
        return max(0, min(TCP_WINDOW, self.rcvbuf - len(self.inbuf)))

    def input(self, flags, seq, ack, win, tsval, data, mss=None, wscale=0):
        if flags & TH_RST:
            self.reset = True
            self.tcp.cond.notify_all()
            return
        if self.irs is None:
            # Our SYN's answer: the board's SYN and an acknowledgement of ours.
            if flags & TH_SYN and flags & TH_ACK and ack == (self.iss + 1) & SEQ_MASK:
                self.irs = seq
                self.ts = tsval is not None
                self.ts_recent = tsval or 0
                self.mss = min(mss or 536, TCP_MSS) - (12 if self.ts else 0)
                self.snd_scale = wscale
                self.acked(ack, win, False)
                self.tcp.emit(self, TH_ACK, self.snd_nxt)
                self.tcp.cond.notify_all()
            return
        win <<= self.snd_scale
        off = (seq - self.irs - 1) & SEQ_MASK
        off = off - (1 << 32) if off >= 1 << 31 else off
        if flags & TH_SYN:
            # Our SYN and ACK were lost: again.
            if not self.established:
                self.tcp.emit(self, self.syn_flags(), -1)
            return
        if tsval is not None and off <= self.rcv_nxt:
            self.ts_recent = tsval
        if flags & TH_ACK:
            self.acked(ack, win, bool(data) or bool(flags & TH_FIN))
        need_ack = bool(data) or bool(flags & TH_FIN)
        end = off + len(data)
        if off <= self.rcv_nxt < end and not self.fin_rcvd:
            take = data[self.rcv_nxt - off:][:self.window()]
            self.inbuf += take
            self.rcv_nxt += len(take)
        # The FIN follows the segment's data: only once all of it is in.
        if flags & TH_FIN and end == self.rcv_nxt:
            self.fin_rcvd = True
        if need_ack:
            self.tcp.emit(self, TH_ACK, self.snd_nxt)
        self.tcp.cond.notify_all()
        self.output()

    def acked(self, ack, win, carried):
        off = (ack - self.iss - 1) & SEQ_MASK
        off = off - (1 << 32) if off >= 1 << 31 else off
        if off > self.snd_nxt and off <= self.snd_max():
            self.snd_nxt = off
        if off > self.snd_una:
            self.snd_una = off
            self.dupacks = 0
            self.progress = time.monotonic()
            if not self.established:
                self.established = True
                self.tcp.ready(self)
            self.snd_wnd = win
            # What a resend left behind: the next hole, at once.
            if self.snd_una < self.snd_nxt and self.snd_una < len(self.out) and self.retransmitting:
                self.segment(self.snd_una)
            if self.snd_una >= self.snd_nxt:
                self.retransmitting = False
        elif off == self.snd_una and not carried and self.snd_nxt > self.snd_una:
            if win == self.snd_wnd:
                self.dupacks += 1
                if self.dupacks == 3:
                    self.retransmitting = True
                    self.segment(self.snd_una)
            self.snd_wnd = win
        else:
            self.snd_wnd = win

    retransmitting = False

    def snd_max(self):
        return len(self.out) + (1 if self.fin_queued else 0)

    def segment(self, off, room=None):
        """The data (or FIN) at offset off, as much as a segment (and room) holds, once:
        the sequence space it took."""
        n = min(self.mss, len(self.out) - off, self.mss if room is None else room)
        flags = TH_ACK | (TH_PSH if off + n == len(self.out) else 0)
        if self.fin_queued and off + n == len(self.out):
            flags |= TH_FIN
        self.tcp.emit(self, flags, off, bytes(self.out[off:off + n]))
        return n + (1 if flags & TH_FIN else 0)

    def output(self):
        if not self.established:
            return
        limit = self.snd_una + self.snd_wnd
        while self.snd_nxt < self.snd_max() and (self.snd_nxt < limit or
                                                  self.snd_nxt == len(self.out)):
            n = self.segment(self.snd_nxt, max(0, limit - self.snd_nxt))
            if n == 0:
                break
            self.snd_nxt += n

    def timer(self, now):
        if self.reset:
            return
        if not self.established:
            if now - self.progress > TCP_RTO:
                self.progress = now
                self.tcp.emit(self, self.syn_flags(), -1)
            return
        if self.snd_una < self.snd_nxt and now - self.progress > TCP_RTO:
            self.snd_nxt = self.snd_una
            self.progress = now
            self.retransmitting = True
            self.output()
        elif self.snd_una == self.snd_nxt < len(self.out) and self.snd_wnd == 0 and \
                now - self.progress > TCP_PROBE:
            self.progress = now
            self.tcp.emit(self, TH_ACK, self.snd_nxt, bytes(self.out[self.snd_nxt:self.snd_nxt + 1]))

    # -- the server's side --

    def settimeout(self, t):
        self.timeout = t

    def setsockopt(self, level, name, value):
        if level == socket.SOL_SOCKET and name == socket.SO_LINGER:
            on, secs = struct.unpack("ii", value)
            self.linger0 = bool(on) and secs == 0

    def recv(self, n):
        end = None if self.timeout is None else time.monotonic() + self.timeout
        with self.tcp.cond:
            while not self.inbuf and not self.fin_rcvd and not self.reset:
                left = None if end is None else end - time.monotonic()
                if left is not None and left <= 0:
                    raise socket.timeout("timed out")
                self.tcp.cond.wait(left)
            if self.reset:
                raise ConnectionResetError("reset by the board")
            got = bytes(self.inbuf[:n])
            del self.inbuf[:n]
            # A window that had closed (or nearly) is announced as it opens.
            if got and self.adv_wnd < min(self.rcvbuf // 2, 2 * self.mss) < self.window():
                self.tcp.emit(self, TH_ACK, self.snd_nxt)
            return got

    def sendall(self, data):
        with self.tcp.cond:
            if self.reset:
                raise ConnectionResetError("reset by the board")
            self.out += data
            self.output()

    def shutdown(self, how):
        with self.tcp.cond:
            if not self.fin_queued and not self.reset:
                self.fin_queued = True
                self.output()

    def close(self):
        with self.tcp.cond:
            if self.reset:
                return
            if self.linger0:
                self.tcp.emit(self, TH_RST | TH_ACK, self.snd_nxt)
                self.reset = True
                return
        self.shutdown(socket.SHUT_WR)


class TcpListener:
    def __init__(self, tcp, port, rcvbuf):
        self.tcp, self.port, self.rcvbuf = tcp, port, rcvbuf
        self.queue = []

    def accept(self, timeout=0.2):
        end = time.monotonic() + timeout
        with self.tcp.cond:
            while not self.queue:
                left = end - time.monotonic()
                if left <= 0 or self.tcp.listeners.get(self.port) is not self:
                    raise socket.timeout("timed out")
                self.tcp.cond.wait(left)
            c = self.queue.pop(0)
            return c, (".".join(map(str, c.key[0])), c.key[1])

    def close(self):
        with self.tcp.cond:
            self.tcp.listeners.pop(self.port, None)
            self.tcp.cond.notify_all()


class Tcp:
    """The scripted TCP of a Stack: listeners by port, connections by (address, port,
    our port); a SYN to any other port is answered with a reset. `drop` (a relay.Dropper,
    or None) takes frames of either side as if the cable lost them."""

    def __init__(self, stack):
        self.stack = stack
        self.cond = threading.Condition()
        self.listeners = {}
        self.conns = {}
        self.drop = None
        self.refused = []	# ports whose SYN was answered with a reset
        stack.tcp = self

    def listen(self, port, rcvbuf=TCP_WINDOW):
        with self.cond:
            lst = TcpListener(self, port, rcvbuf)
            self.listeners[port] = lst
            return lst

    def connect(self, addr, port, timeout=5.0):
        """An active open to addr (4 bytes) and port from a port of our own: the
        connection once established; ConnectionRefusedError on the board's reset,
        socket.timeout when nothing came."""
        end = time.monotonic() + timeout
        with self.cond:
            self.next_port = getattr(self, "next_port", 49152) + 1
            key = (bytes(addr), port, self.next_port)
            conn = TcpConn(self, key, BOARD_MAC, None, None, None, TCP_WINDOW)
            self.conns[key] = conn
            while not conn.established and not conn.reset:
                left = end - time.monotonic()
                if left <= 0:
                    break
                self.cond.wait(left)
            if conn.established:
                return conn
            conn.reset = True
            del self.conns[key]
        if time.monotonic() < end:
            raise ConnectionRefusedError("reset by the board")
        raise socket.timeout("no answer to the SYN")

    def ready(self, conn):
        lst = self.listeners.get(conn.key[2])
        if lst is not None:
            lst.queue.append(conn)
            self.cond.notify_all()

    def emit(self, conn, flags, off, data=b""):
        """A segment of conn at stream offset off (-1: the SYN)."""
        opts = b""
        if flags & TH_SYN:
            opts = struct.pack(">BBH", 2, 4, TCP_MSS)
            if conn.active:
                opts += bytes([1, 3, 3, 0, 1, 1, 4, 2])
        if conn.ts:
            opts += struct.pack(">BBBBII", 1, 1, 8, 10, int(time.monotonic() * 1000) & SEQ_MASK,
                                conn.ts_recent)
        ack = 0 if conn.irs is None else conn.irs + 1 + conn.rcv_nxt + (1 if conn.fin_rcvd else 0)
        conn.adv_wnd = conn.window()
        seg = tcp_segment(self.stack.ip, conn.key[0], conn.key[2], conn.key[1], conn.iss + 1 + off,
                          ack, flags, conn.adv_wnd, opts, data)
        self.send(conn.mac, conn.key[0], seg)

    def send(self, mac, dst, seg):
        self.stack.ident += 1
        f = mac + PEER_MAC + b"\x08\x00" + ipv4(self.stack.ip, dst, 6, seg, ident=self.stack.ident & 0xffff)
        if self.drop is not None and self.drop.take(f, "host"):
            return
        self.stack.send(f)

    def input(self, mac, ip, ihl):
        seg = ip[ihl:]
        if len(seg) < 20 or checksum(ip[12:20] + struct.pack(">BBH", 0, 6, len(seg)) + seg) != 0:
            return True
        sport, dport, seq, ack, off, flags, win = struct.unpack(">HHIIBBH", seg[:16])
        hlen = (off >> 4) * 4
        if hlen < 20 or hlen > len(seg):
            return True
        wscale = [0]
        mss, tsval = tcp_options(seg[20:hlen], wscale)
        data = seg[hlen:]
        key = (ip[12:16], sport, dport)
        with self.cond:
            conn = self.conns.get(key)
            if conn is None or (flags & TH_SYN and not flags & TH_ACK and conn.reset):
                if flags & TH_RST:
                    return True
                lst = self.listeners.get(dport)
                if flags & TH_SYN and not flags & TH_ACK and lst is not None:
                    self.conns[key] = TcpConn(self, key, mac, seq, mss, tsval, lst.rcvbuf)
                    return True
                if flags & TH_SYN:
                    self.refused.append(dport)
                # A reset: acknowledging what came if it carried no acknowledgement.
                if flags & TH_ACK:
                    rst = tcp_segment(self.stack.ip, key[0], dport, sport, ack, 0, TH_RST, 0)
                else:
                    n = len(data) + (1 if flags & TH_SYN else 0) + (1 if flags & TH_FIN else 0)
                    rst = tcp_segment(self.stack.ip, key[0], dport, sport, 0, seq + n,
                                      TH_RST | TH_ACK, 0)
                self.send(mac, key[0], rst)
                return True
            conn.input(flags, seq, ack, win, tsval, data, mss, wscale[0])
        return True

    def timers(self):
        now = time.monotonic()
        with self.cond:
            for conn in self.conns.values():
                conn.timer(now)


# ---- The wire programs' scripts ----

def expect_control(link, text, timeout, on_other=None):
    """Waits for the board's control frame text; other frames go to on_other."""
    end = time.monotonic() + timeout
    while True:
        f = link.recv(end - time.monotonic())
        if f is None:
            raise Fail('no "%s" from the board within %d s' % (text, timeout))
        if is_control(f, text):
            return
        if on_other is not None:
            on_other(f)


def frames_script(link, want_sent, to_send, timeout=60.0):
    """ethwire: the board's frames must arrive as want_sent, byte for byte, then its
    "ready"; the peer answers with to_send and "end"."""
    got = []
    expect_control(link, "ready", timeout, lambda f: is_listener_report(f) or got.append(f))
    if len(got) != len(want_sent):
        raise Fail("%d frames from the board before its ready, want %d" % (len(got), len(want_sent)))
    for i, (g, w) in enumerate(zip(got, want_sent)):
        if g != w:
            raise Fail("sent frame %d: got %d bytes %s, want %d bytes %s" % (i, len(g), g[:20].hex(), len(w), w[:20].hex()))
    for f in to_send:
        link.send(f)
    link.send(control("end"))


def capture_script(link, corpus, want_written, timeout=60.0):
    """capture wire: one corpus frame at a time, each after the board's "next N"; then
    "end", and the board's three written frames byte for byte."""
    expect_control(link, "ready", timeout)
    for i, f in enumerate(corpus):
        link.send(f)
        expect_control(link, "next %d" % i, timeout)
    link.send(control("end"))
    got = []
    end = time.monotonic() + timeout
    while len(got) < len(want_written):
        f = link.recv(end - time.monotonic())
        if f is None:
            raise Fail("%d written frames arrived, want %d" % (len(got), len(want_written)))
        # Only the written frames: whatever else the board's stack may send is not.
        if f[12:14] == struct.pack(">H", CTL_TYPE) and f[14:22] == b"capture ":
            got.append(f)
    for i, (g, w) in enumerate(zip(got, want_written)):
        if g != w:
            raise Fail("written frame %d: got %d bytes %s, want %d bytes %s" % (i, len(g), g[:24].hex(), len(w), w[:24].hex()))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--socket", required=True, help="the path the simulator's --net socket: names")
    args = p.parse_args()
    link = SocketLink(args.socket)
    print("pystack: answering for %s at %s on %s" % (".".join(map(str, HOST_IP)), mac_text(PEER_MAC), args.socket))
    sys.stdout.flush()
    stack = Stack(link)
    # Killed or interrupted: the path goes with it, or the next run finds it taken.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        while True:
            stack.serve(3600)
    except KeyboardInterrupt:
        pass
    finally:
        link.close()
        os.unlink(args.socket)


if __name__ == "__main__":
    main()
