// The lock manager between real host LWPs on the real scheduler: exclusive, shared and
// upgrade requests that must wait for another LWP's release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host.h"
#include "sched_world.h"

#include "kern/lock.h"
#include "kern/pool.h"

using namespace vx;
using schedworld::World;

namespace {

int chan;

struct LockWorld : World {
	struct lock lk;
	std::vector<std::string> log;
	LockWorld() { lockinit(&lk, PVFS, "lwplk", 0, 0); }

	/* An LWP that takes the lock with req, holds it for ticks, then releases it. */
	void holder(const std::string &name, unsigned req, int ticks)
	{
		spawn([this, name, req, ticks] {
			EXPECT_EQ(lockmgr(&lk, req, nullptr), 0);
			log.push_back(name + " got");
			(void)tsleep(&chan, PWAIT, "hold", ticks);
			log.push_back(name + " released");
			EXPECT_EQ(lockmgr(&lk, LK_REQ_RELEASE, nullptr), 0);
		});
	}
};

} // namespace

TEST(LockLwpTest, ExclusiveWaitsForTheHolder)
{
	LockWorld w;
	w.holder("A", LK_REQ_EXCLUSIVE, 3);
	w.settle();
	EXPECT_EQ(lockmgr(&w.lk, LK_REQ_EXCLUSIVE | LK_OPT_NOWAIT, nullptr), EBUSY);
	int t0 = hardclock_ticks;
	EXPECT_EQ(lockmgr(&w.lk, LK_REQ_EXCLUSIVE, nullptr), 0);
	w.log.push_back("main got");
	EXPECT_EQ(hardclock_ticks - t0, 3);
	EXPECT_EQ(w.log, (std::vector<std::string>{"A got", "A released", "main got"}));
	EXPECT_EQ(lockmgr(&w.lk, LK_REQ_RELEASE, nullptr), 0);
}

TEST(LockLwpTest, ExclusiveWaitsForEverySharer)
{
	LockWorld w;
	w.holder("A", LK_REQ_SHARED, 2);
	w.holder("B", LK_REQ_SHARED, 5);
	w.settle();
	EXPECT_EQ(lockmgr(&w.lk, LK_REQ_EXCLUSIVE, nullptr), 0);
	w.log.push_back("main got");
	EXPECT_EQ(w.log, (std::vector<std::string>{"A got", "B got", "A released", "B released",
	    "main got"}));
	EXPECT_EQ(lockstatus(&w.lk), LK_REQ_EXCLUSIVE);
	EXPECT_EQ(lockmgr(&w.lk, LK_REQ_RELEASE, nullptr), 0);
}

TEST(LockLwpTest, UpgradeWaitsForTheOtherSharer)
{
	LockWorld w;
	w.holder("A", LK_REQ_SHARED, 4);
	w.settle();
	ASSERT_EQ(lockmgr(&w.lk, LK_REQ_SHARED, nullptr), 0);
	EXPECT_EQ(lockmgr(&w.lk, LK_REQ_UPGRADE, nullptr), 0);
	w.log.push_back("main upgraded");
	EXPECT_EQ(w.log, (std::vector<std::string>{"A got", "A released", "main upgraded"}));
	EXPECT_EQ(lockstatus(&w.lk), LK_REQ_EXCLUSIVE);
	/* A new sharer now waits for main's release. */
	w.holder("C", LK_REQ_SHARED, 1);
	w.settle();
	EXPECT_EQ(w.log.size(), 3u);
	EXPECT_EQ(lockmgr(&w.lk, LK_REQ_RELEASE, nullptr), 0);
	w.settle();
	EXPECT_EQ(w.log.back(), "C got");
}

/* A pool at its hard limit: a waiting pool_get sleeps until another LWP gives one back. */
TEST(PoolLwpTest, WaitingGetSleepsUntilAPut)
{
	World w;
	static struct pool pp;
	pool_init(&pp, 64, 0, 0, 0, "lwppool", nullptr);
	pool_sethardlimit(&pp, 1, nullptr, 0);
	void *first = pool_get(&pp, PR_NOSLEEP);
	ASSERT_NE(first, nullptr);
	void *got = nullptr;
	lwp *l = w.spawn([&] { got = pool_get(&pp, PR_MAYSLEEP); });
	w.settle();
	EXPECT_EQ(l->l_stat, LSSLEEP);
	EXPECT_STREQ(l->l_wmesg, "lwppool");
	EXPECT_EQ(got, nullptr);
	pool_put(&pp, first);
	w.settle();
	EXPECT_EQ(got, first);
	pool_put(&pp, got);
	pool_destroy(&pp);
}
