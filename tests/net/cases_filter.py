"""The packet filter on the board as a router (tests/userland/filt_router.c): tlp0 holds
198.51.100.2/24 (outside) and 203.0.113.254/24 (inside), forwarding comes on with the
filter, and each phase's rules are loaded by `filt router` before it prints
"filt: ready N"; the host's part of the phase runs, then "done N" lets the board go on.

Over the tap the two hosts are namespaces of their own behind a bridge
(tests/net/filter_peer.py), with the host's own stack and tools; over the socket: cable
pystack plays both (two Stacks on one link). The checks are the same on both: what each
host saw, what the board counted, and the capture (both directions of every forwarded
packet cross the one cable: a frame from the board's station address has been through
the filter)."""
import os
import re
import socket
import struct
import threading
import time

import harness
from harness import Fail, Skip
import pystack
from pystack import BOARD_MAC
import filter_peer
import tcp_peer
import frames  # noqa: E402 (found through pystack's path)

INSIDE = bytes([203, 0, 113, 1])
OUTSIDE = bytes([198, 51, 100, 1])
BOARD_IN = bytes([203, 0, 113, 254])
BOARD_OUT = bytes([198, 51, 100, 2])
ECHO_ID = 0x5150
PING_SIZES = {1: 56, 2: 100}	# phase -> ICMP data bytes: the phases' pings told apart
SERVICE_PORT = 7001		# an echo server outside (the host's, or pystack's)
WEB_PORT = 80			# outside listens there too: only the filter stops the SYN
RESET_PORT, DISCARD_PORT = 23, 9
BOARD_LL = bytes.fromhex("fe80000000000000000000fffe000001")	# from 02:00:00:00:00:01
PEER_LL = bytes.fromhex("fe80000000000000000000fffe000002")
PHASE_TIMEOUT = 300
# The board waits out every host timeout of the phases, counted in instructions on the
# simulator's clock (which runs ahead of the host's when the board idles).
FILTER_INSNS = 60_000_000_000


def ip_text(b):
    return ".".join(map(str, b))


def ipv6(src, dst, msg, hlim=64):
    """An IPv6 packet carrying an ICMPv6 message, its sum filled in."""
    msg = msg[:2] + b"\0\0" + msg[4:]
    c = pystack.checksum(src + dst + struct.pack(">IxxxB", len(msg), 58) + msg)
    msg = msg[:2] + struct.pack(">H", c) + msg[4:]
    return struct.pack(">IHBB", 0x60000000, len(msg), 58, hlim) + src + dst + msg


# ---- The socket: cable: pystack as both hosts ----

class Host(pystack.Stack):
    """A pystack host that keeps the UDP datagrams for it (whole). With echo (the
    outside) it serves pystack's UDP_ECHO_PORT and answers any other port with port
    unreachable, as a host's kernel would."""

    def __init__(self, link, ip, board_ip, echo):
        super().__init__(link, ip=ip, board_ip=board_ip)
        self.echo = echo
        self.board_mac = BOARD_MAC
        self.got_udp = []	# (source, source port, destination port, bytes)

    def udp(self, mac, ip, ihl):
        u = frames.parse_udp(ip, ihl)
        if u is None:
            return True
        sport, dport, data = u
        if self.echo and dport == pystack.UDP_ECHO_PORT:
            return super().udp(mac, ip, ihl)
        self.got_udp.append((ip[12:16], sport, dport, len(data)))
        if self.echo:
            msg = struct.pack(">BBHI", 3, 3, 0, 0) + ip[:ihl + 8]
            msg = msg[:2] + struct.pack(">H", pystack.checksum(msg)) + msg[4:]
            self.send(mac + pystack.PEER_MAC + b"\x08\x00" + pystack.ipv4(self.ip, ip[12:16], 1, msg))
        return True


class PyHosts(threading.Thread):
    """Two pystack hosts on one link: the frames dispatched to the host they are for,
    their TCP timers run; echo servers on the given TCP ports, and tcp_peer.py's servers
    when asked, outside; servers on inside_ports inside (nothing should reach them)."""

    host_class = Host	# the hosts' class (a case may answer differently)

    def __init__(self, link, echo_ports, peer_servers=False, inside_ports=()):
        super().__init__(daemon=True)
        self.link = link
        self.outside = self.host_class(link, OUTSIDE, BOARD_OUT, echo=True)
        self.inside = self.host_class(link, INSIDE, BOARD_IN, echo=False)
        for h in (self.outside, self.inside):
            pystack.Tcp(h)
        self.stop = False
        self.error = None
        self.servers = tcp_peer.Servers(tcp=self.outside.tcp) if peer_servers else None
        for host, ports in ((self.outside, echo_ports), (self.inside, inside_ports)):
            for port in ports:
                lst = host.tcp.listen(port)
                threading.Thread(target=self.accept, args=(lst,), daemon=True).start()
        self.start()

    def run(self):
        try:
            while not self.stop:
                f = self.link.recv(0.02)
                if f is not None and f[12:14] == b"\x86\xdd":
                    self.ipv6(f)
                elif f is not None:
                    for s in (self.outside, self.inside):
                        if s.handle(f):
                            break
                for s in (self.outside, self.inside):
                    s.tcp.timers()
        except Exception as e:  # noqa: BLE001 (reported by the case)
            self.error = e

    # The outside's IPv6 half: its link-local address answers neighbour solicitations and
    # keeps the board's echo replies.
    v6_replies = ()

    def ipv6(self, f):
        if len(f) < 14 + 40 + 8 or f[20] != 58:
            return
        src, dst, msg = f[22:38], f[38:54], f[54:54 + struct.unpack(">H", f[18:20])[0]]
        if msg[0] == 135 and len(msg) >= 24 and msg[8:24] == PEER_LL:
            na = struct.pack(">BBHI", 136, 0, 0, 0x60000000) + PEER_LL + b"\x02\x01" + pystack.PEER_MAC
            self.link.send(f[6:12] + pystack.PEER_MAC + b"\x86\xdd" + ipv6(PEER_LL, src, na, 255))
        elif msg[0] == 129 and dst == PEER_LL and len(msg) >= 8:
            self.v6_replies = self.v6_replies + (struct.unpack(">HH", msg[4:8]),)

    def ping6(self, count, timeout=4.0):
        got = 0
        self.v6_ident = getattr(self, "v6_ident", ECHO_ID) + 1
        for seq in range(count):
            msg = struct.pack(">BBHHH", 128, 0, 0, self.v6_ident, seq) + bytes(range(56))
            self.link.send(BOARD_MAC + pystack.PEER_MAC + b"\x86\xdd" + ipv6(PEER_LL, BOARD_LL, msg))
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                if (self.v6_ident, seq) in self.v6_replies:
                    got += 1
                    break
                time.sleep(0.02)
        return got

    def accept(self, lst):
        while not self.stop:
            try:
                conn, _ = lst.accept(0.5)
            except socket.timeout:
                continue
            threading.Thread(target=self.echo, args=(conn,), daemon=True).start()

    @staticmethod
    def echo(conn):
        conn.settimeout(60)
        got = b""
        try:
            while True:
                b = conn.recv(65536)
                if not b:
                    break
                got += b
            conn.sendall(got)
            conn.shutdown(socket.SHUT_WR)
        except (OSError, socket.timeout):
            pass

    def host(self, name):
        return self.outside if name == "outside" else self.inside

    def ping(self, count, size, timeout=4.0):
        got = 0
        for seq in range(count):
            data = bytes((i + seq) & 0xff for i in range(size))
            f = BOARD_MAC + pystack.PEER_MAC + b"\x08\x00" + pystack.ipv4(
                OUTSIDE, INSIDE, 1, pystack.icmp_echo(8, ECHO_ID, seq, data), ident=0x600 + seq)
            self.outside.send(f)
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                if (ECHO_ID, seq, data) in self.outside.replies:
                    got += 1
                    break
                time.sleep(0.02)
        return got

    def connect(self, name, addr, port, secs):
        try:
            conn = self.host(name).tcp.connect(addr, port, secs)
        except ConnectionRefusedError:
            return "refused"
        except socket.timeout:
            return "timeout"
        conn.settimeout(secs)
        try:
            conn.sendall(b"hello")
            conn.shutdown(socket.SHUT_WR)
            got = b""
            while True:
                b = conn.recv(100)
                if not b:
                    break
                got += b
        except socket.timeout:
            return "timeout after the connection"
        except ConnectionResetError:
            return "reset after the connection"
        return "ok" if got == b"hello" else "echo %r" % got

    def udp(self, name, addr, port, size, secs):
        """A datagram from a host: "echo N" for the answer from the port, "icmp CODE" for an
        unreachable quoting it, or "timeout"."""
        stack = self.host(name)
        stack.ident += 1
        sport = 41000 + (stack.ident & 0xfff)
        seg = pystack.udp_segment(stack.ip, addr, sport, port, bytes(i & 0xff for i in range(size)))
        for d in pystack.fragments(stack.ip, addr, 17, seg, stack.ident):
            stack.send(BOARD_MAC + pystack.PEER_MAC + b"\x08\x00" + d)
        end = time.monotonic() + secs
        while time.monotonic() < end:
            for src, sp, dp, n in list(stack.got_udp):
                if (src, sp, dp) == (addr, port, sport):
                    return "echo %d" % n
            for code, quoted in list(stack.unreachables):
                q = (quoted[0] & 0xf) * 4
                if len(quoted) >= q + 4 and quoted[9] == 17 and \
                        struct.unpack(">HH", quoted[q:q + 4]) == (sport, port):
                    return "icmp %d" % code
            time.sleep(0.02)
        return "timeout"

    def exchange(self, port, out_n, in_n):
        """tcp_peer.py's half-close from inside: OUT bytes sent, the side shut, IN read."""
        try:
            conn = self.inside.tcp.connect(OUTSIDE, port, 10)
        except (ConnectionRefusedError, socket.timeout) as e:
            return "error %s" % e
        conn.settimeout(60)
        try:
            conn.sendall(tcp_peer.pattern(out_n, 1))
            conn.shutdown(socket.SHUT_WR)
            got = tcp_peer.read_all(conn)
        except (OSError, socket.timeout) as e:
            return "error %s" % e
        if got != tcp_peer.pattern(in_n, 2):
            return "read %d bytes, not the %d of the pattern" % (len(got), in_n)
        return "ok %d" % len(got)

    def close(self):
        if self.servers is not None:
            self.servers.stop()
        self.stop = True
        self.join(5)
        if self.error is not None:
            raise Fail("pystack: %s" % self.error)


# ---- The tap: the host's stack in two namespaces ----

class TapHosts:
    def __init__(self, topo, echo_ports, peer_servers=False, inside_ports=()):
        self.topo = topo
        topo.serve("outside", *(list(echo_ports) + ["u%d" % pystack.UDP_ECHO_PORT]))
        if inside_ports:
            topo.serve("inside", *inside_ports)
        if peer_servers:
            topo.background("outside", [os.path.join(harness.HERE, "tcp_peer.py"), "--address",
                                        ip_text(OUTSIDE)], "tcp_peer: serving")

    def ping(self, count, size):
        r = self.topo.run("outside", ["ping", "-n", "-c", str(count), "-i", "0.5", "-W", "4",
                                      "-s", str(size), ip_text(INSIDE)], check=False)
        for line in r.stdout.splitlines():
            if " received" in line:
                return int(line.split(",")[1].split()[0])
        raise Fail("ping printed no summary: %r" % r.stdout[-300:])

    def ping6(self, count):
        """Echo requests from the outside's link-local address (IPv6 on for it now) to
        the board's."""
        dev = "vout0"
        if not self.v6_on:
            self.topo.sh("outside", "for k in accept_dad dad_transmits router_solicitations; do "
                                    "echo 0 > /proc/sys/net/ipv6/conf/%s/$k; done; "
                                    "echo 0 > /proc/sys/net/ipv6/conf/%s/disable_ipv6" % (dev, dev))
            end = time.monotonic() + 10
            while "tentative" in self.topo.run("outside", ["ip", "-6", "addr", "show", "dev", dev]).stdout \
                    and time.monotonic() < end:
                time.sleep(0.1)
            self.v6_on = True
        r = self.topo.run("outside", ["ping", "-6", "-n", "-c", str(count), "-i", "0.5", "-W", "4",
                                      "fe80::ff:fe00:1%" + dev], check=False)
        for line in r.stdout.splitlines():
            if " received" in line:
                return int(line.split(",")[1].split()[0])
        raise Fail("ping -6 printed no summary: %r" % (r.stdout + r.stderr)[-300:])

    v6_on = False

    def connect(self, name, addr, port, secs):
        return self.topo.tool(name, "connect", ip_text(addr), port, secs)

    def udp(self, name, addr, port, size, secs):
        return self.topo.tool(name, "udp", ip_text(addr), port, size, secs)

    def exchange(self, port, out_n, in_n):
        return self.topo.tool("inside", "exchange", ip_text(OUTSIDE), port, out_n, in_n)

    def close(self):
        self.topo.close()


# ---- The capture ----

class Pkt:
    """An IPv4 frame of the capture, its transport header read."""

    def __init__(self, f):
        self.src_mac = f[6:12]
        self.ip, self.ihl = frames.parse_ipv4(f) or (None, 0)
        if self.ip is None:
            return
        ip, h = self.ip, self.ihl
        self.proto, self.src, self.dst = ip[9], ip[12:16], ip[16:20]
        self.frag = struct.unpack(">H", ip[6:8])[0] & 0x3fff
        self.sport = self.dport = self.flags = self.seq = self.ack = self.win = None
        self.body = ip[h:]
        if self.frag & 0x1fff:
            return
        if self.proto in (6, 17) and len(self.body) >= 4:
            self.sport, self.dport = struct.unpack(">HH", self.body[:4])
        if self.proto == 6 and len(self.body) >= 20:
            self.seq, self.ack, _, self.flags, self.win = struct.unpack(">IIBBH", self.body[4:16])

    @property
    def from_board(self):
        return self.src_mac == BOARD_MAC


def capture(ctx):
    pkts = [Pkt(f) for f in harness.read_pcap(ctx.capture)]
    return [p for p in pkts if p.ip is not None]


COUNT_LINE = re.compile(r"^filt: phase (\d+) in passed \+(\d+) blocked \+(\d+) out passed \+(\d+) "
                        r"blocked \+(\d+) returned icmp \+(\d+) rst \+(\d+)$")
TABLE_LINE = re.compile(r"^filt: phase (\d+) frag new \+(\d+) hits \+(\d+) state added \+(\d+) "
                        r"hits \+(\d+) active (\d+)$")


def phase_counts(lines, n, rx=COUNT_LINE,
                 keys=("in_passed", "in_blocked", "out_passed", "out_blocked", "icmp", "rst")):
    """The board's counters of phase n, by name."""
    got = [m for m in map(rx.match, lines) if m and int(m.group(1)) == n]
    if len(got) != 1:
        raise Fail("want one counter line of phase %d, the board printed %d" % (n, len(got)))
    return dict(zip(keys, map(int, got[0].groups()[1:])))


def table_counts(lines, n):
    return phase_counts(lines, n, TABLE_LINE,
                        ("frag_new", "frag_hits", "state_added", "state_hits", "active"))


# ---- The stateless phases ----

PROGRAMS = ["filt router"]


def stateless_phases(boot, hosts, link):
    """Each phase's host part after the board's ready: the host-side results by phase."""
    res = {}

    def phase(n, fn):
        boot.wait_for(r"^filt: ready %d$" % n, timeout=PHASE_TIMEOUT)
        res[n] = fn()
        link.send(pystack.control("done %d" % n))

    phase(1, lambda: hosts.ping(3, PING_SIZES[1]))
    phase(2, lambda: hosts.ping(3, PING_SIZES[2]))
    phase(3, lambda: hosts.connect("outside", INSIDE, RESET_PORT, 5))
    phase(4, lambda: hosts.udp("outside", INSIDE, DISCARD_PORT, 20, 5))
    phase(5, lambda: (hosts.connect("inside", OUTSIDE, SERVICE_PORT, 10),
                      hosts.connect("inside", OUTSIDE, WEB_PORT, 3)))
    phase(6, lambda: hosts.ping6(3))
    phase(7, lambda: hosts.ping6(3))
    return res


def check_stateless(ctx, lines, res, tap):
    failures = []
    if "filt: router up, forwarding 1" not in lines:
        failures.append("the board did not report forwarding on")
    pkts = capture(ctx)
    counts = {n: phase_counts(lines, n) for n in range(1, 8)}

    # 1: nothing loaded, the pings go through.
    if res[1] != 3:
        failures.append("phase 1: %d of 3 echo replies through the router" % res[1])
    # 2: the requests blocked coming in: none leaves, nothing answers.
    if res[2] != 0:
        failures.append("phase 2: %d echo replies under the type-8 block" % res[2])
    if counts[2]["in_blocked"] != 3:
        failures.append("phase 2: the board counted %d blocked, want 3" % counts[2]["in_blocked"])
    big = 20 + 8 + PING_SIZES[2]
    arrived = [p for p in pkts if p.proto == 1 and len(p.ip) == big and p.body[0] == 8 and not p.from_board]
    left = [p for p in pkts if p.proto == 1 and len(p.ip) == big and p.from_board]
    replies = [p for p in pkts if p.proto == 1 and len(p.ip) == big and p.body[0] == 0]
    if len(arrived) != 3 or left or replies:
        failures.append("phase 2: %d requests arrived, %d frames left the board, %d replies "
                        "in the capture; want 3, 0, 0" % (len(arrived), len(left), len(replies)))

    # 3: the filter's reset for the SYN to port 23, acknowledging it with its window.
    if res[3] != "refused":
        failures.append("phase 3: the connection to port %d: %s, want refused" % (RESET_PORT, res[3]))
    # (A host that waited too long for the board sends its SYN again: each is answered.)
    syns = [p for p in pkts if p.proto == 6 and p.dport == RESET_PORT and p.flags & 0x02 and not p.from_board]
    rsts = [p for p in pkts if p.proto == 6 and p.sport == RESET_PORT and p.from_board]
    fwd = [p for p in pkts if p.proto == 6 and p.dport == RESET_PORT and p.from_board]
    if not syns or len(rsts) != len(syns) or fwd:
        failures.append("phase 3: %d SYNs to port %d, %d resets from the board, %d forwarded; "
                        "want a reset for each SYN, none forwarded" % (len(syns), RESET_PORT, len(rsts), len(fwd)))
    else:
        for s, r in zip(syns, rsts):
            got = (r.flags, r.seq, r.ack, r.win, r.src, r.dst, r.dport)
            want = (0x14, 0, (s.seq + 1) & 0xffffffff, s.win, INSIDE, s.src, s.sport)
            if got != want:
                failures.append("phase 3: the reset (flags, seq, ack, window, source, destination, port) "
                                "%r, want %r" % (got, want))
    if (counts[3]["in_blocked"], counts[3]["rst"]) != (len(syns), len(syns)):
        failures.append("phase 3: the board counted %d blocked and %d resets, want %d of each"
                        % (counts[3]["in_blocked"], counts[3]["rst"], len(syns)))

    # 4: ICMP 3/13 for the datagram to port 9, quoting its header and 8 bytes.
    want4 = "error EHOSTUNREACH" if tap else "icmp 13"
    if res[4] != want4:
        failures.append("phase 4: the datagram to port %d: %s, want %s" % (DISCARD_PORT, res[4], want4))
    dgrams = [p for p in pkts if p.proto == 17 and p.dport == DISCARD_PORT and not p.from_board]
    fwd = [p for p in pkts if p.proto == 17 and p.dport == DISCARD_PORT and p.from_board]
    errs = [p for p in pkts if p.proto == 1 and p.from_board and len(p.body) >= 8 and p.body[0] == 3]
    if len(dgrams) != 1 or len(errs) != 1 or fwd:
        failures.append("phase 4: %d datagrams to port %d, %d unreachables from the board, %d "
                        "forwarded; want 1, 1, 0" % (len(dgrams), DISCARD_PORT, len(errs), len(fwd)))
    else:
        d, e = dgrams[0], errs[0]
        quote = d.ip[:d.ihl + 8]
        # From tlp0's first address, with the system's TTL.
        if e.body[1] != 13 or e.body[8:] != quote or (e.src, e.dst, e.ip[8]) != (BOARD_OUT, OUTSIDE, 64) or \
                pystack.checksum(e.body) != 0:
            failures.append("phase 4: the unreachable code %d from %s to %s (TTL %d) quotes %s, want code 13 "
                            "from %s to %s (TTL 64) quoting %s with a good sum"
                            % (e.body[1], ip_text(e.src), ip_text(e.dst), e.ip[8], e.body[8:].hex(),
                               ip_text(BOARD_OUT), ip_text(OUTSIDE), quote.hex()))
    if (counts[4]["in_blocked"], counts[4]["icmp"]) != (1, 1):
        failures.append("phase 4: the board counted %d blocked and %d ICMP answers, want 1 and 1"
                        % (counts[4]["in_blocked"], counts[4]["icmp"]))

    # 5: inside to outside passes, but for port 80: its SYN arrives and never leaves.
    if res[5] != ("ok", "timeout"):
        failures.append("phase 5: inside to port %d %s, to port %d %s; want ok, timeout"
                        % (SERVICE_PORT, res[5][0], WEB_PORT, res[5][1]))
    rows = harness.tshark(ctx.capture, ["eth.src"], "tcp.dstport == %d && tcp.flags.syn == 1" % WEB_PORT)
    board = pystack.mac_text(BOARD_MAC)
    came = [r for r in rows if r[0] != board]
    went = [r for r in rows if r[0] == board]
    if not came or went or counts[5]["in_blocked"] != len(came):
        failures.append("phase 5: tshark sees %d SYNs to port %d arrive and %d leave, the board "
                        "counted %d blocked; want them all blocked" % (len(came), WEB_PORT, len(went),
                                                                      counts[5]["in_blocked"]))
    served = [p for p in pkts if p.proto == 6 and p.dport == SERVICE_PORT and p.from_board]
    if not served:
        failures.append("phase 5: nothing to port %d left the board" % SERVICE_PORT)

    # 6, 7: IPv6 echo to the board, answered, then refused by an IPv6 rule.
    if (res[6], res[7]) != (3, 0):
        failures.append("phases 6, 7: %d and %d of 3 IPv6 echo replies, want 3 and 0" % (res[6], res[7]))
    if counts[7]["in_blocked"] != 3:
        failures.append("phase 7: the board counted %d blocked, want 3" % counts[7]["in_blocked"])
    replies6 = [f for f in harness.read_pcap(ctx.capture)
                if f[6:12] == BOARD_MAC and f[12:14] == b"\x86\xdd" and len(f) > 54 and f[20] == 58 and f[54] == 129]
    if len(replies6) != 3:
        failures.append("phases 6, 7: %d IPv6 echo replies from the board in the capture, want 3" % len(replies6))
    if failures:
        raise Fail("; ".join(failures))


# ---- The keep-state phases ----

STATE_PROGRAMS = ["filt router state"]
INSIDE_PORT = 7021		# inside listens there: only the filter keeps the outside out
CLOSED_PORT = 7099		# nobody's, outside
FRAG_SIZE = 4000		# a datagram in three pieces at 1500
AUTH_PASS, AUTH_BLOCK = 7011, 7012	# filt_router.c's AUTH_PASS_PORT and AUTH_BLOCK_PORT
EXCHANGE_OUT, EXCHANGE_IN = tcp_peer.HALFCLOSE_IN, tcp_peer.HALFCLOSE_OUT
TCP_CLOSED, TCP_TIME_WAIT = 11, 9	# the filter's states at the end of a closed connection


def state_phases(boot, hosts, link):
    res = {}

    def phase(n, fn):
        boot.wait_for(r"^filt: ready %d$" % n, timeout=PHASE_TIMEOUT)
        res[n] = fn()
        link.send(pystack.control("done %d" % n))

    phase(1, lambda: hosts.exchange(tcp_peer.HALFCLOSE_PORT, EXCHANGE_OUT, EXCHANGE_IN))
    phase(2, lambda: hosts.connect("outside", INSIDE, INSIDE_PORT, 3))
    phase(3, lambda: hosts.udp("inside", OUTSIDE, CLOSED_PORT, 20, 5))
    for n in (4, 5, 6):
        phase(n, lambda: hosts.udp("inside", OUTSIDE, pystack.UDP_ECHO_PORT, FRAG_SIZE, 4))
    phase(7, lambda: (hosts.connect("inside", OUTSIDE, AUTH_PASS, 10),
                      hosts.connect("inside", OUTSIDE, AUTH_BLOCK, 3)))
    return res


def datagrams(pkts, src, dst):
    """The UDP datagrams from src to dst in the order they first appear: (identification,
    [(fragment offset, from the board), ...])."""
    order, seen = [], {}
    for p in pkts:
        if p.proto != 17 or p.src != src or p.dst != dst:
            continue
        ident = struct.unpack(">H", p.ip[4:6])[0]
        if ident not in seen:
            seen[ident] = []
            order.append(ident)
        seen[ident].append(((p.frag & 0x1fff) * 8, p.from_board))
    return [(i, seen[i]) for i in order]


def check_state(ctx, lines, res, tap):
    failures = []
    pkts = capture(ctx)
    counts = {n: phase_counts(lines, n) for n in range(1, 8)}
    tables = {n: table_counts(lines, n) for n in range(1, 8)}

    # 1: the inside's exchange through its entry; the entry read back at its end.
    if res[1] != "ok %d" % EXCHANGE_IN:
        failures.append("phase 1: the exchange: %s" % res[1])
    want = "filt: state tcp %s > %s:%d states %d %d" % (ip_text(INSIDE), ip_text(OUTSIDE),
                                                       tcp_peer.HALFCLOSE_PORT, TCP_CLOSED, TCP_TIME_WAIT)
    entries = [ln for ln in lines if ln.startswith("filt: state tcp ")]
    if want not in entries:
        failures.append("phase 1: want %r among the entries %r" % (want, entries))
    if tables[1]["state_added"] != 1 or counts[1]["in_blocked"] != 0:
        failures.append("phase 1: %d entries made, %d blocked; want 1 and 0"
                        % (tables[1]["state_added"], counts[1]["in_blocked"]))

    # 2: no entry lets the outside in.
    if res[2] != "timeout":
        failures.append("phase 2: the outside's connection to port %d: %s, want timeout" % (INSIDE_PORT, res[2]))
    came = [p for p in pkts if p.proto == 6 and p.dport == INSIDE_PORT and p.flags & 0x02 and not p.from_board]
    went = [p for p in pkts if p.proto == 6 and p.dport == INSIDE_PORT and p.from_board]
    if not came or went or counts[2]["in_blocked"] != len(came) or tables[2]["state_added"] != 0:
        failures.append("phase 2: %d SYNs to port %d arrived, %d left, %d blocked, %d entries made; "
                        "want all blocked, no entry" % (len(came), INSIDE_PORT, len(went), counts[2]["in_blocked"],
                                                        tables[2]["state_added"]))

    # 3: the outside's port unreachable follows the query's entry back in.
    want3 = "error ECONNREFUSED" if tap else "icmp 3"
    if res[3] != want3:
        failures.append("phase 3: the query to port %d: %s, want %s" % (CLOSED_PORT, res[3], want3))
    errs = [p for p in pkts if p.proto == 1 and p.src == OUTSIDE and p.dst == INSIDE and p.body[:2] == b"\x03\x03"]
    if tables[3]["state_added"] != 1:
        failures.append("phase 3: %d entries made, want the query's" % tables[3]["state_added"])
    if sorted(p.from_board for p in errs) != [False, True]:
        failures.append("phase 3: the port unreachable arrived and left %r times, want once each"
                        % [p.from_board for p in errs])

    # 4-6: a datagram of three pieces to the outside's echo, and its echo.
    out = datagrams(pkts, INSIDE, OUTSIDE)
    back = datagrams(pkts, OUTSIDE, INSIDE)
    out = [d for d in out if any(off == 0 for off, _ in d[1])]
    pieces = [0, 1480, 2960]

    def left(d):
        return sorted(off for off, b in d[1] if b)

    def came_in(d):
        return sorted(off for off, b in d[1] if not b)
    # The datagrams of phases 3 (the query, one piece), 4, 5 and 6.
    big = [d for d in out if len(came_in(d)) == 3]
    if len(big) != 3:
        failures.append("phases 4-6: %d datagrams of three pieces from inside, want 3" % len(big))
    else:
        if left(big[0]) != [0]:
            failures.append("phase 4: pieces %r left the board, want the first only" % left(big[0]))
        for n, d in ((5, big[1]), (6, big[2])):
            if left(d) != pieces:
                failures.append("phase %d: pieces %r left the board, want %r" % (n, left(d), pieces))
    echoes = [d for d in back if len(came_in(d)) >= 1 and any(off == 0 for off, _ in d[1])]
    echoes = [d for d in echoes if len(came_in(d)) == 3]
    if len(echoes) != 2:
        failures.append("phases 5-6: %d echoes of three pieces from outside, want 2" % len(echoes))
    else:
        if left(echoes[0]):
            failures.append("phase 5: pieces %r of the echo left the board, want none" % left(echoes[0]))
        if left(echoes[1]) != pieces:
            failures.append("phase 6: pieces %r of the echo left the board, want %r" % (left(echoes[1]), pieces))
    for n, want_res in ((4, "timeout"), (5, "timeout"), (6, "echo %d" % FRAG_SIZE)):
        if res[n] != want_res:
            failures.append("phase %d: the datagram: %s, want %s" % (n, res[n], want_res))
    # A kept datagram makes one entry with its first piece; each later piece finds it
    # once per pass through the filter, in and out of tlp0 (the key holds no direction).
    # Blocked: phase 4 the two later pieces, phase 5 the echo's three.
    for n, kept, blocked in ((4, 0, 2), (5, 1, 3), (6, 2, 0)):
        got = (tables[n]["frag_new"], tables[n]["frag_hits"], counts[n]["in_blocked"])
        want = (kept, kept * 2 * 2, blocked)
        if got != want:
            failures.append("phase %d: fragment entries made, found and pieces blocked %r, want %r"
                            % (n, got, want))

    # 7: the child passes port 7011 with keep state, blocks 7012.
    if res[7] != ("ok", "timeout"):
        failures.append("phase 7: to port %d %s, to port %d %s; want ok, timeout"
                        % (AUTH_PASS, res[7][0], AUTH_BLOCK, res[7][1]))
    syn_block = [p for p in pkts if p.proto == 6 and p.dport == AUTH_BLOCK and p.flags & 0x02 and not p.from_board]
    syn_pass = [p for p in pkts if p.proto == 6 and p.dport == AUTH_PASS and p.flags & 0x02 and not p.from_board]
    went = [p for p in pkts if p.proto == 6 and p.dport == AUTH_BLOCK and p.from_board]
    passes = [ln for ln in lines if ln == "filt: auth port %d pass" % AUTH_PASS]
    blocks = [ln for ln in lines if ln == "filt: auth port %d block" % AUTH_BLOCK]
    # Every SYN to 7012 is held and refused; a SYN to 7011 sent again after its entry
    # was made passes through the entry instead.
    if went or len(blocks) != len(syn_block) or not 1 <= len(passes) <= len(syn_pass):
        failures.append("phase 7: %d SYNs to %d decided %d times, %d to %d blocked %d times, %d left"
                        % (len(syn_pass), AUTH_PASS, len(passes), len(syn_block), AUTH_BLOCK, len(blocks),
                           len(went)))
    # The connection passed by the child's keep-state decision has its entry.
    if tables[7]["state_added"] != 1:
        failures.append("phase 7: %d entries made, want 1 for the passed connection" % tables[7]["state_added"])
    held = len(passes) + len(blocks)
    want = "filt: auth added %d decided %d expired 0 nospace 0" % (held, held)
    if want not in lines:
        failures.append("phase 7: want %r, the board printed %r"
                        % (want, [ln for ln in lines if ln.startswith("filt: auth added")]))
    if failures:
        raise Fail("; ".join(failures))


def state_case(tap):
    def run(ctx):
        net, hosts, link = open_hosts(ctx, tap, echo_ports=(AUTH_PASS, AUTH_BLOCK), peer_servers=True,
                                      inside_ports=(INSIDE_PORT,))
        try:
            boot = ctx.start(STATE_PROGRAMS, None, net, max_insns=FILTER_INSNS)
            res = state_phases(boot, hosts, link)
            lines = boot.finish()
        finally:
            hosts.close()
            link.close()
        harness.suite_report(lines, STATE_PROGRAMS)
        check_state(ctx, lines, res, tap)
    return run


def open_hosts(ctx, tap, **kw):
    """The cable, the hosts (with the servers kw asks for), and the link the control
    frames go over."""
    if tap:
        net = ctx.tap()
        link = pystack.TapLink(harness.TAP)
        topo = None
        try:
            topo = filter_peer.Topology(harness.TAP)
            return net, TapHosts(topo, **kw), link
        except filter_peer.Unavailable as e:
            raise Skip(str(e))
        except RuntimeError as e:
            if topo is not None:
                topo.close()
            raise Fail(str(e))
    path = ctx.socket_path()
    link = pystack.SocketLink(path)
    return "socket:" + path, PyHosts(link, **kw), link


def filter_case(tap):
    def run(ctx):
        net, hosts, link = open_hosts(ctx, tap, echo_ports=(SERVICE_PORT, WEB_PORT))
        try:
            boot = ctx.start(PROGRAMS, None, net, max_insns=FILTER_INSNS)
            res = stateless_phases(boot, hosts, link)
            lines = boot.finish()
        finally:
            hosts.close()
            link.close()
        harness.suite_report(lines, PROGRAMS)
        check_stateless(ctx, lines, res, tap)
    return run


CASES = {
    "filter": (filter_case(True), True),
    "filter_socket": (filter_case(False), False),
    "filter_state": (state_case(True), True),
    "filter_state_socket": (state_case(False), False),
}
