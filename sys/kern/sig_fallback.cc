// Until signals are in the kernel no process can take one: posting records nothing, and
// a trap signal, which only user code can raise, cannot happen.
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak void psignal1(struct proc *, int, int) {}
__weak void pgsignal(struct pgrp *, int, int) {}
/*
 * No process has a handler, so SIGCHLD, which is ignored by default, is simply
 * discarded; the only posting that can reach here is an exiting kernel thread's.
 */
__weak void kpsignal1(struct proc *, struct ksiginfo *info, void *, int)
{
	if (info->ksi_info.ksi_signo != SIGCHLD)
		panic("kpsignal1: no signal delivery");
}
/* No process has signal actions yet, so a child gets none either. */
__weak void sigactsinit(struct proc *p, struct proc *parent, int)
{
	if (parent->p_sigacts != nullptr)
		panic("sigactsinit: no signal actions in this kernel");
	p->p_sigacts = nullptr;
}
__weak void sigactsfree(struct sigacts *ps)
{
	if (ps != nullptr)
		panic("sigactsfree: no signal actions in this kernel");
}
/* Without signal actions a new program has nothing to reset. */
__weak void execsigs(struct proc *p)
{
	if (p->p_sigacts != nullptr)
		panic("execsigs: no signal actions in this kernel");
}
/* Nothing can be pending, so no sleep is interrupted. */
__weak int issignal(struct lwp *) { return 0; }
__weak void postsig(int) { panic("postsig: no signal delivery"); }
__weak bool sigacts_restarts(struct proc *, int) { panic("sigacts_restarts: no signal actions"); }
__weak void trapsignal(struct lwp *, const struct ksiginfo *) { panic("trapsignal: no signal delivery"); }

KERNEL_END
