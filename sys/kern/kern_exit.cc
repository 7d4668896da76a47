// Process exit and wait. Built so far: wait (its child search, the collection of a
// zombie) and handing a child to another parent.
#include "kern/errno.h"
#include "kern/fork.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/pool.h"
#include "kern/resource.h"
#include "kern/sched.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "uvm/uvm_extern.h"
#include "kern/wait.h"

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
		if (c->p_stat == SZOMB && !(options & WNOZOMBIE))
			return c;
		if (c->p_stat == SSTOP && !(c->p_flag & P_WAITED) &&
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
	if (uap->status != 0) {
		int32_t status = child->p_xstat;
		error = copyout(&status, uaddr_ptr(uap->status), sizeof(status));
		if (error != 0)
			return error;
	}
	if (uap->rusage != 0) {
		error = copyout(child->p_ru, uaddr_ptr(uap->rusage), sizeof(struct rusage));
		if (error != 0)
			return error;
	}
	proc_free(child);
	return 0;
}

void
proc_free(struct proc *p)
{
	struct proc *parent = p->p_pptr;

	KASSERT(p->p_nlwps == 0);
	KASSERT(p->p_nzlwps == 0);
	KASSERT(p->p_nrlwps == 0);
	KASSERT(list_empty(&p->p_lwps));

	/* A traced zombie goes back to its real parent first; no process can be traced yet. */
	if ((p->p_flag & P_TRACED) && p->p_opptr != parent)
		panic("proc_free: no traced processes in this kernel");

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
