#!/usr/bin/env python3
"""Fails when a kernel source is compiled more than once in one build flavour.

Usage: check-compile-once.py [--root DIR] BUILD_DIR... | --compdb FILE...

Each BUILD_DIR is a Ninja build directory; the builds nested in it (the target build and
any other external project) are read too. The compile commands come from
`ninja -t compdb`. A flavour is what makes two objects of one source legitimately
different: the compiler, the sanitizers, and kernel or user mode on the board. Within a
flavour every source under sys/ and tests/ must be compiled exactly once; a second
compile means a test or image builds its own copy instead of linking the shared object.
The tests built once per board from one source (each with its board's definitions) are
the exception.
"""
import argparse
import collections
import json
import os
import shlex
import subprocess
import sys

CHECKED = ("sys/", "tests/")
PER_BOARD = ("tests/host/kern/devsw_test.cc", "tests/host/kern/ioconf_test.cc")


def compile_entries(db):
    for e in db:
        args = e.get("arguments") or shlex.split(e["command"])
        if "-c" not in args or not output_of(e, args).endswith((".o", ".obj")):
            continue
        yield e, args


def flavour(args):
    compiler = os.path.basename(args[0])
    if compiler in ("ccache", "sccache") and len(args) > 1:
        compiler = os.path.basename(args[1])
    sanitize = set()
    for a in args:
        if a.startswith("-fsanitize="):
            sanitize.update(a.split("=", 1)[1].split(","))
        elif a.startswith("-fno-sanitize="):
            sanitize.difference_update(a.split("=", 1)[1].split(","))
    kernel = any(a.startswith("-D_KERNEL") for a in args)
    return (compiler + (" kernel" if kernel else "")
            + (" +" + ",".join(sorted(sanitize)) if sanitize else ""))


def source_path(e):
    f = e["file"]
    if not os.path.isabs(f):
        f = os.path.join(e.get("directory", ""), f)
    return os.path.realpath(f)


def output_of(e, args):
    if "output" in e:
        return e["output"]
    if "-o" in args:
        return args[args.index("-o") + 1]
    return "?"


def ninja_dirs(top):
    for d, subdirs, files in os.walk(top):
        subdirs[:] = [s for s in subdirs if s != "CMakeFiles"]
        if "build.ninja" in files:
            yield d


def check(dbs, root):
    root = os.path.realpath(root) + os.sep
    seen = collections.defaultdict(list)
    for db in dbs:
        for e, args in compile_entries(db):
            src = source_path(e)
            if not src.startswith(root):
                continue
            rel = src[len(root):]
            if rel.startswith(CHECKED) and rel not in PER_BOARD:
                seen[(flavour(args), rel)].append(output_of(e, args))
    faults = {k: v for k, v in seen.items() if len(v) > 1}
    for (fl, rel), outs in sorted(faults.items()):
        print(f"{rel}: compiled {len(outs)} times in flavour {fl}:")
        for o in outs:
            print(f"  {o}")
    flavours = sorted({fl for fl, _ in seen})
    print(f"{len(seen)} checked sources in {len(flavours)} flavour(s) ({'; '.join(flavours)}): "
          f"{len(faults)} compiled more than once")
    return 1 if faults else 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    p.add_argument("--compdb", action="store_true", help="arguments are compile_commands files")
    p.add_argument("paths", nargs="+")
    a = p.parse_args()
    dbs = []
    for path in a.paths:
        if a.compdb:
            with open(path) as f:
                dbs.append(json.load(f))
            continue
        if not os.path.exists(os.path.join(path, "build.ninja")):
            print(f"{path}: no build.ninja (not configured yet?)")
            return 1
        for d in ninja_dirs(path):
            out = subprocess.run(["ninja", "-C", d, "-t", "compdb"], check=True,
                                 capture_output=True, text=True).stdout
            dbs.append(json.loads(out))
    return check(dbs, a.root)


if __name__ == "__main__":
    sys.exit(main())
