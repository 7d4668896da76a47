#!/usr/bin/env python3
"""Runs the device-tree test image on an 8 MB P-5064 with the test-control device, the
clock chip started at a known time and a scripted far end on com1, and checks its summary
and the texts its cases print."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import simrun  # noqa: E402

RTC_START = 1234567890	# the image's RTC_START
sim, image = sys.argv[1], sys.argv[2]
# The dump ends with a five-second busy-wait, a few thousand million instructions here.


def pattern(n, seed):
    """The bytes of com_devtree_pattern.h."""
    out = []
    for i in range(n):
        k = (i * 7 + seed * 13 + i // 97) % 93
        c = 0x21 + k
        out.append(chr(c + 1 if c >= 0x5c else c))
    return "".join(out)


# The far end of com1 (the second UART): each exchange of com_devtree_test.cc, the
# script acknowledging what it expected with a line the kernel checks.
SCRIPT = "\n".join([
    "expect ready",
    "send hello board\\n",
    "expect " + pattern(3000, 1),
    "send ok3000\\n",
    "expect " + pattern(2000, 2),
    "send okcts\\n",
    "expect go",
    "send " + pattern(20000, 3),
    "expect " + pattern(20000, 4),
    "send ok20000\\n",
]) + "\n"
with tempfile.TemporaryDirectory() as d:
    script = os.path.join(d, "com1.script")
    with open(script, "w") as f:
        f.write(SCRIPT)
    rc, out, err, _ = simrun.run(sim, "p5064", image,
                                 ["--memsize", "8", "--test-control", "--rtc-start", str(RTC_START),
                                  "--com2", "script:" + script],
                                 8000000000)
sys.stdout.write(out)
sys.stderr.write(err)

checks = simrun.Checks(out)
want = checks.want

want(r"^(\d+) passed, 0 failed$", "summary")
# The tree is configured before the cases: its root, the bridge, the isa bus and the clock.
want(r"^mainbus0 \(root\)\ncpu0 at mainbus0: ", "tree root")
want(r"^pcib0 at pci0 dev 2 function 0: ", "PCI-ISA bridge")
want(r"^mcclock0 at isa0 port 0x70-0x71: mc146818 or compatible\n", "clock chip")
# inittodr with a good time, none, and one three days ahead, in the order they run. The
# clock may tick into the next second between the case's reading and the call, which
# leaves it three days less a second behind: two whole days.
want(r"^ok   isa_edge_line_through_the_bridge\n(.*\n)*?"
     r"WARNING: preposterous time in file system -- CHECK AND RESET THE DATE!\n"
     r"WARNING: clock lost [23] days -- CHECK AND RESET THE DATE!\n"
     r"ok   time_of_day_from_the_clock_chip$", "time-of-day texts")
# 8 MB less the first page: the megabyte marks 7 to 1 as the dump passes them.
want(r"^dumping to dev 100,0 offset \d+\ndump 7 6 5 4 3 2 1 succeeded$", "dump progress")
checks.finish(rc, "device-tree image")
