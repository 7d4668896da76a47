"""gif tunnels on the board (tests/userland/tunnels.c): gif0 from 198.51.100.2 to the host
at 198.51.100.1 carrying 192.0.2.2 <-> 192.0.2.1 and 2001:db8:9::2 <-> 2001:db8:9::1,
the board's echoes through it answered by the host (over the tap the host's own stack
behind tests/net/gif_peer.py's relay, over the socket: cable pystack), first plain, then
with IFFL_LINK1, then inside IPv6; on the tap the tunnel then moves to the IPv6 outer
pair 2001:db8:6::2 -> 2001:db8:6::1 and the echoes run again. `gif_lo0` boots without a
cable: two units in one kernel over lo0 (`tunnels lo0`).

The board sends its inner IPv4 echoes with TOS 0x03, so the outer TOS shows the ingress
rule: copied (0x03) without IFFL_LINK1, CE turned into ECT(0) (0x02) with it. The host
sends every inner IPv4 reply as ECT(0) inside an outer CE: the board's raw socket reads
0x02 without the flag and 0x03 (CE taken in) with it.
"""
import socket
import threading

import harness
from harness import Fail
import cases_ipv6
import gif_peer
import pystack

B = pystack.mac_text(pystack.BOARD_MAC)
IDENT = {"ipv4": 0x4700, "ipv6": 0x4710}	# tunnels.c's first echo identifier per outer family
TTL = "30"		# net.inet.ip.gifttl and net.inet6.ip6.gifhlim


def transcript(outers):
    want = ["tunnels: gif0 tunnel 198.51.100.2 -> 198.51.100.1",
            "tunnels: gif0 2001:db8:9::2 flags 0x0"]
    for outer in outers:
        if outer == "ipv6":
            want += ["tunnels: tlp0 2001:db8:6::2 flags 0x0",
                     "tunnels: gif0 tunnel 2001:db8:6::2 -> 2001:db8:6::1"]
        want += ["tunnels: %s ipv4 5 replies tos 0x02" % outer,
                 "tunnels: %s ipv4 link1 3 replies tos 0x03" % outer,
                 "tunnels: %s ipv6 5 replies" % outer]
    return want + ["tunnels: gif0 destroyed, get 6"]


def check_transcript(lines, outers):
    got = [ln for ln in lines if ln.startswith("tunnels: ")]
    want = transcript(outers)
    if got != want:
        raise Fail("the transcript\n  %s\nwant\n  %s" % ("\n  ".join(got), "\n  ".join(want)))


def dsfield(text):
    return int(text, 16) if text else -1


# The board's outer packets of each echo phase, by the echo identifier's offset from the
# outer family's first: (outer protocol, outer TOS or traffic class, echo count).
PHASES = {0: (4, 0x03, 5), 1: (4, 0x02, 3), 2: (41, 0x00, 5)}


def check_capture(capture, outers):
    """Every echo request of the board leaves in one outer header of the tunnel's
    family with TTL or hop limit 30, the outer TOS by the ingress rule and the inner
    request decoded inside; the host's replies come back inside outer CE; no bad sum."""
    opts = ["-o", "ip.check_checksum:TRUE"]
    for outer in outers:
        base = IDENT[outer]
        if outer == "ipv4":
            rows = harness.tshark(capture, ["ip.proto", "ip.ttl", "ip.dsfield", "icmp.ident", "icmpv6.echo.identifier",
                                            "ip.dst"],
                                  "eth.src == %s && ip.src == 198.51.100.2 && (icmp.type == 8 || icmpv6.type == 128)" % B,
                                  opts)
        else:
            rows = harness.tshark(capture, ["ipv6.nxt", "ipv6.hlim", "ipv6.tclass", "icmp.ident", "icmpv6.echo.identifier",
                                            "ipv6.dst"],
                                  "eth.src == %s && ipv6.src == 2001:db8:6::2 && (icmp.type == 8 || icmpv6.type == 128)" % B,
                                  opts)
        for off, (proto, tos, count) in PHASES.items():
            ident = base + off
            mine = [r for r in rows if ident in [int(x, 0) for x in (r[3].split(",") + r[4].split(",")) if x]]
            if len(mine) != count:
                raise Fail("%s outer, echo %#x: %d requests in the capture, want %d (%r)"
                           % (outer, base + off, len(mine), count, rows))
            for r in mine:
                protos, ttls, tclass = r[0].split(","), r[1].split(","), r[2].split(",")
                if protos[0] != str(proto) or ttls[0] != TTL or dsfield(tclass[0]) != tos:
                    raise Fail("%s outer, echo %#x: outer protocol %s, TTL %s, TOS %s; want %d, %s, %#04x"
                               % (outer, base + off, protos[0], ttls[0], tclass[0], proto, TTL, tos))
                if outer == "ipv4" and r[5].split(",")[0] != "198.51.100.1":
                    raise Fail("echo %#x: outer destination %s" % (base + off, r[5]))
                if outer == "ipv6" and r[5].split(",")[0] != "2001:db8:6::1":
                    raise Fail("echo %#x: outer destination %s" % (base + off, r[5]))
    # The host's inner IPv4 replies: ECT(0) inside CE.
    replies = harness.tshark(capture, ["ip.dsfield", "ipv6.tclass"],
                             "eth.dst == %s && icmp.type == 0 && ip.dst == 192.0.2.2" % B, opts)
    if not replies:
        raise Fail("no inner echo reply to 192.0.2.2 in the capture")
    for r in replies:
        ds = [dsfield(x) for x in (r[1].split(",")[:1] if r[1] else []) + r[0].split(",")]
        if ds[-1] != gif_peer.INNER_TOS or ds[0] != gif_peer.OUTER_TOS:
            raise Fail("an echo reply to the board with outer/inner TOS %r" % r)
    bad = harness.tshark(capture, ["frame.number"],
                         'ip.checksum.status == "Bad" || icmp.checksum.status == "Bad" || '
                         'icmpv6.checksum.status == "Bad"', opts)
    if bad:
        raise Fail("bad checksums in frames %r" % bad)


def gif_case(ctx):
    net = ctx.tap()
    cases_ipv6.ipv6_on_tap()
    relay = gif_peer.Relay(ipv6=True)
    programs = ["netcfg", "tunnels v6"]
    try:
        boot = ctx.start(programs, {}, net)
        lines = boot.finish()
    finally:
        relay.stop()
    harness.suite_report(lines, programs)
    check_transcript(lines, ["ipv4", "ipv6"])
    fams = {(fam, proto) for fam, proto, _, _ in relay.got}
    want = {(fam, proto) for fam in (socket.AF_INET, socket.AF_INET6) for proto in (4, 41)}
    if not want <= fams:
        raise Fail("the host's raw sockets relayed only %r" % sorted(fams))
    check_capture(ctx.capture, ["ipv4", "ipv6"])


def gif_socket_case(ctx):
    path = ctx.socket_path()
    link = pystack.SocketLink(path)
    stack = gif_peer.TunnelStack(link)
    stop = threading.Event()

    def serve():
        while not stop.is_set():
            stack.serve(0.05)

    server = threading.Thread(target=serve, daemon=True)
    server.start()
    programs = ["netcfg", "tunnels"]
    try:
        boot = ctx.start(programs, {}, "socket:" + path)
        lines = boot.finish()
    finally:
        stop.set()
        server.join(5)
        link.close()
    harness.suite_report(lines, programs)
    check_transcript(lines, ["ipv4"])
    if {g[0] for g in stack.got} != {4, 41} or any(g[1] != 30 for g in stack.got):
        raise Fail("pystack's tunnel end got %r" % stack.got[:8])
    check_capture(ctx.capture, ["ipv4"])


# Two units in one kernel over lo0 (198.51.100.1 and .2, 2001:db8:a::1 and ::2 on it):
# gif0 .1 -> .2 carrying 192.0.2.1 -> .2, gif1 the reverse. Every outer packet lo0 carried
# has TTL 30 and 20 bytes more than its inner packet; the requests' outer TOS follows the
# ingress rule on gif0 (0x03 copied, then 0x02 with IFFL_LINK1). Over the IPv6 pair a
# 1400-byte inner packet leaves in minimum-MTU fragments: 1280 - 40 - 8 = 1232 bytes, then
# the other 168.
LO0_TRANSCRIPT = [
    "tunnels: lo0 ipv4 in ipv4 3 replies, outer 6 packets 3 requests, ttl not 30 0, "
    "length not +20 0, request tos 0x03",
    "tunnels: lo0 ipv4 in ipv4 link1 3 replies, outer 6 packets 3 requests, ttl not 30 0, "
    "length not +20 0, request tos 0x02",
    "tunnels: lo0 1400 in ipv6 1 replies, outer 4 packets 2 requests, hop limit not 30 0, "
    "request pieces 0+1232 1232+168 last",
]


def gif_lo0_case(ctx):
    programs = ["tunnels lo0"]
    boot = ctx.start(programs, {}, "none")
    lines = boot.finish()
    harness.suite_report(lines, programs)
    got = [ln for ln in lines if ln.startswith("tunnels: ")]
    if got != LO0_TRANSCRIPT:
        raise Fail("the transcript\n  %s\nwant\n  %s" % ("\n  ".join(got), "\n  ".join(LO0_TRANSCRIPT)))


CASES = {
    "gif": (gif_case, True),
    "gif_socket": (gif_socket_case, False),
    "gif_lo0": (gif_lo0_case, False),
}
