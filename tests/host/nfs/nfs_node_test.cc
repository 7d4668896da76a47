// The node cache on a mounted export: one node per handle and mount even when two LWPs
// meet a new handle at once, inline and separate handle storage, the hash, what the
// last reference keeps, reclaim, and the page-size hook.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "alloc_sleep.h"
#include "nfs_world.h"

#include "kern/errno.h"
#include "kern/lock.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "kern/sched.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "nfs/nfs_var.h"

using namespace vx;
using nfsworld::NfsWorld;

/* Separate handle buffers held, counted through the allocator (wrapped at link time). */
namespace {
// The count is never reset, so a test takes its value first and checks the change from there.
int g_bigfh;
}
// These are the mangled names of vx::malloc and vx::free. With the linker's wrap option, calls go
// to the __wrap_ function and __real_ reaches the allocator itself. C linkage checks no types, so
// a changed signature must be followed here by hand.
extern "C" void *__real__ZN2vx6mallocEmPNS_11malloc_typeEi(unsigned long, vx::malloc_type *, int);
extern "C" void __real__ZN2vx4freeEPvPNS_11malloc_typeE(void *, vx::malloc_type *);
extern "C" void *
__wrap__ZN2vx6mallocEmPNS_11malloc_typeEi(unsigned long n, vx::malloc_type *t, int f)
{
	if (t == M_NFSBIGFH)
		g_bigfh++;
	return __real__ZN2vx6mallocEmPNS_11malloc_typeEi(n, t, f);
}
extern "C" void
__wrap__ZN2vx4freeEPvPNS_11malloc_typeE(void *p, vx::malloc_type *t)
{
	if (t == M_NFSBIGFH && p != nullptr)
		g_bigfh--;
	__real__ZN2vx4freeEPvPNS_11malloc_typeE(p, t);
}

namespace {

struct NfsNode : NfsWorld {
	struct vx::mount *m = nullptr;
	void SetUp() override
	{
		NfsWorld::SetUp();
		vxhost::alloc_sleep_reset();
		serve(SOCK_DGRAM);
		// A fatal failure in SetUp keeps the test body from running, so the tests use m without
		// checking it.
		ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3), &m), 0);
	}
	void TearDown() override
	{
		vxhost::alloc_sleep_reset();
		NfsWorld::TearDown();
	}
	// A handle of n bytes counting up from seed, modulo 256: fh(32, 0x90) holds 0x90 to 0xaf.
	// Handles of one seed are prefixes of each other.
	std::vector<uint8_t> fh(size_t n, uint8_t seed)
	{
		std::vector<uint8_t> b(n);
		for (size_t i = 0; i < n; i++)
			b[i] = (uint8_t)(seed + i);
		return b;
	}
};

TEST_F(NfsNode, HashIsTheBytesTimes257FromA5381Seed)
{
	/* By hand: ((5381 * 257 + 1) * 257 + 2) * 257 = 1146038280 (mod 2^32). */
	const uint8_t two[2] = {1, 2};
	// The mask is pinned first because the next two lines spell it out as 511. They come to
	// buckets 8 and 5.
	EXPECT_EQ(nfsnodehash, 511u);
	EXPECT_EQ(nfs_fhhash(two, 2), 1146038280u & 511);
	EXPECT_EQ(nfs_fhhash(nullptr, 0), (5381u * 257) & 511);
}

TEST_F(NfsNode, TwoLwpsMeetingOneNewHandleBuildOneNode)
{
	auto h = fh(32, 0x90);
	int chan;
	/* A sleeps in its node allocation while holding the creation lock. */
	vxhost::at_pool_sleep(&nfs_node_pool, [&] { (void)tsleep(&chan, PVFS, "nodesleep", 2); });
	struct nfsnode *a = nullptr, *b = nullptr;
	// Zero means success, so -1 shows an LWP that never finished.
	int ea = -1, eb = -1;
	int built_before = (int)nfs_node_pool.pr_nget;
	run([&] {
		ea = nfs_nget1(m, h.data(), 32, &a, 0);
		// Only the lock is dropped; the reference stays and is counted below.
		if (ea == 0)
			VOP_UNLOCK(NFSTOV(a), 0);
	});
	run([&] {
		eb = nfs_nget1(m, h.data(), 32, &b, 0);
		if (eb == 0)
			VOP_UNLOCK(NFSTOV(b), 0);
	});
	// Five ticks outlast A's sleep of two, so both LWPs can finish.
	ticks(5);
	settle();
	ASSERT_EQ(ea, 0);
	ASSERT_EQ(eb, 0);
	EXPECT_EQ(a, b);
	// Equal pointers alone would not show a spare node built and thrown away; the pool's count of
	// gets does.
	EXPECT_EQ((int)nfs_node_pool.pr_nget - built_before, 1);
	EXPECT_EQ(NFSTOV(a)->v_usecount, 2);
	vrele(NFSTOV(a));
	vrele(NFSTOV(b));
}

TEST_F(NfsNode, HandlesUpTo64BytesStayInlineLongerOnesAreAllocatedAndFreed)
{
	struct nfsnode *np;
	auto h64 = fh(64, 1), h65 = fh(65, 1);
	ASSERT_EQ(nfs_nget1(m, h64.data(), 64, &np, 0), 0);
	EXPECT_EQ(np->n_fhp, np->n_fh);
	EXPECT_EQ(np->n_fhsize, 64);
	EXPECT_EQ(np->n_accstamp, -1);
	EXPECT_EQ(np->n_attrstamp, 0);
	EXPECT_EQ(NFSTOV(np)->v_size, 0u);
	vput(NFSTOV(np));

	int before = g_bigfh;
	ASSERT_EQ(nfs_nget1(m, h65.data(), 65, &np, 0), 0);
	EXPECT_NE(np->n_fhp, np->n_fh);
	EXPECT_EQ(std::memcmp(np->n_fhp, h65.data(), 65), 0);
	EXPECT_EQ(g_bigfh, before + 1);
	// The vnode is kept aside because np must not be followed once vgone has reclaimed the node.
	struct vnode *vp = NFSTOV(np);
	vput(vp);
	// Dropping the last reference leaves the node cached with its handle buffer, so the reclaim is
	// forced here to see the buffer freed.
	vgone(vp);
	EXPECT_EQ(g_bigfh, before);

	/* The same bytes on another length are another file. */
	struct nfsnode *n64, *n63;
	ASSERT_EQ(nfs_nget1(m, h64.data(), 64, &n64, 0), 0);
	// Both nodes are held at once, so different pointers really mean two nodes.
	ASSERT_EQ(nfs_nget1(m, h64.data(), 63, &n63, 0), 0);
	EXPECT_NE(n64, n63);
	vput(NFSTOV(n64));
	vput(NFSTOV(n63));
}

TEST_F(NfsNode, ANodeLockedElsewhereAskedWithoutWaitingIsBusy)
{
	auto h = fh(32, 7);
	struct nfsnode *np = nullptr, *again;
	int chan;
	run([&] {
		ASSERT_EQ(nfs_nget1(m, h.data(), 32, &np, 0), 0);
		(void)tsleep(&chan, PVFS, "holdnode", 5);
		vput(NFSTOV(np));
	});
	settle();
	// A failed ASSERT inside the lambda only leaves the lambda, so the result is checked again
	// here.
	ASSERT_NE(np, nullptr);
	EXPECT_EQ(nfs_nget1(m, h.data(), 32, &again, LK_OPT_NOWAIT), EBUSY);
	// Six ticks outlast the holder's five; the same call then finds the cached node unlocked.
	ticks(6);
	ASSERT_EQ(nfs_nget1(m, h.data(), 32, &again, LK_OPT_NOWAIT), 0);
	EXPECT_EQ(again, np);
	vput(NFSTOV(again));
}

TEST_F(NfsNode, InactiveKeepsOnlyTheFlushModifiedLeaseAndEofFlags)
{
	auto h = fh(32, 9);
	struct nfsnode *np;
	ASSERT_EQ(nfs_nget1(m, h.data(), 32, &np, 0), 0);
	struct vnode *vp = NFSTOV(np);
	vp->v_type = VREG;
	// NREMOVED is left out because it would have the node recycled at the vput, and np is read
	// after it.
	np->n_flag = 0xffff & ~NREMOVED;
	vput(vp);	/* the last reference: inactive */
	EXPECT_EQ(np->n_flag, 0x0001 | 0x0002 | 0x0004 | 0x0020 | 0x0040 | 0x0080 | 0x8000);
	ASSERT_EQ(nfs_nget1(m, h.data(), 32, &np, 0), 0);
	EXPECT_EQ(NFSTOV(np), vp);	/* reactivated, not rebuilt */
	vput(vp);
}

TEST_F(NfsNode, ARemovedNodeIsRecycledAtItsLastReference)
{
	auto h = fh(32, 11);
	struct nfsnode *np;
	ASSERT_EQ(nfs_nget1(m, h.data(), 32, &np, 0), 0);
	struct vnode *vp = NFSTOV(np);
	vp->v_type = VREG;
	np->n_flag |= NREMOVED;
	int reclaimed_before = (int)nfs_node_pool.pr_nput;
	vput(vp);
	EXPECT_EQ((int)nfs_node_pool.pr_nput - reclaimed_before, 1);
	/* Gone from the hash: a new get builds a new node. */
	struct nfsnode *again;
	ASSERT_EQ(nfs_nget1(m, h.data(), 32, &again, 0), 0);
	// The pool may hand back the same memory, so the test looks at the flag and not at the
	// address.
	EXPECT_EQ(again->n_flag & NREMOVED, 0);
	vput(NFSTOV(again));
}

TEST_F(NfsNode, GopSizeGivesTheLargerOfTheSizeAndTheVnodesForReadAndWrite)
{
	struct vnode *vp = rootvp();
	uint64_t saved = vp->v_size;
	// 5000 lies between the two sizes asked: 4000 gives the vnode's 5000, and 6000 gives 6000.
	vp->v_size = 5000;
	off_t eob;
	for (int flag : {GOP_SIZE_READ, GOP_SIZE_WRITE}) {
		nfs_gop_size(vp, 4000, &eob, flag);
		EXPECT_EQ(eob, 5000);
		nfs_gop_size(vp, 6000, &eob, flag);
		EXPECT_EQ(eob, 6000);
	}
	// The root vnode belongs to the mount, so its size is put back before teardown.
	vp->v_size = saved;
}

} // namespace
