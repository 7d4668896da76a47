// Process exit on real host LWPs: the status word and the signal information the
// parent gets, the neighbours exit calls, children handed to init or their real
// parent, a multi-LWP exit, a traced zombie's return to its real parent, a session
// leader's terminal, kernel threads reaching exit, and a seeded walk of the counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "exit_world.h"
#include "machine/standin_proc.h"

#include "kern/errno.h"
#include "kern/kthread.h"
#include "kern/resource.h"
#include "kern/sysent.h"
#include "kern/vnode.h"
#include "kern/wait.h"

using namespace vx;
using namespace forkworld;

namespace {

/* What the user-return path does for an LWP on its way out of the kernel. */
void
to_user()
{
	struct proc *p = curlwp->l_proc;
	if (p->p_userret != nullptr)
		(*p->p_userret)(curlwp, p->p_userret_arg);
}

/* Runs once inside the next copyout, as if the copy slept on a page fault there. */
std::function<void()> g_copyout_sleep;

} // namespace

/* The stand-in's copy with a sleep a test can fill (it replaces the weak one). */
namespace vx {
int
copyout(const void *kaddr, void *uaddr, size_t len)
{
	if (g_copyout_sleep) {
		auto fn = std::move(g_copyout_sleep);
		g_copyout_sleep = nullptr;
		fn();
	}
	if (vxhost::user_fault_marked(uaddr, len))
		return EFAULT;
	std::memcpy(uaddr, kaddr, len);
	return 0;
}
} // namespace vx

TEST(ExitTest, StatusWordAndTheParentsSignalInformation)
{
	struct Row {
		const char *what;
		int exitsig;
		bool traced;
		bool by_call;		/* through row 1 with the exit code */
		int rv;			/* else exit1's status word */
		int32_t status;		/* as wait reports it */
		int signo;		/* posted to the parent; 0: nothing */
		int code;
	};
	const Row rows[] = {
		{"exit 3", SIGCHLD, false, true, 3, 0x300, SIGCHLD, vx::CLD_EXITED},
		{"exit 256 keeps 8 bits", SIGCHLD, false, true, 256, 0, SIGCHLD, vx::CLD_EXITED},
		{"signal 11 with a core", SIGCHLD, false, false, 0x8b, 0x8b, SIGCHLD, vx::CLD_DUMPED},
		{"signal 9", SIGCHLD, false, false, 0x9, 0x9, SIGCHLD, vx::CLD_KILLED},
		{"another exit signal has no code", 30, false, true, 1, 0x100, 30, 0},
		{"a traced child always sends SIGCHLD", 30, true, false, 0x9, 0x9, SIGCHLD, vx::CLD_KILLED},
		{"exit signal 0 sends nothing", 0, false, true, 5, 0x500, 0, 0},
	};
	for (const Row &r : rows) {
		ExitWorld w;
		int procs = nprocs, count = proccount(0);
		proc *parent = w.spawn(&proc0);
		proc *c = w.spawn(parent, r.exitsig);
		pid_t pid = c->p_pid;
		if (r.traced) {
			c->p_flag |= P_TRACED;
			c->p_opptr = parent;
		}
		c->p_stats->pst_ru.ru_nsignals = 4;
		c->p_stats->pst_cru.ru_nsignals = 3;
		c->p_uticks = 100;
		c->p_rtime = {5, 0};
		vxhost::fork_reset();
		if (r.by_call)
			w.go(c, [&] { sys_exit_args a{r.rv}; (void)sys_exit(curlwp, &a, nullptr); });
		else
			w.exit_with(c, r.rv);

		ASSERT_EQ(c->p_stat, SZOMB) << r.what;
		EXPECT_EQ(parent->p_nstopchild, 1u) << r.what;
		EXPECT_EQ(list_first(&parent->p_children), c) << r.what;
		const auto &posted = vxhost::posted_infos();
		if (r.signo == 0) {
			EXPECT_TRUE(posted.empty()) << r.what;
		} else {
			ASSERT_EQ(posted.size(), 1u) << r.what;
			EXPECT_EQ(posted[0].p, parent) << r.what;
			EXPECT_EQ(posted[0].signo, r.signo) << r.what;
			EXPECT_EQ(posted[0].code, r.code) << r.what;
			EXPECT_EQ(posted[0].pid, pid) << r.what;
			EXPECT_EQ(posted[0].uid, 0) << r.what;
			EXPECT_EQ(posted[0].status, r.status) << r.what;
			/* All 100 ticks in user mode over 5 s of run time. */
			EXPECT_EQ(posted[0].utime, 5) << r.what;
			EXPECT_EQ(posted[0].stime, 0) << r.what;
		}

		c->p_flag &= ~P_TRACED;
		c->p_opptr = nullptr;
		auto res = w.wait(parent, -1, WNOHANG | WALLSIG);
		EXPECT_EQ(res.error, 0) << r.what;
		EXPECT_EQ(res.pid, pid) << r.what;
		EXPECT_EQ(res.status, r.status) << r.what;
		/* The usage is the child's own plus its children's. */
		EXPECT_EQ(res.ru.ru_nsignals, 7) << r.what;
		EXPECT_EQ(res.ru.ru_utime.tv_sec, 5) << r.what;
		EXPECT_EQ(parent->p_nstopchild, 0u) << r.what;
		w.exit_with(parent, 0);
		EXPECT_EQ(w.wait(initproc, -1, WNOHANG).pid, parent->p_pid) << r.what;
		EXPECT_EQ(nprocs, procs) << r.what;
		EXPECT_EQ(proccount(0), count) << r.what;
		EXPECT_EQ(initproc->p_nstopchild, 0u) << r.what;
	}
}

TEST(ExitTest, NeighboursAreAskedInTheirStepsWithTheirArguments)
{
	ExitWorld w;
	proc *c = w.spawn(&proc0);
	startprofclock(c);
	vaddr_t ua = w.lwp_of(c)->l_addr;
	unsigned spaces = uvm_vmspace_pool.pr_nout;
	int cached = uvm_nuarea;
	vxhost::fork_reset();
	w.exit_with(c, 0);
	EXPECT_EQ(c->p_flag & P_PROFIL, 0);
	/* The real glue ran: the space went back to its pool, the u-area to the cache head. */
	EXPECT_EQ(c->p_vmspace, proc0.p_vmspace);
	EXPECT_EQ(uvm_vmspace_pool.pr_nout, spaces - 1);
	EXPECT_EQ(uvm_uareas, ua);
	EXPECT_EQ(uvm_nuarea, cached + 1);
	std::vector<std::string> names;
	for (const auto &k : vxhost::fork_calls()) {
		names.push_back(k.name);
		if (k.a != nullptr) {
			EXPECT_EQ(k.a, k.name == "kpsignal1" ? initproc : c) << k.name;
		}
		if (k.name == "timers_free") {
			EXPECT_EQ(k.value, TIMERS_ALL);
		}
		if (k.name == "kpsignal1") {
			EXPECT_EQ(k.value, 1);	/* the caller is below the scheduler's level */
		}
	}
	/* One LWP: nothing to collect. Process 0 keeps no zombies: init is told. */
	EXPECT_EQ(names, (std::vector<std::string>{"timers_free", "ras_purgeall", "fdfree",
	    "cwdfree", "acct_process", "ktrderef", "uvm_proc_exit", "kpsignal1", "sigactsfree"}));
	EXPECT_EQ(c->p_pptr, initproc);
	EXPECT_EQ(list_first(&initproc->p_children), c);
	EXPECT_EQ(initproc->p_nstopchild, 1u);
	EXPECT_EQ(w.wait(initproc, -1, WNOHANG).pid, c->p_pid);
}

TEST(ExitTest, ChildrenGoToInitATracedOneToItsRealParentKilled)
{
	ExitWorld w;
	proc *a = w.spawn(&proc0);
	proc *real = w.spawn(&proc0);		/* real parent of a child a traces */
	proc *plain = w.spawn(a);
	proc *zombie = w.spawn(a);
	proc *own = w.spawn(a);			/* traced by a, its own child */
	proc *other = w.spawn(real);
	proc *elsewhere = w.spawn(&proc0);	/* traced by another, a its saved parent */
	proc *stopped = w.spawn(real);		/* traced by a, stopped and reported */
	w.exit_with(zombie, 0x100);
	ASSERT_EQ(a->p_nstopchild, 1u);
	int s = proclist_lock_write();
	for (proc *t : {other, stopped}) {
		t->p_flag |= P_TRACED;
		t->p_opptr = real;
		(void)proc_reparent(t, a);
	}
	own->p_flag |= P_TRACED;
	own->p_opptr = a;
	elsewhere->p_flag |= P_TRACED;
	elsewhere->p_opptr = a;
	a->p_flag |= P_CHTRACED;
	stopped->p_stat = SSTOP;
	stopped->p_flag |= P_WAITED;
	proclist_unlock_write(s);
	vxhost::proc_reset();

	w.exit_with(a, 0);

	EXPECT_EQ(plain->p_pptr, initproc);
	EXPECT_EQ(zombie->p_pptr, initproc);
	EXPECT_EQ(own->p_pptr, initproc);
	EXPECT_EQ(other->p_pptr, real);
	EXPECT_EQ(stopped->p_pptr, real);
	EXPECT_EQ(elsewhere->p_opptr, nullptr);
	for (proc *t : {own, other, stopped}) {
		EXPECT_EQ(t->p_flag & (P_TRACED | P_WAITED | P_FSTRACE), 0);
		EXPECT_EQ(t->p_opptr, nullptr);
	}
	std::vector<std::pair<const void *, int>> kills;
	for (const auto &ps : vxhost::posted_signals())
		kills.push_back({ps.target, ps.signo});
	std::sort(kills.begin(), kills.end());
	std::vector<std::pair<const void *, int>> want = {{own, SIGKILL}, {other, SIGKILL},
	    {stopped, SIGKILL}};
	std::sort(want.begin(), want.end());
	EXPECT_EQ(kills, want);
	/* init: the zombie and a (process 0 keeps none); real: the stop, now unreported. */
	EXPECT_EQ(initproc->p_nstopchild, 2u);
	EXPECT_EQ(real->p_nstopchild, 1u);
	stopped->p_stat = SACTIVE;
	real->p_nstopchild = 0;
	EXPECT_EQ(w.wait(initproc, zombie->p_pid, WNOHANG).status, 0x100);
	EXPECT_EQ(w.wait(initproc, a->p_pid, WNOHANG).status, 0);
}

TEST(ExitTest, ATracedZombieCollectedByItsTracerGoesBackToItsRealParent)
{
	ExitWorld w;
	proc *real = w.spawn(&proc0);
	proc *tracer = w.spawn(&proc0);
	proc *c = w.spawn(real);
	pid_t pid = c->p_pid;
	int procs = nprocs;
	int s = proclist_lock_write();
	c->p_flag |= P_TRACED;
	c->p_opptr = real;
	(void)proc_reparent(c, tracer);
	proclist_unlock_write(s);
	vxhost::fork_reset();
	w.exit_with(c, 0x300);
	ASSERT_EQ(vxhost::posted_infos().size(), 1u);
	EXPECT_EQ(vxhost::posted_infos()[0].p, tracer);

	/* The tracer sees the exit; the zombie stays, for its real parent. */
	EXPECT_EQ(w.wait(real, -1, WNOHANG).error, ECHILD);
	auto res = w.wait(tracer, -1, WNOHANG);
	EXPECT_EQ(res.pid, pid);
	EXPECT_EQ(res.status, 0x300);
	EXPECT_EQ(c->p_pptr, real);
	EXPECT_EQ(c->p_flag & (P_TRACED | P_WAITED | P_FSTRACE), 0);
	EXPECT_EQ(c->p_opptr, nullptr);
	EXPECT_EQ(tracer->p_nstopchild, 0u);
	EXPECT_EQ(real->p_nstopchild, 1u);
	EXPECT_EQ(nprocs, procs);
	ASSERT_EQ(vxhost::posted_infos().size(), 2u);
	EXPECT_EQ(vxhost::posted_infos()[1].p, real);
	EXPECT_EQ(vxhost::posted_infos()[1].status, 0x300);
	EXPECT_EQ(w.wait(tracer, -1, WNOHANG).error, ECHILD);

	res = w.wait(real, -1, WNOHANG);
	EXPECT_EQ(res.pid, pid);
	EXPECT_EQ(res.status, 0x300);
	EXPECT_EQ(nprocs, procs - 1);
	EXPECT_EQ(real->p_nstopchild, 0u);
}

/*
 * While one LWP of the parent sleeps copying a zombie's status out, another LWP of the
 * parent waits too: it passes the zombie by, and the zombie is reported and freed once.
 * A failed copy gives the zombie back, for the next wait.
 */
TEST(ExitTest, TwoWaitersOfOneParentCollectAZombieOnce)
{
	struct Row { const char *what; int faulting; /* 0 none, 1 status, 2 usage */ };
	const Row rows[] = {{"both copies succeed", 0}, {"status copy fails", 1},
	    {"usage copy fails", 2}};
	for (const Row &r : rows) {
		ExitWorld w;
		proc *parent = w.spawn(&proc0);
		proc *c = w.spawn(parent);
		proc *other = w.spawn(parent);	/* a live child the second waiter may look at */
		pid_t pid = c->p_pid;
		w.exit_with(c, 0x500);
		ASSERT_EQ(c->p_stat, SZOMB) << r.what;
		const int procs = nprocs;
		auto *st = vxhost::user_new<int32_t>();
		auto *ru = static_cast<vx::rusage *>(vxhost::user_low(sizeof(vx::rusage)));
		if (r.faulting == 1)
			vxhost::set_user_fault(st, st + 1);
		else if (r.faulting == 2)
			vxhost::set_user_fault(ru, ru + 1);
		std::vector<ExitWorld::Result> second;
		g_copyout_sleep = [&] {
			second.push_back(w.wait(parent, -1, WNOHANG));
			second.push_back(w.wait(parent, pid, WNOHANG));
		};
		sys_wait4_args a{-1, vxhost::uaddr(st), 0, vxhost::uaddr(ru)};
		register_t rv[2] = {-1, -1};
		int e = sys_wait4(ExitWorld::lwp_of(parent), &a, rv);
		vxhost::clear_user_fault();
		g_copyout_sleep = nullptr;
		ASSERT_EQ(second.size(), 2u) << r.what;
		for (const auto &res : second) {
			EXPECT_EQ(res.error, 0) << r.what;
			EXPECT_EQ(res.pid, 0) << r.what;
		}
		if (r.faulting == 0) {
			EXPECT_EQ(e, 0) << r.what;
			EXPECT_EQ(rv[0], pid) << r.what;
			EXPECT_EQ(*st, 0x500) << r.what;
			EXPECT_EQ(nprocs, procs - 1) << r.what;
			EXPECT_EQ(parent->p_nstopchild, 0u) << r.what;
			EXPECT_EQ(p_find(pid, PFIND_ZOMBIE), nullptr) << r.what;
			EXPECT_EQ(w.wait(parent, pid, WNOHANG).error, ECHILD) << r.what;
			EXPECT_EQ(w.wait(parent, -1, WNOHANG).pid, 0) << r.what;
		} else {
			EXPECT_EQ(e, EFAULT) << r.what;
			EXPECT_EQ(nprocs, procs) << r.what;
			EXPECT_EQ(c->p_stat, SZOMB) << r.what;
			EXPECT_EQ(parent->p_nstopchild, 1u) << r.what;
			auto res = w.wait(parent, -1, WNOHANG);
			EXPECT_EQ(res.pid, pid) << r.what;
			EXPECT_EQ(res.status, 0x500) << r.what;
			EXPECT_EQ(nprocs, procs - 1) << r.what;
		}
		EXPECT_EQ(other->p_stat, SACTIVE) << r.what;
	}
}

TEST(ExitTest, ASessionLeaderGivesUpItsTerminal)
{
	struct Row { const char *what; bool ours; };
	const Row rows[] = {{"the terminal is the session's", true},
	    {"the terminal went to another session", false}};
	for (const Row &r : rows) {
		ExitWorld w;
		proc *leader = w.spawn(&proc0);
		curlwp = w.lwp_of(leader);
		ASSERT_EQ(enterpgrp(leader, leader->p_pid, 1), 0);
		curlwp = &lwp0;
		proc *member = w.spawn(leader);
		session *sp = proc_session(leader);
		ASSERT_EQ(proc_session(member), sp);
		vxhost::FakeTty tty{leader->p_pgrp, r.ours ? sp : &session0, 0};
		vnode ttyvp{};
		sp->s_ttyvp = &ttyvp;
		sp->s_ttyp = reinterpret_cast<struct tty *>(&tty);
		if (r.ours)
			sp->s_count++;		/* the terminal's reference */
		int count = sp->s_count;
		vxhost::fork_reset();
		vxhost::proc_reset();
		w.exit_with(leader, 0);

		EXPECT_EQ(sp->s_leader, nullptr) << r.what;
		EXPECT_EQ(sp->s_ttyvp, nullptr) << r.what;
		EXPECT_EQ(sp->s_ttyp, reinterpret_cast<struct tty *>(&tty)) << r.what;
		EXPECT_EQ(sp->s_count, r.ours ? count - 1 : count) << r.what;
		EXPECT_EQ(tty.waits, r.ours ? 1 : 0) << r.what;
		EXPECT_EQ(tty.pgrp, r.ours ? nullptr : member->p_pgrp) << r.what;
		EXPECT_EQ(tty.session, r.ours ? nullptr : &session0) << r.what;
		std::vector<std::string> want = {"VOP_REVOKE", "vrele"};
		if (!r.ours)
			want = {"vrele"};
		EXPECT_EQ(w.calls_named({"VOP_REVOKE", "vrele"}), want) << r.what;
		for (const auto &k : vxhost::fork_calls())
			if (k.name == "VOP_REVOKE") {
				EXPECT_EQ(k.value, REVOKEALL) << r.what;
			}
		const auto &posted = vxhost::posted_signals();
		if (r.ours) {
			ASSERT_EQ(posted.size(), 1u) << r.what;
			EXPECT_EQ(posted[0].target, member->p_pgrp) << r.what;
			EXPECT_EQ(posted[0].signo, SIGHUP) << r.what;
			EXPECT_TRUE(posted[0].group) << r.what;
		} else {
			EXPECT_TRUE(posted.empty()) << r.what;
		}
		EXPECT_EQ(w.wait(initproc, -1, WNOHANG).error, 0) << r.what;
	}
}

TEST(ExitTest, ANoChildWaitParentLosesItsExitingChildrenToInitAndIsWokenWhenNoneIsLeft)
{
	ExitWorld w;
	proc *p = w.spawn(&proc0);
	p->p_flag |= P_NOCLDWAIT;
	proc *c = w.spawn(p);
	proc *c2 = w.spawn(p);
	w.exit_with(c, 0x100);
	EXPECT_EQ(c->p_pptr, initproc);
	EXPECT_EQ(p->p_nstopchild, 0u);
	EXPECT_EQ(initproc->p_nstopchild, 1u);
	EXPECT_FALSE(on_list(&p->p_children, c, &proc::p_sibling));
	/* Another LWP of p waiting for a child sleeps, and is woken once the last has gone. */
	int err = -1;
	auto waiter = std::make_unique<std::function<void()>>([&] {
		proc *got = nullptr;
		err = find_stopped_child(p, -1, 0, &got);
		schedworld::park();
	});
	lwp helper{};
	schedworld::init_lwp(&helper, p, PUSER, LSIDL);
	cpu_lwp_fork(&lwp0, &helper, nullptr, 0,
	    [](void *f) { (*static_cast<std::function<void()> *>(f))(); }, waiter.get());
	int s = splhigh();
	setrunnable(&helper);
	splx(s);
	w.settle();
	EXPECT_STREQ(helper.l_wmesg, "wait");
	EXPECT_EQ(err, -1);
	w.exit_with(c2, 0x200);
	EXPECT_EQ(err, ECHILD);
	list_remove(&helper, &lwp::l_sibling);
	p->p_nlwps--;
	EXPECT_EQ(w.wait(initproc, c->p_pid, WNOHANG).status, 0x100);
	EXPECT_EQ(w.wait(initproc, c2->p_pid, WNOHANG).status, 0x200);
}

TEST(ExitTest, ExitOfSeveralLwpsCollectsThemAllAndKeepsTheCallersStatus)
{
	ExitWorld w;
	proc *p = w.spawn(&proc0);
	pid_t pid = p->p_pid;
	int chan_i, chan_u, chan_s;
	std::vector<std::unique_ptr<std::function<void()>>> bodies;
	std::map<std::string, lwp *> ls;
	debug_exit = 1;
	auto add = [&](const char *name, std::function<void()> body) {
		bodies.push_back(std::make_unique<std::function<void()>>([body] {
			body();
			to_user();
			panic("still running after the user-return hook");
		}));
		vaddr_t ua;
		bool inmem = uvm_uarea_alloc(&ua);
		lwp *l2;
		(void)newlwp(curlwp, p, ua, inmem, 0, nullptr, 0,
		    [](void *f) { (*static_cast<std::function<void()> *>(f))(); }, bodies.back().get(), &l2);
		int s = splhigh();
		l2->l_stat = LSRUN;
		setrunqueue(l2);
		p->p_nrlwps++;
		splx(s);
		ls[name] = l2;
	};
	auto busy = [p] {
		while (!(p->p_flag & P_WEXIT))
			yield();
	};
	std::map<std::string, int> slept;
	int cached = uvm_nuarea;
	vxhost::fork_reset();
	w.go(p, [&] {
		add("running", busy);
		add("intr", [&] { slept["intr"] = tsleep(&chan_i, PUSER | PCATCH, "isleep", 0); });
		add("uninterruptible", [&] { slept["unintr"] = tsleep(&chan_u, PUSER, "usleep", 0); });
		add("suspended asleep", [&] { slept["susp"] = tsleep(&chan_s, PUSER | PCATCH, "ssleep", 0); });
		add("suspended", busy);
		add("stopped", busy);
		add("detached", busy);
		ls["detached"]->l_flag |= L_DETACHED;
		for (int i = 0; i < 5; i++)
			yield();
		ASSERT_EQ(ls["suspended asleep"]->l_stat, LSSLEEP);
		EXPECT_EQ(lwp_suspend(curlwp, ls["suspended asleep"]), 0);
		ASSERT_EQ(ls["suspended"]->l_stat, LSRUN);
		EXPECT_EQ(lwp_suspend(curlwp, ls["suspended"]), 0);
		int s = splhigh();
		lwp *st = ls["stopped"];
		ASSERT_EQ(st->l_stat, LSRUN);
		remrunqueue(st);
		st->l_stat = LSSTOP;
		p->p_nrlwps--;
		splx(s);
		vxhost::console_clear();
		/* The uninterruptible sleeper is not broken; its sleep ends on its own. */
		add("waker", [&] {
			while (ls["suspended asleep"]->l_stat != LSRUN && p->p_nlwps > 3)
				yield();
			wakeup(&chan_u);
		});
		sys_exit_args a{7};
		(void)sys_exit(curlwp, &a, nullptr);
	});
	debug_exit = 0;
	ASSERT_EQ(p->p_stat, SZOMB);
	EXPECT_EQ(p->p_nlwps, 0);
	EXPECT_EQ(p->p_nzlwps, 0);
	EXPECT_TRUE(list_empty(&p->p_lwps));
	EXPECT_EQ(p->p_userret, nullptr);
	EXPECT_EQ(slept["intr"], EINTR);
	EXPECT_EQ(slept["susp"], EINTR);
	EXPECT_EQ(slept["unintr"], 0);
	for (const auto &kv : ls)
		EXPECT_FALSE(on_list(&alllwp, kv.second, &lwp::l_list)) << kv.first;
	std::string log = vxhost::console();
	EXPECT_NE(log.find("exit1: " + std::to_string(pid) + ".1 exiting.\n"), std::string::npos) << log;
	EXPECT_NE(log.find("exit_lwps: Made " + std::to_string(pid) + "." +
	    std::to_string(ls["suspended asleep"]->l_lid) + " runnable\n"), std::string::npos) << log;
	/*
	 * The eight added LWPs gave their u-areas back before the cache was drained to 16;
	 * the last LWP's came back after.
	 */
	EXPECT_EQ(w.calls_named({"uvm_uarea_drain"}), std::vector<std::string>{"uvm_uarea_drain"});
	EXPECT_EQ(uvm_nuarea, std::min(cached + 8, 16) + 1);
	auto res = w.wait(initproc, pid, WNOHANG);
	EXPECT_EQ(res.pid, pid);
	EXPECT_EQ(res.status, 0x700);
}

TEST(ExitTest, AProcessAskedToStopAtExitStopsCountedUntilContinued)
{
	for (bool reported : {false, true}) {
		ExitWorld w;
		proc *parent = w.spawn(&proc0);
		proc *c = w.spawn(parent);
		c->p_flag |= P_STOPEXIT;
		c->ps_siglist.__bits[0] = 1u << (SIGCONT - 1) | 1u << (SIGHUP - 1);
		w.exit_with(c, 0x400);
		ASSERT_EQ(c->p_stat, SSTOP) << reported;
		lwp *l = list_first(&c->p_lwps);
		EXPECT_EQ(l->l_stat, LSSTOP) << reported;
		EXPECT_EQ(c->p_nrlwps, 0) << reported;
		EXPECT_EQ(c->ps_siglist.__bits[0], 1u << (SIGHUP - 1)) << reported;
		EXPECT_EQ(parent->p_nstopchild, 1u) << reported;
		if (reported) {
			EXPECT_EQ(w.wait(parent, -1, WNOHANG | WUNTRACED).pid, c->p_pid);
			EXPECT_EQ(parent->p_nstopchild, 0u);
		}
		/* Continued as the signal code does it. */
		int s = splhigh();
		if (!(c->p_flag & P_WAITED))
			parent->p_nstopchild--;
		c->p_stat = SACTIVE;
		setrunnable(l);
		splx(s);
		w.settle();
		ASSERT_EQ(c->p_stat, SZOMB) << reported;
		EXPECT_EQ(parent->p_nstopchild, 1u) << reported;
		auto res = w.wait(parent, -1, WNOHANG);
		EXPECT_EQ(res.pid, c->p_pid) << reported;
		EXPECT_EQ(res.status, 0x400) << reported;
		EXPECT_EQ(parent->p_nstopchild, 0u) << reported;
	}
}

TEST(ExitTest, AVforkParentReturnsOnceItsChildHasExited)
{
	struct Row { const char *what; sy_call_t *call; int32_t clone_flags; };
	const Row rows[] = {
		{"vfork", sys_vfork, 0},
		{"__vfork14", sys___vfork14, 0},
		{"__clone with CLONE_VFORK", sys___clone, CLONE_VFORK | SIGCHLD},
	};
	for (const Row &r : rows) {
		ExitWorld w;
		w.exit_at_start = 0x200;
		sys___clone_args a{r.clone_flags, 0};
		register_t rv[2] = {-1, -1};
		ASSERT_EQ(r.call(&lwp0, &a, rv), 0) << r.what;
		proc *c = p_find((pid_t)rv[0], PFIND_ZOMBIE);
		ASSERT_NE(c, nullptr) << r.what;
		/* Back only once the child is a zombie, which released it on its way. */
		EXPECT_EQ(c->p_stat, SZOMB) << r.what;
		EXPECT_EQ(c->p_flag & P_PPWAIT, 0) << r.what;
		EXPECT_EQ(uvmexp.forks_waited, 1) << r.what;
		auto res = w.wait(initproc, (pid_t)rv[0], WNOHANG);
		EXPECT_EQ(res.status, 0x200) << r.what;
	}
}

/*
 * One LWP of a process vforks while another waits for any child. The child's exit wakes
 * both; the waiter runs first, collects the child and forks again, so that the new child
 * takes the freed record: the vforking LWP still returns the pid of its own child.
 */
TEST(ExitTest, AVforkParentWhoseChildAnotherLwpCollectedReturnsItsPid)
{
	ExitWorld w;
	proc *p = w.spawn(&proc0);
	proc *idle = w.spawn(p);	/* keeps the waiter waiting until the vfork child exits */
	std::function<void()> body;
	std::vector<std::string> order;
	proc *again = nullptr;
	pid_t reaped_pid = -1, vfork_pid = -1;
	body = [&] {
		sys_wait4_args a{-1, 0, 0, 0};
		register_t rv[2] = {-1, -1};
		ASSERT_EQ(sys_wait4(curlwp, &a, rv), 0);
		reaped_pid = (pid_t)rv[0];
		order.push_back("collected");
		register_t frv[2];
		ASSERT_EQ(fork1(curlwp, 0, SIGCHLD, nullptr, 0, nullptr, nullptr, frv, &again), 0);
		schedworld::park();
	};
	w.go(p, [&] {
		vaddr_t ua;
		bool inmem = uvm_uarea_alloc(&ua);
		lwp *l2;
		(void)newlwp(curlwp, p, ua, inmem, 0, nullptr, 0,
		    [](void *f) { (*static_cast<std::function<void()> *>(f))(); }, &body, &l2);
		int s = splhigh();
		l2->l_stat = LSRUN;
		setrunqueue(l2);
		p->p_nrlwps++;
		splx(s);
		yield();
		ASSERT_EQ(l2->l_stat, LSSLEEP);
		w.exit_at_start = 0x100;
		register_t rv[2] = {-1, -1};
		ASSERT_EQ(sys_vfork(curlwp, nullptr, rv), 0);
		vfork_pid = (pid_t)rv[0];
		order.push_back("vfork returned");
	});
	ASSERT_EQ(order, (std::vector<std::string>{"collected", "vfork returned"}));
	ASSERT_NE(again, nullptr);
	EXPECT_NE(again->p_pid, reaped_pid);
	EXPECT_EQ(vfork_pid, reaped_pid);
	EXPECT_EQ(uvmexp.forks_waited, 1);
	(void)idle;
}

TEST(ExitTest, TheLastLwpsExitEndsTheProcessWithStatusZero)
{
	ExitWorld w;
	proc *p = w.spawn(&proc0);
	pid_t pid = p->p_pid;
	w.go(p, [] { (void)sys__lwp_exit(curlwp, nullptr, nullptr); });
	ASSERT_EQ(p->p_stat, SZOMB);
	auto res = w.wait(initproc, -1, WNOHANG);
	EXPECT_EQ(res.pid, pid);
	EXPECT_EQ(res.status, 0);
}

TEST(ExitTest, InitMustNotExit)
{
	ExitWorld w;
	std::string what;
	w.go(initproc, [&] {
		try {
			exit1(curlwp, 0x8b | (3 << 8));
		} catch (const vxhost::Panic &e) {
			what = e.what();
		}
	});
	EXPECT_EQ(what, "init died (signal 11, exit 3)");
}

namespace {
int kthread_code;
void
kthread_ender(void *)
{
	kthread_exit(kthread_code);
}
} // namespace

TEST(KthreadTest, ExitEndsTheThreadWarningOnlyForANonZeroStatus)
{
	struct Row { int code; const char *line; };
	const Row rows[] = {
		{0, ""},
		{2, "WARNING: thread `ender' (2) exits with status 2\n"},
	};
	for (const Row &r : rows) {
		ExitWorld w;
		int procs = nprocs;
		kthread_code = r.code;
		vxhost::console_clear();
		proc *t = nullptr;
		ASSERT_EQ(kthread_create1(kthread_ender, nullptr, &t, "ender"), 0);
		pid_t pid = t->p_pid;
		w.settle();
		EXPECT_EQ(vxhost::console(), r.line);
		/* Process 0 keeps no zombies: the thread is init's to collect. */
		ASSERT_EQ(t->p_stat, SZOMB);
		EXPECT_EQ(t->p_pptr, initproc);
		auto res = w.wait(initproc, -1, WNOHANG);
		EXPECT_EQ(res.pid, pid);
		EXPECT_EQ(res.status, r.code << 8);
		EXPECT_EQ(nprocs, procs);
		EXPECT_EQ(initproc->p_nstopchild, 0u);
	}
}

/*
 * A seeded sequence of forks, exits, waits, group changes, stops and continues, and
 * tracer changes. After every step: the process count and the per-user count match the
 * model; each parent's p_nstopchild is its zombies plus its unreported stopped
 * children; every zombie is on zombproc and on its parent's child list.
 */
TEST(ExitTest, SeededWalkKeepsTheCounts)
{
	ExitWorld w;
	uint32_t seed = 0x2204;
	auto rnd = [&seed](uint32_t n) {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 8) % n;
	};
	std::vector<proc *> live;		/* forked, not yet collected */
	std::set<proc *> zombies;
	int model_procs = nprocs;
	auto parents = [&] {
		std::vector<proc *> v{&proc0, initproc};
		for (proc *p : live)
			if (!zombies.count(p))
				v.push_back(p);
		return v;
	};
	const int procs0 = nprocs, uid0 = proccount(0);
	auto check = [&](int step) -> bool {
		if (nprocs != model_procs || proccount(0) != uid0 + (model_procs - procs0)) {
			ADD_FAILURE() << "step " << step << ": nprocs " << nprocs << ", uid count "
			    << proccount(0) << ", model " << model_procs;
			return false;
		}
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
		for (proc *z : zombies)
			if (!on_list(&zombproc, z, &proc::p_list) ||
			    !on_list(&z->p_pptr->p_children, z, &proc::p_sibling)) {
				ADD_FAILURE() << "step " << step << ": zombie " << z->p_pid << " off its lists";
				return false;
			}
		return true;
	};
	for (int step = 0; step < 600; step++) {
		std::vector<proc *> act = parents();
		std::vector<proc *> active;
		for (proc *p : live)
			if (!zombies.count(p) && p->p_stat == SACTIVE)
				active.push_back(p);
		uint32_t what = rnd(13);
		if (live.size() < 4 || (what < 3 && live.size() < 40)) {
			proc *parent = act[rnd((uint32_t)act.size())];
			live.push_back(w.spawn(parent, rnd(4) == 0 ? 30 : SIGCHLD));
			model_procs++;
		} else if (what < 5 && !active.empty()) {
			proc *p = active[rnd((uint32_t)active.size())];
			w.exit_with(p, (int)rnd(256) << 8);
			zombies.insert(p);
		} else if (what < 8) {
			/* Mostly a parent with something to report, sometimes any. */
			std::vector<proc *> ready;
			for (proc *q : live)
				if (q->p_stat == SZOMB || q->p_stat == SSTOP)
					ready.push_back(q->p_pptr);
			proc *pp = !ready.empty() && rnd(4) != 0 ? ready[rnd((uint32_t)ready.size())] :
			    act[rnd((uint32_t)act.size())];
			int opts = WNOHANG | WALLSIG | (rnd(2) ? WUNTRACED : 0);
			std::map<pid_t, proc *> by_pid;
			for (proc *z : zombies)
				by_pid[z->p_pid] = z;
			auto res = w.wait(pp, -1, opts);
			auto it = by_pid.find((pid_t)res.pid);
			/* A traced zombie handed back to its real parent stays on zombproc. */
			if (res.error == 0 && it != by_pid.end() &&
			    !on_list(&zombproc, it->second, &proc::p_list)) {
				zombies.erase(it->second);
				live.erase(std::find(live.begin(), live.end(), it->second));
				model_procs--;
			}
		} else if (what < 9 && !active.empty()) {
			proc *p = active[rnd((uint32_t)active.size())];
			struct sys_setpgid_args a = {0, rnd(2) ? 0 : p->p_pptr->p_pgrp->pg_id};
			(void)procworld::call_as(w.lwp_of(p), sys_setpgid, &a);
		} else if (what < 11 && !live.empty()) {
			/* Stop an active process, or continue a stopped one, as signals would. */
			proc *p = live[rnd((uint32_t)live.size())];
			int s = splhigh();
			if (p->p_stat == SACTIVE) {
				p->p_flag &= ~P_WAITED;
				p->p_stat = SSTOP;
				p->p_xstat = SIGSTOP;
				p->p_pptr->p_nstopchild++;
			} else if (p->p_stat == SSTOP) {
				if (!(p->p_flag & P_WAITED))
					p->p_pptr->p_nstopchild--;
				p->p_stat = SACTIVE;
			}
			splx(s);
		} else if (!active.empty()) {
			/* A tracer takes an untraced process, keeping its real parent. */
			proc *p = active[rnd((uint32_t)active.size())];
			proc *t = act[1 + rnd((uint32_t)act.size() - 1)];
			if (!(p->p_flag & P_TRACED) && t != p && !inferior(t, p)) {
				int s = proclist_lock_write();
				p->p_flag |= P_TRACED;
				p->p_opptr = p->p_pptr;
				p->p_pptr->p_flag |= P_CHTRACED;
				(void)proc_reparent(p, t);
				proclist_unlock_write(s);
			}
		}
		if (!check(step))
			break;
	}
	EXPECT_GT(model_procs, 4);
}

TEST(StartupTest, ProcessOneIsInitAndSleepsUntilReleased)
{
	ForkWorld w;
	start_init_exec = 0;
	fork_init();
	ASSERT_NE(initproc, nullptr);
	EXPECT_EQ(initproc->p_pid, 1);
	EXPECT_EQ(initproc->p_pptr, &proc0);
	EXPECT_EQ(initproc->p_exitsig, SIGCHLD);
	w.settle();
	lwp *l = list_first(&initproc->p_lwps);
	EXPECT_STREQ(initproc->p_comm, "init");
	EXPECT_EQ(l->l_stat, LSSLEEP);
	EXPECT_EQ(l->l_wchan, &start_init_exec);
	EXPECT_STREQ(l->l_wmesg, "initexec");
	EXPECT_EQ(l->l_priority, PWAIT);
	/* Woken while the flag is still clear, it sleeps again. */
	wakeup(&start_init_exec);
	w.settle();
	EXPECT_EQ(l->l_wchan, &start_init_exec);

	nprocs = maxproc;
	try {
		fork_init();
		ADD_FAILURE() << "a refused fork of init returned";
	} catch (const vxhost::Panic &e) {
		EXPECT_EQ(std::string(e.what()), "fork init");
	}
	nprocs = 2;
}

TEST(StartupTest, EveryProcessIsStampedWithTheSetClock)
{
	ForkWorld w;
	proc *a = w.fork(0), *b = w.fork(0);
	w.settle();
	for (proc *p : {&proc0, a, b}) {
		p->p_rtime = {3, 4};
		p->p_stats->pst_start = {1, 1};
	}
	vx::time = {5000, 7};
	mono_time = {2, 0};
	cpu_info_store.spc_runtime = {1, 0};
	stamp_processes();
	const vx::timeval want{5000, 7};
	auto same = [](const vx::timeval &x, const vx::timeval &y) {
		return x.tv_sec == y.tv_sec && x.tv_usec == y.tv_usec;
	};
	EXPECT_TRUE(same(mono_time, want));
	EXPECT_TRUE(same(boottime, want));
	EXPECT_TRUE(same(cpu_info_store.spc_runtime, want));
	for (proc *p : {&proc0, a, b}) {
		EXPECT_TRUE(same(p->p_stats->pst_start, want)) << p->p_pid;
		EXPECT_EQ(p->p_rtime.tv_sec, 0) << p->p_pid;
		EXPECT_EQ(p->p_rtime.tv_usec, 0) << p->p_pid;
	}
}
