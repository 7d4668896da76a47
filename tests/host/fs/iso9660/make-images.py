#!/usr/bin/env python3
"""Writes the test tree and makes the ISO 9660 images of the cd9660 host tests with
genisoimage, with isoinfo's listings of each beside them.

usage: make-images.py OUTDIR
"""
import os
import re
import shutil
import subprocess
import sys
import zlib

STAMP = 1700000000


def pattern(n, seed):
    x = (seed * 2654435761 + 1) & 0xffffffff
    out = bytearray(n)
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xffffffff
        out[i] = ((x >> 16) | 1) & 0xff
    return bytes(out)


def write_tree(root):
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    files = {
        "empty": b"",
        "one": b"x",
        "two.k": pattern(2048, 1),
        "big.dat": pattern(100000, 2),
        "a/b": b"target of the relative link\n",
        ("n" * 196) + ".txt": b"long name\n",
        "\u00e9.txt": b"e acute\n",
        "\u4e2d.txt": b"zhong\n",
    }
    for i in range(300):
        files["many/f%03d" % i] = ("entry %d\n" % i).encode()
    deep = "/".join("d%d" % i for i in range(10))
    files[deep + "/leaf"] = b"ten levels down\n"
    for path, data in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "links"), exist_ok=True)
    os.symlink("../a/b", os.path.join(root, "links", "rel"))
    os.symlink("/usr/lib", os.path.join(root, "links", "abs"))
    special = os.geteuid() == 0
    if special:
        os.mkdir(os.path.join(root, "dev"))
        os.mkfifo(os.path.join(root, "dev", "fifo"))
        os.mknod(os.path.join(root, "dev", "tty35"), 0o20644, os.makedev(3, 5))
    os.chmod(os.path.join(root, "one"), 0o600)
    os.chmod(os.path.join(root, "big.dat"), 0o751)
    for dirpath, dirnames, filenames in os.walk(root, topdown=False):
        for n in filenames + dirnames:
            os.utime(os.path.join(dirpath, n), (STAMP, STAMP), follow_symlinks=False)
    os.utime(root, (STAMP, STAMP))
    return special


def crc_manifest(root, out):
    with open(out, "w") as f:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for n in sorted(filenames):
                full = os.path.join(dirpath, n)
                rel = os.path.relpath(full, root)
                if os.path.islink(full):
                    f.write("L %s %s\n" % (rel, os.readlink(full)))
                elif os.path.isfile(full):
                    with open(full, "rb") as g:
                        data = g.read()
                    f.write("F %s %d %08x %o\n" % (rel, len(data), zlib.crc32(data),
                                                os.stat(full).st_mode & 0o7777))


LISTING_HEAD = re.compile(r"^Directory listing of (.*)$")
LISTING_ROW = re.compile(r"^(\S{10})\s+\d+\s+\d+\s+\d+\s+(\d+)\s+(\S+ \d+ \d+)\s+\[\s*(\d+)\s+\d+\]\s\s(.*?) ?$")


def parse_listing(path):
    """isoinfo's listing: directory path -> [(mode string, size, date, extent, name)]."""
    out, d = {}, None
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.rstrip("\n")
            m = LISTING_HEAD.match(line)
            if m:
                d = m.group(1)
                out[d] = []
                continue
            m = LISTING_ROW.match(line)
            if m and d is not None:
                out[d].append((m.group(1), int(m.group(2)), m.group(3), int(m.group(4)),
                               m.group(5)))
    return out


def mode_bits(s):
    bits = 0
    for i, ch in enumerate(s[1:]):
        if ch != "-":
            bits |= 1 << (8 - i)
    return bits


def translated(iso):
    """A plain ISO 9660 name as the translated mode lists it: lower case, no version,
    no dot before it."""
    name, sep, _ = iso.partition(";")
    name = name.lower()
    if sep and name.endswith("."):
        name = name[:-1]
    return name


def suite_manifests(out, tree, img_path):
    """What the board's isofs program expects of the -R -J image in each mode, in one
    file: a line "M mode" opens each mode's section, then one line per fact: D dir/,
    E dir/ name, F path size mode mtime crc (mode and mtime "-" when not compared),
    L path text. Paths are the mode's logical names below the mount."""
    with open(img_path, "rb") as f:
        img = f.read()
    stamp = "Nov 14 2023"

    sections = []

    def emit(name, listing, rename, rr):
        home = {}
        if rr:
            for d, rows in listing.items():
                for mode, size, date, ext, n in rows:
                    if mode[0] == "d" and size == 0:
                        home["/rr_moved/" + n + "/"] = d + n + "/"
        lines = []
        for d, rows in sorted(listing.items()):
            logical = d
            for moved, at in home.items():
                if d.startswith(moved):
                    logical = at + d[len(moved):]
            logical = "/".join(rename(c) for c in logical.split("/"))
            lines.append("D %s" % logical)
            for mode, size, date, ext, n in rows:
                if n in (".", ".."):
                    continue
                if rr and d == "/rr_moved/":
                    continue    # listed only where it logically belongs
                n = n.split(" -> ")[0]
                # Rock Ridge names are the tree's bytes (UTF-8), read above as ISO 8859-1.
                n = n.encode("latin-1").decode("utf-8") if rr else rename(n)
                if n is None:
                    continue
                lines.append("E %s %s" % (logical, n))
                path = (logical + n)[1:]
                t = os.path.join(tree, path)
                if mode[0] == "-":
                    data = img[ext * 2048:ext * 2048 + size]
                    if os.path.isfile(t) and not os.path.islink(t):
                        with open(t, "rb") as g:
                            want = g.read()
                        assert want == data, path
                    lines.append("F %s %d %s %s %08x" % (
                        path, size, "%o" % mode_bits(mode) if rr else "555",
                        "1700000000" if date == stamp else "-", zlib.crc32(data)))
                elif mode[0] == "l":
                    lines.append("L %s %s" % (path, os.readlink(t)))
        sections.append("M %s\n" % name + "\n".join(lines) + "\n")

    base = img_path[:-4]
    emit("rr", parse_listing(base + ".lR.lst"), lambda c: c, True)

    # isoinfo shows Joliet names in ISO 8859-1 and a character beyond it as "_": the
    # tree's one name of that directory beyond ISO 8859-1 with that shape stands for it.
    jl = parse_listing(base + ".lJ.lst")
    fixed = {}
    for d, rows in jl.items():
        try:
            names = os.listdir(os.path.join(tree, d[1:]))
        except OSError:
            names = []
        new = []
        for mode, size, date, ext, n in rows:
            if n not in (".", "..") and n not in names:
                pat = re.compile("^" + re.escape(n).replace("_", ".") + "$")
                cand = [t for t in names if pat.match(t) and max(map(ord, t)) > 0xff]
                if len(cand) == 1:
                    n = cand[0]
            new.append((mode, size, date, ext, n))
        fixed[d] = new
    emit("joliet", fixed, lambda c: c, False)
    emit("iso", {"/".join(translated(c) for c in d.split("/")): rows
                           for d, rows in parse_listing(base + ".l.lst").items()},
         translated, False)
    with open(os.path.join(out, "isofs.txt"), "w", encoding="utf-8") as f:
        f.write("".join(sections))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    tree = os.path.join(out, "tree")
    special = write_tree(tree)
    env = dict(os.environ, TZ="UTC")
    variants = {"rj": ["-R", "-J"], "r": ["-R"], "j": ["-J"], "plain": []}
    for name, opts in variants.items():
        img = os.path.join(out, name + ".iso")
        subprocess.run(["genisoimage", "-quiet", "-input-charset", "utf-8", "-V", "VXTEST",
                        "-o", img] + opts + [tree], check=True, env=env, stderr=subprocess.DEVNULL)
        for lname, lopts in (("l", []), ("lR", ["-R"]), ("lJ", ["-J"])):
            with open(os.path.join(out, "%s.%s.lst" % (name, lname)), "w") as f:
                subprocess.run(["isoinfo", "-i", img, "-l"] + lopts, check=False,
                               stdout=f, stderr=subprocess.DEVNULL, env=env)
    # One session that starts at ISO block 11700 and one at 70000.
    for start in (11700, 70000):
        img = os.path.join(out, "sess%d.iso" % start)
        subprocess.run(["genisoimage", "-quiet", "-input-charset", "utf-8", "-R",
                        "-C", "0,%d" % start, "-o", img, os.path.join(tree, "a")],
                       check=True, env=env, stderr=subprocess.DEVNULL)
    # A small Rock Ridge volume whose every block lies in the first 64 KB, for the mount
    # fuzz target's seeds: the relative and absolute links, a file and a directory.
    small = os.path.join(out, "small-tree")
    if os.path.exists(small):
        shutil.rmtree(small)
    os.makedirs(os.path.join(small, "links"))
    shutil.copytree(os.path.join(tree, "a"), os.path.join(small, "a"), symlinks=True)
    for n in ("rel", "abs"):
        os.symlink(os.readlink(os.path.join(tree, "links", n)), os.path.join(small, "links", n))
    shutil.copy2(os.path.join(tree, "one"), os.path.join(small, "one"))
    subprocess.run(["genisoimage", "-quiet", "-input-charset", "utf-8", "-R", "-o",
                    os.path.join(out, "small.iso"), small], check=True, env=env,
                   stderr=subprocess.DEVNULL)
    crc_manifest(tree, os.path.join(out, "manifest.txt"))
    suite_manifests(out, tree, os.path.join(out, "rj.iso"))
    with open(os.path.join(out, "special"), "w") as f:
        f.write("1\n" if special else "0\n")


if __name__ == "__main__":
    main()
