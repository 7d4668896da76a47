#!/usr/bin/env python3
"""Boot tests: run a kernel image in the board simulator in deterministic mode and check
the LED trace, the console transcript and the simulator's exit status."""
import os
import re
import shutil
import subprocess
import tempfile
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import simrun  # noqa: E402

BOARD = "p5064"	# the board the image is for (the optional fourth argument)
# The start-up codes of each board in order: the P-4032 names its bridge "v962" and sets
# up its local bus ("lio ") before the PCI spaces.
BOARD_LEDS = {
    "p5064": ["bss ", "pgsz", "v360", "io  ", "mem ", "dma "],
    "p4032": ["bss ", "pgsz", "v962", "lio ", "io  ", "mem ", "dma "],
}
COMMON_LEDS = ["cons", "hz  ", "hz0 ", "hz1 ", "hz2 ", "hz3 ", "pmon", "bopt", "veci", "vmpg",
               "pmap", "uspc", "VRLX"]
HALT_LEDS = ["halt", "rvec"]
# The first line of each board's CPU attachment, up to its floating-point part.
BOARD_CPU = {
    "p5064": "cpu0 at mainbus0: MIPS R5000 CPU (0x2320) Rev. 2.0 with ",
    "p4032": "cpu0 at mainbus0: QED R4600 Orion CPU (0x2020) Rev. 2.0 with ",
}


def full_leds():
    return BOARD_LEDS[BOARD] + COMMON_LEDS


# The console input of a plain boot: the P-5064's configured root, wd0a, is missing on a
# board without a disk, and the P-4032's, on the network, has no server on an unplugged
# cable (its DHCP gives up after 30 s), so each asks for its root and is told to halt; then
# the key the halt waits for.
BOARD_KEYS = {"p5064": "halt\nx", "p4032": "halt\nx"}
# Instructions a plain boot may take: the P-4032's include those 30 s and two settles.
BOARD_INSNS = {"p5064": 400_000_000, "p4032": 5_000_000_000}
HALT_TEXT = ["", "The operating system has halted.",
             "Please press any key to return to the monitor.", "", "Returning to the monitor...", "", ""]


def run(sim, image, args, keys=None, max_insns=None):
    if keys is None:
        keys = BOARD_KEYS[BOARD]
    if max_insns is None:
        max_insns = BOARD_INSNS[BOARD]
    rc, out, err, files = simrun.run(sim, BOARD, image, ["--led-trace", "{leds}"] + args,
                                     max_insns, keys=keys, files=("leds",), timeout=240)
    trace = [t for t in files["leds"].split("\n") if t != ""]
    return rc, out, trace, err


class Failure(Exception):
    pass


def expect(cond, what, ctx):
    if not cond:
        raise Failure(what + "\n--- console ---\n" + ctx[0] + "\n--- leds ---\n" +
                      repr(ctx[1]) + "\n--- stderr ---\n" + ctx[2])


GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")


def golden_pattern(line):
    """A golden line: literal text, where {n} stands for a decimal number and {hex} for
    a 0x-prefixed hexadecimal one (figures that move with the image or the clock)."""
    parts = re.split(r"(\{n\}|\{hex\})", line)
    rx = "".join(r"\d+" if p == "{n}" else r"0x[0-9a-f]+" if p == "{hex}" else re.escape(p)
                 for p in parts)
    return re.compile(rx + r"\Z")


def matches_golden(out, name, ctx):
    """The transcript, line by line, is the golden one: no line missing, none extra."""
    with open(os.path.join(GOLDEN, name)) as f:
        want = f.read().split("\n")
    got = out.split("\n")
    for i in range(max(len(want), len(got))):
        w = want[i] if i < len(want) else None
        g = got[i] if i < len(got) else None
        expect(w is not None and g is not None and golden_pattern(w).match(g),
               "line %d: got %r, want %r (golden %s)" % (i + 1, g, w, name), ctx)


def case_default(sim, image):
    rc, out, leds, err = run(sim, image, [])
    ctx = (out, leds, err)
    expect(rc == 0, "exit status %d, want 0 (returned to the monitor)" % rc, ctx)
    expect(leds == full_leds() + HALT_LEDS, "LED trace %r" % leds, ctx)
    matches_golden(out, BOARD + "_default.txt", ctx)


def case_disk(sim, image):
    # A 64 MB ATA disk at the primary master: wd0 attaches with what its IDENTIFY says
    # and the modes the 82C693 leaves it (no bus-master DMA: its registers are above
    # 64 KB on this board's PCI I/O map). The configured root, wd0a, cannot be opened on a
    # disk without a label: the mount fails and the operator is asked, the disk the default.
    with tempfile.TemporaryDirectory() as d:
        disk = os.path.join(d, "disk0.img")
        with open(disk, "wb") as f:
            f.truncate(64 << 20)
        rc, out, leds, err = run(sim, image, ["--disk", "0:0=" + disk])
    ctx = (out, leds, err)
    expect(rc == 0, "exit status %d, want 0 (returned to the monitor)" % rc, ctx)
    matches_golden(out, BOARD + "_disk.txt", ctx)


def case_cdrom(sim, image):
    # An ISO 9660 disc (made by genisoimage) in an ATAPI drive at the secondary master:
    # atapibus0 and cd0 attach with what the drive's IDENTIFY PACKET says; PIO only, as
    # for disks on this board.
    with tempfile.TemporaryDirectory() as d:
        tree = os.path.join(d, "tree")
        os.mkdir(tree)
        with open(os.path.join(tree, "readme.txt"), "w") as f:
            f.write("a file on a disc\n")
        iso = os.path.join(d, "disc.iso")
        subprocess.run(["genisoimage", "-quiet", "-o", iso, "-V", "VXCD", tree], check=True)
        rc, out, leds, err = run(sim, image, ["--cdrom", "1:0=" + iso])
    ctx = (out, leds, err)
    expect(rc == 0, "exit status %d, want 0 (returned to the monitor)" % rc, ctx)
    matches_golden(out, BOARD + "_cdrom.txt", ctx)


def case_scsi(sim, image):
    # Two disks on the on-board SCSI bus, at ids 0 and 3: siop0 at PCI device 1 with its
    # product and interrupt, scsibus0, and sd0 and sd1 with what INQUIRY, READ CAPACITY
    # and the geometry page say, each with the transfer mode it agreed. No ATA disk: the
    # configured root, wd0a, is missing and the operator is asked.
    with tempfile.TemporaryDirectory() as d:
        args = []
        for target, mb in ((0, 32), (3, 16)):
            disk = os.path.join(d, "scsi%d.img" % target)
            with open(disk, "wb") as f:
                f.truncate(mb << 20)
            args += ["--scsi", "%d=%s" % (target, disk)]
        rc, out, leds, err = run(sim, image, args)
    ctx = (out, leds, err)
    expect(rc == 0, "exit status %d, want 0 (returned to the monitor)" % rc, ctx)
    matches_golden(out, BOARD + "_scsi.txt", ctx)


def dialogue_case(keys, args, want):
    """The root dialogue of setroot: every answer echoed, a wrong one answered with the
    list of what is valid, "halt" halting. want: the lines from the first prompt on."""
    def f(sim, image):
        with tempfile.TemporaryDirectory() as d:
            extra = []
            if "disk" in args:
                disk = os.path.join(d, "disk0.img")
                with open(disk, "wb") as fd:
                    fd.truncate(64 << 20)
                extra = ["--disk", "0:0=" + disk]
            rc, out, leds, err = run(sim, image, extra + [a for a in args if a != "disk"], keys=keys)
        ctx = (out, leds, err)
        expect(rc == 0 and leds[-2:] == HALT_LEDS, "did not halt from the dialogue", ctx)
        lines = out.split("\n")
        first = next((i for i, l in enumerate(lines) if l.startswith("root device")), None)
        expect(first is not None, "no root device prompt", ctx)
        got = lines[first:]
        # A halt from the dialogue syncs and unmounts first (there is nothing mounted yet).
        want_all = want + ["syncing disks... done", "unmounting file systems... done"] + HALT_TEXT
        expect(got == want_all, "dialogue %r, want %r" % (got, want_all), ctx)
    return f


def case_calibration(sim, image):
    # 100 MHz pipeline: Count at 50 MHz, 3125000 cycles per 1/16 s period. Each measured
    # period ends within one pass of the poll loop after the clock's edge (under 65
    # counter cycles of instructions in the model). It also falls short by the time
    # between passes, where the kernel reads the clock's register C and writes control
    # B twice: six ISA cycles of 1 us, 300 counter cycles. The figure is 16 periods:
    # 16 x (65 + 300) = 5840.
    rc, out, leds, err = run(sim, image, ["--cpu-mhz", "100"])
    ctx = (out, leds, err)
    m = re.search(r"Timer calibration: (\d+) cycles/sec \[\((\d+), (\d+)\) \* 16\]", out)
    expect(m is not None, "no calibration line", ctx)
    cps = int(m.group(1))
    expect(abs(cps - 50_000_000) <= 5840, "calibrated %d, want 50000000 +-5840" % cps, ctx)
    expect(cps == (int(m.group(2)) + int(m.group(3))) // 2 * 16, "figure is not the mean x 16", ctx)
    m = re.search(r"CPU clock speed = (\d+)\.(\d\d)MHz \(hz cycles = (\d+), delay divisor = (\d+)\)", out)
    expect(m is not None, "no clock speed line", ctx)
    expect(int(m.group(1)) == cps // 1_000_000 and int(m.group(2)) == cps % 1_000_000 // 10_000,
           "clock speed %s.%s" % (m.group(1), m.group(2)), ctx)
    expect(int(m.group(3)) == cps // 100, "cycles_per_hz %s" % m.group(3), ctx)
    expect(int(m.group(4)) == cps // 2_000_000, "delay divisor %s" % m.group(4), ctx)


def case_lwp0_bound(sim, image):
    # main binds lwp0 to the CPU record: l_cpu, at byte 28 of struct lwp on the board
    # (asserted there), holds the address of cpu_info_store once main has started (LED "VRLX").
    rc, out, leds, err = run(sim, image, ["--peek-at-led", "lwp0+28", "--peek-at-led", "cpu_info_store"])
    ctx = (out, leds, err)
    l_cpu = re.search(r"at LED 'VRLX': lwp0\+28 \(0x[0-9a-f]{8}\) = (0x[0-9a-f]{8})", err)
    store = re.search(r"at LED 'VRLX': cpu_info_store \((0x[0-9a-f]{8})\)", err)
    expect(l_cpu is not None and store is not None, "no peek of lwp0 and cpu_info_store", ctx)
    expect(l_cpu.group(1) == store.group(1),
           "lwp0.l_cpu %s, cpu_info_store at %s" % (l_cpu.group(1), store.group(1)), ctx)


def kernel_threads(image):
    """Kernel threads alive at the halt besides process 0 and 1. Both boards halt in the
    root dialogue, before "pagedaemon", "ioflush" and "aiodoned" start: the P-5064 with
    its two ATA channel threads, the P-4032 (no ATA) with none."""
    return 2 if "P5064" in os.path.basename(image) else 0


def case_proc0_set_up(sim, image):
    # By the halt main has set up process 0: the word at byte 324 of struct proc on the
    # board holds p_nice (20, stored offset by 20) and the first three bytes of p_comm
    # ("swapper"); proc0 is the last entry of allproc, right after process 1 (p_list's
    # next and previous-link words at bytes 0 and 4; an entry's next-link word is at its
    # own address, so proc0's previous link is process 1's address).
    rc, out, leds, err = run(sim, image, ["--peek-at-led", "proc0+324", "--peek-at-led", "initproc",
                                          "--peek-at-led", "proc0", "--peek-at-led", "proc0+4"])
    ctx = (out, leds, err)
    word = re.search(r"at LED 'halt': proc0\+324 \(0x[0-9a-f]{8}\) = (0x[0-9a-f]{8})", err)
    init = re.search(r"at LED 'halt': initproc \(0x[0-9a-f]{8}\) = (0x[0-9a-f]{8})", err)
    nxt = re.search(r"at LED 'halt': proc0 \(0x[0-9a-f]{8}\) = (0x[0-9a-f]{8})", err)
    prev = re.search(r"at LED 'halt': proc0\+4 \(0x[0-9a-f]{8}\) = (0x[0-9a-f]{8})", err)
    expect(word is not None and init is not None and nxt is not None and prev is not None,
           "no peek of proc0 and initproc at the halt", ctx)
    expect(int(word.group(1), 16) == 0x61777314, "proc0+324 holds %s" % word.group(1), ctx)
    expect(int(nxt.group(1), 16) == 0, "proc0 is followed by %s on allproc" % nxt.group(1), ctx)
    expect(prev.group(1) == init.group(1),
           "process 1 is at %s, proc0's previous link is %s" % (init.group(1), prev.group(1)), ctx)


def case_proc1_forked(sim, image):
    # Process 1 is forked from process 0 and stays until the halt, right before process 0
    # on allproc (process 0's previous-link word, byte 4, points at process 1's next-link
    # word, its address). The kernel threads forked after it (kernel_threads) are newer.
    rc, out, leds, err = run(sim, image, ["--peek-at-led", "initproc", "--peek-at-led", "allproc",
                                          "--peek-at-led", "nprocs", "--peek-at-led", "proc0+72",
                                          "--peek-at-led", "proc0+4"])
    ctx = (out, leds, err)
    at_halt = peeks(err, "halt")
    expect(rc == 0 and leds == full_leds() + HALT_LEDS, "did not boot to the halt", ctx)
    init = at_halt.get("initproc", 0)
    threads = kernel_threads(image)
    expect(init != 0, "no process 1 at the halt: %r" % at_halt, ctx)
    expect(at_halt.get("nprocs") == 2 + threads, "nprocs %r at the halt, want %d" %
           (at_halt.get("nprocs"), 2 + threads), ctx)
    expect(at_halt.get("proc0+4") == init, "proc0's previous link %r, process 1 is at %#x" %
           (at_halt.get("proc0+4"), init), ctx)
    if threads == 0:
        expect(at_halt.get("allproc") == init, "allproc starts at %r, process 1 is at %#x" %
               (at_halt.get("allproc"), init), ctx)
        expect(at_halt.get("proc0+72") == init,
               "process 0's first child %r" % at_halt.get("proc0+72"), ctx)


def case_secondary_r5000(sim, image):
    # An R5000 with a 1 MB secondary cache enabled (Config SC clear, SE set, size 1).
    rc, out, leds, err = run(sim, image, ["--cpu-config", "0x005016f3"])
    ctx = (out, leds, err)
    expect(rc == 0, "exit status %d" % rc, ctx)
    matches_golden(out, "p5064_secondary.txt", ctx)


def case_no_fpu(sim, image):
    rc, out, leds, err = run(sim, image, ["--no-fpu"])
    ctx = (out, leds, err)
    expect(BOARD_CPU[BOARD] + "software emulated floating point\n" in out, "CPU line", ctx)
    expect(rc == 0 and leds == full_leds() + HALT_LEDS, "did not boot to the halt", ctx)


def peeks(err, led):
    """The words reported at one LED code: {place: value}."""
    return {k: int(v, 16) for k, v in
            re.findall(r"at LED '%s': (\S+) \(0x[0-9a-f]{8}\) = (0x[0-9a-f]{8})" % re.escape(led), err)}


def case_clock_ticks(sim, image):
    # The clock is started by the autoconfiguration: no tick before it (LED "VRLX" comes
    # from consinit, before it). The end of the start-up sets mono_time to the time of day
    # (set from the clock chip with no microseconds); from then on every hardclock adds
    # exactly 10000 us (hz 100) to both, so at the halt they are equal and whole ticks.
    rc, out, leds, err = run(sim, image, ["--peek-at-led", "hardclock_ticks",
                                          "--peek-at-led", "mono_time", "--peek-at-led", "mono_time+4",
                                          "--peek-at-led", "time", "--peek-at-led", "time+4"])
    ctx = (out, leds, err)
    before, at_halt = peeks(err, "VRLX"), peeks(err, "halt")
    expect(before.get("hardclock_ticks") == 0, "ticks before the autoconfiguration: %r" % before, ctx)
    ticks = at_halt.get("hardclock_ticks", 0)
    expect(ticks >= 1, "the clock never ticked", ctx)
    # Both boards halt in the root dialogue, before the clock is set and the stamps.


def case_rtc_time(sim, image):
    # A board without a root sets the time from the RTC alone: there is no file-system
    # time to doubt or compare, so a good chip gives no warning. The run stops within 400
    # million instructions of one pipeline cycle each at 100 MHz: 4 s.
    start = 1234567890
    rc, out, leds, err = run(sim, image, ["--rtc-start", str(start), "--peek-at-led", "time"])
    ctx = (out, leds, err)
    expect("WARNING: preposterous" not in out and "CHECK AND RESET THE DATE" not in out,
           "a time warning with a good clock chip and no root", ctx)
    t = peeks(err, "halt").get("time")
    expect(t is not None and start <= t <= start + 4, "time at the halt %r, want %d + 0..4" % (t, start), ctx)


def case_rtc_refused(sim, image):
    # The same board with a chip showing 2038 (outside 1998-2037): still warned about, and
    # the clock starts from the earliest sane time, 1997-12-25 00:00:00.
    rc, out, leds, err = run(sim, image, ["--rtc-start", "2147472000", "--peek-at-led", "time"])
    ctx = (out, leds, err)
    expect("\nWARNING: preposterous clock chip time\n -- CHECK AND RESET THE DATE!\n" in out,
           "no clock-chip warning", ctx)
    expect("preposterous time in file system" not in out, "a file-system warning without a root", ctx)
    t = peeks(err, "halt").get("time")
    expect(t is not None and 883008000 <= t <= 883008000 + 4,
           "time at the halt %r, want 883008000 + 0..4" % t, ctx)


def error_case(options, lines, debugger):
    """Board error conditions latched from the start reach the kernel once interrupts are
    on: each message once (the register is acknowledged), the debugger's LED codes around
    the debugger, and the boot goes on to the halt."""
    def f(sim, image):
        # The debugger stops once: "c" resumes it, then the halt takes its key.
        rc, out, leds, err = run(sim, image, options,
                                 keys="c\n" + BOARD_KEYS[BOARD] if debugger else None)
        ctx = (out, leds, err)
        expect(out.find("".join(lines)) > out.find("mainbus0 (root)") >= 0, "messages after the tree", ctx)
        if debugger:
            expect(re.search(r"Debug switch -- entering debugger\nStopped in pid 0\.1 \(swapper\) at "
                             r"0x[0-9a-f]{8}: +jr +ra\n +bdslot: +nop\ndb> c\n", out) is not None,
                   "no stop in the debugger at the switch", ctx)
        for line in lines:
            expect(out.count(line) == 1, "want %r once" % line, ctx)
        if debugger:
            expect(leds == full_leds() + ["DDB ", "VRLX"] + HALT_LEDS, "LED trace %r" % leds, ctx)
        else:
            expect("DDB " not in leds, "debugger entered", ctx)
        expect(rc == 0 and leds[-2:] == HALT_LEDS, "did not boot to the halt", ctx)
    return f


def case_secondary_r4000sc(sim, image):
    # An R4000SC: a secondary cache whose size Config does not show is refused.
    rc, out, leds, err = run(sim, image, ["--cpu-prid", "0x0422", "--cpu-config", "0x00400240"])
    ctx = (out, leds, err)
    expect(leds[-3:] == ["veci"] + HALT_LEDS, "LED trace %r" % leds, ctx)
    matches_golden(out, "p5064_r4000sc.txt", ctx)


def case_calibration_too_slow(sim, image):
    # Half a million counter cycles a second leave delay() without a divisor: the start-up
    # stops there instead of running on with a broken busy-wait.
    rc, out, leds, err = run(sim, image, ["--cpu-mhz", "1"])
    ctx = (out, leds, err)
    expect("panic: vorir_%s_cal_timer: counter calibrated to " % BOARD in out,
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


def bootflag_case(flags, message, howto):
    def f(sim, image):
        rc, out, leds, err = run(sim, image, ["--boot-flags", flags, "--peek-at-led", "boothowto"])
        ctx = (out, leds, err)
        if message:
            expect(out.count(message) == 1, "want %r once" % message, ctx)
        else:
            expect("Unrecognized boto flag" not in out, "unexpected flag message", ctx)
        # The flags are parsed behind "bopt"; the next code shows what they set.
        seen = dict(re.findall(r"at LED '(.{4})': boothowto \(0x[0-9a-f]{8}\) = (0x[0-9a-f]{8})", err))
        expect(seen.get("bopt") == "0x00000000", "boothowto before the flags: %r" % seen.get("bopt"), ctx)
        expect(seen.get("veci") == "0x%08x" % howto,
               "boothowto after the flags %r, want 0x%08x" % (seen.get("veci"), howto), ctx)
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


def ethaddr_parsed_case(value, first_word):
    """A well-formed "ethaddr" (any one separator between the numbers) is taken without a
    warning; the first four bytes of vorir_ethaddr show once the environment is read."""
    def f(sim, image):
        rc, out, leds, err = run(sim, image, ["--env", "ethaddr=" + value,
                                              "--peek-at-led", "vorir_ethaddr"])
        ctx = (out, leds, err)
        expect("WARNING: ethaddr" not in out, "warning for ethaddr %r" % value, ctx)
        seen = dict(re.findall(r"at LED '(.{4})': vorir_ethaddr \(0x[0-9a-f]{8}\) = (0x[0-9a-f]{8})", err))
        expect(seen.get("bopt") == "0x%08x" % first_word,
               "vorir_ethaddr starts %r, want 0x%08x" % (seen.get("bopt"), first_word), ctx)
        expect(rc == 0, "exit status %d" % rc, ctx)
    return f


def image_symbols(image):
    """Function and data addresses of the image by name, from its ELF symbol table."""
    nm = shutil.which("mipsel-linux-gnu-nm") or "nm"
    out = subprocess.run([nm, image], capture_output=True, text=True, check=True).stdout
    syms = {}
    for line in out.splitlines():
        f = line.split()
        if len(f) == 3:
            syms[f[2]] = int(f[0], 16) & 0xffffffff
    return syms


def image_words(image, start, end):
    """The cross objdump's lines (word, text) for the addresses start..end-1."""
    objdump = shutil.which("mipsel-linux-gnu-objdump") or "objdump"
    out = subprocess.run([objdump, "-d", "-z", "-M", "no-aliases", "--start-address=%#x" % start,
                          "--stop-address=%#x" % end, image], capture_output=True, text=True,
                         check=True).stdout
    words = {}
    for line in out.splitlines():
        m = re.match(r"\s*([0-9a-f]{8}):\s+([0-9a-f]{8})\s+(.*)$", line)
        if m:
            words[int(m.group(1), 16)] = (int(m.group(2), 16), m.group(3).strip())
    return words


def expand_tabs(text):
    return text.expandtabs(8)


def case_debugger_session(sim, image):
    """Boot flag d on the P-5064, a session typed by a console script that waits for each
    prompt: data commands, registers, the fault mend, a breakpoint, trace, step, until,
    next, ps, dmesg through the pager, the machine commands, then c to the halt."""
    syms = image_symbols(image)
    # The breakpoint: the end of configuration, which runs before the root dialogue of a
    # diskless board.
    sp = next(v for k, v in syms.items() if "config_finalize" in k)
    dbg = syms["cpu_Debugger"]
    words = image_words(image, dbg, dbg + 0x40)
    brk = next(a for a, (w, t) in sorted(words.items()) if t.startswith("break"))
    cmds = ["x/x %x" % sp, "x/i %x,2" % sp, "x/m %x" % sp, "p 0t10", "p/c 41", "set $lines 0",
            "show registers", "set $lines 0t24", "x/x c0000000", "w c0000000 1",
            "break %x" % sp, "c", "trace", "next", "step", "until", "ps", "ps/l", "ps/w",
            "trace 0t1", "dmesg", None, "dmesg 40", "machine kvtop c0000000",
            "machine kvtop 80100000", "set $lines 0", "machine cp0", "machine tlb",
            "show breaks", "d %x" % sp, "show breaks", "c"]
    steps = []
    for c in cmds:
        steps += ["expect --db_more--", "send q"] if c is None else ["expect db> ", "send %s\\n" % c]
    steps += ["expect root device: ", "send halt\\n", "expect any key", "send x"]
    with tempfile.TemporaryDirectory() as d:
        script = os.path.join(d, "script")
        with open(script, "w") as f:
            f.write("\n".join(steps) + "\n")
        rc, out, leds, err = run(sim, image, ["--boot-flags", "-d", "--console-script", script],
                                 keys="", max_insns=600_000_000)
    ctx = (out, leds, err)
    # The transcript of each command, up to the next prompt.
    parts = out.split("db> ")
    expect(len(parts) == len([c for c in cmds if c is not None]) + 1, "%d prompts" % (len(parts) - 1), ctx)
    said = {}
    for part in parts[1:]:
        cmd, _, text = part.partition("\n")
        said.setdefault(cmd, []).append(text)

    def one(cmd):
        return said[cmd][0]

    expect(re.search(r"Stopped at\s+0x%08x:\s+jr\s+ra\n\s+bdslot:\s+nop\n$" % (brk + 4), parts[0]) is not None,
           "not stopped at the word after cpu_Debugger's break (0x%08x)" % (brk + 4), ctx)
    sp_words = image_words(image, sp, sp + 8)
    expect(one("x/x %x" % sp) == "0x%08x:     %x\n" % (sp, sp_words[sp][0]), "x/x", ctx)
    want_i = "".join(expand_tabs("0x%08x:\t%s\n" % (a, sp_words[a][1])) for a in (sp, sp + 4))
    expect(one("x/i %x,2" % sp) == want_i, "x/i against the cross objdump:\n" + want_i, ctx)
    expect(one("x/m %x" % sp).startswith("0x%08x:     %s" % (sp, sp_words[sp][0].to_bytes(4, "little").hex())),
           "x/m", ctx)
    expect(one("p 0t10") == "       a\n" and one("p/c 41") == "A\n", "p and p/c", ctx)
    regs = re.findall(r"^(\w+) +(?:0x[0-9a-f]+|0)$", one("show registers"), re.M)
    expect(len(regs) == 37 and regs[0] == "at" and regs[-1] == "pc", "show registers %r" % regs, ctx)
    expect(one("x/x c0000000") == "0xc0000000:     invalid address.\n" and
           one("w c0000000 1") == "invalid address.\n", "the fault mend", ctx)
    expect(re.search(r"\nBreakpoint in pid 0\.1 \(swapper\) at\s+0x%08x:\s+addiu\s+sp,sp," % sp,
                     said["c"][0]) is not None, "no breakpoint stop at stamp_processes", ctx)
    # A frame is named when the walker's function start is one it knows (main), else hex.
    frames = re.findall(r"^(\w+)\+([0-9a-f]+) \(.*\) ra ([0-9a-f]+) ", one("trace"), re.M)
    expect(len(frames) >= 2 and int(frames[0][0], 16) + int(frames[0][1], 16) == sp,
           "trace does not start at config_finalize: %r" % frames, ctx)
    # next runs to the function's own return, step takes it back into the caller at the
    # return address the trace found, until runs to the next call or return there.
    expect(re.match(r"After \d+ instructions \(\d+ loads, \d+ stores\),\nStopped in pid 0\.1 \(swapper\) at "
                    r"0x[0-9a-f]{8}:\s+jr\s+ra\n", one("next")) is not None, "next prints only its stop", ctx)
    expect(re.match(r"Stopped in pid 0\.1 \(swapper\) at 0x%s:" % frames[0][2], one("step")) is not None,
           "step did not return to 0x%s" % frames[0][2], ctx)
    expect(re.match(r"(After \d+ instructions \(\d+ loads, \d+ stores\),\n)?Stopped in pid 0\.1 \(swapper\) at "
                    r"0x[0-9a-f]{8}:\s+(jal|jalr|jr)\s", one("until")) is not None, "until", ctx)
    ps = one("ps")
    expect(ps.startswith(" PID           PPID     PGRP        UID S   FLAGS LWPS          COMMAND    WAIT\n")
           and re.search(r"^>0 +-1 .* swapper", ps, re.M) and re.search(r"^ 1 +0 .* init", ps, re.M),
           "ps", ctx)
    expect(re.search(r"^>0 +> +1 ", one("ps/l"), re.M) is not None, "ps/l", ctx)
    expect(one("ps/w").startswith(" PID          COMMAND     EMUL  PRI UTIME STIME WAIT-MSG    WAIT-CHANNEL\n"),
           "ps/w", ctx)
    expect(one("trace 0t1").startswith("pid 1 at 0x"), "trace of pid 1", ctx)
    expect("--db_more--" in one("dmesg"), "dmesg without the pager", ctx)
    expect(one("dmesg 40") == " compatible\nIPsec: Initialized Security Association Processing.\n",
           "dmesg 40 shows the last 64 characters: %r" % one("dmesg 40"), ctx)
    expect(re.match(r"0xc0000000 -> 0x[0-9a-f]+\n$", one("machine kvtop c0000000")) is not None and
           one("machine kvtop 80100000") == "not a kernel virtual address\n", "machine kvtop", ctx)
    cp0 = re.findall(r"^  (\w+):", one("machine cp0"), re.M)
    expect(cp0 == ["index", "random", "entrylo0", "entrylo1", "context", "pagemask", "wired",
                   "badvaddr", "count", "entryhi", "compare", "status", "cause", "epc", "prid",
                   "config", "lladdr", "watchlo", "watchhi", "xcontext", "ecc", "cacherr",
                   "cachelo", "cachehi", "errorpc"], "machine cp0 %r" % cp0, ctx)
    expect(len(re.findall(r"^TLB[ *][ \d]\d Hi 0x[0-9a-f]{8} Lo0=", one("machine tlb"), re.M)) == 48,
           "machine tlb", ctx)
    expect(said["show breaks"][0].startswith(" Map      Count    Address\n") and
           said["show breaks"][0].rstrip().endswith("0x%08x" % sp) and
           said["show breaks"][1] == "No breakpoints set\n", "show breaks and d", ctx)
    expect("syncing disks... done\n" in said["c"][1] and rc == 0 and leds[-2:] == HALT_LEDS,
           "c did not boot on to the halt", ctx)


def case_debugger_regs(sim, image):
    """Boot flag d stops in the debugger at the end of the machine start-up, at the word
    after cpu_Debugger's break; show registers lists the 37 registers in order (through
    the pager: a space shows the rest) and the instruction at the pc; c boots on."""
    rc, out, leds, err = run(sim, image, ["--boot-flags", "-d"],
                             keys="show registers\n c\n" + BOARD_KEYS[BOARD])
    ctx = (out, leds, err)
    m = re.search(r"\nStopped at\s+(0x[0-9a-f]{8}):\s+jr\s+ra\n\s+bdslot:\s+nop\ndb> show registers\n", out)
    expect(m is not None, "no stop at the start-up's end", ctx)
    names = ["at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6",
             "t7", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp",
             "sp", "fp", "ra", "sr", "mdlo", "mdhi", "bad", "cs", "pc"]
    text = out[m.end():out.find("db> c\n", m.end())]
    text = re.sub(r"--db_more--\x08{11} {11}\x08{11}", "", text)   # the pager erases its prompt
    rows = re.findall(r"^(\w+) +(0x[0-9a-f]+|0)$", text, re.M)
    expect([r[0] for r in rows] == names, "register rows %r" % rows, ctx)
    expect(dict(rows)["pc"] == m.group(1), "pc %s, stopped at %s" % (dict(rows)["pc"], m.group(1)), ctx)
    expect(text.rstrip().endswith("%s:     jr      ra\n                bdslot: nop" % m.group(1)),
           "no instruction at the pc after the rows", ctx)
    expect(rc == 0 and leds[-2:] == HALT_LEDS, "did not boot on to the halt after c", ctx)


CASES = {
    "debugger_session": case_debugger_session,
    "debugger_regs": case_debugger_regs,
    # No disk: nothing is a valid answer but the commands; an empty answer has no default.
    "root_diskless": dialogue_case("\nwd0\nhalt\nx", [], [
        "root device: ", "use one of: tlp0 ddb halt reboot",
        "root device: wd0", "use one of: tlp0 ddb halt reboot",
        "root device: halt"]),
    # The ask-name flag with wd0 present: a unit that is not there and a partition letter
    # past h are refused with the list, which offers wd0's eight partitions.
    "root_ask_disk": dialogue_case("wd1a\nwd0z\nhalt\nx", ["disk", "--boot-flags", "-n"], [
        "root device: wd1a", "use one of: tlp0 wd0[a-h] ddb halt reboot",
        "root device: wd0z", "use one of: tlp0 wd0[a-h] ddb halt reboot",
        "root device: halt"]),
    "disk": case_disk,
    "cdrom": case_cdrom,
    "scsi": case_scsi,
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
    "bootflags_known": bootflag_case("-sv", None, 0x20002),
    "bootflags_all": bootflag_case("-hnqsv", None, 0x3000b),
    "bootflags_unknown": bootflag_case("-x", "Unrecognized boto flag 'x'.\n", 0),
    "lwp0_bound": case_lwp0_bound,
    "no_fpu": case_no_fpu,
    "clock_ticks": case_clock_ticks,
    "rtc_time": case_rtc_time,
    "rtc_refused": case_rtc_refused,
    "debug_switch": error_case(["--debug-switch", "0"], ["Debug switch -- entering debugger\n"], True),
    "bus_error": error_case(["--bus-error", "0"], ["WARNING: Bus error\n"], False),
    "power_failure": error_case(["--power-fail", "0"], ["WARNING: Power failure\n"], False),
    "all_errors": error_case(["--debug-switch", "0", "--bus-error", "0", "--power-fail", "0"],
                             ["WARNING: Bus error\n", "WARNING: Power failure\n",
                              "Debug switch -- entering debugger\n"], True),
    "proc0_set_up": case_proc0_set_up,
    "proc1_forked": case_proc1_forked,
    "secondary_r5000": case_secondary_r5000,
    "secondary_r4000sc": case_secondary_r4000sc,
    "ethaddr_short": ethaddr_case("00:11"),
    "ethaddr_malformed": ethaddr_case("zz:11:22:33:44:55"),
    # 02:00:00:0a:0b:0c; the word is little-endian.
    "ethaddr_colons": ethaddr_parsed_case("02:00:00:0a:0b:0c", 0x0a000002),
    "ethaddr_dots": ethaddr_parsed_case("2.0.0.a.b.c", 0x0a000002),
    "ethaddr_spaces": ethaddr_parsed_case("02 00 00 0a 0b 0c", 0x0a000002),
}


def main():
    global BOARD
    sim, image, name = sys.argv[1], sys.argv[2], sys.argv[3]
    if len(sys.argv) > 4:
        BOARD = sys.argv[4]
    try:
        CASES[name](sim, image)
    except Failure as e:
        print("FAIL %s: %s" % (name, e))
        return 1
    print("ok %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
