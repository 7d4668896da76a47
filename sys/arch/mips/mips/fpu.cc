// The floating-point unit's trap: an enabled IEEE exception becomes SIGFPE, an operation
// the unit left to software is completed by the emulator core over the unit's contents
// (or over the pcb when the LWP does not hold the unit), and the signals of both.
#include "kern/systm.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "machine/cpuregs.h"
#include "machine/fpemu.h"
#include "machine/frame.h"
#include "machine/locore.h"
#include "machine/pcb.h"
#include "machine/switch.h"
#include "machine/trap.h"

KERNEL_BEGIN

struct lwp *fpcurlwp;

namespace {

constexpr uint32_t OP_COP1 = 17;
constexpr uint32_t CS_RES_INST = 10 << 2, CS_FPE = 15 << 2;

struct pcb *
pcb_of(struct lwp *l)
{
	return reinterpret_cast<struct pcb *>(l->l_addr);
}

void
set_cs(struct frame *f, uint32_t cause, uint32_t code_byte)
{
	f->f_regs[FRAME_CAUSE] = (cause & ~0xffu) | code_byte;
}

// The trapped state goes to l's pcb with its causes, where the signal's context and the
// next load find it; the unit is no longer l's, so nothing saves over it.
void
keep_trapped(struct lwp *l, bool live, const struct fpemu_state &st)
{
	if (live) {
		mips_fpu_regs_write(st.regs);
		savefpregs(fpcurlwp);
		fpcurlwp = nullptr;
	} else
		memcpy(pcb_of(l)->pcb_fpregs, st.regs, sizeof st.regs);
	pcb_of(l)->pcb_fpcsr = st.fcsr;
}

} // namespace

KERNEL_ASMLINKAGE [[noreturn]] void
mips_fpu_null_load(void)
{
	panic("loading fpregs for NULL proc");
}

void
mips_fpuexcept(struct lwp *l, uint32_t fcsr)
{
	mips_trapsignal(l, SIGFPE, fpemu_sigfpe_code(fcsr), 0, (int)fcsr);
}

void
mips_fpuillinst(struct lwp *l, uint32_t insn, uint32_t)
{
	// At the instruction, as the other illegal instructions are reported.
	mips_trapsignal(l, SIGILL, ILL_ILLOPC, l->l_md.md_regs->f_regs[FRAME_PC], (int)insn);
}

void
MachEmulateFP(uint32_t insn, struct frame *f, uint32_t cause)
{
	struct lwp *l = curlwp;
	if (fpu_id == 0) {
		// No unit: nothing is handed out and no FP instruction completes.
		set_cs(f, cause, CS_RES_INST);
		mips_fpuillinst(l, insn, cause);
		return;
	}
	const bool live = fpcurlwp == l;
	struct fpemu_state st;
	if (live) {
		st.fcsr = mips_fpu_csr_read() & ~FPCSR_CAUSE_E;
		mips_fpu_csr_write(st.fcsr);
		mips_fpu_regs_read(st.regs);
	} else {
		memcpy(st.regs, pcb_of(l)->pcb_fpregs, sizeof st.regs);
		st.fcsr = pcb_of(l)->pcb_fpcsr & ~FPCSR_CAUSE_E;
	}

	switch (fpemu_exec(insn, &st)) {
	case FPEMU_SIGILL:
		if (!live)
			pcb_of(l)->pcb_fpcsr = st.fcsr;
		set_cs(f, cause, CS_RES_INST);
		mips_fpuillinst(l, insn, cause);
		return;
	case FPEMU_SIGFPE:
		keep_trapped(l, live, st);
		set_cs(f, cause, CS_FPE);
		mips_fpuexcept(l, st.fcsr);
		return;
	case FPEMU_DONE:
		break;
	}
	if (live) {
		mips_fpu_regs_write(st.regs);
		mips_fpu_csr_write(st.fcsr);
	} else {
		memcpy(pcb_of(l)->pcb_fpregs, st.regs, sizeof st.regs);
		pcb_of(l)->pcb_fpcsr = st.fcsr;
	}
	if (cause & MIPS_CR_BR_DELAY)
		f->f_regs[FRAME_PC] = MachEmulateBranch(f, f->f_regs[FRAME_PC], st.fcsr, 0);
	else
		f->f_regs[FRAME_PC] += 4;
}

void
MachFPInterrupt(uint32_t, uint32_t cause, uint32_t pc, struct frame *f)
{
	struct lwp *l = curlwp;
	const uint32_t fcsr = mips_fpu_csr_read();
	if ((fcsr & FPCSR_CAUSE_E) == 0) {
		// An enabled IEEE exception: the unit must not keep the cause it trapped on.
		f->f_regs[FRAME_CAUSE] = cause;
		mips_fpu_csr_write(fcsr & ~FPCSR_CAUSES);
		if (fpcurlwp == l) {
			savefpregs(l);
			fpcurlwp = nullptr;
			pcb_of(l)->pcb_fpcsr = fcsr;
		}
		mips_fpuexcept(l, fcsr);
		return;
	}
	const uint32_t ipc = pc + ((cause & MIPS_CR_BR_DELAY) ? 4 : 0);
	const uint32_t insn = (uint32_t)fuiword((const void *)(uintptr_t)ipc);
	if ((insn >> 26) == OP_COP1) {
		MachEmulateFP(insn, f, cause);
		return;
	}
	set_cs(f, cause, CS_RES_INST);
	mips_fpuillinst(l, insn, cause);
}

void
MachFPTrap(uint32_t status, uint32_t cause, uint32_t pc, struct frame *f)
{
	MachFPInterrupt(status, cause, pc, f);
}

KERNEL_END
