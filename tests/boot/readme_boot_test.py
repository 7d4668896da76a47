#!/usr/bin/env python3
"""The README's command as typed, tools/boot-p5064.sh, with nothing typed after it: the
build (nothing left to do in a built tree), then the P-5064 on the test root, which must
run the suite to its summary and reach the halt's prompt without asking anything. The
instruction limit stands in for the user who never presses the key. With p4032 the
README's other command, tools/boot-p4032.sh --diskless: the P-4032 over NFS, the same way.

    readme_boot_test.py ROOT BUILD_DIR [p4032]
"""
import os
import re
import subprocess
import sys

# The suite takes under 4.5 billion instructions; the halt then waits for its key. Over
# NFS, with DHCP's settles, the P-4032 takes far more.
MAX_INSNS = {"p5064": 8_000_000_000, "p4032": 30_000_000_000}
COMMAND = {"p5064": ["tools/boot-p5064.sh"], "p4032": ["tools/boot-p4032.sh", "--diskless"]}


def main():
    root, build = sys.argv[1:3]
    board = sys.argv[3] if len(sys.argv) > 3 else "p5064"
    cmd = COMMAND[board]
    p = subprocess.run(["bash", root + "/" + cmd[0]] + cmd[1:] +
                       ["--max-insns", str(MAX_INSNS[board])],
                       env=dict(os.environ, VORLIX_BUILD_DIR=build),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=1200)
    out = p.stdout.decode("latin-1").replace("\r", "")
    failed = []
    if not re.search(r"^\d+ passed, 0 failed$", out, re.M):
        failed.append("no \"N passed, 0 failed\"")
    if "Please press any key to return to the monitor.\n" not in out:
        failed.append("no halt prompt")
    for question in ("root device", "dump device", "file system (default", "init path"):
        if question in out:
            failed.append("asked %r" % question)
    # 3: stopped by the instruction limit, waiting for the key.
    if p.returncode != 3:
        failed.append("exit status %d, want 3" % p.returncode)
    if failed:
        sys.stdout.write(out)
        sys.stdout.write(p.stderr.decode("latin-1")[-4000:])
        print("FAIL readme boot: " + ", ".join(failed))
        return 1
    print("ok readme boot")
    return 0


if __name__ == "__main__":
    sys.exit(main())
