/*
 * Scheduler activations: the per-process record, its virtual processors, the user stacks
 * upcalls run on (a splay tree ordered by address range) and the upcall records.
 */
#ifndef _KERN_SAVAR_H_
#define _KERN_SAVAR_H_

#include "kern/types.h"
#include "kern/sched.h"
#include "kern/signal.h"

KERNEL_BEGIN

struct lwp;
struct proc;

/*
 * Upcall types (low 8 bits) and the deferred-capture flags of the type word; blocked (2),
 * signal (4) and timer event (5) are declared with their callers in sched.h and signal.h.
 */
constexpr int SA_UPCALL_NEWPROC = 0;
constexpr int SA_UPCALL_PREEMPTED = 1;
constexpr int SA_UPCALL_UNBLOCKED = 3;
constexpr int SA_UPCALL_NUPCALLS = 6;
constexpr int SA_UPCALL_TYPE_MASK = 0x00ff;
constexpr int SA_UPCALL_DEFER_EVENT = 0x1000;
constexpr int SA_UPCALL_DEFER_INTERRUPTED = 0x2000;
static_assert(SA_UPCALL_BLOCKED == 2 && SA_UPCALL_SIGNAL == 4 && SA_UPCALL_SIGEV == 5,
    "the upcall types");

/* sa_register's flags. */
constexpr int SA_FLAG_PREEMPT = 0x0001;
constexpr int SA_FLAG_STACKINFO = 0x10000;

/* Stacks one virtual processor may register. */
constexpr int SA_MAXNUMSTACKS = 16;

/* The user's descriptor of an LWP in an upcall. */
struct sa_t {
	uint32_t	sa_context;	/* user address of its user context */
	int32_t		sa_id;		/* LWP id */
	int32_t		sa_cpu;		/* VP id */
};
static_assert(sizeof(struct sa_t) == 12, "an activation descriptor is 12 bytes");

/* A user stack given to the kernel; free when sast_gen equals the user's generation. */
struct sastack {
	stack_t		sast_stack;
	struct sastack	*sast_left, *sast_right;	/* splay links */
	uint32_t	sast_gen;
};

/* The stacks' tree: ordered by address range, overlapping ranges compare equal. */
struct sasttree {
	struct sastack	*sph_root;
};

/* A saved state of an upcall: the context, then its descriptor. */
struct sa_saved_state {
	ucontext_t	ss_ctx;
	struct sa_t	ss_sa;
};

struct sadata_upcall {
	struct sadata_upcall *sau_next;
	int		sau_flags;	/* 0x1 event capture deferred, 0x2 interrupted */
	int		sau_type;
	size_t		sau_argsize;
	void		*sau_arg;
	void		(*sau_argfreefunc)(void *);
	stack_t		sau_stack;
	struct sa_saved_state sau_event;
	struct sa_saved_state sau_interrupted;
};
constexpr int SAU_FLAG_DEFERRED_EVENT = 0x1;
constexpr int SAU_FLAG_DEFERRED_INTERRUPTED = 0x2;

struct sadata_vp {
	int		savp_id;
	struct sadata_vp *savp_next;		/* in sa_vps, by id */
	struct lwp	*savp_lwp;		/* owner */
	struct lwp	*savp_blocker;
	struct lwp	*savp_wokenq_head;	/* through l_forw */
	struct lwp	**savp_wokenq_tailp;
	vaddr_t		savp_faultaddr, savp_ofaultaddr;
	struct lwp	*savp_lwpcache;		/* through l_sibling */
	int		savp_ncached;
	struct sadata_upcall *savp_upcalls;
	struct sadata_upcall **savp_upcalls_tailp;
};

struct sadata {
	int		sa_flag;
	uint32_t	sa_upcall;		/* user address of the handler */
	int		sa_concurrency, sa_maxconcurrency;
	struct sasttree	sa_stackstree;
	struct sastack	*sa_stacknext;
	uint32_t	sa_stackinfo_offset;
	int		sa_nstacks;
	struct sadata_vp *sa_vps;
};

/* -1: a lies wholly below b; 1: wholly above; 0: the ranges overlap. */
int sastack_compare(const struct sastack *a, const struct sastack *b);

/* The tree (top-down splay). */
struct sastack *sasttree_SPLAY_FIND(struct sasttree *t, const struct sastack *key);
/* Inserts n, or returns the node overlapping it (n not inserted). */
struct sastack *sasttree_SPLAY_INSERT(struct sasttree *t, struct sastack *n);
/* Removes the node overlapping n; it, or null when none. */
struct sastack *sasttree_SPLAY_REMOVE(struct sasttree *t, struct sastack *n);
/* The smallest (dir < 0) or largest node, splayed to the root; null when empty. */
struct sastack *sasttree_SPLAY_MINMAX(struct sasttree *t, int dir);
/* The node following n in address order, or null. */
struct sastack *sasttree_SPLAY_NEXT(struct sasttree *t, struct sastack *n);
void sasttree_SPLAY(struct sasttree *t, const struct sastack *key);

/*
 * The current process's stacks. sa_stackused: whether the stack is still in use (the
 * user's generation word differs from ours); sa_setstackfree takes the user's word as
 * ours. An unreadable word ends the process with SIGILL.
 */
bool sa_stackused(struct sadata *sa, struct sastack *sast);
void sa_setstackfree(struct sadata *sa, struct sastack *sast);
/* A free stack for an upcall (its generation advanced), or null. */
struct sastack *sa_stack_take(struct sadata *sa);
/* The first free stack from sa_stacknext on in address order, wrapping once; or null. */
struct sastack *sa_stack_findfree(struct sadata *sa);

/* A new virtual processor: the smallest id not in use, kept in id order. */
struct sadata_vp *sa_vp_create(struct sadata *sa);

/* The upcall records: from "saupcpl" (waiting only when wait is set), argument cleared. */
struct sadata_upcall *sadata_upcall_alloc(int wait);
/* Releases the argument through its routine, then the record; null is ignored. */
void sadata_upcall_free(struct sadata_upcall *sau);
/* Captures l's user context for an upcall (l null: no context). */
void sa_upcall_getstate(struct sa_saved_state *ss, struct lwp *l);
void sa_upcall_fill(struct sadata_upcall *sau, int type, struct lwp *event,
    struct lwp *interrupted, size_t argsize, void *arg, void (*argfree)(void *));

extern struct pool sadata_pool, savp_pool, sastack_pool, saupcall_pool;

/* Console lines of the activation code, by area (0x1 yield ... 0x400 concurrency). */
constexpr int SADEBUG_YIELD = 0x0001;
constexpr int SADEBUG_WOKEN = 0x0004;
constexpr int SADEBUG_SWITCH = 0x0008;
constexpr int SADEBUG_CACHE = 0x0010;
constexpr int SADEBUG_SWITCHCALL = 0x0020;
constexpr int SADEBUG_USERRET = 0x0040;
constexpr int SADEBUG_UNBLOCK = 0x0080;
constexpr int SADEBUG_STACKS = 0x0100;
constexpr int SADEBUG_PAGEFAULT = 0x0200;
constexpr int SADEBUG_CONCURRENCY = 0x0400;
extern int sadebug;

/* The spare LWPs of a virtual processor. */
int sa_cachelwp_create(struct lwp *l);
void sa_putcachelwp(struct proc *p, struct lwp *l);
struct lwp *sa_getcachelwp(struct sadata_vp *vp);

/* Parks an LWP that blocked as it returns to user mode; its VP's owner is prodded. */
void sa_setwoken(struct lwp *l);
/* Makes l its VP's owner; the previous owner (suspended), or null. */
struct lwp *sa_vp_repossess(struct lwp *l);
/* Delivers the first upcall queued on l's VP onto its stack. */
void sa_makeupcalls(struct lwp *l);

/*
 * Whether a fault of l blocking in a page fault takes the plain path (1): a repeated fault,
 * or one with the stack pointer of ctx on an upcall stack. Else 0, the fault recorded.
 */
int sa_pagefault(struct lwp *l, ucontext_t *ctx);

/* The owner of l's virtual processor gives it up until an upcall is due. */
void sa_yield(struct lwp *l);

/* The activation calls; user addresses are 32-bit words. */
struct sys_sa_register_args { uint32_t new_upcall; uint32_t old_upcall; int32_t flags;
	int32_t stackinfo_offset; };
struct sys_sa_stacks_args { int32_t num; uint32_t stacks; };
struct sys_sa_setconcurrency_args { int32_t concurrency; };
struct sys_sa_preempt_args { int32_t sa_id; };
int sys_sa_register(struct lwp *l, const void *v, register_t *retval);
int sys_sa_stacks(struct lwp *l, const void *v, register_t *retval);
int sys_sa_enable(struct lwp *l, const void *v, register_t *retval);
int sys_sa_setconcurrency(struct lwp *l, const void *v, register_t *retval);
int sys_sa_yield(struct lwp *l, const void *v, register_t *retval);
int sys_sa_preempt(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
