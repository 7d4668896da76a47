#!/usr/bin/env python3
"""Boots the bench image and prints each hot path's simulated instructions beside its
floor from the bench doc's table. The figures are printed, never judged: the run fails
only when the image does not report every operation it measures."""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import simrun  # noqa: E402

sim, image, doc = sys.argv[1:4]

# The doc's table rows: | `name` | operation | floor | what it covers |
rows = []
for line in open(doc, encoding="utf-8"):
    m = re.match(r"^\| `(\w+)` \| ([^|]+) \| ([^|]+) \|", line)
    if m:
        rows.append((m.group(1), m.group(2).strip(), m.group(3).strip()))
if not rows:
    sys.exit("%s: no table of operations" % doc)

rc, out, err, _ = simrun.run(sim, "p5064", image, ["--test-control"], 2000000000)
got = dict(re.findall(r"^bench: (\w+) (\d+)$", out, re.M))

# The SCSI read: a second boot with a 2 MB disk at id 0 whose bytes the image checks
# (byte i of sector s is s * 13 + i * 5 + 1).
with tempfile.TemporaryDirectory() as d:
    disk = os.path.join(d, "bench-scsi0.img")
    with open(disk, "wb") as f:
        for s in range(4096):
            f.write(bytes((s * 13 + i * 5 + 1) & 0xff for i in range(512)))
    src, sout, serr, _ = simrun.run(sim, "p5064", image,
                                    ["--test-control", "--env", "scsibench=1",
                                     "--scsi", "0=" + disk], 2000000000)
got.update(re.findall(r"^bench: (\w+) (\d+)$", sout, re.M))

print("Kernel hot paths in simulated instructions (P-5064, deterministic run)")
print("  %-34s %12s %8s" % ("operation", "instructions", "floor"))
missing = []
for name, what, floor in rows:
    if not floor.isdigit():		# not measurable yet: the doc says why
        print("  %-34s %12s %8s  %s" % (what, "-", "-", floor))
        continue
    if name not in got:
        missing.append(name)
        print("  %-34s %12s %8s" % (what, "?", floor))
        continue
    print("  %-34s %12s %8s" % (what, got[name], floor))
if src != 0 or not re.search(r"^scsibench: done$", sout, re.M):
    sys.stdout.write(sout)
    sys.stderr.write(serr)
if rc != 0 or missing or not re.search(r"^bench: done$", out, re.M):
    sys.stdout.write(out)
    sys.stderr.write(err)
    sys.exit("kernel bench: exit status %d, no figure for %s" % (rc, ", ".join(missing) or "-"))
