"""XDR: big-endian 32-bit words, opaque data padded with zeros to a multiple of four.

Every length read from a message is checked against what the message holds and against
the caller's bound before anything is taken."""
import struct


class XdrError(Exception):
    """The message is short, or a length or value is out of bounds (garbage arguments)."""


class Packer:
    def __init__(self):
        self.parts = []

    def u32(self, v):
        self.parts.append(struct.pack(">I", v & 0xffffffff))
        return self

    def i32(self, v):
        self.parts.append(struct.pack(">i", v))
        return self

    def u64(self, v):
        self.parts.append(struct.pack(">Q", v & 0xffffffffffffffff))
        return self

    def boolean(self, v):
        return self.u32(1 if v else 0)

    def fixed(self, b):
        """Opaque data of a length both sides know, padded."""
        self.parts.append(bytes(b) + bytes(-len(b) % 4))
        return self

    def opaque(self, b):
        """Variable-length opaque data: its length, the bytes, the padding."""
        self.u32(len(b))
        return self.fixed(b)

    string = opaque

    def raw(self, b):
        self.parts.append(bytes(b))
        return self

    def data(self):
        return b"".join(self.parts)

    def __len__(self):
        return sum(len(p) for p in self.parts)


class Unpacker:
    def __init__(self, data, pos=0):
        self.buf = data
        self.pos = pos

    def take(self, n):
        if n < 0 or self.pos + n > len(self.buf):
            raise XdrError("message ends %d bytes short" % (self.pos + n - len(self.buf)))
        b = self.buf[self.pos:self.pos + n]
        self.pos += n
        return bytes(b)

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def i32(self):
        return struct.unpack(">i", self.take(4))[0]

    def u64(self):
        return struct.unpack(">Q", self.take(8))[0]

    def boolean(self):
        v = self.u32()
        if v > 1:
            raise XdrError("boolean %d" % v)
        return v == 1

    def fixed(self, n):
        b = self.take(n)
        self.take(-n % 4)
        return b

    def opaque(self, limit):
        n = self.u32()
        if n > limit:
            raise XdrError("length %d above %d" % (n, limit))
        return self.fixed(n)

    string = opaque

    def left(self):
        return len(self.buf) - self.pos

    def rest(self):
        return self.take(self.left())
