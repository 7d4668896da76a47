"""Wireless PC-Cards in the board's sockets: the Hermes kinds (wi-lucent, wi-intersil,
wi-symbol) and ray, each with the simulator's access point on its air bridging to the
card's cable.

`pccard_wlan_attach`: two boots (wi-lucent and wi-intersil, wi-symbol and ray); the
cards' console lines compared line by line with what the bus, the socket controller and
the drivers print.

`pccard_wlan_socket`: each kind in socket A with `ssid=vorlix,net=socket:PATH,
net=pcap:CAP,air=AIR`; pystack answers ARP and echo for 198.51.100.1 behind the access
point; the suite's `cardping IF 198.51.100 nwid=vorlix` (ray also `media=0x84`,
infrastructure) gets three replies to 56-byte and three to 1472-byte echoes; the air
capture holds to-DS data frames with the SNAP header from the card's address to the
access point, and tshark reads it without a malformed frame; on the cable capture behind
the access point (`net=pcap:`) every frame from the card is at least 60 bytes, tshark
finds none malformed, and the card's counters moved over the echoes by that capture's
frames each way.

`pccard_wlan_other`: wi-intersil and ray with `ssid=other`: the card asks for vorlix
and never associates: SIOCGIFMEDIA shows no active link and no echo is answered.

`pccard_wlan_tap`: the pairs of the attach case, card A on vtap1 and card B on vtap2
(the harness's namespace; skips, 77, without the rights to the tun device), each card
pinging the host's own stack through its access point, and the host's `ping -c 3` and
`ping -c 3 -s 1472` to each card getting every reply.

`pccard_wlan_host`: the same pairs with `cardping IF NET hold`: the host's pings to the
card, the counters against the cable capture, and the multicast rows of
cases_pccard.host_side (the wireless cards' list filter: 20 of 20 + 20 group frames,
40 with a promiscuous capture open).

`pccard_wlan_unplug`: wi-intersil, wi-symbol and ray in socket A on vtap1 with a timed
removal and reinsertion (`remove=`, `insert=`), `cardping IF NET unplug nwid=vorlix`:
the host streams 1000 UDP datagrams through the access point and the card is pulled out
during the stream: "DEV detached", the interface gone, no panic; the card comes back with
the same attach lines, takes its media word and name again, re-associates (active link)
and gets its address; the mbufs in use are what they were before the stream, and the
host's pings of 56 and 1472 bytes to it are answered. `pccard_wlan_unplug_socket` is the
same over `net=socket:` with pystack streaming and pinging (no tap needed)."""
import os
import re
import shutil
import struct
import subprocess
import time

import harness
from harness import Fail, Skip
import pystack
import cases_pccard

PAIRS = [("wi-lucent", "wi-intersil"), ("wi-symbol", "ray")]

MACS = {"wi-lucent": "00:02:2d:21:22:23", "wi-intersil": "00:09:5b:31:32:33",
        "wi-symbol": "00:a0:f8:41:42:43", "ray": "00:00:8f:12:34:56"}
# The access point's BSSID: 02:00:00 and the card's last three bytes, the last with 0x80 flipped.
DEVS = {"wi-lucent": "wi0", "wi-intersil": "wi0", "wi-symbol": "wi0", "ray": "ray0"}

# Per pair: the lines of the two cards, in order.
EXPECTED = {
    ("wi-lucent", "wi-intersil"): [
        'wi0 at pcmcia0 function 0: <Lucent Technologies, WaveLAN/IEEE, Version 01.01>',
        'pcic0: port 0x400-0x43f',
        'pcmcia0: card irq 9',
        'wi0: 802.11 address 00:02:2d:21:22:23',
        'wi0: using Lucent Technologies, WaveLAN/IEEE',
        'wi0: Lucent Firmware: Station (6.16.1)',
        'wi0: 11b rates: 1Mbps 2Mbps 5.5Mbps 11Mbps',
        'wi1 at pcmcia1 function 0: <INTERSIL, HFA384x/IEEE, Version 01.02>',
        'pcic0: port 0x440-0x47f',
        'pcmcia1: card irq 9',
        'wi1: 802.11 address 00:09:5b:31:32:33',
        'wi1: using RF:PRISM2 MAC:HFA3841 CARD:HWB3163 rev.A',
        'wi1: Intersil Firmware: Primary (1.1.0), Station (1.4.9)',
        'wi1: 11b rates: 1Mbps 2Mbps 5.5Mbps 11Mbps',
    ],
    ("wi-symbol", "ray"): [
        'wi0 at pcmcia0 function 0: <Symbol Technologies, Spectrum24 CF>',
        'pcic0: port 0x400-0x47f',
        'pcmcia0: card irq 9',
        'wi0: 802.11 address 00:a0:f8:41:42:43',
        'wi0: using RF:PRISM2 MAC:HFA3841 CARD:HWB3163 rev.B',
        'wi0: Symbol Firmware: Primary (1.1.0), Station (2.0.11)',
        'wi0: 11b rates: 1Mbps 2Mbps 5.5Mbps 11Mbps',
        'ray0 at pcmcia1 function 0: <RAYLINK, WLAN card, 1.0>',
        'pcmcia1: card irq 9',
        'ray0: firmware version 85',
        'ray0: 802.11 address 00:00:8f:12:34:56',
    ],
}


def bssid(kind):
    b = bytes.fromhex(MACS[kind].replace(":", ""))
    return bytes([0x02, 0x00, 0x00, b[3], b[4], b[5] ^ 0x80])


def card_line(ln):
    word = ln.split(" ", 1)[0].rstrip(":")
    return bool(re.match(r"^(wi|ray)\d+$", word) or ln.startswith("pcic0: port ") or
                ln.startswith("pcic0: memory ") or re.match(r"^pcmcia\d+: card irq ", ln))


def card_lines(lines):
    out = []
    for ln in lines:
        if ln.startswith("root on "):
            break
        if card_line(ln):
            out.append(ln)
    return out


def programs_for(kind, dev, net, nolink=False, hold=False):
    p = "cardping %s %s%s nwid=vorlix" % (dev, net, " hold" if hold else "")
    if kind == "ray":
        p += " media=0x84"
    if nolink:
        p += " nolink"
    return [p]


def attach_case(ctx):
    for (a, b) in PAIRS:
        programs = ["cardping zz0"]
        boot = ctx.start(programs, {}, "none", ["--pccard", "A=" + a, "--pccard", "B=" + b])
        lines = cases_pccard.mended(boot.finish())
        harness.suite_report(lines, programs, may_skip=programs)
        cases_pccard.compare(card_lines(lines), EXPECTED[(a, b)], "%s and %s" % (a, b))


def check_air(air, kind):
    """To-DS data frames with the RFC 1042 header from the card to its access point."""
    frames = harness.read_pcap(air)
    mac = bytes.fromhex(MACS[kind].replace(":", ""))
    snap = b"\xaa\xaa\x03\x00\x00\x00"
    to_ds = [f for f in frames if len(f) >= 32 and f[0] == 0x08 and f[1] & 0x03 == 0x01
             and f[4:10] == bssid(kind) and f[10:16] == mac and f[24:30] == snap]
    if not any(f[30:32] == b"\x08\x00" for f in to_ds):
        raise Fail("%s: no to-DS IPv4 data frame with SNAP from %s in the air capture "
                   "(%d frames)" % (kind, MACS[kind], len(frames)))
    if not any(f[30:32] == b"\x08\x06" for f in to_ds):
        raise Fail("%s: no to-DS ARP frame with SNAP from the card in the air capture" % kind)
    from_ds = [f for f in frames if len(f) >= 24 and f[0] == 0x08 and f[1] & 0x03 == 0x02
               and f[4:10] == mac and f[10:16] == bssid(kind)]
    if not from_ds:
        raise Fail("%s: no from-DS frame to the card in the air capture" % kind)
    if shutil.which("tshark"):
        r = subprocess.run(["tshark", "-r", air, "-Y", "_ws.malformed || _ws.expert.severity >= error"],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise Fail("tshark -r %s: %s" % (air, r.stderr.strip()))
        if r.stdout.strip():
            raise Fail("%s: tshark finds malformed air frames:\n%s" % (kind, r.stdout.strip()))


def ping_over_socket(ctx, kind, ssid, nolink):
    dev = DEVS[kind]
    path = ctx.socket_path() + "." + kind
    air = os.path.join(ctx.work, "air-%s.pcap" % kind)
    link = pystack.SocketLink(path)
    stack = pystack.Stack(link)
    programs = programs_for(kind, dev, "198.51.100", nolink)
    cable = "A=%s,ssid=%s,net=socket:%s,net=pcap:%s,air=%s" % (kind, ssid, path, ctx.capture, air)
    boot = ctx.start(programs, {}, "none", ["--pccard", cable])
    while not boot.done:
        stack.serve(0.05)
    lines = cases_pccard.mended(boot.finish())
    link.close()
    harness.suite_report(lines, programs)
    return lines, air


def socket_case(ctx):
    failures = []
    for kind in ("wi-lucent", "wi-intersil", "wi-symbol", "ray"):
        dev = DEVS[kind]
        lines, air = ping_over_socket(ctx, kind, "vorlix", False)
        want = "cardping: %s 3 of 3 replies, 3 of 3 full-size replies" % dev
        if want not in lines:
            failures.append("%s: no line %r" % (kind, want))
            continue
        try:
            check_air(air, kind)
            # The cable behind the access point: well formed, and the card's counters
            # moved by what crossed it over the echoes.
            cases_pccard.check_capture(ctx.capture, MACS[kind], lines, dev)
        except Fail as e:
            failures.append("%s: %s" % (kind, e))
    if failures:
        raise Fail("; ".join(failures))


def other_case(ctx):
    for kind in ("wi-intersil", "ray"):
        dev = DEVS[kind]
        lines, air = ping_over_socket(ctx, kind, "other", True)
        for want in ("cardping: %s media status 0x1, no active link" % dev,
                     "cardping: %s 0 of 3 replies" % dev):
            if want not in lines:
                raise Fail("%s with ssid=other: no line %r" % (kind, want))
        mac = bytes.fromhex(MACS[kind].replace(":", ""))
        if any(len(f) >= 16 and f[0] == 0x08 and f[1] & 3 == 2 and f[4:10] == mac
               for f in harness.read_pcap(air)):
            raise Fail("%s with ssid=other: the access point sent the card data frames" % kind)


def tap_case(ctx):
    cases_pccard.make_taps()
    failures = []
    for (a, b) in PAIRS:
        devs = [DEVS[a], DEVS[b] if DEVS[b] != DEVS[a] else DEVS[b][:-1] + "1"]
        airs = [os.path.join(ctx.work, "air%s.pcap" % s) for s in "AB"]
        extra, programs = [], []
        for sock, kind, dev, (tap, net), air in zip("AB", (a, b), devs, cases_pccard.TAPS, airs):
            extra += ["--pccard", "%s=%s,net=tap:%s,air=%s" % (sock, kind, tap, air)]
            programs += programs_for(kind, dev, net)
        boot = ctx.start(programs, {}, "none", extra)
        # The host's own pings to each card once its link is up, while the board runs on.
        pings = []
        for kind, dev, (_, net) in zip((a, b), devs, cases_pccard.TAPS):
            try:
                boot.wait_for(r"cardping: %s media status 0x3 active" % dev)
                for size in ("56", "1472"):
                    pings.append((kind, size, harness.run(["ping", "-n", "-c", "3", "-i", "0.2", "-W", "5",
                                                           "-s", size, net + ".2"])))
            except Fail as e:
                failures.append("%s: %s" % (kind, e))
        lines = cases_pccard.mended(boot.finish())
        harness.suite_report(lines, programs)
        cases_pccard.compare(card_lines(lines), EXPECTED[(a, b)], "%s and %s" % (a, b))
        for kind, size, r in pings:
            if "3 packets transmitted, 3 received" not in r.stdout:
                failures.append("%s: the host's ping -s %s: %s" % (kind, size, r.stdout.strip().splitlines()[-2:]))
        for kind, dev, air in zip((a, b), devs, airs):
            line = "cardping: %s 3 of 3 replies, 3 of 3 full-size replies" % dev
            if line not in lines:
                failures.append("%s: no line %r" % (kind, line))
                continue
            try:
                check_air(air, kind)
            except Fail as e:
                failures.append(str(e))
    if failures:
        raise Fail("; ".join(failures))


def host_case(ctx):
    """The pairs of the attach case, card A on vtap1 and card B on vtap2, each through its
    access point: `cardping IF NET hold` joins 01:00:5e:00:00:fb after the link is up;
    the host pings the card (every reply, the counters moved by the cable capture's
    frames), then sends 20 frames to the joined group and 20 to a group not in the
    card's list: the input grows by 20, and by 40 with a promiscuous capture open."""
    cases_pccard.make_taps()
    failures = []
    for (a, b) in PAIRS:
        devs = [DEVS[a], DEVS[b] if DEVS[b] != DEVS[a] else DEVS[b][:-1] + "1"]
        caps = [os.path.join(ctx.work, "host%s.pcap" % s) for s in "AB"]
        airs = [os.path.join(ctx.work, "hostair%s.pcap" % s) for s in "AB"]
        extra, programs = [], []
        for sock, kind, dev, (tap, net), cap, air in zip("AB", (a, b), devs, cases_pccard.TAPS, caps, airs):
            extra += ["--pccard", "%s=%s,net=tap:%s,net=pcap:%s,air=%s" % (sock, kind, tap, cap, air)]
            programs += programs_for(kind, dev, net, hold=True)
        boot = ctx.start(programs, {}, "none", extra)
        try:
            for kind, dev, (tap, net), cap in zip((a, b), devs, cases_pccard.TAPS, caps):
                link = pystack.TapLink(tap)
                try:
                    failures += cases_pccard.host_side(ctx, boot, link, kind, dev, net, cap,
                                                       MACS[kind], DEVS[kind].rstrip("0123456789"))
                finally:
                    link.close()
        finally:
            lines = cases_pccard.mended(boot.finish())
        harness.suite_report(lines, programs)
    if failures:
        raise Fail("; ".join(failures))


# ---- Removal under load ----

# µs of simulated time: the card goes out during the stream and comes back after it.
UNPLUG_AT, REPLUG_AT = cases_pccard.UNPLUG_AT, cases_pccard.REPLUG_AT
UNPLUG_KINDS = ["wi-intersil", "wi-symbol", "ray"]


class Peer:
    def send(self, f):
        """False once the simulator has gone (its end of the socket closed)."""
        try:
            self.link.send(f)
            return True
        except OSError:
            return False


class TapPeer(Peer):
    """The host's own stack on vtap1: it answers ARP, the system ping pings."""

    def __init__(self, tap):
        self.link = pystack.TapLink(tap)

    def serve(self, seconds=0.0):
        time.sleep(seconds)

    def ping(self, addr, size):
        return cases_pccard.host_ping(addr, size)

    def close(self):
        self.link.close()


class SocketPeer(Peer):
    """pystack on the card's socket cable: it answers the card's ARP and echo and sends
    its own echo requests."""

    def __init__(self, path):
        self.link = pystack.SocketLink(path)
        self.stack = pystack.Stack(self.link)
        self.ident = 0x5151

    def serve(self, seconds=0.0):
        # Whatever came within seconds answered, then what is already there.
        while True:
            f = self.link.recv(max(seconds, 0.001))
            if f is None:
                return
            self.stack.frames.append(f)
            try:
                self.stack.handle(f)
            except OSError:
                return
            seconds = 0.0

    def ping(self, addr, size, count=3, timeout=5.0):
        dst = bytes(int(x) for x in addr.split("."))
        got = 0
        for seq in range(count):
            data = bytes((i + seq) & 0xff for i in range(size))
            if not self.send(pystack.padded(self.card + pystack.PEER_MAC + b"\x08\x00" + pystack.ipv4(
                pystack.HOST_IP, dst, 1, pystack.icmp_echo(8, self.ident, seq, data), ident=seq + 1))):
                break
            end = time.monotonic() + timeout
            while time.monotonic() < end and (self.ident, seq, data) not in self.stack.replies:
                self.serve(0.05)
            got += (self.ident, seq, data) in self.stack.replies
        self.ident += 1
        return got

    def close(self):
        self.link.close()


def unplug_one(ctx, kind, peer, cable, net):
    """One card pulled out during the stream and put back: a list of failures."""
    dev = DEVS[kind]
    mac = bytes.fromhex(MACS[kind].replace(":", ""))
    air = os.path.join(ctx.work, "unplug-air-%s.pcap" % kind)
    extra = ["--pccard", "A=%s,%s,air=%s,remove=%d,insert=%d" % (kind, cable, air, UNPLUG_AT, REPLUG_AT)]
    programs = ["cardping %s %s unplug nwid=vorlix%s" % (dev, net, " media=0x84" if kind == "ray" else "")]
    peer.card = mac
    failures = []
    boot = ctx.start(programs, {}, "none", extra)
    try:
        # The socket cable is there once the simulator has connected: serve it meanwhile.
        while not any(ln == "cardping: %s streaming" % dev for ln in cases_pccard.mended(list(boot.lines))):
            if boot.done:
                raise Fail("%s: the card's program ended before the stream" % kind)
            peer.serve(0.05)
        # At least 1000 frames, on until the card has gone.
        sent, gone_at = 0, None
        while sent < cases_pccard.STREAM or gone_at is None:
            if not peer.send(cases_pccard.udp_frame(mac, net, sent)):
                break
            sent += 1
            time.sleep(0.002)
            if sent % 25 == 0:
                peer.serve()
                if gone_at is None and any(ln == "cardping: %s gone" % dev
                                           for ln in cases_pccard.mended(list(boot.lines))):
                    gone_at = sent
            if boot.done or sent > 50 * cases_pccard.STREAM:
                break
        if gone_at is None or gone_at < 25:
            failures.append("%s: the card did not go during the stream (gone after %r of %d frames)" % (
                kind, gone_at, sent))
        print("%s: gone after %s of %d frames" % (kind, gone_at, sent))
        while not any(ln == "cardping: %s held" % dev for ln in cases_pccard.mended(list(boot.lines))):
            if boot.done:
                break
            peer.serve(0.05)
        if not boot.done:
            for size in (56, 1472):
                got = peer.ping(net + ".3", size)
                if got != 3:
                    failures.append("%s: after reinsertion ping -s %d: %d of 3 replies" % (kind, size, got))
        peer.send(cases_pccard.control_to(mac, "done"))
        while isinstance(peer, SocketPeer) and not boot.done:
            peer.serve(0.05)
    finally:
        lines = cases_pccard.mended(boot.finish())
    try:
        harness.suite_report(lines, programs)
    except Fail as e:
        failures.append("%s: %s" % (kind, e))
    crashed = [ln for ln in lines if "panic" in ln or ln.startswith("trap: ") or ln.startswith("Stopped in ")]
    if crashed:
        failures.append("%s: the kernel stopped: %r" % (kind, crashed))
    # From the stream to the hold, besides the program's own lines: the detach, the very
    # lines of the first attach, the interrupt of the enable when the interface comes up
    # again, and no complaint of the kernel's.
    first = card_lines(lines)
    start = lines.index("cardping: %s streaming" % dev)
    held = "cardping: %s held" % dev
    end = lines.index(held) if held in lines else len(lines)
    after = [ln for ln in lines[start:end] if not ln.startswith("cardping: ")]
    # The card can vanish under a command already on its way (a transmission for the
    # stream's port unreachables): the driver's own failure line before the detach is the
    # pull itself, not a fault.
    while after and after[0].startswith(dev + ": ") and dev + " detached" in after:
        print("%s: before the detach: %s" % (kind, after.pop(0)))
    want = [dev + " detached"] + first + ["pcmcia0: card irq 9"]
    if after != want:
        failures.append("%s: after the removal %r, want %r" % (kind, after, want))
    # After it came back: the name again, then the link up before the mbufs are counted.
    back = lines[lines.index("cardping: %s back" % dev):] if "cardping: %s back" % dev in lines else []
    steps = ["cardping: %s network name vorlix" % dev, "cardping: %s media status 0x3 active" % dev,
             "cardping: %s mbufs after " % dev]
    at = [next((i for i, ln in enumerate(back) if ln.startswith(w)), None) for w in steps]
    if None in at or at != sorted(at):
        failures.append("%s: after reinsertion %r, want the lines starting %r in order" % (kind, back, steps))
    before = [ln.split()[-1] for ln in lines if ln.startswith("cardping: %s mbufs before " % dev)]
    after_m = [ln.split()[-1] for ln in lines if ln.startswith("cardping: %s mbufs after " % dev)]
    if not before or before != after_m:
        failures.append("%s: mbufs in use %r then %r" % (kind, before, after_m))
    # The stream reached the card through the access point before it went.
    streamed = [f for f in harness.read_pcap(air) if len(f) >= 24 + 8 + 28 and f[0] == 0x08 and
                f[1] & 3 == 2 and f[4:10] == mac and f[30:32] == b"\x08\x00" and f[41] == 17 and
                struct.unpack(">H", f[54:56])[0] == 9]
    if len(streamed) < 25:
        failures.append("%s: %d datagrams of the stream on the air to the card" % (kind, len(streamed)))
    return failures


def unplug_case(ctx):
    """Each kind in socket A on vtap1, pulled out during the host's stream and put back."""
    cases_pccard.make_taps()
    tap, net = cases_pccard.TAPS[0]
    failures = []
    for kind in UNPLUG_KINDS:
        peer = TapPeer(tap)
        try:
            failures += unplug_one(ctx, kind, peer, "net=tap:%s,net=pcap:%s" % (
                tap, os.path.join(ctx.work, "unplug-%s.pcap" % kind)), net)
        finally:
            peer.close()
    if failures:
        raise Fail("; ".join(failures))


def unplug_socket_case(ctx):
    """As unplug_case over the socket cable, pystack the host."""
    failures = []
    for kind in UNPLUG_KINDS:
        path = ctx.socket_path() + ".unplug." + kind
        peer = SocketPeer(path)
        try:
            failures += unplug_one(ctx, kind, peer, "net=socket:%s,net=pcap:%s" % (path, ctx.capture),
                                   "198.51.100")
        finally:
            peer.close()
    if failures:
        raise Fail("; ".join(failures))


CASES = {
    "pccard_wlan_attach": (attach_case, False),
    "pccard_wlan_socket": (socket_case, False),
    "pccard_wlan_other": (other_case, False),
    "pccard_wlan_tap": (tap_case, True),
    "pccard_wlan_host": (host_case, True),
    "pccard_wlan_unplug": (unplug_case, True),
    "pccard_wlan_unplug_socket": (unplug_socket_case, False),
}
