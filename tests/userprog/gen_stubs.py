#!/usr/bin/env python3
"""System-call stubs from the kernel's table (sys/kern/init_sysent.cc).

gen_stubs.py TABLE: one function per assigned row, named for its call without the "sys_"
prefix, that puts the number in v0, traps, and returns v0 (-1 when the kernel set a3).

gen_stubs.py --errno TABLE: the runtime's stubs: __sys_NAME for every row that has a
name (built or not: an unbuilt call answers ENOSYS at run time), storing the error in
errno and returning -1 (v0 and v1, so that 64-bit results are -1 too); a weak NAME alias
for every call that is not a compatibility row, which the runtime may override.

gen_stubs.py --header TABLE: SYS_NAME for the same rows, the one list of numbers.

NAME is the row's name with "sys_" taken out ("compat_16_sys___sigaction14" gives
"compat_16___sigaction14") and a "_with_..." suffix of a handler's name dropped
("sys_getpid_with_ppid" gives "getpid")."""
import re
import sys

ROW = re.compile(r"row\(\s*\d+,\s*\d+,\s*(\w+)\s*\),?\s*/\*\s*(\d+)\s*(\w+)?\s*\*/")


def rows(path):
    for line in open(path):
        m = ROW.search(line)
        if m:
            yield m.group(1), int(m.group(2)), m.group(3) or m.group(1)


def plain(table):
    out = ["# Generated from the kernel's system-call table; do not edit.",
           ".set mips3", ".set reorder", ".text"]
    for handler, num, name in rows(table):
        if name in ("sys_nosys", "sys_lkmnosys") or not name.startswith("sys_"):
            continue
        stub = name[len("sys_"):]
        out += [".globl %s" % stub, ".type %s, @function" % stub, "%s:" % stub,
                "\tli $2, %d" % num, "\tsyscall", "\tbnez $7, 1f", "\tjr $31",
                "1:\tli $2, -1", "\tjr $31", ".size %s, .-%s" % (stub, stub)]
    return out


def named_rows(table):
    seen = {}
    for handler, num, name in rows(table):
        if name in ("sys_nosys", "sys_lkmnosys", "sys_notbuilt"):
            continue
        if "sys_" not in name:
            continue
        n = name.replace("sys_", "", 1)
        if not name.startswith("compat_"):
            n = re.sub(r"_with_\w+$", "", n)
        if n in seen:
            sys.exit("gen_stubs: %s named twice (rows %d and %d)" % (n, seen[n], num))
        seen[n] = num
        yield n, num, name.startswith("compat_")


def with_errno(table):
    out = ["# Generated from the kernel's system-call table; do not edit.",
           ".set mips3", ".set reorder", ".text"]
    for n, num, compat in named_rows(table):
        stub = "__sys_" + n
        out += [".globl %s" % stub, ".type %s, @function" % stub, "%s:" % stub,
                "\tli $2, %d" % num, "\tsyscall", "\tbnez $7, 1f", "\tjr $31",
                "1:\tsw $2, errno", "\tli $2, -1", "\tli $3, -1", "\tjr $31",
                ".size %s, .-%s" % (stub, stub)]
        if not compat:
            out += [".weak %s" % n, ".set %s, %s" % (n, stub)]
    return out


def header(table):
    out = ["/* Generated from the kernel's system-call table; do not edit. */",
           "#ifndef USYS_H", "#define USYS_H"]
    # A host build of the header's users may have its own SYS_ names already.
    for n, num, compat in named_rows(table):
        out.append("#undef SYS_%s" % n)
        out.append("#define SYS_%s %d" % (n, num))
    out.append("#endif")
    return out


def main():
    args = sys.argv[1:]
    mode = None
    if args and args[0] in ("--errno", "--header"):
        mode = args.pop(0)
    table = args[0]
    out = with_errno(table) if mode == "--errno" else header(table) if mode == "--header" \
        else plain(table)
    print("\n".join(out))


main()
