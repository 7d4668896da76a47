// The life of an activation process through exit1 itself: the spares of its virtual
// processor set going and exiting, and every record of the activations freed when the
// process is collected.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exit_world.h"

#include "kern/errno.h"
#include "kern/pool.h"
#include "kern/savar.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/wait.h"
#include "machine/frame.h"

namespace vx {
/* The machine's floating-point and sequence hooks the context code calls. */
struct lwp *fpcurlwp;
void savefpregs(struct lwp *) {}
void *ras_lookup(struct proc *, void *) { return (void *)-1; }
/* Nothing here returns to user mode through the machine's path. */
void userret(struct lwp *) { panic("userret"); }
} // namespace vx

using namespace vx;
using namespace forkworld;

namespace {

struct PoolCounts {
	unsigned sa, vp, stack, upcall, lwps;
	static PoolCounts now()
	{
		return {sadata_pool.pr_nout, savp_pool.pr_nout, sastack_pool.pr_nout,
		    saupcall_pool.pr_nout, lwp_pool.pr_nout};
	}
	bool operator==(const PoolCounts &) const = default;
};

std::ostream &
operator<<(std::ostream &os, const PoolCounts &c)
{
	return os << "sadata " << c.sa << " vp " << c.vp << " stacks " << c.stack << " upcalls "
		  << c.upcall << " lwps " << c.lwps;
}

std::vector<lwpid_t> g_spares_ran;

/*
 * Before the world's first fork: process 0's signal actions as main sets them up, and
 * the children's first code wrapped so that a spare LWP (any but the first) goes to user
 * mode, where exit's hook ends it.
 */
void
before_first_fork()
{
	static bool ready;
	if (!ready) {
		signal_init();
		ready = true;
	}
	proc0.p_sigacts = &sigacts0;
	siginit(&proc0);
	g_spares_ran.clear();
	auto entry = std::make_shared<std::function<void(void *)>>(vxhost::child_entry);
	vxhost::child_entry = [entry](void *arg) {
		struct lwp *l = curlwp;
		if (l->l_lid == 1)
			(*entry)(arg);
		g_spares_ran.push_back(l->l_lid);
		struct proc *q = l->l_proc;
		if (q->p_userret != nullptr)
			(*q->p_userret)(l, q->p_userret_arg);
		panic("a spare still running after the user-return hook");
	};
}

TEST(SaLife, ExitSetsTheSparesGoingAndTheReapFreesTheActivations)
{
	ExitWorld w(before_first_fork);
	proc *p = w.spawn(&proc0);
	const pid_t pid = p->p_pid;
	const PoolCounts before = PoolCounts::now();
	frame f{};
	std::string log;
	w.go(p, [&] {
		struct lwp *l = curlwp;
		l->l_md.md_regs = &f;
		f.f_regs[FRAME_SP] = vxhost::uaddr(vxhost::user_low(1024)) + 1024;
		register_t rv[2];
		sys_sa_register_args ra{0x400100, 0, 0, 0};
		ASSERT_EQ(sysent[330].sy_call(l, &ra, rv), 0);
		auto *st = static_cast<vx::stack_t *>(vxhost::user_low(2 * sizeof(vx::stack_t)));
		auto *mem = static_cast<uint8_t *>(vxhost::user_low(2 * 1024));
		for (int i = 0; i < 2; i++)
			st[i] = {vxhost::uaddr(mem) + (uint32_t)i * 1024, 1024, 0};
		sys_sa_stacks_args sa{2, vxhost::uaddr(st)};
		ASSERT_EQ(sysent[331].sy_call(l, &sa, rv), 0);
		/* The new-process upcall stays queued: the process exits before delivery. */
		ASSERT_EQ(sysent[332].sy_call(l, nullptr, rv), 0);
		ASSERT_NE(p->p_flag & P_SA, 0);
		ASSERT_EQ(sa_cachelwp_create(l), 0);	/* a second spare */
		ASSERT_EQ(l->l_savp->savp_ncached, 2);
		EXPECT_EQ(p->p_nlwps, 1) << "spares are off the process's list";
		debug_exit = 1;
		vxhost::console_clear();
		sys_exit_args a{7};
		(void)sys_exit(l, &a, nullptr);
	});
	log = vxhost::console();
	debug_exit = 0;

	ASSERT_EQ(p->p_stat, SZOMB);
	EXPECT_EQ(p->p_nlwps, 0);
	EXPECT_TRUE(list_empty(&p->p_lwps));
	EXPECT_EQ(g_spares_ran, (std::vector<lwpid_t>{3, 2})) << "each spare ran, the newest first";
	const std::string line = "exit_lwps: Making cached LWPs of " + std::to_string(pid) +
	    " on VP 0 runnable: 3 2 \n";
	EXPECT_NE(log.find(line), std::string::npos) << log;
	ASSERT_NE(p->p_sa, nullptr) << "kept until the process is collected";
	EXPECT_EQ(p->p_sa->sa_vps->savp_lwpcache, nullptr);
	EXPECT_EQ(p->p_sa->sa_vps->savp_ncached, 0);

	auto res = w.wait(initproc, pid, WNOHANG);
	EXPECT_EQ(res.pid, pid);
	EXPECT_EQ(res.status, 0x700);
	/* The record, its VP, both stacks, the undelivered upcall and the three LWPs: gone. */
	PoolCounts want = before;
	want.lwps--;	/* the process's own LWP, counted before it registered */
	EXPECT_EQ(PoolCounts::now(), want);
}

} // namespace
