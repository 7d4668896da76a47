"""The storage image's ISA run: a 1.44 MB floppy image in drive 0 whose sector s carries
byte (s * 5 + i * 11 + 0x61) at offset i, no disk. Checks the attach lines, the error
reports of the armed faults, and what the cases wrote into the image: a track of the
0x62 pattern at sector 100 and the track formatted at cylinder 10, head 1."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import simrun  # noqa: E402

SECTOR = 512
SECTORS = 2880


def pat(s, seed):
    return bytes((s * 5 + i * 11 + seed) & 0xff for i in range(SECTOR))


def run(sim, image, work):
    img = os.path.join(work, "storage-floppy.img")
    with open(img, "wb") as f:
        for s in range(SECTORS):
            f.write(pat(s, 0x61))
    rc, out, err, _ = simrun.run(sim, "p5064", image,
                                 ["--memsize", "32", "--test-control", "--floppy", f"0={img}"],
                                 20000000000)
    sys.stdout.write(out)
    sys.stderr.write(err)
    checks = simrun.Checks(out)
    checks.want(r"^6 passed, 0 failed$", "summary")
    lines = out.split("\n")
    for line in ("fdc0 at isa0 port 0x3f0-0x3f7 irq 6 drq 2",
                 "fd0 at fdc0 drive 0: 1.44MB, 80 cyl, 2 head, 18 sec"):
        if line not in lines:
            checks.fail(f"attach line {line!r}")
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
    return 0
