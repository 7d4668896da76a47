#!/usr/bin/env python3
"""gen_module.py NM OBJECT KERNEL: a C header for the lkms program with the module's
relocatable object as bytes (`module_obj`) and the values of the kernel symbols it
needs, taken from the kernel image (`kernel_syms`, ended by a null name)."""
import subprocess
import sys

nm, obj, kernel = sys.argv[1:4]


def symbols(args):
    out = subprocess.run([nm] + args, check=True, capture_output=True, text=True).stdout
    return [line.split() for line in out.splitlines() if line.strip()]


needed = sorted(f[-1] for f in symbols(["-u", obj]))
values = {}
for f in symbols([kernel]):
    if len(f) == 3:
        values[f[2]] = int(f[0], 16) & 0xffffffff
missing = [n for n in needed if n not in values]
if missing:
    sys.exit("gen_module: the kernel has no %s" % ", ".join(missing))
data = open(obj, "rb").read()
lines = ["/* Generated: the lkms program's module and kernel symbols; do not edit. */",
         "static const unsigned char module_obj[] __attribute__((aligned(8))) = {"]
for i in range(0, len(data), 16):
    lines.append("\t" + ",".join(str(b) for b in data[i:i + 16]) + ",")
lines.append("};")
lines.append("static const struct kernel_sym { const char *name; unsigned value; } "
             "kernel_syms[] = {")
for n in needed:
    lines.append('\t{"%s", 0x%08x},' % (n, values[n]))
lines.append("\t{0, 0},")
lines.append("};")
print("\n".join(lines))
