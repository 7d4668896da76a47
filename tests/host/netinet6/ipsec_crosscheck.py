#!/usr/bin/env python3
"""ipsec_crosscheck.py GENERATOR SEED [PACKET_TEST]: run the seeded generator and recompute
every case with Python's hashlib, hmac and zlib and Debian's pycryptodome: the ESP ciphers
through their chaining modes, the authentication algorithms, the AH ICV of IPv4 and IPv6
packets from this script's own rendering of the fields that change in transit, ESP output
packets, and deflate. With PACKET_TEST, packets built here go through its ESP input, which
must deliver each one's payload unchanged."""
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


MAC_BY_ID = {2: "hmac-md5", 3: "hmac-sha1", 5: "hmac-sha256", 6: "hmac-sha384",
             7: "hmac-sha512", 8: "hmac-ripemd160", 9: "aes-xcbc-mac", 249: "keyed-md5",
             250: "keyed-sha1"}
# ESP rows by encryption id: cipher module (None: null, "ctr": AES counter mode), block
# length, IV length of the new form.
ESP_BY_ID = {2: (DES, 8, 8), 3: (DES3, 8, 8), 11: (None, 1, 0), 7: (Blowfish, 8, 8),
             6: (CAST, 8, 8), 12: (AES, 16, 16), 13: ("ctr", 16, 8)}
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


def check_espout(f):
    """An ESP output packet: layout, the IV's decryption of the body, the trailer by the
    pad mode, the ICV over SPI through next header."""
    enc, auth, flags = int(f[1]), int(f[2]), int(f[3], 16)
    ekey = b"" if f[4] == "-" else bytes.fromhex(f[4])
    akey = b"" if f[5] == "-" else bytes.fromhex(f[5])
    before, pkt = bytes.fromhex(f[6]), bytes.fromhex(f[7])
    old, deriv = flags & 1, (flags & 0x20) and not flags & 1
    mod, block, ivlen = ESP_BY_ID[enc]
    if enc == 2 and (deriv or (old and flags & 0x10)):
        ivlen = 4
    if pkt[9] != 50 or struct.unpack(">H", pkt[2:4])[0] != len(pkt):
        return False
    if pkt[:2] != before[:2] or pkt[4:9] != before[4:9] or pkt[10:20] != before[10:20]:
        return False
    esp = pkt[20:]
    hdr = 4 if old or deriv else 8
    icvlen = 12 if not old and auth in MAC_BY_ID else 0
    if icvlen and esp[-icvlen:] != mac(MAC_BY_ID[auth], akey, esp[:-icvlen])[:icvlen]:
        return False
    seq = None if old else struct.unpack(">I", esp[4:8])[0]
    iv = esp[4:8] if deriv else esp[hdr:hdr + ivlen]
    body = esp[(8 if deriv else hdr + ivlen):len(esp) - icvlen]
    if mod is None:
        plain = body
    elif mod == "ctr":
        # The IV is the 64-bit send counter, its low half the sequence number.
        if struct.unpack(">I", iv[4:])[0] != seq:
            return False
        c = AES.new(ekey[:-4], AES.MODE_CTR, nonce=b"", initial_value=ekey[-4:] + iv + b"\0\0\0\1")
        plain = c.decrypt(body)
    else:
        chain = iv + bytes(b ^ 0xff for b in iv) if len(iv) == 4 else iv
        if len(body) % block:
            return False
        plain = mod.new(ekey, mod.MODE_CBC, iv=chain).decrypt(body)
    payload = before[20:]
    boundary = max(block, 4)
    tail = boundary - len(payload) % boundary
    if tail == 1:
        tail = boundary + 1
    if len(plain) != len(payload) + tail or plain[:len(payload)] != payload:
        return False
    pad, padlen, nxt = plain[len(payload):-2], plain[-2], plain[-1]
    if padlen != tail - 2 or nxt != before[9]:
        return False
    mode = flags & 0x300
    if mode == 0 and pad != bytes(range(1, len(pad) + 1)):
        return False
    if mode in (0x200, 0x300) and pad != bytes(len(pad)):
        return False
    return True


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
    if kind == "espout":
        return check_espout(f)
    if kind == "deflate":
        plain, got = bytes.fromhex(f[1]), bytes.fromhex(f[2])
        c = zlib.compressobj(-1, zlib.DEFLATED, -12, 9)
        return got == c.compress(plain) + c.flush()
    raise SystemExit("unknown case " + kind)


ESP_KEYS = {2: (8,), 3: (24,), 11: (0,), 7: (5, 16, 56), 6: (5, 16), 12: (16, 24, 32),
            13: (20, 28, 36)}
AUTH_KEYS = {0: 0, 2: 16, 3: 20, 5: 32, 9: 16, 249: 16, 251: 0}


def esp_input_cases(rnd):
    """Packets built here for ESP input: random padding of any allowed length, AES-CTR
    padded to 4 bytes only. Each line: the SA, the packet, what input must deliver."""
    lines = []
    for enc, (mod, block, ivlen) in ESP_BY_ID.items():
        for auth, alen in AUTH_KEYS.items():
            for _ in range(3):
                ekey = rnd.randbytes(rnd.choice(ESP_KEYS[enc]))
                akey = rnd.randbytes(alen)
                # IPv4 input keeps at least two payload bytes behind the IV.
                payload = rnd.randbytes(rnd.randrange(2, 200))
                boundary = 4 if mod in (None, "ctr") else block
                padlen = (-(len(payload) + 2)) % boundary
                while padlen + boundary <= 255 and rnd.random() < 0.5:
                    padlen += boundary
                body = payload + rnd.randbytes(padlen) + bytes([padlen, 17])
                iv = rnd.randbytes(ivlen)
                if mod is None:
                    ct = body
                elif mod == "ctr":
                    c = AES.new(ekey[:-4], AES.MODE_CTR, nonce=b"",
                                initial_value=ekey[-4:] + iv + b"\0\0\0\1")
                    ct = c.encrypt(body)
                else:
                    ct = mod.new(ekey, mod.MODE_CBC, iv=iv).encrypt(body)
                esp = struct.pack(">II", 0x1001, rnd.randrange(1, 1 << 20)) + iv + ct
                if auth in MAC_BY_ID:
                    esp += mac(MAC_BY_ID[auth], akey, esp)[:12]
                h = bytearray(rnd.randbytes(20))
                h[0] = 0x45
                h[6:8] = b"\0\0"
                want = bytearray(h)
                h[2:4] = struct.pack(">H", 20 + len(esp))
                h[9] = 50
                want[2:4] = struct.pack(">H", 20 + len(payload))
                want[9] = 17
                lines.append("espin %d %d 0 %s %s %s %s" % (
                    enc, auth, ekey.hex() or "-", akey.hex() or "-", (bytes(h) + esp).hex(),
                    (bytes(want) + payload).hex()))
    return lines


def run_input(tester, seed):
    """ESP input of this script's packets in the packet test's world: each one delivered
    unchanged."""
    import random
    rnd = random.Random(int(seed))
    cases = esp_input_cases(rnd)
    with tempfile.TemporaryDirectory() as d:
        inp, out = os.path.join(d, "in"), os.path.join(d, "out")
        with open(inp, "w") as f:
            f.write("\n".join(cases) + "\n")
        env = dict(os.environ, IPSEC_CROSSCHECK_IN=inp, IPSEC_CROSSCHECK_OUT=out,
                   IPSEC_CROSSCHECK_SEED=seed)
        subprocess.run([tester, "--gtest_brief=1", "--gtest_filter=*CrosscheckInput*"],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        got = open(out).read().split("\n")
    bad = 0
    for case, result in zip(cases, got):
        if result != "ok " + case.split()[-1]:
            bad += 1
            print("INPUT MISMATCH", case[:200], "->", result[:200])
    if len(got) < len(cases):
        bad += 1
        print("INPUT: %d results for %d packets" % (len(got), len(cases)))
    print("input packets", len(cases), "mismatches", bad)
    return bad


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
    if len(sys.argv) > 3:
        bad += run_input(sys.argv[3], seed)
    sys.exit(1 if bad or n < 500 else 0)


main()
