#!/usr/bin/env python3
"""crosscheck.py GENERATOR ALG SEED: run the seeded generator and recompute every case
with pycryptodome (Debian's python3-pycryptodome), byte for byte."""
import subprocess
import sys

from Cryptodome.Cipher import AES, ARC4, CAST, DES, DES3, Blowfish
from Cryptodome.Hash import RIPEMD160, SHA256, SHA384, SHA512

BLOCK = {
    "des": lambda k: DES.new(k, DES.MODE_ECB),
    "des3": lambda k: DES3.new(k, DES3.MODE_ECB),
    "bf": lambda k: Blowfish.new(k, Blowfish.MODE_ECB),
    "cast": lambda k: CAST.new(k, CAST.MODE_ECB),
    "aes": lambda k: AES.new(k, AES.MODE_ECB),
}
CBC = {
    "descbc": lambda k, iv: DES.new(k, DES.MODE_CBC, iv=iv),
    "des3cbc": lambda k, iv: DES3.new(k, DES3.MODE_CBC, iv=iv),
    "bfcbc": lambda k, iv: Blowfish.new(k, Blowfish.MODE_CBC, iv=iv),
}
DIGEST = {"rmd160": RIPEMD160, "sha256": SHA256, "sha384": SHA384, "sha512": SHA512}


def check(fields):
    alg = fields[0]
    args = [b"" if f == "-" else bytes.fromhex(f) for f in fields[1:6]]
    if alg in BLOCK:
        key, p, c, r, d = args
        return BLOCK[alg](key).encrypt(p) == c and BLOCK[alg](key).decrypt(r) == d
    if alg in CBC:
        key, iv, p, c, ivend = args
        roundtrip = fields[6]
        padded = p + bytes(-len(p) % 8)
        return CBC[alg](key, iv).encrypt(padded) == c and c[-8:] == ivend and roundtrip == "1"
    if alg == "rc4":
        key, p, c = args
        return ARC4.new(key).encrypt(p) == c
    if alg in DIGEST:
        m, d = args
        return DIGEST[alg].new(m).digest() == d
    raise SystemExit(f"crosscheck: unknown line {alg}")


def main():
    gen, alg, seed = sys.argv[1:4]
    out = subprocess.run([gen, alg, seed], check=True, capture_output=True, text=True).stdout
    passed = failed = 0
    for line in out.splitlines():
        fields = line.split()
        if check(fields):
            passed += 1
        else:
            failed += 1
            print("differs:", line[:200])
    print(f"crosscheck {alg}: {passed} passed, {failed} failed")
    sys.exit(1 if failed or passed == 0 else 0)


if __name__ == "__main__":
    main()
