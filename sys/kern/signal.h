/*
 * Signal numbers and sets, and the posting entry points the process code calls. A set is
 * 128 bits: signal n is bit (n - 1) % 32 of word (n - 1) / 32. The host's C library
 * defines some of these names with other values; the kernel's own replace them.
 */
#ifndef _KERN_SIGNAL_H_
#define _KERN_SIGNAL_H_

#include "kern/types.h"

KERNEL_BEGIN

struct pgrp;
struct proc;

#undef NSIG
#define NSIG		64	/* slots; 0 is not a signal */

#undef SIGHUP
#define SIGHUP		1
#undef SIGKILL
#define SIGKILL		9
#undef SIGSYS
#define SIGSYS		12
#undef SIGSTOP
#define SIGSTOP		17
#undef SIGCONT
#define SIGCONT		19
#undef SIGCHLD
#define SIGCHLD		20
#undef SIGXCPU
#define SIGXCPU		24

struct sigset {
	uint32_t	__bits[4];
};
typedef struct sigset sigset_t;
static_assert(sizeof(sigset_t) == 16, "signal sets are 128 bits");

/* An alternate signal stack. */
struct sigaltstack {
	uint32_t	ss_sp;		/* user address */
	uint32_t	ss_size;
	int		ss_flags;
};
typedef struct sigaltstack stack_t;
#undef SS_ONSTACK
#define SS_ONSTACK	0x1
#undef SS_DISABLE
#define SS_DISABLE	0x4

/*
 * Posting. lock set: the caller is below the scheduler's level and the engine raises it;
 * clear: the caller already runs at ipl_high.
 */
void psignal1(struct proc *p, int signo, int lock);
void pgsignal(struct pgrp *pg, int signo, int checkctty);
/* The signal actions of a new process p: shared with parent's when share, else a copy. */
void sigactsinit(struct proc *p, struct proc *parent, int share);

struct lwp;
/* The next signal l's process should act on, or 0; what the sleep code asks. */
int issignal(struct lwp *l);
/* Acts on signal sig, which issignal has just taken for the current LWP. */
void postsig(int sig);
/* Whether the action of signo restarts an interrupted system call. */
bool sigacts_restarts(struct proc *p, int signo);

KERNEL_END

#endif
