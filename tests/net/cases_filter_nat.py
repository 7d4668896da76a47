"""Address translation on the board as a router (`filt router nat`, tests/userland/filt_nat.c):
the inside 203.0.113.0/25 is mapped to 198.51.100.2 (TCP and UDP to ports 40000-40999,
MSS clamped to 1400; ICMP by a plain map) and 198.51.100.2:8080 is redirected to the
inside's web server at 203.0.113.1:80. The outside has no route to the inside, so only
translated packets can be answered. In one phase the inside runs tcp_peer.py's 256 KiB
half-close exchange with the outside, pings it and sends a datagram to a closed port
(the outside's port unreachable must be translated back), and the outside fetches a file
through the redirect from a fixed port, which the board then looks up.

The topology and the two kinds of hosts are cases_filter.py's: over the tap two
namespaces with the host's stack (the outside without its route to the inside), over the
socket: cable pystack as both."""
import hashlib
import os
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time

import harness
from harness import Fail, Skip
import pystack
import filter_peer
import tcp_peer
import frames  # noqa: E402 (found through pystack's path)
import cases_filter as cf
from cases_filter import INSIDE, OUTSIDE, BOARD_OUT, ip_text

PROGRAMS = ["filt router nat"]
MAP_PORTS = range(40000, 41000)
MSS_CLAMP = 1400
WEB_RDR_PORT, WEB_PORT = 8080, 80
WEB_CLIENT_PORT = 47080		# filt_nat.c looks the session up by it
CLOSED_PORT = 7099
PING_IDENT = 0x4e41
WEB_BODY = bytes((i * 7 + 3) & 0xff for i in range(3000))
WEB_FILE = "nat.bin"


def quoting_host(base):
    """The outside of the socket cable quoting the whole datagram in its port unreachable
    (as the tap's kernel does), so the quoted sums can be judged after translation."""
    class WholeQuote(base):
        def udp(self, mac, ip, ihl):
            u = frames.parse_udp(ip, ihl)
            if not self.echo or u is None or u[1] == pystack.UDP_ECHO_PORT:
                return super().udp(mac, ip, ihl)
            self.got_udp.append((ip[12:16], u[0], u[1], len(u[2])))
            msg = struct.pack(">BBHI", 3, 3, 0, 0) + ip
            msg = msg[:2] + struct.pack(">H", pystack.checksum(msg)) + msg[4:]
            self.send(mac + pystack.PEER_MAC + b"\x08\x00" + pystack.ipv4(self.ip, ip[12:16], 1, msg))
            return True
    return WholeQuote


class NatPyHosts(cf.PyHosts):
    host_class = quoting_host(cf.Host)

    def serve_web(self):
        lst = self.inside.tcp.listen(WEB_PORT)

        def serve():
            while not self.stop:
                try:
                    conn, _ = lst.accept(0.5)
                except socket.timeout:
                    continue
                conn.settimeout(30)
                try:
                    req = b""
                    while b"\r\n\r\n" not in req:
                        b = conn.recv(4096)
                        if not b:
                            break
                        req += b
                    if req.startswith(b"GET /%s " % WEB_FILE.encode()):
                        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(WEB_BODY) + WEB_BODY)
                    else:
                        conn.sendall(b"HTTP/1.0 404 Not Found\r\n\r\n")
                    conn.shutdown(socket.SHUT_WR)
                except (OSError, socket.timeout):
                    pass
        threading.Thread(target=serve, daemon=True).start()

    def fetch(self):
        tcp = self.outside.tcp
        tcp.next_port = WEB_CLIENT_PORT - 1
        try:
            conn = tcp.connect(BOARD_OUT, WEB_RDR_PORT, 10)
        except (ConnectionRefusedError, socket.timeout) as e:
            return "error %s" % e
        conn.settimeout(30)
        try:
            conn.sendall(b"GET /%s HTTP/1.0\r\n\r\n" % WEB_FILE.encode())
            got = tcp_peer.read_all(conn)
        except (OSError, socket.timeout) as e:
            return "error %s" % e
        return web_result(got)

    def ping_out(self, count, timeout=4.0):
        got = 0
        for seq in range(count):
            data = bytes((i + seq) & 0xff for i in range(56))
            self.inside.send(pystack.BOARD_MAC + pystack.PEER_MAC + b"\x08\x00" + pystack.ipv4(
                INSIDE, OUTSIDE, 1, pystack.icmp_echo(8, PING_IDENT, seq, data), ident=0x700 + seq))
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                if (PING_IDENT, seq, data) in self.inside.replies:
                    got += 1
                    break
                time.sleep(0.02)
        return got


def web_result(got):
    head, _, body = got.partition(b"\r\n\r\n")
    status = head.split(b"\r\n")[0].decode(errors="replace")
    if " 200 " not in status + " ":
        return "status %r" % status
    if body != WEB_BODY:
        return "body of %d bytes, sha256 %s" % (len(body), hashlib.sha256(body).hexdigest()[:16])
    return "ok %d" % len(body)


# The outside's HTTP client over the tap, run in its namespace: the fetch from a fixed port.
FETCH = r"""
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.settimeout(30)
s.bind((sys.argv[1], int(sys.argv[2])))
try:
    s.connect((sys.argv[3], int(sys.argv[4])))
    s.sendall(b"GET /%s HTTP/1.0\r\n\r\n" % sys.argv[5].encode())
    got = b""
    while True:
        b = s.recv(65536)
        if not b:
            break
        got += b
except OSError as e:
    sys.stdout.write("error %s\n" % e)
    sys.exit(0)
sys.stdout.buffer.write(got)
"""


class NatTapHosts(cf.TapHosts):
    def __init__(self, topo, work):
        super().__init__(topo, echo_ports=(), peer_servers=True)
        self.web_dir = tempfile.mkdtemp(dir=work)
        with open(os.path.join(self.web_dir, WEB_FILE), "wb") as f:
            f.write(WEB_BODY)
        os.chmod(self.web_dir, 0o755)

    def serve_web(self):
        self.topo.background("inside", ["-u", "-m", "http.server", str(WEB_PORT), "--bind", ip_text(INSIDE),
                                        "--directory", self.web_dir], "Serving HTTP")

    def fetch(self):
        r = subprocess_run(self.topo, "outside", [sys.executable, "-c", FETCH, ip_text(OUTSIDE),
                                                  str(WEB_CLIENT_PORT), ip_text(BOARD_OUT), str(WEB_RDR_PORT),
                                                  WEB_FILE])
        if r.startswith(b"error "):
            return r.decode(errors="replace").strip()
        return web_result(r)

    def ping_out(self, count):
        r = self.topo.run("inside", ["ping", "-n", "-c", str(count), "-i", "0.5", "-W", "4", ip_text(OUTSIDE)],
                          check=False)
        for line in r.stdout.splitlines():
            if " received" in line:
                return int(line.split(",")[1].split()[0])
        raise Fail("ping printed no summary: %r" % r.stdout[-300:])

    def close(self):
        super().close()
        shutil.rmtree(self.web_dir, ignore_errors=True)


def subprocess_run(topo, name, cmd):
    import subprocess
    r = subprocess.run(topo.enter(name) + cmd, capture_output=True, timeout=120)
    if r.returncode != 0:
        raise Fail("%s in %s: %s" % (cmd[0], name, r.stderr.decode(errors="replace").strip()[-300:]))
    return r.stdout


def open_hosts(ctx, tap):
    if tap:
        net = ctx.tap()
        link = pystack.TapLink(harness.TAP)
        topo = None
        try:
            topo = filter_peer.Topology(harness.TAP, outside_route=False)
            return net, NatTapHosts(topo, ctx.work), link
        except filter_peer.Unavailable as e:
            raise Skip(str(e))
        except RuntimeError as e:
            if topo is not None:
                topo.close()
            raise Fail(str(e))
    path = ctx.socket_path()
    link = pystack.SocketLink(path)
    return "socket:" + path, NatPyHosts(link, echo_ports=(), peer_servers=True), link


# ---- The capture ----

def sum_ok(b):
    return pystack.checksum(b) == 0


def l4_ok(ip, ihl):
    """The transport sum of an IPv4 packet (whole, not a fragment) is right; UDP 0 is none."""
    p, body = ip[9], ip[ihl:]
    if p == 1:
        return sum_ok(body)
    if p not in (6, 17) or (p == 17 and len(body) >= 8 and body[6:8] == b"\0\0"):
        return True
    return sum_ok(ip[12:20] + struct.pack(">BBH", 0, p, len(body)) + body)


def mss_of(p):
    """The MSS option of a TCP SYN, or None."""
    hlen = (p.body[12] >> 4) * 4
    opts, i = p.body[20:hlen], 0
    while i < len(opts):
        if opts[i] == 0:
            break
        if opts[i] == 1:
            i += 1
            continue
        if i + 1 >= len(opts) or opts[i + 1] < 2:
            break
        if opts[i] == 2 and opts[i + 1] == 4:
            return struct.unpack(">H", opts[i + 2:i + 4])[0]
        i += opts[i + 1]
    return None


def check(ctx, lines, res, tap):
    failures = []
    pkts = cf.capture(ctx)

    # What the hosts saw.
    want = {"exchange": "ok %d" % tcp_peer.HALFCLOSE_OUT, "ping": 3,
            "udp": "error ECONNREFUSED" if tap else "icmp 3", "web": "ok %d" % len(WEB_BODY)}
    for k, v in want.items():
        if res[k] != v:
            failures.append("%s: %r, want %r" % (k, res[k], v))

    # The board: its lookup of the outside's HTTP client names the inside's server.
    want_lookup = "filt: nat lookup %s:%d" % (ip_text(INSIDE), WEB_PORT)
    got_lookup = [ln for ln in lines if ln.startswith("filt: nat lookup")]
    if got_lookup != [want_lookup]:
        failures.append("the board's lookup printed %r, want %r" % (got_lookup, [want_lookup]))
    stats = [ln for ln in lines if ln.startswith("filt: nat rules ")]
    if len(stats) != 1:
        failures.append("want one NAT counter line, got %r" % stats)
    else:
        w = stats[0].split()
        rules, added, refused, bad = int(w[3]), int(w[5]), int(w[11]), int(w[13])
        # The exchange, the ping, the datagram and the fetch.
        if rules != 3 or added < 4 or refused or bad:
            failures.append("NAT counters %r: want 3 rules, at least 4 sessions, none refused" % stats[0])

    # The outside leg: the board speaks to the outside only from 198.51.100.2, and the
    # outside (without a way to the inside) only to it.
    to_out = [p for p in pkts if p.from_board and p.dst == OUTSIDE]
    from_out = [p for p in pkts if not p.from_board and p.src == OUTSIDE]
    bad_src = sorted({ip_text(p.src) for p in to_out if p.src != BOARD_OUT})
    if bad_src:
        failures.append("the outside leg carries packets from %s" % bad_src)
    bad_dst = sorted({ip_text(p.dst) for p in from_out if p.dst != BOARD_OUT})
    if bad_dst:
        failures.append("the outside sent to %s" % bad_dst)
    ex = [p for p in to_out if p.proto == 6 and p.dport == tcp_peer.HALFCLOSE_PORT]
    if not ex:
        failures.append("no segment of the exchange reached the outside")
    ports = sorted({p.sport for p in ex})
    if any(sp not in MAP_PORTS for sp in ports) or len(ports) != 1:
        failures.append("the exchange left from ports %r, want one in 40000-40999" % ports[:8])
    # The inside's SYN carried its own MSS; the outside sees it clamped.
    syn_in = [p for p in pkts if not p.from_board and p.src == INSIDE and p.proto == 6 and
              p.dport == tcp_peer.HALFCLOSE_PORT and p.flags & 0x12 == 0x02]
    syn_out = [p for p in ex if p.flags & 0x12 == 0x02]
    if not syn_in or not syn_out:
        failures.append("the exchange's SYN: %d arrived, %d left" % (len(syn_in), len(syn_out)))
    else:
        got = (mss_of(syn_in[0]), mss_of(syn_out[0]))
        if got[1] != MSS_CLAMP or got[0] is None or got[0] <= MSS_CLAMP:
            failures.append("the SYN's MSS arrived %s and left %s, want more than %d and then %d"
                            % (got[0], got[1], MSS_CLAMP, MSS_CLAMP))
    web = [p for p in to_out if p.proto == 6 and p.dport == WEB_CLIENT_PORT]
    if not web or any(p.sport != WEB_RDR_PORT for p in web):
        failures.append("the web answers reached the outside from ports %r, want %d"
                        % (sorted({p.sport for p in web}), WEB_RDR_PORT))
    web_in = [p for p in pkts if p.from_board and p.dst == INSIDE and p.proto == 6 and p.dport == WEB_PORT]
    if not web_in or any((p.src, p.sport) != (OUTSIDE, WEB_CLIENT_PORT) for p in web_in):
        failures.append("the redirected requests reached the inside as %r"
                        % sorted({(ip_text(p.src), p.sport) for p in web_in}))
    echo_out = [p for p in to_out if p.proto == 1 and p.body[:1] == b"\x08"]
    if len(echo_out) < 3:
        failures.append("%d echo requests reached the outside, want 3" % len(echo_out))

    # The port unreachable, translated back on the inside leg: every sum right, the quote
    # the inside's own datagram.
    errs = [p for p in pkts if p.from_board and p.dst == INSIDE and p.proto == 1 and p.body[:2] == b"\x03\x03"]
    if len(errs) != 1:
        failures.append("%d port unreachables reached the inside, want 1" % len(errs))
    else:
        q = errs[0].body[8:]
        qihl = (q[0] & 0xf) * 4 if q else 0
        sent = [p for p in pkts if not p.from_board and p.src == INSIDE and p.proto == 17 and
                p.dport == CLOSED_PORT]
        whole = len(q) >= qihl + 8 and struct.unpack(">H", q[2:4])[0] == len(q)
        if not sent or len(q) < qihl + 8 or q[12:16] != INSIDE or q[16:20] != OUTSIDE or \
                q[qihl:qihl + 4] != sent[0].body[:4] or not sum_ok(q[:qihl]) or \
                not sum_ok(errs[0].body) or (whole and not l4_ok(q, qihl)):
            failures.append("the port unreachable on the inside leg quotes %s (outer sum %s, whole %s)"
                            % (q[:qihl + 8].hex(), sum_ok(errs[0].body), whole))
        elif whole and q[qihl:] != sent[0].body:
            failures.append("the quoted datagram differs from the one the inside sent")

    # No bad sum on either leg: recomputed here, and as tshark judges them.
    bad = []
    for p in pkts:
        if not sum_ok(p.ip[:p.ihl]):
            bad.append("IP %s > %s" % (ip_text(p.src), ip_text(p.dst)))
        elif not p.frag and not l4_ok(p.ip, p.ihl):
            bad.append("proto %d %s > %s" % (p.proto, ip_text(p.src), ip_text(p.dst)))
    if bad:
        failures.append("%d packets with a bad sum: %s" % (len(bad), bad[:5]))
    rows = harness.tshark(ctx.capture, ["frame.number"],
                          "ip.checksum.status == 0 || tcp.checksum.status == 0 || "
                          "udp.checksum.status == 0 || icmp.checksum.status == 0",
                          ["-o", "ip.check_checksum:TRUE", "-o", "tcp.check_checksum:TRUE",
                           "-o", "udp.check_checksum:TRUE"])
    if rows:
        failures.append("tshark finds bad sums in frames %s" % [r[0] for r in rows[:8]])
    if failures:
        raise Fail("; ".join(failures))


def nat_case(tap):
    def run(ctx):
        net, hosts, link = open_hosts(ctx, tap)
        try:
            hosts.serve_web()
            boot = ctx.start(PROGRAMS, None, net, max_insns=cf.FILTER_INSNS)
            boot.wait_for(r"^filt: ready 1$", timeout=cf.PHASE_TIMEOUT)
            res = {"exchange": hosts.exchange(tcp_peer.HALFCLOSE_PORT, tcp_peer.HALFCLOSE_IN,
                                              tcp_peer.HALFCLOSE_OUT),
                   "ping": hosts.ping_out(3),
                   "udp": hosts.udp("inside", OUTSIDE, CLOSED_PORT, 20, 5),
                   "web": hosts.fetch()}
            link.send(pystack.control("done 1"))
            lines = boot.finish()
        finally:
            hosts.close()
            link.close()
        harness.suite_report(lines, PROGRAMS)
        check(ctx, lines, res, tap)
    return run


CASES = {
    "filter_nat": (nat_case(True), True),
    "filter_nat_socket": (nat_case(False), False),
}
