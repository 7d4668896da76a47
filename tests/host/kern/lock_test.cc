// The lock manager: a state-machine table over (held state, request, options), then the
// multi-party paths (upgrades, drains, transfers), spin locks and the no-context rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/host.h"
#include "machine/standin_alloc.h"

#include "kern/errno.h"
#include "kern/lock.h"
#include "kern/param.h"
#include "kern/systm.h"

using namespace vx;

namespace {

// Plays several LWPs against lockmgr by switching curlwp, with a scripted sleep in place of real
// blocking. When a request has to wait, the script runs inside it, can act as the other party, and
// returns the value the request sees as its sleep result. A test first calls lockinit, then builds
// the starting holds with put_in, then makes the request under test. Results are read from the
// fields of lk, from each LWP's count of held locks and from the host's records of sleeps, wakeups
// and console text. Panics arrive as C++ exceptions, so a test can catch one and carry on.
enum class Held { None, SharedMe, SharedOther, ExclMe, ExclOther, ExclSibling };

// me and sibling share pid 10 and differ in LWP id, which separates a rule kept per LWP from one
// kept per process. The lock is not initialised here, so a test has to call lockinit before its
// first request.
struct LockTest : ::testing::Test {
	lwp *me, *sibling, *other;
	struct lock lk;

	void SetUp() override
	{
		vxhost::reset();
		vxhost::alloc_reset();
		me = vxhost::make_lwp(10, 1);
		sibling = vxhost::make_lwp(10, 2);
		other = vxhost::make_lwp(20, 1);
		curlwp = me;
		panicstr = nullptr;
	}
	// Tests may leave these globals changed: ContextRules ends with no current LWP and panicstr
	// set.
	void TearDown() override
	{
		curlwp = nullptr;
		panicstr = nullptr;
	}

	// Makes one request in the name of l and puts the previous curlwp back. A Panic thrown by
	// lockmgr skips the restore, so the tests that expect one through here pass me, which is
	// already current.
	int as(lwp *l, struct lock *lkp, unsigned flags)
	{
		lwp *saved = curlwp;
		curlwp = l;
		int e = lockmgr(lkp, flags, nullptr);
		curlwp = saved;
		return e;
	}

	// Adds a hold to whatever lk already has, so two calls build two readers: SharedMe then
	// SharedOther gives a share count of 2. A failed ASSERT leaves just this function, and the
	// calling test goes on.
	void put_in(Held h)
	{
		switch (h) {
		case Held::None: break;
		case Held::SharedMe: ASSERT_EQ(as(me, &lk, LK_REQ_SHARED), 0); break;
		case Held::SharedOther: ASSERT_EQ(as(other, &lk, LK_REQ_SHARED), 0); break;
		case Held::ExclMe: ASSERT_EQ(as(me, &lk, LK_REQ_EXCLUSIVE), 0); break;
		case Held::ExclOther: ASSERT_EQ(as(other, &lk, LK_REQ_EXCLUSIVE), 0); break;
		case Held::ExclSibling: ASSERT_EQ(as(sibling, &lk, LK_REQ_EXCLUSIVE), 0); break;
		}
	}
};

// The bits a row's state is compared under: claims, waits and the kind of hold. Bits outside the
// mask do not affect the result, so rows need not list them.
constexpr uint32_t STATE = LK_ST_WANTUPGRADE | LK_ST_WANTEXCL | LK_ST_HAVEEXCL |
    LK_WAITDRAIN | LK_ST_DRAINING | LK_ST_DRAINED | LK_ST_SHARED | LK_WAIT_NONZERO;

// One request and its outcome. sleep_result and result are separate because the lock manager may
// turn one into the other: a sleep-fail request whose sleep returns 0 still ends with ENOLCK. The
// fields from sleeps onward are compared for rows that return, not for those that panic.
struct Row {
	const char *what;
	int lockopts;			/* lockinit options */
	Held held;
	unsigned req;			/* request word, made by `me` */
	int sleep_result;		/* what a sleep returns */
	int result;			/* -100: panics with `panic` */
	const char *panic;
	bool sleeps;
	int share, excl;		/* afterwards */
	uint32_t state;
	int my_locks;			/* my count of held sleep locks afterwards */
};

// A marker that is tested before the call, not a value lockmgr is expected to return.
constexpr int PANICS = -100;

// In "exclusive waits for a reader" the sleep returns EWOULDBLOCK, the request passes that on, and
// the reader's count of 1 stays with no claim bit left behind. In "writer asks for shared" the
// exclusive hold turns into a shared one and the new hold is added, giving 2 shared, 0 exclusive
// and 2 held locks. A drain that gives up does leave LK_WAITDRAIN set.
const Row rows[] = {
	{ "shared on idle", 0, Held::None, LK_REQ_SHARED, 0, 0, nullptr, false, 1, 0, LK_ST_SHARED, 1 },
	{ "exclusive on idle", 0, Held::None, LK_REQ_EXCLUSIVE, 0, 0, nullptr, false, 0, 1, LK_ST_HAVEEXCL, 1 },
	{ "shared beside a reader", 0, Held::SharedOther, LK_REQ_SHARED, 0, 0, nullptr, false, 2, 0, LK_ST_SHARED, 1 },
	{ "no-wait exclusive beside a reader", 0, Held::SharedOther, LK_REQ_EXCLUSIVE | LK_OPT_NOWAIT, 0, EBUSY, nullptr, false, 1, 0, LK_ST_SHARED, 0 },
	{ "exclusive waits for a reader", 0, Held::SharedOther, LK_REQ_EXCLUSIVE, EWOULDBLOCK, EWOULDBLOCK, nullptr, true, 1, 0, LK_ST_SHARED, 0 },
	{ "no-wait shared against a writer", 0, Held::ExclOther, LK_REQ_SHARED | LK_OPT_NOWAIT, 0, EBUSY, nullptr, false, 0, 1, LK_ST_HAVEEXCL, 0 },
	{ "shared waits for a writer", 0, Held::ExclOther, LK_REQ_SHARED, EINTR, EINTR, nullptr, true, 0, 1, LK_ST_HAVEEXCL, 0 },
	{ "sleep-fail after a normal wake", 0, Held::ExclOther, LK_REQ_SHARED | LK_OPT_SLEEPFAIL, 0, ENOLCK, nullptr, true, 0, 1, LK_ST_HAVEEXCL, 0 },
	{ "sleep-fail kept by the lock", LK_OPT_SLEEPFAIL, Held::ExclOther, LK_REQ_EXCLUSIVE, 0, ENOLCK, nullptr, true, 0, 1, LK_ST_HAVEEXCL, 0 },
	{ "sleep-fail without a sleep", LK_OPT_SLEEPFAIL, Held::None, LK_REQ_SHARED, 0, 0, nullptr, false, 1, 0, LK_ST_SHARED, 1 },
	{ "recursion forbidden", 0, Held::ExclMe, LK_REQ_EXCLUSIVE, 0, PANICS, "lockmgr: locking against myself", false, 0, 1, LK_ST_HAVEEXCL, 1 },
	{ "recursion fails softly", 0, Held::ExclMe, LK_REQ_EXCLUSIVE | LK_OPT_RECURSEFAIL, 0, EDEADLK, nullptr, false, 0, 1, LK_ST_HAVEEXCL, 1 },
	{ "recursion allowed", 0, Held::ExclMe, LK_REQ_EXCLUSIVE | LK_OPT_CANRECURSE, 0, 0, nullptr, false, 0, 2, LK_ST_HAVEEXCL, 2 },
	{ "recursion allowed by the lock", LK_OPT_CANRECURSE, Held::ExclMe, LK_REQ_EXCLUSIVE, 0, 0, nullptr, false, 0, 2, LK_ST_HAVEEXCL, 2 },
	{ "writer asks for shared", 0, Held::ExclMe, LK_REQ_SHARED, 0, 0, nullptr, false, 2, 0, LK_ST_SHARED, 2 },
	{ "downgrade", 0, Held::ExclMe, LK_REQ_DOWNGRADE, 0, 0, nullptr, false, 1, 0, LK_ST_SHARED, 1 },
	{ "downgrade of a shared hold", 0, Held::SharedMe, LK_REQ_DOWNGRADE, 0, PANICS, "lockmgr: not holding exclusive lock", false, 1, 0, LK_ST_SHARED, 1 },
	{ "upgrade as the only reader", 0, Held::SharedMe, LK_REQ_UPGRADE, 0, 0, nullptr, false, 0, 1, LK_ST_HAVEEXCL, 1 },
	{ "exclusive upgrade as the only reader", 0, Held::SharedMe, LK_REQ_EXCLUPGRADE, 0, 0, nullptr, false, 0, 1, LK_ST_HAVEEXCL, 1 },
	{ "upgrade of an exclusive hold", 0, Held::ExclMe, LK_REQ_UPGRADE, 0, PANICS, "lockmgr: upgrade exclusive lock", false, 0, 1, LK_ST_HAVEEXCL, 1 },
	{ "upgrade without a hold", 0, Held::None, LK_REQ_UPGRADE, 0, PANICS, "lockmgr: upgrade exclusive lock", false, 0, 0, 0, 0 },
	{ "exclusive upgrade without a hold", 0, Held::None, LK_REQ_EXCLUPGRADE, 0, PANICS, "lockmgr: upgrade exclusive lock", false, 0, 0, 0, 0 },
	{ "release shared", 0, Held::SharedMe, LK_REQ_RELEASE, 0, 0, nullptr, false, 0, 0, 0, 0 },
	{ "release exclusive", 0, Held::ExclMe, LK_REQ_RELEASE, 0, 0, nullptr, false, 0, 0, 0, 0 },
	{ "release of an idle lock", 0, Held::None, LK_REQ_RELEASE, 0, PANICS, "lockmgr: release of unlocked lock!", false, 0, 0, 0, 0 },
	{ "release of another's lock", 0, Held::ExclOther, LK_REQ_RELEASE, 0, PANICS, "lockmgr: pid 10, not exclusive lock holder 20 unlocking", false, 0, 1, LK_ST_HAVEEXCL, 0 },
	{ "release of a sibling's lock", 0, Held::ExclSibling, LK_REQ_RELEASE, 0, PANICS, "lockmgr: pid 10, not exclusive lock holder 10 unlocking", false, 0, 1, LK_ST_HAVEEXCL, 0 },
	{ "drain of an idle lock", 0, Held::None, LK_REQ_DRAIN, 0, 0, nullptr, false, 0, 1, LK_ST_HAVEEXCL | LK_ST_DRAINING, 1 },
	{ "drain against myself", 0, Held::ExclMe, LK_REQ_DRAIN, 0, PANICS, "lockmgr: draining against myself", false, 0, 1, LK_ST_HAVEEXCL, 1 },
	{ "no-wait drain of a held lock", 0, Held::SharedOther, LK_REQ_DRAIN | LK_OPT_NOWAIT, 0, EBUSY, nullptr, false, 1, 0, LK_ST_SHARED, 0 },
	{ "drain waits", 0, Held::SharedOther, LK_REQ_DRAIN, EWOULDBLOCK, EWOULDBLOCK, nullptr, true, 1, 0, LK_ST_SHARED | LK_WAITDRAIN, 0 },
	{ "request type 0", 0, Held::None, 0, 0, PANICS, "lockmgr: unknown locktype request 0", false, 0, 0, 0, 0 },
	{ "request type 8", 0, Held::None, 8, 0, PANICS, "lockmgr: unknown locktype request 8", false, 0, 0, 0, 0 },
	{ "spin request on a sleep lock", 0, Held::None, LK_REQ_SHARED | LK_SPIN, 0, PANICS, "lockmgr: sleep/spin mismatch", false, 0, 0, 0, 0 },
	{ "interlock option ignored", 0, Held::None, LK_REQ_SHARED | LK_OPT_INTERLOCK, 0, 0, nullptr, false, 1, 0, LK_ST_SHARED, 1 },
};

TEST_F(LockTest, StateMachine)
{
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		// The priority, name and timeout given here are the ones the sleep script expects to get
		// back.
		lockinit(&lk, PVFS, "vnlock", 5, r.lockopts);
		lwp *m = vxhost::make_lwp(10, 1);	// a fresh count for each row
		// put_in acts through me, so the new LWP must replace it before the starting hold is
		// taken. Holds left by earlier rows then stay on the old LWP's count.
		curlwp = me = m;
		put_in(r.held);
		int my_before = vxhost::lwp_locks(me);
		vxhost::sleeps().clear();
		int slept = 0;
		// Installed after put_in, so slept counts sleeps of the row's own request.
		vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int timo) {
			slept++;
			// A drain sleeps on &lk.lk_flags and the other requests on &lk, so each kind can be
			// woken separately.
			EXPECT_TRUE(chan == &lk || chan == &lk.lk_flags);
			EXPECT_EQ(pri, PVFS);
			EXPECT_STREQ(wmesg, "vnlock");
			EXPECT_EQ(timo, 5);
			return r.sleep_result;
		});
		if (r.result == PANICS) {
			try {
				lockmgr(&lk, r.req, nullptr);
				ADD_FAILURE() << "no panic";
			} catch (const vxhost::Panic &p) {
				EXPECT_STREQ(p.what(), r.panic);
			}
			// The lock is left as the panic found it; the next row starts again with lockinit and
			// a new LWP.
			continue;
		}
		EXPECT_EQ(lockmgr(&lk, r.req, nullptr), r.result);
		EXPECT_EQ(slept > 0, r.sleeps);
		EXPECT_EQ(lk.lk_sharecount, r.share);
		EXPECT_EQ(lk.lk_exclusivecount, r.excl);
		EXPECT_EQ(lk.lk_flags & STATE, r.state);
		// A waiter must take itself off the count however its sleep ended, including on a timeout
		// or signal.
		EXPECT_EQ(lk.lk_waitcount, 0);
		EXPECT_EQ(vxhost::lwp_locks(me), r.my_locks) << "before " << my_before;
	}
}

// The answer is relative to curlwp, which put_in leaves as me. An exclusive hold by the sibling
// counts as someone else's although the pid is the same, while a shared hold is reported without
// regard to who has it.
TEST_F(LockTest, Lockstatus)
{
	struct { Held h; int want; } cases[] = {
		{ Held::None, 0 }, { Held::SharedOther, LK_REQ_SHARED },
		{ Held::ExclMe, LK_REQ_EXCLUSIVE }, { Held::ExclSibling, LK_HELD_OTHER },
	};
	for (auto &c : cases) {
		lockinit(&lk, PVFS, "vnlock", 0, 0);
		put_in(c.h);
		EXPECT_EQ(lockstatus(&lk), c.want);
	}
}

// lk_recurselevel holds the exclusive count at which recursion was switched on, here 1. Two
// retakes bring the count to 3, two releases bring it back to 1 with the level still set, and the
// third release clears both. After that a plain second take panics again.
TEST_F(LockTest, SetRecurseAllowsRetakesUntilReleasedBelowIt)
{
	lockinit(&lk, PVFS, "vnlock", 0, 0);
	EXPECT_EQ(as(me, &lk, LK_REQ_EXCLUSIVE | LK_OPT_SETRECURSE), 0);
	EXPECT_EQ(lk.lk_recurselevel, 1);
	EXPECT_EQ(as(me, &lk, LK_REQ_EXCLUSIVE), 0);
	EXPECT_EQ(as(me, &lk, LK_REQ_EXCLUSIVE), 0);
	EXPECT_EQ(lk.lk_exclusivecount, 3);
	EXPECT_EQ(as(me, &lk, LK_REQ_RELEASE), 0);
	EXPECT_EQ(as(me, &lk, LK_REQ_RELEASE), 0);
	EXPECT_EQ(lk.lk_recurselevel, 1);
	EXPECT_EQ(as(me, &lk, LK_REQ_RELEASE), 0);	// down to where recursion began
	EXPECT_EQ(lk.lk_recurselevel, 0);
	EXPECT_EQ(as(me, &lk, LK_REQ_EXCLUSIVE), 0);
	EXPECT_THROW(as(me, &lk, LK_REQ_EXCLUSIVE), vxhost::Panic);
	// The retake that panicked was not added to the count.
	EXPECT_EQ(vxhost::lwp_locks(me), 1);
}

// The upgrade by me sleeps because other still reads, and the third LWP makes its request from
// inside that sleep.
TEST_F(LockTest, NoWaitExclusiveAgainstAPendingUpgradeChangesNothing)
{
	lockinit(&lk, PVFS, "vnlock", 0, 0);
	put_in(Held::SharedMe);
	put_in(Held::SharedOther);
	lwp *third = vxhost::make_lwp(30, 1);
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
		struct lock before = lk;
		EXPECT_EQ(as(third, &lk, LK_REQ_EXCLUSIVE | LK_OPT_NOWAIT), EBUSY);
		// Comparing the whole structure catches a claim bit or a waiter count left behind by the
		// refused request.
		EXPECT_EQ(::memcmp(&before, &lk, sizeof lk), 0);
		// An error ends the upgrade; other never releases here, so a plain wake would not let it
		// finish.
		return EWOULDBLOCK;
	});
	EXPECT_EQ(as(me, &lk, LK_REQ_UPGRADE), EWOULDBLOCK);
}

// Two readers; the first upgrades and waits. The second asks for an upgrade meanwhile:
// its shared hold is dropped, it wakes the first (no readers left) and queues as an
// exclusive requester behind it.
TEST_F(LockTest, CompetingUpgrades)
{
	lockinit(&lk, PVFS, "vnlock", 0, 0);
	put_in(Held::SharedMe);
	put_in(Held::SharedOther);
	int depth = 0, other_result = -1;
	// The script is entered twice, nested: the first call is the sleep of me, and the request it
	// makes for other sleeps in turn and enters it again with depth 2.
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *, int) {
		EXPECT_EQ(chan, &lk);
		if (++depth == 1) {
			EXPECT_NE(lk.lk_flags & LK_ST_WANTUPGRADE, 0u);
			// Cleared so that a wakeup seen below must come from other's request.
			vxhost::wakeups().clear();
			other_result = as(other, &lk, LK_REQ_UPGRADE);
			// Two readers went to one when me began to wait, as an upgrader gives up its shared
			// hold, and to none when other did the same.
			EXPECT_EQ(lk.lk_sharecount, 0);
			EXPECT_FALSE(vxhost::wakeups().empty());	// the first was woken
			// By now other has given up, so me wakes to a lock with no readers and takes it.
			return 0;
		}
		// The second waits behind the first's pending upgrade; give up for the test.
		EXPECT_NE(lk.lk_flags & LK_ST_WANTUPGRADE, 0u);
		EXPECT_NE(lk.lk_flags & LK_ST_WANTEXCL, 0u);
		return EWOULDBLOCK;
	});
	EXPECT_EQ(as(me, &lk, LK_REQ_UPGRADE), 0);
	EXPECT_EQ(other_result, EWOULDBLOCK);
	EXPECT_EQ(lockstatus(&lk), LK_REQ_EXCLUSIVE);
	EXPECT_EQ(lk.lk_flags & (LK_ST_WANTUPGRADE | LK_ST_WANTEXCL), 0u);
	EXPECT_EQ(vxhost::lwp_locks(me), 1);
	// A failed upgrade does not give the shared hold back, so the caller ends up with nothing to
	// release.
	EXPECT_EQ(vxhost::lwp_locks(other), 0);

	// An exclusive upgrade that finds an upgrade pending gives up its hold with EBUSY.
	lockinit(&lk, PVFS, "vnlock", 0, 0);
	put_in(Held::SharedMe);
	put_in(Held::SharedOther);
	// Sets the claim by hand in place of a sleeping upgrader. Both shared holds are still counted,
	// so dropping other's takes the count from 2 to 1.
	lk.lk_flags |= LK_ST_WANTUPGRADE;
	EXPECT_EQ(as(other, &lk, LK_REQ_EXCLUPGRADE), EBUSY);
	EXPECT_EQ(lk.lk_sharecount, 1);
	EXPECT_EQ(vxhost::lwp_locks(other), 0);
}

// A failed exclusive or no-wait upgrade that drops the last shared hold wakes the
// pending upgrader, which waits for exactly that.
TEST_F(LockTest, AFailedUpgradeThatLeavesNoReaderWakesThePendingOne)
{
	for (unsigned req : { (unsigned)LK_REQ_EXCLUPGRADE, (unsigned)(LK_REQ_UPGRADE | LK_OPT_NOWAIT) }) {
		SCOPED_TRACE(req);
		lockinit(&lk, PVFS, "vnlock", 0, 0);
		put_in(Held::SharedMe);
		put_in(Held::SharedOther);
		int other_result = -1;
		// Runs while me waits for its upgrade. The request by other must fail without sleeping,
		// and its wakeup is what would let me go on in a real wait.
		vxhost::set_sleep_script([&](const volatile void *chan, int, const char *, int) {
			EXPECT_EQ(chan, &lk);
			vxhost::wakeups().clear();
			other_result = as(other, &lk, req);
			EXPECT_EQ(lk.lk_sharecount, 0);
			EXPECT_FALSE(vxhost::wakeups().empty());
			return 0;
		});
		EXPECT_EQ(as(me, &lk, LK_REQ_UPGRADE), 0);
		EXPECT_EQ(other_result, EBUSY);
		EXPECT_EQ(lockstatus(&lk), LK_REQ_EXCLUSIVE);
		// me still counts its exclusive hold when the round ends, so the next round starts with
		// new LWPs.
		me = vxhost::make_lwp(10, 1);
		other = vxhost::make_lwp(20, 1);
	}
}

// A no-wait upgrade never sleeps: with one other reader it gives up its hold with EBUSY.
TEST_F(LockTest, NoWaitUpgradeBesideAnotherReaderFailsAtOnce)
{
	for (unsigned req : { LK_REQ_UPGRADE, LK_REQ_EXCLUPGRADE }) {
		SCOPED_TRACE(req);
		lockinit(&lk, PVFS, "vnlock", 0, 0);
		put_in(Held::SharedMe);
		put_in(Held::SharedOther);
		vxhost::sleeps().clear();
		// Should the request sleep after all, the error return lets it end instead of waiting
		// again.
		vxhost::set_sleep_script([](const volatile void *, int, const char *, int) {
			ADD_FAILURE() << "a no-wait upgrade slept";
			return EWOULDBLOCK;
		});
		EXPECT_EQ(as(me, &lk, req | LK_OPT_NOWAIT), EBUSY);
		EXPECT_TRUE(vxhost::sleeps().empty());
		// Just other's hold is left. The caller has lost its own despite the failure and must not
		// release it.
		EXPECT_EQ(lk.lk_sharecount, 1);
		EXPECT_EQ(lk.lk_flags & STATE, LK_ST_SHARED);
		EXPECT_EQ(vxhost::lwp_locks(me), 0);
		EXPECT_EQ(as(other, &lk, LK_REQ_RELEASE), 0);
		me = vxhost::make_lwp(10, 1);
	}
	// The only reader's no-wait upgrade succeeds.
	lockinit(&lk, PVFS, "vnlock", 0, 0);
	put_in(Held::SharedMe);
	EXPECT_EQ(as(me, &lk, LK_REQ_UPGRADE | LK_OPT_NOWAIT), 0);
	EXPECT_EQ(lockstatus(&lk), LK_REQ_EXCLUSIVE);
}

// Waiters moved to another lock leave that lock's claim bits alone: they set theirs
// on the old lock, where transferlockers clears them.
TEST_F(LockTest, TransferredWaitersKeepTheNewLocksClaims)
{
	struct lock to;
	// The second hold decides which wait is reached: with a shared hold me upgrades, with none it
	// asks for exclusive. In both cases other's shared hold makes it sleep.
	const struct { const char *what; Held second; unsigned req; uint32_t claim; } cases[] = {
		{ "upgrader", Held::SharedMe, LK_REQ_UPGRADE, LK_ST_WANTUPGRADE },
		{ "exclusive requester", Held::None, LK_REQ_EXCLUSIVE, LK_ST_WANTEXCL },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		lockinit(&lk, PVFS, "vnlock", 0, 0);
		lockinit(&to, PVFS, "snaplk", 0, 0);
		put_in(Held::SharedOther);
		put_in(c.second);
		vxhost::set_sleep_script([&](const volatile void *chan, int, const char *, int) {
			EXPECT_EQ(chan, &lk);
			EXPECT_NE(lk.lk_flags & c.claim, 0u);
			// On waking, the request finds lk_newlock set and carries on with that lock.
			lk.lk_newlock = &to;
			to.lk_flags |= c.claim;		// another waiter's claim on the new lock
			return 0;
		});
		EXPECT_EQ(as(me, &lk, c.req), 0);
		EXPECT_EQ(to.lk_exclusivecount, 1);
		// The claim on the new lock belongs to someone else; clearing it on the way through would
		// lose that waiter's place.
		EXPECT_NE(to.lk_flags & c.claim, 0u);
		me = vxhost::make_lwp(10, 1);
	}
}

// A drain waits until nobody holds the lock, then holds it exclusively. While it does, a new
// request other than a release panics. A plain release retires the lock for good, and one with
// LK_OPT_REENABLE returns it to idle.
TEST_F(LockTest, DrainWaitsForIdlenessThenDecommissions)
{
	lockinit(&lk, PVFS, "vnlock", 0, 0);
	put_in(Held::SharedOther);
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *, int) {
		EXPECT_EQ(chan, &lk.lk_flags);
		vxhost::wakeups().clear();
		// Dropping the last hold clears LK_WAITDRAIN and wakes the drain's own channel.
		EXPECT_EQ(as(other, &lk, LK_REQ_RELEASE), 0);
		EXPECT_EQ(lk.lk_flags & LK_WAITDRAIN, 0u);
		EXPECT_EQ(vxhost::wakeups().back(), &lk.lk_flags);
		return 0;
	});
	EXPECT_EQ(as(me, &lk, LK_REQ_DRAIN), 0);
	try {
		as(me, &lk, LK_REQ_SHARED);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "lockmgr: non-release on draining lock: 1");
	}
	EXPECT_EQ(as(me, &lk, LK_REQ_RELEASE), 0);
	EXPECT_NE(lk.lk_flags & LK_ST_DRAINED, 0u);
	try {
		as(me, &lk, LK_REQ_SHARED);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "lockmgr: using decommissioned lock");
	}

	lockinit(&lk, PVFS, "vnlock", 0, 0);
	EXPECT_EQ(as(me, &lk, LK_REQ_DRAIN), 0);
	EXPECT_EQ(as(me, &lk, LK_REQ_RELEASE | LK_OPT_REENABLE), 0);
	// No drain bits remain, so another LWP can take the lock as usual.
	EXPECT_EQ(lk.lk_flags & STATE, 0u);
	EXPECT_EQ(as(other, &lk, LK_REQ_EXCLUSIVE), 0);
}

// Covers both ends of a transfer: first a waiter that wakes to find a new lock, then the caller
// that has to wait until the old lock's waiters are gone.
TEST_F(LockTest, WaiterMovesToTheNewLock)
{
	struct lock to;
	lockinit(&lk, PVFS, "vnlock", 0, 0);
	lockinit(&to, PVFS, "snaplk", 0, 0);
	put_in(Held::ExclOther);
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *, int) {
		EXPECT_EQ(chan, &lk);
		lk.lk_newlock = &to;		// what transferlockers does before waking
		vxhost::wakeups().clear();
		return 0;
	});
	EXPECT_EQ(as(me, &lk, LK_REQ_EXCLUSIVE), 0);
	// This is the channel transferlockers sleeps on, so without the wakeup it would not learn that
	// the waiters have gone.
	EXPECT_EQ(vxhost::wakeups().front(), &lk.lk_newlock);	// the last waiter left
	EXPECT_EQ(to.lk_exclusivecount, 1);
	EXPECT_EQ(to.lk_lockholder, 10);
	// The old lock stays with its holder; the transfer moves waiters, not holds.
	EXPECT_EQ(lk.lk_lockholder, 20);
	EXPECT_EQ(lk.lk_waitcount, 0);

	// The transferring side: wakes the old lock's waiters and sleeps until they left.
	lockinit(&lk, PVFS, "vnlock", 0, 0);
	transferlockers(&lk, &to);			// no waiters: returns at once
	// The one sleep on record is the waiter's from above, so this call added none.
	EXPECT_TRUE(vxhost::sleeps().size() == 1);
	// A waiter made by hand: the count, its flag and a claim, with no LWP asleep.
	lk.lk_waitcount = 1;
	lk.lk_flags |= LK_WAIT_NONZERO | LK_ST_WANTEXCL;
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int timo) {
		EXPECT_EQ(chan, &lk.lk_newlock);
		EXPECT_STREQ(wmesg, "lkxfer");
		EXPECT_EQ(timo, 0);
		EXPECT_EQ(lk.lk_newlock, &to);
		// Plays the last waiter leaving, the condition transferlockers waits for.
		lk.lk_waitcount = 0;
		lk.lk_flags &= ~LK_WAIT_NONZERO;
		return 0;
	});
	transferlockers(&lk, &to);
	// The pointer must be cleared once the move is over, or later waiters on the old lock would be
	// sent on as well.
	EXPECT_EQ(lk.lk_newlock, nullptr);
	EXPECT_EQ(lk.lk_flags & LK_ST_WANTEXCL, 0u);
}

TEST_F(LockTest, SpinLocks)
{
	lockinit(&lk, 0, "spinlk", 0, LK_SPIN);
	// A spin lock records a processor as its holder, and 0 is a valid one, so an idle lock needs
	// -1.
	EXPECT_EQ(lk.lk_lockholder, -1);
	uint32_t sr = vxhost::status();
	EXPECT_EQ(lockmgr(&lk, LK_REQ_EXCLUSIVE | LK_SPIN, nullptr), 0);
	EXPECT_EQ(vxhost::status(), sr);		// splhigh only for the request
	EXPECT_EQ(spin_locks, 1u);
	// Spin holds are counted in spin_locks and not against the LWP.
	EXPECT_EQ(vxhost::lwp_locks(me), 0);
	EXPECT_EQ(lockstatus(&lk), LK_REQ_EXCLUSIVE);
	vxhost::console_clear();
	lockmgr_printinfo(&lk);
	EXPECT_EQ(vxhost::console(), " lock type spinlk: EXCL (count 1) by processor 0");
	try {
		spinlock_switchcheck();
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "spinlock_switchcheck: CPU 0 has 1 spin locks");
	}
	// The request lacks LK_SPIN. It panics before releasing anything, so the lock keeps its count
	// of 1.
	EXPECT_THROW(lockmgr(&lk, LK_REQ_RELEASE, nullptr), vxhost::Panic);	// mismatch
	vxhost::status() = sr;				// a panic does not come back to lower it
	EXPECT_EQ(lockmgr(&lk, LK_REQ_EXCLUSIVE | LK_SPIN | LK_OPT_CANRECURSE, nullptr), 0);
	// The hold that survived the mismatch plus the recursive one make 2, all dropped in one call.
	EXPECT_EQ(spinlock_release_all(&lk), 2);
	EXPECT_EQ(spin_locks, 0u);
	spinlock_switchcheck();
	// Takes the lock back at a given depth, the counterpart of spinlock_release_all, whose return
	// value is that depth.
	spinlock_acquire_count(&lk, 3);
	EXPECT_EQ(lk.lk_exclusivecount, 3);
	EXPECT_EQ(spin_locks, 3u);
	EXPECT_EQ(spinlock_release_all(&lk), 3);
	curlwp = nullptr;				// spin locks need no context
	EXPECT_EQ(lockmgr(&lk, LK_REQ_SHARED | LK_SPIN, nullptr), 0);
	EXPECT_EQ(lockmgr(&lk, LK_REQ_EXCLUSIVE | LK_SPIN | LK_OPT_NOWAIT, nullptr), EBUSY);
	EXPECT_EQ(lockmgr(&lk, LK_REQ_RELEASE | LK_SPIN, nullptr), 0);
	EXPECT_EQ(vxhost::status(), sr);
	// TearDown does not touch this counter.
	spin_locks = 0;
}

// With no current LWP a sleep lock request panics, unless the system is shutting down, when lwp0
// stands in. Once panicstr is set, a request that would have to wait panics instead of sleeping.
TEST_F(LockTest, ContextRules)
{
	lockinit(&lk, PVFS, "vnlock", 0, 0);
	curlwp = nullptr;
	try {
		lockmgr(&lk, LK_REQ_SHARED, nullptr);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "lockmgr: no context");
	}
	doing_shutdown = 1;
	EXPECT_EQ(lockmgr(&lk, LK_REQ_EXCLUSIVE, nullptr), 0);	// runs as lwp0
	EXPECT_EQ(lk.lk_lockholder, lwp_lock_pid(lwp_lock_lwp0()));
	EXPECT_EQ(lockmgr(&lk, LK_REQ_RELEASE, nullptr), 0);

	// put_in makes other current for its request and then restores the null curlwp. doing_shutdown
	// is still 1, so the requests below get past the context check.
	put_in(Held::ExclOther);
	curlwp = nullptr;
	panicstr = "earlier";
	try {
		lockmgr(&lk, LK_REQ_SHARED, nullptr);		// would wait after a panic
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "lockmgr: deadlock (see previous panic)");
	}
	EXPECT_TRUE(vxhost::sleeps().empty());
	// A no-wait request is refused before it reaches the point of waiting, so it returns normally
	// even after a panic.
	EXPECT_EQ(lockmgr(&lk, LK_REQ_SHARED | LK_OPT_NOWAIT, nullptr), EBUSY);
	doing_shutdown = 0;
}

TEST_F(LockTest, Printinfo)
{
	struct { Held h; int pending; const char *want; } cases[] = {
		{ Held::None, 0, " not locked" },
		{ Held::SharedOther, 0, " lock type vnlock: SHARED (count 1)" },
		{ Held::ExclOther, 2, " lock type vnlock: EXCL (count 1) by pid 20.1 with 2 pending" },
	};
	for (auto &c : cases) {
		lockinit(&lk, PVFS, "vnlock", 0, 0);
		put_in(c.h);
		// Set by hand, as no LWP really waits. The text names an exclusive holder as pid.lwp, so
		// other, made with (20, 1), prints as 20.1, and the pending part is left out when the
		// count is 0.
		lk.lk_waitcount = c.pending;
		vxhost::console_clear();
		lockmgr_printinfo(&lk);
		EXPECT_EQ(vxhost::console(), c.want);
	}
}

} // namespace
