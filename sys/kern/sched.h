/*
 * The scheduler: hashed sleep queues, run queues indexed by priority, the priority
 * computation and the machine-independent context switch. Queues and LWP states change
 * only at ipl_high.
 */
#ifndef _KERN_SCHED_H_
#define _KERN_SCHED_H_

#include "kern/types.h"
#include "kern/time.h"

KERNEL_BEGIN

struct cpu_info;
struct lwp;
struct proc;
struct sadata_upcall;

/* Sleep queues: channel (address >> 8) & 127, FIFO through l_forw. */
constexpr int SLPQUE_TABLESIZE = 128;
struct slpque {
	struct lwp	*sq_head;
	struct lwp	**sq_tailp;	/* the last LWP's l_forw, or sq_head; null before first use */
};
extern struct slpque sched_slpque[SLPQUE_TABLESIZE];
inline struct slpque *
slpque_of(const volatile void *chan)
{
	return &sched_slpque[((uintptr_t)chan >> 8) & (SLPQUE_TABLESIZE - 1)];
}

/*
 * Run queues: l_priority >> 2, each a circular list through l_forw/l_back whose head
 * stands in for an LWP (the two links come first in lwp); bit i of sched_whichqs is set
 * while queue i is non-empty. Every change and test of a queue goes through the head's
 * LWP view (runque_head): the optimiser may otherwise keep a prochd field across a store
 * through an LWP's links to the same words.
 */
constexpr int RUNQUE_NQS = 32;
constexpr int PPQ = 4;		/* priorities per queue */
struct prochd {
	struct lwp	*ph_link;	/* first */
	struct lwp	*ph_rlink;	/* last */
};
extern struct prochd sched_qs[RUNQUE_NQS];
extern volatile uint32_t sched_whichqs;
inline struct lwp *
runque_head(int i)
{
	return reinterpret_cast<struct lwp *>(&sched_qs[i]);
}

constexpr u_int ESTCPULIM = 36;	/* p_estcpu ceiling */
constexpr int FSHIFT = 11;
constexpr fixpt_t FSCALE = 1u << FSHIFT;

/* Load averages, fixed point FSCALE; the VM meter keeps them. */
struct loadavg {
	fixpt_t	ldavg[3];
	long	fscale;
};
extern struct loadavg averunnable;

extern const fixpt_t ccpu;	/* e^(-1/20), the per-second decay of p_pctcpu */
extern const int fscale;
extern int autonicetime;	/* seconds of run time before auto-nice; 0 off */
extern int autoniceval;		/* nice it gives */
extern int lbolt;		/* woken once a second */

void sched_wakeup(const volatile void *chan);
void unsleep(struct lwp *l);
void endtsleep(void *arg);
void setrunnable(struct lwp *l);
void awaken(struct lwp *l);
void setrunqueue(struct lwp *l);
void remrunqueue(struct lwp *l);
void rqinit(void);
void resetpriority(struct lwp *l);
void updatepri(struct lwp *l);
void schedcpu(void *arg);
void schedcpu_start(void);	/* main's first schedcpu */
void need_resched(struct cpu_info *ci);
int mi_switch(struct lwp *l, struct lwp *newl);
void yield(void);
void suspendsched(void);

/* The VM meter, once a second from schedcpu. */
void uvm_meter(void);

/* The context-switch trace record of a traced process (out: 1 leaving, 0 back). */
void ktrcsw(struct lwp *l, int out, int user);
/* Writes a system-call return record: call code, error and the two result words. */
void ktrsysret(struct lwp *l, int code, int error, const uint32_t *retval);

/*
 * Scheduler activations. No process can set P_SA or L_SA until they are built, so
 * these are reached only through those flags.
 */
constexpr int SA_UPCALL_BLOCKED = 2;
struct sadata_upcall *sadata_upcall_alloc(int waitok);
void sa_switch(struct lwp *l, struct sadata_upcall *sau, int type);
void sa_awaken(struct lwp *l);
void sa_preempt(struct lwp *l);
/* The user-return steps of a scheduler-activation LWP: after blocking, and for upcalls. */
void sa_unblock_userret(struct lwp *l);
void sa_upcall_userret(struct lwp *l);
/* Whether l is the LWP of its virtual processor. */
bool sa_is_vp_lwp(const struct lwp *l);
/* Records va as the page fault in progress of l's virtual processor. */
void sa_set_faultaddr(struct lwp *l, vaddr_t va);
/* Frees the activation state of a collected process. */
void sa_release(struct proc *p);
/* At exit: every cached LWP of each virtual processor made runnable, woken queues emptied. */
void sa_exit_cached(struct proc *p);

KERNEL_END

#endif
