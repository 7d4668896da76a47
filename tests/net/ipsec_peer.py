"""The host's half of the IPsec cases: ESP, AH and IPComp in Python, for the one SA file
both ends read (/etc/ipsec-peer on the board, `keys load`).

The host kernel has no ESP, AH or IPComp, so over the tap the peer reads the board's
packets on raw IPv4 sockets of protocols 50, 51 and 108 at 198.51.100.1 (`TapPeer`);
over the socket: cable the same `Peer` sits in a pystack host (cases_ipsec.py). Every
packet is checked (ICV, padding, sequence numbers counting from 1, the echo request
inside) and an echo request is answered under the reverse SAs, the transforms applied
in the order the board's were.

The file: one SA, policy or route a line,
  sa PROTO SPI SRC DST MODE ENC ENCKEY AUTH AUTHKEY [soft=SECONDS]
  spd in|out SRC DST PROTO/MODE/[TSRC-TDST]/LEVEL ...
  route DST GATEWAY
keys in hex, "-" for none."""
import hashlib
import hmac
import os
import select
import socket
import struct
import sys
import threading
import zlib

# Debian's python3-pycryptodome is "Cryptodome"; the same library from elsewhere "Crypto".
# Imported softly: the other cases share this interpreter and do not need it.
try:
    from Cryptodome.Cipher import AES, Blowfish, CAST, DES3
    from Cryptodome.Hash import RIPEMD160
    CRYPTO_MISSING = None
except ImportError:
    try:
        from Crypto.Cipher import AES, Blowfish, CAST, DES3
        from Crypto.Hash import RIPEMD160
        CRYPTO_MISSING = None
    except ImportError as e:
        AES = Blowfish = CAST = DES3 = RIPEMD160 = None
        CRYPTO_MISSING = "%s: no pycryptodome (tools/setup.sh installs python3-pycryptodome): %s" % (
            sys.executable, e)

HOST = "198.51.100.1"
BOARD = "198.51.100.2"
ICV_LEN = 12		# every authenticator is cut to 96 bits on new-style SAs
IPPROTO_IPIP, IPPROTO_ICMP = 4, 1
ESP, AH, IPCOMP = 50, 51, 108
PROTO_NUM = {"esp": ESP, "ah": AH, "ipcomp": IPCOMP}
CPI_DEFLATE = 2


class PeerError(Exception):
    pass


def checksum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack(">%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff


def ipv4(src, dst, proto, payload, ident=1, ttl=64):
    h = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, 0, ttl, proto, 0,
                    socket.inet_aton(src), socket.inet_aton(dst))
    return h[:10] + struct.pack(">H", checksum(h)) + h[12:] + payload


# ---- Ciphers: (block, iv length, encrypt(key, iv, data), decrypt(key, iv, data)) ----

def _cbc(mod):
    return (mod.block_size, mod.block_size,
            lambda k, iv, d: mod.new(k, mod.MODE_CBC, iv=iv).encrypt(d),
            lambda k, iv, d: mod.new(k, mod.MODE_CBC, iv=iv).decrypt(d))


def _ctr(key, iv, data):
    # The key's last 4 bytes are the nonce; the block counter starts at 1.
    c = AES.new(key[:-4], AES.MODE_CTR, nonce=key[-4:] + iv, initial_value=1)
    return c.encrypt(data)


CIPHERS = {
    "aes-ctr": (4, 8, _ctr, _ctr),
    "null": (4, 0, lambda k, iv, d: d, lambda k, iv, d: d),
}
if CRYPTO_MISSING is None:
    CIPHERS.update({"rijndael-cbc": _cbc(AES), "3des-cbc": _cbc(DES3),
                    "blowfish-cbc": _cbc(Blowfish), "cast128-cbc": _cbc(CAST)})


def _hmac(name):
    if name == "ripemd160":
        return lambda k, d: hmac.new(k, d, lambda *a: RIPEMD160.new(*a)).digest()
    return lambda k, d: hmac.new(k, d, name).digest()


def _keyed_md5(k, d):
    # Key, 0x80, zeros to 8 bytes short of a block, the key's bit count little-endian,
    # the data, the key again.
    pad = b"\x80" + bytes((64 - (len(k) + 9) % 64) % 64) + struct.pack("<Q", 8 * len(k))
    return hashlib.md5(k + pad + d + k).digest()


def _xcbc(k, d):
    e = AES.new(k, AES.MODE_ECB)
    k1, k2, k3 = (e.encrypt(bytes([c]) * 16) for c in (1, 2, 3))
    c1 = AES.new(k1, AES.MODE_ECB)
    blocks = [d[i:i + 16] for i in range(0, len(d), 16)] or [b""]
    last = blocks.pop()
    if len(last) == 16:
        last = bytes(a ^ b for a, b in zip(last, k2))
    else:
        last = last + b"\x80" + bytes(15 - len(last))
        last = bytes(a ^ b for a, b in zip(last, k3))
    state = bytes(16)
    for b in blocks:
        state = c1.encrypt(bytes(a ^ b for a, b in zip(state, b)))
    return c1.encrypt(bytes(a ^ b for a, b in zip(state, last)))


MACS = {
    "hmac-md5": _hmac("md5"),
    "hmac-sha1": _hmac("sha1"),
    "hmac-sha2-256": _hmac("sha256"),
    "hmac-sha2-512": _hmac("sha512"),
    "hmac-ripemd160": _hmac("ripemd160"),
    "aes-xcbc-mac": _xcbc,
    "keyed-md5": _keyed_md5,
}


class SA:
    def __init__(self, words):
        if len(words) not in (10, 11) or words[0] != "sa":
            raise PeerError("bad SA line %r" % " ".join(words))
        self.proto = PROTO_NUM[words[1]]
        self.spi = int(words[2], 0)
        self.src, self.dst, self.mode = words[3], words[4], words[5]
        self.enc = None if words[6] == "-" else words[6]
        self.ekey = b"" if words[7] == "-" else bytes.fromhex(words[7])
        self.auth = None if words[8] == "-" else words[8]
        self.akey = b"" if words[9] == "-" else bytes.fromhex(words[9])
        if self.proto == ESP and self.enc not in CIPHERS:
            raise PeerError("no cipher %r here" % self.enc)
        if self.auth is not None and self.auth not in MACS:
            raise PeerError("no authenticator %r here" % self.auth)
        self.seq_out = 0
        self.seqs_in = []	# the sequence numbers received, in order

    def icv(self, data):
        return MACS[self.auth](self.akey, data)[:ICV_LEN]


def parse(text):
    """The SA lines of the file (policies and routes are the board's)."""
    sas = []
    for line in text.splitlines():
        words = line.split("#")[0].split()
        if words and words[0] == "sa":
            sas.append(SA(words))
    return sas


def sa_line(proto, spi, src, dst, mode, enc="-", ekey=b"", auth="-", akey=b"", soft=None):
    line = "sa %s 0x%x %s %s %s %s %s %s %s" % (proto, spi, src, dst, mode, enc, ekey.hex() or "-",
                                                 auth, akey.hex() or "-")
    return line + (" soft=%d" % soft if soft else "")


class Peer:
    """The transforms of the SA file: the board's packets taken apart and checked, the
    answers built. `requests` holds the echo requests seen (identifier, sequence,
    data, the protocols around them outer first); `errors` what was wrong."""

    def __init__(self, text, host=HOST):
        if CRYPTO_MISSING is not None:
            raise PeerError(CRYPTO_MISSING)
        self.sas = parse(text)
        self.host = host
        self.requests = []
        self.errors = []
        self.packets = 0
        self.lock = threading.Lock()

    def sa_in(self, proto, spi, dst):
        for sa in self.sas:
            if sa.proto == proto and sa.spi == spi and sa.dst == dst:
                return sa
        return None

    def sa_out(self, proto, dst):
        for sa in self.sas:
            if sa.proto == proto and sa.src == self.host and sa.dst == dst:
                return sa
        return None

    # -- input --

    def esp_in(self, sa, p):
        ivlen, block = CIPHERS[sa.enc][1], CIPHERS[sa.enc][0]
        alen = ICV_LEN if sa.auth else 0
        if len(p) < 8 + ivlen + 2 + alen:
            raise PeerError("ESP packet of %d bytes" % len(p))
        if alen:
            body, icv = p[:-alen], p[-alen:]
            if sa.icv(body) != icv:
                raise PeerError("ESP SPI 0x%x: bad ICV" % sa.spi)
        else:
            body = p
        iv, ct = body[8:8 + ivlen], body[8 + ivlen:]
        if len(ct) % block:
            raise PeerError("ESP SPI 0x%x: %d bytes of ciphertext, blocks of %d" % (sa.spi, len(ct), block))
        pt = CIPHERS[sa.enc][3](sa.ekey, iv, ct)
        padlen, nxt = pt[-2], pt[-1]
        pad = pt[-2 - padlen:-2]
        if padlen + 2 > len(pt) or pad != bytes(range(1, padlen + 1)):
            raise PeerError("ESP SPI 0x%x: padding %r" % (sa.spi, pad))
        return nxt, pt[:-2 - padlen]

    def ah_in(self, sa, ip, ihl, p):
        nxt, plen = p[0], (p[1] + 2) * 4
        if plen != 12 + ICV_LEN or len(p) < plen:
            raise PeerError("AH header of %d bytes" % plen)
        # The mutable fields count as zero: TOS, the fragment word, TTL, the sum.
        h = bytearray(ip[:ihl])
        h[1] = 0
        h[6:8] = b"\0\0"
        h[8] = 0
        h[10:12] = b"\0\0"
        whole = bytes(h) + p[:12] + bytes(ICV_LEN) + p[plen:]
        if sa.icv(whole) != p[12:plen]:
            raise PeerError("AH SPI 0x%x: bad ICV" % sa.spi)
        return nxt, p[plen:]

    def ipcomp_in(self, p):
        nxt, cpi = p[0], struct.unpack(">H", p[2:4])[0]
        if cpi != CPI_DEFLATE:
            raise PeerError("IPComp CPI %d" % cpi)
        try:
            return nxt, zlib.decompress(p[4:], -15)
        except zlib.error as e:
            raise PeerError("IPComp: %s" % e)

    def input(self, ip):
        """A datagram from the board: the answer to send back (a datagram), or None."""
        with self.lock:
            self.packets += 1
            try:
                return self._input(ip)
            except PeerError as e:
                self.errors.append(str(e))
                return None

    def _input(self, ip):
        ihl = (ip[0] & 0xf) * 4
        proto, src, dst = ip[9], socket.inet_ntoa(ip[12:16]), socket.inet_ntoa(ip[16:20])
        p = ip[ihl:struct.unpack(">H", ip[2:4])[0]]
        stack = []		# (protocol, SA) outer first
        inner = None		# the tunnelled datagram's addresses
        while proto in (ESP, AH, IPCOMP):
            if proto == IPCOMP:
                stack.append((IPCOMP, None))
                proto, p = self.ipcomp_in(p)
                continue
            spi, seq = struct.unpack(">II", p[4:12] if proto == AH else p[0:8])
            sa = self.sa_in(proto, spi, dst)
            if sa is None:
                raise PeerError("no SA for protocol %d SPI 0x%x" % (proto, spi))
            if seq != len(sa.seqs_in) + 1:
                raise PeerError("SPI 0x%x: sequence %d after %r" % (spi, seq, sa.seqs_in))
            sa.seqs_in.append(seq)
            proto, p = self.esp_in(sa, p) if proto == ESP else self.ah_in(sa, ip, ihl, p)
            stack.append((sa.proto, sa))
            if proto == IPPROTO_IPIP:
                if sa.mode != "tunnel":
                    raise PeerError("SPI 0x%x: a tunnelled packet under a transport SA" % spi)
                iihl = (p[0] & 0xf) * 4
                inner = (socket.inet_ntoa(p[12:16]), socket.inet_ntoa(p[16:20]))
                proto, p = p[9], p[iihl:struct.unpack(">H", p[2:4])[0]]
        if proto != IPPROTO_ICMP or len(p) < 8 or p[0] != 8 or checksum(p) != 0:
            raise PeerError("not an intact echo request inside (protocol %d)" % proto)
        ident, seq = struct.unpack(">HH", p[4:8])
        self.requests.append((ident, seq, p[8:], [s[0] for s in stack]))
        reply = b"\0" + p[1:2] + b"\0\0" + p[4:]
        reply = reply[:2] + struct.pack(">H", checksum(reply)) + reply[4:]
        return self.output(IPPROTO_ICMP, reply, src, stack, inner)

    # -- output --

    def output(self, proto, payload, to, stack, inner):
        """payload under the reverse of the board's transforms, innermost first."""
        if inner is not None:
            payload, proto = ipv4(inner[1], inner[0], proto, payload), IPPROTO_IPIP
        for kind, _ in reversed(stack):
            if kind == IPCOMP:
                z = zlib.compressobj(9, zlib.DEFLATED, -15)
                c = z.compress(payload) + z.flush()
                if len(c) < len(payload):
                    payload, proto = struct.pack(">BBH", proto, 0, CPI_DEFLATE) + c, IPCOMP
                continue
            sa = self.sa_out(kind, to)
            if sa is None:
                raise PeerError("no SA for protocol %d to %s" % (kind, to))
            sa.seq_out += 1
            if kind == ESP:
                block, ivlen, enc, _ = CIPHERS[sa.enc]
                padlen = (-(len(payload) + 2)) % block
                pt = payload + bytes(range(1, padlen + 1)) + bytes([padlen, proto])
                iv = os.urandom(ivlen)
                body = struct.pack(">II", sa.spi, sa.seq_out) + iv + enc(sa.ekey, iv, pt)
                payload = body + (sa.icv(body) if sa.auth else b"")
                proto = ESP
            else:
                ah = struct.pack(">BBHII", proto, (12 + ICV_LEN) // 4 - 2, 0, sa.spi, sa.seq_out)
                hdr = ipv4(self.host, to, AH, ah + bytes(ICV_LEN) + payload, ttl=0)[:20]
                h = bytearray(hdr)
                h[6:8] = b"\0\0"
                h[10:12] = b"\0\0"
                icv = sa.icv(bytes(h) + ah + bytes(ICV_LEN) + payload)
                payload, proto = ah + icv + payload, AH
        return ipv4(self.host, to, proto, payload)


class TapPeer(threading.Thread):
    """The peer on the host's own stack: raw sockets of protocols 50, 51 and 108 at
    198.51.100.1 read the board's packets, the answers go out through a raw socket with
    the header included (the transforms' outer header is the peer's)."""

    def __init__(self, peer):
        super().__init__(daemon=True)
        self.peer = peer
        self.socks = []
        for proto in (ESP, AH, IPCOMP):
            s = socket.socket(socket.AF_INET, socket.SOCK_RAW, proto)
            s.bind((HOST, 0))
            self.socks.append(s)
        self.out = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
        self.stop = False
        self.start()

    def run(self):
        while not self.stop:
            ready, _, _ = select.select(self.socks, [], [], 0.1)
            for s in ready:
                data, _ = s.recvfrom(65535)
                answer = self.peer.input(data)
                if answer is not None:
                    self.out.sendto(answer, (socket.inet_ntoa(answer[16:20]), 0))

    def close(self):
        self.stop = True
        self.join(2)
        for s in self.socks + [self.out]:
            s.close()
