/*
 * Descriptor tables: the system-wide open-file limit, and the set-up of process 0's
 * descriptor table and working-directory record by the start-up.
 */
#ifndef _KERN_FILEDESC_H_
#define _KERN_FILEDESC_H_

#include "kern/cdefs.h"

KERNEL_BEGIN

struct proc;

extern int maxfiles;		/* system-wide open-file limit */

/* Gives process 0 its static descriptor table (filedesc0) and cwdi0. */
void fdinit_proc0(struct proc *p);
void cwdinit_proc0(struct proc *p);

KERNEL_END

#endif
