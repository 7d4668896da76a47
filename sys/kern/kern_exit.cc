/*
 * Process exit and wait: exit1 in its steps, the collection of a process's other LWPs,
 * the zombie and the notice to its parent; wait's child search, the collection of a
 * zombie, and handing a child to another parent.
 */
#include "kern/acct.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/fork.h"
#include "kern/hooks.h"
#include "kern/ktrace.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/ras.h"
#include "kern/signal.h"
#include "kern/pool.h"
#include "kern/resource.h"
#include "kern/sched.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/cpu.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"
#include "kern/wait.h"
/* After the process record: the note list names the note record, not this function. */
#include "kern/event.h"

KERNEL_BEGIN

/*
 * Gives child to parent, under the process-list write lock. A zombie or an unreported
 * stopped child takes its unit of p_nstopchild with it, so that each parent's count
 * stays its zombies plus its unreported stopped children.
 */
int
proc_reparent(struct proc *child, struct proc *parent)
{
	struct proc *old = child->p_pptr;
	if (old == parent)
		return 0;
	if (child->p_stat == SZOMB || (child->p_stat == SSTOP && !(child->p_flag & P_WAITED))) {
		old->p_nstopchild--;
		parent->p_nstopchild++;
	}
	if (parent == initproc)
		child->p_exitsig = SIGCHLD;
	list_remove(child, &proc::p_sibling);
	list_insert_head(&parent->p_children, child, &proc::p_sibling);
	child->p_pptr = parent;
	return 0;
}

int debug_exit;

void
lwp_exit_userret(struct lwp *l, void *)
{
	lwp_exit(l);
}

int
sys_exit(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_exit_args *>(v);

	/* Another LWP is already ending the process: this one only has to go. */
	if (l->l_proc->p_flag & P_WEXIT)
		lwp_exit(l);
	exit1(l, (int)((uint32_t)uap->rval << 8));
}

namespace {

/*
 * Resumes an LWP suspended by _lwp_suspend, as _lwp_continue would. One that was asleep
 * is still on its sleep queue: it returns to LSSLEEP, and only an interruptible sleep is
 * then broken (setrunnable would queue it with its channel still set).
 */
void
exit_resume(struct lwp *t)
{
	if (t->l_wchan != nullptr) {
		t->l_stat = LSSLEEP;
		if (t->l_flag & L_SINTR)
			setrunnable(t);
	} else {
		setrunnable(t);
	}
}

} // namespace

void
exit_lwps(struct lwp *l)
{
	struct proc *p = l->l_proc;

	/* Step 1: any other LWP that gets back to user mode exits there. */
	p->p_userret = lwp_exit_userret;
	p->p_userret_arg = nullptr;

	/* Step 2 */
	if (p->p_flag & P_SA)
		sa_exit_cached(p);

	for (;;) {
		/*
		 * Step 3: every LWP is collected (none stays detached or an activation LWP);
		 * interruptible sleepers, stopped and suspended LWPs are set going.
		 */
		for (struct lwp *l2 = list_first(&p->p_lwps); l2 != nullptr;
		    l2 = list_next(l2, &lwp::l_sibling))
			l2->l_flag &= ~(L_DETACHED | L_SA);
		int s = splhigh();
		for (struct lwp *l2 = list_first(&p->p_lwps); l2 != nullptr;
		    l2 = list_next(l2, &lwp::l_sibling)) {
			if (l2 == l)
				continue;
			bool made = true;
			if ((l2->l_stat == LSSLEEP && (l2->l_flag & L_SINTR)) || l2->l_stat == LSSTOP)
				setrunnable(l2);
			else if (l2->l_stat == LSSUSPENDED)
				exit_resume(l2);
			else
				made = false;
			if (made && debug_exit)
				printf("exit_lwps: Made %d.%d runnable\n", p->p_pid, l2->l_lid);
		}
		splx(s);

		/* Step 4 */
		bool deadlock = false;
		while (p->p_nlwps > 1) {
			if (debug_exit)
				printf("exit_lwps: waiting for %d LWPs (%d runnable, %d zombies)\n",
				    p->p_nlwps - 1, p->p_nrlwps, p->p_nzlwps);
			lwpid_t id;
			int error = lwp_wait1(l, 0, &id, LWPWAIT_EXITCONTROL);
			if (error == EDEADLK) {
				deadlock = true;
				break;
			}
			if (error != 0)
				panic("exit_lwps: lwp_wait1 failed with error %d\n", error);
			if (debug_exit)
				printf("exit_lwps: Got LWP %d from lwp_wait1()\n", id);
		}
		if (!deadlock)
			break;
	}

	/* Step 5 */
	p->p_userret = nullptr;
}

namespace {

/*
 * Step 2: a process asked to stop at exit stops here until it is continued. It is
 * counted as an unreported stopped child, as any stop is, because continuing it takes
 * that count back.
 */
void
exit_stop(struct lwp *l)
{
	struct proc *p = l->l_proc;
	/* SIGCONT is the one continue signal. */
	p->ps_siglist.__bits[(SIGCONT - 1) / 32] &= ~(1u << ((SIGCONT - 1) % 32));
	int s = splhigh();
	p->p_flag &= ~P_WAITED;
	p->p_stat = SSTOP;
	p->p_pptr->p_nstopchild++;
	l->l_stat = LSSTOP;
	p->p_nrlwps--;
	mi_switch(l, nullptr);
	splx(s);
}

/* Step 9: a session leader gives up the session's terminal; the session loses its leader. */
void
exit_session(struct proc *p)
{
	struct session *sp = proc_session(p);
	if (sp->s_ttyvp != nullptr) {
		struct tty *tp = sp->s_ttyp;
		int s = spltty();
		if (tp != nullptr && tty_session(tp) == sp) {
			struct pgrp *fg = tty_pgrp(tp);
			if (fg != nullptr)
				pgsignal(fg, SIGHUP, 1);
			tty_clear_pgrp(tp);
			tty_clear_session(tp);
			splx(s);
			/* The terminal's reference to the session. */
			if (--sp->s_count == 0)
				sessdelete(sp);
			(void)ttywait(tp);
			if (sp->s_ttyvp != nullptr)
				(void)VOP_REVOKE(sp->s_ttyvp, REVOKEALL);
		} else {
			splx(s);
		}
		if (sp->s_ttyvp != nullptr)
			vrele(sp->s_ttyvp);
		sp->s_ttyvp = nullptr;
	}
	sp->s_leader = nullptr;
}

/*
 * Step 13 a-b: no process keeps p as its saved parent; p's children go to init, a traced
 * one to its saved parent and killed.
 */
void
exit_children(struct proc *p)
{
	if (p->p_flag & P_CHTRACED) {
		for (const struct proclist_desc *pd = proclists; pd->pd_list != nullptr; pd++)
			for (struct proc *q = list_first(pd->pd_list); q != nullptr;
			    q = list_next(q, &proc::p_list))
				if (!(q->p_flag & P_MARKER) && q->p_opptr == p)
					q->p_opptr = nullptr;
	}
	if (list_empty(&p->p_children))
		return;
	wakeup(initproc);
	struct proc *q;
	while ((q = list_first(&p->p_children)) != nullptr) {
		if (!(q->p_flag & P_TRACED)) {
			(void)proc_reparent(q, initproc);
			continue;
		}
		struct proc *t = q->p_opptr;
		if (t != q->p_pptr) {
			(void)proc_reparent(q, t != nullptr ? t : initproc);
			q->p_opptr = nullptr;
		} else {
			(void)proc_reparent(q, initproc);
		}
		/* A reported stop becomes an unreported one: its new parent counts it. */
		if (q->p_stat == SSTOP && (q->p_flag & P_WAITED))
			q->p_pptr->p_nstopchild++;
		q->p_flag &= ~(P_TRACED | P_WAITED | P_FSTRACE);
		psignal1(q, SIGKILL, 1);
	}
}

} // namespace

void
exit_siginfo(struct proc *p, struct ksiginfo *ksi)
{
	memset(ksi, 0, sizeof(*ksi));
	struct ksiginfo_info *si = &ksi->ksi_info;
	si->ksi_signo = (p->p_flag & (P_TRACED | P_FSTRACE)) ? SIGCHLD : p->p_exitsig;
	if (si->ksi_signo == SIGCHLD) {
		int low = p->p_xstat & 0x7f;
		if (low != 0 && low != 0x7f)
			si->ksi_code = (p->p_xstat & 0x80) ? CLD_DUMPED : CLD_KILLED;
		else
			si->ksi_code = CLD_EXITED;
	}
	si->ksi_reason.child.pid = p->p_pid;
	si->ksi_reason.child.uid = (int32_t)p->p_cred->pc_ucred->cr_uid;
	si->ksi_reason.child.status = p->p_xstat;
	si->ksi_reason.child.utime = (int32_t)p->p_ru->ru_utime.tv_sec;
	si->ksi_reason.child.stime = (int32_t)p->p_ru->ru_stime.tv_sec;
}

void
exit1(struct lwp *l, int rv)
{
	struct proc *p = l->l_proc;

	/* Step 1 */
	if (p == initproc)
		panic("init died (signal %d, exit %d)", rv & 0x7f, (rv >> 8) & 0xff);

	/* Step 2 */
	p->p_flag |= P_WEXIT;
	if (p->p_flag & P_STOPEXIT)
		exit_stop(l);
	if (debug_exit)
		printf("exit1: %d.%d exiting.\n", p->p_pid, l->l_lid);

	/* Step 3 */
	bool wassa = false;
	if (p->p_flag & P_SA) {
		l->l_flag &= ~L_SA;
		wassa = true;
	}
	if (p->p_flag & P_PROFIL)
		stopprofclock(p);

	/* Step 4 */
	p->p_ru = static_cast<struct rusage *>(pool_get(&rusage_pool, PR_MAYSLEEP));

	/* Step 5 */
	if (p->p_flag & P_PPWAIT) {
		p->p_flag &= ~P_PPWAIT;
		wakeup(p->p_pptr);
	}

	/* Step 6 */
	for (uint32_t &w : p->ps_sigignore.__bits)
		w = ~0u;
	for (uint32_t &w : p->ps_siglist.__bits)
		w = 0;
	p->ps_sigcheck = 0;
	timers_free(p, TIMERS_ALL);

	/* Step 7 */
	if (wassa || p->p_nlwps > 1) {
		exit_lwps(l);
		uvm_uarea_drain(false);
	}

	/* Step 8 */
	ras_purgeall(p);
	fdfree(p);
	cwdfree(p->p_cwdi);
	p->p_cwdi = nullptr;
	doexithooks(p);

	/* Step 9 */
	if (SESS_LEADER(p))
		exit_session(p);

	/* Step 10 */
	fixjobc(p, p->p_pgrp, 0);
	(void)acct_process(p);
	ktrderef(p);
	if (p->p_emul->e_proc_exit != nullptr)
		(*p->p_emul->e_proc_exit)(p);
	uvm_proc_exit(p);
	cpu_lwp_free(l, 1);
	pmap_deactivate(l);

	/* Step 11 */
	p->p_xstat = (uint16_t)rv;
	*p->p_ru = p->p_stats->pst_ru;
	calcru(p, &p->p_ru->ru_utime, &p->p_ru->ru_stime, nullptr);
	ruadd(p->p_ru, &p->p_stats->pst_cru);

	/* Step 12: the exit event. */
	if (slist_first(&p->p_klist) != nullptr)
		knote(slist_first(&p->p_klist), (long)0x80000000u);

	/* Step 13 */
	int s = proclist_lock_write();
	exit_children(p);

	list_remove(p, &proc::p_list);
	list_insert_head(&zombproc, p, &proc::p_list);
	p->p_stat = SZOMB;

	list_remove(l, &lwp::l_list);
	list_remove(l, &lwp::l_sibling);
	l->l_flag |= L_DETACHED | L_PROCEXIT;
	l->l_stat = LSDEAD;
	KASSERT(p->p_nrlwps == 1);
	KASSERT(p->p_nlwps == 1);
	p->p_nrlwps = p->p_nlwps = 0;
	p->p_pptr->p_nstopchild++;

	/* Wait finds the newest zombie first. */
	list_remove(p, &proc::p_sibling);
	list_insert_head(&p->p_pptr->p_children, p, &proc::p_sibling);

	/* Before init exists (a kernel thread ending during autoconfiguration) the zombie
	 * stays where it is. */
	if ((p->p_pptr->p_flag & P_NOCLDWAIT) && initproc != nullptr) {
		struct proc *old = p->p_pptr;
		(void)proc_reparent(p, initproc);
		if (list_empty(&old->p_children))
			wakeup(old);
	}

	struct plimit *plim = p->p_limit;
	struct pstats *pstats = p->p_stats;
	struct sigacts *sigacts = p->p_sigacts;
	p->p_limit = nullptr;
	p->p_stats = nullptr;
	p->p_sigacts = nullptr;
	curlwp = nullptr;

	struct ksiginfo ksi;
	bool notify = !(p->p_flag & P_FSTRACE) && p->p_exitsig != 0;
	if (notify)
		exit_siginfo(p, &ksi);

	/* Step 14 */
	proclist_unlock_write(s);
	if (notify)
		kpsignal1(p->p_pptr, &ksi, nullptr, 1);
	wakeup(p->p_pptr);

	/* Step 15 */
	sigactsfree(sigacts);
	limfree(plim);
	pstatsfree(pstats);
	uvmexp.ctxswitch++;
	cpu_exit(l);
}

namespace {

/* Whether the exit-signal options let the search consider c at all. */
bool
wait_accepts(const struct proc *c, int options)
{
	if (options & WALLSIG)
		return true;
	if (options & WALTSIG)
		return c->p_exitsig != SIGCHLD;
	return (c->p_flag & (P_TRACED | P_FSTRACE)) || c->p_exitsig == SIGCHLD;
}

/* One walk of parent's children: the child taken, or null with *error. */
struct proc *
wait_walk(struct proc *parent, pid_t pid, int options, int *error)
{
	*error = ECHILD;
	for (struct proc *c = list_first(&parent->p_children); c != nullptr;
	    c = list_next(c, &proc::p_sibling)) {
		if (pid == 0) {
			/* The caller's own group, named by the group record: its id may be 1. */
			if (c->p_pgrp != parent->p_pgrp)
				continue;
		} else if (pid > 0) {
			if (c->p_pid != pid) {
				c = p_find(pid, PFIND_ZOMBIE | PFIND_LOCKED);
				if (c == nullptr || c->p_pptr != parent)
					return nullptr;
			}
		} else if (pid != -1 && c->p_pgrp->pg_id != -pid) {
			continue;
		}
		if (!wait_accepts(c, options)) {
			if (c->p_pid == pid)
				return nullptr;
			continue;
		}
		*error = 0;
		if (c->p_stat == SZOMB && !(options & WNOZOMBIE)) {
			// Another LWP of the parent is collecting it: not ready for this one.
			if (!(c->p_flag & P_REAPING)) {
				c->p_flag |= P_REAPING;
				return c;
			}
		} else if (c->p_stat == SSTOP && !(c->p_flag & P_WAITED) &&
		    ((c->p_flag & P_TRACED) || (options & WUNTRACED))) {
			if (!(options & WNOWAIT)) {
				c->p_flag |= P_WAITED;
				parent->p_nstopchild--;
			}
			return c;
		}
		/* Nothing of this parent can be ready, or the one asked for is not. */
		if (parent->p_nstopchild == 0 || c->p_pid == pid)
			return nullptr;
	}
	return nullptr;
}

} // namespace

int
find_stopped_child(struct proc *parent, pid_t pid, int options, struct proc **childp)
{
	for (;;) {
		int error;
		proclist_lock_read();
		struct proc *child = wait_walk(parent, pid, options, &error);
		proclist_unlock_read();
		if (child != nullptr) {
			*childp = child;
			return 0;
		}
		if (error != 0)
			return error;
		if (options & WNOHANG) {
			*childp = nullptr;
			return 0;
		}
		error = tsleep(parent, PWAIT | PCATCH, "wait", 0);
		if (error != 0)
			return error;
	}
}

int
sys_wait4(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_wait4_args *>(v);
	struct proc *p = l->l_proc;

	if (uap->options & ~(WNOHANG | WUNTRACED | WALTSIG | WALLSIG))
		return EINVAL;
	struct proc *child;
	int error = find_stopped_child(p, uap->pid, uap->options, &child);
	if (error != 0)
		return error;
	if (child == nullptr) {
		retval[0] = 0;
		return 0;
	}
	uvm_uarea_drain(false);
	retval[0] = child->p_pid;

	if (child->p_stat == SSTOP) {
		if (uap->status != 0) {
			int32_t status = ((int32_t)child->p_xstat << 8) | 0x7f;
			error = copyout(&status, uaddr_ptr(uap->status), sizeof(status));
		}
		return error;
	}
	// The claim of the search keeps the zombie ours while the copies sleep.
	if (uap->status != 0) {
		int32_t status = child->p_xstat;
		error = copyout(&status, uaddr_ptr(uap->status), sizeof(status));
	}
	if (error == 0 && uap->rusage != 0)
		error = copyout(child->p_ru, uaddr_ptr(uap->rusage), sizeof(struct rusage));
	if (error != 0) {
		wait_release(p, child);
		return error;
	}
	proc_free(child);
	// Waiters that passed it by look again (one waiting for this pid now finds none).
	wakeup(p);
	return 0;
}

void
wait_release(struct proc *parent, struct proc *child)
{
	child->p_flag &= ~P_REAPING;
	wakeup(parent);
}

void
proc_free(struct proc *p)
{
	struct proc *parent = p->p_pptr;

	KASSERT(p->p_nlwps == 0);
	KASSERT(p->p_nzlwps == 0);
	KASSERT(p->p_nrlwps == 0);
	KASSERT(list_empty(&p->p_lwps));

	/* Step 2: a traced zombie its tracer collected goes back to its real parent. */
	if ((p->p_flag & P_TRACED) && p->p_opptr != parent) {
		struct proc *real = p->p_opptr != nullptr ? p->p_opptr : initproc;
		int s = proclist_lock_write();
		(void)proc_reparent(p, real);
		p->p_flag &= ~(P_TRACED | P_WAITED | P_FSTRACE | P_REAPING);
		p->p_opptr = nullptr;
		struct ksiginfo ksi;
		if (p->p_exitsig != 0)
			exit_siginfo(p, &ksi);
		proclist_unlock_write(s);
		if (p->p_exitsig != 0)
			kpsignal1(real, &ksi, nullptr, 1);
		wakeup(real);
		return;
	}

	/* Step 3 */
	parent->p_estcpu = parent->p_estcpu + p->p_estcpu > 36 ? 36 : parent->p_estcpu + p->p_estcpu;
	p->p_xstat = 0;
	ruadd(&parent->p_stats->pst_cru, p->p_ru);
	p->p_stat = SIDL;
	pool_put(&rusage_pool, p->p_ru);
	p->p_ru = nullptr;

	/* Step 4 */
	(void)leavepgrp(p);
	int s = proclist_lock_write();
	list_remove(p, &proc::p_list);
	list_remove(p, &proc::p_sibling);
	parent->p_nstopchild--;
	proclist_unlock_write(s);

	/* Step 5 */
	(void)chgproccnt(p->p_cred->p_ruid, -1);
	if (--p->p_cred->p_refcnt == 0) {
		crfree(p->p_cred->pc_ucred);
		pool_put(&pcred_pool, p->p_cred);
	}
	if (p->p_textvp != nullptr)
		vrele(p->p_textvp);
	if (p->p_sa != nullptr)
		sa_release(p);
	proc_free_mem(p);
}

KERNEL_END
