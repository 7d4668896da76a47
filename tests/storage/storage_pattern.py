"""The sector pattern the storage image's cases write and check (storage_xfer.h), for the
runners that build the image files and check what the cases wrote in them, and the
FNV-1a hash the cases print of what they read."""

SECTOR = 512


class Pattern:
    """Byte i of sector s is s * per_sector + i * per_byte + seed (mod 256); each run
    has its own multipliers, the same as its cases'."""

    def __init__(self, per_sector, per_byte):
        self.per_sector = per_sector
        self.per_byte = per_byte

    def sector(self, s, seed):
        return bytes((s * self.per_sector + i * self.per_byte + seed) & 0xff
                     for i in range(SECTOR))

    def sectors(self, first, n, seed):
        """Sectors first .. first + n - 1, each with its own pattern."""
        return b"".join(self.sector(s, seed) for s in range(first, first + n))


def fnv(data):
    """FNV-1a, 32 bits."""
    h = 0x811c9dc5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xffffffff
    return h
