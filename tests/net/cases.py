"""The cases of the tests/net harness (see harness.py): each boots the test root with
its programs, plays the host's part and checks what came over the cable."""
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import zlib

import harness
from harness import Fail, Peer, Skip
import pystack
import relay
import tcp_peer
from pystack import BCAST, BOARD_MAC, FOREIGN_MAC, PEER_MAC, padded

sys.path.insert(0, os.path.join(harness.HERE, "..", "host", "net"))
import bpf_peer  # noqa: E402


def payload(text, length):
    """The wire programs' payload layout: a text, NUL, then bytes i & 0xff."""
    p = bytearray(text.encode() + b"\0")
    while len(p) < length:
        p.append(len(p) & 0xff)
    return bytes(p[:length])


def records(rows):
    """A case file of frames to write: hdrcmplt, pad, 16-bit length, the frame."""
    out = b""
    for hdrcmplt, frame in rows:
        out += struct.pack("<BBH", hdrcmplt, 0, len(frame)) + frame
    return out


def on_wire(hdrcmplt, frame):
    """What the interface sends for a frame written to the capture device: family 0
    puts the interface's own source in, family 30 keeps the written one; a type of 0
    becomes the 802.3 length of the data; short frames are padded."""
    dst, src, etype, data = frame[:6], frame[6:12], frame[12:14], frame[14:]
    if not hdrcmplt:
        src = BOARD_MAC
    if etype == b"\0\0":
        etype = struct.pack(">H", len(data))
    return padded(dst + src + etype + data)


def sum24(f):
    """ethwire.c's content sum of a received frame."""
    s = 0
    for b in f:
        s = (s * 31 + b) & 0xffffff
    return s


def tap_or_socket(ctx, tap, mtu=None):
    """The cable and the link the peer scripts use on it."""
    if tap:
        net = ctx.tap(mtu)
        return net, pystack.TapLink(harness.TAP)
    path = ctx.socket_path()
    return "socket:" + path, pystack.SocketLink(path)


# ---- Ethernet framing: the frame table out, the receive table in ----

ZERO = bytes(6)
SEND = [  # hdrcmplt, destination, written source, type, data length
    (0, PEER_MAC, ZERO, 0x88b5, 46),
    (0, BCAST, ZERO, 0x88b5, 50),
    (0, PEER_MAC, ZERO, 0x0000, 100),
    (1, PEER_MAC, FOREIGN_MAC, 0x88b5, 46),
    (1, BCAST, FOREIGN_MAC, 0x0000, 20),
    (0, PEER_MAC, ZERO, 0x88b5, 1500),
]


def send_rows():
    return [(h, d + s + struct.pack(">H", t) + payload("ethwire %d" % i, n))
            for i, (h, d, s, t, n) in enumerate(SEND)]


def frame_to(dst, etype, text, length, src=PEER_MAC):
    return (dst + src + struct.pack(">H", etype) + payload(text, length))[:length]


# The receive table: the frame, whether the chip's filter lets it in (the station and
# broadcast only: no group is joined, the interface is not promiscuous), whether the
# interface layer counts it as broadcast or multicast, as oversize, as IPv6 input.
OVERSIZE = 1515
RECEIVE = [
    (frame_to(BOARD_MAC, 0x88b5, "unicast", 60), True),
    (frame_to(BCAST, 0x88b5, "broadcast", 60), True),
    (frame_to(bytes.fromhex("020000000099"), 0x88b5, "another station", 60), False),
    (frame_to(bytes.fromhex("01005e000001"), 0x88b5, "a group not joined", 60), False),
    (frame_to(BOARD_MAC, 0x86dd, "ipv6", 80), True),
    (frame_to(BOARD_MAC, 0x0030, "802.3", 62), True),
    (frame_to(BOARD_MAC, 0x88b5, "largest", 1514), True),
    (frame_to(BOARD_MAC, 0x88b5, "oversize", OVERSIZE), True),
]


def check_sent_in_capture(capture, rows):
    """tshark must read each frame the board sent as sent: destination, source, and the
    type or 802.3 length."""
    # (The board's own listener reports are no frames of the table.)
    got = harness.tshark(capture, ["eth.dst", "eth.src", "eth.type", "eth.len", "frame.len"],
                         "(eth.src == %s || eth.src == %s) && !(icmpv6.type == 131 || icmpv6.type == 132)"
                         % (pystack.mac_text(BOARD_MAC), pystack.mac_text(FOREIGN_MAC)))
    want = []
    for h, f in rows:
        w = on_wire(h, f)
        etype = struct.unpack(">H", w[12:14])[0]
        want.append([pystack.mac_text(w[:6]), pystack.mac_text(w[6:12]),
                     "0x%04x" % etype if etype >= 0x600 else "",
                     str(etype) if etype < 0x600 else "", str(len(w))])
    # The board's "ready" follows the table.
    if got[:len(want)] != want:
        raise Fail("tshark read the sent frames as %r, want %r" % (got[:len(want)], want))


def frames_case(tap):
    def run(ctx):
        # The receive table's oversize frame must get through the tap.
        net, link = tap_or_socket(ctx, tap, OVERSIZE - 14)
        rows = send_rows()
        want_sent = [on_wire(h, f) for h, f in rows]
        peer = Peer(pystack.frames_script, link, want_sent, [f for f, _ in RECEIVE])
        boot = ctx.start(["ethwire"], {"/etc/ethwire.bin": records(rows)}, net)
        lines, _ = harness.conclude(boot, peer, ["ethwire"])
        link.close()
        check_sent_in_capture(ctx.capture, rows)

        taken = [f for f, ok in RECEIVE if ok]
        want = ["ethwire: rx %d, %d bytes of %d, to %s, type 0x%x, sum 0x%x" % (
            i, len(f), len(f), ":".join("%x" % b for b in f[:6]), struct.unpack(">H", f[12:14])[0],
            sum24(f)) for i, f in enumerate(taken)]
        got = [ln for ln in lines if ln.startswith("ethwire: rx ")]
        if got != want:
            raise Fail("the board's capture saw\n  %s\nwant\n  %s" % ("\n  ".join(got), "\n  ".join(want)))
        # The peer's "end" is counted too (60 bytes); the oversize frame only by the
        # driver, the interface layer discarding it with its message.
        counted = [f for f in taken if len(f) != OVERSIZE] + [pystack.control("end")]
        mcasts = sum(1 for f in counted if f[0] & 1)
        want_counters = "ethwire: counters in_packets +%d in_errors +0 in_bytes +%d in_mcasts +%d in_drops +0" % (
            len(taken) + 1, sum(len(f) for f in counted), mcasts)
        if want_counters not in lines:
            raise Fail("want %r, the board printed %r" % (
                want_counters, [ln for ln in lines if "counters in_" in ln]))
        # The board's own listener reports may fall inside the program's run.
        reports = sum(1 for f in harness.read_pcap(ctx.capture) if pystack.is_listener_report(f))
        wants = ["ethwire: counters out_packets +%d out_errors +0" % n
                 for n in range(len(rows) + 1, len(rows) + 2 + reports)]
        if not any(w in lines for w in wants):
            raise Fail("want %r" % wants[0])
        # IPv6 input drains its queue now: a frame queued there is neither left nor
        # dropped by the queue, so both of its counters stay.
        ip6 = 0
        if "ethwire: queue ip6 +%d" % ip6 not in lines:
            raise Fail("want \"ethwire: queue ip6 +%d\"" % ip6)
        # The interface layer's message may land inside another line.
        if "tlp0: discarding oversize frame (len=%d)\n" % OVERSIZE not in "\n".join(lines) + "\n":
            raise Fail("no oversize message for the %d-byte frame" % OVERSIZE)
    return run


# ---- Capture programs over tlp0 ----

PROGRAMS = [("tcp port 80", 96), ("ether broadcast", 65535), ("greater 1000", 96),
            ("ip[6:2] & 0x1fff = 0", 65535)]
WRITTEN = [
    (0, PEER_MAC + ZERO + b"\x88\xb5" + payload("capture written 0", 46)),
    (1, PEER_MAC + FOREIGN_MAC + b"\x88\xb5" + payload("capture written 1, header complete", 86)),
    (0, BCAST + ZERO + b"\x88\xb5" + payload("capture written 2", 986)),
]


def compiled_programs():
    lib = bpf_peer.load_capture_library()
    if lib is None:
        raise Skip("no capture library on this host to compile the programs")
    return [bpf_peer.compile_expr(lib, e, 1, snap) for e, snap in PROGRAMS]


def programs_file(progs):
    out = b""
    for p in progs:
        out += struct.pack("<HH", len(p), 0) + b"".join(struct.pack("<HBBI", *i) for i in p)
    return out


def capture_lengths(args, progs, frames):
    """caplen per program and frame (0: not taken), from the host kernel's socket filter
    in a namespace of its own, or the host build's interpreter where there is none."""
    cases = [(p, [f.hex()]) for p in progs for f in frames]
    try:
        r = subprocess.run(["unshare", "-rn", sys.executable, bpf_peer.__file__, "--peer"],
                           input=json.dumps(cases), capture_output=True, text=True, timeout=300)
        if r.returncode == 0:
            host = json.loads(r.stdout)
            out = []
            for k in range(len(progs)):
                row = []
                for i, f in enumerate(frames):
                    got = host[k * len(frames) + i].get("got", [])
                    if "refused" in host[k * len(frames) + i]:
                        raise Fail("the host refused program %d" % k)
                    row.append(len(bytes.fromhex(got[0])) if got else 0)
                out.append(row)
            print("capture: verdicts from the host kernel's socket filter")
            return out
        why = (r.stderr.strip().splitlines() or ["status %d" % r.returncode])[-1]
    except (OSError, subprocess.TimeoutExpired) as e:
        why = str(e)
    if not args.bpf_runner:
        raise Skip("no host socket filter (%s) and no interpreter given" % why)
    res = bpf_peer.ours(args.bpf_runner, [(p, frames) for p in progs])
    print("capture: verdicts from the host build's interpreter (no host socket filter: %s)" % why)
    return [[min(v, len(f)) if isinstance(v, int) else -1 for v, f in zip(verdicts, frames)]
            for _, verdicts in res]


def capture_case(tap):
    def run(ctx):
        progs = compiled_programs()
        corpus = [padded(f) for f in bpf_peer.corpus()]
        lengths = capture_lengths(ctx.args, progs, corpus)
        net, link = tap_or_socket(ctx, tap)
        want_written = [on_wire(h, f) for h, f in WRITTEN]
        peer = Peer(pystack.capture_script, link, corpus, want_written)
        boot = ctx.start(["capture wire"], {"/etc/capture.progs": programs_file(progs),
                                            "/etc/capture.frames": records(WRITTEN)}, net)
        lines, _ = harness.conclude(boot, peer, ["capture wire"])
        link.close()
        want = []
        for i, f in enumerate(corpus):
            for k in range(len(progs)):
                if lengths[k][i]:
                    want.append("capture: frame %d program %d caplen %d datalen %d" % (i, k, lengths[k][i], len(f)))
        got = [ln for ln in lines if ln.startswith("capture: frame ")]
        if got != want:
            missing = [w for w in want if w not in got]
            extra = [g for g in got if g not in want]
            raise Fail("records differ from the host's verdicts: missing %r, extra %r" % (missing[:10], extra[:10]))
        print("capture: %d records over %d frames and %d programs" % (len(got), len(corpus), len(progs)))
    return run


# ---- The link: media, link messages, padding, counters; ARP and ping with IPv4 ----

# µs of simulated time. The window opens after the suite has reached "netcfg watch"
# (about 4 s into the boot) and lasts 7 s: without link the PHY's once-a-second tick
# reports nothing until its autonegotiation restart after 5 ticks, whose completion
# polls the status; a shorter outage is never announced.
LINK_DOWN = (5000000, 12000000)


def release(link, boot):
    """Lets "netcfg hold" go on."""
    link.send(pystack.control("done"))
    boot.wait_for(r"^netcfg: released$")


def check_media(lines):
    m = [ln for ln in lines if ln.startswith("netcfg: tlp0 media ")]
    # 100baseTX full duplex (0x20 | 6 | 0x100000), valid and active.
    if m != ["netcfg: tlp0 media 0x100026 status 0x3"]:
        raise Fail("media lines %r, want 100baseTX full duplex, active" % m)


def check_padded_hold(capture):
    frames = harness.read_pcap(capture)
    short = [f.hex() for f in frames if f[6:12] == BOARD_MAC and len(f) < pystack.MIN_FRAME]
    if short:
        raise Fail("frames of the board shorter than 60 bytes in the capture: %r" % short)
    held = [f for f in frames if f[6:12] == BOARD_MAC and f[14:19] == b"held\0"]
    want = PEER_MAC + BOARD_MAC + b"\x88\xb5" + b"held\0" + bytes(41)
    if held != [want]:
        raise Fail("the 20-byte \"held\" frame in the capture: %r, want it padded to 60 bytes"
                   % [f.hex() for f in held])


def check_counters(lines, capture):
    """tlp0's counters against the capture: every frame it sent, every frame for it."""
    frames = harness.read_pcap(capture)
    out = sum(1 for f in frames if f[6:12] == BOARD_MAC)
    inn = sum(1 for f in frames if f[6:12] != BOARD_MAC and f[:6] in (BOARD_MAC, BCAST))
    # The board repeats each listener report once on its own; a repeat that falls while the
    # link is down is counted as sent but never reaches the wire.
    reports = sum(1 for f in frames if pystack.is_listener_report(f))
    wants = ["netcfg: counters in_packets %d out_packets %d in_errors 0 out_errors 0" % (inn, n)
             for n in range(out, out + reports + 1)]
    if not any(w in lines for w in wants):
        raise Fail("want %r, the board printed %r" % (wants[0], [ln for ln in lines if "counters" in ln]))


def host_ping(args_):
    exe = shutil.which("ping")
    if exe is None:
        raise Fail("ping is not installed (tools/setup.sh installs iputils-ping)")
    r = subprocess.run([exe, "-n", "-W", "5", *args_, "198.51.100.2"], capture_output=True,
                       text=True, timeout=120)
    sys.stdout.write(r.stdout)
    return r.stdout


def replies(text):
    m = re.search(r"(\d+) received", text)
    return int(m.group(1)) if m else 0


LINK_PROGRAMS = ["netcfg", "netcfg watch", "netcfg hold", "netcfg counters"]


def link_case(tap):
    def run(ctx):
        net, link = tap_or_socket(ctx, tap)
        extra = ["--link-down", "%d-%d" % LINK_DOWN]
        boot = ctx.start(LINK_PROGRAMS, {}, net, extra)
        boot.wait_for(r"^netcfg: held$")
        lines = list(boot.lines)
        configured = "netcfg: tlp0 198.51.100.2/24 up" in lines
        if configured:
            stack = pystack.Stack(link, answer=not tap)
            mac = stack.resolve_board()
            if mac != BOARD_MAC:
                raise Fail("ARP for 198.51.100.2 answered with %r, want %s" % (
                    mac and pystack.mac_text(mac), pystack.mac_text(BOARD_MAC)))
            got = replies(host_ping(["-c", "3", "-i", "0.2"])) if tap else stack.ping_board(3)
            if got != 3:
                raise Fail("%d of 3 echo requests answered" % got)
        release(link, boot)
        lines = boot.finish()
        link.close()
        report = harness.suite_report(lines, LINK_PROGRAMS, may_skip=("netcfg",))
        check_media(lines)
        downs = [ln for ln in lines if re.match(r"^netcfg: link (down|up) \(index 1\)$", ln)]
        if downs != ["netcfg: link down (index 1)", "netcfg: link up (index 1)"]:
            raise Fail("routing messages %r, want tlp0 (index 1) down then up" % downs)
        check_padded_hold(ctx.capture)
        check_counters(lines, ctx.capture)
        if not configured:
            raise Skip("media, link messages, padding and counters passed; ARP and ping not run: "
                       "netcfg: %s" % report["netcfg"][1])
    return run


# ---- Ping (IPv4 and ICMP) ----

PING_PROGRAMS = ["netcfg", "ping4", "netcfg hold", "netcfg counters"]


def ping_case(ctx):
    net = ctx.tap()
    link = pystack.TapLink(harness.TAP)
    boot = ctx.start(PING_PROGRAMS, {}, net)
    boot.wait_for(r"^netcfg: held$")
    lines = list(boot.lines)
    if "netcfg: tlp0 198.51.100.2/24 up" not in lines:
        release(link, boot)
        lines = boot.finish()
        report = harness.suite_report(lines, PING_PROGRAMS, may_skip=("netcfg", "ping4"))
        raise Skip("netcfg: %s" % report["netcfg"][1])
    failures = []
    if replies(host_ping(["-c", "5", "-i", "0.2"])) != 5:
        failures.append("ping -c 5: not 5 replies")
    if replies(host_ping(["-c", "2", "-i", "0.2", "-s", "3000"])) != 2:
        failures.append("ping -c 2 -s 3000: not 2 replies")
    rr = host_ping(["-c", "1", "-R"])
    if not re.search(r"RR:.*198\.51\.100\.2", rr, re.S):
        failures.append("ping -R: the board is not in the recorded route")
    release(link, boot)
    lines = boot.finish()
    link.close()
    harness.suite_report(lines, PING_PROGRAMS)
    if failures:
        raise Fail("; ".join(failures))
    bad = harness.tshark(ctx.capture, ["frame.number"],
                         "ip.checksum.status == \"Bad\" || icmp.checksum.status == \"Bad\"",
                         ["-o", "ip.check_checksum:TRUE"])
    if bad:
        raise Fail("bad IPv4 or ICMP checksums in frames %s" % [b[0] for b in bad])
    # The outer headers only (an ICMP error quotes another), from the frames themselves.
    datagrams = {"198.51.100.1": [], "198.51.100.2": []}
    for f in harness.read_pcap(ctx.capture):
        if len(f) >= 34 and f[12:14] == b"\x08\x00":
            src = ".".join(map(str, f[26:30]))
            if src in datagrams:
                ident, field = struct.unpack(">HH", f[18:22])
                datagrams[src].append((ident, 8 * (field & 0x1fff), bool(field & 0x2000)))
    for src, dgs in datagrams.items():
        offs = [off for _, off, mf in dgs if mf or off]
        if offs != [0, 1480, 2960] * 2:
            raise Fail("the 3000-byte echoes from %s in fragments at %r, want 0, 1480, 2960 twice" % (src, offs))
    ids = [ident for ident, off, _ in datagrams["198.51.100.2"] if off == 0]
    if len(ids) < 2 or any((b - a) & 0xffff != 1 for a, b in zip(ids, ids[1:])):
        raise Fail("the board's identifications are not sequential: %r" % ids)


def ping_socket_case(ctx):
    """Where there is no tap: ping4 against pystack's echo responder, and pystack's own
    echo requests to the board."""
    path = ctx.socket_path()
    link = pystack.SocketLink(path)
    stack = pystack.Stack(link)
    boot = ctx.start(PING_PROGRAMS, {}, "socket:" + path)
    # Answer the board (ARP, echo, protocol 253) until it holds.
    while not any(ln == "netcfg: held" for ln in boot.lines):
        if boot.done:
            raise Fail("the board halted without printing \"netcfg: held\"")
        stack.serve(0.05)
    lines = list(boot.lines)
    failures = []
    if "netcfg: tlp0 198.51.100.2/24 up" in lines:
        if stack.resolve_board() != BOARD_MAC:
            failures.append("ARP for 198.51.100.2 not answered with %s" % pystack.mac_text(BOARD_MAC))
        elif stack.ping_board(5) != 5:
            failures.append("not 5 echo replies from the board")
    release(link, boot)
    lines = boot.finish()
    link.close()
    report = harness.suite_report(lines, PING_PROGRAMS, may_skip=("netcfg", "ping4"))
    if failures:
        raise Fail("; ".join(failures))
    if report["netcfg"][0] == "skip":
        raise Skip("netcfg: %s" % report["netcfg"][1])
    if report["ping4"][0] == "skip":
        raise Fail("ping4 skipped after netcfg passed: %s" % report["ping4"][1])


# ---- ARP ----

ARP_PROGRAMS = ["netcfg", "netcfg hold", "arps"]
ZERO_MAC = "00:00:00:00:00:00"
PUBLISHED_MAC = "02:00:00:00:00:50"
B, P = pystack.mac_text(BOARD_MAC), pystack.mac_text(PEER_MAC)
ARP_KEEP = 1200		# net.inet.arp.keep's default, seconds
ARP_DOWN = 2		# what arps sets net.inet.arp.down to
ARP_TRIES = 5


def serve_until(stack, boot, pattern, count=1):
    """The peer's stack answers (and records) until the console has printed the count-th
    line matching pattern."""
    rx = re.compile(pattern)
    end = time.monotonic() + harness.BOOT_TIMEOUT
    while sum(1 for ln in list(boot.lines) if rx.search(ln)) < count:
        if boot.done:
            raise Fail("the board halted without printing /%s/" % pattern)
        if time.monotonic() > end:
            raise Fail("nothing like /%s/ within %d s" % (pattern, harness.BOOT_TIMEOUT))
        stack.serve(0.05)


def release_program(link, stack, boot, who, count=1):
    link.send(pystack.control("done"))
    serve_until(stack, boot, r"^%s: released$" % who, count)


def arp_fields(f):
    """A board frame's ARP words, or None: (op, sha, spa, tha, tpa) as text."""
    if len(f) < 42 or f[12:14] != b"\x08\x06":
        return None
    _, _, _, _, op, sha, spa, tha, tpa = struct.unpack(">HHBBH6s4s6s4s", f[14:42])
    ip = lambda a: ".".join(map(str, a))  # noqa: E731
    return (op, pystack.mac_text(sha), ip(spa), pystack.mac_text(tha), ip(tpa))


def host_neighbour(addr, stack, timeout=10.0):
    """The link address `ip neigh show` names for addr (polled while the board answers)."""
    end = time.monotonic() + timeout
    while True:
        out = run_ip(["neigh", "show", addr])
        m = re.search(r"lladdr ([0-9a-f:]{17})", out)
        if m and "FAILED" not in out and "INCOMPLETE" not in out:
            return m.group(1)
        if time.monotonic() > end:
            return out.strip() or "no entry"
        stack.serve(0.1)


def run_ip(args_):
    r = subprocess.run(["ip", *args_], capture_output=True, text=True, timeout=30)
    return r.stdout


def udp_to(addr):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
        u.sendto(b"vorlix arp", (addr, 9))


# Every ARP frame of the case (op, sender link, sender IPv4, target link, target IPv4):
# name -> (pattern, least, most). A None address is any.
ARP_KINDS = {
    "the board's gratuitous request": ((1, B, "198.51.100.2", ZERO_MAC, "198.51.100.2"), 1, 1),
    "the host asking for .2": ((1, P, "198.51.100.1", None, "198.51.100.2"), 1, None),
    "the board's reply to the host": ((2, B, "198.51.100.2", P, "198.51.100.1"), 1, None),
    "the board asking for .1": ((1, B, "198.51.100.2", None, "198.51.100.1"), 0, None),
    "the host's reply to the board": ((2, P, "198.51.100.1", B, "198.51.100.2"), 0, None),
    "the board asking for .77": ((1, B, "198.51.100.2", ZERO_MAC, "198.51.100.77"), ARP_TRIES + 1, ARP_TRIES + 1),
    "the announcement of .50": ((1, PUBLISHED_MAC, "198.51.100.50", ZERO_MAC, "198.51.100.50"), 1, 1),
    "the host asking for .50": ((1, P, "198.51.100.1", None, "198.51.100.50"), 1, None),
    "the board's reply for .50": ((2, PUBLISHED_MAC, "198.51.100.50", P, "198.51.100.1"), 1, None),
    "the host's claim of .2": ((1, P, "198.51.100.2", ZERO_MAC, "198.51.100.2"), 1, 1),
    "the board's answer to the claim": ((2, B, "198.51.100.2", P, "198.51.100.2"), 1, 1),
}


def arp_kind(row):
    for name, (pat, _, _) in ARP_KINDS.items():
        if all(p is None or p == g for p, g in zip(pat, row)):
            return name
    return None


def check_arp_capture(ctx, lines):
    """tshark's reading of every ARP frame; the silent neighbour's requests in simulated
    time; the expiry arps read against the capture."""
    rows = harness.tshark(ctx.capture, ["frame.time_relative", "arp.opcode", "arp.src.hw_mac",
                                        "arp.src.proto_ipv4", "arp.dst.hw_mac",
                                        "arp.dst.proto_ipv4", "frame.len"], "arp")
    counts = {name: 0 for name in ARP_KINDS}
    times = {name: [] for name in ARP_KINDS}
    for r in rows:
        row = (int(r[1]), r[2], r[3], r[4], r[5])
        name = arp_kind(row)
        if name is None:
            raise Fail("an ARP frame of no expected kind in the capture: %r" % (row,))
        if r[2] in (B, PUBLISHED_MAC) and r[6] != str(pystack.MIN_FRAME):
            raise Fail("%s in %s bytes, want %d" % (name, r[6], pystack.MIN_FRAME))
        counts[name] += 1
        times[name].append(float(r[0]))
    for name, (_, least, most) in ARP_KINDS.items():
        if counts[name] < least or (most is not None and counts[name] > most):
            raise Fail("%d of %s in the capture, want %s" % (
                counts[name], name, least if least == most else "at least %d" % least))
    t = times["the board asking for .77"]
    gaps = [b - a for a, b in zip(t, t[1:])]
    # One request a second while unanswered; after the fifth the entry is down for
    # net.inet.arp.down seconds (one more second passes before it is declared so).
    if any(g < 1.0 for g in gaps[:ARP_TRIES - 1]) or gaps[ARP_TRIES - 1] < 1 + ARP_DOWN:
        raise Fail("requests for .77 at %r s: want %d at least a second apart, the next "
                   "at least %d s later" % (t, ARP_TRIES, 1 + ARP_DOWN))

    runs = [ln for ln in lines if ln.startswith("arps: echoes to 198.51.100.77: ")]
    if len(runs) != 1 or not re.search(r": ok\*\d+ 64\*\d+ ok\*1$", runs[0]):
        raise Fail("echoes to .77: %r, want held, then refused with 64, then taken again" % runs)

    # The entry for .1: refreshed by the host's last ARP frame before the echo reply,
    # keep seconds on; arps read it just after the reply.
    m = [re.match(r"^arps: 198\.51\.100\.1 gateway family (\d+) alen (\d+) (\S+) expires in (-?\d+) s$", ln)
         for ln in lines]
    m = [x for x in m if x]
    if len(m) != 1 or m[0].group(1, 2, 3) != ("18", "6", P):
        raise Fail("RTMSG_GET for .1: %r, want a family-18 gateway with %s" % (
            [x.group(0) for x in m], P))
    frames = harness.tshark(ctx.capture, ["frame.time_relative"],
                            "icmp.type == 0 && ip.src == 198.51.100.1")
    if not frames:
        raise Fail("no echo reply from .1 in the capture")
    t_reply = float(frames[0][0])
    refreshed = [float(r[0]) for r in rows
                 if r[2] == P and r[3] == "198.51.100.1" and float(r[0]) <= t_reply]
    if not refreshed:
        raise Fail("no ARP frame from .1 before its echo reply")
    want = ARP_KEEP - (t_reply - refreshed[-1])
    got = int(m[0].group(4))
    if abs(got - want) > 1.0:
        raise Fail("the entry for .1 expires in %d s, want about %.1f (keep %d s after %.2f s)"
                   % (got, want, ARP_KEEP, refreshed[-1]))


def arp_case(tap):
    def run(ctx):
        net, link = tap_or_socket(ctx, tap)
        stack = pystack.Stack(link, answer=not tap)
        boot = ctx.start(ARP_PROGRAMS, {}, net)
        serve_until(stack, boot, r"^netcfg: (held|.*skip)")
        if "netcfg: tlp0 198.51.100.2/24 up" not in boot.lines:
            release_program(link, stack, boot, "netcfg")
            lines = boot.finish()
            report = harness.suite_report(lines, ARP_PROGRAMS, may_skip=("netcfg", "arps"))
            raise Skip("netcfg: %s" % report["netcfg"][1])
        failures = []
        grat = [f for f in stack.frames if arp_fields(f) == (1, B, "198.51.100.2", ZERO_MAC, "198.51.100.2")]
        if not grat:
            failures.append("no gratuitous request for 198.51.100.2 seen by the peer")
        if tap:
            udp_to("198.51.100.2")
            got = host_neighbour("198.51.100.2", stack)
            if got != B:
                failures.append("ip neigh show 198.51.100.2: %s, want %s" % (got, B))
        else:
            stack.resolve_board()
            want = pystack.arp_frame(2, BOARD_MAC, pystack.BOARD_IP, PEER_MAC, pystack.HOST_IP, PEER_MAC)
            if stack.board_reply != want:
                failures.append("the board's ARP reply %s, want %s" % (
                    stack.board_reply and stack.board_reply.hex(), want.hex()))
        release_program(link, stack, boot, "netcfg")

        serve_until(stack, boot, r"^arps: held$")
        if tap:
            udp_to("198.51.100.50")
            got = host_neighbour("198.51.100.50", stack)
            if got != PUBLISHED_MAC:
                failures.append("ip neigh show 198.51.100.50: %s, want %s" % (got, PUBLISHED_MAC))
        else:
            stack.board_mac = None
            stack.board_ip = bytes([198, 51, 100, 50])
            if stack.resolve_board(5.0) != bytes.fromhex("020000000050"):
                failures.append("the ARP request for .50 not answered with %s" % PUBLISHED_MAC)
        link.send(pystack.arp_frame(1, PEER_MAC, pystack.BOARD_IP, bytes(6), pystack.BOARD_IP, BCAST))
        dup = "duplicate IP address 198.51.100.2 sent from link address %s" % P
        try:
            boot.wait_for(re.escape(dup), 20)
        except Fail:
            failures.append("no %r on the console" % dup)
        release_program(link, stack, boot, "arps")
        lines = boot.finish()
        link.close()
        harness.suite_report(lines, ARP_PROGRAMS)
        if failures:
            raise Fail("; ".join(failures))
        if "arps: echo reply from 198.51.100.1 received" not in lines:
            raise Fail("no echo reply from .1")
        check_arp_capture(ctx, lines)
    return run


# ---- VLAN ----

VLAN_HOST = bytes([198, 51, 107, 1])
VLAN_BOARD = bytes([198, 51, 107, 2])
VLAN_TRANSCRIPT = [
    "vlans: VLANIOC_SET tag 4096 22, parent nosuch0 2, second bind 16, uid 1000 1",
    "vlans: vlan7 over tlp0 tag 7 mtu 1500",
    "vlans: vlan7 198.51.107.2/24 up",
    "vlans: echo reply from 198.51.107.1 received",
    "vlans: 198.51.107.1 on vlan7 at 02:00:00:00:00:02",
    "vlans: held",
    "vlans: tlp0 no_proto +1",
    'vlans: unbound, parent "" tag 0',
    "vlans: vlan7 destroyed",
]


def host_vlan():
    """vtap0.7 with 198.51.107.1/24, or Skip where the host kernel has no VLANs."""
    r = harness.run(["ip", "link", "add", "link", harness.TAP, "name", harness.TAP + ".7",
                     "type", "vlan", "id", "7"])
    if r.returncode != 0:
        raise Skip("no VLAN sub-interface on this host (ip link add ... type vlan: %s)"
                   % (r.stderr.strip() or "status %d" % r.returncode))
    for cmd in (["addr", "add", "198.51.107.1/24", "dev", harness.TAP + ".7"],
                ["link", "set", harness.TAP + ".7", "up"]):
        r = harness.run(["ip", *cmd])
        if r.returncode != 0:
            raise Fail("ip %s: %s" % (" ".join(cmd), r.stderr.strip()))


def vlans_case(tap, host_stack=False):
    def run(ctx):
        net, link = tap_or_socket(ctx, tap)
        if host_stack:
            host_vlan()
        # The peer inside tag 7 (unless the host's own VLAN answers).
        stack = pystack.Stack(link, answer=not host_stack, ip=VLAN_HOST, board_ip=VLAN_BOARD, tag=7)
        boot = ctx.start(["vlans"], {}, net)
        serve_until(stack, boot, r"^vlans: held$")
        # A tag nobody has on the board: the parent counts it as no protocol's.
        frame = BOARD_MAC + PEER_MAC + b"\x81\x00\x00\x08\x08\x00" + payload("tag 8", 46)
        link.send(pystack.padded(frame))
        link.send(pystack.control("done"))
        lines = boot.finish()
        link.close()
        harness.suite_report(lines, ["vlans"])
        got = [ln for ln in lines if ln.startswith("vlans: ")]
        if got != VLAN_TRANSCRIPT:
            raise Fail("the transcript\n  %s\nwant\n  %s" % ("\n  ".join(got), "\n  ".join(VLAN_TRANSCRIPT)))
        rows = harness.tshark(ctx.capture, ["vlan.id", "arp.opcode", "arp.src.hw_mac",
                                            "arp.src.proto_ipv4", "arp.dst.proto_ipv4", "frame.len"],
                              "vlan && arp && eth.src == %s" % B)
        grat = ["7", "1", B, "198.51.107.2", "198.51.107.2", "68"]
        if grat not in rows:
            raise Fail("tshark: no gratuitous request of 198.51.107.2 inside VLAN 7 in 68 bytes "
                       "among the board's tagged ARP frames %r" % rows)
        untagged = harness.tshark(ctx.capture, ["frame.number"],
                                  "!vlan && arp && arp.src.proto_ipv4 == 198.51.107.2")
        if untagged:
            raise Fail("ARP of vlan7's address outside the tag in frames %r" % untagged)
    return run


# ---- UDP ----

ECHO_SIZES = [1, 512, 1472, 1473, 8000, 65507]	# udpx.c's SIZES
BOARD_ADDR = "198.51.100.2"
UNBOUND_PORT = 7099
BCAST_PORT = 7008
HOST_BCAST = b"host broadcast"
BOARD_BCAST = b"udpx broadcast"


class EchoServer(Peer):
    """The host's UDP echo on 198.51.100.1:7007 until stopped."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.sock.bind(("198.51.100.1", pystack.UDP_ECHO_PORT))
        self.sock.settimeout(0.2)
        self.stopped = False
        self.sizes = []
        super().__init__(self.serve)

    def serve(self):
        while not self.stopped:
            try:
                data, addr = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            self.sizes.append(len(data))
            self.sock.sendto(data, addr)

    def stop(self):
        self.stopped = True
        self.result(10)
        self.sock.close()


def host_unreachable():
    """The host's connected socket to an unbound board port: its next receive must be
    refused (the board's port unreachable)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.connect((BOARD_ADDR, UNBOUND_PORT))
        s.settimeout(5)
        s.send(b"is anybody there")
        try:
            s.recv(100)
        except ConnectionRefusedError:
            return None
        except socket.timeout:
            return "no answer within 5 s"
        return "a datagram came back"
    return None


def check_echo_lines(lines):
    got = [ln for ln in lines if ln.startswith("udpx: echo")]
    want = ["udpx: echo %d ok" % n for n in ECHO_SIZES]
    if got != want:
        raise Fail("the echo transcript\n  %s\nwant\n  %s" % ("\n  ".join(got), "\n  ".join(want)))


def check_udp_capture(capture):
    """Every IPv4 and UDP sum good (tshark checks both); the 8000-byte datagrams, both
    ways, in 6 pieces."""
    rows = harness.tshark(capture, ["ip.src", "ip.checksum.status", "udp.checksum.status", "udp.length",
                                    "ip.fragment.count", "icmp.type"], "ip",
                          ["-o", "ip.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE"])
    bad = [r for r in rows if "0" in r[1].split(",") + r[2].split(",")]
    if bad:
        raise Fail("bad IPv4 or UDP sums in the capture: %r" % bad[:5])
    # A header quoted by an ICMP error is cut short: its sum cannot be checked.
    unverified = [r for r in rows if r[3] and not r[5] and r[2] != "1"]
    if unverified:
        raise Fail("UDP datagrams whose sum tshark did not find good: %r" % unverified[:5])
    for src in ("198.51.100.2", "198.51.100.1"):
        big = [r[4] for r in rows if r[0] == src and r[3] == str(8000 + 8)]
        if not big or any(c != "6" for c in big):
            raise Fail("the 8000-byte datagrams from %s in %r pieces, want 6" % (src, big))


UDP_PROGRAMS = ["netcfg", "udpx echo", "udpx broadcast"]


def udp_case(ctx):
    net = ctx.tap()
    link = pystack.TapLink(harness.TAP)
    echo = EchoServer()
    host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    host.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    host.bind(("0.0.0.0", BCAST_PORT))
    failures = []
    try:
        boot = ctx.start(UDP_PROGRAMS, {}, net)
        boot.wait_for(r"^udpx: held$")
        why = host_unreachable()
        if why:
            failures.append("unreachable: %s, want ConnectionRefusedError" % why)
        host.sendto(HOST_BCAST, ("198.51.100.255", BCAST_PORT))
        link.send(pystack.control("done"))
        lines = boot.finish()
        # The board's broadcast, among the host's own one looped back.
        host.settimeout(2)
        heard = []
        try:
            while True:
                data, addr = host.recvfrom(100)
                if addr[0] == BOARD_ADDR:
                    heard.append(data)
        except socket.timeout:
            pass
    finally:
        echo.stop()
        host.close()
        link.close()
    harness.suite_report(lines, UDP_PROGRAMS)
    check_echo_lines(lines)
    if failures:
        raise Fail("; ".join(failures))
    want = ['udpx: broadcast %d bytes "%s" to 198.51.100.255' % (len(HOST_BCAST), HOST_BCAST.decode()),
            "udpx: broadcast without SO_BROADCAST -1 errno 13",
            "udpx: broadcast with SO_BROADCAST %d" % len(BOARD_BCAST)]
    got = [ln for ln in lines if ln.startswith("udpx: broadcast")]
    if got != want:
        raise Fail("the broadcast transcript\n  %s\nwant\n  %s" % ("\n  ".join(got), "\n  ".join(want)))
    if heard != [BOARD_BCAST]:
        raise Fail("the host heard %r from the board on port %d, want %r" % (heard, BCAST_PORT, [BOARD_BCAST]))
    check_udp_capture(ctx.capture)


UDP_SOCKET_PROGRAMS = ["netcfg", "udpx echo", "netcfg hold"]


def udp_socket_case(ctx):
    """Where there is no tap: the echo against pystack's, and pystack's datagram to an
    unbound port answered with port unreachable."""
    path = ctx.socket_path()
    link = pystack.SocketLink(path)
    stack = pystack.Stack(link)
    boot = ctx.start(UDP_SOCKET_PROGRAMS, {}, "socket:" + path)
    serve_until(stack, boot, r"^netcfg: held$")
    failures = []
    if stack.resolve_board() != BOARD_MAC:
        failures.append("ARP for 198.51.100.2 not answered")
    else:
        got = stack.probe_port(UNBOUND_PORT)
        if got is None or got[0] != 3:
            failures.append("the datagram to port %d drew %r, want port unreachable (code 3)"
                            % (UNBOUND_PORT, got and got[0]))
    release_program(link, stack, boot, "netcfg")
    lines = boot.finish()
    link.close()
    harness.suite_report(lines, UDP_SOCKET_PROGRAMS)
    check_echo_lines(lines)
    if failures:
        raise Fail("; ".join(failures))
    if stack.bad_udp:
        raise Fail("%d datagrams from the board with a bad UDP sum" % stack.bad_udp)
    if sorted(set(stack.udp_echoed)) != sorted(ECHO_SIZES):
        raise Fail("pystack echoed datagrams of %r bytes, want %r" % (sorted(set(stack.udp_echoed)), ECHO_SIZES))
    check_udp_capture(ctx.capture)


# ---- Multicast and IGMP ----

GROUP = "239.1.1.1"
GROUP_PORT = 7010
GROUP_DATA = b"to the group"
IGMP_V1_QUERY, IGMP_V1_REPORT, IGMP_V2_REPORT, IGMP_LEAVE = 0x11, 0x12, 0x16, 0x17
REPORT_WITHIN = 10.0	# the unsolicited report's delay, and a version-1 query's, at most


def board_igmp(f):
    """A board frame's IGMP message: (type, TTL, group text), or None."""
    if len(f) < 34 or f[6:12] != BOARD_MAC or f[12:14] != b"\x08\x00" or f[23] != 2:
        return None
    ihl = (f[14] & 0xf) * 4
    m = f[14 + ihl:14 + ihl + 8]
    return (m[0], f[22], ".".join(map(str, m[4:8]))) if len(m) == 8 else None


def wait_igmp(link, kind, timeout):
    """Waits for the board's next IGMP message of kind for the group, or Fail."""
    end = time.monotonic() + timeout
    while True:
        f = link.recv(end - time.monotonic())
        if f is None:
            raise Fail("no IGMP message 0x%x for %s from the board within %.0f s" % (kind, GROUP, timeout))
        m = board_igmp(f)
        if m is not None and m[0] == kind and m[2] == GROUP:
            return


def wait_held(boot, link, count):
    """Until the board's count-th "udpx: held" (the tap's frames read meanwhile)."""
    end = time.monotonic() + harness.BOOT_TIMEOUT
    while sum(1 for ln in list(boot.lines) if ln == "udpx: held") < count:
        if boot.done or time.monotonic() > end:
            raise Fail("no hold %d of udpx" % count)
        link.recv(0.1)


def host_v1_query():
    """A version-1 general query (code 0) to 224.0.0.1 from the host's raw socket."""
    msg = struct.pack(">BBH4s", IGMP_V1_QUERY, 0, 0, bytes(4))
    msg = msg[:2] + struct.pack(">H", pystack.checksum(msg)) + msg[4:]
    with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_IGMP) as q:
        q.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("198.51.100.1"))
        q.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        q.sendto(msg, ("224.0.0.1", 0))


MULTICAST_PROGRAMS = ["netcfg", "udpx multicast"]


def multicast_case(ctx):
    net = ctx.tap()
    link = pystack.TapLink(harness.TAP)
    try:
        boot = ctx.start(MULTICAST_PROGRAMS, {}, net)
        # The join's report goes at once, before the hold.
        wait_igmp(link, IGMP_V2_REPORT, harness.BOOT_TIMEOUT)
        wait_igmp(link, IGMP_V2_REPORT, REPORT_WITHIN + 1)
        # Through the chip's perfect filter, then (with 14 more groups) its hash.
        for hold in (1, 2):
            wait_held(boot, link, hold)
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as g:
                g.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("198.51.100.1"))
                g.sendto(GROUP_DATA, (GROUP, GROUP_PORT))
            link.send(pystack.control("done"))
        wait_igmp(link, IGMP_LEAVE, 10)
        # Joined again; held for the query.
        wait_held(boot, link, 3)
        host_v1_query()
        wait_igmp(link, IGMP_V1_REPORT, REPORT_WITHIN + 1)
        link.send(pystack.control("done"))
        lines = boot.finish()
    finally:
        link.close()
    harness.suite_report(lines, MULTICAST_PROGRAMS)
    # At once: before the board's "held", which follows the join.
    frames = harness.read_pcap(ctx.capture)
    kinds = [(board_igmp(f) or (None,))[0] for f in frames]
    held = [i for i, f in enumerate(frames) if f[6:12] == BOARD_MAC and f[14:19] == b"held\0"]
    if IGMP_V2_REPORT not in kinds or not held or kinds.index(IGMP_V2_REPORT) > held[0]:
        raise Fail("no report of the join before the board's first hold")
    dgram = 'udpx: group datagram %d bytes "%s"' % (len(GROUP_DATA), GROUP_DATA.decode())
    want = ["udpx: joined 239.1.1.1 0", dgram, "udpx: joined 14 more groups", dgram, "udpx: left 239.1.1.1 0", "udpx: joined 239.1.1.1 0", "udpx: left 239.1.1.1 0"]
    got = [ln for ln in lines if re.match(r"^udpx: (joined|left|group)", ln)]
    if got != want:
        raise Fail("the transcript\n  %s\nwant\n  %s" % ("\n  ".join(got), "\n  ".join(want)))
    # The capture in order: each message of the board's, and the host's query among them.
    rows = harness.tshark(ctx.capture, ["eth.src", "igmp.type", "ip.ttl", "igmp.maddr", "ip.dst",
                                        "frame.time_relative"], "igmp")
    seq, v2_times = [], []
    for src, kind, ttl, group, dst, t in rows:
        kind = int(kind, 0)
        if src != B:
            if kind == IGMP_V1_QUERY:
                seq.append("query")
            continue
        if ttl != "1":
            raise Fail("IGMP 0x%x from the board with TTL %s, want 1" % (kind, ttl))
        # Every message, leaves too, goes to the group itself.
        if dst != group:
            raise Fail("IGMP 0x%x from the board for %s to %s" % (kind, group, dst))
        if group != GROUP:
            continue
        if kind == IGMP_V2_REPORT:
            v2_times.append(float(t))
        seq.append({IGMP_V2_REPORT: "v2", IGMP_V1_REPORT: "v1", IGMP_LEAVE: "leave"}.get(kind, hex(kind)))
    # v2 twice, the leave, the second join's v2 reports, the query, its v1 answer and
    # nothing after it: under a version-1 router the leave is silent.
    m = re.match(r"^v2 v2 leave (v2 )+query v1$", " ".join(seq))
    if not m:
        raise Fail("IGMP in the capture: %s; want v2 v2 leave v2... query v1" % " ".join(seq))
    if v2_times[1] - v2_times[0] > REPORT_WITHIN:
        raise Fail("the join's second report %.2f s after the first, want at most %.0f"
                   % (v2_times[1] - v2_times[0], REPORT_WITHIN))



# ---- The NFS client against tools/nfsserve ----

NFS_PROGRAMS = ["netcfg", "nfsmnt v2", "nfsmnt v3 slow", "nfsmnt v3"]
NFS_CAPACITY = 8 << 20
NFS_DROPS = 4		# version 3 SETATTR calls the tool drops: the slow mount's chmod


def nfs_tool():
    here = os.path.join(harness.HERE, "..", "..", "tools", "nfsserve")
    sys.path.insert(0, here)
    import tree as nfstree  # noqa: E402 (the tool's own tree: its figures)
    return os.path.join(here, "nfsserve.py"), nfstree


def nfs_statvfs_want(nfstree, export):
    """The statvfs lines nfsmnt prints when the tool serves export: its FSSTAT (version
    3, 512-byte blocks) and STATFS (version 2, 4096-byte blocks) figures."""
    t = nfstree.Tree(NFS_CAPACITY)
    t.load_host(export)
    free = max(0, t.capacity - t.used_bytes())
    ffree = max(0, t.files - len(t.nodes))
    v2 = "nfsmnt: v2 statvfs bsize 512 frsize 4096 blocks %d bfree %d bavail %d files 0 ffree 0 favail 0" % (
        t.capacity // 4096, free // 4096, free // 4096)
    v3 = "nfsmnt: v3 statvfs bsize 512 frsize 512 blocks %d bfree %d bavail %d files %d ffree %d favail %d" % (
        t.capacity // 512, free // 512, free // 512, t.files, ffree, ffree)
    return v2, v3


def nfs_mount_case(ctx):
    """Mounts of the tool's export over UDP, versions 2 and 3, through its frame front
    end on the socket: cable: statvfs equal to the tool's figures, stat and chmod of
    the root; on the mount with timeout 10 tenths and dead threshold 2, the tool drops
    the chmod's SETATTR four times: "not responding" after the third retransmission,
    then "is alive again" (the kernel log's lines, which nfsmnt copies to the console),
    and the chmod succeeds."""
    tool, nfstree = nfs_tool()
    path = ctx.socket_path()
    export = os.path.join(ctx.work, "export")
    os.makedirs(export)
    with open(os.path.join(export, "hello"), "w") as f:
        f.write("hello from the export\n")
    log = open(os.path.join(ctx.work, "nfsserve.log"), "w")
    srv = subprocess.Popen([sys.executable, tool, "--frames", path, "--tree", export,
                            "--capacity", str(NFS_CAPACITY), "--drop", "%d:nfs.3.setattr" % NFS_DROPS,
                            "--verbose"], stdout=log, stderr=subprocess.STDOUT)
    try:
        end = time.monotonic() + 30
        while not os.path.exists(path):
            if srv.poll() is not None or time.monotonic() > end:
                raise Fail("nfsserve did not bind %s" % path)
            time.sleep(0.05)
        boot = ctx.start(NFS_PROGRAMS, {}, "socket:" + path)
        lines = boot.finish()
    finally:
        srv.terminate()
        srv.wait(10)
        log.close()
    harness.suite_report(lines, NFS_PROGRAMS)
    v2, v3 = nfs_statvfs_want(nfstree, export)
    failures = []
    for want in (v2, v3):
        if sum(1 for ln in lines if ln == want) != (1 if want is v2 else 2):
            got = [ln for ln in lines if ln.startswith(want[:18])]
            failures.append("want %r, the console has %r" % (want, got))
    # The programs have no terminal: nfsmnt copies the kernel log's reports to the console.
    notr = [i for i, ln in enumerate(lines) if ln == "nfsmnt: log: nfs server 198.51.100.1:/: not responding"]
    alive = [i for i, ln in enumerate(lines) if ln == "nfsmnt: log: nfs server 198.51.100.1:/: is alive again"]
    if len(notr) != 1 or len(alive) != 1 or notr[0] > alive[0]:
        failures.append("want one \"not responding\" then one \"is alive again\", lines %r and %r"
                        % (notr, alive))
    with open(os.path.join(ctx.work, "nfsserve.log")) as f:
        setattrs = sum(1 for ln in f if " 100003.3.setattr " in ln)
    if setattrs < NFS_DROPS + 2:
        failures.append("the tool saw %d version 3 SETATTR calls, want at least %d"
                        % (setattrs, NFS_DROPS + 2))
    if failures:
        raise Fail("; ".join(failures))



NFS_TAP_PROGRAMS = ["netcfg", "nfsmnt v3", "nfsmnt v3 tcp"]


def nfs_tap_case(ctx):
    """Mounts of the tool's export over UDP and TCP, version 3, with its host front end
    on the tap: every RPC segment of the capture decodes as RPC (MOUNT or NFS), none
    malformed; calls have distinct xids and AUTH_UNIX credentials of the caller (root)."""
    net = ctx.tap()
    tool, nfstree = nfs_tool()
    export = os.path.join(ctx.work, "export")
    os.makedirs(export)
    log = open(os.path.join(ctx.work, "nfsserve.log"), "w")
    srv = subprocess.Popen([sys.executable, tool, "--host", "198.51.100.1", "--tree", export,
                            "--capacity", str(NFS_CAPACITY)], stdout=log, stderr=subprocess.STDOUT)
    try:
        time.sleep(1.0)
        if srv.poll() is not None:
            raise Fail("nfsserve exited at start (status %d)" % srv.returncode)
        boot = ctx.start(NFS_TAP_PROGRAMS, {}, net)
        lines = boot.finish()
    finally:
        srv.terminate()
        srv.wait(10)
        log.close()
    harness.suite_report(lines, NFS_TAP_PROGRAMS)
    _, v3 = nfs_statvfs_want(nfstree, export)
    if sum(1 for ln in lines if ln == v3) != 2:
        raise Fail("want %r twice on the console" % v3)
    rows = harness.tshark(ctx.capture, ["frame.number", "rpc.xid", "rpc.msgtyp", "rpc.program",
                                        "rpc.auth.flavor", "rpc.auth.uid", "_ws.malformed"],
                          "udp.port == 635 || udp.port == 2049 || (tcp.port == 2049 && tcp.len > 0)")
    failures = []
    calls = {}
    progs = set()
    for row in rows:
        row += [""] * (7 - len(row))
        num, xid, msgtyp, prog, flavor, uid, bad = row
        if bad:
            failures.append("frame %s malformed" % num)
        if not xid:
            failures.append("frame %s is not RPC" % num)
            continue
        if msgtyp.split(",")[0] == "0":
            for x, p, f, u in zip(xid.split(","), prog.split(","), flavor.split(","), uid.split(",")):
                calls[x] = calls.get(x, 0) + 1
                progs.add(p)
                if f != "1" or u != "0":
                    failures.append("frame %s: call %s with flavor %s uid %s, want AUTH_UNIX 0"
                                    % (num, x, f, u))
    dups = [x for x, n in calls.items() if n > 1]
    if dups:
        failures.append("xids sent more than once: %s" % ", ".join(dups))
    if progs != {"100003", "100005"}:
        failures.append("calls of programs %r, want MOUNT and NFS" % sorted(progs))
    if failures:
        raise Fail("; ".join(failures[:10]))



# The suite's file programs on a mount of the tool's export: version 3 on /mnt, then
# (over UDP) version 2 working in the export's /v2. Each round's unmount finds every node
# of the mount given back. procs runs from the export last: the runner reaps only its
# own children, and procs' orphan, a zombie until the halt, holds the program's node.
def nfs_files_programs(tcp):
    v3 = ["nfsmnt v3 tcp keep" if tcp else "nfsmnt v3 keep", "files /mnt", "tree /mnt",
          "fmaps /mnt"]
    v2 = ["nfsmnt v2 keep", "files /mnt/v2", "tree /mnt/v2", "fmaps /mnt/v2"]
    return ["netcfg"] + v3 + ([] if tcp else ["nfsmnt umount"] + v2) + ["/mnt/procs"]


# Both versions' files, 8 MB each, through the simulated board: well above a plain case.
NFS_FILES_INSNS = 40_000_000_000
NFS_FILES_TIMEOUT = 1200
NFS_EXPORT_TIME = "1700000000.0 1700000000.0 1700000000.0 1700000000.0"


def nfs_export_manifest(ctx):
    """The export the tool serves: /procs (the test root's binary) and an empty /v2.
    The manifest file and the lines the dump must list for them (times left out)."""
    procs = None
    with open(ctx.args.manifest) as f:
        for line in f:
            fields = line.split()
            if fields and fields[0] == "/bin/procs":
                procs = fields[-1]
    if procs is None:
        raise Fail("the test root's manifest has no /bin/procs")
    with open(procs, "rb") as f:
        data = f.read()
    path = os.path.join(ctx.work, "export.manifest")
    with open(path, "w") as f:
        f.write("/ d 0755 0 0 %s 0x0\n" % NFS_EXPORT_TIME)
        f.write("/procs f 0555 0 0 %s 0x0 %s\n" % (NFS_EXPORT_TIME, procs))
        f.write("/v2 d 0755 0 0 %s 0x0\n" % NFS_EXPORT_TIME)
    want = ["/ d 0755 0 0 0x0", "/procs f 0555 0 0 0x0 crc=%08x:%d" % (zlib.crc32(data), len(data)),
            "/v2 d 0755 0 0 0x0"]
    return path, want


def nfs_files_want(base_lines, dirs):
    """The dump's lines after the run: the export's own and, in each directory the
    programs worked in, what tree and fmaps leave (the root suite's golden, moved)."""
    golden = os.path.join(harness.HERE, "..", "boot", "golden", "p5064_root_tree.manifest")
    moved = []
    with open(golden) as f:
        rows = [ln.rstrip("\n") for ln in f if ln.startswith(("/tmp/tree", "/tmp/mapped "))]
    for d in dirs:
        moved += [d.rstrip("/") + ln[len("/tmp"):] for ln in rows]
    return sorted(base_lines + moved)


NFS_TIMES = re.compile(r"^(\S+ \S+ \S+ \S+ \S+) \S+ \S+ \S+ \S+ (.*)$")


def nfs_untimed(line):
    m = NFS_TIMES.match(line)
    return m.group(1) + " " + m.group(2) if m else line


def nfs_check_dump(dump, want):
    """The tool's dumped manifest against the expected listing, line by line."""
    with open(dump, encoding="latin-1") as f:
        got = sorted(nfs_untimed(ln.rstrip("\n")) for ln in f if ln.startswith("/"))
    if got != want:
        extra = [g for g in got if g not in want]
        missing = [w for w in want if w not in got]
        raise Fail("the export after the run differs: not expected %r; missing %r" % (extra, missing))


def nfs_files_case(tcp):
    """files, tree, fmaps and procs on a mount of the tool's export: over UDP version 3
    and then version 2 through the frame front end on the socket: cable, or over TCP
    version 3 with the host front end on the tap. After the halt the tool's dumped
    manifest must list exactly the export and what the programs leave."""
    def run(ctx):
        net = ctx.tap() if tcp else None
        tool, _ = nfs_tool()
        manifest, base = nfs_export_manifest(ctx)
        dump = os.path.join(ctx.work, "export.dump")
        path = ctx.socket_path()
        front = ["--host", "198.51.100.1"] if tcp else ["--frames", path]
        log = open(os.path.join(ctx.work, "nfsserve.log"), "w")
        srv = subprocess.Popen([sys.executable, tool, *front, "--manifest", manifest,
                                "--dump-manifest", dump], stdout=log, stderr=subprocess.STDOUT)
        programs = nfs_files_programs(tcp)
        try:
            end = time.monotonic() + 30
            while True:
                if srv.poll() is not None or time.monotonic() > end:
                    raise Fail("nfsserve did not start (see its log)")
                with open(os.path.join(ctx.work, "nfsserve.log")) as f:
                    if f.read().startswith("nfsserve: serving"):
                        break
                time.sleep(0.05)
            boot = ctx.start(programs, {}, net or "socket:" + path, max_insns=NFS_FILES_INSNS)
            lines = boot.finish(NFS_FILES_TIMEOUT)
        finally:
            srv.terminate()
            srv.wait(30)
            log.close()
        harness.suite_report(lines, programs)
        nfs_check_dump(dump, nfs_files_want(base, ["/"] if tcp else ["/", "/v2"]))
        if tcp:
            # Every NFS call went over the stream (the handle alone comes over UDP).
            udp = harness.tshark(ctx.capture, ["frame.number"], "udp.port == 2049")
            stream = harness.tshark(ctx.capture, ["frame.number"], "tcp.port == 2049 && tcp.len > 0")
            if udp or len(stream) < 100:
                raise Fail("NFS over UDP in %d frames, over TCP in %d" % (len(udp), len(stream)))
    return run


# ---- TCP ----

# The board's SYN: MSS 1460, NOP, window shift 0, SACK permitted and two NOPs (SACK is on
# by default), NOP, NOP, timestamps (kind 8, 10 bytes).
SYN_OPTIONS = bytes.fromhex("020405b401030300040201010101080a")
FULL_SEGMENT = 1460 - 12	# the MSS less the timestamp option


def tcp_segments(capture):
    """The capture's TCP segments: (time, source, flags, seq, ack, window, options, data
    length), the time in simulated seconds."""
    import struct as st
    with open(capture, "rb") as f:
        data = f.read()
    out, off = [], 24
    while off + 16 <= len(data):
        sec, frac, caplen = st.unpack_from("<III", data, off)
        f = data[off + 16:off + 16 + caplen]
        off += 16 + caplen
        if len(f) < 54 or f[12:14] != b"\x08\x00" or f[23] != 6:
            continue
        ihl = (f[14] & 0xf) * 4
        total = st.unpack(">H", f[16:18])[0]
        t = f[14 + ihl:14 + total]
        hlen = (t[12] >> 4) * 4
        seq, ack = st.unpack(">II", t[4:12])
        # Nanosecond stamps (the simulator's capture).
        out.append((sec + frac / 1e9, ".".join(map(str, f[26:30])), t[13], seq, ack,
                    st.unpack(">H", t[14:16])[0], t[20:hlen], len(t) - hlen))
    return out


def check_tcp_capture(capture, exchanged=True):
    """The board's SYNs carry exactly the options of SYN_OPTIONS and a timestamp; its full
    data segments FULL_SEGMENT bytes."""
    segs = tcp_segments(capture)
    board = [s for s in segs if s[1] == BOARD_ADDR]
    syns = [s for s in board if s[2] & 0x02]
    if not syns:
        raise Fail("no SYN from the board in the capture")
    for s in syns:
        if len(s[6]) != len(SYN_OPTIONS) + 8 or s[6][:len(SYN_OPTIONS)] != SYN_OPTIONS:
            raise Fail("the board's SYN options %s, want %s and the timestamp words" % (
                s[6].hex(), SYN_OPTIONS.hex()))
    if exchanged:
        sizes = [s[7] for s in board if s[7]]
        full = sum(1 for n in sizes if n == FULL_SEGMENT)
        # 1 MiB in full segments but for the writes' tails.
        if max(sizes) != FULL_SEGMENT or full < (1 << 20) // FULL_SEGMENT * 3 // 4:
            raise Fail("the board's data segments: largest %d, %d of %d bytes; want %d-byte "
                       "segments" % (max(sizes), full, FULL_SEGMENT, FULL_SEGMENT))
    return segs


def check_server_results(servers, ports):
    if servers.errors:
        raise Fail("host server: " + "; ".join(servers.errors))
    for port in ports:
        if servers.results.get(port) != ["ok"]:
            raise Fail("the host's server on %d: %r, want one ok" % (port, servers.results.get(port)))


def check_lines(lines, prefix, want):
    got = [ln for ln in lines if ln.startswith(prefix)]
    if got != want:
        raise Fail("the transcript\n  %s\nwant\n  %s" % ("\n  ".join(got), "\n  ".join(want)))


EXCHANGE_LINES = ["tcpx: exchange sent 1048576 received 1048576"]
HALFCLOSE_LINES = ["tcpx: halfclose sent 65536 received 262144"]
RESET_LINES = ["tcpx: reset by the server: read -1 errno 54", "tcpx: close with linger 0: 0",
               "tcpx: connect to 7009: errno 61"]
TCP_PROGRAMS = ["netcfg", "tcpx exchange", "tcpx halfclose", "tcpx resets"]


def serve_while(stack, stop):
    while not stop.is_set():
        stack.serve(0.05)


def tcp_run(ctx, tap, programs, rules=(), probes_seen=None):
    """Boots programs with the host's servers (tcp_peer.py) on the host's stack over the
    tap, through relay.py when frames are to be dropped by rules, or on pystack's
    scripted TCP over the socket: cable: the console lines and the servers."""
    path = ctx.socket_path()
    cable = stop = serving = None
    if tap:
        net = ctx.tap()
        servers = tcp_peer.Servers()
        if rules:
            cable = relay.Relay(path, harness.TAP, rules)
            net = "socket:" + path
        dropper = cable and cable.dropper
    else:
        link = pystack.SocketLink(path)
        stack = pystack.Stack(link)
        tcp = pystack.Tcp(stack)
        tcp.drop = dropper = relay.Dropper(rules)
        servers = tcp_peer.Servers(tcp=tcp)
        stop = threading.Event()
        serving = Peer(serve_while, stack, stop)
        net = "socket:" + path
    servers.probes_seen = probes_seen
    try:
        boot = ctx.start(programs, {}, net)
        lines = boot.finish()
    finally:
        servers.stop()
        if cable is not None:
            cable.stop()
        if stop is not None:
            stop.set()
            serving.result(10)
            link.close()
    harness.suite_report(lines, programs)
    if dropper is not None and dropper.rules:
        raise Fail("the cable never met %r" % dropper.rules)
    return lines, servers


def tcp_case(tap):
    def run(ctx):
        lines, servers = tcp_run(ctx, tap, TCP_PROGRAMS)
        check_lines(lines, "tcpx: ", EXCHANGE_LINES + HALFCLOSE_LINES + RESET_LINES)
        check_server_results(servers, [7001, 7002, 7003, 7004])
        check_tcp_capture(ctx.capture)
    return run


ZEROWIN_PROGRAMS = ["netcfg", "tcpx zerowin"]
PERSIST_FIRST = 5.0	# the persist timer's floor, simulated seconds


def zerowin_case(tap):
    return lambda ctx: zerowin_checks(ctx, *tcp_run(ctx, tap, ZEROWIN_PROGRAMS,
                                                    probes_seen=lambda: len(window_probes(ctx.capture)[1])))


def window_probes(capture):
    """The capture's segments, when the host's zero window acknowledged all the board had
    sent (None before it), and the board's data segments after it."""
    segs = tcp_segments(capture) if os.path.exists(capture) else []
    sent_end, closed = 0, None
    for t, src, flags, seq, ack, win, _, dlen in segs:
        if src == BOARD_ADDR:
            sent_end = max(sent_end, seq + dlen) if sent_end else seq + dlen
        elif win == 0 and sent_end and ack == sent_end:
            closed = t
            break
    if closed is None:
        return segs, [], None
    return segs, [s for s in segs if s[1] == BOARD_ADDR and s[0] > closed and s[7]], closed


def zerowin_checks(ctx, lines, servers):
    check_lines(lines, "tcpx: ", ["tcpx: zerowin sent 262144, the server took 262144"])
    check_server_results(servers, [tcp_peer.ZEROWIN_PORT])
    check_tcp_capture(ctx.capture, exchanged=False)
    # The window closes with the host's zero window acknowledging all the board sent.
    _, probes, closed = window_probes(ctx.capture)
    if closed is None:
        raise Fail("no zero window from the host acknowledging all the board had sent")
    if not probes or probes[0][7] != 1:
        raise Fail("the board's first segment after the window closed: %r, want a one-byte probe"
                   % (probes[:1],))
    # One clock tick either way.
    first = probes[0][0] - closed
    if abs(first - PERSIST_FIRST) > 0.02:
        raise Fail("the first window probe %.3f s after the window closed, want %.1f"
                   % (first, PERSIST_FIRST))
    flagged = harness.tshark(ctx.capture, ["tcp.len"],
                             "tcp.analysis.zero_window_probe && ip.src == %s" % BOARD_ADDR)
    if len(flagged) < 2 or any(r != ["1"] for r in flagged):
        raise Fail("tshark found the board's window probes %r, want at least two of one byte"
                   % flagged)


LOSS_PROGRAMS = ["netcfg", "tcpx exchange"]
BOARD_LOST, HOST_LOST = 300000, 500000	# the stream bytes whose segments are dropped
SYN_REXMT = 6.0		# the first retransmission's timeout: 12 slow ticks


def lossy_exchange(ctx, tap, rules):
    """tcpx exchange over a cable dropping what the rules name: the capture's segments."""
    lines, servers = tcp_run(ctx, tap, LOSS_PROGRAMS, rules)
    check_lines(lines, "tcpx: ", EXCHANGE_LINES)
    check_server_results(servers, [tcp_peer.EXCHANGE_PORT])
    return check_tcp_capture(ctx.capture)


def carrying(byte):
    """A tshark filter for the segments carrying stream byte (relative sequence numbers
    count the SYN as 0)."""
    return "tcp.seq <= %d && tcp.seq + tcp.len > %d && tcp.len > 0" % (byte + 1, byte + 1)


def loss_case(tap):
    def run(ctx):
        if tap:
            # Recovery by duplicate acknowledgements on both sides: with SACK the host's
            # stack resends on the first acknowledgement that reports the hole (the SACK
            # recovery is a case of its own).
            harness.write_proc("/proc/sys/net/ipv4/tcp_sack", "0")
        loss_checks(ctx, lossy_exchange(ctx, tap, ["board:%d" % BOARD_LOST, "host:%d" % HOST_LOST]))
    return run


def loss_checks(ctx, segs):
    fields = ["frame.number", "tcp.analysis.retransmission", "tcp.analysis.fast_retransmission"]
    # The board's segment is in the capture twice (it was dropped beyond it), the resend
    # after three duplicate acknowledgements and no timeout.
    # (A host slow to answer may draw later resends too, but the first is the fast one.)
    sent = harness.tshark(ctx.capture, fields, "ip.src == %s && %s" % (BOARD_ADDR, carrying(BOARD_LOST)))
    if len(sent) < 2 or sent[1][2] != "1":
        raise Fail("the board's segments carrying byte %d: %r, want the original and a fast "
                   "retransmission" % (BOARD_LOST, sent))
    # The host's was dropped before the board's cable: its resends only are in the capture.
    resent = harness.tshark(ctx.capture, fields, "ip.src == 198.51.100.1 && %s" % carrying(HOST_LOST))
    if not resent:
        raise Fail("the host's segment carrying byte %d never reached the board" % HOST_LOST)
    dups = harness.tshark(ctx.capture, ["frame.number"],
                          "ip.src == %s && tcp.analysis.duplicate_ack && frame.number < %s"
                          % (BOARD_ADDR, resent[0][0]))
    if len(dups) < 3:
        raise Fail("%d duplicate acknowledgements from the board before the host's resend, "
                   "want at least 3" % len(dups))


def synloss_case(tap):
    return lambda ctx: synloss_checks(lossy_exchange(ctx, tap, ["board:syn"]))


def synloss_checks(segs):
    syns = [s[0] for s in segs if s[1] == BOARD_ADDR and s[2] & 0x02]
    if len(syns) != 2:
        raise Fail("%d SYNs from the board, want the lost one and its resend" % len(syns))
    if abs(syns[1] - syns[0] - SYN_REXMT) > 0.02:
        raise Fail("the second SYN %.3f s after the first, want %.1f" % (syns[1] - syns[0], SYN_REXMT))


# The board's server (tcpd): one client alone, then four at once while tcpd serves one at
# a time (its backlog 2 admits three waiting: (3 * 2) / 2).
SERVER_PROGRAMS = ["netcfg", "tcpd sysctl", "tcpd serve 5"]
SERVER_LINES = ["tcpd: net.inet.tcp.mssdflt 512", "tcpd: net.inet.tcp.mssdflt = 31: -1 errno 22",
                "tcpd: net.inet.tcp.sack.enable 1",
                "tcpd: listening on 198.51.100.2:7002 backlog 2"] + [
    "tcpd: connection %d received 1048576 sent 1048576" % n for n in range(1, 6)]
SYNACK_RESEND = 3.0	# the SYN cache's first resend, seconds after the first SYN-ACK
# MSS 1460, a NOP and window shift 0, the timestamps, SACK permitted and two NOPs.
SYNACK_HEAD, SYNACK_TAIL = bytes.fromhex("020405b4010303000101080a"), bytes.fromhex("04020101")


def check_synacks(segs):
    """Every SYN-ACK of the board: exactly SYNACK_HEAD, its timestamp (echoing the SYN's),
    SYNACK_TAIL; one for each client SYN."""
    syns = {s[3]: s for s in segs if s[1] != BOARD_ADDR and s[2] & 0x12 == 0x02}
    acks = [s for s in segs if s[1] == BOARD_ADDR and s[2] & 0x12 == 0x12]
    if len(acks) < 5:
        raise Fail("%d SYN-ACKs from the board, want one for each of the 5 clients" % len(acks))
    for s in acks:
        o = s[6]
        if len(o) != 24 or o[:12] != SYNACK_HEAD or o[20:] != SYNACK_TAIL:
            raise Fail("the board's SYN-ACK options %s, want %s, the timestamps, %s" % (
                o.hex(), SYNACK_HEAD.hex(), SYNACK_TAIL.hex()))
        syn = syns.get((s[4] - 1) & 0xffffffff)
        if syn is None:
            raise Fail("a SYN-ACK acknowledging %d answers no SYN of the capture" % s[4])
        tsval = pystack.tcp_options(syn[6])[1]
        if o[16:20] != struct.pack(">I", tsval):
            raise Fail("the SYN-ACK echoes %s, want the SYN's timestamp %08x" % (o[16:20].hex(), tsval))


def server_case(tap):
    def run(ctx):
        path = ctx.socket_path()
        stop = serving = None
        if tap:
            net = ctx.tap()
            clients = tcp_peer.Clients()
        else:
            link = pystack.SocketLink(path)
            stack = pystack.Stack(link)
            clients = tcp_peer.Clients(tcp=pystack.Tcp(stack))
            stop = threading.Event()
            serving = Peer(serve_while, stack, stop)
            net = "socket:" + path

        def drive():
            clients.run(1)
            clients.run(4)
        driver = Peer(drive)
        try:
            boot = ctx.start(SERVER_PROGRAMS, {}, net)
            lines = boot.finish()
        finally:
            if stop is not None:
                stop.set()
                serving.result(10)
                link.close()
        driver.result(30)
        harness.suite_report(lines, SERVER_PROGRAMS)
        check_lines(lines, "tcpd: ", SERVER_LINES)
        if clients.results != ["ok"] * 5:
            raise Fail("the host's clients: %r, want 5 ok" % clients.results)
        check_synacks(tcp_segments(ctx.capture))
    return run


FLOOD_PROGRAMS = ["netcfg", "tcpd flood"]
FLOOD_SYNS = 300
FLOOD_PORTS = range(20000, 20000 + FLOOD_SYNS)
PCB_LINE = re.compile(r"tcpd: pcb proto 6 state (\d+) ([\d.]+):(\d+) ([\d.]+):(\d+)$")


def flood():
    """FLOOD_SYNS SYNs from the host's address, one from each of FLOOD_PORTS, through a raw
    socket: the host's stack answers the board's SYN-ACKs to them with resets."""
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_TCP)
    try:
        src, dst = socket.inet_aton(tcp_peer.HOST), socket.inet_aton(tcp_peer.BOARD)
        for port in FLOOD_PORTS:
            seg = pystack.tcp_segment(src, dst, port, tcp_peer.BOARD_PORT, port * 7919, 0, 0x02,
                                      65535, struct.pack(">BBH", 2, 4, 1460))
            s.sendto(seg, (tcp_peer.BOARD, 0))
            # Paced: a burst overruns the board's receive ring, and a reset lost there
            # leaves its entry to be resent.
            time.sleep(0.005)
    finally:
        s.close()


def flood_case(ctx):
    net = ctx.tap()
    clients = tcp_peer.Clients()

    flooded = threading.Event()

    def flood_then_release():
        try:
            flood()
        finally:
            flooded.set()

    def drive():
        clients.run(1)
        # The second client's exchange ends only after the flood.
        clients.hold = flooded
        flooding = Peer(flood_then_release)
        clients.run(1)
        flooding.result(30)
    driver = Peer(drive)
    boot = ctx.start(FLOOD_PROGRAMS, {}, net)
    lines = boot.finish()
    driver.result(30)
    harness.suite_report(lines, FLOOD_PROGRAMS)
    if clients.results != ["ok"] * 2:
        raise Fail("the host's clients: %r, want 2 ok" % clients.results)
    # The listener and the second client's connection (its side shut down), nothing else.
    pcbs = sorted(PCB_LINE.match(ln).groups() for ln in lines
                  if ln.startswith("tcpd: pcb ") and PCB_LINE.match(ln))
    listener = ("1", tcp_peer.BOARD, str(tcp_peer.BOARD_PORT), "0.0.0.0", "0")
    if "tcpd: pcblist 2 records" not in lines or len(pcbs) != 2 or pcbs[0] != listener or \
            pcbs[1][:4] != ("5", tcp_peer.BOARD, str(tcp_peer.BOARD_PORT), tcp_peer.HOST):
        raise Fail("net.inet.tcp.pcblist: %r, want the listener and one connection in "
                   "CLOSE_WAIT" % [ln for ln in lines if ln.startswith("tcpd: pcb")])
    segs = tcp_segments(ctx.capture)
    answers = {}
    for seg in segs:
        if seg[1] == BOARD_ADDR and seg[2] & 0x12 == 0x12:
            answers.setdefault(seg[4], []).append(seg[0])
    # Each flood SYN's sequence (port * 7919) acknowledged by one SYN-ACK at most, and
    # none again: the host's resets removed them.
    flooded = [answers.get((p * 7919 + 1) & 0xffffffff, []) for p in FLOOD_PORTS]
    answered = [t for t in flooded if t]
    again = [t for t in answered if len(t) > 1]
    if len(answered) < FLOOD_SYNS // 2 or again:
        raise Fail("%d of the %d flood SYNs answered, %d more than once, want most answered "
                   "once" % (len(answered), FLOOD_SYNS, len(again)))
    last = max(t[0] for t in answered)
    if segs[-1][0] < last + SYNACK_RESEND + 0.5:
        raise Fail("the capture ends %.1f s after the last flood SYN-ACK, want past %.1f s" % (
            segs[-1][0] - last, SYNACK_RESEND))
    resets = sum(1 for seg in segs if seg[1] == tcp_peer.HOST and seg[2] & 0x04)
    if resets < len(answered):
        raise Fail("%d resets from the host for %d flood SYN-ACKs" % (resets, len(answered)))


# The board's segments and the host's carrying these bytes are dropped once each: two
# segments apart, so that both holes are in one flight whatever the windows were then
# (further apart, the second loss can come when the first recovery has left the board
# too few segments behind it to draw three duplicate ACKs, and its timeout is right).
SACK_LOST = SACK_HOST_LOST = (300000, 303000)
SACK_DUP = 100000		# the host's segment carrying it passed on twice
SACK_RESEND_WITHIN = 0.2	# simulated seconds from the host's ACK to the board's resend


def sack_blocks(opts):
    """The SACK option's blocks of an option list, as (left, right) pairs."""
    i, out = 0, []
    while i < len(opts):
        kind = opts[i]
        if kind == 0:
            break
        if kind == 1:
            i += 1
            continue
        if i + 1 >= len(opts) or opts[i + 1] < 2:
            break
        n = opts[i + 1]
        if kind == 5:
            out = [struct.unpack(">II", opts[j:j + 8]) for j in range(i + 2, i + n - 7, 8)]
        i += n
    return out


def sack_case(ctx):
    harness.write_proc("/proc/sys/net/ipv4/tcp_sack", "1")
    rules = ["board:%d" % b for b in SACK_LOST] + ["host:%d" % b for b in SACK_HOST_LOST] + [
        "dup:host:%d" % SACK_DUP]
    segs = lossy_exchange(ctx, True, rules)
    syn = [x for x in segs if x[1] == BOARD_ADDR and x[2] & 0x02][0]
    synack = [x for x in segs if x[1] != BOARD_ADDR and x[2] & 0x12 == 0x12][0]
    b_isn, h_isn = syn[3], synack[3]

    def rel(seq, isn):
        return (seq - isn - 1) & 0xffffffff

    board = [x for x in segs if x[1] == BOARD_ADDR]
    host = [x for x in segs if x[1] != BOARD_ADDR]
    # Board to host: each lost segment again, soon after a host ACK with SACK blocks.
    if not any(sack_blocks(x[6]) for x in host):
        raise Fail("no SACK block in the host's acknowledgements")
    resends = []
    for byte in SACK_LOST:
        carrying_ = [x for x in board if x[7] and rel(x[3], b_isn) <= byte < rel(x[3], b_isn) + x[7]]
        if len(carrying_) < 2:
            raise Fail("the board's segment carrying byte %d: %d in the capture, want the "
                       "lost one and its resend" % (byte, len(carrying_)))
        t = carrying_[1][0]
        asked = [x for x in host if x[0] <= t and sack_blocks(x[6])]
        if not asked or t - asked[-1][0] > SACK_RESEND_WITHIN:
            raise Fail("the board resent byte %d %.3f s after the host's last SACK, want "
                       "within %.1f s" % (byte, t - asked[-1][0] if asked else -1, SACK_RESEND_WITHIN))
        resends.append(t)
    # One recovery: between the two resends no host ACK covered all the board had sent
    # before the first (which would have ended it).
    recover = max(rel(x[3], b_isn) + x[7] for x in board if x[0] < resends[0] and x[7])
    ended = [x for x in host if resends[0] <= x[0] < resends[1] and rel(x[4], b_isn) >= recover]
    if ended:
        raise Fail("the host acknowledged byte %d at %.3f s, between the board's resends: "
                   "two recoveries" % (rel(ended[0][4], b_isn), ended[0][0]))
    # Host to board: two blocks, newest first; the duplicate's D-SACK below the ACK.
    acks = [(rel(x[4], h_isn), [(rel(a, h_isn), rel(b, h_isn)) for a, b in sack_blocks(x[6])])
            for x in board if x[2] & 0x10]
    lo, hi = SACK_HOST_LOST
    two = [bl for a, bl in acks if a <= lo and len(bl) >= 2 and bl[0][0] > hi and
           lo < bl[1][0] and bl[1][1] <= hi]
    if not two:
        raise Fail("no ACK of the board with both blocks, the one above byte %d first: %r" % (
            hi, [x for x in acks if x[1]][:12]))
    dsack = [(a, bl) for a, bl in acks if bl and bl[0][1] <= a and bl[0][0] <= SACK_DUP < bl[0][1]]
    if not dsack:
        raise Fail("no D-SACK block for byte %d in the board's ACKs" % SACK_DUP)


# ---- Reverse ARP ----

RARP_FIELDS = ["eth.dst", "eth.src", "eth.type", "arp.hw.type", "arp.proto.type", "arp.hw.size",
               "arp.proto.size", "arp.opcode", "arp.src.hw_mac", "arp.src.proto_ipv4",
               "arp.dst.hw_mac", "arp.dst.proto_ipv4", "frame.len", "frame.time_relative"]
RARP_TRIES = 20		# requests before the asker gives up
RARP_GAP = 0.5		# seconds of simulated time between them
F = pystack.mac_text(FOREIGN_MAC)


def revarp_result(ctx, lines):
    """The image's result (status, server, address, requests it counted) and the reverse
    requests and replies in the capture; the requests checked against the standard form
    (broadcast from tlp0, hardware type 1, IPv4, sizes 6 and 4, operation 3, tlp0's link
    address as both hardware addresses, no protocol addresses, a 60-byte frame) and
    counted."""
    if not any(re.match(r"^1 passed, 0 failed$", ln) for ln in lines):
        raise Fail("no \"1 passed, 0 failed\"")
    m = next((re.match(r"^revarp: (\d+) server (\S+) me (\S+) requests (\d+)$", ln)
              for ln in lines if ln.startswith("revarp: ") and ln != "revarp: asking"), None)
    if m is None:
        raise Fail("no result line")
    rc, server, me, sent = int(m.group(1)), m.group(2), m.group(3), int(m.group(4))
    rows = harness.tshark(ctx.capture, RARP_FIELDS, "eth.type == 0x8035")
    requests = [r for r in rows if r[7] == "3"]
    replies = [r for r in rows if r[7] == "4"]
    want_request = ["ff:ff:ff:ff:ff:ff", B, "0x8035", "1", "0x0800", "6", "4", "3",
                    B, "0.0.0.0", B, "0.0.0.0", "60"]
    for r in requests:
        if r[:13] != want_request:
            raise Fail("reverse request %s, not %s" % (r[:13], want_request))
    if len(requests) != sent:
        raise Fail("%d requests in the capture, the board counted %d" % (len(requests), sent))
    if replies and rows.index(replies[-1]) < rows.index(requests[0]):
        raise Fail("a reverse reply before the first request")
    return (rc, server, me, sent), requests, replies


def revarp_case(answer):
    """The reverse-ARP image on tlp0 over the socket: cable: pystack's reverse-ARP server
    (a reply for another link address first, ignored; then server .1 gives .2), or nobody
    (20 requests half a second apart, 51). The requests and replies are read back from
    the capture."""
    def run(ctx):
        path = ctx.socket_path()
        link = pystack.SocketLink(path)
        stack = pystack.Stack(link)
        if answer:
            stack.rarp = {BOARD_MAC: pystack.BOARD_IP}
            stack.rarp_decoy = True
        boot = ctx.start([], {}, "socket:" + path)
        while not boot.done:
            stack.serve(0.05)
        lines = boot.finish()
        link.close()
        (rc, server, me, sent), requests, replies = revarp_result(ctx, lines)
        if answer:
            if (rc, server, me) != (0, "198.51.100.1", "198.51.100.2"):
                raise Fail("revarpwhoarewe gave %d, server %s, me %s" % (rc, server, me))
            # The decoy answers the first request; each later one gets the real answer
            # (the board may ask again before the first answer arrives).
            if stack.rarp_requests != len(requests):
                raise Fail("%d requests in the capture, %d seen by the server"
                           % (len(requests), stack.rarp_requests))
            decoy = [B, P, "0x8035", "1", "0x0800", "6", "4", "4", P, "198.51.100.1", F,
                     "198.51.100.99", "60"]
            real = [B, P, "0x8035", "1", "0x0800", "6", "4", "4", P, "198.51.100.1", B,
                    "198.51.100.2", "60"]
            got = [r[:13] for r in replies]
            if len(got) < 2 or got[0] != decoy or any(g != real for g in got[1:]):
                raise Fail("reverse replies %s, not %s then %s" % (got, decoy, real))
            if len(requests) < 2:
                raise Fail("one request: the foreign reply was taken")
        else:
            if (rc, server, me, len(requests)) != (51, "0.0.0.0", "0.0.0.0", RARP_TRIES):
                raise Fail("no server: %d, server %s, me %s, %d requests" % (rc, server, me, len(requests)))
            times = [float(r[13]) for r in requests]
            gaps = [b - a for a, b in zip(times, times[1:])]
            # A timeout of hz / 2 ticks: half a second, a tick or so either way.
            if any(not RARP_GAP - 0.02 <= g <= RARP_GAP + 0.02 for g in gaps):
                raise Fail("requests not half a second apart: %s" % ["%.3f" % g for g in gaps])
            if replies:
                raise Fail("reverse replies where nobody serves: %s" % replies)
    return run

def start_rarpd(ctx):
    """The host's reverse-ARP daemon on vtap0, in a mount namespace of its own whose /etc
    has the case's ethers over the machine's (an overlay: nothing is written to the real
    /etc); its image check off. Skip where it is not installed or cannot run."""
    exe = shutil.which("rarpd") or ("/usr/sbin/rarpd" if os.path.exists("/usr/sbin/rarpd") else None)
    if exe is None:
        raise Skip("rarpd is not installed (tools/setup.sh installs it)")
    upper, work = os.path.join(ctx.work, "etc-upper"), os.path.join(ctx.work, "etc-work")
    os.makedirs(upper)
    os.makedirs(work)
    with open(os.path.join(upper, "ethers"), "w") as f:
        f.write("%s 198.51.100.2\n" % B)
    log = open(os.path.join(ctx.work, "rarpd.log"), "w+")
    script = ('mount -t overlay overlay -o lowerdir=/etc,upperdir="$1",workdir="$2" /etc || exit 77\n'
              'exec "$3" -e -d %s\n' % harness.TAP)
    proc = subprocess.Popen(["unshare", "-m", "sh", "-c", script, "sh", upper, work, exe],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    # Up when it has listed the tap's address.
    end = time.monotonic() + 10
    while time.monotonic() < end:
        log.seek(0)
        text = log.read()
        if "198.51.100.1/24 on %s" % harness.TAP in text:
            return proc, log
        if proc.poll() is not None:
            log.seek(0)
            raise Skip("rarpd cannot run here (status %d): %s" % (proc.returncode, log.read().strip()[-300:]))
        time.sleep(0.05)
    proc.kill()
    proc.wait()
    raise Fail("rarpd did not come up: %s" % text.strip()[-300:])


def revarp_host_case(ctx):
    """The reverse-ARP image on tlp0 over the tap against the host's rarpd: server .1 (the
    tap) gives .2 from the case's ethers; each reply read back from the capture."""
    net = ctx.tap()
    rarpd, log = start_rarpd(ctx)
    try:
        boot = ctx.start([], {}, net)
        lines = boot.finish()
    finally:
        rarpd.kill()
        rarpd.wait()
        log.seek(0)
        sys.stdout.write(log.read())
        log.close()
    m, requests, replies = revarp_result(ctx, lines)
    rc, server, me, sent = m
    if (rc, server, me) != (0, "198.51.100.1", "198.51.100.2"):
        raise Fail("revarpwhoarewe gave %d, server %s, me %s" % (rc, server, me))
    real = [B, P, "0x8035", "1", "0x0800", "6", "4", "4", P, "198.51.100.1", B, "198.51.100.2"]
    got = [r[:12] for r in replies]
    if not got or any(g != real for g in got) or len(got) > len(requests):
        raise Fail("rarpd's replies %s, not %s for each of %d requests" % (got, real, len(requests)))


class Case:
    def __init__(self, run, needs_tap):
        self.run, self.needs_tap = run, needs_tap


CASES = {
    "revarp_socket": Case(revarp_case(True), False),
    "revarp_none": Case(revarp_case(False), False),
    "revarp_host": Case(revarp_host_case, True),
    "frames_socket": Case(frames_case(False), False),
    "frames_tap": Case(frames_case(True), True),
    "capture_socket": Case(capture_case(False), False),
    "capture_tap": Case(capture_case(True), True),
    "link": Case(link_case(True), True),
    "link_socket": Case(link_case(False), False),
    "ping": Case(ping_case, True),
    "ping_socket": Case(ping_socket_case, False),
    "arp": Case(arp_case(True), True),
    "arp_socket": Case(arp_case(False), False),
    "vlans": Case(vlans_case(True), True),
    "vlans_socket": Case(vlans_case(False), False),
    "vlans_host": Case(vlans_case(True, host_stack=True), True),
    "udp": Case(udp_case, True),
    "udp_socket": Case(udp_socket_case, False),
    "multicast": Case(multicast_case, True),
    "nfs_mount": Case(nfs_mount_case, False),
    "nfs_tap": Case(nfs_tap_case, True),
    "nfs_files": Case(nfs_files_case(False), False),
    "nfs_files_tcp": Case(nfs_files_case(True), True),
    "tcp": Case(tcp_case(True), True),
    "tcp_socket": Case(tcp_case(False), False),
    "tcp_zerowin": Case(zerowin_case(True), True),
    "tcp_zerowin_socket": Case(zerowin_case(False), False),
    "tcp_loss": Case(loss_case(True), True),
    "tcp_loss_socket": Case(loss_case(False), False),
    "tcp_synloss": Case(synloss_case(True), True),
    "tcp_synloss_socket": Case(synloss_case(False), False),
    "tcp_server": Case(server_case(True), True),
    "tcp_server_socket": Case(server_case(False), False),
    "tcp_flood": Case(flood_case, True),
    "tcp_sack": Case(sack_case, True),
}

# The board as the NFS server (nfs_server_cases.py).
import nfs_server_cases  # noqa: E402
for _name, (_run, _tap) in nfs_server_cases.CASES.items():
    CASES[_name] = Case(_run, _tap)

# The packet filter on the board as a router (cases_filter.py).
import cases_filter  # noqa: E402
for _name, (_run, _tap) in cases_filter.CASES.items():
    CASES[_name] = Case(_run, _tap)
# The IPv6 cases (cases_ipv6.py).
import cases_ipv6  # noqa: E402
for _name, (_run, _tap) in cases_ipv6.CASES.items():
    CASES[_name] = Case(_run, _tap)
# IPsec against a host peer that speaks it (cases_ipsec.py).
import cases_ipsec  # noqa: E402
for _name, (_run, _tap) in cases_ipsec.CASES.items():
    CASES[_name] = Case(_run, _tap)
# gif tunnels (cases_gif.py).
import cases_gif  # noqa: E402
for _name, (_run, _tap) in cases_gif.CASES.items():
    CASES[_name] = Case(_run, _tap)
# Address translation on the board as a router (cases_filter_nat.py).
import cases_filter_nat  # noqa: E402
for _name, (_run, _tap) in cases_filter_nat.CASES.items():
    CASES[_name] = Case(_run, _tap)
# The FTP proxy on the board as a router (cases_filter_ftp.py).
import cases_filter_ftp  # noqa: E402
for _name, (_run, _tap) in cases_filter_ftp.CASES.items():
    CASES[_name] = Case(_run, _tap)
# IPv4 over the second serial line, PPP and SLIP (cases_serial.py).
import cases_serial  # noqa: E402
for _name, (_run, _tap) in cases_serial.CASES.items():
    CASES[_name] = Case(_run, _tap)
# NFS leases on one board (cases_nfs_leases.py).
import cases_nfs_leases  # noqa: E402
for _name, (_run, _tap) in cases_nfs_leases.CASES.items():
    CASES[_name] = Case(_run, _tap)
# PC-Card Ethernet cards in the board's sockets (cases_pccard.py).
import cases_pccard  # noqa: E402
for _name, (_run, _tap) in cases_pccard.CASES.items():
    CASES[_name] = Case(_run, _tap)
# Wireless PC-Cards and their access points (cases_pccard_wlan.py).
import cases_pccard_wlan  # noqa: E402
for _name, (_run, _tap) in cases_pccard_wlan.CASES.items():
    CASES[_name] = Case(_run, _tap)
