"""RPC version 2 calls and replies, AUTH_UNIX credentials, and the fault controls that
bend the answers for the client's tests."""
import sys
import time

from progs import PROCS, PROG_NAMES, Cred, NOBODY, failure_body
from xdr import Packer, Unpacker, XdrError

CALL, REPLY = 0, 1
MSG_ACCEPTED, MSG_DENIED = 0, 1
SUCCESS, PROG_UNAVAIL, PROG_MISMATCH, PROC_UNAVAIL, GARBAGE_ARGS, SYSTEM_ERR = 0, 1, 2, 3, 4, 5
RPC_MISMATCH, AUTH_ERROR = 0, 1
AUTH_BADCRED, AUTH_REJECTEDCRED = 1, 2
AUTH_NULL, AUTH_UNIX = 0, 1
MAX_AUTH = 400
MAX_GROUPS = 16
MAX_MACHINE = 255


class Selector:
    """PROG[.VERS][.PROC]: a program by name (nfs, mount, portmap) or number, a version,
    a procedure by name or number; "any" matches every call."""

    def __init__(self, text):
        self.text = text
        self.prog = self.vers = self.proc = None
        if text in ("", "any"):
            return
        parts = text.split(".")
        p = parts.pop(0)
        self.prog = PROG_NAMES[p] if p in PROG_NAMES else int(p)
        if parts and parts[0].isdigit():
            self.vers = int(parts.pop(0))
        if parts:
            self.proc = int(parts[0]) if parts[0].isdigit() else parts[0]
            if len(parts) > 1:
                raise ValueError("selector %r: PROG[.VERS][.PROC]" % text)
            if isinstance(self.proc, str) and not any(
                    self.proc in names for (pr, _), names in PROCS.items() if pr == self.prog):
                raise ValueError("selector %r: no such procedure" % text)

    def match(self, prog, vers, proc, name):
        return ((self.prog is None or self.prog == prog) and (self.vers is None or self.vers == vers)
                and (self.proc is None or self.proc == proc or self.proc == name))


class Rule:
    def __init__(self, kind, sel, count=0, value=None):
        self.kind, self.sel, self.count, self.value = kind, sel, count, value
        self.hits = 0

    def take(self, prog, vers, proc, name):
        """Whether the rule applies to this call, counting it."""
        if not self.sel.match(prog, vers, proc, name):
            return False
        self.hits += 1
        return self.count == 0 or self.hits <= self.count


def parse_rule(kind, text):
    """The argument of a fault option: N[:SEL] (a count, 0 for every call), SECONDS[:SEL],
    or SEL=STATUS."""
    if kind == "status":
        sel, _, status = text.rpartition("=")
        if not sel:
            raise ValueError("--status SEL=STATUS")
        return Rule(kind, Selector(sel), 0, int(status, 0))
    head, _, sel = text.partition(":")
    sel = Selector(sel)
    if kind in ("delay", "drop-for"):
        return Rule(kind, sel, 0, float(head))
    n = int(head)
    if n < 0:
        raise ValueError("a count is 0 (every call) or more")
    return Rule(kind, sel, n)


class RpcServer:
    def __init__(self, programs, rules=(), verbose=False, out=sys.stdout):
        self.programs = programs
        self.rules = list(rules)
        self.verbose = verbose
        self.out = out
        self.start = time.monotonic()

    def log(self, text):
        if self.verbose:
            print("nfsserve: " + text, file=self.out, flush=True)

    def handle(self, data, peer):
        """The answers to one call as (delay in seconds, reply) pairs; none for a message
        that is no call or whose header cannot be read."""
        u = Unpacker(data)
        try:
            xid, mtype = u.u32(), u.u32()
            if mtype != CALL:
                return []
            rpcvers, prog, vers, proc = u.u32(), u.u32(), u.u32(), u.u32()
            flavour, body = u.u32(), u.opaque(MAX_AUTH)
            u.u32(), u.opaque(MAX_AUTH)
        except XdrError:
            return []
        if rpcvers != 2:
            return [(0, Packer().u32(xid).u32(REPLY).u32(MSG_DENIED).u32(RPC_MISMATCH).u32(2).u32(2).data())]
        cred = self.credential(flavour, body)
        if cred is None:
            why = AUTH_BADCRED if flavour == AUTH_UNIX else AUTH_REJECTEDCRED
            return [(0, Packer().u32(xid).u32(REPLY).u32(MSG_DENIED).u32(AUTH_ERROR).u32(why).data())]
        name = self.programs.proc_name(prog, vers, proc)
        label = "%d.%d.%s" % (prog, vers, name if name is not None else proc)
        fired = {}
        for r in self.rules:
            if r.kind not in fired and self.applies(r, prog, vers, proc, name):
                fired[r.kind] = r
        if "drop" in fired or "drop-for" in fired:
            self.log("xid %08x %s from %s: dropped" % (xid, label, peer))
            return []
        versions = self.programs.versions(prog)
        if not versions:
            stat, body = PROG_UNAVAIL, b""
        elif vers not in versions:
            stat, body = PROG_MISMATCH, Packer().u32(versions[0]).u32(versions[-1]).data()
        elif name is None:
            stat, body = PROC_UNAVAIL, b""
        elif "status" in fired and name != "null":
            stat, body = SUCCESS, failure_body(prog, vers, name, fired["status"].value)
        else:
            try:
                stat, body = SUCCESS, self.programs.call(prog, vers, proc, u.rest(), cred, peer)
            except XdrError as e:
                self.log("xid %08x %s: garbage arguments (%s)" % (xid, label, e))
                stat, body = GARBAGE_ARGS, b""
            except Exception as e:  # a fault of this server: say so, and keep serving
                print("nfsserve: xid %08x %s: %r" % (xid, label, e), file=sys.stderr, flush=True)
                stat, body = SYSTEM_ERR, b""
        rxid = xid ^ 0x80000000 if "other-xid" in fired else xid
        reply = Packer().u32(rxid).u32(REPLY).u32(MSG_ACCEPTED).u32(AUTH_NULL).u32(0).u32(stat).raw(body).data()
        delay = fired["delay"].value if "delay" in fired else 0
        self.log("xid %08x %s from %s: %d bytes%s" % (xid, label, peer, len(reply),
                                                       "".join(" " + k for k in fired)))
        return [(delay, reply)] * (2 if "twice" in fired else 1)

    def applies(self, r, prog, vers, proc, name):
        if r.kind == "drop-for":
            return time.monotonic() - self.start < r.value and r.sel.match(prog, vers, proc, name)
        if r.kind in ("delay", "status"):
            return r.sel.match(prog, vers, proc, name)
        return r.take(prog, vers, proc, name)

    @staticmethod
    def credential(flavour, body):
        if flavour == AUTH_NULL:
            return Cred(NOBODY, NOBODY)
        if flavour != AUTH_UNIX:
            return None
        try:
            u = Unpacker(body)
            u.u32()
            machine = u.string(MAX_MACHINE)
            uid, gid = u.u32(), u.u32()
            n = u.u32()
            if n > MAX_GROUPS:
                return None
            groups = [u.u32() for _ in range(n)]
        except XdrError:
            return None
        return Cred(uid, gid, groups, machine)


def record_marks(data):
    """One reply as a stream record: a single last fragment."""
    return (0x80000000 | len(data)).to_bytes(4, "big") + data


class RecordReader:
    """Takes a stream's bytes, gives whole records; a fragment or record longer than
    limit bytes is an error (the connection is then closed)."""

    def __init__(self, limit):
        self.limit = limit
        self.buf = bytearray()
        self.record = bytearray()

    def feed(self, data):
        self.buf += data
        out = []
        while len(self.buf) >= 4:
            mark = int.from_bytes(self.buf[:4], "big")
            n = mark & 0x7fffffff
            if n > self.limit or len(self.record) + n > self.limit:
                raise ValueError("record of %d bytes or more" % (len(self.record) + n))
            if len(self.buf) < 4 + n:
                break
            self.record += self.buf[4:4 + n]
            del self.buf[:4 + n]
            if mark & 0x80000000:
                out.append(bytes(self.record))
                self.record = bytearray()
        return out
