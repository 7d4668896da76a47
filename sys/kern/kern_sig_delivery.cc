/*
 * Signal delivery: which pending signal the current LWP acts on, stops taken on the way,
 * running a handler through the emulation, and ending a process because of a signal.
 * Changes of the blocked, caught and ignored sets are made at ipl_high, because interrupt
 * handlers post meanwhile.
 */
#include "kern/ktrace.h"
#include "kern/log.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/sysctl.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "machine/intr.h"

KERNEL_BEGIN

int kern_logsigexit = 0;

namespace {

/* Stops the calling LWP with its process; called at ipl_high. */
void
stop_self(struct lwp *l)
{
	l->l_stat = LSSTOP;
	l->l_proc->p_nrlwps--;
	mi_switch(l, nullptr);
}

/* Stops the process for signal n and reports it, then switches away. */
void
stop_for(struct lwp *l, int n, bool locked)
{
	struct proc *p = l->l_proc;
	int s = locked ? 0 : splhigh();
	p->p_xstat = (uint16_t)n;
	if (!(p->p_pptr->p_flag & P_NOCLDSTOP))
		child_stop_notify(p, 0);
	proc_stop(p, 1);
	mi_switch(l, nullptr);
	if (!locked)
		splx(s);
}

/* Steps 5-6: a traced process stops and its tracer decides; the signal or 0 (loop). */
int
traced_stop(struct lwp *l, int n, bool locked)
{
	struct proc *p = l->l_proc;
	p->p_xstat = (uint16_t)n;
	const struct emul *e = p->p_emul;
	if (e == nullptr || e->e_tracesig == nullptr || (*e->e_tracesig)(p, n) == 0) {
		int s = locked ? 0 : splhigh();
		if (!(p->p_flag & P_FSTRACE))
			child_stop_notify(p, 0);
		proc_stop(p, 1);
		mi_switch(l, nullptr);
		if (!locked)
			splx(s);
	}
	return 0;
}

/* Step 6: the signal the tracer left, or 0 to look again. */
int
after_traced_stop(struct proc *p)
{
	if (!(p->p_flag & P_TRACED) || p->p_xstat == 0)
		return 0;
	int n = p->p_xstat;
	p->p_xstat = 0;
	/* A blocked one went back into the pending set when the process was resumed. */
	if (sigismember(&p->ps_sigmask, n))
		return 0;
	sigdelset(&p->ps_siglist, n);
	return n;
}

/* Step 7: whether the signal is kept for postsig (else it is dropped). */
bool
keep_signal(struct lwp *l, int n, bool locked)
{
	struct proc *p = l->l_proc;
	uint32_t handler = sigact(p->p_sigacts, n)->sa_handler;
	int prop = sigprop[n];
	if (handler == SIG_IGN)
		return false;
	if (handler != SIG_DFL)
		return true;
	if (p->p_pid <= 1) {
		printf("Process (pid %d) got signal %d\n", p->p_pid, n);
		return false;
	}
	if (prop & SA_STOP) {
		if ((p->p_flag & P_TRACED) ||
		    ((prop & SA_TTYSTOP) && p->p_pgrp->pg_jobc == 0))
			return false;
		stop_for(l, n, locked);
		return false;
	}
	return !(prop & SA_IGNORE);
}

/* postsig step 5 and its twin in trapsignal: the handler's mask, SA_RESETHAND. */
void
after_handler(struct proc *p, int n)
{
	struct sigaction *sa = sigact(p->p_sigacts, n);
	SplGuard s(splhigh());
	sigplusset(&p->ps_sigmask, &sa->sa_mask);
	if (sa->sa_flags & SA_RESETHAND) {
		sigdelset(&p->ps_sigcatch, n);
		if (n != SIGCONT && (sigprop[n] & SA_IGNORE))
			sigaddset(&p->ps_sigignore, n);
		sa->sa_handler = SIG_DFL;
	}
}

} // namespace

int
issignal(struct lwp *l)
{
	struct proc *p = l->l_proc;
	/* An interruptible sleeper already runs at the scheduler's level. */
	bool locked = (l->l_flag & L_SINTR) != 0;

	/* Step 1 */
	if ((l->l_flag & L_SA) && !sa_is_vp_lwp(l))
		return 0;

	/* Step 2 */
	bool resumed_traced = false;
	if (p->p_stat == SSTOP) {
		int s = locked ? 0 : splhigh();
		stop_self(l);
		if (!locked)
			splx(s);
		resumed_traced = (p->p_flag & P_TRACED) != 0;
	}

	for (;;) {
		int n = 0;
		if (resumed_traced) {
			resumed_traced = false;
			n = after_traced_stop(p);
			if (n == 0)
				continue;
		} else {
			/* Step 3 */
			sigset_t ss;
			sigpending1(p, &ss);
			if (p->p_flag & P_PPWAIT)
				sigminusset(&ss, &stopsigmask);
			n = firstsig(&ss);
			if (n == 0) {
				p->ps_sigcheck = 0;
				return 0;
			}

			/* Step 4 */
			sigdelset(&p->ps_siglist, n);
			if (sigismember(&p->ps_sigignore, n) && !(p->p_flag & P_TRACED))
				continue;

			/* Steps 5-6 */
			if ((p->p_flag & P_TRACED) && !(p->p_flag & P_PPWAIT)) {
				traced_stop(l, n, locked);
				n = after_traced_stop(p);
				if (n == 0)
					continue;
			}
		}

		/* Step 7 */
		if (!keep_signal(l, n, locked))
			continue;

		/* Step 8 */
		sigaddset(&p->ps_siglist, n);
		p->ps_sigcheck = 1;
		p->p_md.md_astpending = 1;
		return n;
	}
}

void
postsig(int n)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct sigacts *ps = p->p_sigacts;

	/* Step 1 */
	if (n == 0)
		panic("postsig");
	sigdelset(&p->ps_siglist, n);

	/* Step 2 */
	struct sigaction *sa = sigact(ps, n);
	if (sa->sa_handler == SIG_DFL) {
		if (p->p_traceflag & KTRFAC_PSIG)
			ktrpsig(p, n, SIG_DFL,
			    (p->ps_flags & SAS_OLDMASK) ? &p->ps_oldmask : &p->ps_sigmask, nullptr);
		sigexit(l, n);
	}

	/* Step 3 */
	if (sa->sa_handler == SIG_IGN || sigismember(&p->ps_sigmask, n))
		panic("postsig action");
	sigset_t returnmask;
	if (p->ps_flags & SAS_OLDMASK) {
		returnmask = p->ps_oldmask;
		p->ps_flags &= ~SAS_OLDMASK;
	} else {
		returnmask = p->ps_sigmask;
	}
	p->p_stats->pst_ru.ru_nsignals++;
	struct ksiginfo *k = ksiginfo_take(p, n);
	if (p->p_traceflag & KTRFAC_PSIG)
		ktrpsig(p, n, sa->sa_handler, &p->ps_sigmask, k);
	if (k != nullptr) {
		kpsendsig(l, k, &returnmask);
		pool_put(&ksiginfo_pool, k);
	} else {
		struct ksiginfo empty = {};
		empty.ksi_flags = KSI_EMPTY;
		empty.ksi_info.ksi_signo = n;
		kpsendsig(l, &empty, &returnmask);
	}

	/* Step 4 */
	p->ps_lwp = 0;
	p->ps_code = 0;
	p->ps_signo = 0;

	/* Step 5 */
	after_handler(p, n);
}

void
kpsendsig(struct lwp *l, const struct ksiginfo *info, const sigset_t *mask)
{
	struct proc *p = l->l_proc;
	if (!(p->p_flag & P_SA)) {
		(*p->p_emul->e_sendsig)(info, mask);
		return;
	}
	int f = l->l_flag & L_SA;
	l->l_flag &= ~L_SA;
	void *si = siginfo_alloc(PR_MAYSLEEP);
	memset(si, 0, SIGINFO_SIZE);
	memcpy(si, &info->ksi_info, sizeof(info->ksi_info));
	bool trap = (info->ksi_flags & KSI_TRAP) != 0;
	if (sa_upcall(l, SA_UPCALL_SIGNAL | SA_UPCALL_DEFER, trap ? l : nullptr,
	    trap ? nullptr : l, SIGINFO_SIZE, si, siginfo_free) != 0)
		siginfo_free(si);
	l->l_flag |= f;
}

void
trapsignal(struct lwp *l, const struct ksiginfo *info)
{
	KASSERT(info->ksi_flags & KSI_TRAP);
	struct proc *p = l->l_proc;
	int n = info->ksi_info.ksi_signo;
	if (!(p->p_flag & P_TRACED) && sigismember(&p->ps_sigcatch, n) &&
	    !sigismember(&p->ps_sigmask, n)) {
		p->p_stats->pst_ru.ru_nsignals++;
		if (p->p_traceflag & KTRFAC_PSIG)
			ktrpsig(p, n, sigact(p->p_sigacts, n)->sa_handler, &p->ps_sigmask, info);
		sigset_t mask = p->ps_sigmask;
		kpsendsig(l, info, &mask);
		after_handler(p, n);
		return;
	}
	p->ps_lwp = l->l_lid;
	p->ps_signo = n;
	p->ps_code = info->ksi_info.ksi_reason.fault.trap;
	kpsignal_post(p, info, 1);
}

void
sigexit(struct lwp *l, int n)
{
	struct proc *p = l->l_proc;

	/* Step 1 */
	if (p->p_flag & P_WEXIT) {
		(*p->p_userret)(l, p->p_userret_arg);
		panic("sigexit: return-to-user hook returned");
	}

	/* Step 2 */
	p->p_flag |= P_WEXIT;
	p->p_userret = lwp_coredump_wait;
	p->p_userret_arg = nullptr;
	p->p_acflag |= AXSIG;

	/* Step 3 */
	int status = n;
	if (sigprop[n] & SA_CORE) {
		p->ps_signo = n;
		int err = coredump(l, nullptr);
		if (err == 0)
			status |= 0x80;
		if (kern_logsigexit) {
			int uid = p->p_cred != nullptr && p->p_cred->pc_ucred != nullptr ?
			    (int)p->p_cred->pc_ucred->cr_uid : -1;
			if (err == 0)
				log(LOG_INFO, "pid %d (%s), uid %d: exited on signal %d (core dumped)\n",
				    p->p_pid, p->p_comm, uid, n);
			else
				log(LOG_INFO, "pid %d (%s), uid %d: exited on signal %d "
				    "(core not dumped, err = %d)\n", p->p_pid, p->p_comm, uid, n, err);
		}
	}

	/* Step 4 */
	exit1(l, status);
}

void
lwp_coredump_wait(struct lwp *l, void *)
{
	l->l_flag &= ~L_DETACHED;
	int s = splhigh();
	l->l_stat = LSSUSPENDED;
	l->l_proc->p_nrlwps--;
	l->l_proc->p_stats->pst_ru.ru_nvcsw++;
	mi_switch(l, nullptr);
	splx(s);
	lwp_exit(l);
}

void
killproc(struct proc *p, const char *why)
{
	log(LOG_ERR, "pid %d was killed: %s\n", p->p_pid, why);
	uprintf("sorry, pid %d was killed: %s\n", p->p_pid, why);
	psignal1(p, SIGKILL, 1);
}

/* kern.logsigexit: whether core-dumping terminations are logged. */
SYSCTL_SETUP(sysctl_kern_logsigexit_setup, "kern.logsigexit")
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern",
	    nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "logsigexit", nullptr, nullptr, 0, &kern_logsigexit,
	    sizeof(kern_logsigexit), CTL_KERN, KERN_LOGSIGEXIT, CTL_EOL);
}

KERNEL_END
