#!/usr/bin/env python3
"""The host's end of the board's cable, in plain Python, for the tests/net harness.

Where there is no tap (the simulator's socket: cable), this is the whole host: an ARP
and ICMP echo responder for 198.51.100.1 at 02:00:00:00:00:02 (other protocols but TCP
and UDP draw protocol unreachable; a UDP echo on port 7007, datagrams reassembled and
answered in pieces), and the scripted peer of
the wire programs (tests/userland/ethwire.c, capture.c, netcfg.c, whose tests/userland/
netlib.h holds the board's side of the constants below). On a tap the Linux stack
answers ARP and echo itself, and the same scripts run over a raw packet socket.

    pystack.py --socket PATH   binds PATH (start the simulator with --net socket:PATH
                               afterwards) and answers ARP and echo until killed.
"""
import argparse
import os
import signal
import struct
import sys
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


def control(text, length=MIN_FRAME):
    """A control frame from the peer to the board."""
    f = BOARD_MAC + PEER_MAC + struct.pack(">H", CTL_TYPE) + text.encode() + b"\0"
    return f + bytes(max(0, length - len(f)))


def is_control(f, text):
    """A control frame of the board to the peer holding text."""
    t = text.encode() + b"\0"
    return (len(f) >= 14 + len(t) and f[:6] == PEER_MAC and f[12:14] == struct.pack(">H", CTL_TYPE)
            and f[14:14 + len(t)] == t)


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
            f = self.link.recv(end - time.monotonic())
            if f is not None:
                self.frames.append(f)
                self.handle(f)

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
    expect_control(link, "ready", timeout, got.append)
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
