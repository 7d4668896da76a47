"""The storage image's SCSI card run: the AIC-6360 card in socket A with an 8 MB disk at
id 0 and nothing else. Checks the attach lines (aic0 at pcmcia0, its scsibus and sd0 with
its capacity and transfer mode), the read rows against the pattern written here, and the
written rows in the image file."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import simrun  # noqa: E402
from storage_pattern import SECTOR, Pattern  # noqa: E402

SECTORS = 16384
# The SCSI card run's pattern, as storage_aic_test.cc has it.
PAT = Pattern(5, 3)


def run(sim, image, work):
    os.makedirs(work, exist_ok=True)
    disk = os.path.join(work, "storage-aic.img")
    with open(disk, "wb") as f:
        for s in range(SECTORS):
            f.write(PAT.sector(s, 0x41) if s < 400 else bytes(SECTOR))
    rc, out, err, _ = simrun.run(sim, "p5064", image,
                                 ["--memsize", "32", "--test-control",
                                  "--pccard", f"A=scsi:{disk}"],
                                 20000000000)
    sys.stdout.write(out)
    sys.stderr.write(err)
    checks = simrun.Checks(out)
    checks.want(r"^2 passed, 0 failed$", "summary")
    lines = out.split("\n")
    for line in ("aic0 at pcmcia0 function 0: <VORLIX, PC-Card SCSI adapter, 1.0>",
                 "scsibus0 at aic0: 8 targets, 8 luns per target",
                 "sd0 at scsibus0 target 0 lun 0: <VORLIX, SIM DISK, 1.0> disk fixed",
                 "sd0: 8192 KB, 64 cyl, 8 head, 32 sec, 512 bytes/sect x 16384 sectors",
                 "sd0: async, 8-bit transfers"):
        if line not in lines:
            checks.fail(f"attach line {line!r}")
    data = open(disk, "rb").read()

    def sectors(first, n):
        return data[first * SECTOR:(first + n) * SECTOR]

    if sectors(1000, 1) != PAT.sector(1000, 0x42):
        checks.fail("written sector 1000")
    if sectors(1100, 100) != PAT.sectors(1100, 100, 0x43):
        checks.fail("written sectors 1100-1199")
    for s in (999, 1001, 1099, 1200, 0, 399):
        want = PAT.sector(s, 0x41) if s < 400 else bytes(SECTOR)
        if sectors(s, 1) != want:
            checks.fail(f"sector {s} untouched")
    checks.finish(rc, "storage image (aic)")
    return 0
