#!/usr/bin/env python3
"""ipsec_crosscheck.py GENERATOR SEED: run the seeded generator and recompute every case
with Python's hashlib, hmac and zlib and Debian's pycryptodome: the ESP ciphers through
their chaining modes, the authentication algorithms, the AH ICV of IPv4 and IPv6 packets
from this script's own rendering of the fields that change in transit, and deflate."""
import hashlib
import hmac
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from Cryptodome.Cipher import AES, CAST, DES, DES3, Blowfish
from Cryptodome.Hash import HMAC, RIPEMD160

CBC = {
    "des": (DES, 8), "3des": (DES3, 8), "blowfish": (Blowfish, 8), "cast": (CAST, 8),
    "aes-cbc": (AES, 16),
}


def xcbc(key, msg):
    k = AES.new(key, AES.MODE_ECB)
    k1, k2, k3 = (k.encrypt(bytes([i]) * 16) for i in (1, 2, 3))
    e = AES.new(k1, AES.MODE_ECB)
    blocks = [msg[i:i + 16] for i in range(0, len(msg), 16)] or [b""]
    c = bytes(16)
    for b in blocks[:-1]:
        c = e.encrypt(bytes(x ^ y for x, y in zip(c, b)))
    last = blocks[-1]
    if len(last) == 16:
        kk = k2
    else:
        last = last + b"\x80" + bytes(15 - len(last))
        kk = k3
    return e.encrypt(bytes(x ^ y ^ z for x, y, z in zip(c, last, kk)))


def keyed(h, key, data):
    pad = (64 - (len(key) + 9) % 64) % 64
    return h(key + b"\x80" + bytes(pad) + struct.pack("<Q", len(key) * 8) + data + key).digest()


def mac(name, key, data):
    if name == "aes-xcbc-mac":
        return xcbc(key, data)
    if name == "hmac-ripemd160":
        return HMAC.new(key, data, RIPEMD160).digest()
    if name == "keyed-md5":
        return keyed(hashlib.md5, key, data)
    if name == "keyed-sha1":
        return keyed(hashlib.sha1, key, data)
    return hmac.new(key, data, name[5:].replace("-", "")).digest()


MAC_BY_ID = {2: "hmac-md5", 3: "hmac-sha1", 5: "hmac-sha256", 8: "hmac-ripemd160",
             9: "aes-xcbc-mac"}
KEPT4 = {0x82, 0x85, 0x86, 0x94, 0x95}


def render_ah(ah, old, icvlen):
    at = 8 if old else 12
    return ah[:at] + bytes(icvlen) + ah[at + icvlen:]


def render4(pkt, old, icvlen):
    hl = (pkt[0] & 15) * 4
    h = bytearray(pkt[:hl])
    h[1] = 0          # TOS: cleared by default
    h[6:8] = b"\0\0"  # fragment word under the default mask 0
    h[8] = 0          # TTL
    h[10:12] = b"\0\0"
    i = 20
    while i < hl:
        t = h[i]
        if t == 0:
            break
        if t == 1:
            i += 1
            continue
        ln = h[i + 1]
        if t not in KEPT4:
            h[i:i + ln] = bytes(ln)
        i += ln
    ahlen = (pkt[hl + 1] + 2) * 4
    return bytes(h) + render_ah(pkt[hl:hl + ahlen], old, icvlen) + pkt[hl + ahlen:]


def render6(pkt, old, icvlen):
    h = bytearray(pkt[:40])
    h[0:4] = b"\x60\0\0\0"
    h[7] = 0
    for a in (8, 24):
        if h[a] == 0xfe and h[a + 1] & 0xc0 == 0x80:
            h[a + 2:a + 4] = b"\0\0"
    hl = (pkt[41] + 1) * 8
    o = bytearray(pkt[40:40 + hl])
    i = 2
    while i < hl:
        if o[i] == 0:
            i += 1
            continue
        ln = o[i + 1]
        if o[i] & 0x20:
            o[i + 2:i + 2 + ln] = bytes(ln)
        i += 2 + ln
    at = 40 + hl
    ahlen = (pkt[at + 1] + 2) * 4
    return bytes(h) + bytes(o) + render_ah(pkt[at:at + ahlen], old, icvlen) + pkt[at + ahlen:]


def check(f):
    kind = f[0]
    if kind == "esp":
        name, key, iv, plain, ct = f[1], *(bytes.fromhex(x) for x in f[2:6])
        if name == "aes-ctr":
            c = AES.new(key[:-4], AES.MODE_CTR, nonce=b"", initial_value=key[-4:] + iv + b"\0\0\0\1")
            return ct == iv + c.encrypt(plain)
        mod, _ = CBC[name]
        return ct == iv + mod.new(key, mod.MODE_CBC, iv=iv).encrypt(plain)
    if kind == "mac":
        name, key, data, got = f[1], bytes.fromhex(f[2]), b"" if f[3] == "-" else bytes.fromhex(f[3]), bytes.fromhex(f[4])
        want = mac(name, key, data)[:16]
        return got[:len(want)] == want
    if kind in ("icv4", "icv6"):
        alg, old, key, pkt, icv = int(f[1]), f[2] == "1", bytes.fromhex(f[3]), bytes.fromhex(f[4]), bytes.fromhex(f[5])
        icvlen = len(icv)
        covered = (render4 if kind == "icv4" else render6)(pkt, old, icvlen)
        return icv == mac(MAC_BY_ID[alg], key, covered)[:icvlen]
    if kind == "deflate":
        plain, got = bytes.fromhex(f[1]), bytes.fromhex(f[2])
        c = zlib.compressobj(-1, zlib.DEFLATED, -12, 9)
        return got == c.compress(plain) + c.flush()
    raise SystemExit("unknown case " + kind)


def main():
    gen, seed = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "cases")
        env = dict(os.environ, IPSEC_CROSSCHECK_OUT=out, IPSEC_CROSSCHECK_SEED=seed)
        subprocess.run([gen, "--gtest_brief=1"], env=env, check=True, stdout=subprocess.DEVNULL)
        lines = open(out).read().split("\n")
    n = bad = 0
    kinds = {}
    for line in lines:
        if not line:
            continue
        f = line.split()
        n += 1
        kinds[f[0]] = kinds.get(f[0], 0) + 1
        if not check(f):
            bad += 1
            print("MISMATCH", line[:300])
    print("cases", n, kinds, "mismatches", bad)
    sys.exit(1 if bad or n < 500 else 0)


main()
