"""Boots an image in the board simulator the way every image test does: deterministic,
quiet, one key of console input (so the halted kernel returns to the monitor), the
console written to a file."""
import os
import re
import subprocess
import sys
import tempfile


def run(sim, board, image, options, max_insns, keys="x", files=(), timeout=280):
    """Runs image on board with the options; an option "{f}", for each f in files, names
    a scratch file whose contents come back. Returns (exit status, console text with the CR
    the console sends after each newline dropped, simulator stderr, {f: contents})."""
    with tempfile.TemporaryDirectory() as d:
        paths = {f: os.path.join(d, f) for f in ("console-in", "console-out") + tuple(files)}
        with open(paths["console-in"], "w") as f:
            f.write(keys)
        cmd = [sim, "--board", board, "--deterministic", "--quiet",
               "--max-insns", str(max_insns),
               "--console-in", paths["console-in"], "--console-out", paths["console-out"]]
        cmd += [paths[o[1:-1]] if o[1:-1] in files and o[0] + o[-1] == "{}" else o
                for o in options] + [image]
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)

        def read(name):
            path = paths[name]
            return open(path, encoding="latin-1", newline="").read() if os.path.exists(path) else ""
        out = read("console-out").replace("\n\r", "\n")
        return p.returncode, out, p.stderr.decode("latin-1"), {f: read(f) for f in files}


class Checks:
    """The checks of one run's console text, reported together at the end."""

    def __init__(self, out):
        self.out, self.failed = out, []

    def want(self, pattern, what):
        if re.search(pattern, self.out, re.M) is None:
            self.failed.append(what)

    def fail(self, what):
        self.failed.append(what)

    def lines_in_a_row(self, want, what):
        """`want` as consecutive console lines, from where the first of them is."""
        lines = self.out.split("\n")
        if want[0] not in lines:
            self.fail(f"{what}: no line {want[0]!r}")
            return
        i = lines.index(want[0])
        for k, line in enumerate(want):
            if i + k >= len(lines) or lines[i + k] != line:
                self.fail(f"{what} line {k}: {line!r}")

    def finish(self, rc, title):
        """Adds a non-zero exit status to what failed; prints it all and exits 1 if any."""
        if rc != 0:
            self.failed.append("exit status %d" % rc)
        if self.failed:
            print("%s: wrong or missing %s" % (title, ", ".join(self.failed)))
            sys.exit(1)
