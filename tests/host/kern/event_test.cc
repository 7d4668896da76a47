// select, poll and kernel event queues over the test object, with real sleeps: time-outs,
// wake-ups from a callout standing for an interrupt, collisions and signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "alloc_sleep.h"
#include "descrip_world.h"

#include "kern/fcntl.h"
#include "kern/generic_io.h"
#include "kern/time.h"
#include "kern/resource.h"
#include "machine/standin_switch.h"

// A hook and the malloc type it is meant for. at_malloc_sleep sets both, and both are null while
// nothing is armed.
extern void (*vxtest_malloc_sleep)(void);
extern vx::malloc_type *vxtest_malloc_sleep_type;

using namespace vx;
using descripworld::TObj;

namespace {

/* Runs once in the next waiting malloc of type, as if it slept there. */
std::function<void()> g_in_malloc;
// There is one slot: arming again before the hook has run replaces the earlier function.
void
at_malloc_sleep(struct malloc_type *type, std::function<void()> fn)
{
	g_in_malloc = std::move(fn);
	vxtest_malloc_sleep_type = type;
	// The hook is a plain function pointer, so this lambda can't capture anything and fetches its
	// work from g_in_malloc.
	vxtest_malloc_sleep = [] {
		// Disarmed before f runs, so a malloc inside f doesn't enter the hook again. Moving the
		// function to a local also lets f arm a new one without destroying itself.
		vxtest_malloc_sleep = nullptr;
		vxtest_malloc_sleep_type = nullptr;
		auto f = std::move(g_in_malloc);
		f();
	};
}

// Shared helpers that place arguments in user memory and issue the system calls. The plain helpers
// call and return a result on the spot; select_async starts a separate LWP, so a test can advance
// the clock while that LWP sleeps.
class EventTest : public ::testing::Test {
protected:
	descripworld::World w;

	// Also called by hand between the rows of a table test, so it must stay harmless when nothing
	// is armed.
	void TearDown() override
	{
		vxhost::alloc_sleep_reset();
		vxtest_malloc_sleep = nullptr;
		vxtest_malloc_sleep_type = nullptr;
	}

	/* One select call on a new LWP of q; records its result and the tick it returned. */
	struct Result {
		// The values before the call are ones a successful select doesn't give, so a test can tell
		// a call that hasn't returned from one that returned 0.
		int error = -1;
		register_t rv = -1;
		int tick = -1;
		bool done = false;
	};

	// Bits are ORed into the new memory, which therefore has to arrive zeroed. A descriptor must
	// be below 32 times words: 35 needs two words and sets bit 3 of the second.
	uint32_t *set_of(std::initializer_list<int> fds, int words = 1)
	{
		auto *s = static_cast<uint32_t *>(vxhost::user_low(words * 4));
		for (int fd : fds)
			s[fd / 32] |= 1u << (fd % 32);
		return s;
	}
	struct vx::timeval *tv_of(int sec, int usec)
	{
		auto *t = vxhost::user_new<struct vx::timeval>();
		*t = {sec, usec};
		return t;
	}
	// A null tv is passed as address 0, which means waiting without a limit, unlike a pointer to
	// {0, 0}, which means not waiting at all.
	int select(int nd, uint32_t *in, uint32_t *ou, struct vx::timeval *tv, register_t *rv)
	{
		struct sys_select_args a = {nd, vxhost::uaddr(in), vxhost::uaddr(ou), 0,
		    tv != nullptr ? vxhost::uaddr(tv) : 0};
		return w.call(sys_select, &a, rv);
	}
	// The pointers are captured by value, but what they point to is shared with the new LWP: r and
	// the sets must outlive the call.
	void select_async(proc *q, int nd, uint32_t *in, struct vx::timeval *tv, Result *r)
	{
		w.run([=, this] {
			struct sys_select_args a = {nd, vxhost::uaddr(in), 0, 0,
			    tv != nullptr ? vxhost::uaddr(tv) : 0};
			r->error = sys_select(curlwp, &a, &r->rv);
			// Read by the LWP itself right after the call, so the tick is that of the return and
			// not of the moment the test looks.
			r->tick = hardclock_ticks;
			r->done = true;
		}, q);
	}
	int poll(struct pollfd *fds, u_int n, int ms, register_t *rv)
	{
		struct sys_poll_args a = {vxhost::uaddr(fds), n, ms};
		return w.call(sys_poll, &a, rv);
	}
	int kqueue()
	{
		register_t fd = -1;
		EXPECT_EQ(w.call(sys_kqueue, nullptr, &fd), 0);
		return (int)fd;
	}
	/* kevent with the changes, room for nevents, and a time-out in ms (-1: none). */
	int kevent(int kq, const std::vector<struct kevent> &changes, int nevents,
	    std::vector<struct kevent> *out, register_t *rv, int ms = 0)
	{
		// One record more than asked for, so that an empty change list still gets a real
		// allocation.
		auto *ch = static_cast<struct kevent *>(
		    vxhost::user_low((changes.size() + 1) * sizeof(struct kevent)));
		for (size_t i = 0; i < changes.size(); i++)
			ch[i] = changes[i];
		auto *ev = static_cast<struct kevent *>(
		    vxhost::user_low((nevents + 1) * sizeof(struct kevent)));
		struct timespec32 { int32_t s, ns; } *ts = nullptr;
		// The default of 0 makes the call a check that doesn't wait. With -1, ts stays null and
		// the call has no time-out. As an example, 1500 ms becomes {1, 500000000}.
		if (ms >= 0) {
			ts = static_cast<timespec32 *>(vxhost::user_low(sizeof(*ts)));
			*ts = {ms / 1000, (ms % 1000) * 1000000};
		}
		struct sys_kevent_args a = {kq, vxhost::uaddr(ch), (int)changes.size(),
		    vxhost::uaddr(ev), nevents, ts != nullptr ? vxhost::uaddr(ts) : 0};
		// The count is needed to copy the events out even when the caller didn't ask for it.
		register_t scratch;
		int error = w.call(sys_kevent, &a, rv != nullptr ? rv : &scratch);
		if (out != nullptr) {
			// Emptied before the error is looked at, so a failed call leaves no records of an
			// earlier one behind.
			out->clear();
			register_t n = rv != nullptr ? *rv : scratch;
			for (register_t i = 0; error == 0 && i < n; i++)
				out->push_back(ev[i]);
		}
		return error;
	}
	static struct kevent ev(uint32_t ident, int filter, uint32_t flags, uint32_t fflags = 0,
	    int64_t data = 0)
	{
		return {ident, filter, flags, fflags, data, 0, 0};
	}
};

TEST_F(EventTest, SelectScansTheTableOnly)
{
	TObj *o;
	int fd = w.open_obj(w.p, FF_READ, &o);
	o->q.push_back('a');
	uint32_t *in = set_of({fd});
	uint32_t *ou = set_of({});
	register_t rv = -1;
	// nd far beyond the 20-slot table: one word per set is read, the answer as for 20.
	ASSERT_EQ(select(1000, in, ou, tv_of(0, 0), &rv), 0);
	EXPECT_EQ(rv, 1);
	// select writes its answer over the input sets, so the same memory now holds the ready
	// descriptors.
	EXPECT_EQ(in[0], 1u << fd);
	EXPECT_EQ(ou[0], 0u);
	EXPECT_EQ(select(-1, in, ou, nullptr, &rv), EINVAL);
	// A closed descriptor: EBADF for select.
	uint32_t *bad = set_of({fd, 7});
	// One bad descriptor fails the whole call, even though fd in the same set is ready.
	EXPECT_EQ(select(8, bad, nullptr, tv_of(0, 0), &rv), EBADF);
	// Ready in two sets counts twice.
	struct sys_select_args a = {fd + 1, vxhost::uaddr(set_of({fd})),
	    vxhost::uaddr(set_of({fd})), 0, vxhost::uaddr(tv_of(0, 0))};
	// Built by hand because the same descriptor goes into separate read and write sets. The object
	// has a byte queued and accepts writes, which gives 1 + 1 = 2.
	ASSERT_EQ(w.call(sys_select, &a, &rv), 0);
	EXPECT_EQ(rv, 2);
	// Bad time-outs.
	EXPECT_EQ(select(fd + 1, in, nullptr, tv_of(-1, 0), &rv), EINVAL);
	// 1000000 is the first microsecond value out of range; the last good one is 999999.
	EXPECT_EQ(select(fd + 1, in, nullptr, tv_of(0, 1000000), &rv), EINVAL);
}

TEST_F(EventTest, MasksWaitForSignals)
{
	TObj *o;
	int fd = w.open_obj(w.p, FF_READ, &o);
	o->q.push_back('m');
	uint32_t *in = set_of({fd});
	auto *mask = static_cast<uint32_t *>(vxhost::user_low(16));
	struct sys_pselect_args a = {fd + 1, vxhost::uaddr(in), 0, 0, 0, vxhost::uaddr(mask)};
	register_t rv = -1;
	// No mask can be installed yet: only the calls given one fail.
	EXPECT_EQ(w.call(sys_pselect, &a, &rv), ENOSYS);
	// The same arguments without the mask succeed, which pins the failure above on the mask alone.
	a.mask = 0;
	ASSERT_EQ(w.call(sys_pselect, &a, &rv), 0);
	EXPECT_EQ(rv, 1);
	auto *fds = static_cast<struct pollfd *>(vxhost::user_low(sizeof(struct pollfd)));
	*fds = {fd, POLLIN, 0};
	struct timespec32 { int32_t s, ns; } *ts =
	    static_cast<timespec32 *>(vxhost::user_low(sizeof(timespec32)));
	*ts = {0, 999};		// below a microsecond: a zero time-out
	struct sys_pollts_args pa = {vxhost::uaddr(fds), 1, vxhost::uaddr(ts), vxhost::uaddr(mask)};
	EXPECT_EQ(w.call(sys_pollts, &pa, &rv), ENOSYS);
	pa.mask = 0;
	ASSERT_EQ(w.call(sys_pollts, &pa, &rv), 0);
	EXPECT_EQ(rv, 1);
	EXPECT_EQ(fds->revents, POLLIN);
}

TEST_F(EventTest, TimeOutNanosecondsOutOfRange)
{
	TObj *o;
	int fd = w.open_obj(w.p, FF_READ, &o);
	o->q.push_back('r');		/* ready: a valid time-out returns at once */
	auto *fds = static_cast<struct pollfd *>(vxhost::user_low(sizeof(struct pollfd)));
	struct timespec32 { int32_t s, ns; } *ts =
	    static_cast<timespec32 *>(vxhost::user_low(sizeof(timespec32)));
	int kq = kqueue();
	auto *ch = static_cast<struct kevent *>(vxhost::user_low(sizeof(struct kevent)));
	*ch = ev((uint32_t)fd, EVFILT_READ, KEV_ADD);
	auto *evs = static_cast<struct kevent *>(vxhost::user_low(2 * sizeof(struct kevent)));
	struct sys_kevent_args ka = {kq, vxhost::uaddr(ch), 1, vxhost::uaddr(evs), 2,
	    vxhost::uaddr(ts)};
	register_t rv;
	// The poll entry and the descriptor set are made anew for each round because the calls write
	// their results into them. ts is shared by address, so all three calls see the value the
	// caller has just stored there.
	auto calls = [&](int want) {
		*fds = {fd, POLLIN, 0};
		struct sys_pollts_args pa = {vxhost::uaddr(fds), 1, vxhost::uaddr(ts), 0};
		EXPECT_EQ(w.call(sys_pollts, &pa, &rv), want);
		struct sys_pselect_args sa = {fd + 1, vxhost::uaddr(set_of({fd})), 0, 0,
		    vxhost::uaddr(ts), 0};
		EXPECT_EQ(w.call(sys_pselect, &sa, &rv), want);
		EXPECT_EQ(w.call(sys_kevent, &ka, &rv), want);
	};
	// -999 ns divided by 1000 truncates to 0 microseconds, so a check made after the conversion
	// would let it through. {1, -1} is positive as a whole and still refused, and 1000000000 is
	// one past the last valid value.
	for (const timespec32 &r : {timespec32{0, -1}, {0, -999}, {1, -1}, {0, 1000000000}}) {
		SCOPED_TRACE(std::to_string(r.s) + "." + std::to_string(r.ns));
		*ts = r;
		calls(EINVAL);
	}
	/* kevent refused them before applying the change: nothing registered yet. */
	*ts = {0, 0};
	// Without changes the call just scans. The object is ready, so a knote added by one of the
	// refused calls would be reported here.
	ka.nchanges = 0;
	ASSERT_EQ(w.call(sys_kevent, &ka, &rv), 0);
	EXPECT_EQ(rv, 0);
	ka.nchanges = 1;
	*ts = {0, 999999999};
	calls(0);
	// rv was last written by kevent, the final call in the lambda: the change was applied and its
	// event returned in one call.
	EXPECT_EQ(rv, 1);
}

TEST_F(EventTest, PollEntries)
{
	TObj *o;
	int fd = w.open_obj(w.p, FF_READ, &o);
	auto *fds = static_cast<struct pollfd *>(vxhost::user_low(5 * sizeof(struct pollfd)));
	// The 0x7777 fill shows that revents is overwritten, also for entries that report nothing.
	fds[0] = {fd, POLLIN, 0x7777};
	fds[1] = {-1, POLLIN, 0x7777};
	fds[2] = {9, POLLIN, 0x7777};
	fds[3] = {500, POLLIN, 0x7777};
	fds[4] = {fd, POLLOUT, 0x7777};
	register_t rv = -1;
	ASSERT_EQ(poll(fds, 5, 0, &rv), 0);
	// -1 ignored; closed and beyond the table: POLLNVAL, counted; every entry copied back.
	EXPECT_EQ(rv, 3);
	// Nothing is queued on the object, so it isn't readable, while the same descriptor in fds[4]
	// is writable. The count of 3 is that entry plus the two POLLNVAL ones.
	EXPECT_EQ(fds[0].revents, 0);
	EXPECT_EQ(fds[1].revents, 0);
	EXPECT_EQ(fds[2].revents, POLLNVAL);
	EXPECT_EQ(fds[3].revents, POLLNVAL);
	EXPECT_EQ(fds[4].revents, POLLOUT);
	// More entries than a process may have open.
	w.p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = 4;
	// The limit of 4 applies to the number of entries, not to the descriptors they name: four
	// entries pass although one of them names 500.
	EXPECT_EQ(poll(fds, 5, 0, &rv), EINVAL);
	EXPECT_EQ(poll(fds, 4, 0, &rv), 0);
}

TEST_F(EventTest, TimeOutsAndWakeUps)
{
	TObj *o;
	int fd = w.open_obj(w.p, FF_READ, &o);
	uint32_t *in = set_of({fd});
	// Nothing ready: a zero time-out returns at once, a 50 ms one after its ticks.
	register_t rv = -1;
	int t0 = hardclock_ticks;
	ASSERT_EQ(select(fd + 1, in, nullptr, tv_of(0, 0), &rv), 0);
	EXPECT_EQ(rv, 0);
	// An unchanged tick shows that the zero time-out didn't sleep.
	EXPECT_EQ(hardclock_ticks, t0);
	Result r;
	// 50 ms is 5 ticks at 100 Hz. The range of 5 to 7 below leaves room for rounding up and for
	// the tick already under way.
	select_async(w.p, fd + 1, set_of({fd}), tv_of(0, 50000), &r);
	w.ticks(10);
	ASSERT_TRUE(r.done);
	EXPECT_EQ(r.error, 0);
	EXPECT_EQ(r.rv, 0);
	EXPECT_GE(r.tick - t0, 5);
	EXPECT_LE(r.tick - t0, 7);

	// Readied by a "interrupt" after 7 ticks: returns then, with the set.
	struct callout c;
	callout_init(&c);
	callout_reset(&c, 7, [](void *arg) { descripworld::make_ready(static_cast<TObj *>(arg), "z"); },
	    o);
	Result r2;
	uint32_t *in2 = set_of({fd});
	int t1 = hardclock_ticks;
	select_async(w.p, fd + 1, in2, tv_of(5, 0), &r2);
	// Three ticks are short of the callout's seven, so the LWP must still be asleep. The eight
	// that follow bring the total to 11, well past it but far from the 5 s time-out.
	w.ticks(3);
	EXPECT_FALSE(r2.done);
	w.ticks(8);
	ASSERT_TRUE(r2.done);
	EXPECT_EQ(r2.error, 0);
	EXPECT_EQ(r2.rv, 1);
	// Exactly 7: the wake-up has to come from the callout, in the same tick.
	EXPECT_EQ(r2.tick - t1, 7);
	EXPECT_EQ(in2[0], 1u << fd);
}

TEST_F(EventTest, ReadyBetweenScanAndSleepReturnsAtOnce)
{
	TObj *o;
	int fd = w.open_obj(w.p, FF_READ, &o);
	// The object becomes ready right after the poll routine recorded the selector.
	o->in_poll = [o] {
		o->in_poll = nullptr;
		descripworld::make_ready(o, "x");
	};
	Result r;
	int t0 = hardclock_ticks;
	select_async(w.p, fd + 1, set_of({fd}), tv_of(10, 0), &r);
	w.ticks(1);
	ASSERT_TRUE(r.done);
	EXPECT_EQ(r.rv, 1);
	// Returning in the starting tick means the LWP didn't sleep. If the wake-up were lost, it
	// would wait for the 10 s time-out and r.done would still be false after one tick.
	EXPECT_EQ(r.tick, t0);
}

TEST_F(EventTest, TwoSelectorsCollideAndBothWake)
{
	TObj *o;
	int fd = w.open_obj(w.p, FF_READ, &o);
	proc *q = w.pw.spawn(&proc0);
	// With a copy of the table, the same number refers to the same open file in both processes, so
	// both wait on one object.
	q->p_fd = fdcopy(w.p);
	Result a, b;
	select_async(w.p, fd + 1, set_of({fd}), nullptr, &a);
	select_async(q, fd + 1, set_of({fd}), nullptr, &b);
	w.ticks(2);
	// The selector record has room for one process. The first waiter keeps it and the second just
	// marks a collision, so the wake-up can't go by the pid alone.
	EXPECT_EQ(o->sel.sel_pid, w.p->p_pid);
	EXPECT_EQ(o->sel.sel_collision, 1);
	int coll = nselcoll;
	descripworld::make_ready(o, "y");
	w.ticks(2);
	EXPECT_TRUE(a.done);
	EXPECT_TRUE(b.done);
	EXPECT_EQ(a.rv, 1);
	EXPECT_EQ(b.rv, 1);
	// The collision is counted at the wake-up, once for the object and not once per waiter.
	EXPECT_EQ(nselcoll, coll + 1);
}

TEST_F(EventTest, ASignalEndsTheWaitWithEintr)
{
	TObj *o;
	int fd = w.open_obj(w.p, FF_READ, &o);
	Result r;
	select_async(w.p, fd + 1, set_of({fd}), nullptr, &r);
	w.ticks(2);
	ASSERT_FALSE(r.done);
	// select_async doesn't return its LWP; it is the last one the world started.
	lwp *l = w.lwps.back().get();
	ASSERT_EQ(l->l_wchan, (void *)&selwait);
	EXPECT_STREQ(l->l_wmesg, "select");
	// A caught signal whose action restarts calls: select still answers EINTR.
	vxhost::sched_neighbours().signal = 2;
	vxhost::sched_neighbours().restart = true;
	w.p->ps_sigcheck = 1;
	{
		// setrunnable is called at splhigh, as the run queues demand. It wakes the LWP with the
		// object still not ready, so the signal is what ends the wait.
		int s = splhigh();
		setrunnable(l);
		splx(s);
	}
	w.ticks(2);
	ASSERT_TRUE(r.done);
	EXPECT_EQ(r.error, EINTR);
	vxhost::sched_neighbours().signal = 0;
	w.p->ps_sigcheck = 0;
}

/* Kernel event queues. */

TEST_F(EventTest, ChangeErrorsAsRecords)
{
	int kq = kqueue();
	std::vector<struct kevent> out;
	register_t rv = -1;
	// A bad descriptor with room: one error record, no scan.
	ASSERT_EQ(kevent(kq, {ev(17, EVFILT_READ, KEV_ADD)}, 4, &out, &rv), 0);
	ASSERT_EQ(rv, 1);
	EXPECT_EQ(out[0].ident, 17u);
	EXPECT_EQ(out[0].flags, KEV_ERROR);
	// data carries the error number; 9 is EBADF, the error the same change returns below when
	// there is no room for a record.
	EXPECT_EQ(out[0].data, 9);
	// No room: the call fails with it.
	EXPECT_EQ(kevent(kq, {ev(17, EVFILT_READ, KEV_ADD)}, 0, nullptr, &rv), EBADF);
	const struct { int filter; int error; } rows[] = {
		{EVFILT_AIO, EINVAL}, {EVFILT_SIGNAL, EINVAL}, {99, EINVAL}, {-1, EINVAL},
	};
	for (auto &r : rows)
		EXPECT_EQ(kevent(kq, {ev(1, r.filter, KEV_ADD)}, 0, nullptr, &rv), r.error) << r.filter;
	// Not a kqueue, and no knote to delete.
	int fd = w.open_obj(w.p, FF_READ);
	EXPECT_EQ(kevent(fd, {}, 1, nullptr, &rv), EBADF);
	EXPECT_EQ(kevent(kq, {ev(fd, EVFILT_READ, KEV_DELETE)}, 0, nullptr, &rv), ENOENT);
	// max 0 and no changes: at once.
	int t0 = hardclock_ticks;
	// There is no time-out here, so without the early return for zero room this call would sleep
	// for good.
	EXPECT_EQ(kevent(kq, {}, 0, nullptr, &rv, -1), 0);
	EXPECT_EQ(rv, 0);
	EXPECT_EQ(hardclock_ticks, t0);
	EXPECT_EQ(nfiles, 2);
	// The refused changes and the failed kevent on fd must all have given back their use of the
	// file.
	EXPECT_EQ(w.fdp()->fd_ofiles[fd]->f_usecount, 0);
}

TEST_F(EventTest, ReadFilterModes)
{
	TObj *o;
	int fd = w.open_obj(w.p, FF_READ, &o);
	int kq = kqueue();
	std::vector<struct kevent> out;
	register_t rv;
	ASSERT_EQ(kevent(kq, {ev(fd, EVFILT_READ, KEV_ADD)}, 0, nullptr, &rv), 0);
	// The knote keeps a use of the file.
	EXPECT_EQ(w.fdp()->fd_ofiles[fd]->f_usecount, 1);
	ASSERT_EQ(kevent(kq, {}, 8, &out, &rv), 0);
	EXPECT_EQ(rv, 0);
	descripworld::make_ready(o, "abc");
	// Level-triggered: returned on every call while ready, once per call.
	for (int i = 0; i < 2; i++) {
		ASSERT_EQ(kevent(kq, {}, 8, &out, &rv), 0);
		ASSERT_EQ(rv, 1);
		// data is the number of bytes queued, here the three of "abc".
		EXPECT_EQ(out[0].data, 3);
	}
	// Disabled: not returned; enabled again: back.
	ASSERT_EQ(kevent(kq, {ev(fd, EVFILT_READ, KEV_DISABLE)}, 0, nullptr, &rv), 0);
	ASSERT_EQ(kevent(kq, {}, 8, &out, &rv), 0);
	EXPECT_EQ(rv, 0);
	ASSERT_EQ(kevent(kq, {ev(fd, EVFILT_READ, KEV_ENABLE)}, 0, nullptr, &rv), 0);
	descripworld::make_ready(o, "d");
	ASSERT_EQ(kevent(kq, {}, 8, &out, &rv), 0);
	EXPECT_EQ(rv, 1);
	// Clear: reported once until the next event.
	ASSERT_EQ(kevent(kq, {ev(fd, EVFILT_READ, KEV_ADD | KEV_CLEAR)}, 0, nullptr, &rv), 0);
	ASSERT_EQ(kevent(kq, {}, 8, &out, &rv), 0);
	EXPECT_EQ(rv, 1);
	// One-shot: reported once, then gone with its file use.
	ASSERT_EQ(kevent(kq, {ev(fd, EVFILT_READ, KEV_DELETE)}, 0, nullptr, &rv), 0);
	EXPECT_EQ(w.fdp()->fd_ofiles[fd]->f_usecount, 0);
	ASSERT_EQ(kevent(kq, {ev(fd, EVFILT_READ, KEV_ADD | KEV_ONESHOT)}, 0, nullptr, &rv), 0);
	// The bytes queued earlier are still unread, so the new knote is ready as soon as it is added.
	ASSERT_EQ(kevent(kq, {}, 8, &out, &rv), 0);
	EXPECT_EQ(rv, 1);
	ASSERT_EQ(kevent(kq, {}, 8, &out, &rv), 0);
	EXPECT_EQ(rv, 0);
	EXPECT_EQ(o->sel.sel_klist, nullptr);
	EXPECT_EQ(w.fdp()->fd_ofiles[fd]->f_usecount, 0);
}

TEST_F(EventTest, TwentyEventsInBatchesOfEight)
{
	int kq = kqueue();
	std::vector<struct kevent> changes;
	for (int i = 0; i < 20; i++) {
		TObj *o;
		int fd = w.open_obj(w.p, FF_READ, &o);
		o->q.push_back('r');
		changes.push_back(ev(fd, EVFILT_READ, KEV_ADD));
	}
	std::vector<struct kevent> out;
	register_t rv;
	ASSERT_EQ(kevent(kq, changes, 0, nullptr, &rv), 0);
	ASSERT_EQ(kevent(kq, {}, 20, &out, &rv), 0);
	EXPECT_EQ(rv, 20);
	// A set drops repeats, so 20 identifiers prove that no event was returned twice in place of
	// another.
	std::set<uint32_t> idents;
	for (auto &e : out)
		idents.insert(e.ident);
	EXPECT_EQ(idents.size(), 20u);
	// A fault in the third batch: the first two are out, the error stops the scan.
	auto *evs = static_cast<struct kevent *>(vxhost::user_low(20 * sizeof(struct kevent)));
	// Batches cover entries 0 to 7, 8 to 15 and 16 to 19, so a fault at 17 falls in the third.
	vxhost::set_user_fault(evs + 17, evs + 18);
	struct sys_kevent_args a = {kq, 0, 0, vxhost::uaddr(evs), 20, 0};
	EXPECT_EQ(w.call(sys_kevent, &a, &rv), EFAULT);
	vxhost::clear_user_fault();
	EXPECT_NE(evs[0].ident, 0u);
	EXPECT_NE(evs[15].ident, 0u);
	// Entry 16 lies before the faulting one but in the same batch. It stays zero, since a batch is
	// copied out as a whole.
	EXPECT_EQ(evs[16].ident, 0u);
}

TEST_F(EventTest, CloseDropsKnotesOfEveryKqueue)
{
	TObj *o;
	int fd = w.open_obj(w.p, FF_READ, &o);
	int kq1 = kqueue(), kq2 = kqueue();
	register_t rv;
	ASSERT_EQ(kevent(kq1, {ev(fd, EVFILT_READ, KEV_ADD)}, 0, nullptr, &rv), 0);
	ASSERT_EQ(kevent(kq2, {ev(fd, EVFILT_READ, KEV_ADD)}, 0, nullptr, &rv), 0);
	descripworld::make_ready(o, "q");
	auto *k1 = static_cast<struct kqueue *>(w.fdp()->fd_ofiles[kq1]->f_data);
	auto *k2 = static_cast<struct kqueue *>(w.fdp()->fd_ofiles[kq2]->f_data);
	EXPECT_EQ(k1->kq_count, 1);
	EXPECT_EQ(k2->kq_count, 1);
	struct sys_close_args c = {fd};
	ASSERT_EQ(w.call(sys_close, &c), 0);
	EXPECT_EQ(o->closes, 1);
	EXPECT_EQ(o->sel.sel_klist, nullptr);
	// Both knotes had an event queued. Closing the file must take them off the queues as well, or
	// a later scan would reach a knote that is gone.
	EXPECT_EQ(k1->kq_count, 0);
	EXPECT_EQ(k2->kq_count, 0);
	EXPECT_EQ(w.fdp()->fd_knlists[fd], nullptr);
	// Closing a kqueue drops its knotes and their file uses.
	fd = w.open_obj(w.p, FF_READ, &o);
	ASSERT_EQ(kevent(kq1, {ev(fd, EVFILT_READ, KEV_ADD)}, 0, nullptr, &rv), 0);
	EXPECT_EQ(w.fdp()->fd_ofiles[fd]->f_usecount, 1);
	c.fd = kq1;
	ASSERT_EQ(w.call(sys_close, &c), 0);
	EXPECT_EQ(w.fdp()->fd_ofiles[fd]->f_usecount, 0);
	EXPECT_EQ(o->sel.sel_klist, nullptr);
}

TEST_F(EventTest, Timers)
{
	int kq = kqueue();
	std::vector<struct kevent> out;
	register_t rv;
	// 0 ms and a negative period: EINVAL, the armed count unchanged.
	for (int64_t ms : {0, -5}) {
		EXPECT_EQ(kevent(kq, {ev(1, EVFILT_TIMER, KEV_ADD, 0, ms)}, 0, nullptr, &rv), EINVAL)
		    << ms;
		EXPECT_EQ(kq_timer_count, 0);
	}
	// 1 ms at 100 Hz: every tick.
	ASSERT_EQ(kevent(kq, {ev(1, EVFILT_TIMER, KEV_ADD, 0, 1)}, 0, nullptr, &rv), 0);
	EXPECT_EQ(kq_timer_count, 1);
	w.ticks(5);
	ASSERT_EQ(kevent(kq, {}, 4, &out, &rv), 0);
	ASSERT_EQ(rv, 1);
	// Five expiries that nobody collected are merged into one event, with their number in data.
	EXPECT_EQ(out[0].data, 5);
	// The change asked for KEV_ADD alone; the timer filter sets KEV_CLEAR itself, so the count
	// starts again after each report.
	EXPECT_TRUE(out[0].flags & KEV_CLEAR);
	// A 20 ms timer waited for: returns at its second tick count.
	ASSERT_EQ(kevent(kq, {ev(1, EVFILT_TIMER, KEV_DELETE)}, 0, nullptr, &rv), 0);
	EXPECT_EQ(kq_timer_count, 0);
	// The 4097th armed timer.
	std::vector<struct kevent> many;
	// A 60 s period keeps them from firing during the test, and the earlier timer was deleted, so
	// these 4096 fill the limit exactly.
	for (uint32_t i = 0; i < 4096; i++)
		many.push_back(ev(100 + i, EVFILT_TIMER, KEV_ADD, 0, 60000));
	ASSERT_EQ(kevent(kq, many, 0, nullptr, &rv), 0);
	EXPECT_EQ(kq_timer_count, 4096);
	EXPECT_EQ(kevent(kq, {ev(9, EVFILT_TIMER, KEV_ADD, 0, 10)}, 0, nullptr, &rv), ENOMEM);
	struct sys_close_args c = {kq};
	ASSERT_EQ(w.call(sys_close, &c), 0);
	// Closing the kqueue has to give back all 4096, because the count is shared by all kqueues.
	EXPECT_EQ(kq_timer_count, 0);
}

TEST_F(EventTest, TimedWaitForATimer)
{
	int kq = kqueue();
	register_t rv;
	ASSERT_EQ(kevent(kq, {ev(3, EVFILT_TIMER, KEV_ADD, 0, 20)}, 0, nullptr, &rv), 0);
	int error = -1, tick = -1;
	register_t n = -1;
	auto *evs = static_cast<struct kevent *>(vxhost::user_low(2 * sizeof(struct kevent)));
	int t0 = hardclock_ticks;
	lwp *l = w.run([&] {
		struct sys_kevent_args a = {kq, 0, 0, vxhost::uaddr(evs), 2, 0};
		error = sys_kevent(curlwp, &a, &n);
		tick = hardclock_ticks;
	});
	w.ticks(1);
	EXPECT_STREQ(l->l_wmesg, "kqread");
	EXPECT_EQ(l->l_priority, PSOCK);
	w.ticks(3);
	EXPECT_EQ(error, 0);
	EXPECT_EQ(n, 1);
	// 20 ms is 2 ticks at 100 Hz. The check after the first tick found the LWP still asleep.
	EXPECT_EQ(tick - t0, 2);
	EXPECT_EQ(evs[0].ident, 3u);
	// A time-out with nothing to report: 0 events, no error.
	std::vector<struct kevent> out;
	ASSERT_EQ(kevent(kq, {ev(3, EVFILT_TIMER, KEV_DELETE)}, 0, nullptr, &rv), 0);
	error = -1;
	w.run([&] {
		struct timespec32 { int32_t s, ns; } *ts =
		    static_cast<timespec32 *>(vxhost::user_low(sizeof(timespec32)));
		*ts = {0, 30000000};
		struct sys_kevent_args a = {kq, 0, 0, vxhost::uaddr(evs), 2, vxhost::uaddr(ts)};
		error = sys_kevent(curlwp, &a, &n);
	});
	w.ticks(6);
	EXPECT_EQ(error, 0);
	// n still held 1 from the first wait, so 0 shows that the time-out wrote the count.
	EXPECT_EQ(n, 0);
}

TEST_F(EventTest, ProcessEvents)
{
	int kq = kqueue();
	std::vector<struct kevent> out;
	register_t rv;
	proc *target = w.pw.spawn(&proc0);
	EXPECT_EQ(kevent(kq, {ev(29999, EVFILT_PROC, KEV_ADD, PNOTE_EXIT)}, 0, nullptr, &rv),
	    ESRCH);
	// Another user's process: EACCES unless super-user.
	target->p_cred->p_ruid = 77;
	w.p->p_cred->p_ruid = 100;
	// The process gets its own copy of the credentials first, so that changing the uid doesn't
	// reach others that share them.
	w.p->p_cred->pc_ucred = crdup(w.p->p_cred->pc_ucred);
	w.p->p_cred->pc_ucred->cr_uid = 100;
	vxhost::set_superuser(false);
	EXPECT_EQ(kevent(kq, {ev(target->p_pid, EVFILT_PROC, KEV_ADD, PNOTE_EXIT)}, 0, nullptr,
	    &rv), EACCES);
	target->p_cred->p_ruid = 100;
	// The real uids now match, so it is P_SUGID by itself that keeps the ordinary user out.
	target->p_flag |= P_SUGID;
	EXPECT_EQ(kevent(kq, {ev(target->p_pid, EVFILT_PROC, KEV_ADD, PNOTE_EXIT)}, 0, nullptr,
	    &rv), EACCES);
	// The super-user may.
	w.p->p_cred->pc_ucred->cr_uid = 0;
	vxhost::set_superuser(true);
	EXPECT_EQ(kevent(kq, {ev(target->p_pid, EVFILT_PROC, KEV_ADD, PNOTE_EXIT)}, 0, nullptr,
	    &rv), 0);
	// Removed so that the tracking knote below starts fresh with its own set of notes.
	EXPECT_EQ(kevent(kq, {ev(target->p_pid, EVFILT_PROC, KEV_DELETE)}, 0, nullptr, &rv), 0);
	target->p_flag &= ~P_SUGID;

	// Fork tracking: the child gets its own knote, first event PNOTE_CHILD with the parent.
	ASSERT_EQ(kevent(kq, {ev(target->p_pid, EVFILT_PROC, KEV_ADD,
	    PNOTE_EXIT | PNOTE_FORK | PNOTE_TRACK)}, 0, nullptr, &rv), 0);
	proc *child = w.pw.spawn(target);
	w.pw.as(target, [&](lwp *) {
		// The hint packs the event bits and the child's pid into one value; the filter needs the
		// pid to find the process for the new knote.
		knote(slist_first(&target->p_klist), (long)(PNOTE_FORK | (uint32_t)child->p_pid));
		return 0;
	});
	ASSERT_EQ(kevent(kq, {}, 8, &out, &rv), 0);
	ASSERT_EQ(rv, 2);
	bool saw_fork = false, saw_child = false;
	for (auto &e : out) {
		if (e.ident == (uint32_t)target->p_pid) {
			saw_fork = true;
			EXPECT_EQ(e.fflags, PNOTE_FORK);
		} else if (e.ident == (uint32_t)child->p_pid) {
			saw_child = true;
			EXPECT_EQ(e.fflags, PNOTE_CHILD);
			EXPECT_EQ(e.data, target->p_pid);
		}
	}
	EXPECT_TRUE(saw_fork);
	EXPECT_TRUE(saw_child);

	// Exit: reported once with KEV_EOF, then gone.
	knote(slist_first(&child->p_klist), (long)PNOTE_EXIT);
	// The knote leaves the process's list at once, since the process is going away, but its event
	// stays on the kqueue for the next scan.
	EXPECT_EQ(slist_first(&child->p_klist), nullptr);
	ASSERT_EQ(kevent(kq, {}, 8, &out, &rv), 0);
	ASSERT_EQ(rv, 1);
	EXPECT_EQ(out[0].ident, (uint32_t)child->p_pid);
	EXPECT_TRUE(out[0].flags & KEV_EOF);
	EXPECT_EQ(out[0].fflags, PNOTE_EXIT);
	ASSERT_EQ(kevent(kq, {}, 8, &out, &rv), 0);
	EXPECT_EQ(rv, 0);
}

TEST_F(EventTest, ACloseWhileAnAddSleepsEndsTheAdd)
{
	// Where the add sleeps: its knote record, or the first growth of the descriptor lists.
	struct Row {
		const char *what;
		bool lists_first;	/* the lists already reach the descriptor */
	} rows[] = {{"knote record", true}, {"list growth", false}};
	for (const Row &r : rows) {
		TObj *o;
		int fd = w.open_obj(w.p, FF_READ, &o);
		int kq = kqueue();
		register_t rv;
		if (r.lists_first) {
			// Adding a knote for a higher descriptor grows the lists beyond fd, so the add under
			// test has the knote record as its place to sleep.
			int other = w.open_obj(w.p, FF_READ);
			ASSERT_EQ(kevent(kq, {ev(other, EVFILT_READ, KEV_ADD)}, 0, nullptr, &rv), 0);
			ASSERT_GT(w.fdp()->fd_knsize, fd);
		} else {
			// Moved past the lists' end, so the add must grow them.
			int past = std::max(w.fdp()->fd_knsize, 0) + 3;
			// Raised just far enough that dup2 accepts past as the highest permitted number.
			w.p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = past + 1;
			struct sys_dup2_args d = {fd, past};
			ASSERT_EQ(w.call(sys_dup2, &d, &rv), 0);
			struct sys_close_args c = {fd};
			ASSERT_EQ(w.call(sys_close, &c), 0);
			fd = past;
		}
		// Taken before the add under test. An equal number at the end shows that the abandoned add
		// returned its knote to the pool.
		unsigned nout = knote_pool.pr_nout;
		bool close_done = false, add_done = false;
		int close_error = -1, add_error = -1;
		auto close_fd = [&] {
			// The close runs on an LWP of its own, because this function is itself running inside
			// the add's allocation.
			w.run([&] {
				struct sys_close_args c = {fd};
				register_t crv;
				close_error = sys_close(curlwp, &c, &crv);
				close_done = true;
			});
			// The adding LWP gives up the processor a tick at a time until the close is done. The
			// wait is limited to five rounds, as a close that had to wait for the add would
			// otherwise block both.
			for (int i = 0; i < 5 && !close_done; i++)
				(void)tsleep(&close_done, PUSER, "inalloc", 1);
		};
		if (r.lists_first)
			vxhost::at_pool_sleep(&knote_pool, close_fd);
		else
			at_malloc_sleep(M_KEVENT, close_fd);
		auto *ch = vxhost::user_new<struct kevent>();
		*ch = ev(fd, EVFILT_READ, KEV_ADD);
		auto *args = vxhost::user_new<struct sys_kevent_args>();
		*args = {kq, vxhost::uaddr(ch), 1, 0, 0, 0};
		w.run([&] {
			register_t krv;
			add_error = sys_kevent(curlwp, args, &krv);
			add_done = true;
		});
		for (int i = 0; i < 20 && !(add_done && close_done); i++)
			w.ticks(1);
		// The hook must have been used up; if the add hadn't slept where intended, the checks
		// below would prove nothing.
		EXPECT_FALSE(vxhost::alloc_sleep_pending() || vxtest_malloc_sleep != nullptr)
		    << r.what;
		EXPECT_TRUE(add_done) << r.what;
		EXPECT_TRUE(close_done) << r.what;
		EXPECT_EQ(close_error, 0) << r.what;
		EXPECT_EQ(add_error, EBADF) << r.what;
		EXPECT_EQ(o->closes, 1) << r.what;
		EXPECT_EQ(o->sel.sel_klist, nullptr) << r.what;
		// The add may end without having grown the lists, so the slot is looked at only if it
		// exists.
		if (w.fdp()->fd_knsize > fd) {
			EXPECT_EQ(w.fdp()->fd_knlists[fd], nullptr) << r.what;
		}
		EXPECT_EQ(knote_pool.pr_nout, nout) << r.what;
		// Disarms the hooks before the next row, since close_fd refers to this row's locals.
		TearDown();
		if (HasFailure())
			return;
	}
}

TEST_F(EventTest, ForkTrackingNeverSleepsInsideTheWalk)
{
	// The parent is watched by two kqueues; the tracking knote is walked first and the
	// other one is next. A sleep of the tracking allocation would let another LWP delete
	// that next knote under the walk.
	struct Row {
		const char *what;
		bool no_memory;
	} rows[] = {{"room", false}, {"no knote to spare", true}};
	for (const Row &r : rows) {
		proc *target = w.pw.spawn(&proc0);
		// The order of the two adds matters: the later knote comes first in the process's list,
		// which puts kq_track's ahead of kq_other's.
		int kq_other = kqueue(), kq_track = kqueue();
		register_t rv;
		ASSERT_EQ(kevent(kq_other, {ev(target->p_pid, EVFILT_PROC, KEV_ADD, PNOTE_FORK)}, 0,
		    nullptr, &rv), 0);
		ASSERT_EQ(kevent(kq_track, {ev(target->p_pid, EVFILT_PROC, KEV_ADD,
		    PNOTE_FORK | PNOTE_TRACK)}, 0, nullptr, &rv), 0);
		bool deleted = false;
		// This is a trap: it runs if the tracking allocation sleeps, and then deletes the very
		// knote the walk would visit next.
		vxhost::at_pool_sleep(&knote_pool, [&] {
			EXPECT_EQ(kevent(kq_other, {ev(target->p_pid, EVFILT_PROC, KEV_DELETE)}, 0,
			    nullptr, &rv), 0);
			deleted = true;
		});
		// The next allocation that may not sleep fails, so tracking has to report an error in
		// place of the child's knote.
		if (r.no_memory)
			vxhost::fail_pool_nosleep(&knote_pool, 1);
		int sleeps = vxhost::pool_sleeps(&knote_pool);
		proc *child = w.pw.spawn(target);
		w.pw.as(target, [&](lwp *) {
			knote(slist_first(&target->p_klist),
			    (long)(PNOTE_FORK | (uint32_t)child->p_pid));
			return 0;
		});
		EXPECT_FALSE(deleted) << r.what;
		EXPECT_EQ(vxhost::pool_sleeps(&knote_pool), sleeps) << r.what;
		std::vector<struct kevent> out;
		ASSERT_EQ(kevent(kq_track, {}, 8, &out, &rv), 0);
		// With memory there are two records, the parent's fork and the child's. Without it there
		// is just the parent's, with PNOTE_TRACKERR added.
		ASSERT_EQ(rv, r.no_memory ? 1 : 2) << r.what;
		for (auto &e : out)
			if (e.ident == (uint32_t)target->p_pid)
				EXPECT_EQ(e.fflags, PNOTE_FORK | (r.no_memory ? PNOTE_TRACKERR : 0u))
				    << r.what;
			else
				EXPECT_EQ(e.fflags, PNOTE_CHILD) << r.what;
		// The walk went on to the other kqueue's knote.
		ASSERT_EQ(kevent(kq_other, {}, 8, &out, &rv), 0);
		ASSERT_EQ(rv, 1) << r.what;
		EXPECT_EQ(out[0].fflags, PNOTE_FORK) << r.what;
		// The trap wasn't sprung, so it is still armed and refers to variables of this row; it has
		// to go before they do.
		vxhost::alloc_sleep_reset();
	}
}

TEST_F(EventTest, FilterRegistry)
{
	const struct filtops ops = {0, nullptr, nullptr, nullptr};
	int n1 = -1, n2 = -1;
	ASSERT_EQ(kfilter_register("TESTFILT_A", &ops, &n1), 0);
	ASSERT_EQ(kfilter_register("TESTFILT_B", &ops, &n2), 0);
	// The built-in filters take 0 to 6, with EVFILT_TIMER last, so the first registered one gets
	// 7.
	EXPECT_EQ(n1, 7);
	EXPECT_EQ(n2, 8);
	EXPECT_EQ(kfilter_register("TESTFILT_A", &ops, nullptr), EEXIST);
	EXPECT_EQ(kfilter_register("EVFILT_READ", &ops, nullptr), EEXIST);
	EXPECT_EQ(kfilter_register("", &ops, nullptr), EINVAL);
	EXPECT_EQ(kfilter_register("X", nullptr, nullptr), EINVAL);
	// A built-in filter is known but can't be removed, hence EINVAL and not the ENOENT of an
	// unknown name.
	EXPECT_EQ(kfilter_unregister("EVFILT_READ"), EINVAL);
	EXPECT_EQ(kfilter_unregister("NOSUCH"), ENOENT);
	// Growth by 8 keeps the earlier entries.
	for (int i = 0; i < 9; i++) {
		std::string name = "GROW" + std::to_string(i);
		int n;
		ASSERT_EQ(kfilter_register(name.c_str(), &ops, &n), 0);
		EXPECT_EQ(n, 9 + i);
	}
	// The names through the kqueue ioctls.
	int kq = kqueue();
	auto *km = vxhost::user_new<struct kfilter_mapping>();
	char *name = static_cast<char *>(vxhost::user_low(32));
	::strcpy(name, "TESTFILT_B");
	*km = {vxhost::uaddr(name), 32, 0};
	struct sys_ioctl_args ia = {kq, (uint32_t)KQ_FILTERNUMBER, vxhost::uaddr(km)};
	ASSERT_EQ(w.call(sys_ioctl, &ia), 0);
	EXPECT_EQ(km->filter, 8u);
	*km = {vxhost::uaddr(name), 32, 6};
	// The reverse lookup writes into the same user buffer, so "EVFILT_TIMER" replaces the name
	// passed in before.
	ia.com = (uint32_t)KQ_FILTERNAME;
	ASSERT_EQ(w.call(sys_ioctl, &ia), 0);
	EXPECT_STREQ(name, "EVFILT_TIMER");
	km->filter = 99;
	EXPECT_EQ(w.call(sys_ioctl, &ia), ENOENT);
	// Unregistered: the number stays taken and a change naming it fails.
	ASSERT_EQ(kfilter_unregister("TESTFILT_A"), 0);
	register_t rv;
	EXPECT_EQ(kevent(kq, {ev(1, 7, KEV_ADD)}, 0, nullptr, &rv), EINVAL);
	int n3;
	ASSERT_EQ(kfilter_register("TESTFILT_A", &ops, &n3), 0);
	// Numbers 7 to 17 have been handed out. The name is free again, but its old number 7 isn't
	// reused, so a change that still names 7 can't reach another filter.
	EXPECT_EQ(n3, 18);
}

TEST_F(EventTest, KqueueAsAFile)
{
	int kq = kqueue();
	struct file *fp = w.fdp()->fd_ofiles[kq];
	EXPECT_EQ(fp->f_type, FT_KQUEUE);
	EXPECT_EQ(fp->f_flags, FF_READ | FF_WRITE);
	// The descriptor lists are allocated with the first knote on a descriptor; making a kqueue
	// doesn't need them.
	EXPECT_EQ(w.fdp()->fd_knsize, 0);
	auto *st = vxhost::user_new<struct vx::stat>();
	struct sys___fstat13_args sa = {kq, vxhost::uaddr(st)};
	ASSERT_EQ(w.call(sys___fstat13, &sa), 0);
	EXPECT_EQ(st->st_mode, S_IFIFO);
	EXPECT_EQ(st->st_blksize, 32u);
	uint8_t *buf = static_cast<uint8_t *>(vxhost::user_low(4));
	struct sys_read_args ra = {kq, vxhost::uaddr(buf), 4};
	// The file is open for reading, which lets it be polled and watched, but read itself is
	// refused.
	EXPECT_EQ(w.call(sys_read, &ra), ENXIO);
	// A kqueue watching another kqueue.
	TObj *o;
	int fd = w.open_obj(w.p, FF_READ, &o);
	int outer = kqueue();
	register_t rv;
	ASSERT_EQ(kevent(kq, {ev(fd, EVFILT_READ, KEV_ADD)}, 0, nullptr, &rv), 0);
	ASSERT_EQ(kevent(outer, {ev(kq, EVFILT_READ, KEV_ADD)}, 0, nullptr, &rv), 0);
	EXPECT_EQ(kevent(outer, {ev(kq, EVFILT_WRITE, KEV_ADD)}, 0, nullptr, &rv), EPERM);
	descripworld::make_ready(o, "k");
	std::vector<struct kevent> out;
	ASSERT_EQ(kevent(outer, {}, 4, &out, &rv), 0);
	ASSERT_EQ(rv, 1);
	EXPECT_EQ(out[0].ident, (uint32_t)kq);
	// data is the number of events waiting in the inner kqueue. Making the object ready queued one
	// there, and that in turn woke the outer one.
	EXPECT_EQ(out[0].data, 1);
}

} // namespace
