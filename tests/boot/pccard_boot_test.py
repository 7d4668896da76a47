#!/usr/bin/env python3
"""PC-Cards on the simulated P-5064: an ATA card in socket A (I/O mapped, then on a
second boot memory mapped only) and a serial card in socket B. The attach lines are
compared line by line with what the printing code gives for the model's cards and the
board's free ISA lines (5, 9, 10 and 11; the others belong to the board's devices)."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import simrun  # noqa: E402

sim, image = sys.argv[1], sys.argv[2]

COMMON = [
    "pcic0 at isa0 port 0x3e0-0x3e1 iomem 0xd0000-0xdffff",
    "pcic0: controller 0 (Intel 82365SL Revision 1) has sockets A and B",
    "pcmcia0 at pcic0 controller 0 socket 0",
    "pcmcia1 at pcic0 controller 0 socket 1",
    "pcic0: controller 0 detecting irqs with mask 0xdeb8:..5..9..10..11",
    "pcic0: using irq 5 for socket events",
]
DISK = [
    "atabus2 at wdc0 channel 0",
    "wd0 at atabus2 drive 0: <VORLIX SIMULATED ATA DISK>",
    "wd0: drive supports 16-sector PIO transfers, LBA48 addressing",
    "wd0: 32768 KB, 65 cyl, 16 head, 63 sec, 512 bytes/sect x 65536 sectors",
]
IO_MODE = ["wdc0 at pcmcia0 function 0: <VORLIX, PC-Card ATA disk, 1.0>",
           "pcic0: port 0x400-0x40f", "wdc0: i/o mapped mode", "pcmcia0: card irq 9"] + DISK
MEM_MODE = ["wdc0 at pcmcia0 function 0: <VORLIX, PC-Card ATA disk, 1.0>",
            "wdc0: memory mapped mode", "pcmcia0: card irq 9"] + DISK
SERIAL = ["com2 at pcmcia1 function 0: <VORLIX, PC-Card serial port, 1.0>",
          "pcic0: port {port}", "pcmcia1: card irq 9", "com2: ns16550a, working fifo"]

failed = []
for mode, card_lines, port in (("", IO_MODE, "0x410-0x417"), (",mem", MEM_MODE, "0x400-0x407")):
    with tempfile.TemporaryDirectory() as d:
        disk = os.path.join(d, "card.img")
        with open(disk, "wb") as f:
            f.truncate(32 << 20)
        rc, out, err, _ = simrun.run(sim, "p5064", image,
                                     ["--pccard", "A=ata:" + disk + mode, "--pccard", "B=serial"],
                                     900_000_000, keys="halt\nx")
    lines = out.split("\n")
    want = COMMON + card_lines + [l.format(port=port) for l in SERIAL]
    # The wanted lines, in order; lines of other drivers may come between them.
    at = 0
    for w in want:
        while at < len(lines) and lines[at] != w:
            at += 1
        if at == len(lines):
            failed.append("mode %r: missing or out of order: %r" % (mode or "io", w))
            break
        at += 1
    if rc != 0:
        failed.append("mode %r: exit status %d" % (mode or "io", rc))
if failed:
    print("\n".join(failed))
    print("--- last console ---\n" + out)
    sys.exit(1)
print("2 passed, 0 failed")
