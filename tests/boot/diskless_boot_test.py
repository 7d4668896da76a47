#!/usr/bin/env python3
"""Diskless boots: a board with no disk cabled (socket:) to the NFS tool, which answers
its DHCP and serves the P-4032 test root from memory; /sbin/init runs the suite over NFS.

    diskless_boot_test.py SIM P4032_IMAGE P5064_IMAGE MANIFEST CASE

MANIFEST is the P-4032 root's manifest (build/userland/manifest-p4032). Cases:
  p4032        the configured network root, no console input; the transcript against
               golden/diskless_p4032.txt, the capture read by tshark (DHCP with the vendor
               class, GETPORT for MOUNT and NFS, MNT v3, NFS v3 over UDP, nothing
               malformed), and a replay of the journal printing the same transcript
               byte for byte
  p4032_bootp  the tool answers plain BOOTP only: "BOOTP next-server"
  p4032_mntv2  the tool refuses MOUNT version 3: only NFS version 2 calls on the wire
  p4032_askname the ask-name flag: the dialogue, answered "tlp0"
  p5064_nodisk a P-5064 without a disk: its dialogue answered "tlp0" and "nfs"
  p4032_dnsmasq the address from the host's dnsmasq on the tests/net harness's vtap0 (in a
               user and network namespace of this test's own), the root from the tool's
               host front end there; skipped (77) where no tap can be made or dnsmasq is
               not installed
  two_boards   the P-5064 serves the P-4032's root from its disk with nfsserv, both on
               the tool's hub (nfs_two_boards.py); takes FFSIMG FFSCHECK P5064_MANIFEST after
               the case
  leases_two_boards  the same rig: the P-4032 mounts the P-5064's /export/leases with the
               lease protocol, is evicted by the P-5064's local write, vacates and reads the
               new bytes (nfs_two_boards.py); takes FFSIMG P5064_MANIFEST after the case
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
sys.path.insert(0, HERE)
import simrun  # noqa: E402
from boot_test import Failure, expect, golden_pattern, HALT_LEDS  # noqa: E402

TOOL = os.path.join(ROOT, "tools", "nfsserve", "nfsserve.py")
MAC, ADDR, SERVER = "02:00:00:00:00:03", "198.51.100.3", "198.51.100.1"
# The boot, DHCP's settles and the whole suite over NFS; the limit leaves room to grow.
MAX_INSNS = 30_000_000_000
DIALOGUE = {"p4032_askname": "tlp0\n\n\n\nx", "p5064_nodisk": "tlp0\n\nnfs\n\nx"}


def golden(name):
    with open(os.path.join(HERE, "golden", name)) as f:
        return f.read().split("\n")


def same_lines(got_text, want, what, ctx):
    got = got_text.split("\n")
    for i in range(max(len(want), len(got))):
        w = want[i] if i < len(want) else None
        g = got[i] if i < len(got) else None
        expect(w is not None and g is not None and golden_pattern(w).match(g),
               "%s line %d: got %r, want %r" % (what, i + 1, g, w), ctx)


class Tool:
    """The NFS tool on a socket cable of its own, stopped at the end."""

    def __init__(self, d, manifest, extra, frames=True):
        self.cable = os.path.join(d, "cable")
        self.dump = os.path.join(d, "dump.manifest")
        self.log = open(os.path.join(d, "nfsserve.log"), "w+")
        front = ["--frames", self.cable, "--client", "%s=%s" % (MAC, ADDR)] if frames else []
        self.p = subprocess.Popen(
            [sys.executable, TOOL, "--manifest", manifest, "--export", "/p4032",
             "--dump-manifest", self.dump] + front + extra,
            stdout=self.log, stderr=subprocess.STDOUT)
        # A loaded machine may take a while to start the tool (it reads the whole tree).
        for _ in range(1200):
            self.log.seek(0)
            if self.log.read().startswith("nfsserve: serving") or self.p.poll() is not None:
                break
            time.sleep(0.05)
        self.log.seek(0)
        if not self.log.read().startswith("nfsserve: serving"):
            raise Failure("the NFS tool did not start:\n" + self.stop())

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
            self.p.wait(timeout=30)
        self.log.seek(0)
        return self.log.read()


TIMES = re.compile(r"^(\S+ \S+ \S+ \S+ \S+) \S+ \S+ \S+ \S+ (.*)$")


def untimed(line):
    """A checker's manifest line without its four times."""
    m = TIMES.match(line)
    return m.group(1) + " " + m.group(2) if m else line


def expected_tree(manifest):
    """What the tool must hold after the suite: the root as its manifest builds it, in
    the checker's form without times, and the files the suite leaves in /tmp (the root
    suite's golden)."""
    out = {}
    base = os.path.dirname(os.path.abspath(manifest))
    with open(manifest) as f:
        for line in f:
            fl = line.split()
            if not fl or fl[0].startswith("#"):
                continue
            head = "%s %s %04o %s %s %s" % (fl[0], fl[1], int(fl[2], 8), fl[3], fl[4], fl[9])
            if fl[1] == "f":
                src = fl[10] if fl[10].startswith("/") else os.path.join(base, fl[10])
                with open(src, "rb") as s:
                    data = s.read()
                head += " crc=%08x:%d" % (zlib.crc32(data), len(data))
            elif fl[1] in "lbc":
                head += " " + fl[10]
            out[fl[0]] = head	# a later line replaces an earlier one, as in ffsimg
    return sorted(list(out.values()) +
                  [ln for ln in golden("p5064_root_tree.manifest") if ln.startswith("/")])


def check_dump(tool, manifest, ctx):
    """The tool's dumped tree after the halt against the expected listing, line by line."""
    expect(os.path.exists(tool.dump), "the tool wrote no manifest", ctx)
    with open(tool.dump, encoding="latin-1") as f:
        got = sorted(untimed(ln.rstrip("\n")) for ln in f if ln.startswith("/"))
    want = expected_tree(manifest)
    for i in range(max(len(got), len(want))):
        g = got[i] if i < len(got) else None
        w = want[i] if i < len(want) else None
        expect(g == w, "the served tree after the run, line %d: got %r, want %r" % (i + 1, g, w), ctx)


def boot(sim, board, image, options, keys):
    # User space writes through the tty, which ends its lines with CR LF.
    rc, out, err, files = simrun.run(sim, board, image, ["--led-trace", "{leds}"] + options,
                                     MAX_INSNS, keys=keys, files=("leds",), timeout=1200)
    return rc, out.replace("\r\n", "\n"), err, files


def case_boot(sim, images, manifest, case):
    board = "p5064" if case == "p5064_nodisk" else "p4032"
    extra = {"p4032_bootp": ["--bootp"], "p4032_mntv2": ["--refuse", "100005.3"]}.get(case, [])
    with tempfile.TemporaryDirectory() as d:
        tool = Tool(d, manifest, extra)
        cap, journal = os.path.join(d, "cap.pcap"), os.path.join(d, "journal.pcap")
        options = ["--ethaddr", MAC, "--net", "socket:" + tool.cable, "--net", "pcap:" + cap,
                   "--net-record", journal]
        if case == "p4032_askname":
            options += ["--boot-flags", "-n"]
        rc, out, err, files = boot(sim, board, images[board], options, DIALOGUE.get(case, "x"))
        log = tool.stop()
        leds = [t for t in files["leds"].split("\n") if t]
        ctx = (out, leds, err + "\n--- nfsserve ---\n" + log)
        expect(rc == 0 and leds[-2:] == HALT_LEDS, "did not halt (exit status %d)" % rc, ctx)
        want = golden("diskless_p4032.txt")
        if case == "p4032_bootp":
            want = [w.replace("DHCP next-server", "BOOTP next-server") for w in want]
        if case in ("p4032", "p4032_bootp", "p4032_mntv2"):
            same_lines(out, want, "transcript", ctx)
        else:
            # A dialogue first: the lines from DHCP on must all be there.
            lines = out.split("\n")
            for w in want:
                if w.startswith(("nfs_boot: my_addr", "root on 198", "ok ")) or re.match(r"\d+ passed", w):
                    expect(any(golden_pattern(w).match(g) for g in lines), "no line %r" % w, ctx)
            expect(re.search(r"^root device( \(default \w+\))?: tlp0$", out, re.M) is not None,
                   "the dialogue did not take tlp0", ctx)
        m = re.search(r"^(\d+) passed, 0 failed$", out, re.M)
        expect(m is not None, "no clean summary", ctx)
        check_dump(tool, manifest, ctx)
        if shutil.which("tshark"):
            text = subprocess.run(["tshark", "-r", cap, "-V"], capture_output=True,
                                  text=True).stdout
            summary = subprocess.run(["tshark", "-r", cap], capture_output=True, text=True).stdout
            expect("Malformed" not in summary, "malformed frames:\n" + summary, ctx)
            if case == "p4032_bootp":
                expect("DHCP Discover" in summary, "no discover", ctx)
            else:
                for kind in ("DHCP Discover", "DHCP Offer", "DHCP Request", "DHCP ACK"):
                    expect(kind in summary, "no %s in the capture" % kind, ctx)
            expect("Vorlix:vorir:kernel:3.0" in text, "no vendor class", ctx)
            expect("GETPORT Call MOUNT(100005)" in summary and "GETPORT Call NFS(100003)" in summary,
                   "the port lookups are missing", ctx)
            if case == "p4032_mntv2":
                expect(re.search(r"NFS \d+ V3 ", summary) is None, "NFS v3 calls", ctx)
                expect(re.search(r"NFS \d+ V2 ", summary) is not None, "no NFS v2 calls", ctx)
            else:
                expect("V3 MNT Call" in summary, "no MNT v3", ctx)
                expect(re.search(r"NFS \d+ V3 \w+ Call", summary) is not None, "no NFS v3 calls", ctx)
        if case == "p4032":
            # The journal replayed: the same transcript, byte for byte.
            rc2, out2, err2, _ = boot(sim, board, images[board],
                                      ["--ethaddr", MAC, "--net", "replay:" + journal], "x")
            expect(out2 == out, "the replay printed another transcript", (out2, [], err2))
        print("%s programs passed" % m.group(1))


NAMESPACE = "VORLIX_NET_NAMESPACE"
DNSMASQ_ARGS = ["--no-daemon", "--conf-file=/dev/null", "--port=0", "--user=root",
                "--interface=vtap0", "--bind-interfaces",
                "--dhcp-range=198.51.100.3,198.51.100.3,255.255.255.0",
                "--dhcp-option=17,/p4032", "--dhcp-boot=p4032,,198.51.100.1"]


def dnsmasq_case(sim, image, manifest):
    """dnsmasq hands out the address on vtap0; the tool's host front end serves the
    portmapper, the mount daemon and the root. The suite must pass; the served tree
    after the halt is checked as on the cable."""
    sys.path.insert(0, os.path.join(HERE, "..", "net"))
    import harness  # noqa: E402 (the tests/net harness: its tap)
    exe = shutil.which("dnsmasq")
    if exe is None:
        print("skipped: dnsmasq is not installed (tools/setup.sh installs dnsmasq-base)")
        return 77
    try:
        harness.make_tap()
    except harness.Skip as e:
        print("skipped: %s" % e)
        return 77
    with tempfile.TemporaryDirectory() as d:
        dlog = open(os.path.join(d, "dnsmasq.log"), "w+")
        dns = subprocess.Popen([exe] + DNSMASQ_ARGS + [
            "--dhcp-leasefile=" + os.path.join(d, "leases"), "--pid-file=" + os.path.join(d, "pid"),
            "--log-dhcp"], stdout=dlog, stderr=subprocess.STDOUT)
        tool = Tool(d, manifest, ["--host", SERVER], frames=False)
        try:
            cap = os.path.join(d, "cap.pcap")
            rc, out, err, files = boot(sim, "p4032", image, [
                "--ethaddr", MAC, "--net", "tap:" + harness.TAP, "--net", "pcap:" + cap], "x")
        finally:
            log = tool.stop()
            dns.terminate()
            dns.wait(30)
            dlog.seek(0)
            dlines = dlog.read()
            dlog.close()
        leds = [t for t in files["leds"].split("\n") if t]
        ctx = (out, leds, err + "\n--- nfsserve ---\n" + log + "\n--- dnsmasq ---\n" + dlines)
        expect(rc == 0 and leds[-2:] == HALT_LEDS, "did not halt (exit status %d)" % rc, ctx)
        lines = out.split("\n")
        for w in ["nfs_boot: trying DHCP/BOOTP", "nfs_boot: DHCP next-server: 198.51.100.1",
                  "nfs_boot: my_addr=198.51.100.3", "nfs_boot: my_mask=255.255.255.0",
                  "root on 198.51.100.1:/p4032"]:
            expect(w in lines, "no line %r" % w, ctx)
        for w in golden("diskless_p4032.txt"):
            if w.startswith("ok "):
                expect(any(golden_pattern(w).match(g) for g in lines), "no line %r" % w, ctx)
        m = re.search(r"^(\d+) passed, 0 failed$", out, re.M)
        expect(m is not None, "no clean summary", ctx)
        expect("DHCPACK(vtap0) 198.51.100.3 " + MAC in dlines, "dnsmasq did not acknowledge "
               "198.51.100.3 for the board", ctx)
        check_dump(tool, manifest, ctx)
        print("%s programs passed" % m.group(1))
    return 0


def in_namespace(argv):
    """This script again in a user and network namespace of its own: its status, or None
    where none can be made."""
    unshare = shutil.which("unshare")
    if unshare is None or subprocess.run([unshare, "-rn", "true"],
                                         capture_output=True).returncode != 0:
        return None
    env = dict(os.environ, **{NAMESPACE: "1"})
    return subprocess.run([unshare, "-rn", sys.executable, os.path.abspath(__file__)] + argv,
                          env=env, stdin=subprocess.DEVNULL).returncode


def main():
    sim, p4032, p5064, manifest, case = sys.argv[1:6]
    if case == "p4032_dnsmasq":
        if os.environ.get(NAMESPACE) != "1":
            rc = in_namespace(sys.argv[1:])
            if rc is None:
                print("skipped: no network namespace could be made here (unshare -rn)")
                return 77
            return rc
        try:
            return dnsmasq_case(sim, p4032, manifest)
        except Failure as e:
            print("FAIL %s: %s" % (case, e))
            return 1
    if case == "two_boards":
        # ... two_boards FFSIMG FFSCHECK P5064_MANIFEST
        import nfs_two_boards  # noqa: E402
        ffsimg, ffscheck, p5064_manifest = sys.argv[6:9]
        try:
            nfs_two_boards.case_two_boards(sim, p4032, p5064, ffsimg, ffscheck, p5064_manifest,
                                           manifest, TOOL, expected_tree, untimed)
        except Failure as e:
            print("FAIL %s: %s" % (case, e))
            return 1
        return 0
    if case == "leases_two_boards":
        # ... leases_two_boards FFSIMG P5064_MANIFEST
        import nfs_two_boards  # noqa: E402
        ffsimg, p5064_manifest = sys.argv[6:8]
        try:
            nfs_two_boards.case_leases_two_boards(sim, p4032, p5064, ffsimg, p5064_manifest,
                                                  manifest, TOOL)
        except Failure as e:
            print("FAIL %s: %s" % (case, e))
            return 1
        return 0
    try:
        case_boot(sim, {"p4032": p4032, "p5064": p5064}, manifest, case)
    except Failure as e:
        print("FAIL %s: %s" % (case, e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
