#!/usr/bin/env python3
"""The far end of the board's second serial line for the serial cases (cases_serial.py),
in plain Python from the RFCs: PPP in HDLC-like framing (1662, a bitwise FCS-16), LCP and
IPCP (1661, 1332) with fixed options, SLIP (1055), and Van Jacobson TCP/IP header
compression (1144) both ways. The other side of every constant is
tests/userland/serialnet.c.

The peer binds a Unix stream socket for the simulator's `--com2 socket:PATH`. Datagrams
from the board go to a TUN device holding 192.0.2.1 (peer 192.0.2.2), so that the host's
own stack answers; without one (no rights to the tun device) the peer answers echo
requests to 192.0.2.1 itself.

PPP: the peer asks for async map 0, protocol and address/control compression, then VJ
(16 slots, slot id compressible) and address 192.0.2.1; it acks the board's requests when
they are exactly those (192.0.2.2 for the board), and refuses anything else. Until LCP is
open it sends full headers, afterwards compressed ones; it always escapes control
characters (safe under any map). Everything the board sent and the peer sent is recorded,
frame by frame as it crossed the line (flags included), for tshark's raw HDLC reader (link
type 147 under a user link type). SLIP: each frame recorded as a PPP frame with a
direction byte (link type 204), the protocol chosen by its type bits and byte 0 restored.

    serial_peer.py --socket PATH (--ppp | --slip) [--tun] [--record FILE]
runs it alone until interrupted.
"""
import argparse
import fcntl
import os
import socket
import struct
import sys
import threading
import time

PEER_IP = bytes([192, 0, 2, 1])
BOARD_IP = bytes([192, 0, 2, 2])
TUN_NAME = "stun0"

PPP_IP = 0x0021
PPP_VJC_COMP = 0x002d
PPP_VJC_UNCOMP = 0x002f
PPP_IPCP = 0x8021
PPP_LCP = 0xc021
CONF_REQ, CONF_ACK, CONF_NAK, CONF_REJ, TERM_REQ, TERM_ACK = 1, 2, 3, 4, 5, 6
PROTO_REJ, ECHO_REQ, ECHO_REP = 8, 9, 10

# The fixed option sets, each way.
LCP_OPTIONS = bytes([2, 6, 0, 0, 0, 0, 7, 2, 8, 2])
IPCP_PEER = bytes([2, 6, 0x00, 0x2d, 15, 1, 3, 6]) + PEER_IP
IPCP_BOARD = bytes([2, 6, 0x00, 0x2d, 15, 1, 3, 6]) + BOARD_IP

SL_END, SL_ESC, SL_ESC_END, SL_ESC_ESC = 0xc0, 0xdb, 0xdc, 0xdd
TYPE_IP, TYPE_UNCOMPRESSED_TCP, TYPE_COMPRESSED_TCP, TYPE_ERROR = 0x40, 0x70, 0x80, 0x00

LINKTYPE_USER0 = 147
LINKTYPE_PPP_WITH_DIR = 204


class Fail(Exception):
    pass


# ---- FCS-16 (RFC 1662), bit by bit: no table to get wrong the same way as the kernel's ----

def fcs16(data, fcs=0xffff):
    for b in data:
        fcs ^= b
        for _ in range(8):
            fcs = (fcs >> 1) ^ 0x8408 if fcs & 1 else fcs >> 1
    return fcs


GOOD_FCS = 0xf0b8


def hdlc_frame(payload, escape_ctl=True):
    """payload (address/control, protocol, information) with its FCS, escaped, between flags."""
    f = fcs16(payload) ^ 0xffff
    body = payload + bytes([f & 0xff, f >> 8])
    out = bytearray([0x7e])
    for b in body:
        if b in (0x7d, 0x7e) or (escape_ctl and b < 0x20):
            out += bytes([0x7d, b ^ 0x20])
        else:
            out.append(b)
    out.append(0x7e)
    return bytes(out)


def ip_checksum(data):
    if len(data) % 2:
        data = data + b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return (~s) & 0xffff


# ---- Van Jacobson compression (RFC 1144) ----

NEW_U, NEW_W, NEW_A, NEW_S, NEW_P, NEW_I, NEW_C = 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40
SPECIAL_I = NEW_S | NEW_W | NEW_U
SPECIAL_D = NEW_S | NEW_A | NEW_W | NEW_U
SPECIALS_MASK = SPECIAL_D
TH_FIN, TH_SYN, TH_RST, TH_PUSH, TH_ACK, TH_URG = 0x01, 0x02, 0x04, 0x08, 0x10, 0x20
SLOTS = 16


def _u16(b, o):
    return b[o] << 8 | b[o + 1]


def _u32(b, o):
    return struct.unpack_from("!I", b, o)[0]


def _encode(v):
    """1..255 in one byte, anything else as 0 and 16 bits."""
    v &= 0xffff
    return bytes([v]) if 1 <= v <= 255 else bytes([0, v >> 8, v & 0xff])


class VjCompressor:
    """The sending half: slot 0 the oldest after setup, the least recently used reused."""

    def __init__(self, compress_cid=True):
        self.saved = [None] * SLOTS
        self.order = list(range(SLOTS))	# least recently used first
        self.last = None
        self.compress_cid = compress_cid
        self.packets = self.compressed = 0

    def _touch(self, slot):
        self.order.remove(slot)
        self.order.append(slot)

    def compress(self, pkt):
        """(type, bytes): TYPE_IP, TYPE_UNCOMPRESSED_TCP (slot in the protocol byte) or
        TYPE_COMPRESSED_TCP."""
        pkt = bytearray(pkt)
        if len(pkt) < 40 or pkt[9] != 6 or (_u16(pkt, 6) & 0x3fff):
            return TYPE_IP, bytes(pkt)
        ihl = (pkt[0] & 0x0f) * 4
        if ihl < 20 or len(pkt) < ihl + 20:
            return TYPE_IP, bytes(pkt)
        thl = (pkt[ihl + 12] >> 4) * 4
        flags = pkt[ihl + 13]
        hlen = ihl + thl
        if thl < 20 or len(pkt) < hlen or (flags & (TH_SYN | TH_FIN | TH_RST | TH_ACK)) != TH_ACK:
            return TYPE_IP, bytes(pkt)
        self.packets += 1
        key = bytes(pkt[12:20]) + bytes(pkt[ihl:ihl + 4])
        slot = next((s for s in range(SLOTS) if self.saved[s] is not None and
                     bytes(self.saved[s][12:20]) + bytes(self.saved[s][ihl:ihl + 4]) == key
                     and (self.saved[s][0] & 0x0f) * 4 == ihl), None)
        if slot is None:
            slot = self.order[0]
            return self._uncompressed(pkt, slot, hlen)
        old = self.saved[slot]
        oihl = (old[0] & 0x0f) * 4
        othl = (old[oihl + 12] >> 4) * 4
        # Version, length, TOS, fragment word, TTL, the options: all as before, or plain.
        if (old[0:2] != pkt[0:2] or old[6:9] != pkt[6:9] or othl != thl or
                old[20:ihl] != pkt[20:ihl] or old[ihl + 20:hlen] != pkt[ihl + 20:hlen]):
            return self._uncompressed(pkt, slot, hlen)
        th, oth = ihl, ihl
        out = bytearray()
        changes = 0
        if flags & TH_URG:
            out += _encode(_u16(pkt, th + 18))
            changes |= NEW_U
        elif _u16(pkt, th + 18) != _u16(old, oth + 18):
            return self._uncompressed(pkt, slot, hlen)
        dw = (_u16(pkt, th + 14) - _u16(old, oth + 14)) & 0xffff
        if dw:
            out += _encode(dw)
            changes |= NEW_W
        da = (_u32(pkt, th + 8) - _u32(old, oth + 8)) & 0xffffffff
        if da:
            if da > 0xffff:
                return self._uncompressed(pkt, slot, hlen)
            out += _encode(da)
            changes |= NEW_A
        ds = (_u32(pkt, th + 4) - _u32(old, oth + 4)) & 0xffffffff
        if ds:
            if ds > 0xffff:
                return self._uncompressed(pkt, slot, hlen)
            out += _encode(ds)
            changes |= NEW_S
        old_data = _u16(old, 2) - hlen
        if changes == 0:
            # Data after a pure ACK goes compressed; a repeat of anything else does not.
            if not (_u16(pkt, 2) != _u16(old, 2) and old_data == 0):
                return self._uncompressed(pkt, slot, hlen)
        elif changes in (SPECIAL_I, SPECIAL_D):
            return self._uncompressed(pkt, slot, hlen)
        elif changes == NEW_S | NEW_A:
            if ds == da and ds == old_data:
                changes, out = SPECIAL_I, bytearray()
        elif changes == NEW_S:
            if ds == old_data:
                changes, out = SPECIAL_D, bytearray()
        did = (_u16(pkt, 4) - _u16(old, 4)) & 0xffff
        if did != 1:
            out += _encode(did)
            changes |= NEW_I
        if flags & TH_PUSH:
            changes |= NEW_P
        self.saved[slot] = bytearray(pkt[:hlen])
        self._touch(slot)
        head = bytearray()
        if self.last != slot or not self.compress_cid:
            self.last = slot
            head += bytes([changes | NEW_C, slot])
        else:
            head.append(changes)
        head += pkt[th + 16:th + 18]
        self.compressed += 1
        return TYPE_COMPRESSED_TCP, bytes(head + out + pkt[hlen:])

    def _uncompressed(self, pkt, slot, hlen):
        self.saved[slot] = bytearray(pkt[:hlen])
        self._touch(slot)
        self.last = slot
        out = bytearray(pkt)
        out[9] = slot
        return TYPE_UNCOMPRESSED_TCP, bytes(out)


class VjDecompressor:
    """The receiving half; refuses what the kernel's must refuse, keeping count."""

    def __init__(self):
        self.saved = [None] * SLOTS
        self.last = None
        self.toss = False
        self.uncompressed_in = self.compressed_in = self.errors = self.tossed = 0

    def error(self):
        self.toss = True

    def uncompressed(self, pkt):
        pkt = bytearray(pkt)
        if len(pkt) < 40 or pkt[9] >= SLOTS:
            self.errors += 1
            self.toss = True
            return None
        ihl = (pkt[0] & 0x0f) * 4
        thl = (pkt[ihl + 12] >> 4) * 4 if len(pkt) > ihl + 12 else 0
        if ihl < 20 or thl < 20 or len(pkt) < ihl + thl:
            self.errors += 1
            self.toss = True
            return None
        slot = pkt[9]
        pkt[9] = 6
        self.saved[slot] = bytearray(pkt[:ihl + thl])
        self.last = slot
        self.toss = False
        self.uncompressed_in += 1
        return bytes(pkt)

    def compressed(self, data):
        data = bytes(data)
        self.compressed_in += 1
        try:
            return self._compressed(data)
        except (IndexError, Fail):
            self.errors += 1
            self.toss = True
            return None

    def _compressed(self, data):
        i = 0
        changes = data[i]
        i += 1
        if changes & NEW_C:
            slot = data[i]
            i += 1
            if slot >= SLOTS:
                raise Fail("slot %d" % slot)
            self.toss = False
            self.last = slot
        elif self.toss:
            self.tossed += 1
            return None
        else:
            slot = self.last
        if slot is None or self.saved[slot] is None:
            raise Fail("a slot never given a header")
        h = bytearray(self.saved[slot])
        ihl = (h[0] & 0x0f) * 4
        hlen = len(h)
        th = ihl
        if len(data) < i + 2:
            raise Fail("short")
        h[th + 16:th + 18] = data[i:i + 2]
        i += 2

        def dec():
            nonlocal i
            if data[i] == 0:
                v = data[i + 1] << 8 | data[i + 2]
                i += 3
            else:
                v = data[i]
                i += 1
            return v

        def add32(off, v):
            struct.pack_into("!I", h, off, (_u32(h, off) + v) & 0xffffffff)

        if changes & NEW_P:
            h[th + 13] |= TH_PUSH
        else:
            h[th + 13] &= ~TH_PUSH & 0xff
        special = changes & SPECIALS_MASK
        old_data = _u16(h, 2) - hlen
        if special == SPECIAL_I:
            add32(th + 8, old_data)
            add32(th + 4, old_data)
        elif special == SPECIAL_D:
            add32(th + 4, old_data)
        else:
            if changes & NEW_U:
                h[th + 13] |= TH_URG
                struct.pack_into("!H", h, th + 18, dec())
            else:
                h[th + 13] &= ~TH_URG & 0xff
            if changes & NEW_W:
                struct.pack_into("!H", h, th + 14, (_u16(h, th + 14) + dec()) & 0xffff)
            if changes & NEW_A:
                add32(th + 8, dec())
            if changes & NEW_S:
                add32(th + 4, dec())
        if changes & NEW_I:
            struct.pack_into("!H", h, 4, (_u16(h, 4) + dec()) & 0xffff)
        else:
            struct.pack_into("!H", h, 4, (_u16(h, 4) + 1) & 0xffff)
        if i > len(data):
            raise Fail("short")
        payload = data[i:]
        struct.pack_into("!H", h, 2, hlen + len(payload))
        h[10:12] = b"\0\0"
        struct.pack_into("!H", h, 10, ip_checksum(bytes(h[:ihl])))
        self.saved[slot] = bytearray(h)
        return bytes(h) + payload


# ---- Recording ----

class Recorder:
    """A classic capture file of one link type; records added as they cross the line."""

    def __init__(self, path, linktype):
        self.f = open(path, "wb") if path else None
        self.lock = threading.Lock()
        if self.f:
            self.f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, linktype))

    def add(self, data):
        if not self.f:
            return
        t = time.time()
        with self.lock:
            self.f.write(struct.pack("<IIII", int(t), int((t % 1) * 1e6), len(data), len(data)))
            self.f.write(data)
            self.f.flush()

    def close(self):
        if self.f:
            self.f.close()


# ---- The peer ----

class Peer:
    def __init__(self, path, mode, record=None, tun=None):
        assert mode in ("ppp", "slip")
        self.path, self.mode, self.tun = path, mode, tun
        self.rec = Recorder(record, LINKTYPE_USER0 if mode == "ppp" else LINKTYPE_PPP_WITH_DIR)
        self.lsock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.lsock.bind(path)
        self.lsock.listen(1)
        self.conn = None
        self.send_lock = threading.Lock()
        self.stop = threading.Event()
        self.vj_tx = VjCompressor()
        self.vj_rx = VjDecompressor()
        # What crossed: counters the case judges.
        self.c = dict(frames_in=0, bad_fcs=0, bad_tcp_sum=0, ip_in=0, vj_comp_in=0, vj_uncomp_in=0,
                      vj_comp_out=0, echo_answered=0, to_host=0, from_host=0, lcp_in=0,
                      ipcp_in=0, refused=0)
        self.errors = []
        self.lcp_open = self.ipcp_open = False
        self._lcp_acked = self._lcp_ack_sent = False
        self._ipcp_acked = self._ipcp_ack_sent = False
        self._id = 0x40
        self._raw = bytearray()		# the PPP frame being received, still escaped
        self._sl = bytearray()		# the SLIP frame being received
        self._sl_esc = False
        self.threads = [threading.Thread(target=self._run, daemon=True)]
        if tun is not None:
            self.threads.append(threading.Thread(target=self._from_tun, daemon=True))
        for t in self.threads:
            t.start()

    def close(self):
        self.stop.set()
        for s in (self.conn, self.lsock):
            try:
                if s is not None:
                    s.close()
            except OSError:
                pass
        self.rec.close()

    # -- the line --

    def _send_raw(self, raw):
        with self.send_lock:
            if self.conn is None:
                return
            try:
                self.conn.sendall(raw)
            except OSError:
                return
        if self.mode == "ppp":
            self.rec.add(raw)

    def _run(self):
        try:
            self.lsock.settimeout(1.0)
            while not self.stop.is_set() and self.conn is None:
                try:
                    self.conn, _ = self.lsock.accept()
                except socket.timeout:
                    continue
            if self.conn is None:
                return
            self.conn.settimeout(0.5)
            decode = self._ppp_bytes if self.mode == "ppp" else self._slip_bytes
            while not self.stop.is_set():
                try:
                    data = self.conn.recv(4096)
                except socket.timeout:
                    continue
                except OSError:
                    return
                if not data:
                    return
                decode(data)
        except Exception as e:  # noqa: BLE001 (reported through errors)
            self.errors.append("%s: %s" % (type(e).__name__, e))

    # -- PPP framing --

    def _ppp_bytes(self, data):
        for b in data:
            if b == 0x7e:
                if len(self._raw) > 0:
                    raw = bytes([0x7e]) + bytes(self._raw) + bytes([0x7e])
                    self.rec.add(raw)
                    self._ppp_frame(bytes(self._raw))
                self._raw = bytearray()
            else:
                self._raw.append(b)

    def _ppp_frame(self, escaped):
        out, esc = bytearray(), False
        for b in escaped:
            if b == 0x7d:
                esc = True
                continue
            out.append(b ^ 0x20 if esc else b)
            esc = False
        if len(out) < 4:
            return
        self.c["frames_in"] += 1
        if fcs16(out) != GOOD_FCS:
            self.c["bad_fcs"] += 1
            self.errors.append("a frame from the board with a bad FCS (frame %d)" % self.c["frames_in"])
            # Whatever was lost, no header is rebuilt from a slot that missed it.
            self.vj_rx.error()
            return
        f = bytes(out[:-2])
        if f[:2] == b"\xff\x03":
            f = f[2:]
        if not f:
            return
        if f[0] & 1:
            proto, info = f[0], f[1:]
        else:
            if len(f) < 2:
                return
            proto, info = f[0] << 8 | f[1], f[2:]
        if proto == PPP_LCP:
            self.c["lcp_in"] += 1
            self._control(PPP_LCP, info)
        elif proto == PPP_IPCP:
            self.c["ipcp_in"] += 1
            self._control(PPP_IPCP, info)
        elif proto == PPP_IP:
            self._ip_in(info)
        elif proto == PPP_VJC_UNCOMP:
            self.c["vj_uncomp_in"] += 1
            self._ip_in(self.vj_rx.uncompressed(info), ("uncompressed", info[:8]))
        elif proto == PPP_VJC_COMP:
            self.c["vj_comp_in"] += 1
            self._ip_in(self.vj_rx.compressed(info), ("compressed", info[:16]))
        else:
            self._ppp_send(PPP_LCP, self._ctl(PROTO_REJ, self._next_id(), f[:2] + info[:64]))

    def _ppp_send(self, proto, info):
        compress = self.lcp_open and proto != PPP_LCP
        head = b"" if compress else b"\xff\x03"
        if compress and proto < 0x100:
            head += bytes([proto])
        else:
            head += struct.pack("!H", proto)
        self._send_raw(hdlc_frame(head + info))

    @staticmethod
    def _ctl(code, ident, data):
        return struct.pack("!BBH", code, ident, len(data) + 4) + data

    def _next_id(self):
        self._id = (self._id + 1) & 0xff
        return self._id

    def _control(self, proto, info):
        if len(info) < 4:
            return
        code, ident, length = struct.unpack_from("!BBH", info)
        if length < 4 or length > len(info):
            return
        data = info[4:length]
        is_lcp = proto == PPP_LCP
        mine = LCP_OPTIONS if is_lcp else IPCP_PEER
        theirs = LCP_OPTIONS if is_lcp else IPCP_BOARD
        if is_lcp and code == ECHO_REQ:
            self._ppp_send(PPP_LCP, self._ctl(ECHO_REP, ident, b"\0\0\0\0" + data[4:]))
            return
        if code == TERM_REQ:
            self._ppp_send(proto, self._ctl(TERM_ACK, ident, b""))
            return
        if code == CONF_REQ:
            if data == theirs:
                self._ppp_send(proto, self._ctl(CONF_ACK, ident, data))
                if is_lcp:
                    self._lcp_ack_sent = True
                else:
                    self._ipcp_ack_sent = True
            else:
                self.c["refused"] += 1
                self.errors.append("%s request with options %s" % ("LCP" if is_lcp else "IPCP", data.hex()))
                self._ppp_send(proto, self._ctl(CONF_REJ, ident, data))
            # Our own request goes with every answer until it is acknowledged.
            if not (self._lcp_acked if is_lcp else self._ipcp_acked):
                self._ppp_send(proto, self._ctl(CONF_REQ, self._next_id(), mine))
        elif code == CONF_ACK and data == mine:
            if is_lcp:
                self._lcp_acked = True
            else:
                self._ipcp_acked = True
        elif code in (CONF_NAK, CONF_REJ):
            self.errors.append("the board refused our %s request (code %d)" % ("LCP" if is_lcp else "IPCP", code))
        self.lcp_open = self._lcp_acked and self._lcp_ack_sent
        self.ipcp_open = self.lcp_open and self._ipcp_acked and self._ipcp_ack_sent

    # -- SLIP framing --

    def _slip_bytes(self, data):
        for b in data:
            if b == SL_END:
                if len(self._sl) > 0:
                    self._slip_frame(bytes(self._sl))
                self._sl = bytearray()
                self._sl_esc = False
            elif b == SL_ESC:
                self._sl_esc = True
            else:
                if self._sl_esc:
                    b = {SL_ESC_END: SL_END, SL_ESC_ESC: SL_ESC}.get(b, b)
                    self._sl_esc = False
                self._sl.append(b)

    def _slip_frame(self, f):
        if len(f) < 3:
            return
        self.c["frames_in"] += 1
        b0 = f[0]
        if b0 & 0x80:
            self.c["vj_comp_in"] += 1
            f = bytes([b0 & 0x7f]) + f[1:]
            self._slip_record(0, PPP_VJC_COMP, f)
            self._ip_in(self.vj_rx.compressed(f), ("compressed", f[:16]))
        elif b0 & 0xf0 == TYPE_UNCOMPRESSED_TCP:
            self.c["vj_uncomp_in"] += 1
            f = bytes([b0 & 0x4f]) + f[1:]
            self._slip_record(0, PPP_VJC_UNCOMP, f)
            self._ip_in(self.vj_rx.uncompressed(f), ("uncompressed", f[:8]))
        elif b0 & 0xf0 == 0x40:
            self._slip_record(0, PPP_IP, f)
            self._ip_in(f)
        else:
            self.errors.append("a SLIP frame of type 0x%02x" % b0)

    def _slip_record(self, direction, proto, f):
        self.rec.add(bytes([direction, 0xff, 0x03]) + struct.pack("!H", proto) + f)

    def _slip_send(self, kind, f):
        proto = {TYPE_IP: PPP_IP, TYPE_UNCOMPRESSED_TCP: PPP_VJC_UNCOMP,
                 TYPE_COMPRESSED_TCP: PPP_VJC_COMP}[kind]
        self._slip_record(1, proto, f)
        if kind == TYPE_UNCOMPRESSED_TCP:
            f = bytes([f[0] | 0x30]) + f[1:]
        elif kind == TYPE_COMPRESSED_TCP:
            f = bytes([f[0] | 0x80]) + f[1:]
        out = bytearray([SL_END])
        for b in f:
            if b == SL_END:
                out += bytes([SL_ESC, SL_ESC_END])
            elif b == SL_ESC:
                out += bytes([SL_ESC, SL_ESC_ESC])
            else:
                out.append(b)
        out.append(SL_END)
        self._send_raw(bytes(out))

    # -- IPv4 --

    def send_ip(self, pkt):
        """A datagram to the board, TCP compressed where it can be."""
        kind, data = self.vj_tx.compress(pkt)
        if kind == TYPE_COMPRESSED_TCP:
            self.c["vj_comp_out"] += 1
        if self.mode == "slip":
            self._slip_send(kind, data)
            return
        proto = {TYPE_IP: PPP_IP, TYPE_UNCOMPRESSED_TCP: PPP_VJC_UNCOMP,
                 TYPE_COMPRESSED_TCP: PPP_VJC_COMP}[kind]
        self._ppp_send(proto, data)

    def _ip_in(self, pkt, how=("plain", b"")):
        if pkt is None:
            return
        if len(pkt) < 20 or pkt[0] >> 4 != 4 or ip_checksum(pkt[:(pkt[0] & 0x0f) * 4]) != 0:
            self.errors.append("a bad IPv4 header from the board: %s" % pkt[:20].hex())
            return
        ihl = (pkt[0] & 0x0f) * 4
        if pkt[9] == 6 and not (_u16(pkt, 6) & 0x3fff) and len(pkt) == _u16(pkt, 2):
            # A header rebuilt wrongly would be mended by TCP's resends: catch it here.
            seg = pkt[ihl:]
            if ip_checksum(pkt[12:20] + struct.pack("!BBH", 0, 6, len(seg)) + seg) != 0:
                self.c["bad_tcp_sum"] += 1
                self.errors.append("a TCP segment from the board with a bad checksum (%s %s, "
                                   "frame %d): %s" % (how[0], how[1].hex(), self.c["frames_in"],
                                                      pkt[:40].hex()))
        self.c["ip_in"] += 1
        if self.tun is not None:
            self.c["to_host"] += 1
            os.write(self.tun, pkt)
            return
        if pkt[9] == 1 and pkt[16:20] == PEER_IP and len(pkt) >= ihl + 8 and pkt[ihl] == 8:
            icmp = bytearray(pkt[ihl:])
            icmp[0] = 0
            icmp[2:4] = b"\0\0"
            struct.pack_into("!H", icmp, 2, ip_checksum(bytes(icmp)))
            ip = bytearray(pkt[:ihl])
            ip[12:16], ip[16:20] = pkt[16:20], pkt[12:16]
            ip[8] = 64
            ip[10:12] = b"\0\0"
            struct.pack_into("!H", ip, 10, ip_checksum(bytes(ip)))
            self.c["echo_answered"] += 1
            self.send_ip(bytes(ip) + bytes(icmp))

    def _from_tun(self):
        import select
        while not self.stop.is_set():
            r, _, _ = select.select([self.tun], [], [], 0.5)
            if not r:
                continue
            try:
                pkt = os.read(self.tun, 65536)
            except OSError:
                return
            if len(pkt) >= 20 and pkt[0] >> 4 == 4 and pkt[16:20] == BOARD_IP:
                self.c["from_host"] += 1
                self.send_ip(pkt)


def open_tun(name=TUN_NAME):
    """A TUN device of that name without packet information: its descriptor (OSError where
    the device cannot be opened)."""
    fd = os.open("/dev/net/tun", os.O_RDWR)
    try:
        fcntl.ioctl(fd, 0x400454ca, struct.pack("16sH", name.encode(), 0x0001 | 0x1000))
    except OSError:
        os.close(fd)
        raise
    return fd


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--socket", required=True)
    g = p.add_mutually_exclusive_group(required=True)
    g.add_argument("--ppp", action="store_true")
    g.add_argument("--slip", action="store_true")
    p.add_argument("--tun", action="store_true", help="relay to a TUN device %s" % TUN_NAME)
    p.add_argument("--record")
    a = p.parse_args()
    tun = open_tun() if a.tun else None
    peer = Peer(a.socket, "ppp" if a.ppp else "slip", a.record, tun)
    try:
        while True:
            time.sleep(5)
            sys.stderr.write("%s\n" % peer.c)
    except KeyboardInterrupt:
        peer.close()


if __name__ == "__main__":
    main()
