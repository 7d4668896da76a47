#!/usr/bin/env python3
"""Runs the soft-dependency board image on a P-5064 with an ATA disk at 0:0 whose
partition a holds a builder image marked for soft dependencies, then checks the disks
the runs leave with ffscheck.

    run_softdep_board.py SIM IMAGE WORKDIR FFSIMG FFSCHECK

The kernel mounts partition a with soft dependencies. A run to the end (the workload,
then the unmount) must leave a disk ffscheck passes strictly; copies of the run stopped
at several instruction counts inside the workload must leave disks ffscheck passes with
leaks allowed."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))

SECTOR = 512
PART_START, PART_SIZE = 2048, 16384
DISK_SECTORS = 32768
sim, image, work, ffsimg, ffscheck = sys.argv[1:6]
os.makedirs(work, exist_ok=True)
base = os.path.join(work, "softdep-base.img")

# The disk: a label and, in partition a, an empty UFS2 file system.
manifest = os.path.join(work, "softdep.manifest")
with open(manifest, "w") as m:
    m.write("/ d 755 0 0 1600000000.0 1600000000.0 1600000000.0 1600000000.0 0\n")
fsimg = os.path.join(work, "softdep-fs.img")
subprocess.run([ffsimg, "--manifest", manifest, "--size", str(PART_SIZE * SECTOR),
                "--time", "1600000000", fsimg], check=True)
if os.path.exists(base):
    os.unlink(base)
subprocess.run(["truncate", "-s", str(DISK_SECTORS * SECTOR), base], check=True)
with open(fsimg, "rb") as src, open(base, "r+b") as f:
    f.seek(PART_START * SECTOR)
    f.write(src.read())
subprocess.run([sys.executable, os.path.join(HERE, "..", "common", "disklabel.py"), "write",
                base, "--secperunit", str(DISK_SECTORS), "--part",
                f"{PART_START}:{PART_SIZE}:7", "--part", f"0:{DISK_SECTORS}:0"], check=True)


def run(disk, insns, quiet):
    """One deterministic run on a copy of the base disk; (status, console, stderr)."""
    shutil.copyfile(base, disk)
    with tempfile.TemporaryDirectory() as d:
        cin, cout = os.path.join(d, "in"), os.path.join(d, "out")
        with open(cin, "w") as f:
            f.write("x")
        cmd = [sim, "--board", "p5064", "--deterministic"] + (["--quiet"] if quiet else []) + [
            "--max-insns", str(insns), "--console-in", cin, "--console-out", cout,
            "--memsize", "32", "--disk", f"0:0={disk}", image]
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=280)
        out = open(cout, encoding="latin-1").read().replace("\n\r", "\n") if os.path.exists(cout) else ""
        return p.returncode, out, p.stderr.decode("latin-1")


def check(disk, allow_leaks):
    """ffscheck on partition a of the disk; (exit status, its lines)."""
    part = disk + ".part"
    with open(disk, "rb") as f, open(part, "wb") as o:
        f.seek(PART_START * SECTOR)
        o.write(f.read(PART_SIZE * SECTOR))
    p = subprocess.run([ffscheck] + (["--allow-leaks"] if allow_leaks else []) + [part],
                       capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


failures = []
disk = os.path.join(work, "softdep-run.img")
rc, out, err = run(disk, 3000000000, False)
sys.stdout.write(out)
m = re.search(r"returned to the monitor after (\d+) instructions", err)
print(m.group(0) if m else err.strip())
if "1 passed, 0 failed\n" not in out:
    failures.append("summary")
if "softdep board: mounted with soft dependencies\n" not in out:
    failures.append("the mount line (with soft dependencies)")
if "softdep board: round 23\n" not in out:
    failures.append("the workload's last round")
if "softdep board: unmounted\n" not in out:
    failures.append("the unmount")
status, lines = check(disk, False)
if status != 0:
    failures.append("strict check after the clean unmount:\n" + lines)
if m is None:
    failures.append("the run's instruction count")
else:
    total = int(m.group(1))
    # Stops spread over the part of the run where the workload writes.
    for k, frac in enumerate((0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.97)):
        insns = int(total * frac)
        cut = os.path.join(work, f"softdep-cut{k}.img")
        _, out_k, _ = run(cut, insns, True)
        rounds = out_k.count("softdep board: round")
        status, lines = check(cut, True)
        print(f"stop at {insns} instructions ({rounds} rounds done): ffscheck --allow-leaks {status}")
        if status not in (0, 1):
            failures.append(f"stop at {insns} instructions:\n{lines}")
if rc != 0 and not failures:
    failures.append(f"exit status {rc}")
if failures:
    print("softdep board: wrong or missing " + "; ".join(failures))
    sys.exit(1)
