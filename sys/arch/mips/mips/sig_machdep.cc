/*
 * Signal frames and user contexts of the MIPS layer: building a handler's frame on the
 * user stack, the machine context of getcontext/setcontext and _lwp_create, the old
 * sigreturn calls, and the first code of an LWP made from a context. Everything runs in
 * the context of the LWP concerned, so the trap frame and pcb need no locking.
 */
#include "compat/sys/signal.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/ras.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "machine/cpu.h"
#include "machine/cpuregs.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/signal.h"
#include "machine/switch.h"
#include "machine/trap.h"

// Moves user register state between the trap frame, the pcb and user memory. For a signal, sendsig
// picks one of two frame builders by trampoline version; each finds the stack with getframe,
// copies the saved state out, and only then points the trap frame at the handler, so the saved
// state is that of the interrupted code. The way back is cpu_setmcontext or restore_sigcontext. FP
// registers may be live in the unit, so they are synced to the pcb before a read and dropped from
// the unit before a write.
KERNEL_BEGIN

namespace {

inline struct pcb *
lwp_pcb(struct lwp *l)
{
	return reinterpret_cast<struct pcb *>(l->l_addr);
}

inline void *
uptr(uint32_t a)
{
	return uaddr_ptr(a);
}

/* The LWP's FP registers into the pcb when they are live in the FPU. */
void
sync_fpregs(struct lwp *l)
{
	// fpcurlwp names the LWP whose values the unit holds; for another LWP the pcb copy is already
	// current.
	if (fpcurlwp == l)
		savefpregs(l);
}

/* The next FP instruction traps and loads the pcb's registers. */
void
drop_fpu(struct lwp *l, struct frame *f)
{
	// Call this before storing new values in the pcb: if the LWP still owned the unit, a later
	// save would overwrite them with the old ones.
	f->f_regs[FRAME_SR] &= ~MIPS_SR_COP_1_BIT;
	if (fpcurlwp == l)
		fpcurlwp = nullptr;
}

} // namespace

/* ---- Building frames ---- */

uint32_t
getframe(struct lwp *l, int n, bool *onstack)
{
	// The alternate stack is chosen only if it is enabled, not already in use, and requested by
	// this handler. A nested signal therefore continues below the current sp instead of
	// overwriting frames at the top of that stack.
	struct proc *p = l->l_proc;
	*onstack = (p->ps_sigstk.ss_flags & (SS_DISABLE | SS_ONSTACK)) == 0 &&
	    (sigact(p->p_sigacts, n)->sa_flags & SA_ONSTACK) != 0;
	// Stacks grow down, so the result is the top end and the caller subtracts its frame size: base
	// 0x10000 and size 0x2000 give 0x12000.
	if (*onstack)
		return p->ps_sigstk.ss_sp + p->ps_sigstk.ss_size;
	return l->l_md.md_regs->f_regs[FRAME_SP];
}

void
sendsig_siginfo(const struct ksiginfo *ksi, const sigset_t *mask)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct frame *f = l->l_md.md_regs;
	int n = ksi->ksi_info.ksi_signo;
	struct sigact_sigdesc *sd = &p->p_sigacts->sa_sigdesc[n];

	/* Step 1 */
	bool onstack;
	uint32_t fp = getframe(l, n, &onstack) - SIGFRAME_SIZE;

	/* Step 2 */
	if (sd->sd_vers != 2) {
		printf("sendsig_siginfo: bad version %d\n", sd->sd_vers);
		sigexit(l, SIGILL);
	}

	/* Step 3 */
	ucontext_t uc = {};
	// Records whether the interrupted code was on the alternate stack. SS_ONSTACK is set for the
	// handler only at the end, so returning through this context brings back the earlier state.
	uc.uc_flags = _UC_SIGMASK |
	    ((p->ps_sigstk.ss_flags & SS_ONSTACK) ? _UC_SETSTACK : _UC_CLRSTACK);
	uc.uc_sigmask = *mask;
	unsigned int flags = uc.uc_flags;
	(void)cpu_getmcontext(l, &uc.uc_mcontext, &flags);
	// cpu_getmcontext has added _UC_CPU, and _UC_FPU if the LWP has used the unit.
	uc.uc_flags = flags;

	/* Step 4 */
	if (copyout(&ksi->ksi_info, uptr(fp), sizeof(ksi->ksi_info)) != 0 ||
	    copyout(&uc, uptr(fp + SIGFRAME_UCONTEXT), UCONTEXT_FILLED) != 0)
		sigexit(l, SIGILL);

	/* Step 5 */
	f->f_regs[FRAME_A0] = (uint32_t)n;
	f->f_regs[FRAME_A1] = fp;
	f->f_regs[FRAME_A2] = fp + SIGFRAME_UCONTEXT;
	// Leaves room below the frame for the argument home area, where the calling convention lets a
	// callee store a0 to a3.
	f->f_regs[FRAME_SP] = fp - SIGFRAME_ARGHOME;
	// Position-independent code derives its global pointer from t9, so t9 must hold the entry
	// address as well as the pc.
	f->f_regs[FRAME_PC] = f->f_regs[FRAME_T9] = sd->sd_sigact.sa_handler;
	f->f_regs[FRAME_RA] = sd->sd_tramp;

	/* Step 6 */
	if (onstack)
		p->ps_sigstk.ss_flags |= SS_ONSTACK;
}

void
sendsig_sigcontext(const struct ksiginfo *ksi, const sigset_t *mask)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct frame *f = l->l_md.md_regs;
	int n = ksi->ksi_info.ksi_signo;
	struct sigact_sigdesc *sd = &p->p_sigacts->sa_sigdesc[n];

	/* Step 1 */
	bool onstack;
	uint32_t fp = getframe(l, n, &onstack) - sizeof(struct sigcontext);

	/* Step 2 */
	struct sigcontext sc = {};
	uint32_t *w = sc.sc_words;
	w[SC_ONSTACK] = (p->ps_sigstk.ss_flags & SS_ONSTACK) ? 1 : 0;
	native_sigset_to_sigset13(mask, &w[SC_MASK13]);
	w[SC_PC] = f->f_regs[FRAME_PC];
	// Register 0 is always zero and needs no saving, so its slot carries the magic number that
	// both old sigreturn calls check.
	w[SC_REGS] = SIGCONTEXT_MAGIC;
	for (int r = 1; r < 32; r++)
		w[SC_REGS + r] = f->f_regs[r];
	w[SC_MULLO] = f->f_regs[FRAME_MULLO];
	w[SC_MULHI] = f->f_regs[FRAME_MULHI];
	if (l->l_md.md_flags & MDLWP_FPUSED) {
		sync_fpregs(l);
		w[SC_FPUSED] = 1;
		// 33 words: the 32 FP registers and the control word after them.
		memcpy(&w[SC_FPREGS], lwp_pcb(l)->pcb_fpregs, 33 * 4);
	}
	// The mask is stored twice, in the old form above and in full here, because each of the two
	// sigreturn calls reads a different one.
	for (int i = 0; i < 4; i++)
		w[SC_MASK + i] = mask->__bits[i];

	/* Step 3 */
	if (copyout(&sc, uptr(fp), sizeof(sc)) != 0)
		sigexit(l, SIGILL);

	/* Step 4 */
	uint32_t ra;
	// Version 0 returns through the process's own signal code, version 1 through the trampoline
	// registered with the handler.
	if (sd->sd_vers == 0)
		ra = p->ps_sigcode;
	else if (sd->sd_vers == 1)
		ra = sd->sd_tramp;
	else
		sigexit(l, SIGILL);
	f->f_regs[FRAME_A0] = (uint32_t)n;
	f->f_regs[FRAME_A1] = (uint32_t)ksi->ksi_info.ksi_reason.fault.trap;
	f->f_regs[FRAME_A2] = fp;
	f->f_regs[FRAME_A3] = f->f_regs[FRAME_T9] = f->f_regs[FRAME_PC] = sd->sd_sigact.sa_handler;
	f->f_regs[FRAME_SP] = fp - SIGFRAME_ARGHOME;
	f->f_regs[FRAME_RA] = ra;

	/* Step 5 */
	if (onstack)
		p->ps_sigstk.ss_flags |= SS_ONSTACK;
}

void
sendsig(const struct ksiginfo *ksi, const void *mask)
{
	struct proc *p = curlwp->l_proc;
	const auto *m = static_cast<const sigset_t *>(mask);
	// Versions 0 and 1 get the old sigcontext. Anything from 2 up goes to sendsig_siginfo, which
	// accepts only 2, so a version of 3 ends the process with SIGILL.
	if (p->p_sigacts->sa_sigdesc[ksi->ksi_info.ksi_signo].sd_vers >= 2)
		sendsig_siginfo(ksi, m);
	else
		sendsig_sigcontext(ksi, m);
}

/* ---- Machine contexts ---- */

int
cpu_getmcontext(struct lwp *l, mcontext_t *mcp, unsigned int *flags)
{
	const struct frame *f = l->l_md.md_regs;
	uint32_t *w = mcp->mc_words;
	w[0] = 0;
	for (int r = 1; r < 32; r++)
		w[r] = f->f_regs[r];
	w[MC_LO] = f->f_regs[FRAME_MULLO];
	w[MC_HI] = f->f_regs[FRAME_MULHI];
	w[MC_CAUSE] = f->f_regs[FRAME_CAUSE];
	w[MC_PC] = f->f_regs[FRAME_PC];
	w[MC_SR] = f->f_regs[FRAME_SR];
	// Cleared so that whatever the caller's buffer held does not travel on with the context.
	w[37] = 0;
	w[71] = 0;
	/* An interrupted restartable sequence starts over. */
	if (list_first(&l->l_proc->p_raslist) != nullptr) {
		// A result of -1 means the pc lies in no registered sequence; otherwise it is the
		// sequence's start.
		void *ras = ras_lookup(l->l_proc, uaddr_ptr(w[MC_PC]));
		if (ras != reinterpret_cast<void *>(-1))
			w[MC_PC] = (uint32_t)(uintptr_t)ras;
	}
	*flags |= _UC_CPU;
	if (l->l_md.md_flags & MDLWP_FPUSED) {
		sync_fpregs(l);
		memcpy(&w[MC_FPREGS], lwp_pcb(l)->pcb_fpregs, 33 * 4);
		*flags |= _UC_FPU;
	} else {
		// _UC_FPU stays unset here, so restoring this context leaves the FP state alone.
		memset(&w[MC_FPREGS], 0, 33 * 4);
	}
	return 0;
}

int
cpu_setmcontext(struct lwp *l, const mcontext_t *mcp, unsigned int flags)
{
	// flags decides which parts are loaded. The saved Status word is ignored because it controls
	// the mode the LWP returns in, which user data must not choose.
	struct frame *f = l->l_md.md_regs;
	const uint32_t *w = mcp->mc_words;

	/* Step 1: the Status register stays as it is. */
	if (flags & _UC_CPU) {
		for (int r = 1; r < 32; r++)
			f->f_regs[r] = w[r];
		f->f_regs[FRAME_MULLO] = w[MC_LO];
		f->f_regs[FRAME_MULHI] = w[MC_HI];
		f->f_regs[FRAME_CAUSE] = w[MC_CAUSE];
		f->f_regs[FRAME_PC] = w[MC_PC];
	}

	/* Step 2 */
	if (flags & _UC_FPU) {
		drop_fpu(l, f);
		memcpy(lwp_pcb(l)->pcb_fpregs, &w[MC_FPREGS], 33 * 4);
	}

	/* Step 3 */
	struct proc *p = l->l_proc;
	if (flags & _UC_SETSTACK)
		p->ps_sigstk.ss_flags |= SS_ONSTACK;
	// Tested last, so clearing wins if both stack flags are given.
	if (flags & _UC_CLRSTACK)
		p->ps_sigstk.ss_flags &= ~SS_ONSTACK;
	return 0;
}

/* ---- The old returns from a handler ---- */

namespace {

/* The common steps 3-5 of both old calls. */
void
restore_sigcontext(struct lwp *l, const uint32_t *w)
{
	struct frame *f = l->l_md.md_regs;
	f->f_regs[FRAME_PC] = w[SC_PC];
	f->f_regs[FRAME_MULLO] = w[SC_MULLO];
	f->f_regs[FRAME_MULHI] = w[SC_MULHI];
	// Starts at 1 because slot 0 holds the magic number, not a register.
	for (int r = 1; r < 32; r++)
		f->f_regs[r] = w[SC_REGS + r];
	if (w[SC_FPUSED]) {
		drop_fpu(l, f);
		memcpy(lwp_pcb(l)->pcb_fpregs, &w[SC_FPREGS], 33 * 4);
	}
	struct proc *p = l->l_proc;
	if (w[SC_ONSTACK] & 1)
		p->ps_sigstk.ss_flags |= SS_ONSTACK;
	else
		p->ps_sigstk.ss_flags &= ~SS_ONSTACK;
}

} // namespace

int
compat_16_sys___sigreturn14(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys___sigreturn14_args *>(v);
	struct sigcontext sc;
	int error = copyin(uptr(uap->sigcntxp), &sc, sizeof(sc));
	if (error)
		return error;
	if (sc.sc_words[SC_REGS] != SIGCONTEXT_MAGIC)
		return EINVAL;
	restore_sigcontext(l, sc.sc_words);
	sigset_t mask;
	for (int i = 0; i < 4; i++)
		mask.__bits[i] = sc.sc_words[SC_MASK + i];
	(void)sigprocmask1(l->l_proc, SIG_SETMASK, &mask, nullptr);
	// Tells the system call return path to leave the trap frame alone; a normal return would
	// overwrite the registers just restored.
	return EJUSTRETURN;
}

int
compat_13_sys_sigreturn(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys___sigreturn14_args *>(v);
	// The older structure is shorter, so only its own words are read from user memory.
	uint32_t w[SC13_NWORDS];
	int error = copyin(uptr(uap->sigcntxp), w, sizeof(w));
	if (error)
		return error;
	if (w[SC_REGS] != SIGCONTEXT_MAGIC)
		return EINVAL;
	restore_sigcontext(l, w);
	sigset_t mask;
	native_sigset13_to_sigset(&w[SC_MASK13], &mask);
	(void)sigprocmask1(l->l_proc, SIG_SETMASK, &mask, nullptr);
	return EJUSTRETURN;
}

/* ---- LWPs started from a context ---- */

void
startlwp(void *arg)
{
	struct lwp *l = curlwp;
	auto *uc = static_cast<const ucontext_t *>(arg);
	int error = cpu_setmcontext(l, &uc->uc_mcontext, uc->uc_flags);
	if (error)
		printf("Error %d from cpu_setmcontext.", error);
	// The context was allocated from this pool and belongs to the new LWP, which gives it back
	// once its registers are loaded.
	pool_put(&lwp_uc_pool, arg);
	userret(l);
}

/* ---- Activation upcalls ---- */

void
cpu_upcall(struct lwp *l, int type, int nevents, int ninterrupted, uint32_t sas, uint32_t ap,
    uint32_t sp, uint32_t upcall)
{
	// The first four words are the home slots for a0 to a3; ap and upcall follow as fifth and
	// sixth arguments, at sp + 16 and sp + 20 of the new stack pointer.
	const uint32_t block[6] = {0, 0, 0, 0, ap, upcall};
	const uint32_t ublock = sp - (uint32_t)sizeof block;
	if (copyout(block, uptr(ublock), sizeof block) != 0)
		sigexit(l, SIGILL);
	uint32_t *r = l->l_md.md_regs->f_regs;
	r[FRAME_PC] = r[FRAME_T9] = upcall;
	r[FRAME_SP] = ublock;
	r[FRAME_A0] = (uint32_t)type;
	r[FRAME_A1] = sas;
	r[FRAME_A2] = (uint32_t)nevents;
	r[FRAME_A3] = (uint32_t)ninterrupted;
	// Zero return address and frame pointer: the upcall has no caller to go back to.
	r[FRAME_S8] = r[FRAME_RA] = 0;
}

void
upcallret(struct lwp *l)
{
	userret(l);
}

KERNEL_END
