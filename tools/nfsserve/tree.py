"""The served tree, held in memory: built from a host directory or an image manifest,
changed only in memory, and printed back in the checker's manifest form."""
import os
import stat
import time
import zlib

TYPES = "fdlbcp"
MAX_NAME = 255


class TreeError(Exception):
    pass


def unescape(text):
    """A manifest field: bytes below 0x21, above 0x7e and the backslash come as \\ooo."""
    out = bytearray()
    b = text.encode("latin-1")
    i = 0
    while i < len(b):
        if b[i] != 0x5c:
            out.append(b[i])
            i += 1
            continue
        digits = b[i + 1:i + 4]
        if len(digits) != 3 or any(d < 0x30 or d > 0x37 for d in digits) or int(digits, 8) > 255:
            raise TreeError("bad escape in %r" % text)
        out.append(int(digits, 8))
        i += 4
    return bytes(out)


def escape(b):
    return "".join(chr(c) if 0x20 < c < 0x7f and c != 0x5c else "\\%03o" % c for c in b)


def parse_time(text):
    sec, _, frac = text.partition(".")
    frac = frac or "0"
    if not sec or len(frac) > 9 or not frac.isdigit():
        raise TreeError("times are seconds.nanoseconds: %r" % text)
    return int(sec), int(frac.ljust(9, "0"))


def now():
    t = time.time_ns()
    return t // 1000000000, t % 1000000000


class Node:
    __slots__ = ("ino", "type", "perm", "uid", "gid", "atime", "mtime", "ctime", "btime",
                 "flags", "data", "target", "rdev", "entries", "parent", "names", "next_cookie",
                 "verf")

    def __init__(self, ino, kind, perm=0o644, uid=0, gid=0, t=(0, 0)):
        self.ino = ino
        self.type = kind
        self.perm = perm
        self.uid, self.gid = uid, gid
        self.atime = self.mtime = self.ctime = self.btime = t
        self.flags = 0
        self.data = bytearray()		# f
        self.target = b""		# l
        self.rdev = (0, 0)		# b, c: major, minor
        self.entries = {}		# d: name -> (cookie, node)
        self.parent = None		# d: the directory holding it
        self.names = 0			# how many directory entries name it
        self.next_cookie = 3		# d: 1 and 2 are "." and ".."
        self.verf = None		# an exclusive create's verifier

    def nlink(self):
        if self.type == "d":
            return 2 + sum(1 for _, n in self.entries.values() if n.type == "d")
        return self.names

    def size(self):
        if self.type == "f":
            return len(self.data)
        if self.type == "l":
            return len(self.target)
        if self.type == "d":
            # What an ffs directory of these names would take, in 512-byte blocks.
            used = 24 + sum(8 + (len(name) + 4 & ~3) for name in self.entries)
            return (used + 511) // 512 * 512
        return 0


class Tree:
    def __init__(self, capacity, files=65536, t=(0, 0)):
        self.capacity = capacity
        self.files = files
        self.nodes = {}
        self.next_ino = 2
        self.root = self.new("d", 0o755, 0, 0, t)
        self.root.parent = self.root
        self.root.names = 1

    def new(self, kind, perm, uid, gid, t):
        n = Node(self.next_ino, kind, perm, uid, gid, t)
        self.nodes[n.ino] = n
        self.next_ino += 1
        return n

    def used_bytes(self):
        return sum((n.size() + 511) // 512 * 512 for n in self.nodes.values())

    # ---- names ----

    def link(self, d, name, n):
        d.entries[name] = (d.next_cookie, n)
        d.next_cookie += 1
        n.names += 1
        if n.type == "d":
            n.parent = d

    def unlink(self, d, name):
        _, n = d.entries.pop(name)
        n.names -= 1
        if n.names == 0:
            del self.nodes[n.ino]
        return n

    def walk(self, path):
        """The node at an absolute path of bytes, following no symbolic link; None when a
        component is missing."""
        n = self.root
        for part in path.split(b"/"):
            if not part:
                continue
            if n.type != "d" or part in (b".", b".."):
                return None
            e = n.entries.get(part)
            if e is None:
                return None
            n = e[1]
        return n

    def paths(self):
        """(path, node) for every name, the root first."""
        out = [(b"/", self.root)]
        todo = [(b"", self.root)]
        while todo:
            prefix, d = todo.pop()
            for name, (_, n) in d.entries.items():
                p = prefix + b"/" + name
                out.append((p, n))
                if n.type == "d":
                    todo.append((p, n))
        return out

    # ---- input ----

    def put(self, path, kind, perm, uid, gid, times, flags, data=b"", target=b"", rdev=(0, 0)):
        """Adds or replaces the entry at path (its parent must be there)."""
        if path == b"/":
            n = self.root
            if kind != "d":
                raise TreeError("/ must be a directory")
        else:
            head, _, name = path.rpartition(b"/")
            d = self.walk(head or b"/")
            if d is None or d.type != "d":
                raise TreeError("%s: parent directory not listed" % escape(path))
            if not name or name in (b".", b"..") or len(name) > MAX_NAME:
                raise TreeError("%s: bad name" % escape(path))
            old = d.entries.get(name)
            if old is not None and old[1].type == "d" and kind == "d":
                n = old[1]
            else:
                if old is not None:
                    if old[1].type == "d" and old[1].entries:
                        raise TreeError("%s: replaces a directory that holds entries" % escape(path))
                    self.unlink(d, name)
                n = self.new(kind, perm, uid, gid, times[0])
                self.link(d, name, n)
        n.perm, n.uid, n.gid, n.flags = perm, uid, gid, flags
        n.atime, n.mtime, n.ctime, n.btime = times
        n.data = bytearray(data)
        n.target = target
        n.rdev = rdev
        return n

    def load_manifest(self, file):
        base = os.path.dirname(os.path.abspath(file))
        with open(file, encoding="latin-1") as f:
            for lineno, line in enumerate(f, 1):
                fields = line.split()
                if not fields or fields[0].startswith("#"):
                    continue
                try:
                    self.put_manifest_line(fields, base)
                except (TreeError, ValueError, OSError) as e:
                    raise TreeError("%s:%d: %s" % (file, lineno, e))

    def put_manifest_line(self, f, base):
        if len(f) < 10:
            raise TreeError("too few fields (want path type mode uid gid atime mtime ctime birthtime flags)")
        path = unescape(f[0])
        while len(path) > 1 and path.endswith(b"/"):
            path = path[:-1]
        if not path.startswith(b"/") or b"//" in path or any(p in (b".", b"..") for p in path.split(b"/")):
            raise TreeError("path must be absolute, without empty, . or .. components")
        kind = f[1]
        if len(kind) != 1 or kind not in TYPES:
            raise TreeError("type must be one of f d l b c p")
        perm = int(f[2], 8)
        if perm > 0o7777 or perm < 0:
            raise TreeError("mode must be octal permission bits")
        uid, gid = int(f[3]), int(f[4])
        if not (0 <= uid <= 0xffffffff and 0 <= gid <= 0xffffffff):
            raise TreeError("bad uid or gid")
        times = tuple(parse_time(x) for x in f[5:9])
        flags = int(f[9], 16)
        want = 10 if kind in "dp" else 11
        if len(f) != want:
            raise TreeError("missing or extra last field")
        data, target, rdev = b"", b"", (0, 0)
        if kind == "f":
            src = unescape(f[10]).decode("latin-1")
            if src != "-":
                with open(src if src.startswith("/") else os.path.join(base, src), "rb") as s:
                    data = s.read()
        elif kind == "l":
            target = unescape(f[10])
            if not target:
                raise TreeError("bad link target")
        elif kind in "bc":
            ma, _, mi = f[10].partition(",")
            rdev = (int(ma), int(mi))
            if not (0 <= rdev[0] <= 0xfff and 0 <= rdev[1] <= 0xfffff):
                raise TreeError("device is major,minor (major 0..4095, minor 0..1048575)")
        self.put(path, kind, perm, uid, gid, times, flags, data, target, rdev)

    def load_host(self, top):
        """A host directory as it stands, read once: symbolic links are kept as links and
        never followed, hard links stay one node, sockets are left out."""
        seen = {}

        def times(st):
            return tuple(divmod(x, 1000000000) for x in
                         (st.st_atime_ns, st.st_mtime_ns, st.st_ctime_ns, st.st_ctime_ns))

        top = os.fsencode(top)
        st = os.lstat(top)
        r = self.root
        r.perm, r.uid, r.gid = stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid
        r.atime, r.mtime, r.ctime, r.btime = times(st)
        todo = [(top, r)]
        while todo:
            hostdir, d = todo.pop()
            for name in sorted(os.listdir(hostdir)):
                hp = os.path.join(hostdir, name)
                st = os.lstat(hp)
                key = (st.st_dev, st.st_ino)
                if not stat.S_ISDIR(st.st_mode) and key in seen:
                    self.link(d, name, seen[key])
                    continue
                m = st.st_mode
                kind = ("d" if stat.S_ISDIR(m) else "f" if stat.S_ISREG(m) else "l" if stat.S_ISLNK(m)
                        else "b" if stat.S_ISBLK(m) else "c" if stat.S_ISCHR(m) else "p" if stat.S_ISFIFO(m)
                        else None)
                if kind is None or len(name) > MAX_NAME:
                    continue
                t = times(st)
                n = self.new(kind, stat.S_IMODE(m), st.st_uid, st.st_gid, t[0])
                n.atime, n.mtime, n.ctime, n.btime = t
                if kind == "f":
                    with open(hp, "rb") as f:
                        n.data = bytearray(f.read())
                elif kind == "l":
                    n.target = os.readlink(hp)
                elif kind in "bc":
                    n.rdev = (os.major(st.st_rdev), os.minor(st.st_rdev))
                self.link(d, name, n)
                seen[key] = n
                if kind == "d":
                    todo.append((hp, n))

    # ---- output ----

    def manifest(self):
        """The tree in the checker's manifest form, one line per name, in its order."""
        def tm(t):
            return "%d.%09d" % t

        lines = []
        for path, n in sorted(self.paths(), key=lambda pn: pn[0].replace(b"/", b"\0")):
            # The checker, too, prints a socket as "p".
            s = "%s %s %04o %d %d %s %s %s %s 0x%x" % (
                escape(path), "p" if n.type == "s" else n.type, n.perm, n.uid, n.gid, tm(n.atime), tm(n.mtime), tm(n.ctime),
                tm(n.btime), n.flags)
            if n.type == "f":
                s += " crc=%08x:%d" % (zlib.crc32(n.data) & 0xffffffff, len(n.data))
            elif n.type == "l":
                s += " " + escape(n.target)
            elif n.type in "bc":
                s += " %d,%d" % n.rdev
            lines.append(s)
        return "".join(line + "\n" for line in lines)
