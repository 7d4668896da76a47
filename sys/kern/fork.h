/*
 * Process creation: the fork flags, fork1 and the fork system calls, the retry sleep
 * after a refused fork, and the profiling switch of a process.
 */
#ifndef _KERN_FORK_H_
#define _KERN_FORK_H_

#include "kern/cdefs.h"
#include "kern/sysent.h"
#include "kern/time.h"
#include "kern/types.h"

KERNEL_BEGIN

struct lwp;
struct proc;

/* fork1 flags */
#define FORK_PPWAIT	0x01	/* the parent sleeps until the child execs or exits */
#define FORK_SHAREVM	0x02
#define FORK_SHARECWD	0x04
#define FORK_SHAREFILES	0x08
#define FORK_SHARESIGS	0x10
#define FORK_NOWAIT	0x20	/* the child's parent is init */
#define FORK_CLEANFILES	0x40	/* a fresh descriptor table */

/* __clone flags */
#define CLONE_VM	0x00000100
#define CLONE_FS	0x00000200
#define CLONE_FILES	0x00000400
#define CLONE_SIGHAND	0x00000800
#define CLONE_PID	0x00001000
#define CLONE_PTRACE	0x00002000
#define CLONE_VFORK	0x00004000
#define CLONE_CSIGNAL	0x000000ff	/* the exit signal */

extern int forkfsleep;			/* ticks slept after a refused fork, 0 = none */
extern const struct timeval fork_tfmrate;	/* table-full message interval */
extern struct proc *initproc;

/*
 * Creates a process from l1's, with one LWP starting in func(arg) (default child_return
 * with the new LWP). retval, when given, gets {child pid, 0}; *rnewprocp the new process.
 */
int fork1(struct lwp *l1, int flags, int exitsig, void *stack, size_t stacksize,
    void (*func)(void *), void *arg, register_t *retval, struct proc **rnewprocp);

/* Profiling of a process on and off (P_PROFIL); the clock keeps its count. */
void startprofclock(struct proc *p);
void stopprofclock(struct proc *p);

struct sys___clone_args { int32_t flags; uaddr32_t stack; };
int sys_fork(struct lwp *l, const void *v, register_t *retval);
int sys_vfork(struct lwp *l, const void *v, register_t *retval);
int sys___vfork14(struct lwp *l, const void *v, register_t *retval);
int sys___clone(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
