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
import socket
import struct
import threading
import time

import harness
from harness import Fail, Skip
import pystack
from pystack import BOARD_MAC
import filter_peer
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
PHASE_TIMEOUT = 300


def ip_text(b):
    return ".".join(map(str, b))


# ---- The socket: cable: pystack as both hosts ----

class PyHosts(threading.Thread):
    """Two pystack Stacks on one link: the frames dispatched to the host they are for,
    their TCP timers run; the servers of SERVICE_PORT and WEB_PORT outside."""

    def __init__(self, link):
        super().__init__(daemon=True)
        self.link = link
        self.outside = pystack.Stack(link, ip=OUTSIDE, board_ip=BOARD_OUT)
        self.inside = pystack.Stack(link, ip=INSIDE, board_ip=BOARD_IN)
        for s in (self.outside, self.inside):
            s.board_mac = BOARD_MAC
            pystack.Tcp(s)
        self.stop = False
        self.error = None
        for port in (SERVICE_PORT, WEB_PORT):
            lst = self.outside.tcp.listen(port)
            threading.Thread(target=self.accept, args=(lst,), daemon=True).start()
        self.start()

    def run(self):
        try:
            while not self.stop:
                f = self.link.recv(0.02)
                if f is not None:
                    for s in (self.outside, self.inside):
                        if s.handle(f):
                            break
                for s in (self.outside, self.inside):
                    s.tcp.timers()
        except Exception as e:  # noqa: BLE001 (reported by the case)
            self.error = e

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

    def ping(self, count, size, timeout=2.0):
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
        """A datagram from a host: the board's (or a host's) unreachable code for it."""
        stack = self.host(name)
        stack.ident += 1
        sport = 41000 + (stack.ident & 0xfff)
        seg = pystack.udp_segment(stack.ip, addr, sport, port, bytes(i & 0xff for i in range(size)))
        for d in pystack.fragments(stack.ip, addr, 17, seg, stack.ident):
            stack.send(BOARD_MAC + pystack.PEER_MAC + b"\x08\x00" + d)
        end = time.monotonic() + secs
        while time.monotonic() < end:
            for code, quoted in list(stack.unreachables):
                q = (quoted[0] & 0xf) * 4
                if len(quoted) >= q + 4 and quoted[9] == 17 and \
                        struct.unpack(">HH", quoted[q:q + 4]) == (sport, port):
                    return "icmp %d" % code
            time.sleep(0.02)
        return "timeout"

    def close(self):
        self.stop = True
        self.join(5)
        if self.error is not None:
            raise Fail("pystack: %s" % self.error)


# ---- The tap: the host's stack in two namespaces ----

class TapHosts:
    def __init__(self, topo):
        self.topo = topo
        topo.serve("outside", SERVICE_PORT, WEB_PORT)

    def ping(self, count, size):
        r = self.topo.run("outside", ["ping", "-n", "-c", str(count), "-i", "0.5", "-W", "2",
                                      "-s", str(size), ip_text(INSIDE)], check=False)
        for line in r.stdout.splitlines():
            if " received" in line:
                return int(line.split(",")[1].split()[0])
        raise Fail("ping printed no summary: %r" % r.stdout[-300:])

    def connect(self, name, addr, port, secs):
        return self.topo.tool(name, "connect", ip_text(addr), port, secs)

    def udp(self, name, addr, port, size, secs):
        return self.topo.tool(name, "udp", ip_text(addr), port, size, secs)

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


def phase_line(lines, n):
    prefix = "filt: phase %d " % n
    got = [ln for ln in lines if ln.startswith(prefix)]
    if len(got) != 1:
        raise Fail("want one line %r, the board printed %r" % (prefix, got))
    words = got[0][len(prefix):].split()
    # in passed +a blocked +b out passed +c blocked +d returned icmp +e rst +f
    keys = ["in_passed", "in_blocked", "out_passed", "out_blocked", "icmp", "rst"]
    vals = [int(w[1:]) for w in words if w.startswith("+")]
    return dict(zip(keys, vals))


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
    return res


def check_stateless(ctx, lines, res, tap):
    failures = []
    if "filt: router up, forwarding 1" not in lines:
        failures.append("the board did not report forwarding on")
    pkts = capture(ctx)
    counts = {n: phase_line(lines, n) for n in range(1, 6)}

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
    syns = [p for p in pkts if p.proto == 6 and p.dport == RESET_PORT and p.flags & 0x02 and not p.from_board]
    rsts = [p for p in pkts if p.proto == 6 and p.sport == RESET_PORT and p.from_board]
    fwd = [p for p in pkts if p.proto == 6 and p.dport == RESET_PORT and p.from_board]
    if len(syns) != 1 or len(rsts) != 1 or fwd:
        failures.append("phase 3: %d SYNs to port %d, %d resets from the board, %d forwarded; "
                        "want 1, 1, 0" % (len(syns), RESET_PORT, len(rsts), len(fwd)))
    else:
        s, r = syns[0], rsts[0]
        got = (r.flags, r.ack, r.win, r.src, r.dst, r.dport)
        want = (0x14, (s.seq + 1) & 0xffffffff, s.win, INSIDE, s.src, s.sport)
        if got != want:
            failures.append("phase 3: the reset (flags, ack, window, source, destination, port) "
                            "%r, want %r" % (got, want))
    if (counts[3]["in_blocked"], counts[3]["rst"]) != (1, 1):
        failures.append("phase 3: the board counted %d blocked and %d resets, want 1 and 1"
                        % (counts[3]["in_blocked"], counts[3]["rst"]))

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
        if e.body[1] != 13 or e.body[8:] != quote or e.dst != OUTSIDE or \
                pystack.checksum(e.body) != 0:
            failures.append("phase 4: the unreachable code %d to %s quotes %s, want code 13 to %s "
                            "quoting %s with a good sum" % (e.body[1], ip_text(e.dst), e.body[8:].hex(),
                                                            ip_text(OUTSIDE), quote.hex()))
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
    if failures:
        raise Fail("; ".join(failures))


def open_hosts(ctx, tap):
    """The cable, the hosts, and the link the control frames go over."""
    if tap:
        net = ctx.tap()
        link = pystack.TapLink(harness.TAP)
        try:
            topo = filter_peer.Topology(harness.TAP)
        except RuntimeError as e:
            raise Fail(str(e))
        return net, TapHosts(topo), link
    path = ctx.socket_path()
    link = pystack.SocketLink(path)
    return "socket:" + path, PyHosts(link), link


def filter_case(tap):
    def run(ctx):
        net, hosts, link = open_hosts(ctx, tap)
        try:
            boot = ctx.start(PROGRAMS, None, net)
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
}
