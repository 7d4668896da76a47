"""PC-Card Ethernet cards in the board's sockets (the simulator's --pccard card kinds).

`pccard_attach`: seven boots, two kinds each (socket A and socket B), cover every wired
kind; the cards' console lines are compared line by line, in order, with what the bus
("DEV at pcmciaN function 0: <strings>"), the socket controller (the port window, the
card's interrupt), the front ends and the chip cores print (the Ethernet address where
each card keeps it, the RTL8019 media line, the SMC chip and media lines, the EtherLink
III address/FIFO and media lines, the PHY under the MII clones, the 91C111 and the
3c574). The suite's `cardping zz0` finds no such interface and skips. The on-board
Ethernet is unplugged throughout.

`pccard_socket`: the socket variant (no tap needed): ne2000, smc91c96 and 3c589 in
socket A, a boot each with `net=socket:PATH,net=pcap:CAP`; pystack answers ARP and echo
for 198.51.100.1; the suite's `cardping IF` brings the card's interface up as
198.51.100.2/24 and gets three replies to 56-byte and three to 1472-byte echoes (full
frames); in the capture every frame is at least 60 bytes (short ones padded), tshark
reads every frame without a malformed one, and the interface's packet counters moved
over the echoes exactly by the capture's frames from and to the card in that window.
(The whole run is not compared: an NE2000's multicast join re-initialises the chip,
which forgets a completion still pending, so the count of what went out before the
address settled is not the capture's.)"""
import re
import shutil
import subprocess

import harness
from harness import Fail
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
        lines = boot.finish()
        harness.suite_report(lines, ATTACH_PROGRAMS, may_skip=ATTACH_PROGRAMS)
        compare(card_lines(lines), want, "%s and %s" % (a, b))


SOCKET_KINDS = [("ne2000", "ne0", "00:80:c8:11:22:33"), ("smc91c96", "sm0", "00:00:c0:71:72:73"),
                ("3c589", "ep0", "00:60:08:c1:c2:c3")]


def counters(lines, ifname, when):
    rx = r"^cardping: %s %s in_packets (\d+) out_packets (\d+) in_errors (\d+) out_errors (\d+)$" % (
        ifname, when)
    for ln in lines:
        m = re.match(rx, ln)
        if m:
            return [int(x) for x in m.groups()]
    raise Fail("%s: no %s counters line" % (ifname, when))


def check_capture(capture, mac, lines, ifname):
    frames = harness.read_pcap(capture)
    if not frames:
        raise Fail("%s: nothing in the capture" % ifname)
    short = [len(f) for f in frames if len(f) < pystack.MIN_FRAME]
    if short:
        raise Fail("%s: frames of %r bytes on the wire, want at least 60" % (ifname, short))
    # The echoes' window: from the card's ARP request for the host to the end (the
    # counters were read before it, three seconds after the address, and a second after).
    card = bytes.fromhex(mac.replace(":", ""))
    who_has = b"\x08\x06\x00\x01\x08\x00\x06\x04\x00\x01"
    start = next((i for i, f in enumerate(frames)
                  if f[6:12] == card and f[12:22] == who_has and f[38:42] == bytes([198, 51, 100, 1])), None)
    if start is None:
        raise Fail("%s: no ARP request for 198.51.100.1 from the card in the capture" % ifname)
    window = frames[start:]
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
        lines = boot.finish()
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


CASES = {
    "pccard_attach": (attach_case, False),
    "pccard_socket": (socket_case, False),
}
