"""PC-Card Ethernet cards in the board's sockets (the simulator's --pccard card kinds).

`pccard_attach`: seven boots, two kinds each (socket A and socket B), cover every wired
kind; the cards' console lines are compared line by line, in order, with what the bus
("DEV at pcmciaN function 0: <strings>"), the socket controller (the port window, the
card's interrupt), the front ends and the chip cores print (the Ethernet address where
each card keeps it, the RTL8019 media line, the SMC chip and media lines, the EtherLink
III address/FIFO and media lines, the PHY under the MII clones, the 91C111 and the
3c574). The suite's `cardping zz0` finds no such interface and skips. The on-board
Ethernet is unplugged throughout.

`pccard_tap`: the seven pairs again, card A on vtap1 (198.51.100.1/24) and card B on
vtap2 (203.0.113.1/24) in the harness's namespace, each `cardping IF NET` pinging the
host's own stack on its network, the captures checked as below (skips, 77, without the
rights to the tun device).

`pccard_socket`: the socket variant (no tap needed): ne2000, smc91c96 and 3c589 in
socket A, a boot each with `net=socket:PATH,net=pcap:CAP`; pystack answers ARP and echo
for 198.51.100.1; the suite's `cardping IF` brings the card's interface up as
198.51.100.2/24 and gets three replies to 56-byte and three to 1472-byte echoes (full
frames); in the capture every frame from the card is at least 60 bytes, tshark
reads every frame without a malformed one, and the interface's packet counters moved
over the echoes exactly by the capture's frames from and to the card in that window.
(The whole run is not compared: an NE2000's multicast join re-initialises the chip,
which forgets a completion still pending, so the count of what went out before the
address settled is not the capture's.)"""
import os
import re
import shutil
import struct
import subprocess
import time

import harness
from harness import Fail, Skip
import pystack

PAIRS = [("ne2000", "smc91c96"), ("ne1000", "smc91c96-ascii"), ("rtl8019", "smc91c111"),
         ("dl10019", "mbh10302"), ("dl10022", "fmv-j182"), ("ax88190", "3c589"),
         ("3c562", "3c574")]

# Per boot of PAIRS: the lines of the two cards, in order (ukphy0 is the on-board PHY).
EXPECTED = [
    [
        'ne0 at pcmcia0 function 0: <D-Link, DE-650, Ver 01.00>',
        'pcic0: port 0x400-0x41f',
        'pcmcia0: card irq 9',
        'ne0: Ethernet address 00:80:c8:11:22:33',
        'sm0 at pcmcia1 function 0: <SMC, EtherEZ (8020BT)>',
        'pcic0: port 0x420-0x42f',
        'pcmcia1: card irq 9',
        'sm0: SMC91C94/91C96, revision 1, buffer size: 8192',
        'sm0: MAC address 00:00:c0:71:72:73, default media UTP',
    ],
    [
        'ne0 at pcmcia0 function 0: <PCMCIA, 8-bit NE1000>',
        'pcic0: port 0x400-0x41f',
        'pcmcia0: card irq 9',
        'ne0: Ethernet address 00:00:c0:10:20:30',
        'sm0 at pcmcia1 function 0: <Megahertz, CC10BT/2, , 000086818283>',
        'pcic0: port 0x420-0x42f',
        'pcmcia1: card irq 9',
        'sm0: SMC91C94/91C96, revision 1, buffer size: 8192',
        'sm0: MAC address 00:00:86:81:82:83, default media UTP',
    ],
    [
        'ne0 at pcmcia0 function 0: <RealTek, RTL8019AS>',
        'pcic0: port 0x400-0x41f',
        'pcmcia0: card irq 9',
        'ne0: Ethernet address 00:c0:1b:01:02:03',
        'ne0: 10base2, 10baseT, 10baseT-FDX, auto, default [0x00 0x00] auto',
        'sm0 at pcmcia1 function 0: <Ositech, Trumpcard 10/100>',
        'pcic0: port 0x420-0x42f',
        'pcmcia1: card irq 9',
        'sm0: SMC91C111, revision 1, buffer size: 8192',
        'sm0: MAC address 00:20:cf:91:92:93, default media MII (internal PHY)',
        'ukphy1 at sm0 phy 0: Generic IEEE 802.3u media interface',
        'ukphy1: OUI 0x00c0de, model 0x0001, rev. 0',
        'ukphy1: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto',
    ],
    [
        'ne0 at pcmcia0 function 0: <D-Link, DFE-650>',
        'pcic0: port 0x400-0x41f',
        'pcmcia0: card irq 9',
        'ne0: Ethernet address 00:80:c8:41:42:43',
        'ukphy1 at ne0 phy 0: Generic IEEE 802.3u media interface',
        'ukphy1: OUI 0x00c0de, model 0x0001, rev. 0',
        'ukphy1: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto',
        'mbe0 at pcmcia1 function 0: <PCMCIA MBH10302, 01>',
        'pcic0: port 0x140-0x15f',
        'pcmcia1: card irq 9',
        'mbe0: Ethernet address 00:00:0e:a1:a2:a3',
    ],
    [
        'ne0 at pcmcia0 function 0: <D-Link, DFE-650TXD>',
        'pcic0: port 0x400-0x41f',
        'pcmcia0: card irq 9',
        'ne0: Ethernet address 00:80:c8:51:52:53',
        'ukphy1 at ne0 phy 0: Generic IEEE 802.3u media interface',
        'ukphy1: OUI 0x00c0de, model 0x0001, rev. 0',
        'ukphy1: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto',
        'mbe0 at pcmcia1 function 0: <FUJITSU, LAN Card(FMV-J182), Ver.01>',
        'pcic0: port 0x420-0x43f',
        'pcmcia1: card irq 9',
        'mbe0: Ethernet address 00:00:0e:b1:b2:b3',
    ],
    [
        'ne0 at pcmcia0 function 0: <ASIX, AX88190>',
        'pcic0: port 0x400-0x41f',
        'pcmcia0: card irq 9',
        'ne0: Ethernet address 00:04:1c:61:62:63',
        'ukphy1 at ne0 phy 0: Generic IEEE 802.3u media interface',
        'ukphy1: OUI 0x00c0de, model 0x0001, rev. 0',
        'ukphy1: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto',
        'ep0 at pcmcia1 function 0: <3Com Corporation, 3C589D, TP/BNC LAN Card Ver. 2a>',
        'pcic0: port 0x420-0x42f',
        'pcmcia1: card irq 9',
        'ep0: address 00:60:08:c1:c2:c3, 8KB word-wide FIFO, 5:3 Rx:Tx split',
        'ep0: 10baseT (default 10baseT)',
    ],
    [
        'ep0 at pcmcia0 function 0: <3Com Corporation, 3CXEM556, LAN + 336 Modem PC Card>',
        'pcic0: port 0x300-0x30f',
        'pcmcia0: card irq 9',
        'ep0: address 00:60:08:d1:d2:d3, 8KB word-wide FIFO, 5:3 Rx:Tx split',
        'ep0: 10baseT (default 10baseT)',
        'ep1 at pcmcia1 function 0: <3Com Corporation, 3C574-TX Fast EtherLink PC Card>',
        'pcic0: port 0x400-0x41f',
        'pcmcia1: card irq 9',
        'ep1: address 00:60:08:e1:e2:e3, 8KB word-wide FIFO, 5:3 Rx:Tx split',
        'ukphy1 at ep1 phy 0: Generic IEEE 802.3u media interface',
        'ukphy1: OUI 0x00c0de, model 0x0001, rev. 0',
        'ukphy1: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto',
    ],
]


ATTACH_PROGRAMS = ["cardping zz0"]


def card_lines(lines):
    """The console lines of the cards, their PHYs and their socket windows, in order,
    up to the root's line (autoconfiguration's end)."""
    out = []
    for ln in lines:
        if ln.startswith("root on "):
            break
        word = ln.split(" ", 1)[0].rstrip(":")
        if re.match(r"^(ne|sm|mbe|ep)\d+$", word) or \
                (re.match(r"^(ukphy|qsphy)\d+$", word) and word != "ukphy0") or \
                ln.startswith("pcic0: port ") or re.match(r"^pcmcia\d+: card irq ", ln):
            out.append(ln)
    return out


KERNEL_LINE = re.compile(r"pcmcia\d+: card irq \d+$")


def mended(lines):
    """The console with a kernel line that landed inside a program's line (the program's
    output still draining through the tty) taken out and the program's line joined."""
    out, carry = [], ""
    for ln in lines:
        ln = carry + ln
        carry = ""
        m = KERNEL_LINE.search(ln)
        if m and m.start() > 0:
            out.append(ln[m.start():])
            carry = ln[:m.start()]
            continue
        out.append(ln)
    if carry:
        out.append(carry)
    return out


def compare(got, want, what):
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            raise Fail("%s: line %d is %r, want %r" % (what, i + 1, g, w))
    if len(got) != len(want):
        extra = got[len(want):] or want[len(got):]
        raise Fail("%s: %d lines, want %d (first difference %r)" % (what, len(got), len(want), extra[0]))


def attach_case(ctx):
    for (a, b), want in zip(PAIRS, EXPECTED):
        boot = ctx.start(ATTACH_PROGRAMS, {}, "none", ["--pccard", "A=" + a, "--pccard", "B=" + b])
        lines = mended(boot.finish())
        harness.suite_report(lines, ATTACH_PROGRAMS, may_skip=ATTACH_PROGRAMS)
        compare(card_lines(lines), want, "%s and %s" % (a, b))


SOCKET_KINDS = [("ne2000", "ne0", "00:80:c8:11:22:33"), ("smc91c96", "sm0", "00:00:c0:71:72:73"),
                ("3c589", "ep0", "00:60:08:c1:c2:c3")]


def host_ip(net):
    return bytes([int(x) for x in net.split(".")] + [1])


def counters(lines, ifname, when):
    rx = r"^cardping: %s %s in_packets (\d+) out_packets (\d+) in_errors (\d+) out_errors (\d+)$" % (
        ifname, when)
    for ln in lines:
        m = re.match(rx, ln)
        if m:
            return [int(x) for x in m.groups()]
    raise Fail("%s: no %s counters line" % (ifname, when))


def check_capture(capture, mac, lines, ifname, net="198.51.100"):
    frames = harness.read_pcap(capture)
    if not frames:
        raise Fail("%s: nothing in the capture" % ifname)
    # The card pads what it sends (a host on a tap need not).
    card = bytes.fromhex(mac.replace(":", ""))
    short = [len(f) for f in frames if f[6:12] == card and len(f) < pystack.MIN_FRAME]
    if short:
        raise Fail("%s: frames of %r bytes from the card, want at least 60" % (ifname, short))
    # The echoes' window: from the card's ARP request for the host (the counters were
    # read before it, three seconds after the address, and a second after the last reply)
    who_has = b"\x08\x06\x00\x01\x08\x00\x06\x04\x00\x01"
    start = next((i for i, f in enumerate(frames)
                  if f[6:12] == card and f[12:22] == who_has and f[38:42] == host_ip(net)), None)
    if start is None:
        raise Fail("%s: no ARP request for %s.1 from the card in the capture" % (ifname, net))
    # ... to the last echo reply (the host's stack may ask for the card again later).
    replies = [i for i, f in enumerate(frames)
               if f[0:6] == card and f[12:14] == b"\x08\x00" and f[23] == 1
               and f[14 + (f[14] & 0xf) * 4] == 0]
    if not replies:
        raise Fail("%s: no echo reply to the card in the capture" % ifname)
    window = frames[start:replies[-1] + 1]
    sent = sum(1 for f in window if f[6:12] == card)
    taken = len(window) - sent
    before, after = counters(lines, ifname, "before"), counters(lines, ifname, "after")
    delta = [a - b for a, b in zip(after, before)]
    if delta != [taken, sent, 0, 0]:
        raise Fail("%s: counters moved by %r (in, out, in errors, out errors), the capture has "
                   "%d in and %d out" % (ifname, delta, taken, sent))
    if shutil.which("tshark"):
        r = subprocess.run(["tshark", "-r", capture, "-Y", "_ws.malformed || _ws.expert.severity >= error"],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise Fail("tshark -r: %s" % r.stderr.strip())
        if r.stdout.strip():
            raise Fail("%s: tshark finds malformed frames:\n%s" % (ifname, r.stdout.strip()))


def socket_case(ctx):
    failures = []
    for kind, ifname, mac in SOCKET_KINDS:
        path = ctx.socket_path() + "." + kind
        link = pystack.SocketLink(path)
        stack = pystack.Stack(link)
        programs = ["cardping " + ifname]
        cable = "A=%s,net=socket:%s,net=pcap:%s" % (kind, path, ctx.capture)
        boot = ctx.start(programs, {}, "none", ["--pccard", cable])
        while not boot.done:
            stack.serve(0.05)
        lines = mended(boot.finish())
        link.close()
        harness.suite_report(lines, programs)
        want = "cardping: %s 3 of 3 replies, 3 of 3 full-size replies" % ifname
        if want not in lines:
            raise Fail("%s: no line %r" % (kind, want))
        if not any(ln.startswith("%s: " % ifname) and mac in ln for ln in lines):
            raise Fail("%s: no attach line with %s" % (kind, mac))
        try:
            check_capture(ctx.capture, mac, lines, ifname)
        except Fail as e:
            failures.append(str(e))
    if failures:
        raise Fail("; ".join(failures))


# ---- Over taps: both sockets, each card on its own network ----

TAPS = [("vtap1", "198.51.100"), ("vtap2", "203.0.113")]
MACS = {"ne2000": "00:80:c8:11:22:33", "ne1000": "00:00:c0:10:20:30", "rtl8019": "00:c0:1b:01:02:03",
        "dl10019": "00:80:c8:41:42:43", "dl10022": "00:80:c8:51:52:53", "ax88190": "00:04:1c:61:62:63",
        "smc91c96": "00:00:c0:71:72:73", "smc91c96-ascii": "00:00:86:81:82:83",
        "smc91c111": "00:20:cf:91:92:93", "mbh10302": "00:00:0e:a1:a2:a3",
        "fmv-j182": "00:00:0e:b1:b2:b3", "3c589": "00:60:08:c1:c2:c3", "3c562": "00:60:08:d1:d2:d3",
        "3c574": "00:60:08:e1:e2:e3"}
DRIVER = {"ne2000": "ne", "ne1000": "ne", "rtl8019": "ne", "dl10019": "ne", "dl10022": "ne",
          "ax88190": "ne", "smc91c96": "sm", "smc91c96-ascii": "sm", "smc91c111": "sm",
          "mbh10302": "mbe", "fmv-j182": "mbe", "3c589": "ep", "3c562": "ep", "3c574": "ep"}


def make_taps():
    """vtap1 (198.51.100.1/24) and vtap2 (203.0.113.1/24) in the harness's namespace, up,
    IPv6 off; Skip without the rights to the tun device."""
    if os.environ.get(harness.IN_NAMESPACE) != "1":
        raise Skip("no network namespace could be made here (unshare -rn)")
    for conf in ("all", "default"):
        harness.write_proc("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % conf, "1")
    harness.run(["ip", "link", "set", "lo", "up"])
    for name, net in TAPS:
        made = harness.run(["ip", "tuntap", "add", "dev", name, "mode", "tap"])
        if made.returncode != 0:
            why = made.stderr.strip().splitlines()[-1] if made.stderr.strip() else "status %d" % made.returncode
            if "Permission denied" in why or "Operation not permitted" in why:
                raise Skip(why)
            raise Fail("ip tuntap add dev %s mode tap: %s" % (name, why))
        harness.write_proc("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % name, "1")
        for cmd in (["ip", "addr", "add", net + ".1/24", "dev", name], ["ip", "link", "set", name, "up"]):
            r = harness.run(cmd)
            if r.returncode != 0:
                raise Fail("%s: %s" % (" ".join(cmd), r.stderr.strip()))


def tap_case(ctx):
    """Every pair of PAIRS, card A on vtap1 and card B on vtap2: the attach lines, then
    each card's interface up on its network, pinging the host's own stack, its capture
    and counters checked as in the socket variant."""
    make_taps()
    failures = []
    for (a, b), want in zip(PAIRS, EXPECTED):
        dev_a = DRIVER[a] + "0"
        dev_b = DRIVER[b] + ("1" if DRIVER[b] == DRIVER[a] else "0")
        caps = [os.path.join(ctx.work, "card%s.pcap" % s) for s in "AB"]
        extra = []
        for sock, kind, (tap, _), cap in zip("AB", (a, b), TAPS, caps):
            extra += ["--pccard", "%s=%s,net=tap:%s,net=pcap:%s" % (sock, kind, tap, cap)]
        programs = ["cardping %s %s" % (dev_a, TAPS[0][1]), "cardping %s %s" % (dev_b, TAPS[1][1])]
        boot = ctx.start(programs, {}, "none", extra)
        lines = mended(boot.finish())
        harness.suite_report(lines, programs)
        compare(card_lines(lines), want, "%s and %s" % (a, b))
        for kind, dev, (_, net), cap in zip((a, b), (dev_a, dev_b), TAPS, caps):
            line = "cardping: %s 3 of 3 replies, 3 of 3 full-size replies" % dev
            if line not in lines:
                failures.append("%s: no line %r" % (kind, line))
                continue
            try:
                check_capture(cap, MACS[kind], lines, dev, net)
            except Fail as e:
                failures.append("%s: %s" % (kind, e))
    if failures:
        raise Fail("; ".join(failures))


# ---- The host's side: its pings to the card, the card's multicast filter ----

def crc32_le(data):
    """The Ethernet CRC register, reflected (LSB first), no final inversion."""
    crc = 0xffffffff
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0xedb88320 if crc & 1 else 0)
    return crc


def crc32_be(data):
    """The same bits through the unreflected register (polynomial 0x04c11db7)."""
    crc = 0xffffffff
    for b in data:
        for i in range(8):
            carry = ((crc >> 31) ^ (b >> i)) & 1
            crc = (crc << 1) & 0xffffffff
            if carry:
                crc ^= 0x04c11db7
    return crc


# Per driver: the bucket of a group in the chip's 64-bit hash filter (None: the driver
# takes every group), and how many of 20 frames to a joined group and 20 to a group in
# another bucket its input counts. The wireless cards keep a list of up to 16 groups: a
# group is a bucket of its own there.
MULTICAST = {
    "ne": (lambda g: crc32_be(g) >> 26, 20),
    "mbe": (lambda g: crc32_le(g) >> 26, 20),
    "sm": (None, 40),
    "ep": (None, 40),
    "wi": (lambda g: g, 20),
    "ray": (lambda g: g, 20),
}
JOINED = bytes.fromhex("01005e0000fb")
MCAST_TYPE = 0x88b6	# not the control frames' type: the board's stack drops these


def other_group(driver, mac):
    """A group whose bucket no group the card's stacks join shares: IPv4 all-hosts and
    the test's group, IPv6 all-nodes and the link-local address's solicited node."""
    bucket = MULTICAST[driver][0] or MULTICAST["ne"][0]
    joined = [JOINED, bytes.fromhex("01005e000001"), bytes.fromhex("333300000001"),
              bytes.fromhex("3333ff") + mac[3:6]]
    taken = {bucket(g) for g in joined}
    for last in range(2, 256):
        g = bytes.fromhex("01005e0000") + bytes([last])
        if bucket(g) not in taken:
            return g
    raise Fail("no group outside the joined buckets")


def wait_line(boot, pattern, timeout=harness.BOOT_TIMEOUT):
    """As boot.wait_for, on the console with the card's interrupt lines taken out of the
    program's (one lands inside a line at each enable)."""
    rx = re.compile(pattern)
    end = time.monotonic() + timeout
    while True:
        done = boot.done
        for ln in mended(list(boot.lines)):
            m = rx.search(ln)
            if m:
                return m
        if done:
            raise Fail("the board halted without printing /%s/" % pattern)
        if time.monotonic() > end:
            raise Fail("nothing like /%s/ on the console within %d s" % (pattern, timeout))
        time.sleep(0.05)


def hold_counters(boot, dev, tag):
    m = wait_line(boot, r"^cardping: %s counters %s in_packets (\d+) out_packets (\d+)$" % (dev, tag))
    return int(m.group(1)), int(m.group(2))


def host_ping(addr, size):
    exe = shutil.which("ping")
    if exe is None:
        raise Fail("ping is not installed (tools/setup.sh installs iputils-ping)")
    r = subprocess.run([exe, "-n", "-c", "3", "-i", "0.2", "-W", "5", "-s", str(size), addr],
                       capture_output=True, text=True, timeout=120)
    m = re.search(r"(\d+) received", r.stdout)
    return int(m.group(1)) if m else 0


def control_to(mac, text):
    """A control frame from the peer to the card (the card's filter drops one to the
    board's own address)."""
    f = mac + pystack.PEER_MAC + struct.pack(">H", pystack.CTL_TYPE) + text.encode() + b"\0"
    return f + bytes(max(0, pystack.MIN_FRAME - len(f)))


def window_counts(capture, mac, first, last):
    """From the capture: the frames for the card (to it or broadcast) and the frames from it
    after the control frame "counters FIRST" up to and with "counters LAST"."""
    frames = harness.read_pcap(capture)
    marks = [next((i for i, f in enumerate(frames) if f == control_to(mac, "counters " + t)), None)
             for t in (first, last)]
    if None in marks:
        raise Fail("control frames counters %s/%s not in the capture" % (first, last))
    window = frames[marks[0] + 1:marks[1] + 1]
    taken = sum(1 for f in window if f[6:12] != mac and f[:6] in (mac, pystack.BCAST))
    sent = sum(1 for f in window if f[6:12] == mac)
    return taken, sent


def send_paced(link, frames, gap=0.005):
    """The frames a few ms apart: the cable hands the card what the tap holds at once, far
    faster than a wire would."""
    for f in frames:
        link.send(f)
        time.sleep(gap)


def host_side(ctx, boot, link, kind, dev, net, cap, mac_text=None, driver=None):
    """Card kind on the link: the host's pings, then the multicast filter with and without a
    promiscuous capture. A list of failures."""
    mac = bytes.fromhex((mac_text or MACS[kind]).replace(":", ""))
    driver = driver or DRIVER[kind]
    wait_line(boot, r"^cardping: %s (held|.*skip)" % dev)
    if not any(ln == "cardping: %s held" % dev for ln in mended(list(boot.lines))):
        return ["%s: the card's program did not hold" % kind]
    failures = []

    def mark(tag):
        link.send(control_to(mac, "counters " + tag))
        return hold_counters(boot, dev, tag)

    c1 = mark("1")
    for size in (56, 1472):
        got = host_ping(net + ".3", size)
        if got != 3:
            failures.append("%s: ping -s %d %s.3: %d of 3 replies" % (kind, size, net, got))
    c2 = mark("2")
    # Group frames from a host station, 20 to the joined group, 20 to the other.
    other = other_group(driver, mac)
    src = bytes.fromhex("020000000077")
    burst = [g + src + struct.pack(">H", MCAST_TYPE) + bytes(46) for g in (JOINED, other)
             for _ in range(20)]
    send_paced(link, burst)
    c3 = mark("3")
    link.send(control_to(mac, "promisc"))
    wait_line(boot, r"^cardping: %s promiscuous$" % dev)
    c4 = mark("4")
    send_paced(link, burst)
    c5 = mark("5")
    link.send(control_to(mac, "done"))
    wait_line(boot, r"^cardping: %s released$" % dev)

    # The pings: the counters moved exactly by the capture's frames each way.
    taken, sent = window_counts(cap, mac, "1", "2")
    if (c2[0] - c1[0], c2[1] - c1[1]) != (taken, sent):
        failures.append("%s: over the pings the counters moved by %d in, %d out; the capture has "
                        "%d in, %d out" % (kind, c2[0] - c1[0], c2[1] - c1[1], taken, sent))
    want = MULTICAST[driver][1]
    for (a, b, first, last, n, what) in ((c2, c3, "2", "3", want, "filtered"),
                                         (c4, c5, "4", "5", 40, "promiscuous")):
        # Besides the groups: the closing control frame and anything else for the card.
        others, _ = window_counts(cap, mac, first, last)
        if b[0] - a[0] != n + others:
            failures.append("%s: %s, 20 frames to %s and 20 to %s: input grew by %d, want %d" % (
                kind, what, pystack.mac_text(JOINED), pystack.mac_text(other),
                b[0] - a[0] - others, n))
    return failures


HOST_PAIRS = [("ne2000", "smc91c96"), ("mbh10302", "3c589")]


def host_case(ctx):
    """Two boots, two drivers each, card A on vtap1 and card B on vtap2: `cardping IF NET
    hold` brings the interface up as .3 and joins 01:00:5e:00:00:fb; the host pings it
    (3 echoes of 56 and of 1472 bytes, every reply) with the card's counters equal to its
    capture's frames over the pings, then sends 20 frames to the joined group and 20 to
    one in another bucket of the chip's filter: the input grows by 20 where the chip
    hashes groups, 40 where it takes them all, and 40 for all with a promiscuous capture."""
    make_taps()
    failures = []
    for a, b in HOST_PAIRS:
        dev_a = DRIVER[a] + "0"
        dev_b = DRIVER[b] + ("1" if DRIVER[b] == DRIVER[a] else "0")
        caps = [os.path.join(ctx.work, "host%s.pcap" % s) for s in "AB"]
        extra = []
        for sock, kind, (tap, _), cap in zip("AB", (a, b), TAPS, caps):
            extra += ["--pccard", "%s=%s,net=tap:%s,net=pcap:%s" % (sock, kind, tap, cap)]
        programs = ["cardping %s %s hold" % (dev_a, TAPS[0][1]), "cardping %s %s hold" % (dev_b, TAPS[1][1])]
        boot = ctx.start(programs, {}, "none", extra)
        try:
            for kind, dev, (tap, net), cap in zip((a, b), (dev_a, dev_b), TAPS, caps):
                link = pystack.TapLink(tap)
                try:
                    failures += host_side(ctx, boot, link, kind, dev, net, cap)
                finally:
                    link.close()
        finally:
            lines = mended(boot.finish())
        harness.suite_report(lines, programs)
    if failures:
        raise Fail("; ".join(failures))


# ---- Removal under load ----

# µs of simulated time: the card goes out during the stream and comes back after it.
UNPLUG_AT, REPLUG_AT = 20_000_000, 25_000_000
UNPLUG_KINDS = [("ne2000", "ne0"), ("smc91c96", "sm0"), ("mbh10302", "mbe0"), ("3c589", "ep0")]
STREAM = 1000


def udp_frame(mac, net, n):
    """A UDP datagram from the host to the card's discard port."""
    src, dst = host_ip(net), host_ip(net)[:3] + b"\x03"
    payload = struct.pack(">I", n) + bytes(60)
    udp = struct.pack(">HHHH", 40000, 9, 8 + len(payload), 0) + payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), n & 0xffff, 0, 64, 17, 0, src, dst)
    ip = ip[:10] + struct.pack(">H", pystack.checksum(ip)) + ip[12:]
    return mac + pystack.PEER_MAC + b"\x08\x00" + ip + udp


def unplug_case(ctx):
    """Each driver's card in socket A on vtap1, `cardping IF NET unplug`: the host streams
    1000 UDP datagrams at the card; the timed removal of --pccard pulls it out during the
    stream and puts it back after: the detach lines, the interface gone and back, no
    panic, the mbufs in use back where they were, and the host's ping to the card again
    answered."""
    make_taps()
    failures = []
    tap, net = TAPS[0]
    for kind, dev in UNPLUG_KINDS:
        mac = bytes.fromhex(MACS[kind].replace(":", ""))
        cap = os.path.join(ctx.work, "unplug.pcap")
        extra = ["--pccard", "A=%s,net=tap:%s,net=pcap:%s,remove=%d,insert=%d" % (
            kind, tap, cap, UNPLUG_AT, REPLUG_AT)]
        programs = ["cardping %s %s unplug" % (dev, net)]
        boot = ctx.start(programs, {}, "none", extra)
        link = pystack.TapLink(tap)
        try:
            wait_line(boot, r"^cardping: %s streaming$" % dev)
            # At least 1000 frames, on until the card has gone.
            sent, gone_at = 0, None
            while sent < STREAM or gone_at is None:
                link.send(udp_frame(mac, net, sent))
                sent += 1
                time.sleep(0.002)
                if gone_at is None and sent % 25 == 0 and \
                        any(ln == "cardping: %s gone" % dev for ln in mended(list(boot.lines))):
                    gone_at = sent
                if boot.done or sent > 50 * STREAM:
                    break
            if gone_at is None or gone_at < 25:
                failures.append("%s: the card did not go during the stream (gone after %r of %d "
                                "frames)" % (kind, gone_at, sent))
            print("%s: gone after %s of %d frames" % (kind, gone_at, sent))
            wait_line(boot, r"^cardping: %s held$" % dev)
            for size in (56, 1472):
                got = host_ping(net + ".3", size)
                if got != 3:
                    failures.append("%s: after reinsertion ping -s %d: %d of 3 replies" % (kind, size, got))
            link.send(control_to(mac, "done"))
        finally:
            link.close()
            lines = mended(boot.finish())
        harness.suite_report(lines, programs)
        if any("panic" in ln for ln in lines):
            failures.append("%s: a panic: %r" % (kind, [ln for ln in lines if "panic" in ln]))
        # The card's lines from the removal on: the detach, then the attach again.
        start = lines.index("cardping: %s streaming" % dev)
        after = card_lines_all(lines[start:])
        first = [ln for ln in card_lines(lines) if ln.startswith(dev)][0]
        if dev + " detached" not in after or first not in after or \
                after.index(dev + " detached") > after.index(first):
            failures.append("%s: after the removal %r, want '%s detached' then %r" % (
                kind, after, dev, first))
        # Up to the hold nothing but the program's and the card's lines: no kernel complaint.
        held = "cardping: %s held" % dev
        stray = [ln for ln in lines[start:lines.index(held) if held in lines else len(lines)]
                 if not ln.startswith("cardping: ") and not card_lines_all([ln]) and
                 not re.match(r"^pcmcia\d+: card irq \d+$", ln)]
        if stray:
            failures.append("%s: after the removal the kernel said %r" % (kind, stray))
        before = [ln for ln in lines if ln.startswith("cardping: %s mbufs before " % dev)]
        back = [ln for ln in lines if ln.startswith("cardping: %s mbufs after " % dev)]
        if not before or not back or before[0].split()[-1] != back[0].split()[-1]:
            failures.append("%s: mbufs in use %r then %r" % (kind, before, back))
    if failures:
        raise Fail("; ".join(failures))


def card_lines_all(lines):
    """The lines of the cards wherever they fall (not only up to the root's line)."""
    return [ln for ln in mended(lines)
            if re.match(r"^(ne|sm|mbe|ep)\d+[ :]", ln) or ln.startswith("pcic0: ")]


CASES = {
    "pccard_attach": (attach_case, False),
    "pccard_socket": (socket_case, False),
    "pccard_tap": (tap_case, True),
    "pccard_host": (host_case, True),
    "pccard_unplug": (unplug_case, True),
}
