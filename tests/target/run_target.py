#!/usr/bin/env python3
"""Runs the target test image in the simulator and checks its summary line."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import simrun  # noqa: E402

sim, image, extra = sys.argv[1], sys.argv[2], sys.argv[3:]	# extra: simulator options
# The debugger stops four times (two compiled-in breakpoints, two debug-switch presses):
# "c" resumes each, then the halt takes its key.
DEBUGGER_STOPS = 4
rc, out, err, _ = simrun.run(sim, "p5064", image, extra, 2000000000, keys="c\n" * DEBUGGER_STOPS + "x")
sys.stdout.write(out)
sys.stderr.write(err)
m = re.search(r"^(\d+) passed, (\d+) failed$", out, re.M)
# The closing warm halt: file systems synced and unmounted, then the time saved, then the
# dump, line by line in that order after the summary.
tail = out[m.end():] if m else ""
want = ["syncing disks... done", "unmounting file systems... done", "shutdown: time saved",
        "shutdown steps: rd"]
lines = [ln for ln in tail.splitlines() if ln in want]
if lines != want:
    print("shutdown lines %r, want %r" % (lines, want))
    sys.exit(1)
# A kernel thread that ends with a non-zero status says so on the console; one that ends
# with 0 does not.
warn = re.findall(r"^WARNING: thread `(\S+)' \((\d+)\) exits with status (\d+)$", out, re.M)
if [(w[0], w[2]) for w in warn] != [("kttwo", "2")]:
    print("kernel-thread exit warnings %r, want one for kttwo with status 2" % warn)
    sys.exit(1)
if out.count("\ndb> c\n") != DEBUGGER_STOPS:
    print("debugger stops: %d, want %d" % (out.count("\ndb> c\n"), DEBUGGER_STOPS))
    sys.exit(1)
if rc != 0 or m is None or int(m.group(2)) != 0 or int(m.group(1)) == 0:
    print("target tests failed (exit status %d)" % rc)
    sys.exit(1)
