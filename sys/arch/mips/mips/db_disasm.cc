// The debugger's MIPS disassembler: one line per instruction word, the delay slot of a
// branch or jump always shown after it.
#include "ddb/db_command.h"
#include "ddb/db_machdep.h"
#include "ddb/db_run.h"
#include "kern/ksyms.h"
#include "kern/systm.h"

// Turns MIPS instruction words into text for the debugger. db_disasm reads the word at an address
// and passes it to db_disasm_insn, which has db_disasm_line decode and print it. When that reports
// a delay slot, the next word is read and printed as well, and the returned address moves past
// both. The decoder switches on the major opcode, takes mnemonics and register names from constant
// tables indexed by instruction fields, and prints branch and jump targets by symbol where one is
// found.
KERNEL_BEGIN

namespace {

// Indexed by the six-bit major opcode, so 64 entries cover any word without a range check.
// Numbered placeholders are octal: index 28 is "op34". Opcodes 0, 1, 16, 17 and 28 have cases of
// their own in db_disasm_line and never print from here.
const char *const op_name[64] = {
	"spec", "bcond", "j", "jal", "beq", "bne", "blez", "bgtz",
	"addi", "addiu", "slti", "sltiu", "andi", "ori", "xori", "lui",
	"cop0", "cop1", "cop2", "cop3", "beql", "bnel", "blezl", "bgtzl",
	"daddi", "daddiu", "ldl", "ldr", "op34", "op35", "op36", "op37",
	"lb", "lh", "lwl", "lw", "lbu", "lhu", "lwr", "lwu",
	"sb", "sh", "swl", "sw", "sdl", "sdr", "swr", "cache",
	"ll", "lwc1", "lwc2", "lwc3", "lld", "ldc1", "ldc2", "ld",
	"sc", "swc1", "swc2", "swc3", "scd", "sdc1", "sdc2", "sd",
};

// Opcode 0 is told apart by the low six bits of the word. Placeholders are octal here too:
// "spec50" stands at index 40.
const char *const spec_name[64] = {
	"sll", "spec01", "srl", "sra", "sllv", "spec05", "srlv", "srav",
	"jr", "jalr", "spec12", "spec13", "syscall", "break", "spec16", "sync",
	"mfhi", "mthi", "mflo", "mtlo", "dsllv", "spec25", "dsrlv", "dsrav",
	"mult", "multu", "div", "divu", "dmult", "dmultu", "ddiv", "ddivu",
	"add", "addu", "sub", "subu", "and", "or", "xor", "nor",
	"spec50", "spec51", "slt", "sltu", "dadd", "daddu", "dsub", "dsubu",
	"tge", "tgeu", "tlt", "tltu", "teq", "spec65", "tne", "spec67",
	"dsll", "spec71", "dsrl", "dsra", "dsll32", "spec75", "dsrl32", "dsra32",
};

// Opcode 1 keeps its condition in the rt field, which is five bits wide, hence 32 entries.
const char *const bcond_name[32] = {
	"bltz", "bgez", "bltzl", "bgezl", "?", "?", "?", "?",
	"tgei", "tgeiu", "tlti", "tltiu", "teqi", "?", "tnei", "?",
	"bltzal", "bgezal", "bltzall", "bgezall", "?", "?", "?", "?",
	"?", "?", "?", "?", "?", "?", "?", "?",
};

const char *const madd_name[4] = {"mad", "madu", "mul", "spec3"};

// Indexed by the low six bits of a floating-point operation. Placeholders in this table are
// hexadecimal, so "fop23" is index 35; the last 16 entries are the compare conditions.
const char *const fop_name[64] = {
	"fadd", "fsub", "fmpy", "fdiv", "fsqrt", "fabs", "fmov", "fneg",
	"fop08", "fop09", "fop0a", "fop0b", "fop0c", "fop0d", "fop0e", "fop0f",
	"fop10", "fop11", "fop12", "fop13", "fop14", "fop15", "fop16", "fop17",
	"fop18", "fop19", "fop1a", "fop1b", "fop1c", "fop1d", "fop1e", "fop1f",
	"fcvts", "fcvtd", "fcvte", "fop23", "fcvtw", "fop25", "fop26", "fop27",
	"fop28", "fop29", "fop2a", "fop2b", "fop2c", "fop2d", "fop2e", "fop2f",
	"fcmp.f", "fcmp.un", "fcmp.eq", "fcmp.ueq", "fcmp.olt", "fcmp.ult", "fcmp.ole", "fcmp.ule",
	"fcmp.sf", "fcmp.ngle", "fcmp.seq", "fcmp.ngl", "fcmp.lt", "fcmp.nge", "fcmp.le", "fcmp.ngt",
};

const char *const fmt_name[16] = {
	"s", "d", "e", "fmt3", "w", "fmt5", "fmt6", "fmt7",
	"fmt8", "fmt9", "fmta", "fmtb", "fmtc", "fmtd", "fmte", "fmtf",
};

const char *const reg_name[32] = {
	"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3",
	"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
	"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7",
	"t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra",
};

const char *const c0_reg_name[32] = {
	"index", "random", "tlblo0", "tlblo1", "context", "pagemask", "wired", "cp0r7",
	"badvaddr", "count", "tlbhi", "compare", "status", "cause", "epc", "prid",
	"config", "lladdr", "watchlo", "watchhi", "xcontext", "cp0r21", "cp0r22", "debug",
	"depc", "perfcnt", "ecc", "cacheerr", "taglo", "taghi", "errepc", "desave",
};

// Codes without a name of their own print as "c0op" and the code in two octal digits.
const char *
c0_op_name(unsigned func, char *buf, size_t len)
{
	// The longest made-up name, "c0op77", needs 7 bytes with its terminator. The result may point
	// into buf, so it lasts no longer than the caller's buffer.
	switch (func) {
	case 1: return "tlbr";
	case 2: return "tlbwi";
	case 6: return "tlbwr";
	case 8: return "tlbp";
	case 16: return "rfe";
	case 24: return "eret";
	}
	snprintf(buf, len, "c0op%02o", func);
	return buf;
}

void
print_target(db_addr_t target)
{
	const char *mod, *name;
	unsigned long value;
	// Zero means a symbol was found. A target 0x10 bytes into it prints as <name+10>, one at its
	// start as the bare name; both are followed by the raw address.
	if (ksyms_getname_value(&mod, &name, &value, target, KSYMS_ANY) == 0) {
		unsigned long off = target - static_cast<uint32_t>(value);
		if (off != 0)
			db_printf("<%s+%lx>", name, off);
		else
			db_printf("%s", name);
		db_printf("\t[addr:0x%08lx]", static_cast<unsigned long>(target));
	} else {
		db_printf("0x%08lx", static_cast<unsigned long>(target));
	}
}

db_addr_t
branch_target(uint32_t insn, db_addr_t addr)
{
	// The offset is signed, counts words and starts from the delay slot: 3 at 0x80001000 gives
	// 0x80001010, and 0xffff (-1) gives 0x80001000, a branch to itself.
	int32_t off = static_cast<int16_t>(insn & 0xffff);
	return addr + 4 + static_cast<uint32_t>(off) * 4;
}

} // namespace

// Prints one instruction and its newline, and returns true when a delay slot follows. It never
// reads memory for the slot; that is left to db_disasm_insn.
bool
db_disasm_line(uint32_t insn, db_addr_t addr)
{
	unsigned op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
	unsigned rd = (insn >> 11) & 31, sa = (insn >> 6) & 31, func = insn & 63;
	unsigned imm = insn & 0xffff;
	// Both forms of the immediate are kept: 0xfffc is -4 for arithmetic and address offsets but
	// 0xfffc for the logical instructions.
	int simm = static_cast<int16_t>(imm);
	bool bdslot = false;
	char buf[16];

	switch (op) {
	case 0:
		// The all-zero word encodes sll zero,zero,0, so it has to be caught before the table
		// lookup.
		if (insn == 0) {
			db_printf("nop");
			break;
		}
		// addu with register zero as its second source only copies rs.
		if (func == 0x21 && rt == 0) {
			db_printf("move\t%s,%s", reg_name[rd], reg_name[rs]);
			break;
		}
		db_printf("%s", spec_name[func]);
		switch (func) {
		// Fixed shifts take the value from rt and the count from sa. The count is printed as
		// encoded, so a dsll32 that shifts by 32 shows 0.
		case 0: case 2: case 3: case 56: case 58: case 59: case 60: case 62: case 63:
			db_printf("\t%s,%s,%d", reg_name[rd], reg_name[rt], sa);
			break;
		// Variable shifts name the shifted register, rt, before the count in rs, the reverse of
		// the default order below.
		case 4: case 6: case 7: case 20: case 22: case 23:
			db_printf("\t%s,%s,%s", reg_name[rd], reg_name[rt], reg_name[rs]);
			break;
		case 8: case 9:
			db_printf("\t%s", reg_name[rs]);
			bdslot = true;
			break;
		// The code shown is the ten bits from bit 16 up: 0x0007000d prints as break 7.
		case 13:
			db_printf("\t%d", static_cast<int>((insn >> 16) & 0x3ff));
			break;
		case 12: case 15:
			break;
		case 16: case 18:
			db_printf("\t%s", reg_name[rd]);
			break;
		case 17: case 19:
			db_printf("\t%s", reg_name[rs]);
			break;
		// Products and quotients go to hi and lo, so there is no destination register to print.
		case 24: case 25: case 26: case 27: case 28: case 29: case 30: case 31:
			db_printf("\t%s,%s", reg_name[rs], reg_name[rt]);
			break;
		default:
			db_printf("\t%s,%s,%s", reg_name[rd], reg_name[rs], reg_name[rt]);
			break;
		}
		break;
	case 1:
		db_printf("%s\t%s,", bcond_name[rt], reg_name[rs]);
		print_target(branch_target(insn, addr));
		bdslot = true;
		break;
	case 2: case 3:
		db_printf("%s\t", op_name[op]);
		// The 26-bit field is a word index within a 256 MB region: 0x0c000400 at 0x80000000 gives
		// 0x80001000.
		print_target((addr & 0xf0000000u) | ((insn & 0x03ffffffu) << 2));
		bdslot = true;
		break;
	case 4: case 20:
		// Register zero always equals itself, so this branch is unconditional and its operands say
		// nothing.
		if (rs == 0 && rt == 0) {
			db_printf("b\t");
			print_target(branch_target(insn, addr));
			bdslot = true;
			break;
		}
		[[fallthrough]];
	case 5: case 21:
		db_printf("%s\t%s,%s,", op_name[op], reg_name[rs], reg_name[rt]);
		print_target(branch_target(insn, addr));
		bdslot = true;
		break;
	case 6: case 7: case 22: case 23:
		db_printf("%s\t%s,", op_name[op], reg_name[rs]);
		print_target(branch_target(insn, addr));
		bdslot = true;
		break;
	case 8: case 9: case 24: case 25:
		// Adding to register zero just loads the sign-extended immediate.
		if (rs == 0)
			db_printf("li\t%s,%d", reg_name[rt], simm);
		else
			db_printf("%s\t%s,%s,%d", op_name[op], reg_name[rt], reg_name[rs], simm);
		break;
	case 13: case 14:
		// An ori or xori with register zero loads the immediate unchanged. andi is left out of
		// this test, since its result would be 0.
		if (rs == 0) {
			db_printf("li\t%s,0x%x", reg_name[rt], imm);
			break;
		}
		[[fallthrough]];
	case 12:
		db_printf("%s\t%s,%s,0x%x", op_name[op], reg_name[rt], reg_name[rs], imm);
		break;
	case 15:
		db_printf("%s\t%s,0x%x", op_name[op], reg_name[rt], imm);
		break;
	case 16:
		switch (rs) {
		case 0: db_printf("mfc0\t%s,%s", reg_name[rt], c0_reg_name[rd]); break;
		case 1: db_printf("dmfc0\t%s,%s", reg_name[rt], c0_reg_name[rd]); break;
		case 4: db_printf("mtc0\t%s,%s", reg_name[rt], c0_reg_name[rd]); break;
		case 5: db_printf("dmtc0\t%s,%s", reg_name[rt], c0_reg_name[rd]); break;
		case 8: case 12:
			// Bit 16 tells a branch on true from a branch on false.
			db_printf("bc0%c\t", (insn & 0x10000) ? 't' : 'f');
			print_target(branch_target(insn, addr));
			bdslot = true;
			break;
		default:
			db_printf("%s", c0_op_name(func, buf, sizeof buf));
			break;
		}
		break;
	case 17:
		switch (rs) {
		case 0: db_printf("mfc1\t%s,f%d", reg_name[rt], rd); break;
		case 2: db_printf("cfc1\t%s,f%d", reg_name[rt], rd); break;
		case 4: db_printf("mtc1\t%s,f%d", reg_name[rt], rd); break;
		case 6: db_printf("ctc1\t%s,f%d", reg_name[rt], rd); break;
		case 8: case 12:
			db_printf("bc1%c\t", (insn & 0x10000) ? 't' : 'f');
			print_target(branch_target(insn, addr));
			bdslot = true;
			break;
		default:
			// The format is the low four bits of rs, and the operands are destination, first and
			// second source: 0x46241000 has rs 17, format 1, and prints fadd.d f0,f2,f4.
			db_printf("%s.%s\tf%d,f%d,f%d", fop_name[func], fmt_name[rs & 15], sa, rd, rt);
			break;
		}
		break;
	case 28:
		if (func == 2)
			db_printf("%s\t%s,%s,%s", madd_name[2], reg_name[rd], reg_name[rs], reg_name[rt]);
		else
			db_printf("%s\t%s,%s", madd_name[func & 3], reg_name[rs], reg_name[rt]);
		break;
	case 47:
		// For cache, rt holds the operation code and not a register, so it is printed as a number.
		db_printf("%s\t0x%x,0x%x(%s)", op_name[op], rt, imm, reg_name[rs]);
		break;
	case 49: case 57:
		db_printf("%s\tf%d,", op_name[op], rt);
		db_printf("%d(%s)", simm, reg_name[rs]);
		break;
	case 32: case 33: case 35: case 36: case 37: case 39: case 40: case 41: case 43:
	case 55: case 63:
		db_printf("%s\t%s,", op_name[op], reg_name[rt]);
		db_printf("%d(%s)", simm, reg_name[rs]);
		break;
	default:
		db_printf("%s\t%s,%s,%d", op_name[op], reg_name[rt], reg_name[rs], simm);
		break;
	}
	db_printf("\n");
	return bdslot;
}

// A user word of -1 is taken as a fault (fuword's answer), as the debugger cannot tell
// it from a real word of all ones.
static bool
db_fetch_insn(db_addr_t addr, uint32_t *insn)
{
	*insn = db_fetch_word(addr);
	// The address test limits this to user space: a kernel word of all ones is still disassembled.
	if (addr < 0x80000000u && *insn == 0xffffffffu) {
		db_printf("invalid address.\n");
		return false;
	}
	return true;
}

// Returns the address after what was printed: addr + 8 with a delay slot, addr + 4 without one or
// when the slot cannot be read. The word comes from the caller, while the slot is read from
// memory.
db_addr_t
db_disasm_insn(uint32_t insn, db_addr_t addr, bool)
{
	if (!db_disasm_line(insn, addr))
		return addr + 4;
	uint32_t slot;
	db_printf("\t\tbdslot:\t");
	if (!db_fetch_insn(addr + 4, &slot))
		return addr + 4;
	// A branch in a delay slot has no defined effect: its own slot is not followed.
	db_disasm_line(slot, addr + 4);
	return addr + 8;
}

db_addr_t
db_disasm(db_addr_t addr, bool altfmt)
{
	uint32_t insn;
	// On a failed fetch the address comes back unchanged, which is how a caller can tell that
	// nothing was decoded.
	if (!db_fetch_insn(addr, &insn))
		return addr;
	return db_disasm_insn(insn, addr, altfmt);
}

KERNEL_END
