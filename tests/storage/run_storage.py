#!/usr/bin/env python3
"""Runs the storage test image on a P-5064 with the test-control device and an ATA disk
at 0:0 on an image this runner makes with truncate and labels with disklabel.py, then
checks the console and what the cases wrote into the image.

    run_storage.py SIM IMAGE WORKDIR small|big|cd|acard|isa|aic|scsi [FFSIMG]

small: a 64 MB disk and every case; big: a sparse disk of 2^28 + 4096 sectors and the
write across 2^28; cd: no disk, an ISO made with genisoimage in the ATAPI drive at 1:0;
acard: no on-board disk, a PCI IDE card with the Acard ATP860 identity in slot 3;
isa: no disk, a 1.44 MB floppy image in drive 0 and PC-Cards (a disk, a serial port).
aic: no disk, a SCSI card in socket A with an 8 MB disk at id 0.
scsi: no ATA disk, two disks on the on-board SCSI bus at ids 0 and 3.
FFSIMG builds the small disk's file system at sector 90000 (the nodes of ccd's components)."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import disklabel  # noqa: E402
import simrun  # noqa: E402
from storage_pattern import SECTOR, Pattern  # noqa: E402

sim, image, work, which = sys.argv[1:5]
ffsimg = sys.argv[5] if len(sys.argv) > 5 else None
os.makedirs(work, exist_ok=True)
disk = os.path.join(work, f"storage-{which}.img")
sectors = 131072 if which == "small" else (1 << 28) + 4096
# The IDE run's pattern, as its cases (storage_test.cc and the pseudo-disks') have it.
PAT = Pattern(7, 3)


if which == "cd":
    import run_storage_cd  # noqa: E402
    sys.exit(run_storage_cd.run(sim, image, work))
if which == "acard":
    import run_storage_acard  # noqa: E402
    sys.exit(run_storage_acard.run(sim, image, work))
if which == "isa":
    import run_storage_isa  # noqa: E402
    sys.exit(run_storage_isa.run(sim, image, work))
if which == "aic":
    import run_storage_aic  # noqa: E402
    sys.exit(run_storage_aic.run(sim, image, work))
if which == "scsi":
    import run_storage_scsi  # noqa: E402
    sys.exit(run_storage_scsi.run(sim, image, work))

if os.path.exists(disk):
    os.unlink(disk)
subprocess.run(["truncate", "-s", str(sectors * SECTOR), disk], check=True)
# Sector 0 outside the label, and partition a's first sector, carry known bytes.
sector0 = bytes((i * 11 + 5) & 0xff for i in range(SECTOR))
with open(disk, "r+b") as f:
    f.write(sector0)
    f.seek(2048 * SECTOR)
    f.write(PAT.sector(2048, 0x55))
# The root the ccd case mounts from its wedge at 90000: block nodes for dk1 and dk2.
if which == "small" and ffsimg is not None:
    manifest = os.path.join(work, "ccd-root.manifest")
    with open(manifest, "w") as m:
        m.write("/dev d 755 0 0 0.0 0.0 0.0 0.0 0\n")
        for u in (1, 2):
            m.write("/dev/dk%d b 600 0 0 0.0 0.0 0.0 0.0 0 168,%d\n" % (u, u))
    fsimg = os.path.join(work, "ccd-root.img")
    subprocess.run([ffsimg, "--manifest", manifest, "--size", str(2048 * SECTOR), "--block-size",
                    "4096", "--frag-size", "512", "--time", "1600000000", "--ufs1", fsimg],
                   check=True)
    with open(fsimg, "rb") as src, open(disk, "r+b") as f:
        f.seek(90000 * SECTOR)
        f.write(src.read())
subprocess.run([sys.executable, os.path.join(HERE, "..", "common", "disklabel.py"), "write",
                disk, "--secperunit", str(sectors), "--part", "2048:65536:7",
                "--part", "67584:8192:1", "--part", f"0:{sectors}:0"], check=True)

insns = 60000000000 if which == "small" else 4000000000
rc, out, err, _ = simrun.run(sim, "p5064", image,
                             ["--memsize", "32", "--test-control", "--disk", f"0:0={disk}"],
                             insns)
sys.stdout.write(out)
sys.stderr.write(err)
checks = simrun.Checks(out)
want = checks.want
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def sectors_of(first, n):
    with open(disk, "rb") as f:
        f.seek(first * SECTOR)
        return f.read(n * SECTOR)


if which == "small":
    want(r"^12 passed, 0 failed$", "summary")
    # The attachment, line by line, as the printing code renders the simulated drive.
    lines = out.split("\n")
    attach = ["wd0 at atabus0 drive 0: <VORLIX SIMULATED ATA DISK>",
              "wd0: drive supports 16-sector PIO transfers, LBA48 addressing",
              "wd0: 65536 KB, 130 cyl, 16 head, 63 sec, 512 bytes/sect x 131072 sectors",
              "wd0: 32-bit data port",
              "wd0: drive supports PIO mode 4, DMA mode 2, Ultra-DMA mode 5 (Ultra/100)",
              "wd0(cypide0:0:0): using PIO mode 4"]
    if attach[0] in lines:
        i = lines.index(attach[0])
        for k, line in enumerate(attach):
            check(i + k < len(lines) and lines[i + k] == line, f"attach line {k}: {line!r}")
    else:
        failures.append("no wd0 attach line")
    # The unreadable sector 5003 in a 16-sector read at 5000: four whole-request commands
    # fail before any sector is done, the two single-sector ones at 5003; five retries.
    whole = "wd0c: error reading fsbn 5000 of 5000-5015 (wd0 bn 5000; cn 4 tn 15 sn 23)"
    single = "wd0c: error reading fsbn 5003 of 5000-5015 (wd0 bn 5003; cn 4 tn 15 sn 26)"
    perr = "wd0: (uncorrectable data error)\n"
    unc = (whole + ", retrying\n" + perr) * 4 + single + ", retrying\n" + perr + single + perr + "\n"
    check(unc + "ok   fault_unreadable_sector\n" in out, "unreadable-sector texts")
    check("cypide0:0:0: lost interrupt\n\ttype: ata tc_bcount: 8192 tc_skip: 0\n"
          "wd0c: device timeout reading fsbn 1001 of 1001-1016 (wd0 bn 1001; cn 0 tn 15 sn 56), retrying\n"
          "wd0: soft error (corrected)\nok   fault_lost_interrupt\n" in out, "lost-interrupt texts")
    check("wd0c: device fault reading fsbn 1017 of 1017-1144 (wd0 bn 1017; cn 1 tn 0 sn 9), retrying\n"
          "wd0: soft error (corrected)\nok   fault_device_fault\n" in out, "device-fault texts")
    # A drive that stays busy: each try's command loses its interrupt (10 s), the drive
    # reset that follows finds it busy (31 s), and the next try's set-up waits for it in
    # vain (10 s); after five retries EIO. Disarmed, the next reset brings it back.
    attempt = "wd0c: device timeout reading fsbn 3000 (wd0 bn 3000; cn 2 tn 15 sn 39)"
    again = "cypide0 channel 0: reset failed for drive 0\ncypide0:0:0: wait timed out\n"
    busy = ("ok   fault_device_fault\ncypide0:0:0: lost interrupt\n\ttype: ata tc_bcount: 512 tc_skip: 0\n"
            + (attempt + ", retrying\n" + again) * 5 + attempt + "\n" + again)
    check(busy in out, "busy-drive texts")
    check("wd0c: device timeout writing fsbn 3000 of 3000-3001 (wd0 bn 3000; cn 2 tn 15 sn 39), retrying\n"
          "wd0: soft error (corrected)\nok   fault_drive_stays_busy\n" in out, "busy drive back")
    # The writes of 1, 16 and 128 sectors at 1000, 1001 and 1017.
    got = sectors_of(1000, 145)
    check(got == PAT.sectors(1000, 145, 1), "written sectors 1000-1144")
    # The dump of 40 sectors at 20000.
    got = sectors_of(20000, 40)
    check(got == PAT.sectors(20000, 40, 9), "dumped sectors 20000-20039")
    # The label the image wrote, decoded independently; the rest of sector 0 kept.
    s0 = sectors_of(0, 1)
    raw = s0[disklabel.LABEL_OFFSET:disklabel.LABEL_OFFSET + disklabel.LABEL_SIZE]
    fields = disklabel.decode(raw)
    check("packname rewritten" in fields, "label pack name")
    check("npartitions 4" in fields, "label partition count")
    check("part 3 20000 100000 0 7 0 0" in fields, "label partition d")
    check("checksum ok" in fields, "label checksum")
    check(s0[:64] == sector0[:64] and s0[64 + 276:] == sector0[64 + 276:], "rest of sector 0")
    # Two wedges on wd0: their attach and delete lines, and their writes in the image.
    check("dk0 at wd0: alpha\ndk0: 64 blocks at 40000, type: ffs\n"
          "dk1 at wd0: beta\ndk1: 64 blocks at 40064, type: ffs\n" in out, "wedge attach lines")
    check("dk0 at wd0 (alpha) deleted\ndk1 at wd0 (beta) deleted\nok   wedges_on_wd0\n" in out,
          "wedge delete lines")
    check(sectors_of(40000, 8) == PAT.sectors(40000, 8, 0x21),
          "dk0 blocks 0-7 at sectors 40000-40007")
    check(sectors_of(40074, 8) == PAT.sectors(40074, 8, 0x22),
          "dk1 blocks 10-17 at sectors 40074-40081")
    check(sectors_of(40008, 66) == bytes(66 * SECTOR), "nothing else written around them")
    # ccd0 striped at interleave 16 over the wedges c0 (100000, 520 blocks, 512 used) and
    # c1 (101000, 512): unit block b carries the pattern of sector b with seed 0x31.
    check("dk0 at wd0: root\ndk0: 2048 blocks at 90000, type: ffs\n"
          "dk1 at wd0: c0\ndk1: 520 blocks at 100000, type: ccd\n"
          "dk2 at wd0: c1\ndk2: 512 blocks at 101000, type: ccd\n" in out, "ccd wedge attach lines")
    check("dk1 at wd0 (c0) deleted\ndk2 at wd0 (c1) deleted\nok   ccd_over_two_wedges\n" in out,
          "ccd wedge delete lines")
    wedge_at = (100000, 101000)
    for unit in range(1024 // 16):
        # Stripe units alternate between the two wedges, 16 blocks each.
        first = wedge_at[unit % 2] + (unit // 2) * 16
        want_piece = PAT.sectors(unit * 16, 16, 0x31)
        check(sectors_of(first, 16) == want_piece,
              f"ccd0 blocks {unit * 16}-{unit * 16 + 15} at sectors {first}-{first + 15}")
    check(sectors_of(100512, 8) == bytes(8 * SECTOR), "c0's last 8 blocks unused")
    check(sectors_of(100520, 480) == bytes(480 * SECTOR), "nothing between the wedges")
    check(sectors_of(101512, 8) == bytes(8 * SECTOR), "nothing after c1")
else:
    want(r"^2 passed, 0 failed$", "summary")
    want(r"^wd0: 128 GB, 266309 cyl, 16 head, 63 sec, 512 bytes/sect x 268439552 sectors$",
         "big disk")
    got = sectors_of(0x0ffffff8, 16)
    check(got == PAT.sectors(0x0ffffff8, 16, 2), "sectors across 2^28")
    os.unlink(disk)

for f in failures:
    checks.failed.append(f)
checks.finish(rc, f"storage image ({which})")
