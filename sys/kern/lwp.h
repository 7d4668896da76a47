/*
 * LWPs: the threads of a process and the unit of scheduling. Every LWP is on its
 * process's p_lwps list and on alllwp; alllwp changes under the process-list write lock,
 * LWP states at the scheduler's level (ipl_high).
 */
#ifndef _KERN_LWP_H_
#define _KERN_LWP_H_

#include "kern/callout.h"
#include "kern/queue.h"
#include "kern/types.h"
#include "machine/proc.h"
#include "machine/types.h"

KERNEL_BEGIN

struct proc;
struct cpu_info;
struct sadata_vp;
struct pool;

struct lwp {
	struct lwp	*l_forw;	/* run queue (circular); on a sleep queue only l_forw */
	struct lwp	*l_back;
	ListEntry<lwp>	l_list;		/* on alllwp */
	struct proc	*l_proc;	/* owning process */
	ListEntry<lwp>	l_sibling;	/* on p_lwps, or a scheduler-activation cache */
	struct cpu_info	*l_cpu;		/* always the single CPU */
	int		l_flag;
	int		l_stat;
	lwpid_t		l_lid;		/* unique within the process, from 1 */

	/* Zeroed when the LWP is created: l_swtime up to l_private. */
	u_int		l_swtime;	/* seconds since swapped in or out */
	u_int		l_slptime;	/* seconds asleep or stopped */
	const volatile void *l_wchan;	/* wait channel; null when not on a sleep queue */
	struct callout	l_tsleep_ch;	/* sleep time-out */
	const char	*l_wmesg;
	int		l_holdcnt;	/* while non-zero the kernel stack stays resident */
	void		*l_ctxlink;	/* user context link of get/set context */
	int		l_dupfd;	/* descriptor handed back by cloning devices */
	struct sadata_vp *l_savp;	/* scheduler-activation virtual processor */
	int		l_locks;	/* lock-manager locks held */
	void		*l_private;	/* thread-private pointer */

	/* Copied from the creating LWP. */
	u_char		l_priority;	/* 0 best .. 127 */
	u_char		l_usrpri;	/* user-mode priority */

	vaddr_t		l_addr;		/* u-area: kernel stack and control block */
	struct mdlwp	l_md;
};

#ifndef VORLIX_HOST
// The boot test reads lwp0's CPU binding at this offset.
static_assert(__builtin_offsetof(struct lwp, l_cpu) == 28, "l_cpu");
#endif

/* l_stat */
#define LSIDL		1	/* being created */
#define LSRUN		2	/* runnable */
#define LSSLEEP		3	/* sleeping on l_wchan */
#define LSSTOP		4	/* stopped with its process */
#define LSZOMB		5	/* exited, not yet collected */
#define LSDEAD		6	/* exiting, final switch pending */
#define LSONPROC	7	/* on the processor */
#define LSSUSPENDED	8	/* suspended or parked */

/* l_flag */
#define L_INMEM		0x00000004	/* kernel stack resident */
#define L_SELECT	0x00000040	/* taking part in select/poll */
#define L_SINTR		0x00000080	/* sleeping interruptibly */
#define L_TIMEOUT	0x00000400	/* the sleep timed out */
#define L_PROCEXIT	0x00000800	/* ends with its process */
#define L_SA		0x00100000	/* scheduler-activation LWP */
#define L_SA_UPCALL	0x00200000	/* upcalls pending */
#define L_SA_BLOCKING	0x00400000	/* blocked while its virtual processor went on */
#define L_DETACHED	0x00800000	/* freed at once when it exits */
#define L_CANCELLED	0x02000000	/* an interruptible sleep was cancelled */
#define L_SA_PAGEFAULT	0x04000000	/* blocked in a page fault */
#define L_SA_YIELD	0x10000000	/* gave its virtual processor back */
#define L_SA_IDLE	0x20000000	/* idle virtual-processor LWP */
#define L_SNAPSHOT_COW	0x40000000	/* copying on write for a snapshot */
#define L_SA_SWITCHING	0x80000000	/* context being captured for an upcall */

#ifndef VORLIX_HOST
// The switch code walks the run queues through the first two fields.
static_assert(__builtin_offsetof(struct lwp, l_forw) == 0, "l_forw");
static_assert(__builtin_offsetof(struct lwp, l_back) == 4, "l_back");
#endif

/* newlwp and _lwp_create flags */
#define LWP_DETACHED	0x00000040
#define LWP_SUSPENDED	0x00000080
/* lwp_wait1 flags */
#define LWPWAIT_EXITCONTROL	0x00000001

/* The user context _lwp_create copies in. */
constexpr size_t LWP_UCONTEXT_SIZE = 392;

extern ListHead<lwp> alllwp;	/* every LWP; changes under the process-list write lock */
extern struct lwp lwp0;
extern struct pool lwp_pool;	/* "lwppl" */
extern int lwp_debug;		/* prints the LWP life cycle */

int newlwp(struct lwp *l1, struct proc *p2, vaddr_t uaddr, bool inmem, int flags,
    void *stack, size_t stacksize, void (*func)(void *), void *arg, struct lwp **rnewlwpp);
[[noreturn]] void lwp_exit(struct lwp *l);
void lwp_exit2(struct lwp *l);
int lwp_wait1(struct lwp *l, lwpid_t lid, lwpid_t *departed, int flags);
int lwp_suspend(struct lwp *l, struct lwp *t);
void lwp_continue(struct lwp *t);
struct lwp *proc_representative_lwp(struct proc *p);

/* The LWP system calls; user addresses are 32-bit words. */
struct sys__lwp_create_args { uint32_t ucp; uint32_t flags; uint32_t new_lwp; };
struct sys__lwp_wait_args { int32_t wait_for; uint32_t departed; };
struct sys__lwp_suspend_args { int32_t target; };
struct sys__lwp_continue_args { int32_t target; };
struct sys__lwp_wakeup_args { int32_t target; };
struct sys__lwp_setprivate_args { uint32_t ptr; };
int sys__lwp_create(struct lwp *l, const void *v, register_t *retval);
int sys__lwp_exit(struct lwp *l, const void *v, register_t *retval);
int sys__lwp_self(struct lwp *l, const void *v, register_t *retval);
int sys__lwp_wait(struct lwp *l, const void *v, register_t *retval);
int sys__lwp_suspend(struct lwp *l, const void *v, register_t *retval);
int sys__lwp_continue(struct lwp *l, const void *v, register_t *retval);
int sys__lwp_wakeup(struct lwp *l, const void *v, register_t *retval);
int sys__lwp_getprivate(struct lwp *l, const void *v, register_t *retval);
int sys__lwp_setprivate(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
