#!/usr/bin/env python3
"""Seeds of the NFS server fuzz targets: one call per procedure and version, laid out
from the RPC and NFS records of RFC 1831, 1094 and 1813 (AUTH_UNIX credentials, the
handles of 32 bytes in version 2 and 28 with a length word in version 3).

nfsrv-seeds.py request DIR: sender byte, cut byte, the call.
nfsrv-seeds.py stream DIR: piece byte, then the calls behind record marks (one split in
three fragments)."""
import os
import struct
import sys


def u32(v):
    return struct.pack(">I", v & 0xffffffff)


def u64(v):
    return struct.pack(">Q", v)


def opaque(b):
    return u32(len(b)) + b + b"\0" * ((4 - len(b) % 4) % 4)


def header(xid, vers, proc, uid=0, gids=(), prog=100003):
    cred = u32(7) + opaque(b"client") + u32(uid) + u32(uid) + u32(len(gids))
    cred += b"".join(u32(g) for g in gids)
    return u32(xid) + u32(0) + u32(2) + u32(prog) + u32(vers) + u32(proc) + u32(1) + \
        opaque(cred) + u32(0) + u32(0)


FH = bytes(range(1, 29))


def fh(v):
    return opaque(FH) if v == 3 else FH + b"\0" * 4


def sattr3():
    return u32(1) + u32(0o644) + u32(0) + u32(0) + u32(1) + u64(10) + u32(1) + u32(2) + \
        u32(1) + u32(2)


def sattr2():
    return u32(0o100644) + u32(0xffffffff) * 3 + u32(0xffffffff) * 4


def args(v, proc):
    if v == 3:
        table = {
            0: b"", 1: fh(3), 2: fh(3) + sattr3() + u32(1) + u32(5) + u32(6),
            3: fh(3) + opaque(b"name"), 4: fh(3) + u32(0x3f), 5: fh(3),
            6: fh(3) + u64(100) + u32(8192),
            7: fh(3) + u64(0) + u32(5) + u32(1) + opaque(b"hello"),
            8: fh(3) + opaque(b"f") + u32(2) + b"verifier",
            9: fh(3) + opaque(b"d") + sattr3(),
            10: fh(3) + opaque(b"s") + sattr3() + opaque(b"target"),
            11: fh(3) + opaque(b"n") + u32(3) + sattr3() + u32(1) + u32(2),
            12: fh(3) + opaque(b"f"), 13: fh(3) + opaque(b"d"),
            14: fh(3) + opaque(b"a") + fh(3) + opaque(b"b"),
            15: fh(3) + fh(3) + opaque(b"l"),
            16: fh(3) + u64(0) + b"\0" * 8 + u32(1024),
            17: fh(3) + u64(0) + b"\0" * 8 + u32(1024) + u32(4096),
            18: fh(3), 19: fh(3), 20: fh(3), 21: fh(3) + u64(0) + u32(0),
        }
    else:
        table = {
            0: b"", 1: fh(2), 2: fh(2) + sattr2(), 3: b"", 4: fh(2) + opaque(b"name"),
            5: fh(2), 6: fh(2) + u32(0) + u32(8192) + u32(0), 7: b"",
            8: fh(2) + u32(0) + u32(0) + u32(5) + opaque(b"hello"),
            9: fh(2) + opaque(b"f") + sattr2(), 10: fh(2) + opaque(b"f"),
            11: fh(2) + opaque(b"a") + fh(2) + opaque(b"b"),
            12: fh(2) + fh(2) + opaque(b"l"),
            13: fh(2) + opaque(b"s") + opaque(b"target") + sattr2(),
            14: fh(2) + opaque(b"d") + sattr2(), 15: fh(2) + opaque(b"d"),
            16: fh(2) + u32(0) + u32(1024), 17: fh(2),
        }
    return table[proc]


def calls():
    xid = 1
    for v, n in ((2, 18), (3, 22)):
        for proc in range(n):
            yield "v%d-proc%02d" % (v, proc), header(xid, v, proc) + args(v, proc)
            xid += 1
    yield "lease-v3", header(xid, 3, 1, prog=300105) + u32(0)
    xid += 1
    # The lease procedures: GETLEASE (a read lease asked in passing too) and VACATED.
    yield "lease-getlease", header(xid, 3, 22, prog=300105) + u32(1) + u32(30) + fh(3) + \
        u32(2) + u32(1000)
    yield "lease-vacated", header(xid + 1, 3, 23, prog=300105) + u32(0) + fh(3)
    xid += 2
    # Kerberos credentials (flavour 4) of every kind: a full ticket with its 16-byte
    # verifier, a nickname with its 12-byte one, an unknown kind.
    for name, cred, verf in (
            ("kerb-ticket", u32(0) + opaque(b"TICKET") + u32(0x1234),
             u32(4) + opaque(u32(0) + u32(1) + u32(2) + u32(3))),
            ("kerb-nickname", u32(1) + u32(77), u32(4) + opaque(u32(5) + u32(6) + u32(7))),
            ("kerb-kind9", u32(9) + u32(0), u32(0) + u32(0))):
        yield name, u32(xid) + u32(0) + u32(2) + u32(100003) + u32(3) + u32(1) + u32(4) + \
            opaque(cred) + verf + fh(3)
        xid += 1


def main():
    kind, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    if kind == "request":
        for i, (name, c) in enumerate(calls()):
            with open(os.path.join(out, name), "wb") as f:
                f.write(bytes([i & 0xff, 0x1b]) + c)
    else:
        allc = list(calls())
        for i, (name, c) in enumerate(allc):
            with open(os.path.join(out, name), "wb") as f:
                f.write(bytes([0xe4]) + u32(0x80000000 | len(c)) + c)
        c = allc[1][1]
        a, b = len(c) // 3, 2 * len(c) // 3
        rec = u32(a) + c[:a] + u32(b - a) + c[a:b] + u32(0x80000000 | (len(c) - b)) + c[b:]
        with open(os.path.join(out, "three-fragments"), "wb") as f:
            f.write(bytes([0x1b]) + rec + u32(0x80000000 | len(allc[2][1])) + allc[2][1])


if __name__ == "__main__":
    main()
