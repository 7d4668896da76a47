// The last steps of every way back to user mode: scheduler-activation hooks, signal
// delivery, the process's user-return hook and the priority reset.
#include "kern/ktrace.h"
#include "kern/systm.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/resource.h"
#include "machine/cpu.h"
#include "machine/frame.h"
#include "uvm/uvm_extern.h"
#include "machine/trap.h"

KERNEL_BEGIN

constexpr int FORK_SYSCALL = 2;	// the call a forked child returns from

void
userret(struct lwp *l)
{
	struct proc *p = l->l_proc;
	if (l->l_flag & L_SA_BLOCKING)
		sa_unblock_userret(l);
	int sig;
	while (p->ps_sigcheck && (sig = issignal(l)) != 0)
		postsig(sig);
	if (p->p_userret != nullptr)
		(*p->p_userret)(l, p->p_userret_arg);
	if (l->l_flag & L_SA_UPCALL)
		sa_upcall_userret(l);
	l->l_priority = l->l_usrpri;
	cpu_info_store.spc_curpriority = l->l_usrpri;
}

void
ast(uint32_t)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	while (p->p_md.md_astpending) {
		uvmexp.softint++;
		p->p_md.md_astpending = 0;
		if (p->p_flag & P_OWEUPC) {
			p->p_flag &= ~P_OWEUPC;
			struct uprof *prof = &p->p_stats->pst_prof;
			addupc_task(p, prof->pr_addr, prof->pr_ticks);
			prof->pr_ticks = 0;
		}
		int sig;
		while (p->ps_sigcheck && (sig = issignal(l)) != 0)
			postsig(sig);
		if (want_resched)
			preempt(0);
		userret(l);
	}
}

void
child_return(void *arg)
{
	struct lwp *l = static_cast<struct lwp *>(arg);
	struct frame *f = l->l_md.md_regs;
	f->f_regs[FRAME_V0] = 0;
	f->f_regs[FRAME_V1] = 1;
	f->f_regs[FRAME_A3] = 0;
	userret(l);
	const int tf = l->l_proc->p_traceflag;
	if ((tf & KTRFAC_SYSRET) && !(tf & KTRFAC_ACTIVE))
		ktrsysret(l, FORK_SYSCALL, 0, nullptr);
}

KERNEL_END
