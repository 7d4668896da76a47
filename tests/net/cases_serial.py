"""IPv4 over the board's second serial line: `serial_ppp` and `serial_slip`. The board
boots with its Ethernet unplugged and `--com2 socket:PATH`, whose far end is
tests/net/serial_peer.py; the suite's `serialnet ppp|slip` (tests/userland/serialnet.c)
opens /dev/tty01, brings up ppp0 or sl0 with 192.0.2.2 -> 192.0.2.1 and runs echo and
TCP through it.

Inside the harness's namespace the peer relays datagrams to a TUN device holding
192.0.2.1 (peer 192.0.2.2), so the host's own stack answers the echoes and serves the TCP
echo on 7020 (TCP timestamps off in the namespace: a segment whose options change every
time is never sent compressed). Where the tun device cannot be opened (only root may)
the peer answers echo itself, the board is told "notcp", and the case ends skipped (77)
once the rest has passed.

Then what crossed the line: PPP's recording as tshark's raw HDLC frames (every FCS
good); SLIP's as PPP frames with a direction byte (every IPv4 checksum good, VJ headers
rebuilt by tshark itself, no expert note on them); in both, compressed TCP each way."""
import os
import socket
import subprocess
import threading

import harness
from harness import Fail, Skip
import serial_peer

ECHO_PORT = 7020
SERIAL_INSNS = 40_000_000_000
SERIAL_TIMEOUT = 900
TOTAL = 100 * 1024


def host_stack():
    """The TUN device with 192.0.2.1 and its echo server: (tun fd, server socket), or
    (None, reason) without the rights."""
    if os.environ.get(harness.IN_NAMESPACE) != "1":
        return None, "no network namespace could be made here (unshare -rn)"
    try:
        fd = serial_peer.open_tun()
    except OSError as e:
        return None, "cannot open /dev/net/tun: %s" % e.strerror
    harness.write_proc("/proc/sys/net/ipv4/tcp_timestamps", "0")
    for cmd in (["ip", "link", "set", "lo", "up"],
                ["ip", "addr", "add", "192.0.2.1", "peer", "192.0.2.2", "dev", serial_peer.TUN_NAME],
                ["ip", "link", "set", serial_peer.TUN_NAME, "up"]):
        r = harness.run(cmd)
        if r.returncode != 0:
            os.close(fd)
            raise Fail("%s: %s" % (" ".join(cmd), r.stderr.strip()))
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("192.0.2.1", ECHO_PORT))
    srv.listen(2)
    return fd, srv


class EchoServer(threading.Thread):
    """Returns every byte of each connection; counts them."""

    def __init__(self, srv):
        super().__init__(daemon=True)
        self.srv, self.total, self.error = srv, 0, None
        self.start()

    def run(self):
        try:
            while True:
                c, _ = self.srv.accept()
                with c:
                    while True:
                        data = c.recv(65536)
                        if not data:
                            break
                        c.sendall(data)
                        self.total += len(data)
        except OSError:
            pass


def tshark_rows(capture, fields, options, work):
    exe = harness.shutil.which("tshark")
    if exe is None:
        raise Skip("tshark is not installed (tools/setup.sh installs it)")
    cmd = [exe, "-r", capture, "-T", "fields", *options]
    for f in fields:
        cmd += ["-e", f]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=300,
                       env=dict(os.environ, HOME=work))
    if r.returncode != 0:
        raise Fail("tshark -r: " + r.stderr.strip()[-400:])
    return [line.split("\t") for line in r.stdout.splitlines()]


def check_ppp_recording(path, work):
    """Every frame of the line, both ways, through tshark's raw HDLC reader: FCS good."""
    rows = tshark_rows(path, ["frame.number", "ppp.fcs.status", "ppp.protocol"],
                       ["-o", 'uat:user_dlts:"User 0 (DLT=147)","ppp_raw_hdlc","0","","0",""',
                        "-o", "ppp.fcs_type:16-Bit"], work)
    if not rows:
        raise Fail("tshark read nothing of the line's recording")
    # Status 1 is good, 0 bad; a record may hold several frames.
    bad = [r for r in rows if len(r) < 2 or any(s != "1" for s in r[1].split(","))]
    if bad:
        raise Fail("tshark finds %d of %d recorded frames without a good FCS (first: %s)"
                   % (len(bad), len(rows), bad[0]))
    return len(rows)


def check_slip_recording(path, work):
    """The SLIP frames as PPP frames: every IPv4 header (rebuilt ones too) good, no
    expert note on a VJ header."""
    rows = tshark_rows(path, ["frame.number", "ip.checksum.status", "vjc.compressed",
                              "_ws.expert.message"],
                       ["-o", "ip.check_checksum:TRUE"], work)
    if not rows:
        raise Fail("tshark read nothing of the SLIP recording")
    compressed = 0
    for r in rows:
        r += [""] * (4 - len(r))
        if r[1] != "1":
            raise Fail("frame %s: IPv4 checksum status %r (expert: %s)" % (r[0], r[1], r[3]))
        if r[3] and "vj" in r[3].lower():
            raise Fail("frame %s: %s" % (r[0], r[3]))
        if r[2] == "1" or r[2] == "True":
            compressed += 1
    if compressed == 0:
        raise Fail("tshark found no compressed frame in the SLIP recording")
    return len(rows), compressed


def serial_case(mode):
    def run(ctx):
        path = os.path.join(ctx.work, "com2.sock")
        record = ctx.capture	# kept by --keep
        fd, srv = host_stack()
        skip_tcp = fd is None
        server = None if skip_tcp else EchoServer(srv)
        peer = serial_peer.Peer(path, mode, record, fd)
        files = {"/etc/serialnet": b"notcp\n" if skip_tcp else b"tcp\n"}
        programs = ["serialnet " + mode]
        try:
            boot = ctx.start(programs, files, net="none", extra=["--com2", "socket:" + path],
                             max_insns=SERIAL_INSNS)
            lines = boot.finish(timeout=SERIAL_TIMEOUT)
        finally:
            peer.close()
            if srv is not None and not skip_tcp:
                srv.close()
        if peer.errors:
            raise Fail("serial peer: " + "; ".join(peer.errors[:4]))
        harness.suite_report(lines, programs)
        c = peer.c
        if mode == "ppp":
            if not (peer.lcp_open and peer.ipcp_open):
                raise Fail("the peer's LCP/IPCP did not open (LCP %s, IPCP %s)"
                           % (peer.lcp_open, peer.ipcp_open))
            if c["bad_fcs"]:
                raise Fail("%d frames from the board with a bad FCS" % c["bad_fcs"])
        if not any("serialnet: 5 echo replies from 192.0.2.1" in line for line in lines):
            raise Fail("no 5 echo replies")
        if peer.vj_rx.errors or peer.vj_rx.tossed:
            raise Fail("the peer's decompressor: %d errors, %d tossed"
                       % (peer.vj_rx.errors, peer.vj_rx.tossed))
        if not skip_tcp:
            if server.total != TOTAL:
                raise Fail("the host's echo server returned %d bytes, not %d" % (server.total, TOTAL))
            if c["vj_comp_in"] == 0 or c["vj_comp_out"] == 0:
                raise Fail("compressed TCP: %d frames from the board, %d to it"
                           % (c["vj_comp_in"], c["vj_comp_out"]))
            t = [line for line in lines if "bytes echoed over" in line]
            print("serial %s: %s (115200 bit/s)" % (mode, t[0].split(": ", 1)[1] if t else "?"))
        print("serial %s: peer %s" % (mode, c))
        if mode == "ppp":
            n = check_ppp_recording(record, ctx.work)
            print("serial ppp: tshark: %d frames, every FCS good" % n)
        elif not skip_tcp:
            n, k = check_slip_recording(record, ctx.work)
            print("serial slip: tshark: %d frames (%d compressed), every IPv4 sum good" % (n, k))
        if skip_tcp:
            raise Skip("TCP row: %s (echo answered by the peer)" % srv)
    return run


CASES = {
    "serial_ppp": (serial_case("ppp"), False),
    "serial_slip": (serial_case("slip"), False),
}
