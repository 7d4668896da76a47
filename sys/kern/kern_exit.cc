// Process exit and wait. Built so far: the child search of wait and handing a child
// to another parent.
#include "kern/errno.h"
#include "kern/fork.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/systm.h"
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
		if (pid >= 0) {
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

KERNEL_END
