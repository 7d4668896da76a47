// The LWP operations and system calls on real host LWPs: creation (suspended, detached,
// without a u-area), waiting and reaping, deadlock refusals, suspension, cancellation
// of sleeps and the representative LWP.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "machine/host.h"
#include "machine/standin_switch.h"
#include "sched_world.h"
#include "../uvm/uvm_space_fixture.h"

#include "kern/errno.h"
#include "kern/pool.h"
#include "kern/sysent.h"
#include "uvm/uvm_extern.h"

using namespace vx;
using schedworld::World;

namespace {

int chan;

/* The VM is started before the world: the LWPs' u-areas come from kernel_map. */
struct VmBooted {
	VmBooted() { spacefix::boot(); }
};

/* A world whose new LWPs run their scripts (by id) as their user mode. */
struct LwpWorld : VmBooted, World {
	std::map<lwpid_t, std::function<void()>> scripts;
	register_t rv[2] = {};

	LwpWorld()
	{
		static bool pools_ready;
		if (!pools_ready) {
			link_pool_init();
			pools_ready = true;
		}
		p()->p_emul = &emul_vorlix;
		vxhost::user_entry = [this](lwp *l, void *uc) {
			pool_put(&lwp_uc_pool, uc);
			auto it = scripts.find(l->l_lid);
			if (it != scripts.end())
				it->second();
			schedworld::park();
		};
	}
	/* The LWPs left behind go with the world's process. */
	~LwpWorld() { list_init(&alllwp); }

	/* _lwp_create with flags; the id, or -errno. */
	int create(uint32_t flags, std::function<void()> script = nullptr)
	{
		auto *uc = static_cast<char *>(vxhost::user_low(LWP_UCONTEXT_SIZE));
		auto *id = vxhost::user_new<int32_t>();
		scripts[p()->p_nlwpid + 1] = std::move(script);
		sys__lwp_create_args a{vxhost::uaddr(uc), flags, vxhost::uaddr(id)};
		int error = sys__lwp_create(&main, &a, rv);
		return error ? -error : *id;
	}
	lwp *find(lwpid_t lid)
	{
		for (lwp *l = list_first(&p()->p_lwps); l != nullptr; l = list_next(l, &lwp::l_sibling))
			if (l->l_lid == lid)
				return l;
		return nullptr;
	}
	int call(sy_call_t *fn, int32_t target)
	{
		int32_t a[2] = {target, 0};
		return fn(curlwp, a, rv);
	}
};

} // namespace

TEST(LwpTest, CreateRunsTheNewLwp)
{
	LwpWorld w;
	int ran = 0;
	int id = w.create(0, [&] { ran = curlwp->l_lid; });
	ASSERT_EQ(id, 2);
	EXPECT_EQ(w.find(2)->l_stat, LSRUN);
	EXPECT_EQ(w.p()->p_nlwps, 2);
	EXPECT_EQ(w.p()->p_nrlwps, 2);
	EXPECT_EQ(list_first(&alllwp), w.find(2));
	w.settle();
	EXPECT_EQ(ran, 2);
	EXPECT_EQ(lwp_uc_pool.pr_nout, 0u);	/* startlwp freed the context copy */

	/* Suspended: runs only after _lwp_continue. */
	ran = 0;
	id = w.create(LWP_SUSPENDED, [&] { ran = curlwp->l_lid; });
	ASSERT_EQ(id, 3);
	w.settle();
	EXPECT_EQ(ran, 0);
	EXPECT_EQ(w.find(3)->l_stat, LSSUSPENDED);
	EXPECT_EQ(w.call(sys__lwp_continue, 3), 0);
	w.settle();
	EXPECT_EQ(ran, 3);
	EXPECT_EQ(w.call(sys__lwp_continue, 9), ESRCH);

	/* No u-area: ENOMEM, and the context copy goes back. */
	vxhost::uarea_fail = true;
	EXPECT_EQ(w.create(0), -ENOMEM);
	EXPECT_EQ(lwp_uc_pool.pr_nout, 0u);
	EXPECT_EQ(w.p()->p_nlwps, 3);
	vxhost::uarea_fail = false;

	/* A failed context copy-in. */
	auto *id2 = vxhost::user_new<int32_t>();
	sys__lwp_create_args bad{0, 0, vxhost::uaddr(id2)};
	vxhost::set_user_fault(nullptr, reinterpret_cast<void *>(4096));
	EXPECT_EQ(sys__lwp_create(&w.main, &bad, w.rv), EFAULT);
	vxhost::clear_user_fault();
	EXPECT_EQ(lwp_uc_pool.pr_nout, 0u);

	w.p()->p_flag |= P_SA;
	EXPECT_EQ(w.create(0), -EINVAL);
	EXPECT_EQ(w.call(sys__lwp_suspend, 2), EINVAL);
	EXPECT_EQ(w.call(sys__lwp_continue, 2), EINVAL);
	w.p()->p_flag &= ~P_SA;
}

TEST(LwpTest, WaitAndReap)
{
	LwpWorld w;
	/* A zombie is reaped and its id handed back. */
	int id = w.create(0, [] { lwp_exit(curlwp); });
	w.settle();
	lwp *z = w.find(id);
	ASSERT_NE(z, nullptr);
	EXPECT_EQ(z->l_stat, LSZOMB);
	EXPECT_EQ(w.p()->p_nzlwps, 1);
	auto *dep = vxhost::user_new<int32_t>();
	sys__lwp_wait_args a{id, vxhost::uaddr(dep)};
	EXPECT_EQ(sys__lwp_wait(&w.main, &a, w.rv), 0);
	EXPECT_EQ(*dep, id);
	EXPECT_EQ(w.p()->p_nlwps, 1);
	EXPECT_EQ(w.p()->p_nzlwps, 0);
	EXPECT_EQ(w.find(id), nullptr);

	/* Waiting for any LWP sleeps until one exits. */
	int id2 = w.create(0, [] {
		(void)tsleep(&chan, PWAIT, "later", 3);
		lwp_exit(curlwp);
	});
	a = {0, vxhost::uaddr(dep)};
	EXPECT_EQ(sys__lwp_wait(&w.main, &a, w.rv), 0);
	EXPECT_EQ(*dep, id2);

	const struct { int32_t lid; int expect; } refusals[] = {
		{1, EDEADLK},	/* oneself */
		{77, ESRCH},	/* absent */
		{0, ESRCH},	/* nobody to wait for */
	};
	for (const auto &r : refusals) {
		a = {r.lid, 0};
		EXPECT_EQ(sys__lwp_wait(&w.main, &a, w.rv), r.expect) << r.lid;
	}
}

TEST(LwpTest, DetachedLwpNeverBecomesAZombie)
{
	LwpWorld w;
	unsigned before = lwp_pool.pr_nout;
	int id = w.create(LWP_DETACHED, [] { lwp_exit(curlwp); });
	ASSERT_GT(id, 0);
	lwp *l = w.find(id);
	EXPECT_NE(l->l_flag & L_DETACHED, 0);
	/* Nobody may wait for it. */
	sys__lwp_wait_args a{id, 0};
	EXPECT_EQ(sys__lwp_wait(&w.main, &a, w.rv), ESRCH);
	w.settle();
	EXPECT_EQ(w.find(id), nullptr);
	EXPECT_EQ(w.p()->p_nlwps, 1);
	EXPECT_EQ(w.p()->p_nzlwps, 0);
	EXPECT_EQ(lwp_pool.pr_nout, before);
}

TEST(LwpTest, WaitDeadlocks)
{
	LwpWorld w;
	/* LWP 2 waits for LWP 1 (main); main waiting for 2 would wait forever. */
	int r2 = -1;
	int id = w.create(0, [&] {
		sys__lwp_wait_args a{1, 0};
		r2 = sys__lwp_wait(curlwp, &a, nullptr);
	});
	w.settle();
	EXPECT_EQ(w.find(id)->l_wchan, &w.p()->p_nlwps);
	sys__lwp_wait_args a{id, 0};
	EXPECT_EQ(sys__lwp_wait(&w.main, &a, w.rv), EDEADLK);

	/* Everyone else suspended: a self-suspension is refused. */
	LwpWorld v;
	int s1 = v.create(LWP_SUSPENDED);
	int s2 = v.create(LWP_SUSPENDED);
	ASSERT_GT(s1, 0);
	ASSERT_GT(s2, 0);
	EXPECT_EQ(v.call(sys__lwp_suspend, 1), EDEADLK);
	EXPECT_EQ(v.call(sys__lwp_suspend, 42), ESRCH);
	EXPECT_EQ(v.p()->p_nrlwps, 1);
}

TEST(LwpTest, SuspendAndContinue)
{
	LwpWorld w;
	int r = -1;
	int id = w.create(0, [&] { r = tsleep(&chan, PWAIT, "susp", 0); });
	lwp *l = w.find(id);
	/* Runnable: off its queue. */
	EXPECT_EQ(w.call(sys__lwp_suspend, id), 0);
	EXPECT_EQ(l->l_stat, LSSUSPENDED);
	EXPECT_EQ(sched_whichqs, 0u);
	EXPECT_EQ(w.p()->p_nrlwps, 1);
	EXPECT_EQ(w.call(sys__lwp_continue, id), 0);
	EXPECT_EQ(w.p()->p_nrlwps, 2);
	w.settle();
	/* Asleep: stays on its sleep queue; its channel's wakeup takes the channel only. */
	EXPECT_EQ(w.call(sys__lwp_suspend, id), 0);
	EXPECT_EQ(l->l_stat, LSSUSPENDED);
	EXPECT_EQ(l->l_wchan, &chan);
	wakeup(&chan);
	EXPECT_EQ(l->l_stat, LSSUSPENDED);
	EXPECT_EQ(l->l_wchan, nullptr);
	EXPECT_EQ(w.call(sys__lwp_continue, id), 0);
	EXPECT_EQ(l->l_stat, LSRUN);
	w.settle();
	EXPECT_EQ(r, 0);
	/* The running LWP and zombies. */
	EXPECT_EQ(lwp_suspend(&w.main, l), 0);	/* parked: a suspended one stays so */
	l->l_stat = LSZOMB;
	EXPECT_EQ(lwp_suspend(&w.main, l), EINTR);
	l->l_stat = LSONPROC;
	EXPECT_EQ(lwp_suspend(&w.main, l), EINVAL);
	l->l_stat = LSSTOP;
	try {
		(void)lwp_suspend(&w.main, l);
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &e) {
		EXPECT_EQ(std::string(e.what()), "_lwp_suspend: Stopped LWP in running process!");
	}
	(void)spl0();
	l->l_stat = LSSUSPENDED;

	/* Self-suspension: resumed by another LWP, the counts stay right. */
	LwpWorld v;
	int back = -1;
	int id2 = v.create(0, [&] {
		back = v.call(sys__lwp_suspend, curlwp->l_lid);
	});
	v.settle();
	EXPECT_EQ(v.find(id2)->l_stat, LSSUSPENDED);
	EXPECT_EQ(v.p()->p_nrlwps, 1);
	EXPECT_EQ(v.call(sys__lwp_continue, id2), 0);
	v.settle();
	EXPECT_EQ(back, 0);
	EXPECT_EQ(v.p()->p_nrlwps, 1);	/* it parked again after its script */
}

TEST(LwpTest, WakeupCancelsInterruptibleSleeps)
{
	LwpWorld w;
	int r1 = -1, r2 = -1;
	int a = w.create(0, [&] { r1 = tsleep(&chan, PWAIT | PCATCH, "intr", 0); });
	int b = w.create(0, [&] { r2 = tsleep(&chan, PWAIT, "nointr", 0); });
	EXPECT_EQ(w.call(sys__lwp_wakeup, a), ENODEV);	/* runnable */
	EXPECT_EQ(w.call(sys__lwp_wakeup, 1), ENODEV);	/* on the processor */
	w.settle();
	EXPECT_EQ(w.call(sys__lwp_wakeup, b), EBUSY);
	EXPECT_EQ(w.call(sys__lwp_wakeup, 99), ESRCH);
	EXPECT_EQ(w.call(sys__lwp_wakeup, a), 0);
	w.settle();
	EXPECT_EQ(r1, EINTR);
	EXPECT_EQ(r2, -1);
	wakeup(&chan);
	w.settle();
	EXPECT_EQ(r2, 0);
}

TEST(LwpTest, SelfAndPrivateCalls)
{
	LwpWorld w;
	EXPECT_EQ(sys__lwp_self(&w.main, nullptr, w.rv), 0);
	EXPECT_EQ(w.rv[0], 1);
	sys__lwp_setprivate_args sp{0x12345678};
	EXPECT_EQ(sys__lwp_setprivate(&w.main, &sp, w.rv), 0);
	EXPECT_EQ(sys__lwp_getprivate(&w.main, nullptr, w.rv), 0);
	EXPECT_EQ(w.rv[0], 0x12345678);
	/* The last LWP's exit, which ends the process, is the exit tests'. */
}

TEST(LwpTest, RepresentativeLwp)
{
	struct L { int stat; lwpid_t lid; };
	const struct { int pstat; std::vector<L> ls; int signalled; int expect; } cases[] = {
		{SACTIVE, {{LSSLEEP, 1}}, 0, 0},			/* one LWP */
		{SACTIVE, {{LSSLEEP, 1}, {LSRUN, 2}, {LSONPROC, 3}}, 0, 2},
		{SACTIVE, {{LSSLEEP, 1}, {LSRUN, 2}, {LSRUN, 3}}, 0, 1},	/* the last of its state in list order */
		{SSTOP, {{LSSTOP, 1}, {LSSUSPENDED, 2}}, 0, 0},
		{SACTIVE, {{LSSLEEP, 1}, {LSONPROC, 2}}, 1, 0},	/* the signalled one wins */
		{SZOMB, {{LSZOMB, 1}, {LSZOMB, 2}}, 0, 1},
	};
	for (const auto &tc : cases) {
		proc p{};
		p.p_stat = (u_char)tc.pstat;
		p.ps_lwp = tc.signalled;
		list_init(&p.p_lwps);
		std::vector<lwp> ls(tc.ls.size());
		/* Inserted at the head: list order is reversed from the table's. */
		for (size_t i = 0; i < ls.size(); i++) {
			ls[i].l_stat = tc.ls[i].stat;
			ls[i].l_lid = tc.ls[i].lid;
			list_insert_head(&p.p_lwps, &ls[i], &lwp::l_sibling);
		}
		p.p_nlwps = (int)ls.size();
		EXPECT_EQ(proc_representative_lwp(&p), &ls[tc.expect]);
	}
	proc p{};
	lwp a{}, b{};
	list_init(&p.p_lwps);
	list_insert_head(&p.p_lwps, &a, &lwp::l_sibling);
	list_insert_head(&p.p_lwps, &b, &lwp::l_sibling);
	p.p_nlwps = 2;
	p.p_pid = 7;
	a.l_lid = 1;
	b.l_lid = 2;
	const struct { int pstat; int lstat; const char *msg; } panics[] = {
		{SIDL, LSIDL, "Too many LWPs (0) in SIDL process 7 ()"},
		{SACTIVE, LSDEAD, "proc_representative_lwp: couldn't find a lwp for process 7 ()"},
		{9, LSRUN, "Process 7 () in unknown state 9"},
	};
	for (const auto &pc : panics) {
		p.p_stat = (u_char)pc.pstat;
		a.l_stat = b.l_stat = pc.lstat;
		try {
			(void)proc_representative_lwp(&p);
			ADD_FAILURE() << pc.msg;
		} catch (const vxhost::Panic &e) {
			EXPECT_EQ(std::string(e.what()), pc.msg);
		}
	}
}

namespace {
std::vector<std::pair<lwp *, lwp *>> g_forks;
std::vector<lwp *> g_exits;
void rec_fork(lwp *l1, lwp *l2) { g_forks.push_back({l1, l2}); }
void rec_exit(lwp *l) { g_exits.push_back(l); }
} // namespace

TEST(LwpTest, NewlwpCopiesTheSchedulingStateAndCallsTheEmulationHooks)
{
	LwpWorld w;
	static emul e = emul_vorlix;
	e.e_lwp_fork = rec_fork;
	e.e_lwp_exit = rec_exit;
	w.p()->p_emul = &e;
	g_forks.clear();
	g_exits.clear();
	w.main.l_priority = 37;
	w.main.l_usrpri = 61;
	lwp *l2 = nullptr;
	vxhost::user_entry = nullptr;
	static lwp *started;
	started = nullptr;
	vaddr_t ua;
	bool inmem = uvm_uarea_alloc(&ua);
	ASSERT_NE(ua, 0u);
	ASSERT_EQ(newlwp(&w.main, w.p(), ua, inmem, LWP_DETACHED, nullptr, 0,
	    [](void *a) { started = static_cast<lwp *>(a); lwp_exit(curlwp); }, nullptr, &l2), 0);
	ASSERT_NE(l2, nullptr);
	EXPECT_EQ(l2->l_stat, LSIDL);
	EXPECT_EQ(l2->l_priority, 37);
	EXPECT_EQ(l2->l_usrpri, 61);
	EXPECT_EQ(l2->l_cpu, &cpu_info_store);
	EXPECT_EQ(l2->l_flag, L_INMEM | L_DETACHED);
	EXPECT_EQ(l2->l_addr, ua);
	EXPECT_EQ(l2->l_lid, 2);
	EXPECT_EQ(l2->l_wchan, nullptr);
	EXPECT_EQ(l2->l_locks, 0);
	EXPECT_EQ(l2->l_private, nullptr);
	EXPECT_EQ(list_first(&w.p()->p_lwps), l2);
	EXPECT_EQ(list_first(&alllwp), l2);
	EXPECT_EQ(w.p()->p_nlwps, 2);
	ASSERT_EQ(g_forks.size(), 1u);
	EXPECT_EQ(g_forks[0].first, &w.main);
	EXPECT_EQ(g_forks[0].second, l2);
	/* With no argument the new LWP starts with itself. */
	int s = splhigh();
	setrunnable(l2);
	splx(s);
	w.settle();
	EXPECT_EQ(started, l2);
	ASSERT_EQ(g_exits.size(), 1u);
	EXPECT_EQ(g_exits[0], l2);
	EXPECT_EQ(w.p()->p_nlwps, 1);
	/* The detached LWP's u-area went back to the head of the cache, still wired. */
	EXPECT_EQ(uvm_uareas, ua);
	vaddr_t again;
	EXPECT_TRUE(uvm_uarea_alloc(&again));
	EXPECT_EQ(again, ua);
	uvm_uarea_free(again);
}
