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
  two_boards   skipped (exit 77): needs the NFS server
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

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

    def __init__(self, d, manifest, extra):
        self.cable = os.path.join(d, "cable")
        self.log = open(os.path.join(d, "nfsserve.log"), "w+")
        self.p = subprocess.Popen(
            [sys.executable, TOOL, "--manifest", manifest, "--export", "/p4032",
             "--frames", self.cable, "--client", "%s=%s" % (MAC, ADDR),
             ] + extra,
            stdout=self.log, stderr=subprocess.STDOUT)
        for _ in range(200):
            if os.path.exists(self.cable) or self.p.poll() is not None:
                break
            time.sleep(0.05)
        if not os.path.exists(self.cable):
            raise Failure("the NFS tool did not start:\n" + self.stop())

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
            self.p.wait(timeout=30)
        self.log.seek(0)
        return self.log.read()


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


def main():
    sim, p4032, p5064, manifest, case = sys.argv[1:6]
    if case == "two_boards":
        print("skipped: the P-5064 must serve the P-4032's root with the NFS server, "
              "which is not in the kernel yet")
        return 77
    try:
        case_boot(sim, {"p4032": p4032, "p5064": p5064}, manifest, case)
    except Failure as e:
        print("FAIL %s: %s" % (case, e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
