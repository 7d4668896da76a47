"""NFS leases on one board: the suite's nfsserv exports /export, the board mounts it over
127.0.0.1 with the lease protocol and runs nqclientd for the mount; nqclientd's eviction
round reads a file through the mount (a read lease), writes it locally (the server's own
write evicts the mount) and must read the new bytes through the mount. cases.py registers
it."""
import re

import harness
from harness import Fail

PROGRAMS = ["nfsserv /export root", "nfsmnt v3 lo nq keep /export", "nqclientd /mnt",
            "nqclientd lease /mnt/leased /export/leased", "nfsmnt umount"]
# The first calls wait out the server's start-up grace.
INSNS = 60_000_000_000
TIMEOUT = 1500


def leases_loopback_case(ctx):
    boot = ctx.start(PROGRAMS, {"/export": None}, "none", max_insns=INSNS)
    lines = boot.finish(TIMEOUT)
    harness.suite_report(lines, PROGRAMS)
    failures = []
    if "nqclientd: /mnt" not in lines:
        failures.append("nqclientd did not start for /mnt")
    counts = [re.match(r"^nqclientd: leases (\d+) maxleases (\d+) getleases (\d+)$", ln)
              for ln in lines]
    counts = [m for m in counts if m]
    if len(counts) != 1:
        failures.append("no lease counts line")
    else:
        leases, most, got = (int(g) for g in counts[0].groups())
        # The mount's root and the file are leased; the round asked at least for the file.
        if leases < 1 or most < leases or got < 1:
            failures.append("lease counts leases %d maxleases %d getleases %d" % (leases, most, got))
    if any(ln.startswith("nqclientd: /mnt/leased holds ") for ln in lines):
        failures.append("the mount read stale bytes after the eviction")
    if failures:
        raise Fail("; ".join(failures))


CASES = {"nfs_leases_loopback": (leases_loopback_case, False)}
