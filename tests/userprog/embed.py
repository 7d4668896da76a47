#!/usr/bin/env python3
"""embed.py NAME=FILE...: a C++ header with each file's bytes as `userprog::NAME`."""
import sys

out = ["// Generated: the test programs' bytes.", "#pragma once", "#include <cstdint>",
       "namespace userprog {"]
for arg in sys.argv[1:]:
    name, path = arg.split("=", 1)
    data = open(path, "rb").read()
    body = ",".join(str(b) for b in data)
    out.append("inline constexpr uint8_t %s[] = {%s};" % (name, body))
out.append("}")
print("\n".join(out))
