"""The storage image's ISA run: a 1.44 MB floppy image in drive 0 whose sector s carries
byte (s * 5 + i * 11 + 0x61) at offset i, a 32 MB PC-Card disk in socket A whose first
256 sectors carry byte (s * 3 + i * 7 + 0x31), and a serial card in socket B. Checks the
attach lines, the error reports of the armed faults, and what the cases wrote into the
images: a track of the 0x62 pattern at sector 100 and the track formatted at cylinder
10, head 1 of the floppy; 24 sectors of the 0x32 pattern at sector 200 of the card, and
the card's detach and attach lines when a case pulls it and puts it back through test
control. A second boot without the floppy runs the card memory mapped."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import simrun  # noqa: E402

SECTOR = 512
SECTORS = 2880


def pat(s, seed):
    return bytes((s * 5 + i * 11 + seed) & 0xff for i in range(SECTOR))


CARD_SECTORS = 65536
CARD_LINES = {
    "": ["wdc0 at pcmcia0 function 0: <VORLIX, PC-Card ATA disk, 1.0>",
         "pcic0: port 0x400-0x40f", "wdc0: i/o mapped mode"],
    ",mem": ["wdc0 at pcmcia0 function 0: <VORLIX, PC-Card ATA disk, 1.0>",
             "wdc0: memory mapped mode"],
}
COMMON_LINES = [
    "pcic0 at isa0 port 0x3e0-0x3e1 iomem 0xd0000-0xdffff",
    "pcic0: controller 0 (Intel 82365SL Revision 1) has sockets A and B",
    "pcmcia0 at pcic0 controller 0 socket 0",
    "pcmcia1 at pcic0 controller 0 socket 1",
    "wd0: 32768 KB, 65 cyl, 16 head, 63 sec, 512 bytes/sect x 65536 sectors",
    "com2 at pcmcia1 function 0: <VORLIX, PC-Card serial port, 1.0>",
    "com2: ns16550a, working fifo",
]


def card_pat(s, seed):
    return bytes((s * 3 + i * 7 + seed) & 0xff for i in range(SECTOR))


def card_image(work):
    card = os.path.join(work, "storage-pccard.img")
    with open(card, "wb") as f:
        for s in range(256):
            f.write(card_pat(s, 0x31))
        f.truncate(CARD_SECTORS * SECTOR)
    return card


def check_card(checks, out, card, mode):
    lines = out.split("\n")
    for line in COMMON_LINES + CARD_LINES[mode]:
        if line not in lines:
            checks.fail(f"card attach line {line!r} ({mode or 'io'})")
    # Pulled while idle the disk detaches; put back it attaches again (in order).
    try:
        part = lines[lines.index("ok   pccard_disk"):lines.index("ok   pccard_pull_and_put_back")]
    except ValueError:
        part = []
    at = 0
    for w in ["wd0 detached", "atabus2 detached", "wdc0 detached", "pulled"] + CARD_LINES[mode] + [
            "wd0: 32768 KB, 65 cyl, 16 head, 63 sec, 512 bytes/sect x 65536 sectors"]:
        while at < len(part) and part[at] != w:
            at += 1
        if at == len(part):
            checks.fail(f"pull and put back: {w!r} missing or out of order ({mode or 'io'})")
            break
        at += 1
    data = open(card, "rb").read()
    if data[200 * SECTOR:224 * SECTOR] != b"".join(card_pat(s, 0x32) for s in range(200, 224)):
        checks.fail(f"written sectors 200-223 of the card ({mode or 'io'})")
    for s in (0, 199, 224, 255):
        if data[s * SECTOR:(s + 1) * SECTOR] != card_pat(s, 0x31):
            checks.fail(f"card sector {s} untouched ({mode or 'io'})")


def run(sim, image, work):
    img = os.path.join(work, "storage-floppy.img")
    with open(img, "wb") as f:
        for s in range(SECTORS):
            f.write(pat(s, 0x61))
    card = card_image(work)
    rc, out, err, _ = simrun.run(sim, "p5064", image,
                                 ["--memsize", "32", "--test-control", "--floppy", f"0={img}",
                                  "--pccard", f"A=ata:{card}", "--pccard", "B=serial"],
                                 20000000000)
    sys.stdout.write(out)
    sys.stderr.write(err)
    checks = simrun.Checks(out)
    checks.want(r"^8 passed, 0 failed$", "summary")
    lines = out.split("\n")
    for line in ("fdc0 at isa0 port 0x3f0-0x3f7 irq 6 drq 2",
                 "fd0 at fdc0 drive 0: 1.44MB, 80 cyl, 2 head, 18 sec"):
        if line not in lines:
            checks.fail(f"attach line {line!r}")
    check_card(checks, out, card, "")
    if "fd1 at" in out:
        checks.fail("a drive 1 that is not there")
    if ("fd0a: soft error (corrected) reading fsbn 0 of 0-35\nok   fd_crc_once\n") not in out:
        checks.fail("soft-error text")
    if ("fd0a: hard error reading fsbn 36 (st0 40<abnrml> st1 20<bad_crc> st2 20<bad_crc> "
            "cyl 1 head 0 sec 1)\nok   fd_crc_persistent\n") not in out:
        checks.fail("hard-error text")
    data = open(img, "rb").read()

    def sectors(first, n):
        return data[first * SECTOR:(first + n) * SECTOR]

    if sectors(100, 18) != b"".join(pat(s, 0x62) for s in range(100, 118)):
        checks.fail("written track at sector 100")
    formatted = 10 * 36 + 18
    if sectors(formatted, 18) != bytes([0xe5]) * (18 * SECTOR):
        checks.fail("formatted track (cylinder 10, head 1)")
    for s in (99, 118, formatted - 1, formatted + 18, 0, 2879):
        if sectors(s, 1) != pat(s, 0x61):
            checks.fail(f"sector {s} untouched")
    checks.finish(rc, "storage image (isa)")

    # The card memory mapped, with no floppy controller on the board.
    card = card_image(work)
    rc, out, err, _ = simrun.run(sim, "p5064", image,
                                 ["--memsize", "32", "--test-control",
                                  "--pccard", f"A=ata:{card},mem", "--pccard", "B=serial"],
                                 20000000000)
    sys.stdout.write(out)
    sys.stderr.write(err)
    checks = simrun.Checks(out)
    checks.want(r"^2 passed, 0 failed$", "summary")
    if "fdc0 at" in out:
        checks.fail("a floppy controller that is not there")
    check_card(checks, out, card, ",mem")
    checks.finish(rc, "storage image (isa, card memory mapped)")
    return 0
