#!/usr/bin/env python3
"""Seeds of nfs_reply_fuzz: nfs_reply-seeds.py DIR. Each input is a control byte (bits
0-2 the call: 0 GETATTR, 1 SETATTR, 2 ACCESS, 3 PATHCONF, 4 FSINFO, 5 FSSTAT, 6 the
header walk alone, 7 a file call named by a third byte after the cuts: 0 READ, 1 WRITE,
2 COMMIT, 3 READLINK, 4 READDIR, 5 READDIRPLUS, 6 LOOKUP, 7 CREATE, 8 MKDIR, 9 SYMLINK,
10 MKNOD, 11 REMOVE, 12 RMDIR, 13 RENAME, 14 LINK, 15 a lookup alone; bit 3 version 3; bit 4 a stream; bit 5 the reply's own xid kept; bit
6 Kerberos for the walk; bit 7 leases: the walk's lease words, or a lease mount whose
call's node (handle 28 zero bytes) and file (28 bytes 0x11) hold leases), a byte of mbuf
cuts, and one reply laid out from RFC 1831 (xid, REPLY, MSG_ACCEPTED, a verifier,
SUCCESS) with the results of RFC 1094 or RFC 1813, or on a lease mount a call from the
server (EVICTED, procedure 24 of program 300105 version 3, a handle). The walk's body
words steer it: low bits 0 attributes, 1 an opaque item, 2 a skip."""
import os
import struct
import sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)


def w(*v):
    return struct.pack('!%dI' % len(v), *v)


def reply(status, body=b'', verf=b''):
    return w(0x1234, 1, 0, 0, len(verf)) + verf + w(0, status) + body


def fattr3(kind=2):
    return w(kind, 0o755, 2, 0, 0) + w(0, 512, 0, 1024, 0, 0, 0, 7, 0, 2) + w(1600000000, 0) * 3


def fattr2(kind=2):
    return w(kind, 0o40755, 2, 0, 0, 512, 4096, 0, 2, 7, 2) + w(1600000000, 0) * 3


def evicted(fh, fhlen=28, proc=24):
    """A call of the lease program with AUTH_UNIX (no machine name, user 0, no groups)."""
    return w(0x1234, 0, 2, 300105, 3, proc, 1, 20, 0, 0, 0, 0, 0, 0, 0, fhlen) + fh


post = w(1) + fattr3()
GETATTR, SETATTR, ACCESS, PATHCONF, FSINFO, FSSTAT, WALK = range(7)
V3, STREAM, KEEPXID, KERB, LEASE = 0x08, 0x10, 0x20, 0x40, 0x80
seeds = {
    'getattr-v3': (GETATTR | V3, reply(0, fattr3())),
    'getattr-v2': (GETATTR, reply(0, fattr2())),
    'getattr-v3-stream': (GETATTR | V3 | STREAM, reply(0, fattr3())),
    'setattr-v3': (SETATTR | V3, reply(0, w(1) + w(0, 512, 1600000000, 0, 1600000000, 0) + post)),
    'setattr-v2': (SETATTR, reply(0, fattr2(1))),
    'setattr-v3-denied': (SETATTR | V3, reply(13, w(0, 0))),
    'access-v3': (ACCESS | V3, reply(0, post + w(0x1f))),
    'pathconf-v3': (PATHCONF | V3, reply(0, post + w(32767, 255, 1, 1, 0, 1))),
    'fsinfo-v3': (FSINFO | V3, reply(0, post + w(32768, 32768, 4096, 32768, 32768, 4096, 8192)
                                     + w(0x100, 0) + w(0, 1) + w(0x1b))),
    'fsstat-v3': (FSSTAT | V3, reply(0, post + w(0, 512000, 0, 307200, 0, 256000, 0, 300, 0, 200, 0, 190, 0))),
    'statfs-v2': (FSSTAT, reply(0, w(8192, 1024, 4000, 3000, 2500))),
    'stale-v3': (GETATTR | V3, reply(70)),
    'trylater-v3': (GETATTR | V3, reply(10008)),
    'other-xid': (GETATTR | V3 | KEEPXID, reply(0, fattr3())),
    'walk-access': (WALK | V3, reply(0, w(0) + b'\x00' * 84 + w(1, 4) + w(0x1f))),
    'walk-denied': (WALK | V3, w(0x1234, 1, 1, 0, 2, 2)),
    'walk-kerb-verf': (WALK | KERB, reply(0, b'', verf=b'\x00' * 12)),
    'walk-kerb-nickname': (WALK | KERB | V3, w(0x1234, 1, 0, 4, 12, 0, 0, 77, 0, 0)),
    'walk-kerb-far-stamp': (WALK | KERB | V3, w(0x1234, 1, 0, 4, 12, 0x80000000, 0, 77, 0, 0)),
    'walk-lease': (WALK | LEASE, reply(0, w(1, 1, 30, 0, 7))),
    # A lease mount: the reply's lease words (cachable, 30 s, revision 8) behind status 0.
    'getattr-lease': (GETATTR | V3 | LEASE, w(0x1234, 1, 0, 0, 0, 0, 0) + w(1, 1, 30, 0, 8) + fattr3()),
    # Server calls on a lease mount's socket: evictions of the file (not the head of the
    # queue) and of the call's node, one with a bad handle length, a VACATED (not taken).
    'evicted-file': (GETATTR | V3 | LEASE, evicted(b'\x11' * 28)),
    'evicted-node': (GETATTR | V3 | LEASE | STREAM, evicted(bytes(28))),
    'evicted-short-handle': (GETATTR | V3 | LEASE, evicted(b'\x11' * 28, 20)),
    'evicted-unknown': (ACCESS | V3 | LEASE, evicted(b'\x22' * 28)),
    'vacated-not-taken': (GETATTR | V3 | LEASE, evicted(b'\x11' * 28, proc=23)),
    # A call the parser gives up on (its credential runs past the message): freed once.
    'evicted-cut-credential': (GETATTR | V3 | LEASE, w(0x1234, 0, 2, 300105, 3, 24, 1, 400, 0)),
}
for name, (ctl, body) in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(bytes([ctl, 0x1b]) + body)


def opaque(b):
    return w(len(b)) + b + b'\x00' * (-len(b) % 4)


FILE = 7
(READ, WRITE, COMMIT, READLINK, READDIR, READDIRPLUS, LOOKUP, CREATE, MKDIR, SYMLINK,
 MKNOD, REMOVE, RMDIR, RENAME, LINK, LOOKITUP) = range(16)
wcc = w(1, 0, 512, 1600000000, 0, 1600000000, 0) + post
fh3 = opaque(bytes(range(0x20, 0x34)))
fh2 = bytes(range(0x20, 0x40))
verf = w(0x11111111, 0x22222222)
newobj3 = w(1) + fh3 + post + wcc
files = {
    'read-v3': (V3, READ, reply(0, post + w(5, 1) + opaque(b'hello'))),
    'read-v2': (0, READ, reply(0, fattr2(1) + opaque(b'hello'))),
    'write-v3': (V3, WRITE, reply(0, wcc + w(3000, 0) + verf)),
    'write-v2': (0, WRITE, reply(0, fattr2(1))),
    'commit-v3': (V3, COMMIT, reply(0, wcc + verf)),
    'readlink-v3': (V3, READLINK, reply(0, post + opaque(b'../target'))),
    'readlink-v2': (0, READLINK, reply(0, opaque(b'../target'))),
    'readdir-v3': (V3, READDIR, reply(0, post + verf + w(1, 0, 5) + opaque(b'abc') + w(0, 1)
                                     + w(1, 0, 6) + opaque(b'abcd') + w(0, 2) + w(0, 1))),
    # The first cookie (kept as its words came, read in host order) the largest offset:
    # the next name's copy moves the offset past it.
    'readdir-v3-cookie-max': (V3, READDIR, reply(0, post + verf + w(1, 0, 5) + opaque(b'abc')
                                                + w(0xffffff7f, 0xffffffff) + w(1, 0, 6)
                                                + opaque(b'abcd') + w(0, 2) + w(0, 1))),
    'readdir-v2': (0, READDIR, reply(0, w(1, 5) + opaque(b'abc') + w(1) + w(1, 6)
                                     + opaque(b'abcd') + w(2) + w(0, 1))),
    'readdirplus-v3': (V3, READDIRPLUS, reply(0, post + verf + w(1, 0, 5) + opaque(b'abc')
                                              + w(0, 1) + post + w(1) + fh3 + w(0, 1))),
    'lookup-v3': (V3, LOOKUP, reply(0, fh3 + post + post)),
    'lookup-v2': (0, LOOKUP, reply(0, fh2 + fattr2(1))),
    'lookup-absent-v3': (V3, LOOKUP | 0x20, reply(2, w(0))),
    'create-v3': (V3, CREATE, reply(0, newobj3)),
    'create-excl-v3': (V3, CREATE | 0x10, reply(0, newobj3)),
    'create-v2': (0, CREATE, reply(0, fh2 + fattr2(1))),
    'mkdir-v3': (V3, MKDIR, reply(0, newobj3)),
    'symlink-v3': (V3, SYMLINK, reply(0, newobj3)),
    'symlink-v2': (0, SYMLINK, reply(0)),
    'mknod-v3': (V3, MKNOD, reply(0, newobj3)),
    'mknod-fifo-v2': (0, MKNOD | 0x10, reply(0, fh2 + fattr2(1))),
    'remove-v3': (V3, REMOVE, reply(0, wcc)),
    'rmdir-v3': (V3, RMDIR, reply(0, wcc)),
    'rename-v3': (V3, RENAME, reply(0, wcc + wcc)),
    'link-v3': (V3, LINK, reply(0, post + wcc)),
    'link-v2': (0, LINK, reply(0)),
    'lookitup-v3': (V3, LOOKITUP, reply(0, fh3 + post + post)),
}
for name, (ctl, op, body) in files.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(bytes([FILE | ctl, 0x1b, op]) + body)
