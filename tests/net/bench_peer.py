#!/usr/bin/env python3
"""The network bench: the board's TCP path from socket to wire against the host.

    bench_peer.py SIM IMAGE [--runs N] [--require]

Runs itself again under `unshare -rn` (docs/net-harness.md), makes vtap0 with
198.51.100.1/24 and, for each run, boots the bench image with --test-control
--deterministic --env netpeer=198.51.100.1 on the tap while this script's sink and source
listen on 198.51.100.1:7020: it takes the board's 1 MiB, then sends 1 MiB of its own
pattern. Then the image mounts the NFS tool's export (tools/nfsserve --host on
198.51.100.1) over UDP version 3 with 32768-byte transfers and over TCP version 3, writes
1 MiB to a new file through its close and reads a 1 MiB file of the tool's; the tool's
dumped tree must hold the written bytes. The image prints, for each transfer, the
instructions retired and the ones spent idle; this prints for each, over the runs,
min/median/max:

    net: tcp_tx_1mb insns/KB N busy/KB B sim-ms S wall-ms W

(tcp_tx_1mb, tcp_rx_1mb, then tcp6_tx_1mb and tcp6_rx_1mb the same to [2001:db8:6::1]:7020
over IPv6 (the tap's IPv6 turned on as tests/net/cases_ipv6.py does), nfs_write_1mb,
nfs_read_1mb over UDP, nfs_write_1mb_tcp, nfs_read_1mb_tcp.)

busy = retired less idle; simulated time is the counter at 100 MHz; wall time is the
host's between the image's start and end lines. Frames from a live peer arrive by host
time, so the figures move between runs: they are printed, never judged.

Then, per frame (`--env netframes=IF`): for tlp0 and for the PC-Cards ne2000 (16-bit
remote DMA), ne1000 (8-bit), smc91c96, 3c589, mbh10302, wi-intersil and ray in socket A on
the tap (the wireless cards through their access point, once the image has seen the link
come up), the image hands 200 1514-byte frames to the interface's start routine and counts
200 of this script's 1514-byte frames in; it prints, over the runs, min/median/max:

    net: frame_tx ne2000 insns/frame N

(the instructions that ran while the image spun on the interface's counter, less the
spinning's own, measured beforehand with interrupts blocked: the driver, its interrupts,
the stack's receive side, and the clock's ticks.)

Without a tap it prints "net bench: skipped (no tap)" and exits 0, or 77 with --require
(the CTest case); with a tap, a run that gives no figures fails (status 1).
"""
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import pystack  # noqa: E402

PORT = 7020
BYTES = 1024 * 1024
HOST = "198.51.100.1"
MAX_INSNS = 20_000_000_000
TIMEOUT = 240
HOST6 = "2001:db8:6::1"	# the tap's IPv6 address (the board takes 2001:db8:6::2)
NAMES = ("tcp_tx_1mb", "tcp_rx_1mb", "tcp6_tx_1mb", "tcp6_rx_1mb", "nfs_write_1mb",
         "nfs_read_1mb", "nfs_write_1mb_tcp", "nfs_read_1mb_tcp")
NFS_TOOL = os.path.join(HERE, "..", "..", "tools", "nfsserve", "nfsserve.py")


def peer_byte(i):
    return (i * 13 + 5) & 0xff


def board_byte(i):
    return (i * 7 + 3) & 0xff


PEER_DATA = bytes(peer_byte(i) for i in range(BYTES))
BOARD_DATA = bytes(board_byte(i) for i in range(16384)) * (BYTES // 16384)


class Peer(threading.Thread):
    """The sink and source: one connection, 1 MiB in (checked), then 1 MiB out."""

    def __init__(self, host=HOST):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, PORT))
        self.sock.listen(1)
        self.sock.settimeout(TIMEOUT)
        self.error = None

    def run(self):
        try:
            conn, _ = self.sock.accept()
            with conn:
                conn.settimeout(TIMEOUT)
                got = bytearray()
                while len(got) < BYTES:
                    d = conn.recv(65536)
                    if not d:
                        break
                    got += d
                if bytes(got) != BOARD_DATA:
                    self.error = "the board sent %d bytes, not its 1 MiB pattern" % len(got)
                    return
                conn.sendall(PEER_DATA)
                conn.shutdown(socket.SHUT_WR)
                conn.recv(1)
        except OSError as e:
            self.error = "peer: %s" % e
        finally:
            self.sock.close()


class NfsTool:
    """The NFS tool on the tap's address, serving the two files the board reads."""

    def __init__(self, work):
        export = os.path.join(work, "export")
        os.makedirs(export)
        for name in ("data-udp", "data-tcp"):
            with open(os.path.join(export, name), "wb") as f:
                f.write(PEER_DATA)
        self.dump = os.path.join(work, "dump")
        self.log = open(os.path.join(work, "nfsserve.log"), "w+")
        self.p = subprocess.Popen([sys.executable, NFS_TOOL, "--host", HOST, "--tree", export,
                                   "--dump-manifest", self.dump],
                                  stdout=self.log, stderr=subprocess.STDOUT)
        end = time.monotonic() + 30
        while True:
            self.log.seek(0)
            if self.log.read().startswith("nfsserve: serving"):
                break
            if self.p.poll() is not None or time.monotonic() > end:
                self.log.seek(0)
                raise harness.Fail("the NFS tool did not start:\n" + self.log.read())
            time.sleep(0.05)

    def written(self):
        """Stops the tool: an error text unless it holds the board's two files."""
        self.p.terminate()
        self.p.wait(30)
        self.log.close()
        want = "crc=%08x:%d" % (zlib.crc32(BOARD_DATA), BYTES)
        with open(self.dump) as f:
            got = {ln.split()[0]: ln.split()[-1] for ln in f if ln.startswith("/written")}
        bad = [n for n in ("/written-udp", "/written-tcp") if got.get(n) != want]
        return "the tool holds %s as %s, want %s" % (bad, [got.get(n) for n in bad], want) if bad else None


def one_run(sim, image):
    """{name: (insns, idle, wall seconds)} of one boot."""
    with tempfile.TemporaryDirectory(prefix="vorlix-bench-") as work:
        tool = NfsTool(work)
        try:
            figures = boot_run(sim, image)
        finally:
            error = tool.written()
    if error:
        raise harness.Fail(error)
    return figures


def boot_run(sim, image):
    peer = Peer()
    peer.start()
    # The same over IPv6, on the connection after it.
    peer6 = Peer(HOST6)
    peer6.start()
    cmd = [sim, "--board", "p5064", "--deterministic", "--quiet", "--test-control",
           "--max-insns", str(MAX_INSNS), "--env", "netpeer=" + HOST,
           "--ethaddr", pystack.mac_text(pystack.BOARD_MAC), "--net", "tap:" + harness.TAP,
           image]
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    starts, figures, lines = {}, {}, []
    end = time.monotonic() + TIMEOUT
    try:
        for raw in proc.stdout:
            line = raw.decode("latin-1").replace("\r", "").rstrip("\n")
            now = time.monotonic()
            lines.append(line)
            m = re.match(r"^netbench: (\w+) start$", line)
            if m:
                starts[m.group(1)] = now
            m = re.match(r"^netbench: (\w+) insns (\d+) idle (\d+)$", line)
            if m and m.group(1) in starts:
                figures[m.group(1)] = (int(m.group(2)), int(m.group(3)),
                                       now - starts[m.group(1)])
            if line == harness.HALT_PROMPT or now > end:
                break
    finally:
        proc.kill()
        proc.wait()
    peer.join(5)
    peer6.join(5)
    if peer.error or peer6.error or set(figures) != set(NAMES) or "netbench: done" not in lines:
        sys.stdout.write("".join(l + "\n" for l in lines))
        raise harness.Fail(peer.error or peer6.error or "no figures from the board")
    return figures


# The interfaces of the per-frame rows: (row name, interface, --pccard kind or None).
FRAME_ROWS = [("tlp0", "tlp0", None), ("ne2000", "ne0", "ne2000"), ("ne1000", "ne0", "ne1000"),
              ("smc91c96", "sm0", "smc91c96"), ("3c589", "ep0", "3c589"),
              ("mbh10302", "mbe0", "mbh10302"), ("wi-intersil", "wi0", "wi-intersil"),
              ("ray", "ray0", "ray")]
# The wireless cards' access points go by the name the card asks for untold: any name
# for the Hermes firmware, the driver's default for ray.
CARD_OPTIONS = {"ray": ",ssid=NETWORK_NAME"}
FRAMES = 200


def frames_run(sim, image, ifname, kind):
    """{frame_tx, frame_rx: instructions per frame} of one boot."""
    cable = ["--net", "tap:" + harness.TAP]
    if kind is not None:
        cable = ["--net", "none", "--pccard", "A=%s,net=tap:%s%s" % (
            kind, harness.TAP, CARD_OPTIONS.get(kind, ""))]
    cmd = [sim, "--board", "p5064", "--deterministic", "--quiet", "--test-control",
           "--max-insns", str(MAX_INSNS), "--env", "netpeer=" + HOST, "--env", "netframes=" + ifname,
           "--ethaddr", pystack.mac_text(pystack.BOARD_MAC), *cable, image]
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    link = pystack.TapLink(harness.TAP)
    figures, lines, mac = {}, [], None
    end = time.monotonic() + TIMEOUT
    try:
        for raw in proc.stdout:
            line = raw.decode("latin-1").replace("\r", "").rstrip("\n")
            lines.append(line)
            m = re.match(r"^netbench: frames \S+ ([0-9a-f:]{17})$", line)
            if m:
                mac = bytes.fromhex(m.group(1).replace(":", ""))
            if line == "netbench: frame_rx start" and mac is not None:
                frame = mac + pystack.PEER_MAC + b"\x88\xb6" + bytes(1500)
                for _ in range(FRAMES):
                    link.send(frame)
                    time.sleep(0.003)
            m = re.match(r"^netbench: (frame_tx|frame_rx) insns (\d+) frames (\d+)$", line)
            if m:
                figures[m.group(1)] = int(m.group(2)) / int(m.group(3))
            if line == harness.HALT_PROMPT or time.monotonic() > end:
                break
    finally:
        proc.kill()
        proc.wait()
        link.close()
    if set(figures) != {"frame_tx", "frame_rx"}:
        sys.stdout.write("".join(l + "\n" for l in lines))
        raise harness.Fail("no per-frame figures from %s" % ifname)
    return figures


def spread(values, fmt):
    v = sorted(values)
    return "/".join(fmt % x for x in (v[0], statistics.median(v), v[-1]))


def main():
    args = sys.argv[1:]
    require = "--require" in args
    runs = 3
    if "--runs" in args:
        runs = int(args[args.index("--runs") + 1])
    pos = [a for i, a in enumerate(args) if not a.startswith("--") and
           (i == 0 or args[i - 1] != "--runs")]
    if len(pos) != 2:
        sys.exit(__doc__)
    sim, image = pos
    skipped = 77 if require else 0
    if os.environ.get(harness.IN_NAMESPACE) != "1":
        unshare = shutil.which("unshare")
        if unshare is None or subprocess.run([unshare, "-rn", "true"],
                                             capture_output=True).returncode != 0:
            print("net bench: skipped (no tap)")
            return skipped
        env = dict(os.environ, **{harness.IN_NAMESPACE: "1"})
        return subprocess.run([unshare, "-rn", sys.executable, os.path.abspath(__file__)] +
                              sys.argv[1:], env=env, stdin=subprocess.DEVNULL).returncode
    try:
        harness.make_tap()
    except harness.Skip:
        print("net bench: skipped (no tap)")
        return skipped
    import cases_ipv6
    cases_ipv6.ipv6_on_tap()
    try:
        results = [one_run(sim, image) for _ in range(runs)]
    except harness.Fail as e:
        print("net bench: FAIL: %s" % e)
        return 1
    print("Network path in simulated instructions (P-5064 against the host over a tap; "
          "%d runs, min/median/max)" % runs)
    kb = BYTES / 1024
    for name in NAMES:
        rows = [r[name] for r in results]
        print("net: %s insns/KB %s busy/KB %s sim-ms %s wall-ms %s" % (
            name,
            spread([i / kb for i, _, _ in rows], "%.0f"),
            spread([(i - d) / kb for i, d, _ in rows], "%.0f"),
            spread([i / 100e3 for i, _, _ in rows], "%.1f"),
            spread([w * 1000 for _, _, w in rows], "%.0f")))
    try:
        frames = {row: [frames_run(sim, image, ifname, kind) for _ in range(runs)]
                  for row, ifname, kind in FRAME_ROWS}
    except harness.Fail as e:
        print("net bench: FAIL: %s" % e)
        return 1
    print("Per 1514-byte frame in simulated instructions (%d frames, %d runs, min/median/max)"
          % (FRAMES, runs))
    for what in ("frame_tx", "frame_rx"):
        for row, _, _ in FRAME_ROWS:
            print("net: %s %s insns/frame %s" % (
                what, row, spread([r[what] for r in frames[row]], "%.0f")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
