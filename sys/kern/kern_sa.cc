/*
 * Scheduler activations: the calls that set a process up, the cache of spare LWPs each
 * virtual processor keeps, and the blocking path that hands the processor to a spare LWP
 * so the library hears, by an upcall, that one of its threads went to sleep.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/savar.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "machine/cpu.h"
#include "uvm/uvm_extern.h"

// When the LWP that owns a virtual processor (VP) blocks, sa_switch passes the VP to a spare from
// the cache, and sa_switchcall queues the blocked event as an upcall. When the sleeper wakes,
// sa_setwoken parks it on the woken queue; the owner's next return to user mode reports it through
// sa_upcall_userret and sa_makeupcalls, and its LWP becomes a spare again. The VP holds the shared
// state: its owner, the cache, the woken queue and the pending upcalls, the queues being changed
// at splhigh. A process registers first and then enables; queued upcalls run on stacks it has
// donated.
KERNEL_BEGIN

int sadebug;

namespace {

#define SA_DPRINTF(bit, ...)                                                       \
	do {                                                                        \
		if (sadebug & (bit))                                                \
			printf_nolog(__VA_ARGS__);                                  \
	} while (0)

/* Clears L_SA while the kernel sleeps on the LWP's behalf; gives back what was set. */
int
sa_off(struct lwp *l)
{
	// Only the L_SA bit is returned, so a caller restores it with an OR that keeps flags set
	// meanwhile, such as L_SA_UPCALL. If L_SA was already clear, the OR changes nothing.
	const int f = l->l_flag & L_SA;
	l->l_flag &= ~L_SA;
	return f;
}

void sa_switchcall(void *arg);

/*
 * The process is ending, or exec is collecting its other LWPs: an LWP resumed from a park
 * exits rather than take part again.
 */
bool
sa_ending(const struct proc *p)
{
	return (p->p_flag & P_WEXIT) || p->p_userret == lwp_exit_userret;
}

} // namespace

/* The LWP cache. */

int
sa_cachelwp_create(struct lwp *l)
{
	struct proc *p = l->l_proc;
	// Success does not promise a spare: an exiting process gets 0 and an unchanged cache.
	// sa_switch copes with an empty cache by blocking without an upcall.
	if (p->p_flag & P_WEXIT)
		return 0;
	vaddr_t uaddr = 0;
	bool inmem = uvm_uarea_alloc(&uaddr);
	if (uaddr == 0)
		return ENOMEM;
	struct lwp *l2;
	newlwp(l, p, uaddr, inmem, 0, nullptr, 0, child_return, nullptr, &l2);
	/* A spare must be ready to run at once when its VP's owner blocks. */
	l2->l_holdcnt++;
	// This must come before sa_putcachelwp, which finds the cache to use through l_savp.
	l2->l_savp = l->l_savp;
	int s = splhigh();
	sa_putcachelwp(p, l2);
	splx(s);
	return 0;
}

// Moves l from the process's LWP list to its VP's cache, so p_nlwps does not count cached LWPs.
// p_nrlwps is left alone: a caller caching an LWP that is still running must lower it itself, as
// sa_switchcall does. Call at splhigh.
void
sa_putcachelwp(struct proc *p, struct lwp *l)
{
	struct sadata_vp *vp = l->l_savp;
	// Unlink first: l_sibling serves both the process list and the cache, and the link written
	// below would destroy the list position.
	list_remove(l, &lwp::l_sibling);
	p->p_nlwps--;
	l->l_stat = LSSUSPENDED;
	l->l_flag |= L_DETACHED | L_SA;
	SA_DPRINTF(SADEBUG_CACHE, "sa_putcachelwp(%d.%d) Adding LWP %d to cache\n", p->p_pid,
	    curlwp != nullptr ? curlwp->l_lid : 0, l->l_lid);
	/* The cache is a stack through l_sibling's forward link. */
	l->l_sibling.le_next = vp->savp_lwpcache;
	l->l_sibling.le_prev = nullptr;
	vp->savp_lwpcache = l;
	vp->savp_ncached++;
}

// Pops the newest spare, so after caching 5 and then 7 the first call gives 7. The LWP returns to
// the process list but is still LSSUSPENDED and still held; the caller makes it runnable. Null
// means the cache is empty.
struct lwp *
sa_getcachelwp(struct sadata_vp *vp)
{
	struct lwp *l = vp->savp_lwpcache;
	if (l == nullptr)
		return nullptr;
	struct proc *p = l->l_proc;
	vp->savp_lwpcache = l->l_sibling.le_next;
	vp->savp_ncached--;
	l->l_sibling.le_next = nullptr;
	list_insert_head(&p->p_lwps, l, &lwp::l_sibling);
	p->p_nlwps++;
	SA_DPRINTF(SADEBUG_CACHE, "sa_getcachelwp(%d.%d) Got LWP %d from cache.\n", p->p_pid,
	    curlwp != nullptr ? curlwp->l_lid : 0, l->l_lid);
	return l;
}

/* The calls. */

int
sys_sa_register(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_sa_register_args *>(v);
	struct proc *p = l->l_proc;
	if (p->p_sa == nullptr) {
		auto *sa = static_cast<struct sadata *>(pool_get(&sadata_pool, PR_MAYSLEEP));
		/* Another LWP may have registered while the pool slept. */
		if (p->p_sa == nullptr) {
			*sa = {};
			sa->sa_flag = uap->flags & SA_FLAG_PREEMPT;
			sa->sa_concurrency = sa->sa_maxconcurrency = 1;
			if (uap->flags & SA_FLAG_STACKINFO)
				sa->sa_stackinfo_offset = (uint32_t)uap->stackinfo_offset;
			// Publish the structure once its fields are filled in, since other LWPs test p_sa to
			// see whether the process is registered.
			p->p_sa = sa;
			KASSERT(l->l_savp == NULL);
		} else
			pool_put(&sadata_pool, sa);
	}
	struct sadata *sa = p->p_sa;
	if (l->l_savp == nullptr) {
		l->l_savp = sa_vp_create(sa);
		int error = sa_cachelwp_create(l);
		if (error)
			return error;
	}
	// Read before the new handler is stored, so the caller gets the one it replaces. A first
	// registration reports 0, because the structure starts zeroed.
	const uint32_t prev = sa->sa_upcall;
	sa->sa_upcall = uap->new_upcall;
	if (uap->old_upcall != 0)
		return copyout(&prev, uaddr_ptr(uap->old_upcall), sizeof prev);
	return 0;
}

// Adds new stacks to the process's tree and marks known ones free again after the library has
// finished with them. It stops at the first error, and the count covers the entries before it:
// with three entries and a bad third address, the count is 2 beside the error.
int
sys_sa_stacks(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_sa_stacks_args *>(v);
	struct proc *p = l->l_proc;
	struct sadata *sa = p->p_sa;
	if (sa == nullptr || uap->num < 0)
		return EINVAL;
	// copyin and the pool may sleep. With L_SA clear, such a sleep is the kernel's own business
	// and not a thread event; each way out of the loop reaches the line that restores the flag.
	const int flag = sa_off(l);
	int error = 0, count = 0;
	while (count < uap->num) {
		struct sastack key = {};
		error = copyin(uaddr_ptr(uap->stacks + (uint32_t)count * (uint32_t)sizeof(stack_t)),
		    &key.sast_stack, sizeof key.sast_stack);
		if (error)
			break;
		if (struct sastack *sast = sasttree_SPLAY_FIND(&sa->sa_stackstree, &key)) {
			SA_DPRINTF(SADEBUG_STACKS, "sa_stacks(%d.%d) returning stack %p\n",
			    p->p_pid, l->l_lid, (void *)(uintptr_t)key.sast_stack.ss_sp);
			// A known stack must be in use to be handed back. Accepting one that is already free
			// would put it up for use twice.
			if (!sa_stackused(sa, sast)) {
				error = EEXIST;
				break;
			}
			sa_setstackfree(sa, sast);
		} else {
			// The limit applies to new stacks only; returning a known one never reaches this test.
			// With a concurrency of 1 the limit is SA_MAXNUMSTACKS.
			if (sa->sa_nstacks >= SA_MAXNUMSTACKS * sa->sa_concurrency) {
				SA_DPRINTF(SADEBUG_STACKS,
				    "sa_stacks(%d.%d) already using %d stacks\n", p->p_pid,
				    l->l_lid, SA_MAXNUMSTACKS * sa->sa_concurrency);
				error = ENOMEM;
				break;
			}
			SA_DPRINTF(SADEBUG_STACKS, "sa_stacks(%d.%d) adding stack %p\n", p->p_pid,
			    l->l_lid, (void *)(uintptr_t)key.sast_stack.ss_sp);
			auto *ns = static_cast<struct sastack *>(pool_get(&sastack_pool,
			    PR_MAYSLEEP));
			*ns = key;
			/* The pool may have slept: another LWP may have given this range. */
			if (sasttree_SPLAY_INSERT(&sa->sa_stackstree, ns) != nullptr) {
				pool_put(&sastack_pool, ns);
				// count has not moved, so the same entry is read again and this time takes the
				// branch for a stack already in the tree.
				continue;
			}
			sa->sa_nstacks++;
			sa_setstackfree(sa, ns);
		}
		count++;
	}
	l->l_flag |= flag;
	*retval = count;
	return error;
}

int
sys_sa_enable(struct lwp *l, const void *, register_t *)
{
	struct proc *p = l->l_proc;
	struct sadata *sa = p->p_sa;
	struct sadata_vp *vp = l->l_savp;
	if (sa == nullptr || vp == nullptr)
		return EINVAL;
	if (p->p_flag & P_SA)
		return EBUSY;
	// Ask for the first upcall before any flag or owner is set, so a failure leaves the process
	// outside activation mode and the call can be repeated.
	int error = sa_upcall(l, SA_UPCALL_NEWPROC, l, nullptr, 0, nullptr, nullptr);
	if (error)
		return error;
	vp->savp_lwp = l;
	p->p_flag |= P_SA;
	l->l_flag |= L_SA;
	return 0;
}

int
sys_sa_setconcurrency(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_sa_setconcurrency_args *>(v);
	struct proc *p = l->l_proc;
	if (p->p_sa == nullptr || !(p->p_flag & P_SA) || uap->concurrency <= 0)
		return EINVAL;
	/* One CPU: the concurrency stays 1. */
	return 0;
}

int
sys_sa_yield(struct lwp *l, const void *, register_t *)
{
	struct proc *p = l->l_proc;
	if (p->p_sa == nullptr || !(p->p_flag & P_SA)) {
		SA_DPRINTF(SADEBUG_YIELD, "sys_sa_yield(%d.%d) proc %p not SA (p_sa %p, flag %s)\n",
		    p->p_pid, l->l_lid, (void *)p, (void *)p->p_sa,
		    (p->p_flag & P_SA) ? "T" : "F");
		return EINVAL;
	}
	sa_yield(l);
	// The upcall delivered in sa_yield has replaced the user registers. EJUSTRETURN keeps the
	// system call return path from writing a result over them.
	return EJUSTRETURN;
}

int
sys_sa_preempt(struct lwp *, const void *, register_t *)
{
	return ENOSYS;
}

/* The virtual processor. */

bool
sa_is_vp_lwp(const struct lwp *l)
{
	return l->l_savp != nullptr && l->l_savp->savp_lwp == l;
}

void
sa_set_faultaddr(struct lwp *l, vaddr_t va)
{
	if (l->l_savp != nullptr)
		l->l_savp->savp_faultaddr = va;
}

// An idle owner woken by something else loses its idle mark. If the mark stayed, sa_setwoken would
// take a later ordinary sleep for the idle one and end it early.
void
sa_awaken(struct lwp *l)
{
	if (sa_is_vp_lwp(l) && (l->l_flag & L_SA_YIELD))
		l->l_flag &= ~L_SA_IDLE;
}

void
sa_preempt(struct lwp *l)
{
	struct sadata *sa = l->l_proc->p_sa;
	if (sa->sa_flag & SA_FLAG_PREEMPT)
		(void)sa_upcall(l, SA_UPCALL_PREEMPTED | SA_UPCALL_DEFER_EVENT, l, nullptr, 0,
		    nullptr, nullptr);
}

void
sa_yield(struct lwp *l)
{
	struct proc *p = l->l_proc;
	struct sadata *sa = p->p_sa;
	if (!sa_is_vp_lwp(l)) {
		SA_DPRINTF(SADEBUG_YIELD, "sa_yield(%d.%d) lost VP\n", p->p_pid, l->l_lid);
		return;
	}
	SA_DPRINTF(SADEBUG_YIELD, "sa_yield(%d.%d) going dormant\n", p->p_pid, l->l_lid);
	l->l_flag |= L_SA_YIELD;
	/* An upcall already due is delivered first; delivering clears L_SA_YIELD. */
	if (l->l_flag & L_SA_UPCALL)
		upcallret(l);
	// The loop ends when L_SA_YIELD is cleared, either by sa_makeupcalls after a delivery or by
	// sa_vp_repossess when another LWP takes the VP. A wake-up that brings neither sends the LWP
	// back to sleep.
	while (l->l_flag & L_SA_YIELD) {
		SA_DPRINTF(SADEBUG_YIELD, "sa_yield(%d.%d) really going dormant\n", p->p_pid,
		    l->l_lid);
		// A dormant VP does not count as concurrency, so the count is lowered just for the length
		// of the sleep.
		sa->sa_concurrency--;
		int ret = ltsleep(l, PUSER | PCATCH, "sawait", 0, nullptr);
		sa->sa_concurrency++;
		upcallret(l);
		SA_DPRINTF(SADEBUG_YIELD, "sa_yield(%d.%d) returned, ret %d, userret %p\n",
		    p->p_pid, l->l_lid, ret, (void *)p->p_userret);
	}
}

// Decides whether a page fault may be reported as a blocked thread: 0 means yes, 1 means sleep
// without an upcall. It refuses a fault at the address last reported, and a fault taken while
// running on an upcall stack. Needs savp_faultaddr to be set beforehand by sa_set_faultaddr.
int
sa_pagefault(struct lwp *l, ucontext_t *ctx)
{
	struct proc *p = l->l_proc;
	struct sadata *sa = p->p_sa;
	struct sadata_vp *vp = l->l_savp;
	if (vp->savp_faultaddr == vp->savp_ofaultaddr) {
		SA_DPRINTF(SADEBUG_PAGEFAULT, "sa_pagefault(%d.%d) double page fault\n", p->p_pid,
		    l->l_lid);
		return 1;
	}
	struct sastack key = {};
	key.sast_stack.ss_sp = ctx->uc_mcontext.mc_words[MC_SP];
	// A range of one byte at the stack pointer makes the tree search ask which donated stack
	// contains that address.
	key.sast_stack.ss_size = 1;
	if (sasttree_SPLAY_FIND(&sa->sa_stackstree, &key) != nullptr) {
		SA_DPRINTF(SADEBUG_PAGEFAULT, "sa_pagefault(%d.%d) upcall page fault\n", p->p_pid,
		    l->l_lid);
		return 1;
	}
	vp->savp_ofaultaddr = vp->savp_faultaddr;
	return 0;
}

// Called with l already set up to sleep. It takes over sau: each path frees it or hands it to the
// spare LWP, so the caller must not touch it afterwards. Three cases follow: a yielding LWP, the
// VP's owner, and an LWP that has already lost its VP.
void
sa_switch(struct lwp *l, struct sadata_upcall *sau, int type)
{
	struct proc *p = l->l_proc;
	struct sadata_vp *vp = l->l_savp;

	if (p->p_flag & P_WEXIT) {
		sadata_upcall_free(sau);
		mi_switch(l, nullptr);
		return;
	}
	if (l->l_flag & L_SA_YIELD) {
		sadata_upcall_free(sau);
		/* Something to report already: stay awake and deliver it. */
		if (vp->savp_wokenq_head != nullptr || p->p_userret != nullptr) {
			// Undo the sleep: off the sleep queue, marked as on the processor and counted as
			// running again. The function then returns without switching, so sa_yield can deliver
			// at once.
			unsleep(l);
			l->l_stat = LSONPROC;
			p->p_nrlwps++;
			return;
		}
		// Tells sa_setwoken that it may end this sleep itself, as the LWP waits for nothing but an
		// upcall.
		l->l_flag |= L_SA_IDLE;
		mi_switch(l, nullptr);
		return;
	}
	if (vp->savp_lwp == l) {
		if (sau == nullptr) {
			SA_DPRINTF(SADEBUG_SWITCH, "sa_switch(%d.%d): no upcall data.\n", p->p_pid,
			    l->l_lid);
			mi_switch(l, nullptr);
			return;
		}
		struct lwp *l2 = sa_getcachelwp(vp);
		if (l2 == nullptr) {
			SA_DPRINTF(SADEBUG_SWITCH, "sa_switch(%d.%d): no cached LWP for upcall.\n",
			    p->p_pid, l->l_lid);
			sadata_upcall_free(sau);
			mi_switch(l, nullptr);
			return;
		}
		cpu_setfunc(l2, sa_switchcall, sau);
		// Fill in the record before the page fault test, which reads the blocked thread's stack
		// pointer from it.
		sa_upcall_fill(sau, type, l, nullptr, 0, nullptr, nullptr);
		if ((l->l_flag & L_SA_PAGEFAULT) && sa_pagefault(l, &sau->sau_event.ss_ctx) != 0) {
			sadata_upcall_free(sau);
			sa_putcachelwp(p, l2);
			mi_switch(l, nullptr);
			if (vp->savp_faultaddr == vp->savp_ofaultaddr) {
				SA_DPRINTF(SADEBUG_PAGEFAULT, "sa_switch(%d.%d) page fault resolved\n",
				    p->p_pid, l->l_lid);
				// The fault is over, so forget its address; otherwise a later fault at the same
				// place would be taken for a double fault and go unreported.
				vp->savp_ofaultaddr = (vaddr_t)-1;
			}
			return;
		}
		l2->l_priority = l2->l_usrpri;
		// Mark l as blocking and change the owner before switching away: the wake-up path relies
		// on both. savp_blocker lets sa_switchcall return the VP if it finds no stack.
		l->l_flag |= L_SA_BLOCKING;
		vp->savp_blocker = l;
		vp->savp_lwp = l2;
		setrunnable(l2);
		// Drops the hold that the spare carried while cached. Whoever caches an LWP again must
		// first take a new one.
		l2->l_holdcnt--;
		mi_switch(l, l2);
		return;
	}
	/* An LWP already replaced on its VP blocks again: let the owner go on. */
	struct lwp *o = vp->savp_lwp;
	if (o == nullptr)
		panic("sa_vp empty");
	if (o->l_stat == LSRUN && (o->l_flag & L_INMEM) && !(o->l_flag & L_SA_YIELD))
		mi_switch(l, o);
	else
		mi_switch(l, nullptr);
	sadata_upcall_free(sau);
}

namespace {

/* The first code of a spare LWP that took over a VP from an owner that blocked. */
void
sa_switchcall(void *arg)
{
	auto *sau = static_cast<struct sadata_upcall *>(arg);
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct sadata *sa = p->p_sa;
	struct sadata_vp *vp = l->l_savp;

	if (p->p_flag & P_WEXIT) {
		sadata_upcall_free(sau);
		lwp_exit(l);
	}
	const int flag = sa_off(l);
	// Taking this LWP may have emptied the cache. Refill it now, or the next block on this VP
	// would find no spare and go unreported.
	if (vp->savp_lwpcache == nullptr) {
		SA_DPRINTF(SADEBUG_SWITCHCALL, "sa_switchcall(%d.%d) allocating LWP\n", p->p_pid,
		    l->l_lid);
		(void)sa_cachelwp_create(l);
	}
	if (sau != nullptr) {
		struct sastack *st = sa_stack_take(sa);
		if (st != nullptr) {
			sau->sau_stack = st->sast_stack;
			sau->sau_next = nullptr;
			int s = splhigh();
			*vp->savp_upcalls_tailp = sau;
			vp->savp_upcalls_tailp = &sau->sau_next;
			l->l_flag |= L_SA_UPCALL;
			splx(s);
		} else {
			SA_DPRINTF(SADEBUG_SWITCHCALL,
			    "sa_switchcall(%d.%d flag %x): Not enough stacks.\n", p->p_pid, l->l_lid,
			    l->l_flag);
			// With no stack the event cannot be delivered, so the hand-over is undone: the record
			// is freed, this LWP returns to the cache with a fresh hold, and the VP goes back to
			// the blocker.
			sadata_upcall_free(sau);
			int s = splhigh();
			l->l_holdcnt++;
			l->l_flag |= flag;
			sa_putcachelwp(p, l);
			/*
			 * The blocker owns its VP again; it is no longer one that gave it away,
			 * so its wake-up reports nothing.
			 */
			struct lwp *b = vp->savp_blocker;
			vp->savp_lwp = b;
			b->l_flag &= ~L_SA_BLOCKING;
			p->p_nrlwps--;
			mi_switch(l, nullptr);
			splx(s);
			/*
			 * A later block starts it afresh (sa_switch sets its first function); only
			 * the end of the process resumes it here, to exit.
			 */
			KASSERT(sa_ending(p));
			lwp_exit(l);
		}
	}
	l->l_flag |= flag;
	upcallret(l);
}

} // namespace

/* Unblocking and delivery. */

void
sa_setwoken(struct lwp *l)
{
	struct proc *p = l->l_proc;
	int s = splhigh();
	// An LWP that never gave its VP away has nothing to report and simply carries on.
	if (!(l->l_flag & L_SA_BLOCKING)) {
		splx(s);
		return;
	}
	struct sadata_vp *vp = l->l_savp;
	struct lwp *o = vp->savp_lwp;
	// The hold keeps the parked LWP in memory until its saved state has been read for the upcall.
	l->l_holdcnt++;
	l->l_forw = nullptr;
	*vp->savp_wokenq_tailp = l;
	vp->savp_wokenq_tailp = &l->l_forw;
	SA_DPRINTF(SADEBUG_WOKEN, "sa_setwoken(%d.%d) woken, flags %x, vp %d\n", p->p_pid,
	    l->l_lid, l->l_flag, vp->savp_id);
	struct lwp *to = nullptr;
	switch (o->l_stat) {
	case LSONPROC:
		o->l_flag |= L_SA_UPCALL;
		break;
	case LSRUN:
		// With an upcall already pending, the owner has been told; its next return to user mode
		// will find this LWP on the queue too.
		if (o->l_flag & L_SA_UPCALL)
			break;
		o->l_flag |= L_SA_UPCALL;
		if (o->l_flag & L_SA_YIELD)
			break;
		if (o->l_slptime > 1)
			updatepri(o);
		o->l_slptime = 0;
		// A swapped-out owner cannot run yet, so wake proc0, the swapper, to bring it in. An owner
		// last on this processor is switched to directly below.
		if (!(o->l_flag & L_INMEM))
			sched_wakeup(&proc0);
		else if (o->l_cpu == &cpu_info_store)
			to = o;
		else
			need_resched(o->l_cpu);
		break;
	case LSSLEEP:
		// Only an idle owner is woken here. Any other sleeper waits for its own event and delivers
		// the upcall when it next returns to user mode.
		if (o->l_flag & L_SA_IDLE) {
			o->l_flag &= ~L_SA_IDLE;
			o->l_flag |= L_SA_UPCALL;
			setrunnable(o);
		} else
			o->l_flag |= L_SA_UPCALL;
		break;
	case LSSTOP:
		o->l_flag |= L_SA_UPCALL;
		break;
	case LSSUSPENDED:
		printf("sa_setwoken(%d.%d) vp lwp %d LSSUSPENDED\n", p->p_pid, l->l_lid, o->l_lid);
		break;
	default:
		panic("sa_vp LWP not sleeping/onproc/runnable");
	}
	SA_DPRINTF(SADEBUG_WOKEN, "sa_setwoken(%d.%d) put on wokenq: vp_lwp %d state %d\n",
	    p->p_pid, l->l_lid, o->l_lid, o->l_stat);
	l->l_stat = LSSUSPENDED;
	p->p_nrlwps--;
	mi_switch(l, to);
	splx(s);
	if (sa_ending(p))
		lwp_exit(l);
}

// Makes l the owner and returns the former one suspended and off the run and sleep queues, or null
// if there was none. The caller must then cache it or make it runnable. Call at splhigh. The
// former owner cannot be on the processor, since l is; that state panics.
struct lwp *
sa_vp_repossess(struct lwp *l)
{
	struct proc *p = l->l_proc;
	struct sadata_vp *vp = l->l_savp;
	struct lwp *o = vp->savp_lwp;
	vp->savp_lwp = l;
	if (o == nullptr)
		return nullptr;
	if (o->l_flag & L_SA_YIELD)
		o->l_flag &= ~(L_SA_YIELD | L_SA_IDLE);
	switch (o->l_stat) {
	case LSRUN:
		if (o->l_flag & L_INMEM)
			remrunqueue(o);
		// A runnable LWP is counted in p_nrlwps; a sleeping one is not, so the next case leaves
		// the count alone.
		p->p_nrlwps--;
		break;
	case LSSLEEP:
		unsleep(o);
		o->l_flag &= ~L_SINTR;
		break;
	case LSSUSPENDED:
		printf("sa_vp_repossess(%d.%d) vp lwp %d LSSUSPENDED\n", p->p_pid, l->l_lid,
		    o->l_lid);
		break;
	default:
		panic("SA VP %d.%d is in state %d, not running or sleeping\n", p->p_pid, o->l_lid,
		    o->l_stat);
	}
	o->l_stat = LSSUSPENDED;
	return o;
}

namespace {
void
queue_upcall(struct sadata_vp *vp, struct sadata_upcall *sau)
{
	sau->sau_next = nullptr;
	*vp->savp_upcalls_tailp = sau;
	vp->savp_upcalls_tailp = &sau->sau_next;
}

/*
 * Takes l off its VP's woken queue if it is there. l was resumed from its park through a
 * run queue, which links by l_forw too: as the last entry its own link is stale.
 */
void
wokenq_remove(struct sadata_vp *vp, struct lwp *l)
{
	// pp addresses the link leading to the current entry, so the head needs no special case. If l
	// was last, the tail must move back to pp: removing l from the queue A, l leaves the tail at
	// A's link, where the next append belongs.
	for (struct lwp **pp = &vp->savp_wokenq_head; *pp != nullptr; pp = &(*pp)->l_forw) {
		if (*pp != l)
			continue;
		*pp = vp->savp_wokenq_tailp == &l->l_forw ? nullptr : l->l_forw;
		if (vp->savp_wokenq_tailp == &l->l_forw)
			vp->savp_wokenq_tailp = pp;
		l->l_forw = nullptr;
		return;
	}
}

/* Parks l for good; only the end of the process wakes it, to exit. */
[[noreturn]] void
sa_park(struct lwp *l)
{
	struct proc *p = l->l_proc;
	int s = splhigh();
	l->l_stat = LSSUSPENDED;
	p->p_nrlwps--;
	mi_switch(l, nullptr);
	splx(s);
	KASSERT(sa_ending(p));
	lwp_exit(l);
}
} // namespace

// Runs when a thread that slept is about to return to user mode. In the usual case sa_setwoken
// parks l and it does not come back, because its LWP is recycled. If it does come back without the
// VP, it takes the VP from the owner and queues its own unblocked upcall.
void
sa_unblock_userret(struct lwp *l)
{
	struct proc *p = l->l_proc;
	struct sadata *sa = p->p_sa;
	struct sadata_vp *vp = l->l_savp;
	if (p->p_flag & P_WEXIT)
		return;
	SA_DPRINTF(SADEBUG_UNBLOCK, "sa_unblock_userret(%d.%d %x) \n", p->p_pid, l->l_lid,
	    l->l_flag);
	const int flag = sa_off(l);
	sa_setwoken(l);
	if (vp->savp_lwp != l) {
		SA_DPRINTF(SADEBUG_UNBLOCK, "sa_unblock_userret(%d.%d) unblocking\n", p->p_pid,
		    l->l_lid);
		int s = splhigh();
		/* Resumed before anyone reported it: it reports itself. */
		wokenq_remove(vp, l);
		struct lwp *o = sa_vp_repossess(l);
		splx(s);
		if (o == nullptr)
			lwp_exit(l);
		struct sastack *st = sa_stack_take(sa);
		if (st == nullptr) {
			/*
			 * No stack to report on: the former owner gets its VP back, runnable, and
			 * this LWP waits on the woken queue, still blocking, until the owner's
			 * next return to user mode finds a stack and reports it.
			 */
			s = splhigh();
			vp->savp_lwp = o;
			o->l_flag |= L_SA_UPCALL;
			setrunnable(o);
			l->l_forw = nullptr;
			*vp->savp_wokenq_tailp = l;
			vp->savp_wokenq_tailp = &l->l_forw;
			splx(s);
			sa_park(l);
		}
		struct sadata_upcall *sau = sadata_upcall_alloc(1);
		// The process may have started to exit while the record was being allocated, so test again
		// before queueing anything.
		if (p->p_flag & P_WEXIT) {
			sadata_upcall_free(sau);
			lwp_exit(l);
		}
		o->l_holdcnt++;
		sa_upcall_fill(sau, SA_UPCALL_UNBLOCKED | SA_UPCALL_DEFER_EVENT, l, o, 0, nullptr,
		    nullptr);
		sau->sau_stack = st->sast_stack;
		SA_DPRINTF(SADEBUG_UNBLOCK, "sa_unblock_userret(%d.%d) using stack %p\n", p->p_pid,
		    l->l_lid, (void *)(uintptr_t)st->sast_stack.ss_sp);
		s = splhigh();
		queue_upcall(vp, sau);
		l->l_flag |= L_SA_UPCALL;
		// l now owns the VP and its report is queued. Left set, this flag would make a later
		// sa_setwoken park it and report it again.
		l->l_flag &= ~L_SA_BLOCKING;
		sa_putcachelwp(p, o);
		splx(s);
	}
	l->l_flag |= flag;
}

namespace {
[[noreturn]] void
sa_copyfail(struct sadata_upcall *sau)
{
	sadata_upcall_free(sau);
	sigexit(curlwp, SIGILL);
}

struct lwp *
deferred_lwp(const struct sa_saved_state *ss)
{
	struct lwp *l;
	// Until the state is captured, the start of ss_ctx holds a pointer to the LWP instead of
	// registers. The callers fetch it before sa_upcall_getstate fills the same structure.
	memcpy(&l, &ss->ss_ctx, sizeof l);
	return l;
}
} // namespace

// Delivers the oldest queued upcall, of which there must be one. From the top of the upcall stack
// downwards it writes the activation's context, the sa_t records, an array of pointers to them and
// any argument, then points the user registers at the handler. A failed copy ends the process with
// SIGILL.
void
sa_makeupcalls(struct lwp *l)
{
	struct proc *p = l->l_proc;
	struct sadata *sa = p->p_sa;
	struct sadata_vp *vp = l->l_savp;
	constexpr uint32_t ctxsize = sizeof(ucontext_t);

	struct sadata_upcall *sau = vp->savp_upcalls;
	vp->savp_upcalls = sau->sau_next;
	if (vp->savp_upcalls == nullptr)
		vp->savp_upcalls_tailp = &vp->savp_upcalls;
	const int type = sau->sau_type;

	if (sau->sau_flags & SAU_FLAG_DEFERRED_EVENT)
		sa_upcall_getstate(&sau->sau_event, deferred_lwp(&sau->sau_event));
	if (sau->sau_flags & SAU_FLAG_DEFERRED_INTERRUPTED)
		sa_upcall_getstate(&sau->sau_interrupted, deferred_lwp(&sau->sau_interrupted));

	struct sa_t self = {0, l->l_lid, vp->savp_id};
	// Rounds the top down to a multiple of 8: a base of 0x1000 and a size of 0x1006 give 0x2006,
	// which becomes 0x2000.
	const uint32_t top = (sau->sau_stack.ss_sp + sau->sau_stack.ss_size) & ~7u;
	int nevents = 0, ninterrupted = 0;
	if (sau->sau_event.ss_sa.sa_context != 0) {
		if (copyout(&sau->sau_event.ss_ctx, uaddr_ptr(sau->sau_event.ss_sa.sa_context),
		    ctxsize) != 0) {
			printf("sa_makeupcalls(%d.%d): couldn't copyout context of event LWP %d\n",
			    p->p_pid, l->l_lid, sau->sau_event.ss_sa.sa_id);
			sa_copyfail(sau);
		}
		nevents = 1;
	}
	if (sau->sau_interrupted.ss_sa.sa_context != 0) {
		if (copyout(&sau->sau_interrupted.ss_ctx,
		    uaddr_ptr(sau->sau_interrupted.ss_sa.sa_context), ctxsize) != 0) {
			printf("sa_makeupcalls(%d.%d): couldn't copyout context of interrupted LWP %d\n",
			    p->p_pid, l->l_lid, sau->sau_interrupted.ss_sa.sa_id);
			sa_copyfail(sau);
		}
		ninterrupted = 1;
	}
	struct lwp *extra = nullptr;
	if (type == SA_UPCALL_UNBLOCKED) {
		int s = splhigh();
		// One unblocked upcall reports the whole woken queue. Detaching the list at splhigh leaves
		// later arrivals on a fresh queue for another upcall.
		extra = vp->savp_wokenq_head;
		vp->savp_wokenq_head = nullptr;
		vp->savp_wokenq_tailp = &vp->savp_wokenq_head;
		splx(s);
		for (struct lwp *w = extra; w != nullptr; w = w->l_forw)
			nevents++;
	}

	/* The activation's own context: only that it runs on the upcall stack. */
	ucontext_t uc;
	memset(&uc, 0, sizeof uc);
	uc.uc_flags = _UC_STACK;
	uc.uc_stack = sau->sau_stack;
	self.sa_context = top - ctxsize;
	if (copyout(&uc, uaddr_ptr(self.sa_context), ctxsize) != 0) {
		printf("sa_makeupcalls: couldn't copyout activation ucontext for %d.%d to %p\n",
		    p->p_pid, l->l_lid, (void *)(uintptr_t)self.sa_context);
		sa_copyfail(sau);
	}

	// Record 0 is the activation itself, hence n + 1 records. With one event, two extra woken LWPs
	// and one interrupted LWP, nevents is 3 and n is 4: record 1 is the event, 2 and 3 are the
	// extras, and 4 is the interrupted one.
	const int n = nevents + ninterrupted;
	const uint32_t sas = self.sa_context - (uint32_t)(n + 1) * (uint32_t)sizeof(struct sa_t);
	const uint32_t sapp = sas - (uint32_t)(n + 1) * 4;
	for (int i = 0; i <= n; i++) {
		struct sa_t rec;
		if (i == 0)
			rec = self;
		else if (i == 1 && sau->sau_event.ss_sa.sa_context != 0)
			rec = sau->sau_event.ss_sa;
		else if (i <= nevents) {
			struct lwp *w = extra;
			// Step on before w is cached: once it is a spare it can be started afresh, and its
			// queue link and saved state may change. The state is captured below for the same
			// reason.
			extra = w->l_forw;
			SA_DPRINTF(SADEBUG_USERRET, "sa_makeupcalls(%d.%d) unblocking extra %d\n",
			    p->p_pid, l->l_lid, w->l_lid);
			struct sa_saved_state ss;
			sa_upcall_getstate(&ss, w);
			int s = splhigh();
			w->l_flag &= ~L_SA_BLOCKING;
			sa_putcachelwp(p, w);
			splx(s);
			rec = ss.ss_sa;
			if (copyout(&ss.ss_ctx, uaddr_ptr(rec.sa_context), ctxsize) != 0) {
				printf("sa_makeupcalls: couldn't copyout sa_t %d for %d.%d\n", i,
				    p->p_pid, l->l_lid);
				sa_copyfail(sau);
			}
		} else
			rec = sau->sau_interrupted.ss_sa;
		const uint32_t at = sas + (uint32_t)i * (uint32_t)sizeof(struct sa_t);
		if (copyout(&rec, uaddr_ptr(at), sizeof rec) != 0 ||
		    copyout(&at, uaddr_ptr(sapp + (uint32_t)i * 4), sizeof at) != 0) {
			printf("sa_makeupcalls: couldn't copyout sa_t %d for %d.%d\n", i, p->p_pid,
			    l->l_lid);
			sa_copyfail(sau);
		}
	}

	uint32_t sp = sapp, ap = 0;
	if (sau->sau_arg != nullptr) {
		// The argument goes directly below the pointer array, and the handler's stack starts under
		// it. Without an argument, ap stays 0 and the stack starts at the array.
		ap = sapp - (uint32_t)sau->sau_argsize;
		if (copyout(sau->sau_arg, uaddr_ptr(ap), sau->sau_argsize) != 0) {
			printf("sa_makeupcalls(%d.%d): couldn't copyout sadata_upcall arg %p size %ld to %p \n",
			    p->p_pid, l->l_lid, sau->sau_arg, (long)sau->sau_argsize,
			    (void *)(uintptr_t)ap);
			sa_copyfail(sau);
		}
		sp = ap;
	}
	sadata_upcall_free(sau);
	SA_DPRINTF(SADEBUG_USERRET, "sa_makeupcalls(%d.%d): type %d\n", p->p_pid, l->l_lid, type);
	cpu_upcall(l, type, nevents, ninterrupted, sapp, ap, sp, sa->sa_upcall);
	// Delivery ends a yield: this lets the loop in sa_yield finish and the LWP return to the
	// handler.
	l->l_flag &= ~L_SA_YIELD;
}

void
sa_upcall_userret(struct lwp *l)
{
	struct proc *p = l->l_proc;
	struct sadata *sa = p->p_sa;
	struct sadata_vp *vp = l->l_savp;
	SA_DPRINTF(SADEBUG_USERRET, "sa_upcall_userret(%d.%d %x) \n", p->p_pid, l->l_lid,
	    l->l_flag);
	const int flag = sa_off(l);

	// Take a stack only if a woken LWP needs one. This happens before interrupts are blocked, so
	// the conditions are tested again at splhigh, and a stack no longer needed is given back
	// below.
	struct sastack *st = nullptr;
	if (vp->savp_upcalls == nullptr && vp->savp_wokenq_head != nullptr)
		st = sa_stack_take(sa);
	int s = splhigh();
	if (vp->savp_upcalls == nullptr && vp->savp_wokenq_head != nullptr && st != nullptr) {
		struct lwp *w = vp->savp_wokenq_head;
		vp->savp_wokenq_head = w->l_forw;
		if (vp->savp_wokenq_head == nullptr)
			vp->savp_wokenq_tailp = &vp->savp_wokenq_head;
		splx(s);
		SA_DPRINTF(SADEBUG_USERRET, "sa_upcall_userret(%d.%d) using stack %p\n", p->p_pid,
		    l->l_lid, (void *)(uintptr_t)st->sast_stack.ss_sp);
		SA_DPRINTF(SADEBUG_USERRET, "sa_upcall_userret(%d.%d) unblocking %d\n", p->p_pid,
		    l->l_lid, w->l_lid);
		struct sadata_upcall *sau = sadata_upcall_alloc(1);
		if (p->p_flag & P_WEXIT) {
			sadata_upcall_free(sau);
			lwp_exit(l);
		}
		// The upcall names w as the event and l as the interrupted LWP, so the library also gets
		// back the thread that was about to run here.
		sa_upcall_fill(sau, SA_UPCALL_UNBLOCKED, w, l, 0, nullptr, nullptr);
		sau->sau_stack = st->sast_stack;
		st = nullptr;
		s = splhigh();
		queue_upcall(vp, sau);
		w->l_flag &= ~L_SA_BLOCKING;
		sa_putcachelwp(p, w);
	}
	splx(s);
	if (st != nullptr)
		sa_setstackfree(sa, st);

	/*
	 * One upcall per return to user mode: each one replaces the user registers, so a
	 * second delivered now would wipe out the handler entry of the first. The rest stay
	 * queued, with L_SA_UPCALL, for the next return.
	 */
	if (vp->savp_upcalls != nullptr)
		sa_makeupcalls(l);
	// Clear the flag only when both queues are empty. If no stack was free, the woken LWP is still
	// queued and the flag brings the owner here again on its next return.
	if (vp->savp_wokenq_head == nullptr && vp->savp_upcalls == nullptr)
		l->l_flag &= ~L_SA_UPCALL;
	l->l_flag |= flag;
}

// Empties each VP's cache when the process ends. sa_getcachelwp puts the spares back on the
// process's list and into p_nlwps, and they are made runnable so that they can exit like the other
// LWPs.
void
sa_exit_cached(struct proc *p)
{
	struct sadata *sa = p->p_sa;
	int s = splhigh();
	for (struct sadata_vp *vp = sa->sa_vps; vp != nullptr; vp = vp->savp_next) {
		if (debug_exit)
			printf("exit_lwps: Making cached LWPs of %d on VP %d runnable: ", p->p_pid,
			    vp->savp_id);
		while (struct lwp *l = sa_getcachelwp(vp)) {
			l->l_priority = l->l_usrpri;
			setrunnable(l);
			if (debug_exit)
				printf("%d ", l->l_lid);
		}
		if (debug_exit)
			printf("\n");
		/* The woken LWPs are on the process's list; exit sets them going. */
		vp->savp_wokenq_head = nullptr;
		vp->savp_wokenq_tailp = &vp->savp_wokenq_head;
	}
	splx(s);
}

KERNEL_END
