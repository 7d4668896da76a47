/* Process accounting: the record an exiting process leaves while accounting is on. */
#ifndef _KERN_ACCT_H_
#define _KERN_ACCT_H_

#include "kern/cdefs.h"

KERNEL_BEGIN

struct proc;

/* Appends p's accounting record; 0 when accounting is off. */
int acct_process(struct proc *p);

KERNEL_END

#endif
