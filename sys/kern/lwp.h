/*
 * Lightweight processes: the fields the start-up and the machine layer use. The record
 * grows with the process subsystem.
 */
#ifndef _KERN_LWP_H_
#define _KERN_LWP_H_

#include "kern/types.h"
#include "machine/proc.h"

KERNEL_BEGIN

struct proc;
struct cpu_info;

struct lwp {
	struct cpu_info	*l_cpu;
	struct proc	*l_proc;
	lwpid_t		l_lid;
	int		l_flag;
	int		l_stat;
	vaddr_t		l_addr;		/* u-area */
	struct mdlwp	l_md;
};

#define L_INMEM		0x4	/* control block resident */
#define LSONPROC	7	/* on a processor */

extern struct lwp lwp0;

KERNEL_END

#endif
