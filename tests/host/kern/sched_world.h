/*
 * A process with real host LWPs on the real scheduler: the test body runs as the main
 * LWP; spawn starts another on a host stack. An LWP whose body returns parks itself
 * (LSSUSPENDED) for good. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_KERN_SCHED_WORLD_H_
#define _TESTS_HOST_KERN_SCHED_WORLD_H_

#include <functional>
#include <memory>
#include <vector>

#include "machine/host.h"
#include "machine/standin_switch.h"

#include "kern/callout.h"
#include "kern/cred.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sched.h"
#include "kern/systm.h"
#include "machine/cpu.h"
#include "machine/intr.h"

namespace schedworld {

using namespace vx;

struct Proc {
	proc p{};
	pstats st{};
	plimit lim{};
	pcred pc{};
	ucred uc{};
	explicit Proc(uint32_t uid = 100)
	{
		p.p_stat = SACTIVE;
		p.p_nice = NZERO;
		p.p_stats = &st;
		p.p_limit = &lim;
		for (auto &r : lim.pl_rlimit)
			r = {RLIM_INFINITY, RLIM_INFINITY};
		lim.pl_refcnt = 1;
		p.p_cred = &pc;
		pc.pc_ucred = &uc;
		uc.cr_uid = uid;
		list_init(&p.p_lwps);
		list_insert_head(&allproc, &p, &proc::p_list);
	}
	~Proc() { list_remove(&p, &proc::p_list); }
};

inline void
init_lwp(lwp *l, proc *p, int pri, int stat)
{
	l->l_proc = p;
	l->l_stat = stat;
	l->l_flag = L_INMEM;
	l->l_cpu = &cpu_info_store;
	l->l_priority = l->l_usrpri = (u_char)pri;
	l->l_lid = ++p->p_nlwpid;
	callout_init(&l->l_tsleep_ch);
	list_insert_head(&p->p_lwps, l, &lwp::l_sibling);
	p->p_nlwps++;
}

/* Parks the calling LWP for good. */
inline void
park()
{
	int s = splhigh();
	curlwp->l_stat = LSSUSPENDED;
	curlwp->l_proc->p_nrlwps--;
	mi_switch(curlwp, nullptr);
	splx(s);
	panic("parked LWP resumed");
}

/* A fresh clock (hz 100, time of day 1000 s), callouts, sleep and run queues. */
inline void
start_clock()
{
	cold = 0;
	hz = 100;
	tick = 10000;
	stathz = profhz = schedhz = 0;
	hardclock_ticks = 0;
	vx::time = {1000, 0};
	mono_time = {0, 0};
	cpu_info_store = {};
	averunnable = {{0, 0, 0}, FSCALE};
	autonicetime = 0;
	autoniceval = 4;
	for (auto &q : sched_slpque)
		q = {};
	callout_startup();
	initclocks();
	rqinit();
}

struct World {
	std::unique_ptr<Proc> proc_;
	lwp main{};
	std::vector<std::unique_ptr<lwp>> lwps;
	std::vector<std::unique_ptr<std::function<void()>>> bodies;

	World()
	{
		vxhost::reset();
		start_clock();
		proc_ = std::make_unique<Proc>();
		init_lwp(&main, &proc_->p, PUSER, LSONPROC);
		proc_->p.p_nrlwps = 1;
		curlwp = &main;
		microtime(&cpu_info_store.spc_runtime);
	}
	~World()
	{
		curlwp = nullptr;
		vxhost::switch_reset();
		cold = 1;
	}
	proc *p() { return &proc_->p; }

	static void run_body(void *arg)
	{
		(*static_cast<std::function<void()> *>(arg))();
		park();
	}

	/* A new runnable LWP of process q (default: the world's) at priority pri. */
	lwp *spawn(std::function<void()> body, int pri = PUSER, proc *q = nullptr)
	{
		lwps.push_back(std::make_unique<lwp>());
		lwp *l = lwps.back().get();
		init_lwp(l, q != nullptr ? q : p(), pri, LSIDL);
		bodies.push_back(std::make_unique<std::function<void()>>(std::move(body)));
		cpu_lwp_fork(&main, l, nullptr, 0, run_body, bodies.back().get());
		int s = splhigh();
		setrunnable(l);
		splx(s);
		return l;
	}

	/* Lets every runnable LWP run until only the main LWP is left to run. */
	void settle()
	{
		while (sched_whichqs != 0)
			yield();
	}
};

} // namespace schedworld

#endif
