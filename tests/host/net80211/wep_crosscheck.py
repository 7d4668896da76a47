#!/usr/bin/env python3
"""wep_crosscheck.py GENERATOR SEED: run the seeded WEP generator and check every frame
independently: the RC4 keystream from Debian's pycryptodome keyed with IV || key, the
integrity value from Python's zlib.crc32 (least significant byte first), the header and
key identifier; then the IPv4-carrying frames decrypted by tshark with the key, whose ICV
must read correct and whose IPv4 datagram must decode."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from Cryptodome.Cipher import ARC4


def main():
    gen, seed = sys.argv[1], sys.argv[2]
    out = subprocess.run([gen, seed], check=True, capture_output=True, text=True).stdout
    bad = 0
    ipframes = []
    lines = out.split('\n')
    for line in lines:
        if not line:
            continue
        kind, key, plain, enc = line.split()
        key, plain, enc = bytes.fromhex(key), bytes.fromhex(plain), bytes.fromhex(enc)
        hdr, body = plain[:24], plain[24:]
        iv, kid = enc[24:27], enc[27]
        want = bytearray(hdr)
        want[1] |= 0x40
        icv = struct.pack('<I', zlib.crc32(body) & 0xffffffff)
        want += iv + bytes([kid]) + ARC4.new(iv + key).encrypt(body + icv)
        if bytes(want) != enc or kid & 0x3f != 0 or len(enc) != len(plain) + 8:
            print('mismatch', kind, len(body), key.hex())
            bad += 1
        # No weak vector: middle byte 0xff with a high byte 3 to 7.
        if iv[1] == 0xff and 3 <= iv[2] <= 7:
            print('weak IV sent', iv.hex())
            bad += 1
        if kind == 'ip':
            ipframes.append((key, enc))
    print(len([l for l in lines if l]), 'frames checked against pycryptodome')
    if bad:
        return 1
    # tshark: one capture per key (its key table holds the key in use).
    have = subprocess.run(['sh', '-c', 'command -v tshark'], capture_output=True).returncode == 0
    if not have:
        print('tshark not installed: decryption check skipped')
        return 0
    checked = 0
    with tempfile.TemporaryDirectory() as d:
        for i, (key, enc) in enumerate(ipframes):
            path = os.path.join(d, 'f%d.pcap' % i)
            with open(path, 'wb') as f:
                f.write(struct.pack('<IHHiIII', 0xa1b2c3d4, 2, 4, 0, 0, 65535, 105))
                f.write(struct.pack('<IIII', 1, 0, len(enc), len(enc)) + enc)
            r = subprocess.run(['tshark', '-n', '-r', path, '-V', '-o', 'wlan.enable_decryption:TRUE',
                                '-o', 'uat:80211_keys:"wep","%s"' % key.hex()],
                               capture_output=True, text=True, env=dict(os.environ, HOME=d))
            text = r.stdout
            icv_ok = any('ICV' in l and '(correct)' in l for l in text.split('\n'))
            ip_ok = 'Internet Protocol Version 4, Src: 10.0.0.1, Dst: 10.0.0.2' in text
            if not icv_ok or not ip_ok or 'Malformed' in text:
                print('tshark did not decrypt frame', i, 'key', key.hex())
                print(text[-2000:])
                return 1
            checked += 1
    print(checked, 'frames decrypted by tshark')
    return 0


if __name__ == '__main__':
    sys.exit(main())
