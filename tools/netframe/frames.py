"""The host's side of the simulator's Ethernet cable, in plain Python: the links (the
socket: cable and a raw socket on a tap) and the little IPv4 needed to speak UDP over
them (ARP frames, headers, checksums, fragmentation and reassembly).

One copy for every peer that stands in for a host on the cable: tests/net/pystack.py
and tools/nfsserve import it from here.
"""
import select
import socket
import struct
import time

BCAST = b"\xff" * 6
MIN_FRAME = 60		# without FCS
ETH_ARP = 0x0806
ETH_IP = 0x0800
VLAN_TYPE = 0x8100
PACKET_OUTGOING = 4
SOL_PACKET = 263
PACKET_AUXDATA = 8
TP_STATUS_VLAN_VALID = 0x10
MAX_DATAGRAM = 65535	# an IPv4 datagram's total length field
MAX_CABLE_FRAME = 2040	# the simulator ignores longer datagrams


class Fail(Exception):
    pass


def mac_text(m):
    return ":".join("%02x" % b for b in m)


def mac_bytes(text):
    parts = text.split(":")
    if len(parts) != 6:
        raise ValueError("%r is no hardware address" % text)
    return bytes(int(p, 16) for p in parts)


def padded(f):
    """What a transmitter puts on the wire: at least 60 bytes, zeros after the frame."""
    return f + bytes(max(0, MIN_FRAME - len(f)))


def checksum(b):
    if len(b) & 1:
        b += b"\0"
    s = sum(struct.unpack(">%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff


# ---- Links ----

class SocketLink:
    """The simulator's socket: cable: this end binds PATH, the simulator connects and
    announces itself with an empty datagram."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.board = None

    def fileno(self):
        return self.sock.fileno()

    def recv(self, timeout):
        """The next frame within timeout seconds, or None."""
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                return None
            data, addr = self.sock.recvfrom(65536)
            self.board = addr
            if data:
                return data

    def send(self, f):
        # Nothing read yet: the simulator's announcement is waiting (or on its way).
        end = time.monotonic() + 30
        while self.board is None and time.monotonic() < end:
            if select.select([self.sock], [], [], 0.1)[0]:
                data, self.board = self.sock.recvfrom(65536, socket.MSG_PEEK)
                if not data:
                    self.sock.recvfrom(1)
        if self.board is None:
            raise Fail("the simulator has not announced itself on the socket")
        self.sock.sendto(f, self.board)

    def send_now(self, f):
        """Sends without waiting: before the simulator has announced itself, or after it
        has gone, the frame is lost, as on a cable nobody listens to. True if sent."""
        if self.board is None:
            return False
        try:
            self.sock.sendto(f, self.board)
        except OSError:
            return False
        return True

    def take(self):
        """The datagram waiting on the socket (an announcement is b"")."""
        data, self.board = self.sock.recvfrom(65536)
        return data

    def close(self):
        self.sock.close()


class TapLink:
    """A raw packet socket on the tap: what the board sends, byte for byte."""

    def __init__(self, ifname):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.bind((ifname, 0))
        # The host takes a VLAN tag out of the frame into the packet's side data.
        self.sock.setsockopt(SOL_PACKET, PACKET_AUXDATA, 1)

    def fileno(self):
        return self.sock.fileno()

    def recv(self, timeout):
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                return None
            data, anc, _, addr = self.sock.recvmsg(65536, socket.CMSG_SPACE(20))
            # What this host sends is not the board's.
            if addr[2] == PACKET_OUTGOING:
                continue
            for level, kind, aux in anc:
                if level == SOL_PACKET and kind == PACKET_AUXDATA and len(aux) >= 20:
                    status, _, _, _, _, tci, tpid = struct.unpack("=IIIHHHH", aux[:20])
                    if status & TP_STATUS_VLAN_VALID:
                        data = data[:12] + struct.pack(">HH", tpid or VLAN_TYPE, tci) + data[12:]
            return data

    def send(self, f):
        self.sock.send(f)

    def close(self):
        self.sock.close()


# ---- Frames and datagrams ----

def arp_frame(op, sha, spa, tha, tpa, dst):
    return padded(dst + sha + b"\x08\x06" + struct.pack(">HHBBH6s4s6s4s", 1, 0x800, 6, 4, op,
                                                       sha, spa, tha, tpa))


def parse_arp(f):
    """(op, sha, spa, tha, tpa) of an Ethernet/IPv4 ARP frame, or None."""
    if len(f) < 42 or f[12:14] != b"\x08\x06":
        return None
    htype, ptype, hlen, plen, op, sha, spa, tha, tpa = struct.unpack(">HHBBH6s4s6s4s", f[14:42])
    if htype != 1 or ptype != 0x800 or hlen != 6 or plen != 4:
        return None
    return op, sha, spa, tha, tpa


def ipv4(src, dst, proto, payload, ident=1, ttl=64):
    h = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, 0, ttl, proto, 0, src, dst)
    h = h[:10] + struct.pack(">H", checksum(h)) + h[12:]
    return h + payload


def fragments(src, dst, proto, payload, ident, mtu=1500):
    """The datagram carrying payload, cut into pieces of at most mtu bytes."""
    step = (mtu - 20) & ~7
    out = []
    for off in range(0, max(len(payload), 1), step):
        part = payload[off:off + step]
        word = off >> 3 | (0x2000 if off + step < len(payload) else 0)
        h = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(part), ident, word, 64, proto, 0, src, dst)
        out.append(h[:10] + struct.pack(">H", checksum(h)) + h[12:] + part)
    return out


def udp_segment(src, dst, sport, dport, data):
    seg = struct.pack(">HHHH", sport, dport, 8 + len(data), 0) + data
    # A sum of 0 is sent as all ones: 0 means none.
    c = checksum(src + dst + struct.pack(">BBH", 0, 17, len(seg)) + seg) or 0xffff
    return seg[:6] + struct.pack(">H", c) + seg[8:]


def parse_ipv4(f):
    """The IPv4 datagram an untagged Ethernet frame holds, cut to its total length, with
    its header length: (datagram, ihl), or None for anything else or a broken header."""
    if len(f) < 34 or f[12:14] != b"\x08\x00" or f[14] >> 4 != 4:
        return None
    ihl = (f[14] & 0xf) * 4
    total = struct.unpack(">H", f[16:18])[0]
    if ihl < 20 or total < ihl or 14 + total > len(f) or checksum(f[14:14 + ihl]) != 0:
        return None
    return f[14:14 + total], ihl


def parse_udp(ip, ihl):
    """(source port, destination port, data) of a UDP datagram, or None when it is short
    or its sum is wrong."""
    seg = ip[ihl:]
    if len(seg) < 8:
        return None
    sport, dport, length, csum = struct.unpack(">HHHH", seg[:8])
    if length < 8 or length > len(seg):
        return None
    seg = seg[:length]
    if csum and checksum(ip[12:20] + struct.pack(">BBH", 0, 17, length) + seg) != 0:
        return None
    return sport, dport, seg[8:]


class Reassembler:
    """Puts fragmented IPv4 datagrams together. Pieces are held per (source,
    identification, protocol) for at most `hold` seconds; a datagram may not grow past
    65535 bytes, and at most `limit` are held at once (the oldest goes first)."""

    def __init__(self, hold=30.0, limit=64):
        self.hold, self.limit = hold, limit
        self.pieces = {}	# key -> [first seen, {offset: (data, more)}]
        self.bad = 0		# pieces refused: past the largest datagram, overlapping

    def add(self, ip, ihl):
        """The whole datagram (its header with the fragment fields cleared) once its last
        piece has come; ip itself when it is not a fragment; else None."""
        word = struct.unpack(">H", ip[6:8])[0]
        if not word & 0x3fff:
            return ip
        now = time.monotonic()
        for k in [k for k, v in self.pieces.items() if now - v[0] > self.hold]:
            del self.pieces[k]
        off = (word & 0x1fff) * 8
        data = ip[ihl:]
        if off + len(data) > MAX_DATAGRAM - ihl or (word & 0x2000 and len(data) % 8):
            self.bad += 1
            return None
        key = (ip[12:16], ip[4:6], ip[9])
        if key not in self.pieces:
            while len(self.pieces) >= self.limit:
                del self.pieces[min(self.pieces, key=lambda k: self.pieces[k][0])]
            self.pieces[key] = [now, {}]
        held = self.pieces[key][1]
        held[off] = (data, word & 0x2000)
        got, more = b"", True
        while more:
            piece = held.get(len(got))
            if piece is None:
                return None
            got += piece[0]
            more = piece[1]
        del self.pieces[key]
        return ip[:2] + struct.pack(">H", ihl + len(got)) + ip[4:6] + b"\0\0" + ip[8:ihl] + got
