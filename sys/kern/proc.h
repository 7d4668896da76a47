/*
 * Processes, LWPs and the emulation record.
 *
 * Only the fields that the kernel services of this round reach are declared yet; the
 * process issues complete these records in their specified field order.
 */
#ifndef _KERN_PROC_H_
#define _KERN_PROC_H_

#include "kern/types.h"

KERNEL_BEGIN

struct ucred;
struct sysctlnode;

/* A process's real and saved ids with its pointer to the shared effective credential. */
struct pcred {
	struct ucred	*pc_ucred;	/* the effective credential */
};

/* An emulation: the system-call interface a program was built for. */
struct emul {
	const char	*e_name;
	struct sysctlnode *e_sysctlovly;	/* private sysctl overlay tree, or none */
};

struct proc {
	struct pcred	*p_cred;	/* credentials */
	pid_t		p_pid;		/* process id */
	struct emul	*p_emul;	/* emulation of the running program */
	u_short		p_acflag;	/* accounting flags */
};

struct lwp {
	struct proc	*l_proc;	/* owning process */
	lwpid_t		l_lid;		/* LWP id within the process */
};

KERNEL_END

#endif
