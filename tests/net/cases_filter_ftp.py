"""The FTP proxy on the board as a router (`filt router ftp`, tests/userland/filt_nat.c),
over cases_filter.py's topology (the outside without a route to the inside).

Phase 1: the inside 203.0.113.0/25 is mapped to 198.51.100.2 with the "ftp" proxy on
connections to port 21; the filter passes and keeps the inside's TCP and blocks the
outside's own, so an active data connection gets in only by the proxy's state entry. The
inside's client fetches a 1 MiB file actively, lists, and fetches it passively from the
outside's server, which refuses a PORT naming any address but the control connection's
(pyftpdlib with foreign addresses refused, or ftp_peer.py's server without it): only a
rightly rewritten PORT works. The capture shows "PORT 198,51,100,2,..." on the outside
leg, the client's later sequence numbers moved by the length change, and no bad sum.

Phase 2: 198.51.100.2:21 is redirected with the proxy to the inside's server at
203.0.113.1; the outside's client, trusting the 227 address, can fetch passively only
through the rewritten "227 Entering Passive Mode (198,51,100,2,...)".

Over the tap the hosts are namespaces with the host's stack, ftplib and pyftpdlib; over
the socket cable pystack plays both, with ftp_peer.py's ends."""
import json
import os
import re
import shutil
import sys
import tempfile

import harness
from harness import Fail, Skip
import pystack
import filter_peer
import ftp_peer
import cases_filter as cf
import cases_filter_nat as cfn
from cases_filter import INSIDE, OUTSIDE, BOARD_OUT, ip_text

PROGRAMS = ["filt router ftp"]
FTP_PORT = ftp_peer.FTP_PORT
BODY = ftp_peer.big_body()
WANT_SHA = "sha %s %d" % (ftp_peer.sha(BODY), len(BODY))
PEER = os.path.join(harness.HERE, "ftp_peer.py")


def have_pyftpdlib():
    try:
        import pyftpdlib  # noqa: F401
        return True
    except ImportError:
        return False


class TapHosts:
    def __init__(self, topo, work):
        self.topo = topo
        self.dir = tempfile.mkdtemp(dir=work)
        with open(os.path.join(self.dir, ftp_peer.BIG_FILE), "wb") as f:
            f.write(BODY)
        os.chmod(self.dir, 0o755)
        self.kind = "pyftpd" if have_pyftpdlib() else "serve"

    def serve(self, name, addr):
        self.topo.background(name, [PEER, self.kind, ip_text(addr), self.dir], "ftp_peer: serving")

    def client(self, name, mode, addr):
        r = self.topo.run(name, [sys.executable, PEER, "client", mode, ip_text(addr)], check=False,
                          timeout=300)
        try:
            return json.loads(r.stdout.strip().splitlines()[-1])
        except (ValueError, IndexError):
            raise Fail("the FTP client in %s printed %r (%s)" % (name, r.stdout[-200:], r.stderr.strip()[-300:]))

    def close(self):
        self.topo.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class PyHosts(cf.PyHosts):
    def __init__(self, link):
        super().__init__(link, echo_ports=())
        self.files = {ftp_peer.BIG_FILE: BODY}
        self.kind = "ftp_peer over pystack"
        self.ftp_servers = []

    def serve(self, name, addr):
        self.ftp_servers.append(ftp_peer.Server(ftp_peer.PyNet(self.host(name)), self.files))

    def client(self, name, mode, addr):
        return ftp_peer.pystack_client(self.host(name), mode, addr)

    def close(self):
        for s in self.ftp_servers:
            s.close()
        super().close()


def open_hosts(ctx, tap):
    if tap:
        net = ctx.tap()
        link = pystack.TapLink(harness.TAP)
        topo = None
        try:
            topo = filter_peer.Topology(harness.TAP, outside_route=False)
            return net, TapHosts(topo, ctx.work), link
        except filter_peer.Unavailable as e:
            raise Skip(str(e))
        except RuntimeError as e:
            if topo is not None:
                topo.close()
            raise Fail(str(e))
    path = ctx.socket_path()
    link = pystack.SocketLink(path)
    return "socket:" + path, PyHosts(link), link


def payload(p):
    if p.proto != 6 or len(p.body) < 20:
        return b""
    return p.body[(p.body[12] >> 4) * 4:]


def data_segments(pkts):
    """The data segments of one direction of a connection, once each (by sequence number)."""
    seen = {}
    for p in pkts:
        if payload(p) and p.seq not in seen:
            seen[p.seq] = p
    return [seen[k] for k in sorted(seen, key=lambda s: (s - min(seen)) & 0xffffffff)]


PORT_IN = re.compile(rb"^PORT 203,0,113,1,\d+,\d+\r\n$")


def check_map(pkts, failures):
    """The control connection of phase 1: client segments as they arrived and as they left."""
    arrived = data_segments([p for p in pkts if not p.from_board and p.src == INSIDE and p.dst == OUTSIDE and
                             p.dport == FTP_PORT])
    left = data_segments([p for p in pkts if p.from_board and p.src == BOARD_OUT and p.dst == OUTSIDE and
                          p.dport == FTP_PORT])
    ports_out = [payload(p) for p in left if payload(p).startswith(b"PORT ")]
    if len(ports_out) < 2 or any(not x.startswith(b"PORT 198,51,100,2,") for x in ports_out):
        failures.append("the PORT commands on the outside leg: %r" % ports_out[:4])
    if len(arrived) != len(left):
        failures.append("%d client segments arrived and %d left" % (len(arrived), len(left)))
        return
    shift = 0
    for a, b in zip(arrived, left):
        pa, pb = payload(a), payload(b)
        want = pa
        if PORT_IN.match(pa):
            want = b"PORT 198,51,100,2," + pa[len(b"PORT 203,0,113,1,"):]
        if pb != want:
            failures.append("the client's %r left as %r" % (pa, pb))
            return
        if (b.seq - a.seq) & 0xffffffff != shift & 0xffffffff:
            failures.append("the client's %r left at sequence +%d, want +%d" % (pa, (b.seq - a.seq) & 0xffffffff,
                                                                                 shift))
            return
        shift += len(pb) - len(pa)
    if shift != len(ports_out):
        failures.append("the rewrites moved the client's stream by %d, want %d" % (shift, len(ports_out)))


def check_rdr(pkts, failures):
    """The server's 227 of phase 2, as the inside sent it and as it left outside."""
    sent = [payload(p) for p in pkts if not p.from_board and p.src == INSIDE and p.sport == FTP_PORT and
            payload(p).startswith(b"227 ")]
    left = [payload(p) for p in pkts if p.from_board and p.dst == OUTSIDE and p.sport == FTP_PORT and
            payload(p).startswith(b"227 ")]
    if not sent or any(b"(203,0,113,1," not in x for x in sent):
        failures.append("the inside's server sent %r" % sent[:2])
    if not left or any(not x.startswith(b"227 Entering Passive Mode (198,51,100,2,") for x in left):
        failures.append("the 227 replies on the outside leg: %r" % left[:2])
    leaked = [payload(p) for p in pkts if p.from_board and p.dst == OUTSIDE and b"203,0,113" in payload(p)]
    if leaked:
        failures.append("the inside's address left in %r" % leaked[:2])


def check(ctx, lines, res):
    failures = []
    want = {1: {"active": WANT_SHA, "list": "list " + ftp_peer.BIG_FILE, "passive": WANT_SHA},
            2: {"passive": WANT_SHA}}
    for phase in (1, 2):
        if res[phase] != want[phase]:
            failures.append("phase %d: the client got %r, want %r" % (phase, res[phase], want[phase]))
    for phase in (1, 2):
        got = [ln for ln in lines if ln.startswith("filt: ftp phase %d " % phase)]
        m = re.match(r"^filt: ftp phase \d+ nat rules (\d+) added (\d+) refused (\d+) bad (\d+)$", got[0]) \
            if len(got) == 1 else None
        if m is None or int(m.group(3)) or int(m.group(4)) or int(m.group(2)) < 4 - phase:
            failures.append("phase %d's NAT counters: %r" % (phase, got))
    pkts = cf.capture(ctx)
    check_map(pkts, failures)
    check_rdr(pkts, failures)
    bad = []
    for p in pkts:
        if not cfn.sum_ok(p.ip[:p.ihl]):
            bad.append("IP %s > %s" % (ip_text(p.src), ip_text(p.dst)))
        elif not p.frag and not cfn.l4_ok(p.ip, p.ihl):
            bad.append("proto %d %s > %s" % (p.proto, ip_text(p.src), ip_text(p.dst)))
    if bad:
        failures.append("%d packets with a bad sum: %s" % (len(bad), bad[:5]))
    rows = harness.tshark(ctx.capture, ["frame.number"],
                          "ip.checksum.status == 0 || tcp.checksum.status == 0",
                          ["-o", "ip.check_checksum:TRUE", "-o", "tcp.check_checksum:TRUE"])
    if rows:
        failures.append("tshark finds bad sums in frames %s" % [r[0] for r in rows[:8]])
    if failures:
        raise Fail("; ".join(failures))


def ftp_case(tap):
    def run(ctx):
        net, hosts, link = open_hosts(ctx, tap)
        res = {}
        try:
            boot = ctx.start(PROGRAMS, None, net, max_insns=cf.FILTER_INSNS)
            boot.wait_for(r"^filt: ready 1$", timeout=cf.PHASE_TIMEOUT)
            hosts.serve("outside", OUTSIDE)
            res[1] = hosts.client("inside", "map", OUTSIDE)
            link.send(pystack.control("done 1"))
            boot.wait_for(r"^filt: ready 2$", timeout=cf.PHASE_TIMEOUT)
            hosts.serve("inside", INSIDE)
            res[2] = hosts.client("outside", "rdr", BOARD_OUT)
            link.send(pystack.control("done 2"))
            lines = boot.finish()
        finally:
            hosts.close()
            link.close()
        print("ftp servers: %s" % hosts.kind)
        harness.suite_report(lines, PROGRAMS)
        check(ctx, lines, res)
    return run


CASES = {
    "filter_ftp": (ftp_case(True), True),
    "filter_ftp_socket": (ftp_case(False), False),
}
