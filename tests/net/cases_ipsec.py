"""IPsec on the board's packet path against a host that speaks it (ipsec_peer.py): each
row one boot whose /etc/ipsec-peer (the SAs, policies and routes of the row; the host's
peer reads the same file) is loaded by `keys load`, then `ping4 -c 3` to the host (or
through the tunnel), then `keys stats`. The peer checks every packet and answers under
the reverse SA; the board's counters and the capture are judged after the halt.

Over the tap the peer is the host's stack with raw sockets of protocols 50, 51 and 108
(the host kernel has no ESP of its own); over the socket: cable it sits in a pystack
host. The keys are the test's own, made from the row's name."""
import hashlib
import os
import re
import subprocess
import shutil

import harness
from harness import Fail
import pystack
from pystack import PEER_MAC
import ipsec_peer
from ipsec_peer import HOST, BOARD

TUNNEL_DEST = "192.0.2.1"	# behind the host, reached through the tunnel only
SPI_OUT, SPI_IN = 0x1001, 0x2001	# the board's outbound and inbound SAs
COMP_OUT, COMP_IN = 0x3001, 0x3002
BIG_PING = 1000			# the IPComp row's echo data, one repeated byte
HOST_PINGS = 2			# the host's plain echoes the board's inbound policy refuses

# (row, encryption, its key bits, authentication, its key bits); AH rows have no cipher.
ESP_ROWS = [
    ("esp_aes_sha1", "rijndael-cbc", 128, "hmac-sha1", 160),
    ("esp_ctr_xcbc", "aes-ctr", 160, "aes-xcbc-mac", 128),
    ("esp_3des_md5", "3des-cbc", 192, "hmac-md5", 128),
    ("esp_blowfish_rmd", "blowfish-cbc", 128, "hmac-ripemd160", 160),
    ("esp_cast_sha256", "cast128-cbc", 128, "hmac-sha2-256", 256),
    ("esp_null_sha512", "null", 0, "hmac-sha2-512", 512),
]
AH_ROWS = [
    ("ah_sha1", "hmac-sha1", 160),
    ("ah_keyed_md5", "keyed-md5", 128),
]
# tshark's names of the transforms, for its decryption table. It has no 96-bit form of
# the last two authenticators: their rows are decrypted without the ICV checked.
TSHARK_ENC = {"rijndael-cbc": "AES-CBC [RFC3602]", "aes-ctr": "AES-CTR [RFC3686]",
              "3des-cbc": "TripleDES-CBC [RFC2451]", "blowfish-cbc": "BLOWFISH-CBC [RFC2451]",
              "cast128-cbc": "CAST5-CBC [RFC2144]", "null": "NULL"}
TSHARK_AUTH = {"hmac-sha1": "HMAC-SHA-1-96 [RFC2404]", "hmac-md5": "HMAC-MD5-96 [RFC2403]",
               "hmac-ripemd160": "MAC-RIPEMD-160-96 [RFC2857]",
               "hmac-sha2-256": "HMAC-SHA-256-96 [draft-ietf-ipsec-ciph-sha-256-00]"}
TSHARK_UNCHECKED = "ANY 96 bit authentication [no checking]"


def test_key(row, what, bits):
    """The row's own key: never a constant of the kernel's."""
    out = b""
    while len(out) * 8 < bits:
        out += hashlib.sha256(("%s/%s/%d" % (row, what, len(out))).encode()).digest()
    return out[:bits // 8]


class Row:
    def __init__(self, name, lines, target=HOST, size=None, sas=(), layers=(50,), listen=None):
        self.name, self.lines, self.target, self.size = name, lines, target, size
        # (seconds, the line "keys listen" prints): ping4 runs under a registered socket
        self.listen = listen
        self.layers = list(layers)	# the protocols around each echo request, outer first
        self.esp_sas = list(sas)	# (SPI, src, dst, enc, key, auth, key) for tshark

    def text(self):
        return "".join(line + "\n" for line in self.lines)


def esp_pair(row, enc, ebits, auth, abits, mode="transport"):
    lines, sas = [], []
    for spi, src, dst in ((SPI_OUT, BOARD, HOST), (SPI_IN, HOST, BOARD)):
        ek = test_key(row, "enc%x" % spi, ebits)
        ak = test_key(row, "auth%x" % spi, abits)
        lines.append(ipsec_peer.sa_line("esp", spi, src, dst, mode, enc, ek, auth, ak))
        sas.append((spi, src, dst, enc, ek, auth, ak))
    return lines, sas


def rows():
    out = []
    for name, enc, ebits, auth, abits in ESP_ROWS:
        lines, sas = esp_pair(name, enc, ebits, auth, abits)
        lines += ["spd out %s %s esp/transport//require" % (BOARD, HOST),
                  "spd in %s %s esp/transport//require" % (HOST, BOARD)]
        out.append(Row(name, lines, sas=sas))
    for name, auth, abits in AH_ROWS:
        lines = [ipsec_peer.sa_line("ah", spi, src, dst, "transport", "-", b"", auth,
                                    test_key(name, "auth%x" % spi, abits))
                 for spi, src, dst in ((SPI_OUT, BOARD, HOST), (SPI_IN, HOST, BOARD))]
        lines += ["spd out %s %s ah/transport//require" % (BOARD, HOST),
                  "spd in %s %s ah/transport//require" % (HOST, BOARD)]
        out.append(Row(name, lines, layers=(51,)))
    lines, sas = esp_pair("esp_tunnel", "rijndael-cbc", 128, "hmac-sha1", 160, "tunnel")
    lines += ["spd out %s %s esp/tunnel/%s-%s/require" % (BOARD, TUNNEL_DEST, BOARD, HOST),
              "spd in %s %s esp/tunnel/%s-%s/require" % (TUNNEL_DEST, BOARD, HOST, BOARD),
              "route %s %s" % (TUNNEL_DEST, HOST)]
    out.append(Row("esp_tunnel", lines, target=TUNNEL_DEST, sas=sas))
    lines, sas = esp_pair("ipcomp_esp", "rijndael-cbc", 128, "hmac-sha1", 160)
    lines += [ipsec_peer.sa_line("ipcomp", COMP_OUT, BOARD, HOST, "transport", "deflate"),
              ipsec_peer.sa_line("ipcomp", COMP_IN, HOST, BOARD, "transport", "deflate"),
              "spd out %s %s ipcomp/transport//require esp/transport//require" % (BOARD, HOST),
              "spd in %s %s ipcomp/transport//use esp/transport//require" % (HOST, BOARD)]
    out.append(Row("ipcomp_esp", lines, size=BIG_PING, sas=sas, layers=(50, 108)))
    # A required policy without an SA: the send fails (ENOBUFS) and the key engine asks
    # its registered sockets for one, once.
    out.append(Row("esp_acquire", ["spd out %s %s esp/transport//require" % (BOARD, HOST)],
                   layers=(), listen=(4, "keys: listen acquire 1 expire 0 exit 1")))
    # The board's SA expires softly 2 s after it was added while the pings go on.
    lines, sas = esp_pair("esp_expire", "rijndael-cbc", 128, "hmac-sha1", 160)
    lines[0] += " soft=2"
    lines += ["spd out %s %s esp/transport//require" % (BOARD, HOST),
              "spd in %s %s esp/transport//require" % (HOST, BOARD)]
    out.append(Row("esp_expire", lines, sas=sas, listen=(6, "keys: listen acquire 0 expire 1 exit 0")))
    return out


def programs(row, hold):
    ping = "ping4 -c 3 %s" % row.target if row.size is None else \
        "ping4 -c 3 -s %d %s" % (row.size, row.target)
    if row.listen is not None:
        ping = "keys listen %d /bin/%s" % (row.listen[0], ping)
    return ["netcfg", "keys load /etc/ipsec-peer", ping] + (["netcfg hold"] if hold else []) + \
        ["keys stats"]


def board_stats(lines):
    for ln in lines:
        if ln.startswith("keys: in_ok "):
            words = ln.split()[1:]
            return {words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)}
    raise Fail("no \"keys: in_ok\" line")


class SocketHost(pystack.Stack):
    """pystack's host with the peer in it: the board's ESP, AH and IPComp to it go to
    the peer, the answers back on the cable."""

    def __init__(self, link, peer):
        super().__init__(link)
        self.peer = peer

    def handle(self, f):
        if len(f) >= 34 and f[12:14] == b"\x08\x00" and f[23] in (50, 51, 108) and \
                f[30:34] == self.ip:
            total = (f[16] << 8) | f[17]
            answer = self.peer.input(f[14:14 + total])
            if answer is not None:
                self.send(pystack.padded(f[6:12] + PEER_MAC + b"\x08\x00" + answer))
            return True
        return super().handle(f)


def host_pings_refused(tap, stack):
    """The host's plain echoes to the board: the number answered."""
    if tap:
        exe = shutil.which("ping")
        if exe is None:
            raise Fail("ping is not installed (tools/setup.sh installs iputils-ping)")
        r = subprocess.run([exe, "-n", "-c", str(HOST_PINGS), "-W", "1", "-i", "0.5", BOARD],
                           capture_output=True, text=True, timeout=60)
        m = re.search(r"(\d+) received", r.stdout)
        return int(m.group(1)) if m else 0
    if stack.resolve_board() is None:
        raise Fail("the board did not answer ARP")
    return stack.ping_board(HOST_PINGS, timeout=1.0)


def tshark_decrypts(capture, row):
    """Every ESP packet of the row decrypted by tshark from the same keys: the echo
    requests under the board's SA, the replies under the host's, sequences 1 to 3 each
    way, the ICV good where tshark knows the authenticator."""
    opts = ["-o", "esp.enable_encryption_decode:TRUE", "-o", "esp.enable_authentication_check:TRUE"]
    checked = True
    for spi, src, dst, enc, ek, auth, ak in row.esp_sas:
        checked = checked and auth in TSHARK_AUTH
        opts += ["-o", 'uat:esp_sa:"IPv4","%s","%s","0x%08x","%s","0x%s","%s","0x%s"' % (
            src, dst, spi, TSHARK_ENC[enc], ek.hex(), TSHARK_AUTH.get(auth, TSHARK_UNCHECKED), ak.hex())]
    got = harness.tshark(capture, ["esp.spi", "esp.sequence", "icmp.type", "esp.icv_good"], "esp", opts)
    want = [("0x%08x" % spi, str(seq), "8" if spi == SPI_OUT else "0") + (("1",) if checked else ())
            for seq in (1, 2, 3) for spi in (SPI_OUT, SPI_IN)]
    rows_ = [tuple((r + [""] * 4)[:4 if checked else 3]) for r in got]
    if rows_ != want:
        return ["tshark's ESP rows %r, want %r" % (rows_, want)]
    return []


def run_row(ctx, row, net, hold):
    tap = net.startswith("tap:")
    try:
        peer = ipsec_peer.Peer(row.text())
    except ipsec_peer.PeerError as e:
        raise Fail(str(e))
    files = {"/etc/ipsec-peer": row.text().encode()}
    progs = programs(row, hold)
    failures = []
    if tap:
        link = pystack.TapLink(harness.TAP)
        tp = ipsec_peer.TapPeer(peer)
        boot = ctx.start(progs, files, net)
        try:
            if hold:
                boot.wait_for(r"^netcfg: held$")
                got = host_pings_refused(True, None)
                if got:
                    failures.append("the host's plain pings got %d replies" % got)
                link.send(pystack.control("done"))
            lines = boot.finish()
        finally:
            tp.close()
            link.close()
    else:
        path = net[len("socket:"):]
        if os.path.exists(path):
            os.unlink(path)
        link = pystack.SocketLink(path)
        stack = SocketHost(link, peer)
        boot = ctx.start(progs, files, net)
        held = not hold
        while not boot.done:
            stack.serve(0.05)
            if not held and "netcfg: held" in boot.lines:
                held = True
                got = host_pings_refused(False, stack)
                if got:
                    failures.append("pystack's plain pings got %d replies" % got)
                link.send(pystack.control("done"))
        lines = boot.finish()
        link.close()
    harness.suite_report(lines, progs)
    if row.listen is not None and row.listen[1] not in lines:
        failures.append("no %r" % row.listen[1])
    if not row.layers:
        if "ping4: sendto: error 55" not in lines:
            failures.append("ping4's send did not fail with ENOBUFS")
        if peer.requests or peer.packets:
            failures.append("%d packets reached the peer" % peer.packets)
        if failures:
            raise Fail("; ".join(failures))
        return None
    if peer.errors:
        failures.append("peer: %s" % "; ".join(peer.errors[:4]))
    if len(peer.requests) != 3:
        failures.append("%d echo requests reached the peer, want 3" % len(peer.requests))
    for ident, seq, data, layers in peer.requests:
        if layers != row.layers:
            failures.append("echo %d under %r, want %r" % (seq, layers, row.layers))
        if row.size is not None and data != b"\x5a" * row.size:
            failures.append("echo %d: %d bytes of data, not %d of 0x5a" % (seq, len(data), row.size))
    st = board_stats(lines)
    # Every transform applied or taken off counts once.
    want = {"in_ok": 3 * len(row.layers), "out_ok": 3 * len(row.layers)}
    if 51 in row.layers:
        want["in_ah_auth_ok"] = 3
    if 50 in row.layers:
        want["in_esp_auth_ok"] = 3
    if 108 in row.layers:
        want["in_comp"] = 3
    if hold:
        want["in_policy_violation"] = HOST_PINGS
    for k, v in want.items():
        if st.get(k) != v:
            failures.append("keys stats %s %s, want %d" % (k, st.get(k), v))
    if row.esp_sas and not failures:
        failures += tshark_decrypts(ctx.capture, row)
    if failures:
        raise Fail("; ".join(failures))
    return st


def ipsec_case(tap):
    def run(ctx):
        net = ctx.tap() if tap else "socket:" + ctx.socket_path()
        # VORLIX_IPSEC_ROWS=name,... runs only those rows (a row's transcript alone).
        only = [r for r in os.environ.get("VORLIX_IPSEC_ROWS", "").split(",") if r]
        for i, row in enumerate(rows()):
            if only and row.name not in only:
                continue
            try:
                run_row(ctx, row, net, hold=(i == 0))
            except Fail as e:
                raise Fail("row %s: %s" % (row.name, e)) from None
    return run


LO0_PROGRAMS = ["keys lo0"]


def lo0_case(ctx):
    """Over lo0 alone, the cable unplugged: one UDP datagram to 127.0.0.1 and one to ::1
    under ESP transport policies of both directions arrive once, and each family's
    statistics record counts one ESP output and one input."""
    boot = ctx.start(LO0_PROGRAMS, {}, "none")
    lines = boot.finish()
    harness.suite_report(lines, LO0_PROGRAMS)
    want = "keys: lo0 127.0.0.1 1 ::1 1; IPv4 out 1 in 1, IPv6 out 1 in 1"
    if want not in lines:
        got = [ln for ln in lines if ln.startswith("keys: lo0")]
        raise Fail("%r, want %r" % (got, want))


CASES = {
    "ipsec": (ipsec_case(True), True),
    "ipsec_socket": (ipsec_case(False), False),
    "ipsec_lo0": (lo0_case, False),
}
