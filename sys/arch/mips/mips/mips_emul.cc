// Instructions the kernel completes for a user program: where a branch continues, and
// load-linked/store-conditional and sync on CPUs without them. Anything else the CPU
// refused is an illegal instruction for the program.
#include "kern/systm.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "machine/cpuregs.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/trap.h"

KERNEL_BEGIN

struct mips_llstate llstate;

namespace {

constexpr uint32_t OP_SPECIAL = 0, OP_REGIMM = 1, OP_J = 2, OP_JAL = 3, OP_COP1 = 17;
constexpr uint32_t OP_LWC0 = 48, OP_SWC0 = 56;
constexpr uint32_t FN_JR = 8, FN_JALR = 9, FN_SYNC = 15;
constexpr uint32_t COP1_BC = 8, COP1_BC_ALT = 12;
constexpr uint32_t FPCSR_COND = 0x00800000;
constexpr uint32_t EXC_TLBL = 0x08, EXC_TLBS = 0x0c;	// cause low bytes of codes 2 and 3

constexpr uint32_t op_of(uint32_t insn) { return insn >> 26; }
constexpr uint32_t rs_of(uint32_t insn) { return (insn >> 21) & 31; }
constexpr uint32_t rt_of(uint32_t insn) { return (insn >> 16) & 31; }
constexpr int32_t offset_of(uint32_t insn) { return (int16_t)(insn & 0xffff); }

int32_t
reg(const struct frame *f, uint32_t n)
{
	return n == 0 ? 0 : (int32_t)f->f_regs[n];
}

// Register zero's slot stays 0: branch decoding reads it.
void
set_reg(struct frame *f, uint32_t n, uint32_t v)
{
	if (n != 0)
		f->f_regs[n] = v;
}

constexpr bool kernel_pc(uint32_t pc) { return pc >= 0x80000000u; }

enum class Decode { Target, NonBranch, BadCond, BadCop1 };

// The branch at pc: its continuation in *target, or why there is none.
Decode
decode(const struct frame *f, uint32_t pc, uint32_t insn, uint32_t fpcsr, uint32_t *target)
{
	const uint32_t taken = pc + 4 + ((uint32_t)offset_of(insn) << 2);
	const uint32_t fall = pc + 8;
	const int32_t rs = reg(f, rs_of(insn)), rt = reg(f, rt_of(insn));
	switch (op_of(insn)) {
	case OP_SPECIAL:
		if ((insn & 0x3f) != FN_JR && (insn & 0x3f) != FN_JALR)
			return Decode::NonBranch;
		*target = (uint32_t)rs;
		return Decode::Target;
	case OP_REGIMM:
		switch (rt_of(insn)) {
		case 0: case 2: case 16: case 18:	// bltz, bltzl, bltzal, bltzall
			*target = rs < 0 ? taken : fall;
			return Decode::Target;
		case 1: case 3: case 17: case 19:	// bgez, bgezl, bgezal, bgezall
			*target = rs >= 0 ? taken : fall;
			return Decode::Target;
		default:				// the trap-immediate forms and the rest
			return Decode::BadCond;
		}
	case OP_J:
	case OP_JAL:
		*target = ((insn & 0x03ffffff) << 2) | (pc & 0xf0000000);
		return Decode::Target;
	case 4: case 20:	*target = rs == rt ? taken : fall; return Decode::Target;
	case 5: case 21:	*target = rs != rt ? taken : fall; return Decode::Target;
	case 6: case 22:	*target = rs <= 0 ? taken : fall; return Decode::Target;
	case 7: case 23:	*target = rs > 0 ? taken : fall; return Decode::Target;
	case OP_COP1: {
		const uint32_t fmt = rs_of(insn);
		if (fmt != COP1_BC && fmt != COP1_BC_ALT)
			return Decode::BadCop1;
		const bool on_true = (insn >> 16) & 1;
		*target = on_true == ((fpcsr & FPCSR_COND) != 0) ? taken : fall;
		return Decode::Target;
	}
	default:
		return Decode::NonBranch;
	}
}

uint32_t
saved_fpcsr(struct lwp *l)
{
	return reinterpret_cast<const struct pcb *>(l->l_addr)->pcb_fpcsr;
}

// Past the instruction at the frame's pc, or where the branch it sits under continues.
void
advance_pc(struct frame *f, uint32_t cause)
{
	if (cause & MIPS_CR_BR_DELAY)
		f->f_regs[FRAME_PC] = MachEmulateBranch(f, f->f_regs[FRAME_PC], saved_fpcsr(curlwp), 0);
	else
		f->f_regs[FRAME_PC] += 4;
}

void
post(struct frame *f, int signo, int code, uint32_t addr, uint32_t cs)
{
	f->f_regs[FRAME_BADVADDR] = addr;
	f->f_regs[FRAME_CAUSE] = cs;
	mips_trapsignal(curlwp, signo, code, addr, (int)cs);
}

// rs + offset of a load-linked or store-conditional; false (signal posted) when unusable.
bool
ll_address(uint32_t insn, struct frame *f, uint32_t cause, uint32_t *addrp)
{
	const uint32_t addr = (uint32_t)reg(f, rs_of(insn)) + (uint32_t)offset_of(insn);
	if (addr >= 0x80000000u || (addr & 3) != 0) {
		post(f, SIGBUS, (addr & 3) ? BUS_ADRALN : BUS_ADRERR, addr, cause);
		return false;
	}
	*addrp = addr;
	return true;
}

void
post_segv(struct frame *f, uint32_t addr, uint32_t cause, uint32_t code_byte)
{
	post(f, SIGSEGV, SEGV_MAPERR, addr, (cause & ~0xffu) | code_byte);
}

} // namespace

uint32_t
MachEmulateBranch(struct frame *f, uint32_t pc, uint32_t fpcsr, int allow_non_branch)
{
	uint32_t insn;
	bool unreadable = false;
	if (kernel_pc(pc))
		insn = *reinterpret_cast<const uint32_t *>((uintptr_t)pc);
	else {
		const long w = fuiword((const void *)(uintptr_t)pc);
		unreadable = w == -1;
		insn = (uint32_t)w;
	}
	uint32_t target = 0;
	const Decode d = decode(f, pc, insn, fpcsr, &target);
	if (d == Decode::Target && !unreadable)
		return target;
	if (allow_non_branch)
		return pc + 4;
	if (!kernel_pc(pc)) {
		// The text changed under the LWP since it trapped: its fault, not the kernel's.
		f->f_regs[FRAME_BADVADDR] = pc;
		mips_trapsignal(curlwp, unreadable ? SIGSEGV : SIGILL,
		    unreadable ? SEGV_MAPERR : ILL_ILLOPC, pc, 0);
		return pc;
	}
	switch (d) {
	case Decode::BadCond:
		panic("MachEmulateBranch: Bad branch cond");
	case Decode::BadCop1:
		panic("MachEmulateBranch: Bad COP1 branch instruction");
	default:
		panic("MachEmulateBranch: Non-branch instruction at pc 0x%lx", (unsigned long)pc);
	}
}

void
MachEmulateInst(uint32_t, uint32_t cause, uint32_t pc, struct frame *f)
{
	const uint32_t ipc = pc + ((cause & MIPS_CR_BR_DELAY) ? 4 : 0);
	const uint32_t insn = (uint32_t)fuiword((const void *)(uintptr_t)ipc);
	switch (op_of(insn)) {
	case OP_COP1:
		MachEmulateFP(insn, f, cause);
		return;
	case OP_LWC0:
		MachEmulateLWC0(insn, f, cause);
		return;
	case OP_SWC0:
		MachEmulateSWC0(insn, f, cause);
		return;
	case OP_SPECIAL:
		MachEmulateSpecial(insn, f, cause);
		return;
	default:
		// An illegal instruction; the pc stays on it.
		post(f, SIGILL, ILL_ILLOPC, pc, cause);
		return;
	}
}

void
MachEmulateSpecial(uint32_t insn, struct frame *f, uint32_t cause)
{
	if ((insn & 0x3f) != FN_SYNC) {
		post(f, SIGILL, ILL_ILLOPC, f->f_regs[FRAME_PC], cause);
		return;
	}
	advance_pc(f, cause);	// sync: nothing to order on this machine
}

void
MachEmulateLWC0(uint32_t insn, struct frame *f, uint32_t cause)
{
	uint32_t addr;
	if (!ll_address(insn, f, cause, &addr))
		return;
	uint32_t word;
	if (copyin((const void *)(uintptr_t)addr, &word, sizeof word) != 0) {
		post_segv(f, addr, cause, EXC_TLBL);
		return;
	}
	set_reg(f, rt_of(insn), word);
	llstate = { curlwp, addr, word };
	advance_pc(f, cause);
}

void
MachEmulateSWC0(uint32_t insn, struct frame *f, uint32_t cause)
{
	uint32_t addr;
	if (!ll_address(insn, f, cause, &addr))
		return;
	uint32_t result = 0;
	if (llstate.lwp == curlwp && llstate.addr == addr) {
		llstate.lwp = nullptr;
		uint32_t now;
		if (copyin((const void *)(uintptr_t)addr, &now, sizeof now) != 0) {
			post_segv(f, addr, cause, EXC_TLBL);
			return;
		}
		if (now == llstate.val) {
			const uint32_t v = (uint32_t)reg(f, rt_of(insn));
			if (copyout(&v, (void *)(uintptr_t)addr, sizeof v) != 0) {
				post_segv(f, addr, cause, EXC_TLBS);
				return;
			}
			result = 1;
		}
	}
	set_reg(f, rt_of(insn), result);
	advance_pc(f, cause);
}

KERNEL_END
