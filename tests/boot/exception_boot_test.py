#!/usr/bin/env python3
"""Run-ending exception cases of the target test image, chosen by the firmware variable
"exctest": each must stop the system with its panic and go back to the monitor."""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boot_test import run, expect, Failure  # noqa: E402

HEX = r"0x[0-9a-f]+"


def outofworld(sim, image, which):
    # The panic enters the debugger; "c" lets it go on to the halt.
    rc, out, leds, err = run(sim, image, ["--env", "exctest=" + which], keys="c\nx")
    ctx = (out, leds, err)
    m = re.search(r"panic: TLB out of universe: ksp (%s) epc (%s) vaddr (%s)\n" % (HEX, HEX, HEX), out)
    expect(m is not None, "no out-of-universe panic", ctx)
    expect(re.search(r"vaddr %s\nStopped( in pid \d+\.\d+ \(\S+\)|; curlwp = %s, curproc is NULL)? at\s"
                     % (HEX, HEX), out[m.start():]) is not None
           and "db> c\n" in out, "no stop in the debugger after the panic", ctx)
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
    # The trap's report, the debugger at the trapping instruction; with $onpanic 0 the
    # panic that follows "c" prints its traceback instead of stopping again.
    rc, out, leds, err = run(sim, image, ["--env", "exctest=fatal"], keys="set $onpanic 0\nc\nx")
    ctx = (out, leds, err)
    want = (r"trap: system call in kernel mode\n"
            r"status=%s, cause=0x20, epc=(%s), vaddr=%s\n"
            r"(pid=-?\d+ cmd=\S* usp=%s |curlwp == NULL )ksp=%s\n"
            r"Stopped( in pid \d+\.\d+ \(\S+\)|; curlwp = %s, curproc is NULL)? at\s+(%s):\s+syscall\n"
            r"db> set \$onpanic 0\n"
            r"\$onpanic\s+0x1 = 0\n"
            r"db> c\n"
            r"panic: trap: system call in kernel mode\n"
            r"Begin traceback\.\.\.\n") % (HEX, HEX, HEX, HEX, HEX, HEX, HEX)
    m = re.search(want, out)
    expect(m is not None, "fatal trap lines", ctx)
    expect(m.group(1) == m.group(4), "stopped at %s, the trap was at %s" % (m.group(4), m.group(1)), ctx)
    # The traceback starts in the panic code: its first frame's pc lies in a function
    # whose name says so.
    tb = out[m.end():out.find("End traceback...")].split("\n")
    syms = symbols(image)
    first = re.match(r"([0-9a-f]+)\+([0-9a-f]+) ", tb[0])
    pc = int(first.group(1), 16) + int(first.group(2), 16) if first else 0
    below = [(v, k) for k, v in syms.items() if v <= pc and 0x80000000 <= v < 0xa0000000]
    owner = max(below)[1] if below else ""
    expect("panic" in owner,
           "the traceback starts in %r, not in the panic code: %r" % (owner, tb[:2]), ctx)
    expect("came back" not in out, "the trap returned", ctx)
    expect(rc == 0, "exit status %d" % rc, ctx)


def symbols(image):
    """Function addresses of the image, by name, from its ELF symbol table."""
    nm = shutil.which("mipsel-linux-gnu-nm") or shutil.which("nm")
    out = subprocess.run([nm, image], capture_output=True, text=True, check=True).stdout
    syms = {}
    for line in out.splitlines():
        f = line.split()
        if len(f) == 3:
            syms[f[2]] = int(f[0], 16) & 0xffffffff
    return syms


def trace(sim, image, which):
    rc, out, leds, err = run(sim, image, ["--env", "exctest=trace"])
    ctx = (out, leds, err)
    syms = symbols(image)
    frame = re.compile(r"(\S+)\+([0-9a-f]+) \(([0-9a-f]+),([0-9a-f]+),([0-9a-f]+),([0-9a-f]+)\) "
                       r"ra ([0-9a-f]+) sz (\d+)$")
    lines = out.split("\n")
    expect("trace: chain" in lines and "trace: entry" in lines, "no trace output", ctx)
    chain = [frame.match(l) for l in lines[lines.index("trace: chain") + 1:lines.index("trace: entry")]]
    expect(len(chain) >= 3 and all(chain), "chain frames %r" % chain, ctx)
    names = ["trace_chain_c", "trace_chain_b", "trace_chain_a"]
    for i, name in enumerate(names):
        start = int(chain[i].group(1), 16)
        expect(start == syms[name], "frame %d starts at %x, want %s at %x" % (i, start, name, syms[name]), ctx)
        if i > 0:   # each frame's pc is the return address the one below it found
            pc = start + int(chain[i].group(2), 16)
            expect(int(chain[i - 1].group(7), 16) == pc, "frame %d ra does not lead on" % (i - 1), ctx)
    expect(int(chain[0].group(3), 16) == 2, "trace_chain_c's first argument", ctx)
    entry = lines[lines.index("trace: entry") + 1]
    expect(entry == "mips3_KernIntr+8 (0,0,0,0) ra 0 sz 128", "entry frame %r" % entry, ctx)
    expect(rc == 0, "exit status %d" % rc, ctx)


def debugswitch(sim, image, which):
    # The board-interrupt cases press the debug switch twice through the test-control device.
    # Two stops at the compiled-in breakpoints of the debugger case come first.
    rc, out, leds, err = run(sim, image, ["--test-control"], max_insns=2_000_000_000,
                             keys="c\n" * 4 + "x")
    ctx = (out, leds, err)
    stops = re.findall(r"Debug switch -- entering debugger\nStopped in pid \d+\.\d+ \(\S+\) at "
                       r"0x[0-9a-f]{8}: +jr +ra\n +bdslot: +nop\ndb> c\n", out)
    expect(len(stops) == 2, "debug switch stops %r" % stops, ctx)
    i = leds.index("DDB ") if "DDB " in leds else -1
    expect(i >= 0 and leds[i + 1] == "VRLX" and leds[i + 2:i + 4] == ["DDB ", "VRLX"],
           "LED trace %r" % leds, ctx)
    expect(re.search(r"^\d+ passed, 0 failed$", out, re.M) is not None, "target cases", ctx)


def watch(sim, image, which):
    """A watchpoint on a word of a kernel_map page: each store into it stops in the
    debugger, c completes it; stores elsewhere in the page do not stop."""
    addr = symbols(image)["exc_watch_addr"]
    rc, out, leds, err = run(sim, image, ["--env", "exctest=watch"],
                             keys="watch *%x\nc\nc\nc\nx" % addr)
    ctx = (out, leds, err)
    stops = re.findall(r"\nStopped in pid \d+\.\d+ \(\S*\) at\s+(0x[0-9a-f]{8}):\s+(\S+)", out)
    expect(len(stops) == 3, "stops %r, want the entry and two stores" % stops, ctx)
    expect(all(insn == "sw" for _, insn in stops[1:]), "the stores did not stop at sw: %r" % stops, ctx)
    expect("exctest watch: 2 3 4\n" in out, "the stores' values", ctx)
    expect(out.count("db> c\n") == 3, "debugger prompts", ctx)
    expect(rc == 0, "exit status %d" % rc, ctx)


CASES = {"watch": watch, "debugswitch": debugswitch, "outofworld": outofworld, "outofworld_usersp": outofworld, "fatal": fatal, "trace": trace}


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
