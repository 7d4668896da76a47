// The scheduler on the board: kernel LWPs with contexts of their own sleep and wake
// through ltsleep and wakeup over the machine's cpu_switch, their time-outs come from the
// clock interrupt, and the clock's round robin preempts LWPs that never sleep.
#include "ktest.h"
#include "lwp_world.h"
#include "kern/errno.h"
#include "kern/callout.h"
#include "kern/kernel.h"
#include "kern/lock.h"
#include "kern/param.h"
#include "kern/resource.h"
#include "uvm/uvm_extern.h"

using namespace lwpworld;

namespace {

// ---- ping-pong ----

constexpr int kPingLwps = 3, kRounds = 50;
struct {
	int turn, done, n, errors;
	int chan[kPingLwps];
	int8_t log[kPingLwps * kRounds];
} pp;

void
ping(void *arg)
{
	const int me = (int)(intptr_t)arg;
	for (int r = 0; r < kRounds; r++) {
		while (pp.turn != me)
			if (tsleep(&pp.chan[me], kPri, "pingpong", 0) != 0)
				pp.errors++;
		pp.log[pp.n++] = (int8_t)me;
		pp.turn = (me + 1) % kPingLwps;
		wakeup(&pp.chan[pp.turn]);
	}
	pp.done++;
	wakeup(&pp.done);
	park();
}

} // namespace

// Three LWPs hand a turn round through wakeup; each runs exactly in turn.
void
sched_ping_pong(int *failures)
{
	World w;
	memset(&pp, 0, sizeof pp);
	const uint64_t switches = uvmexp.ctxswitch;
	for (int i = 0; i < kPingLwps; i++)
		w.start(0, ping, (void *)(intptr_t)i);
	wait_for(&pp.done, kPingLwps);

	KT_CHECK_EQ(pp.errors, 0);
	KT_CHECK_EQ(pp.n, kPingLwps * kRounds);
	int out_of_turn = 0;
	for (int i = 0; i < pp.n; i++)
		if (pp.log[i] != i % kPingLwps)
			out_of_turn++;
	KT_CHECK_EQ(out_of_turn, 0);
	// Every hand-over is a sleep and a switch.
	KT_CHECK((uvmexp.ctxswitch - switches) >= (uint64_t)(kPingLwps * kRounds));
	KT_CHECK_EQ(w.p[0]->p_nrlwps, 0);
	KT_CHECK(curlwp == &lwp0);
	KT_CHECK_EQ(lwp0.l_stat, LSONPROC);
	KT_CHECK(run_queues_consistent());
}

// ---- time-outs ----

namespace {

int tmo_chan;
struct callout tmo_waker;

void wake_tmo_chan(void *) { wakeup(&tmo_chan); }

struct {
	int done;
	int err[2], ticks[2], order[2], n;
	int start;
} ts;

void
timed_sleeper(void *arg)
{
	const int i = (int)(intptr_t)arg;
	const int timo = i == 0 ? 4 : 2;
	int s = splhigh();
	ts.err[i] = tsleep(&tmo_chan, kPri, "tmo", timo);
	ts.ticks[i] = hardclock_ticks - ts.start;
	splx(s);
	ts.order[ts.n++] = i;
	ts.done++;
	wakeup(&ts.done);
	park();
}

} // namespace

// A sleep of n ticks ends with EWOULDBLOCK after n clock ticks; a wake before it ends the
// sleep with 0 and stops the time-out.
void
sched_timeouts(int *failures)
{
	static const struct {
		int timo, wake_at, err, ticks;
	} rows[] = {
		{ 1, 0, EWOULDBLOCK, 1 },
		{ 5, 0, EWOULDBLOCK, 5 },
		{ 10, 3, 0, 3 },
	};
	callout_init(&tmo_waker);
	for (const auto &r : rows) {
		int s = splhigh();	// no tick between the reading and the sleep
		if (r.wake_at != 0)
			callout_reset(&tmo_waker, r.wake_at, wake_tmo_chan, nullptr);
		const int t0 = hardclock_ticks;
		const int err = tsleep(&tmo_chan, kPri, "tmo", r.timo);
		const int ticks = hardclock_ticks - t0;
		splx(s);
		KT_CHECK_EQ(err, r.err);
		KT_CHECK_EQ(ticks, r.ticks);
		KT_CHECK(!callout_pending(&lwp0.l_tsleep_ch));
		KT_CHECK_EQ(lwp0.l_flag & (L_TIMEOUT | L_SINTR), 0);
		KT_CHECK(lwp0.l_wchan == nullptr);
	}

	// Two LWPs on one channel with time-outs of 4 and 2 ticks: the shorter ends first.
	World w;
	memset(&ts, 0, sizeof ts);
	int s = splhigh();
	ts.start = hardclock_ticks;
	w.start(0, timed_sleeper, (void *)0);
	w.start(0, timed_sleeper, (void *)1);
	splx(s);
	wait_for(&ts.done, 2);
	KT_CHECK_EQ(ts.err[0], EWOULDBLOCK);
	KT_CHECK_EQ(ts.err[1], EWOULDBLOCK);
	KT_CHECK_EQ(ts.ticks[0], 4);
	KT_CHECK_EQ(ts.ticks[1], 2);
	KT_CHECK_EQ(ts.order[0], 1);
	KT_CHECK_EQ(ts.order[1], 0);
	KT_CHECK(run_queues_consistent());
}

// ---- wakeup_one ----

namespace {

int one_chan;
struct {
	int asleep, woken, done;
	int first, second;
} wo;
const u_char one_pri[] = { 44, 36, 40 };

void
one_sleeper(void *arg)
{
	const int i = (int)(intptr_t)arg;
	wo.asleep++;
	(void)tsleep(&one_chan, one_pri[i], "one", 0);
	if (wo.woken == 0)
		wo.first = i;
	else if (wo.woken == 1)
		wo.second = i;
	wo.woken++;
	wo.done++;
	wakeup(&wo.done);
	park();
}

} // namespace

// wakeup_one wakes exactly one sleeper of the channel, the one of best priority.
void
sched_wakeup_one(int *failures)
{
	World w;
	memset(&wo, 0, sizeof wo);
	for (int i = 0; i < 3; i++)
		w.start(0, one_sleeper, (void *)(intptr_t)i);
	settle();
	KT_CHECK_EQ(wo.asleep, 3);

	wakeup_one(&one_chan);
	settle();
	KT_CHECK_EQ(wo.woken, 1);
	KT_CHECK_EQ(wo.first, 1);	// priority 36
	wakeup_one(&one_chan);
	settle();
	KT_CHECK_EQ(wo.woken, 2);
	KT_CHECK_EQ(wo.second, 2);	// priority 40
	wakeup(&one_chan);
	wait_for(&wo.done, 3);
	KT_CHECK_EQ(wo.woken, 3);
	KT_CHECK(run_queues_consistent());
}

// ---- lock-manager contention ----

namespace {

struct lock test_lk;
int hold_chan;
struct Holder {
	unsigned req;
	int ticks;
	int got_at, released_at, err;
};
Holder holders[2];
int holders_done;

void
holder(void *arg)
{
	Holder *h = static_cast<Holder *>(arg);
	h->err = lockmgr(&test_lk, h->req, nullptr);
	h->got_at = hardclock_ticks;
	(void)tsleep(&hold_chan, kPri, "hold", h->ticks);
	h->released_at = hardclock_ticks;
	if (lockmgr(&test_lk, LK_REQ_RELEASE, nullptr) != 0)
		h->err = -1;
	holders_done++;
	wakeup(&holders_done);
	park();
}

} // namespace

// Two LWPs contend for one lock: an exclusive request waits for the holder, an exclusive
// one for every sharer, and an upgrade for the other sharer to leave.
void
sched_lock_contention(int *failures)
{
	lockinit(&test_lk, PVFS, "lwplk", 0, 0);

	{
		World w;
		holders_done = 0;
		holders[0] = { LK_REQ_EXCLUSIVE, 3, 0, 0, 0 };
		w.start(0, holder, &holders[0]);
		settle();
		KT_CHECK_EQ(lockmgr(&test_lk, LK_REQ_EXCLUSIVE | LK_OPT_NOWAIT, nullptr), EBUSY);
		KT_CHECK_EQ(lockmgr(&test_lk, LK_REQ_EXCLUSIVE, nullptr), 0);
		const int got = hardclock_ticks;
		KT_CHECK(got >= holders[0].released_at);
		KT_CHECK_EQ(holders[0].released_at - holders[0].got_at, 3);
		KT_CHECK_EQ(lockstatus(&test_lk), LK_REQ_EXCLUSIVE);
		KT_CHECK_EQ(lockmgr(&test_lk, LK_REQ_RELEASE, nullptr), 0);
		wait_for(&holders_done, 1);
		KT_CHECK_EQ(holders[0].err, 0);
	}
	{
		World w;
		holders_done = 0;
		holders[0] = { LK_REQ_SHARED, 2, 0, 0, 0 };
		holders[1] = { LK_REQ_SHARED, 5, 0, 0, 0 };
		w.start(0, holder, &holders[0]);
		w.start(0, holder, &holders[1]);
		settle();
		KT_CHECK_EQ(lockmgr(&test_lk, LK_REQ_EXCLUSIVE, nullptr), 0);
		KT_CHECK_EQ(holders_done, 2);
		KT_CHECK(holders[1].released_at > holders[0].released_at);
		KT_CHECK_EQ(lockmgr(&test_lk, LK_REQ_RELEASE, nullptr), 0);
		KT_CHECK_EQ(holders[0].err + holders[1].err, 0);
	}
	{
		World w;
		holders_done = 0;
		holders[0] = { LK_REQ_SHARED, 4, 0, 0, 0 };
		w.start(0, holder, &holders[0]);
		settle();
		KT_CHECK_EQ(lockmgr(&test_lk, LK_REQ_SHARED, nullptr), 0);
		KT_CHECK_EQ(lockmgr(&test_lk, LK_REQ_UPGRADE, nullptr), 0);
		KT_CHECK_EQ(holders_done, 1);
		KT_CHECK_EQ(lockstatus(&test_lk), LK_REQ_EXCLUSIVE);
		KT_CHECK_EQ(lockmgr(&test_lk, LK_REQ_RELEASE, nullptr), 0);
		KT_CHECK_EQ(holders[0].err, 0);
	}
	KT_CHECK(run_queues_consistent());
}

// ---- preemption by the clock ----

namespace {

constexpr int kSpinTicks = 150;
struct Spinner {
	uint32_t loops;
	int preempted;
};
Spinner spinners[2];
int spin_end, spinners_done, last_spinner, hand_overs;

int ticks_now() { return *(volatile int *)&hardclock_ticks; }

void
spin(void *arg)
{
	Spinner *sp = static_cast<Spinner *>(arg);
	const int me = (int)(sp - spinners);
	while (ticks_now() < spin_end) {
		if (last_spinner != me) {
			last_spinner = me;
			hand_overs++;
		}
		sp->loops++;
		// Where a user LWP takes its AST on the way back from the clock interrupt.
		if (want_resched) {
			sp->preempted++;
			preempt(0);
		}
	}
	spinners_done++;
	wakeup(&spinners_done);
	park();
}

// Two LWPs that never sleep, in processes of their own at the given nice values.
void
run_spinners(World &w, int nice1)
{
	w.p[1]->p_nice = (u_char)(NZERO + nice1);
	memset(spinners, 0, sizeof spinners);
	spinners_done = 0;
	last_spinner = -1;
	hand_overs = 0;
	spin_end = ticks_now() + kSpinTicks;
	cpu_info_store.spc_rrticks = rrticks;
	for (int i = 0; i < 2; i++)
		resetpriority(w.start(i, spin, &spinners[i], PUSER));
	wait_for(&spinners_done, 2);
	printf("  preemption at nice 0 and %d: %u and %u loops, %d and %d preemptions, "
	    "%d hand-overs\n", nice1, (unsigned)spinners[0].loops, (unsigned)spinners[1].loops,
	    spinners[0].preempted, spinners[1].preempted, hand_overs);
}

} // namespace

// LWPs that never sleep share the processor through the clock: its round robin asks for
// a switch every rrticks ticks, and the priority it charges favours the LWP not niced.
void
sched_clock_preemption(int *failures)
{
	// The slice the clock's start-up sets, which this image does not run.
	const int saved_rrticks = rrticks;
	rrticks = hz / 10;
	{
		World w(2);
		run_spinners(w, 0);
		for (const Spinner &sp : spinners) {
			KT_CHECK(sp.loops > 0);
			KT_CHECK(sp.preempted > 0);
		}
		// Equals take turns at least at every other round-robin period.
		KT_CHECK(hand_overs >= kSpinTicks / rrticks / 2);
		KT_CHECK(w.p[0]->p_stats->pst_ru.ru_nivcsw > 0);
		KT_CHECK(w.p[1]->p_stats->pst_ru.ru_nivcsw > 0);
	}
	{
		World w(2);
		run_spinners(w, 10);
		KT_CHECK(spinners[0].preempted > 0);
		KT_CHECK(spinners[1].loops < spinners[0].loops);
	}
	rrticks = saved_rrticks;
	KT_CHECK(run_queues_consistent());
}
