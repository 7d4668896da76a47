/*
 * Scheduler-activation records: the pools, virtual processors, and upcall records queued
 * on a virtual processor with the contexts of the LWPs they report.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/savar.h"
#include "kern/signal.h"

// Queues scheduler-activation events for user level and tears that state down. sa_upcall takes a
// user stack, fills a record with the event and interrupted LWPs' contexts, appends it to the VP's
// queue and sets L_SA_UPCALL on the LWP. A context is captured at once or, with a defer bit, left
// as an LWP pointer. sa_release frees the stacks, then the VPs with their queued records, and the
// sadata last, since it roots both.
KERNEL_BEGIN

POOL_INIT(sadata_pool, sizeof(struct sadata), 0, 0, 0, "sadatapl", nullptr);
POOL_INIT(savp_pool, sizeof(struct sadata_vp), 0, 0, 0, "savppl", nullptr);
POOL_INIT(sastack_pool, sizeof(struct sastack), 0, 0, 0, "sastackpl", nullptr);
POOL_INIT(saupcall_pool, sizeof(struct sadata_upcall), 0, 0, 0, "saupcpl", nullptr);

struct sadata_vp *
sa_vp_create(struct sadata *sa)
{
	auto *vp = static_cast<struct sadata_vp *>(pool_get(&savp_pool, PR_MAYSLEEP));
	*vp = {};
	// Both tail pointers aim into this VP itself, so they are set after the clearing and the VP
	// must stay at its address.
	vp->savp_wokenq_tailp = &vp->savp_wokenq_head;
	vp->savp_upcalls_tailp = &vp->savp_upcalls;
	/* The list is in id order: the first gap, or the end. */
	struct sadata_vp **link = &sa->sa_vps;
	int id = 0;
	// With ids 0, 1 and 3 the walk stops at the link to 3 with id 2, and the new VP goes in
	// between.
	while (*link != nullptr && (*link)->savp_id == id) {
		link = &(*link)->savp_next;
		id++;
	}
	vp->savp_id = id;
	vp->savp_next = *link;
	*link = vp;
	return vp;
}

struct sadata_upcall *
sadata_upcall_alloc(int wait)
{
	auto *sau = static_cast<struct sadata_upcall *>(pool_get(&saupcall_pool,
	    wait ? PR_MAYSLEEP : PR_NOSLEEP));
	if (sau != nullptr) {
		// Cleared so that freeing a record not yet filled does not call through stale pointers.
		sau->sau_arg = nullptr;
		sau->sau_argfreefunc = nullptr;
	}
	return sau;
}

void
sadata_upcall_free(struct sadata_upcall *sau)
{
	if (sau == nullptr)
		return;
	if (sau->sau_arg != nullptr && sau->sau_argfreefunc != nullptr)
		(*sau->sau_argfreefunc)(sau->sau_arg);
	pool_put(&saupcall_pool, sau);
}

void
sa_upcall_getstate(struct sa_saved_state *ss, struct lwp *l)
{
	if (l == nullptr) {
		// A zero context marks the absence of an LWP; the id and cpu fields are not written then.
		ss->ss_sa.sa_context = 0;
		return;
	}
	l->l_flag |= L_SA_SWITCHING;
	getucontext(l, &ss->ss_ctx);
	l->l_flag &= ~L_SA_SWITCHING;
	/* Written at delivery just below the LWP's own user stack pointer. */
	ss->ss_sa.sa_context = ss->ss_ctx.uc_mcontext.mc_words[MC_SP] - (uint32_t)sizeof(ucontext_t);
	ss->ss_sa.sa_id = l->l_lid;
	ss->ss_sa.sa_cpu = l->l_savp != nullptr ? l->l_savp->savp_id : 0;
}

namespace {
/* A deferred capture keeps the LWP in the context's first word until delivery. */
void
defer(struct sa_saved_state *ss, struct lwp *l)
{
	static_assert(sizeof(ucontext_t) >= sizeof(struct lwp *), "room for the LWP");
	// The pointer is copied, not the LWP, which must therefore still exist at delivery.
	memcpy(&ss->ss_ctx, &l, sizeof l);
}
} // namespace

void
sa_upcall_fill(struct sadata_upcall *sau, int type, struct lwp *event,
    struct lwp *interrupted, size_t argsize, void *arg, void (*argfree)(void *))
{
	sau->sau_flags = 0;
	if (type & SA_UPCALL_DEFER_EVENT) {
		defer(&sau->sau_event, event);
		sau->sau_flags |= SAU_FLAG_DEFERRED_EVENT;
	} else
		sa_upcall_getstate(&sau->sau_event, event);
	if (type & SA_UPCALL_DEFER_INTERRUPTED) {
		defer(&sau->sau_interrupted, interrupted);
		sau->sau_flags |= SAU_FLAG_DEFERRED_INTERRUPTED;
	} else
		sa_upcall_getstate(&sau->sau_interrupted, interrupted);
	sau->sau_argsize = argsize;
	sau->sau_arg = arg;
	sau->sau_argfreefunc = argfree;
	sau->sau_type = type & SA_UPCALL_TYPE_MASK;
}

int
sa_upcall(struct lwp *l, int type, struct lwp *event, struct lwp *interrupted,
    size_t argsize, void *arg, void (*argfree)(void *))
{
	struct sadata *sa = l->l_proc->p_sa;
	struct sadata_vp *vp = l->l_savp;
	/* Sleeping here must not make a blocked upcall of its own. */
	const int sa_flag = l->l_flag & L_SA;
	l->l_flag &= ~L_SA;
	// Taking the stack bumps its generation, so it counts as used from here. Done first, a failure
	// leaves no record to free.
	struct sastack *st = sa_stack_take(sa);
	if (st == nullptr) {
		l->l_flag |= sa_flag;
		return ENOMEM;
	}
	struct sadata_upcall *sau = sadata_upcall_alloc(1);
	l->l_flag |= sa_flag;
	sa_upcall_fill(sau, type, event, interrupted, argsize, arg, argfree);
	sau->sau_stack = st->sast_stack;
	sau->sau_next = nullptr;
	*vp->savp_upcalls_tailp = sau;
	// On a new VP the tail pointer is &savp_upcalls, so the store above makes the first record the
	// head without a special case.
	vp->savp_upcalls_tailp = &sau->sau_next;
	l->l_flag |= L_SA_UPCALL;
	return 0;
}

void
sa_release(struct proc *p)
{
	struct sadata *sa = p->p_sa;
	KASSERT(p->p_nlwps <= 1);
	// The lowest stack comes to the root with no left child, so its removal just promotes the
	// right subtree.
	while (struct sastack *st = sasttree_SPLAY_MINMAX(&sa->sa_stackstree, -1)) {
		(void)sasttree_SPLAY_REMOVE(&sa->sa_stackstree, st);
		pool_put(&sastack_pool, st);
	}
	p->p_flag &= ~P_SA;
	while (struct sadata_vp *vp = sa->sa_vps) {
		sa->sa_vps = vp->savp_next;
		/* Upcalls never delivered go with their VP, arguments released. */
		while (struct sadata_upcall *sau = vp->savp_upcalls) {
			vp->savp_upcalls = sau->sau_next;
			sadata_upcall_free(sau);
		}
		pool_put(&savp_pool, vp);
	}
	pool_put(&sadata_pool, sa);
	p->p_sa = nullptr;
	if (struct lwp *l = list_first(&p->p_lwps)) {
		KASSERT(list_next(l, &lwp::l_sibling) == nullptr);
		// Its VP was freed above, so the pointer must not outlive it.
		l->l_savp = nullptr;
	}
}

KERNEL_END
