// The name cache over the test file system: the entry rules, the counters, the reverse
// index, recycling and the rebuilt tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/host.h"

#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "common/testfs.h"

using namespace vx;

namespace {

// Calls the cache's enter, lookup, reverse lookup and purge functions directly and checks the
// locks, references, flags and counters they leave. These four records stand for the calling
// process: the fixture links them and sets curlwp, and comp points its requests at them. SetUp
// leaves root and file unlocked but dir locked, the state a lookup in dir starts from. The cache's
// tables and counts are global and outlive a test, so tests that change them put them back.
struct proc c_proc;
struct lwp c_lwp;
struct pcred c_pcred;
struct ucred c_cred;

/* The component hash as the lookup layer defines it (5381, x33, + h >> 5). */
uint32_t
golden_hash(const std::string &s)
{
	// The sum wraps modulo 2^32. For "d" the loop gives 5381 * 33 + 100 = 177673, and the last
	// line adds 177673 >> 5 = 5552 to make 183225.
	uint32_t h = 5381;
	for (unsigned char c : s)
		h = h * 33 + c;
	return h + (h >> 5);
}

// name_ptr points into this object's own string, so a comp has to live as long as its cn is in
// use.
struct comp {
	std::string name;
	struct name_component cn{};
	comp(const std::string &n, uint32_t op, uint32_t flags) : name(n)
	{
		cn.nameiop = op;
		cn.flags = flags;
		cn.proc = &c_proc;
		cn.cred = &c_cred;
		cn.name_ptr = name.c_str();
		cn.name_len = static_cast<int>(name.size());
		cn.hash = golden_hash(name);
	}
};

class NameCache : public ::testing::Test {
protected:
	struct mount *mp = nullptr;
	struct vnode *root = nullptr, *dir = nullptr, *file = nullptr;
	vx::ino_t dir_ino = 0, file_ino = 0;

	void SetUp() override
	{
		vxhost::reset();
		c_pcred.pc_ucred = &c_cred;
		c_proc.p_cred = &c_pcred;
		c_proc.p_pid = 11;
		c_lwp.l_proc = &c_proc;
		c_lwp.l_lid = 1;
		curlwp = &c_lwp;
		static bool inited;
		// vfsinit runs once for the whole program, so the hash tables carry over from test to
		// test.
		if (!inited) {
			vfsinit();
			inited = true;
		}
		testfs_reset();
		ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
		desiredvnodes = 778;
		doingcache = 1;
		std::memset(&nchstats, 0, sizeof(nchstats));
		ASSERT_EQ(testfs_mount_new(&mp), 0);
		dir_ino = testfs_make(mp, TESTFS_ROOTINO, "d", VDIR, 0755, NODEV);
		file_ino = testfs_make(mp, dir_ino, "f", VREG, 0644, NODEV);
		ASSERT_EQ(testfs_vget(mp, TESTFS_ROOTINO, &root), 0);
		ASSERT_EQ(testfs_vget(mp, dir_ino, &dir), 0);
		ASSERT_EQ(testfs_vget(mp, file_ino, &file), 0);
		// testfs_vget returns its vnode referenced and locked; dir alone keeps the lock.
		VOP_UNLOCK(root, 0);
		VOP_UNLOCK(file, 0);
	}
	void TearDown() override
	{
		if (dir != nullptr && VOP_ISLOCKED(dir))
			VOP_UNLOCK(dir, 0);
		vrele(root);
		vrele(dir);
		vrele(file);
		while (struct mount *m = tailq_first(&mountlist))
			(void)testfs_unmount(m, VFLUSH_FORCE);
		(void)vfs_drainvnodes(0, nullptr);
		(void)vfs_detach(&testfs_vfsops);
		curlwp = nullptr;
	}
};

TEST_F(NameCache, TablesAtTheBuiltInVnodeCount)
{
	// 778 vnodes: 1024 forward and 128 reverse heads.
	EXPECT_EQ(nchash, 1023u);
	// Both variables are masks, one less than the number of heads.
	EXPECT_EQ(ncvhash, 127u);
}

TEST_F(NameCache, ThirtyOneBytesCachedThirtyTwoCountedLong)
{
	std::string n31(31, 'a'), n32(32, 'b');
	comp c31(n31, LOOKUP, MAKE_ENTRY | IS_LAST);
	cache_enter(dir, file, &c31.cn);
	struct vnode *vp = nullptr;
	ASSERT_EQ(cache_lookup(dir, &vp, &c31.cn), 0);
	EXPECT_EQ(vp, file);
	EXPECT_TRUE(VOP_ISLOCKED(file));
	// A hit on the last component without LOCK_PARENT trades locks: file comes back locked and
	// referenced, dir is unlocked, and the flag tells the caller. Hence the vput, and the vn_lock
	// before the next lookup.
	EXPECT_TRUE(c31.cn.flags & PARENT_UNLOCKED);
	EXPECT_EQ(nchstats.ncs_goodhits, 1u);
	vput(vp);
	ASSERT_EQ(vn_lock(dir, LK_EXCLUSIVE), 0);

	comp c32(n32, LOOKUP, MAKE_ENTRY | IS_LAST);
	EXPECT_EQ(cache_lookup(dir, &vp, &c32.cn), -1);
	// vp still held file from the first half, so this also shows that a miss clears it.
	EXPECT_EQ(vp, nullptr);
	EXPECT_EQ(c32.cn.flags & MAKE_ENTRY, 0u);
	EXPECT_EQ(nchstats.ncs_long, 1u);
	EXPECT_EQ(nchstats.ncs_miss, 0u);
}

TEST_F(NameCache, NegativeEntries)
{
	struct vnode *vp = nullptr;
	// stays says whether the entry survives the lookup; neg and bad are the expected counters. A
	// CREATE of the last component is about to make the name, so its negative entry is dropped
	// instead of answered.
	struct {
		uint32_t op, flags;
		int want;
		bool stays;
		uint32_t neg, bad;
	} rows[] = {
		{LOOKUP, MAKE_ENTRY | IS_LAST, ENOENT, true, 1, 0},
		{LOOKUP, MAKE_ENTRY, ENOENT, true, 1, 0},
		{CREATE, MAKE_ENTRY, ENOENT, true, 1, 0},	/* not the last component */
		{CREATE, MAKE_ENTRY | IS_LAST, -1, false, 0, 1},
		{LOOKUP, IS_LAST, -1, false, 0, 1},		/* no MAKE_ENTRY */
	};
	for (auto &r : rows) {
		std::memset(&nchstats, 0, sizeof(nchstats));
		// A null vnode makes the entry negative. IS_WHITEOUT is stored with it and handed to the
		// lookup that finds it.
		comp enter("gone", LOOKUP, MAKE_ENTRY | IS_LAST | IS_WHITEOUT);
		cache_enter(dir, nullptr, &enter.cn);
		comp c("gone", r.op, r.flags);
		EXPECT_EQ(cache_lookup(dir, &vp, &c.cn), r.want);
		EXPECT_EQ(vp, nullptr);
		// Without MAKE_ENTRY the entry goes before its flags are looked at.
		EXPECT_EQ((c.cn.flags & IS_WHITEOUT) != 0, (r.flags & MAKE_ENTRY) != 0)
		    << "op " << r.op;
		EXPECT_EQ(nchstats.ncs_neghits, r.neg);
		EXPECT_EQ(nchstats.ncs_badhits, r.bad);
		comp again("gone", LOOKUP, MAKE_ENTRY);
		std::memset(&nchstats, 0, sizeof(nchstats));
		// A second lookup tells whether the entry survived: ENOENT from the cache if it did, a
		// plain miss if not.
		EXPECT_EQ(cache_lookup(dir, &vp, &again.cn), r.stays ? ENOENT : -1);
		EXPECT_EQ(nchstats.ncs_miss, r.stays ? 0u : 1u);
		cache_purge1(dir, nullptr, PURGE_CHILDREN);
	}
	EXPECT_TRUE(VOP_ISLOCKED(dir));
}

TEST_F(NameCache, DotHitLocksNothingMore)
{
	comp dot(".", LOOKUP, MAKE_ENTRY | IS_LAST);
	cache_enter(dir, dir, &dot.cn);
	int uses = dir->v_usecount;
	struct vnode *vp = nullptr;
	ASSERT_EQ(cache_lookup(dir, &vp, &dot.cn), 0);
	EXPECT_EQ(vp, dir);
	EXPECT_EQ(dir->v_usecount, uses + 1);
	// The caller already holds "." locked, so the hit adds a reference but no second lock, and
	// vrele alone gives it back.
	EXPECT_EQ(dot.cn.flags & PARENT_UNLOCKED, 0u);
	EXPECT_TRUE(VOP_ISLOCKED(dir));
	vrele(vp);
}

TEST_F(NameCache, DotDotHitUnlocksTheChildFirst)
{
	// Locks go from parent to child, so dir must be let go before root is locked, then taken
	// again.
	comp dd("..", LOOKUP, MAKE_ENTRY | ISDOTDOT | IS_LAST | LOCK_PARENT);
	cache_enter(dir, root, &dd.cn);
	struct vnode *vp = nullptr;
	ASSERT_EQ(cache_lookup(dir, &vp, &dd.cn), 0);
	EXPECT_EQ(vp, root);
	EXPECT_TRUE(VOP_ISLOCKED(root));
	EXPECT_TRUE(VOP_ISLOCKED(dir));	/* LOCK_PARENT and IS_LAST: locked again */
	EXPECT_EQ(dd.cn.flags & PARENT_UNLOCKED, 0u);
	vput(vp);
}

TEST_F(NameCache, ReverseIndexOnlyForADirectorysOwnName)
{
	// The bogus non-null start value lets the nullptr checks prove that a miss clears dvp.
	struct vnode *dvp = reinterpret_cast<struct vnode *>(1);
	char buf[64];
	char *bp = buf + sizeof(buf);
	comp dd("..", LOOKUP, MAKE_ENTRY | ISDOTDOT);
	cache_enter(dir, root, &dd.cn);
	comp dot(".", LOOKUP, MAKE_ENTRY);
	cache_enter(dir, dir, &dot.cn);
	comp f("f", LOOKUP, MAKE_ENTRY);
	cache_enter(dir, file, &f.cn);	/* not a directory */
	// None of the three entries may serve in reverse: "." and ".." are not a directory's own name,
	// and file is no directory.
	EXPECT_EQ(cache_revlookup(root, &dvp, &bp, buf), -1);
	EXPECT_EQ(dvp, nullptr);
	EXPECT_EQ(cache_revlookup(file, &dvp, &bp, buf), -1);
	EXPECT_EQ(nchstats.ncs_revmiss, 2u);

	comp d("d", LOOKUP, MAKE_ENTRY);
	cache_enter(root, dir, &d.cn);
	ASSERT_EQ(cache_revlookup(dir, &dvp, &bp, buf), 0);
	EXPECT_EQ(dvp, root);
	EXPECT_EQ(bp, buf + sizeof(buf) - 1);
	EXPECT_EQ(*bp, 'd');
	EXPECT_EQ(nchstats.ncs_revhits, 1u);

	// The name must end strictly after the buffer start.
	char small[2];
	// A one-byte name would begin at small itself and is refused, with sp unmoved. From small + 2
	// it begins at small + 1 and fits.
	char *sp = small + 1;
	EXPECT_EQ(cache_revlookup(dir, &dvp, &sp, small), ERANGE);
	EXPECT_EQ(dvp, nullptr);
	EXPECT_EQ(sp, small + 1);
	sp = small + 2;
	EXPECT_EQ(cache_revlookup(dir, &dvp, &sp, small), 0);
	EXPECT_EQ(sp, small + 1);
}

TEST_F(NameCache, FullCacheRecyclesTheLeastRecentlyUsed)
{
	long saved = numvnodes;
	long before = numcache;
	// numvnodes caps the number of entries, so this leaves room for exactly two more.
	numvnodes = numcache + 2;
	comp a("a", LOOKUP, MAKE_ENTRY), b("b", LOOKUP, MAKE_ENTRY), c("c", LOOKUP, MAKE_ENTRY);
	cache_enter(dir, nullptr, &a.cn);
	cache_enter(dir, nullptr, &b.cn);
	EXPECT_EQ(numcache, before + 2);
	cache_enter(dir, nullptr, &c.cn);
	EXPECT_EQ(numcache, before + 2);
	struct vnode *vp;
	EXPECT_EQ(cache_lookup(dir, &vp, &a.cn), -1);	/* the head went */
	EXPECT_EQ(cache_lookup(dir, &vp, &b.cn), ENOENT);
	EXPECT_EQ(cache_lookup(dir, &vp, &c.cn), ENOENT);
	numvnodes = saved;
	cache_purge1(dir, nullptr, PURGE_CHILDREN);
	EXPECT_EQ(numcache, before);
}

TEST_F(NameCache, PurgesByVnodeNameAndMount)
{
	long before = numcache;
	comp f("f", LOOKUP, MAKE_ENTRY), g("g", LOOKUP, MAKE_ENTRY), d("d", LOOKUP, MAKE_ENTRY);
	cache_enter(dir, file, &f.cn);
	cache_enter(dir, nullptr, &g.cn);
	cache_enter(root, dir, &d.cn);
	// Given a name, the purge takes that entry alone: three entered, two left.
	cache_purge1(dir, &g.cn, 0);
	struct vnode *vp;
	EXPECT_EQ(cache_lookup(dir, &vp, &g.cn), -1);
	EXPECT_EQ(numcache, before + 2);
	// PURGE_PARENTS drops the entries that name file, which also takes "f" off dir's list of
	// children.
	cache_purge1(file, nullptr, PURGE_PARENTS);
	EXPECT_TRUE(list_empty(&file->v_nclist));
	EXPECT_TRUE(list_empty(&dir->v_dnclist));
	EXPECT_EQ(numcache, before + 1);
	cache_purgevfs(mp);
	EXPECT_TRUE(list_empty(&dir->v_nclist));
	EXPECT_EQ(numcache, before);
}

TEST_F(NameCache, ReinitLeavesOldEntriesUnfindableButPurgeable)
{
	long before = numcache;
	comp d("d", LOOKUP, MAKE_ENTRY), g("g", LOOKUP, MAKE_ENTRY);
	cache_enter(root, dir, &d.cn);
	cache_enter(dir, nullptr, &g.cn);
	desiredvnodes = 3994;
	// The new tables start empty and old entries are not rehashed into them. They stay on their
	// vnodes' lists and in numcache, so a purge by vnode still reaches them.
	nchreinit();
	EXPECT_EQ(nchash, 4095u);
	EXPECT_EQ(ncvhash, 511u);
	struct vnode *vp;
	char buf[8];
	char *bp = buf + 8;
	EXPECT_EQ(cache_lookup(dir, &vp, &g.cn), -1);
	EXPECT_EQ(cache_revlookup(dir, &vp, &bp, buf), -1);
	EXPECT_EQ(numcache, before + 2);
	EXPECT_FALSE(list_empty(&dir->v_nclist));
	// Both flags are needed: "d" has dir as its child, "g" has it as its parent.
	cache_purge1(dir, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	EXPECT_EQ(numcache, before);
	// The tables outlive this test, and TablesAtTheBuiltInVnodeCount expects the sizes for 778.
	desiredvnodes = 778;
	nchreinit();
	EXPECT_EQ(nchash, 1023u);
}

TEST_F(NameCache, CacheOffMissesAndEntersNothing)
{
	doingcache = 0;
	comp g("g", LOOKUP, MAKE_ENTRY);
	long before = numcache;
	cache_enter(dir, nullptr, &g.cn);
	EXPECT_EQ(numcache, before);
	struct vnode *vp;
	EXPECT_EQ(cache_lookup(dir, &vp, &g.cn), -1);
	// With the flag cleared, the caller is not asked to enter the name after its own search.
	EXPECT_EQ(g.cn.flags & MAKE_ENTRY, 0u);
	doingcache = 1;
}

}  // namespace
