/*
 * Kernel LWPs for the board's cases: a process made with the process layer's own code
 * (a child of process 0, as main set it up) whose LWPs run on contexts of their own from
 * cpu_lwp_fork. Their u-areas are static KSEG0 pages, as nothing hands out u-areas in
 * this image yet. An LWP parks itself for good when its work is done.
 */
#ifndef _TESTS_TARGET_LWP_WORLD_H_
#define _TESTS_TARGET_LWP_WORLD_H_

#include "kern/callout.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "machine/cpu.h"
#include "machine/intr.h"
#include "../common/proc_walk.h"

namespace lwpworld {

constexpr int kMaxLwps = 4;
constexpr int kPri = 40;	// a kernel sleep priority: no clock tick changes it

alignas(USPACE) inline uint8_t uareas[kMaxLwps][USPACE];
inline struct lwp lwps[kMaxLwps];

// One or two processes of kernel LWPs, children of process 0; each LWP parks itself when
// its work is done, and the processes leave when the world goes.
struct World {
	struct proc *p[2] = {};
	int used = 0;

	explicit World(int nprocs = 1)
	{
		KASSERT(nprocs >= 1 && nprocs <= 2);
		for (int i = 0; i < nprocs; i++) {
			p[i] = procworld::spawn(&proc0, &lwps[used]);
			strlcpy(p[i]->p_comm, "schedtest", sizeof(p[i]->p_comm));
			// Kernel LWPs run in process 0's address space, as kernel threads do.
			p[i]->p_vmspace = proc0.p_vmspace;
			first_of[i] = used++;
		}
	}
	~World()
	{
		for (int i = 0; i < 2 && p[i] != nullptr; i++) {
			while (struct lwp *l = list_first(&p[i]->p_lwps)) {
				list_remove(l, &lwp::l_sibling);
				if (l->l_addr != 0)
					list_remove(l, &lwp::l_list);
				l->l_proc = nullptr;
			}
			procworld::leave(p[i]);
		}
		for (struct lwp &l : lwps)
			memset(&l, 0, sizeof l);
	}

	// A runnable LWP of process i at priority pri running fn(arg) on its own u-area.
	struct lwp *start(int i, void (*fn)(void *), void *arg, u_char pri = kPri)
	{
		struct proc *q = p[i];
		struct lwp *l;
		if (first_of[i] >= 0) {
			l = &lwps[first_of[i]];
			first_of[i] = -1;
		} else {
			l = &lwps[used++];
			memset(l, 0, sizeof *l);
			l->l_proc = q;
			list_insert_head(&q->p_lwps, l, &lwp::l_sibling);
			q->p_nlwps++;
		}
		l->l_lid = ++q->p_nlwpid;
		l->l_flag = L_INMEM;
		l->l_cpu = &cpu_info_store;
		l->l_addr = (vaddr_t)uareas[l - lwps];
		l->l_priority = l->l_usrpri = pri;
		l->l_stat = LSIDL;
		callout_init(&l->l_tsleep_ch);
		list_insert_head(&alllwp, l, &lwp::l_list);
		cpu_lwp_fork(&lwp0, l, nullptr, 0, fn, arg);
		int s = splhigh();
		setrunnable(l);
		splx(s);
		return l;
	}

	int first_of[2] = { -1, -1 };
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

// lwp0 gives the processor away for one tick: every runnable LWP above it runs first.
inline void
settle()
{
	int chan;
	(void)tsleep(&chan, PUSER + 20, "settle", 1);
}

} // namespace lwpworld

#endif
