// Fork, exit and wait with real signals: a seeded walk of forks, exits, waits, and stops,
// continues and kills posted as signals, with every parent's p_nstopchild checked after
// each step; and a stopped child reported once as (17 << 8) | 0x7f.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "exit_world.h"
#include "machine/standin_sig.h"

#include "kern/lwp.h"
#include "kern/signal.h"
#include "uvm/uvm_extern.h"
#include "kern/wait.h"

using namespace vx;
using namespace forkworld;

namespace {

/* Process 0's actions, as main sets them up before the first fork. */
void
signals_of_proc0()
{
	static bool ready;
	if (!ready) {
		signal_init();
		ready = true;
	}
	proc0.p_sigacts = &sigacts0;
	siginit(&proc0);
}

/* What the way back to user mode does for the LWP running it. */
void
deliver()
{
	struct proc *p = curlwp->l_proc;
	int n;
	while (p->ps_sigcheck && (n = issignal(curlwp)) != 0)
		postsig(n);
}

std::unique_ptr<ExitWorld>
make_world()
{
	return std::make_unique<ExitWorld>(signals_of_proc0);
}

TEST(SignalledChildren, StopReportedOnceKillEndsWithNine)
{
	auto w = make_world();
	proc *c = w->spawn(&proc0);
	psignal1(c, SIGSTOP, 1);
	EXPECT_EQ(c->p_stat, SSTOP);
	EXPECT_EQ(proc0.p_nstopchild, 1u);
	auto r = w->wait(&proc0, c->p_pid, WNOHANG | WUNTRACED);
	EXPECT_EQ(r.error, 0);
	EXPECT_EQ(r.pid, c->p_pid);
	EXPECT_EQ(r.status, 0x117f);
	EXPECT_EQ(proc0.p_nstopchild, 0u);
	r = w->wait(&proc0, c->p_pid, WNOHANG | WUNTRACED);
	EXPECT_EQ(r.pid, 0);			/* reported once */
	psignal1(c, SIGCONT, 1);
	EXPECT_EQ(c->p_stat, SACTIVE);
	EXPECT_EQ(proc0.p_nstopchild, 0u);	/* it had been reported */
	psignal1(c, SIGKILL, 1);
	w->go(c, deliver);
	EXPECT_EQ(c->p_stat, SZOMB);
	/* Process 0 keeps no zombies: init collects it. */
	EXPECT_EQ(c->p_pptr, initproc);
	EXPECT_EQ(initproc->p_nstopchild, 1u);
	r = w->wait(initproc, c->p_pid, WNOHANG);
	EXPECT_EQ(r.status, SIGKILL);
	EXPECT_EQ(initproc->p_nstopchild, 0u);
}

/*
 * A signal that dumps core ends a process of three LWPs: while the dump runs the other two
 * park at the core-dump wait on their way to user mode, and exit reaps them; the status
 * is the signal without 0x80, since the stand-in dump fails.
 */
TEST(SignalledChildren, CoreSignalParksTheOtherLwpsAndExitReapsThem)
{
	auto w = make_world();
	proc *p = w->spawn(&proc0);
	const pid_t pid = p->p_pid;
	std::vector<std::unique_ptr<std::function<void()>>> bodies;
	std::vector<lwp *> others;
	std::vector<int> seen;
	w->go(p, [&] {
		for (int i = 0; i < 2; i++) {
			bodies.push_back(std::make_unique<std::function<void()>>([p, &seen] {
				while (!(p->p_flag & P_WEXIT))
					yield();
				seen.push_back(p->p_userret == lwp_coredump_wait);
				(*p->p_userret)(curlwp, p->p_userret_arg);
				panic("still running after the core-dump wait");
			}));
			vaddr_t ua;
			bool inmem = uvm_uarea_alloc(&ua);
			lwp *l2;
			(void)newlwp(curlwp, p, ua, inmem, 0, nullptr, 0,
			    [](void *f) { (*static_cast<std::function<void()> *>(f))(); },
			    bodies.back().get(), &l2);
			int s = splhigh();
			l2->l_stat = LSRUN;
			setrunqueue(l2);
			p->p_nrlwps++;
			splx(s);
			others.push_back(l2);
		}
		yield();
		/* The dump sleeps for its writes; meanwhile the others reach user mode. */
		vxhost::coredump_work = [&others] {
			while (others[0]->l_stat != LSSUSPENDED || others[1]->l_stat != LSSUSPENDED)
				yield();
		};
		psignal1(p, SIGSEGV, 1);
		deliver();
	});
	vxhost::sig_reset();
	ASSERT_EQ(p->p_stat, SZOMB);
	EXPECT_EQ(seen, (std::vector<int>{1, 1}));
	EXPECT_EQ(p->p_nlwps, 0);
	EXPECT_TRUE(list_empty(&p->p_lwps));
	for (lwp *l : others)
		EXPECT_FALSE(on_list(&alllwp, l, &lwp::l_list));
	EXPECT_TRUE(p->p_acflag & AXSIG);
	auto r = w->wait(initproc, pid, WNOHANG);
	EXPECT_EQ(r.pid, pid);
	EXPECT_EQ(r.status, SIGSEGV);
}

/* A group orphaned by its outside parent's exit, with a stopped member: hang-up, continue. */
TEST(SignalledChildren, OrphanedGroupWithAStoppedMemberIsHungUpAndContinued)
{
	auto w = make_world();
	proc *a = w->spawn(&proc0);
	proc *b = w->spawn(a);
	struct sys_setpgid_args args = {0, 0};
	ASSERT_EQ(procworld::call_as(ExitWorld::lwp_of(b), sys_setpgid, &args), 0);
	ASSERT_NE(b->p_pgrp, a->p_pgrp);
	ASSERT_EQ(b->p_pgrp->pg_jobc, 1);
	psignal1(b, SIGSTOP, 1);
	ASSERT_EQ(b->p_stat, SSTOP);
	w->exit_with(a, 0);
	EXPECT_EQ(b->p_pgrp->pg_jobc, 0);
	EXPECT_EQ(b->p_stat, SACTIVE);
	EXPECT_TRUE(sigismember(&b->ps_siglist, SIGHUP));
	EXPECT_FALSE(sigismember(&b->ps_siglist, SIGCONT));	/* default: dropped */
	/* Now orphaned: a terminal stop is discarded, SIGSTOP is not. */
	psignal1(b, SIGTSTP, 1);
	EXPECT_EQ(b->p_stat, SACTIVE);
	psignal1(b, SIGSTOP, 1);
	EXPECT_EQ(b->p_stat, SSTOP);
}

TEST(SignalledChildren, SeededWalkKeepsTheStopCounts)
{
	auto w = make_world();
	uint32_t seed = 0x5117;
	auto rnd = [&seed](uint32_t n) {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 8) % n;
	};
	std::vector<proc *> live;
	std::set<proc *> zombies;
	auto parents = [&] {
		std::vector<proc *> v{&proc0, initproc};
		for (proc *p : live)
			if (!zombies.count(p))
				v.push_back(p);
		return v;
	};
	auto check = [&](int step) -> bool {
		for (proc *pp : parents()) {
			u_int want = 0;
			for (proc *c = list_first(&pp->p_children); c != nullptr;
			    c = list_next(c, &proc::p_sibling))
				if (c->p_stat == SZOMB || (c->p_stat == SSTOP && !(c->p_flag & P_WAITED)))
					want++;
			if (pp->p_nstopchild != want) {
				ADD_FAILURE() << "step " << step << ": pid " << pp->p_pid << " p_nstopchild "
				    << pp->p_nstopchild << ", counted " << want;
				return false;
			}
		}
		return true;
	};
	int stops = 0, conts = 0, kills = 0, reported = 0;
	for (int step = 0; step < 400; step++) {
		std::vector<proc *> alive;
		for (proc *p : live)
			if (!zombies.count(p))
				alive.push_back(p);
		uint32_t what = rnd(12);
		if (live.size() < 3 || (what < 3 && live.size() < 30)) {
			std::vector<proc *> act = parents();
			live.push_back(w->spawn(act[rnd((uint32_t)act.size())]));
		} else if (what < 5 && !alive.empty()) {
			proc *p = alive[rnd((uint32_t)alive.size())];
			int stat = p->p_stat;
			psignal1(p, stat == SSTOP ? SIGCONT : SIGSTOP, 1);
			EXPECT_EQ(p->p_stat, stat == SSTOP ? SACTIVE : SSTOP) << step;
			(stat == SSTOP ? conts : stops)++;
		} else if (what < 6 && !alive.empty()) {
			proc *p = alive[rnd((uint32_t)alive.size())];
			psignal1(p, SIGKILL, 1);
			w->go(p, deliver);
			EXPECT_EQ(p->p_stat, SZOMB) << step;
			EXPECT_EQ(p->p_xstat, SIGKILL);
			zombies.insert(p);
			kills++;
		} else if (what < 9) {
			std::vector<proc *> act = parents();
			proc *pp = act[rnd((uint32_t)act.size())];
			auto r = w->wait(pp, -1, WNOHANG | WUNTRACED);
			if (r.error == 0 && r.pid > 0) {
				proc *got = nullptr;
				for (proc *q : live)
					if (q->p_pid == r.pid)
						got = q;
				ASSERT_NE(got, nullptr);
				if (zombies.count(got)) {
					EXPECT_EQ(r.status, SIGKILL);
					zombies.erase(got);
					live.erase(std::find(live.begin(), live.end(), got));
				} else {
					EXPECT_EQ(r.status, 0x117f);
					reported++;
				}
			}
		}
		if (!check(step))
			break;
	}
	EXPECT_GT(stops, 5);
	EXPECT_GT(conts, 2);
	EXPECT_GT(kills, 2);
	EXPECT_GT(reported, 1);
}

} // namespace
