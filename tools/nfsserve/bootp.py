"""A BOOTP and DHCP server for the boards' diskless boot: fixed addresses by hardware
address, the root server in the next-server field and an empty server name (so the
client names its root by the dotted address), the root path as option 17.

DISCOVER is offered, a REQUEST for the offered address acknowledged (one naming another
server is left alone, one for another address refused), and a request without a message
type, or every request in BOOTP-only mode, gets a plain BOOTP reply."""
import socket
import struct

BOOTREQUEST, BOOTREPLY = 1, 2
MAGIC = bytes([99, 130, 83, 99])
DISCOVER, OFFER, REQUEST, ACK, NAK = 1, 2, 3, 5, 6
FIXED = 236			# the header before the vendor area
MIN_REPLY = 300			# a BOOTP packet's least length
MAX_REQUEST = 1500
DEFAULT_LEASE = 3600
MAX_LEASE = 86400


def parse_options(data):
    """The options of a request's vendor area as {tag: value}, or None without the magic
    cookie; a value running past the packet ends the walk."""
    if len(data) < FIXED + 4 or data[FIXED:FIXED + 4] != MAGIC:
        return None
    opts = {}
    i = FIXED + 4
    while i < len(data):
        tag = data[i]
        if tag == 255:
            break
        if tag == 0:
            i += 1
            continue
        if i + 2 > len(data) or i + 2 + data[i + 1] > len(data):
            break
        opts.setdefault(tag, data[i + 2:i + 2 + data[i + 1]])
        i += 2 + data[i + 1]
    return opts


def option(tag, value):
    return bytes([tag, len(value)]) + value


class BootServer:
    def __init__(self, server_ip, clients, netmask, router, domain, root_path, next_server,
                 bootp_only=False, log=lambda text: None):
        self.server_ip = server_ip		# 4 bytes: option 54, the sender
        self.clients = clients			# hardware address (6 bytes) -> (address, host name)
        self.netmask, self.router = netmask, router
        self.domain, self.root_path = domain, root_path
        self.next_server = next_server
        self.bootp_only = bootp_only
        self.log = log

    def answer(self, data):
        """The reply to a request, or None when there is none to give."""
        if len(data) < FIXED or len(data) > MAX_REQUEST or data[0] != BOOTREQUEST:
            return None
        htype, hlen = data[1], data[2]
        if htype != 1 or hlen != 6:
            return None
        mac = data[28:34]
        client = self.clients.get(mac)
        if client is None:
            return None
        addr, name = client
        opts = parse_options(data) or {}
        kind = opts.get(53)
        kind = kind[0] if kind is not None and len(kind) == 1 else None
        out = []
        if kind is not None and not self.bootp_only:
            if kind == DISCOVER:
                reply = OFFER
            elif kind == REQUEST:
                sid = opts.get(54)
                if sid is not None and sid != self.server_ip:
                    return None
                want = opts.get(50) or data[12:16]
                reply = ACK if want == addr else NAK
            else:
                return None
            out.append(option(53, bytes([reply])))
            out.append(option(54, self.server_ip))
            if reply == NAK:
                return self.packet(data, bytes(4), out, "NAK")
            lease = opts.get(51)
            lease = struct.unpack(">I", lease)[0] if lease is not None and len(lease) == 4 else DEFAULT_LEASE
            out.append(option(51, struct.pack(">I", max(1, min(lease, MAX_LEASE)))))
            what = "OFFER" if reply == OFFER else "ACK"
        else:
            what = "BOOTP reply"
        out.append(option(1, self.netmask))
        if self.router is not None:
            out.append(option(3, self.router))
        if name:
            out.append(option(12, name))
        if self.domain:
            out.append(option(15, self.domain))
        if self.root_path:
            out.append(option(17, self.root_path))
        return self.packet(data, addr, out, what)

    def packet(self, req, yiaddr, opts, what):
        p = bytearray(FIXED)
        p[0], p[1], p[2], p[3] = BOOTREPLY, req[1], req[2], 0
        p[4:8] = req[4:8]			# the xid as the client wrote it
        p[10:12] = req[10:12]			# flags
        p[12:16] = req[12:16]			# the client's own address, if it has one
        p[16:20] = yiaddr
        p[20:24] = self.next_server
        p[24:28] = req[24:28]			# relay
        p[28:44] = req[28:44]
        # Server name and boot file stay empty.
        p += MAGIC + b"".join(opts) + b"\xff"
        p += bytes(max(0, MIN_REPLY - len(p)))
        self.log("bootp: %s to %s for %s" % (what, ":".join("%02x" % b for b in req[28:34]),
                                             socket.inet_ntoa(bytes(yiaddr))))
        return bytes(p)


def parse_client(text):
    """MAC=ADDR[,NAME] -> (6-byte address, 4-byte address, name bytes)."""
    mac, _, rest = text.partition("=")
    addr, _, name = rest.partition(",")
    parts = mac.split(":")
    if len(parts) != 6:
        raise ValueError("--client MAC=ADDR[,NAME]: %r" % text)
    ip = socket.inet_pton(socket.AF_INET, addr)
    if not name:
        name = "client%d" % ip[3]
    if len(name) > 63 or not all(c.isalnum() or c in "-." for c in name):
        raise ValueError("--client: host name %r" % name)
    return bytes(int(x, 16) for x in parts), ip, name.encode()
