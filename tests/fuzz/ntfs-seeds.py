#!/usr/bin/env python3
# Seeds for the NTFS fuzz targets from the build's test volumes: ntfs-seeds.py IMAGE-DIR
# KIND OUT, KIND one of record (MFT records read by ntfscat), decomp (the allocated
# clusters of each compressed unit of /packed/*, after a byte giving the cluster size)
# or index (an index root value and two index blocks of /many).
import os, re, subprocess, sys

images, kind, out = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(out, exist_ok=True)
n = 0

def seed(data):
    global n
    with open(os.path.join(out, '%s-%04d' % (kind, n)), 'wb') as f:
        f.write(data)
    n += 1

def cat(img, *args):
    return subprocess.run(['ntfscat', *args, img], capture_output=True).stdout

for name in sorted(os.listdir(images)):
    if not name.endswith('.img'):
        continue
    img = os.path.join(images, name)
    cs = int(re.match(r'c(\d+)\.img', name).group(1))
    if kind == 'record':
        mft = subprocess.run(['ntfscat', '-i', '0', img], capture_output=True).stdout
        for i in list(range(0, 27)) + list(range(64, min(len(mft) // 1024, 420), 7)):
            rec = mft[i * 1024:(i + 1) * 1024]
            if rec[:4] == b'FILE':
                seed(bytes([cs.bit_length() - 10]) + rec)
    elif kind == 'decomp':
        raw = open(img, 'rb').read()
        for f in ('/packed/numbers.txt', '/packed/mixed.bin'):
            info = subprocess.run(['ntfsinfo', '-F', f, '-v', img], capture_output=True,
                                  text=True).stdout
            vcn_runs = re.findall(r'^\s+0x([0-9a-f]+)\s+(0x[0-9a-f]+|<HOLE>)\s+0x([0-9a-f]+)$',
                                  info, re.M)
            for vcn, lcn, length in vcn_runs:
                vcn, length = int(vcn, 16), int(length, 16)
                if lcn == '<HOLE>' or vcn % 16 or length >= 16:
                    continue
                lcn = int(lcn, 16)
                seed(bytes([cs.bit_length() - 10]) + raw[lcn * cs:(lcn + length) * cs])
    elif kind == 'index':
        root = subprocess.run(['ntfscat', '-a', '0x90', '-n', '$I30', img, '/many'],
                              capture_output=True).stdout
        alloc = subprocess.run(['ntfscat', '-a', '0xA0', '-n', '$I30', img, '/many'],
                               capture_output=True).stdout
        if len(root) >= 32 and len(alloc) >= 8192:
            seed(bytes([cs.bit_length() - 10]) + len(root).to_bytes(2, 'little') + root +
                 alloc[:4096] + alloc[4096:8192])
print('%d %s seeds' % (n, kind))
