"""The storage image's CD run: an ISO made with genisoimage (a tree with a file of known
bytes, large enough that blocks 0-63 hold data) in the ATAPI drive at the secondary
master, no disk. Checks the attach lines, the label figures and every read's hash against
the ISO itself."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import simrun  # noqa: E402
from storage_pattern import fnv  # noqa: E402

BLOCK = 2048


def run(sim, image, work):
    tree = os.path.join(work, "cd-tree")
    os.makedirs(tree, exist_ok=True)
    with open(os.path.join(tree, "pattern.bin"), "wb") as f:
        f.write(bytes((i * 13 + (i >> 11)) & 0xff for i in range(200 * 1024)))
    iso = os.path.join(work, "storage-cd.iso")
    if os.path.exists(iso):
        os.unlink(iso)
    subprocess.run(["genisoimage", "-quiet", "-o", iso, "-V", "VXSTORAGE", tree], check=True)
    disc = open(iso, "rb").read()
    blocks = len(disc) // BLOCK

    rc, out, err, _ = simrun.run(sim, "p5064", image,
                                 ["--memsize", "32", "--test-control", "--cdrom", f"1:0={iso}"],
                                 20000000000)
    sys.stdout.write(out)
    sys.stderr.write(err)
    checks = simrun.Checks(out)
    checks.want(r"^4 passed, 0 failed$", "summary")
    block_of_lines = checks.lines_in_a_row

    block_of_lines(["atapibus0 at atabus1: 2 targets",
                    "cd0 at atapibus0 drive 0: <VORLIX SIMULATED CD-ROM, VX102, 1.0> cdrom removable",
                    "cd0: 32-bit data port",
                    "cd0: drive supports PIO mode 4, DMA mode 2, Ultra-DMA mode 2 (Ultra/33)",
                    "cd0(cypide1:0:0): using PIO mode 4"], "attach")
    # An ISO carries no label of ours: the label is fabricated from the capacity.
    checks.want(r"^cd0: no disk label$", "no-label line")
    cyl = blocks // 100 + 1
    checks.want(rf"^cd0 label: {blocks} sectors, {cyl} cylinders, partition 0 {blocks * 4} at 0$",
                "label figures")
    h = "%08x" % fnv(disc[:64 * BLOCK])
    for what in ("read", "read after a lost interrupt", "read after the load"):
        checks.want(rf"^cd0 {what}: blocks 0-63 fnv {h}$", what)
    # The drive refuses the write (WRITE(10) at block 100, one block); the ejection while
    # locked is refused with the drive's sense; the load brings a unit attention.
    def sense(cdb, key, asc):
        return (f"cd0(cypide1:0:0):  Check Condition on CDB: {cdb}\n    SENSE KEY:  {key}\n"
                f"     ASC/ASCQ:  {asc}\n\n")
    if sense("0x2a 00 00 00 00 64 00 00 01 00", "Illegal Request",
             "Invalid Command Operation Code") + "ok   cd_label_and_reads\n" not in out:
        checks.fail("refused-write texts")
    # The read's interrupt is lost: the watchdog names the transfer, the retry succeeds.
    if ("ok   cd_toc_and_msaddr\ncypide1:0:0: lost interrupt\n"
            "\ttype: atapi tc_bcount: 32768 tc_skip: 0\n"
            "cd0 read after a lost interrupt: ") not in out:
        checks.fail("lost-interrupt texts")
    if ("cd0: eject while locked\n" + sense("0x1b 00 00 00 02 00", "Illegal Request",
                                            "Medium Removal Prevented")
            + "cd0: load\n" + sense("0x28 00 00 00 00 00 00 00 10 00", "Unit Attention",
                                     "Not Ready To Ready Transition (Medium May Have Changed)")
            + "cd0: no disk label\ncd0 read after the load: ") not in out:
        checks.fail("eject and load texts")
    checks.finish(rc, "storage image (cd)")
    return 0
