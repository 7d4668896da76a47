"""The IPv6 cases of the tests/net harness (registered at the end of cases.py): the board
at fe80::250:64ff:fe00:1 (tlp0 keeps the firmware's 00:50:64:00:00:01) against the
host's own stack over the tap, with IPv6 turned on there in the namespace, or against
tests/net/pystack6.py over the socket: cable."""
import re
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

import harness
from harness import Fail
import pystack
import relay
import tcp_peer
import pystack6 as p6
from pystack6 import (BOARD6_AUTO, BOARD6_MAC, BOARD_LL, HOST6, HOST_LL, PEER_MAC, PREFIX6,
                      a6, t6)

TAP = harness.TAP
ETHADDR = ["--ethaddr", p6.mac_text(BOARD6_MAC)]
BOARD_LL_TEXT = "fe80::250:64ff:fe00:1"


def sysctl_write(name, value):
    path = "/proc/sys/" + name.replace(".", "/")
    with open(path, "w") as f:
        f.write(value)


def ipv6_on_tap():
    """IPv6 on vtap0 in the namespace only: no router advertisements taken, no detection
    of the host's own addresses (so that they serve at once), 2001:db8:6::1/64. The
    link-local address comes with the carrier, once the simulator holds the tap."""
    for conf in ("all", "default", TAP):
        sysctl_write("net.ipv6.conf.%s.accept_ra" % conf, "0")
        sysctl_write("net.ipv6.conf.%s.accept_dad" % conf, "0")
        sysctl_write("net.ipv6.conf.%s.addr_gen_mode" % conf, "0")
    for conf in ("all", "default", "lo", TAP):
        sysctl_write("net.ipv6.conf.%s.disable_ipv6" % conf, "0")
    r = harness.run(["ip", "-6", "addr", "add", "2001:db8:6::1/64", "dev", TAP, "nodad"])
    if r.returncode != 0:
        raise Fail("ip -6 addr add: %s" % r.stderr.strip())


def host_link_local():
    """Waits for the host's link-local address: Fail unless it is HOST_LL."""
    end = time.monotonic() + 10
    while time.monotonic() < end:
        out = harness.run(["ip", "-6", "-o", "addr", "show", "dev", TAP, "scope", "link"]).stdout
        m = re.search(r"inet6 (fe80::[0-9a-f:]+)/64", out)
        if m and "tentative" not in out:
            got = a6(m.group(1))
            if got != HOST_LL:
                raise Fail("the host's link-local address is %s, want %s" % (m.group(1), t6(HOST_LL)))
            return got
        time.sleep(0.05)
    raise Fail("vtap0 has no link-local address: %s" % out.strip())


class Wire:
    """The host's end for one IPv6 case: a pystack6.Stack6 reading the cable in a thread
    of its own (on the tap only watching, the host's stack answering), and the board's
    boot."""

    def __init__(self, ctx, tap, cable=None):
        """cable: on the tap, a relay.Relay class to put between the simulator and it."""
        self.tap = tap
        self.relay = None
        if tap:
            self.net = ctx.tap()
            ipv6_on_tap()
            if cable is not None:
                self.relay = cable(ctx.socket_path(), TAP)
                self.net = "socket:" + ctx.socket_path()
            self.link = pystack.TapLink(TAP)
        else:
            path = ctx.socket_path()
            self.net = "socket:" + path
            self.link = pystack.SocketLink(path)
        self.stack = p6.Stack6(self.link, answer=not tap)
        self.stack.background = True
        self.lock = threading.Lock()
        self.stopped = False
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def _serve(self):
        while not self.stopped:
            try:
                self.stack.serve(0.05)
            except OSError:
                return

    def start(self, ctx, programs, files=None):
        self.boot = ctx.start(programs, files or {}, self.net, ETHADDR)
        self.thread.start()
        if self.tap:
            host_link_local()
        return self.boot

    def wait(self, cond, timeout, what):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            v = cond()
            if v:
                return v
            if self.boot.done:
                raise Fail("the board halted while waiting for %s" % what)
            time.sleep(0.02)
        raise Fail("no %s within %d s" % (what, timeout))

    def held(self):
        self.boot.wait_for(r"^netcfg: held$")

    def release(self):
        self.stack.send(p6.control6("done"))

    def finish(self, programs, may_skip=()):
        try:
            lines = self.boot.finish()
        finally:
            self.stopped = True
            self.thread.join(5)
            self.link.close()
            if self.relay is not None:
                self.relay.stop()
        return lines, harness.suite_report(lines, programs, may_skip)

    def board_packets(self):
        """What the board sent (parsed IPv6 packets), in order."""
        return [p for p in map(p6.parse6, list(self.stack.frames))
                if p is not None and p.src_mac == BOARD6_MAC]


def host_ping6(target, *args_):
    exe = shutil.which("ping")
    if exe is None:
        raise Fail("ping is not installed (tools/setup.sh installs iputils-ping)")
    r = subprocess.run([exe, "-6", "-n", "-W", "5", *args_, target], capture_output=True,
                       text=True, timeout=120)
    sys.stdout.write(r.stdout + r.stderr)
    m = re.search(r"(\d+) received", r.stdout)
    return int(m.group(1)) if m else 0


def icmp_checksums_good(capture):
    bad = harness.tshark(capture, ["frame.number"], 'icmpv6.checksum.status == "Bad"')
    if bad:
        raise Fail("bad ICMPv6 checksums in frames %s" % [b[0] for b in bad])


# ---- net_p5064_icmp6 ----

ICMP6_PROGRAMS = ["netcfg", "ip6cfg", "netcfg hold"]
PING_DATA = 3000
FRAG_PIECES = [1232, 1232, 544]		# 3008 ICMPv6 bytes at the minimum MTU
HBH_IDENTS = {0x80: 0x4180, 0x40: 0x4140, 0xc0: 0x41c0}
NI_NONCE = bytes.fromhex("0123456789abcdef")
NI_NAME = bytes.fromhex("06766f726c69780000")	# "vorlix" as a DNS name, two zero bytes
OFF_LINK = a6("2001:db8:7::1")
NEW_HOP = a6("fe80::99")
NEW_HOP_MAC = bytes.fromhex("020000000099")


def hbh_echo(kind, dst, dst_mac):
    """An echo request from the host's link-local with a hop-by-hop option of this type
    (4 bytes of value)."""
    body = p6.echo_body(HBH_IDENTS[kind], 1, b"hop-by-hop %02x" % kind)
    return p6.icmp6_frame(dst_mac, HOST_LL, dst, p6.ECHO_REQUEST, 0, body, hlim=64,
                          hbh=bytes([kind, 4, 0, 0, 0, 0]))


def host_raw_hbh(kind, dst):
    """The same through the host's raw ICMPv6 socket, the option as ancillary data;
    the ICMPv6 messages the socket then reads for 2 s."""
    s = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
    try:
        body = p6.echo_body(HBH_IDENTS[kind], 1, b"hop-by-hop %02x" % kind)
        msg = struct.pack(">BBH", p6.ECHO_REQUEST, 0, 0) + body
        opts = bytes([0, 0, kind, 4, 0, 0, 0, 0])
        s.sendmsg([msg], [(socket.IPPROTO_IPV6, socket.IPV6_HOPOPTS, opts)],
                  0, (dst, 0, 0, socket.if_nametoindex(TAP)))
        # The error comes within the board's time; a loaded host waits longer for it.
        got, end = [], time.monotonic() + (10 if kind == 0x80 else 2)
        s.settimeout(0.2)
        while time.monotonic() < end:
            try:
                got.append(s.recv(2048))
            except socket.timeout:
                continue
            if got[-1][0] == p6.PARAM_PROB:
                break
        return got
    finally:
        s.close()


def check_hbh_errors(w, raw_got):
    """Type 0x80 draws parameter problem code 2 at byte 42 (the option's type); 0x40 and
    0xc0 to ff02::1 draw nothing, neither error nor reply."""
    probs = [(p, p.icmp()) for p in w.board_packets() if p.icmp() and p.icmp()[0] == p6.PARAM_PROB]
    want = [(2, 42, HBH_IDENTS[0x80])]
    got = []
    for p, (kind, code, body) in probs:
        quoted = body[4:]
        ident = struct.unpack(">H", quoted[52:54])[0] if len(quoted) >= 54 else None
        got.append((code, struct.unpack(">I", body[:4])[0], ident))
        if p.dst != HOST_LL or not p.icmp_sum_ok():
            raise Fail("the parameter problem went to %s (checksum %s)" % (t6(p.dst), p.icmp_sum_ok()))
    if got != want:
        raise Fail("parameter problems (code, pointer, quoted identifier) %r, want %r" % (got, want))
    echoed = [struct.unpack(">H", p.icmp()[2][:2])[0] for p in w.board_packets()
              if p.icmp() and p.icmp()[0] == p6.ECHO_REPLY]
    if set(echoed) & set(HBH_IDENTS.values()):
        raise Fail("an echo with a discarding hop-by-hop option was answered")
    if raw_got is not None:
        mine = [m for m in raw_got if m[0] == p6.PARAM_PROB]
        if len(mine) != 1 or mine[0][1] != 2 or struct.unpack(">I", mine[0][4:8])[0] != 42:
            raise Fail("the host's raw socket read %r, want one parameter problem code 2 at 42"
                       % [m[:8].hex() for m in mine])


# Next header ICMPv6, PadN of none, the router alert for listener messages.
MLD_HBH = bytes([58, 0, 1, 0, 5, 2, 0, 0])


def mld_reports(timed):
    """The board's listener reports: (time, source, group, hop limit, hop-by-hop)."""
    out = []
    for t, f in timed:
        p = p6.parse6(f)
        if p is None or p.src_mac != BOARD6_MAC:
            continue
        m = p.icmp()
        if m and m[0] == p6.MLD_REPORT and len(m[2]) >= 20:
            hbh = p.exts[0][1] if p.exts and p.exts[0][0] == p6.HOPOPTS else b""
            out.append((t, p.src, m[2][4:20], p.hlim, hbh, p.dst))
    return out


def check_mld(timed, query_time):
    reports = mld_reports(timed)
    sol = p6.solicited(BOARD_LL)
    mine = [r for r in reports if r[2] == sol]
    if len(mine) < 2:
        raise Fail("%d reports for %s, want at least 2" % (len(mine), t6(sol)))
    for t, src, group, hlim, hbh, dst in reports:
        if hlim != 1 or hbh != MLD_HBH or dst != group:
            raise Fail("a report for %s with hop limit %d, hop-by-hop %s, to %s" % (
                t6(group), hlim, hbh.hex(), t6(dst)))
    first, second = mine[0], mine[1]
    if first[1] != p6.UNSPEC:
        raise Fail("the first report for %s came from %s, want :: (tentative)" % (t6(sol), t6(first[1])))
    dad = [t for t, f in timed if (lambda p: p and p.src_mac == BOARD6_MAC and p.icmp() and
                                   p.icmp()[0] == p6.NS and p.src == p6.UNSPEC)(p6.parse6(f))]
    if not dad or first[0] > dad[0] + 1.0:
        raise Fail("the first report at %.3f s, the detection probe at %s: not at once" % (
            first[0], dad[:1]))
    if second[0] - first[0] > 10.0:
        raise Fail("the second report %.3f s after the first, want within 10 s" % (second[0] - first[0]))
    joined = {r[2] for r in reports if r[0] < query_time}
    answered = {r[2] for r in reports if query_time <= r[0] <= query_time + 1.0}
    if any(r[2] == p6.ALL_NODES for r in reports):
        raise Fail("a report for ff02::1")
    if answered != joined:
        raise Fail("the general query at %.3f s answered within 1 s for %s, want %s" % (
            query_time, sorted(map(t6, answered)), sorted(map(t6, joined))))


def icmp6_case(tap):
    def run(ctx):
        w = Wire(ctx, tap)
        boot = w.start(ctx, ICMP6_PROGRAMS)
        w.held()
        failures = []
        st = w.stack
        # Echo: 5 small, then one reassembled by the board and answered in fragments.
        if tap:
            if host_ping6(BOARD_LL_TEXT + "%" + TAP, "-c", "5", "-i", "0.2") != 5:
                failures.append("ping -6 -c 5: not 5 replies")
            if host_ping6(BOARD_LL_TEXT + "%" + TAP, "-c", "1", "-s", str(PING_DATA)) != 1:
                failures.append("ping -6 -s %d: no reply" % PING_DATA)
        else:
            if st.ping(HOST_LL, BOARD_LL, BOARD6_MAC, 5) != 5:
                failures.append("not 5 echo replies to pystack6")
            if st.ping(HOST_LL, BOARD_LL, BOARD6_MAC, 1, ident=0x6667, size=PING_DATA) != 1:
                failures.append("no reply to the %d-byte echo" % PING_DATA)
        # Hop-by-hop options the board does not know.
        raw_got = None
        if tap:
            raw_got = host_raw_hbh(0x80, BOARD_LL_TEXT)
            host_raw_hbh(0x40, BOARD_LL_TEXT)
            host_raw_hbh(0xc0, "ff02::1")
        else:
            st.send(hbh_echo(0x80, BOARD_LL, BOARD6_MAC))
            st.send(hbh_echo(0x40, BOARD_LL, BOARD6_MAC))
            st.send(hbh_echo(0xc0, p6.ALL_NODES, p6.group_mac(p6.ALL_NODES)))
            time.sleep(2.0)
        # A general query, max delay 1000 ms.
        st.send(p6.icmp6_frame(p6.group_mac(p6.ALL_NODES), HOST_LL, p6.ALL_NODES, p6.MLD_QUERY, 0,
                               p6.mld_query_body(1000), hlim=1, hbh=p6.ROUTER_ALERT_MLD))
        time.sleep(2.0)
        # Node information: the name, then the addresses (not answered).
        st.send(p6.icmp6_frame(BOARD6_MAC, HOST_LL, BOARD_LL, p6.NI_QUERY, 0,
                               p6.ni_query_body(2, NI_NONCE, BOARD_LL), hlim=64))
        st.send(p6.icmp6_frame(BOARD6_MAC, HOST_LL, BOARD_LL, p6.NI_QUERY, 0,
                               p6.ni_query_body(3, NI_NONCE[::-1], BOARD_LL), hlim=64))
        time.sleep(1.0)
        # A router with a prefix; then an off-link host's echo, a redirect, the echo again.
        st.send(p6.icmp6_frame(p6.group_mac(p6.ALL_NODES), HOST_LL, p6.ALL_NODES, p6.RA, 0,
                               p6.ra_body(1800, prefixes=[(PREFIX6, 64, True, True, 7200, 3600)])))

        def echo_from_off_link(seq):
            body = p6.echo_body(0x7007, seq, b"from off the link")
            st.send(p6.icmp6_frame(BOARD6_MAC, OFF_LINK, BOARD6_AUTO, p6.ECHO_REQUEST, 0, body, hlim=60))

        def reply_to_off_link(seq):
            for p in w.board_packets():
                m = p.icmp()
                if m and m[0] == p6.ECHO_REPLY and p.dst == OFF_LINK and \
                        struct.unpack(">HH", m[2][:4]) == (0x7007, seq):
                    return p
            return None

        # The prefix's address answers once detection is over: a second or two of the
        # board's time, longer on a loaded host.
        first = None
        for seq in range(240):
            echo_from_off_link(seq)
            time.sleep(0.25)
            first = reply_to_off_link(seq)
            if first or boot.done:
                break
        if first is None:
            failures.append("no echo reply from %s to %s" % (t6(BOARD6_AUTO), t6(OFF_LINK)))
        else:
            if first.dst_mac != PEER_MAC:
                failures.append("the first reply to %s went to %s, want the router %s" % (
                    t6(OFF_LINK), p6.mac_text(first.dst_mac), p6.mac_text(PEER_MAC)))
            st.send(p6.icmp6_frame(BOARD6_MAC, HOST_LL, BOARD6_AUTO, p6.REDIRECT, 0,
                                   p6.redirect_body(NEW_HOP, OFF_LINK, tll=NEW_HOP_MAC,
                                                    redirected=first.raw)))
            time.sleep(0.5)
            echo_from_off_link(100)
            after = None
            try:
                after = w.wait(lambda: reply_to_off_link(100), 10, "echo reply after the redirect")
            except Fail as e:
                failures.append(str(e))
            if after is not None and after.dst_mac != NEW_HOP_MAC:
                failures.append("after the redirect the reply went to %s, want %s" % (
                    p6.mac_text(after.dst_mac), p6.mac_text(NEW_HOP_MAC)))
        w.release()
        lines, _ = w.finish(ICMP6_PROGRAMS)
        if failures:
            raise Fail("; ".join(failures))
        timed = p6.read_pcap_times(ctx.capture)
        # The fragments of the board's large echo reply: one identification, 1232,
        # 1232 and 544 bytes at offsets 0, 1232, 2464.
        frags = [p for p in map(p6.parse6, [f for _, f in timed]) if p is not None and
                 p.src_mac == BOARD6_MAC and p.frag is not None]
        pieces = [(p.frag[0], len(p.payload)) for p in frags]
        want = [(0, 1232), (1232, 1232), (2464, 544)]
        if pieces != want or len({p.frag[2] for p in frags}) != 1:
            raise Fail("the board's fragments (offset, bytes) %r ids %r, want %r with one id" % (
                pieces, [p.frag[2] for p in frags], want))
        check_hbh_errors(w, raw_got)
        query = [t for t, f in timed if (lambda p: p and p.src_mac == PEER_MAC and p.icmp() and
                                         p.icmp()[0] == p6.MLD_QUERY)(p6.parse6(f))]
        if len(query) != 1:
            raise Fail("%d queries in the capture" % len(query))
        check_mld(timed, query[0])
        # Node information replies: the name with TTL 0; nothing for the addresses.
        nis = [p.icmp() for p in w.board_packets() if p.icmp() and p.icmp()[0] == p6.NI_REPLY]
        want_ni = [(p6.NI_REPLY, 0, struct.pack(">HH", 2, 0) + NI_NONCE + struct.pack(">I", 0) + NI_NAME)]
        if nis != want_ni:
            raise Fail("node information replies %r, want %r" % (
                [(k, c, b.hex()) for k, c, b in nis], [(k, c, b.hex()) for k, c, b in want_ni]))
        icmp_checksums_good(ctx.capture)
    return run


# ---- net_p5064_nd6 ----

ND6_PROGRAMS = ["netcfg", "ndp6"]
DUP6 = a6("2001:db8:6::66")
RA_LIFETIME, RA_MTU, RA_VALID, RA_PREFERRED = 1800, 1400, 7200, 3600


def host_neighbour_lladdr(addr_text):
    out = harness.run(["ip", "-6", "neigh", "show", "dev", TAP]).stdout
    sys.stdout.write(out)
    m = re.search(r"^%s lladdr (\S+)" % re.escape(addr_text), out, re.M)
    return m.group(1) if m else None


def nd_messages(timed, kind, src_mac):
    """(time, packet, body) of the ND messages of this type from this station."""
    out = []
    for t, f in timed:
        p = p6.parse6(f)
        if p is None or p.src_mac != src_mac:
            continue
        m = p.icmp()
        if m and m[0] == kind:
            out.append((t, p, m[2]))
    return out


def nd6_case(tap):
    def run(ctx):
        w = Wire(ctx, tap)
        st = w.stack
        boot = w.start(ctx, ND6_PROGRAMS)
        boot.wait_for(r"^ndp6: ready$")
        failures = []
        # Resolution both ways on the link-local addresses.
        if tap:
            if host_ping6(BOARD_LL_TEXT + "%" + TAP, "-c", "3", "-i", "0.2") != 3:
                failures.append("ping -6 -c 3 of the link-local address: not 3 replies")
            mac = host_neighbour_lladdr(BOARD_LL_TEXT)
            if mac != p6.mac_text(BOARD6_MAC):
                failures.append("ip -6 neigh lists %s for the board, want %s" % (mac, p6.mac_text(BOARD6_MAC)))
        else:
            st.send(p6.icmp6_frame(p6.group_mac(p6.solicited(BOARD_LL)), HOST_LL, p6.solicited(BOARD_LL),
                                   p6.NS, 0, p6.ns_body(BOARD_LL, PEER_MAC)))
            time.sleep(0.5)
            if st.ping(HOST_LL, BOARD_LL, BOARD6_MAC, 3) != 3:
                failures.append("not 3 echo replies on the link-local address")
        # The router: its address, MTU and prefix.
        st.send(p6.icmp6_frame(p6.group_mac(p6.ALL_NODES), HOST_LL, p6.ALL_NODES, p6.RA, 0,
                               p6.ra_body(RA_LIFETIME, mtu=RA_MTU, prefixes=[
                                   (PREFIX6, 64, True, True, RA_VALID, RA_PREFERRED)])))
        st.send(p6.control6("ra"))
        boot.wait_for(r"^ndp6: router$")
        if tap:
            if host_ping6(t6(BOARD6_AUTO), "-c", "3", "-i", "0.2") != 3:
                failures.append("ping -6 -c 3 of %s: not 3 replies" % t6(BOARD6_AUTO))
        elif st.ping(HOST6, BOARD6_AUTO, BOARD6_MAC, 3) != 3:
            failures.append("not 3 echo replies on %s" % t6(BOARD6_AUTO))
        st.send(p6.icmp6_frame(p6.group_mac(p6.ALL_NODES), HOST_LL, p6.ALL_NODES, p6.RA, 0,
                               p6.ra_body(0)))
        st.send(p6.control6("ra0"))
        boot.wait_for(r"^ndp6: gone$")
        # Another node holds the address the board is about to add.
        if tap:
            r = harness.run(["ip", "-6", "addr", "add", t6(DUP6) + "/64", "dev", TAP, "nodad"])
            if r.returncode != 0:
                raise Fail("ip -6 addr add %s: %s" % (t6(DUP6), r.stderr.strip()))
        else:
            st.addrs.append(DUP6)
        st.send(p6.control6("dup"))
        lines, _ = w.finish(ND6_PROGRAMS)
        if failures:
            raise Fail("; ".join(failures))
        check_nd6(ctx.capture, lines)
    return run


def want_lines(lines, want):
    missing = [ln for ln in want if ln not in lines]
    if missing:
        raise Fail("the console lacks %r; it has %r" % (missing, [ln for ln in lines if ln.startswith("ndp6: ")
                                                                   or "DAD" in ln or "intervention" in ln]))


def check_nd6(capture, lines):
    timed = p6.read_pcap_times(capture)
    board = [t for t, f in timed if f[6:12] == BOARD6_MAC]
    up = board[0] if board else None
    ns = nd_messages(timed, p6.NS, BOARD6_MAC)
    # Detection of the link-local address: one probe, from ::, no options, at once.
    probes = [(t, p, b) for t, p, b in ns if b[4:20] == BOARD_LL]
    dad = [(t, p, b) for t, p, b in probes if p.src == p6.UNSPEC]
    if len(dad) != 1:
        raise Fail("%d detection probes for %s, want 1" % (len(dad), BOARD_LL_TEXT))
    t, p, b = dad[0]
    if p.dst != p6.solicited(BOARD_LL) or p.hlim != 255 or len(b) != 20 or t - up > 1.0:
        raise Fail("the probe went to %s with hop limit %d, %d option bytes, %.3f s after the board's first "
                   "frame" % (t6(p.dst), p.hlim, len(b) - 20, t - up))
    # The host's solicitation for the board and the board's answer.
    host_ns = [(t, p, b) for t, p, b in nd_messages(timed, p6.NS, PEER_MAC) if b[4:20] == BOARD_LL]
    if not any(p.dst == p6.solicited(BOARD_LL) and p.src == HOST_LL and
               p6.nd_options(b[20:]).get(1) == [p6.lladdr_option(1, PEER_MAC)] for t, p, b in host_ns):
        raise Fail("no multicast solicitation of the host for %s with its link address" % BOARD_LL_TEXT)
    nas = [(p, b) for t, p, b in nd_messages(timed, p6.NA, BOARD6_MAC)
           if b[4:20] == BOARD_LL and p.dst == HOST_LL]
    if not nas:
        raise Fail("the board did not advertise %s to the host" % BOARD_LL_TEXT)
    p, b = nas[0]
    if b[0] != 0x60 or p6.nd_options(b[20:]).get(2) != [p6.lladdr_option(2, BOARD6_MAC)] or p.hlim != 255:
        raise Fail("the board's advertisement: flags 0x%02x, options %s, hop limit %d; want solicited and "
                   "override, the target option %s, 255" % (b[0], b[20:].hex(), p.hlim, p6.mac_text(BOARD6_MAC)))
    # The board's own multicast solicitation for the host, with its source option.
    mine = [(p, b) for t, p, b in ns if b[4:20] == HOST6]
    if not any(p.dst == p6.solicited(HOST6) and p.src != p6.UNSPEC and
               p6.nd_options(b[20:]).get(1) == [p6.lladdr_option(1, BOARD6_MAC)] for p, b in mine):
        raise Fail("no multicast solicitation of the board for %s with its source option" % t6(HOST6))
    # The prefix's address probed once.
    auto = [p for t, p, b in ns if b[4:20] == BOARD6_AUTO and p.src == p6.UNSPEC]
    if len(auto) != 1:
        raise Fail("%d detection probes for %s, want 1" % (len(auto), t6(BOARD6_AUTO)))
    router = t6(HOST_LL)
    want_lines(lines, [
        "ndp6: ioctl router %s lifetime %d index 1" % (router, RA_LIFETIME),
        "ndp6: ioctl routers 1",
        "ndp6: sysctl router %s scope 1 lifetime %d" % (router, RA_LIFETIME),
        "ndp6: sysctl routers 1",
        "ndp6: %s flags 0x40" % "2001:db8:6:0:250:64ff:fe00:1",	# autoconfigured, ready
        # On-link 0x1, autonomous 0x2.
        "ndp6: ioctl prefix 2001:db8:6::/64 raflags 0x3 vltime %d pltime %d routers 1 %s" % (
            RA_VALID, RA_PREFERRED, router),
        "ndp6: sysctl prefix 2001:db8:6::/64 vltime %d pltime %d routers 1 %s" % (
            RA_VALID, RA_PREFERRED, router),
        "ndp6: linkmtu %d" % RA_MTU,
        "ndp6: default route via %s" % router,
    ])
    gone = lines[lines.index("ndp6: router"):]
    want_lines(gone, ["ndp6: ioctl routers 0", "ndp6: sysctl routers 0", "ndp6: no default route (error 3)"])
    # The duplicate: the host's advertisement, the three lines, the flag.
    dup = [ln for ln in lines if ln.startswith("ndp6: %s flags " % t6(DUP6))]
    if len(dup) != 1 or not int(dup[0].split()[-1], 16) & 0x04:
        raise Fail("the duplicate's flags: %r, want 0x04 set" % dup)
    text = "\n".join(lines)
    # The kernel's log form of an address keeps each group's leading zeros.
    logged = "2001:0db8:0006::0066"
    # Found by the host's answer to one of the (up to five) probes sent so far.
    if not re.search(r"^tlp0: DAD detected duplicate IPv6 address %s: NS in/out=0/[1-5], NA in=1$"
                     % re.escape(logged), text, re.M):
        raise Fail("the console lacks the duplicate's detection line")
    for want in ["tlp0: DAD complete for %s - duplicate found" % logged,
                 "tlp0: manual intervention required"]:
        if want not in text:
            raise Fail("the console lacks %r" % want)


# ---- net_p5064_sock6 ----

SOCK6_PROGRAMS = ["netcfg", "sock6x"]
BOARD6 = a6("2001:db8:6::2")
SOCK6_SIZES = [1, 512, 1452, 8000, 65527]	# sock6x.c's sizes
UNBOUND_PORT = 7099
GROUP6 = a6("ff12::4242")
GROUP_PORT = 7010
GROUP_DATA = b"to the group"
RAW_PROTO = 253
RAW_DATA = b"raw 253 from the host"


class EchoServer(threading.Thread):
    """The host's UDP echo on 7007 (IPv6 or IPv4): each datagram back to its sender."""

    def __init__(self, family, addr):
        super().__init__(daemon=True)
        self.sock = socket.socket(family, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.sock.bind((addr, p6.UDP_ECHO_PORT))
        self.sock.settimeout(0.2)
        self.sizes = []
        self.stopped = False
        self.start()

    def run(self):
        while not self.stopped:
            try:
                data, peer = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            self.sizes.append(len(data))
            self.sock.sendto(data, peer)

    def stop(self):
        self.stopped = True
        self.join(2)
        self.sock.close()


def host_refused():
    """The host's connected socket to the board's unbound port: True when refused."""
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.settimeout(5)
    try:
        s.connect((t6(BOARD6), UNBOUND_PORT))
        s.send(b"is anybody there")
        s.recv(100)
    except ConnectionRefusedError:
        return True
    except socket.timeout:
        return False
    finally:
        s.close()
    return False


def host_group_datagram():
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    try:
        s.bind((t6(HOST6), 0))
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, socket.if_nametoindex(TAP))
        s.sendto(GROUP_DATA, (t6(GROUP6), GROUP_PORT, 0, socket.if_nametoindex(TAP)))
    finally:
        s.close()


def host_raw253(read_errors=False):
    """The host's protocol-253 datagram to the board; with read_errors, the ICMPv6
    messages a raw socket reads for 3 s after it."""
    icmp = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6) if read_errors else None
    s = socket.socket(socket.AF_INET6, socket.SOCK_RAW, RAW_PROTO)
    try:
        s.bind((t6(HOST6), 0))
        s.sendto(RAW_DATA, (t6(BOARD6), 0))
        got = []
        if icmp is not None:
            icmp.settimeout(0.2)
            end = time.monotonic() + 10
            while time.monotonic() < end:
                try:
                    got.append(icmp.recv(2048))
                except socket.timeout:
                    continue
                if got[-1][0] == p6.PARAM_PROB:
                    break
        return got
    finally:
        s.close()
        if icmp is not None:
            icmp.close()


def stack_probe_unreachable(st, port, timeout=5.0):
    """pystack6's datagram to a board port: the board's port unreachable quoting it."""
    before = len(st.errors)
    st.send_udp(HOST6, BOARD6, 40007, port, b"is anybody there", BOARD6_MAC)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for kind, code, body in st.errors[before:]:
            if kind == p6.UNREACH and code == 4 and len(body) >= 48 and body[4 + 40 + 2:4 + 40 + 4] == \
                    struct.pack(">H", port):
                return True
        time.sleep(0.02)
    return False


def stack_raw253(st):
    st.send(p6.frame6(BOARD6_MAC, PEER_MAC, p6.ipv6(HOST6, BOARD6, RAW_PROTO, RAW_DATA)))


def sock6_host(w, tap, failures, on_ready=None):
    """The host's part of sock6x, from its "ready" to the "done" that ends it."""
    st, boot = w.stack, w.boot
    boot.wait_for(r"^sock6x: ready$")
    if on_ready is not None:
        on_ready()
    refused = host_refused() if tap else stack_probe_unreachable(st, UNBOUND_PORT)
    if not refused:
        failures.append("the datagram to the unbound port %d was not refused" % UNBOUND_PORT)
    boot.wait_for(r"^sock6x: joined ff12::4242$")
    time.sleep(0.5)
    if tap:
        host_group_datagram()
    else:
        st.send_udp(HOST6, GROUP6, 40010, GROUP_PORT, GROUP_DATA, p6.group_mac(GROUP6))
    boot.wait_for(r"^sock6x: raw 253 open$")
    time.sleep(0.5)
    host_raw253() if tap else stack_raw253(st)
    boot.wait_for(r"^sock6x: raw 253 closed$")
    if tap:
        errors = [m for m in host_raw253(True) if m[0] == p6.PARAM_PROB]
        got = [(m[1], struct.unpack(">I", m[4:8])[0]) for m in errors]
    else:
        before = len(st.errors)
        stack_raw253(st)
        st.serve_until(lambda: any(k == p6.PARAM_PROB for k, c, b in st.errors[before:]), 10)
        got = [(c, struct.unpack(">I", b[:4])[0]) for k, c, b in st.errors[before:] if k == p6.PARAM_PROB]
    if got != [(1, 6)]:
        failures.append("after the close the host read parameter problems %r, want code 1 at 6" % got)
    w.release()


def echo_servers(w, tap):
    """The host's UDP echo servers (the host's stack on the tap, else pystack's)."""
    if tap:
        return [EchoServer(socket.AF_INET6, t6(HOST6)), EchoServer(socket.AF_INET, "198.51.100.1")]
    w.stack.fallback = pystack.Stack(w.link)
    return []


def check_sock6_lines(lines):
    host = t6(HOST6)
    want = ["sock6x: ping %s 5 replies" % host, "sock6x: ping %s%%tlp0 5 replies" % t6(HOST_LL),
            "sock6x: ping blocked 0 replies"]
    want += ["sock6x: echo %d bytes equal from %s to %s index 1" % (n, host, t6(BOARD6)) for n in SOCK6_SIZES]
    # ::ffff:198.51.100.1 as sock6x writes it, in hexadecimal words.
    want += ["sock6x: mapped echo 100 bytes equal from ::ffff:c633:6401",
             "sock6x: group datagram %d bytes \"%s\" from %s" % (len(GROUP_DATA), GROUP_DATA.decode(), host),
             "sock6x: raw 253 %d bytes \"%s\" from %s" % (len(RAW_DATA), RAW_DATA.decode(), host)]
    missing = [ln for ln in want if ln not in lines]
    if missing:
        raise Fail("the console lacks %r; sock6x printed %r" % (
            missing, [ln for ln in lines if ln.startswith("sock6x: ")]))


def sock6_case(tap):
    def run(ctx):
        w = Wire(ctx, tap)
        servers = echo_servers(w, tap)
        failures = []
        try:
            w.start(ctx, SOCK6_PROGRAMS)
            sock6_host(w, tap, failures)
            lines, _ = w.finish(SOCK6_PROGRAMS)
        finally:
            for srv in servers:
                srv.stop()
        if failures:
            raise Fail("; ".join(failures))
        check_sock6_lines(lines)
        check_sock6_capture(ctx.capture)
    return run


def check_sock6_capture(capture):
    timed = p6.read_pcap_times(capture)
    pkts = [p for p in (p6.parse6(f) for _, f in timed) if p is not None]
    # The group's report.
    if not any(p.src_mac == BOARD6_MAC and p.icmp() and p.icmp()[0] == p6.MLD_REPORT and
               p.icmp()[2][4:20] == GROUP6 for p in pkts):
        raise Fail("no listener report of the board for ff12::4242")
    # The board's 8000-byte datagram: 8008 bytes of UDP in 1448-byte pieces but the last.
    by_id = {}
    for p in pkts:
        if p.src_mac == BOARD6_MAC and p.frag is not None and p.dst == HOST6:
            by_id.setdefault(p.frag[2], []).append((p.frag[0], len(p.payload)))
    want = [(i * 1448, 1448) for i in range(5)] + [(5 * 1448, 8008 - 5 * 1448)]
    if want not in by_id.values():
        raise Fail("no 8000-byte datagram of the board in fragments %r; it sent %r" % (
            want, [v for v in by_id.values() if len(v) < 10]))
    bad = harness.tshark(capture, ["frame.number"],
                         'udp.checksum.status == "Bad" || icmpv6.checksum.status == "Bad"',
                         ["-o", "udp.check_checksum:TRUE"])
    if bad:
        raise Fail("bad UDP or ICMPv6 checksums in frames %s" % [b[0] for b in bad])


# ---- net_p5064_ipv6: the IPv6 rows together, and TCP over IPv6 ----

IPV6_PROGRAMS = ["netcfg", "sock6x", "tcp6x client 4", "tcp6x server"]
SYN6_OPTIONS = bytes.fromhex("020405a001030300040201010101080a")	# then the timestamps
FULL6 = 1440 - 12		# the MSS for a 1500-byte link, less the timestamp option
# The board's connections to 7001 in order (the link-local one first) and what the cable
# answers in each: the first data segment of this length draws a too-big of this MTU.
PMTU_RULES = {3: (FULL6, 1280), 4: (1280 - 40 - 20 - 12, 1200)}
DUAL_PORT, V6ONLY_PORT = 7012, 7013


def tcp6_fields(p):
    """(source port, destination port, flags, seq, options, data length) of a TCP packet."""
    t = p.payload
    if p.nh != p6.TCP or len(t) < 20:
        return None
    sport, dport, seq, _, off, flags = struct.unpack(">HHIIBB", t[:14])
    hlen = (off >> 4) * 4
    return sport, dport, flags, seq, t[20:hlen], len(t) - hlen


class PmtuRelay(relay.Relay):
    """The cable that answers the board's segments of PMTU_RULES with a packet-too-big
    from the host's address (quoting as much as fits in 1280 bytes) and drops them."""

    def __init__(self, path, tap):
        self.rules = dict(PMTU_RULES)
        self.conns = {}		# the board's source port -> ordinal among its SYNs to 7001
        self.fired = []		# (ordinal, data length, MTU)
        super().__init__(path, tap)

    def _copies(self, f, side):
        p = p6.parse6(f) if side == "board" else None
        seg = p and tcp6_fields(p)
        if seg and seg[1] == tcp_peer.EXCHANGE_PORT:
            sport, _, flags, _, _, dlen = seg
            if flags & 0x02:
                self.conns.setdefault(sport, len(self.conns) + 1)
            rule = self.rules.get(self.conns.get(sport))
            if rule and dlen == rule[0]:
                del self.rules[self.conns[sport]]
                self.fired.append((self.conns[sport], dlen, rule[1]))
                body = struct.pack(">I", rule[1]) + p.raw[:1280 - 48]
                self.sock.sendto(p6.icmp6_frame(BOARD6_MAC, HOST6, p.src, p6.TOO_BIG, 0, body, hlim=64),
                                 self.sim)
                return 0
        return super()._copies(f, side)


def host_client(addr, port, tcp=None):
    """The host's client of tcp6x server: 1 MiB (seed 1), its side shut down, 1 MiB (seed
    2) read to the end of file; "ok", or what went wrong. tcp: pystack's scripted TCP
    (a pystack6.Tcp6 or ToBoard) to connect from instead of the host's stack."""
    try:
        if tcp is None:
            c = socket.create_connection((addr, port), timeout=10)
        elif isinstance(tcp, p6.Tcp6):
            c = tcp.connect6(a6(addr), port)
        else:
            c = tcp.connect(socket.inet_aton(addr), port)
    except (OSError, socket.timeout) as e:
        return "%s: %s" % (type(e).__name__, e)
    try:
        c.settimeout(tcp_peer.IO_TIMEOUT)
        c.sendall(tcp_peer.pattern(tcp_peer.EXCHANGE_BYTES, 1))
        c.shutdown(socket.SHUT_WR)
        got = tcp_peer.read_all(c)
        return "ok" if got == tcp_peer.pattern(tcp_peer.EXCHANGE_BYTES, 2) else "read %d bytes off the pattern" % len(got)
    except OSError as e:
        return "%s: %s" % (type(e).__name__, e)
    finally:
        c.close()


def ipv6_case(tap):
    def run(ctx):
        w = Wire(ctx, tap, PmtuRelay if tap else None)
        udp = echo_servers(w, tap)
        tcp6 = tcp4 = None
        if tap:
            tcp = tcp_peer.Servers("::")
        else:
            tcp6 = p6.Tcp6(w.stack)
            tcp6.pmtu = dict(PMTU_RULES)
            tcp4 = p6.ToBoard(w.stack.fallback)
            tcp = tcp_peer.Servers(tcp=tcp6)
        failures = []

        def pings():
            if not tap:
                for src, dst in ((HOST6, BOARD6), (HOST_LL, BOARD_LL)):
                    # pystack6 resolves the board as a host would, though it knows the answer.
                    w.stack.send(p6.icmp6_frame(p6.group_mac(p6.solicited(dst)), src, p6.solicited(dst),
                                                p6.NS, 0, p6.ns_body(dst, PEER_MAC)))
                    if w.stack.ping(src, dst, BOARD6_MAC, 5) != 5:
                        failures.append("pystack6's 5 echo requests to %s: not 5 replies" % t6(dst))
                return
            for target in (t6(BOARD6), BOARD_LL_TEXT + "%" + TAP):
                # What the board's own solicitations taught the host goes: it resolves.
                harness.run(["ip", "-6", "neigh", "flush", "dev", TAP])
                if host_ping6(target, "-c", "5", "-i", "0.2") != 5:
                    failures.append("ping -6 -c 5 %s: not 5 replies" % target)
        try:
            boot = w.start(ctx, IPV6_PROGRAMS)
            sock6_host(w, tap, failures, pings)
            boot.wait_for(r"^tcp6x: listening$", timeout=600)
            refused = host_client("198.51.100.2", V6ONLY_PORT, tcp4)
            if not refused.startswith("ConnectionRefusedError"):
                failures.append("the IPv4 client of the IPv6-only listener: %s" % refused)
            for addr, t in ((t6(BOARD6), tcp6), ("198.51.100.2", tcp4)):
                r = host_client(addr, DUAL_PORT, t)
                if r != "ok":
                    failures.append("the client from %s: %s" % (addr, r))
            lines, _ = w.finish(IPV6_PROGRAMS)
        finally:
            for srv in udp:
                srv.stop()
            tcp.stop()
        if failures:
            raise Fail("; ".join(failures))
        if tcp.errors or tcp.results.get(tcp_peer.EXCHANGE_PORT) != ["ok"] * 4:
            raise Fail("the host's server: %r %r" % (tcp.errors, tcp.results))
        check_sock6_lines(lines)
        want = ["tcp6x: exchange [%s] sent 1048576 received 1048576" % t6(HOST_LL)] + \
            ["tcp6x: exchange [%s] sent 1048576 received 1048576" % t6(HOST6)] * 3 + \
            ["tcp6x: served [%s] family 24 length 28 received 1048576 sent 1048576" % t6(HOST6),
             "tcp6x: served [::ffff:c633:6401] family 24 length 28 received 1048576 sent 1048576"]
        got = [ln for ln in lines if ln.startswith("tcp6x: exchange") or ln.startswith("tcp6x: served")]
        if got != want:
            raise Fail("tcp6x printed %r, want %r" % (got, want))
        fired = w.relay.fired if tap else tcp6.fired
        if sorted(fired) != sorted((k, v[0], v[1]) for k, v in PMTU_RULES.items()):
            raise Fail("the cable answered %r, want %r" % (fired, PMTU_RULES))
        check_ipv6_capture(ctx.capture)
    return run


def check_ipv6_capture(capture):
    timed = p6.read_pcap_times(capture)
    pkts = [p for p in (p6.parse6(f) for _, f in timed) if p is not None]
    board = [p for p in pkts if p.src_mac == BOARD6_MAC]
    # Neighbour discovery and listener reports.
    nss = [p.icmp()[2] for p in board if p.icmp() and p.icmp()[0] == p6.NS]
    if not any(b[4:20] == BOARD_LL for b in nss):
        raise Fail("no detection probe for the board's link-local address")
    if not any(b[4:20] in (HOST_LL, HOST6) for b in nss):
        raise Fail("the board never solicited the host")
    if not any(p.icmp() and p.icmp()[0] == p6.NS and p.icmp()[2][4:20] in (BOARD_LL, BOARD6)
               for p in pkts if p.src_mac == PEER_MAC):
        raise Fail("the host never solicited the board")
    if not any(p.icmp() and p.icmp()[0] == p6.MLD_REPORT for p in board):
        raise Fail("no listener report of the board")
    # The board's TCP to 7001, by connection.
    conns = {}
    for p in board:
        seg = tcp6_fields(p)
        if seg and seg[1] == tcp_peer.EXCHANGE_PORT:
            conns.setdefault(seg[0], []).append((p, seg))
    order = sorted(conns, key=lambda port: pkts.index(conns[port][0][0]))
    if len(order) != 4:
        raise Fail("%d connections of the board to 7001, want 4" % len(order))
    for port in order:
        syn = conns[port][0][1]
        if not syn[2] & 0x02 or syn[4][:16] != SYN6_OPTIONS or len(syn[4]) != 24:
            raise Fail("the board's SYN options %s, want %s and the timestamps" % (syn[4].hex(), SYN6_OPTIONS.hex()))
    for n, port in enumerate(order, 1):
        lens = [seg[5] for p, seg in conns[port] if seg[5]]
        rule = PMTU_RULES.get(n)
        if rule is None:
            if max(lens) != FULL6:
                raise Fail("connection %d: the largest data segment %d bytes, want %d" % (n, max(lens), FULL6))
            continue
        # Once the too-big has reached the board: nothing above what the new MTU leaves.
        ptb = [i for i, p in enumerate(pkts) if p.src_mac == PEER_MAC and p.icmp() and
               p.icmp()[0] == p6.TOO_BIG and struct.unpack(">I", p.icmp()[2][:4])[0] == rule[1]]
        if len(ptb) != 1:
            raise Fail("%d too-big messages of %d reached the board, want 1" % (len(ptb), rule[1]))
        fit = 1280 - 40 - 20 - 12 if rule[1] >= 1280 else 1280 - 40 - 8 - 20 - 12
        # (What left while the report waited for the board's input is older.)
        after = [(p, seg) for p, seg in conns[port] if seg[5] and pkts.index(p) > ptb[0]]
        first = next((i for i, (p, seg) in enumerate(after) if seg[5] == fit), None)
        after = after[first:] if first is not None else []
        if not after or max(seg[5] for p, seg in after) != fit:
            raise Fail("connection %d after the too-big of %d: largest segment %s, want %d" % (
                n, rule[1], max(seg[5] for p, seg in after) if after else None, fit))
        if rule[1] < 1280 and any(p.frag is None or p.frag[0] != 0 or p.frag[1] for p, seg in after):
            raise Fail("connection %d: a segment after the too-big of %d without an atomic fragment "
                       "header" % (n, rule[1]))
    bad = harness.tshark(capture, ["frame.number"],
                         # The board's sums: a too-big quotes a cut segment, whose own sum
                         # cannot hold, and the host's stack may write a zero sum as 0xffff,
                         # which tshark calls bad.
                         'icmpv6.checksum.status == "Bad" || frame.len > 1514 || (!icmpv6 && '
                         'eth.src == %s && (udp.checksum.status == "Bad" || '
                         'tcp.checksum.status == "Bad"))' % p6.mac_text(BOARD6_MAC),
                         ["-o", "udp.check_checksum:TRUE", "-o", "tcp.check_checksum:TRUE"])
    if bad:
        what = harness.tshark(capture, ["frame.number", "frame.len", "eth.src", "_ws.col.Protocol",
                                        "_ws.col.Info"], " || ".join("frame.number == %s" % b[0] for b in bad[:5]),
                              ["-o", "udp.check_checksum:TRUE", "-o", "tcp.check_checksum:TRUE"])
        raise Fail("bad checksums or frames above 1514 bytes: %s" % ["; ".join(w) for w in what])


CASES = {
    "icmp6": (icmp6_case(True), True),
    "icmp6_socket": (icmp6_case(False), False),
    "nd6": (nd6_case(True), True),
    "nd6_socket": (nd6_case(False), False),
    "sock6": (sock6_case(True), True),
    "sock6_socket": (sock6_case(False), False),
    "ipv6": (ipv6_case(True), True),
    "ipv6_socket": (ipv6_case(False), False),
}
