/*
 * Turns a MIPS instruction word into a Decoded record by plain field extraction, with no shared
 * state, so the same word gives the same record. decode() calls decode_fields(), which switches on
 * the top six bits and asks a helper for the operation where a second field selects it. make()
 * then fills the operand fields, and the case adjusts imm if sign extension alone is wrong.
 * Encodings rejected here still yield a record, with OP_RI or OP_COP0_BAD, so the fault is left to
 * whoever executes it.
 */
#include "cpu/decode.h"

namespace sim {

namespace {

// Extracts every field whatever the format, so fields an instruction doesn't use hold leftover
// bits. For 0x2408ffff (ADDIU) rs is 0, rt is 8 and imm is -1, while rd and sa both read 31 from
// the immediate. The int16_t cast sign-extends imm, and callers needing another form must
// overwrite it afterwards.
Decoded make(uint16_t op, uint32_t w)
{
	Decoded d;
	d.op = op;
	d.rs = (w >> 21) & 31;
	d.rt = (w >> 16) & 31;
	d.rd = (w >> 11) & 31;
	d.sa = (w >> 6) & 31;
	d.imm = (int16_t)(w & 0xffff);
	d.raw = w;
	return d;
}

uint16_t special(uint32_t w)
{
	unsigned rs = (w >> 21) & 31, sa = (w >> 6) & 31;
	switch (w & 63) {
	// A shift into register 0 changes nothing, so any such word becomes a NOP whatever its rt and
	// sa; the all-zero word is one case.
	case 0: return ((w >> 11) & 31) == 0 ? OP_NOP : OP_SLL;
	// Bit 17 lies inside the rt field, between the true/false bit (16) and the condition code
	// number (20:18), and must be zero.
	case 1: return (w & 0x20000) ? OP_RI : OP_MOVCI;
	case 2: return rs ? OP_RI : OP_SRL;		// rs=1 is a later rotate
	case 3: return OP_SRA;
	case 4: return OP_SLLV;
	case 6: return sa ? OP_RI : OP_SRLV;
	case 7: return OP_SRAV;
	case 8: return (w & 0x7c0) ? OP_RI : OP_JR;	// hazard-barrier hints are later
	case 9: return (w & 0x7c0) ? OP_RI : OP_JALR;
	case 10: return OP_MOVZ;
	case 11: return OP_MOVN;
	case 12: return OP_SYSCALL;
	case 13: return OP_BREAK;
	case 15: return OP_SYNC;
	case 16: return OP_MFHI;
	case 17: return OP_MTHI;
	case 18: return OP_MFLO;
	case 19: return OP_MTLO;
	case 20: return OP_DSLLV;
	case 22: return sa ? OP_RI : OP_DSRLV;
	case 23: return OP_DSRAV;
	case 24: return OP_MULT;
	case 25: return OP_MULTU;
	case 26: return OP_DIV;
	case 27: return OP_DIVU;
	case 28: return OP_DMULT;
	case 29: return OP_DMULTU;
	case 30: return OP_DDIV;
	case 31: return OP_DDIVU;
	case 32: return OP_ADD;
	case 33: return OP_ADDU;
	case 34: return OP_SUB;
	case 35: return OP_SUBU;
	case 36: return OP_AND;
	case 37: return OP_OR;
	case 38: return OP_XOR;
	case 39: return OP_NOR;
	case 42: return OP_SLT;
	case 43: return OP_SLTU;
	case 44: return OP_DADD;
	case 45: return OP_DADDU;
	case 46: return OP_DSUB;
	case 47: return OP_DSUBU;
	case 48: return OP_TGE;
	case 49: return OP_TGEU;
	case 50: return OP_TLT;
	case 51: return OP_TLTU;
	case 52: return OP_TEQ;
	case 54: return OP_TNE;
	case 56: return OP_DSLL;
	case 58: return rs ? OP_RI : OP_DSRL;
	case 59: return OP_DSRA;
	case 60: return OP_DSLL32;
	case 62: return rs ? OP_RI : OP_DSRL32;
	case 63: return OP_DSRA32;
	default: return OP_RI;
	}
}

// For primary opcode 1 the rt field selects the operation instead of naming a register.
uint16_t regimm(uint32_t w)
{
	switch ((w >> 16) & 31) {
	case 0: return OP_BLTZ;
	case 1: return OP_BGEZ;
	case 2: return OP_BLTZL;
	case 3: return OP_BGEZL;
	case 8: return OP_TGEI;
	case 9: return OP_TGEIU;
	case 10: return OP_TLTI;
	case 11: return OP_TLTIU;
	case 12: return OP_TEQI;
	case 14: return OP_TNEI;
	case 16: return OP_BLTZAL;
	case 17: return OP_BGEZAL;
	case 18: return OP_BLTZALL;
	case 19: return OP_BGEZALL;
	default: return OP_RI;
	}
}

// Bit 4 of rs splits the space: when set, the low six bits choose a TLB operation or ERET; when
// clear, rs itself chooses a register move. The first group must be tested first, since its
// nonzero function bits would fail the zero check made for the moves.
uint16_t cop0(uint32_t w)
{
	unsigned rs = (w >> 21) & 31;
	if (rs & 16) {
		switch (w & 63) {
		case 1: return OP_TLBR;
		case 2: return OP_TLBWI;
		case 6: return OP_TLBWR;
		case 8: return OP_TLBP;
		case 24: return OP_ERET;
		default: return OP_COP0_BAD;
		}
	}
	if (w & 0x7ff)		// register-select field and the rest must be zero here
		return OP_COP0_BAD;
	switch (rs) {
	case 0: return OP_MFC0;
	case 1: return OP_DMFC0;
	case 4: return OP_MTC0;
	case 5: return OP_DMTC0;
	default: return OP_COP0_BAD;
	}
}

// Only moves and branches are told apart here. Any other rs value, even one that is no valid
// format, becomes OP_FPU_ARITH, and Cpu::fpu_arith() rejects formats other than 16, 17, 20 and 21.
uint16_t cop1(uint32_t w)
{
	switch ((w >> 21) & 31) {
	case 0: return OP_MFC1;
	case 1: return OP_DMFC1;
	case 2: return OP_CFC1;
	case 4: return OP_MTC1;
	case 5: return OP_DMTC1;
	case 6: return OP_CTC1;
	case 8: return OP_BC1;
	default: return OP_FPU_ARITH;
	}
}

// Indexed loads, stores and the prefetch get their own operations. The rest is passed on
// undivided, and Cpu::fpu_arith_x() refuses function codes that are not multiply-adds.
uint16_t cop1x(uint32_t w)
{
	switch (w & 63) {
	case 0: return OP_LWXC1;
	case 1: return OP_LDXC1;
	case 8: return OP_SWXC1;
	case 9: return OP_SDXC1;
	case 15: return OP_PREFX;
	default: return OP_COP1X_ARITH;
	}
}

} // namespace

static Decoded decode_fields(uint32_t w);

// The 64-bit flag is added here, after decode_fields() has returned, because many of its cases
// return early and would skip code placed after the switch.
Decoded decode(uint32_t w)
{
	Decoded d = decode_fields(w);
	if (op_is_64bit(d.op))
		d.flags |= DECODED_64BIT;
	return d;
}

static Decoded decode_fields(uint32_t w)
{
	unsigned op = w >> 26;
	Decoded d;
	switch (op) {
	case 0: d = make(special(w), w); break;
	case 1:
		// The range test relies on the immediate traps being contiguous in enum Op, from OP_TGEI
		// to OP_TNEI. A branch inserted between them would lose its shift, and a trap moved
		// outside would have its operand multiplied by four.
		d = make(regimm(w), w);
		// Branches take a word offset; the traps compare against the immediate itself.
		if (d.op < OP_TGEI || d.op > OP_TNEI)
			d.imm <<= 2;
		return d;
	// Jumps keep only the 26-bit field times four, at most 0x0ffffffc and never negative. This is
	// not a full target: the upper address bits must come from the program counter at execution.
	// For 0x0c000010 (JAL) imm is 0x40.
	case 2: d = make(OP_J, w); d.imm = (w & 0x3ffffff) << 2; return d;
	case 3: d = make(OP_JAL, w); d.imm = (w & 0x3ffffff) << 2; return d;
	// The offset becomes signed bytes, from -131072 to 131068: a field of 0xffff is -1 word, so
	// imm is -4. It is not yet added to any address.
	case 4: d = make(OP_BEQ, w); d.imm <<= 2; return d;
	case 5: d = make(OP_BNE, w); d.imm <<= 2; return d;
	case 6: d = make(OP_BLEZ, w); d.imm <<= 2; return d;
	case 7: d = make(OP_BGTZ, w); d.imm <<= 2; return d;
	case 8: d = make(OP_ADDI, w); break;
	case 9: d = make(OP_ADDIU, w); break;
	case 10: d = make(OP_SLTI, w); break;
	case 11: d = make(OP_SLTIU, w); break;
	// Logical immediates are zero-extended, so 0xffff must become 65535 where make() gave -1.
	// SLTIU above keeps the sign-extended value although its comparison is unsigned.
	case 12: d = make(OP_ANDI, w); d.imm = w & 0xffff; break;
	case 13: d = make(OP_ORI, w); d.imm = w & 0xffff; break;
	case 14: d = make(OP_XORI, w); d.imm = w & 0xffff; break;
	// The cast keeps bit 31 as the sign, so a field of 0x8000 gives a negative imm that
	// sign-extends when widened to 64 bits.
	case 15: d = make(OP_LUI, w); d.imm = (int32_t)(w << 16); break;
	case 16: d = make(cop0(w), w); break;
	case 17: d = make(cop1(w), w); if (d.op == OP_BC1) d.imm <<= 2; break;
	case 18: d = make(OP_COP2, w); break;
	case 19: d = make(cop1x(w), w); break;
	case 20: d = make(OP_BEQL, w); d.imm <<= 2; return d;
	case 21: d = make(OP_BNEL, w); d.imm <<= 2; return d;
	case 22: d = make(OP_BLEZL, w); d.imm <<= 2; return d;
	case 23: d = make(OP_BGTZL, w); d.imm <<= 2; return d;
	case 24: d = make(OP_DADDI, w); break;
	case 25: d = make(OP_DADDIU, w); break;
	case 26: d = make(OP_LDL, w); break;
	case 27: d = make(OP_LDR, w); break;
	case 32: d = make(OP_LB, w); break;
	case 33: d = make(OP_LH, w); break;
	case 34: d = make(OP_LWL, w); break;
	case 35: d = make(OP_LW, w); break;
	case 36: d = make(OP_LBU, w); break;
	case 37: d = make(OP_LHU, w); break;
	case 38: d = make(OP_LWR, w); break;
	case 39: d = make(OP_LWU, w); break;
	case 40: d = make(OP_SB, w); break;
	case 41: d = make(OP_SH, w); break;
	case 42: d = make(OP_SWL, w); break;
	case 43: d = make(OP_SW, w); break;
	case 44: d = make(OP_SDL, w); break;
	case 45: d = make(OP_SDR, w); break;
	case 46: d = make(OP_SWR, w); break;
	case 47: d = make(OP_CACHE, w); break;
	case 48: d = make(OP_LL, w); break;
	case 49: d = make(OP_LWC1, w); break;
	// Coprocessor 2 loads and stores share one operation with opcode 18; only raw still tells them
	// apart.
	case 50: case 54: case 58: case 62: d = make(OP_COP2, w); break;
	case 51: d = make(OP_PREF, w); break;
	case 52: d = make(OP_LLD, w); break;
	case 53: d = make(OP_LDC1, w); break;
	case 55: d = make(OP_LD, w); break;
	case 56: d = make(OP_SC, w); break;
	case 57: d = make(OP_SWC1, w); break;
	case 60: d = make(OP_SCD, w); break;
	case 61: d = make(OP_SDC1, w); break;
	case 63: d = make(OP_SD, w); break;
	default: d = make(OP_RI, w); break;	// SPECIAL2, SPECIAL3, JALX, MDMX, ...
	}
	return d;
}

// Indexed by Op, so the order must follow the enum exactly. The assertion below checks only the
// length: two swapped names would still compile and mislabel traces.
static const char *const names[] = {
	"undecoded",
	"ri",
	"nop",
	"sll",
	"srl",
	"sra",
	"sllv",
	"srlv",
	"srav",
	"jr",
	"jalr",
	"movz",
	"movn",
	"syscall",
	"break",
	"sync",
	"mfhi",
	"mthi",
	"mflo",
	"mtlo",
	"dsllv",
	"dsrlv",
	"dsrav",
	"mult",
	"multu",
	"div",
	"divu",
	"dmult",
	"dmultu",
	"ddiv",
	"ddivu",
	"add",
	"addu",
	"sub",
	"subu",
	"and",
	"or",
	"xor",
	"nor",
	"slt",
	"sltu",
	"dadd",
	"daddu",
	"dsub",
	"dsubu",
	"tge",
	"tgeu",
	"tlt",
	"tltu",
	"teq",
	"tne",
	"dsll",
	"dsrl",
	"dsra",
	"dsll32",
	"dsrl32",
	"dsra32",
	"movci",
	"bltz",
	"bgez",
	"bltzl",
	"bgezl",
	"tgei",
	"tgeiu",
	"tlti",
	"tltiu",
	"teqi",
	"tnei",
	"bltzal",
	"bgezal",
	"bltzall",
	"bgezall",
	"j",
	"jal",
	"beq",
	"bne",
	"blez",
	"bgtz",
	"addi",
	"addiu",
	"slti",
	"sltiu",
	"andi",
	"ori",
	"xori",
	"lui",
	"beql",
	"bnel",
	"blezl",
	"bgtzl",
	"daddi",
	"daddiu",
	"ldl",
	"ldr",
	"lb",
	"lh",
	"lwl",
	"lw",
	"lbu",
	"lhu",
	"lwr",
	"lwu",
	"sb",
	"sh",
	"swl",
	"sw",
	"sdl",
	"sdr",
	"swr",
	"cache",
	"ll",
	"lld",
	"ld",
	"sc",
	"scd",
	"sd",
	"pref",
	"lwc1",
	"ldc1",
	"swc1",
	"sdc1",
	"mfc0",
	"dmfc0",
	"mtc0",
	"dmtc0",
	"tlbr",
	"tlbwi",
	"tlbwr",
	"tlbp",
	"eret",
	"mfc1",
	"dmfc1",
	"cfc1",
	"mtc1",
	"dmtc1",
	"ctc1",
	"bc1",
	"fpu_arith",
	"lwxc1",
	"ldxc1",
	"swxc1",
	"sdxc1",
	"prefx",
	"cop1x_arith",
	"cop2",
	"cop0_bad"
};
static_assert(sizeof(names) / sizeof(names[0]) == OP_COUNT);

// Never returns null: a value of OP_COUNT or above gives "?". The strings are static, so callers
// must not free them.
const char *op_name(uint16_t op)
{
	return op < OP_COUNT ? names[op] : "?";
}

// A new doubleword operation must be listed here or decode() leaves its flag clear. Floating-point
// doubleword loads and stores such as OP_LDC1 are not listed, while the moves OP_DMFC1 and
// OP_DMTC1 are.
bool op_is_64bit(uint16_t op)
{
	switch (op) {
	case OP_DSLLV: case OP_DSRLV: case OP_DSRAV: case OP_DMULT: case OP_DMULTU:
	case OP_DDIV: case OP_DDIVU: case OP_DADD: case OP_DADDU: case OP_DSUB: case OP_DSUBU:
	case OP_DSLL: case OP_DSRL: case OP_DSRA: case OP_DSLL32: case OP_DSRL32: case OP_DSRA32:
	case OP_DADDI: case OP_DADDIU: case OP_LDL: case OP_LDR: case OP_LWU: case OP_SDL:
	case OP_SDR: case OP_LLD: case OP_LD: case OP_SCD: case OP_SD: case OP_DMFC0:
	case OP_DMTC0: case OP_DMFC1: case OP_DMTC1:
		return true;
	default:
		return false;
	}
}

} // namespace sim
