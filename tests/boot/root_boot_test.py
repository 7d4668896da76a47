#!/usr/bin/env python3
"""Boots of the P-5064 from the test root on the simulated ATA disk, fed through console
scripts: the user-space suite run by /sbin/init to its summary and the halt, the same boot
asked for its names and in single-user mode, a root without /sbin/init, and a run cut off
in the middle of the suite's writes. Each boot writes a private copy of the root image,
which the checker then reads as the kernel left it.

    root_boot_test.py SIM IMAGE ROOT_IMAGE FFSIMG FFSCHECK MANIFEST CASE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
sys.path.insert(0, HERE)
import simrun  # noqa: E402
import boot_test  # noqa: E402
from boot_test import Failure, expect, golden_pattern, HALT_LEDS  # noqa: E402

DISKLABEL = os.path.join(HERE, "..", "common", "disklabel.py")
# The label the build gives the test root (tests/userland/userland.host.cmake).
LABEL_ARGS = ["--secperunit", "65536", "--part", "0:65536:7", "--part", "0:0:0",
              "--part", "0:65536:0", "--part", "0:65536:0"]
FFSIMG_ARGS = ["--size", "32m", "--time", "1700000000", "--seed", "1"]
# The whole suite takes under 700 million instructions; the limit leaves room to grow.
MAX_INSNS = 6_000_000_000
# Where the cut-off case stops the board: inside the files program's 8 MB file.
CUT_OFF_INSNS = 350_000_000


class Tools:
    def __init__(self, argv):
        (self.sim, self.image, self.root, self.ffsimg, self.ffscheck,
         self.manifest) = argv


def script(path, steps):
    """A console script: (expect, send) pairs, send None for nothing."""
    with open(path, "w") as f:
        for want, send in steps:
            f.write("expect %s\n" % want)
            # Answer a prompt once it is whole: typing ahead of a prompt still being
            # printed races the receive interrupt, as it would on a real terminal.
            if send is not None and want.rstrip() in ("dump device", "file system", "init path"):
                f.write("expect :\n")
            if send is not None:
                f.write("send %s\n" % send.replace("\n", "\\n"))


# The answers of a plain boot: the root on wd0a, the dump device and file-system type by
# default, /sbin/init by default, then the key the halt waits for.
PLAIN = [("root device: ", "wd0a\n"), ("dump device", "\n"), ("file system", "\n"),
         ("init path", "\n"), ("any key", "x")]


def boot(t, disk, steps, flags=None, max_insns=MAX_INSNS):
    with tempfile.TemporaryDirectory() as d:
        s = os.path.join(d, "script")
        script(s, steps)
        args = ["--led-trace", "{leds}", "--console-script", s, "--disk", "0:0=" + disk]
        if flags:
            args += ["--boot-flags", flags]
        rc, out, err, files = simrun.run(t.sim, "p5064", t.image, args, max_insns, keys="",
                                         files=("leds",), timeout=600)
    leds = [x for x in files["leds"].split("\n") if x]
    # The terminal's output processing sends CR NL for each newline of a program.
    return rc, out.replace("\r\n", "\n"), leds, err


def copy_root(t, d):
    disk = os.path.join(d, "root.img")
    shutil.copyfile(t.root, disk)
    return disk


def golden_lines(name):
    with open(os.path.join(boot_test.GOLDEN, name)) as f:
        return f.read().split("\n")


def same_lines(got_text, want, what, ctx):
    """Line by line against golden patterns: none missing, none extra."""
    got = got_text.split("\n")
    for i in range(max(len(want), len(got))):
        w = want[i] if i < len(want) else None
        g = got[i] if i < len(got) else None
        expect(w is not None and g is not None and golden_pattern(w).match(g),
               "%s line %d: got %r, want %r" % (what, i + 1, g, w), ctx)


def check_image(t, disk, ctx):
    """ffscheck strict on the image the boot left; its report is printed either way."""
    p = subprocess.run([t.ffscheck, disk], capture_output=True, text=True, timeout=120)
    report = p.stdout + p.stderr
    print("ffscheck: exit %d\n%s" % (p.returncode, report), end="")
    expect(p.returncode == 0 and report.strip().endswith(": clean"),
           "the image is not clean after the halt:\n" + report, ctx)


def manifest(t, disk):
    p = subprocess.run([t.ffscheck, "--manifest", "-", disk], capture_output=True, text=True,
                       timeout=120)
    return [ln for ln in p.stdout.split("\n") if ln.startswith("/")]


TIMES = re.compile(r"^(\S+ \S+ \S+ \S+ \S+) \S+ \S+ \S+ \S+ (.*)$")


def untimed(line):
    """A manifest line without its four times (the kernel stamps what it changes)."""
    m = TIMES.match(line)
    return m.group(1) + " " + m.group(2) if m else line


def suite_lines(variant=None):
    """The transcript of a boot running the suite: the golden, changed for a variant."""
    want = golden_lines("p5064_root.txt")
    if variant == "askname":
        # A unit that is not there is refused with the list, then wd0a is taken.
        i = want.index("root device: wd0a")
        want[i:i + 1] = ["root device: wd1a", "use one of: tlp0 wd0[a-h] ddb halt reboot",
                         "root device: wd0a"]
    elif variant == "single":
        i = next(k for k, ln in enumerate(want) if ln.startswith("init: pid 1, "))
        want.insert(i + 1, "init: single-user flag")
    return want


def suite_case(variant, steps, flags, check):
    def f(t):
        with tempfile.TemporaryDirectory() as d:
            disk = copy_root(t, d)
            before = manifest(t, disk)
            rc, out, leds, err = boot(t, disk, steps, flags)
            ctx = (out, leds, err)
            expect(rc == 0 and leds[-2:] == HALT_LEDS, "did not halt (exit status %d)" % rc, ctx)
            same_lines(out, suite_lines(variant), "transcript", ctx)
            m = re.search(r"^(\d+) passed, 0 failed$", out, re.M)
            checks = sum(int(n) for n in re.findall(r"^  (\d+) checks, 0 failed$", out, re.M))
            print("%s programs passed, %d checks" % (m.group(1), checks))
            if check:
                check_image(t, disk, ctx)
                after = manifest(t, disk)
                tree = [ln for ln in golden_lines("p5064_root_tree.manifest")
                        if ln and not ln.startswith("#")]
                want = sorted([untimed(ln) for ln in before] + tree)
                got = sorted(untimed(ln) for ln in after)
                expect(got == want, "manifest after the run:\n%s\nwant:\n%s" %
                       ("\n".join(got), "\n".join(want)), ctx)
                reread_tree(t, disk)
    return f


def reread_tree(t, disk):
    """The image the suite left, booted again with /bin/tree as process 1: the tree read
    back from a fresh mount against the CRCs the program carries, then the halt."""
    steps = PLAIN[:3] + [("init path", "/bin/tree\n"), ("any key", "x")]
    rc, out, leds, err = boot(t, disk, steps)
    ctx = (out, leds, err)
    lines = out.split("\n")
    first = next((i for i, ln in enumerate(lines) if ln.startswith("init path")), None)
    expect(first is not None, "no init path prompt", ctx)
    want = ["init path (default /sbin/init): /bin/tree", "init: trying /bin/tree",
            "tree: checking the tree on the root", "  {n} checks, 0 failed",
            "syncing disks... done", "unmounting file systems... done"] + boot_test.HALT_TEXT
    same_lines("\n".join(lines[first:]), want, "second boot", ctx)
    expect(rc == 0 and leds[-2:] == HALT_LEDS, "the second boot did not halt", ctx)
    check_image(t, disk, ctx)


def case_cut_off(t):
    """A boot stopped by the instruction limit while the suite writes its large file: the
    image is left as the disk had it, and the checker reports on it without crashing."""
    with tempfile.TemporaryDirectory() as d:
        disk = copy_root(t, d)
        rc, out, leds, err = boot(t, disk, PLAIN, None, CUT_OFF_INSNS)
        ctx = (out, leds, err)
        expect(rc == 3, "exit status %d, want 3 (the instruction limit)" % rc, ctx)
        # The cut falls inside the files program: the one before it reported, it did not.
        expect("ok 5 - execs\n" in out and "- files" not in out,
               "not cut inside the files program: move CUT_OFF_INSNS", ctx)
        p = subprocess.run([t.ffscheck, disk], capture_output=True, text=True, timeout=120)
        report = p.stdout + p.stderr
        print("ffscheck: exit %d\n%s" % (p.returncode, report), end="")
        # 0 clean, 1 leaks, 2 errors: any of them, with a verdict; never a crash.
        expect(p.returncode in (0, 1, 2) and "Sanitizer" not in report and
               re.search(r": (clean|leaks only|errors)$", report, re.M) is not None,
               "the checker did not report on the cut-off image", ctx)


ASKNAME = [("root device: ", "wd1a\n"), ("root device: ", "wd0a\n")] + PLAIN[1:]


# The placeholder the transcript's process table is replaced by, and a row of the table:
# pid, parent, group, uid, state, flags, LWPs, then the command.
PS_TABLE = "<process table>"
PS_ROW = re.compile(r"^[ >]\s*\d+\s+-?\d+\s+\d+\s+\d+\s+\S+\s+\S+\s+\d+\s+(\S+)")


def symbols(t):
    return boot_test.image_symbols(t.image)


def case_no_init(t):
    """A root without /sbin/init. The board knows no boot device, so setroot turns on the
    ask-name flag and process 1 would ask for every path; the operator clears the flag in
    the debugger at exec_init, before process 1 is released, and the kernel tries each
    candidate in turn by itself. At the panic's stop the debugger's process list must show
    the kernel threads main started (the page daemon, the syncer, the completion daemon)."""
    syms = symbols(t)
    exec_init = next(v for k, v in syms.items() if k.startswith("_Z9exec_init"))
    howto = syms["boothowto"]
    with tempfile.TemporaryDirectory() as d:
        man = os.path.join(d, "manifest")
        with open(t.manifest) as src, open(man, "w") as dst:
            dst.writelines(ln for ln in src if not ln.startswith("/sbin/init "))
        disk = os.path.join(d, "noinit.img")
        subprocess.run([t.ffsimg, "--manifest", man] + FFSIMG_ARGS + [disk], check=True)
        subprocess.run([sys.executable, DISKLABEL, "write", disk] + LABEL_ARGS, check=True)
        steps = [("db> ", "break %x\n" % exec_init), ("db> ", "c\n")] + PLAIN[:3] + [
            # The flags the boot set: ask-name (0x1) and the debugger (0x40); keep the latter.
            ("db> ", "w %x 40\n" % howto), ("db> ", "c\n"),
            # At the panic's stop the process list shows the kernel threads main started.
            ("db> ", "ps\n"), ("db> ", "c\n"), ("any key", "x")]
        rc, out, leds, err = boot(t, disk, steps, "-d", 800_000_000)
    ctx = (out, leds, err)
    lines = out.split("\n")
    first = next((i for i, ln in enumerate(lines) if ln.startswith("root device: ")), None)
    expect(first is not None, "no root device prompt", ctx)
    want = ["root device: wd0a", "dump device (default wd0b): ", "file system (default generic): ",
            "root on wd0a dumps on wd0b", "root file system type: ffs",
            "WARNING: clock lost {n} days -- CHECK AND RESET THE DATE!",
            "Breakpoint in pid 0.1 (swapper) at      0x%08x:     addiu   sp,sp,-{n}" % exec_init,
            "db> w %x 40" % howto,
            "0x%08x              0x41 = 0x40" % howto,
            "db> c",
            # The first candidate is tried without saying so, the others are named.
            "exec /sbin/init: error 2",
            "init: trying /sbin/oinit", "exec /sbin/oinit: error 2",
            "init: trying /sbin/init.bak", "exec /sbin/init.bak: error 2",
            "init: not found", "panic: no init",
            "Stopped in pid 1.1 (init) at    {hex}:     jr      ra",
            "                bdslot: nop",
            "db> ps", PS_TABLE,
            "db> c", "syncing disks... done", "",
            "dump to dev 4,1 not possible", "Returning to the monitor...", "", ""]
    got = lines[first:]
    # The process table between "db> ps" and the next prompt: compared by its rows'
    # commands, since addresses, flags and wait channels are the run's own.
    top = got.index("db> ps") + 1 if "db> ps" in got else len(got)
    end = next((i for i in range(top, len(got)) if got[i].startswith("db> ")), len(got))
    table = got[top:end]
    commands = {m.group(1) for m in (PS_ROW.match(ln) for ln in table[1:]) if m}
    for name in ("swapper", "init", "pagedaemon", "ioflush", "aiodoned"):
        expect(name in commands, "ps shows no %s among %s" % (name, sorted(commands)), ctx)
    same_lines("\n".join(got[:top] + [PS_TABLE] + got[end:]), want, "transcript", ctx)
    expect(rc == 0, "exit status %d" % rc, ctx)


def snapshot_view(t, disk, path, d, name):
    out = os.path.join(d, name)
    subprocess.run([t.ffscheck, "--snapshot-view", path, "--out", out, disk], check=True,
                   timeout=120)
    with open(out, "rb") as f:
        return f.read()


def case_snapshot(t):
    """The test root with a builder snapshot, booted through the suite: the kernel keeps
    the snapshot while the programs write, remove and truncate. Afterwards the image is
    clean and the snapshot's view equals the image as built on every block it did not
    mark free or its own (those read as zeros in the view of the image as built)."""
    with tempfile.TemporaryDirectory() as d:
        empty = os.path.join(d, "empty")
        open(empty, "wb").close()
        man = os.path.join(d, "manifest")
        with open(t.manifest) as src, open(man, "w") as dst:
            dst.writelines(src)
            dst.write("/snap f 0400 0 0 1700000000.0 1700000000.0 1700000000.0 "
                      "1700000000.0 0x0 %s\n" % empty)
        disk = os.path.join(d, "snap.img")
        subprocess.run([t.ffsimg, "--manifest", man, "--snapshot", "/snap:copies=4"] +
                       FFSIMG_ARGS + [disk], check=True)
        subprocess.run([sys.executable, DISKLABEL, "write", disk] + LABEL_ARGS, check=True)
        with open(disk, "rb") as f:
            built = f.read()
        frozen = snapshot_view(t, disk, "/snap", d, "before")
        rc, out, leds, err = boot(t, disk, PLAIN)
        ctx = (out, leds, err)
        expect(rc == 0 and leds[-2:] == HALT_LEDS, "did not halt (exit status %d)" % rc, ctx)
        same_lines(out, suite_lines(), "transcript", ctx)
        check_image(t, disk, ctx)
        with open(disk, "rb") as f:
            after = f.read()
        view = snapshot_view(t, disk, "/snap", d, "after")
        # Sector by sector: a sector the view of the image as built shows as it was built
        # is one the snapshot keeps (a marked block reads as zeros there).
        unit = 512
        expect(len(view) == len(frozen), "the view changed size", ctx)
        compared = changed = 0
        bad = []
        for off in range(0, len(frozen), unit):
            orig = built[off:off + unit]
            if frozen[off:off + unit] != orig:
                continue    # marked free or the snapshot's own when built
            compared += 1
            # Non-zero as built: a block the snapshot needs, not a free one.
            changed += after[off:off + unit] != orig and orig.count(0) != unit
            if view[off:off + unit] != orig:
                bad.append(off // unit)
        print("snapshot: %d sectors compared, %d kept ones changed on the live file system"
              % (compared, changed))
        expect(not bad, "sectors changed in the snapshot's view: %s" % bad[:20], ctx)
        expect(changed > 0, "the suite changed no block the snapshot keeps", ctx)


CASES = {
    "snapshot": case_snapshot,
    "suite": suite_case(None, PLAIN, None, True),
    "askname": suite_case("askname", ASKNAME, "-n", False),
    "single": suite_case("single", PLAIN, "-s", False),
    "no_init": case_no_init,
    "cut_off": case_cut_off,
}


def main():
    t = Tools(sys.argv[1:7])
    name = sys.argv[7]
    try:
        CASES[name](t)
    except Failure as e:
        print("FAIL %s: %s" % (name, e))
        return 1
    print("ok %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
