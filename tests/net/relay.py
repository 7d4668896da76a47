#!/usr/bin/env python3
"""A lossy cable between the simulator and a tap, for the tests/net harness: the
simulator's `socket:` cable is a Unix datagram socket this end binds, and every frame is
passed on to or from the tap's own device, unless a rule drops it. Each rule drops one
frame, once:

    board:syn        the board's first SYN;
    board:BYTE       the board's TCP segment carrying stream byte BYTE (counted from 0
                     after the SYN) of its first connection;
    host:BYTE        the host's segment carrying byte BYTE of its side of that connection;
    dup:SIDE:BYTE    not a loss: that segment of board or host passed on twice.

    relay.py --socket PATH --tap NAME [RULE ...]   runs until interrupted.
"""
import argparse
import fcntl
import os
import select
import socket
import struct
import threading

TUNSETIFF = 0x400454ca
IFF_TAP = 0x0002
IFF_NO_PI = 0x1000
BOARD_MAC = bytes.fromhex("020000000001")
MAX_FRAME = 2040	# the simulator's largest datagram


def open_tap(name):
    """The tap's device end: what the host's stack sends on it is read here, what is
    written here the host's stack receives."""
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH22x", name.encode(), IFF_TAP | IFF_NO_PI))
    return fd


def tcp_fields(f):
    """A TCP segment's (4-tuple, flags, seq, data length), or None."""
    if len(f) < 54 or f[12:14] != b"\x08\x00" or f[23] != 6:
        return None
    ihl = (f[14] & 0xf) * 4
    total = struct.unpack(">H", f[16:18])[0]
    if total < ihl + 20 or 14 + total > len(f):
        return None
    t = f[14 + ihl:14 + total]
    hlen = (t[12] >> 4) * 4
    if hlen < 20 or hlen > len(t):
        return None
    sport, dport, seq = struct.unpack(">HHI", t[:8])
    return (f[26:30], sport, f[30:34], dport), t[13], seq, len(t) - hlen


class Dropper:
    """The rules' state: each rule takes one frame, once; `dropped` lists (rule, frame)
    as each fired. Also the drops of pystack.py's scripted TCP, where there is no tap."""

    def __init__(self, rules=()):
        self.rules = list(rules)
        self.dropped = []
        self.isn = {}		# "board"/"host" -> the first connection's initial sequence
        self.conn = None	# that connection's 4-tuple, as the board sends it

    def _rule(self, f, side):
        seg = tcp_fields(f)
        if seg is None:
            return None
        tup, flags, seq, dlen = seg
        if side == "host":
            tup = (tup[2], tup[3], tup[0], tup[1])
        if flags & 0x02:
            if self.conn is None and side == "board":
                self.conn = tup
            if tup == self.conn and side not in self.isn:
                self.isn[side] = seq
        if side == "board" and flags & 0x02 and "board:syn" in self.rules:
            return "board:syn"
        if tup != self.conn or side not in self.isn or not dlen:
            return None
        first = (seq - self.isn[side] - 1) & 0xffffffff
        for r in self.rules:
            who, _, byte = r[4:].partition(":") if r.startswith("dup:") else r.partition(":")
            if who == side and byte.isdigit() and first <= int(byte) < first + dlen:
                return r
        return None

    def copies(self, f, side):
        """How many times f, sent by side ("board" or "host"), goes on: 0, 1 or 2."""
        rule = self._rule(f, side)
        if rule is None:
            return 1
        self.rules.remove(rule)
        self.dropped.append((rule, f))
        return 2 if rule.startswith("dup:") else 0

    def take(self, f, side):
        """Whether f, sent by side ("board" or "host"), is to be dropped (a duplicating
        rule passes it once)."""
        return self.copies(f, side) == 0


class Relay(threading.Thread):
    """The cable, in a thread, dropping what `dropper` (a Dropper) takes."""

    def __init__(self, path, tap, rules=()):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.tap = open_tap(tap)
        self.dropper = Dropper(rules)
        self.sim = None
        self.stopped = False
        self.start()

    def _copies(self, f, side):
        return self.dropper.copies(f, side)

    def run(self):
        while not self.stopped:
            try:
                ready = select.select([self.sock, self.tap], [], [], 0.2)[0]
            except (OSError, ValueError):
                return
            if self.sock in ready:
                data, addr = self.sock.recvfrom(65536)
                # The simulator announces itself with an empty datagram.
                self.sim = addr
                for _ in range(self._copies(data, "board") if len(data) >= 14 else 0):
                    os.write(self.tap, data)
            if self.tap in ready:
                f = os.read(self.tap, 65536)
                n = self._copies(f, "host") if self.sim is not None and 14 <= len(f) <= MAX_FRAME else 0
                for _ in range(n):
                    try:
                        self.sock.sendto(f, self.sim)
                    except OSError:
                        pass

    def stop(self):
        self.stopped = True
        self.join(5)
        self.sock.close()
        os.close(self.tap)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--socket", required=True)
    p.add_argument("--tap", required=True)
    p.add_argument("rules", nargs="*")
    args = p.parse_args()
    relay = Relay(args.socket, args.tap, args.rules)
    try:
        relay.join()
    except KeyboardInterrupt:
        pass
    finally:
        for rule, f in relay.dropper.dropped:
            print("relay: dropped %s (%d bytes)" % (rule, len(f)))
        relay.stop()
        os.unlink(args.socket)


if __name__ == "__main__":
    main()
