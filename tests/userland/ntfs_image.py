#!/usr/bin/env python3
"""The NTFS volume of the suite's ntfs program, made by mkntfs, ntfscp and an ntfs-3g
mount, and what ntfsls and ntfscat say it holds; also the module the boot test reads the
volume back with.

    ntfs_image.py OUTDIR

Writes ntfs.img (8 MB, 512-byte sectors, 1024-byte clusters), which the suite's second
disk carries as partition e; ntfs.cat/, every file as ntfscat reads it; and ntfs.txt, the
program's manifest: "V cluster-bytes", then "D dir" for each directory, "E dir name
record" for each of its names (ntfsls -l -R -a -i, DOS names not shown), "F path size
crc" for each file (fields apart by tabs), and "S path stream size crc" for the named
stream. The tree needs the ntfs-3g mount (root and /dev/fuse): without it the script
says so and fails, as the suite cannot run its program on a volume without the tree.
"""
import os
import shutil
import subprocess
import sys
import zlib

TOOLS = ("mkntfs", "ntfscp", "ntfs-3g", "ntfsls", "ntfscat", "setfattr")
ENV = dict(os.environ, LC_ALL="C.UTF-8", TZ="UTC")
SECTORS = 16384
CLUSTER = 1024
# The file the program overwrites in place, and its named stream's file.
WRITTEN = "/data.bin"
STREAMED = ("/streamed.txt", "meta", b"meta value")


def pattern(n, seed):
    x = (seed * 2654435761 + 7) & 0xffffffff
    out = bytearray(n)
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xffffffff
        out[i] = (x >> 16) & 0xff
    return bytes(out)


def run(cmd, **kw):
    return subprocess.run(cmd, env=ENV, check=True, capture_output=True, **kw)


def fill(mnt):
    """The tree, written through the ntfs-3g mount."""
    def put(path, data):
        full = os.path.join(mnt, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    put("small.txt", b"small\n")
    put(WRITTEN[1:], pattern(70000, 1))
    put("dir/sub/deeper/leaf.txt", b"nested\n")
    put("dir/sub/mid.bin", pattern(9000, 2))
    # Enough names for index blocks below the root's index.
    for i in range(1, 61):
        put("many/entry-%03d.txt" % i, b"entry %d\n" % i)
    put("A long file name.text", b"long name\n")
    run(["setfattr", "-h", "-n", "system.ntfs_dos_name", "-v", "ALONGF~1.TEX",
         os.path.join(mnt, "A long file name.text")])
    put("linked.txt", b"linked\n")
    os.link(os.path.join(mnt, "linked.txt"), os.path.join(mnt, "hardlink.txt"))
    # 120 names of one file: its record needs an attribute list.
    put("popular.txt", b"many links\n")
    os.makedirs(os.path.join(mnt, "links"))
    for i in range(1, 121):
        os.link(os.path.join(mnt, "popular.txt"),
                os.path.join(mnt, "links", "link-with-a-longer-name-%d" % i))
    # Sparse: data at 0 and at 1 MiB, a hole between.
    with open(os.path.join(mnt, "sparse.bin"), "wb") as f:
        f.write(b"head")
        f.seek(1 << 20)
        f.write(b"tail")
    # Compressed: files in a directory marked compressed (0x800).
    os.makedirs(os.path.join(mnt, "packed"))
    run(["setfattr", "-h", "-n", "system.ntfs_attrib_be", "-v", "0x00000800",
         os.path.join(mnt, "packed")])
    put("packed/numbers.txt", "".join("%d\n" % i for i in range(1, 20001)).encode())
    put(STREAMED[0][1:], b"stream body\n")
    run(["setfattr", "-n", "user." + STREAMED[1], "-v", STREAMED[2].decode(),
         os.path.join(mnt, STREAMED[0][1:])])
    put("grüße.txt", "grüße\n".encode())
    put("каталог/файл.txt", "кириллица\n".encode())


def listing(img):
    """ntfsls -l -R -a -i: directory -> [(name, record, size)], "." and ".." left out."""
    out, d = {}, "/"
    text = run(["ntfsls", "-l", "-R", "-a", "-i", img]).stdout.decode("utf-8")
    for line in text.split("\n"):
        if not line:
            continue
        if line.startswith("/") and line.endswith(":"):
            d = line[:-1]
            out.setdefault(d, [])
            continue
        f = line.split(None, 6)
        if len(f) < 7 or f[6] in (".", ".."):
            continue
        out.setdefault(d, []).append((f[6], int(f[0]), int(f[1])))
    return out


def cat(img, path, stream=None):
    """ntfscat's bytes of a file (or its named stream), None for a directory."""
    cmd = ["ntfscat", img, path] if stream is None else ["ntfscat", "-a", "0x80", "-n",
                                                         stream, img, path]
    r = subprocess.run(cmd, env=ENV, capture_output=True)
    return r.stdout if r.returncode == 0 else None


def files(img):
    """Every file of the volume as the tools see it: path -> bytes."""
    ls = listing(img)
    out = {}
    for d, rows in ls.items():
        for name, _, _ in rows:
            path = d.rstrip("/") + "/" + name
            if path in ls or name.startswith("$"):
                continue
            out[path] = cat(img, path)
    return out


def main():
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        sys.exit("ntfs_image.py: %s missing: install the ntfs-3g and attr packages "
                 "(tools/setup.sh)" % ", ".join(missing))
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    img = os.path.join(out, "ntfs.img")
    mnt = os.path.join(out, "mnt")
    copy = os.path.join(out, "ntfs.cat")
    for p in (img,):
        if os.path.exists(p):
            os.remove(p)
    shutil.rmtree(copy, ignore_errors=True)
    with open(img, "wb") as f:
        f.truncate(SECTORS * 512)
    run(["mkntfs", "-F", "-Q", "-q", "-s", "512", "-c", str(CLUSTER), "-L", "vxboard", img])
    first = os.path.join(out, "first.txt")
    with open(first, "wb") as f:
        f.write(b"first file through ntfscp\n")
    run(["ntfscp", "-q", img, first, "first.txt"])
    os.remove(first)
    os.makedirs(mnt, exist_ok=True)
    if not os.path.exists("/dev/fuse") or subprocess.run(
            ["ntfs-3g", "-o", "compression", img, mnt], env=ENV).returncode != 0:
        os.rmdir(mnt)
        sys.exit("ntfs_image.py: no ntfs-3g mount of %s (it needs root and /dev/fuse): "
                 "the ntfs program's volume cannot be made" % img)
    try:
        fill(mnt)
    finally:
        subprocess.run(["umount", mnt], env=ENV, check=True)
    os.rmdir(mnt)
    lines = ["V\t%d" % CLUSTER]
    ls = listing(img)
    tree = files(img)
    for d in sorted(ls):
        lines.append("D\t%s" % d)
        for name, rec, _ in ls[d]:
            lines.append("E\t%s\t%s\t%d" % (d, name, rec))
        for name, _, size in ls[d]:
            path = d.rstrip("/") + "/" + name
            if path not in tree:
                continue
            data = tree[path]
            assert data is not None and len(data) == size, path
            dst = os.path.join(copy, path.lstrip("/"))
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            with open(dst, "wb") as f:
                f.write(data)
            lines.append("F\t%s\t%d\t%08x" % (path, size, zlib.crc32(data)))
    assert len(tree) > 190, len(tree)
    body = cat(img, STREAMED[0], STREAMED[1])
    assert body == STREAMED[2], body
    lines.append("S\t%s\t%s\t%d\t%08x" % (STREAMED[0], STREAMED[1], len(body),
                                         zlib.crc32(body)))
    with open(os.path.join(out, "ntfs.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
