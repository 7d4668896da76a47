// LWPs: the list of every LWP, creation, exit, waiting, suspension, the LWP system calls,
// and the identity and lock count the lock manager and the copy routines ask of an LWP.
#include "kern/errno.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sched.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "machine/cpu.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"

// Carries an LWP from creation to reaping and offers this to user programs as system calls. newlwp
// links a new LWP into its process and the global list but leaves it idle; its caller makes it
// runnable or suspended. lwp_exit stops it, and lwp_exit2 then frees it or leaves a zombie for
// lwp_wait1 to collect. They share three counts in the process, which state changes must keep in
// step: p_nlwps for linked LWPs, zombies included, p_nzlwps for the zombies and p_nrlwps for those
// running or runnable.
KERNEL_BEGIN

ListHead<lwp> alllwp;
int lwp_debug;

POOL_INIT(lwp_pool, sizeof(struct lwp), 0, 0, 0, "lwppl", nullptr);
POOL_INIT(lwp_uc_pool, LWP_UCONTEXT_SIZE, 0, 0, 0, "lwpucpl", nullptr);

pid_t lwp_lock_pid(const struct lwp *l) { return l->l_proc->p_pid; }
lwpid_t lwp_lock_lid(const struct lwp *l) { return l->l_lid; }
void lwp_lock_count(struct lwp *l, int delta) { l->l_locks += delta; }
struct lwp *lwp_lock_lwp0(void) { return &lwp0; }

struct proc *
lwp_proc(const struct lwp *l)
{
	return l->l_proc;
}

namespace {

struct lwp *
lwp_find(struct proc *p, lwpid_t lid)
{
	for (struct lwp *t = list_first(&p->p_lwps); t != nullptr; t = list_next(t, &lwp::l_sibling))
		if (t->l_lid == lid)
			return t;
	return nullptr;
}

/* The target of _lwp_suspend and _lwp_continue: not under scheduler activations. */
int
lwp_sa_target(struct proc *p, lwpid_t lid, struct lwp **tp)
{
	if (p->p_flag & P_SA)
		return EINVAL;
	*tp = lwp_find(p, lid);
	return *tp != nullptr ? 0 : ESRCH;
}

} // namespace

int
newlwp(struct lwp *l1, struct proc *p2, vaddr_t uaddr, bool inmem, int flags,
    void *stack, size_t stacksize, void (*func)(void *), void *arg, struct lwp **rnewlwpp)
{
	struct lwp *l2 = static_cast<struct lwp *>(pool_get(&lwp_pool, PR_MAYSLEEP));

	l2->l_stat = LSIDL;
	l2->l_forw = l2->l_back = nullptr;
	l2->l_proc = p2;
	// Clears l_swtime through l_private by address, so the order of the fields in struct lwp
	// matters. A value for a field in this range must be set after the memset.
	char *zb = reinterpret_cast<char *>(&l2->l_swtime);
	char *ze = reinterpret_cast<char *>(&l2->l_private) + sizeof(l2->l_private);
	memset(zb, 0, (size_t)(ze - zb));
	l2->l_priority = l1->l_priority;
	l2->l_usrpri = l1->l_usrpri;
	KASSERT(l1->l_cpu != nullptr);
	l2->l_cpu = l1->l_cpu;
	l2->l_flag = inmem ? L_INMEM : 0;
	if (flags & LWP_DETACHED)
		l2->l_flag |= L_DETACHED;
	callout_init(&l2->l_tsleep_ch);
	if (rnewlwpp != nullptr)
		*rnewlwpp = l2;
	l2->l_addr = uaddr;
	uvm_lwp_fork(l1, l2, stack, stacksize, func, arg != nullptr ? arg : l2);

	// Raised before use: counting from 0, the first LWP gets ID 1, and 0 stays free to mean any
	// LWP in lwp_wait1.
	l2->l_lid = ++p2->p_nlwpid;
	list_insert_head(&p2->p_lwps, l2, &lwp::l_sibling);
	p2->p_nlwps++;

	int s = proclist_lock_write();
	list_insert_head(&alllwp, l2, &lwp::l_list);
	proclist_unlock_write(s);

	if (p2->p_emul->e_lwp_fork != nullptr)
		(*p2->p_emul->e_lwp_fork)(l1, l2);
	return 0;
}

// Runs in the exiting LWP and ends in cpu_exit. With p_nlwps at 3 and p_nzlwps at 2, the caller is
// the last one alive and takes the process down through exit1; P_WEXIT keeps it out of there when
// the process is already exiting.
void
lwp_exit(struct lwp *l)
{
	struct proc *p = l->l_proc;

	if (lwp_debug) {
		printf("lwp_exit: %d.%d exiting.\n", p->p_pid, l->l_lid);
		printf(" nlwps: %d nrlwps %d nzlwps: %d\n", p->p_nlwps, p->p_nrlwps, p->p_nzlwps);
	}
	if (p->p_emul->e_lwp_exit != nullptr)
		(*p->p_emul->e_lwp_exit)(l);

	/* The last live LWP ends its process. */
	if (p->p_nlwps - p->p_nzlwps == 1 && !(p->p_flag & P_WEXIT)) {
		if (lwp_debug)
			printf("lwp_exit: %d.%d calling exit1()\n", p->p_pid, l->l_lid);
		exit1(l, 0);
	}

	// This leaves the global list only. The LWP stays on its process's own list, still counted in
	// p_nlwps.
	int s = proclist_lock_write();
	list_remove(l, &lwp::l_list);
	proclist_unlock_write(s);

	cpu_lwp_free(l, 0);
	(void)splhigh();
	p->p_nrlwps--;
	l->l_stat = LSDEAD;
	cpu_exit(l);
}

void
lwp_exit2(struct lwp *l)
{
	struct proc *p = l->l_proc;

	uvm_lwp_exit(l);
	// Nobody can wait for a detached LWP, so its structure goes back to the pool at once. With
	// L_PROCEXIT set, the list and the count are left alone.
	if (l->l_flag & L_DETACHED) {
		if (!(l->l_flag & L_PROCEXIT)) {
			list_remove(l, &lwp::l_sibling);
			p->p_nlwps--;
		}
		pool_put(&lwp_pool, l);
	} else {
		l->l_stat = LSZOMB;
		p->p_nzlwps++;
		wakeup(&p->p_nlwps);
	}
}

// Waits for one sibling to become a zombie, unlinks it and frees it. A lid of 0 accepts any;
// waiting for oneself is EDEADLK, and having no candidate is ESRCH. A detached LWP is not a
// candidate, since it leaves no zombie.
int
lwp_wait1(struct lwp *l, lwpid_t lid, lwpid_t *departed, int flags)
{
	struct proc *p = l->l_proc;

	if (lid == l->l_lid)
		return EDEADLK;
	int prio = (flags & LWPWAIT_EXITCONTROL) ? PWAIT | PNOEXITERR : PWAIT | PCATCH;

	for (;;) {
		int nfound = 0;
		for (struct lwp *l2 = list_first(&p->p_lwps); l2 != nullptr;
		    l2 = list_next(l2, &lwp::l_sibling)) {
			if (l2 == l || (l2->l_flag & L_DETACHED) || (lid != 0 && lid != l2->l_lid))
				continue;
			nfound++;
			if (l2->l_stat == LSZOMB) {
				if (departed != nullptr)
					*departed = l2->l_lid;
				list_remove(l2, &lwp::l_sibling);
				p->p_nlwps--;
				p->p_nzlwps--;
				pool_put(&lwp_pool, l2);
				return 0;
			}
			if (l2->l_stat == LSSLEEP || l2->l_stat == LSSUSPENDED) {
				/* Nobody left who could ever exit: everyone else waits or is suspended. */
				bool deadlock = true;
				for (struct lwp *l3 = list_first(&p->p_lwps); l3 != nullptr;
				    l3 = list_next(l3, &lwp::l_sibling)) {
					// Say the caller has two siblings, one waiting in lwp_wait1 and one suspended:
					// nobody can exit, so the call fails. One sibling sleeping on another channel
					// is enough to allow the wait.
					if (l3 == l)
						continue;
					if (l3->l_stat != LSSUSPENDED &&
					    !(l3->l_stat == LSSLEEP && l3->l_wchan == &p->p_nlwps)) {
						deadlock = false;
						break;
					}
				}
				if (deadlock)
					return EDEADLK;
			}
		}
		if (nfound == 0)
			return ESRCH;
		if (lwp_debug)
			printf("lwp_wait1: %d.%d waiting for %d.\n", p->p_pid, l->l_lid, lid);
		// The wakeup does not say who exited, and another waiter may have reaped the zombie first,
		// so the scan starts over.
		int error = tsleep(&p->p_nlwps, prio, lid != 0 ? "lwpwait" : "lwpwait2", 0);
		if (error)
			return error;
	}
}

int
lwp_suspend(struct lwp *l, struct lwp *t)
{
	struct proc *p = t->l_proc;

	if (t == l) {
		int s = splhigh();
		/* A suspended LWP neither runs nor is runnable; lwp_continue counts it back. */
		p->p_nrlwps--;
		l->l_stat = LSSUSPENDED;
		p->p_stats->pst_ru.ru_nvcsw++;
		mi_switch(l, nullptr);
		splx(s);
		return 0;
	}

	int s = splhigh();
	int error = 0;
	switch (t->l_stat) {
	case LSIDL:
	case LSZOMB:
		error = EINTR;
		break;
	case LSRUN:
		if (t->l_flag & L_INMEM)
			remrunqueue(t);
		t->l_stat = LSSUSPENDED;
		p->p_nrlwps--;
		break;
	case LSSLEEP:
		t->l_stat = LSSUSPENDED;	/* stays on its sleep queue */
		break;
	case LSSTOP:
		panic("_lwp_suspend: Stopped LWP in running process!");
	case LSONPROC:
		error = EINVAL;
		break;
	default:
		break;
	}
	splx(s);
	return error;
}

void
lwp_continue(struct lwp *t)
{
	if (lwp_debug)
		printf("lwp_continue of %d.%d (%s), state %d, wchan %p\n", t->l_proc->p_pid,
		    t->l_lid, t->l_proc->p_comm, t->l_stat, t->l_wchan);
	if (t->l_stat != LSSUSPENDED)
		return;
	// A wait channel means the LWP was suspended in its sleep and is still waiting, so it goes
	// back to sleeping; making it runnable would end the sleep early.
	if (t->l_wchan != nullptr)
		t->l_stat = LSSLEEP;
	else
		setrunnable(t);
}

// Picks the one LWP that stands for the whole process. The LWP named by ps_lwp wins, then the
// order is on CPU, runnable, sleeping, stopped, suspended; among equals the last one on the list
// is taken. A process with one LWP needs no choice.
struct lwp *
proc_representative_lwp(struct proc *p)
{
	if (p->p_nlwps == 1)
		return list_first(&p->p_lwps);

	switch (p->p_stat) {
	case SIDL:
		panic("Too many LWPs (%d) in SIDL process %d (%s)", p->p_nrlwps, p->p_pid, p->p_comm);
	case SACTIVE:
	case SSTOP: {
		struct lwp *signalled = nullptr, *onproc = nullptr, *running = nullptr;
		struct lwp *sleeping = nullptr, *stopped = nullptr, *suspended = nullptr;
		for (struct lwp *l = list_first(&p->p_lwps); l != nullptr;
		    l = list_next(l, &lwp::l_sibling)) {
			if (l->l_lid == p->ps_lwp)
				signalled = l;
			switch (l->l_stat) {
			case LSONPROC: onproc = l; break;
			case LSRUN: running = l; break;
			case LSSLEEP: sleeping = l; break;
			case LSSTOP: stopped = l; break;
			case LSSUSPENDED: suspended = l; break;
			}
		}
		if (signalled != nullptr)
			return signalled;
		struct lwp *const order[] = {onproc, running, sleeping, stopped, suspended};
		for (struct lwp *l : order)
			if (l != nullptr)
				return l;
		panic("proc_representative_lwp: couldn't find a lwp for process %d (%s)",
		    p->p_pid, p->p_comm);
	}
	case SZOMB:
		return list_first(&p->p_lwps);
	default:
		panic("Process %d (%s) in unknown state %d", p->p_pid, p->p_comm, p->p_stat);
	}
}

/* ---- System calls ---- */

int
sys__lwp_create(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys__lwp_create_args *>(v);
	struct proc *p = l->l_proc;

	if (p->p_flag & P_SA)
		return EINVAL;
	// The buffer goes to startlwp as its argument once newlwp is called; until then each failure
	// path must return it to the pool.
	void *newuc = pool_get(&lwp_uc_pool, PR_MAYSLEEP);
	int error = copyin(uaddr_ptr(uap->ucp), newuc, LWP_UCONTEXT_SIZE);
	if (error) {
		pool_put(&lwp_uc_pool, newuc);
		return error;
	}
	vaddr_t uaddr = 0;
	bool inmem = uvm_uarea_alloc(&uaddr);
	if (uaddr == 0) {
		pool_put(&lwp_uc_pool, newuc);
		return ENOMEM;
	}

	struct lwp *l2;
	// Only LWP_DETACHED gets through from the user's flags; LWP_SUSPENDED is dealt with below,
	// while the new LWP is still idle.
	newlwp(l, p, uaddr, inmem, (int)(uap->flags & LWP_DETACHED), nullptr, 0, startlwp, newuc, &l2);

	if (uap->flags & LWP_SUSPENDED) {
		l2->l_stat = LSSUSPENDED;
	} else {
		int s = splhigh();
		l2->l_stat = LSRUN;
		if (l2->l_flag & L_INMEM)
			setrunqueue(l2);
		// Only an LWP that starts runnable is counted here; a suspended one is left out until it
		// is continued.
		p->p_nrlwps++;
		splx(s);
	}

	int32_t lid = l2->l_lid;
	return copyout(&lid, uaddr_ptr(uap->new_lwp), sizeof(lid));
}

int
sys__lwp_exit(struct lwp *l, const void *, register_t *)
{
	lwp_exit(l);
}

int
sys__lwp_self(struct lwp *l, const void *, register_t *retval)
{
	*retval = l->l_lid;
	return 0;
}

int
sys__lwp_wait(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys__lwp_wait_args *>(v);
	lwpid_t dep;
	int error = lwp_wait1(l, uap->wait_for, &dep, 0);
	if (error)
		return error;
	if (uap->departed != 0) {
		int32_t d = dep;
		return copyout(&d, uaddr_ptr(uap->departed), sizeof(d));
	}
	return 0;
}

int
sys__lwp_suspend(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys__lwp_suspend_args *>(v);
	struct proc *p = l->l_proc;
	struct lwp *t;
	int error = lwp_sa_target(p, uap->target, &t);
	if (error)
		return error;
	if (t == l) {
		// Somebody must be left to continue the caller. In a process with one LWP the loop finds
		// no other, so the request fails with EDEADLK.
		bool others_suspended = true;
		for (struct lwp *o = list_first(&p->p_lwps); o != nullptr; o = list_next(o, &lwp::l_sibling))
			if (o != l && o->l_stat != LSSUSPENDED)
				others_suspended = false;
		if (others_suspended)
			return EDEADLK;
	}
	return lwp_suspend(l, t);
}

int
sys__lwp_continue(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys__lwp_continue_args *>(v);
	struct lwp *t;
	int error = lwp_sa_target(l->l_proc, uap->target, &t);
	if (error)
		return error;
	int s = splhigh();
	lwp_continue(t);
	splx(s);
	return 0;
}

// Cuts short the sleep of an LWP in the same process: ESRCH if none has that ID, ENODEV if it is
// not asleep, EBUSY if its sleep cannot be interrupted. L_CANCELLED is set before the LWP is made
// runnable.
int
sys__lwp_wakeup(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys__lwp_wakeup_args *>(v);
	SplGuard s(splhigh());
	struct lwp *t = lwp_find(l->l_proc, uap->target);
	if (t == nullptr)
		return ESRCH;
	if (t->l_stat != LSSLEEP)
		return ENODEV;
	if (!(t->l_flag & L_SINTR))
		return EBUSY;
	t->l_flag |= L_CANCELLED;
	setrunnable(t);
	return 0;
}

int
sys__lwp_getprivate(struct lwp *l, const void *, register_t *retval)
{
	*retval = (register_t)reinterpret_cast<uintptr_t>(l->l_private);
	return 0;
}

int
sys__lwp_setprivate(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys__lwp_setprivate_args *>(v);
	l->l_private = uaddr_ptr(uap->ptr);
	return 0;
}

KERNEL_END
