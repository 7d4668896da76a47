// Process exit and wait. Built so far: handing a child to another parent.
#include "kern/fork.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/systm.h"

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

KERNEL_END
