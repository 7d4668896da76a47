// The nfsio threads: the 128 slots, the wanted number and its bounds, threads made and
// killed to reach it, the sysctl, and the queueing of asynchronous buffers for them.
// Every thread is an LWP of a process of its own in this world.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nfs_world.h"
#include "machine/standin_proc.h"

#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "kern/vnode.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "uvm/uvm_page.h"

using namespace vx;
using nfsworld::NfsWorld;

namespace {

struct Iod : NfsWorld {
	std::vector<struct proc *> made;	/* the process of every thread made */
	std::vector<std::string> names;
	std::vector<struct proc *> killed;	/* SIGKILL posted, in order */

	void SetUp() override
	{
		NfsWorld::SetUp();
		reset();
		nfsworld::kthread_hook = [this](void (*func)(void *), void *arg, struct proc **newpp) {
			struct proc *q = spawn();
			made.push_back(q);
			names.push_back(nfsworld::kthread_name);
			if (newpp != nullptr)
				*newpp = q;
			run_in(q, [func, arg] { func(arg); });
			return 0;
		};
	}
	void TearDown() override
	{
		/* Every thread goes before the world does. */
		set(0);
		EXPECT_EQ(nfs_numasync, 0);
		reset();
		NfsWorld::TearDown();
	}
	static void reset()
	{
		std::memset(nfs_asyncdaemon, 0, sizeof nfs_asyncdaemon);
		nfs_numasync = 0;
		nfs_niothreads = -1;
	}
	void deliver()
	{
		for (struct proc *q : deliver_kills())
			killed.push_back(q);
	}
	/* Sets the wanted number and lets the threads made or killed settle. */
	void set(int n)
	{
		nfs_niothreads = n;
		nfs_getset_niothreads(1);
		settle();
		deliver();
	}
	static int occupied()
	{
		int n = 0;
		for (const struct nfs_iod &d : nfs_asyncdaemon)
			n += d.nid_proc != nullptr;
		return n;
	}
};

TEST_F(Iod, SettingsAboveTheSlotsOrNegativeMeanAllOfThem)
{
	struct { int set; int want; } rows[] = {
		{ 3, 3 }, { 127, 127 }, { 128, 128 }, { 200, 128 }, { 0, 0 }, { -1, 128 },
		{ 1, 1 }, { -5, 128 }, { 2, 2 }, { INT32_MIN, 128 },
	};
	for (auto r : rows) {
		set(r.set);
		EXPECT_EQ(nfs_niothreads, r.want) << r.set;
		EXPECT_EQ(occupied(), r.want) << r.set;
		EXPECT_EQ(nfs_numasync, r.want) << r.set;
	}
	for (const std::string &n : names)
		EXPECT_EQ(n, "nfsio");
}

TEST_F(Iod, IdleThreadsSleepOnTheirSlotAndAFullTableRefusesAnother)
{
	set(128);
	ASSERT_EQ(made.size(), 128u);
	for (int i = 0; i < NFS_MAXASYNCDAEMON; i++) {
		struct nfs_iod &d = nfs_asyncdaemon[i];
		ASSERT_NE(d.nid_proc, nullptr) << i;
		/* Idle: the marker holds the process, which sleeps on it. */
		EXPECT_EQ(d.nid_want, d.nid_proc) << i;
		EXPECT_EQ(d.nid_mount, nullptr) << i;
		struct lwp *l = d.nid_proc->p_lwps.lh_first;
		ASSERT_NE(l, nullptr);
		EXPECT_EQ(l->l_stat, LSSLEEP) << i;
		EXPECT_EQ(l->l_wchan, &d.nid_want) << i;
		EXPECT_STREQ(l->l_wmesg, "nfsidl") << i;
	}
	/* A 129th daemon finds no free slot: 16. */
	int error = -1;
	struct proc *q = spawn();
	run_in(q, [&] { error = nfssvc_iod(q); });
	settle();
	EXPECT_EQ(error, EBUSY);
	EXPECT_EQ(nfs_numasync, 128);
}

TEST_F(Iod, LoweringKillsTheLowestOccupiedSlots)
{
	set(6);
	ASSERT_EQ(made.size(), 6u);
	struct proc *slot[6];
	for (int i = 0; i < 6; i++)
		slot[i] = nfs_asyncdaemon[i].nid_proc;
	/* Slots 1 and 4 emptied by hand: the lowest occupied are 0, 2 and 3. */
	nfs_asyncdaemon[1].nid_proc = nullptr;
	nfs_asyncdaemon[4].nid_proc = nullptr;
	set(1);
	EXPECT_EQ(killed, (std::vector<struct proc *>{ slot[0], slot[2], slot[3] }));
	EXPECT_EQ(nfs_asyncdaemon[0].nid_proc, nullptr);
	EXPECT_EQ(nfs_asyncdaemon[2].nid_proc, nullptr);
	EXPECT_EQ(nfs_asyncdaemon[3].nid_proc, nullptr);
	EXPECT_EQ(nfs_asyncdaemon[5].nid_proc, slot[5]);
	EXPECT_EQ(nfs_asyncdaemon[5].nid_want, slot[5]);
	EXPECT_EQ(nfs_numasync, 3);
	/* The two emptied by hand still run; put back, they are killed next. */
	nfs_asyncdaemon[1].nid_proc = slot[1];
	nfs_asyncdaemon[4].nid_proc = slot[4];
	set(0);
	EXPECT_EQ(killed, (std::vector<struct proc *>{ slot[0], slot[2], slot[3], slot[1], slot[4],
	    slot[5] }));
	EXPECT_EQ(occupied(), 0);
	EXPECT_EQ(nfs_numasync, 0);
	/* Raising again makes only what is missing. */
	set(2);
	EXPECT_EQ(made.size(), 8u);
	set(2);
	EXPECT_EQ(made.size(), 8u);
}

TEST_F(Iod, TheSysctlReadsTheRunningCountThenSets)
{
	const int io[3] = {CTL_VFS, 2, NFS_IOTHREADS};
	set(3);
	/* A stale wanted number: a read gives the threads running. */
	nfs_niothreads = 9;
	int n = -7;
	size_t len = sizeof n;
	ASSERT_EQ(old_sysctl(io, 3, &n, &len, nullptr, 0, nullptr), 0);
	EXPECT_EQ(n, 3);
	EXPECT_EQ(nfs_niothreads, 3);
	EXPECT_EQ(made.size(), 3u);
	int want = 5;
	ASSERT_EQ(old_sysctl(io, 3, nullptr, nullptr, &want, sizeof want, curlwp), 0);
	settle();
	deliver();
	EXPECT_EQ(nfs_niothreads, 5);
	EXPECT_EQ(occupied(), 5);
	EXPECT_EQ(made.size(), 5u);
	want = -1;
	ASSERT_EQ(old_sysctl(io, 3, nullptr, nullptr, &want, sizeof want, curlwp), 0);
	settle();
	deliver();
	EXPECT_EQ(nfs_niothreads, 128);
	EXPECT_EQ(occupied(), 128);
}

/* The queue of a mount and the nfsio slots, set by hand: nothing drains the queue. */
struct Async : Iod {
	struct vx::mount *m = nullptr;
	struct buf bufs[16];

	void SetUp() override
	{
		Iod::SetUp();
		nfs_niothreads = 0;	/* the mount starts none */
		serve(SOCK_DGRAM);
		ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3), &m), 0);
		std::memset(bufs, 0, sizeof bufs);
		for (struct buf &b : bufs)
			b.b_vp = rootvp();
	}
	bool faked = false;

	void TearDown() override
	{
		tailq_init(&nmp()->nm_bufq);
		nmp()->nm_bufqlen = 0;
		nmp()->nm_bufqiods = 0;
		if (faked)
			reset();
		EXPECT_EQ(unmount(m), 0);
		Iod::TearDown();
	}
	/* n busy daemons, none idle, serving the mount. */
	void busy(int n)
	{
		static struct proc fake[4];
		for (int i = 0; i < n; i++)
			nfs_asyncdaemon[i].nid_proc = &fake[i];
		nfs_numasync = n;
		nmp()->nm_bufqiods = 1;
		faked = true;
	}
};

TEST_F(Async, NoThreadsIsEio)
{
	EXPECT_EQ(nfs_asyncio(&bufs[0]), EIO);
	/* Threads, but none idle and none serving this mount. */
	busy(2);
	nmp()->nm_bufqiods = 0;
	EXPECT_EQ(nfs_asyncio(&bufs[0]), EIO);
	EXPECT_EQ(nmp()->nm_bufqlen, 0);
}

TEST_F(Async, AnIdleThreadIsGivenTheMount)
{
	set(2);
	struct nfs_iod &d = nfs_asyncdaemon[0];
	ASSERT_EQ(d.nid_want, d.nid_proc);
	int error = -1;
	run([&] {
		error = nfs_asyncio(&bufs[0]);
		/* Taken back before the thread runs: it finds the queue empty. */
		EXPECT_EQ(d.nid_want, nullptr);
		EXPECT_EQ(d.nid_mount, nmp());
		EXPECT_EQ(nmp()->nm_bufqiods, 1);
		EXPECT_EQ(nmp()->nm_bufqlen, 1);
		EXPECT_EQ(tailq_first(&nmp()->nm_bufq), &bufs[0]);
		tailq_remove(&nmp()->nm_bufq, &bufs[0], &buf::b_freelist);
		nmp()->nm_bufqlen--;
	});
	settle();
	EXPECT_EQ(error, 0);
	/* The second slot was not disturbed; the first is idle again. */
	EXPECT_EQ(nfs_asyncdaemon[1].nid_mount, nullptr);
	EXPECT_EQ(d.nid_want, d.nid_proc);
	EXPECT_EQ(d.nid_mount, nullptr);
	EXPECT_EQ(nmp()->nm_bufqiods, 0);
}

TEST_F(Async, CallersWaitAtTwiceTheThreadsButThePageDaemonNever)
{
	busy(2);
	/* Four go in without a wait. */
	int queued = 0;
	run([&] {
		for (int i = 0; i < 4; i++)
			queued += nfs_asyncio(&bufs[i]) == 0;
	});
	settle();
	ASSERT_EQ(queued, 4);
	EXPECT_EQ(nmp()->nm_bufqwant, 0);
	EXPECT_EQ(nmp()->nm_bufqlen, 4);
	int error = -1;
	struct lwp *l = run([&] { error = nfs_asyncio(&bufs[4]); });
	settle();
	EXPECT_EQ(error, -1);
	EXPECT_EQ(l->l_stat, LSSLEEP);
	EXPECT_EQ(l->l_wchan, &nmp()->nm_bufq);
	EXPECT_STREQ(l->l_wmesg, "nfsaio");
	EXPECT_EQ(nmp()->nm_bufqwant, 1);
	EXPECT_EQ(nmp()->nm_bufqlen, 4);

	/* The page daemon queues past the limit at once. */
	struct proc *pd = spawn();
	struct proc *saved = uvm.daemon_proc;
	uvm.daemon_proc = pd;
	int pderror = -1;
	run_in(pd, [&] { pderror = nfs_asyncio(&bufs[5]); });
	settle();
	uvm.daemon_proc = saved;
	EXPECT_EQ(pderror, 0);
	EXPECT_EQ(nmp()->nm_bufqlen, 5);
	EXPECT_EQ(error, -1);

	/* Two taken off (below 4 again) and the waiter woken: it queues. */
	for (int i = 0; i < 2; i++) {
		tailq_remove(&nmp()->nm_bufq, tailq_first(&nmp()->nm_bufq), &buf::b_freelist);
		nmp()->nm_bufqlen--;
	}
	wakeup(&nmp()->nm_bufq);
	settle();
	EXPECT_EQ(error, 0);
	EXPECT_EQ(nmp()->nm_bufqlen, 4);
}

TEST_F(Async, AWaiterWhoseMountLostItsThreadsStartsAgain)
{
	busy(1);
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(nfs_asyncio(&bufs[i]), 0);
	int error = -1;
	run([&] { error = nfs_asyncio(&bufs[2]); });
	settle();
	ASSERT_EQ(error, -1);
	/* The serving thread left; none is idle: the new scan finds nothing. */
	nmp()->nm_bufqiods = 0;
	wakeup(&nmp()->nm_bufq);
	settle();
	EXPECT_EQ(error, EIO);
	EXPECT_EQ(nmp()->nm_bufqlen, 2);
}

} // namespace
