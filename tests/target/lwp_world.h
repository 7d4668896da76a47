/*
 * Kernel LWPs for the board's cases: a process made with the process layer's own code
 * (a child of process 0, as main set it up) whose LWPs come from newlwp on u-areas from
 * the VM system's allocator and run on contexts of their own. An LWP parks itself for
 * good when its work is done; the world takes its LWPs and u-areas back when it goes.
 */
#ifndef _TESTS_TARGET_LWP_WORLD_H_
#define _TESTS_TARGET_LWP_WORLD_H_

#include "kern/callout.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sched.h"
#include "machine/cpu.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_vmspace.h"
#include "../common/proc_walk.h"

namespace lwpworld {

constexpr int kMaxLwps = 4;
constexpr int kPri = 40;	// a kernel sleep priority: no clock tick changes it

// What each LWP runs: newlwp hands a null argument over as the LWP itself, so the
// cases' own arguments (0 among them) go through this record.
struct Start {
	void (*fn)(void *);
	void *arg;
};
inline Start starts[kMaxLwps];
inline struct lwp placeholder[2];	// spawn's first LWP, replaced by newlwp's

inline void
start_trampoline(void *v)
{
	const Start *st = static_cast<const Start *>(v);
	(*st->fn)(st->arg);
}

// One or two processes of kernel LWPs, children of process 0; each LWP parks itself when
// its work is done, and the processes leave when the world goes.
struct World {
	struct proc *p[2] = {};
	struct lwp *made[kMaxLwps] = {};
	int used = 0;

	explicit World(int nprocs = 1)
	{
		KASSERT(nprocs >= 1 && nprocs <= 2);
		for (int i = 0; i < nprocs; i++) {
			p[i] = procworld::spawn(&proc0, &placeholder[i]);
			list_remove(&placeholder[i], &lwp::l_sibling);
			p[i]->p_nlwps = 0;
			p[i]->p_vmspace = &vmspace0;	// kernel LWPs: process 0's space
			strlcpy(p[i]->p_comm, "schedtest", sizeof(p[i]->p_comm));
		}
	}
	~World()
	{
		for (int n = 0; n < used; n++) {
			struct lwp *l = made[n];
			int s = proclist_lock_write();
			list_remove(l, &lwp::l_list);
			proclist_unlock_write(s);
			list_remove(l, &lwp::l_sibling);
			l->l_proc->p_nlwps--;
			uvm_uarea_free(l->l_addr);
			pool_put(&lwp_pool, l);
		}
		for (int i = 0; i < 2 && p[i] != nullptr; i++)
			procworld::leave(p[i]);
	}

	// A runnable LWP of process i at priority pri running fn(arg) on its own u-area.
	struct lwp *start(int i, void (*fn)(void *), void *arg, u_char pri = kPri)
	{
		KASSERT(used < kMaxLwps);
		vaddr_t uaddr;
		const bool inmem = uvm_uarea_alloc(&uaddr);
		KASSERT(uaddr != 0);
		starts[used] = { fn, arg };
		struct lwp *l = nullptr;
		(void)newlwp(&lwp0, p[i], uaddr, inmem, 0, nullptr, 0, start_trampoline, &starts[used],
		    &l);
		made[used++] = l;
		l->l_priority = l->l_usrpri = pri;
		int s = splhigh();
		setrunnable(l);
		splx(s);
		return l;
	}
};

// Bit i of sched_whichqs is set exactly while run queue i holds an LWP.
inline bool
run_queues_consistent()
{
	int s = splhigh();
	bool ok = true;
	for (int q = 0; q < RUNQUE_NQS; q++) {
		const bool queued = runque_head(q)->l_forw != runque_head(q);
		if (((sched_whichqs >> q) & 1) != (queued ? 1u : 0u))
			ok = false;
	}
	splx(s);
	return ok;
}

// The calling LWP leaves the processor for good.
[[noreturn]] inline void
park()
{
	(void)splhigh();
	curlwp->l_stat = LSSUSPENDED;
	curlwp->l_proc->p_nrlwps--;
	mi_switch(curlwp, nullptr);
	panic("sched test: a parked LWP was resumed");
}

// lwp0 sleeps until *count reaches n; the LWPs wake count when they change it.
inline void
wait_for(int *count, int n)
{
	while (*count < n)
		(void)tsleep(count, kPri, "schtest", 0);
}

// Processes of user uid, read without changing them.
inline int
uid_procs(uid_t uid)
{
	const int n = chgproccnt(uid, 1);
	(void)chgproccnt(uid, -1);
	return n - 1;
}

// lwp0 gives the processor away for one tick: every runnable LWP above it runs first.
inline void
settle()
{
	int chan;
	(void)tsleep(&chan, PUSER + 20, "settle", 1);
}

} // namespace lwpworld

#endif
