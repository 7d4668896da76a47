#!/usr/bin/env python3
"""The FAT volumes of the suite's msdos program, made by mkfs.fat and filled by mtools,
and what the tools say they hold; also the module the boot test reads them back with.

    fat_images.py OUTDIR [NTFS_VOLUME]

Writes fat12.img (the 1.44 MB volume the root carries as /etc/fat12.img), fat16.img and
fat32.img, the disk wd1.img (a native label with partitions a and b of type 8 at
sectors 63 and 16512 holding the FAT16 and FAT32 volumes, c the whole disk, and, given
NTFS_VOLUME, d empty and e of type 18 after b holding that volume) and
msdos.txt: per volume a line "V name cluster-bytes", then "D dir" for each directory,
"E dir name" for each of its names, "F path size mtime attributes crc" for each file
(fields apart by tabs, names hold spaces), all as mdir, mattrib and mcopy report them (a
name without a long name is the short one as the entry holds it, in capitals: mdir shows
the lower-case flags, which a long-name mount does not follow; attributes are mattrib's
letters, "-" for none). The images are written sparse: most of their sectors are zeros.
"""
import os
import re
import shutil
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DISKLABEL = os.path.join(HERE, "..", "common", "disklabel.py")
TOOLS = ("mkfs.fat", "mcopy", "mmd", "mattrib", "mdir")
ENV = dict(os.environ, TZ="UTC", SOURCE_DATE_EPOCH="1600000000", MTOOLS_SKIP_CHECK="1",
           LC_ALL="C")
# name, mkfs.fat options, KiB; the FAT12 one is the host tests' 1.44 MB geometry.
VOLUMES = [("fat12", [], 1440), ("fat16", ["-F", "16", "-s", "2", "-h", "63"], 8192),
           ("fat32", ["-F", "32", "-s", "1", "-h", "16512"], 40960)]
# Where the partitions of wd1 start, in sectors, and the disk's size without the NTFS
# volume, which comes last.
PART_A, PART_B = 63, 16512
PART_E = PART_B + 40960 * 2
FS_NTFS = 18
# Modification times: even seconds (the DOS clock's unit), one hour and two seconds apart.
STAMP = 1600000002
LONG_NAME = ("Two hundred and fifty five characters " * 7)[:251] + ".txt"


def pattern(n, seed):
    x = (seed * 2654435761 + 7) & 0xffffffff
    out = bytearray(n)
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xffffffff
        out[i] = (x >> 16) & 0xff
    return bytes(out)


def tree():
    """The files to copy in (path: contents), directories made on the way."""
    files = {
        "README.TXT": pattern(3000, 1),
        "EMPTY": b"",
        "lower.txt": pattern(10, 2),
        "Mixed.Txt": pattern(600, 3),
        "Docs/A long file name.text": pattern(70000, 4),
        "Docs/Sub Dir/x.c": pattern(513, 5),
        # Long names that fill one slot, spill into a second, fill two, spill into a third.
        "Docs/thirteen1.txt": pattern(1, 6),
        "Docs/fourteen12.txt": pattern(2, 7),
        "Docs/twenty-six characters.text": pattern(26, 8),
        "Docs/twenty seven characters.txt": pattern(27, 10),
        "Docs/" + LONG_NAME: pattern(255, 9),
        "d0/d1/d2/d3/d4/d5/d6/d7/leaf": b"eight levels down\n",
    }
    for i in range(40):
        files["Many/File number %02d.dat" % i] = pattern(i * 100, 100 + i)
    return files


def write_sparse(path, data, at=0):
    """Puts data into the file at byte at, seeking over its zero blocks (the file holds
    zeros there already)."""
    step = 65536
    with open(path, "r+b") as f:
        for off in range(0, len(data), step):
            chunk = data[off:off + step]
            if chunk.count(0) != len(chunk):
                f.seek(at + off)
                f.write(chunk)


def copy_sparse(src, dst):
    with open(src, "rb") as f:
        data = f.read()
    with open(dst, "wb") as f:
        f.truncate(len(data))
    write_sparse(dst, data)


def run(cmd, **kw):
    return subprocess.run(cmd, env=ENV, check=True, capture_output=True, text=True, **kw)


def make_volume(out, name, opts, kib, src):
    img = os.path.join(out, name + ".img")
    if os.path.exists(img):
        os.remove(img)
    run(["mkfs.fat", "--invariant", "-i", "12345678"] + opts + ["-C", img, str(kib)])
    files = tree()
    made = set()
    for k, (path, data) in enumerate(sorted(files.items())):
        parts = path.split("/")
        for i in range(1, len(parts)):
            d = "/".join(parts[:i])
            if d not in made:
                run(["mmd", "-i", img, "::" + d])
                made.add(d)
        host = os.path.join(src, "f%d" % k)
        with open(host, "wb") as f:
            f.write(data)
        os.utime(host, (STAMP + k * 3602, STAMP + k * 3602))
        run(["mcopy", "-m", "-i", img, host, "::" + path])
    run(["mattrib", "-i", img, "+r", "::README.TXT"])
    run(["mattrib", "-i", img, "-a", "::lower.txt"])
    if name == "fat32":
        complete_fsinfo(img)
    return img


def complete_fsinfo(img):
    """mkfs.fat leaves the last four of the 1024 bytes the file system reads as the FSInfo
    sector zero (they lie in the sector after it), so the volume's free count would never
    be kept, and fsck.fat would find it wrong after the first write: they get the
    trailing signature 0x00 0x00 0x55 0xAA."""
    with open(img, "r+b") as f:
        f.seek(48)
        at = int.from_bytes(f.read(2), "little") * 512 + 1020
        f.seek(at)
        assert f.read(4) == bytes(4)
        f.seek(at)
        f.write(b"\0\0\x55\xaa")


ROW = re.compile(r"^(.{8}) (.{3}) +(<DIR>|[0-9 ]+?) +(\d{4}-\d\d-\d\d) +(\d+):(\d\d) *(.*)$")
HEAD = re.compile(r"^Directory for ::(/.*?)/?$")


def listing(img):
    """mdir -/ -a: directory ("/" or "/a/b") -> [(name, size or None, "YYYY-MM-DD HH:MM")]."""
    out, d = {}, None
    for line in run(["mdir", "-i", img, "-/", "-a", "::"]).stdout.split("\n"):
        m = HEAD.match(line)
        if m:
            d = m.group(1) or "/"
            out[d] = []
            continue
        m = ROW.match(line)
        if not m or d is None:
            continue
        base, ext, size, day, hh, mm, lname = m.groups()
        base, ext = base.rstrip(), ext.rstrip()
        if base in (".", ".."):
            continue
        short = base + "." + ext if ext else base
        name = lname if lname else short.upper()
        out[d].append((name, None if size == "<DIR>" else int(size.replace(" ", "")),
                       "%s %02d:%s" % (day, int(hh), mm)))
    return out


def attributes(img):
    """mattrib -/: lower-cased path -> its letters."""
    out = {}
    for line in run(["mattrib", "-i", img, "-/", "::"]).stdout.split("\n"):
        m = re.match(r"^(.{10})\s*::(/.*)$", line)
        if m:
            out[m.group(2).lower()] = "".join(m.group(1).split()) or "-"
    return out


def cluster_bytes(img):
    with open(img, "rb") as f:
        b = f.read(14)
    return int.from_bytes(b[11:13], "little") * b[13]


def manifest(name, img, work):
    """The volume's section, from the tools; checked against the tree that was copied in."""
    copy = os.path.join(work, name + "-copy")
    shutil.rmtree(copy, ignore_errors=True)
    os.makedirs(copy)
    run(["mcopy", "-s", "-n", "-m", "-i", img, "::*", copy])
    attrs = attributes(img)
    host = {}
    for dirpath, _, names in os.walk(copy):
        for n in names:
            full = os.path.join(dirpath, n)
            host[os.path.relpath(full, copy).lower()] = full
    files = tree()
    order = sorted(files)
    lines = ["V\t%s\t%d" % (name, cluster_bytes(img))]
    seen = 0
    for d, rows in sorted(listing(img).items()):
        lines.append("D\t%s" % d)
        for n, size, when in rows:
            lines.append("E\t%s\t%s" % (d, n))
            path = (d.rstrip("/") + "/" + n)[1:]
            if size is None:
                continue
            with open(host[path.lower()], "rb") as f:
                data = f.read()
            # The tools hold what was copied in, at the time it was given.
            k = next(i for i, p in enumerate(order) if p.lower() == path.lower())
            stamp = STAMP + k * 3602
            assert data == files[order[k]] and size == len(data), path
            assert when == time.strftime("%Y-%m-%d %H:%M", time.gmtime(stamp)), (path, when)
            lines.append("F\t%s\t%d\t%d\t%s\t%08x" % ("/" + path, size, stamp,
                                                       attrs["/" + path.lower()],
                                                       zlib.crc32(data)))
            seen += 1
    assert seen == len(files), (seen, len(files))
    return "\n".join(lines) + "\n"


def main():
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        sys.exit("make-fat-images.py: %s missing: install the dosfstools and mtools "
                 "packages (tools/setup.sh)" % ", ".join(missing))
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    work = os.path.join(out, "work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sections = []
    imgs = {}
    for name, opts, kib in VOLUMES:
        imgs[name] = make_volume(out, name, opts, kib, work)
        sections.append(manifest(name, imgs[name], work))
    ntfs = b""
    if len(sys.argv) > 2:
        with open(sys.argv[2], "rb") as g:
            ntfs = g.read()
        assert len(ntfs) % 512 == 0
    sectors = PART_E + len(ntfs) // 512
    disk = os.path.join(out, "wd1.img")
    with open(disk, "wb") as f:
        f.truncate(sectors * 512)
    for name, at in (("fat16", PART_A), ("fat32", PART_B)):
        with open(imgs[name], "rb") as g:
            write_sparse(disk, g.read(), at * 512)
    write_sparse(disk, ntfs, PART_E * 512)
    parts = ["--part", "%d:%d:8" % (PART_A, 8192 * 2), "--part", "%d:%d:8" % (PART_B, 40960 * 2),
             "--part", "0:%d:0" % sectors]
    if ntfs:
        parts += ["--part", "0:0:0", "--part", "%d:%d:%d" % (PART_E, len(ntfs) // 512, FS_NTFS)]
    subprocess.run([sys.executable, DISKLABEL, "write", disk, "--secperunit", str(sectors)]
                   + parts, check=True)
    with open(os.path.join(out, "msdos.txt"), "w") as f:
        f.write("".join(sections))
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
