#!/usr/bin/env python3
"""Runs the P-4032 test image on a 16 MB P-4032 with the test-control device, checks its
summary and the printer's messages on the console, and compares what the printer took
with the texts the cases wrote."""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import simrun  # noqa: E402


def text(tag, length):
    """The image's fill_text: lines "<tag> NNNN\\n" cut at the length."""
    out, n = "", 0
    while len(out) < length:
        out += "%s %04d\n" % (tag, n)
        n += 1
    return out[:length]


# In the order of the cases: the interrupt-driven write, the polled write, the write
# that waits for paper, and the first 1200 bytes of the interrupted one.
WANT_PRINTED = text("i", 3000) + text("p", 1500) + text("o", 3000) + text("r", 1200)

sim, image = sys.argv[1], sys.argv[2]
# Some 20 s of simulated time, most of it the 16 s refused open.
# The far end of com1: it answers the line the serial case writes.
with tempfile.TemporaryDirectory() as d:
    script = os.path.join(d, "com1.script")
    with open(script, "w") as f:
        f.write("expect p4032 com1\r\n\nsend hello mainbus\\n\n")
    rc, out, err, files = simrun.run(sim, "p4032", image,
                                     ["--memsize", "16", "--test-control", "--printer-out", "{lpt}",
                                      "--com2", "script:" + script],
                                     6000000000, files=("lpt",))
printed = files["lpt"]
out = out.replace("\r\n", "\n")
sys.stdout.write(out)
sys.stderr.write(err)

checks = simrun.Checks(out)
want = checks.want

want(r"^(\d+) passed, 0 failed$", "summary")
want(r"^lpt0 at mainbus0 addr 0x1ff80de0\n", "lpt0 attached")
if "lpt0: unable to establish interrupt" in out:
    checks.fail("the printer's interrupt")
# Conditions are logged only while the port is open: the offline opens log nothing, the
# polled write's stall logs "offline" and each paper-out once.
msgs = re.findall(r"^lpt0: (offline|out of paper|output error)$", out, re.M)
if msgs != ["offline", "out of paper", "out of paper"]:
    checks.fail("printer messages %r" % msgs)
if printed != WANT_PRINTED:
    at = next((i for i, (a, b) in enumerate(zip(printed, WANT_PRINTED)) if a != b),
              min(len(printed), len(WANT_PRINTED)))
    checks.fail("printed text (%d bytes, want %d; first difference at %d)" %
                (len(printed), len(WANT_PRINTED), at))
checks.finish(rc, "P-4032 test image")
