#!/usr/bin/env python3
"""Run-ending exception cases of the target test image, chosen by the firmware variable
"exctest": each must stop the system with its panic and go back to the monitor."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boot_test import run, expect, Failure  # noqa: E402

HEX = r"0x[0-9a-f]+"


def outofworld(sim, image, which):
    rc, out, leds, err = run(sim, image, ["--env", "exctest=" + which])
    ctx = (out, leds, err)
    m = re.search(r"panic: TLB out of universe: ksp (%s) epc (%s) vaddr (%s)\n" % (HEX, HEX, HEX), out)
    expect(m is not None, "no out-of-universe panic", ctx)
    ksp, epc, vaddr = (int(g, 16) for g in m.groups())
    expect(vaddr & 0xfff == 0 and vaddr >= 0xc0000000, "vaddr %x not a page of KSEG2" % vaddr, ctx)
    expect(0x80000000 <= epc < 0xa0000000, "epc %x outside the kernel" % epc, ctx)
    if which == "outofworld_usersp":
        expect(ksp == 0x00400000, "ksp %x, want the user address 0x400000" % ksp, ctx)
    else:
        expect(ksp >= 0x80000000, "ksp %x not a kernel address" % ksp, ctx)
    expect("came back" not in out, "the access returned", ctx)
    expect(rc == 0, "exit status %d" % rc, ctx)


def fatal(sim, image, which):
    rc, out, leds, err = run(sim, image, ["--env", "exctest=fatal"])
    ctx = (out, leds, err)
    want = (r"trap: system call in kernel mode\n"
            r"status=%s, cause=0x20, epc=%s, vaddr=%s\n"
            r"(pid=-?\d+ cmd=\S* usp=%s |curlwp == NULL )ksp=%s\n"
            r"kernel debugger requested; not configured\n"
            r"panic: trap: system call in kernel mode\n") % (HEX, HEX, HEX, HEX, HEX)
    expect(re.search(want, out) is not None, "fatal trap lines", ctx)
    expect("came back" not in out, "the trap returned", ctx)
    expect(rc == 0, "exit status %d" % rc, ctx)


CASES = {"outofworld": outofworld, "outofworld_usersp": outofworld, "fatal": fatal}


def main():
    sim, image, name = sys.argv[1], sys.argv[2], sys.argv[3]
    try:
        CASES[name](sim, image, name)
    except Failure as e:
        print("FAIL %s: %s" % (name, e))
        return 1
    print("ok %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
