// Until signals are in the kernel no process can take one: posting records nothing, and
// a trap signal, which only user code can raise, cannot happen.
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak void psignal1(struct proc *, int, int) {}
__weak void pgsignal(struct pgrp *, int, int) {}
namespace {
/*
 * No process has a handler, so a signal that is ignored by default (SIGURG, SIGCHLD,
 * SIGIO, SIGWINCH, SIGINFO) is simply discarded; any other cannot be delivered.
 */
bool
ignored_by_default(int signo)
{
	return signo == 16 || signo == 20 || signo == 23 || signo == 28 || signo == 29;
}
}
__weak void kpsignal1(struct proc *, struct ksiginfo *info, void *, int)
{
	if (!ignored_by_default(info->ksi_info.ksi_signo))
		panic("kpsignal1: no signal delivery");
}
__weak void kgsignal(pid_t, struct ksiginfo *info, void *)
{
	if (!ignored_by_default(info->ksi_info.ksi_signo))
		panic("kgsignal: no signal delivery");
}
/* No mask can be installed: the calls that take one fail. */
__weak int sigprocmask1(struct proc *, int, const sigset_t *, sigset_t *) { return ENOSYS; }
/* The signal filter needs signal delivery: every attach is refused. */
namespace {
int filt_sigattach_fallback(struct knote *) { return EINVAL; }
}
__weak extern const struct filtops sig_filtops = { 0, filt_sigattach_fallback, nullptr, nullptr };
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
/* Nothing can be pending, so no sleep is interrupted. */
__weak int issignal(struct lwp *) { return 0; }
__weak void postsig(int) { panic("postsig: no signal delivery"); }
__weak bool sigacts_restarts(struct proc *, int) { panic("sigacts_restarts: no signal actions"); }
__weak void trapsignal(struct lwp *, const struct ksiginfo *) { panic("trapsignal: no signal delivery"); }

KERNEL_END
