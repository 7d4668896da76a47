"""The storage image's ISA run: a 1.44 MB FAT volume made by mkfs.fat and mtools in drive 0,
its files in the first clusters and from sector 100 on (free clusters) sector s carrying
byte (s * 5 + i * 11 + 0x61) at offset i, a 32 MB PC-Card disk in socket A whose first
256 sectors carry byte (s * 3 + i * 7 + 0x31), and a serial card in socket B whose far end
is a script that takes the board's 4096 bytes and answers with 4096 of its own. Checks the
attach lines, the error reports of the armed faults, and what the cases wrote into the
images: a track of the 0x62 pattern at sector 100 and the track formatted at cylinder
10, head 1 of the floppy; 24 sectors of the 0x32 pattern at sector 200 of the card, and
the card's detach and attach lines when a case pulls it and puts it back through test
control. A second boot without the floppy runs the card memory mapped."""
import os
import re
import shutil
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import simrun  # noqa: E402
from storage_pattern import SECTOR, Pattern  # noqa: E402

SECTORS = 2880
# The floppy's and the card's patterns, as storage_isa_test.cc and storage_pccard_test.cc
# have them.
PAT = Pattern(5, 11)
CARD_PAT = Pattern(3, 7)


FILL_FROM = 100
FAT_ENV = dict(os.environ, TZ="UTC", SOURCE_DATE_EPOCH="1600000000", MTOOLS_SKIP_CHECK="1",
               LC_ALL="C")
README = b"A floppy for the board.\r\nIt holds three files, this one under a long name.\r\n" * 7
# A long name in the root: a volume whose root has none is mounted with short names only.
FAT_FILES = {
    "/Read me first.txt": README,
    "/DATA.BIN": bytes((i * 7 + 3) & 0xff for i in range(20000)),
    "/SUBDIR/A long file name.dat": bytes((i * 11 + 5) & 0xff for i in range(5000)),
}
# What the board reads by name: names in another case and a short name find the same file.
FAT_READS = dict(FAT_FILES, **{"/READ ME FIRST.TXT": README, "/data.bin": FAT_FILES["/DATA.BIN"],
                               "/SUBDIR/ALONGF~1.DAT": FAT_FILES["/SUBDIR/A long file name.dat"]})
# Every read the cases report, by first block and count: the cylinder at 0 three times
# (through the cache, raw into pages above 8 MB, after a CRC error), the split cylinder,
# the last track and the sector read after the persistent error was cleared.
FD_SUMS = ["0+36", "30+20", "2862+18", "0+36", "0+36", "36+1"]


def fat_floppy(work):
    """A FAT12 volume with the files, its free clusters from FILL_FROM on patterned."""
    img = os.path.join(work, "storage-floppy.img")
    if os.path.exists(img):
        os.unlink(img)
    src = os.path.join(work, "floppy-files")
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src)

    def tool(cmd):
        subprocess.run(cmd, env=FAT_ENV, check=True, capture_output=True)
    tool(["mkfs.fat", "--invariant", "-i", "12345678", "-n", "VORLIXFD", "-C", img, "1440"])
    tool(["mmd", "-i", img, "::/SUBDIR"])
    for i, (path, data) in enumerate(FAT_FILES.items()):
        host = os.path.join(src, str(i))
        with open(host, "wb") as f:
            f.write(data)
        tool(["mcopy", "-m", "-i", img, host, "::" + path])
    with open(img, "r+b") as f:
        data = bytearray(f.read())
        boot = data[:SECTOR]
        reserved = int.from_bytes(boot[14:16], "little")
        nfats, rootents = boot[16], int.from_bytes(boot[17:19], "little")
        fatsz, spc = int.from_bytes(boot[22:24], "little"), boot[13]
        first_data = reserved + nfats * fatsz + rootents * 32 // SECTOR
        fat = data[reserved * SECTOR:(reserved + fatsz) * SECTOR]
        used = [c for c in range(2, (SECTORS - first_data) // spc + 2)
                if (int.from_bytes(fat[c * 3 // 2:c * 3 // 2 + 2], "little")
                    >> (4 if c & 1 else 0)) & 0xfff]
        last = first_data + (max(used) - 1) * spc - 1
        if last >= FILL_FROM:
            raise SystemExit(f"the files reach sector {last}, past {FILL_FROM}")
        for s in range(FILL_FROM, SECTORS):
            data[s * SECTOR:(s + 1) * SECTOR] = PAT.sector(s, 0x61)
        f.seek(0)
        f.write(data)
    return img, bytes(data)


def check_floppy(checks, out, img, orig):
    data = open(img, "rb").read()
    sums = re.findall(r"^fdsum (\d+)\+(\d+) ([0-9a-f]{8})$", out, re.M)
    if sorted(f"{b}+{n}" for b, n, _ in sums) != sorted(FD_SUMS):
        checks.fail(f"floppy reads reported: {[f'{b}+{n}' for b, n, _ in sums]}")
    for b, n, crc in sums:
        b, n = int(b), int(n)
        if zlib.crc32(orig[b * SECTOR:(b + n) * SECTOR]) != int(crc, 16):
            checks.fail(f"floppy read {b}+{n}: crc {crc} is not the image's")
    files = {p: (int(n), int(c, 16)) for p, n, c in
             re.findall(r"^fatfile (.+) (\d+) ([0-9a-f]{8})$", out, re.M)}
    for path, content in FAT_READS.items():
        if files.get(path) != (len(content), zlib.crc32(content)):
            checks.fail(f"FAT file {path}: {files.get(path)}")
    return data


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


def card_image(work):
    card = os.path.join(work, "storage-pccard.img")
    with open(card, "wb") as f:
        f.write(CARD_PAT.sectors(0, 256, 0x31))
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
    if data[200 * SECTOR:224 * SECTOR] != CARD_PAT.sectors(200, 24, 0x32):
        checks.fail(f"written sectors 200-223 of the card ({mode or 'io'})")
    for s in (0, 199, 224, 255):
        if data[s * SECTOR:(s + 1) * SECTOR] != CARD_PAT.sector(s, 0x31):
            checks.fail(f"card sector {s} untouched ({mode or 'io'})")


SERIAL_BYTES = 4096


def serial_script(work):
    """The serial card's far end: every byte the board sends, then the answer."""
    def esc(data):
        return "".join(f"\\x{b:02x}" for b in data)
    out = bytes((i * 13 + 0x21) & 0xff for i in range(SERIAL_BYTES))
    back = bytes((i * 29 + 0x47) & 0xff for i in range(SERIAL_BYTES))
    path = os.path.join(work, "storage-serial.script")
    with open(path, "w") as f:
        f.write(f"expect {esc(out)}\n")
        f.write(f"send {esc(back)}\n")
    return path


def run(sim, image, work):
    img, orig = fat_floppy(work)
    card = card_image(work)
    rc, out, err, _ = simrun.run(sim, "p5064", image,
                                 ["--memsize", "32", "--test-control", "--floppy", f"0={img}",
                                  "--pccard", f"A=ata:{card}",
                                  "--pccard", f"B=serial:script:{serial_script(work)}"],
                                 20000000000)
    sys.stdout.write(out)
    sys.stderr.write(err)
    checks = simrun.Checks(out)
    checks.want(r"^11 passed, 0 failed$", "summary")
    lines = out.split("\n")
    for line in ("fdc0 at isa0 port 0x3f0-0x3f7 irq 6 drq 2",
                 "fd0 at fdc0 drive 0: 1.44MB, 80 cyl, 2 head, 18 sec"):
        if line not in lines:
            checks.fail(f"attach line {line!r}")
    check_card(checks, out, card, "")
    if "fd1 at" in out:
        checks.fail("a drive 1 that is not there")
    if not re.search(r"^fd0a: soft error \(corrected\) reading fsbn 0 of 0-35\n"
                     r"fdsum 0\+36 [0-9a-f]{8}\nok   fd_crc_once$", out, re.M):
        checks.fail("soft-error text")
    if not re.search(r"^fd0a: hard error reading fsbn 36 \(st0 40<abnrml> st1 20<bad_crc> "
                     r"st2 20<bad_crc> cyl 1 head 0 sec 1\)\n"
                     r"fdsum 36\+1 [0-9a-f]{8}\nok   fd_crc_persistent$", out, re.M):
        checks.fail("hard-error text")
    data = check_floppy(checks, out, img, orig)

    def sectors(first, n):
        return data[first * SECTOR:(first + n) * SECTOR]

    if sectors(100, 18) != PAT.sectors(100, 18, 0x62):
        checks.fail("written track at sector 100")
    formatted = 10 * 36 + 18
    if sectors(formatted, 18) != bytes([0xe5]) * (18 * SECTOR):
        checks.fail("formatted track (cylinder 10, head 1)")
    for s in (99, 118, formatted - 1, formatted + 18, 0, 2879):
        if sectors(s, 1) != orig[s * SECTOR:(s + 1) * SECTOR]:
            checks.fail(f"sector {s} untouched")
    checks.finish(rc, "storage image (isa)")

    # The card memory mapped, with no floppy controller on the board.
    card = card_image(work)
    rc, out, err, _ = simrun.run(sim, "p5064", image,
                                 ["--memsize", "32", "--test-control",
                                  "--pccard", f"A=ata:{card},mem",
                                  "--pccard", f"B=serial:script:{serial_script(work)}"],
                                 20000000000)
    sys.stdout.write(out)
    sys.stderr.write(err)
    checks = simrun.Checks(out)
    checks.want(r"^3 passed, 0 failed$", "summary")
    if "fdc0 at" in out:
        checks.fail("a floppy controller that is not there")
    check_card(checks, out, card, ",mem")
    checks.finish(rc, "storage image (isa, card memory mapped)")
    return 0
