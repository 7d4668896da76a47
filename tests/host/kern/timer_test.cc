// Interval and POSIX timers: the delta lists against a model under a seeded schedule,
// real-time expiry and overruns, the POSIX rows, and the time calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "timer_world.h"

using namespace vx;
using namespace timerworld;

/* The activations' side of the upcall path, recorded. */
namespace {
// Runs the kernel's timer code on the host and checks it through the system calls as well as
// through the timer structures themselves. Small wrappers place arguments in simulated user
// memory, issue the call and copy the results back, while time moves only when a test ticks a
// clock or sets it. Expiries show up as signals in posts() or, for upcall timers, in g_upcalls,
// which the replacement sa_upcall fills. The randomized test applies each operation to the kernel
// and to Model and compares both after the step. posts() accumulates, so a test that looks at
// single ticks has to clear it between them.
struct Upcall {
	int type;
	lwp *event;
	size_t size;
	// A copy made during the call, because the buffer it comes from may be released before the
	// test looks at it.
	ksiginfo_info info;
	int lflag;	/* the LWP's flags during the call */
};
std::vector<Upcall> g_upcalls;
std::vector<int> g_upcall_results;	/* answered in order; 0 once used up */
// The answer sa_is_vp_lwp gives for whichever LWP is asked about. The fixture does not reset it,
// so a test that sets it to false has to set it back.
bool g_vp_lwp = true;
std::vector<const volatile void *> g_woken;
// Buffers allocated less buffers freed. Zero after a delivery means each one was released once,
// whether by the upcall or by the caller after a failure.
int g_siginfo_live;
} // namespace

namespace vx {
bool sa_is_vp_lwp(const struct lwp *) { return g_vp_lwp; }
// The buffer has a fixed 128 bytes, the size the delivery test expects to see passed on, and it
// must hold at least the ksiginfo_info that sa_upcall copies out. Operator new throws on failure,
// so the caller never gets null from here.
void *siginfo_alloc(int) { g_siginfo_live++; return ::operator new(128); }
void siginfo_free(void *si) { g_siginfo_live--; ::operator delete(si); }
// Records the call and answers from the script in g_upcall_results. The result decides who owns
// arg: on 0 it passes to this function, which releases it, and on any other value it stays with
// the caller, which must free it. The copy into the record therefore has to come before the
// release.
int sa_upcall(struct lwp *l, int type, struct lwp *event, struct lwp *, size_t size, void *arg,
    void (*release)(void *))
{
	// The flags are sampled here because the caller is expected to clear L_SA for the length of
	// the call and restore it afterwards, which a test could not see from outside.
	Upcall u{type, event, size, {}, l->l_flag};
	::memcpy(&u.info, arg, sizeof(u.info));
	g_upcalls.push_back(u);
	// Another release function would bypass the g_siginfo_live count and make the leak checks
	// meaningless.
	EXPECT_EQ(release, siginfo_free);
	int r = 0;
	if (!g_upcall_results.empty()) {
		r = g_upcall_results.front();
		g_upcall_results.erase(g_upcall_results.begin());
	}
	if (r == 0)
		release(arg);	/* the upcall owns it now; here it is done at once */
	return r;
}
void sched_wakeup(const volatile void *chan) { g_woken.push_back(chan); }
} // namespace vx

namespace {

struct TimerTest : ::testing::Test {
	void SetUp() override { boot(); }
	// Runs after a failed assertion too, so a fault range set in the middle of a test does not
	// reach the next one.
	void TearDown() override { vxhost::clear_user_fault(); }
};

// Sets an interval timer from plain microseconds. With old null the call gets address 0, meaning
// that no previous setting is wanted. The old buffer is copied back even when the call fails, so
// check the returned error before trusting its contents.
int
setitimer(TProc &t, int which, int64_t value_us, int64_t interval_us, vx::itimerval *old = nullptr)
{
	auto *in = vxhost::user_new<vx::itimerval>();
	// Splits into seconds and microseconds: 2500000 becomes {2, 500000}. A value below one second
	// keeps its sign in the microseconds.
	in->it_value = {(int32_t)(value_us / 1000000), (int32_t)(value_us % 1000000)};
	in->it_interval = {(int32_t)(interval_us / 1000000), (int32_t)(interval_us % 1000000)};
	auto *out = vxhost::user_new<vx::itimerval>();
	int error = call(sys_setitimer, &t.l, sys_setitimer_args{which, ua(in), old ? ua(out) : 0});
	if (old)
		*old = *out;
	return error;
}

// Expects the call to succeed, so tests of a refused timer number issue sys_getitimer themselves.
vx::itimerval
getitimer(TProc &t, int which)
{
	auto *out = vxhost::user_new<vx::itimerval>();
	EXPECT_EQ(call(sys_getitimer, &t.l, sys_getitimer_args{which, ua(out)}), 0);
	return *out;
}

// Creates a POSIX timer. A null ev passes address 0, which selects the default notification. The
// id buffer starts at -1, so a caller can tell that a failed call wrote no id.
int
timer_create(TProc &t, int clock, const vx::sigevent *ev = nullptr, int *id = nullptr)
{
	auto *uev = vxhost::user_new<vx::sigevent>();
	if (ev)
		*uev = *ev;
	auto *uid = vxhost::user_new<int32_t>();
	*uid = -1;
	int error = call(sys_timer_create, &t.l,
	    sys_timer_create_args{clock, ev ? ua(uev) : 0, ua(uid)});
	if (id)
		*id = *uid;
	return error;
}

// The remainder is taken before the multiplication: 1500000 gives {1, 500000000}.
vx::timespec ts_us(int64_t us) { return {(int32_t)(us / 1000000), (int32_t)(us % 1000000 * 1000)}; }
// Division drops anything below a microsecond, so callers that care about stray nanoseconds check
// tv_nsec separately.
int64_t us_of(const vx::timespec &ts) { return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000; }
int64_t us_of(const vx::timeval &tv) { return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec; }

int
timer_settime(TProc &t, int id, int flags, const vx::timespec &value, const vx::timespec &interval,
    vx::itimerspec *old = nullptr)
{
	auto *in = vxhost::user_new<vx::itimerspec>();
	in->it_value = value;
	in->it_interval = interval;
	auto *out = vxhost::user_new<vx::itimerspec>();
	int error = call(sys_timer_settime, &t.l,
	    sys_timer_settime_args{id, flags, ua(in), old ? ua(out) : 0});
	if (old)
		*old = *out;
	return error;
}

// Copies the buffer out whatever the result, so out means something only when 0 is returned.
int
timer_gettime(TProc &t, int id, vx::itimerspec *out)
{
	auto *u = vxhost::user_new<vx::itimerspec>();
	int error = call(sys_timer_gettime, &t.l, sys_timer_gettime_args{id, ua(u)});
	*out = *u;
	return error;
}

/* ---- The delta lists against a model ---- */

struct MTimer {
	TProc *t;
	int id;		/* slot; 1, 2 for the interval timers */
	int kind;	/* CLOCK_VIRTUAL or CLOCK_PROF */
	bool armed = false;
	// The full time left until expiry, not the difference from the timer ahead that the kernel's
	// list stores.
	int64_t rem = 0, interval = 0;
	uint64_t seq = 0;	/* when last put on its list */
};

// The reference for the virtual and profiling lists. It keeps whole remaining times and sorts when
// asked, so it shares no delta arithmetic with the code under test. The pointers from list and
// find point into timers and go stale as soon as that vector grows or shrinks.
struct Model {
	std::vector<MTimer> timers;
	uint64_t seq = 0;
	std::vector<std::pair<proc *, int>> fires;	/* (process, notification value) */

	/* A list in the order the kernel keeps: by remaining time, later insertion first. */
	std::vector<MTimer *> list(TProc *t, int kind)
	{
		std::vector<MTimer *> v;
		for (MTimer &m : timers)
			if (m.t == t && m.kind == kind && m.armed)
				v.push_back(&m);
		std::sort(v.begin(), v.end(), [](MTimer *a, MTimer *b) {
			// On equal times the larger sequence number goes first, as a newly armed timer is
			// placed ahead of those due at the same moment.
			return a->rem != b->rem ? a->rem < b->rem : a->seq > b->seq;
		});
		return v;
	}
	MTimer *find(TProc *t, int id)
	{
		for (MTimer &m : timers)
			if (m.t == t && m.id == id)
				return &m;
		return nullptr;
	}
	// A rem of zero disarms the timer but still stores the interval, since the calls report the
	// interval of a disarmed timer too.
	void arm(MTimer *m, int64_t rem, int64_t interval)
	{
		m->interval = interval;
		m->rem = rem;
		m->armed = rem != 0;
		m->seq = ++seq;
	}
	// Charges d microseconds to one list. At most the head fires, and the timers behind it lose
	// only the time the head had left, not the whole of d. With 5000 and 8000 left and a tick of
	// 10000, the first fires and the second still has 3000 to go.
	void step(TProc *t, int kind, int64_t d)
	{
		auto l = list(t, kind);
		if (l.empty())
			return;
		MTimer *h = l[0];
		// Strictly greater, so a timer with exactly one tick left fires on this tick.
		if (h->rem > d) {
			for (MTimer *m : l)
				m->rem -= d;
			return;
		}
		// The part of the tick beyond the expiry is charged to the next period: 5000 left and a
		// tick of 10000 give 5000 over, and an interval of 20000 restarts at 15000. The new value
		// is held at zero or above, and arm takes zero as disarmed.
		int64_t over = d - h->rem;
		for (size_t i = 1; i < l.size(); i++)
			l[i]->rem -= h->rem;
		fires.push_back({&t->p, h->id});
		if (h->interval != 0)
			arm(h, std::max<int64_t>(h->interval - over, 0), h->interval);
		else
			h->armed = false, h->rem = 0;
	}
	// User time counts for both clocks, system time for profiling alone. Virtual goes first, and
	// the order matters because the expiries are compared as a sequence.
	void tick(TProc *t, bool user)
	{
		if (user)
			step(t, CLOCK_VIRTUAL, tick_us);
		step(t, CLOCK_PROF, tick_us);
	}
	int64_t tick_us = 10000;
};

/* A value as itimerfix leaves it. */
int64_t
fixed(int64_t us)
{
	// Zero has to stay zero because it means disarm, while 1 to 9999 are raised to a full tick of
	// 10000.
	return us > 0 && us < 10000 ? 10000 : us;
}

// Compares one process with the model twice: first the kernel's lists, position by position, then
// the values the system calls report. A fatal assertion in here ends just this function, so the
// caller has to test for failures itself.
void
check_against(Model &m, TProc *t)
{
	for (int kind : {CLOCK_VIRTUAL, CLOCK_PROF}) {
		SCOPED_TRACE(kind);
		auto want = m.list(t, kind);
		std::vector<ptimer *> have;
		std::vector<int64_t> sums;
		int64_t sum = 0;
		// A process without a table has no armed timers, and the model must then expect an empty
		// list.
		if (t->p.p_timers != nullptr) {
			ListHead<ptimer> *h = kind == CLOCK_VIRTUAL ? &t->p.p_timers->pts_virtual
			    : &t->p.p_timers->pts_prof;
			for (ptimer *pt = list_first(h); pt; pt = list_next(pt, &ptimer::pt_list)) {
				EXPECT_EQ(pt->pt_active, 1);
				EXPECT_EQ(pt->pt_type, kind);
				EXPECT_EQ(pt->pt_proc, &t->p);
				EXPECT_GE(pt->pt_time.it_value.tv_sec, 0);
				// Adding and subtracting deltas has to leave microseconds in 0 to 999999. The sum
				// alone would hide a value such as {1, -5000}.
				EXPECT_TRUE(pt->pt_time.it_value.tv_usec >= 0 &&
				    pt->pt_time.it_value.tv_usec < 1000000);
				// The list holds differences, so the time to an expiry is the sum up to and
				// including that entry: deltas of 20000, 30000 and 20000 mean 20000, 50000 and
				// 70000.
				sum += us_of(pt->pt_time.it_value);
				have.push_back(pt);
				sums.push_back(sum);
			}
		}
		ASSERT_EQ(have.size(), want.size());
		for (size_t i = 0; i < want.size(); i++) {
			EXPECT_EQ(have[i]->pt_entry, want[i]->id) << "position " << i;
			EXPECT_EQ(sums[i], want[i]->rem) << "timer " << want[i]->id;
		}
	}
	for (MTimer &mt : m.timers) {
		if (mt.t != t)
			continue;
		SCOPED_TRACE("timer " + std::to_string(mt.id));
		int64_t value, interval;
		// Slots below TIMER_MIN are the interval timers, which the timer_ calls refuse, so they
		// are read with getitimer.
		if (mt.id < TIMER_MIN) {
			vx::itimerval v = getitimer(*t, mt.id);
			value = us_of(v.it_value);
			interval = us_of(v.it_interval);
		} else {
			vx::itimerspec s;
			ASSERT_EQ(timer_gettime(*t, mt.id, &s), 0);
			EXPECT_EQ(s.it_value.tv_nsec % 1000, 0);
			value = us_of(s.it_value);
			interval = us_of(s.it_interval);
		}
		EXPECT_EQ(value, mt.armed ? mt.rem : 0);
		EXPECT_EQ(interval, mt.interval);
	}
}

class TimerModel : public TimerTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TimerModel, ListsMatchTheModel)
{
	// The standard fixes the output of mt19937 for a given seed but not that of its distributions.
	// Taking a plain remainder keeps the schedule for a seed the same with any library.
	std::mt19937 rng(GetParam());
	auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
	int live0 = vxtest_malloc_live;
	vx::time = {1000, 500000};
	TProc a(11), b(12);
	TProc *procs[2] = {&a, &b};
	Model m;
	// Repeated entries make equal expiry times likely, 5000 falls below one tick and must be
	// raised, and the values from 1000000 up make the arithmetic carry and borrow across seconds.
	const int64_t values[] = {5000, 10000, 10000, 20000, 20000, 25000, 30000, 45000,
	    1000000, 1005000};
	const int64_t intervals[] = {0, 0, 10000, 20000, 35000};
	// The number of an interval timer serves as both its slot and its kind. That works because
	// virtual and profiling are 1 and 2 in both numberings.
	for (TProc *t : procs)
		for (int which : {ITIMER_VIRTUAL, ITIMER_PROF})
			m.timers.push_back({t, which, which});

	for (int step = 0; step < 1500; step++) {
		SCOPED_TRACE("step " + std::to_string(step));
		TProc *t = procs[pick(2)];
		// Of the ten values, 0 sets an interval timer, 1 creates a POSIX timer, 2 and 3 set one,
		// and 4 deletes one. A 5 frees the POSIX timers one time in twenty. Everything else runs
		// clock ticks.
		int op = pick(10);
		if (op == 0) {
			int which = 1 + pick(2);
			MTimer *mt = m.find(t, which);
			int64_t v = pick(5) == 0 ? 0 : values[pick(10)];
			int64_t iv = intervals[pick(5)];
			vx::itimerval old;
			// Read before the call, because the call itself may create the timer.
			bool exists = t->p.p_timers != nullptr && t->p.p_timers->pts_timers[which] != nullptr;
			ASSERT_EQ(setitimer(*t, which, v, iv, &old), 0);
			EXPECT_EQ(us_of(old.it_value), mt->armed ? mt->rem : 0);
			/* Disarming an interval timer that was never armed leaves it absent. */
			if (v != 0 || exists)
				m.arm(mt, fixed(v), fixed(iv));
		} else if (op == 1) {
			int id;
			int clock = 1 + pick(2);
			int n = 0;
			for (MTimer &x : m.timers)
				n += x.t == t && x.id >= TIMER_MIN;
			// A bound on the timers per process keeps creation from running out of slots. Leaving
			// the step here skips no check that matters, as nothing has changed and the previous
			// step emptied both expiry records.
			if (n >= 6)
				continue;
			ASSERT_EQ(timer_create(*t, clock, nullptr, &id), 0);
			// The kernel must hand out the lowest free slot, so gaps left by deletions are filled
			// first.
			int want = TIMER_MIN;
			while (m.find(t, want))
				want++;
			EXPECT_EQ(id, want);
			m.timers.push_back({t, id, clock});
		} else if (op == 2 || op == 3) {
			std::vector<MTimer *> posix;
			for (MTimer &x : m.timers)
				if (x.t == t && x.id >= TIMER_MIN)
					posix.push_back(&x);
			if (posix.empty())
				continue;
			MTimer *mt = posix[pick((int)posix.size())];
			int64_t v = pick(6) == 0 ? 0 : values[pick(10)];
			int64_t iv = intervals[pick(5)];
			vx::itimerspec old;
			if (pick(3) == 0 && v != 0) {
				/* Absolute: an offset from now, possibly in the past. */
				int64_t off = pick(4) == 0 ? -values[pick(10)] : v;
				// The offset is negative in about a quarter of these cases, which asks for a time
				// already past.
				int64_t abs = us_of(vx::time) + off;
				ASSERT_EQ(timer_settime(*t, mt->id, TIMER_ABSTIME, ts_us(abs), ts_us(iv), &old), 0);
				EXPECT_EQ(us_of(old.it_value), mt->armed ? mt->rem : 0);
				// An absolute time not after now leaves nothing to wait for and is taken as one
				// microsecond, since zero would disarm the timer. An offset of -20000 gives rem =
				// -20000 and arms with 1.
				int64_t rem = fixed(abs) - us_of(vx::time);
				m.arm(mt, rem > 0 ? rem : 1, fixed(iv));
			} else {
				ASSERT_EQ(timer_settime(*t, mt->id, 0, ts_us(v), ts_us(iv), &old), 0);
				EXPECT_EQ(us_of(old.it_value), mt->armed ? mt->rem : 0);
				m.arm(mt, fixed(v), fixed(iv));
			}
		} else if (op == 4) {
			for (size_t i = 0; i < m.timers.size(); i++) {
				if (m.timers[i].t == t && m.timers[i].id >= TIMER_MIN) {
					ASSERT_EQ(call(sys_timer_delete, &t->l, sys_timer_delete_args{m.timers[i].id}), 0);
					m.timers.erase(m.timers.begin() + (long)i);
					// The erase has shifted the later entries and i no longer fits them, so one
					// deletion per step is all this loop may do.
					break;
				}
			}
		} else if (op == 5 && pick(20) == 0) {
			timers_free(&t->p, TIMERS_POSIX);
			m.timers.erase(std::remove_if(m.timers.begin(), m.timers.end(),
			    [&](const MTimer &x) { return x.t == t && x.id >= TIMER_MIN; }), m.timers.end());
		} else {
			// One to four ticks, each charged to a randomly chosen process, and about two in three
			// of them in user mode.
			int n = 1 + pick(4);
			for (int i = 0; i < n; i++) {
				TProc *u = procs[pick(2)];
				bool user = pick(3) != 0;
				clock_proc_timers(&u->l, user);
				m.tick(u, user);
			}
		}
		// Process and value are compared in order, so a missing, extra or swapped expiry fails
		// even when the totals agree.
		std::vector<std::pair<proc *, int>> got;
		for (const Post &p : posts()) {
			got.push_back({p.p, p.value});
			EXPECT_EQ(p.code, -2);
		}
		EXPECT_EQ(got, m.fires);
		for (const Post &p : posts()) {
			MTimer *mt = nullptr;
			for (TProc *q : procs)
				if (&q->p == p.p)
					mt = m.find(q, p.value);
			// The timer can still be looked up because a step either ticks or deletes, never both.
			ASSERT_NE(mt, nullptr);
			EXPECT_EQ(p.signo, mt->kind == CLOCK_VIRTUAL ? 26 : 27);
		}
		posts().clear();
		m.fires.clear();
		for (TProc *q : procs)
			check_against(m, q);
		// Once the two sides differ each later step would fail as well, so the first one is
		// reported and the run ends.
		if (HasFatalFailure() || HasFailure())
			return;
	}
	for (TProc *q : procs) {
		timers_free(&q->p, TIMERS_ALL);
		EXPECT_EQ(q->p.p_timers, nullptr);
	}
	// Every table and timer allocated during the run has to be gone again, including those freed
	// by the random steps.
	EXPECT_EQ(vxtest_malloc_live, live0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TimerModel, ::testing::Values(1u, 2u, 3u, 53u, 20261227u));

TEST_F(TimerTest, EqualTimesLaterArmedFiresFirst)
{
	TProc t(5);
	int id3, id4;
	ASSERT_EQ(timer_create(t, CLOCK_VIRTUAL, nullptr, &id3), 0);
	ASSERT_EQ(timer_create(t, CLOCK_VIRTUAL, nullptr, &id4), 0);
	ASSERT_EQ(timer_settime(t, id3, 0, ts_us(30000), ts_us(0)), 0);
	ASSERT_EQ(timer_settime(t, id4, 0, ts_us(30000), ts_us(0)), 0);
	// After three ticks both timers are due, but one list fires a single timer per tick. The one
	// armed last is at the head, and id3 follows on the fourth tick with nothing left to wait for.
	for (int i = 0; i < 3; i++)
		clock_proc_timers(&t.l, 1);
	ASSERT_EQ(posts().size(), 1u);
	EXPECT_EQ(posts()[0].value, id4);
	clock_proc_timers(&t.l, 1);
	ASSERT_EQ(posts().size(), 2u);
	EXPECT_EQ(posts()[1].value, id3);
}

TEST_F(TimerTest, OneShotAndPeriodicVirtualAndProfiling)
{
	struct Row {
		int which;
		bool user;	/* ticks in user mode */
		int64_t value, interval;
		int ticks;
		std::vector<int> fire_ticks;
	};
	// Ticks are 10000 microseconds and numbered from 1. A value of 20000 with an interval of 30000
	// fires at 2 and then at every third tick, 5, 8 and 11. A value of 15000 has 5000 left after
	// the first tick and fires on the second.
	const Row rows[] = {
		{ITIMER_VIRTUAL, true, 30000, 0, 10, {3}},
		{ITIMER_VIRTUAL, true, 20000, 30000, 12, {2, 5, 8, 11}},
		{ITIMER_VIRTUAL, false, 20000, 0, 10, {}},	/* system time does not count */
		{ITIMER_PROF, false, 20000, 20000, 7, {2, 4, 6}},
		{ITIMER_PROF, true, 15000, 0, 5, {2}},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.which * 100 + r.user);
		boot();
		TProc t(6);
		ASSERT_EQ(setitimer(t, r.which, r.value, r.interval), 0);
		std::vector<int> fired;
		for (int i = 1; i <= r.ticks; i++) {
			clock_proc_timers(&t.l, r.user);
			if (!posts().empty()) {
				EXPECT_EQ(posts().size(), 1u);
				EXPECT_EQ(posts()[0].signo, r.which == ITIMER_VIRTUAL ? 26 : 27);
				fired.push_back(i);
				posts().clear();
			}
		}
		EXPECT_EQ(fired, r.fire_ticks);
		if (r.interval == 0 && !r.fire_ticks.empty()) {
			EXPECT_EQ(us_of(getitimer(t, r.which).it_value), 0);
		}
		timers_free(&t.p, TIMERS_ALL);
	}
}

/* ---- Real time ---- */

TEST_F(TimerTest, RealOneShotAfterHztoTicks)
{
	TProc t(7);
	ASSERT_EQ(setitimer(t, ITIMER_REAL, 55000, 0), 0);
	// The simulated clock starts at 1000 s, so this is the same moment the timer was set for, and
	// hzto gives the wait the kernel should have asked for.
	vx::timeval when = {1000, 55000};
	int ticks = hzto(&when);
	EXPECT_EQ(ticks, 7);	/* 55 ms rounded up to 6 ticks, plus the partial one */
	// Runs one tick fewer than the wait, so that an early expiry shows up before the tick that
	// should bring it.
	for (int i = 1; i < ticks; i++)
		tick_real();
	EXPECT_TRUE(posts().empty());
	tick_real();
	ASSERT_EQ(posts().size(), 1u);
	EXPECT_EQ(posts()[0].signo, 14);
	EXPECT_EQ(posts()[0].value, 0);
	for (int i = 0; i < 50; i++)
		tick_real();
	EXPECT_EQ(posts().size(), 1u);
	EXPECT_EQ(us_of(getitimer(t, ITIMER_REAL).it_value), 0);
	timers_free(&t.p, TIMERS_ALL);
}

TEST_F(TimerTest, RealPeriodicReArmsForTheNextExpiry)
{
	TProc t(8);
	ASSERT_EQ(setitimer(t, ITIMER_REAL, 20000, 20000), 0);
	std::vector<int> at;
	// The first expiry comes at tick 3 and the rest at odd ticks, so 39 ends the run right on an
	// expiry.
	for (int i = 1; i <= 39; i++) {
		tick_real();
		if (!posts().empty()) {
			at.push_back(i);
			posts().clear();
		}
	}
	/* Each expiry is 2 ticks after the last; hzto adds one tick to the first wait. */
	ASSERT_GE(at.size(), 5u);
	EXPECT_EQ(at[0], 3);
	for (size_t i = 1; i < at.size(); i++)
		EXPECT_EQ(at[i] - at[i - 1], 2) << i;
	/* Fired at tick 39 (1000.39 s) for 1000.38 s, re-armed for 1000.40 s. */
	EXPECT_EQ(at.back(), 39);
	vx::itimerval v = getitimer(t, ITIMER_REAL);
	EXPECT_EQ(us_of(v.it_value), 10000);
	EXPECT_EQ(us_of(v.it_interval), 20000);
	timers_free(&t.p, TIMERS_ALL);
}

TEST_F(TimerTest, LateHandlerCountsMissedExpiriesAndPendingOnlyCounts)
{
	TProc t(9);
	int id;
	ASSERT_EQ(timer_create(t, CLOCK_REALTIME, nullptr, &id), 0);
	ASSERT_EQ(timer_settime(t, id, 0, ts_us(20000), ts_us(20000)), 0);
	ptimer *pt = t.p.p_timers->pts_timers[id];
	/* The handler runs 75 ms late: the expiries at +40, +60 and +80 ms were missed. */
	{
		// The time of day is two words, so it is changed with interrupts blocked, as kernel code
		// would do.
		int s = splhigh();
		vx::time = {1000, 95000};
		splx(s);
	}
	realtimerexpire(pt);
	ASSERT_EQ(posts().size(), 1u);
	EXPECT_EQ(pt->pt_overruns, 3);
	// A real-time timer stores the absolute time of its next expiry, here 1000.100 s, the first
	// multiple of the interval after the late handler.
	EXPECT_EQ(us_of(pt->pt_time.it_value), us_of(vx::timeval{1000, 100000}));
	register_t rv[2] = {-1, -1};
	ASSERT_EQ(call(sys_timer_getoverrun, &t.l, sys_timer_getoverrun_args{id}, rv), 0);
	EXPECT_EQ(rv[0], 0);	/* the delivery made had no overruns before it */

	/* While the signal is pending further expiries only count. */
	posts().clear();
	set_pending(&t.p, 14, true);
	for (int i = 0; i < 30; i++)
		tick_real();
	EXPECT_TRUE(posts().empty());
	int collected = pt->pt_overruns;
	// Thirty ticks of 10 ms cover 15 intervals of 20 ms. One is allowed for where the window
	// starts, and the three from the late run are still in the count.
	EXPECT_GE(collected, 3 + 14);
	set_pending(&t.p, 14, false);
	while (posts().empty())
		tick_real();
	ASSERT_EQ(call(sys_timer_getoverrun, &t.l, sys_timer_getoverrun_args{id}, rv), 0);
	// The delivery moves the collected count to where timer_getoverrun reads it and starts a new
	// count at zero.
	EXPECT_EQ(rv[0], collected);
	EXPECT_EQ(pt->pt_overruns, 0);
	timers_free(&t.p, TIMERS_ALL);
}

/* The re-arm loop as the algorithm states it: one interval per pass. */
void
reference_rearm(ptimer *pt, const vx::timeval &now)
{
	for (;;) {
		timeradd(&pt->pt_time.it_value, &pt->pt_time.it_interval, &pt->pt_time.it_value);
		// An expiry that falls exactly on now counts as missed. With an interval of 10000, a lag
		// of 9999 gives no overrun, 10000 gives one, and 45000 gives four with the next expiry at
		// 50000.
		if (timercmp3(&pt->pt_time.it_value, &now) > 0)
			return;
		if (pt->pt_overruns < INT32_MAX)
			pt->pt_overruns++;
	}
}

TEST_F(TimerTest, LateRealTimerDivisionMatchesTheLoop)
{
	struct Row {
		int64_t interval_us;
		int64_t lag_us;	/* how far the time of day is past the expiry */
	};
	// The lags sit just below, on and just above multiples of the interval, where a division is
	// most easily off by one. The last row is a whole day late, which would take 8640000 passes of
	// the loop.
	const Row rows[] = {
		{10000, 0}, {10000, 1}, {10000, 9999}, {10000, 10000}, {10000, 10001},
		{10000, 45000}, {20000, 39999}, {20000, 40000}, {1000000, 2500000},
		{30000, 3}, {10000, 86400LL * 1000000},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(std::to_string(r.interval_us) + " " + std::to_string(r.lag_us));
		boot();
		TProc t(10);
		int id;
		ASSERT_EQ(timer_create(t, CLOCK_REALTIME, nullptr, &id), 0);
		ptimer *pt = t.p.p_timers->pts_timers[id];
		ptimer ref{};
		vx::timeval expiry = {1000, 0};
		int64_t now_us = 1000LL * 1000000 + r.lag_us;
		vx::timeval now = {(int32_t)(now_us / 1000000), (int32_t)(now_us % 1000000)};
		// The fields are written directly instead of through timer_settime, so that the expiry is
		// exactly 1000 s and the lag exactly that of the row.
		pt->pt_time.it_interval = {(int32_t)(r.interval_us / 1000000),
		    (int32_t)(r.interval_us % 1000000)};
		pt->pt_time.it_value = expiry;
		pt->pt_overruns = 2;
		ref.pt_time = pt->pt_time;
		ref.pt_overruns = 0;	/* the post takes the 2 as the last delivery's */
		reference_rearm(&ref, now);
		{
			int s = splhigh();
			vx::time = now;
			splx(s);
		}
		// Only the kernel routine is timed. The reference loop has already run, and its length
		// must not count against the bound.
		auto start = std::chrono::steady_clock::now();
		realtimerexpire(pt);
		auto took = std::chrono::steady_clock::now() - start;
		EXPECT_LT(took, std::chrono::milliseconds(50));
		EXPECT_EQ(pt->pt_poverruns, 2);
		EXPECT_EQ(pt->pt_overruns, ref.pt_overruns);
		EXPECT_EQ(us_of(pt->pt_time.it_value), us_of(ref.pt_time.it_value));
		EXPECT_TRUE(callout_pending(&pt->pt_ch));
		EXPECT_EQ(posts().size(), 1u);
		timers_free(&t.p, TIMERS_ALL);
	}
}

TEST_F(TimerTest, OverrunCountSaturates)
{
	TProc t(10);
	int id;
	ASSERT_EQ(timer_create(t, CLOCK_REALTIME, nullptr, &id), 0);
	ptimer *pt = t.p.p_timers->pts_timers[id];
	pt->pt_time.it_interval = {0, 10000};
	pt->pt_time.it_value = {1000, 0};
	pt->pt_overruns = INT32_MAX - 5;
	{
		int s = splhigh();
		vx::time = {1100, 0};	/* 10000 intervals late */
		splx(s);
	}
	realtimerexpire(pt);
	EXPECT_EQ(pt->pt_poverruns, INT32_MAX - 5);
	EXPECT_EQ(pt->pt_overruns, 10000);	/* 1000.01 s to 1100.00 s */
	// With the signal pending nothing is delivered, so the count is not moved away first. It goes
	// on from INT32_MAX - 5 and has to stop at the limit.
	pt->pt_overruns = INT32_MAX - 5;
	set_pending(&t.p, 14, true);
	{
		int s = splhigh();
		vx::time = {1200, 0};
		splx(s);
	}
	realtimerexpire(pt);
	EXPECT_EQ(pt->pt_overruns, INT32_MAX);
	timers_free(&t.p, TIMERS_ALL);
}

/* ---- POSIX rows ---- */

TEST_F(TimerTest, PosixIdsAndRefusals)
{
	TProc t(20, 321);
	int id;
	ASSERT_EQ(timer_create(t, CLOCK_REALTIME, nullptr, &id), 0);
	// Slots 0 to 2 are reserved for the interval timers, so the first POSIX timer gets 3.
	EXPECT_EQ(id, 3);
	ptimer *pt = t.p.p_timers->pts_timers[3];
	EXPECT_EQ(pt->pt_ev.sigev_notify, SIGEV_SIGNAL);
	EXPECT_EQ(pt->pt_ev.sigev_signo, 14);
	EXPECT_EQ(pt->pt_ev.sigev_value.sival_int, 3);
	EXPECT_EQ(pt->pt_info.ksi_info.ksi_signo, 14);
	EXPECT_EQ(pt->pt_info.ksi_info.ksi_code, 0);
	EXPECT_EQ(pt->pt_info.ksi_info.ksi_reason.sender.pid, 20);
	EXPECT_EQ(pt->pt_info.ksi_info.ksi_reason.sender.uid, 321);
	EXPECT_EQ(pt->pt_info.ksi_info.ksi_reason.sender.value, 3);
	// Fills the table up to its last slot, 31. Even numbers use clock 1 and expect signal 26, odd
	// numbers use clock 2 and expect 27, so the default signal follows the clock.
	for (int i = 4; i <= 31; i++) {
		ASSERT_EQ(timer_create(t, 1 + i % 2, nullptr, &id), 0);
		EXPECT_EQ(id, i);
		EXPECT_EQ(t.p.p_timers->pts_timers[i]->pt_ev.sigev_signo, i % 2 ? 27 : 26);
	}
	id = -1;
	EXPECT_EQ(timer_create(t, CLOCK_REALTIME, nullptr, &id), EAGAIN);
	EXPECT_EQ(id, -1);
	ASSERT_EQ(call(sys_timer_delete, &t.l, sys_timer_delete_args{17}), 0);
	ASSERT_EQ(timer_create(t, CLOCK_PROF, nullptr, &id), 0);
	EXPECT_EQ(id, 17);

	EXPECT_EQ(timer_create(t, 3, nullptr, &id), EINVAL);
	vx::itimerspec s;
	register_t rv[2];
	// 0 to 2 are real slots but belong to the interval timers, while 32 and -1 lie outside the
	// table. The POSIX calls must refuse both sorts alike.
	for (int bad : {0, 1, 2, 32, -1}) {
		SCOPED_TRACE(bad);
		EXPECT_EQ(call(sys_timer_delete, &t.l, sys_timer_delete_args{bad}), EINVAL);
		EXPECT_EQ(timer_settime(t, bad, 0, ts_us(10000), ts_us(0)), EINVAL);
		EXPECT_EQ(timer_gettime(t, bad, &s), EINVAL);
		EXPECT_EQ(call(sys_timer_getoverrun, &t.l, sys_timer_getoverrun_args{bad}, rv), EINVAL);
	}
	timers_free(&t.p, TIMERS_ALL);
	EXPECT_EQ(t.p.p_timers, nullptr);
}

TEST_F(TimerTest, PosixNotifications)
{
	struct Row {
		int notify, signo;
		int want;
	};
	// The signal number has to be in 1 to 63, but it is checked just for SIGEV_SIGNAL, so the
	// thread kind passes with 99. Notification kinds outside the known ones are refused even with
	// a valid signal.
	const Row rows[] = {
		{SIGEV_SIGNAL, 0, EINVAL}, {SIGEV_SIGNAL, 64, EINVAL}, {SIGEV_SIGNAL, -5, EINVAL},
		{SIGEV_SIGNAL, 1, 0}, {SIGEV_SIGNAL, 63, 0}, {4, 14, EINVAL}, {-1, 14, EINVAL},
		{SIGEV_NONE, 0, 0}, {SIGEV_THREAD, 99, 0}, {SIGEV_SA, 0, 0},
	};
	TProc t(21);
	for (const Row &r : rows) {
		SCOPED_TRACE(std::to_string(r.notify) + "/" + std::to_string(r.signo));
		vx::sigevent ev = {r.notify, r.signo, {77}, 0x1234, 0x5678};
		int id = -1;
		EXPECT_EQ(timer_create(t, CLOCK_VIRTUAL, &ev, &id), r.want);
		if (r.want != 0) {
			EXPECT_EQ(id, -1);
			continue;
		}
		ptimer *pt = t.p.p_timers->pts_timers[id];
		EXPECT_EQ(::memcmp(&pt->pt_ev, &ev, sizeof(ev)), 0);
		/* Kinds none and thread do nothing on expiry; no process here has activations. */
		ASSERT_EQ(timer_settime(t, id, 0, ts_us(10000), ts_us(0)), 0);
		clock_proc_timers(&t.l, 1);
		if (r.notify == SIGEV_SIGNAL) {
			ASSERT_EQ(posts().size(), 1u);
			EXPECT_EQ(posts()[0].signo, r.signo);
			EXPECT_EQ(posts()[0].value, 77);
		} else {
			EXPECT_TRUE(posts().empty());
		}
		posts().clear();
		ASSERT_EQ(call(sys_timer_delete, &t.l, sys_timer_delete_args{id}), 0);
	}
	/* A notification that cannot be read frees the timer. */
	auto *uev = vxhost::user_new<vx::sigevent>();
	vxhost::set_user_fault(uev, uev + 1);
	auto *uid = vxhost::user_new<int32_t>();
	EXPECT_EQ(call(sys_timer_create, &t.l, sys_timer_create_args{1, ua(uev), ua(uid)}), EFAULT);
	vxhost::clear_user_fault();
	int id;
	ASSERT_EQ(timer_create(t, CLOCK_VIRTUAL, nullptr, &id), 0);
	EXPECT_EQ(id, 3);
	timers_free(&t.p, TIMERS_ALL);
}

TEST_F(TimerTest, AbsoluteVirtualInThePastIsOneMicrosecond)
{
	TProc t(22);
	int id;
	ASSERT_EQ(timer_create(t, CLOCK_VIRTUAL, nullptr, &id), 0);
	// One time a second ago and one equal to now: neither lies in the future, so both must read
	// back as 1000 ns.
	for (int64_t abs : {999LL * 1000000, 1000LL * 1000000}) {
		ASSERT_EQ(timer_settime(t, id, TIMER_ABSTIME, ts_us(abs), ts_us(0)), 0);
		vx::itimerspec s;
		ASSERT_EQ(timer_gettime(t, id, &s), 0);
		EXPECT_EQ(s.it_value.tv_sec, 0);
		EXPECT_EQ(s.it_value.tv_nsec, 1000);
	}
	/* Absolute real time is kept as given. */
	int rid;
	ASSERT_EQ(timer_create(t, CLOCK_REALTIME, nullptr, &rid), 0);
	ASSERT_EQ(timer_settime(t, rid, TIMER_ABSTIME, ts_us(1002LL * 1000000 + 500000), ts_us(0)), 0);
	vx::itimerspec s;
	ASSERT_EQ(timer_gettime(t, rid, &s), 0);
	// The timer keeps the absolute time, but the call reports what is left: 1002.5 s less the
	// current 1000 s.
	EXPECT_EQ(us_of(s.it_value), 2500000);
	timers_free(&t.p, TIMERS_ALL);
}

TEST_F(TimerTest, DeleteGivesItsShareToTheSuccessor)
{
	TProc t(23);
	int a, b, c;
	ASSERT_EQ(timer_create(t, CLOCK_PROF, nullptr, &a), 0);
	ASSERT_EQ(timer_create(t, CLOCK_PROF, nullptr, &b), 0);
	ASSERT_EQ(timer_create(t, CLOCK_PROF, nullptr, &c), 0);
	ASSERT_EQ(timer_settime(t, a, 0, ts_us(20000), ts_us(0)), 0);
	ASSERT_EQ(timer_settime(t, b, 0, ts_us(50000), ts_us(0)), 0);
	ASSERT_EQ(timer_settime(t, c, 0, ts_us(70000), ts_us(0)), 0);
	ptimer *pb = t.p.p_timers->pts_timers[b];
	ptimer *pc = t.p.p_timers->pts_timers[c];
	EXPECT_EQ(us_of(pb->pt_time.it_value), 30000);	/* 50 ms less the 20 ahead */
	// The stored deltas are 20000, 30000 and 20000. Removing the middle one must add its 30000 to
	// the last, giving 50000, or the last timer would fire 30 ms early.
	ASSERT_EQ(call(sys_timer_delete, &t.l, sys_timer_delete_args{b}), 0);
	EXPECT_EQ(us_of(pc->pt_time.it_value), 50000);
	vx::itimerspec s;
	ASSERT_EQ(timer_gettime(t, c, &s), 0);
	EXPECT_EQ(us_of(s.it_value), 70000);
	timers_free(&t.p, TIMERS_ALL);
}

TEST_F(TimerTest, ExecKeepsIntervalTimersAndExitFreesTheTable)
{
	int live0 = vxtest_malloc_live;
	TProc t(24);
	int p1, p2, v1;
	ASSERT_EQ(timer_create(t, CLOCK_VIRTUAL, nullptr, &p1), 0);
	ASSERT_EQ(timer_create(t, CLOCK_PROF, nullptr, &p2), 0);
	// On the real-time clock, so freeing the POSIX timers also covers one that waits on a callout
	// instead of a list.
	ASSERT_EQ(timer_create(t, CLOCK_REALTIME, nullptr, &v1), 0);
	ASSERT_EQ(timer_settime(t, p1, 0, ts_us(20000), ts_us(0)), 0);
	ASSERT_EQ(setitimer(t, ITIMER_VIRTUAL, 70000, 10000), 0);
	ASSERT_EQ(timer_settime(t, p2, 0, ts_us(10000), ts_us(0)), 0);
	ASSERT_EQ(setitimer(t, ITIMER_PROF, 40000, 0), 0);
	ASSERT_EQ(timer_settime(t, v1, 0, ts_us(500000), ts_us(0)), 0);
	clock_proc_timers(&t.l, 1);	/* 10 ms of user time: the POSIX profiling timer fires */
	posts().clear();

	timers_free(&t.p, TIMERS_POSIX);
	ASSERT_NE(t.p.p_timers, nullptr);
	for (int i = TIMER_MIN; i < TIMER_MAX; i++)
		EXPECT_EQ(t.p.p_timers->pts_timers[i], nullptr);
	EXPECT_EQ(us_of(getitimer(t, ITIMER_VIRTUAL).it_value), 60000);
	EXPECT_EQ(us_of(getitimer(t, ITIMER_PROF).it_value), 30000);
	ptimer *vt = t.p.p_timers->pts_timers[ITIMER_VIRTUAL];
	EXPECT_EQ(list_first(&t.p.p_timers->pts_virtual), vt);
	EXPECT_EQ(list_next(vt, &ptimer::pt_list), nullptr);
	// The POSIX timer ahead had 10000 left and this one stored a delta of 50000. Its removal has
	// to hand over the 10000.
	EXPECT_EQ(us_of(vt->pt_time.it_value), 60000);
	for (int i = 0; i < 6; i++)
		clock_proc_timers(&t.l, 1);
	ASSERT_EQ(posts().size(), 2u);	/* profiling at 30 ms, virtual at 60 ms */
	EXPECT_EQ(posts()[0].signo, 27);
	EXPECT_EQ(posts()[1].signo, 26);

	/* A process holding only POSIX timers loses its table at exec. */
	TProc u(25);
	ASSERT_EQ(timer_create(u, CLOCK_VIRTUAL, nullptr, &p1), 0);
	timers_free(&u.p, TIMERS_POSIX);
	EXPECT_EQ(u.p.p_timers, nullptr);

	timers_free(&t.p, TIMERS_ALL);
	EXPECT_EQ(t.p.p_timers, nullptr);
	EXPECT_EQ(vxtest_malloc_live, live0);
}

/* ---- The calls ---- */

TEST_F(TimerTest, Itimerfix)
{
	struct Row {
		vx::timeval in;
		int error;
		vx::timeval out;
	};
	// The minimum applies to times below one tick in total, so {1, 1} stays as it is. A refused
	// value is left unchanged.
	const Row rows[] = {
		{{0, 1}, 0, {0, 10000}}, {{0, 9999}, 0, {0, 10000}}, {{0, 10000}, 0, {0, 10000}},
		{{0, 0}, 0, {0, 0}}, {{1, 1}, 0, {1, 1}}, {{-1, 0}, EINVAL, {-1, 0}},
		{{0, -1}, EINVAL, {0, -1}}, {{0, 1000000}, EINVAL, {0, 1000000}},
		{{5, 999999}, 0, {5, 999999}},
	};
	for (const Row &r : rows) {
		vx::timeval tv = r.in;
		EXPECT_EQ(itimerfix(&tv), r.error) << r.in.tv_sec << "." << r.in.tv_usec;
		EXPECT_EQ(us_of(tv), us_of(r.out));
	}
}

TEST_F(TimerTest, SetitimerAndGetitimer)
{
	TProc t(30);
	auto *buf = vxhost::user_new<vx::itimerval>();
	EXPECT_EQ(call(sys_getitimer, &t.l, sys_getitimer_args{3, ua(buf)}), EINVAL);
	EXPECT_EQ(setitimer(t, 3, 10000, 0), EINVAL);
	EXPECT_EQ(setitimer(t, -1, 10000, 0), EINVAL);
	/* Disarming a timer that does not exist makes no table. */
	EXPECT_EQ(setitimer(t, ITIMER_REAL, 0, 0), 0);
	EXPECT_EQ(t.p.p_timers, nullptr);
	vx::itimerval z = getitimer(t, ITIMER_PROF);
	EXPECT_EQ(us_of(z.it_value) + us_of(z.it_interval), 0);

	ASSERT_EQ(setitimer(t, ITIMER_REAL, 2500000, 1000000), 0);
	/* A refused new setting still delivers the old one. */
	auto *in = vxhost::user_new<vx::itimerval>();
	*in = {{0, 0}, {0, 1000000}};
	auto *out = vxhost::user_new<vx::itimerval>();
	EXPECT_EQ(call(sys_setitimer, &t.l, sys_setitimer_args{ITIMER_REAL, ua(in), ua(out)}), EINVAL);
	EXPECT_EQ(us_of(out->it_value), 2500000);
	EXPECT_EQ(us_of(out->it_interval), 1000000);
	vx::itimerval now = getitimer(t, ITIMER_REAL);
	EXPECT_EQ(us_of(now.it_value), 2500000);
	/* No new setting: only the old one is read. */
	EXPECT_EQ(call(sys_setitimer, &t.l, sys_setitimer_args{ITIMER_REAL, 0, ua(out)}), 0);
	EXPECT_EQ(us_of(out->it_value), 2500000);
	/* A faulting new setting is an error before anything is read. */
	vxhost::set_user_fault(in, in + 1);
	EXPECT_EQ(call(sys_setitimer, &t.l, sys_setitimer_args{ITIMER_REAL, ua(in), 0}), EFAULT);
	vxhost::clear_user_fault();
	ASSERT_EQ(setitimer(t, ITIMER_REAL, 0, 0), 0);
	EXPECT_EQ(us_of(getitimer(t, ITIMER_REAL).it_value), 0);
	// Disarming stops the callout but keeps the timer in slot 0, so the table still exists here.
	EXPECT_FALSE(callout_pending(&t.p.p_timers->pts_timers[0]->pt_ch));
	timers_free(&t.p, TIMERS_ALL);
}

TEST_F(TimerTest, PrivilegeComesBeforeAnyRead)
{
	TProc t(31);
	auto *bad = vxhost::user_new<vx::timespec>();
	// One unreadable object serves all three calls. Without privilege the error must be EPERM,
	// which shows that the pointer was not read first, and with privilege the same arguments give
	// EFAULT.
	vxhost::set_user_fault(bad, bad + 1);
	vxhost::set_superuser(false);
	EXPECT_EQ(call(sys_settimeofday, &t.l, sys_settimeofday_args{ua(bad), 0}), EPERM);
	EXPECT_EQ(call(sys_adjtime, &t.l, sys_adjtime_args{ua(bad), 0}), EPERM);
	EXPECT_EQ(call(sys_clock_settime, &t.l, sys_clock_settime_args{0, ua(bad)}), EPERM);
	vxhost::set_superuser(true);
	EXPECT_EQ(call(sys_settimeofday, &t.l, sys_settimeofday_args{ua(bad), 0}), EFAULT);
	EXPECT_EQ(call(sys_adjtime, &t.l, sys_adjtime_args{ua(bad), 0}), EFAULT);
	EXPECT_EQ(call(sys_clock_settime, &t.l, sys_clock_settime_args{0, ua(bad)}), EFAULT);
	vxhost::clear_user_fault();

	auto *ts = vxhost::user_new<vx::timespec>();
	*ts = {2000, 5000};
	EXPECT_EQ(call(sys_clock_settime, &t.l, sys_clock_settime_args{3, ua(ts)}), EINVAL);
	EXPECT_EQ(call(sys_clock_settime, &t.l, sys_clock_settime_args{0, ua(ts)}), 0);
	EXPECT_EQ(us_of(vx::time), 2000LL * 1000000 + 5);
	auto *tv = vxhost::user_new<vx::timeval>();
	*tv = {3000, 7};
	EXPECT_EQ(call(sys_settimeofday, &t.l, sys_settimeofday_args{ua(tv), 0}), 0);
	EXPECT_EQ(us_of(vx::time), 3000LL * 1000000 + 7);
}

TEST_F(TimerTest, ClocksAndTimeOfDay)
{
	TProc t(32);
	auto *ts = vxhost::user_new<vx::timespec>();
	EXPECT_EQ(call(sys_clock_getres, &t.l, sys_clock_getres_args{3, ua(ts)}), 0);
	EXPECT_EQ(ts->tv_sec, 0);
	// One tick at 100 Hz, in nanoseconds.
	EXPECT_EQ(ts->tv_nsec, 10000000);
	*ts = {};
	EXPECT_EQ(call(sys_clock_getres, &t.l, sys_clock_getres_args{0, ua(ts)}), 0);
	EXPECT_EQ(ts->tv_nsec, 10000000);
	EXPECT_EQ(call(sys_clock_getres, &t.l, sys_clock_getres_args{0, 0}), 0);
	// Clocks 1 and 2 can drive a timer but cannot be read, so these calls refuse them along with
	// the unknown numbers.
	for (int bad : {1, 2, 4, -1}) {
		EXPECT_EQ(call(sys_clock_getres, &t.l, sys_clock_getres_args{bad, ua(ts)}), EINVAL);
		EXPECT_EQ(call(sys_clock_gettime, &t.l, sys_clock_gettime_args{bad, ua(ts)}), EINVAL);
	}
	{
		int s = splhigh();
		mono_time = {12, 345678};
		vx::time = {1500, 250000};
		splx(s);
	}
	EXPECT_EQ(call(sys_clock_gettime, &t.l, sys_clock_gettime_args{3, ua(ts)}), 0);
	EXPECT_EQ(ts->tv_sec, 12);
	EXPECT_EQ(ts->tv_nsec, 345678000);
	EXPECT_EQ(call(sys_clock_gettime, &t.l, sys_clock_gettime_args{0, ua(ts)}), 0);
	EXPECT_EQ(ts->tv_sec, 1500);
	EXPECT_EQ(ts->tv_nsec % 1000, 0);
	// A lower bound rather than an exact value, so that a reading which runs ahead of the last
	// tick is accepted.
	EXPECT_GE(ts->tv_nsec, 250000000);

	auto *tv = vxhost::user_new<vx::timeval>();
	auto *tz = vxhost::user_new<vx::timezone>();
	::memset(tz, 0xff, sizeof(*tz));
	EXPECT_EQ(call(sys_gettimeofday, &t.l, sys_gettimeofday_args{ua(tv), ua(tz)}), 0);
	EXPECT_EQ(tv->tv_sec, 1500);
	// The buffer was filled with 0xff beforehand, so zeros here prove that the call wrote the
	// record.
	const unsigned char zero[8] = {};
	EXPECT_EQ(::memcmp(tz, zero, 8), 0);
}

struct SleepCase {
	vx::timespec req;
	int error;		/* of the call */
	int timo;		/* ticks asked of the sleep; -1: no sleep */
};

TEST_F(TimerTest, NanosleepRows)
{
	// A wait is rounded up to ticks plus one for the tick already under way: 10 ms asks for 2 and
	// one second for 101. A request of zero, or of less than a microsecond, still sleeps one tick.
	const SleepCase rows[] = {
		{{0, 0}, 0, 1}, {{0, 1}, 0, 1}, {{0, 999}, 0, 1}, {{0, 10000000}, 0, 2},
		{{1, 0}, 0, 101}, {{0, 1000000000}, EINVAL, -1}, {{-1, 0}, EINVAL, -1},
		{{0, -1000}, EINVAL, -1},
	};
	TProc t(40);
	for (const SleepCase &r : rows) {
		SCOPED_TRACE(std::to_string(r.req.tv_sec) + "." + std::to_string(r.req.tv_nsec));
		vxhost::sleeps().clear();
		// Plays a sleep that runs its full time: the clock moves by the ticks asked for and the
		// timeout is reported, which nanosleep has to turn into success.
		vxhost::set_sleep_script([](const volatile void *, int, const char *, int timo) {
			advance_time_us((int64_t)timo * tick);
			return EWOULDBLOCK;
		});
		auto *rq = vxhost::user_new<vx::timespec>();
		*rq = r.req;
		auto *rm = vxhost::user_new<vx::timespec>();
		*rm = {99, 99};
		EXPECT_EQ(call(sys_nanosleep, &t.l, sys_nanosleep_args{ua(rq), ua(rm)}), r.error);
		if (r.timo < 0) {
			EXPECT_TRUE(vxhost::sleeps().empty());
			// The 99 placed there earlier must survive, as a refused request writes no remainder.
			EXPECT_EQ(rm->tv_sec, 99);
			continue;
		}
		ASSERT_EQ(vxhost::sleeps().size(), 1u);
		EXPECT_EQ(vxhost::sleeps()[0].timo, r.timo);
		EXPECT_EQ(vxhost::sleeps()[0].pri, 32 | 0x100);
		EXPECT_EQ(vxhost::sleeps()[0].wmesg, "nanosleep");
		EXPECT_EQ(rm->tv_sec, 0);
		EXPECT_EQ(rm->tv_nsec, 0);
	}
}

TEST_F(TimerTest, NanosleepInterruptedWritesTheRemainder)
{
	TProc t(41);
	// ERESTART must come back as EINTR too. A restarted call would begin the whole wait again
	// instead of the part that was left.
	for (int result : {EINTR, ERESTART}) {
		vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
			advance_time_us(300000);
			return result;
		});
		auto *rq = vxhost::user_new<vx::timespec>();
		*rq = {1, 500000000};
		auto *rm = vxhost::user_new<vx::timespec>();
		EXPECT_EQ(call(sys_nanosleep, &t.l, sys_nanosleep_args{ua(rq), ua(rm)}), EINTR);
		EXPECT_EQ(rm->tv_sec, 1);
		// 1.5 s asked for less 0.3 s slept leaves 1.2 s.
		EXPECT_EQ(rm->tv_nsec, 200000000);
		/* A remainder that cannot be written is the error returned. */
		vxhost::set_user_fault(rm, rm + 1);
		EXPECT_EQ(call(sys_nanosleep, &t.l, sys_nanosleep_args{ua(rq), ua(rm)}), EFAULT);
		vxhost::clear_user_fault();
	}
	/* Woken past the wake time: no remainder. */
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) {
		// Three seconds pass in a one-second sleep. The difference is negative and has to be
		// reported as zero, while the interruption itself is still returned.
		advance_time_us(3000000);
		return EINTR;
	});
	auto *rq = vxhost::user_new<vx::timespec>();
	*rq = {1, 0};
	auto *rm = vxhost::user_new<vx::timespec>();
	EXPECT_EQ(call(sys_nanosleep, &t.l, sys_nanosleep_args{ua(rq), ua(rm)}), EINTR);
	EXPECT_EQ(rm->tv_sec, 0);
	EXPECT_EQ(rm->tv_nsec, 0);
}

/* ---- Upcall notification ---- */

TEST_F(TimerTest, UpcallKindWithoutActivationsDoesNothing)
{
	TProc t(50);
	vx::sigevent ev = {SIGEV_SA, 0, {5}, 0, 0};
	int id;
	ASSERT_EQ(timer_create(t, CLOCK_PROF, &ev, &id), 0);
	ASSERT_EQ(timer_settime(t, id, 0, ts_us(10000), ts_us(0)), 0);
	clock_proc_timers(&t.l, 0);
	EXPECT_TRUE(posts().empty());
	EXPECT_EQ(t.p.p_userret, nullptr);
	timers_free(&t.p, TIMERS_ALL);
}

// Its address is all that matters: a hook that is set and is not ptimer_upcall.
void other_hook(struct lwp *, void *) {}

TEST_F(TimerTest, UpcallKindSetsTheHookAndCountsOverruns)
{
	TProc t(51);
	t.p.p_flag |= P_SA;
	// A second LWP of the process, marked idle. The expiry has to find it on the sibling list,
	// clear the mark and wake it, using its own address as the channel.
	lwp idle{};
	idle.l_proc = &t.p;
	idle.l_flag = L_SA_IDLE;
	list_insert_after(&t.l, &idle, &lwp::l_sibling);
	vx::sigevent ev = {SIGEV_SA, 0, {0x77}, 0, 0};
	int a, b;
	ASSERT_EQ(timer_create(t, CLOCK_PROF, &ev, &a), 0);
	ASSERT_EQ(timer_create(t, CLOCK_PROF, &ev, &b), 0);
	ptimer *pa = t.p.p_timers->pts_timers[a];
	ptimer *pb = t.p.p_timers->pts_timers[b];
	pa->pt_overruns = 3;
	itimerfire(pa);
	EXPECT_EQ(t.p.p_userret, ptimer_upcall);
	EXPECT_EQ(t.p.p_userret_arg, t.p.p_timers);
	// One bit per slot records which timers wait for delivery.
	EXPECT_EQ(t.p.p_timers->pts_fired, 1u << a);
	EXPECT_EQ(pa->pt_poverruns, 3);
	EXPECT_EQ(pa->pt_overruns, 0);
	EXPECT_EQ(idle.l_flag & L_SA_IDLE, 0);
	EXPECT_EQ(g_woken, (std::vector<const volatile void *>{&idle}));
	itimerfire(pa);	/* its bit is still set: an overrun */
	EXPECT_EQ(pa->pt_overruns, 1);
	// The hook is already ptimer_upcall, so a second timer just adds its bit and counts no
	// overrun.
	itimerfire(pb);
	EXPECT_EQ(t.p.p_timers->pts_fired, (1u << a) | (1u << b));
	EXPECT_EQ(pb->pt_overruns, 0);

	vxhost::console_clear();
	t.p.p_userret = other_hook;
	// The return hook belongs to someone else, so the expiry cannot be handed over. It is counted
	// as an overrun and reported on the console, where the timer's value 0x77 appears in
	// hexadecimal as 77.
	itimerfire(pb);
	EXPECT_EQ(pb->pt_overruns, 1);
	char want[128];
	vx::snprintf(want, sizeof(want), "itimerfire(51): overrun 1 on timer 77 (userret is %p)\n",
	    (void *)other_hook);
	EXPECT_EQ(vxhost::console(), want);
	vxhost::console_clear();
	// In an exiting process the expiry is still counted, but nothing is printed.
	t.p.p_flag |= P_WEXIT;
	itimerfire(pb);
	EXPECT_EQ(pb->pt_overruns, 2);
	EXPECT_EQ(vxhost::console(), "");
	t.p.p_userret = nullptr;
	timers_free(&t.p, TIMERS_ALL);
}

TEST_F(TimerTest, PtimerUpcallDeliversEachFiredTimerAndKeepsFailures)
{
	TProc t(52, 400);
	t.p.p_flag |= P_SA;
	t.l.l_flag |= L_SA;
	vx::sigevent ev = {SIGEV_SA, 0, {0x99}, 0, 0};
	int a, b;
	ASSERT_EQ(timer_create(t, CLOCK_VIRTUAL, &ev, &a), 0);
	ASSERT_EQ(timer_create(t, CLOCK_VIRTUAL, &ev, &b), 0);
	// Fired in the reverse of slot order, to show that delivery goes by slot and not by time of
	// firing.
	itimerfire(t.p.p_timers->pts_timers[b]);
	itimerfire(t.p.p_timers->pts_timers[a]);
	ASSERT_EQ(t.p.p_userret, ptimer_upcall);

	/* Not the virtual processor's LWP: nothing happens. */
	g_upcalls.clear();
	g_vp_lwp = false;
	ptimer_upcall(&t.l, t.p.p_userret_arg);
	EXPECT_TRUE(g_upcalls.empty());
	g_vp_lwp = true;

	g_upcall_results = {12, 0};	/* the first (lowest slot) fails */
	ptimer_upcall(&t.l, t.p.p_userret_arg);
	ASSERT_EQ(g_upcalls.size(), 2u);
	for (const Upcall &u : g_upcalls) {
		EXPECT_EQ(u.type, 0x3005);
		EXPECT_EQ(u.event, &t.l);
		EXPECT_EQ(u.size, 128u);
		EXPECT_EQ(u.lflag & L_SA, 0);
		EXPECT_EQ(u.info.ksi_reason.sender.pid, 52);
		EXPECT_EQ(u.info.ksi_reason.sender.uid, 400);
		EXPECT_EQ(u.info.ksi_reason.sender.value, 0x99);
	}
	EXPECT_EQ(t.l.l_flag & L_SA, L_SA);
	// The failed timer keeps its bit, and the hook stays set so that the next return to user mode
	// tries again. The delivered one has lost its bit.
	EXPECT_EQ(t.p.p_timers->pts_fired, 1u << a);
	EXPECT_EQ(t.p.p_userret, ptimer_upcall);
	// The upcall did not take the failed buffer, so ptimer_upcall must have freed it itself.
	EXPECT_EQ(g_siginfo_live, 0);

	g_upcalls.clear();
	// The script is used up and the upcall now succeeds. Only the timer left over is delivered,
	// and with no bits remaining the hook is removed.
	ptimer_upcall(&t.l, t.p.p_userret_arg);
	EXPECT_EQ(g_upcalls.size(), 1u);
	EXPECT_EQ(t.p.p_timers->pts_fired, 0u);
	EXPECT_EQ(t.p.p_userret, nullptr);
	EXPECT_EQ(g_siginfo_live, 0);
	timers_free(&t.p, TIMERS_ALL);
}

} // namespace
