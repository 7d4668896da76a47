"""The storage image's on-board SCSI run: two disks on the 53c810a's bus, a 32 MB one at
id 0 (sd0: labelled, known sectors) and a 16 MB one at id 3 (sd1: blank), no ATA disk.
Checks the attach lines, the sense and time-out texts of the fault rows, and in the
image files what the cases wrote: the writes, the polled dump, the label (decoded here)
and the two wedges' blocks on sd1."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import disklabel  # noqa: E402
import simrun  # noqa: E402
from storage_pattern import SECTOR, Pattern  # noqa: E402

SECTORS0, SECTORS1 = 65536, 32768
# The on-board SCSI run's pattern, as storage_scsi_test.cc has it.
PAT = Pattern(7, 3)


def make_disks(work):
    d0 = os.path.join(work, "storage-scsi0.img")
    d1 = os.path.join(work, "storage-scsi1.img")
    with open(d0, "wb") as f:
        f.write(bytes(SECTOR))
        for s in range(1, 400):
            f.write(PAT.sector(s, 0x41))
        f.truncate(SECTORS0 * SECTOR)
        f.seek(2048 * SECTOR)
        f.write(PAT.sector(2048, 0x55))
    subprocess.run([sys.executable, os.path.join(HERE, "..", "common", "disklabel.py"), "write",
                    d0, "--secperunit", str(SECTORS0), "--part", "2048:16384:7",
                    "--part", "18432:8192:1", "--part", f"0:{SECTORS0}:0"], check=True)
    with open(d1, "wb") as f:
        f.truncate(SECTORS1 * SECTOR)
    return d0, d1


def run(sim, image, work):
    os.makedirs(work, exist_ok=True)
    d0, d1 = make_disks(work)
    before = open(d0, "rb").read()
    rc, out, err, _ = simrun.run(sim, "p5064", image,
                                 ["--memsize", "32", "--test-control",
                                  "--scsi", f"0={d0}", "--scsi", f"3={d1}"],
                                 60000000000)
    sys.stdout.write(out)
    sys.stderr.write(err)
    checks = simrun.Checks(out)
    checks.want(r"^9 passed, 0 failed$", "summary")
    block = checks.lines_in_a_row

    # The disks as the printing code renders them: INQUIRY, READ CAPACITY, the geometry
    # page (8 heads, 32 sectors), and what the 53c810a agreed with each disk (fast SCSI's
    # 100 ns period at the chip's offset limit 8, narrow, tagged).
    block(["sd0 at scsibus0 target 0 lun 0: <VORLIX, SIM DISK, 1.0> disk fixed",
           "sd0: 32768 KB, 256 cyl, 8 head, 32 sec, 512 bytes/sect x 65536 sectors",
           "sd0: sync (100.00ns offset 8), 8-bit (10.000MB/s) transfers, tagged queueing"],
          "sd0 attach")
    block(["sd1 at scsibus0 target 3 lun 0: <VORLIX, SIM DISK, 1.0> disk fixed",
           "sd1: 16384 KB, 128 cyl, 8 head, 32 sec, 512 bytes/sect x 32768 sectors",
           "sd1: sync (100.00ns offset 8), 8-bit (10.000MB/s) transfers, tagged queueing"],
          "sd1 attach")
    # The unrecovered read error's sense (READ(6) of 2 at 300), printed once; the unit
    # attention's retry prints nothing.
    block(["sd0(siop0:0:0:0):  Check Condition on CDB: 0x08 00 01 2c 02 00",
           "    SENSE KEY:  Media Error",
           "     ASC/ASCQ:  Unrecovered Read Error",
           ""], "sense")
    if out.count("Check Condition") != 1 or "Power On, Reset" in out:
        checks.fail("only the medium error's sense printed")
    # The stuck target: the time-out of READ(6) of 16 at 140, the bus reset and the
    # command it ends (the mid layer's retry then reads the sectors).
    block(["sd0(siop0:0:0:0): command timeout, CDB: 0x08 00 00 8c 10 00",
           "siop0: scsi bus reset",
           "sd0(siop0:0:0:0): command with tag id 1 reset"], "time-out")
    data0 = open(d0, "rb").read()
    data1 = open(d1, "rb").read()

    def sec(data, first, n=1):
        return data[first * SECTOR:(first + n) * SECTOR]

    # The reads left the runner's sectors as they were.
    if sec(data0, 1, 399) != sec(before, 1, 399):
        checks.fail("sectors 1-399 changed")
    # The writes of 1, 16 and 128 sectors at 3000, 3001 and 3017, nothing around them.
    if sec(data0, 3000, 145) != PAT.sectors(3000, 145, 1):
        checks.fail("written sectors 3000-3144")
    if sec(data0, 2999) != bytes(SECTOR) or sec(data0, 3145) != bytes(SECTOR):
        checks.fail("sectors next to the writes")
    # The polled dump of 40 sectors at 20000.
    if sec(data0, 20000, 40) != PAT.sectors(20000, 40, 9):
        checks.fail("dumped sectors 20000-20039")
    if sec(data0, 20040) != bytes(SECTOR):
        checks.fail("sector after the dump")
    # The label the image wrote, decoded independently; the rest of sector 0 kept.
    s0 = sec(data0, 0)
    fields = disklabel.decode(s0[disklabel.LABEL_OFFSET:disklabel.LABEL_OFFSET + disklabel.LABEL_SIZE])
    for want in ("packname rewritten", "npartitions 4", "part 3 20000 40000 0 7 0 0",
                 "part 0 16384 2048 1024 7 8 16", "checksum ok"):
        if want not in fields:
            checks.fail(f"label: {want!r}")
    if s0[:64] != bytes(64) or s0[64 + 276:] != bytes(SECTOR - 64 - 276):
        checks.fail("rest of sector 0")
    # Two wedges on sd1: their attach and delete lines, and their writes in the image.
    if ("dk0 at sd1: alpha\ndk0: 64 blocks at 4000, type: ffs\n"
            "dk1 at sd1: beta\ndk1: 64 blocks at 4064, type: ffs\n") not in out:
        checks.fail("wedge attach lines")
    if "dk0 at sd1 (alpha) deleted\ndk1 at sd1 (beta) deleted\nok   scsi_wedges_on_sd1\n" not in out:
        checks.fail("wedge delete lines")
    if sec(data1, 4000, 8) != PAT.sectors(4000, 8, 0x21):
        checks.fail("dk0 blocks 0-7 at sectors 4000-4007")
    if sec(data1, 4074, 8) != PAT.sectors(4074, 8, 0x22):
        checks.fail("dk1 blocks 10-17 at sectors 4074-4081")
    if sec(data1, 4008, 66) != bytes(66 * SECTOR) or sec(data1, 0, 4000) != bytes(4000 * SECTOR):
        checks.fail("nothing else written on sd1")
    checks.finish(rc, "storage image (scsi)")
    return 0
