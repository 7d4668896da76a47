"""The board as the NFS server (tests/userland/nfsserv.c): the board mounting its own export
over 127.0.0.1, and Debian's libnfs-utils on the host reading and writing the board's
export over the tap. cases.py registers them."""
import os
import re
import shutil
import socket
import struct
import subprocess
import time
import zlib

import harness
from harness import Fail, Skip
import pystack

BOARD_IP = "198.51.100.2"
GOLDEN_TREE = os.path.join(harness.HERE, "..", "boot", "golden", "p5064_root_tree.manifest")
TIMES = re.compile(r"^(\S+ \S+ \S+ \S+ \S+) \S+ \S+ \S+ \S+ (.*)$")


def untimed(line):
    m = TIMES.match(line)
    return m.group(1) + " " + m.group(2) if m else line


def ffscheck(ctx, image):
    """ffscheck strict on the image the boot left, then its listing (times left out)."""
    if not ctx.args.ffscheck:
        raise Fail("the case needs --ffscheck")
    r = subprocess.run([ctx.args.ffscheck, image], capture_output=True, text=True, timeout=120)
    report = (r.stdout + r.stderr).strip()
    if r.returncode != 0 or not report.endswith(": clean"):
        raise Fail("the root image is not clean after the halt: %s" % report[-600:])
    r = subprocess.run([ctx.args.ffscheck, "--manifest", "-", image], capture_output=True,
                       text=True, timeout=120)
    if r.returncode != 0:
        raise Fail("ffscheck --manifest: %s" % r.stderr.strip()[-300:])
    return [untimed(ln) for ln in r.stdout.split("\n") if ln.startswith("/")]


def tree_rows(directory):
    """What the suite's tree program leaves in directory (the root suite's golden, moved)."""
    with open(GOLDEN_TREE) as f:
        rows = [ln.rstrip("\n") for ln in f if ln.startswith("/tmp/tree")]
    return [directory + ln[len("/tmp"):] for ln in rows]


# ---- The board's own export over lo0 ----

# UDP version 2, UDP version 3 and TCP version 3, each round's programs in a directory of
# its own below the export.
LOOPBACK_ROUNDS = [("v2", "nfsmnt v2 lo keep /export"), ("v3", "nfsmnt v3 lo keep /export"),
                   ("tcp", "nfsmnt v3 lo tcp keep /export")]
LOOPBACK_PROGRAMS = ["nfsserv /export root"] + [
    p for d, mnt in LOOPBACK_ROUNDS for p in (mnt, "files /mnt/" + d, "tree /mnt/" + d, "nfsmnt umount")]
# Each round writes files' 8 MB through both the client and the server: well above a
# plain case. The first calls wait out the server's start-up grace (68 s simulated).
LOOPBACK_INSNS = 60_000_000_000
LOOPBACK_TIMEOUT = 1800


def loopback_case(ctx):
    """nfsserv exports /export; the board mounts it over 127.0.0.1 three times and runs
    files and tree in it. After the halt the root image must be clean by ffscheck strict
    and hold exactly what tree leaves in each round's directory."""
    dirs = {"/export": None}
    dirs.update({"/export/" + d: None for d, _ in LOOPBACK_ROUNDS})
    boot = ctx.start(LOOPBACK_PROGRAMS, dirs, "none", max_insns=LOOPBACK_INSNS)
    lines = boot.finish(LOOPBACK_TIMEOUT)
    harness.suite_report(lines, LOOPBACK_PROGRAMS)
    failures = []
    if "nfsserv: exported /export (ffs on /)" not in lines:
        failures.append("no export line of nfsserv")
    for d, mnt in LOOPBACK_ROUNDS:
        vers = "v2" if " v2 " in mnt else "v3"
        if not any(ln.startswith("nfsmnt: %s statvfs bsize " % vers) for ln in lines):
            failures.append("no statvfs line of %r" % mnt)
    mounts = [ln for ln in lines if ln.startswith("nfsserv: mount ")]
    if mounts != ["nfsserv: mount v1 /export: 0", "nfsserv: mount v3 /export: 0",
                  "nfsserv: mount v3 /export: 0"]:
        failures.append("the MOUNT daemon's lines %r" % mounts)
    got = sorted(ln for ln in ffscheck(ctx, boot.image) if ln.startswith("/export/"))
    want = sorted(["/export/%s d 0755 0 0 0x0" % d for d, _ in LOOPBACK_ROUNDS] +
                  [r for d, _ in LOOPBACK_ROUNDS for r in tree_rows("/export/" + d)])
    if got != want:
        extra = [g for g in got if g not in want]
        missing = [w for w in want if w not in got]
        failures.append("/export after the run: not expected %r; missing %r" % (extra, missing))
    if failures:
        raise Fail("; ".join(failures))


# ---- libnfs-utils on the host against the board ----

SERVE_PROGRAMS = ["netcfg", "nfsserv /export root", "netcfg hold"]
FIXTURE = b"a fixture of the board's export\n" * 40
BIG = bytes((i * 7 + (i >> 9)) & 0xff for i in range(1 << 20))
GRACE_WAIT = 400	# wall seconds for the server's start-up grace to pass


def rpc_null(prog, vers, timeout):
    """A NULL call over UDP to the board: True when answered as accepted and successful."""
    global _xid
    _xid += 1
    xid = _xid
    call = struct.pack(">IIIIII", xid, 0, 2, prog, vers, 0) + struct.pack(">IIII", 0, 0, 0, 0)
    port = {100000: 111, 100005: 635, 100003: 2049}[prog]
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        s.sendto(call, (BOARD_IP, port))
        try:
            data = s.recv(512)
        except socket.timeout:
            return False
    return len(data) >= 24 and struct.unpack(">IIIIII", data[:24]) == (xid, 1, 0, 0, 0, 0)


_xid = 0x5f000000	# this peer's own calls: every one its own xid


def rpc_call(port, prog, vers, proc, args, timeout=5.0, tries=5, src_port=0, whole=False):
    """A call over UDP to the board with an AUTH_UNIX credential of user 0 from src_port
    (0: any): the accepted reply's status and results, or None (whole: the reply's bytes)."""
    cred = struct.pack(">II", 0, 5) + b"host" + struct.pack(">IIII", 0, 0, 0, 0)
    global _xid
    for _ in range(tries):
        _xid += 1
        xid = _xid
        call = struct.pack(">IIIIII", xid, 0, 2, prog, vers, proc) + struct.pack(">II", 1, len(cred)) + \
            cred + struct.pack(">II", 0, 0) + args
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("0.0.0.0", src_port))
            s.settimeout(timeout)
            s.sendto(call, (BOARD_IP, port))
            try:
                data = s.recv(4096)
            except socket.timeout:
                continue
        if whole:
            return data[4:] if data[:4] == struct.pack(">I", xid) else None
        if len(data) >= 24 and struct.unpack(">IIIII", data[:20]) == (xid, 1, 0, 0, 0):
            return struct.unpack(">I", data[20:24])[0], data[24:]
    return None


def xdr_string(text):
    b = text.encode()
    return struct.pack(">I", len(b)) + b + b"\0" * (-len(b) % 4)


# MOUNT version 3 MNT: the path, and the status the board must give it.
MNT_ROWS = [("/export", 0), ("/export/sub/", 0), ("/export/../etc", 13), ("/etc", 13),
            ("/exportx", 13), ("/export/sub/..", 13), ("/export/fixture.txt", 13),
            ("/export/absent", 13), ("export", 13)]


def check_rpc_rules():
    """The MOUNT daemon's path rules and the portmapper's: what the board answers."""
    failures = []
    for path, want in MNT_ROWS:
        r = rpc_call(635, 100005, 3, 1, xdr_string(path))
        got = None if r is None or r[0] != 0 else struct.unpack(">I", r[1][:4])[0]
        if got != want:
            failures.append("MNT %r: status %r, want %d" % (path, got, want))
        elif want == 0 and struct.unpack(">I", r[1][4:8])[0] != 28:
            failures.append("MNT %r: a handle of %d bytes, want 28" % (path, struct.unpack(">I", r[1][4:8])[0]))
    # A SET from another host is refused and changes nothing.
    mapping = struct.pack(">IIII", 300001, 1, 17, 4000)
    r = rpc_call(111, 100000, 2, 1, mapping)
    if r is None or r[0] != 0 or r[1][:4] != b"\0\0\0\0":
        failures.append("portmapper SET from the host: %r, want FALSE" % (r,))
    r = rpc_call(111, 100000, 2, 3, mapping)
    if r is None or r[0] != 0 or r[1][:4] != b"\0\0\0\0":
        failures.append("GETPORT after the refused SET: %r, want 0" % (r,))
    r = rpc_call(111, 100000, 2, 3, struct.pack(">IIII", 100005, 3, 6, 0))
    if r is None or r[0] != 0 or struct.unpack(">I", r[1][:4])[0] != 635:
        failures.append("GETPORT of MOUNT v3 over TCP: %r, want 635" % (r,))
    # DUMP lists 16 mappings: the portmapper, MOUNT 1-3, NFS 2 and 3, each on TCP and UDP.
    r = rpc_call(111, 100000, 2, 4, b"")
    rows = []
    if r is not None and r[0] == 0:
        body = r[1]
        while len(body) >= 4 and struct.unpack(">I", body[:4])[0] == 1:
            rows.append(struct.unpack(">IIII", body[4:20]))
            body = body[20:]
    want = sorted([(100000, 2, p, 111) for p in (6, 17)] +
                  [(100005, v, p, 635) for v in (1, 2, 3) for p in (6, 17)] +
                  [(100003, v, p, 2049) for v in (2, 3) for p in (6, 17)])
    if sorted(rows) != want:
        failures.append("portmapper DUMP %r, want %r" % (sorted(rows), want))
    return failures


def check_reserved_port():
    """The export wants clients on reserved ports: a GETATTR of the export's handle from
    port 1023 is answered, one from 40000 denied as too weak an authentication."""
    r = rpc_call(635, 100005, 3, 1, xdr_string("/export"))
    if r is None or r[0] != 0 or r[1][:4] != b"\0\0\0\0":
        return ["no handle of /export"]
    n = struct.unpack(">I", r[1][4:8])[0]
    fh = r[1][8:8 + n]
    args = struct.pack(">I", n) + fh
    failures = []
    ok = rpc_call(2049, 100003, 3, 1, args, src_port=1023, whole=True)
    # reply, accepted, an empty verifier, success, NFS3_OK, attributes of a directory.
    if ok is None or ok[:24] != struct.pack(">IIIIII", 1, 0, 0, 0, 0, 0) or ok[24:28] != struct.pack(">I", 2):
        failures.append("GETATTR from port 1023: %r, want NFS3_OK and a directory" % (ok[:28] if ok else ok,))
    weak = rpc_call(2049, 100003, 3, 1, args, src_port=40000, whole=True)
    # reply, denied, AUTH_ERROR, AUTH_TOOWEAK.
    if weak is None or weak[:16] != struct.pack(">IIII", 1, 1, 1, 5):
        failures.append("GETATTR from port 40000: %r, want denied as too weak" % (weak[:16] if weak else weak,))
    return failures


def wait_for_nfs(boot):
    """NULL calls until the board's NFS answers (its start-up grace drops every plain call)."""
    end = time.monotonic() + GRACE_WAIT
    while time.monotonic() < end:
        if boot.done:
            raise Fail("the board halted while the host waited for NFS")
        if rpc_null(100003, 3, 1.0):
            return
    raise Fail("the board's NFS did not answer a NULL call within %d s" % GRACE_WAIT)


def libnfs(args, stdin=None):
    r = subprocess.run(args, capture_output=True, timeout=300, input=stdin)
    if r.returncode != 0:
        raise Fail("%s: exit %d: %s" % (" ".join(args), r.returncode,
                                         (r.stderr or r.stdout).decode("latin-1").strip()[-300:]))
    return r.stdout


def serve_case(ctx):
    """On the tap: the board runs nfsserv; the host's libnfs-utils, finding the ports
    through the board's portmapper, list the export (nfs-ls -R), read a fixture (nfs-cat),
    copy 1 MiB to the board and back (nfs-cp) with equal bytes. Every frame of the
    capture decodes in tshark with none malformed."""
    missing = [p for p in ("nfs-ls", "nfs-cat", "nfs-cp") if not shutil.which(p)]
    if missing:
        raise Skip("libnfs-utils is not installed (missing %s; tools/setup.sh installs it)"
                   % ", ".join(missing))
    net = ctx.tap()
    link = pystack.TapLink(harness.TAP)
    boot = ctx.start(SERVE_PROGRAMS, {"/export": None, "/export/fixture.txt": FIXTURE,
                                      "/export/sub": None}, net, max_insns=20_000_000_000)
    url = "nfs://%s/export" % BOARD_IP
    failures = []
    try:
        boot.wait_for(r"^netcfg: held$", timeout=300)
        if not any(ln.startswith("nfsserv: serving /export") for ln in boot.lines):
            raise Fail("nfsserv did not start serving")
        failures += check_rpc_rules()
        wait_for_nfs(boot)
        failures += check_reserved_port()
        listing = libnfs(["nfs-ls", "-R", url]).decode("latin-1")
        for name in ("fixture.txt", "sub"):
            if not re.search(r"\b%s\b" % re.escape(name), listing):
                failures.append("nfs-ls -R does not list %s: %r" % (name, listing[-400:]))
        got = libnfs(["nfs-cat", url + "/fixture.txt"])
        if got != FIXTURE:
            failures.append("nfs-cat gave %d bytes, not the fixture's %d" % (len(got), len(FIXTURE)))
        src = os.path.join(ctx.work, "big")
        back = os.path.join(ctx.work, "big.back")
        with open(src, "wb") as f:
            f.write(BIG)
        libnfs(["nfs-cp", src, url + "/big"])
        libnfs(["nfs-cp", url + "/big", back])
        with open(back, "rb") as f:
            data = f.read()
        if data != BIG:
            failures.append("1 MiB back from the board: %d bytes, crc %08x, want crc %08x"
                            % (len(data), zlib.crc32(data), zlib.crc32(BIG)))
        listing = libnfs(["nfs-ls", url]).decode("latin-1")
        if not re.search(r"\b%d\b.*\bbig\b" % len(BIG), listing):
            failures.append("nfs-ls after the copy: %r" % listing[-300:])
    finally:
        link.send(pystack.control("done"))
    boot.wait_for(r"^netcfg: released$")
    lines = boot.finish()
    link.close()
    harness.suite_report(lines, SERVE_PROGRAMS)
    # The host's client binds a random reserved port, which may be another protocol's
    # well-known one (639 is MSDP's): RPC's record-marking heuristic goes first, so each
    # connection is decoded as what it carries.
    decode = ["-o", "tcp.try_heuristic_first:TRUE"]
    bad = harness.tshark(ctx.capture, ["frame.number"],
                         "_ws.malformed || _ws.expert.severity == error", decode)
    if bad:
        failures.append("tshark finds frames %s malformed" % [b[0] for b in bad][:10])
    rows = harness.tshark(ctx.capture, ["rpc.program", "rpc.procedure", "rpc.msgtyp"], "rpc",
                          decode)
    calls = set()
    for row in rows:
        row += [""] * (3 - len(row))
        for prog, proc, typ in zip(*(c.split(",") for c in row)):
            if typ == "0":
                calls.add((prog, proc))
    if ("100000", "3") not in calls:
        failures.append("no portmapper GETPORT in the capture")
    if ("100005", "1") not in calls:
        failures.append("no MOUNT MNT in the capture")
    if not any(p == "100003" for p, _ in calls):
        failures.append("no NFS call in the capture")
    if failures:
        raise Fail("; ".join(failures))


CASES = {
    "nfs_loopback": (loopback_case, False),
    "nfs_serve": (serve_case, True),
}
