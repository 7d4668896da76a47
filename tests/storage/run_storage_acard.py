"""The storage image's PCI IDE card run: the simulator's PCI IDE function in slot 3 with
the Acard ATP860 identity (0x1191/0x0006) and a disk at its 0:0, nothing on the on-board
channels. Checks the attach lines, a read's hash against the image file, and the chip's
timing words 0x40, 0x44 and 0x48 read back by configuration cycles against the chip's
tables for the modes the boot chose."""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import simrun  # noqa: E402
from storage_pattern import SECTOR, fnv  # noqa: E402

# The ATP860's tables by mode: (active, recovery) and the Ultra-DMA mode code.
PIO = [(0, 0), (0, 0xa), (0, 8), (3, 3), (3, 1)]
DMA = [(0, 0xa), (3, 3), (3, 1)]
UDMA = [(3, 1)] * 6
UDMA_CODE = [1, 2, 3, 4, 5, 6]


def expected_words(pio, dma, udma, flags):
    """Words 0x40, 0x44, 0x48 with only drive 0 of channel 0 present."""
    if "udma" in flags:
        act, rec = UDMA[min(udma, 5)]
        return (act << 4 | rec), UDMA_CODE[min(udma, 5)], 0
    if "dma" in flags:
        act, rec = DMA[dma]
        return (act << 4 | rec), 0, 0
    act, rec = PIO[pio]
    return (act << 4 | rec), 0, 1 << 17


def run(sim, image, work):
    disk = os.path.join(work, "storage-acard.img")
    data = bytes((i * 29 + (i >> 9) * 7 + 3) & 0xff for i in range(64 * SECTOR))
    with open(disk, "wb") as f:
        f.write(data)
        f.truncate(16 << 20)
    rc, out, err, _ = simrun.run(sim, "p5064", image,
                                 ["--memsize", "32", "--test-control",
                                  "--pci-ide", f"3=1191:0006:01,{disk}"], 20000000000)
    sys.stdout.write(out)
    sys.stderr.write(err)
    checks = simrun.Checks(out)
    checks.want(r"^2 passed, 0 failed$", "summary")
    block_of_lines = checks.lines_in_a_row

    # Native channels share the slot's INTA, PCIIRQ 0 for slot 3.
    block_of_lines(["acardide0 at pci0 dev 3 function 0",
                    "acardide0: Acard ATP860 Ultra66 IDE Controller (rev. 0x01)",
                    "acardide0: bus-master DMA support present",
                    "acardide0: primary channel wired to native-PCI mode",
                    "acardide0: using PCIIRQ 0 for native-PCI interrupt",
                    "atabus2 at acardide0 channel 0",
                    "acardide0: secondary channel wired to native-PCI mode",
                    "atabus3 at acardide0 channel 1"], "controller attach")
    # The ATP860 takes Ultra-DMA 4 at most: the drive's 5 is lowered.
    block_of_lines(["wd0 at atabus2 drive 0: <VORLIX SIMULATED ATA DISK>",
                    "wd0: drive supports 16-sector PIO transfers, LBA48 addressing",
                    "wd0: 16384 KB, 32 cyl, 16 head, 63 sec, 512 bytes/sect x 32768 sectors",
                    "wd0: 32-bit data port",
                    "wd0: drive supports PIO mode 4, DMA mode 2, Ultra-DMA mode 5 (Ultra/100)",
                    "wd0(acardide0:0:0): using PIO mode 4, DMA mode 2, Ultra-DMA mode 4 (Ultra/66) "
                    "(using DMA)"], "disk attach")
    checks.want(r"^acardide0 wd0 read: sectors 0-63 fnv %08x$" % fnv(data), "read hash")
    m = re.search(r"^acardide0 drive 0:0: flags (\S+)( udma)?, PIO (\d+), DMA (\d+), Ultra-DMA (\d+)$",
                  out, re.M)
    t = re.search(r"^acardide0 timings: 0x40 ([0-9a-f]{8}) 0x44 ([0-9a-f]{8}) 0x48 ([0-9a-f]{8})$",
                  out, re.M)
    if m is None or t is None:
        checks.fail("modes and timing lines")
    else:
        flags = m.group(1) + (m.group(2) or "")
        want = expected_words(int(m.group(3)), int(m.group(4)), int(m.group(5)), flags)
        got = tuple(int(x, 16) for x in t.groups())
        if got != want:
            checks.fail("timing words %s, the table gives %s" % (
                " ".join("%08x" % w for w in got), " ".join("%08x" % w for w in want)))
    checks.finish(rc, "storage image (acard)")
    return 0
