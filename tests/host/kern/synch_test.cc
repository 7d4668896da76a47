// The scheduler on real host LWPs: sleeping and waking, time-outs, signals and
// cancellation, the run queues against a model, priorities, the clock hooks, switching
// and the CPU limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>

#include "machine/host.h"
#include "machine/standin_proc.h"
#include "machine/standin_switch.h"
#include "sched_world.h"

#include "kern/ktrace.h"
#include "kern/errno.h"
#include "kern/signal.h"
#include "kern/uio.h"

using namespace vx;
using schedworld::World;

namespace {

// Drives the scheduler with simulated clock interrupts and real switches between LWPs. A World
// supplies the current process and its main LWP. Tests spawn further LWPs, call settle so that
// they run until they sleep, then wake, stop or cancel them and settle again before reading
// results. Ticks come from clock_tick, from direct statclock calls, or pass while the LWPs sleep.
// Signals, tracing and the load meter are replaced by counters and settings in sched_neighbours.
// The run queues, curlwp and the CPU record are global, so tests that queue their own LWPs must
// unhook them before those go out of scope.
struct clockframe kernel_frame{0x80001000, 0xff01};
struct clockframe user_frame{0x00400000, 0xff11};

// Calls hardclock at splhigh, as from an interrupt, then restores the caller's level. The frame
// decides whether the tick is charged as user or system time.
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

// Returns the panic text, or an empty string if fn came back normally. Because the panic is an
// exception, code after the panicking call is skipped, including anything that would lower the
// interrupt level.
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
	// Sharing a queue is the precondition: only then must wakeup compare channels instead of
	// emptying the queue.
	ASSERT_EQ(slpque_of(c1), slpque_of(c2));
	int r1 = -1, r2 = -1;
	lwp *a = w.spawn([&] { r1 = tsleep(c1, PWAIT, "c1", 0); });
	lwp *b = w.spawn([&] { r2 = tsleep(c2, PWAIT, "c2", 0); });
	w.settle();
	EXPECT_EQ(a->l_stat, LSSLEEP);
	EXPECT_EQ(b->l_stat, LSSLEEP);
	// Both sleepers have left the count of running LWPs, so main alone remains.
	EXPECT_EQ(w.p()->p_nrlwps, 1);
	wakeup(c1);
	w.settle();
	EXPECT_EQ(r1, 0);
	EXPECT_EQ(r2, -1);
	EXPECT_EQ(b->l_stat, LSSLEEP);
	EXPECT_EQ(b->l_wchan, c2);
	// Unlinking a from the front must leave b as a properly linked head.
	EXPECT_EQ(slpque_of(c1)->sq_head, b);
	wakeup(c2);
	w.settle();
	EXPECT_EQ(r2, 0);
	EXPECT_EQ(slpque_of(c1)->sq_head, nullptr);
}

TEST(SleepTest, WakeupOneTakesTheBestSleeper)
{
	struct Sleeper { int pri; bool stopped; };
	// The woken field is the index of the expected LWP. With priorities 40, 30, 30 it is 1: the
	// smallest number wins, and an equal one later in the queue does not replace it.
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
		// The stop is forced by hand once all are asleep, so the LWPs are still on the sleep queue
		// when wakeup_one looks.
		for (size_t i = 0; i < tc.s.size(); i++)
			if (tc.s[i].stopped)
				ls[i]->l_stat = LSSTOP;
		wakeup_one(c);
		for (size_t i = 0; i < tc.s.size(); i++) {
			bool woken = (int)i == tc.woken;
			// A cleared channel identifies the chosen LWP before any of them has had a chance to
			// run.
			EXPECT_EQ(ls[i]->l_wchan == nullptr, woken) << i;
			if (woken) {
				EXPECT_EQ(ls[i]->l_stat, tc.s[i].stopped ? LSSTOP : LSRUN);
			}
		}
		// A stopped LWP that was chosen lost its channel but is not queued to run, so its result
		// stays -1.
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
		// Main sleeps as well and this block never calls clock_tick, so the five ticks have to
		// pass while no LWP is runnable.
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
		// Ten ticks carry the clock past the 5-tick time-out while the LWP is already LSRUN but
		// has not resumed. The late expiry must neither change that state nor turn the result into
		// EWOULDBLOCK.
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
		// The signal check is armed before the sleep starts, so tsleep finds the signal after
		// queueing itself and has to undo that: the channel, the queue entry, the callout and
		// L_SINTR are each checked below.
		w.p()->ps_sigcheck = 1;
		vxhost::sched_neighbours().signal = 15;
		vxhost::sched_neighbours().restart = restart;
		// The restart setting selects the error: ERESTART if the call is to be restarted,
		// otherwise EINTR.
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
	// The flag and the state change are made together at splhigh, so no clock work can run the LWP
	// between them.
	int s = splhigh();
	l->l_flag |= L_CANCELLED;
	setrunnable(l);
	splx(s);
	w.settle();
	EXPECT_EQ(r, EINTR);
	// The cancel request is used up by the sleep it ends. Left set, it would break the next
	// interruptible sleep too.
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
		// No run queue bit may be set: wakeup takes the LWP off its channel but must not make a
		// stopped or suspended one runnable.
		EXPECT_EQ(sched_whichqs, 0u);
		EXPECT_EQ(slpque_of(&chans[0])->sq_head, nullptr);
		int s = splhigh();
		// With the channel already gone, setrunnable lets the LWP run and finish its sleep with 0,
		// instead of putting it back to sleep.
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
		// A second LWP is needed for this case. The sleep then ends before any switch, and
		// PNOEXITERR turns the EINTR into 0.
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
	// While cold is set nothing can be switched to, so the sleep must return 0 without leaving
	// main on a queue.
	EXPECT_EQ(tsleep(&chans[0], PWAIT, "cold", 0), 0);
	EXPECT_EQ(w.main.l_wchan, nullptr);
	EXPECT_EQ(vxhost::switches(), 0);
}

TEST(SleepTest, Panics)
{
	World w;
	// The panic unwinds out of tsleep past the point where it would restore the interrupt level,
	// hence the spl0 after each sleep panic.
	EXPECT_EQ(panic_of([] { (void)tsleep(nullptr, PWAIT, "null", 0); }), "ltsleep: ident == NULL");
	(void)spl0();
	w.main.l_stat = LSRUN;
	EXPECT_EQ(panic_of([] { (void)tsleep(&chans[0], PWAIT, "x", 0); }), "ltsleep: l_stat 2 != LSONPROC");
	(void)spl0();
	w.main.l_stat = LSONPROC;
	lwp bad{};
	bad.l_stat = LSRUN;
	std::string m = panic_of([&] { setrunnable(&bad); });
	// The text between the prefix and the state varies with the LWP, so only the two ends are
	// compared.
	EXPECT_EQ(m.rfind("setrunnable: lwp ", 0), 0u) << m;
	EXPECT_NE(m.find(" state was 2"), std::string::npos) << m;
}

// Applies 3000 random inserts, removals and priority changes to the real queues and to a deque per
// queue, comparing both after every step. The seeds are fixed, so a failing step number can be
// reproduced.
TEST(RunQueueTest, SeededSequenceAgainstAModel)
{
	for (unsigned seed : {1u, 2u, 3u}) {
		World w;
		std::mt19937 rng(seed);
		constexpr int N = 40;
		std::vector<lwp> ls(N);
		std::vector<bool> queued(N, false);
		std::deque<lwp *> model[RUNQUE_NQS];
		for (auto &l : ls) {
			l.l_stat = LSRUN;
			// Priorities run from 0 to 127 and four share a queue: priority / 4 gives queues 0 to
			// 31, so 41 falls in queue 10.
			l.l_priority = (u_char)(rng() % 128);
		}
		auto drop = [&](lwp *l) {
			auto &q = model[l->l_priority / 4];
			q.erase(std::find(q.begin(), q.end(), l));
		};
		for (int step = 0; step < 3000; step++) {
			int i = (int)(rng() % N);
			lwp *l = &ls[i];
			switch (rng() % 3) {
			case 0:
				if (!queued[i]) {
					setrunqueue(l);
					model[l->l_priority / 4].push_back(l);
					queued[i] = true;
				}
				break;
			case 1:
				if (queued[i]) {
					remrunqueue(l);
					drop(l);
					queued[i] = false;
				}
				break;
			default:
				/* A priority change the way schedcpu makes one. */
				if (queued[i]) {
					// The LWP must be taken off before its priority changes, because both
					// remrunqueue and drop find the queue from l_priority. Changing it first would
					// search the wrong queue.
					remrunqueue(l);
					drop(l);
				}
				l->l_priority = (u_char)(rng() % 128);
				if (queued[i]) {
					setrunqueue(l);
					model[l->l_priority / 4].push_back(l);
				}
				break;
			}
			for (int q = 0; q < RUNQUE_NQS; q++) {
				// Bit q of sched_whichqs must be set exactly when queue q holds an LWP, since the
				// picker trusts the bits.
				ASSERT_EQ((sched_whichqs >> q) & 1, model[q].empty() ? 0u : 1u) << step;
				lwp *e = sched_qs[q].ph_link;
				for (lwp *m : model[q]) {
					ASSERT_EQ(e, m) << "queue " << q << " step " << step;
					e = e->l_forw;
				}
				// The queue is circular through its head: after the last LWP, l_forw leads back to
				// the head, and an empty head points to itself in both directions.
				ASSERT_EQ(e, runque_head(q));
				ASSERT_EQ(sched_qs[q].ph_rlink, model[q].empty() ? runque_head(q) : model[q].back());
			}
		}
		/* The pick: first LWP of the lowest non-empty queue. */
		int lowest = -1;
		for (int q = 0; q < RUNQUE_NQS && lowest < 0; q++)
			if (!model[q].empty())
				lowest = q;
		ASSERT_GE(lowest, 0);
		lwp *first = model[lowest].front();
		// The LWPs so far had only a state and a priority. The one to be picked also needs a
		// process, a CPU and L_INMEM before mi_switch can choose it.
		first->l_proc = w.p();
		first->l_cpu = &cpu_info_store;
		first->l_flag = L_INMEM;
		// Main gets the worst priority and is queued last, so even if the expected LWP is also in
		// queue 31 it stands ahead of main.
		w.main.l_priority = 127;
		w.main.l_usrpri = 127;
		struct lwp *picked = nullptr;
		vxhost::set_idle_limit(0);
		/* Switching away from main runs the first LWP; it has no context, so the switch panics with its name. */
		int s = splhigh();
		w.main.l_stat = LSRUN;
		setrunqueue(&w.main);
		std::string m = panic_of([&] { (void)mi_switch(&w.main, nullptr); });
		splx(s);
		picked = curlwp;
		// curlwp is already the new LWP when the panic comes, which is how the choice can be read.
		EXPECT_EQ(picked, first);
		EXPECT_EQ(m, "cpu_switch: LWP without a kernel context");
		// Being picked must also have taken the LWP off its queue: its state is LSONPROC and its
		// back link is null.
		EXPECT_EQ(first->l_stat, LSONPROC);
		EXPECT_EQ(first->l_back, nullptr);
		for (auto &l : ls)
			if (l.l_back != nullptr || &l == first)
				l.l_back = nullptr;
		// curlwp points into ls, which is destroyed at the end of this round.
		curlwp = nullptr;
	}
}

TEST(RunQueueTest, Panics)
{
	World w;
	lwp l{};
	l.l_stat = LSRUN;
	l.l_priority = 41;
	EXPECT_EQ(panic_of([&] { remrunqueue(&l); }), "remrunqueue: bit 10 not set");
	l.l_wchan = &chans[0];
	EXPECT_EQ(panic_of([&] { setrunqueue(&l); }), "setrunqueue");
	l.l_wchan = nullptr;
	l.l_stat = LSSLEEP;
	EXPECT_EQ(panic_of([&] { setrunqueue(&l); }), "setrunqueue");
	/* A set bit over an empty queue. */
	sched_whichqs = 1u << 5;
	// An idle limit of 0 makes cpu_switch give up instead of waiting for work, so the case with no
	// bit set ends in a panic too.
	vxhost::set_idle_limit(0);
	EXPECT_EQ(panic_of([&] { (void)cpu_switch(&w.main, nullptr); }), "cpu_switch");
	sched_whichqs = 0;
	EXPECT_EQ(panic_of([&] { (void)cpu_switch(&w.main, nullptr); }), "cpu_switch: nothing can run again");
}

TEST(PriorityTest, FormulaRows)
{
	// The expected value is 50 + est + 2 * (nice - 20). For est 10 and nice 25 that is 50 + 10 +
	// 10 = 70; for est 36 and nice 40 it is 126.
	const struct { u_int est; u_char nice; int pri; } rows[] = {
		{36, 40, 126}, {0, 20, 50}, {0, 0, 10}, {10, 25, 70}, {36, 0, 46},
	};
	for (const auto &r : rows) {
		World w;
		w.p()->p_estcpu = r.est;
		w.p()->p_nice = r.nice;
		// 127 is worse than every row's result, so each row must ask for a reschedule. Further
		// down, 10 is better than the computed 50 and no request may follow.
		cpu_info_store.spc_curpriority = 127;
		want_resched = 0;
		resetpriority(&w.main);
		EXPECT_EQ(w.main.l_usrpri, r.pri) << r.est << " " << (int)r.nice;
		EXPECT_EQ(want_resched, 1);	/* better than the running priority */
		EXPECT_EQ(w.p()->p_md.md_astpending, 1);
	}
	World w;
	cpu_info_store.spc_curpriority = 10;
	want_resched = 0;
	resetpriority(&w.main);
	EXPECT_EQ(want_resched, 0);
}

TEST(PriorityTest, OneSchedcpuStep)
{
	/* estimate 20, pctcpu 1000, 30 ticks this second; the LWP runs. */
	const struct { fixpt_t ld; int stathz; u_int est; fixpt_t pct; } rows[] = {
		{0, 0, 0, 951 + 30},
		{2048, 0, 13, 951 + 30},
		{8192, 0, 17, 951 + 30},
		{2048, 64, 13, 951 + 46},	/* 100 x 30 / 64 */
	};
	for (const auto &r : rows) {
		World w;
		averunnable.ldavg[0] = r.ld;
		stathz = r.stathz;
		w.p()->p_estcpu = 20;
		w.p()->p_pctcpu = 1000;
		w.p()->p_cpticks = 30;
		int woken = -1;
		// This sleeper checks that the same step also wakes lbolt.
		w.spawn([&] { woken = tsleep(&lbolt, PWAIT, "lbolt", 0); });
		w.settle();
		schedcpu_start();
		EXPECT_EQ(w.p()->p_estcpu, r.est) << r.ld;
		EXPECT_EQ(w.p()->p_pctcpu, r.pct) << r.ld;
		EXPECT_EQ(w.p()->p_cpticks, 0);
		EXPECT_EQ(w.main.l_usrpri, 50 + r.est);
		EXPECT_EQ(w.main.l_priority, 50 + r.est);
		EXPECT_EQ(vxhost::sched_neighbours().meter_calls, 1);
		w.settle();
		EXPECT_EQ(woken, 0);
	}
	/* Every LWP asleep two seconds: only the decay of pctcpu. */
	World w;
	{
		schedworld::Proc q;
		lwp l{};
		schedworld::init_lwp(&l, &q.p, PWAIT, LSSLEEP);
		// The step raises the sleep time from 1 to 2 before looking at it. From 2 on only pctcpu
		// decays, 2048 to 1948, and the tick count and estimate are left for updatepri.
		l.l_slptime = 1;
		q.p.p_pctcpu = 2048;
		q.p.p_cpticks = 7;
		q.p.p_estcpu = 9;
		schedcpu_start();
		EXPECT_EQ(l.l_slptime, 2u);
		EXPECT_EQ(l.l_swtime, 1u);
		EXPECT_EQ(q.p.p_pctcpu, 1948u);
		EXPECT_EQ(q.p.p_cpticks, 7);
		EXPECT_EQ(q.p.p_estcpu, 9u);
	}
}

TEST(PriorityTest, UpdatepriThreshold)
{
	// The decay is applied slp - 2 times. For ld 8192 and 6 seconds the estimate goes 30, 26, 23,
	// 20, 17, rounded down at each of four steps. In the last row 11 x 2048 = 22528 exceeds 5 x
	// 4096 = 20480, so the estimate is dropped to 0 without stepping.
	const struct { fixpt_t ld; u_int slp; u_int est; u_int expect; } rows[] = {
		{205, 2, 36, 0},	/* 2 x 2048 > 5 x 410: forgotten */
		{2048, 3, 36, 24},
		{8192, 3, 36, 32},
		{8192, 6, 30, 17},
		{2048, 11, 36, 0},
	};
	for (const auto &r : rows) {
		World w;
		averunnable.ldavg[0] = r.ld;
		w.p()->p_estcpu = r.est;
		w.main.l_slptime = r.slp;
		updatepri(&w.main);
		EXPECT_EQ(w.p()->p_estcpu, r.expect) << r.ld << " " << r.slp;
		EXPECT_EQ(w.main.l_usrpri, 50 + r.expect);
	}
}

TEST(PriorityTest, SchedclockCapsTheEstimate)
{
	// An estimate of 35 rises to 36 and then stays there, giving priority 50 + 36 = 86. An LWP at
	// the kernel priority PWAIT has its estimate raised, but keeps that priority.
	const struct { u_int est; int pri; u_int expect; int pri_after; } rows[] = {
		{35, PUSER, 36, 86}, {36, PUSER, 36, 86}, {0, PUSER, 1, 51}, {10, PWAIT, 11, PWAIT},
	};
	for (const auto &r : rows) {
		World w;
		w.p()->p_estcpu = r.est;
		w.main.l_priority = (u_char)r.pri;
		schedclock(&w.main);
		EXPECT_EQ(w.p()->p_estcpu, r.expect);
		EXPECT_EQ(w.main.l_priority, r.pri_after);
	}
}

TEST(PriorityTest, NicedLwpGetsTheSmallerShare)
{
	World w;
	schedworld::Proc niced;
	// Ten nice steps cost 20 priority points, which matches the PUSER + 20 its LWP is spawned
	// with.
	niced.p.p_nice = NZERO + 10;
	constexpr int TOTAL = 3000;	/* 30 seconds of ticks */
	int total = 0;
	// Each spinner delivers its own clock ticks, so a tick is charged to whichever is running. It
	// gives up the CPU only when want_resched is set; without that test the first spinner would
	// use up all 3000 ticks.
	auto spin = [&] {
		for (;;) {
			if (total >= TOTAL) {
				wakeup(&done_chan);
				return;
			}
			total++;
			clock_tick(&user_frame);
			if (want_resched)
				preempt(0);
		}
	};
	averunnable.ldavg[0] = 2 * FSCALE;	/* the two spinners, as the meter would see them */
	schedcpu_start();
	w.spawn(spin);
	w.spawn(spin, PUSER + 20, &niced.p);
	EXPECT_EQ(tsleep(&done_chan, PWAIT, "share", 0), 0);
	uint64_t mine = w.p()->p_uticks, theirs = niced.p.p_uticks;
	// Every tick was delivered in the user frame, so the two user counts must add up to TOTAL with
	// none lost or counted twice.
	EXPECT_EQ(mine + theirs, (uint64_t)TOTAL);
	EXPECT_GT(mine, theirs);
	EXPECT_GT(theirs, 0u);
	EXPECT_LE(w.p()->p_estcpu, ESTCPULIM);
	/* Park the spinner still queued before the world goes. */
	rqinit();
}

TEST(ClockHookTest, StatisticsTickLandsWhereTheClockExpects)
{
	World w;
	statclock(&user_frame);
	statclock(&kernel_frame);
	EXPECT_EQ(w.p()->p_uticks, 1u);
	EXPECT_EQ(w.p()->p_sticks, 1u);
	EXPECT_EQ(w.p()->p_iticks, 0u);
	// The process tick count that schedcpu reads grows in both modes, unlike the separate user and
	// system counts.
	EXPECT_EQ(w.p()->p_cpticks, 2);
	EXPECT_EQ(cpu_info_store.ci_cp_time[CP_USER], 1u);
	EXPECT_EQ(cpu_info_store.ci_cp_time[CP_SYS], 1u);
	// A user tick of a process niced above NZERO goes to CP_NICE instead of CP_USER, so CP_USER
	// reaches 2 only with the last tick.
	w.p()->p_nice = NZERO + 1;
	statclock(&user_frame);
	EXPECT_EQ(cpu_info_store.ci_cp_time[CP_NICE], 1u);
	w.p()->p_nice = NZERO;
	statclock(&user_frame);
	EXPECT_EQ(cpu_info_store.ci_cp_time[CP_USER], 2u);
}

TEST(ClockHookTest, RoundRobinAsksForAYieldAndUiomoveYields)
{
	World w;
	// One tick left means the next one ends the slice and reloads the count to 10.
	cpu_info_store.spc_rrticks = 1;
	want_resched = 0;
	clock_tick();
	EXPECT_EQ(cpu_info_store.spc_flags, SPCF_SEENRR);
	EXPECT_EQ(cpu_info_store.spc_rrticks, 10);
	EXPECT_EQ(want_resched, 1);
	EXPECT_EQ(w.p()->p_md.md_astpending, 1);
	EXPECT_FALSE(sched_should_yield());
	// Ten more ticks end a second slice. Since SPCF_SEENRR is still set from the first, this one
	// adds SPCF_SHOULDYIELD.
	for (int i = 0; i < 10; i++)
		clock_tick();
	EXPECT_EQ(cpu_info_store.spc_flags, SPCF_SEENRR | SPCF_SHOULDYIELD);
	EXPECT_TRUE(sched_should_yield());

	char src[16] = "abc", dst[16] = {};
	struct iovec iov = {dst, sizeof(dst)};
	struct uio uio{};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = sizeof(dst);
	uio.uio_space = UIO_USERSPACE;
	uio.uio_direction = UIO_READ;
	uio.uio_procp = w.p();
	ASSERT_EQ(uiomove(src, sizeof(src), &uio), 0);
	// uiomove gave up the CPU on its own, counted as an involuntary switch, and the switch cleared
	// both flags. The copy still completed.
	EXPECT_EQ(w.p()->p_stats->pst_ru.ru_nivcsw, 1);
	EXPECT_EQ(cpu_info_store.spc_flags, 0);
	EXPECT_EQ(dst[2], 'c');
	/* No request, no yield. */
	iov = {dst, sizeof(dst)};
	// The first copy consumed the vector and the residual count, so they are set up again.
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = sizeof(dst);
	ASSERT_EQ(uiomove(src, sizeof(src), &uio), 0);
	EXPECT_EQ(w.p()->p_stats->pst_ru.ru_nivcsw, 1);
}

TEST(CpuLimitTest, SignalsAndTheSoftLimitRaise)
{
	// At the soft limit the process gets SIGXCPU and the limit rises by 5 seconds, capped at the
	// hard one: 10 becomes 15, but 18 becomes 20 rather than 23. Reaching the hard limit sends
	// SIGKILL and leaves the soft limit alone.
	const struct { int64_t run, soft, hard; int refcnt; int sig; int64_t soft_after; } rows[] = {
		{9, 10, 20, 1, 0, 10},
		{10, 10, 20, 1, SIGXCPU, 15},
		{18, 18, 20, 1, SIGXCPU, 20},	/* never above hard */
		{10, 10, 20, 2, SIGXCPU, 10},	/* a record still shared is not raised */
		{20, 15, 20, 1, SIGKILL, 15},
		{25, 25, 25, 1, SIGKILL, 25},
	};
	for (const auto &r : rows) {
		World w;
		vxhost::proc_reset();
		plimit shared = w.proc_->lim;
		w.p()->p_limit->pl_rlimit[RLIMIT_CPU] = {r.soft, r.hard};
		w.p()->p_limit->pl_refcnt = r.refcnt;
		w.p()->p_rtime = {(decltype(w.p()->p_rtime.tv_sec))r.run, 0};
		// Starting the run interval now means yield adds next to nothing to p_rtime, so the row's
		// whole seconds decide the case.
		microtime(&cpu_info_store.spc_runtime);
		yield();
		auto &posted = vxhost::posted_signals();
		if (r.sig == 0) {
			EXPECT_TRUE(posted.empty());
		} else {
			ASSERT_EQ(posted.size(), 1u) << r.run;
			EXPECT_EQ(posted[0].target, w.p());
			EXPECT_EQ(posted[0].signo, r.sig);
		}
		EXPECT_EQ(w.p()->p_limit->pl_rlimit[RLIMIT_CPU].rlim_cur, r.soft_after) << r.run;
		EXPECT_EQ(w.p()->p_limit->pl_rlimit[RLIMIT_CPU].rlim_max, r.hard);
		EXPECT_EQ(w.p()->p_stats->pst_ru.ru_nvcsw, 1);
		(void)shared;
	}
}

TEST(CpuLimitTest, AutoNice)
{
	// A process is niced by 4 when its run time is strictly above the limit, 6 against 5, its uid
	// is not 0 and its nice value is still NZERO.
	const struct { int nicetime; int64_t run; uint32_t uid; u_char nice; u_char nice_after; } rows[] = {
		{0, 100, 100, NZERO, NZERO},		/* off */
		{5, 6, 100, NZERO, NZERO + 4},
		{5, 5, 100, NZERO, NZERO},		/* not past it */
		{5, 6, 0, NZERO, NZERO},		/* the super-user */
		{5, 6, 100, NZERO + 1, NZERO + 1},	/* already niced */
	};
	for (const auto &r : rows) {
		World w;
		autonicetime = r.nicetime;
		w.proc_->uc.cr_uid = r.uid;
		w.p()->p_nice = r.nice;
		w.p()->p_rtime = {(decltype(w.p()->p_rtime.tv_sec))r.run, 0};
		microtime(&cpu_info_store.spc_runtime);
		yield();
		EXPECT_EQ(w.p()->p_nice, r.nice_after);
		if (r.nice_after != r.nice) {
			// The new nice value must already be in the priority: 10 + 2 * 24 = 58 where it was
			// 50.
			EXPECT_EQ(w.main.l_usrpri, 10 + 2 * r.nice_after);
		}
	}
}

TEST(SwitchTest, SuspendschedParksUserLwps)
{
	World w;
	schedworld::Proc sys;
	sys.p.p_flag |= P_SYSTEM;
	lwp run{}, sleep{}, sysrun{};
	schedworld::init_lwp(&run, w.p(), PUSER, LSRUN);
	schedworld::init_lwp(&sleep, w.p(), PUSER, LSSLEEP);
	schedworld::init_lwp(&sysrun, &sys.p, PUSER, LSRUN);
	list_insert_head(&alllwp, &run, &lwp::l_list);
	list_insert_head(&alllwp, &sleep, &lwp::l_list);
	list_insert_head(&alllwp, &sysrun, &lwp::l_list);
	setrunqueue(&run);
	setrunqueue(&sysrun);
	// Set by hand to stand for main and run. Suspending run must lower it to 1, while the sleeper
	// was not counted and must not lower it again.
	w.p()->p_nrlwps = 2;
	suspendsched();
	EXPECT_EQ(run.l_stat, LSSUSPENDED);
	EXPECT_EQ(run.l_back, nullptr);
	EXPECT_EQ(sleep.l_stat, LSSUSPENDED);
	EXPECT_EQ(sysrun.l_stat, LSRUN);
	EXPECT_EQ(w.p()->p_nrlwps, 1);
	// The LWP of the system process stays queued, and with run removed it is first in its queue.
	EXPECT_EQ(sched_qs[PUSER / 4].ph_link, &sysrun);
	// These LWPs live on the stack, so they must leave the global list and, through rqinit, the
	// run queues before the test returns.
	list_remove(&run, &lwp::l_list);
	list_remove(&sleep, &lwp::l_list);
	list_remove(&sysrun, &lwp::l_list);
	rqinit();
}

TEST(SleepTest, TracedProcessWritesSwitchRecords)
{
	const struct { int flags; int records; } rows[] = {
		{KTRFAC_CSW, 1},
		{KTRFAC_CSW | KTRFAC_ACTIVE, 0},	/* a trace write in progress */
		{0, 0},
	};
	for (const auto &r : rows) {
		World w;
		w.p()->p_traceflag = r.flags;
		// The two-tick time-out ends the sleep, so one switch out and one switch in are recorded
		// when tracing applies.
		EXPECT_EQ(tsleep(&chans[0], PWAIT, "trace", 2), EWOULDBLOCK);
		EXPECT_EQ(vxhost::sched_neighbours().trace_out, r.records);
		EXPECT_EQ(vxhost::sched_neighbours().trace_in, r.records);
	}
}

TEST(SleepTest, SignalPostedDuringTheSleepIsSeenOnWaking)
{
	for (bool restart : {false, true}) {
		World w;
		int r = -1;
		w.spawn([&] { r = tsleep(&chans[0], PWAIT | PCATCH, "sigwait", 0); });
		w.settle();
		// PCATCH alone does not cause a query: with ps_sigcheck clear, the LWP goes to sleep
		// without asking for a signal.
		EXPECT_EQ(vxhost::sched_neighbours().issignal_calls, 0);
		w.p()->ps_sigcheck = 1;
		vxhost::sched_neighbours().signal = 2;
		vxhost::sched_neighbours().restart = restart;
		// wakeup itself reports success. The error comes from the check the LWP makes after
		// resuming, and it must ask exactly once.
		wakeup(&chans[0]);
		w.settle();
		EXPECT_EQ(r, restart ? ERESTART : EINTR);
		EXPECT_EQ(vxhost::sched_neighbours().issignal_calls, 1);
	}
}
