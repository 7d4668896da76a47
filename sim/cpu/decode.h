// Instruction decoding: a 32-bit MIPS instruction word becomes a compact record that the
// interpreter dispatches on. Words are decoded once and cached per physical page.
#ifndef SIM_CPU_DECODE_H
#define SIM_CPU_DECODE_H

#include <cstdint>

namespace sim {

enum Op : uint16_t {
	OP_UNDECODED = 0,
	OP_RI,		// reserved instruction (everything the modelled CPU lacks)
	OP_NOP,
	// SPECIAL
	OP_SLL, OP_SRL, OP_SRA, OP_SLLV, OP_SRLV, OP_SRAV, OP_JR, OP_JALR, OP_MOVZ, OP_MOVN,
	OP_SYSCALL, OP_BREAK, OP_SYNC, OP_MFHI, OP_MTHI, OP_MFLO, OP_MTLO,
	OP_DSLLV, OP_DSRLV, OP_DSRAV, OP_MULT, OP_MULTU, OP_DIV, OP_DIVU,
	OP_DMULT, OP_DMULTU, OP_DDIV, OP_DDIVU, OP_ADD, OP_ADDU, OP_SUB, OP_SUBU,
	OP_AND, OP_OR, OP_XOR, OP_NOR, OP_SLT, OP_SLTU, OP_DADD, OP_DADDU, OP_DSUB, OP_DSUBU,
	OP_TGE, OP_TGEU, OP_TLT, OP_TLTU, OP_TEQ, OP_TNE,
	OP_DSLL, OP_DSRL, OP_DSRA, OP_DSLL32, OP_DSRL32, OP_DSRA32, OP_MOVCI,
	// REGIMM
	OP_BLTZ, OP_BGEZ, OP_BLTZL, OP_BGEZL, OP_TGEI, OP_TGEIU, OP_TLTI, OP_TLTIU,
	OP_TEQI, OP_TNEI, OP_BLTZAL, OP_BGEZAL, OP_BLTZALL, OP_BGEZALL,
	// primary opcodes
	OP_J, OP_JAL, OP_BEQ, OP_BNE, OP_BLEZ, OP_BGTZ, OP_ADDI, OP_ADDIU, OP_SLTI, OP_SLTIU,
	OP_ANDI, OP_ORI, OP_XORI, OP_LUI, OP_BEQL, OP_BNEL, OP_BLEZL, OP_BGTZL,
	OP_DADDI, OP_DADDIU, OP_LDL, OP_LDR,
	OP_LB, OP_LH, OP_LWL, OP_LW, OP_LBU, OP_LHU, OP_LWR, OP_LWU,
	OP_SB, OP_SH, OP_SWL, OP_SW, OP_SDL, OP_SDR, OP_SWR, OP_CACHE,
	OP_LL, OP_LLD, OP_LD, OP_SC, OP_SCD, OP_SD, OP_PREF,
	OP_LWC1, OP_LDC1, OP_SWC1, OP_SDC1,
	// coprocessor 0
	OP_MFC0, OP_DMFC0, OP_MTC0, OP_DMTC0, OP_TLBR, OP_TLBWI, OP_TLBWR, OP_TLBP, OP_ERET,
	// coprocessor 1 (moves, control registers, branches; arithmetic comes with the FPU)
	OP_MFC1, OP_DMFC1, OP_CFC1, OP_MTC1, OP_DMTC1, OP_CTC1, OP_BC1, OP_FPU_ARITH,
	OP_LWXC1, OP_LDXC1, OP_SWXC1, OP_SDXC1, OP_PREFX, OP_COP1X_ARITH,
	// coprocessor 2: unusable unless enabled, then reserved (opcode 19, coprocessor 3
	// on earlier CPUs, is COP1X here)
	OP_COP2,
	// a coprocessor-0 encoding the CPU does not implement: unusable in user mode, else reserved
	OP_COP0_BAD,
	OP_COUNT
};

// A decoded instruction. imm holds the sign- or zero-extended immediate or the shifted
// jump target field, as the opcode needs.
struct Decoded {
	uint16_t op = OP_UNDECODED;
	uint8_t rs = 0, rt = 0, rd = 0, sa = 0;
	uint8_t flags = 0;	// DECODED_64BIT
	int32_t imm = 0;
	uint32_t raw = 0;
};

constexpr uint8_t DECODED_64BIT = 0x1;	// needs 64-bit mode outside kernel mode

Decoded decode(uint32_t word);

// Name of an operation, for traces and tests.
const char *op_name(uint16_t op);

// Operations that need 64-bit mode outside kernel mode (UX for user, SX for supervisor).
bool op_is_64bit(uint16_t op);

} // namespace sim

#endif
