#!/usr/bin/env python3
"""nfsserve's own test: its messages against golden bytes laid out by hand from the RPC,
NFS and MOUNT record layouts, the fault controls and the bounds over loopback UDP and
TCP, the cable front end against a scripted simulator end, and an independently written
NFS version 3 client (libnfs-utils: nfs-ls, nfs-cat, nfs-cp) over loopback TCP.

    nfsserve_selftest.py [--ffsimg PATH]

Exit 0 when everything passed, 1 on a failure, 77 when all that could run passed but
the libnfs-utils programs are missing (named in the output)."""
import argparse
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..")
TOOL = os.path.join(ROOT, "tools", "nfsserve", "nfsserve.py")
sys.path.insert(0, os.path.join(ROOT, "tools", "netframe"))
import frames  # noqa: E402

failures = []


def check(ok, what):
    print("%s: %s" % ("ok" if ok else "FAIL", what), flush=True)
    if not ok:
        failures.append(what)
    return ok


def w(*vals):
    return b"".join(struct.pack(">I", v & 0xffffffff) for v in vals)


def h64(v):
    return struct.pack(">Q", v)


def s(b):
    return w(len(b)) + b + bytes(-len(b) % 4)


def unix_cred(uid=0, gid=0, groups=()):
    body = w(0) + s(b"selftest") + w(uid, gid, len(groups), *groups)
    return w(1) + s(body)


def call(xid, prog, vers, proc, args=b"", cred=None, rpcvers=2):
    return w(xid, 0, rpcvers, prog, vers, proc) + (cred if cred is not None else unix_cred()) + w(0, 0) + args


ACCEPTED = lambda xid, stat=0: w(xid, 1, 0, 0, 0, stat)  # noqa: E731
FSID = 0x766f7278


def fh(ino):
    """The server's handles, as its documentation lays them out."""
    return b"VXNF" + w(FSID) + h64(ino) + bytes(16)


# ---- The fixture ----

FIXTURE = [
    ("/ d 0755 0 0 1.0 2.0 3.0 4.0 0x0", None),
    ("/etc d 0755 0 0 1.0 2.0 3.0 4.0 0x0", None),
    ("/etc/hello f 0644 100 20 1.5 2.5 3.5 4.5 0x0 hello.txt", b"hello, world\n"),
    ("/etc/big f 0600 0 0 10.0 20.0 30.0 40.0 0x0 big.bin", bytes((i * 7 + i // 251) & 0xff for i in range(70000))),
    ("/link l 0777 0 0 1.0 2.0 3.0 4.0 0x0 etc/hello", None),
    ("/dev d 0755 0 0 1.0 2.0 3.0 4.0 0x0", None),
    ("/dev/tty0 c 0620 0 4 1.0 2.0 3.0 4.0 0x0 12,1", None),
    ("/dev/wd0a b 0640 0 5 1.0 2.0 3.0 4.0 0x0 3,300", None),
    ("/fifo p 0644 0 0 1.0 2.0 3.0 4.0 0x0", None),
    ("/odd\\040name f 0644 7 8 5.000000001 6.0 7.0 8.0 0x2 -", None),
]
# Node numbers in manifest order, from 2 for the root.
INO = {"/": 2, "/etc": 3, "/etc/hello": 4, "/etc/big": 5, "/link": 6, "/dev": 7, "/dev/tty0": 8,
       "/dev/wd0a": 9, "/fifo": 10}


def write_fixture(d):
    lines = []
    for line, data in FIXTURE:
        if data is not None:
            with open(os.path.join(d, line.split()[-1]), "wb") as f:
                f.write(data)
        lines.append(line)
    path = os.path.join(d, "manifest")
    with open(path, "w") as f:
        f.write("# the self-test's tree\n" + "\n".join(lines) + "\n")
    return path


class Server:
    def __init__(self, args, tmp, name):
        self.log = open(os.path.join(tmp, name + ".log"), "w+")
        self.proc = subprocess.Popen([sys.executable, TOOL] + args, stdout=subprocess.PIPE,
                                     stderr=self.log, text=True)
        line = self.proc.stdout.readline()
        if "serving on" not in line and "hub on" not in line:
            self.proc.kill()
            self.proc.wait()
            self.log.seek(0)
            raise RuntimeError("nfsserve did not start: %s %s" % (line, self.log.read()))
        words = line.split()
        self.ports = {k: int(words[words.index(k) + 1].rstrip(",")) for k in ("portmap", "mount", "nfs")
                      if k in words}

    def stop(self):
        self.proc.terminate()
        self.proc.wait(30)


def host_server(manifest, tmp, name, extra=()):
    last = None
    for _ in range(5):
        # Free ports for both protocols, named on the command line as a user would.
        ports = []
        for _ in range(3):
            t = socket.socket()
            t.bind(("127.0.0.1", 0))
            ports.append(t.getsockname()[1])
            t.close()
        try:
            return Server(["--manifest", manifest, "--host", "127.0.0.1", "--portmap-port", str(ports[0]),
                           "--mount-port", str(ports[1]), "--nfs-port", str(ports[2])] + list(extra), tmp, name)
        except RuntimeError as e:
            last = e
    raise last


class Udp:
    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.connect(("127.0.0.1", port))

    def send(self, msg):
        self.sock.send(msg)

    def recv(self, timeout=10):
        if not select.select([self.sock], [], [], timeout)[0]:
            return None
        return self.sock.recv(65536)

    def ask(self, msg):
        self.send(msg)
        return self.recv()


def tcp_ask(port, records):
    """Sends the byte strings as they are; the replies' record contents until the server
    closes or 10 s pass without a byte."""
    c = socket.create_connection(("127.0.0.1", port))
    for r in records:
        c.sendall(r)
    got, buf = [], b""
    while True:
        if not select.select([c], [], [], 10)[0]:
            break
        data = c.recv(65536)
        if not data:
            got.append("closed")
            break
        buf += data
        while len(buf) >= 4 and len(buf) >= 4 + (struct.unpack(">I", buf[:4])[0] & 0x7fffffff):
            n = struct.unpack(">I", buf[:4])[0]
            got.append((n >> 31, buf[4:4 + (n & 0x7fffffff)]))
            buf = buf[4 + (n & 0x7fffffff):]
        if len(got) >= len(records) and not buf:
            break
    c.close()
    return got


# ---- Golden replies ----

def fattr3(type_, mode, nlink, uid, gid, size, used, rdev, ino, a, m, c):
    return w(type_, mode, nlink, uid, gid) + h64(size) + h64(used) + w(*rdev) + h64(FSID) + h64(ino) + \
        w(*a, *m, *c)


HELLO3 = fattr3(1, 0o644, 1, 100, 20, 13, 512, (0, 0), 4, (1, 500000000), (2, 500000000), (3, 500000000))


def golden(srv):
    u = Udp(srv.ports["nfs"])
    pm = Udp(srv.ports["portmap"])
    mnt = Udp(srv.ports["mount"])
    rows = [
        # What, the socket, the call, the reply byte for byte.
        ("NULL: an accepted, empty reply", u, call(1, 100003, 3, 0), ACCEPTED(1)),
        ("RPC version 3: denied, RPC_MISMATCH 2..2", u, call(2, 100003, 3, 0, rpcvers=3), w(2, 1, 1, 0, 2, 2)),
        ("an unknown credential flavour: denied, AUTH_REJECTEDCRED", u,
         call(3, 100003, 3, 0, cred=w(6, 0)), w(3, 1, 1, 1, 2)),
        ("an AUTH_UNIX body with 17 groups: denied, AUTH_BADCRED", u,
         call(4, 100003, 3, 0, cred=w(1) + s(w(0) + s(b"") + w(0, 0, 17) + w(*range(17)))), w(4, 1, 1, 1, 1)),
        ("NFS version 4: PROG_MISMATCH 2..3", u, call(5, 100003, 4, 0), ACCEPTED(5, 2) + w(2, 3)),
        ("procedure 22 of version 3: PROC_UNAVAIL", u, call(6, 100003, 3, 22), ACCEPTED(6, 3)),
        ("program 100099: PROG_UNAVAIL", u, call(7, 100099, 1, 0), ACCEPTED(7, 1)),
        ("GETPORT NFS 3 UDP", pm, call(8, 100000, 2, 3, w(100003, 3, 17, 0)), ACCEPTED(8) + w(srv.ports["nfs"])),
        ("GETPORT MOUNT 1 TCP", pm, call(9, 100000, 2, 3, w(100005, 1, 6, 0)), ACCEPTED(9) + w(srv.ports["mount"])),
        ("GETPORT of a program not served: port 0", pm, call(10, 100000, 2, 3, w(100021, 4, 17, 0)),
         ACCEPTED(10) + w(0)),
        ("SET: refused, the table is the server's", pm, call(11, 100000, 2, 1, w(100021, 4, 17, 999)),
         ACCEPTED(11) + w(0)),
        ("MNT v3 /: status, the 32-byte handle, AUTH_UNIX", mnt, call(12, 100005, 3, 1, s(b"/")),
         ACCEPTED(12) + w(0) + s(fh(2)) + w(1, 1)),
        ("MNT v1 /etc: status and the fixed 32-byte handle", mnt, call(13, 100005, 1, 1, s(b"/etc")),
         ACCEPTED(13) + w(0) + fh(3)),
        ("MNT v3 of a missing path: 2", mnt, call(14, 100005, 3, 1, s(b"/nothing")), ACCEPTED(14) + w(2)),
        ("MNT v3 of /..: refused, 13", mnt, call(15, 100005, 3, 1, s(b"/..")), ACCEPTED(15) + w(13)),
        ("MNT v3 of a file: 20", mnt, call(16, 100005, 3, 1, s(b"/etc/hello")), ACCEPTED(16) + w(20)),
        ("EXPORT: one directory, no groups", mnt, call(17, 100005, 3, 5), ACCEPTED(17) + w(1) + s(b"/") + w(0, 0)),
        ("GETATTR v3 of /etc/hello", u, call(18, 100003, 3, 1, s(fh(4))), ACCEPTED(18) + w(0) + HELLO3),
        ("GETATTR v3 of a node never issued: STALE", u, call(19, 100003, 3, 1, s(fh(999))), ACCEPTED(19) + w(70)),
        ("GETATTR v3 of a foreign handle: BADHANDLE", u, call(20, 100003, 3, 1, s(b"\1" * 32)),
         ACCEPTED(20) + w(10001)),
        ("GETATTR v3 of a block device: major and minor", u, call(21, 100003, 3, 1, s(fh(9))),
         ACCEPTED(21) + w(0) + fattr3(3, 0o640, 1, 0, 5, 0, 0, (3, 300), 9, (1, 0), (2, 0), (3, 0))),
        ("GETATTR v2 of /etc/hello: type bits in the mode, microseconds", u, call(22, 100003, 2, 1, fh(4)),
         ACCEPTED(22) + w(0, 1, 0o100644, 1, 100, 20, 13, 4096, 0, 1, FSID, 4, 1, 500000, 2, 500000, 3, 500000)),
        ("GETATTR v2 of a FIFO: a character device numbered all ones", u, call(23, 100003, 2, 1, fh(10)),
         ACCEPTED(23) + w(0, 4, 0o020644, 1, 0, 0, 0, 4096, 0xffffffff, 0, FSID, 10, 1, 0, 2, 0, 3, 0)),
        ("GETATTR v2 of /dev/wd0a: the board's device packing", u, call(24, 100003, 2, 1, fh(9)),
         ACCEPTED(24) + w(0, 3, 0o060640, 1, 0, 5, 0, 4096, (3 << 8) | (300 & 0xff) | ((300 & 0xfff00) << 12),
                           0, FSID, 9, 1, 0, 2, 0, 3, 0)),
        ("LOOKUP v3 of .. in the root: the root itself", u, call(25, 100003, 3, 3, s(fh(2)) + s(b"..")),
         None),
        ("READDIR v3 of /etc: ., .., hello, big with cookies 1..4", u,
         call(26, 100003, 3, 16, s(fh(3)) + h64(0) + bytes(8) + w(4096)), None),
        ("READLINK v3 of /link", u, call(27, 100003, 3, 5, s(fh(6))), None),
        ("READ v3 beyond the end: 0 bytes, eof", u, call(28, 100003, 3, 6, s(fh(4)) + h64(100) + w(10)), None),
        ("a call whose string claims more than it holds: GARBAGE_ARGS", u,
         call(29, 100003, 3, 3, s(fh(2)) + w(200) + b"abc"), ACCEPTED(29, 4)),
        ("READ v3 asking for 4 GiB: one piece of at most 32768 bytes", u,
         call(30, 100003, 3, 6, s(fh(5)) + h64(0) + w(0xffffffff)), None),
        ("WRITE v3 at 1 TiB: FBIG, nothing allocated", u,
         call(31, 100003, 3, 7, s(fh(4)) + h64(1 << 40) + w(3, 2) + s(b"abc")), ACCEPTED(31) + w(27, 0, 0)),
        ("WRITE v3 by uid 1000 to root's 0600 file: ACCES", u,
         call(32, 100003, 3, 7, s(fh(5)) + h64(0) + w(3, 2) + s(b"abc"), cred=unix_cred(1000, 1000)),
         ACCEPTED(32) + w(13, 0, 0)),
        ("FSSTAT v2 (STATFS) figures", u, call(33, 100003, 2, 17, fh(2)), None),
        ("MKNOD v3 of a socket: type 6, the next node", u,
         call(34, 100003, 3, 11, s(fh(2)) + s(b"sock") + w(6) + w(0, 0, 0, 0, 0, 0)), None),
        ("GETATTR v2 of that socket: no v2 type, the mode says so", u, call(35, 100003, 2, 1, fh(12)), None),
        ("CREATE v2 of a character device numbered all ones: a FIFO", u,
         call(36, 100003, 2, 9, fh(2) + s(b"fifo2") + w(0o020600, 0xffffffff, 0xffffffff, 0xffffffff) + w(*[0xffffffff] * 4)),
         None),
    ]
    for what, sock, msg, want in rows:
        got = sock.ask(msg)
        if want is not None:
            check(got == want, "golden: %s" % what + ("" if got == want else
                                                       "\n  got  %s\n  want %s" % (got and got.hex(), want.hex())))
            continue
        xid = struct.unpack(">I", msg[:4])[0]
        ok = got is not None and got[:24] == ACCEPTED(xid) and got[24:28] == w(0)
        body = got[28:] if ok else b""
        if xid == 25:
            ok = ok and body[:36] == s(fh(2))
        elif xid == 26:
            # post_op_attr (1 + 84 bytes), the cookie verifier, then the entries.
            entries = body[4 + 84 + 8:]
            want = (w(1) + h64(3) + s(b".") + h64(1) + w(1) + h64(2) + s(b"..") + h64(2) +
                    w(1) + h64(4) + s(b"hello") + h64(3) + w(1) + h64(5) + s(b"big") + h64(4) + w(0, 1))
            ok = ok and body[:4] == w(1) and entries == want
        elif xid == 27:
            ok = ok and body[4 + 84:] == s(b"etc/hello")
        elif xid == 28:
            ok = ok and body[4 + 84:] == w(0, 1, 0)
        elif xid == 30:
            n = struct.unpack(">I", body[88:92])[0] if len(body) >= 92 else -1
            ok = ok and n == 32768 and body[92:96] == w(0) and body[96:100] == w(32768) and \
                body[100:] == FIXTURE[3][1][:32768]
        elif xid == 33:
            # 256 MiB in 4096-byte blocks; used: every node's size rounded up to 512.
            used = 512 + 512 + 512 + 70144 + 512 + 512	# /, /etc, hello, big, link, /dev
            free = ((256 << 20) - used) // 4096
            ok = ok and body == w(8192, 4096, 65536, free, free)
        elif xid == 34:
            ok = ok and body[:48] == w(1) + s(fh(12)) + w(1, 6)
        elif xid == 35:
            ok = ok and body[:8] == w(0, 0o140644) and body[28:32] == w(0)
        elif xid == 36:
            ok = ok and body[:40] == fh(13) + w(4, 0o020600) and body[60:64] == w(0xffffffff)
        check(ok, "golden: %s" % what + ("" if ok else "\n  got %s" % (got and got.hex())))


def stream(srv):
    port = srv.ports["nfs"]
    msg = call(40, 100003, 3, 0)
    got = tcp_ask(port, [w(len(msg[:12])) + msg[:12] + w(0x80000000 | len(msg[12:])) + msg[12:]])
    check(got[:1] == [(1, ACCEPTED(40))], "TCP: a call in two fragments, answered as one last fragment")
    got = tcp_ask(port, [w(0x80000000 | 0x7ffffff0) + b"xxxx"])
    check(got == ["closed"], "TCP: a record mark of 2 GiB closes the connection, nothing read into memory")


def faults(manifest, tmp):
    srv = host_server(manifest, tmp, "faults", [
        "--drop", "2:nfs.3.fsstat", "--twice", "1:nfs.3.pathconf", "--other-xid", "1:nfs.fsinfo",
        "--status", "nfs.3.getattr=10008", "--status", "mount.mnt=13", "--delay", "1.5:nfs.3.access",
        "--refuse", "mount.3"])
    try:
        u = Udp(srv.ports["nfs"])
        for x in (50, 51, 52):
            u.send(call(x, 100003, 3, 18, s(fh(2))))
        first = u.recv()
        check(first is not None and first[:4] == w(52), "--drop 2: the first two FSSTAT calls go unanswered")
        u.send(call(53, 100003, 3, 20, s(fh(2))))
        u.send(call(54, 100003, 3, 0))
        xids = [u.recv()[:4] for _ in range(3)]
        check(xids == [w(53), w(53), w(54)], "--twice 1: the first PATHCONF answered twice, the next call once")
        u.send(call(55, 100003, 3, 19, s(fh(2))))
        u.send(call(56, 100003, 3, 19, s(fh(2))))
        xids = [u.recv()[:4] for _ in range(2)]
        check(xids == [w(55 ^ 0x80000000), w(56)], "--other-xid 1: the first FSINFO answered with another xid")
        got = u.ask(call(57, 100003, 3, 1, s(fh(2))))
        check(got == ACCEPTED(57) + w(10008), "--status nfs.3.getattr=10008: the status alone")
        u.send(call(58, 100003, 3, 4, s(fh(2)) + w(0x3f)))
        u.send(call(59, 100003, 3, 0))
        xids = [u.recv()[:4] for _ in range(2)]
        check(xids == [w(59), w(58)], "--delay: the delayed ACCESS answered after a later call")
        m = Udp(srv.ports["mount"])
        check(m.ask(call(60, 100005, 3, 1, s(b"/"))) == ACCEPTED(60, 2) + w(1, 2),
              "--refuse mount.3: version mismatch naming 1..2")
        check(m.ask(call(61, 100005, 2, 1, s(b"/"))) == ACCEPTED(61) + w(13), "--status mount.mnt=13 on v2")
        pm = Udp(srv.ports["portmap"])
        check(pm.ask(call(62, 100000, 2, 3, w(100005, 3, 17, 0))) == ACCEPTED(62) + w(0),
              "--refuse mount.3: GETPORT answers 0 for it")
    finally:
        srv.stop()


def host_tree(tmp):
    """A host directory: a hard link stays one node, a symbolic link pointing out of the
    tree is served as a link and never followed, the manifest adds an owner."""
    top = os.path.join(tmp, "hosttree")
    os.makedirs(os.path.join(top, "sub"))
    with open(os.path.join(top, "a"), "wb") as f:
        f.write(b"first")
    os.link(os.path.join(top, "a"), os.path.join(top, "sub", "b"))
    os.symlink("../../../../etc/passwd", os.path.join(top, "out"))
    for p in (top, os.path.join(top, "sub")):
        os.utime(p, ns=(10 ** 9, 2 * 10 ** 9))
    extra = os.path.join(tmp, "extra")
    with open(extra, "w") as f:
        f.write("/sub/c f 0640 33 44 1.0 2.0 3.0 4.0 0x0 -\n")
    dump = os.path.join(tmp, "hostdump")
    srv = host_server(extra, tmp, "hosttree", ["--tree", top, "--dump-manifest", dump])
    try:
        u = Udp(srv.ports["nfs"])
        names = {}
        for name, d in ((b"a", 2), (b"sub", 2), (b"out", 2)):
            r = u.ask(call(80, 100003, 3, 3, s(fh(d)) + s(name)))
            names[name] = r[32:32 + 32] if r and r[24:28] == w(0) else None
        r = u.ask(call(81, 100003, 3, 3, s(names[b"sub"]) + s(b"b")))
        b_fh = r[32:64] if r and r[24:28] == w(0) else None
        check(b_fh is not None and b_fh == names[b"a"], "--tree: a hard link is one node (one handle)")
        r = u.ask(call(82, 100003, 3, 1, s(names[b"a"])))
        check(r is not None and r[28:40] == w(1, os.stat(os.path.join(top, "a")).st_mode & 0o7777, 2),
              "--tree: the file's type, mode and its two links")
        r = u.ask(call(83, 100003, 3, 5, s(names[b"out"])))
        check(r is not None and r[24:28] == w(0) and r[28 + 4 + 84:] == s(b"../../../../etc/passwd"),
              "--tree: a link out of the tree is served as its text")
        r = u.ask(call(84, 100003, 3, 6, s(names[b"out"]) + h64(0) + w(100)))
        check(r is not None and r[24:28] == w(22), "--tree: READ of that link refused, never followed")
    finally:
        srv.stop()
    with open(dump) as f:
        got = [line.split(" ")[0] + " " + line.split(" ")[1] for line in f.read().splitlines()]
    check(got == ["/ d", "/a f", "/out l", "/sub d", "/sub/b f", "/sub/c f"],
          "--tree with --manifest: both names of the hard link and the added file dumped (%s)" % got)


# ---- The cable ----

SIM_MAC = bytes.fromhex("020000000003")
SIM_IP = bytes([198, 51, 100, 3])
TOOL_MAC = bytes.fromhex("020000000002")
TOOL_IP = bytes([198, 51, 100, 1])


def cable(manifest, tmp):
    path = os.path.join(tmp, "cable")
    srv = Server(["--manifest", manifest, "--frames", path], tmp, "cable")
    sim = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sim.bind(os.path.join(tmp, "sim"))
    sim.connect(path)
    sim.send(b"")

    def frames_in(n_max=64, timeout=10):
        out = []
        end = time.monotonic() + timeout
        while len(out) < n_max:
            left = end - time.monotonic()
            if left <= 0 or not select.select([sim], [], [], left)[0]:
                break
            out.append(sim.recv(65536))
            timeout = 0.5
            end = min(end, time.monotonic() + 0.5)
        return out

    def udp_call(dport, msg, ident):
        seg = frames.udp_segment(SIM_IP, TOOL_IP, 1000, dport, msg)
        for d in frames.fragments(SIM_IP, TOOL_IP, 17, seg, ident):
            sim.send(frames.padded(TOOL_MAC + SIM_MAC + b"\x08\x00" + d))
        got = frames_in()
        # Put the answer together by hand: offsets in 8-byte units, the last without
        # "more fragments".
        pieces = {}
        for f in got:
            if f[:6] != SIM_MAC or f[12:14] != b"\x08\x00":
                continue
            ihl = (f[14] & 15) * 4
            total = struct.unpack(">H", f[16:18])[0]
            word = struct.unpack(">H", f[20:22])[0]
            pieces[(word & 0x1fff) * 8] = (f[14 + ihl:14 + total], word & 0x2000, f[14:14 + ihl])
        data, more = b"", True
        while more and len(data) in pieces:
            piece, more, hdr = pieces[len(data)]
            data += piece
        if more or len(data) < 8:
            return None, got
        sport, dp, length = struct.unpack(">HHH", data[:6])
        return (data[8:length] if (sport, dp) == (dport, 1000) else None), got

    try:
        sim.send(frames.arp_frame(1, SIM_MAC, SIM_IP, bytes(6), TOOL_IP, frames.BCAST))
        got = frames_in(1)
        want = frames.padded(SIM_MAC + TOOL_MAC + b"\x08\x06" + w(0x00010800)[0:4] + bytes([6, 4]) + b"\x00\x02" +
                             TOOL_MAC + TOOL_IP + SIM_MAC + SIM_IP)
        check(got == [want], "cable: the ARP request for 198.51.100.1 answered from 02:00:00:00:00:02")
        reply, _ = udp_call(111, call(70, 100000, 2, 3, w(100005, 3, 17, 0)), 1)
        check(reply == ACCEPTED(70) + w(635), "cable: GETPORT MOUNT 3 UDP answers 635")
        reply, _ = udp_call(635, call(71, 100005, 3, 1, s(b"/")), 2)
        check(reply == ACCEPTED(71) + w(0) + s(fh(2)) + w(1, 1), "cable: MNT v3 / answers the root's handle")
        data = bytes(range(256)) * 16
        reply, _ = udp_call(2049, call(72, 100003, 3, 7, s(fh(4)) + h64(0) + w(len(data), 2) + s(data)), 3)
        check(reply is not None and reply[:28] == ACCEPTED(72) + w(0),
              "cable: a WRITE of 4096 bytes in three fragments reassembled and answered")
        reply, got = udp_call(2049, call(73, 100003, 3, 6, s(fh(4)) + h64(0) + w(4096)), 4)
        sizes = [len(f) for f in got]
        check(reply is not None and reply[28 + 4 + 84 + 12:] == data and len(got) == 3 and max(sizes) <= 1514,
              "cable: the READ of those 4096 bytes comes back in three frames of at most 1514 bytes (%s)" % sizes)
        sim.send(frames.padded(TOOL_MAC + SIM_MAC + b"\x08\x00" + frames.ipv4(SIM_IP, bytes([198, 51, 100, 9]), 17,
                                                                              frames.udp_segment(SIM_IP, bytes([198, 51, 100, 9]), 1000, 2049,
                                                                                                 call(74, 100003, 3, 0)))))
        check(frames_in(timeout=1) == [], "cable: a call to another address is not answered")
    finally:
        srv.stop()
        sim.close()
    check(not os.path.exists(path), "cable: the socket path is removed at exit")


# ---- BOOTP and DHCP ----

CLIENT_MAC = bytes.fromhex("020000000003")
OTHER_MAC = bytes.fromhex("0200000000aa")


def boot_request(mac, opts, xid=b"\x01\xff\xff\xff", ciaddr=bytes(4)):
    """A 548-byte request laid out as RFC 951 has it: op 1, Ethernet, 6-byte address,
    the xid as the client stores it, the vendor area with the magic cookie."""
    p = bytes([1, 1, 6, 0]) + xid + bytes(4) + ciaddr + bytes(12) + mac + bytes(10) + bytes(64 + 128)
    p += bytes([99, 130, 83, 99]) + opts + b"\xff"
    return p + bytes(548 - len(p))


def boot_reply(mac, yiaddr, siaddr, opts, xid=b"\x01\xff\xff\xff"):
    p = bytes([2, 1, 6, 0]) + xid + bytes(4) + bytes(4) + yiaddr + siaddr + bytes(4) + mac + bytes(10) + \
        bytes(64 + 128) + bytes([99, 130, 83, 99]) + opts + b"\xff"
    return p + bytes(max(0, 300 - len(p)))


VENDOR = b"\x3c\x17Vorlix:vorir:kernel:3.0"
PARAMS = (b"\x01\x04\xff\xff\xff\x00" + b"\x03\x04\xc6\x33\x64\x01" + b"\x0c\x07client3" +
          b"\x0f\x0bvorlix.test" + b"\x11\x06/p4032")
C3, S1 = bytes([198, 51, 100, 3]), bytes([198, 51, 100, 1])


class FakeSim:
    """A simulator's end of a socket: cable: connects to the bound PATH and announces itself."""

    def __init__(self, path, own):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(own)
        self.sock.connect(path)
        self.sock.send(b"")

    def send(self, f):
        self.sock.send(f)

    def frames(self, n, timeout=10, extra=0.3):
        """The frames that come until n have come (or timeout seconds pass), and any more
        within extra seconds after that: enough to see a frame too many."""
        out = []
        end = time.monotonic() + timeout
        while len(out) < n and select.select([self.sock], [], [], max(0, end - time.monotonic()))[0]:
            out.append(self.sock.recv(65536))
        while select.select([self.sock], [], [], extra)[0]:
            out.append(self.sock.recv(65536))
        return out

    def close(self):
        self.sock.close()


def udp_frame(src_mac, dst_mac, src, dst, sport, dport, data):
    return frames.padded(dst_mac + src_mac + b"\x08\x00" +
                         frames.ipv4(src, dst, 17, frames.udp_segment(src, dst, sport, dport, data)))


def boot_answers(got):
    """The BOOTP payloads of frames broadcast from the server's port 67 to port 68."""
    out = []
    for f in got:
        if f[:6] == frames.BCAST and f[12:14] == b"\x08\x00" and f[14 + 16:14 + 20] == b"\xff" * 4 and \
                f[14 + 12:14 + 16] == S1 and f[34:38] == struct.pack(">HH", 67, 68):
            out.append(f[42:42 + struct.unpack(">H", f[38:40])[0] - 8])
        else:
            out.append(("other", f[:42].hex()))
    return out


def bootp(manifest, tmp):
    path = os.path.join(tmp, "bootcable")
    srv = Server(["--manifest", manifest, "--frames", path, "--export", "/p4032",
                  "--client", "02:00:00:00:00:03=198.51.100.3"], tmp, "bootp")
    sim = FakeSim(path, os.path.join(tmp, "bootsim"))
    zero, bcast = bytes(4), b"\xff" * 4

    def ask(req, mac=CLIENT_MAC, n=1):
        sim.send(udp_frame(mac, frames.BCAST, zero, bcast, 68, 67, req))
        return boot_answers(sim.frames(n, timeout=10 if n else 1))

    try:
        got = ask(boot_request(CLIENT_MAC, b"\x35\x01\x01" + VENDOR))
        want = boot_reply(CLIENT_MAC, C3, S1, b"\x35\x01\x02" + b"\x36\x04" + S1 + b"\x33\x04\x00\x00\x0e\x10" + PARAMS)
        check(got == [want], "DHCP: DISCOVER answered with an OFFER, byte for byte" +
              ("" if got == [want] else "\n  got  %s\n  want %s" % (got, want.hex())))
        got = ask(boot_request(CLIENT_MAC, b"\x35\x01\x03\x32\x04" + C3 + b"\x36\x04" + S1 +
                               b"\x33\x04\x00\x00\x01\x2c" + VENDOR))
        want = boot_reply(CLIENT_MAC, C3, S1, b"\x35\x01\x05" + b"\x36\x04" + S1 + b"\x33\x04\x00\x00\x01\x2c" + PARAMS)
        check(got == [want], "DHCP: REQUEST for the offered address acknowledged with the asked lease")
        got = ask(boot_request(CLIENT_MAC, b"\x35\x01\x03\x32\x04" + bytes([198, 51, 100, 4]) + b"\x36\x04" + S1))
        want = boot_reply(CLIENT_MAC, zero, S1, b"\x35\x01\x06\x36\x04" + S1)
        check(got == [want], "DHCP: REQUEST for another address refused (NAK)")
        got = ask(boot_request(CLIENT_MAC, b"\x35\x01\x03\x32\x04" + C3 + b"\x36\x04" + bytes([198, 51, 100, 9])), n=0)
        check(got == [], "DHCP: REQUEST naming another server left alone")
        got = ask(boot_request(CLIENT_MAC, b""))
        want = boot_reply(CLIENT_MAC, C3, S1, PARAMS)
        check(got == [want], "BOOTP: a request without option 53 gets a plain reply")
        got = ask(boot_request(OTHER_MAC, b"\x35\x01\x01"), OTHER_MAC, n=0)
        check(got == [], "BOOTP: an unknown hardware address is not answered")
        got = ask(boot_request(CLIENT_MAC, b"\x35\xff\x01"))
        check(got == [want], "BOOTP: an option running past the packet ends the walk")
    finally:
        srv.stop()
        sim.close()
    srv = Server(["--frames", path, "--bootp", "--root-path", "/p4032", "--client", "02:00:00:00:00:03=198.51.100.3"],
                 tmp, "bootponly")
    sim = FakeSim(path, os.path.join(tmp, "bootsim2"))
    try:
        got = ask(boot_request(CLIENT_MAC, b"\x35\x01\x01" + VENDOR))
        check(got == [boot_reply(CLIENT_MAC, C3, S1, PARAMS)], "--bootp: a DISCOVER gets a plain BOOTP reply")
    finally:
        srv.stop()
        sim.close()


def hub(tmp):
    pa, pb = os.path.join(tmp, "hub-a"), os.path.join(tmp, "hub-b")
    srv = Server(["--hub", pa, pb, "--drop-every", "4", "--dup-every", "3", "--next-server", "198.51.100.2",
                  "--root-path", "/export/p4032", "--client", "02:00:00:00:00:03=198.51.100.3,p4032"], tmp, "hub")
    a, b = FakeSim(pa, os.path.join(tmp, "sim-a")), FakeSim(pb, os.path.join(tmp, "sim-b"))
    try:
        a_mac, b_mac = bytes.fromhex("020000000001"), CLIENT_MAC
        a_ip, b_ip = bytes([198, 51, 100, 2]), C3

        def arp_reply(mac, ip):
            return frames.padded(mac + TOOL_MAC + b"\x08\x06" + w(0x00010800) + bytes([6, 4]) + b"\x00\x02" +
                                 TOOL_MAC + S1 + mac + ip)
        # B's answer shows the hub has heard both announcements (A's came first): frame 1.
        b.send(frames.arp_frame(1, b_mac, b_ip, bytes(6), S1, frames.BCAST))
        got_b, got_a = b.frames(1), a.frames(1)
        a.send(frames.arp_frame(1, a_mac, a_ip, bytes(6), S1, frames.BCAST))
        got_a2, got_b2 = a.frames(1), b.frames(1)
        check(got_b == [arp_reply(b_mac, b_ip)] and got_a2 == [arp_reply(a_mac, a_ip)] and
              [f[:6] + f[12:14] for f in got_a + got_b2] == [frames.BCAST + b"\x08\x06"] * 2,
              "hub: ARP for itself answered on each side, the broadcasts passed to the other (frames 1, 2)")
        for i in range(3, 13):
            a.send(frames.padded(b_mac + a_mac + b"\x88\xb5" + bytes([i])))
        got = [f[14] for f in b.frames(10)]
        # Frames 3..12 of the hub's count: 4, 8 and 12 lost, 3, 6 and 9 twice.
        check(got == [3, 3, 5, 6, 6, 7, 9, 9, 10, 11], "hub: every 4th frame lost, every 3rd doubled (%s)" % got)
        a.send(frames.padded(TOOL_MAC + a_mac + b"\x88\xb5" + b"mine"))
        check(b.frames(0, extra=1) == [], "hub: a frame for the hub itself is not passed on")
        b.send(udp_frame(b_mac, frames.BCAST, bytes(4), b"\xff" * 4, 68, 67, boot_request(b_mac, b"\x35\x01\x01")))
        got = boot_answers(b.frames(1))
        want = boot_reply(b_mac, C3, bytes([198, 51, 100, 2]), b"\x35\x01\x02\x36\x04" + S1 + b"\x33\x04\x00\x00\x0e\x10" +
                          PARAMS.replace(b"\x0c\x07client3", b"\x0c\x05p4032").replace(b"\x11\x06/p4032", b"\x11\x0d/export/p4032"))
        check(got == [want], "hub: DISCOVER answered on its side, naming 198.51.100.2 and /export/p4032")
    finally:
        srv.stop()
        a.close()
        b.close()


# ---- libnfs-utils ----

def libnfs(manifest, tmp, ffsimg):
    missing = [p for p in ("nfs-ls", "nfs-cat", "nfs-cp") if shutil.which(p) is None]
    if missing:
        print("skip: %s missing (Debian package libnfs-utils; tools/setup.sh installs it)" % ", ".join(missing))
        return missing
    dump = os.path.join(tmp, "dump")
    srv = host_server(manifest, tmp, "libnfs", ["--dump-manifest", dump])
    q = "?version=3&nfsport=%d&mountport=%d" % (srv.ports["nfs"], srv.ports["mount"])
    url = lambda p: "nfs://127.0.0.1" + p + q  # noqa: E731

    def run(*cmd):
        return subprocess.run(list(cmd), capture_output=True, timeout=120)

    try:
        r = run("nfs-ls", "-R", url("/"))
        # mode, links, owner, group, size, then the name (which may hold spaces)
        names = sorted(line.split(None, 5)[-1] for line in r.stdout.decode("latin-1").splitlines() if line.strip())
        want = sorted(["etc", "etc/hello", "etc/big", "link", "dev", "dev/tty0", "dev/wd0a", "fifo", "odd name"])
        check(r.returncode == 0 and names == want, "nfs-ls -R lists the tree (%s)" % names)
        r = run("nfs-cat", url("/etc/big"))
        check(r.returncode == 0 and r.stdout == FIXTURE[3][1], "nfs-cat reads /etc/big back byte for byte")
        mb = bytes((i * 131 + (i >> 12)) & 0xff for i in range(1 << 20))
        src, back = os.path.join(tmp, "mb"), os.path.join(tmp, "mb.back")
        with open(src, "wb") as f:
            f.write(mb)
        r = run("nfs-cp", src, url("/etc/mb"))
        r2 = run("nfs-cp", url("/etc/mb"), back)
        with open(back, "rb") as f:
            check(r.returncode == 0 and r2.returncode == 0 and f.read() == mb,
                  "nfs-cp writes 1 MiB and reads it back")
    finally:
        srv.stop()
    with open(dump) as f:
        lines = f.read().splitlines()
    new = [line for line in lines if line.startswith("/etc/mb ")]
    check(len(new) == 1 and new[0].endswith(" crc=%08x:%d" % (zlib.crc32(mb), len(mb))),
          "--dump-manifest: the new file with its CRC-32 and size")
    if ffsimg:
        # The image builder's own print of the fixture is the golden form of the rest.
        r = subprocess.run([ffsimg, "--ufs2", "--manifest", manifest, "--print-manifest",
                            os.path.join(tmp, "img")], capture_output=True, text=True)
        # Reads move access times and the new file moves /etc's times: those aside, the
        # lines are the builder's.
        def cut(line):
            f = line.split(" ")
            return " ".join(f[:5] + f[6:]) if f[0] != "/etc" else " ".join(f[:5] + f[9:])
        old = [cut(line) for line in lines if not line.startswith("/etc/mb ")]
        want = [cut(line) for line in r.stdout.splitlines()]
        check(r.returncode == 0 and old == want, "--dump-manifest: the untouched entries as ffsimg prints them" +
              ("" if old == want else "\n  got  %s\n  want %s" % (old, want)))
    return []


def robustness(tmp):
    """Seeded mutations of good calls, BOOTP requests and cable frames straight into the
    server's parsers: every answer well formed, never SYSTEM_ERR (a fault of the server
    itself), nothing raised."""
    import random
    sys.path.insert(0, os.path.join(ROOT, "tools", "nfsserve"))
    import bootp as bootp_mod
    import nfsserve as tool
    import progs
    import rpc
    import tree as tree_mod
    t = tree_mod.Tree(1 << 20)
    times = ((1, 0),) * 4
    t.put(b"/etc", "d", 0o755, 0, 0, times, 0)
    t.put(b"/etc/f", "f", 0o644, 0, 0, times, 0, b"abc")
    t.put(b"/etc/l", "l", 0o777, 0, 0, times, 0, target=b"f")
    server = rpc.RpcServer(progs.Programs(t), [])
    seeds = []
    for (prog, vers), names in progs.PROCS.items():
        for proc in range(len(names)):
            for ino in (2, 3, 4, 5):
                h = s(fh(ino)) if (prog, vers) == (100003, 3) else fh(ino)
                args = h + s(b"f") + h + s(b"g") + w(1, 2, 0, 4, 1, 6, 1, 8) + s(b"xyz") + bytes(40)
                if prog != 100003:
                    args = s(b"/etc") + w(100003, 3, 17, 0)
                seeds.append((68, call(1, prog, vers, proc, args)))	# the arguments start at 68
    r = random.Random(83)
    values = [0, 1, 2, 3, 7, 31, 32, 64, 65, 255, 256, 1024, 1025, 0x7fffffff, 0xffffffff]
    faults = []
    for _ in range(40000):
        head, m = r.choice(seeds)
        m = bytearray(m)
        for _ in range(r.randint(1, 4)):
            pos = r.randrange(min(head, len(m)), len(m) + 1) if r.random() < 0.9 else r.randrange(len(m) + 1)
            k = r.randrange(4)
            if k == 0:
                m[pos:pos + 1] = bytes([r.randrange(256)])
            elif k == 1:
                m[pos:pos + 4] = w(r.choice(values) if r.random() < 0.8 else r.randrange(1 << 32))
            elif k == 2:
                del m[pos:]
            else:
                m[pos:pos] = bytes(r.randrange(1, 9))
        try:
            for _, rep in server.handle(bytes(m), "fuzz"):
                denied = rep[8:12] == w(1) and len(rep) in (20, 24)
                if rep[4:8] != w(1) or not (denied or (len(rep) >= 24 and rep[20:24] != w(5))):
                    faults.append(m.hex())
        except Exception as e:
            faults.append("%r: %s" % (e, m.hex()))
    check(not faults, "robustness: 40000 mutated calls, no server fault (%s)" % faults[:2])
    boot = bootp_mod.BootServer(S1, {CLIENT_MAC: (C3, b"c")}, b"\xff\xff\xff\0", S1, b"d", b"/r", S1)
    good = [boot_request(CLIENT_MAC, b"\x35\x01\x01"), boot_request(CLIENT_MAC, b"\x35\x01\x03\x32\x04" + C3),
            boot_request(CLIENT_MAC, b"")]
    faults = []
    for _ in range(20000):
        m = bytearray(r.choice(good))
        for _ in range(r.randint(1, 4)):
            pos = r.randrange(236, len(m)) if r.random() < 0.8 else r.randrange(len(m))
            m[pos] = r.randrange(256) if r.random() < 0.7 else r.choice([0, 255, 53, 50, 54, 51])
        if r.random() < 0.2:
            del m[r.randrange(len(m)):]
        try:
            rep = boot.answer(bytes(m))
            if rep is not None and not 300 <= len(rep) <= 548:
                faults.append(m.hex())
        except Exception as e:
            faults.append("%r: %s" % (e, m.hex()))
    check(not faults, "robustness: 20000 mutated BOOTP requests, replies of 300..548 bytes (%s)" % faults[:2])

    class Sink:
        def send_now(self, f):
            sent.append(f)
    sent = []
    station = tool.Station(Sink(), TOOL_IP, TOOL_MAC)
    station.services[2049] = lambda data, src, reply: reply(data)
    seg = frames.udp_segment(SIM_IP, TOOL_IP, 1000, 2049, bytes(3000))
    pieces = [frames.padded(TOOL_MAC + SIM_MAC + b"\x08\x00" + d) for d in frames.fragments(SIM_IP, TOOL_IP, 17, seg, 9)]
    pieces.append(frames.arp_frame(1, SIM_MAC, SIM_IP, bytes(6), TOOL_IP, frames.BCAST))
    faults = []
    for _ in range(20000):
        f = bytearray(r.choice(pieces))
        for _ in range(r.randint(1, 3)):
            pos = r.randrange(12, min(len(f), 60))
            f[pos] = r.randrange(256)
        try:
            station.handle(bytes(f))
        except Exception as e:
            faults.append("%r: %s" % (e, f[:60].hex()))
    check(not faults and all(len(x) <= 1514 for x in sent) and len(station.reasm.pieces) <= 64,
          "robustness: 20000 mutated frames, no fault, nothing sent above 1514 bytes, at most 64 held (%s)" % faults[:2])


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--ffsimg", help="the image builder, whose printed manifest is the dump's golden form")
    args = p.parse_args()
    tmp = tempfile.mkdtemp(prefix="nfsserve-selftest.")
    try:
        manifest = write_fixture(tmp)
        srv = host_server(manifest, tmp, "golden")
        try:
            golden(srv)
            stream(srv)
        finally:
            srv.stop()
        faults(manifest, tmp)
        host_tree(tmp)
        cable(manifest, tmp)
        bootp(manifest, tmp)
        hub(tmp)
        robustness(tmp)
        missing = libnfs(manifest, tmp, args.ffsimg)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d failed: %s" % (len(failures), "; ".join(f.split("\n")[0] for f in failures)))
        return 1
    if missing:
        print("skipped the libnfs-utils part: %s missing" % ", ".join(missing))
        return 77
    print("nfsserve selftest: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
