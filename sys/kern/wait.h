/* Exit and waiting for children: the wait options, the child search and the calls. */
#ifndef _KERN_WAIT_H_
#define _KERN_WAIT_H_

#include "kern/cdefs.h"
#include "kern/sysent.h"
#include "kern/types.h"

KERNEL_BEGIN

struct proc;

/* User options (any other bit is refused); the host C library defines some too. */
#undef WNOHANG
#define WNOHANG		0x00000001	/* do not sleep */
#undef WUNTRACED
#define WUNTRACED	0x00000002	/* report stopped untraced children too */
#undef WALTSIG
#define WALTSIG		0x00000004	/* only children whose exit signal is not SIGCHLD */
#undef WALLSIG
#define WALLSIG		0x00000008	/* children whatever their exit signal */
/* Kernel-only options */
#undef WNOWAIT
#define WNOWAIT		0x00010000	/* report a stopped child without marking it reported */
#undef WNOZOMBIE
#define WNOZOMBIE	0x00020000	/* leave zombies alone */

/*
 * A zombie or unreported stopped child of parent selected by pid (> 0 that child, -1
 * any, < -1 group -pid, 0 the parent's own group); sleeps in "wait" unless WNOHANG. *childp is null with 0 when
 * WNOHANG finds nothing ready; ECHILD when no child qualifies.
 */
int find_stopped_child(struct proc *parent, pid_t pid, int options, struct proc **childp);
/*
 * A zombie it returns is claimed for the caller (P_REAPING), so that another LWP of the
 * parent passes it by while the caller sleeps: the caller frees it (proc_free) or gives
 * the claim back (wait_release).
 */
void wait_release(struct proc *parent, struct proc *child);

/* Frees a zombie its parent collected. */
void proc_free(struct proc *p);

struct sys_exit_args { int32_t rval; };
int sys_exit(struct lwp *l, const void *v, register_t *retval);
struct sys_wait4_args { pid_t pid; uaddr32_t status; int32_t options; uaddr32_t rusage; };
int sys_wait4(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
