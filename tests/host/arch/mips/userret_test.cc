// The user-return sequence: its four hooks in their order, the signal loop guarded by
// the signal-check flag, and the priority reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kern/systm.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/resource.h"
#include "machine/cpu.h"
#include "machine/frame.h"
#include "machine/trap.h"
#include "uvm/uvm_extern.h"

using namespace vx;

namespace {
std::vector<std::string> g_events;
std::vector<int> g_signals;	// what issignal returns, in turn; then 0
// Position in g_signals. It moves on with each signal handed out and is put back only by SetUp, so
// a test that calls userret twice continues the same script.
size_t g_next_signal;
}

namespace vx {
int issignal(struct lwp *)
{
	// Logged before the answer is known, so the closing call that returns 0 appears in the
	// expected lists too.
	g_events.push_back("issignal");
	return g_next_signal < g_signals.size() ? g_signals[g_next_signal++] : 0;
}
void postsig(int sig) { g_events.push_back("postsig " + std::to_string(sig)); }
void sa_unblock_userret(struct lwp *) { g_events.push_back("sa_unblock"); }
void sa_upcall_userret(struct lwp *) { g_events.push_back("sa_upcall"); }
struct uvmexp uvmexp;
void preempt(int more) { g_events.push_back("preempt " + std::to_string(more)); }
void addupc_task(struct proc *, uint32_t pc, uint32_t ticks)
{
	g_events.push_back("addupc " + std::to_string(pc) + " " + std::to_string(ticks));
}
void ktrsysret(struct lwp *, int code, int error, const uint32_t *)
{
	g_events.push_back("ktrsysret " + std::to_string(code) + " " + std::to_string(error));
}
}

namespace {

void hook(struct lwp *, void *arg)
{
	// Dereferences its argument without a check, so p_userret_arg has to point at a live int
	// before userret runs.
	g_events.push_back("hook " + std::to_string(*static_cast<int *>(arg)));
}

struct UserretTest : ::testing::Test {
	struct proc p {};
	struct lwp l {};
	int hook_arg = 42;
	void SetUp() override
	{
		// The process and LWP are built anew with the fixture for each test, but these globals
		// outlive it and would carry events over.
		g_events.clear();
		g_signals.clear();
		g_next_signal = 0;
		l.l_proc = &p;
		// The two priorities differ, so a test can tell whether the reset from 20 to 57 took
		// place.
		l.l_priority = 20;
		l.l_usrpri = 57;
		cpu_info_store.spc_curpriority = 20;
	}
};

TEST_F(UserretTest, NothingPendingOnlyResetsThePriority)
{
	g_signals = { 9 };	// pending, but the flag says nothing may be deliverable
	userret(&l);
	EXPECT_TRUE(g_events.empty());
	EXPECT_EQ(l.l_priority, 57);
	EXPECT_EQ(cpu_info_store.spc_curpriority, 57);
}

TEST_F(UserretTest, PostsEverySignalUntilNoneIsLeft)
{
	p.ps_sigcheck = 1;
	g_signals = { 5, 7 };
	userret(&l);
	// Two signals need three issignal calls: the loop ends only on the 0 that follows the last
	// one.
	EXPECT_EQ(g_events, (std::vector<std::string>{
	    "issignal", "postsig 5", "issignal", "postsig 7", "issignal" }));
}

TEST_F(UserretTest, HooksRunInTheirOrder)
{
	l.l_flag = L_SA_BLOCKING | L_SA_UPCALL;
	p.ps_sigcheck = 1;
	p.p_userret = hook;
	p.p_userret_arg = &hook_arg;
	g_signals = { 3 };
	userret(&l);
	EXPECT_EQ(g_events, (std::vector<std::string>{
	    "sa_unblock", "issignal", "postsig 3", "issignal", "hook 42", "sa_upcall" }));
	EXPECT_EQ(l.l_priority, 57);
}

TEST_F(UserretTest, EachActivationHookOnlyWithItsFlag)
{
	l.l_flag = L_SA_UPCALL;
	userret(&l);
	EXPECT_EQ(g_events, (std::vector<std::string>{ "sa_upcall" }));
	g_events.clear();
	l.l_flag = L_SA_BLOCKING;
	userret(&l);
	EXPECT_EQ(g_events, (std::vector<std::string>{ "sa_unblock" }));
}

struct AstTest : UserretTest {
	struct pstats stats {};
	struct lwp *saved_cur = nullptr;
	void SetUp() override
	{
		UserretTest::SetUp();
		p.p_stats = &stats;
		saved_cur = curlwp;
		// ast is given no LWP and finds it through curlwp. The old pointer is restored in TearDown
		// because l dies with the fixture.
		curlwp = &l;
		want_resched = 0;
		uvmexp.softint = 0;
	}
	void TearDown() override { curlwp = saved_cur; want_resched = 0; }
};

TEST_F(AstTest, ReschedulePendingPreemptsOnceThenReturns)
{
	p.p_md.md_astpending = 1;
	want_resched = 1;
	ast(0);
	EXPECT_EQ(g_events, (std::vector<std::string>{ "preempt 0" }));
	EXPECT_EQ(p.p_md.md_astpending, 0);
	// SetUp zeroes this global counter, so 1 means exactly one AST was counted.
	EXPECT_EQ(uvmexp.softint, 1);
	EXPECT_EQ(l.l_priority, 57);		// the user-return sequence ran
}

TEST_F(AstTest, OwedProfilingTickIsChargedAndCleared)
{
	p.p_md.md_astpending = 1;
	p.p_flag = P_OWEUPC;
	stats.pst_prof.pr_addr = 0x400100;
	stats.pst_prof.pr_ticks = 3;
	ast(0);
	// The address is logged in decimal, hence to_string: 0x400100 appears as 4194560.
	EXPECT_EQ(g_events, (std::vector<std::string>{ "addupc " + std::to_string(0x400100) + " 3" }));
	EXPECT_EQ(stats.pst_prof.pr_ticks, 0u);
	EXPECT_EQ(p.p_flag & P_OWEUPC, 0);
}

TEST_F(AstTest, NothingPostedDoesNothing)
{
	want_resched = 1;
	// md_astpending is still 0 here. The reschedule request alone must not get past that gate, so
	// even the priority stays at 20.
	ast(0);
	EXPECT_TRUE(g_events.empty());
	EXPECT_EQ(uvmexp.softint, 0);
	EXPECT_EQ(l.l_priority, 20);
}

TEST_F(UserretTest, ChildReturnSetsTheForkResultsAndTracesOnlyWhenAsked)
{
	// The record depends on bit 0x4, which is 1 << 2 for the code 2 logged below. Row three has
	// that bit but a further one suppresses the record; row four has only a neighbouring bit.
	const struct { int traceflag; bool record; } rows[] = {
		{ 0, false }, { 0x4, true }, { 0x4 | 0x20000000, false }, { 0x2, false },
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.traceflag);
		g_events.clear();
		struct frame f {};
		// Start values that differ from the expected 0, 1 and 0, so a register that child_return
		// leaves alone is noticed.
		f.f_regs[FRAME_V0] = 99;
		f.f_regs[FRAME_V1] = 98;
		f.f_regs[FRAME_A3] = 1;
		// The frame lives for one round of the loop, so the pointer must be set again in each.
		l.l_md.md_regs = &f;
		l.l_priority = 20;
		p.p_traceflag = r.traceflag;
		child_return(&l);
		EXPECT_EQ(f.f_regs[FRAME_V0], 0u);
		EXPECT_EQ(f.f_regs[FRAME_V1], 1u);
		EXPECT_EQ(f.f_regs[FRAME_A3], 0u);
		EXPECT_EQ(l.l_priority, 57);
		if (r.record)
			EXPECT_EQ(g_events, (std::vector<std::string>{ "ktrsysret 2 0" }));
		else
			EXPECT_TRUE(g_events.empty());
	}
}

} // namespace
