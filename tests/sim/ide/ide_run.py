#!/usr/bin/env python3
"""Runs one IDE test program on vorir-sim: makes its images with Debian's tools
(truncate for raw disks, genisoimage for ISO 9660), runs the program in deterministic
mode and checks the image files afterwards."""
import os
import shutil
import subprocess
import sys

test, sim, progs, work = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)


def path(name):
    return os.path.join(work, name)


def raw_disk(name, size):
    subprocess.run(["truncate", "-s", str(size), path(name)], check=True)
    return path(name)


def iso(name):
    tree = path(name + ".d")
    os.makedirs(os.path.join(tree, "sub"))
    with open(os.path.join(tree, "PATTERN.BIN"), "wb") as f:
        f.write(bytes((i * 13 + 5) & 0xFF for i in range(10000)))
    with open(os.path.join(tree, "sub", "readme.txt"), "w") as f:
        f.write("a file in a subdirectory\n")
    subprocess.run(["genisoimage", "-quiet", "-R", "-V", "VORLIXTEST", "-o", path(name), tree], check=True)
    return path(name)


def run(prog, *args, expect=0):
    cmd = [sim, "--deterministic", "--quiet", "--max-insns", "400000000", *args,
           os.path.join(progs, "simide_" + (prog if prog.startswith("atapi") else "ide_" + prog))]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=240)
    out = r.stdout + r.stderr
    sys.stdout.write(out)
    if r.returncode != expect or (expect == 0 and ("FAIL" in out or "check failed" in out)):
        sys.exit("%s: exit status %d, expected %d" % (" ".join(cmd), r.returncode, expect))
    return out


def sector_byte(s, i):
    return (s * 11 + i * 5 + 1) & 0xFF


def check_sectors(image, sectors):
    with open(image, "rb") as f:
        for s in sectors:
            f.seek(s * 512)
            got = f.read(512)
            want = bytes(sector_byte(s, i) for i in range(512))
            if got != want:
                sys.exit("%s: sector %d is not what the program wrote" % (image, s))


if test == "probe":
    run("probe", "--disk", "0:0=" + raw_disk("a.img", 1 << 20), "--cdrom", "0:1=" + iso("cd.iso"),
        "--disk", "1:1=" + raw_disk("b.img", 3 << 19))
elif test == "pio":
    d = raw_disk("pio.img", 1 << 20)
    run("pio", "--disk", "0:0=" + d)
    check_sectors(d, list(range(1, 4)) + list(range(10, 16)))
elif test == "dma":
    d = raw_disk("dma.img", 1 << 20)
    run("dma", "--disk", "0:0=" + d)
    check_sectors(d, range(20, 28))
elif test == "lba48":
    d = raw_disk("big.img", (0x10000000 + 64) * 512)
    run("lba48", "--disk", "0:0=" + d)
    check_sectors(d, [0x10000007])
    if os.stat(d).st_blocks * 512 > 1 << 20:
        sys.exit("the sparse image grew")
elif test == "faults":
    run("faults", "--disk", "0:0=" + raw_disk("f.img", 1 << 20), "--ide-fault", "0:0=unc:5",
        "--ide-fault", "0:0=icrc:1", "--ide-fault", "0:0=lost-irq:3", "--ide-fault", "0:0=fault:4",
        "--ide-fault", "0:0=busy:5")
elif test == "atapi_read":
    image = iso("cd.iso")
    run("atapi_read", "--cdrom", "1:0=" + image, "--disk", "1:1=" + image + ",ro")
elif test == "atapi_media":
    image = iso("cd.iso")
    run("atapi_media", "--cdrom", "0:0=" + image, "--cdrom-eject", "20000", "--cdrom-insert", "40000=" + image)
elif test == "snapshot":
    # The PIO program writes sectors 1-3 and 10-15; with --snapshot the file stays zero.
    d = raw_disk("snap.img", 1 << 20)
    run("pio", "--snapshot", "--disk", "0:0=" + d)
    with open(d, "rb") as f:
        if any(f.read()):
            sys.exit("--snapshot let writes reach the image file")
elif test == "usage":
    d = raw_disk("u.img", 1 << 20)
    small = raw_disk("small.img", 100)
    cases = [
        (["--disk", "0:0=" + path("missing.img")], "missing.img: No such file"),
        (["--disk", "2:0=" + d], "bad --disk"),
        (["--disk", "0:0"], "bad --disk"),
        (["--disk", "0:0=" + d, "--cdrom", "0:0=" + d], "two drives"),
        (["--disk", "0:0=" + small], "smaller than one 512-byte block"),
        (["--cdrom", "0:0=" + small], "smaller than one 2048-byte block"),
        (["--disk", "0:0=" + work], "Is a directory"),
        (["--disk", "0:0=" + work + ",ro"], "not a regular file"),
        (["--ide-fault", "0:1=busy"], "no drive"),
        (["--disk", "0:0=" + d, "--ide-fault", "0:0=melt"], "bad --ide-fault"),
        (["--cdrom-eject", "10"], "need a --cdrom"),
        (["--cdrom", "0:0", "--cdrom-insert", "10=" + path("nope.iso")], "nope.iso: No such file"),
    ]
    for args, message in cases:
        r = subprocess.run([sim, *args, os.path.join(progs, "hello")], capture_output=True, text=True)
        if r.returncode != 1 or message not in r.stderr:
            sys.exit("%s: status %d, %r" % (" ".join(args), r.returncode, r.stderr))
else:
    sys.exit("unknown test " + test)
print("PASS")
