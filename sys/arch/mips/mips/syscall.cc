// System-call dispatch: decode the number in v0, gather the arguments from a0-a3 and the
// user stack, call the emulation's handler and write v0/v1/a3 and the resume pc.
#include "kern/ktrace.h"
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/sysent.h"
#include "machine/cpuregs.h"
#include "machine/frame.h"
#include "machine/switch.h"
#include "machine/trap.h"
#include "uvm/uvm_extern.h"

KERNEL_BEGIN

namespace {

constexpr uint32_t SYS_SYSCALL = 0;	// indirect: the number in a0
constexpr uint32_t SYS_QSYSCALL = 198;	// indirect with a 64-bit number in a0/a1
constexpr int MAXARGWORDS = SYS_MAXARGBYTES / 4;

template <bool Traced>
void
syscall_common(struct lwp *l, uint32_t cause, uint32_t opc)
{
	struct proc *p = l->l_proc;
	struct frame *f = l->l_md.md_regs;
	uint32_t *r = f->f_regs;
	uvmexp.syscalls++;

	if (cause & MIPS_CR_BR_DELAY)
		r[FRAME_PC] = MachEmulateBranch(f, opc, 0, 0);
	else
		r[FRAME_PC] = opc + 4;
	const uint32_t ocode = r[FRAME_V0];

	uint32_t code = ocode;
	const uint32_t *regargs = &r[FRAME_A0];
	int nregs = 4;
	const bool indirect = ocode == SYS_SYSCALL || ocode == SYS_QSYSCALL;
	if (indirect) {
		code = r[FRAME_A0];
		const int skip = ocode == SYS_SYSCALL ? 1 : 2;
		regargs += skip;
		nregs -= skip;
	}
	const struct emul *e = p->p_emul;
	const struct sysent *callp =
	    &e->e_sysent[code < (uint32_t)e->e_nsysent ? code : (uint32_t)e->e_nosys];

	const int nwords = callp->sy_argsize / 4;
	uint32_t buf[MAXARGWORDS];
	const uint32_t *args = &r[FRAME_A0];
	int error = 0;
	bool ran = false;
	register_t rval[2] = { 0, (register_t)r[FRAME_V1] };
	if (indirect || nwords > 4) {
		const int inregs = nwords < nregs ? nwords : nregs;
		for (int i = 0; i < inregs; i++)
			buf[i] = regargs[i];
		if (nwords > inregs)
			error = copyin((const void *)(uintptr_t)(r[FRAME_SP] + 16), buf + inregs,
			    (size_t)(nwords - inregs) * 4);
		args = buf;
	}
	if (error == 0 && Traced)
		error = trace_enter(l, code, code, nullptr, args);
	if (error == 0) {
		r[FRAME_V0] = 0;
		error = (*callp->sy_call)(l, args, rval);
		ran = true;
		if (error != EJUSTRETURN) {
			r[FRAME_V0] = (uint32_t)rval[0];
			r[FRAME_V1] = (uint32_t)rval[1];
		}
	}
	switch (error) {
	case 0:
		r[FRAME_A3] = 0;
		break;
	case EJUSTRETURN:
		break;
	case ERESTART:
		r[FRAME_PC] = opc;
		r[FRAME_V0] = ocode;
		break;
	default:
		r[FRAME_V0] = e->e_errno != nullptr ? (uint32_t)e->e_errno[error] : (uint32_t)error;
		r[FRAME_A3] = 1;
		break;
	}
	if (Traced)
		trace_exit(l, code, args, ran ? rval : nullptr, error);
	userret(l);
}

} // namespace

void
syscall_plain(struct lwp *l, uint32_t, uint32_t cause, uint32_t pc)
{
	syscall_common<false>(l, cause, pc);
}

void
syscall_fancy(struct lwp *l, uint32_t, uint32_t cause, uint32_t pc)
{
	syscall_common<true>(l, cause, pc);
}

void
syscall_intern(struct proc *p)
{
	if (p->p_traceflag & (KTRFAC_SYSCALL | KTRFAC_SYSRET))
		p->p_md.md_syscall = syscall_fancy;
	else
		p->p_md.md_syscall = syscall_plain;
}

KERNEL_END
