// The buffer cache over the test file system, its files' blocks on the RAM test disk:
// buffer states through the read, write and release calls, completion, sizing, the
// allocation choice, trimming and the shutdown wait.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"

#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sysctl.h"
#include "kern/syncer.h"
#include "miscfs/genfs/genfs.h"
#include "kern/rootconf.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "machine/standin_alloc.h"
#include "common/testfs.h"
#include "common/ramdisk.h"
#include "kern/disklabel.h"
#include "kern/uio.h"
#include "spec_world.h"

using namespace vx;

namespace {
struct proc g_proc;
struct lwp g_lwp;
struct pstats g_stats;
std::vector<u_long> g_random;	/* scripted answers of random(); empty: 0 */
}

namespace vx {
pid_t lwp_lock_pid(const struct lwp *l) { return l->l_proc->p_pid; }
lwpid_t lwp_lock_lid(const struct lwp *l) { return l->l_lid; }
void lwp_lock_count(struct lwp *, int) {}
struct lwp *lwp_lock_lwp0(void) { return &g_lwp; }
u_long random(void)
{
	if (g_random.empty())
		return 0;
	u_long r = g_random.front();
	g_random.erase(g_random.begin());
	return r;
}
// The vnode pager's table, root selection's globals and the credential calls, as their
// owners define them; the cache's tests never reach the latter.
const struct uvm_pagerops uvm_vnodeops = {};
dev_t rootdev = NODEV;
mountroot_t mountroot;
struct device *root_device;
void uvm_wait(const char *wmsg) { throw vxhost::Panic(std::string("uvm_wait: ") + wmsg); }
void p_sugid(struct proc *) { throw vxhost::Panic("p_sugid"); }
int chgproccnt(uid_t, int) { throw vxhost::Panic("chgproccnt"); }
struct domainhead domains = {nullptr, &domains.dh_first};
struct proc proc0;
struct uvm uvm;
// A user request wires the caller's buffer; here it is host memory.
int uvm_vslock(struct proc *, void *, size_t, int) { return 0; }
void uvm_vsunlock(struct proc *, void *, size_t) {}
// 64 KB pages of the cache's large pools, aligned as the map gives them.
vaddr_t uvm_km_kmemalloc1(struct vm_map *, struct uvm_object *, vsize_t size, vsize_t align,
    uint64_t, int)
{
	return (vaddr_t)std::aligned_alloc(align ? align : 4096, size);
}
void uvm_km_free(struct vm_map *, vaddr_t addr, vsize_t) { std::free((void *)addr); }
}

namespace {

struct ucred g_cred;
struct pcred g_pcred;
std::vector<uint8_t> g_disk(4 << 20);

/* Recording soft-dependency hooks. */
std::vector<int> g_hooks;
void hook_complete(struct buf *) { g_hooks.push_back(1); }
void hook_deallocate(struct buf *) { g_hooks.push_back(2); }
int g_countdeps;
int hook_countdeps(struct buf *, int) { g_hooks.push_back(6); return g_countdeps; }
struct workitem *const kFakeDep = reinterpret_cast<struct workitem *>(0x1000);

class Bio : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		g_proc.p_pid = 7;
		g_pcred.pc_ucred = &g_cred;
		g_proc.p_cred = &g_pcred;
		g_stats = {};
		g_proc.p_stats = &g_stats;
		g_lwp.l_proc = &g_proc;
		g_lwp.l_lid = 1;
		g_lwp.l_flag = 0;
		curlwp = &g_lwp;
		g_random.clear();
		g_hooks.clear();
		g_countdeps = 0;
		bioops = {};
		static bool inited;
		if (!inited) {
			vfsinit();
			bufinit();
			sysctl_init();
			inited = true;
		}
		testfs_reset();
		ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
		desiredvnodes = 778;
		ramdisk_attach(g_disk.data(), g_disk.size());
		testfs_strategy_fn = ramdisk_strategy;
		/* A wait for a transfer is where the disk's interrupt arrives. */
		vxhost::set_sleep_script([](const volatile void *, int, const char *wmesg, int) {
			if (std::string(wmesg) != "biowait")
				throw vxhost::Panic(std::string("unexpected sleep ") + wmesg);
			ramdisk_run();
			return 0;
		});
		ASSERT_EQ(testfs_mount_new(&mp), 0);
		vx::ino_t dir = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
		ASSERT_EQ(testfs_vget(mp, testfs_make(mp, dir, "f", VREG, 0644, NODEV), &vp), 0);
		VOP_UNLOCK(vp, 0);
	}
	void TearDown() override
	{
		ramdisk_run();
		vrele(vp);
		while (struct mount *m = tailq_first(&mountlist))
			if (m->mnt_op == &testfs_vfsops)
				(void)testfs_unmount(m, VFLUSH_FORCE);
			else
				tailq_remove(&mountlist, m, &mount::mnt_list);
		(void)vfs_drainvnodes(0, nullptr);
		EXPECT_EQ(vfs_detach(&testfs_vfsops), 0);
		testfs_strategy_fn = nullptr;
		curlwp = nullptr;
	}

	/* Fills block b of the disk with a byte. */
	void disk_fill(vx::daddr_t b, int size, uint8_t v)
	{
		std::memset(g_disk.data() + b * 512, v, size);
	}
	/* Gives every buffer of the age queue an identity and releases it to the LRU
	 * queue, so that a test starts with the age queue empty. Sizes are kept. */
	void empty_age_queue()
	{
		u_long saved = bufmem;
		bufmem = bufmem_hiwater + 1;
		vx::daddr_t b = 50000;
		while (struct buf *first = tailq_first(&bufqueues[BQ_AGE].bq_queue)) {
			struct buf *bp = getblk(vp, b++, (int)first->b_bufsize, 0, 0);
			brelse(bp);
		}
		bufmem = saved;
	}
	static uint32_t le32(const uint8_t *p)
	{
		return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
	}
	static int queue_of(const struct buf *bp) { return bp->b_freelistindex; }
	static bool on_queue_head(const struct buf *bp, int q)
	{
		return tailq_first(&bufqueues[q].bq_queue) == bp;
	}

	struct mount *mp = nullptr;
	struct vnode *vp = nullptr;
};

/* ---- Buffer states ---- */

TEST_F(Bio, CachedFreeBlockComesBackBusyWithItsBytes)
{
	disk_fill(8, 2048, 0xa5);
	struct buf *bp;
	ASSERT_EQ(bread(vp, 8, 2048, nullptr, &bp), 0);
	EXPECT_EQ(ramdisk_stats()->rs_reads, 1);
	EXPECT_EQ(mp->mnt_stat.f_syncreads, 1u);
	EXPECT_EQ(g_stats.pst_ru.ru_inblock, 1);
	EXPECT_EQ(bp->b_flags & (B_BUSY | B_DONE), B_BUSY | B_DONE);
	EXPECT_EQ(bp->b_bufsize, 2048);
	brelse(bp);
	EXPECT_EQ(queue_of(bp), BQ_LRU);
	EXPECT_TRUE(bp->b_flags & B_CACHE);
	EXPECT_FALSE(bp->b_flags & B_BUSY);

	struct buf *again;
	ASSERT_EQ(bread(vp, 8, 2048, nullptr, &again), 0);
	EXPECT_EQ(again, bp);
	EXPECT_EQ(ramdisk_stats()->rs_reads, 1) << "a cached block is not read again";
	EXPECT_EQ(queue_of(bp), -1);
	EXPECT_EQ(static_cast<uint8_t>(again->b_data[2047]), 0xa5);
	brelse(again);
	/* Growing a block read at a smaller size breaks the cache's invariant. */
	EXPECT_THROW(getblk(vp, 8, 4096, 0, 0), vxhost::Panic);
	again = getblk(vp, 8, 2048, 0, 0);
	again->b_flags |= B_INVAL;
	brelse(again);

	/* A larger size keeps the old bytes in the new memory. */
	bp = getblk(vp, 9, 2048, 0, 0);
	std::memset(bp->b_data, 0xa5, 2048);
	brelse(bp);
	struct buf *big = getblk(vp, 9, 4096, 0, 0);
	EXPECT_EQ(big, bp);
	EXPECT_EQ(big->b_bufsize, 4096);
	EXPECT_EQ(big->b_bcount, 4096);
	EXPECT_EQ(static_cast<uint8_t>(big->b_data[0]), 0xa5);
	EXPECT_EQ(static_cast<uint8_t>(big->b_data[2047]), 0xa5);
	big->b_flags |= B_INVAL;
	brelse(big);
}

TEST_F(Bio, DelayedWriteIsNotReadAndReachesTheDiskWhenWritten)
{
	struct buf *bp = getblk(vp, 16, 1024, 0, 0);
	std::memset(bp->b_data, 0x3c, 1024);
	bdwrite(bp);
	EXPECT_EQ(bp->b_flags & (B_DELWRI | B_BUSY | B_DONE), B_DELWRI);
	EXPECT_EQ(list_first(&vp->v_dirtyblkhd), bp);
	EXPECT_TRUE(vp->v_flag & VONWORKLST);
	EXPECT_EQ(g_stats.pst_ru.ru_oublock, 1);

	struct buf *rb;
	ASSERT_EQ(bread(vp, 16, 1024, nullptr, &rb), 0);
	EXPECT_EQ(rb, bp);
	EXPECT_EQ(ramdisk_stats()->rs_reads, 0) << "a delayed write holds the valid bytes";

	EXPECT_EQ(bwrite(rb), 0);
	EXPECT_EQ(ramdisk_stats()->rs_writes, 1);
	EXPECT_EQ(g_disk[16 * 512 + 1023], 0x3c);
	EXPECT_EQ(g_stats.pst_ru.ru_oublock, 1) << "charged when it became dirty";
	EXPECT_EQ(mp->mnt_stat.f_syncwrites, 1u);
	EXPECT_EQ(list_first(&vp->v_cleanblkhd), bp);
	EXPECT_TRUE(list_empty(&vp->v_dirtyblkhd));
	EXPECT_EQ(vp->v_numoutput, 0);
	EXPECT_EQ(queue_of(bp), BQ_LRU);
}

TEST_F(Bio, SynchronousWriteOnAnAsynchronousMountStaysDirty)
{
	mp->mnt_flag |= MNT_ASYNC;
	struct buf *bp = getblk(vp, 4, 1024, 0, 0);
	EXPECT_EQ(bwrite(bp), 0);
	EXPECT_EQ(ramdisk_stats()->rs_pending + ramdisk_stats()->rs_writes, 0);
	EXPECT_TRUE(bp->b_flags & B_DELWRI);
	EXPECT_EQ(mp->mnt_stat.f_syncwrites, 0u);
	EXPECT_FALSE(vp->v_flag & VONWORKLST) << "an asynchronous mount is not on the wheel";
	mp->mnt_flag &= ~MNT_ASYNC;
	bp = getblk(vp, 4, 1024, 0, 0);
	bp->b_flags |= B_INVAL;
	brelse(bp);
}

TEST_F(Bio, ReleaseRows)
{
	struct Row {
		const char *what;
		int set;		/* flags set before the release */
		int error;
		int queue;		/* -1: header freed or none */
		bool head;		/* at the queue's head */
		int must, mustnot;	/* flags after */
		bool keeps_vnode;
	};
	const Row rows[] = {
	    {"plain", 0, 0, BQ_LRU, false, B_CACHE, B_BUSY | B_INVAL, true},
	    {"nocache", B_NOCACHE, 0, BQ_AGE, true, B_INVAL | B_CACHE, B_NOCACHE | B_BUSY, false},
	    {"error", B_ERROR, EIO, BQ_AGE, true, B_INVAL, B_BUSY, false},
	    {"locked with an error", B_LOCKED | B_ERROR, EIO, BQ_LOCKED, false, B_LOCKED,
		B_ERROR | B_INVAL, true},
	    {"aged", B_AGE, 0, BQ_AGE, false, B_CACHE, B_AGE, true},
	};
	vx::daddr_t blk = 100;
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		/* Another buffer first, so that a tail position differs from the head. */
		struct buf *aged = getblk(vp, blk++, 1024, 0, 0);
		aged->b_flags |= B_AGE;
		struct buf *plain = getblk(vp, blk++, 1024, 0, 0);
		struct buf *locked_other = getblk(vp, blk++, 1024, 0, 0);
		locked_other->b_flags |= B_LOCKED;
		brelse(aged);
		brelse(plain);
		brelse(locked_other);
		struct buf *bp = getblk(vp, blk++, 1024, 0, 0);
		std::memset(bp->b_data, 0x77, 1024);
		bp->b_flags |= r.set;
		bp->b_error = r.error;
		brelse(bp);
		EXPECT_EQ(queue_of(bp), r.queue);
		if (r.queue >= 0) {
			EXPECT_EQ(on_queue_head(bp, r.queue), r.head);
		}
		EXPECT_EQ(bp->b_flags & r.must, r.must);
		EXPECT_EQ(bp->b_flags & r.mustnot, 0);
		EXPECT_EQ(bp->b_vp != nullptr, r.keeps_vnode);
		if (r.set & B_LOCKED) {
			EXPECT_EQ(static_cast<uint8_t>(bp->b_data[1023]), 0x77);
		}
		/* Leave nothing locked behind. */
		for (struct buf *b : {bp, locked_other}) {
			if (b->b_freelistindex == BQ_LOCKED) {
				bremfree(b);
				b->b_flags |= B_BUSY;
				b->b_flags &= ~B_LOCKED;
				b->b_flags |= B_INVAL;
				brelse(b);
			}
		}
	}
	EXPECT_EQ(count_lock_queue(), 0);

	/* An aged buffer whose dependencies are still counted stays on the LRU queue. */
	bioops.io_countdeps = hook_countdeps;
	for (int deps : {1, 0}) {
		g_countdeps = deps;
		struct buf *bp = getblk(vp, blk++, 1024, 0, 0);
		bp->b_dep.lh_first = kFakeDep;
		bp->b_flags |= B_AGE;
		brelse(bp);
		EXPECT_EQ(queue_of(bp), deps ? BQ_LRU : BQ_AGE) << deps;
		bp->b_dep.lh_first = nullptr;
	}
	EXPECT_EQ(g_hooks, std::vector<int>({6, 6}));
}

TEST_F(Bio, FailedWriteWithDependenciesStaysDirty)
{
	bioops.io_deallocate = hook_deallocate;
	bioops.io_complete = hook_complete;
	struct buf *bp = getblk(vp, 30, 1024, 0, 0);
	bp->b_dep.lh_first = kFakeDep;
	std::memset(bp->b_data, 0x11, 1024);
	ramdisk_fail_next(1, EIO);
	EXPECT_EQ(bwrite(bp), EIO) << "the writer has its error";
	EXPECT_EQ(bp->b_flags & (B_DELWRI | B_INVAL | B_ERROR), B_DELWRI);
	EXPECT_EQ(list_first(&vp->v_dirtyblkhd), bp);
	EXPECT_EQ(bp->b_vp, vp);
	EXPECT_TRUE(vp->v_flag & VONWORKLST);
	EXPECT_EQ(g_hooks, std::vector<int>({1})) << "completion hook only, no deallocate";
	/* The retry writes the same bytes. */
	bp = getblk(vp, 30, 1024, 0, 0);
	EXPECT_EQ(static_cast<uint8_t>(bp->b_data[0]), 0x11);
	EXPECT_EQ(bwrite(bp), 0);
	EXPECT_EQ(g_disk[30 * 512], 0x11);
	bp = getblk(vp, 30, 1024, 0, 0);
	bp->b_dep.lh_first = nullptr;
	bp->b_flags |= B_INVAL;
	brelse(bp);
}

TEST_F(Bio, FailedWriteWithoutDependenciesIsInvalidated)
{
	struct buf *bp = getblk(vp, 31, 1024, 0, 0);
	ramdisk_fail_next(1, EIO);
	EXPECT_EQ(bwrite(bp), EIO);
	EXPECT_TRUE(bp->b_flags & B_INVAL);
	EXPECT_EQ(bp->b_vp, nullptr);
	EXPECT_TRUE(on_queue_head(bp, BQ_AGE));
}

TEST_F(Bio, ReadAheadOnlyForBlocksNotCached)
{
	struct buf *c = getblk(vp, 41, 1024, 0, 0);
	c->b_flags |= B_DONE;
	brelse(c);
	vx::daddr_t ra[] = {41, 42};
	int rs[] = {1024, 1024};
	struct buf *bp;
	ASSERT_EQ(breadn(vp, 40, 1024, ra, rs, 2, nullptr, &bp), 0);
	EXPECT_EQ(ramdisk_stats()->rs_reads, 2) << "40 and 42; 41 is cached";
	EXPECT_EQ(mp->mnt_stat.f_syncreads, 1u);
	EXPECT_EQ(mp->mnt_stat.f_asyncreads, 1u);
	struct buf *r42 = incore(vp, 42);
	ASSERT_NE(r42, nullptr);
	EXPECT_EQ(r42->b_flags & (B_BUSY | B_DONE), B_DONE) << "released at completion";
	brelse(bp);
}

TEST_F(Bio, BiowaitResults)
{
	struct Row { int flags; int error; int want; };
	const Row rows[] = {
	    {B_DONE, 0, 0}, {B_DONE | B_EINTR, 0, EINTR}, {B_DONE | B_ERROR, 0, EIO},
	    {B_DONE | B_ERROR, ENOSPC, ENOSPC}, {B_DELWRI, 0, 0},
	};
	for (const Row &r : rows) {
		struct buf b = {};
		b.b_flags = r.flags;
		b.b_error = r.error;
		EXPECT_EQ(biowait(&b), r.want) << std::hex << r.flags;
		EXPECT_FALSE(b.b_flags & B_EINTR);
	}
}

TEST_F(Bio, CompletionPaths)
{
	struct buf *bp = geteblk(1024);
	EXPECT_TRUE(bp->b_flags & B_INVAL);
	EXPECT_EQ(bp->b_vp, nullptr);
	static int called;
	called = 0;
	bp->b_flags |= B_CALL | B_READ;
	bp->b_iodone = [](struct buf *) { called++; };
	biodone(bp);
	EXPECT_EQ(called, 1);
	EXPECT_FALSE(bp->b_flags & B_CALL);
	EXPECT_EQ(bp->b_prio, BPRIO_DEFAULT);
	EXPECT_THROW(biodone(bp), vxhost::Panic) << "biodone already";
	bp->b_flags &= ~B_DONE;
	bp->b_flags |= B_WANTED;
	vxhost::wakeups().clear();
	biodone(bp);
	EXPECT_FALSE(bp->b_flags & B_WANTED);
	ASSERT_EQ(vxhost::wakeups().size(), 1u);
	EXPECT_EQ(vxhost::wakeups()[0], bp);
	brelse(bp);
}

/* ---- Sizing ---- */

TEST(BioSizing, MemcalcRows)
{
	struct Row { int bufpages, bufcache, physmem; u_long valimit; u_long want; int after;
		const char *msg; };
	const Row rows[] = {
	    {0, 15, 16383, 0, 2445ul * 4096, 15, ""},
	    {0, 3, 10000, 0, 500ul * 4096, 5, "forcing bufcache 3 -> 5"},
	    {0, 96, 10000, 0, 9500ul * 4096, 95, "forcing bufcache 96 -> 95"},
	    {700, 15, 16383, 0, 700ul * 4096, 15, ""},
	    {0, 15, 16383, 0x100000, 0x100000, 15, ""},
	};
	int saved_phys = physmem, saved_bc = bufcache, saved_bp = bufpages;
	u_long saved_lim = bufmem_valimit;
	for (const Row &r : rows) {
		bufpages = r.bufpages;
		bufcache = r.bufcache;
		physmem = r.physmem;
		bufmem_valimit = r.valimit;
		vxhost::console_clear();
		EXPECT_EQ(buf_memcalc(), r.want);
		EXPECT_EQ(bufcache, r.after);
		EXPECT_EQ(vxhost::console(), r.msg);
	}
	physmem = saved_phys;
	bufcache = saved_bc;
	bufpages = saved_bp;
	bufmem_valimit = saved_lim;
}

TEST(BioSizing, DefaultBoardFigures)
{
	/* 64 MB less page 0: 16383 pages; 163 x 15 = 2445 pages of 4096 bytes. */
	constexpr u_long hi = 10014720;
	EXPECT_EQ(hi / 8, 1251840u);
	EXPECT_EQ(hi / 3072, 3260u);
	int saved_phys = physmem;
	physmem = 16383;
	EXPECT_EQ(buf_memcalc(), hi);
	physmem = saved_phys;
}

TEST(BioSizing, PoolIndexRows)
{
	struct Row { u_long size; u_int idx; };
	const Row rows[] = {{1, 0}, {1024, 0}, {1025, 1}, {2048, 1}, {4097, 3},
	    {32768, 5}, {32769, 6}, {65536, 6}};
	for (const Row &r : rows)
		EXPECT_EQ(buf_mempoolidx(r.size), r.idx) << r.size;
	vxhost::console_clear();
	EXPECT_THROW(buf_mempoolidx(0), vxhost::Panic);
	EXPECT_THROW(buf_mempoolidx(65537), vxhost::Panic);
}

TEST_F(Bio, MayAllocateFollowsTheScriptedDraw)
{
	/* A quarter of the way between the marks: threshold 4. With the age queue empty,
	 * a draw of 4 allocates a header and a draw of 3 reuses the LRU queue's first. */
	empty_age_queue();
	u_long saved = bufmem;
	struct buf *old = getblk(vp, 60, 1024, 0, 0);
	brelse(old);
	ASSERT_TRUE(tailq_empty(&bufqueues[BQ_AGE].bq_queue));
	/* Reuse takes the LRU queue's first; make it this one. */
	while (tailq_first(&bufqueues[BQ_LRU].bq_queue) != old) {
		struct buf *b = tailq_first(&bufqueues[BQ_LRU].bq_queue);
		bremfree(b);
		tailq_insert_tail(&bufqueues[BQ_LRU].bq_queue, b, &buf::b_freelist);
		bufqueues[BQ_LRU].bq_bytes += b->b_bufsize;
		b->b_freelistindex = BQ_LRU;
	}
	bufmem = bufmem_lowater + (bufmem_hiwater - bufmem_lowater) / 4;
	g_random = {4};
	struct buf *fresh = getblk(vp, 61, 1024, 0, 0);
	EXPECT_NE(fresh, old);
	brelse(fresh);
	g_random = {3};
	struct buf *reused = getblk(vp, 62, 1024, 0, 0);
	EXPECT_EQ(reused, old);
	EXPECT_EQ(incore(vp, 60), nullptr) << "its old identity is gone";
	/* Above the high mark only the snapshot copy-on-write thread allocates. */
	bufmem = bufmem_hiwater + 1;
	g_lwp.l_flag |= L_SNAPSHOT_COW;
	struct buf *snap = getblk(vp, 63, 1024, 0, 0);
	EXPECT_NE(snap, fresh);
	g_lwp.l_flag = 0;
	bufmem = saved;
	for (struct buf *b : {reused, snap}) {
		b->b_flags |= B_INVAL;
		brelse(b);
	}
}

TEST_F(Bio, GetnewbufMeetingADelayedWriteStartsIt)
{
	empty_age_queue();
	u_long saved = bufmem;
	struct buf *d = getblk(vp, 70, 1024, 0, 0);
	d->b_flags |= B_AGE;	/* first on the age queue once released */
	bdwrite(d);
	ASSERT_EQ(tailq_first(&bufqueues[BQ_AGE].bq_queue), d);
	/* Above the high mark nothing new is allocated: the delayed write is met. */
	bufmem = bufmem_hiwater + 1;
	int writes = ramdisk_stats()->rs_pending;
	struct buf *bp = getblk(vp, 71, 1024, 0, 0);
	bufmem = saved;
	EXPECT_EQ(ramdisk_stats()->rs_pending, writes + 1) << "its write was started";
	ramdisk_run();
	EXPECT_NE(bp, nullptr);
	EXPECT_EQ(g_stats.pst_ru.ru_oublock, 1);
	bp->b_flags |= B_INVAL;
	brelse(bp);
}

TEST_F(Bio, GrowthAboveTheHighMarkIsTrimmedAndDrainStopsAtTheLowMark)
{
	u_long hi = bufmem_hiwater, lo = bufmem_lowater;
	/* Shrink the marks so that a few 64 KB buffers cross them. */
	bufmem_hiwater = bufmem + 4 * 65536;
	bufmem_lowater = bufmem + 65536;
	for (vx::daddr_t b = 0; b < 8; b++) {
		struct buf *bp = getblk(vp, 1000 + b * 128, 65536, 0, 0);
		bp->b_flags |= B_AGE;
		brelse(bp);
	}
	EXPECT_LE(bufmem, bufmem_hiwater + 65536) << "trimmed back near the high mark";
	u_long freed = buf_drain(~0ul);
	EXPECT_GT(freed, 0u);
	EXPECT_LE(bufmem, bufmem_lowater);
	EXPECT_GT(bufmem + 65536, bufmem_lowater) << "stops once at the low mark";
	bufmem_hiwater = hi;
	bufmem_lowater = lo;
}

/* ---- Sysctl ---- */

int
vm_node(const char *want)
{
	int qname[] = {CTL_VM, CTL_QUERY};
	struct sysctlnode nodes[32];
	size_t len = sizeof(nodes);
	struct sysctlnode q{};
	q.sysctl_flags = SYSCTL_VERSION;
	EXPECT_EQ(old_sysctl(qname, 2, nodes, &len, &q, sizeof(q), nullptr), 0);
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++)
		if (std::strcmp(nodes[i].sysctl_name, want) == 0)
			return nodes[i].sysctl_num;
	ADD_FAILURE() << "no vm." << want;
	return -1;
}

int
vm_set(const char *node, int v)
{
	int name[] = {CTL_VM, vm_node(node)};
	return old_sysctl(name, 2, nullptr, nullptr, &v, sizeof(v), nullptr);
}

TEST_F(Bio, SizingNodesRefuseWhatBreaksTheMarks)
{
	u_long hi = bufmem_hiwater, lo = bufmem_lowater;
	int bc = bufcache;
	EXPECT_EQ(vm_set("bufcache", 101), EINVAL);
	EXPECT_EQ(vm_set("bufcache", -1), EINVAL);
	EXPECT_EQ(bufcache, bc);
	EXPECT_EQ(vm_set("bufmem_lowater", (int)hi - 8), EINVAL);
	EXPECT_EQ(vm_set("bufmem_lowater", (int)hi - 16), 0);
	bufmem_lowater = lo;
	/* Above the high mark: the unsigned difference wraps; refused all the same. */
	EXPECT_EQ(vm_set("bufmem_lowater", 20 << 20), EINVAL);
	EXPECT_EQ(vm_set("bufmem_hiwater", (int)lo - 100), EINVAL);
	EXPECT_EQ(vm_set("bufmem_hiwater", (int)lo + 8), EINVAL);
	EXPECT_EQ(bufmem_lowater, lo);
	EXPECT_EQ(bufmem_hiwater, hi);
	EXPECT_EQ(vm_set("bufmem", 5), EPERM);
	/* A new share recomputes both marks: 4096 pages / 100 x 20. */
	EXPECT_EQ(vm_set("bufcache", 20), 0);
	EXPECT_EQ(bufmem_hiwater, 40ul * 20 * 4096);
	EXPECT_EQ(bufmem_lowater, 40ul * 20 * 4096 / 8);
	EXPECT_EQ(vm_set("bufcache", bc), 0);
	int v = 0;
	size_t len = sizeof(v);
	int name[] = {CTL_VM, vm_node("bufmem")};
	ASSERT_EQ(old_sysctl(name, 2, &v, &len, nullptr, 0, nullptr), 0);
	EXPECT_EQ((u_long)v, bufmem);
}

TEST_F(Bio, LoweringTheHighMarkDrainsTheCache)
{
	empty_age_queue();
	std::vector<struct buf *> bufs;
	for (int i = 0; i < 6; i++) {
		struct buf *bp = getblk(vp, 2000 + i * 128, 65536, 0, 0);
		bp->b_flags |= B_AGE;
		bufs.push_back(bp);
	}
	for (struct buf *bp : bufs)
		brelse(bp);
	u_long hi = bufmem_hiwater, lo = bufmem_lowater;
	int target = (int)(bufmem - 3 * 65536);
	ASSERT_EQ(vm_set("bufmem_lowater", target / 8), 0);
	ASSERT_EQ(vm_set("bufmem_hiwater", target), 0);
	EXPECT_LE(bufmem, (u_long)target);
	EXPECT_EQ(bufmem_hiwater, (u_long)target);
	bufmem_hiwater = hi;
	bufmem_lowater = lo;
}

int
kern_buf(std::vector<int> tail, void *oldp, size_t *oldlenp, struct lwp *l = nullptr)
{
	std::vector<int> name = {CTL_KERN, KERN_BUF};
	name.insert(name.end(), tail.begin(), tail.end());
	return old_sysctl(name.data(), (u_int)name.size(), oldp, oldlenp, nullptr, 0, l);
}

uint64_t
le64(const uint8_t *p)
{
	uint64_t v = 0;
	for (int i = 7; i >= 0; i--)
		v = (v << 8) | p[i];
	return v;
}

TEST_F(Bio, KernBufRecordsAndLengths)
{
	/* Only this test's buffers on the queues: move the rest out of sight. */
	std::vector<struct buf *> saved[BQUEUES];
	for (int q = 0; q < BQUEUES; q++)
		while (struct buf *b = tailq_first(&bufqueues[q].bq_queue)) {
			bremfree(b);
			saved[q].push_back(b);
		}
	struct buf *lru = getblk(vp, 300, 2048, 0, 0);
	lru->b_flags |= B_DONE;
	lru->b_error = 0;
	brelse(lru);
	struct buf *locked = getblk(vp, 301, 1024, 0, 0);
	locked->b_flags |= B_LOCKED;
	brelse(locked);

	size_t len = 0;
	EXPECT_EQ(kern_buf({0, 0}, nullptr, &len), EINVAL);
	EXPECT_EQ(kern_buf({1, 0, 104, 10}, nullptr, &len), EINVAL);
	EXPECT_EQ(kern_buf({0, 0, 0, 10}, nullptr, &len), EINVAL);
	EXPECT_EQ(kern_buf({0, 0, 104, -1}, nullptr, &len), EINVAL);
	ASSERT_EQ(kern_buf({0, 0, 104, 0x7fffffff}, nullptr, &len), 0);
	EXPECT_EQ(len, 2u * 104 + 2720);
	len = 0;
	ASSERT_EQ(kern_buf({0, 0, 120, 1}, nullptr, &len), 0);
	EXPECT_EQ(len, 120u + 2720) << "the count limits the walk";

	/* The locked queue first; a larger element leaves its tail alone. */
	std::vector<uint8_t> out(2 * 120, 0xee);
	len = out.size();
	ASSERT_EQ(kern_buf({0, 0, 120, 0x7fffffff}, out.data(), &len), 0);
	EXPECT_EQ(len, 240u);
	const uint8_t *r0 = out.data(), *r1 = out.data() + 120;
	EXPECT_EQ(le64(r0 + 96), 301u);
	EXPECT_EQ(le64(r1 + 96), 300u);
	EXPECT_EQ(le32(r1 + 0), (uint32_t)lru->b_flags);
	EXPECT_EQ(le32(r1 + 8), 1u);
	EXPECT_EQ(le32(r1 + 12), (uint32_t)NODEV);
	EXPECT_EQ(le64(r1 + 16), 2048u);
	EXPECT_EQ(le64(r1 + 24), 2048u);
	EXPECT_EQ(le64(r1 + 40), (uint64_t)(uintptr_t)lru->b_data);
	EXPECT_EQ(le64(r1 + 48), 300u);
	EXPECT_EQ(le64(r1 + 56), 300u);
	EXPECT_EQ(le64(r1 + 80), (uint64_t)(uintptr_t)vp);
	EXPECT_EQ(r0[104], 0xee);

	/* Room is checked by what is left: one record fits, the second is only counted
	 * (and the call reports the shortfall). */
	len = 150;
	std::fill(out.begin(), out.end(), 0xee);
	EXPECT_EQ(kern_buf({0, 0, 104, 0x7fffffff}, out.data(), &len), ENOMEM);
	EXPECT_EQ(le64(out.data() + 96), 301u);
	EXPECT_EQ(out[104], 0xee);

	/* A user who is not the super-user sees no kernel addresses. */
	g_cred.cr_uid = 1000;
	vxhost::set_superuser(false);
	len = out.size();
	ASSERT_EQ(kern_buf({0, 0, 104, 0x7fffffff}, out.data(), &len, &g_lwp), 0);
	vxhost::set_superuser(true);
	g_cred.cr_uid = 0;
	for (int off : {40, 64, 72, 80, 88})
		EXPECT_EQ(le64(out.data() + 104 + off), 0u) << off;
	EXPECT_EQ(le64(out.data() + 104 + 96), 300u);

	/* A needed length beyond 2^31 - 1 is refused. */
	len = 0;
	EXPECT_EQ(kern_buf({0, 0, 0x40000000, 0x7fffffff}, nullptr, &len), EINVAL);
	len = 0;
	ASSERT_EQ(kern_buf({0, 0, 0x3fffffff, 2}, nullptr, &len), 0);
	EXPECT_EQ(len, 2u * 0x3fffffff + 2720);

	for (struct buf *b : {locked, lru}) {
		bremfree(b);
		b->b_flags = (b->b_flags & ~B_LOCKED) | B_BUSY | B_INVAL;
		brelse(b);
	}
	/* Put the others back behind what this test left. */
	for (int q = 0; q < BQUEUES; q++)
		for (struct buf *b : saved[q]) {
			tailq_insert_tail(&bufqueues[q].bq_queue, b, &buf::b_freelist);
			bufqueues[q].bq_bytes += b->b_bufsize;
			b->b_freelistindex = q;
		}
}

/* ---- Syncer ---- */

int
slot_of(struct vnode *v)
{
	for (int i = 0; i < syncer_slot_count; i++)
		for (struct vnode *w = list_first(&syncer_wheel[i]); w; w = list_next(w, &vnode::v_synclist))
			if (w == v)
				return i;
	return -1;
}

TEST_F(Bio, WorklistDelays)
{
	int base = syncer_slot;
	vn_syncer_add_to_worklist(vp, 45);
	EXPECT_EQ(slot_of(vp), (base + 30) % syncer_slot_count);
	vn_syncer_add_to_worklist(vp, 0);
	EXPECT_EQ(slot_of(vp), base) << "moved, never on two slots";
	int n = 0;
	for (int i = 0; i < syncer_slot_count; i++)
		for (struct vnode *w = list_first(&syncer_wheel[i]); w; w = list_next(w, &vnode::v_synclist))
			n += w == vp;
	EXPECT_EQ(n, 1);
	vn_syncer_remove_from_worklist(vp);
	EXPECT_EQ(slot_of(vp), -1);
	EXPECT_FALSE(vp->v_flag & VONWORKLST);
}

TEST_F(Bio, SpeedupIsBoundedByHalfTheDelay)
{
	syncer_rush = 0;
	long before = syncer_rush_requests;
	for (int i = 0; i < 15; i++)
		EXPECT_EQ(speedup_syncer(), 1) << i;
	EXPECT_EQ(syncer_rush, 15);
	EXPECT_EQ(speedup_syncer(), 0) << "the sixteenth without a pass";
	EXPECT_EQ(syncer_rush_requests, before + 15);
	syncer_rush = 0;
}

TEST_F(Bio, SyncerVnodesSpreadAndSyncTheirMountLazily)
{
	/* Successive mounts' syncer vnodes, relative to the slot of the next pass. */
	std::vector<struct mount *> mounts = {mp};
	for (int i = 0; i < 4; i++) {
		struct mount *m = nullptr;
		ASSERT_EQ(testfs_mount_new(&m), 0);
		mounts.push_back(m);
	}
	const int want[] = {16, 8, 24, 4, 12};
	for (size_t i = 0; i < mounts.size(); i++) {
		int base = syncer_slot;
		ASSERT_EQ(vfs_allocate_syncvnode(mounts[i]), 0);
		struct vnode *sv = mounts[i]->mnt_syncer;
		ASSERT_NE(sv, nullptr);
		EXPECT_EQ(slot_of(sv), (base + want[i]) % syncer_slot_count) << i;
		EXPECT_EQ(sv->v_type, VNON);
		EXPECT_EQ(sv->v_writecount, 1);
	}

	/* An asynchronous mount is synced lazily and keeps its flag. */
	struct testfs_mount *tm = static_cast<struct testfs_mount *>(mp->mnt_data);
	struct vnode *sv = mp->mnt_syncer;
	mp->mnt_flag |= MNT_ASYNC;
	int lazy = tm->tm_syncs[MNT_LAZY];
	EXPECT_EQ(VOP_FSYNC(sv, &g_cred, FSYNC_LAZY, 0, 0, &g_proc), 0);
	EXPECT_EQ(tm->tm_syncs[MNT_LAZY], lazy + 1);
	EXPECT_TRUE(mp->mnt_flag & MNT_ASYNC);
	mp->mnt_flag &= ~MNT_ASYNC;
	EXPECT_EQ(slot_of(sv), (syncer_slot + syncdelay) % syncer_slot_count);

	/* Only a lazy request does anything. */
	EXPECT_EQ(VOP_FSYNC(sv, &g_cred, FSYNC_WAIT, 0, 0, &g_proc), 0);
	EXPECT_EQ(tm->tm_syncs[MNT_LAZY], lazy + 1);

	/* A suspended mount syncs nothing; its syncer vnode is still requeued. */
	vn_syncer_add_to_worklist(sv, 3);
	mp->mnt_iflag |= IMNT_SUSPEND;
	EXPECT_EQ(VOP_FSYNC(sv, &g_cred, FSYNC_LAZY, 0, 0, &g_proc), 0);
	mp->mnt_iflag &= ~IMNT_SUSPEND;
	EXPECT_EQ(tm->tm_syncs[MNT_LAZY], lazy + 1);
	EXPECT_EQ(slot_of(sv), (syncer_slot + syncdelay) % syncer_slot_count);

	for (struct mount *m : mounts) {
		struct vnode *s = m->mnt_syncer;
		vfs_deallocate_syncvnode(m);
		EXPECT_EQ(slot_of(s), -1);
		EXPECT_EQ(m->mnt_syncer, nullptr);
	}
}

TEST_F(Bio, PassRequeuesALockedVnodeAndLetsAWrittenOneGo)
{
	/* Locked by someone else: the pass cannot lock it without waiting, so the vnode
	 * stays dirty and is requeued syncdelay ahead of the slot just taken. */
	struct buf *bp = getblk(vp, 500, 1024, 0, 0);
	bdwrite(bp);
	ASSERT_TRUE(vp->v_flag & VONWORKLST);
	vn_syncer_add_to_worklist(vp, 0);
	static struct proc other_proc;
	static struct lwp other;
	other_proc.p_pid = 9;
	other.l_proc = &other_proc;
	other.l_lid = 1;
	curlwp = &other;
	ASSERT_EQ(vn_lock(vp, LK_REQ_EXCLUSIVE), 0);
	curlwp = &g_lwp;
	int taken = syncer_slot;
	syncer_pass();
	EXPECT_EQ(syncer_slot, (taken + 1) % syncer_slot_count);
	EXPECT_EQ(slot_of(vp), (taken + 1 + syncdelay) % syncer_slot_count);
	EXPECT_EQ(ramdisk_stats()->rs_writes, 0);
	EXPECT_FALSE(list_empty(&vp->v_dirtyblkhd));
	curlwp = &other;
	VOP_UNLOCK(vp, 0);
	curlwp = &g_lwp;

	/* Unlocked: the lazy fsync starts the write, the last dirty buffer takes the vnode
	 * off the wheel, and it is not requeued. */
	vn_syncer_add_to_worklist(vp, 0);
	syncer_pass();
	EXPECT_EQ(slot_of(vp), -1);
	EXPECT_FALSE(vp->v_flag & VONWORKLST);
	EXPECT_TRUE(list_empty(&vp->v_dirtyblkhd));
	EXPECT_EQ(ramdisk_run(), 1);
	EXPECT_EQ(ramdisk_stats()->rs_writes, 1);
}

TEST_F(Bio, ThreeSpeedupsGiveThreePassesAtOnce)
{
	/* The ordinary pass, then one per request without sleeping; the fourth pass ends
	 * in the one-second sleep, where the test stops the thread. */
	struct Stop {};
	syncer_rush = 0;
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(speedup_syncer(), 1);
	int first = syncer_slot, slot_at_sleep = -1;
	std::vector<std::string> waits;
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int timo) {
		waits.push_back(wmesg);
		if (std::string(wmesg) == "syncer") {
			EXPECT_EQ(chan, &syncer_rush);
			EXPECT_EQ(timo, hz);
			slot_at_sleep = syncer_slot;
			throw Stop{};
		}
		ramdisk_run();
		return 0;
	});
	EXPECT_THROW(sched_sync(nullptr), Stop);
	EXPECT_EQ(slot_at_sleep, (first + 4) % syncer_slot_count);
	EXPECT_EQ(syncer_rush, 0);
	EXPECT_EQ(waits, std::vector<std::string>{"syncer"});
	EXPECT_EQ(updateproc, &g_proc);
	updateproc = nullptr;
}

TEST_F(Bio, DrainFindsNothingForThePageDaemonWithoutSleeping)
{
	/* Both free queues emptied for the test, their buffers held busy. */
	std::vector<struct buf *> held;
	for (int q : {BQ_AGE, BQ_LRU})
		while (struct buf *bp = tailq_first(&bufqueues[q].bq_queue)) {
			bremfree(bp);
			bp->b_flags |= B_BUSY;
			held.push_back(bp);
		}
	u_long saved = bufmem;
	bufmem = bufmem_lowater + 65536;
	vxhost::sleeps().clear();
	uvm.daemon_proc = &g_proc;
	EXPECT_EQ(buf_drain(4096), 0u);
	EXPECT_TRUE(vxhost::sleeps().empty());
	/* Anyone else waits a tick for a buffer in "getnewbuf". */
	uvm.daemon_proc = nullptr;
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return 0; });
	EXPECT_EQ(buf_drain(4096), 0u);
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "getnewbuf");
	EXPECT_EQ(vxhost::sleeps()[0].timo, 1);
	bufmem = saved;
	for (struct buf *bp : held)
		brelse(bp);
}

/* ---- Buffer lists on real buffers ---- */

TEST_F(Bio, InterruptedInvalidationKeepsTheRest)
{
	struct buf *kept = getblk(vp, 300, 1024, 0, 0);
	std::memset(kept->b_data, 0x11, 1024);
	brelse(kept);
	struct buf *busy = getblk(vp, 301, 1024, 0, 0);
	ASSERT_EQ(list_first(&vp->v_cleanblkhd), busy) << "met first";
	vxhost::sleeps().clear();
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return EINTR; });
	EXPECT_EQ(vinvalbuf(vp, 0, &g_cred, &g_proc, PCATCH, 0), EINTR);
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "vinvalbuf");
	EXPECT_EQ(vxhost::sleeps()[0].pri & PCATCH, PCATCH);
	EXPECT_EQ(incore(vp, 300), kept);
	EXPECT_EQ(kept->b_flags & (B_INVAL | B_BUSY), 0);
	EXPECT_EQ(kept->b_data[0], 0x11);
	EXPECT_TRUE(busy->b_flags & B_WANTED);

	/* Without save, an unwritten delayed write is discarded with the rest. */
	busy->b_flags &= ~B_WANTED;
	brelse(busy);
	struct buf *d = getblk(vp, 302, 1024, 0, 0);
	bdwrite(d);
	ASSERT_TRUE(vp->v_flag & VONWORKLST);
	EXPECT_EQ(vinvalbuf(vp, 0, &g_cred, &g_proc, 0, 0), 0);
	EXPECT_TRUE(list_empty(&vp->v_cleanblkhd));
	EXPECT_TRUE(list_empty(&vp->v_dirtyblkhd));
	EXPECT_EQ(ramdisk_stats()->rs_pending + ramdisk_stats()->rs_writes, 0);
	EXPECT_FALSE(vp->v_flag & VONWORKLST);
	EXPECT_EQ(incore(vp, 300), nullptr);
}

TEST_F(Bio, TruncatingToZeroEmptiesBothLists)
{
	for (vx::daddr_t b : {310, 311}) {
		struct buf *bp = getblk(vp, b, 1024, 0, 0);
		brelse(bp);
	}
	for (vx::daddr_t b : {312, 313})
		bdwrite(getblk(vp, b, 1024, 0, 0));
	ASSERT_TRUE(vp->v_flag & VONWORKLST);
	EXPECT_EQ(vtruncbuf(vp, 0, 0, 0), 0);
	EXPECT_TRUE(list_empty(&vp->v_cleanblkhd));
	EXPECT_TRUE(list_empty(&vp->v_dirtyblkhd));
	EXPECT_FALSE(vp->v_flag & VONWORKLST);
	EXPECT_EQ(ramdisk_stats()->rs_pending + ramdisk_stats()->rs_writes, 0);
	for (vx::daddr_t b : {310, 311, 312, 313})
		EXPECT_EQ(incore(vp, b), nullptr) << b;
}

TEST_F(Bio, SynchronousFlushWaitsAndWritesAReDirtiedBufferAgain)
{
	for (vx::daddr_t b : {320, 321}) {
		struct buf *bp = getblk(vp, b, 1024, 0, 0);
		std::memset(bp->b_data, (int)b, 1024);
		bdwrite(bp);
	}
	vxhost::console_clear();
	vxhost::sleeps().clear();
	int round = 0;
	struct vnode *v = vp;
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int) {
		EXPECT_STREQ(wmesg, "vflushbuf");
		EXPECT_EQ(chan, &v->v_numoutput);
		EXPECT_EQ(v->v_numoutput, round == 0 ? 2 : 1);
		ramdisk_run();
		/* Someone writes block 321 again while the flush waits the first time. */
		if (round++ == 0) {
			struct buf *bp = getblk(v, 321, 1024, 0, 0);
			std::memset(bp->b_data, 0x99, 1024);
			bdwrite(bp);
		}
		return 0;
	});
	vflushbuf(vp, 1);
	EXPECT_EQ(round, 2);
	EXPECT_EQ(ramdisk_stats()->rs_writes, 3);
	EXPECT_EQ(vp->v_numoutput, 0);
	EXPECT_TRUE(list_empty(&vp->v_dirtyblkhd));
	EXPECT_EQ(g_disk[321 * 512], 0x99);
	const std::string &out = vxhost::console();
	EXPECT_EQ(out.rfind("vflushbuf: dirty", 0), 0u) << out;
	EXPECT_EQ(out.find("vflushbuf: dirty", 1), std::string::npos) << out;
}

/*
 * A disk that has finished each write by the time its issuer comes back (a drive with a
 * write cache, a memory disk), and two blocks that come back dirty from every write
 * while a third is not on the disk, as inode blocks do whose inodes' bitmap is not
 * written yet. Each flush must reach the third block; once it is written the others'
 * next writes are final.
 */
struct RedirtyDisk {
	static constexpr vx::daddr_t kMap = 340, kInodesA = 341, kInodesB = 342;
	static std::vector<vx::daddr_t> log;
	static bool map_written;
	static int rollbacks;
	static void strategy(struct buf *bp)
	{
		if ((bp->b_flags & B_READ) == 0)
			log.push_back(bp->b_blkno);
		ramdisk_strategy(bp);
		ramdisk_run();
		if (bp->b_blkno == kMap)
			map_written = true;
	}
	static void complete(struct buf *bp)
	{
		/* Bounded, so that a flush that never reaches the map still ends. */
		if (!map_written && ++rollbacks <= 40)
			bdirty(bp);
	}
};
std::vector<vx::daddr_t> RedirtyDisk::log;
bool RedirtyDisk::map_written;
int RedirtyDisk::rollbacks;

TEST_F(Bio, FlushReachesABlockBehindBuffersThatComeBackDirty)
{
	using D = RedirtyDisk;
	const vx::daddr_t A = D::kInodesA, B = D::kInodesB, M = D::kMap;
	struct Row {
		int sync;
		bool map_busy;			/* someone else holds the map's buffer */
		std::vector<vx::daddr_t> writes;
		std::vector<vx::daddr_t> left_dirty;
	} rows[] = {
		/* One pass writes each once; the rolled-back blocks once more after the map. */
		{0, false, {A, B, M, B, A}, {}},
		{1, false, {A, B, M, B, A}, {}},
		/* The map out of reach: each block once, and the flush gives up. */
		{0, true, {A, B}, {B, A}},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(testing::Message() << "sync " << r.sync << " map busy " << r.map_busy);
		D::log.clear();
		D::map_written = false;
		D::rollbacks = 0;
		bioops = {};
		/* Dirty in the order map, B, A: A heads the list. */
		struct buf *map = nullptr;
		for (vx::daddr_t b : {M, B, A}) {
			struct buf *bp = getblk(vp, b, 1024, 0, 0);
			std::memset(bp->b_data, (int)b, 1024);
			if (b != M)
				bp->b_dep.lh_first = kFakeDep;
			if (b == M && r.map_busy) {
				bp->b_flags |= B_DELWRI;
				reassignbuf(bp, vp);
				map = bp;
			} else {
				bdwrite(bp);
			}
		}
		ASSERT_EQ(list_first(&vp->v_dirtyblkhd)->b_blkno, A);
		testfs_strategy_fn = D::strategy;
		bioops.io_complete = D::complete;
		vxhost::console_clear();
		vflushbuf(vp, r.sync);
		EXPECT_EQ(D::log, r.writes);
		std::vector<vx::daddr_t> dirty;
		for (struct buf *bp = list_first(&vp->v_dirtyblkhd); bp != nullptr;
		    bp = list_next(bp, &buf::b_vnbufs))
			if (bp != map)
				dirty.push_back(bp->b_blkno);
		EXPECT_EQ(dirty, r.left_dirty);
		/* The written blocks went out once each before the map: no rewrite loop. */
		EXPECT_EQ(vxhost::console().find("vflushbuf: dirty"), std::string::npos)
		    << vxhost::console();

		/* Clean up: the map goes out, nothing rolls back any more. */
		bioops = {};
		if (map != nullptr)
			bdwrite(map);
		for (vx::daddr_t b : {A, B}) {
			struct buf *bp = incore(vp, b);
			ASSERT_NE(bp, nullptr);
			bp->b_dep.lh_first = nullptr;
		}
		vflushbuf(vp, 1);
		testfs_strategy_fn = ramdisk_strategy;
		ASSERT_TRUE(list_empty(&vp->v_dirtyblkhd));
	}
}

/* ---- Shutdown ---- */

TEST_F(Bio, SyncwaitReturnsAtOnceWithoutWrites)
{
	vxhost::console_clear();
	vxhost::sleeps().clear();
	EXPECT_EQ(buf_syncwait(), 0);
	EXPECT_TRUE(vxhost::sleeps().empty());
	EXPECT_EQ(vxhost::console(), "");
}

TEST_F(Bio, SyncwaitGivesUpOnAStuckWrite)
{
	ramdisk_set_stalled(true);
	struct buf *bp = getblk(vp, 80, 1024, 0, 0);
	bawrite(bp);
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return 0; });
	vxhost::console_clear();
	vxhost::sleeps().clear();
	EXPECT_EQ(buf_syncwait(), 1);
	/* 20 rounds without progress: 1 tick, then round x (hz / 25). */
	ASSERT_EQ(vxhost::sleeps().size(), 20u);
	EXPECT_EQ(vxhost::sleeps()[0].timo, 1);
	for (int i = 1; i < 20; i++) {
		EXPECT_EQ(vxhost::sleeps()[i].timo, i * (hz / 25));
		EXPECT_EQ(vxhost::sleeps()[i].wmesg, "bflush");
		EXPECT_EQ(vxhost::sleeps()[i].pri, PRIBIO);
	}
	std::string want;
	for (int i = 0; i < 20; i++)
		want += "1 ";
	EXPECT_EQ(vxhost::console(), want);
	ramdisk_set_stalled(false);
	ramdisk_run();
}

TEST_F(Bio, SyncwaitWritesDelayedBuffersOfASoftdepMount)
{
	mp->mnt_flag |= MNT_SOFTDEP;
	struct buf *bp = getblk(vp, 90, 1024, 0, 0);
	std::memset(bp->b_data, 0x5a, 1024);
	bdwrite(bp);
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) {
		ramdisk_run();
		return 0;
	});
	vxhost::console_clear();
	EXPECT_EQ(buf_syncwait(), 0);
	EXPECT_EQ(vxhost::console(), "1 ");
	EXPECT_EQ(g_disk[90 * 512], 0x5a);
	mp->mnt_flag &= ~MNT_SOFTDEP;
}

std::string g_printed;
void
print_to_string(const char *fmt, ...)
{
	char line[256];
	va_list ap;
	va_start(ap, fmt);
	std::vsnprintf(line, sizeof line, fmt, ap);
	va_end(ap);
	g_printed += line;
}

TEST_F(Bio, PrintGoldenLines)
{
	struct buf b = {};
	b.b_vp = reinterpret_cast<struct vnode *>(0x1000);
	b.b_data = reinterpret_cast<caddr_t>(0x2000);
	b.b_saveaddr = reinterpret_cast<void *>(0x3000);
	b.b_dep.lh_first = reinterpret_cast<struct workitem *>(0x4000);
	b.b_iodone = reinterpret_cast<void (*)(struct buf *)>(0x5000);
	b.b_flags = B_BUSY | B_READ;
	b.b_lblkno = 0x12;
	b.b_blkno = 0x34;
	b.b_dev = 0x500;
	b.b_bufsize = 0x400;
	b.b_bcount = 0x200;
	g_printed.clear();
	vfs_buf_print(&b, 1, print_to_string);
	EXPECT_EQ(g_printed,
	    "  vp 0x1000 lblkno 0x12 blkno 0x34 dev 0x500\n"
	    "  error 0 flags 0x100010<BUSY,READ>\n"
	    "  bufsize 0x400 bcount 0x200 resid 0x0\n"
	    "  data 0x2000 saveaddr 0x3000 dep 0x4000\n"
	    "  iodone 0x5000\n");
}

/* ---- Device vnodes over the cache ---- */

/* The RAM disk as a block device (a host major), answering DKPART_GET from a label. */
constexpr int RD_HOST_MAJOR = 40;
struct partition g_part;
struct disklabel g_label;
bool g_labelled;
int rd_ioctl(vx::dev_t, u_long cmd, caddr_t data, int, struct lwp *)
{
	if (cmd != DKPART_GET || !g_labelled)
		return ENOTTY;
	auto *pi = reinterpret_cast<struct partinfo *>(data);
	pi->disklab = &g_label;
	pi->part = &g_part;
	return 0;
}
int rd_open(vx::dev_t, int, int, struct lwp *) { return 0; }
/* A driver that finishes within its strategy routine when asked to. */
bool g_complete_at_once;
void rd_strategy(struct buf *bp)
{
	ramdisk_strategy(bp);
	if (g_complete_at_once)
		ramdisk_run();
}
const struct bdevsw rd_bdevsw = {rd_open, rd_open, rd_strategy, rd_ioctl, nullptr, nullptr,
	D_DISK};

class BlockDev : public Bio {
protected:
	void SetUp() override
	{
		Bio::SetUp();
		specworld::reset();
		specworld::bdevs[RD_HOST_MAJOR] = &rd_bdevsw;
		g_labelled = false;
		g_complete_at_once = false;
		std::memset(&g_part, 0, sizeof g_part);
		ASSERT_EQ(bdevvp(makedev(RD_HOST_MAJOR, 0), &bvp), 0);
	}
	void TearDown() override
	{
		ramdisk_run();
		EXPECT_EQ(vinvalbuf(bvp, 0, &g_cred, &g_proc, 0, 0), 0);
		vrele(bvp);
		Bio::TearDown();
	}
	int rw(int dir, off_t off, void *p, size_t n, size_t *moved = nullptr)
	{
		struct iovec iov = {p, (uint32_t)n};
		struct uio uio = {&iov, 1, off, (uint32_t)n, UIO_SYSSPACE, dir, nullptr};
		int error = dir == UIO_READ ? VOP_READ(bvp, &uio, 0, &g_cred)
					    : VOP_WRITE(bvp, &uio, 0, &g_cred);
		if (moved != nullptr)
			*moved = n - uio.uio_resid;
		return error;
	}
	void label(uint32_t fsize, uint8_t frag)
	{
		g_labelled = true;
		g_part.p_fstype = 7;	/* the fast file system */
		g_part.p_fsize = fsize;
		g_part.p_frag = frag;
	}
	struct vnode *bvp = nullptr;
};

TEST_F(BlockDev, PartialWriteReadsTheBlockAndLeavesADelayedWrite)
{
	disk_fill(0, 2048, 0x10);
	std::vector<uint8_t> w(512, 0xab);
	ASSERT_EQ(rw(UIO_WRITE, 100, w.data(), w.size()), 0);
	EXPECT_EQ(ramdisk_stats()->rs_reads, 1);
	EXPECT_EQ(ramdisk_stats()->rs_bytes_read, 2048);
	EXPECT_EQ(ramdisk_stats()->rs_pending, 0);
	struct buf *bp = incore(bvp, 0);
	ASSERT_NE(bp, nullptr);
	EXPECT_EQ(bp->b_flags & (B_DELWRI | B_BUSY), B_DELWRI);
	EXPECT_EQ(g_disk[100], 0x10) << "not written yet";
	// Read back from the cache: the block with the 512 bytes changed.
	std::vector<uint8_t> r(2048);
	size_t moved = 0;
	ASSERT_EQ(rw(UIO_READ, 0, r.data(), r.size(), &moved), 0);
	EXPECT_EQ(moved, 2048u);
	EXPECT_EQ(ramdisk_stats()->rs_reads, 1);
	for (size_t i = 0; i < r.size(); i++)
		ASSERT_EQ(r[i], i >= 100 && i < 612 ? 0xab : 0x10) << i;
}

TEST_F(BlockDev, WholeBlockIsWrittenAsynchronouslyWithoutARead)
{
	std::vector<uint8_t> w(2048, 0x6c);
	ASSERT_EQ(rw(UIO_WRITE, 4096, w.data(), w.size()), 0);
	EXPECT_EQ(ramdisk_stats()->rs_reads, 0);
	EXPECT_EQ(ramdisk_stats()->rs_pending, 1);
	EXPECT_EQ(bvp->v_numoutput, 1);
	EXPECT_EQ(ramdisk_run(), 1);
	EXPECT_EQ(g_disk[4096], 0x6c);
	EXPECT_EQ(g_disk[4096 + 2047], 0x6c);
	struct buf *bp = incore(bvp, 8);
	ASSERT_NE(bp, nullptr);
	EXPECT_EQ(bp->b_flags & (B_DELWRI | B_BUSY | B_ASYNC), 0);
}

TEST_F(BlockDev, BlockSizeFromTheLabel)
{
	struct Row { uint32_t fsize; uint8_t frag; int64_t transfer; };
	const Row rows[] = {
		{1024, 8, 8192},	/* fragment size x fragments per block */
		{256, 1, 2048},		/* below a sector: the default */
		{65536, 8, 2048},	/* beyond the largest buffer: the default */
		{0, 0, 2048},		/* no label answer */
	};
	for (const Row &row : rows) {
		if (row.fsize != 0)
			label(row.fsize, row.frag);
		else
			g_labelled = false;
		ramdisk_attach(g_disk.data(), g_disk.size());
		uint8_t b[512];
		ASSERT_EQ(rw(UIO_READ, 512, b, sizeof b), 0) << row.fsize;
		EXPECT_EQ(ramdisk_stats()->rs_bytes_read, row.transfer) << row.fsize;
		EXPECT_EQ(vinvalbuf(bvp, 0, &g_cred, &g_proc, 0, 0), 0);
	}
}

TEST_F(BlockDev, DeviceBufferWriteReachesVnBwrite)
{
	struct buf *bp = getblk(bvp, 40, 2048, 0, 0);
	std::memset(bp->b_data, 0x42, 2048);
	EXPECT_EQ(VOP_BWRITE(bp), 0);	/* synchronous: the disk interrupt arrives in biowait */
	EXPECT_EQ(ramdisk_stats()->rs_writes, 1);
	EXPECT_EQ(g_disk[40 * 512], 0x42);
	EXPECT_EQ(bvp->v_numoutput, 0);
}

TEST_F(BlockDev, AsynchronousWriteErrorSeenOnlyWhenAlreadyComplete)
{
	/* A driver that finishes within its strategy routine: the writer sees the error
	 * on the released buffer, whose header stays valid (it keeps its memory). */
	g_complete_at_once = true;
	ramdisk_fail_next(1, EIO);
	std::vector<uint8_t> w(2048, 0x77);
	EXPECT_EQ(rw(UIO_WRITE, 8192, w.data(), w.size()), EIO);
	EXPECT_EQ(ramdisk_stats()->rs_pending, 0);
	EXPECT_EQ(incore(bvp, 16), nullptr) << "invalidated and off the vnode";
	g_complete_at_once = false;
	/* Completed later, the failure is not the writer's to see. */
	ramdisk_fail_next(1, EIO);
	EXPECT_EQ(rw(UIO_WRITE, 8192, w.data(), w.size()), 0);
	EXPECT_EQ(ramdisk_run(), 1);
	EXPECT_EQ(g_disk[8192], 0);
}

} // namespace
