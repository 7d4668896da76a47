/* Restartable atomic sequences: per-process code ranges that restart when interrupted. */
#ifndef _KERN_RAS_H_
#define _KERN_RAS_H_

#include "kern/cdefs.h"
#include "kern/queue.h"
#include "kern/sysent.h"
#include "kern/types.h"

KERNEL_BEGIN

struct lwp;
struct proc;

struct ras {
	ListEntry<ras>	ras_list;	/* on p_raslist */
	void		*ras_startaddr;	/* first address of the range */
	void		*ras_endaddr;	/* first address after it */
	int		ras_hits;	/* restarts */
};

constexpr int ras_per_proc = 16;	/* the most sequences a process may hold */

/* rasctl's operations. */
#define RAS_INSTALL	0
#define RAS_PURGE	1
#define RAS_PURGE_ALL	2

int ras_install(struct proc *p, void *addr, size_t len);
/* ESRCH unless a sequence has exactly that start and end. */
int ras_purge(struct proc *p, void *addr, size_t len);
/* Copies p1's sequences to p2 (same order, no hits). */
int ras_fork(struct proc *p1, struct proc *p2);
/* Drops every sequence of p. */
void ras_purgeall(struct proc *p);
/* The start of p's sequence strictly holding pc (a hit is counted), or (void *)-1. */
void *ras_lookup(struct proc *p, void *pc);

struct sys_rasctl_args { uaddr32_t addr; uint32_t len; int32_t op; };
int sys_rasctl(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
