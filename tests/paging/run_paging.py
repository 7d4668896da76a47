#!/usr/bin/env python3
"""Runs the paging test image on a 16 MB P-5064 whose primary master is a 40 MB disk
labelled with partition b of type swap (1): 32 MB from sector 16384. Checks the summary,
the case lines and that wd0 attached."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import simrun  # noqa: E402

sim, image, disklabel = sys.argv[1], sys.argv[2], sys.argv[3]
SECTORS = 40 * 2048
SWAP_START, SWAP_SIZE = 8 * 2048, 32 * 2048
with tempfile.TemporaryDirectory() as d:
    disk = os.path.join(d, "disk0.img")
    with open(disk, "wb") as f:
        f.truncate(SECTORS * 512)
    subprocess.run(["python3", disklabel, "write", disk, "--secperunit", str(SECTORS),
                    "--part", "0:%d:0" % SWAP_START,
                    "--part", "%d:%d:1" % (SWAP_START, SWAP_SIZE),
                    "--part", "0:%d:0" % SECTORS, "--part", "0:%d:0" % SECTORS], check=True)
    rc, out, err, _ = simrun.run(sim, "p5064", image,
                                 ["--memsize", "16", "--disk", "0:0=" + disk], 20000000000)
sys.stdout.write(out)
sys.stderr.write(err)

checks = simrun.Checks(out)
want = checks.want
want(r"^wd0 at atabus0 drive 0: ", "wd0 attached")
want(r"^ok   daemons_running$", "pagedaemon and aiodoned")
want(r"^ok   swap_on_wd0b$", "swap on wd0b")
want(r"^ok   programs_ready$", "programs")
want(r"^swapinfo: /dev/wd0b, 65536 blocks, 0 in use, priority 0$", "swapinfo's record")
want(r"^  11 checks, 0 failed$", "swapinfo's checks")
want(r"^ok   swapctl_program$", "swapctl program")
want(r"^paging: \d+ pages in 3 processes, [1-9]\d* page-outs, [1-9]\d* swap reads$", "paging")
want(r"^ok   harness_processes$", "pressure")
want(r"^5 passed, 0 failed$", "summary")
checks.finish(rc, "paging image")
