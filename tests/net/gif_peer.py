"""The host's end of the board's gif tunnel (tests/net/cases_gif.py).

Over the tap: the host kernel has no IPv4-in-IPv4 or IPv6-in-IPv4 tunnel driver, but its
raw sockets of protocols 4 and 41 work on both families, so `Relay` holds those raw
sockets (the host stack builds and checks the outer headers) and a TUN device, gtun0,
holding 192.0.2.1/24 and 2001:db8:9::1/64: inner packets from the board are written to
gtun0, the host's own stack answers them, and what it sends back to the board's inner
addresses leaves through the raw socket of the family the board last used.

Over the socket: cable: `TunnelStack`, a pystack host that answers the inner echo
requests itself, inside the same outer headers.

Every inner IPv4 packet to the board is marked ECT(0) (TOS 0x02, its sum mended) and
sent inside an outer CE (0x03): the board's IFFL_LINK1 decides whether the CE reaches
the inner header.
"""
import fcntl
import os
import select
import socket
import struct
import threading

import harness
from harness import Fail
import pystack
import pystack6 as p6

TUN = "gtun0"
INNER_HOST = bytes([192, 0, 2, 1])
INNER_BOARD = bytes([192, 0, 2, 2])
INNER_HOST6 = p6.a6("2001:db8:9::1")
INNER_BOARD6 = p6.a6("2001:db8:9::2")
OUTER_HOST6 = p6.a6("2001:db8:6::1")
OUTER_BOARD6 = p6.a6("2001:db8:6::2")
INNER_TOS = 0x02	# ECT(0)
OUTER_TOS = 0x03	# CE

TUNSETIFF = 0x400454ca
IFF_TUN, IFF_NO_PI = 0x0001, 0x1000


def mark_ect(ip):
    """An inner IPv4 packet with TOS INNER_TOS, its header sum mended."""
    ihl = (ip[0] & 0xf) * 4
    h = bytearray(ip[:ihl])
    h[1] = INNER_TOS
    h[10:12] = b"\0\0"
    h[10:12] = struct.pack(">H", pystack.checksum(bytes(h)))
    return bytes(h) + ip[ihl:]


def inner_kind(pkt):
    """(protocol number for the outer header, destination) of an inner packet, or None."""
    if len(pkt) >= 20 and pkt[0] >> 4 == 4:
        return 4, pkt[16:20]
    if len(pkt) >= 40 and pkt[0] >> 4 == 6:
        return 41, pkt[24:40]
    return None


class Relay(threading.Thread):
    """The raw sockets and gtun0 (made here, in the harness's namespace), until stopped.
    got: (outer family, protocol, outer source, inner length) of every packet relayed in;
    sent: the same for every packet relayed out."""

    def __init__(self, ipv6):
        super().__init__(daemon=True)
        self.ipv6 = ipv6
        self.fd = os.open("/dev/net/tun", os.O_RDWR)
        fcntl.ioctl(self.fd, TUNSETIFF, struct.pack("16sH", TUN.encode(), IFF_TUN | IFF_NO_PI))
        cmds = [["ip", "link", "set", TUN, "up"],
                ["ip", "addr", "add", "192.0.2.1/24", "dev", TUN]]
        if ipv6:
            for conf in ("accept_dad", "accept_ra"):
                harness.write_proc("/proc/sys/net/ipv6/conf/%s/%s" % (TUN, conf), "0")
            harness.write_proc("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % TUN, "0")
            cmds.append(["ip", "-6", "addr", "add", "2001:db8:9::1/64", "dev", TUN, "nodad"])
        for cmd in cmds:
            r = harness.run(cmd)
            if r.returncode != 0:
                raise Fail("%s: %s" % (" ".join(cmd), r.stderr.strip()))
        self.socks = {}
        families = [socket.AF_INET] + ([socket.AF_INET6] if ipv6 else [])
        for fam in families:
            for proto in (4, 41):
                s = socket.socket(fam, socket.SOCK_RAW, proto)
                if fam == socket.AF_INET:
                    s.setsockopt(socket.IPPROTO_IP, socket.IP_TOS, OUTER_TOS)
                else:
                    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_TCLASS, OUTER_TOS)
                self.socks[(fam, proto)] = s
        self.outer = socket.AF_INET	# the family the board last sent in
        self.got, self.sent = [], []
        self.stopped = False
        self.error = None
        self.start()

    def run(self):
        try:
            self.loop()
        except Exception as e:  # noqa: BLE001 (reported by stop)
            self.error = e

    def loop(self):
        by_fd = {s.fileno(): key for key, s in self.socks.items()}
        while not self.stopped:
            ready, _, _ = select.select([self.fd] + list(by_fd), [], [], 0.1)
            for fd in ready:
                if fd == self.fd:
                    self.from_tun(os.read(self.fd, 65536))
                    continue
                fam, proto = by_fd[fd]
                data, addr = self.socks[(fam, proto)].recvfrom(65536)
                if fam == socket.AF_INET:
                    # An IPv4 raw socket reads the outer header too.
                    if addr[0] != "198.51.100.2":
                        continue
                    data = data[(data[0] & 0xf) * 4:]
                elif addr[0] != p6.t6(OUTER_BOARD6):
                    continue
                if inner_kind(data) is None or inner_kind(data)[0] != proto:
                    continue
                self.outer = fam
                self.got.append((fam, proto, addr[0], len(data)))
                os.write(self.fd, data)

    def from_tun(self, pkt):
        kind = inner_kind(pkt)
        if kind is None or kind[1] not in (INNER_BOARD, INNER_BOARD6):
            return	# the host's own chatter on gtun0 (router solicitations, reports)
        proto = kind[0]
        if proto == 4:
            pkt = mark_ect(pkt)
        fam = self.outer
        dst = "198.51.100.2" if fam == socket.AF_INET else p6.t6(OUTER_BOARD6)
        self.socks[(fam, proto)].sendto(pkt, (dst, 0))
        self.sent.append((fam, proto, dst, len(pkt)))

    def stop(self):
        self.stopped = True
        self.join(5)
        for s in self.socks.values():
            s.close()
        os.close(self.fd)
        if self.error is not None:
            raise Fail("gif peer: %s" % self.error)


# ---- The socket: cable ----

class TunnelStack(pystack.Stack):
    """pystack's host, also the far end of the board's IPv4-outer tunnel: echo requests
    inside protocol 4 (to 192.0.2.1) or 41 (to 2001:db8:9::1) are answered inside the
    same outer header. got: (protocol, outer TTL, outer TOS, inner length) of each."""

    def __init__(self, link):
        super().__init__(link)
        self.got = []

    def handle(self, f):
        if len(f) >= 34 and f[12:14] == b"\x08\x00" and f[14] >> 4 == 4 and f[23] in (4, 41) \
                and f[30:34] == self.ip:
            ip = f[14:14 + struct.unpack(">H", f[16:18])[0]]
            ihl = (ip[0] & 0xf) * 4
            if pystack.checksum(ip[:ihl]) != 0:
                return True
            inner = ip[ihl:]
            self.got.append((ip[9], ip[8], ip[1], len(inner)))
            reply = self.inner_reply(ip[9], inner)
            if reply is not None:
                h = bytearray(pystack.ipv4(self.ip, ip[12:16], ip[9], b"")[:20])
                h[1] = OUTER_TOS
                h[2:4] = struct.pack(">H", 20 + len(reply))
                h[10:12] = b"\0\0"
                h[10:12] = struct.pack(">H", pystack.checksum(bytes(h)))
                outer = bytes(h) + reply
                self.send(f[6:12] + pystack.PEER_MAC + b"\x08\x00" + outer)
            return True
        return super().handle(f)

    @staticmethod
    def inner_reply(proto, inner):
        if proto == 4 and inner_kind(inner) == (4, INNER_HOST):
            ihl = (inner[0] & 0xf) * 4
            icmp = inner[ihl:struct.unpack(">H", inner[2:4])[0]]
            if inner[9] != 1 or len(icmp) < 8 or icmp[0] != 8 or pystack.checksum(icmp) != 0:
                return None
            ident, seq = struct.unpack(">HH", icmp[4:8])
            msg = pystack.icmp_echo(0, ident, seq, icmp[8:])
            return mark_ect(pystack.ipv4(INNER_HOST, inner[12:16], 1, msg))
        if proto == 41 and inner_kind(inner) == (41, INNER_HOST6):
            plen = struct.unpack(">H", inner[4:6])[0]
            msg = inner[40:40 + plen]
            if inner[6] != 58 or len(msg) < 8 or msg[0] != 128 or \
                    p6.upper_sum(inner[8:24], inner[24:40], 58, msg) != 0:
                return None
            return p6.ipv6(INNER_HOST6, inner[8:24], 58, p6.icmp6(INNER_HOST6, inner[8:24], 129, 0, msg[4:]))
        return None
