#!/usr/bin/env python3
"""SCRIPTS assembler for the 53c8xx driver.

Reads the readable program (sys/dev/ic/siop_script.ss) and writes the C++ file with the
program and fragment words, each instruction commented with its source line, and the
patch lists (E_<symbol>_Used: the word indexes that take a bus address). It refuses a
source whose labels miss the offsets the driver depends on (.at), whose patch lists are
not the expected ones (.patches), or whose sizes are wrong.

  siop_asm.py SOURCE OUTPUT            write OUTPUT
  siop_asm.py --check SOURCE OUTPUT    fail unless OUTPUT is what SOURCE assembles to

Syntax, one instruction per line, ';' starts a comment:
  .program NAME WORDS | .fragment NAME WORDS ... .end
  .org OFFSET [WHY]      pad with NOPs (commented WHY) to a byte offset
  .at LABEL OFFSET       LABEL must sit at that byte offset
  .extern SYM            SYM is patched by the driver (its words emit 0)
  .patches SYM I I ...   the words that reference SYM must be exactly these
  .word VALUE
  LABEL:
  move table OFF when PHASE           block move through {count, address} at DSA+OFF
  move N, ADDR when PHASE             block move of N bytes at ADDR
  select atn table OFF, TARGET        selection with ATN from DSA+OFF; TARGET the
                                      alternate address
  wait disconnect | wait reselect TARGET
  set|clear ack|atn|carry|target
  move IMM to REG | move sfbr to REG | move REG to sfbr
  move sfbr|REG OP IMM to REG|sfbr    OP: | ^ & + +c << >>
  jump|call TARGET [COND] | return [COND] | int CODE [COND] | intfly [COND]
  memmove N, ADDR, ADDR
  nop
TARGET/ADDR: rel LABEL (relative to the next instruction) or a number or an .extern.
COND: when [not] PHASE | if [not] PHASE | if [not] DATA [mask M] | if carry
"""

import re
import sys

PHASES = {"data_out": 0, "data_in": 1, "cmd": 2, "status": 3, "msg_out": 6, "msg_in": 7}
REGS = {
    "scntl0": 0x00, "scntl1": 0x01, "scntl3": 0x03, "scid": 0x04, "sxfer": 0x05,
    "gpreg": 0x07, "sfbr": 0x08, "ssid": 0x0a, "ctest2": 0x1a,
    "dsa0": 0x10, "dsa1": 0x11, "dsa2": 0x12, "dsa3": 0x13,
    "scratcha0": 0x34, "scratcha1": 0x35, "scratcha2": 0x36, "scratcha3": 0x37,
    "scratchb0": 0x5c, "scratchb1": 0x5d, "scratchb2": 0x5e, "scratchb3": 0x5f,
}
ALU = {"|": 2, "^": 3, "&": 4, "+": 6, "+c": 7, "<<": 1, ">>": 5}
BITS = {"atn": 0x08, "ack": 0x40, "target": 0x200, "carry": 0x400}
NOP = (0x80000000, 0)


class AsmError(Exception):
    pass


def num(s):
    return int(s, 0)


class Unit:
    def __init__(self, name, words, kind):
        self.name, self.size, self.kind = name, words, kind
        self.items = []  # (byte offset, [words], comment, fixups)
        self.labels = {}
        self.at = []
        self.patches = {}
        self.pos = 0


def parse_target(tok, unit, fix, word):
    """Returns (value, relative) and records a fixup for labels and externs."""
    tok = tok.strip()
    if tok.startswith("rel "):
        fix.append(("rel", tok[4:].strip(), word))
        return 0, True
    try:
        return num(tok), False
    except ValueError:
        fix.append(("abs", tok, word))
        return 0, False


def parse_cond(rest):
    """Condition bits of a transfer-control word."""
    rest = rest.strip()
    if not rest:
        return 0x00080000  # always
    m = re.fullmatch(r"(when|if)\s+(not\s+)?(\w+)(?:\s+mask\s+(\S+))?", rest)
    if not m:
        raise AsmError("bad condition: " + rest)
    kind, neg, what, mask = m.groups()
    w = 0 if neg else 0x00080000
    if what == "carry":
        return w | 0x00200000
    if what in PHASES:
        w |= 0x00020000 | PHASES[what] << 24
        if kind == "when":
            w |= 0x00010000
        if mask:
            raise AsmError("mask with a phase")
        return w
    w |= 0x00040000 | (num(what) & 0xff)
    if mask:
        w |= (num(mask) & 0xff) << 8
    return w


def encode(text, unit):
    """Words of one instruction; fixups are (kind, symbol, word index)."""
    fix = []
    t = text.strip().lower()
    m = re.fullmatch(r"move table (\S+) when (\w+)", t)
    if m:
        return [0x18000000 | PHASES[m[2]] << 24, num(m[1]) & 0xffffff], fix
    m = re.fullmatch(r"move (\S+),\s*(\S+) when (\w+)", t)
    if m:
        v, _ = parse_target(m[2], unit, fix, 1)
        return [0x08000000 | PHASES[m[3]] << 24 | num(m[1]), v], fix
    m = re.fullmatch(r"select atn table (\S+),\s*(.+)", t)
    if m:
        v, rel = parse_target(m[2], unit, fix, 1)
        return [0x43000000 | (0x04000000 if rel else 0) | num(m[1]) & 0xffffff, v], fix
    if t == "wait disconnect":
        return [0x48000000, 0], fix
    m = re.fullmatch(r"wait reselect (.+)", t)
    if m:
        v, rel = parse_target(m[1], unit, fix, 1)
        return [0x50000000 | (0x04000000 if rel else 0), v], fix
    m = re.fullmatch(r"(set|clear) (\w+)", t)
    if m and m[2] in BITS:
        return [(0x58000000 if m[1] == "set" else 0x60000000) | BITS[m[2]], 0], fix
    m = re.fullmatch(r"move (\S+) to (\w+)", t)
    if m and m[2] in REGS and m[1] not in REGS:
        if m[2] == "sfbr":
            return [0x68000000 | REGS["sfbr"] << 16 | (num(m[1]) & 0xff) << 8, 0], fix
        return [0x78000000 | REGS[m[2]] << 16 | (num(m[1]) & 0xff) << 8, 0], fix
    m = re.fullmatch(r"move (\w+)(?:\s*(\+c|<<|>>|[|^&+])\s*(\S+))? to (\w+)", t)
    if m and m[1] in REGS and m[4] in REGS:
        src, op, imm, dst = m[1], m[2] or "|", m[3] or "0", m[4]
        aop, data = ALU[op], num(imm) & 0xff
        if src == "sfbr" and dst != "sfbr":
            return [(0x68 | aop) << 24 | REGS[dst] << 16 | data << 8, 0], fix
        if dst == "sfbr" and src != "sfbr":
            return [(0x70 | aop) << 24 | REGS[src] << 16 | data << 8, 0], fix
        if src == dst:
            return [(0x78 | aop) << 24 | REGS[dst] << 16 | data << 8, 0], fix
        raise AsmError("a register move goes through sfbr: " + text)
    m = re.fullmatch(r"(jump|call) (rel \S+|\S+)(.*)", t)
    if m:
        v, rel = parse_target(m[2], unit, fix, 1)
        w = (0x80000000 if m[1] == "jump" else 0x88000000) | parse_cond(m[3])
        return [w | (0x00800000 if rel else 0), v], fix
    m = re.fullmatch(r"return(.*)", t)
    if m:
        return [0x90000000 | parse_cond(m[1]), 0], fix
    m = re.fullmatch(r"int (\S+)(.*)", t)
    if m:
        return [0x98000000 | parse_cond(m[2]), num(m[1])], fix
    m = re.fullmatch(r"intfly(.*)", t)
    if m:
        return [0xa0000000 | parse_cond(m[1]), 0], fix
    m = re.fullmatch(r"memmove (\S+),\s*(\S+),\s*(\S+)", t)
    if m:
        s, _ = parse_target(m[2], unit, fix, 1)
        d, _ = parse_target(m[3], unit, fix, 2)
        return [0xc0000000 | num(m[1]), s, d], fix
    if t == "nop":
        return list(NOP), fix
    raise AsmError("unknown instruction: " + text)


def assemble(path):
    units, unit, externs = [], None, set()
    with open(path) as f:
        lines = f.readlines()
    for lineno, raw in enumerate(lines, 1):
        code, _, comment = raw.partition(";")
        code, comment = code.strip(), comment.strip()
        try:
            if not code:
                continue
            parts = code.split()
            if parts[0] in (".program", ".fragment"):
                unit = Unit(parts[1], num(parts[2]), parts[0][1:])
                units.append(unit)
                continue
            if parts[0] == ".end":
                unit = None
                continue
            if parts[0] == ".extern":
                externs.add(parts[1])
                continue
            if unit is None:
                raise AsmError("outside a program")
            if parts[0] == ".org":
                target = num(parts[1])
                why = " ".join(parts[2:]) or "free"
                if target < unit.pos:
                    raise AsmError("%s: .org %d is behind %d" % (unit.name, target, unit.pos))
                while unit.pos < target:
                    unit.items.append((unit.pos, list(NOP), why, [], lineno))
                    unit.pos += 8
                if unit.pos != target:
                    raise AsmError(".org not on an instruction boundary")
                continue
            if parts[0] == ".at":
                unit.at.append((parts[1], num(parts[2]), lineno))
                continue
            if parts[0] == ".patches":
                unit.patches[parts[1]] = [num(x) for x in parts[2:]]
                continue
            if parts[0] == ".word":
                unit.items.append((unit.pos, [num(parts[1])], comment, [], lineno))
                unit.pos += 4
                continue
            if code.endswith(":"):
                unit.labels[code[:-1]] = unit.pos
                continue
            words, fix = encode(code, unit)
            if not comment:
                raise AsmError("every instruction says why (comment missing)")
            unit.items.append((unit.pos, words, comment, fix, lineno))
            unit.pos += 4 * len(words)
        except (AsmError, ValueError, KeyError) as e:
            raise AsmError("%s:%d: %s" % (path, lineno, e))
    out = {}
    for u in units:
        words, notes, used = [], [], {}
        for pos, ws, comment, fix, lineno in u.items:
            ws = list(ws)
            for kind, sym, wi in fix:
                if kind == "rel":
                    if sym not in u.labels:
                        raise AsmError("%s:%d: no label %s in %s" % (path, lineno, sym, u.name))
                    ws[wi] = (u.labels[sym] - (pos + 4 * len(ws))) & 0xffffff
                elif sym in externs:
                    used.setdefault(sym, []).append(pos // 4 + wi)
                else:
                    raise AsmError("%s:%d: %s is neither relative nor .extern" % (path, lineno, sym))
            notes.append((pos, ws, comment))
            words.extend(ws)
        if len(words) != u.size:
            raise AsmError("%s is %d words, not %d" % (u.name, len(words), u.size))
        for label, off, lineno in u.at:
            if u.labels.get(label) != off:
                raise AsmError("%s:%d: %s at %s, not %d" % (path, lineno, label, u.labels.get(label), off))
        for sym, idx in u.patches.items():
            if used.get(sym, []) != idx:
                raise AsmError("%s: words using %s are %s, not %s" % (u.name, sym, used.get(sym, []), idx))
        for sym in used:
            if sym not in u.patches:
                raise AsmError("%s: %s is used but has no .patches line" % (u.name, sym))
        out[u.name] = (u, words, notes, used)
    return out


def render(units, source):
    o = ["// Generated by tools/siop_asm.py from %s; do not edit." % source,
         "// Each instruction: byte offset, its words, and the source's comment.",
         '#include "dev/ic/siop_script.h"', ""]
    for name, (u, words, notes, used) in units.items():
        o.append("const uint32_t %s[%d] = {" % (name, len(words)))
        for pos, ws, comment in notes:
            o.append("\t/* %4d */ %s\t// %s" % (pos, " ".join("0x%08x," % w for w in ws), comment))
        o.append("};")
        for sym, idx in sorted(used.items()):
            o.append("const uint32_t E_%s_Used[%d] = {%s};" % (sym, len(idx), ", ".join(map(str, idx))))
        o.append("")
        for label, off, _ in u.at:
            o.append("static_assert(%s_%s == %d);" % (name, label, off))
        o.append("")
    return "\n".join(o).rstrip() + "\n"


def main(argv):
    check = argv[1:2] == ["--check"]
    args = argv[2:] if check else argv[1:]
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    src, dst = args
    try:
        text = render(assemble(src), "sys/dev/ic/siop_script.ss")
    except AsmError as e:
        sys.stderr.write("siop_asm: %s\n" % e)
        return 1
    if check:
        try:
            with open(dst) as f:
                have = f.read()
        except OSError:
            have = None
        if have != text:
            sys.stderr.write("siop_asm: %s is not what %s assembles to; run tools/siop_asm.py %s %s\n"
                             % (dst, src, src, dst))
            return 1
        return 0
    with open(dst, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
