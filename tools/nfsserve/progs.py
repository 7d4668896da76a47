"""The served programs: NFS versions 2 and 3, MOUNT versions 1 to 3 and the portmapper
version 2, over the in-memory tree.

Handles are 32 bytes: "VXNF", the file system id, the node number, zeros. A handle the
server did not issue, or one of a node since removed, is stale; names are single
components, so nothing outside the tree can be named."""
import struct
import time

from tree import MAX_NAME, now
from xdr import Packer, Unpacker, XdrError

PMAP_PROG, NFS_PROG, MOUNT_PROG = 100000, 100003, 100005
UDP, TCP = 17, 6

FHSIZE = 32
FSID = 0x766f7278
MAX_PATH = 1024
MAX_FILE = 1 << 30		# also capped by the capacity
MAX_IO = 32768			# rtmax and wtmax of version 3
MAX_IO2 = 8192			# version 2's fixed maximum
MAX_WRITE_WIRE = 65536		# what a write's data may claim before it is refused
MAX_DIR_REPLY = 32768		# a directory listing's answer, whatever the call asks
MAX_MOUNTS = 1024		# mount-list entries kept
LINK_MAX = 32767
NOBODY = 65534

# Status numbers shared by both versions and MOUNT version 3.
OK, PERM, NOENT, IO, NXIO, ACCES, EXIST, XDEV, NODEV, NOTDIR, ISDIR, INVAL = 0, 1, 2, 5, 6, 13, 17, 18, 19, 20, 21, 22
FBIG, NOSPC, ROFS, MLINK, NAMETOOLONG, NOTEMPTY, STALE = 27, 28, 30, 31, 63, 66, 70
BADHANDLE, NOT_SYNC, BAD_COOKIE, NOTSUPP, TOOSMALL, SERVERFAULT, BADTYPE = 10001, 10002, 10003, 10004, 10005, 10006, 10007

# "s" is a local-domain socket's name: version 2 has no type for it, the mode says it.
NF3 = {"f": 1, "d": 2, "b": 3, "c": 4, "l": 5, "s": 6, "p": 7}
NF2 = {"f": 1, "d": 2, "b": 3, "c": 4, "l": 5, "s": 0, "p": 4}
IFMT2 = {"f": 0o100000, "d": 0o040000, "b": 0o060000, "c": 0o020000, "l": 0o120000, "s": 0o140000,
         "p": 0o020000}

PROCS = {
    (NFS_PROG, 2): ["null", "getattr", "setattr", "root", "lookup", "readlink", "read", "writecache",
                    "write", "create", "remove", "rename", "link", "symlink", "mkdir", "rmdir",
                    "readdir", "statfs"],
    (NFS_PROG, 3): ["null", "getattr", "setattr", "lookup", "access", "readlink", "read", "write",
                    "create", "mkdir", "symlink", "mknod", "remove", "rmdir", "rename", "link",
                    "readdir", "readdirplus", "fsstat", "fsinfo", "pathconf", "commit"],
    (MOUNT_PROG, 1): ["null", "mnt", "dump", "umnt", "umntall", "export", "exportall"],
    (MOUNT_PROG, 2): ["null", "mnt", "dump", "umnt", "umntall", "export", "exportall"],
    (MOUNT_PROG, 3): ["null", "mnt", "dump", "umnt", "umntall", "export"],
    (PMAP_PROG, 2): ["null", "set", "unset", "getport", "dump"],	# no indirect calls
}
PROG_NAMES = {"portmap": PMAP_PROG, "nfs": NFS_PROG, "mount": MOUNT_PROG}

# Zero words of a version 3 failure: the attributes and weak-consistency data each result
# carries, all "not present".
FAIL_WORDS3 = {"setattr": 2, "lookup": 1, "access": 1, "readlink": 1, "read": 1, "write": 2,
               "create": 2, "mkdir": 2, "symlink": 2, "mknod": 2, "remove": 2, "rmdir": 2,
               "rename": 4, "link": 3, "readdir": 1, "readdirplus": 1, "fsstat": 1, "fsinfo": 1,
               "pathconf": 1, "commit": 2}


class NfsError(Exception):
    def __init__(self, status):
        super().__init__(status)
        self.status = status


class Cred:
    def __init__(self, uid=NOBODY, gid=NOBODY, groups=(), machine=b""):
        self.uid, self.gid = uid, gid
        self.groups = {gid, *groups}
        self.machine = machine


def failure_body(prog, vers, name, status):
    """The reply body of a procedure that failed with status."""
    p = Packer().u32(status)
    if prog == NFS_PROG and vers == 3:
        for _ in range(FAIL_WORDS3.get(name, 0)):
            p.u32(0)
    return p.data()


def dev_pack(major, minor):
    """The board's device number, as version 2 carries it."""
    return (major << 8 & 0xfff00) | (minor & 0xff) | (minor & 0xfff00) << 12


def dev_unpack(d):
    return (d >> 8) & 0xfff, (d & 0xff) | ((d >> 12) & 0xfff00)


class Programs:
    def __init__(self, tree, export=b"/", refuse=()):
        self.tree = tree
        self.export = export.rstrip(b"/") or b"/"
        self.ports = {}			# (prog, vers, protocol) -> port
        self.refused = set(refuse)	# (prog, vers) answered with a version mismatch
        self.mounts = set()		# (host text, path)
        boot = time.time_ns()
        self.writeverf = struct.pack(">Q", boot & 0xffffffffffffffff)
        self.cookieverf = struct.pack(">Q", (boot >> 3) & 0xffffffffffffffff)

    # ---- the program table ----

    def versions(self, prog):
        return sorted(v for (p, v) in PROCS if p == prog and (p, v) not in self.refused)

    def proc_name(self, prog, vers, proc):
        names = PROCS.get((prog, vers))
        return names[proc] if names is not None and proc < len(names) else None

    def call(self, prog, vers, proc, args, cred, peer):
        """The reply body of a call the RPC layer has found to exist; XdrError for garbage
        arguments."""
        name = self.proc_name(prog, vers, proc)
        u = Unpacker(args)
        if name == "null":
            return b""
        if prog == PMAP_PROG:
            return getattr(self, "pmap_" + name)(u)
        if prog == MOUNT_PROG:
            return getattr(self, "mnt_" + name)(u, vers, peer)
        try:
            return getattr(self, "nfs%d_%s" % (vers, name))(u, cred)
        except NfsError as e:
            return failure_body(prog, vers, name, e.status)

    # ---- handles and attributes ----

    def handle(self, n):
        return struct.pack(">4sIQ", b"VXNF", FSID, n.ino) + bytes(FHSIZE - 16)

    def node(self, fh):
        if len(fh) != FHSIZE or fh[:8] != struct.pack(">4sI", b"VXNF", FSID) or any(fh[16:]):
            raise NfsError(BADHANDLE)
        n = self.tree.nodes.get(struct.unpack(">Q", fh[8:16])[0])
        if n is None:
            raise NfsError(STALE)
        return n

    def fh3(self, u):
        return self.node(u.opaque(64))

    def fh2(self, u):
        return self.node(u.fixed(FHSIZE))

    def fattr3(self, p, n):
        size = n.size()
        p.u32(NF3[n.type]).u32(n.perm).u32(n.nlink()).u32(n.uid).u32(n.gid)
        p.u64(size).u64((size + 511) // 512 * 512)
        p.u32(n.rdev[0]).u32(n.rdev[1])
        p.u64(FSID).u64(n.ino)
        for t in (n.atime, n.mtime, n.ctime):
            p.u32(t[0]).u32(t[1])

    def post_attr(self, p, n):
        if n is None:
            p.boolean(False)
        else:
            p.boolean(True)
            self.fattr3(p, n)

    def pre_attr(self, n):
        return None if n is None else (n.size(), n.mtime, n.ctime)

    def wcc(self, p, pre, n):
        if pre is None:
            p.boolean(False)
        else:
            p.boolean(True).u64(pre[0]).u32(pre[1][0]).u32(pre[1][1]).u32(pre[2][0]).u32(pre[2][1])
        self.post_attr(p, n)

    def fattr2(self, p, n):
        size = n.size()
        rdev = 0xffffffff if n.type == "p" else dev_pack(*n.rdev) if n.type in "bc" else 0
        p.u32(NF2[n.type]).u32(IFMT2[n.type] | n.perm).u32(n.nlink()).u32(n.uid).u32(n.gid)
        p.u32(min(size, 0xffffffff)).u32(4096).u32(rdev).u32((size + 511) // 512)
        p.u32(FSID).u32(n.ino & 0xffffffff)
        for t in (n.atime, n.mtime, n.ctime):
            p.u32(t[0]).u32(t[1] // 1000)

    # ---- rights ----

    def may(self, n, cred, want):
        """Unix permission bits for want (4 read, 2 write, 1 search or execute)."""
        if cred.uid == 0:
            return not (want & 1) or n.type == "d" or bool(n.perm & 0o111)
        if cred.uid == n.uid:
            bits = n.perm >> 6
        elif n.gid in cred.groups:
            bits = n.perm >> 3
        else:
            bits = n.perm
        return bits & want == want

    def need(self, n, cred, want):
        if not self.may(n, cred, want):
            raise NfsError(ACCES)

    def need_io(self, n, cred, want):
        # The owner keeps the access an open file gave it, whatever the mode is now.
        if cred.uid != n.uid:
            self.need(n, cred, want)

    def may_delete(self, d, n, cred):
        self.need(d, cred, 3)
        if d.perm & 0o1000 and cred.uid not in (0, d.uid, n.uid):
            raise NfsError(PERM)

    # ---- changes ----

    def check_name(self, name):
        if len(name) > MAX_NAME:
            raise NfsError(NAMETOOLONG)
        if not name or b"/" in name or b"\0" in name:
            raise NfsError(ACCES)

    def dir_of(self, d):
        if d.type != "d":
            raise NfsError(NOTDIR)
        return d

    def lookup(self, d, name, cred):
        self.dir_of(d)
        if len(name) > MAX_NAME:
            raise NfsError(NAMETOOLONG)
        self.need(d, cred, 1)
        if name in (b"", b"."):
            return d
        if name == b"..":
            return d.parent
        e = d.entries.get(name)
        if e is None:
            raise NfsError(NOENT)
        return e[1]

    def touch(self, *nodes, data=False):
        t = now()
        for n in nodes:
            n.ctime = t
            if data:
                n.mtime = t

    def room(self, more):
        if more > 0 and self.tree.used_bytes() + more > self.tree.capacity:
            raise NfsError(NOSPC)

    def set_size(self, n, size):
        if n.type == "d":
            raise NfsError(ISDIR)
        if n.type != "f":
            raise NfsError(INVAL)
        if size > min(MAX_FILE, self.tree.capacity):
            raise NfsError(FBIG)
        self.room(size - len(n.data))
        if size < len(n.data):
            del n.data[size:]
        else:
            n.data.extend(bytes(size - len(n.data)))

    def setattr(self, n, cred, mode=None, uid=None, gid=None, size=None, atime=None, mtime=None):
        """Applies what is not None; a time is (seconds, nanoseconds) or "now"."""
        owner = cred.uid in (0, n.uid)
        if mode is not None and not owner:
            raise NfsError(PERM)
        if uid is not None and uid != n.uid and cred.uid != 0:
            raise NfsError(PERM)
        if gid is not None and gid != n.gid and cred.uid != 0 and \
                (cred.uid != n.uid or gid not in cred.groups):
            raise NfsError(PERM)
        for t in (atime, mtime):
            if t == "now" and not owner:
                self.need(n, cred, 2)
            elif t is not None and t != "now" and not owner:
                raise NfsError(PERM)
        if size is not None and size != n.size():
            self.need_io(n, cred, 2)
            self.set_size(n, size)
            n.mtime = now()
        if mode is not None:
            n.perm = mode & 0o7777
        if uid is not None or gid is not None:
            if cred.uid != 0 and ((uid is not None and uid != n.uid) or (gid is not None and gid != n.gid)):
                n.perm &= ~0o6000
            n.uid = n.uid if uid is None else uid
            n.gid = n.gid if gid is None else gid
        t = now()
        if atime is not None:
            n.atime = t if atime == "now" else atime
        if mtime is not None:
            n.mtime = t if mtime == "now" else mtime
        n.ctime = t

    def make(self, d, name, kind, cred, mode, exclusive=None):
        """A new node named name in d, owned by the caller (the group the directory's)."""
        self.dir_of(d)
        self.check_name(name)
        self.need(d, cred, 3)
        if name in (b".", b"..") or name in d.entries:
            raise NfsError(EXIST)
        if len(self.tree.nodes) >= self.tree.files:
            raise NfsError(NOSPC)
        n = self.tree.new(kind, (mode if mode is not None else 0o644 if kind != "d" else 0o755) & 0o7777,
                          cred.uid, d.gid, now())
        n.verf = exclusive
        self.tree.link(d, name, n)
        self.touch(d, data=True)
        return n

    def remove(self, d, name, cred, want_dir):
        self.dir_of(d)
        self.check_name(name)
        if name in (b".", b".."):
            raise NfsError(INVAL if name == b"." else NOTEMPTY)
        e = d.entries.get(name)
        if e is None:
            self.need(d, cred, 1)
            raise NfsError(NOENT)
        n = e[1]
        if want_dir and n.type != "d":
            raise NfsError(NOTDIR)
        if not want_dir and n.type == "d":
            raise NfsError(PERM)
        if want_dir and n.entries:
            raise NfsError(NOTEMPTY)
        self.may_delete(d, n, cred)
        self.tree.unlink(d, name)
        self.touch(d, data=True)
        if n.names:
            self.touch(n)

    def rename(self, fd, fname, td, tname, cred):
        self.dir_of(fd)
        self.dir_of(td)
        self.check_name(fname)
        self.check_name(tname)
        if fname in (b".", b"..") or tname in (b".", b".."):
            raise NfsError(INVAL)
        e = fd.entries.get(fname)
        if e is None:
            raise NfsError(NOENT)
        n = e[1]
        self.may_delete(fd, n, cred)
        self.need(td, cred, 3)
        old = td.entries.get(tname)
        if old is not None and old[1] is n:
            return
        if n.type == "d":
            up = td
            while True:
                if up is n:
                    raise NfsError(INVAL)
                if up.parent is up:
                    break
                up = up.parent
        if old is not None:
            o = old[1]
            if o.type == "d" and n.type != "d":
                raise NfsError(ISDIR)
            if o.type != "d" and n.type == "d":
                raise NfsError(NOTDIR)
            if o.type == "d" and o.entries:
                raise NfsError(NOTEMPTY)
            self.may_delete(td, o, cred)
            self.tree.unlink(td, tname)
            if o.names:
                self.touch(o)
        del fd.entries[fname]
        n.names -= 1
        self.tree.link(td, tname, n)
        self.touch(fd, td, data=True)
        self.touch(n)

    def link(self, n, d, name, cred):
        self.dir_of(d)
        self.check_name(name)
        if n.type == "d":
            raise NfsError(PERM)
        if n.names >= LINK_MAX:
            raise NfsError(MLINK)
        self.need(d, cred, 3)
        if name in (b".", b"..") or name in d.entries:
            raise NfsError(EXIST)
        self.tree.link(d, name, n)
        self.touch(d, data=True)
        self.touch(n)

    def read(self, n, cred, offset, count):
        if n.type == "d":
            raise NfsError(ISDIR)
        if n.type != "f":
            raise NfsError(INVAL)
        self.need_io(n, cred, 4)
        data = bytes(n.data[offset:offset + count]) if offset < len(n.data) else b""
        n.atime = now()
        return data, offset + len(data) >= len(n.data)

    def write(self, n, cred, offset, data):
        if n.type == "d":
            raise NfsError(ISDIR)
        if n.type != "f":
            raise NfsError(INVAL)
        self.need_io(n, cred, 2)
        end = offset + len(data)
        if end > min(MAX_FILE, self.tree.capacity):
            raise NfsError(FBIG)
        if end > len(n.data):
            self.set_size(n, end)
        n.data[offset:end] = data
        if cred.uid != 0:
            n.perm &= ~0o6000
        self.touch(n, data=True)

    def dir_entries(self, d, cookie):
        """(cookie, name, node) of the names after cookie, "." and ".." first."""
        out = [(1, b".", d), (2, b"..", d.parent)]
        out += sorted((c, name, n) for name, (c, n) in d.entries.items())
        return [e for e in out if e[0] > cookie]

    # ---- the portmapper ----

    def pmap_set(self, u):
        u.u32(), u.u32(), u.u32(), u.u32()
        return Packer().boolean(False).data()	# the table is the server's own

    pmap_unset = pmap_set

    def pmap_getport(self, u):
        prog, vers, prot, _ = u.u32(), u.u32(), u.u32(), u.u32()
        port = 0 if (prog, vers) in self.refused else self.ports.get((prog, vers, prot), 0)
        return Packer().u32(port).data()

    def pmap_dump(self, u):
        p = Packer()
        for (prog, vers, prot), port in sorted(self.ports.items()):
            if (prog, vers) not in self.refused:
                p.boolean(True).u32(prog).u32(vers).u32(prot).u32(port)
        return p.boolean(False).data()

    # ---- MOUNT ----

    def mnt_path(self, u):
        path = u.string(MAX_PATH)
        parts = [c for c in path.split(b"/") if c]
        base = [c for c in self.export.split(b"/") if c]
        if parts[:len(base)] != base:
            return None, NOENT
        n = self.tree.root
        for c in parts[len(base):]:
            if n.type != "d":
                return None, NOTDIR
            if c in (b".", b".."):
                return None, ACCES
            e = n.entries.get(c)
            if e is None:
                return None, NOENT
            n = e[1]
        if n.type != "d":
            return None, NOTDIR
        return n, OK

    def mnt_mnt(self, u, vers, peer):
        raw = u.buf[u.pos:]
        n, status = self.mnt_path(u)
        p = Packer().u32(status)
        if status:
            return p.data()
        if len(self.mounts) < MAX_MOUNTS:
            self.mounts.add((peer, Unpacker(raw).string(MAX_PATH)))
        if vers == 3:
            return p.opaque(self.handle(n)).u32(1).u32(1).data()
        return p.fixed(self.handle(n)).data()

    def mnt_list(self):
        p = Packer()
        for host, path in sorted(self.mounts):
            p.boolean(True).string(host.encode()).string(path)
        return p.boolean(False).data()

    def mnt_dump(self, u, vers, peer):
        return self.mnt_list()

    def mnt_umnt(self, u, vers, peer):
        self.mounts.discard((peer, u.string(MAX_PATH)))
        return b""

    def mnt_umntall(self, u, vers, peer):
        self.mounts = {m for m in self.mounts if m[0] != peer}
        return b""

    def mnt_export(self, u, vers, peer):
        return Packer().boolean(True).string(self.export).boolean(False).boolean(False).data()

    mnt_exportall = mnt_export

    # ---- NFS version 3 ----

    def sattr3(self, u):
        a = {}
        if u.boolean():
            a["mode"] = u.u32()
        if u.boolean():
            a["uid"] = u.u32()
        if u.boolean():
            a["gid"] = u.u32()
        if u.boolean():
            a["size"] = u.u64()
        for key in ("atime", "mtime"):
            how = u.u32()
            if how == 1:
                a[key] = "now"
            elif how == 2:
                a[key] = (u.u32(), u.u32())
                if a[key][1] >= 1000000000:
                    raise NfsError(INVAL)
            elif how != 0:
                raise XdrError("time_how %d" % how)
        return a

    def nfs3_getattr(self, u, cred):
        n = self.fh3(u)
        p = Packer().u32(OK)
        self.fattr3(p, n)
        return p.data()

    def nfs3_setattr(self, u, cred):
        n = self.fh3(u)
        a = self.sattr3(u)
        if u.boolean():
            ctime = (u.u32(), u.u32())
            if ctime != n.ctime:
                raise NfsError(NOT_SYNC)
        pre = self.pre_attr(n)
        self.setattr(n, cred, **a)
        p = Packer().u32(OK)
        self.wcc(p, pre, n)
        return p.data()

    def nfs3_lookup(self, u, cred):
        d = self.fh3(u)
        name = u.string(MAX_PATH)
        try:
            n = self.lookup(d, name, cred)
        except NfsError as e:
            p = Packer().u32(e.status)
            self.post_attr(p, d)
            return p.data()
        p = Packer().u32(OK).opaque(self.handle(n))
        self.post_attr(p, n)
        self.post_attr(p, d)
        return p.data()

    def nfs3_access(self, u, cred):
        n = self.fh3(u)
        want = u.u32()
        got = 0
        if self.may(n, cred, 4):
            got |= 0x1
        if n.type == "d":
            if self.may(n, cred, 1):
                got |= 0x2
            if self.may(n, cred, 2):
                got |= 0x4 | 0x8 | 0x10
        else:
            if self.may(n, cred, 2):
                got |= 0x4 | 0x8
            if self.may(n, cred, 1):
                got |= 0x20
        p = Packer().u32(OK)
        self.post_attr(p, n)
        return p.u32(got & want).data()

    def nfs3_readlink(self, u, cred):
        n = self.fh3(u)
        if n.type != "l":
            raise NfsError(INVAL)
        p = Packer().u32(OK)
        self.post_attr(p, n)
        return p.string(n.target).data()

    def nfs3_read(self, u, cred):
        n = self.fh3(u)
        offset, count = u.u64(), u.u32()
        data, eof = self.read(n, cred, offset, min(count, MAX_IO))
        p = Packer().u32(OK)
        self.post_attr(p, n)
        return p.u32(len(data)).boolean(eof).opaque(data).data()

    def nfs3_write(self, u, cred):
        n = self.fh3(u)
        offset, count, _stable = u.u64(), u.u32(), u.u32()
        data = u.opaque(MAX_WRITE_WIRE)
        if count > len(data):
            raise XdrError("write count %d above its data" % count)
        pre = self.pre_attr(n)
        self.write(n, cred, offset, data[:count])
        p = Packer().u32(OK)
        self.wcc(p, pre, n)
        # Memory is as stable as this server gets.
        return p.u32(count).u32(2).fixed(self.writeverf).data()

    def made3(self, d, pre, n):
        p = Packer().u32(OK).boolean(True).opaque(self.handle(n))
        self.post_attr(p, n)
        self.wcc(p, pre, d)
        return p.data()

    def nfs3_create(self, u, cred):
        d = self.fh3(u)
        name = u.string(MAX_PATH)
        how = u.u32()
        pre = self.pre_attr(d)
        if how in (0, 1):
            a = self.sattr3(u)
            e = d.entries.get(name) if d.type == "d" else None
            if e is not None and how == 0 and e[1].type == "f":
                n = e[1]
                if "size" in a:
                    self.setattr(n, cred, size=a["size"])
                return self.made3(d, pre, n)
            n = self.make(d, name, "f", cred, a.pop("mode", None))
            a.pop("uid", None), a.pop("gid", None)
            if a:
                self.setattr(n, cred, **a)
        elif how == 2:
            verf = u.fixed(8)
            e = d.entries.get(name) if d.type == "d" else None
            if e is not None and e[1].verf == verf:
                return self.made3(d, pre, e[1])
            n = self.make(d, name, "f", cred, None, exclusive=verf)
        else:
            raise XdrError("createmode %d" % how)
        return self.made3(d, pre, n)

    def nfs3_mkdir(self, u, cred):
        d = self.fh3(u)
        name = u.string(MAX_PATH)
        a = self.sattr3(u)
        pre = self.pre_attr(d)
        n = self.make(d, name, "d", cred, a.get("mode"))
        return self.made3(d, pre, n)

    def nfs3_symlink(self, u, cred):
        d = self.fh3(u)
        name = u.string(MAX_PATH)
        a = self.sattr3(u)
        target = u.string(MAX_PATH)
        if not target:
            raise NfsError(INVAL)
        pre = self.pre_attr(d)
        n = self.make(d, name, "l", cred, a.get("mode", 0o777))
        n.target = target
        return self.made3(d, pre, n)

    def nfs3_mknod(self, u, cred):
        d = self.fh3(u)
        name = u.string(MAX_PATH)
        kind = u.u32()
        if kind in (3, 4):
            a = self.sattr3(u)
            rdev = (u.u32(), u.u32())
            if rdev[0] > 0xfff or rdev[1] > 0xfffff:
                raise NfsError(INVAL)
        elif kind in (6, 7):
            a, rdev = self.sattr3(u), (0, 0)
        else:
            raise NfsError(BADTYPE)
        if cred.uid != 0 and kind in (3, 4):
            raise NfsError(PERM)
        pre = self.pre_attr(d)
        n = self.make(d, name, {3: "b", 4: "c", 6: "s", 7: "p"}[kind], cred, a.get("mode"))
        n.rdev = rdev
        return self.made3(d, pre, n)

    def nfs3_remove(self, u, cred, want_dir=False):
        d = self.fh3(u)
        name = u.string(MAX_PATH)
        pre = self.pre_attr(d)
        self.remove(d, name, cred, want_dir)
        p = Packer().u32(OK)
        self.wcc(p, pre, d)
        return p.data()

    def nfs3_rmdir(self, u, cred):
        return self.nfs3_remove(u, cred, want_dir=True)

    def nfs3_rename(self, u, cred):
        fd = self.fh3(u)
        fname = u.string(MAX_PATH)
        td = self.fh3(u)
        tname = u.string(MAX_PATH)
        fpre, tpre = self.pre_attr(fd), self.pre_attr(td)
        self.rename(fd, fname, td, tname, cred)
        p = Packer().u32(OK)
        self.wcc(p, fpre, fd)
        self.wcc(p, tpre, td)
        return p.data()

    def nfs3_link(self, u, cred):
        n = self.fh3(u)
        d = self.fh3(u)
        name = u.string(MAX_PATH)
        pre = self.pre_attr(d)
        self.link(n, d, name, cred)
        p = Packer().u32(OK)
        self.post_attr(p, n)
        self.wcc(p, pre, d)
        return p.data()

    def readdir3(self, u, cred, plus):
        d = self.dir_of(self.fh3(u))
        cookie, verf = u.u64(), u.fixed(8)
        if plus:
            dircount, count = u.u32(), u.u32()
        else:
            count = dircount = u.u32()
        count, dircount = min(count, MAX_DIR_REPLY), min(dircount, MAX_DIR_REPLY)
        self.need(d, cred, 4)
        if cookie and verf != self.cookieverf and any(verf):
            raise NfsError(BAD_COOKIE)
        p = Packer().u32(OK)
        self.post_attr(p, d)
        p.fixed(self.cookieverf)
        size, dsize, n_out = len(p) + 8, 0, 0
        body = Packer()
        entries = self.dir_entries(d, cookie)
        eof = True
        for c, name, n in entries:
            e = Packer().boolean(True).u64(n.ino).string(name).u64(c)
            dlen = len(e)
            if plus:
                self.post_attr(e, n)
                e.boolean(True).opaque(self.handle(n))
            if size + len(e) > count or dsize + dlen > dircount:
                eof = False
                break
            body.raw(e.data())
            size += len(e)
            dsize += dlen
            n_out += 1
        if not n_out and not eof:
            raise NfsError(TOOSMALL)
        return p.raw(body.data()).boolean(False).boolean(eof).data()

    def nfs3_readdir(self, u, cred):
        return self.readdir3(u, cred, False)

    def nfs3_readdirplus(self, u, cred):
        return self.readdir3(u, cred, True)

    def nfs3_fsstat(self, u, cred):
        n = self.fh3(u)
        t = self.tree
        free = max(0, t.capacity - t.used_bytes())
        ffree = max(0, t.files - len(t.nodes))
        p = Packer().u32(OK)
        self.post_attr(p, n)
        return p.u64(t.capacity).u64(free).u64(free).u64(t.files).u64(ffree).u64(ffree).u32(0).data()

    def nfs3_fsinfo(self, u, cred):
        n = self.fh3(u)
        p = Packer().u32(OK)
        self.post_attr(p, n)
        p.u32(MAX_IO).u32(MAX_IO).u32(4096).u32(MAX_IO).u32(MAX_IO).u32(4096).u32(4096)
        p.u64(min(MAX_FILE, self.tree.capacity)).u32(0).u32(1)
        # Hard links, symbolic links, one set of answers for every file, settable times.
        return p.u32(0x1b).data()

    def nfs3_pathconf(self, u, cred):
        n = self.fh3(u)
        p = Packer().u32(OK)
        self.post_attr(p, n)
        return p.u32(LINK_MAX).u32(MAX_NAME).boolean(True).boolean(True).boolean(False).boolean(True).data()

    def nfs3_commit(self, u, cred):
        n = self.fh3(u)
        u.u64(), u.u32()
        if n.type != "f":
            raise NfsError(INVAL if n.type != "d" else ISDIR)
        p = Packer().u32(OK)
        self.wcc(p, self.pre_attr(n), n)
        return p.fixed(self.writeverf).data()

    # ---- NFS version 2 ----

    def sattr2(self, u):
        mode, uid, gid, size = u.u32(), u.u32(), u.u32(), u.u32()
        at, mt = (u.u32(), u.u32()), (u.u32(), u.u32())
        a = {}
        if mode != 0xffffffff:
            a["mode"] = mode
        if uid != 0xffffffff:
            a["uid"] = uid
        if gid != 0xffffffff:
            a["gid"] = gid
        if size != 0xffffffff:
            a["size"] = size
        for key, t in (("atime", at), ("mtime", mt)):
            if t != (0xffffffff, 0xffffffff):
                if t[1] >= 1000000:
                    raise NfsError(INVAL)
                a[key] = (t[0], t[1] * 1000)
        return a

    def attr2(self, n):
        p = Packer().u32(OK)
        self.fattr2(p, n)
        return p.data()

    def diropres2(self, n):
        p = Packer().u32(OK).fixed(self.handle(n))
        self.fattr2(p, n)
        return p.data()

    def nfs2_getattr(self, u, cred):
        return self.attr2(self.fh2(u))

    def nfs2_setattr(self, u, cred):
        n = self.fh2(u)
        a = self.sattr2(u)
        if "mode" in a:
            a["mode"] &= 0o7777
        self.setattr(n, cred, **a)
        return self.attr2(n)

    def nfs2_root(self, u, cred):
        return b""

    nfs2_writecache = nfs2_root

    def nfs2_lookup(self, u, cred):
        d = self.fh2(u)
        return self.diropres2(self.lookup(d, u.string(MAX_PATH), cred))

    def nfs2_readlink(self, u, cred):
        n = self.fh2(u)
        if n.type != "l":
            raise NfsError(INVAL)
        return Packer().u32(OK).string(n.target).data()

    def nfs2_read(self, u, cred):
        n = self.fh2(u)
        offset, count, _ = u.u32(), u.u32(), u.u32()
        data, _ = self.read(n, cred, offset, min(count, MAX_IO2))
        p = Packer().u32(OK)
        self.fattr2(p, n)
        return p.opaque(data).data()

    def nfs2_write(self, u, cred):
        n = self.fh2(u)
        _, offset, _ = u.u32(), u.u32(), u.u32()
        data = u.opaque(MAX_IO2)
        self.write(n, cred, offset, data)
        return self.attr2(n)

    def nfs2_create(self, u, cred):
        d = self.fh2(u)
        name = u.string(MAX_PATH)
        a = self.sattr2(u)
        mode = a.pop("mode", 0o644)
        fmt = (mode >> 12) & 0xf
        kind = {0: "f", 8: "f", 2: "c", 6: "b", 1: "p", 12: "s"}.get(fmt, "f")
        rdev = (0, 0)
        if kind in "bc":
            # Version 2 carries a device in the size field; a FIFO is a character device
            # numbered all ones, which reads as "size not set".
            raw = a.pop("size", None)
            if kind == "c" and raw is None:
                kind = "p"
            else:
                rdev = dev_unpack(raw or 0)
        elif kind in "ps":
            a.pop("size", None)
        e = d.entries.get(name) if d.type == "d" else None
        if e is not None and kind == "f" and e[1].type == "f":
            if "size" in a:
                self.setattr(e[1], cred, size=a["size"])
            return self.diropres2(e[1])
        if kind in "bc" and cred.uid != 0:
            raise NfsError(PERM)
        n = self.make(d, name, kind, cred, mode & 0o7777)
        n.rdev = rdev
        a.pop("uid", None), a.pop("gid", None)
        if a:
            self.setattr(n, cred, **a)
        return self.diropres2(n)

    def nfs2_remove(self, u, cred, want_dir=False):
        d = self.fh2(u)
        self.remove(d, u.string(MAX_PATH), cred, want_dir)
        return Packer().u32(OK).data()

    def nfs2_rmdir(self, u, cred):
        return self.nfs2_remove(u, cred, want_dir=True)

    def nfs2_rename(self, u, cred):
        fd = self.fh2(u)
        fname = u.string(MAX_PATH)
        td = self.fh2(u)
        tname = u.string(MAX_PATH)
        self.rename(fd, fname, td, tname, cred)
        return Packer().u32(OK).data()

    def nfs2_link(self, u, cred):
        n = self.fh2(u)
        d = self.fh2(u)
        self.link(n, d, u.string(MAX_PATH), cred)
        return Packer().u32(OK).data()

    def nfs2_symlink(self, u, cred):
        d = self.fh2(u)
        name = u.string(MAX_PATH)
        target = u.string(MAX_PATH)
        a = self.sattr2(u)
        if not target:
            raise NfsError(INVAL)
        n = self.make(d, name, "l", cred, a.get("mode", 0o777) & 0o7777)
        n.target = target
        return Packer().u32(OK).data()

    def nfs2_mkdir(self, u, cred):
        d = self.fh2(u)
        name = u.string(MAX_PATH)
        a = self.sattr2(u)
        return self.diropres2(self.make(d, name, "d", cred, a.get("mode", 0o755) & 0o7777))

    def nfs2_readdir(self, u, cred):
        d = self.dir_of(self.fh2(u))
        cookie = struct.unpack(">I", u.fixed(4))[0]
        count = min(u.u32(), MAX_IO2)
        self.need(d, cred, 4)
        p = Packer().u32(OK)
        size, n_out, eof = 12, 0, True
        for c, name, n in self.dir_entries(d, cookie):
            e = Packer().boolean(True).u32(n.ino & 0xffffffff).string(name).u32(c)
            if size + len(e) > count and n_out:
                eof = False
                break
            p.raw(e.data())
            size += len(e)
            n_out += 1
        return p.boolean(False).boolean(eof).data()

    def nfs2_statfs(self, u, cred):
        self.fh2(u)
        t = self.tree
        free = max(0, t.capacity - t.used_bytes()) // 4096
        return Packer().u32(OK).u32(MAX_IO2).u32(4096).u32(t.capacity // 4096).u32(free).u32(free).data()
