/*
 * Processes: the fields the start-up uses. The record grows with the process subsystem.
 */
#ifndef _KERN_PROC_H_
#define _KERN_PROC_H_

#include "kern/param.h"

KERNEL_BEGIN

struct proc {
	int	p_stat;
	int	p_nice;		/* stored offset by 20 */
	int	p_flag;
	char	p_comm[MAXCOMLEN + 1];
};

#define SACTIVE		2
#define NZERO		20

extern struct proc proc0;

KERNEL_END

#endif
