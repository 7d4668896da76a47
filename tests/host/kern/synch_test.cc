// The scheduler on real host LWPs: sleeping and waking, time-outs, signals and
// cancellation, the run queues against a model, priorities, the clock hooks, switching
// and the CPU limit.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

#include "machine/host.h"
#include "machine/standin_proc.h"
#include "machine/standin_switch.h"
#include "sched_world.h"

#include "kern/errno.h"
#include "kern/signal.h"
#include "kern/uio.h"

using namespace vx;
using schedworld::World;

namespace {

struct clockframe kernel_frame{0x80001000, 0xff01};
struct clockframe user_frame{0x00400000, 0xff11};

void
clock_tick(struct clockframe *f = &kernel_frame)
{
	int s = splhigh();
	hardclock(f);
	splx(s);
}

/* Two channels 1 byte apart: the same queue. */
alignas(256) char chans[512];

int done_chan;

std::string
panic_of(const std::function<void()> &fn)
{
	try {
		fn();
	} catch (const vxhost::Panic &e) {
		return e.what();
	}
	return "";
}

} // namespace

TEST(SleepTest, ChannelsSharingAQueueWakeOnlyTheirOwn)
{
	World w;
	void *c1 = &chans[0], *c2 = &chans[1];
	ASSERT_EQ(slpque_of(c1), slpque_of(c2));
	int r1 = -1, r2 = -1;
	lwp *a = w.spawn([&] { r1 = tsleep(c1, PWAIT, "c1", 0); });
	lwp *b = w.spawn([&] { r2 = tsleep(c2, PWAIT, "c2", 0); });
	w.settle();
	EXPECT_EQ(a->l_stat, LSSLEEP);
	EXPECT_EQ(b->l_stat, LSSLEEP);
	EXPECT_EQ(w.p()->p_nrlwps, 1);
	wakeup(c1);
	w.settle();
	EXPECT_EQ(r1, 0);
	EXPECT_EQ(r2, -1);
	EXPECT_EQ(b->l_stat, LSSLEEP);
	EXPECT_EQ(b->l_wchan, c2);
	EXPECT_EQ(slpque_of(c1)->sq_head, b);
	wakeup(c2);
	w.settle();
	EXPECT_EQ(r2, 0);
	EXPECT_EQ(slpque_of(c1)->sq_head, nullptr);
}

TEST(SleepTest, WakeupOneTakesTheBestSleeper)
{
	struct Sleeper { int pri; bool stopped; };
	const struct { std::vector<Sleeper> s; int woken; } cases[] = {
		{{{40, false}, {30, false}, {30, false}}, 1},	/* smallest, first come */
		{{{30, false}, {30, false}}, 0},
		{{{20, true}, {40, false}}, 1},			/* a sleeper before a stopped one */
		{{{25, true}, {20, true}}, 1},			/* only stopped: unlinked, stays stopped */
	};
	for (const auto &tc : cases) {
		World w;
		void *c = &chans[0];
		std::vector<lwp *> ls;
		std::vector<int> res(tc.s.size(), -1);
		for (size_t i = 0; i < tc.s.size(); i++)
			ls.push_back(w.spawn([&, i] { res[i] = tsleep(c, tc.s[i].pri, "one", 0); }));
		w.settle();
		for (size_t i = 0; i < tc.s.size(); i++)
			if (tc.s[i].stopped)
				ls[i]->l_stat = LSSTOP;
		wakeup_one(c);
		for (size_t i = 0; i < tc.s.size(); i++) {
			bool woken = (int)i == tc.woken;
			EXPECT_EQ(ls[i]->l_wchan == nullptr, woken) << i;
			if (woken)
				EXPECT_EQ(ls[i]->l_stat, tc.s[i].stopped ? LSSTOP : LSRUN);
		}
		w.settle();
		for (size_t i = 0; i < tc.s.size(); i++)
			EXPECT_EQ(res[i], (int)i == tc.woken && !tc.s[i].stopped ? 0 : -1) << i;
	}
}

TEST(SleepTest, TimeOuts)
{
	/* Times out after exactly its ticks. */
	{
		World w;
		int r = -1, dt = -1;
		w.spawn([&] {
			int t0 = hardclock_ticks;
			r = tsleep(&chans[0], PWAIT, "timo", 5);
			dt = hardclock_ticks - t0;
			wakeup(&done_chan);
		});
		EXPECT_EQ(tsleep(&done_chan, PWAIT, "done", 0), 0);
		EXPECT_EQ(r, EWOULDBLOCK);
		EXPECT_EQ(dt, 5);
	}
	/* Woken first: the callout is stopped and the sleep succeeds. */
	{
		World w;
		int r = -1;
		lwp *l = w.spawn([&] { r = tsleep(&chans[0], PWAIT, "timo", 50); });
		w.settle();
		clock_tick();
		clock_tick();
		wakeup(&chans[0]);
		w.settle();
		EXPECT_EQ(r, 0);
		EXPECT_FALSE(callout_pending(&l->l_tsleep_ch));
		EXPECT_EQ(l->l_flag & L_TIMEOUT, 0);
	}
	/* The time-out fires after the wake, before the sleeper runs: still success. */
	{
		World w;
		int r = -1;
		lwp *l = w.spawn([&] { r = tsleep(&chans[0], PWAIT, "timo", 5); });
		w.settle();
		wakeup(&chans[0]);
		for (int i = 0; i < 10; i++)
			clock_tick();
		EXPECT_EQ(l->l_stat, LSRUN);
		w.settle();
		EXPECT_EQ(r, 0);
		EXPECT_EQ(l->l_flag & L_TIMEOUT, 0);
	}
}

TEST(SleepTest, CaughtSignalPendingReturnsWithoutSwitching)
{
	for (bool restart : {false, true}) {
		World w;
		w.p()->ps_sigcheck = 1;
		vxhost::sched_neighbours().signal = 15;
		vxhost::sched_neighbours().restart = restart;
		EXPECT_EQ(tsleep(&chans[0], PWAIT | PCATCH, "sig", 10), restart ? ERESTART : EINTR);
		EXPECT_EQ(vxhost::switches(), 0);
		EXPECT_EQ(w.main.l_stat, LSONPROC);
		EXPECT_EQ(w.main.l_wchan, nullptr);
		EXPECT_EQ(slpque_of(&chans[0])->sq_head, nullptr);
		EXPECT_FALSE(callout_pending(&w.main.l_tsleep_ch));
		EXPECT_EQ(w.main.l_flag & L_SINTR, 0);
	}
	/* Without PCATCH nobody asks for signals. */
	World w;
	w.p()->ps_sigcheck = 1;
	vxhost::sched_neighbours().signal = 15;
	int r = -1;
	w.spawn([&] { r = tsleep(&chans[0], PWAIT, "nosig", 0); });
	w.settle();
	wakeup(&chans[0]);
	w.settle();
	EXPECT_EQ(r, 0);
	EXPECT_EQ(vxhost::sched_neighbours().issignal_calls, 0);
}

TEST(SleepTest, CancelledInterruptibleSleepReturnsEintr)
{
	World w;
	int r = -1;
	lwp *l = w.spawn([&] { r = tsleep(&chans[0], PWAIT | PCATCH, "cancel", 0); });
	w.settle();
	EXPECT_NE(l->l_flag & L_SINTR, 0);
	int s = splhigh();
	l->l_flag |= L_CANCELLED;
	setrunnable(l);
	splx(s);
	w.settle();
	EXPECT_EQ(r, EINTR);
	EXPECT_EQ(l->l_flag & (L_CANCELLED | L_SINTR), 0);
}

TEST(SleepTest, StoppedOrSuspendedSleeperLosesItsChannelOnly)
{
	for (int state : {LSSTOP, LSSUSPENDED}) {
		World w;
		int r = -1;
		lwp *l = w.spawn([&] { r = tsleep(&chans[0], PWAIT, "stop", 0); });
		w.settle();
		l->l_stat = state;
		wakeup(&chans[0]);
		EXPECT_EQ(l->l_wchan, nullptr);
		EXPECT_EQ(l->l_stat, state);
		EXPECT_EQ(sched_whichqs, 0u);
		EXPECT_EQ(slpque_of(&chans[0])->sq_head, nullptr);
		int s = splhigh();
		setrunnable(l);
		splx(s);
		w.settle();
		EXPECT_EQ(r, 0);
	}
}

TEST(SleepTest, ExitingMultiLwpProcess)
{
	const struct { int flags; int expect; } cases[] = {
		{PCATCH, EINTR},
		{PCATCH | PNOEXITERR, 0},
	};
	for (const auto &tc : cases) {
		World w;
		w.p()->p_flag |= P_WEXIT;
		w.p()->p_nlwps = 2;
		EXPECT_EQ(tsleep(&chans[0], PWAIT | tc.flags, "exit", 0), tc.expect);
		EXPECT_EQ(vxhost::switches(), 0);
		EXPECT_EQ(w.main.l_wchan, nullptr);
	}
}

TEST(SleepTest, ColdSleepReturnsAtOnce)
{
	World w;
	cold = 1;
	EXPECT_EQ(tsleep(&chans[0], PWAIT, "cold", 0), 0);
	EXPECT_EQ(w.main.l_wchan, nullptr);
	EXPECT_EQ(vxhost::switches(), 0);
}

TEST(SleepTest, Panics)
{
	World w;
	EXPECT_EQ(panic_of([] { (void)tsleep(nullptr, PWAIT, "null", 0); }), "ltsleep: ident == NULL");
	(void)spl0();
	w.main.l_stat = LSRUN;
	EXPECT_EQ(panic_of([] { (void)tsleep(&chans[0], PWAIT, "x", 0); }), "ltsleep: l_stat 2 != LSONPROC");
	(void)spl0();
	w.main.l_stat = LSONPROC;
	lwp bad{};
	bad.l_stat = LSRUN;
	std::string m = panic_of([&] { setrunnable(&bad); });
	EXPECT_EQ(m.rfind("setrunnable: lwp ", 0), 0u) << m;
	EXPECT_NE(m.find(" state was 2"), std::string::npos) << m;
}
