#!/usr/bin/env python3
"""Boots of the P-5064 from the test root on the simulated ATA disk, fed through console
scripts: the user-space suite run by /sbin/init to its summary and the halt, the same boot
asked for its names and in single-user mode, a root without /sbin/init, runs cut off
in the middle of the suite's writes, and one cut early and booted again. Each boot writes a private copy of the root image,
which the checker then reads as the kernel left it.

    root_boot_test.py SIM IMAGE ROOT_IMAGE FFSIMG FFSCHECK MANIFEST CDROM FATDIR NTFSDIR CASE

Every boot has the CD drive on the secondary channel with CDROM in it (the ISO 9660 host
tests' -R -J image), which the suite's isofs program mounts, and a copy of FATDIR's
wd1.img as the primary channel's second disk, whose FAT16 and FAT32 partitions the
suite's msdos program mounts beside the root's /etc/fat12.img, and whose partition e,
NTFSDIR's ntfs.img as built, the suite's ntfs program.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "userland"))
import simrun  # noqa: E402
import boot_test  # noqa: E402
import disklabel  # noqa: E402
import fat_images  # noqa: E402
import ntfs_image  # noqa: E402
from boot_test import Failure, expect, golden_pattern, HALT_LEDS  # noqa: E402

DISKLABEL = os.path.join(HERE, "..", "common", "disklabel.py")
# The label the build gives the test root (tests/userland/userland.host.cmake).
LABEL_ARGS = ["--secperunit", "65536", "--part", "0:65536:7", "--part", "0:0:0",
              "--part", "0:65536:0", "--part", "0:65536:0"]
FFSIMG_ARGS = ["--size", "32m", "--time", "1700000000", "--seed", "1"]
# The whole suite takes under 4.5 billion instructions (the msdos program's writes and
# reads most of them); the limit leaves room to grow.
MAX_INSNS = 12_000_000_000
# Where the cut-off case stops the board: inside the files program's 8 MB file, inside
# tree and inside disks, each named with the program that reported just before it.
CUT_OFF_POINTS = [(230_000_000, "execs", "files"), (415_000_000, "files", "tree"),
                  (530_000_000, "fmaps", "disks")]
# Where the upgrade case stops the board: the root read-write, the suite in its first programs.
UPGRADE_CUT_INSNS = 150_000_000


class Tools:
    def __init__(self, argv):
        (self.sim, self.image, self.root, self.ffsimg, self.ffscheck,
         self.manifest, self.cdrom, self.fatdir, self.ntfsdir) = argv
        self.wd1 = os.path.join(self.fatdir, "wd1.img")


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


# The answers of a plain boot: the image's configuration roots it on wd0a as ffs and
# process 1 runs /sbin/init, so only the key the halt waits for.
PLAIN = [("any key", "x")]
# The dialogue of a boot with the ask-name flag (-n): the root on wd0a, the dump device and
# file-system type by default, then /sbin/init by default.
DIALOGUE = [("root device: ", "wd0a\n"), ("dump device", "\n"), ("file system", "\n")]
# Its lines in the transcript: before the root line, and after the clock's warning.
DIALOGUE_ROOT = ["root device: wd0a", "dump device (default wd0b): ", "file system (default ffs): "]
DIALOGUE_INIT = ["init path (default /sbin/init): ", "init: trying /sbin/init"]


def boot(t, disk, steps, flags=None, max_insns=MAX_INSNS, second=None):
    """A boot on the root disk; the second disk is a fresh copy of wd1.img unless given."""
    with tempfile.TemporaryDirectory() as d:
        s = os.path.join(d, "script")
        script(s, steps)
        if second is None:
            second = os.path.join(d, "wd1.img")
            fat_images.copy_sparse(t.wd1, second)
        args = ["--led-trace", "{leds}", "--console-script", s, "--disk", "0:0=" + disk,
                "--disk", "0:1=" + second, "--cdrom", "1:0=" + t.cdrom]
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
        # A unit that is not there is refused with the list, then wd0a is taken; process 1
        # asks for its program.
        i = want.index("root on wd0a dumps on wd0b")
        want[i:i] = ["root device: wd2a",
                     "use one of: tlp0 wd0[a-h] wd1[a-h] cd0[a-h] ddb halt reboot"] + DIALOGUE_ROOT
        i = next(k for k, ln in enumerate(want) if ln.startswith("WARNING: clock lost"))
        want[i + 1:i + 1] = DIALOGUE_INIT
    elif variant == "single":
        i = next(k for k, ln in enumerate(want) if ln.startswith("init: pid 1, "))
        want.insert(i + 1, "init: single-user flag")
    return want


def suite_case(variant, steps, flags, check):
    def f(t):
        with tempfile.TemporaryDirectory() as d:
            disk = copy_root(t, d)
            wd1 = os.path.join(d, "wd1.img")
            fat_images.copy_sparse(t.wd1, wd1)
            before = manifest(t, disk)
            rc, out, leds, err = boot(t, disk, steps, flags, second=wd1)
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
                # The FAT12 volume's file changes in place; fsck.fat and mtools judge it.
                want = sorted([untimed(ln) for ln in before if not ln.startswith(FAT12_FILE + " ")]
                              + tree)
                got = sorted(untimed(ln) for ln in after if not ln.startswith(FAT12_FILE + " "))
                expect(got == want, "manifest after the run:\n%s\nwant:\n%s" %
                       ("\n".join(got), "\n".join(want)), ctx)
                check_fat(t, disk, wd1, d, ctx)
                check_ntfs(t, wd1, d, ctx)
                reread_tree(t, disk)
    return f


FAT12_FILE = "/etc/fat12.img"


def partitions(wd1):
    """The second disk's partitions as its label places them: number -> bytes."""
    with open(wd1, "rb") as f:
        raw = f.read()
    parts = {}
    for line in disklabel.decode(raw[disklabel.LABEL_OFFSET:
                                     disklabel.LABEL_OFFSET + disklabel.LABEL_SIZE]):
        if line.startswith("part "):
            n, size, off = (int(x) for x in line.split()[1:4])
            parts[n] = raw[off * 512:(off + size) * 512]
    return parts


NTFS_PART = 4


def check_ntfs(t, wd1, d, ctx):
    """The NTFS volume the ntfs program wrote, out of partition e: ntfsls lists the names
    and records it was built with, ntfscat reads the golden's files with its sizes and
    CRCs and every other file and the named stream as built."""
    after = os.path.join(d, "ntfs.after")
    with open(after, "wb") as f:
        f.write(partitions(wd1)[NTFS_PART])
    built = os.path.join(t.ntfsdir, "ntfs.img")
    expect(ntfs_image.listing(after) == ntfs_image.listing(built),
           "ntfsls lists the NTFS volume otherwise than as built", ctx)
    golden = {}
    for ln in golden_lines("p5064_ntfs_writes.txt"):
        if ln and not ln.startswith("#"):
            path, size, crc = ln.split("\t")
            golden[path] = (int(size), crc)
    got, want = ntfs_image.files(after), ntfs_image.files(built)
    for path, data in sorted(want.items()):
        data_after = got.get(path)
        if path in golden:
            size, crc = golden[path]
            expect(data_after is not None and len(data_after) == size and
                   "%08x" % zlib.crc32(data_after) == crc,
                   "ntfs: ntfscat reads %s as %s, want %d bytes with CRC %s" %
                   (path, "nothing" if data_after is None else "%d bytes with CRC %08x" %
                    (len(data_after), zlib.crc32(data_after)), size, crc), ctx)
        else:
            expect(data_after == data, "ntfs: %s changed" % path, ctx)
    expect(set(golden) <= set(want), "ntfs: the golden names files the volume lacks", ctx)
    path, stream, body = ntfs_image.STREAMED
    expect(ntfs_image.cat(after, path, stream) == body, "ntfs: the stream changed", ctx)
    print("ntfs: %d files read by ntfscat, %d written as the golden has them" %
          (len(got), len(golden)))


def fat_volumes(t, disk, wd1, d):
    """The three volumes after the halt, as files: the FAT12 one out of the root image,
    the FAT16 and FAT32 ones out of wd1's partitions a and b (where its label puts them);
    each with the volume as built."""
    fat12 = os.path.join(d, "fat12.after")
    subprocess.run([t.ffscheck, "--cat", FAT12_FILE, "--out", fat12, disk], check=True,
                   timeout=120)
    parts = partitions(wd1)
    out = [("fat12", fat12)]
    for name, n in (("fat16", 0), ("fat32", 1)):
        path = os.path.join(d, name + ".after")
        with open(path, "wb") as f:
            f.write(parts[n])
        out.append((name, path))
    return [(name, path, os.path.join(t.fatdir, name + ".img")) for name, path in out]


def volume_view(img, d, tag):
    """mdir's names and sizes ({(directory, name, size or None)}) and mcopy's contents
    (lower-cased path -> bytes) of a volume."""
    names = {(dr, n, size) for dr, rows in fat_images.listing(img).items()
             for n, size, _ in rows}
    copy = os.path.join(d, tag)
    shutil.rmtree(copy, ignore_errors=True)
    os.makedirs(copy)
    fat_images.run(["mcopy", "-s", "-n", "-i", img, "::*", copy])
    data = {}
    for dirpath, _, files in os.walk(copy):
        for n in files:
            full = os.path.join(dirpath, n)
            with open(full, "rb") as f:
                data["/" + os.path.relpath(full, copy).lower()] = f.read()
    return names, data


def check_fat(t, disk, wd1, d, ctx):
    """Each FAT volume the msdos program wrote: fsck.fat -n finds it clean, mdir lists
    what the volume held as built plus the golden's tree, and mcopy reads the built files
    unchanged and the written ones with the golden's sizes and CRCs."""
    golden = [ln.split("\t") for ln in golden_lines("p5064_msdos_tree.txt")
              if ln and not ln.startswith("#")]
    for name, img, built in fat_volumes(t, disk, wd1, d):
        p = subprocess.run(["fsck.fat", "-n", img], capture_output=True, text=True,
                           timeout=120)
        print("fsck.fat %s: exit %d\n%s" % (name, p.returncode, p.stdout + p.stderr), end="")
        expect(p.returncode == 0, "fsck.fat -n finds the %s volume not clean:\n%s" %
               (name, p.stdout + p.stderr), ctx)
        got_names, got_data = volume_view(img, d, name + ".got")
        want_names, want_data = volume_view(built, d, name + ".built")
        written = 0
        for vols, size, crc, path in golden:
            if vols != "*" and name not in vols.split(","):
                continue
            head, _, leaf = path.rpartition("/")
            want_names.add((head or "/", leaf, None if size == "d" else int(size)))
            if size != "d":
                data = got_data.get(path.lower())
                expect(data is not None and len(data) == int(size) and
                       "%08x" % zlib.crc32(data) == crc,
                       "%s: %s reads %s, want %s bytes with CRC %s" %
                       (name, path, "nothing" if data is None else "%d bytes with CRC %08x"
                        % (len(data), zlib.crc32(data)), size, crc), ctx)
                written += 1
        missing = sorted(want_names - got_names)
        extra = sorted(got_names - want_names)
        expect(not missing and not extra, "%s: mdir lists %s more and %s fewer than wanted" %
               (name, extra[:20], missing[:20]), ctx)
        changed = sorted(p for p, b in want_data.items() if got_data.get(p) != b)
        expect(not changed, "%s: files of the volume as built changed: %s" %
               (name, changed[:20]), ctx)
        print("%s: clean, %d names, %d written files as the golden has them" %
              (name, len(got_names), written))


def reread_tree(t, disk):
    """The image the suite left, booted again with /bin/tree as process 1 (asked for with
    the ask-name flag): the tree read back from a fresh mount against the CRCs the program
    carries, then the halt."""
    steps = DIALOGUE + [("init path", "/bin/tree\n"), ("any key", "x")]
    rc, out, leds, err = boot(t, disk, steps, "-n")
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


def check_crash_image(t, disk, ctx):
    """ffscheck on an image a cut left: leaks are allowed, nothing else; never a crash."""
    p = subprocess.run([t.ffscheck, "--allow-leaks", disk], capture_output=True, text=True,
                       timeout=120)
    report = p.stdout + p.stderr
    print("ffscheck: exit %d\n%s" % (p.returncode, report), end="")
    expect(p.returncode in (0, 1) and "Sanitizer" not in report and
           re.search(r": (clean|leaks only)$", report, re.M) is not None,
           "the cut-off image holds more than leaks:\n" + report, ctx)


def case_cut_off(t):
    """Boots stopped by the instruction limit while the suite writes: inside the files
    program's large file, inside tree and inside disks. The image is left as the disk had
    it; the soft dependencies the root runs with leave nothing worse than leaks."""
    for insns, before, inside in CUT_OFF_POINTS:
        print("cut at %d, inside %s" % (insns, inside))
        with tempfile.TemporaryDirectory() as d:
            disk = copy_root(t, d)
            rc, out, leds, err = boot(t, disk, PLAIN, None, insns)
            ctx = (out, leds, err)
            expect(rc == 3, "exit status %d, want 3 (the instruction limit)" % rc, ctx)
            expect(re.search(r"^ok \d+ - %s$" % before, out, re.M) is not None and
                   "- " + inside not in out,
                   "not cut inside the %s program: move its cut" % inside, ctx)
            check_crash_image(t, disk, ctx)


def superblock_state(disk):
    """The clean byte and the feature flags of the image's superblock."""
    with open(disk, "rb") as f:
        data = f.read(262144 + 8192)
    for off in (65536, 8192, 0, 262144):
        sig = int.from_bytes(data[off + 1372:off + 1376], "little")
        if sig in (0x19540119, 0x011954):
            return data[off + 209], int.from_bytes(data[off + 1312:off + 1316], "little")
    raise Failure("no superblock on the image")


FSF_SOFTDEP = 0x2
NOT_CLEAN = ("root_device: file system not clean (fs_clean=4); please fsck(8)\n"
             "root_device: lost blocks 0 files 0\n")


def case_upgrade_cut(t):
    """init makes the root read-write with soft dependencies: cut early in the suite, the
    disk already says so (fs_clean 2, FSF_SOFTDEP), not only after a sync. Booted again,
    the upgrade reports the file system not clean, and the suite still passes on it."""
    with tempfile.TemporaryDirectory() as d:
        disk = copy_root(t, d)
        expect(superblock_state(disk) == (1, 0), "the image is not built clean", ("", [], ""))
        rc, out, leds, err = boot(t, disk, PLAIN, None, UPGRADE_CUT_INSNS)
        ctx = (out, leds, err)
        expect(rc == 3, "exit status %d, want 3 (the instruction limit)" % rc, ctx)
        expect("ok 1 - procs\n" in out and "passed, " not in out,
               "not cut inside the suite: move UPGRADE_CUT_INSNS", ctx)
        clean, flags = superblock_state(disk)
        print("cut: fs_clean %d, feature flags %#x" % (clean, flags))
        expect(clean == 2 and flags & FSF_SOFTDEP, "after the cut the disk has fs_clean %d, "
               "feature flags %#x; want 2 and FSF_SOFTDEP" % (clean, flags), ctx)
        check_crash_image(t, disk, ctx)
        rc, out, leds, err = boot(t, disk, PLAIN)
        ctx = (out, leds, err)
        expect(rc == 0 and leds[-2:] == HALT_LEDS, "the second boot did not halt", ctx)
        expect(out.count(NOT_CLEAN) == 1, "the second boot does not say, once, that the "
               "root is not clean", ctx)
        expect(re.search(r"^\d+ passed, 0 failed$", out, re.M) is not None and
               "dup alloc" not in out, "the suite fails on the cut image", ctx)
        # A clean unmount of an unclean file system leaves it unclean.
        clean, flags = superblock_state(disk)
        expect(clean == 4 and flags & FSF_SOFTDEP, "after the second boot the disk has "
               "fs_clean %d, feature flags %#x; want 4 and FSF_SOFTDEP" % (clean, flags), ctx)
        check_crash_image(t, disk, ctx)


ASKNAME = [("root device: ", "wd2a\n")] + DIALOGUE + [("init path", "\n")] + PLAIN


# The placeholder the transcript's process table is replaced by, and a row of the table:
# pid, parent, group, uid, state, flags, LWPs, then the command.
PS_TABLE = "<process table>"
PS_ROW = re.compile(r"^[ >]\s*\d+\s+-?\d+\s+\d+\s+\d+\s+\S+\s+\S+\s+\d+\s+(\S+)")


def case_no_init(t):
    """A root without /sbin/init: without the ask-name flag the kernel tries each
    candidate in turn by itself. Boot flag d stops in the debugger once at the start (c
    goes on) and at the panic, whose process list must show the kernel threads main
    started (the page daemon, the syncer, the completion daemon)."""
    with tempfile.TemporaryDirectory() as d:
        man = os.path.join(d, "manifest")
        with open(t.manifest) as src, open(man, "w") as dst:
            dst.writelines(ln for ln in src if not ln.startswith("/sbin/init "))
        disk = os.path.join(d, "noinit.img")
        subprocess.run([t.ffsimg, "--manifest", man] + FFSIMG_ARGS + [disk], check=True)
        subprocess.run([sys.executable, DISKLABEL, "write", disk] + LABEL_ARGS, check=True)
        steps = [("db> ", "c\n"),
                 # At the panic's stop the process list shows the kernel threads main started.
                 ("db> ", "ps\n"), ("db> ", "c\n"), ("any key", "x")]
        rc, out, leds, err = boot(t, disk, steps, "-d", 800_000_000)
    ctx = (out, leds, err)
    lines = out.split("\n")
    first = next((i for i, ln in enumerate(lines) if ln.startswith("root on ")), None)
    expect(first is not None, "no root line", ctx)
    want = ["root on wd0a dumps on wd0b",
            "WARNING: clock lost {n} days -- CHECK AND RESET THE DATE!",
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
    "upgrade_cut": case_upgrade_cut,
}


def main():
    t = Tools(sys.argv[1:10])
    name = sys.argv[10]
    try:
        CASES[name](t)
    except Failure as e:
        print("FAIL %s: %s" % (name, e))
        return 1
    print("ok %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
