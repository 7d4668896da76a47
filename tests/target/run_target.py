#!/usr/bin/env python3
"""Runs the target test image in the simulator and checks its summary line."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import simrun  # noqa: E402

sim, image, extra = sys.argv[1], sys.argv[2], sys.argv[3:]	# extra: simulator options
rc, out, err, _ = simrun.run(sim, "p5064", image, extra, 4000000000)
sys.stdout.write(out)
sys.stderr.write(err)
m = re.search(r"^(\d+) passed, (\d+) failed$", out, re.M)
# The closing warm halt: file systems synced, then the time saved, then the dump.
steps = re.search(r"^shutdown steps: (\w*)$", out[m.end():] if m else "", re.M)
if steps is None or steps.group(1) != "vrd":
    print("shutdown steps %r, want 'vrd' (vfs_shutdown, resettodr, dumpsys)" %
          (steps.group(1) if steps else None))
    sys.exit(1)
# A kernel thread that ends with a non-zero status says so on the console; one that ends
# with 0 does not.
warn = re.findall(r"^WARNING: thread `(\S+)' \((\d+)\) exits with status (\d+)$", out, re.M)
if [(w[0], w[2]) for w in warn] != [("kttwo", "2")]:
    print("kernel-thread exit warnings %r, want one for kttwo with status 2" % warn)
    sys.exit(1)
if rc != 0 or m is None or int(m.group(2)) != 0 or int(m.group(1)) == 0:
    print("target tests failed (exit status %d)" % rc)
    sys.exit(1)
