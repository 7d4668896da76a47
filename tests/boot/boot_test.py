#!/usr/bin/env python3
"""Boot tests: run a kernel image in the board simulator in deterministic mode and check
the LED trace, the console transcript and the simulator's exit status."""
import os
import re
import subprocess
import sys
import tempfile

FULL_LEDS = ["bss ", "pgsz", "v360", "io  ", "mem ", "dma ", "cons", "hz  ", "hz0 ", "hz1 ",
             "hz2 ", "hz3 ", "pmon", "bopt", "veci", "vmpg", "pmap", "uspc", "VRLX"]
HALT_LEDS = ["halt", "rvec"]


def run(sim, image, args, keys="x", max_insns=400_000_000):
    with tempfile.TemporaryDirectory() as d:
        cin = os.path.join(d, "in")
        cout = os.path.join(d, "out")
        leds = os.path.join(d, "leds")
        with open(cin, "w") as f:
            f.write(keys)
        cmd = [sim, "--board", "p5064", "--deterministic", "--quiet",
               "--max-insns", str(max_insns), "--console-in", cin, "--console-out", cout,
               "--led-trace", leds] + args + [image]
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=240)
        out = open(cout, encoding="latin-1").read() if os.path.exists(cout) else ""
        trace = open(leds).read().split("\n") if os.path.exists(leds) else []
        trace = [t for t in trace if t != ""]
        return p.returncode, out, trace, p.stderr.decode("latin-1")


class Failure(Exception):
    pass


def expect(cond, what, ctx):
    if not cond:
        raise Failure(what + "\n--- console ---\n" + ctx[0] + "\n--- leds ---\n" +
                      repr(ctx[1]) + "\n--- stderr ---\n" + ctx[2])


def lines_in_order(out, wanted, ctx):
    pos = 0
    for w in wanted:
        i = out.find(w, pos)
        expect(i >= 0, "missing (in order): %r" % w, ctx)
        pos = i + len(w)


def case_default(sim, image):
    rc, out, leds, err = run(sim, image, [])
    ctx = (out, leds, err)
    expect(rc == 0, "exit status %d, want 0 (returned to the monitor)" % rc, ctx)
    expect(leds == FULL_LEDS + HALT_LEDS, "LED trace %r" % leds, ctx)
    lines_in_order(out, [
        "Timer calibration: ", " cycles/sec [(",
        "CPU clock speed = ",
        "Memory size: 0x04000000 (0x00000040)\n",
        "Cluster 0 contains kernel\n",
        "Loading chunk after kernel: ",
        "[ Kernel symbol table missing! ]\n",
        "Copyright (c) 2026 The Vorlix Project.\n",
        "Vorlix 3.0 (P5064)\n",
        "Algorithmics P-5064\n",
        "total memory = 65532 KB\n",
        "\nThe operating system has halted.\n",
        "Please press any key to return to the monitor.\n\n",
        "Returning to the monitor...\n\n",
    ], ctx)
    expect("Unrecognized boto flag" not in out, "unexpected flag message", ctx)


def case_calibration(sim, image):
    # 100 MHz pipeline: Count at 50 MHz, 500000 cycles per 100 Hz tick.
    rc, out, leds, err = run(sim, image, ["--cpu-mhz", "100"])
    ctx = (out, leds, err)
    m = re.search(r"Timer calibration: (\d+) cycles/sec \[\((\d+), (\d+)\) \* 16\]", out)
    expect(m is not None, "no calibration line", ctx)
    cps = int(m.group(1))
    # The poll loop samples Count between device reads: a few hundred cycles per sample.
    expect(abs(cps - 50_000_000) <= 50_000_000 // 200, "calibrated %d, want 50000000 +-0.5%%" % cps, ctx)
    m = re.search(r"hz cycles = (\d+), delay divisor = (\d+)\)", out)
    expect(m is not None, "no clock speed line", ctx)
    expect(abs(int(m.group(1)) - 500_000) <= 2500, "cycles_per_hz %s" % m.group(1), ctx)
    expect(int(m.group(2)) == cps // 2_000_000, "delay divisor %s" % m.group(2), ctx)


def case_calibration_too_slow(sim, image):
    # Half a million counter cycles a second leave delay() without a divisor: the start-up
    # stops there instead of running on with a broken busy-wait.
    rc, out, leds, err = run(sim, image, ["--cpu-mhz", "1"])
    ctx = (out, leds, err)
    expect("panic: vorir_p5064_cal_timer: counter calibrated to " in out,
           "no panic for a zero delay divisor", ctx)
    expect("pmon" not in leds, "went on past the calibration", ctx)


def memsize_case(env_value, expect_line, ok):
    def f(sim, image):
        args = ["--env", "memsize=" + env_value] if env_value is not None else ["--raw-env", "ethaddr=00:50:64:00:00:01"]
        rc, out, leds, err = run(sim, image, args)
        ctx = (out, leds, err)
        if expect_line:
            expect(expect_line in out, "missing %r" % expect_line, ctx)
        if ok:
            expect(rc == 0 and leds[-2:] == HALT_LEDS, "did not boot to the halt", ctx)
        else:
            expect("panic: " in out, "no panic for an unusable memsize", ctx)
            expect("vmpg" not in leds, "went on past the memory size", ctx)
    return f


def bootflag_case(flags, message):
    def f(sim, image):
        rc, out, leds, err = run(sim, image, ["--boot-flags", flags])
        ctx = (out, leds, err)
        if message:
            expect(out.count(message) == 1, "want %r once" % message, ctx)
        else:
            expect("Unrecognized boto flag" not in out, "unexpected flag message", ctx)
        expect(rc == 0, "exit status %d" % rc, ctx)
    return f


def ethaddr_case(value):
    def f(sim, image):
        rc, out, leds, err = run(sim, image, ["--env", "ethaddr=" + value])
        ctx = (out, leds, err)
        expect("WARNING: ethaddr \"%s\" is not six hex octets; no Ethernet address\n" % value in out,
               "no warning for ethaddr %r" % value, ctx)
        expect(rc == 0, "exit status %d" % rc, ctx)
    return f


CASES = {
    "default": case_default,
    "calibration": case_calibration,
    "calibration_too_slow": case_calibration_too_slow,
    "memsize_mb": memsize_case("32", "Memory size: 0x02000000 (0x00000020)\n", True),
    "memsize_bytes": memsize_case("16777216", "Memory size: 0x01000000\n", True),
    "memsize_hex": memsize_case("0x1000000", "Memory size: 0x01000000\n", True),
    "memsize_missing": memsize_case(None, "FATAL: `memsize' PMON variable not set.  Set it to\n", False),
    "memsize_too_large": memsize_case("512", "Memory size: 0x20000000 (0x00000200)\n", False),
    "memsize_zero": memsize_case("0", "Memory size: 0x00000000 (0x00000000)\n", False),
    "memsize_too_small": memsize_case("1", None, False),
    "bootflags_known": bootflag_case("-sv", None),
    "bootflags_unknown": bootflag_case("-x", "Unrecognized boto flag 'x'.\n"),
    "ethaddr_short": ethaddr_case("00:11"),
    "ethaddr_malformed": ethaddr_case("zz:11:22:33:44:55"),
}


def main():
    sim, image, name = sys.argv[1], sys.argv[2], sys.argv[3]
    try:
        CASES[name](sim, image)
    except Failure as e:
        print("FAIL %s: %s" % (name, e))
        return 1
    print("ok %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
