#!/usr/bin/env python3
"""Seeds of pccard_netaddr_fuzz: pccard_netaddr-seeds.py DIR. Byte 0 picks the card's
codes (15 and above: the CIS's own), byte 1 is the register mask, bytes 2-17 the ASIC
registers, the rest the CIS as attribute memory holds it (one byte per even address)."""
import os
import sys


def t(code, data):
    return bytes([code, len(data)]) + bytes(data)


def vers(*strings):
    d = bytes([4, 1])
    for s in strings:
        d += s.encode() + b"\0"
    return t(0x15, d + b"\xff")


def manfid(m, p):
    return t(0x20, [m & 0xff, m >> 8, p & 0xff, p >> 8])


NET = t(0x21, [6, 0])
CONFIG = t(0x1a, [1, 1, 0, 2, 0x03])
ENTRY = t(0x1b, [0xc1, 0x41, 0x18, 0x65, 0x30, 0xb8, 0xde])
END = t(0x14, []) + b"\xff"
MAC = [0x00, 0x80, 0xc8, 0x11, 0x22, 0x33]


def at(cis, addr, mac):
    """The CIS with the address's six bytes at an attribute address (even bytes)."""
    b = bytearray(cis.ljust(addr // 2 + 6, b"\xff"))
    b[addr // 2:addr // 2 + 6] = bytes(mac)
    return bytes(b)


def seed(codes, mask, asic, cis):
    return bytes([codes, mask]) + bytes(asic).ljust(16, b"\0") + cis


dl_asic = [0] * 4 + MAC + [0, (0xff - sum(MAC)) & 0xff] + [0, 0, 0, 0x91]
seeds = {
    # DE-650: the address at attribute 0x40, inside a vendor tuple at the start.
    "de650": seed(15, 3, [], at(t(0x80, [0] * 0x24), 0x40, MAC)[:0x26] + vers("D-Link", "DE-650")
                  + NET + CONFIG + ENTRY + END),
    # 0x0149/0xc1ab: a good DL10019 checksum (with the DL10022's identification).
    "dl10019": seed(0, 3, dl_asic, vers("D-Link", "DFE-650") + NET + CONFIG + ENTRY + END),
    # The same codes, I/O base register 0 in the mask: AX88190.
    "ax88190": seed(0, 0x23, [], vers("ASIX", "AX88190") + NET + CONFIG + ENTRY + END),
    # Row 19: any address at 0xff0.
    "any": seed(2, 3, [], at(NET + CONFIG + ENTRY + END, 0xff0, [0x42, 0x13, 0x37, 1, 2, 3])),
    # Fujitsu rows: attribute 0xf2c / 0x1cc.
    "fmv": seed(15, 3, [], at(at(vers("FUJITSU", "LAN Card(FMV-J182)", "Ver.01") + NET + CONFIG
                                 + ENTRY + END, 0x1cc, MAC), 0xf2c, MAC)),
    # SMC: the fourth string as 12 hex digits; a short and a bad one.
    "smc_ascii": seed(15, 3, [], vers("Megahertz", "CC10BT/2", "", "0000868a8b8C") + NET + END),
    "smc_bad": seed(15, 3, [], vers("Megahertz", "CC10BT/2", "0000", "00C0ZZ000000") + NET + END),
    # 3c562: tuple 0x88, each pair swapped; one cut short.
    "3c562": seed(13, 3, [], vers("3Com Corporation", "3CXEM556") + manfid(0x0101, 0x0562) + NET
                  + t(0x88, [0x60, 0x00, 0xd1, 0x08, 0xd3, 0xd2]) + CONFIG + ENTRY + END),
    "3c574_short": seed(14, 3, [], manfid(0x0101, 0x0574) + NET + t(0x88, [0x60, 0x00, 0xd1])
                        + t(0x88, [0x60, 0x00, 0xe1, 0x08, 0xe3, 0xe2, 0x99]) + END),
    # A wrong vendor prefix for DE-650.
    "de650_wrong": seed(15, 3, [], at(t(0x80, [0] * 0x24), 0x40, [0, 0x11, 0x22, 3, 4, 5])[:0x26]
                        + vers("D-Link", "DE-650") + NET + CONFIG + ENTRY + END),
}
os.makedirs(sys.argv[1], exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(data)
