#!/usr/bin/env python3
"""Runs the 802.11 board image in the simulator and checks its summary line."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import simrun  # noqa: E402

sim, image = sys.argv[1], sys.argv[2]
rc, out, err, _ = simrun.run(sim, "p5064", image, [], 4000000000)
sys.stdout.write(out)
sys.stderr.write(err)
m = re.search(r"^(\d+) passed, (\d+) failed$", out, re.M)
if rc != 0 or m is None or int(m.group(2)) != 0 or int(m.group(1)) == 0:
    print("802.11 board tests failed (exit status %d)" % rc)
    sys.exit(1)
