#!/usr/bin/env python3
"""System-call stubs from the kernel's table (sys/kern/init_sysent.cc): one function per
assigned row, named for its call without the "sys_" prefix, that puts the number in v0,
traps, and returns v0 (-1 when the kernel set a3)."""
import re
import sys

ROW = re.compile(r"row\(\s*\d+,\s*\d+,\s*(\w+)\s*\),?\s*/\*\s*(\d+)\s*(\w+)?\s*\*/")


def main():
    out = ["# Generated from the kernel's system-call table; do not edit.",
           ".set mips3", ".set reorder", ".text"]
    for line in open(sys.argv[1]):
        m = ROW.search(line)
        if not m:
            continue
        handler, num, name = m.group(1), int(m.group(2)), m.group(3) or m.group(1)
        if name in ("sys_nosys", "sys_lkmnosys") or not name.startswith("sys_"):
            continue
        stub = name[len("sys_"):]
        out += [".globl %s" % stub, ".type %s, @function" % stub, "%s:" % stub,
                "\tli $2, %d" % num, "\tsyscall", "\tbnez $7, 1f", "\tjr $31",
                "1:\tli $2, -1", "\tjr $31", ".size %s, .-%s" % (stub, stub)]
    print("\n".join(out))


main()
