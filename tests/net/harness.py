#!/usr/bin/env python3
"""The board on a real cable: one case of tests/net/cases.py.

    harness.py CASE --sim SIM --kernel IMAGE --manifest MANIFEST --ffsimg FFSIMG
               [--disklabel DISKLABEL.PY] [--bpf-runner RUNNER]

The harness re-runs itself under `unshare -rn` (a user and network namespace of its
own: nothing it makes is seen outside, and nothing outside reaches it). A case over the
tap makes vtap0 there, with 198.51.100.1/24 and IPv6 off; where the tun device cannot be
opened (it is mode 0600: only root can) the case is skipped, status 77, with the reason
("open: Permission denied"). The case's host peers start, then the P-5064 boots a copy of
the test root whose /etc/tests lists the case's programs, with --deterministic, --net
tap:vtap0 (or socket:PATH) and --net pcap:CAP and no console input; the simulator is
stopped at the halt's prompt. The suite's report lines are checked, then the case's own
checks, the capture read with tshark among them.

Exit status: 0 passed, 1 failed ("FAIL: ..."), 77 skipped ("SKIP: ...").
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pystack  # noqa: E402

SKIP = 77
TAP = "vtap0"
HOST_CIDR = "198.51.100.1/24"
IN_NAMESPACE = "VORLIX_NET_NAMESPACE"
# A case's boot, suite and halt take well under a billion instructions; the limit only
# stops a board that never halts.
MAX_INSNS = 6_000_000_000
BOOT_TIMEOUT = 120
HALT_PROMPT = "Please press any key to return to the monitor."


class Skip(Exception):
    pass


class Fail(Exception):
    pass


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=60, **kw)


# ---- The namespace and the tap ----

def enter_namespace(argv):
    """Runs this script again inside a user and network namespace; its status."""
    unshare = shutil.which("unshare")
    if unshare is None:
        return None
    probe = run([unshare, "-rn", "true"])
    if probe.returncode != 0:
        return None
    env = dict(os.environ, **{IN_NAMESPACE: "1"})
    return subprocess.run([unshare, "-rn", sys.executable, os.path.abspath(__file__)] + argv,
                          env=env, stdin=subprocess.DEVNULL).returncode


def write_proc(path, value):
    try:
        with open(path, "w") as f:
            f.write(value)
    except OSError:
        pass


def make_tap(mtu=None):
    """vtap0 with 02:00:00:00:00:02 and 198.51.100.1/24, up, IPv6 off; Skip when the tun
    device cannot be opened.
    mtu: a larger one, for a peer that writes oversize frames through the tap."""
    if os.environ.get(IN_NAMESPACE) != "1":
        raise Skip("no network namespace could be made here (unshare -rn)")
    # Off before the tap exists, so that it never gets an IPv6 address to chatter from.
    for conf in ("all", "default"):
        write_proc("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % conf, "1")
    made = run(["ip", "tuntap", "add", "dev", TAP, "mode", "tap"])
    if made.returncode != 0:
        why = made.stderr.strip().splitlines()[-1] if made.stderr.strip() else "status %d" % made.returncode
        if "Permission denied" in why or "Operation not permitted" in why:
            raise Skip(why)
        raise Fail("ip tuntap add dev %s mode tap: %s" % (TAP, why))
    write_proc("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % TAP, "1")
    # The host's side of the tap is the peer of the wire programs' control frames.
    cmds = [["ip", "link", "set", "lo", "up"],
            ["ip", "link", "set", TAP, "address", pystack.mac_text(pystack.PEER_MAC)],
            ["ip", "addr", "add", HOST_CIDR, "dev", TAP]]
    if mtu is not None:
        cmds.append(["ip", "link", "set", TAP, "mtu", str(mtu)])
    for cmd in cmds + [["ip", "link", "set", TAP, "up"]]:
        r = run(cmd)
        if r.returncode != 0:
            raise Fail("%s: %s" % (" ".join(cmd), r.stderr.strip()))


# ---- The test root ----

def manifest_line(path, src, mode="0644"):
    return "%s f %s 0 0 1700000000.0 1700000000.0 1700000000.0 1700000000.0 0x0 %s\n" % (path, mode, src)


def build_root(args, work, programs, files):
    """A copy of the test root whose /etc/tests lists programs; files: path -> bytes
    (None: a directory; a pair: either of them and its mode)."""
    tests = os.path.join(work, "tests")
    with open(tests, "w") as f:
        f.write("# The programs of one tests/net case.\n")
        f.write("".join(p + "\n" for p in programs))
    lines = []
    with open(args.manifest) as f:
        for line in f:
            if line.startswith("/etc/tests "):
                line = manifest_line("/etc/tests", tests)
            lines.append(line)
    for i, (path, data) in enumerate(sorted(files.items())):
        mode = None
        if isinstance(data, tuple):
            data, mode = data
        if data is None:
            lines.append("%s d %s 0 0 1700000000.0 1700000000.0 1700000000.0 1700000000.0 0x0\n"
                         % (path, mode or "0755"))
            continue
        src = os.path.join(work, "file%d" % i)
        with open(src, "wb") as f:
            f.write(data)
        lines.append(manifest_line(path, src, mode or "0644"))
    manifest = os.path.join(work, "manifest")
    with open(manifest, "w") as f:
        f.writelines(lines)
    image = os.path.join(work, "root.img")
    r = run([args.ffsimg, "--manifest", manifest, "--size", "32m", "--time", "1700000000",
             "--seed", "1", image])
    if r.returncode != 0:
        raise Fail("ffsimg: " + (r.stderr.strip() or r.stdout.strip()))
    # The wd driver's label, as the test root has it: partition a the whole disk.
    if args.disklabel:
        r = run([sys.executable, args.disklabel, "write", image, "--secperunit", "65536",
                 "--part", "0:65536:7", "--part", "0:0:0", "--part", "0:65536:0",
                 "--part", "0:65536:0"])
        if r.returncode != 0:
            raise Fail("disklabel: " + r.stderr.strip())
    return image


# ---- The boot ----

class Boot:
    """The simulator on the case's root, its console collected line by line."""

    def __init__(self, args, image, net, capture, extra=(), max_insns=MAX_INSNS):
        self.capture = capture
        self.image = image
        cmd = [args.sim, "--board", "p5064", "--deterministic", "--quiet",
               "--max-insns", str(max_insns), "--disk", "0:0=" + image,
               "--ethaddr", pystack.mac_text(pystack.BOARD_MAC),
               *self.cable(net, capture), *extra, args.kernel]
        self.lines = []
        self.cond = threading.Condition()
        self.done = False
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    @staticmethod
    def cable(net, capture):
        # An unplugged cable ("none") takes no capture.
        return ["--net", net] + ([] if net == "none" else ["--net", "pcap:" + capture])

    def _read(self):
        start = time.monotonic()
        for raw in self.proc.stdout:
            line = raw.decode("latin-1").replace("\r", "").rstrip("\n")
            if os.environ.get("VORLIX_NET_TIMES"):
                sys.stderr.write("%7.2f %s\n" % (time.monotonic() - start, line))
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()
            # Halted: nothing more will come until a key nobody presses.
            if line == HALT_PROMPT:
                self.proc.kill()
        with self.cond:
            self.done = True
            self.cond.notify_all()

    def wait_for(self, pattern, timeout=BOOT_TIMEOUT):
        """The first console line matching pattern (a match object), or Fail."""
        rx = re.compile(pattern)
        end = time.monotonic() + timeout
        seen = 0
        with self.cond:
            while True:
                for line in self.lines[seen:]:
                    m = rx.search(line)
                    if m:
                        return m
                seen = len(self.lines)
                if self.done:
                    raise Fail("the board halted without printing /%s/" % pattern)
                left = end - time.monotonic()
                if left <= 0:
                    raise Fail("nothing like /%s/ on the console within %d s" % (pattern, timeout))
                self.cond.wait(left)

    def finish(self, timeout=BOOT_TIMEOUT):
        """Waits for the halt: the console transcript."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            self.reader.join(5)
            raise Fail("the board did not halt within %d s" % timeout)
        self.reader.join(10)
        err = self.proc.stderr.read().decode("latin-1")
        if err.strip():
            sys.stderr.write(err)
        return list(self.lines)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def suite_report(lines, programs, may_skip=()):
    """The runner's lines (one per program, named by its first word): a dict entry ->
    ("ok"|"skip", reason); Fail on a failure, a missing line or a skip of an entry that
    may not skip."""
    got = {}
    for line in lines:
        m = re.match(r"^(ok|not ok) (\d+) - (\S+)(?: \((?:exit|signal) \d+\))?(?: # skip (.*))?$", line)
        if not m or not 1 <= int(m.group(2)) <= len(programs):
            continue
        entry = programs[int(m.group(2)) - 1]
        if entry.split()[0] == m.group(3):
            kind = "skip" if m.group(4) is not None else m.group(1)
            got[entry] = (kind, m.group(4) or "")
    for p in programs:
        if p not in got:
            raise Fail("no report line for %r" % p)
        kind, why = got[p]
        if kind == "not ok":
            raise Fail("%r failed" % p)
        if kind == "skip" and p not in may_skip:
            raise Fail("%r skipped: %s" % (p, why))
    want = len(programs) - sum(1 for p in programs if got[p][0] == "skip")
    if not any(re.match(r"^%d passed, 0 failed$" % want, line) for line in lines):
        raise Fail("no \"%d passed, 0 failed\"" % want)
    return got


# ---- The capture ----

def tshark(capture, fields, display_filter=None, options=()):
    """Rows of the named fields, one per frame (tab-separated fields split)."""
    exe = shutil.which("tshark")
    if exe is None:
        raise Skip("tshark is not installed (tools/setup.sh installs it)")
    cmd = [exe, "-r", capture, "-T", "fields", *options]
    for f in fields:
        cmd += ["-e", f]
    if display_filter:
        cmd += ["-Y", display_filter]
    # tshark wants a home for its settings; the namespace's root has none of its own.
    env = dict(os.environ, HOME=os.path.dirname(capture))
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=120, env=env)
    if r.returncode != 0:
        raise Fail("tshark -r: " + r.stderr.strip()[-400:])
    return [line.split("\t") for line in r.stdout.splitlines() if line.strip()]


def read_pcap(path):
    """The capture's frames (bytes), in order: the simulator's classic format."""
    import struct
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        raise Fail("the capture file is empty")
    out, off = [], 24
    while off + 16 <= len(data):
        caplen = struct.unpack_from("<I", data, off + 8)[0]
        out.append(data[off + 16:off + 16 + caplen])
        off += 16 + caplen
    return out


# ---- The peers ----

class Peer(threading.Thread):
    """A host peer's script in a thread; its failure is raised again by result()."""

    def __init__(self, fn, *a):
        super().__init__(daemon=True)
        self.fn, self.a, self.error = fn, a, None
        self.start()

    def run(self):
        try:
            self.fn(*self.a)
        except Exception as e:  # noqa: BLE001 (reported by result)
            self.error = e

    def result(self, timeout=BOOT_TIMEOUT):
        self.join(timeout)
        if self.is_alive():
            raise Fail("the host peer did not finish")
        if self.error is not None:
            raise Fail("host peer: %s" % self.error)


def conclude(boot, peer, programs, may_skip=()):
    """The halt, then the suite's report and the peer's result: (lines, report). A peer
    still waiting for a board that skipped or failed is not waited for long."""
    lines = boot.finish()
    peer.join(10)
    try:
        report = suite_report(lines, programs, may_skip)
    except Fail as e:
        if peer.error is not None:
            raise Fail("%s; host peer: %s" % (e, peer.error))
        raise
    peer.result(10)
    return lines, report


class Context:
    """What a case gets: its scratch directory, the namespace's tap, roots and boots."""

    def __init__(self, args, work):
        self.args, self.work = args, work
        self.capture = os.path.join(work, "wire.pcap")
        self.boot = None

    def tap(self, mtu=None):
        make_tap(mtu)
        return "tap:" + TAP

    def socket_path(self):
        return os.path.join(self.work, "wire.sock")

    def start(self, programs, files=None, net=None, extra=(), max_insns=MAX_INSNS):
        image = build_root(self.args, self.work, programs, files or {})
        self.boot = Boot(self.args, image, net, self.capture, extra, max_insns)
        return self.boot


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("--sim", required=True)
    p.add_argument("--kernel", required=True)
    p.add_argument("--manifest", required=True)
    p.add_argument("--ffsimg", required=True)
    p.add_argument("--disklabel")
    p.add_argument("--bpf-runner")
    p.add_argument("--ffscheck", help="the checker, for cases that judge the image after the halt")
    p.add_argument("--keep", help="copy the capture and transcript here")
    args = p.parse_args()
    # The cases import this module by name: let them find this one, not a second copy.
    sys.modules.setdefault("harness", sys.modules[__name__])
    import cases
    if args.case not in cases.CASES:
        print("FAIL: no case %r (cases: %s)" % (args.case, ", ".join(sorted(cases.CASES))))
        return 1
    if os.environ.get(IN_NAMESPACE) != "1":
        rc = enter_namespace(sys.argv[1:])
        if rc is not None:
            return rc
        if cases.CASES[args.case].needs_tap:
            print("SKIP: no network namespace could be made here (unshare -rn)")
            return SKIP
        # The socket: cable needs no namespace.
    if os.environ.get(IN_NAMESPACE) == "1":
        # A Unix datagram socket queues 10 datagrams by default: the simulator, which
        # never waits, would lose a burst of frames on the socket: cable. Read when a
        # socket is made, so before any is.
        write_proc("/proc/sys/net/unix/max_dgram_qlen", "1024")
    with tempfile.TemporaryDirectory(prefix="vorlix-net-") as work:
        ctx = Context(args, work)
        try:
            cases.CASES[args.case].run(ctx)
            status, text = 0, "ok %s" % args.case
        except Skip as e:
            status, text = SKIP, "SKIP: %s" % e
        except (Fail, pystack.Fail) as e:
            status, text = 1, "FAIL: %s" % e
        except Exception as e:  # noqa: BLE001 (a fault of the harness is a failure too)
            import traceback
            traceback.print_exc()
            status, text = 1, "FAIL: %s: %s" % (type(e).__name__, e)
        finally:
            if ctx.boot is not None:
                ctx.boot.kill()
                sys.stdout.write("".join(line + "\n" for line in ctx.boot.lines))
            if args.keep:
                os.makedirs(args.keep, exist_ok=True)
                if os.path.exists(ctx.capture):
                    shutil.copy(ctx.capture, args.keep)
        print(text)
        return status


if __name__ == "__main__":
    sys.exit(main())
