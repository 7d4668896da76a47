/*
 * Processes, LWPs and the emulation record.
 *
 * Only the fields that the kernel services and the start-up reach are declared yet; the
 * process issues complete these records in their specified field order.
 */
#ifndef _KERN_PROC_H_
#define _KERN_PROC_H_

#include "kern/param.h"
#include "machine/proc.h"

KERNEL_BEGIN

struct ucred;
struct sysctlnode;
struct cpu_info;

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
	int		p_stat;
	int		p_nice;		/* stored offset by NZERO */
	int		p_flag;
	char		p_comm[MAXCOMLEN + 1];
};

#define SACTIVE		2
#define NZERO		20

struct lwp {
	struct proc	*l_proc;	/* owning process */
	lwpid_t		l_lid;		/* LWP id within the process */
	struct cpu_info	*l_cpu;
	int		l_flag;
	int		l_stat;
	vaddr_t		l_addr;		/* u-area */
	struct mdlwp	l_md;
};

#define L_INMEM		0x4	/* control block resident */
#define LSONPROC	7	/* on a processor */

/*
 * The scheduler: whether the running LWP has been asked to yield (a second round-robin
 * tick passed), and the involuntary yield.
 */
bool sched_should_yield(void);
void preempt(int more);

extern int maxproc;		/* system-wide process limit */
extern struct proc proc0;
extern struct lwp lwp0;

KERNEL_END

#endif
