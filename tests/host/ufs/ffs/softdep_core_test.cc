// The soft-dependency machinery over real host LWPs on the real scheduler: lookups and
// their creation semaphores, the work list and its ownership, the mount flush's passes,
// clean-up requests and their timer, the clean-up scans' reach. The file system around
// it is a set of recording doubles, so each row sees exactly what the core asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_switch.h"
#include "sched_world.h"

#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/subr.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "kern/filio.h"
#include "uvm/uvm_object.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/softdep.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

using namespace vx;
using schedworld::World;

namespace {

/* What the doubles saw. */
struct Seen {
	std::vector<struct workitem *> handled;
	std::vector<vx::ino_t> vgets;
	std::vector<std::pair<struct vnode *, int>> fsyncs;
	std::vector<int> begin_write_flags;
	std::vector<struct buf *> bawrites, bremfrees;
	std::vector<std::string> calls;	/* the vnode and buffer calls, in order */
	int flushfiles = 0;
	int finished_writes = 0;
	int vputs = 0;
};
Seen g_seen;
std::function<void(struct workitem *)> g_on_handle;
std::function<void()> g_on_flushfiles;
std::function<void(struct buf *)> g_on_bwrite;
std::function<void()> g_on_update, g_on_fsync;
std::function<void(struct buf *)> g_on_bawrite;
struct vnode *g_ihash_vnode;
std::vector<std::pair<struct buf *, std::string>> g_buf_names;

std::string
name_of(struct buf *bp)
{
	for (auto &n : g_buf_names)
		if (n.first == bp)
			return n.second;
	return "?";
}
struct buf g_bread_buf;
int g_flushfiles_error;
bool g_refuse_nowait;

/* Runs once in the next waiting allocation from the pool, as if the allocation slept. */
struct pool *g_sleep_pool;
std::function<void()> g_pool_sleep;

struct vnode g_vget_vnode;

int
record_vget(struct mount *, vx::ino_t ino, struct vnode **vpp)
{
	g_seen.vgets.push_back(ino);
	g_seen.calls.push_back("vget " + std::to_string(ino));
	*vpp = &g_vget_vnode;
	return 0;
}

} // namespace

extern "C" void *__real__ZN2vx8pool_getEPNS_4poolEi(struct pool *, int);
extern "C" void *
__wrap__ZN2vx8pool_getEPNS_4poolEi(struct pool *pp, int flags)
{
	if (g_pool_sleep && pp == g_sleep_pool && (flags & PR_MAYSLEEP)) {
		auto fn = std::move(g_pool_sleep);
		g_pool_sleep = nullptr;
		fn();
	}
	return __real__ZN2vx8pool_getEPNS_4poolEi(pp, flags);
}

/* The neighbours of the core, as doubles. */
namespace vx {
int desiredvnodes = 100;
TailQHead<mount> mountlist = {nullptr, &mountlist.tqh_first};
struct vfsops ffs_vfsops;
ListHead<buf> pcbphashhead[PCBPHASHSZ];

void handle_workitem_fragment(struct freefrag *f) { g_seen.handled.push_back(&f->ff_item); if (g_on_handle) g_on_handle(&f->ff_item); }
void handle_workitem_freeblocks(struct freeblks *f) { g_seen.handled.push_back(&f->fb_item); if (g_on_handle) g_on_handle(&f->fb_item); }
void handle_workitem_freefile(struct freefile *f) { g_seen.handled.push_back(&f->fx_item); if (g_on_handle) g_on_handle(&f->fx_item); }
void handle_workitem_remove(struct dirrem *d) { g_seen.handled.push_back(&d->dm_item); if (g_on_handle) g_on_handle(&d->dm_item); }
void handle_disk_write_complete(struct buf *) {}
void softdep_disk_io_initiation(struct buf *) {}
void softdep_pageiodone(struct buf *) {}
int inodedep_free(struct inodedep *) { g_seen.calls.push_back("inodedep_free"); return 0; }
void ffs_mark_damaged(struct ufsmount *ump) { ump->um_damaged = 1; }
int
ffs_flushfiles(struct mount *, int, struct proc *)
{
	g_seen.flushfiles++;
	if (g_on_flushfiles)
		g_on_flushfiles();
	return g_flushfiles_error;
}
int speedup_syncer(void) { return 0; }
struct vnode *ufs_ihashlookup(dev_t, uint32_t) { return g_ihash_vnode; }
int
vn_begin_write(struct vnode *, struct mount **, int flags)
{
	g_seen.begin_write_flags.push_back(flags);
	return (flags & WG_NOWAIT) && g_refuse_nowait ? EWOULDBLOCK : 0;
}
void vn_finished_write(struct mount *, int) { g_seen.finished_writes++; }
int vn_lock(struct vnode *, int) { g_seen.calls.push_back("lock"); return 0; }
int vn_setrecurse(struct vnode *) { return 0; }
void vn_restorerecurse(struct vnode *, int) {}
void vput(struct vnode *) { g_seen.vputs++; g_seen.calls.push_back("vput"); }
int VOP_UNLOCK(struct vnode *, int) { g_seen.calls.push_back("unlock"); return 0; }
int VOP_ISLOCKED(struct vnode *) { return 0; }
int
VOP_FSYNC(struct vnode *vp, struct ucred *, int flags, off_t, off_t, struct proc *)
{
	g_seen.fsyncs.push_back({vp, flags});
	g_seen.calls.push_back("fsync " + std::to_string(flags));
	if (g_on_fsync)
		g_on_fsync();
	return 0;
}
int
VOP_BWRITE(struct buf *bp)
{
	g_seen.calls.push_back("bwrite");
	if (g_on_bwrite)
		g_on_bwrite(bp);
	return 0;
}
int
VOP_IOCTL(struct vnode *, u_long cmd, void *data, int fflag, struct ucred *, struct proc *)
{
	char b[64];
	std::snprintf(b, sizeof b, "ioctl %#lx %d %d", cmd, *static_cast<int *>(data), fflag);
	g_seen.calls.push_back(b);
	return 0;
}
int
VOP_PUTPAGES(struct vnode *, off_t, off_t, int flags)
{
	g_seen.calls.push_back("putpages " + std::to_string(flags));
	return 0;
}
int
VOP_UPDATE(struct vnode *vp, const struct timespec *, const struct timespec *, int flags)
{
	g_seen.calls.push_back("update " + std::to_string(flags) +
	    ((VTOI(vp)->i_state & INODE_DIRTY) ? " dirty" : ""));
	if (g_on_update)
		g_on_update();
	return 0;
}
int
bread(struct vnode *, daddr_t lbn, int size, struct ucred *, struct buf **bpp)
{
	g_seen.calls.push_back("bread " + std::to_string(lbn) + " " + std::to_string(size));
	*bpp = &g_bread_buf;
	return 0;
}
void brelse(struct buf *) { g_seen.calls.push_back("brelse"); }
/* Written at once: no longer busy nor dirty, off its vnode's dirty list. */
void
bawrite(struct buf *bp)
{
	g_seen.bawrites.push_back(bp);
	g_seen.calls.push_back("bawrite " + name_of(bp));
	bp->b_flags &= ~(B_BUSY | B_DELWRI);
	if (bp->b_vp != nullptr) {
		list_remove(bp, &buf::b_vnbufs);
		bp->b_vp = nullptr;
	}
	if (g_on_bawrite)
		g_on_bawrite(bp);
}
void bremfree(struct buf *bp) { g_seen.bremfrees.push_back(bp); }
} // namespace vx

namespace {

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

/* A file system as the core sees it: a superblock, its mount and device vnode. */
struct FakeFs {
	struct superblock fs{};
	struct mount mnt{};
	struct ufsmount ump{};
	struct vnode devvp{};
	FakeFs()
	{
		fs.fs_inodes_per_block = 64;
		mnt.mnt_data = &ump;
		mnt.mnt_op = &ffs_vfsops;
		mnt.mnt_flag = MNT_SOFTDEP;
		ump.um_mnt = &mnt;
		ump.um_super = &fs;
		ump.um_dev_vnode = &devvp;
	}
};

class SoftdepCore : public ::testing::Test {
protected:
	void SetUp() override
	{
		static bool once = (link_pool_init(), true);
		(void)once;
		g_seen = {};
		g_on_handle = nullptr;
		g_on_bwrite = nullptr;
		g_on_update = g_on_fsync = nullptr;
		g_on_bawrite = nullptr;
		g_ihash_vnode = nullptr;
		g_buf_names.clear();
		g_vget_vnode = {};
		g_on_flushfiles = nullptr;
		g_flushfiles_error = 0;
		g_refuse_nowait = false;
		g_sleep_pool = nullptr;
		g_pool_sleep = nullptr;
		ffs_vfsops.vfs_vget = record_vget;
		softdep_initialize();
		worklist_busy = worklist_req = 0;
		worklist_runner = nullptr;
		want_inode_cleanup = want_remove_cleanup = cleanup_waiters = 0;
		inodedep_count = 0;
	}
	void TearDown() override
	{
		while (struct mount *m = tailq_first(&mountlist))
			tailq_remove(&mountlist, m, &mount::mnt_list);
		for (u_long i = 0; i <= inodedep_mask; i++)
			while (struct inodedep *id = list_first(&inodedep_hashtbl[i])) {
				list_remove(id, &inodedep::id_hash);
				pool_put(&inodedep_pool, id);
			}
		for (u_long i = 0; i <= pagedep_hash; i++)
			while (struct pagedep *pd = list_first(&pagedep_hashtbl[i])) {
				list_remove(pd, &pagedep::pg_hash);
				pool_put(&pagedep_pool, pd);
			}
		hashdone(pagedep_hashtbl, M_PAGEDEP);
		hashdone(inodedep_hashtbl, M_INODEDEP);
		hashdone(newblk_hashtbl, M_NEWBLK);
	}

	/* A work item of a handled type, for the fake file system's mount. */
	struct workitem *freefile_item(FakeFs &f)
	{
		auto *fx = static_cast<struct freefile *>(pool_get(&freefile_pool, PR_MAYSLEEP));
		*fx = {};
		fx->fx_item.wi_type = D_FREEFILE;
		fx->fx_mount = &f.mnt;
		items_.push_back(&fx->fx_item);
		return &fx->fx_item;
	}
	void queue(struct workitem *wk)
	{
		softdep_acquire();
		add_to_worklist(wk);
		softdep_release();
	}
	/* Forgets a record a row made, so the next row's file system starts without it. */
	static void drop_inodedep(struct superblock *fs, vx::ino_t inum)
	{
		struct inodedep *id;
		softdep_acquire();
		if (inodedep_get(fs, inum, 0, &id)) {
			list_remove(id, &inodedep::id_hash);
			pool_put(&inodedep_pool, id);
		}
		softdep_release();
	}
	/* An inode number whose inodedep chain is the given one. */
	static vx::ino_t inum_in_chain(struct superblock *fs, u_long chain)
	{
		for (vx::ino_t i = 2;; i++)
			if (((((uintptr_t)fs >> 13) + i) & inodedep_mask) == chain)
				return i;
	}

	World w;	/* the test body runs as its main LWP */
	std::vector<struct workitem *> items_;
};

/* ---- Lookups. ---- */

TEST_F(SoftdepCore, PagedepGetAnswersByWhetherTheRecordIsListed)
{
	FakeFs f;
	struct vnode dvp{};
	dvp.v_mount = &f.mnt;
	struct inode dp{};
	dp.i_vp = &dvp;
	dp.i_inum = 17;

	softdep_acquire();
	struct pagedep *pd = reinterpret_cast<struct pagedep *>(1);
	EXPECT_EQ(pagedep_get(&dp, 3, 0, &pd), 0);
	EXPECT_EQ(pd, nullptr) << "a miss without the create flag stores none";

	ASSERT_EQ(pagedep_get(&dp, 3, DEPALLOC, &pd), 0);
	ASSERT_NE(pd, nullptr);
	EXPECT_EQ(pd->pg_item.wi_type, D_PAGEDEP);
	EXPECT_EQ(pd->pg_item.wi_state, 0u);
	EXPECT_EQ(pd->pg_mount, &f.mnt);
	EXPECT_EQ(pd->pg_inum, 17u);
	EXPECT_EQ(pd->pg_lbn, 3);

	/* Found but on no list: the caller must still hang it on its buffer. */
	struct pagedep *again = nullptr;
	EXPECT_EQ(pagedep_get(&dp, 3, DEPALLOC, &again), 0);
	EXPECT_EQ(again, pd);
	EXPECT_EQ(pagedep_get(&dp, 3, 0, &again), 1);
	EXPECT_EQ(again, pd);

	struct buf bp{};
	worklist_insert(&bp.b_dep, &pd->pg_item);
	EXPECT_EQ(pagedep_get(&dp, 3, DEPALLOC, &again), 1);
	EXPECT_EQ(again, pd);
	/* Another block of the same directory is another record. */
	struct pagedep *other = nullptr;
	EXPECT_EQ(pagedep_get(&dp, 4, DEPALLOC, &other), 0);
	EXPECT_NE(other, pd);
	worklist_remove(&pd->pg_item);
	softdep_release();
}

TEST_F(SoftdepCore, InodedepStartsCompleteWithNoPreviousSize)
{
	FakeFs f;
	softdep_acquire();
	struct inodedep *id = nullptr;
	ASSERT_EQ(inodedep_get(&f.fs, 9, DEPALLOC, &id), 0);
	softdep_release();
	EXPECT_EQ(id->id_item.wi_type, D_INODEDEP);
	EXPECT_EQ(id->id_item.wi_state, ATTACHED | SELFDONE | DEPSDONE);
	EXPECT_EQ(id->id_prevsize, -1);
	EXPECT_EQ(id->id_linkdelta, 0);
	EXPECT_EQ(id->id_savedino1, nullptr);
	EXPECT_TRUE(tailq_empty(&id->id_inoupdt));
	EXPECT_TRUE(tailq_empty(&id->id_newinoupdt));
	EXPECT_EQ(inodedep_count, 1);
	/* Another file system's inode of the same number is another record. */
	FakeFs g;
	struct inodedep *other = nullptr;
	softdep_acquire();
	EXPECT_EQ(inodedep_get(&g.fs, 9, DEPALLOC, &other), 0);
	EXPECT_EQ(inodedep_get(&f.fs, 9, 0, &id), 1);
	softdep_release();
	EXPECT_NE(other, id);
}

TEST_F(SoftdepCore, SecondCreatorWaitsAndGetsTheFirstCreatorsRecord)
{
	FakeFs f;
	struct inodedep *first = nullptr, *second = nullptr;
	int r2 = -1;
	lwp *b = nullptr;
	std::string b_wait;
	/* While the first creator's allocation sleeps, a second thread asks for the same inode. */
	g_sleep_pool = &inodedep_pool;
	g_pool_sleep = [&] {
		b = w.spawn([&] {
			softdep_acquire();
			r2 = inodedep_get(&f.fs, 40, DEPALLOC, &second);
			softdep_release();
		});
		while (b->l_stat != LSSLEEP)
			yield();
		b_wait = b->l_wmesg;
	};
	softdep_acquire();
	int r1 = inodedep_get(&f.fs, 40, DEPALLOC, &first);
	softdep_release();
	EXPECT_EQ(b_wait, "inodedep");
	EXPECT_EQ(r1, 0);
	w.settle();
	EXPECT_EQ(r2, 1) << "the waiter searches again and finds the record";
	EXPECT_EQ(second, first);
	EXPECT_EQ(inodedep_count, 1) << "one record, counted once";
	EXPECT_EQ(inodedep_sema.ss_count, 0);
	EXPECT_EQ(inodedep_sema.ss_holder, -1);
}

TEST_F(SoftdepCore, InodedepLimitAsksForCleanupOnceAndNeverFromTheRunner)
{
	FakeFs f;
	inodedep_count = softdep_limit + 1;
	/* The runner itself: no request, no flag, the record is made at once. */
	worklist_runner = w.p();
	struct inodedep *id = nullptr;
	softdep_acquire();
	EXPECT_EQ(inodedep_get(&f.fs, 50, DEPALLOC, &id), 0);
	softdep_release();
	EXPECT_EQ(want_inode_cleanup, 0);
	EXPECT_EQ(cleanup_waiters, 0);

	/* Another process asks once, sleeps for the runner, then creates without asking again. */
	worklist_runner = nullptr;
	schedworld::Proc other;
	int r = -1;
	int requests_seen = 0;
	lwp *l = w.spawn([&] {
		softdep_acquire();
		r = inodedep_get(&f.fs, 51, DEPALLOC, &id);
		softdep_release();
	}, PUSER, &other.p);
	while (l->l_stat != LSSLEEP)
		yield();
	EXPECT_STREQ(l->l_wmesg, "softupdate");
	requests_seen += want_inode_cleanup;
	want_inode_cleanup = 0;
	wakeup(&cleanup_waiters);
	w.settle();
	EXPECT_EQ(r, 0);
	EXPECT_EQ(requests_seen, 1);
	EXPECT_EQ(want_inode_cleanup, 0) << "asked at most once per call";
	EXPECT_EQ(id->id_inum, 51u);
	callout_stop(&cleanup_timer);
}

/* ---- The work list. ---- */

TEST_F(SoftdepCore, WorkListRunsInOrderAndSurvivesRemovingItsTail)
{
	FakeFs f;
	/* One item: it is head and tail; taking it empties the list. */
	struct workitem *a = freefile_item(f);
	queue(a);
	EXPECT_EQ(worklist_tail, a);
	EXPECT_EQ(softdep_process_worklist(&f.mnt), 1);
	EXPECT_EQ(worklist_head, nullptr);
	EXPECT_EQ(worklist_tail, nullptr);
	EXPECT_EQ(a->wi_state & ONLIST, 0u);

	/* Items queued after the tail went still run, in order, and one queued by a handler
	 * goes after the rest. */
	struct workitem *b = freefile_item(f), *c = freefile_item(f), *d = freefile_item(f);
	queue(b);
	queue(c);
	g_on_handle = [&](struct workitem *wk) {
		if (wk == b) {
			softdep_acquire();
			add_to_worklist(d);
			softdep_release();
		}
	};
	EXPECT_EQ(softdep_process_worklist(&f.mnt), 3);
	std::vector<struct workitem *> want = {a, b, c, d};
	EXPECT_EQ(g_seen.handled, want);
	EXPECT_EQ(worklist_tail, nullptr);
	/* Each handler ran inside write permission for its mount, at the lower level. */
	ASSERT_EQ(g_seen.begin_write_flags.size(), 4u);
	for (int fl : g_seen.begin_write_flags)
		EXPECT_EQ(fl, WG_WAIT | WG_LOWER);
	EXPECT_EQ(g_seen.finished_writes, 4);
}

TEST_F(SoftdepCore, WorkListCountsOnlyTheGivenMountsItems)
{
	FakeFs f, g;
	queue(freefile_item(f));
	queue(freefile_item(g));
	queue(freefile_item(f));
	EXPECT_EQ(softdep_process_worklist(&g.mnt), 1);
	EXPECT_EQ(g_seen.handled.size(), 3u);
	/* A general pass while a mount flush owns the list does nothing. */
	queue(freefile_item(f));
	worklist_busy = -1;
	EXPECT_EQ(softdep_process_worklist(nullptr), -1);
	EXPECT_EQ(g_seen.handled.size(), 3u);
	worklist_busy = 0;
	EXPECT_EQ(softdep_process_worklist(nullptr), 0);
	EXPECT_EQ(g_seen.handled.size(), 4u);
	EXPECT_EQ(worklist_busy, 0);
}

TEST_F(SoftdepCore, MountFlushWaitsForTheGeneralPassToFinishItsItem)
{
	FakeFs f;
	struct workitem *a = freefile_item(f), *b = freefile_item(f), *c = freefile_item(f);
	queue(a);
	queue(b);
	queue(c);
	/* The general pass sleeps in its first item; meanwhile a mount flush starts. */
	bool in_a = false;
	int flush_count = -1, flush_error = -1;
	lwp *fl = nullptr;
	std::string flush_wait;
	std::vector<struct workitem *> handled_by_general;
	g_on_handle = [&](struct workitem *wk) {
		if (wk != a || in_a)
			return;
		in_a = true;
		fl = w.spawn([&] { flush_error = softdep_flushworklist(&f.mnt, &flush_count, w.p()); });
		while (fl->l_stat != LSSLEEP)
			yield();
		flush_wait = fl->l_wmesg;
	};
	int general = softdep_process_worklist(nullptr);
	handled_by_general = g_seen.handled;
	w.settle();
	EXPECT_EQ(flush_wait, "softflush");
	EXPECT_EQ(general, -1) << "the general pass gives way after its current item";
	EXPECT_EQ(handled_by_general, std::vector<struct workitem *>({a}));
	EXPECT_EQ(flush_error, 0);
	EXPECT_EQ(flush_count, 2) << "the flush ran the rest for its mount";
	std::vector<struct workitem *> all = {a, b, c};
	EXPECT_EQ(g_seen.handled, all);
	/* After every batch the device was synchronised. */
	ASSERT_EQ(g_seen.fsyncs.size(), 1u);
	EXPECT_EQ(g_seen.fsyncs[0].first, &f.devvp);
	EXPECT_EQ(g_seen.fsyncs[0].second, FSYNC_WAIT);
	EXPECT_EQ(worklist_busy, 0);
	EXPECT_EQ(worklist_req, 0);
}

TEST_F(SoftdepCore, FlushfilesGivesUpAfterTenPassesThatAllFoundWork)
{
	FakeFs f;
	/* Every pass of the file flush leaves one more item for the mount. */
	g_on_flushfiles = [&] { queue(freefile_item(f)); };
	EXPECT_EQ(softdep_flushfiles(&f.mnt, 0, nullptr), EBUSY);
	EXPECT_EQ(g_seen.flushfiles, 10);
	EXPECT_EQ(g_seen.handled.size(), 10u);

	/* The same while unmounting stops the system. */
	g_seen = {};
	f.mnt.mnt_iflag |= IMNT_UNMOUNT;
	EXPECT_EQ(panic_of([&] { (void)softdep_flushfiles(&f.mnt, 0, nullptr); }),
	    "softdep_flushfiles: looping");
	EXPECT_EQ(g_seen.flushfiles, 10);
}

TEST_F(SoftdepCore, FlushfilesStopsAtThePassThatFoundNothingOrFailed)
{
	FakeFs f;
	struct {
		int work_passes;	/* passes that leave an item */
		int error;		/* of the file flush */
		int want_passes;
		int want_result;
	} rows[] = {
		{0, 0, 1, 0},
		{3, 0, 4, 0},
		{9, 0, 10, 0},	/* the tenth found nothing: not looping */
		{5, EIO, 1, EIO},
	};
	for (auto &row : rows) {
		g_seen = {};
		int left = row.work_passes;
		g_flushfiles_error = row.error;
		g_on_flushfiles = [&] {
			if (left-- > 0)
				queue(freefile_item(f));
		};
		EXPECT_EQ(softdep_flushfiles(&f.mnt, 0, nullptr), row.want_result) << row.work_passes;
		EXPECT_EQ(g_seen.flushfiles, row.want_passes) << row.work_passes;
		/* Drop what a failed pass left. */
		while (softdep_process_worklist(&f.mnt) > 0) {
		}
	}
}

TEST_F(SoftdepCore, MoveDependenciesKeepsTheOrder)
{
	FakeFs f;
	struct buf oldbp{}, newbp{};
	struct workitem *a = freefile_item(f), *b = freefile_item(f), *c = freefile_item(f);
	worklist_insert(&oldbp.b_dep, c);
	worklist_insert(&oldbp.b_dep, b);
	worklist_insert(&oldbp.b_dep, a);
	softdep_move_dependencies(&oldbp, &newbp);
	EXPECT_TRUE(list_empty(&oldbp.b_dep));
	std::vector<struct workitem *> got;
	for (struct workitem *wk = newbp.b_dep.lh_first; wk != nullptr; wk = wk->wi_next) {
		EXPECT_EQ(*wk->wi_prev, wk);
		EXPECT_TRUE(wk->wi_state & ONLIST);
		got.push_back(wk);
	}
	EXPECT_EQ(got, std::vector<struct workitem *>({a, b, c}));
	EXPECT_EQ(panic_of([&] { softdep_move_dependencies(&oldbp, &newbp); }),
	    "softdep_move_dependencies: need merge code");
	while (newbp.b_dep.lh_first != nullptr)
		worklist_remove(newbp.b_dep.lh_first);
}

TEST_F(SoftdepCore, FreeQueueReturnsItemsToTheirPoolsOnlyInTheRunner)
{
	FakeFs f;
	auto *fx = static_cast<struct freefile *>(pool_get(&freefile_pool, PR_MAYSLEEP));
	*fx = {};
	fx->fx_item.wi_type = D_FREEFILE;
	unsigned long out = freefile_pool.pr_nout;
	workitem_free(&fx->fx_item);
	EXPECT_EQ(freefile_pool.pr_nout, out) << "released, not yet returned";
	EXPECT_EQ(softdep_freequeue.lh_first, &fx->fx_item);
	(void)softdep_process_worklist(&f.mnt);
	EXPECT_EQ(freefile_pool.pr_nout, out - 1);
	EXPECT_EQ(softdep_freequeue.lh_first, nullptr);
}

TEST_F(SoftdepCore, InconsistenciesStopTheSystem)
{
	FakeFs f;
	struct workitem *a = freefile_item(f);
	struct workitem bogus{};
	bogus.wi_type = D_NEWBLK;
	struct softdep_sema s;
	sema_setup(&s, "test", PRIBIO, 0);
	struct {
		std::function<void()> fn;
		const char *want;
	} rows[] = {
		{[&] { queue(a); queue(a); }, "add_to_worklist: already on list"},
		{[&] { softdep_free(&bogus, D_NEWBLK); }, "softdep_free: unknown type 3"},
		{[&] { softdep_free(&bogus, 0); }, "softdep_free: unknown type 0"},
		{[&] { sema_release(&s); }, "sema_release: not held"},
	};
	for (auto &row : rows) {
		EXPECT_EQ(panic_of(row.fn), row.want);
		softdep_release();
	}
	worklist_head = worklist_tail = nullptr;
}

TEST_F(SoftdepCore, UnknownWorkItemTypeIsNamed)
{
	FakeFs f;
	struct workitem *wk = freefile_item(f);
	wk->wi_type = D_MKDIR;
	queue(wk);
	EXPECT_EQ(panic_of([&] { (void)softdep_process_worklist(&f.mnt); }),
	    "softdep_process_worklist: Unknown type mkdir");
	softdep_release();
	worklist_head = worklist_tail = nullptr;
	worklist_busy = 0;
}

/* ---- Start-up. ---- */

TEST_F(SoftdepCore, ReinitializeMovesEveryRecordToItsNewChain)
{
	FakeFs f;
	struct vnode dvp{};
	dvp.v_mount = &f.mnt;
	struct inode dp{};
	dp.i_vp = &dvp;
	std::vector<struct inodedep *> ids;
	std::vector<struct pagedep *> pds;
	softdep_acquire();
	for (vx::ino_t i = 2; i < 2 + 3 * (vx::ino_t)(inodedep_mask + 1); i += 7) {
		struct inodedep *id;
		(void)inodedep_get(&f.fs, i, DEPALLOC, &id);
		ids.push_back(id);
		dp.i_inum = i;
		struct pagedep *pd;
		(void)pagedep_get(&dp, (int64_t)i, DEPALLOC, &pd);
		pds.push_back(pd);
	}
	softdep_release();
	u_long old_mask = inodedep_mask;
	desiredvnodes = 1000;
	softdep_reinitialize();
	EXPECT_EQ(softdep_limit, 4000);
	EXPECT_GT(inodedep_mask, old_mask);
	EXPECT_GE(inodedep_mask + 1, 1000u);
	EXPECT_GE(pagedep_hash + 1, 200u);
	softdep_acquire();
	for (size_t k = 0; k < ids.size(); k++) {
		struct inodedep *id;
		EXPECT_EQ(inodedep_get(&f.fs, ids[k]->id_inum, 0, &id), 1);
		EXPECT_EQ(id, ids[k]);
		dp.i_inum = pds[k]->pg_inum;
		struct pagedep *pd;
		EXPECT_EQ(pagedep_get(&dp, pds[k]->pg_lbn, 0, &pd), 1);
		EXPECT_EQ(pd, pds[k]);
	}
	softdep_release();
	desiredvnodes = 100;
}

/* ---- Clean-up requests and scans. ---- */

TEST_F(SoftdepCore, RequestCleanupFromTheRunnerReturnsAtOnce)
{
	worklist_runner = w.p();
	EXPECT_EQ(request_cleanup(FLUSH_INODES, 0), 0);
	EXPECT_EQ(request_cleanup(FLUSH_REMOVE, 0), 0);
	EXPECT_EQ(want_inode_cleanup, 0);
	EXPECT_EQ(want_remove_cleanup, 0);
	EXPECT_FALSE(callout_pending(&cleanup_timer));
	worklist_runner = nullptr;
	EXPECT_EQ(panic_of([] { (void)request_cleanup(3, 1); }), "request_cleanup: unknown type");
}

TEST_F(SoftdepCore, TwoWaitersKeepTheTimerArmedUntilBothReturn)
{
	worklist_runner = w.p();
	schedworld::Proc other;
	int r1 = -1, r2 = -1;
	bool pending_after_first = false, pending_after_second = true;
	int returned = 0;
	auto waiter = [&](int *r, int type) {
		*r = request_cleanup(type, 0);
		bool pending = callout_pending(&cleanup_timer);
		if (++returned == 1)
			pending_after_first = pending;
		else
			pending_after_second = pending;
	};
	lwp *a = w.spawn([&] { waiter(&r1, FLUSH_INODES); }, PUSER, &other.p);
	lwp *b = w.spawn([&] { waiter(&r2, FLUSH_REMOVE); }, PUSER, &other.p);
	while (a->l_stat != LSSLEEP || b->l_stat != LSSLEEP)
		yield();
	EXPECT_EQ(cleanup_waiters, 2);
	EXPECT_EQ(want_inode_cleanup, 1);
	EXPECT_EQ(want_remove_cleanup, 1);
	EXPECT_TRUE(callout_pending(&cleanup_timer));
	/* Nobody runs the work list: the timer alone wakes them, two ticks on. */
	int t0 = hardclock_ticks;
	(void)tsleep(&returned, PUSER, "test", 5);
	w.settle();
	EXPECT_EQ(r1, 1);
	EXPECT_EQ(r2, 1);
	EXPECT_TRUE(pending_after_first) << "re-armed for the one still waiting";
	EXPECT_FALSE(pending_after_second) << "stopped with the last";
	EXPECT_EQ(cleanup_waiters, 0);
	EXPECT_LE(hardclock_ticks - t0, 5);
}

TEST_F(SoftdepCore, RunnerPerformsRequestedCleanupAndWakesTheWaiter)
{
	FakeFs f;
	tailq_insert_tail(&mountlist, &f.mnt, &mount::mnt_list);
	softdep_acquire();
	struct inodedep *id;
	(void)inodedep_get(&f.fs, 70, DEPALLOC, &id);
	softdep_release();
	schedworld::Proc other;
	int r = -1;
	lwp *l = w.spawn([&] { r = request_cleanup(FLUSH_INODES, 0); }, PUSER, &other.p);
	while (l->l_stat != LSSLEEP)
		yield();
	/* The runner's pass sees the request before any item. */
	(void)softdep_process_worklist(nullptr);
	EXPECT_EQ(want_inode_cleanup, 0);
	EXPECT_EQ(g_seen.vgets, std::vector<vx::ino_t>({70}));
	EXPECT_EQ(l->l_stat, LSRUN) << "woken by the runner, not by the timer";
	w.settle();
	EXPECT_EQ(r, 1);
}

TEST_F(SoftdepCore, InodeCleanupReachesTheLastChainAndTheWholeInodeBlock)
{
	FakeFs f;
	tailq_insert_tail(&mountlist, &f.mnt, &mount::mnt_list);
	/* Only the table's last chain holds a record. The first scan leaves the cursor just
	 * past it (wrapped to the first chain), so the second has to walk the whole table. */
	vx::ino_t ino = inum_in_chain(&f.fs, inodedep_mask);
	for (int scan = 0; scan < 2; scan++) {
		g_seen = {};
		softdep_acquire();
		struct inodedep *id;
		(void)inodedep_get(&f.fs, ino, DEPALLOC, &id);
		softdep_release();
		clear_inodedeps(nullptr);
		EXPECT_EQ(g_seen.vgets, std::vector<vx::ino_t>({ino})) << "scan " << scan;
		ASSERT_EQ(g_seen.fsyncs.size(), 1u);
		EXPECT_EQ(g_seen.fsyncs[0].second, FSYNC_WAIT);
		list_remove(id, &inodedep::id_hash);
		pool_put(&inodedep_pool, id);
	}

	/* Every inode of the record's inode block that has a record: the last of them
	 * synchronously, the ones before queued and drained. */
	g_seen = {};
	vx::ino_t first = ino - ino % 64;
	vx::ino_t others[] = {first + 63 == ino ? first : first + 63, first + 5 == ino ? first + 6 : first + 5};
	softdep_acquire();
	struct inodedep *id;
	for (vx::ino_t i : {ino, others[0], others[1]})
		(void)inodedep_get(&f.fs, i, DEPALLOC, &id);
	/* The next block's inode is another block's business. */
	(void)inodedep_get(&f.fs, first + 64, DEPALLOC, &id);
	softdep_release();
	clear_inodedeps(nullptr);
	std::vector<vx::ino_t> want = {ino, others[0], others[1]};
	std::sort(want.begin(), want.end());
	if (g_seen.vgets.size() == 1 && g_seen.vgets[0] == first + 64) {
		/* The scan met the other block first; the next one comes to this block. */
		g_seen = {};
		clear_inodedeps(nullptr);
	}
	EXPECT_EQ(g_seen.vgets, want);
	ASSERT_EQ(g_seen.fsyncs.size(), 3u);
	EXPECT_EQ(g_seen.fsyncs[0].second, 0);
	EXPECT_EQ(g_seen.fsyncs[1].second, 0);
	EXPECT_EQ(g_seen.fsyncs[2].second, FSYNC_WAIT);
	EXPECT_EQ(g_seen.vputs, 3);
	EXPECT_EQ(g_seen.finished_writes, 3);
	for (int fl : g_seen.begin_write_flags)
		EXPECT_EQ(fl, WG_NOWAIT);

	/* A mount that is being suspended is skipped. */
	g_seen = {};
	g_refuse_nowait = true;
	clear_inodedeps(nullptr);
	EXPECT_TRUE(g_seen.vgets.empty());
}

TEST_F(SoftdepCore, RemoveCleanupReachesTheLastChain)
{
	FakeFs f;
	struct vnode dvp{};
	dvp.v_mount = &f.mnt;
	struct inode dp{};
	dp.i_vp = &dvp;
	/* A directory block whose pagedep sits in the table's last chain. */
	for (dp.i_inum = 2;; dp.i_inum++)
		if (((((uintptr_t)&f.mnt >> 13) + dp.i_inum) & pagedep_hash) == pagedep_hash)
			break;
	softdep_acquire();
	struct pagedep *pd;
	(void)pagedep_get(&dp, 0, DEPALLOC, &pd);
	softdep_release();
	struct dirrem rem{};
	rem.dm_item.wi_type = D_DIRREM;
	/* Without removals the scan finds nothing. */
	clear_remove(nullptr);
	EXPECT_TRUE(g_seen.vgets.empty());
	list_insert_head(&pd->pg_dirrems, &rem, &dirrem::dm_link);
	/* Twice: the second starts just past the last chain and must come round to it. */
	for (int scan = 0; scan < 2; scan++) {
		g_seen = {};
		clear_remove(nullptr);
		EXPECT_EQ(g_seen.vgets, std::vector<vx::ino_t>({dp.i_inum})) << "scan " << scan;
		ASSERT_EQ(g_seen.fsyncs.size(), 1u);
		EXPECT_EQ(g_seen.fsyncs[0].first, &g_vget_vnode);
		EXPECT_EQ(g_seen.fsyncs[0].second, 0);
		EXPECT_EQ(g_seen.vputs, 1);
		EXPECT_EQ(g_seen.finished_writes, 1);
	}
	/* A mount that is being suspended is skipped. */
	g_seen = {};
	g_refuse_nowait = true;
	clear_remove(nullptr);
	EXPECT_TRUE(g_seen.vgets.empty());
	list_remove(&rem, &dirrem::dm_link);
}

/* ---- What fsync writes for the names of a file. ---- */

/* A file whose entry waits in a directory block: the records softdep_fsync walks. */
struct PendingName {
	FakeFs &f;
	struct vnode vp{}, dvp{}, devvp{};
	struct inode ip{}, dp{};
	struct inodedep *id = nullptr;
	struct pagedep pd{};
	struct dirrem replaced{};
	struct diradd da{};
	PendingName(FakeFs &fs, uint32_t dstate, uint32_t pgstate, int64_t lbn) : f(fs)
	{
		f.fs.fs_block_size = 8192;
		f.fs.fs_block_shift = 13;
		f.fs.fs_block_offset_mask = 8191;
		f.fs.fs_frag_offset_mask = 1023;
		vp.v_data = &ip;
		vp.v_mount = &f.mnt;
		ip.i_vp = &vp;
		ip.i_super = &f.fs;
		ip.i_inum = 30;
		ip.i_dev_vnode = &devvp;
		/* The parent, as its get-vnode call hands it out. */
		dp.i_super = &f.fs;
		dp.i_inum = 20;
		dp.i_size = 3 * 8192 + 100;
		dp.i_vp = &g_vget_vnode;
		pd.pg_item.wi_type = D_PAGEDEP;
		pd.pg_item.wi_state = pgstate;
		pd.pg_mount = &f.mnt;
		pd.pg_inum = 20;
		pd.pg_lbn = lbn;
		da.da_item.wi_type = D_DIRADD;
		da.da_ino = 30;
		if (dstate & DIRCHANGE) {
			replaced.dm_item.wi_type = D_DIRREM;
			replaced.dm_owner.dmu_pagedep = &pd;
			da.da_owner.dau_previous = &replaced;
		} else
			da.da_owner.dau_pagedep = &pd;
		softdep_acquire();
		(void)inodedep_get(&f.fs, 30, DEPALLOC, &id);
		worklist_insert(&id->id_dirpending, &da.da_item);
		softdep_release();
		da.da_item.wi_state = dstate | ONLIST;
		/* The block's write takes the entry off the file's list. */
		g_on_bwrite = [this](struct buf *) {
			if (da.da_item.wi_state & ONLIST)
				worklist_remove(&da.da_item);
		};
	}
	void arm_parent() { g_vget_vnode.v_data = &dp; }
};

TEST_F(SoftdepCore, FsyncWritesTheParentFirstWhenTheEntryNeedsIt)
{
	std::string fresh = "fsync " + std::to_string(FSYNC_WAIT);
	std::string update = "update " + std::to_string(UPDATE_WAIT) + " dirty";
	/* Otherwise the parent's inode goes only if it has a change the disk lacks: a size
	 * grown inside an old block is ordered by nothing else. */
	std::string pending = "update " + std::to_string(UPDATE_WAIT);
	struct {
		const char *what;
		uint32_t dstate, pgstate;
		int64_t lbn;
		std::vector<std::string> want;
	} rows[] = {
		{"a plain entry in an old block", SELFDONE, 0, 0,
		    {"unlock", "vget 20", "lock", pending, "bread 0 8192", "bwrite", "vput"}},
		{"a new directory's entry", SELFDONE | MKDIR_PARENT, 0, 1,
		    {"unlock", "vget 20", "lock", update, "bread 1 8192", "bwrite", "vput"}},
		{"an entry in a fresh block", SELFDONE, FRESHDIRBLK, 2,
		    {"unlock", "vget 20", "lock", update, fresh, "bread 2 8192", "bwrite", "vput"}},
		/* The parent's last block is only as long as its size's fragments. */
		{"the partial last block", SELFDONE, 0, 3,
		    {"unlock", "vget 20", "lock", pending, "bread 3 1024", "bwrite", "vput"}},
		{"a replacing entry", SELFDONE | DIRCHANGE, 0, 0,
		    {"unlock", "vget 20", "lock", pending, "bread 0 8192", "bwrite", "vput"}},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.what);
		FakeFs f;
		PendingName n(f, row.dstate, row.pgstate, row.lbn);
		n.arm_parent();
		g_seen = {};
		EXPECT_EQ(softdep_fsync(&n.vp, 0), 0);
		EXPECT_EQ(g_seen.calls, row.want);
		EXPECT_TRUE(list_empty(&n.id->id_dirpending));
		drop_inodedep(&f.fs, 30);
	}
}

TEST_F(SoftdepCore, FsyncOfAVnodeBeingCleanedWritesNothingAndTheCacheFlagAsksOnce)
{
	char sync_call[64];
	std::snprintf(sync_call, sizeof sync_call, "ioctl %#lx 0 %d", DIOCCACHESYNC, FWRITE);
	{
		FakeFs f;
		PendingName n(f, SELFDONE | MKDIR_PARENT, FRESHDIRBLK, 0);
		n.arm_parent();
		n.vp.v_flag |= VXLOCK;
		g_seen = {};
		EXPECT_EQ(softdep_fsync(&n.vp, 0), 0);
		EXPECT_TRUE(g_seen.calls.empty()) << g_seen.calls.front();
		EXPECT_FALSE(list_empty(&n.id->id_dirpending));
		/* Even while being cleaned, the cache flag still asks the disk. */
		EXPECT_EQ(softdep_fsync(&n.vp, FSYNC_CACHE), 0);
		EXPECT_EQ(g_seen.calls, std::vector<std::string>({sync_call}));
		worklist_remove(&n.da.da_item);
		drop_inodedep(&f.fs, 30);
	}
	for (int flags : {0, FSYNC_CACHE}) {
		FakeFs f;
		PendingName n(f, SELFDONE, 0, 0);
		n.arm_parent();
		g_seen = {};
		EXPECT_EQ(softdep_fsync(&n.vp, flags), 0);
		int asked = 0;
		for (auto &c : g_seen.calls)
			asked += c == sync_call;
		EXPECT_EQ(asked, flags ? 1 : 0) << flags;
		EXPECT_EQ(g_seen.calls.back(), flags ? sync_call : "vput");
		drop_inodedep(&f.fs, 30);
	}
	/* A file without a record: nothing to write, nothing asked. */
	FakeFs f;
	struct vnode vp{};
	struct inode ip{};
	vp.v_data = &ip;
	ip.i_super = &f.fs;
	ip.i_inum = 31;
	g_seen = {};
	EXPECT_EQ(softdep_fsync(&vp, FSYNC_CACHE), 0);
	EXPECT_TRUE(g_seen.calls.empty());
}

TEST_F(SoftdepCore, FsyncStopsOnRecordsItCannotHaveLeftBehind)
{
	struct {
		uint32_t dstate;
		int type;
		bool pending_op;
		const char *want;
	} rows[] = {
		{MKDIR_PARENT, D_DIRADD, false, "softdep_fsync: dirty"},
		{SELFDONE | MKDIR_BODY, D_DIRADD, false, "softdep_fsync: dirty"},
		{SELFDONE, D_MKDIR, false, "softdep_fsync: Unexpected type mkdir"},
		{SELFDONE, D_DIRADD, true, "softdep_fsync: pending ops"},
	};
	for (auto &row : rows) {
		FakeFs f;
		PendingName n(f, row.dstate, 0, 0);
		n.arm_parent();
		n.da.da_item.wi_type = (uint16_t)row.type;
		struct freefile fx{};
		fx.fx_item.wi_type = D_FREEFILE;
		if (row.pending_op)
			worklist_insert(&n.id->id_afterwrite, &fx.fx_item);
		EXPECT_EQ(panic_of([&] { (void)softdep_fsync(&n.vp, 0); }), row.want);
		softdep_release();
		worklist_remove(&n.da.da_item);
		if (row.pending_op)
			worklist_remove(&fx.fx_item);
		drop_inodedep(&f.fs, 30);
	}
}

TEST_F(SoftdepCore, DirectoryEntriesAreSettledInOrder)
{
	std::string update = "update " + std::to_string(UPDATE_WAIT) + " dirty";
	/* Inode 30 of a UFS2 group: inode table at fragment 40, 2 sectors a fragment. */
	const std::string inode_read = "bread 80 8192";
	struct {
		const char *what;
		uint32_t dstate;
		bool bitmap_written;
		std::vector<std::string> want;
	} rows[] = {
		{"entry only", SELFDONE, true, {inode_read, "bwrite"}},
		{"bitmap first", SELFDONE, false, {"bwrite", inode_read, "bwrite"}},
		{"new directory", MKDIR_PARENT | MKDIR_BODY, false,
		    {update, "vget 30", "fsync 0", "fsync 0", "vput", "bwrite", inode_read, "bwrite"}},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.what);
		FakeFs f;
		f.fs.fs_signature = FS_UFS2_MAGIC;
		f.fs.fs_inodes_per_cg = 64;
		f.fs.fs_inodes_per_block = 64;
		f.fs.fs_fragshift = 3;
		f.fs.fs_frags_per_cg = 1000;
		f.fs.fs_cg_inode_frag = 40;
		f.fs.fs_frag_to_dev_shift = 1;
		f.fs.fs_block_size = 8192;
		struct vnode pvp{};
		struct inode dp{};
		pvp.v_data = &dp;
		struct buf mapbuf{};
		mapbuf.b_flags = B_DELWRI;
		ListHead<diradd> list{};
		struct diradd da{};
		da.da_item.wi_type = D_DIRADD;
		da.da_item.wi_state = row.dstate;
		da.da_ino = 30;
		list_insert_head(&list, &da, &diradd::da_link);
		softdep_acquire();
		struct inodedep *id;
		(void)inodedep_get(&f.fs, 30, DEPALLOC, &id);
		if (row.bitmap_written)
			id->id_item.wi_state |= DEPSDONE;
		else {
			id->id_item.wi_state &= ~DEPSDONE;
			id->id_mapbuf = &mapbuf;
		}
		/* What the writes achieve, as their completions would record it. */
		g_on_update = [&] { da.da_item.wi_state &= ~MKDIR_PARENT; };
		g_on_fsync = [&] { da.da_item.wi_state &= ~MKDIR_BODY; };
		g_on_bwrite = [&](struct buf *bp) {
			if (bp == &mapbuf) {
				id->id_item.wi_state |= DEPSDONE;
				id->id_mapbuf = nullptr;
			} else
				list_remove(&da, &diradd::da_link);
		};
		g_seen = {};
		EXPECT_EQ(flush_pagedep_deps(&pvp, &f.mnt, &list), 0);
		softdep_release();
		EXPECT_EQ(g_seen.calls, row.want);
		EXPECT_TRUE(list_empty(&list));
		drop_inodedep(&f.fs, 30);
	}
}

TEST_F(SoftdepCore, DirectoryEntrySettlingStopsWhenAWriteAchievedNothing)
{
	struct {
		uint32_t dstate;
		bool inodedep;
		const char *want;
	} rows[] = {
		{MKDIR_PARENT, true, "flush_pagedep_deps: MKDIR_PARENT"},
		{MKDIR_BODY, true, "flush_pagedep_deps: MKDIR_BODY"},
		{SELFDONE, false, "flush_pagedep_deps: lost inode"},
		{SELFDONE, true, "flush_pagedep_deps: flush failed"},
	};
	for (auto &row : rows) {
		FakeFs f;
		f.fs.fs_inodes_per_cg = 64;
		f.fs.fs_inodes_per_block = 64;
		f.fs.fs_block_size = 8192;
		struct vnode pvp{};
		struct inode dp{};
		pvp.v_data = &dp;
		ListHead<diradd> list{};
		struct diradd da{};
		da.da_item.wi_type = D_DIRADD;
		da.da_item.wi_state = row.dstate;
		da.da_ino = 30;
		list_insert_head(&list, &da, &diradd::da_link);
		softdep_acquire();
		if (row.inodedep) {
			struct inodedep *id;
			(void)inodedep_get(&f.fs, 30, DEPALLOC, &id);
		}
		EXPECT_EQ(panic_of([&] { (void)flush_pagedep_deps(&pvp, &f.mnt, &list); }), row.want);
		softdep_release();
		drop_inodedep(&f.fs, 30);
	}
}

TEST_F(SoftdepCore, MetadataFlushWritesWhatEachDirtyBufferWaitsForFirst)
{
	FakeFs f;
	tailq_insert_tail(&mountlist, &f.mnt, &mount::mnt_list);
	struct vnode vp{};
	struct inode ip{};
	vp.v_type = VDIR;
	vp.v_tag = VT_UFS;
	vp.v_data = &ip;
	vp.v_mount = &f.mnt;
	ip.i_vp = &vp;
	ip.i_super = &f.fs;
	ip.i_inum = 40;
	g_ihash_vnode = &vp;
	/* Two dirty buffers of the directory, each waiting for a group buffer, and the file's
	 * own new pointer waiting for a third. */
	struct buf b1{}, b2{}, m1{}, m2{}, m3{};
	g_buf_names = {{&b1, "b1"}, {&b2, "b2"}, {&m1, "m1"}, {&m2, "m2"}, {&m3, "m3"}};
	for (struct buf *b : {&b1, &b2, &m1, &m2, &m3})
		b->b_flags = B_DELWRI;
	for (struct buf *b : {&b2, &b1}) {
		b->b_vp = &vp;
		list_insert_head(&vp.v_dirtyblkhd, b, &buf::b_vnbufs);
	}
	struct allocdirect ad1{}, own{};
	ad1.ad_item.wi_type = D_ALLOCDIRECT;
	ad1.ad_mapbuf = &m1;
	struct bmsafemap sm{};
	sm.sm_item.wi_type = D_BMSAFEMAP;
	sm.sm_cgbuf = &m2;
	worklist_insert(&b1.b_dep, &ad1.ad_item);
	worklist_insert(&b2.b_dep, &sm.sm_item);
	softdep_acquire();
	struct inodedep *id;
	(void)inodedep_get(&f.fs, 40, DEPALLOC, &id);
	own.ad_item.wi_type = D_ALLOCDIRECT;
	own.ad_mapbuf = &m3;
	tailq_insert_tail(&id->id_newinoupdt, &own, &allocdirect::ad_link);
	softdep_release();
	/* A group buffer's write completes the pointers waiting for it. */
	g_on_bawrite = [&](struct buf *bp) {
		for (struct allocdirect *a : {&ad1, &own})
			if (a->ad_mapbuf == bp) {
				a->ad_item.wi_state |= DEPSDONE;
				a->ad_mapbuf = nullptr;
			}
	};
	struct vop_fsync_args args{};
	args.a_vp = &vp;
	args.a_flags = FSYNC_WAIT;
	EXPECT_EQ(softdep_sync_metadata(&args), 0);
	std::string async = "putpages " + std::to_string(PGO_CLEANIT | PGO_WHOLEOBJ);
	std::string sync = "putpages " + std::to_string(PGO_CLEANIT | PGO_WHOLEOBJ | PGO_SYNCIO);
	std::vector<std::string> want = {
		/* The file's own record: pages, the bitmap its pointer waits for, again, then
		 * the waiting round; the record is offered back. */
		async, "bawrite m3", async, sync, "inodedep_free",
		/* Each dirty buffer after what it waits for. */
		"bawrite m1", "bawrite b1", "bawrite m2", "bawrite b2",
	};
	EXPECT_EQ(g_seen.calls, want);
	EXPECT_TRUE(list_empty(&vp.v_dirtyblkhd));
	EXPECT_TRUE(ip.i_state & INODE_DIRTY) << "a record left: the inode is written again";
	worklist_remove(&ad1.ad_item);
	worklist_remove(&sm.sm_item);
	tailq_remove(&id->id_newinoupdt, &own, &allocdirect::ad_link);
	drop_inodedep(&f.fs, 40);

	/* On a mount without soft dependencies: nothing. */
	f.mnt.mnt_flag = 0;
	g_seen = {};
	EXPECT_EQ(softdep_sync_metadata(&args), 0);
	EXPECT_TRUE(g_seen.calls.empty());
}

/* ---- Buffers and vnodes of the flushing code. ---- */

TEST_F(SoftdepCore, TakingADirtyBufferWaitsOnlyWhenAsked)
{
	struct buf bp{};
	struct buf *none = nullptr, *p = &bp;
	struct {
		struct buf **bpp;
		int flags, waitfor, want;
	} rows[] = {
		{&none, B_DELWRI, SD_WAIT, 0},
		{&p, B_DELWRI | B_BUSY, SD_NOWAIT, 0},	/* busy, not waited for */
		{&p, 0, SD_WAIT, 0},			/* not a delayed write */
		{&p, B_DELWRI, SD_NOWAIT, 1},
	};
	softdep_acquire();
	for (auto &row : rows) {
		g_seen = {};
		bp.b_flags = row.flags;
		EXPECT_EQ(dirtybuf_take(row.bpp, row.waitfor), row.want) << row.flags;
		if (row.want) {
			EXPECT_TRUE(bp.b_flags & B_BUSY);
			EXPECT_EQ(g_seen.bremfrees, std::vector<struct buf *>({&bp}));
		} else
			EXPECT_TRUE(g_seen.bremfrees.empty());
	}
	softdep_release();

	/* Busy and waited for: the sleep keeps the lock's saved level, and the pointer is
	 * read again afterwards (here the record moved on to another buffer meanwhile). */
	struct buf later{};
	later.b_flags = B_DELWRI;
	bp.b_flags = B_DELWRI | B_BUSY;
	struct buf *slot = &bp;
	(void)w.spawn([&] {
		bp.b_flags &= ~(B_BUSY | B_WANTED);
		slot = &later;
		wakeup(&bp);
	});
	g_seen = {};
	softdep_acquire();
	int saved = softdep_lock;
	EXPECT_EQ(dirtybuf_take(&slot, SD_WAIT), 1);
	EXPECT_EQ(softdep_lock, saved);
	softdep_release();
	EXPECT_TRUE(later.b_flags & B_BUSY);
	EXPECT_FALSE(bp.b_flags & B_BUSY);
	EXPECT_EQ(g_seen.bremfrees, std::vector<struct buf *>({&later}));
}

TEST_F(SoftdepCore, DeviceFsyncWritesTheBuffersBitmapsWaitFor)
{
	struct vnode devvp{};
	devvp.v_type = VBLK;
	struct buf busy{}, map{}, other{}, clean{};
	struct bmsafemap sm{};
	sm.sm_item.wi_type = D_BMSAFEMAP;
	struct freefile fx{};
	fx.fx_item.wi_type = D_FREEFILE;
	busy.b_flags = B_DELWRI | B_BUSY;
	map.b_flags = B_DELWRI;
	other.b_flags = B_DELWRI;
	worklist_insert(&map.b_dep, &sm.sm_item);
	worklist_insert(&other.b_dep, &fx.fx_item);
	for (struct buf *b : {&other, &map, &busy}) {
		b->b_vp = &devvp;
		list_insert_head(&devvp.v_dirtyblkhd, b, &buf::b_vnbufs);
	}
	EXPECT_EQ(softdep_fsync_mountdev(&devvp), 0);
	EXPECT_EQ(g_seen.bawrites, std::vector<struct buf *>({&map}));
	EXPECT_EQ(g_seen.bremfrees, std::vector<struct buf *>({&map}));
	EXPECT_EQ(list_first(&devvp.v_dirtyblkhd), &busy);
	EXPECT_EQ(list_next(&busy, &buf::b_vnbufs), &other);

	clean.b_flags = 0;
	list_insert_head(&devvp.v_dirtyblkhd, &clean, &buf::b_vnbufs);
	EXPECT_EQ(panic_of([&] { (void)softdep_fsync_mountdev(&devvp); }),
	    "softdep_fsync_mountdev: not dirty");
	softdep_release();
	devvp.v_type = VREG;
	EXPECT_EQ(panic_of([&] { (void)softdep_fsync_mountdev(&devvp); }),
	    "softdep_fsync_mountdev: vnode not VBLK");
}

TEST_F(SoftdepCore, DrainingAVnodeWaitsForItsWrites)
{
	struct vnode vp{};
	vp.v_numoutput = 2;
	int seen_flag = 0;
	lwp *done = w.spawn([&] {
		seen_flag = vp.v_flag & VBWAIT;
		vp.v_numoutput = 0;
		wakeup(&vp.v_numoutput);
	});
	(void)done;
	vnode_drain_writes(&vp, 0);
	EXPECT_EQ(vp.v_numoutput, 0);
	EXPECT_EQ(seen_flag, VBWAIT);
}

/* ---- The buffer cache's checks. ---- */

TEST_F(SoftdepCore, RollbackCountCoversWhatAWriteWouldRollBack)
{
	FakeFs f;
	struct inodedep id{};
	id.id_item.wi_type = D_INODEDEP;
	tailq_init(&id.id_inoupdt);
	tailq_init(&id.id_newinoupdt);
	struct allocdirect ad{};
	struct indirdep ir{};
	ir.ir_item.wi_type = D_INDIRDEP;
	struct allocindir ai[2]{};
	struct pagedep pd{};
	pd.pg_item.wi_type = D_PAGEDEP;
	struct diradd da[3]{};
	struct bmsafemap sm{};
	sm.sm_item.wi_type = D_BMSAFEMAP;
	struct mkdir md{};
	md.md_item.wi_type = D_MKDIR;

	struct buf bp{};
	/* Nothing that rolls back: a bitmap and a new directory's wait. */
	worklist_insert(&bp.b_dep, &sm.sm_item);
	worklist_insert(&bp.b_dep, &md.md_item);
	EXPECT_EQ(softdep_check_for_rollback(&bp, 1), 0);
	/* An inode whose bitmap is unwritten: one; with an updated pointer, two. */
	worklist_insert(&bp.b_dep, &id.id_item);
	EXPECT_EQ(softdep_check_for_rollback(&bp, 1), 1);
	tailq_insert_tail(&id.id_inoupdt, &ad, &allocdirect::ad_link);
	EXPECT_EQ(softdep_check_for_rollback(&bp, 1), 2);
	id.id_item.wi_state |= DEPSDONE;
	EXPECT_EQ(softdep_check_for_rollback(&bp, 1), 1);
	/* Every pending pointer of an indirect block, every entry of a directory block. */
	for (auto &a : ai)
		list_insert_head(&ir.ir_pending, &a, &allocindir::ai_link);
	worklist_insert(&bp.b_dep, &ir.ir_item);
	EXPECT_EQ(softdep_check_for_rollback(&bp, 1), 3);
	for (int i = 0; i < 3; i++)
		list_insert_head(&pd.pg_diradds[i * 2], &da[i], &diradd::da_link);
	worklist_insert(&bp.b_dep, &pd.pg_item);
	EXPECT_EQ(softdep_check_for_rollback(&bp, 1), 6);
	/* Without the count: the first one found. */
	EXPECT_EQ(softdep_check_for_rollback(&bp, 0), 1);

	struct freefile fx{};
	fx.fx_item.wi_type = D_FREEFILE;
	worklist_insert(&bp.b_dep, &fx.fx_item);
	EXPECT_EQ(panic_of([&] { (void)softdep_check_for_rollback(&bp, 1); }),
	    "softdep_check_for_rollback: Unexpected type freefile");
	softdep_release();
}

TEST_F(SoftdepCore, AFailedWriteIsReportedAndMarksTheFileSystemDamaged)
{
	FakeFs f;
	std::strcpy(f.mnt.mnt_stat.f_mntonname, "/mnt");
	struct vnode devvp{};
	devvp.v_type = VBLK;
	struct specinfo si{};
	devvp.v_specinfo = &si;
	si.si_mountpoint = &f.mnt;
	struct buf bp{};
	bp.b_vp = &devvp;
	bp.b_flags = B_ERROR;
	bp.b_error = EIO;
	struct freefile fx{};
	fx.fx_item.wi_type = D_FREEFILE;
	worklist_insert(&bp.b_dep, &fx.fx_item);

	/* Kept by the cache: reported, the file system marked, the dependencies left alone. */
	vxhost::console_clear();
	softdep_write_failed(&bp);
	EXPECT_EQ(vxhost::console(), "/mnt: got error 5 while accessing filesystem\n");
	EXPECT_EQ(f.ump.um_damaged, 1);
	EXPECT_EQ(bp.b_dep.lh_first, &fx.fx_item);

	/* Thrown away: without an error it must never happen; with one the dependencies
	 * cannot be kept either. */
	f.ump.um_damaged = 0;
	bp.b_flags = 0;
	EXPECT_EQ(panic_of([&] { softdep_deallocate_dependencies(&bp); }),
	    "softdep_deallocate_dependencies: dangling deps");
	EXPECT_EQ(f.ump.um_damaged, 0);
	bp.b_flags = B_ERROR;
	vxhost::console_clear();
	EXPECT_EQ(panic_of([&] { softdep_deallocate_dependencies(&bp); }),
	    "softdep_deallocate_dependencies: unrecovered I/O error");
	EXPECT_NE(vxhost::console().find("/mnt: got error 5"), std::string::npos);
	EXPECT_EQ(f.ump.um_damaged, 1);
}

TEST_F(SoftdepCore, ReportedErrorNamesWhatFailed)
{
	vxhost::console_clear();
	softdep_report_error("/mnt", 5);
	EXPECT_EQ(vxhost::console(), "/mnt: got error 5 while accessing filesystem\n");
}

} // namespace
