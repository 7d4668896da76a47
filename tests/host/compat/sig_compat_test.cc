// The old signal calls: the 32-bit mask and the old records through their handlers, over
// the real signal code.
#include <gtest/gtest.h>

#include <cstring>

#include "sig_world.h"
#include "machine/host.h"
#include "machine/standin_sig.h"

#include "compat/sys/signal.h"
#include "kern/lwp.h"
#include "kern/signal.h"

using namespace vx;
using namespace sigworld;

namespace {

// Runs each old signal call on an argument record built in the test and checks the outcome from
// the other side: through the current calls sigprocmask1 and sigaction1, or directly in the
// process's signal fields. The fixture swaps the global process table for a small one of its own,
// so that sends to a process group find the world's processes, and puts the old table back
// afterwards. A change of handler or mask is read back the current way before the old call reports
// it, which separates an error in storing from one in converting back. Tests that leave a handler,
// mask or pending signal behind reset it at their end.
SIGWORLD_NAMES;

class OldSignals : public ::testing::Test {
protected:
	SigWorld sw;
	proc *me = sw.w.p();
	register_t rv[2] = {};
	struct pid_table tbl[64] = {};
	struct pid_table *saved_tbl = pid_table;
	u_int saved_mask = pid_tbl_mask;

	void SetUp() override
	{
		vxhost::sig_reset();
		// The table and its mask have to change together: the mask is the slot count less one, 64
		// - 1 = 63, and a larger mask left in place would index past the end of tbl.
		pid_table = tbl;
		pid_tbl_mask = 63;
		for (proc *p : {me, sw.q->p(), sw.parent->p()})
			tbl[p->p_pid & 63].pt_slot = reinterpret_cast<uintptr_t>(p);
		// Slot 40 holds the group, so the refusals for group 40 in the killpg test cannot be
		// blamed on a group that does not exist.
		tbl[40].pt_pgrp = &sw.pg;
		(void)sw.runnable();	/* q has an LWP to post to */
	}
	void TearDown() override
	{
		// tbl is a member of the fixture, so the global must stop pointing at it before the
		// fixture is destroyed.
		pid_table = saved_tbl;
		pid_tbl_mask = saved_mask;
	}
};

/* A caught signal is blocked while its handler runs: its own bit joins the mask. */
constexpr uint32_t self_bit(int n) { return 1u << (n - 1); }

TEST_F(OldSignals, TheMaskCallsAnswerTheOldLow32Bits)
{
	/* 5 and 40 blocked the current way: an old program sees only 5. */
	sigset_t cur = set_of({5, 40}), none{};
	ASSERT_EQ(sigprocmask1(me, SIG_SETMASK, &cur, nullptr), 0);
	// Signal n is bit n - 1, so 0x2 adds signal 2. The call answers with the mask from before the
	// change: signal 5 alone, 1 << 4 = 0x10, with 40 lost because it lies in the second word.
	struct compat_13_sys_sigprocmask_args a = {SIG_BLOCK, 0x2};
	ASSERT_EQ(compat_13_sys_sigprocmask(curlwp, &a, rv), 0);
	EXPECT_EQ((uint32_t)rv[0], 0x10u);
	sigset_t now;
	// Without a new set the call changes nothing and just reports the current mask.
	ASSERT_EQ(sigprocmask1(me, SIG_BLOCK, nullptr, &now), 0);
	EXPECT_TRUE(sigismember(&now, 2));
	EXPECT_TRUE(sigismember(&now, 40)) << "blocking keeps the high signals";

	struct compat_43_sys_sigblock_args b = {0x100};	/* signal 9 cannot be blocked */
	ASSERT_EQ(compat_43_sys_sigblock(curlwp, &b, rv), 0);
	EXPECT_EQ((uint32_t)rv[0], 0x12u);
	// The mask returned here is again 0x12, signals 5 and 2, which shows that the 0x100 asked for
	// above never entered it. The new mask 0x8 is signal 4 alone.
	struct compat_43_sys_sigsetmask_args s = {0x8};
	ASSERT_EQ(compat_43_sys_sigsetmask(curlwp, &s, rv), 0);
	EXPECT_EQ((uint32_t)rv[0], 0x12u);
	ASSERT_EQ(sigprocmask1(me, SIG_BLOCK, nullptr, &now), 0);
	EXPECT_EQ(now.__bits[0], 0x8u);
	EXPECT_EQ(now.__bits[1], 0u) << "setting the old mask clears the high signals";
	// 7 is none of the block, unblock and set operations, so the call must refuse it.
	struct compat_13_sys_sigprocmask_args bad = {7, 0};
	EXPECT_EQ(compat_13_sys_sigprocmask(curlwp, &bad, rv), EINVAL);
	ASSERT_EQ(sigprocmask1(me, SIG_SETMASK, &none, nullptr), 0);
}

TEST_F(OldSignals, PendingShowsTheLowWord)
{
	sigaddset(&me->ps_siglist, 3);
	// Signal 33 is bit 0 of the second word. If the words were folded together the answer would be
	// 0x5 instead of signal 3's 0x4.
	sigaddset(&me->ps_siglist, 33);
	// A value the call cannot return here, so an unwritten result would be noticed.
	rv[0] = -1;
	ASSERT_EQ(compat_13_sys_sigpending(curlwp, nullptr, rv), 0);
	EXPECT_EQ((uint32_t)rv[0], 0x4u);
	sigemptyset(&me->ps_siglist);
}

TEST_F(OldSignals, SigvecInvertsTheInterruptFlag)
{
	auto *usv = vxhost::user_new<vx::sigvec>();
	auto *uold = vxhost::user_new<vx::sigvec>();
	*usv = {HANDLER, 0x8000, 0};
	// A zero address means that record is absent: this call sets without reading back, and the
	// later one with the addresses swapped reads without setting.
	struct compat_43_sys_sigvec_args a = {SIGUSR1, vxhost::uaddr(usv), 0};
	ASSERT_EQ(compat_43_sys_sigvec(curlwp, &a, rv), 0);
	struct sigaction cur{};
	ASSERT_EQ(sigaction1(me, SIGUSR1, nullptr, &cur, 0, 0), 0);
	EXPECT_EQ(cur.sa_handler, HANDLER);
	EXPECT_EQ(cur.sa_flags, SA_RESTART) << "old flags 0: calls restart";
	EXPECT_EQ(cur.sa_mask.__bits[0], 0x8000u | self_bit(SIGUSR1));
	EXPECT_EQ(cur.sa_mask.__bits[1] | cur.sa_mask.__bits[2] | cur.sa_mask.__bits[3], 0u);
	struct compat_43_sys_sigvec_args g = {SIGUSR1, 0, vxhost::uaddr(uold)};
	ASSERT_EQ(compat_43_sys_sigvec(curlwp, &g, rv), 0);
	EXPECT_EQ(uold->sv_flags, 0);
	EXPECT_EQ(uold->sv_mask, 0x8000u | self_bit(SIGUSR1));
	EXPECT_EQ(uold->sv_handler, HANDLER);
	/* The interrupt flag: no restart. Both records at once hand back the previous one. */
	*usv = {HANDLER, 0, 0x2};
	// The old record must show flags 0, from the restarting action installed first, and not the
	// 0x2 being installed by this same call.
	struct compat_43_sys_sigvec_args both = {SIGUSR1, vxhost::uaddr(usv), vxhost::uaddr(uold)};
	ASSERT_EQ(compat_43_sys_sigvec(curlwp, &both, rv), 0);
	EXPECT_EQ(uold->sv_flags, 0);
	ASSERT_EQ(sigaction1(me, SIGUSR1, nullptr, &cur, 0, 0), 0);
	EXPECT_EQ(cur.sa_flags & SA_RESTART, 0);
	/* A record that cannot be read: its error, nothing installed. */
	vxhost::set_user_fault(usv, usv + 1);
	*usv = {0x1234, 0, 0};
	// The record now holds handler 0x1234 behind the fault. Finding HANDLER still installed
	// afterwards proves that the failed copy stopped the call before it changed the action.
	EXPECT_EQ(compat_43_sys_sigvec(curlwp, &a, rv), EFAULT);
	vxhost::clear_user_fault();
	ASSERT_EQ(sigaction1(me, SIGUSR1, nullptr, &cur, 0, 0), 0);
	EXPECT_EQ(cur.sa_handler, HANDLER);
	/* Errors of the service come back, with nothing copied out. */
	uold->sv_handler = 7;
	// The new record is readable again, so EINVAL comes from SIGKILL itself, whose action cannot
	// be changed. The 7 put in the old record is a marker that any copy out would overwrite.
	struct compat_43_sys_sigvec_args kill9 = {SIGKILL, vxhost::uaddr(usv), vxhost::uaddr(uold)};
	EXPECT_EQ(compat_43_sys_sigvec(curlwp, &kill9, rv), EINVAL);
	EXPECT_EQ(uold->sv_handler, 7u);
	SigWorld::set_handler(me, SIGUSR1, SIG_DFL);
}

TEST_F(OldSignals, SigactionThirteenRoundTrip)
{
	auto *unew = vxhost::user_new<struct sigaction13>();
	auto *uold = vxhost::user_new<struct sigaction13>();
	*unew = {HANDLER, 0x80000001u, SA_RESTART};
	// The mask 0x80000001 holds signals 1 and 32, both ends of the one word the old record has, so
	// a shift by one in either direction would lose a signal.
	struct compat_13_sys_sigaction_args a = {SIGUSR2, vxhost::uaddr(unew), vxhost::uaddr(uold)};
	ASSERT_EQ(compat_13_sys_sigaction(curlwp, &a, rv), 0);
	EXPECT_EQ(uold->osa_handler, (uint32_t)SIG_DFL);
	struct sigaction cur{};
	ASSERT_EQ(sigaction1(me, SIGUSR2, nullptr, &cur, 0, 0), 0);
	EXPECT_EQ(cur.sa_mask.__bits[0], 0x80000001u | self_bit(SIGUSR2));
	EXPECT_EQ(cur.sa_flags, SA_RESTART);
	/* A mask set the current way loses its high signals on the way out. */
	sigaddset(&cur.sa_mask, 50);
	ASSERT_EQ(sigaction1(me, SIGUSR2, &cur, nullptr, 0, 0), 0);
	struct compat_13_sys_sigaction_args g = {SIGUSR2, 0, vxhost::uaddr(uold)};
	ASSERT_EQ(compat_13_sys_sigaction(curlwp, &g, rv), 0);
	EXPECT_EQ(uold->osa_handler, HANDLER);
	EXPECT_EQ(uold->osa_mask, 0x80000001u | self_bit(SIGUSR2));
	EXPECT_EQ(uold->osa_flags, SA_RESTART);
	SigWorld::set_handler(me, SIGUSR2, SIG_DFL);
}

TEST_F(OldSignals, SignalStacks)
{
	/* The 8-byte record installs 40960 bytes; on-stack reads back as 1 while on it. */
	auto *uss = vxhost::user_new<vx::sigstack>();
	auto *uold = vxhost::user_new<vx::sigstack>();
	*uss = {0x7f000000u, 0};
	struct compat_43_sys_sigstack_args a = {vxhost::uaddr(uss), 0};
	ASSERT_EQ(compat_43_sys_sigstack(curlwp, &a, rv), 0);
	EXPECT_EQ(me->ps_sigstk.ss_sp, 0x7f000000u);
	EXPECT_EQ(me->ps_sigstk.ss_size, 40960u);
	EXPECT_EQ(me->ps_sigstk.ss_flags, 0);
	me->ps_sigstk.ss_flags |= SS_ONSTACK;	/* as delivery onto it leaves it */
	struct compat_43_sys_sigstack_args g = {0, vxhost::uaddr(uold)};
	ASSERT_EQ(compat_43_sys_sigstack(curlwp, &g, rv), 0);
	EXPECT_EQ(uold->ss_sp, 0x7f000000u);
	EXPECT_EQ(uold->ss_onstack, 1);
	// Clearing the flag gives the second read its 0 and also takes the process off the stack
	// before the calls below replace it.
	me->ps_sigstk.ss_flags = 0;
	ASSERT_EQ(compat_43_sys_sigstack(curlwp, &g, rv), 0);
	EXPECT_EQ(uold->ss_onstack, 0);

	/* The 12-byte record: base, size and flags both ways; the service's checks hold. */
	auto *u13 = vxhost::user_new<struct sigaltstack13>();
	auto *o13 = vxhost::user_new<struct sigaltstack13>();
	*u13 = {0x7e000000u, 16384, 0};
	// These arguments serve three calls, and the old record receives the stack in force before a
	// successful one. The 4096-byte request fails as too small and changes nothing, so the final
	// disabling call still reports 16384.
	struct compat_13_sys_sigaltstack_args b = {vxhost::uaddr(u13), vxhost::uaddr(o13)};
	ASSERT_EQ(compat_13_sys_sigaltstack(curlwp, &b, rv), 0);
	EXPECT_EQ(o13->ss_sp, 0x7f000000u);
	EXPECT_EQ(o13->ss_size, 40960);
	EXPECT_EQ(me->ps_sigstk.ss_size, 16384u);
	*u13 = {0x7e000000u, 4096, 0};
	EXPECT_EQ(compat_13_sys_sigaltstack(curlwp, &b, rv), ENOMEM);
	*u13 = {0, 0, SS_DISABLE};
	ASSERT_EQ(compat_13_sys_sigaltstack(curlwp, &b, rv), 0);
	EXPECT_EQ(o13->ss_size, 16384);
	EXPECT_EQ(me->ps_sigstk.ss_flags, SS_DISABLE);
}

TEST_F(OldSignals, KillpgChecksTheNumberUnsigned)
{
	// As an unsigned number -1 becomes very large, so a single upper bound rejects it together
	// with 64 and 1000.
	struct compat_43_sys_killpg_args bad[] = {{40, 64}, {40, -1}, {0, 1000}};
	for (auto &a : bad)
		EXPECT_EQ(compat_43_sys_killpg(curlwp, &a, rv), EINVAL) << a.signum;
	/* Group 0 is the caller's own; the information names the sender. */
	SigWorld::catch_sig(sw.q->p(), SIGUSR1, SA_SIGINFO);
	struct compat_43_sys_killpg_args own = {0, SIGUSR1};
	ASSERT_EQ(compat_43_sys_killpg(curlwp, &own, rv), 0);
	EXPECT_TRUE(sigismember(&sw.q->p()->ps_siglist, SIGUSR1));
	EXPECT_TRUE(sigismember(&me->ps_siglist, SIGUSR1));
	// Taking the queued information hands the record to the test, which therefore has to return it
	// to the pool below.
	ksiginfo *k = ksiginfo_take(sw.q->p(), SIGUSR1);
	ASSERT_NE(k, nullptr);
	EXPECT_EQ(k->ksi_info.ksi_code, SI_USER);
	EXPECT_EQ(k->ksi_info.ksi_reason.sender.pid, 30);
	pool_put(&ksiginfo_pool, k);
	for (proc *p : {me, sw.q->p(), sw.parent->p()})
		sigemptyset(&p->ps_siglist);
	// 77 & 63 = 13, a slot where the fixture puts no group.
	struct compat_43_sys_killpg_args none = {77, SIGUSR1};
	EXPECT_EQ(compat_43_sys_killpg(curlwp, &none, rv), ESRCH);
	SigWorld::set_handler(sw.q->p(), SIGUSR1, SIG_DFL);
}

} // namespace
