#!/usr/bin/env python3
"""embed.py [--namespace NS] NAME=FILE...: a C++ header with each file's bytes as
`NS::NAME` (NS is userprog unless given)."""
import sys

args = sys.argv[1:]
ns = "userprog"
if args[:1] == ["--namespace"]:
    ns, args = args[1], args[2:]
out = ["// Generated: the test programs' bytes.", "#pragma once", "#include <cstdint>",
       "namespace %s {" % ns]
for arg in args:
    name, path = arg.split("=", 1)
    data = open(path, "rb").read()
    body = ",".join(str(b) for b in data)
    out.append("inline constexpr uint8_t %s[] = {%s};" % (name, body))
out.append("}")
print("\n".join(out))
