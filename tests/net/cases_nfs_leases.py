"""NFS leases on one board: the suite's nfsserv exports /export, the board mounts it over
127.0.0.1 with the lease protocol and runs nqclientd for the mount; nqclientd's eviction
round reads a file through the mount (a read lease), writes it locally (the server's own
write evicts the mount) and must read the new bytes through the mount. Kerberos on one board: the same export,
served by the authenticator's daemons, mounted with Kerberos credentials; the mount's
authenticator hands the kernel a test ticket the case writes to a file, the server's
checks it and serves the calls as the user it names; a mount whose ticket the server does
not know gets EAUTH. cases.py registers them."""
import os
import re
import struct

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


KERB_UID = 1234
KERB_PROGRAMS = ["nfsserv /export root kerb", "kerbauth server /etc/nfs.ticket %d 100 2" % KERB_UID,
                 # The mount's authenticator first: mount(2) already waits for it.
                 "kerbauth client /mnt /etc/nfs.ticket 0", "nfsmnt v3 lo kerb /export",
                 "kerbauth check /mnt/kfile /export/kfile %d" % KERB_UID, "nfsmnt umount",
                 "kerbauth client /mnt /etc/other.ticket 0", "nfsmnt v3 lo kerb /export",
                 "kerbauth refused /mnt/kfile", "nfsmnt umount"]


def ticket():
    """A test ticket: 16 bytes of verifier (first word 0, the full-name kind), then the
    authenticator: the kind 0, the ticket's length (32), the ticket and one word more.
    Random, so that nothing of it can be built in."""
    return bytes(4) + os.urandom(12) + bytes(4) + struct.pack(">I", 32) + os.urandom(36)


def kerberos_loopback_case(ctx):
    good, other = ticket(), ticket()
    # The ticket's user, not the caller, makes the file.
    files = {"/export": (None, "0777"), "/etc/nfs.ticket": (good, "0600"),
             "/etc/other.ticket": (other, "0600")}
    boot = ctx.start(KERB_PROGRAMS, files, "none", max_insns=INSNS)
    lines = boot.finish(TIMEOUT)
    harness.suite_report(lines, KERB_PROGRAMS)
    failures = []
    if "kerbauth: /export/kfile belongs to user %d" % KERB_UID not in lines:
        failures.append("the file written under the ticket is not user %d's" % KERB_UID)
    if "kerbauth: ticket accepted as user %d" % KERB_UID not in lines:
        failures.append("the server's authenticator accepted no ticket")
    if "kerbauth: ticket refused" not in lines:
        failures.append("the server's authenticator refused no ticket")
    if "kerbauth: /mnt/kfile: errno 80" not in lines:
        failures.append("the refused ticket did not end the call with EAUTH")
    text = "\n".join(lines)
    for t in (good, other):
        for form in (t[4:16].hex(), t[24:].hex(), t[24:].decode("latin-1")):
            if form in text or form.upper() in text:
                failures.append("a ticket was printed")
    if failures:
        raise Fail("; ".join(failures))


CASES = {"nfs_leases_loopback": (leases_loopback_case, False),
         "nfs_kerberos_loopback": (kerberos_loopback_case, False)}
