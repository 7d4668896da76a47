#!/usr/bin/env python3
"""The SCRIPTS assembler's checks: the committed program is what its source assembles
to, and a source that moves an entry point, a patched word or a size, or leaves an
instruction without its comment, is refused."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "..")
ASM = os.path.join(ROOT, "tools", "siop_asm.py")
SRC = os.path.join(ROOT, "sys", "dev", "ic", "siop_script.ss")
OUT = os.path.join(ROOT, "sys", "dev", "ic", "siop_script.cc")


def assemble(text):
    with tempfile.TemporaryDirectory() as d:
        src, out = os.path.join(d, "s.ss"), os.path.join(d, "s.cc")
        with open(src, "w") as f:
            f.write(text)
        r = subprocess.run([sys.executable, ASM, src, out], capture_output=True, text=True)
        return r.returncode, r.stderr


class SiopAsm(unittest.TestCase):
    def setUp(self):
        with open(SRC) as f:
            self.src = f.read()

    def test_committed_output_is_current(self):
        r = subprocess.run([sys.executable, ASM, "--check", SRC, OUT], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_refusals(self):
        rows = [
            ("an entry point moves", "msgin:\n", "\tnop\t; extra\nmsgin:\n", "msgin at"),
            ("one more word takes the message-in address", "\tnop\t\t\t\t\t; (keeps the tag move",
             "\tmove 1, abs_msgin when msg_in\t; (keeps the tag move", "abs_msgin"),
            ("the program grows", "\tint 0xff03\t\t\t\t; the driver handles the message\n",
             "\tint 0xff03\t\t\t\t; the driver handles the message\n\tnop\t; more\n", "words"),
            ("an instruction without its comment", "\tint 0xff80\t\t\t\t; no entry for the reselecting target",
             "\tint 0xff80", "comment"),
            ("an unknown label", "\tjump rel msgin_look\t\t\t; anything else", "\tjump rel nowhere\t; anything else",
             "no label"),
        ]
        for what, old, new, msg in rows:
            with self.subTest(what):
                self.assertIn(old, self.src)
                rc, err = assemble(self.src.replace(old, new, 1))
                self.assertNotEqual(rc, 0)
                self.assertIn(msg, err)


if __name__ == "__main__":
    unittest.main()
