"""Two boards on the NFS tool's hub: the P-5064 boots from its disk, whose image also holds
the P-4032 test root under /export/p4032, and serves it with the suite's nfsserv; the
P-4032 boots diskless from it (the hub answers its DHCP naming 198.51.100.2 and
/export/p4032), runs its suite and writes /done last, which ends the P-5064's wait.
The hub duplicates every 50th frame and drops every 70th: the client retransmits and the
server's request cache answers the duplicates. The lease case runs on the same rig: the
P-4032 mounts the P-5064's /export/leases with the lease protocol and is evicted by the
P-5064's local write. diskless_boot_test.py runs both."""
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
from boot_test import Failure, expect  # noqa: E402

EXPORT = "/export/p4032"
SERVER_MAC, CLIENT_MAC = "02:00:00:00:00:01", "02:00:00:00:00:03"
SERVER_PROGRAMS = ["netcfg", "nfsserv %s root" % EXPORT, "nfsserv wait %s/done" % EXPORT]
# Room for both roots and what the P-4032's suite leaves: 64 MB, partition a the disk.
SECTORS = 131072
MAX_INSNS = 60_000_000_000
TIMEOUT = 2400
STAMP = "1700000000.0 1700000000.0 1700000000.0 1700000000.0"


def run_board(cmd, out, done, who):
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    done["proc"] = p
    start = time.monotonic()
    for raw in p.stdout:
        line = raw.decode("latin-1").replace("\r", "").rstrip("\n")
        out.append(line)
        if os.environ.get("VORLIX_NET_TIMES"):
            sys.stderr.write("%7.2f %s %s\n" % (time.monotonic() - start, who, line))
        # Halted: the monitor waits for a key nobody presses.
        if line.startswith("Please press any key"):
            p.kill()
    p.wait()


def moved(line, prefix):
    """A manifest line with its path moved below prefix ("/" becomes the prefix itself)."""
    path, rest = line.split(" ", 1)
    return ("%s %s" % (prefix if path == "/" else prefix + path, rest))


def write_manifests(d, p5064_manifest, p4032_manifest, server_programs=SERVER_PROGRAMS,
                    client_programs=None, disk_extra=()):
    """The P-5064's disk: its own root running server_programs, /export, and the P-4032
    root below /export/p4032 whose list is client_programs, or by default its suite
    followed by "nfsserv mark /done"; disk_extra are more lines of the disk's manifest.
    Returns the disk manifest and the P-4032 manifest as served (for the expected tree)."""
    server_tests = os.path.join(d, "tests-server")
    with open(server_tests, "w") as f:
        f.write("# The serving board of the two-board case.\n" + "".join(p + "\n" for p in server_programs))
    client = []
    client_tests = os.path.join(d, "tests-client")
    with open(p4032_manifest) as f:
        for line in f:
            fl = line.split()
            if fl and fl[0] == "/etc/tests":
                if client_programs is None:
                    with open(fl[10]) as t:
                        text = t.read() + "nfsserv mark /done\n"
                else:
                    text = "".join(p + "\n" for p in client_programs)
                with open(client_tests, "w") as t:
                    t.write(text)
                line = " ".join(fl[:10] + [client_tests]) + "\n"
            client.append(line)
    client_manifest = os.path.join(d, "manifest-client")
    with open(client_manifest, "w") as f:
        f.writelines(client)
    disk = []
    with open(p5064_manifest) as f:
        for line in f:
            fl = line.split()
            if fl and fl[0] == "/etc/tests":
                line = " ".join(fl[:10] + [server_tests]) + "\n"
            disk.append(line)
    disk.append("/export d 0755 0 0 %s 0x0\n" % STAMP)
    disk += [moved(ln, EXPORT) for ln in client if ln.strip() and not ln.startswith("#")]
    disk += list(disk_extra)
    disk_manifest = os.path.join(d, "manifest-disk")
    with open(disk_manifest, "w") as f:
        f.writelines(disk)
    return disk_manifest, client_manifest


def make_disk(d, ffsimg, disk_manifest):
    """The P-5064's labelled disk image from disk_manifest."""
    image = os.path.join(d, "disk.img")
    r = subprocess.run([ffsimg, "--manifest", disk_manifest, "--size", "64m", "--time",
                        "1700000000", "--seed", "1", image], capture_output=True, text=True)
    expect(r.returncode == 0, "ffsimg: %s" % (r.stderr or r.stdout), ("", [], ""))
    label = os.path.join(HERE, "..", "common", "disklabel.py")
    r = subprocess.run([sys.executable, label, "write", image, "--secperunit", str(SECTORS),
                        "--part", "0:%d:7" % SECTORS, "--part", "0:0:0", "--part",
                        "0:%d:0" % SECTORS, "--part", "0:%d:0" % SECTORS],
                       capture_output=True, text=True)
    expect(r.returncode == 0, "disklabel: %s" % r.stderr, ("", [], ""))
    return image


def run_rig(d, sim, p4032, p5064, image, tool, hub_extra, client_extra, max_insns=MAX_INSNS):
    """The hub, the P-5064 on the disk image and, once it serves, the diskless P-4032,
    until both halt. Returns the P-5064's and the P-4032's console lines, the hub's log
    and the failure context."""
    a, b = os.path.join(d, "server.cable"), os.path.join(d, "client.cable")
    log = open(os.path.join(d, "hub.log"), "w+")
    hub = subprocess.Popen([sys.executable, tool, "--hub", a, b, "--next-server", "198.51.100.2",
                            "--root-path", EXPORT, "--client", "%s=198.51.100.3" % CLIENT_MAC,
                            "--verbose"] + hub_extra,
                           stdout=log, stderr=subprocess.STDOUT)
    server, client = [], []
    sdone, cdone = {}, {}
    threads = []
    try:
        end = time.monotonic() + 30
        while not (os.path.exists(a) and os.path.exists(b)):
            expect(hub.poll() is None and time.monotonic() < end, "the hub did not start",
                   ("", [], ""))
            time.sleep(0.05)
        base = [sim, "--deterministic", "--quiet", "--max-insns", str(max_insns)]
        t = threading.Thread(target=run_board, args=(
            base + ["--board", "p5064", "--disk", "0:0=" + image, "--ethaddr", SERVER_MAC,
                    "--net", "socket:" + a, p5064], server, sdone, "P-5064"), daemon=True)
        t.start()
        threads.append(t)
        end = time.monotonic() + 600
        while not any(ln.startswith("nfsserv: serving ") for ln in server):
            expect(t.is_alive() and time.monotonic() < end,
                   "the P-5064 did not start serving", ("\n".join(server), [], ""))
            time.sleep(0.2)
        t = threading.Thread(target=run_board, args=(
            base + ["--board", "p4032", "--ethaddr", CLIENT_MAC, "--net", "socket:" + b] +
            client_extra + [p4032], client, cdone, "P-4032"), daemon=True)
        t.start()
        threads.append(t)
        end = time.monotonic() + TIMEOUT
        for t in threads:
            t.join(max(1, end - time.monotonic()))
    finally:
        for done in (sdone, cdone):
            p = done.get("proc")
            if p is not None and p.poll() is None:
                p.kill()
        hub.terminate()
        hub.wait(30)
        log.seek(0)
        hublog = log.read()
        log.close()
    ctx = ("--- P-5064 ---\n" + "\n".join(server) + "\n--- P-4032 ---\n" + "\n".join(client),
           [], "--- hub ---\n" + hublog[-1500:])
    expect(all(not t.is_alive() for t in threads), "the boards did not both halt", ctx)
    for who, lines in (("P-5064", server), ("P-4032", client)):
        expect(any(re.match(r"^\d+ passed, 0 failed$", ln) for ln in lines),
               "the %s's suite did not pass" % who, ctx)
        expect(not any(ln.startswith("not ok ") for ln in lines), "a program of the %s failed" % who, ctx)
    return server, client, hublog, ctx


def case_two_boards(sim, p4032, p5064, ffsimg, ffscheck, p5064_manifest, p4032_manifest, tool,
                    expected_tree, untimed):
    with tempfile.TemporaryDirectory() as d:
        disk_manifest, client_manifest = write_manifests(d, p5064_manifest, p4032_manifest)
        image = make_disk(d, ffsimg, disk_manifest)
        server, client, hublog, ctx = run_rig(d, sim, p4032, p5064, image, tool,
                                              ["--dup-every", "50", "--drop-every", "70"], [])
        # The hub's losses and doubles happened: the suites passed through them.
        expect(re.search(r"hub: frame \d+ dropped", hublog) is not None and
               re.search(r"hub: frame \d+ sent twice", hublog) is not None,
               "the hub lost or doubled no frame", ctx)
        for want in ("nfs_boot: DHCP next-server: 198.51.100.2", "root on 198.51.100.2:%s" % EXPORT):
            expect(want in client, "the P-4032 printed no %r" % want, ctx)
        r = subprocess.run([ffscheck, image], capture_output=True, text=True, timeout=300)
        report = (r.stdout + r.stderr).strip()
        expect(r.returncode == 0 and report.endswith(": clean"),
               "the P-5064's image is not clean after both halts: " + report[-600:], ctx)
        r = subprocess.run([ffscheck, "--manifest", "-", image], capture_output=True, text=True,
                           timeout=300)
        got = sorted(untimed(ln) for ln in r.stdout.split("\n") if ln.startswith(EXPORT + "/") or ln.startswith(EXPORT + " "))
        want = sorted([moved(ln, EXPORT) for ln in expected_tree(client_manifest)] +
                      ["%s/done f 0644 0 0 0x0 crc=00000000:0" % EXPORT])
        for i in range(max(len(got), len(want))):
            g = got[i] if i < len(got) else None
            w = want[i] if i < len(want) else None
            expect(g == w, "the P-4032's tree on the P-5064's disk, line %d: got %r, want %r"
                   % (i + 1, g, w), ctx)
        print("both suites passed")


# ---- Leases across the boards ----

LEASED = "/export/leases/leased"
LEASE_SERVER = ["netcfg", "nfsserv /export root",
                # The P-4032 holds a read lease: the local write evicts it.
                "nfsserv wait %s/leases.read" % EXPORT, "nqclientd put %s second" % LEASED,
                "nfsserv mark %s/leases.written" % EXPORT, "nqclientd counts",
                "nfsserv wait %s/done" % EXPORT]
# The file stays open across the write: a node let go gives its lease up unannounced.
LEASE_CLIENT = ["nfsmnt v3 at=198.51.100.2 nq keep /export/leases", "nqclientd /mnt",
                "nqclientd hold /mnt/leased /leases.read /leases.written",
                "nqclientd expect /mnt/leased second", "nfsmnt umount", "nfsserv mark /done"]
NQNFS_PROG, NQNFSPROC_VACATED, NQNFSPROC_EVICTED = 300105, 23, 24
CLIENT_IP, SERVER_IP = bytes([198, 51, 100, 3]), bytes([198, 51, 100, 2])


def lease_calls(frames):
    """The lease program's calls on UDP in frame order: (procedure, source, destination)."""
    import struct
    out = []
    for f in frames:
        if len(f) < 34 or f[12:14] != b"\x08\x00" or f[23] != 17:
            continue
        ihl = (f[14] & 0xf) * 4
        # Only a first fragment carries the UDP header and the call header.
        if struct.unpack_from(">H", f, 20)[0] & 0x1fff:
            continue
        rpc = f[14 + ihl + 8:]
        if len(rpc) < 24:
            continue
        xid, kind, vers, prog, _, proc = struct.unpack_from(">6I", rpc)
        if kind == 0 and vers == 2 and prog == NQNFS_PROG:
            out.append((proc, f[26:30], f[30:34]))
    return out


def case_leases_two_boards(sim, p4032, p5064, ffsimg, p5064_manifest, p4032_manifest, tool):
    """The P-4032 mounts the P-5064's /export/leases with the lease protocol and reads a
    file (a read lease); the P-5064 then writes it locally: the P-4032 is evicted, gives
    the lease up (VACATED on its cable after the EVICTED) and reads the new bytes. The
    P-5064's nfsstats words 79-81 show the leases."""
    sys.path.insert(0, os.path.join(HERE, "..", "net"))
    import harness  # noqa: E402 (its capture reader)
    with tempfile.TemporaryDirectory() as d:
        text = os.path.join(d, "leased")
        with open(text, "w") as f:
            f.write("the first bytes\n")
        extra = ["/export/leases d 0777 0 0 %s 0x0\n" % STAMP,
                 "%s f 0666 0 0 %s 0x0 %s\n" % (LEASED, STAMP, text)]
        disk_manifest, _ = write_manifests(d, p5064_manifest, p4032_manifest, LEASE_SERVER,
                                           LEASE_CLIENT, extra)
        image = make_disk(d, ffsimg, disk_manifest)
        cap = os.path.join(d, "client.pcap")
        server, client, hublog, ctx = run_rig(d, sim, p4032, p5064, image, tool, [],
                                              ["--net", "pcap:" + cap])
        expect("nqclientd: /mnt" in client, "the P-4032's lease daemon did not start", ctx)
        expect(not any(ln.startswith("nqclientd: /mnt/leased holds ") for ln in client),
               "the P-4032 read stale bytes", ctx)
        calls = lease_calls(harness.read_pcap(cap))
        evicted = [i for i, c in enumerate(calls)
                   if c == (NQNFSPROC_EVICTED, SERVER_IP, CLIENT_IP)]
        expect(evicted, "no EVICTED from the P-5064 reached the P-4032", ctx)
        vacated = [i for i, c in enumerate(calls)
                   if c == (NQNFSPROC_VACATED, CLIENT_IP, SERVER_IP) and i > evicted[0]]
        expect(vacated, "the P-4032 sent no VACATED after its eviction; lease calls on its "
               "cable: %s" % ", ".join("%d %s>%s" % (c[0], c[1][3], c[2][3]) for c in calls), ctx)
        counts = [re.match(r"^nqclientd: leases (\d+) maxleases (\d+) getleases (\d+)$", ln)
                  for ln in server]
        counts = [m for m in counts if m]
        expect(len(counts) == 1, "the P-5064 printed no lease counts", ctx)
        leases, most, got = (int(g) for g in counts[0].groups())
        # The mount's root and the file hold leases from the P-4032; it asked at least
        # for the file once before and once after the eviction.
        expect(1 <= leases <= most and got >= 2,
               "lease counts: leases %d maxleases %d getleases %d" % (leases, most, got), ctx)
        print("leases across the boards: evicted, vacated, %d in force, %d requests" % (leases, got))
