#!/usr/bin/env python3
"""The native disk label, written and read independently of the kernel's code.

    disklabel.py write IMAGE [--secperunit N] [--nsectors S] [--ntracks T]
                 [--secsize B] [--part OFFSET:SIZE[:FSTYPE]]... [--flags F]
    disklabel.py decode IMAGE          print the label at byte 64 of sector 0

The label is 276 bytes at byte 64 of sector 0, little-endian; its checksum is the XOR of
its 16-bit words up to the end of the last partition in use. `write` keeps the rest of
the image as it is (creating a 64 KB file when it is missing); `decode` prints one
"field value" line per field, partitions as "part N size offset fsize fstype frag cpg",
and "checksum ok" or "checksum bad".
"""
import argparse
import os
import struct
import sys

MAGIC = 0x82564557
LABEL_OFFSET = 64
LABEL_SIZE = 276
HEAD = struct.Struct("<IHH16s16sIIIIIIHHIHHHHIII5I5IIHHII")
PART = struct.Struct("<IIIBBH")
assert HEAD.size == 148 and PART.size == 16

FIELDS = ("magic type subtype typename packname secsize nsectors ntracks ncylinders "
          "secpercyl secperunit sparespertrack sparespercyl acylinders rpm interleave "
          "trackskew cylskew headswitch trkseek flags").split()


def checksum(raw, npart):
    end = min(148 + 16 * npart, LABEL_SIZE)
    s = 0
    for off in range(0, end, 2):
        s ^= struct.unpack_from("<H", raw, off)[0]
    return s


def encode(secsize=512, nsectors=63, ntracks=16, secperunit=131072, parts=(), flags=0,
           typename=b"SIMULATED", packname=b"vorlix", magic2=MAGIC):
    secpercyl = nsectors * ntracks
    ncyl = secperunit // secpercyl if secpercyl else 0
    head = HEAD.pack(MAGIC, 1, 0, typename, packname, secsize, nsectors, ntracks, ncyl,
                     secpercyl, secperunit, 0, 0, 0, 3600, 1, 0, 0, 0, 0, flags,
                     *([0] * 5), *([0] * 5), magic2, 0, len(parts), 8192, 0)
    body = b"".join(PART.pack(size, off, fsize, fstype, frag, cpg)
                    for (off, size, fstype, fsize, frag, cpg) in parts)
    raw = bytearray(head + body + bytes(16 * (8 - len(parts))))
    struct.pack_into("<H", raw, 136, checksum(raw, len(parts)))
    return bytes(raw)


def decode(raw):
    vals = HEAD.unpack_from(raw, 0)
    out = []
    for name, v in zip(FIELDS, vals[:21]):
        if isinstance(v, bytes):
            v = v.rstrip(b"\0").decode("ascii", "replace")
        out.append(f"{name} {v:#x}" if name in ("magic", "flags") else f"{name} {v}")
    magic2, cks, npart, bbsize, sbsize = vals[31:36]
    out += [f"magic2 {magic2:#x}", f"npartitions {npart}", f"bbsize {bbsize}",
            f"sbsize {sbsize}"]
    for i in range(min(npart, 8)):
        size, off, fsize, fstype, frag, cpg = PART.unpack_from(raw, 148 + 16 * i)
        out.append(f"part {i} {size} {off} {fsize} {fstype} {frag} {cpg}")
    out.append("checksum ok" if checksum(raw, npart) == 0 else "checksum bad")
    return out


def parse_part(text):
    f = [int(x, 0) for x in text.split(":")]
    off, size = f[0], f[1]
    fstype = f[2] if len(f) > 2 else 0
    return (off, size, fstype, 1024 if fstype else 0, 8 if fstype else 0, 16 if fstype else 0)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    w = sub.add_parser("write")
    w.add_argument("image")
    w.add_argument("--secperunit", type=int, default=131072)
    w.add_argument("--nsectors", type=int, default=63)
    w.add_argument("--ntracks", type=int, default=16)
    w.add_argument("--secsize", type=int, default=512)
    w.add_argument("--flags", type=lambda x: int(x, 0), default=0)
    w.add_argument("--part", action="append", default=[])
    d = sub.add_parser("decode")
    d.add_argument("image")
    a = ap.parse_args()
    if a.cmd == "write":
        n = a.secperunit
        parts = [parse_part(p) for p in a.part] or [
            (0, n, 7, 1024, 8, 16), (0, 0, 0, 0, 0, 0), (0, n, 0, 0, 0, 0)]
        raw = encode(a.secsize, a.nsectors, a.ntracks, a.secperunit, parts, a.flags)
        if not os.path.exists(a.image):
            with open(a.image, "wb") as f:
                f.truncate(65536)
        with open(a.image, "r+b") as f:
            f.seek(LABEL_OFFSET)
            f.write(raw)
        return 0
    with open(a.image, "rb") as f:
        f.seek(LABEL_OFFSET)
        raw = f.read(LABEL_SIZE)
    if len(raw) < LABEL_SIZE or struct.unpack_from("<I", raw)[0] != MAGIC:
        print("no disk label")
        return 1
    print("\n".join(decode(raw)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
