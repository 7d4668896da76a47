/* Restartable atomic sequences: what fork and exec ask of them. */
#ifndef _KERN_RAS_H_
#define _KERN_RAS_H_

#include "kern/cdefs.h"

KERNEL_BEGIN

struct proc;

/* Copies p1's sequences to p2; an error when a copy cannot be made. */
int ras_fork(struct proc *p1, struct proc *p2);
/* Drops every sequence of p. */
void ras_purgeall(struct proc *p);
/* The start of p's sequence holding pc, or (void *)-1. */
void *ras_lookup(struct proc *p, void *pc);

KERNEL_END

#endif
