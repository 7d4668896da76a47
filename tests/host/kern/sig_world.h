/*
 * Processes for the signal tests, on the real scheduler with host LWPs: a target process q
 * (pid 50, uid 100) with its parent (pid 40) and group, both with signal actions set up as
 * siginit leaves them; the parent takes SIGCHLD with SA_SIGINFO so that the information of
 * every SIGCHLD it is sent stays queued for the test to read. The test body runs as the
 * world's main LWP (pid 30). Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_KERN_SIG_WORLD_H_
#define _TESTS_HOST_KERN_SIG_WORLD_H_

#include <memory>

#include "sched_world.h"

#include "kern/errno.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/sysent.h"

/* The host C library's macro; these tests use the kernel's action record. */
#undef sa_handler

/* The kernel's names over the host C library's, for a test's own namespace. */
#define SIGWORLD_NAMES							\
	using vx::sigset_t; using vx::stack_t; using vx::sigaction;	\
	using vx::ucontext_t; using vx::mcontext_t;			\
	using vx::CLD_STOPPED; using vx::CLD_CONTINUED; using vx::SI_USER

namespace sigworld {

using namespace vx;
SIGWORLD_NAMES;

constexpr uint32_t HANDLER = 0x00400100;
constexpr uintptr_t SLEEP_CHAN = 0x5000;

inline sigset_t
set_of(std::initializer_list<int> sigs)
{
	sigset_t s{};
	for (int n : sigs)
		sigaddset(&s, n);
	return s;
}

struct Member {
	schedworld::Proc rec;
	sigacts acts{};
	proc *p() { return &rec.p; }
	explicit Member(pid_t pid, uint32_t uid) : rec(uid)
	{
		rec.p.p_pid = pid;
		rec.p.p_sigacts = &acts;
		rec.pc.p_ruid = uid;
		tailq_init(&rec.p.ps_siginfo);
		siginit(&rec.p);
	}
};

struct SigWorld {
	schedworld::World w;
	session sess{};
	pgrp pg{};
	emul em{};
	std::unique_ptr<Member> parent, q, self;

	SigWorld()
	{
		static bool pools_ready;
		if (!pools_ready) {
			link_pool_init();
			signal_init();
			pools_ready = true;
		}
		sess.s_sid = 40;
		pg.pg_session = &sess;
		pg.pg_id = 40;
		pg.pg_jobc = 1;
		list_init(&pg.pg_members);
		em = emul_vorlix;
		parent = std::make_unique<Member>(40, 100);
		q = std::make_unique<Member>(50, 100);
		for (Member *m : {parent.get(), q.get()}) {
			m->p()->p_pgrp = &pg;
			m->p()->p_emul = &em;
			list_insert_head(&pg.pg_members, m->p(), &proc::p_pglist);
		}
		q->p()->p_pptr = parent->p();
		parent->p()->p_pptr = parent->p();
		/* Counted as running, so that a post to it is only recorded. */
		parent->p()->p_nrlwps = 1;
		catch_sig(parent->p(), SIGCHLD, SA_SIGINFO);

		/* The main LWP's process: the sender, and the receiver of delivery tests. */
		proc *me = w.p();
		me->p_pid = 30;
		me->p_sigacts = &self_acts;
		tailq_init(&me->ps_siginfo);
		siginit(me);
		me->p_pgrp = &pg;
		me->p_emul = &em;
		me->p_pptr = parent->p();
		w.proc_->pc.p_ruid = 100;
		list_insert_head(&pg.pg_members, me, &proc::p_pglist);
	}
	~SigWorld()
	{
		for (proc *p : {parent->p(), q->p(), w.p()}) {
			ksiginfo_drain(p, nullptr);
			list_remove(p, &proc::p_pglist);
		}
	}
	sigacts self_acts{};

	/* A handler for n with flags (0x2 | flags), as sigaction sets it. */
	static void catch_sig(proc *p, int n, int flags = 0, uint32_t handler = HANDLER)
	{
		struct sigaction sa{};
		sa.sa_handler = handler;
		sa.sa_flags = SA_RESTART | flags;
		ASSERT_EQ(sigaction1(p, n, &sa, nullptr, 0, 0), 0);
	}
	static void set_handler(proc *p, int n, uint32_t handler)
	{
		struct sigaction sa{};
		sa.sa_handler = handler;
		ASSERT_EQ(sigaction1(p, n, &sa, nullptr, 0, 0), 0);
	}

	/* An LWP of q asleep interruptibly at priority pri on SLEEP_CHAN. */
	lwp *sleeper(int pri = PUSER + 10, proc *on = nullptr)
	{
		lwp *l = w.spawn([pri] {
			(void)tsleep(reinterpret_cast<void *>(SLEEP_CHAN), pri | PCATCH, "sigt", 0);
			schedworld::park();
		}, PUSER, on != nullptr ? on : q->p());
		w.settle();
		return l;
	}
	/* An LWP of q made runnable but not yet run. */
	lwp *runnable() { return w.spawn([] { schedworld::park(); }, PUSER, q->p()); }
	/* An LWP of q that has suspended itself. */
	lwp *suspended()
	{
		lwp *l = w.spawn([] { schedworld::park(); }, PUSER, q->p());
		w.settle();
		return l;
	}

	/* The SIGCHLD codes the parent has been sent, in order (each taken once). */
	int take_chld_code()
	{
		ksiginfo *k = ksiginfo_take(parent->p(), SIGCHLD);
		if (k == nullptr)
			return -1;
		int code = k->ksi_info.ksi_code;
		pool_put(&ksiginfo_pool, k);
		return code;
	}
};

} // namespace sigworld

#endif
