// The VFS core over the test file system: descriptors and vectors, the vnode life cycle,
// cleaning and dead vnodes, device aliases, mounts and the write gate, the root mount,
// exports, the generic operations and the buffer lists.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "machine/host.h"

#include "kern/buf.h"
#include "kern/filio.h"
#include "kern/cred.h"
#include "kern/device.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/event.h"
#include "kern/file.h"
#include "kern/rootconf.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "net/radix.h"
#include "kern/pool.h"
#include "kern/sched.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "machine/standin_alloc.h"
#include "kern/resource.h"
#include "miscfs/genfs/genfs.h"
#include "common/testfs.h"

using namespace vx;

// The lock manager's view of the test's LWP.
namespace {
// The test's one process and LWP. The LWP also answers as lwp0 for the lock manager, so lock
// ownership in these tests has a single identity.
struct proc g_proc;
struct lwp g_lwp;
int g_biodone;
}
namespace vx {
pid_t lwp_lock_pid(const struct lwp *l) { return l->l_proc->p_pid; }
lwpid_t lwp_lock_lid(const struct lwp *l) { return l->l_lid; }
void lwp_lock_count(struct lwp *, int) {}
struct lwp *lwp_lock_lwp0(void) { return &g_lwp; }
// Counts completions and leaves the buffer alone, so a test can check that an I/O was finished
// exactly once.
void biodone(struct buf *) { g_biodone++; }
// The buffer cache's release and the syncer's work list, as far as the buffer lists
// reach them: a release of an invalid buffer dissociates it, as the cache does.
std::vector<struct buf *> g_released;
std::vector<std::pair<struct vnode *, int>> g_worklist_adds;
std::vector<struct vnode *> g_worklist_removes;
void brelse(struct buf *bp)
{
	// The order of release is recorded for the tests. A buffer without B_INVAL stays on its
	// vnode's list; one with it loses its b_vp and the hold it had on the vnode.
	g_released.push_back(bp);
	bp->b_flags &= ~B_BUSY;
	if (bp->b_flags & B_INVAL)
		brelvp(bp);
}
void vn_syncer_add_to_worklist(struct vnode *vp, int delay)
{
	g_worklist_adds.push_back({vp, delay});
	vp->v_flag |= VONWORKLST;
}
void vn_syncer_remove_from_worklist(struct vnode *vp)
{
	g_worklist_removes.push_back(vp);
	vp->v_flag &= ~VONWORKLST;
}
// The protocol families: one that has no tree-attach routine.
struct domain g_inet_no_tree = {2, "inet", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, 32, 16, nullptr, nullptr, nullptr};
struct domainhead domains = {&g_inet_no_tree, &g_inet_no_tree.dom_next};
// Root selection's globals and the vnode pager's table, as their owners define them.
dev_t rootdev = NODEV;
mountroot_t mountroot;
struct device *root_device;
const struct uvm_pagerops uvm_vnodeops = {};
// There is no other thread to free memory, so a test that gets here fails with a Panic and does
// not wait.
void uvm_wait(const char *wmsg) { throw vxhost::Panic(std::string("uvm_wait: ") + wmsg); }
// What kern_prot.cc's set-id calls need; the credential helpers here never reach them.
void p_sugid(struct proc *) { throw vxhost::Panic("p_sugid"); }
int chgproccnt(uid_t, int) { throw vxhost::Panic("chgproccnt"); }
}

namespace {

struct ucred g_cred;
struct pcred g_pcred;

// Fixture with a registered test file system and one LWP as the current one. mount_one() makes a
// mount, root() gives its root inode, and get() turns an inode into a locked, referenced vnode.
class Vfs : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		g_proc.p_pid = 7;
		g_pcred.pc_ucred = &g_cred;
		g_proc.p_cred = &g_pcred;
		g_lwp.l_proc = &g_proc;
		g_lwp.l_lid = 1;
		curlwp = &g_lwp;
		g_biodone = 0;
		static bool inited;
		if (!inited) {
			vfsinit();
			inited = true;
		}
		testfs_reset();
		ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
		// Several tests shrink the target to force recycling, so it is put back before each test.
		desiredvnodes = 778;
	}
	void TearDown() override
	{
		// A mount of another type has no testfs data to tear down, so it is just taken off the
		// list. Without that branch the loop would not end.
		while (struct mount *mp = tailq_first(&mountlist))
			if (mp->mnt_op == &testfs_vfsops)
				(void)testfs_unmount(mp, VFLUSH_FORCE);
			else
				tailq_remove(&mountlist, mp, &mount::mnt_list);
		(void)vfs_drainvnodes(0, nullptr);
		// The detach also checks for leaks: a mount reference left behind by a test makes it
		// answer EBUSY and fails that test.
		EXPECT_EQ(vfs_detach(&testfs_vfsops), 0);
		curlwp = nullptr;
	}

	struct mount *mount_one()
	{
		struct mount *mp = nullptr;
		EXPECT_EQ(testfs_mount_new(&mp), 0);
		return mp;
	}
	// The vnode comes back locked and with a reference. Callers either vput() it, or unlock it at
	// once and vrele() it later.
	struct vnode *get(struct mount *mp, vx::ino_t ino)
	{
		struct vnode *vp = nullptr;
		EXPECT_EQ(testfs_vget(mp, ino, &vp), 0);
		return vp;
	}
	vx::ino_t root(struct mount *mp)
	{
		return static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
	}
};

bool
on_list(const TailQHead<vnode> *l, const struct vnode *vp)
{
	// The free list and the hold list are threaded through the same v_freelist link, so a vnode
	// can be on just one of them at a time.
	for (struct vnode *v = tailq_first(l); v; v = tailq_next(v, &vnode::v_freelist))
		if (v == vp)
			return true;
	return false;
}

/* ---- Descriptors and vectors ---- */

struct DescRow { int slot; const char *name; int flags; };
// Expected values are written out, not taken from the descriptors. A slot is an index into every
// operation vector, so a descriptor that moved would send calls to the wrong routine.
const DescRow kDescs[] = {
	{0, "default", 0}, {1, "vop_bwrite", 0}, {2, "vop_lookup", 0},
	{3, "vop_create", 0x101}, {4, "vop_mknod", 0x101}, {5, "vop_open", 0},
	{6, "vop_close", 0}, {7, "vop_access", 0}, {8, "vop_getattr", 0},
	{9, "vop_setattr", 0}, {10, "vop_read", 0}, {11, "vop_write", 0},
	{12, "vop_ioctl", 0}, {13, "vop_fcntl", 0}, {14, "vop_poll", 0},
	{15, "vop_kqfilter", 0}, {16, "vop_revoke", 0}, {17, "vop_mmap", 0},
	{18, "vop_fsync", 0}, {19, "vop_seek", 0}, {20, "vop_remove", 0x303},
	{21, "vop_link", 0x101}, {22, "vop_rename", 0xc0f}, {23, "vop_mkdir", 0x101},
	{24, "vop_rmdir", 0x303}, {25, "vop_symlink", 0x101}, {26, "vop_readdir", 0},
	{27, "vop_readlink", 0}, {28, "vop_abortop", 0}, {29, "vop_inactive", 0x100},
	{30, "vop_reclaim", 0}, {31, "vop_lock", 0}, {32, "vop_unlock", 0},
	{33, "vop_bmap", 0}, {34, "vop_strategy", 0}, {35, "vop_print", 0},
	{36, "vop_islocked", 0}, {37, "vop_pathconf", 0}, {38, "vop_advlock", 0},
	{39, "vop_blkatoff", 0}, {40, "vop_valloc", 0}, {41, "vop_balloc", 0},
	{42, "vop_reallocblks", 0}, {43, "vop_vfree", 0}, {44, "vop_truncate", 0},
	{45, "vop_update", 0}, {46, "vop_lease", 0}, {47, "vop_whiteout", 0},
	{48, "vop_getpages", 0}, {49, "vop_putpages", 0}, {50, "vop_closeextattr", 0},
	{51, "vop_getextattr", 0}, {52, "vop_listextattr", 0}, {53, "vop_openextattr", 0},
	{54, "vop_deleteextattr", 0}, {55, "vop_setextattr", 0},
};

TEST_F(Vfs, DescriptorTableMatchesTheOperationTable)
{
	// Slots run from 0 to 55, and entry 56 is the null that ends the table.
	ASSERT_EQ(sizeof(kDescs) / sizeof(kDescs[0]), 56u);
	for (const DescRow &r : kDescs) {
		const struct vop_desc *d = vfs_op_descs[r.slot];
		ASSERT_NE(d, nullptr) << r.name;
		EXPECT_EQ(d->slot, r.slot) << r.name;
		EXPECT_STREQ(d->name, r.name);
		EXPECT_EQ(d->flags, r.flags) << r.name;
		EXPECT_EQ(d->transports, nullptr);
	}
	EXPECT_EQ(vfs_op_descs[56], nullptr);
	// Rename: four vnodes; its name offset is the source name's.
	const struct vop_desc *rn = &vop_rename_desc;
	// The vnode offsets of an operation end with -1, so the loop needs no count.
	std::vector<int> offs;
	for (int i = 0; rn->vp_offsets[i] != -1; i++)
		offs.push_back(rn->vp_offsets[i]);
	EXPECT_EQ(offs.size(), 4u);
	EXPECT_EQ(offs[0], (int)offsetof(vop_rename_args, a_fdvp));
	EXPECT_EQ(offs[3], (int)offsetof(vop_rename_args, a_tvp));
	EXPECT_EQ(rn->componentname_offset, (int)offsetof(vop_rename_args, a_fcnp));
	// VOP_BWRITE takes a buffer and no vnode, so its offset list is empty from the start. In the
	// single-offset fields, -1 likewise says that the operation has no such argument.
	EXPECT_EQ(vop_bwrite_desc.vp_offsets[0], -1);
	EXPECT_EQ(vop_read_desc.proc_offset, -1);
	EXPECT_EQ(vop_bmap_desc.vpp_offset, (int)offsetof(vop_bmap_args, a_vpp));
}

int g_marker_calls;
// The return values 77 and 78 tell the tests which entry of a vector was called.
int marker(void *) { g_marker_calls++; return 77; }
int other(void *) { return 78; }

TEST_F(Vfs, VectorsFromEntryLists)
{
	vop_t *vec = nullptr;
	const struct vnodeop_entry only_default[] = {{&vop_default_desc, marker}, {nullptr, nullptr}};
	const struct vnodeop_opv_desc d1 = {&vec, only_default};
	const struct vnodeop_opv_desc *const list1[] = {&d1, nullptr};
	// With a default entry alone, all 56 slots must be filled with it.
	vfs_opv_init(list1);
	for (int i = 0; i < 56; i++)
		EXPECT_EQ(vec[i], &marker) << i;
	// Kept because the next vfs_opv_init overwrites vec without freeing the old vector; it is
	// freed by hand below.
	vop_t *first = vec;

	// A later entry for a slot wins; unnamed slots fall back to vn_default_error.
	const struct vnodeop_entry some[] = {{&vop_default_desc, vn_default_error},
	    {&vop_read_desc, marker}, {&vop_read_desc, other}, {nullptr, nullptr}};
	const struct vnodeop_opv_desc d2 = {&vec, some};
	const struct vnodeop_opv_desc *const list2[] = {&d2, nullptr};
	vfs_opv_init(list2);
	EXPECT_NE(vec, first);	// a new vector every call
	struct vnode vn{};
	vn.v_op = vec;
	struct uio u{};
	// The read slot was named twice, and the second entry, which answers 78, is the one called.
	// Write and getattr were not named and give the default's error.
	EXPECT_EQ(VOP_READ(&vn, &u, 0, NOCRED), 78);
	EXPECT_EQ(VOP_WRITE(&vn, &u, 0, NOCRED), EOPNOTSUPP);
	EXPECT_EQ(VOP_GETATTR(&vn, nullptr, NOCRED, nullptr), EOPNOTSUPP);
	// Frees the vector and clears the pointer through the descriptor, so a stale vector cannot be
	// used by mistake.
	vfs_opv_free(list2);
	EXPECT_EQ(vec, nullptr);
	free(first, M_VNODE);

	const struct vnodeop_entry no_default[] = {{&vop_read_desc, marker}, {nullptr, nullptr}};
	const struct vnodeop_opv_desc d3 = {&vec, no_default};
	const struct vnodeop_opv_desc *const list3[] = {&d3, nullptr};
	try {
		vfs_opv_init(list3);
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &e) {
		EXPECT_STREQ(e.what(), "vfs_opv_init: operation vector without default routine.");
	}
}

TEST_F(Vfs, SecondAttachFailsAndKeepsTheVectors)
{
	// Live vnodes point straight at the vector through v_op, so a refused attach must fail before
	// it builds new ones.
	vop_t *before = testfs_vnodeop_p;
	EXPECT_EQ(vfs_attach(&testfs_vfsops), EEXIST);
	EXPECT_EQ(testfs_vnodeop_p, before);
	EXPECT_EQ(vfs_getopsbyname("testfs"), &testfs_vfsops);
}

TEST_F(Vfs, BwriteDispatchesThroughTheBuffersVnode)
{
	struct vnode vn{};
	const struct vnodeop_entry e[] = {{&vop_default_desc, vn_default_error},
	    {&vop_bwrite_desc, marker}, {nullptr, nullptr}};
	vop_t *vec;
	const struct vnodeop_opv_desc d = {&vec, e};
	const struct vnodeop_opv_desc *const list[] = {&d, nullptr};
	vfs_opv_init(list);
	vn.v_op = vec;
	struct buf b{};
	// The dispatcher has no vnode argument and finds the vector through the buffer's b_vp.
	b.b_vp = &vn;
	g_marker_calls = 0;
	EXPECT_EQ(VOP_BWRITE(&b), 77);
	EXPECT_EQ(g_marker_calls, 1);
	vfs_opv_free(list);
}

/* ---- Life cycle ---- */

/* An allocated vnode goes back unused and held, so only held vnodes stay available. */
void
park_held(struct vnode *vp)
{
	// A hold is added just when there is none, so a single holdrelel per vnode is enough to take
	// it off the hold list when the test ends.
	if (vp->v_holdcnt == 0)
		vholdl(vp);
	// The count is cleared directly and the vnode listed by hand, which leaves out the inactive
	// call that an ordinary last release would make.
	vp->v_usecount = 0;
	tailq_insert_tail(&vnode_hold_list, vp, &vnode::v_freelist);
}

TEST_F(Vfs, AllocationAlternatesWhenOnlyHeldVnodesRemain)
{
	struct mount *mp = mount_one();
	// The first four allocations reach this target, and parking them held leaves the free list
	// empty, the state the alternation needs.
	desiredvnodes = 4;
	for (int i = 0; i < 4; i++) {
		struct vnode *vp;
		ASSERT_EQ(getnewvnode(VT_UFS, mp, testfs_vnodeop_p, &vp), 0);
		park_held(vp);
	}
	ASSERT_TRUE(tailq_empty(&vnode_free_list));
	ASSERT_EQ(numvnodes, 4);

	// At the target with an empty free list: fresh and recycled alternate.
	std::vector<bool> fresh;
	for (int i = 0; i < 8; i++) {
		long before = numvnodes;
		struct vnode *vp;
		ASSERT_EQ(getnewvnode(VT_UFS, mp, testfs_vnodeop_p, &vp), 0);
		// An allocation was fresh if the total grew; a recycled vnode leaves the total as it was.
		fresh.push_back(numvnodes == before + 1);
		park_held(vp);
	}
	for (size_t i = 1; i < fresh.size(); i++)
		EXPECT_NE(fresh[i], fresh[i - 1]) << i;
	// Eight strictly alternating allocations hold four fresh ones, so the total goes from 4 to 8.
	EXPECT_EQ(numvnodes, 8);

	// Beyond twice the target every allocation recycles.
	desiredvnodes = 3;
	// Twice the target is now 6 and 8 vnodes exist, so the total must stay at 8 throughout.
	for (int i = 0; i < 4; i++) {
		struct vnode *vp;
		ASSERT_EQ(getnewvnode(VT_UFS, mp, testfs_vnodeop_p, &vp), 0);
		EXPECT_EQ(numvnodes, 8) << i;
		park_held(vp);
	}
	// Teardown frees them once their holds are gone.
	while (struct vnode *vp = tailq_first(&vnode_hold_list))
		holdrelel(vp);
}

TEST_F(Vfs, TableFullIsLoggedOnceAndGives23)
{
	desiredvnodes = 0;
	numvnodes = numvnodes;	// at or above the target: nothing fresh while lists have some
	struct vnode *vp;
	// Nothing free and nothing held: a fresh one is tried; make it impossible.
	// With an in-use vnode as the only candidate, allocation must fail.
	struct mount *mp = mount_one();
	ASSERT_EQ(getnewvnode(VT_UFS, mp, testfs_vnodeop_p, &vp), 0);	// fresh: lists empty
	struct vnode *busy = vp;
	// A vnode on the free list that is being cleaned cannot be taken.
	busy->v_usecount = 0;
	busy->v_flag |= VXLOCK;
	// The total is at or above the target of 0 and the free list is not empty, so no fresh vnode
	// is made; the only candidate is marked as being cleaned, so nothing can be recycled either.
	tailq_insert_tail(&vnode_free_list, busy, &vnode::v_freelist);
	vxhost::console_clear();
	// Starts non-null, so the check below proves that a failed allocation stores a null.
	struct vnode *got = reinterpret_cast<struct vnode *>(1);
	EXPECT_EQ(getnewvnode(VT_UFS, mp, testfs_vnodeop_p, &got), ENFILE);
	EXPECT_EQ(got, nullptr);
	const std::string &c = vxhost::console();
	std::string line = "vnode: table is full - increase kern.maxvnodes or NVNODE\n";
	EXPECT_EQ(c, line);
	// With the mark gone and the target restored, teardown can reclaim the vnode in the usual way.
	busy->v_flag &= ~VXLOCK;
	desiredvnodes = 778;
}

TEST_F(Vfs, VgetOnACleaningVnodeTakesNoReference)
{
	struct mount *mp = mount_one();
	struct vnode *vp = get(mp, root(mp));
	VOP_UNLOCK(vp, 0);
	vp->v_flag |= VXLOCK;
	int uses = vp->v_usecount;
	// A caller that may not wait is told EBUSY and leaves the count alone. Taking a reference here
	// would revive a vnode that is about to lose its identity.
	EXPECT_EQ(vget(vp, LK_REQ_EXCLUSIVE | LK_OPT_NOWAIT), EBUSY);
	EXPECT_EQ(vp->v_usecount, uses);
	// The script acts as an immediate wakeup and leaves VXLOCK set. The waiting vget still returns
	// ENOENT after one sleep: it does not try again, because the vnode it wanted is gone.
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return 0; });
	EXPECT_EQ(vget(vp, LK_REQ_EXCLUSIVE), ENOENT);
	EXPECT_EQ(vp->v_usecount, uses);
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "vget");
	EXPECT_EQ(vxhost::sleeps()[0].pri, PINOD | PNORELOCK);
	// The waiter leaves this mark so that whoever cleans the vnode knows to wake it.
	EXPECT_TRUE(vp->v_flag & VXWANT);
	vp->v_flag &= ~(VXLOCK | VXWANT);
	vrele(vp);
}

TEST_F(Vfs, HeldVnodeGoesToTheHoldListThenTheFreeList)
{
	struct mount *mp = mount_one();
	struct vnode *vp = get(mp, root(mp));
	vput(vp);
	EXPECT_TRUE(on_list(&vnode_free_list, vp));
	// The vnode is already unused, so taking a hold moves it between the lists at once, and
	// dropping the hold moves it back.
	vholdl(vp);
	EXPECT_TRUE(on_list(&vnode_hold_list, vp));
	EXPECT_FALSE(on_list(&vnode_free_list, vp));
	holdrelel(vp);
	EXPECT_TRUE(on_list(&vnode_free_list, vp));
	ASSERT_EQ(vget(vp, LK_REQ_EXCLUSIVE), 0);
	vholdl(vp);
	// Here the hold comes first, so the last release has to file the vnode on the hold list
	// directly.
	vput(vp);
	EXPECT_EQ(vp->v_usecount, 0);
	EXPECT_TRUE(on_list(&vnode_hold_list, vp));
	EXPECT_FALSE(on_list(&vnode_free_list, vp));
	holdrelel(vp);
	EXPECT_TRUE(on_list(&vnode_free_list, vp));
	EXPECT_FALSE(on_list(&vnode_hold_list, vp));
	// The hold count is already zero, and one release too many must panic rather than go negative.
	EXPECT_THROW(holdrelel(vp), vxhost::Panic);
}

TEST_F(Vfs, VrecycleOfAVnodeInUseChangesNothing)
{
	struct mount *mp = mount_one();
	struct vnode *vp = get(mp, root(mp));
	VOP_UNLOCK(vp, 0);
	vop_t *op = vp->v_op;
	// An answer of 0 says that nothing was recycled; the vector and the mount must be the same as
	// before.
	EXPECT_EQ(vrecycle(vp, nullptr, &g_proc), 0);
	EXPECT_EQ(vp->v_op, op);
	EXPECT_EQ(vp->v_mount, mp);
	vrele(vp);
}

TEST_F(Vfs, ReferencePanics)
{
	struct mount *mp = mount_one();
	struct vnode *vp = get(mp, root(mp));
	vref(vp);
	try {
		// A vnode can be given back while it has its single allocation reference. The vref above
		// made that two.
		ungetnewvnode(vp);
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &e) {
		EXPECT_STREQ(e.what(), "ungetnewvnode: busy vnode");
	}
	vrele(vp);
	// A mount that is going away takes no new vnodes, since one that joined late could be missed
	// by the flush.
	mp->mnt_iflag |= IMNT_UNMOUNT;
	struct vnode other{};
	other.v_tag = VT_UFS;
	EXPECT_THROW(insmntque(&other, mp), vxhost::Panic);
	other.v_tag = VT_VFS;	// a syncer vnode may still join
	insmntque(&other, mp);
	EXPECT_EQ(other.v_mount, mp);
	insmntque(&other, nullptr);
	mp->mnt_iflag &= ~IMNT_UNMOUNT;
	vput(vp);
	// The count dropped to zero just before. An unused vnode sits on a list and must be taken with
	// vget, which removes it from there; vref panics instead.
	EXPECT_THROW(vref(vp), vxhost::Panic);
	EXPECT_THROW(vput(nullptr), vxhost::Panic);
	EXPECT_THROW(vrele(nullptr), vxhost::Panic);
}

/* The model check: after every step the unused-list invariants and counts hold. */
TEST_F(Vfs, SeededSequenceKeepsTheListInvariants)
{
	struct mount *mp = mount_one();
	std::vector<vx::ino_t> inos;
	for (int i = 0; i < 12; i++) {
		char name[8];
		::snprintf(name, sizeof(name), "f%d", i);
		inos.push_back(testfs_make(mp, root(mp), name, VREG, 0644, NODEV));
	}
	// Twelve files share a target of eight vnodes, so lookups have to recycle while the model
	// still has references and holds.
	desiredvnodes = 8;
	// The fixed seed repeats the same sequence, so a failing step number can be reproduced.
	std::mt19937 rng(4040);
	std::vector<struct vnode *> refs;	// references the model holds (unlocked)
	std::vector<struct vnode *> holds;
	auto check = [&](int step) {
		long counted = 0;
		// Both list walks insert into the same set, so a vnode that is on both lists, or twice on
		// one, fails its insertion.
		std::set<struct vnode *> seen;
		for (struct vnode *v = tailq_first(&vnode_free_list); v; v = tailq_next(v, &vnode::v_freelist)) {
			EXPECT_EQ(v->v_usecount, 0) << step;
			EXPECT_LE(v->v_holdcnt, 0) << step;
			EXPECT_TRUE(seen.insert(v).second) << step;
		}
		for (struct vnode *v = tailq_first(&vnode_hold_list); v; v = tailq_next(v, &vnode::v_freelist)) {
			EXPECT_EQ(v->v_usecount, 0) << step;
			EXPECT_GT(v->v_holdcnt, 0) << step;
			EXPECT_TRUE(seen.insert(v).second) << step;
		}
		for (struct vnode *v = list_first(&mp->mnt_vnodelist); v; v = list_next(v, &vnode::v_mntvnodes)) {
			EXPECT_EQ(v->v_mount, mp) << step;
			counted++;
			bool listed = seen.count(v) != 0;
			// Checked in both directions: an unused vnode of the mount must be on a list, and one
			// in use must be on neither.
			EXPECT_EQ(v->v_usecount == 0, listed) << step;
		}
		long expect_refs = 0;
		for (struct vnode *v : refs)
			(void)v, expect_refs++;
		long uses = 0;
		for (struct vnode *v = list_first(&mp->mnt_vnodelist); v; v = list_next(v, &vnode::v_mntvnodes))
			uses += v->v_usecount;
		// The model keeps one entry per reference, duplicates included, so the sum of the use
		// counts must equal the size of its vector.
		EXPECT_EQ(uses, expect_refs) << step;
		// The total may be larger, because it also counts vnodes that belong to no mount.
		EXPECT_LE(counted, numvnodes) << step;
	};
	for (int step = 0; step < 400; step++) {
		int op = (int)(rng() % 6);
		// An empty model is sent here whatever the draw, which also keeps the modulo by
		// refs.size() in the other branches from dividing by zero.
		if (op == 0 || refs.empty()) {
			struct vnode *vp;
			ASSERT_EQ(testfs_vget(mp, inos[rng() % inos.size()], &vp), 0);
			VOP_UNLOCK(vp, 0);
			refs.push_back(vp);
		} else if (op == 1) {
			size_t k = rng() % refs.size();
			vrele(refs[k]);
			refs.erase(refs.begin() + (long)k);
		} else if (op == 2) {
			size_t k = rng() % refs.size();
			// A hold is taken on a referenced vnode but may outlive that reference, which is how
			// vnodes reach the hold list in this sequence.
			vholdl(refs[k]);
			holds.push_back(refs[k]);
		} else if (op == 3 && !holds.empty()) {
			size_t k = rng() % holds.size();
			holdrelel(holds[k]);
			holds.erase(holds.begin() + (long)k);
		} else if (op == 4) {
			// vgone of an unused, unheld vnode of the mount.
			for (struct vnode *v = list_first(&mp->mnt_vnodelist); v; v = list_next(v, &vnode::v_mntvnodes))
				if (v->v_usecount == 0 && v->v_holdcnt == 0) {
					// vgone takes the vnode off the mount's list, so its link cannot be followed
					// afterwards; the loop ends here.
					vgone(v);
					break;
				}
		} else if (op == 5 && step % 50 == 0) {
			// Holds and references are dropped first, so the flush has nothing left in use and
			// must empty the mount. A draw of 5 on other steps changes nothing and just repeats
			// the check.
			for (struct vnode *v : holds)
				holdrelel(v);
			holds.clear();
			for (struct vnode *v : refs)
				vrele(v);
			refs.clear();
			EXPECT_EQ(vflush(mp, nullptr, VFLUSH_FORCE), 0);
			EXPECT_TRUE(list_empty(&mp->mnt_vnodelist));
		}
		check(step);
	}
	for (struct vnode *v : holds)
		holdrelel(v);
	for (struct vnode *v : refs)
		vrele(v);
}

/* ---- Cleaning and dead vnodes ---- */

struct uio
kuio(char *buf, size_t len, enum uio_rw rw, struct iovec *iov)
{
	// The uio keeps a pointer to the caller's iovec, which therefore has to live as long as the
	// uio does. The length is used for both the vector and the residual count.
	iov->iov_base = buf;
	iov->iov_len = (uint32_t)len;
	struct uio u{};
	u.uio_iov = iov;
	u.uio_iovcnt = 1;
	u.uio_resid = (uint32_t)len;
	u.uio_space = UIO_SYSSPACE;
	u.uio_direction = rw;
	return u;
}

TEST_F(Vfs, ForcedFlushKeepsADeviceAndKillsAFile)
{
	struct mount *mp = mount_one();
	vx::ino_t dev = testfs_make(mp, root(mp), "tty0", VCHR, 0600, makedev(5, 1));
	vx::ino_t file = testfs_make(mp, root(mp), "file", VREG, 0644, NODEV);
	struct vnode *dvp = get(mp, dev);
	struct vnode *fvp = get(mp, file);
	VOP_UNLOCK(dvp, 0);
	VOP_UNLOCK(fvp, 0);
	// Both vnodes are referenced, so a plain flush refuses. The forced one goes ahead, and the
	// holders keep their references to what is left.
	EXPECT_EQ(vflush(mp, nullptr, 0), EBUSY);
	EXPECT_EQ(vflush(mp, nullptr, VFLUSH_FORCE), 0);

	EXPECT_EQ(dvp->v_mount, nullptr);
	// A device outlives the file system its node came from: it keeps its type and number and moves
	// to the device vector, so existing users can go on. A regular file has nothing behind it any
	// more and becomes dead.
	EXPECT_EQ(dvp->v_op, spec_vnodeop_p);
	EXPECT_EQ(dvp->v_type, VCHR);
	EXPECT_EQ(dvp->v_rdev, makedev(5, 1));

	EXPECT_EQ(fvp->v_op, dead_vnodeop_p);
	EXPECT_EQ(fvp->v_type, VBAD);
	EXPECT_EQ(fvp->v_tag, VT_NON);
	char b[8];
	struct iovec iov;
	struct uio u = kuio(b, sizeof(b), UIO_READ, &iov);
	EXPECT_EQ(VOP_READ(fvp, &u, 0, NOCRED), EIO);
	u = kuio(b, sizeof(b), UIO_WRITE, &iov);
	EXPECT_EQ(VOP_WRITE(fvp, &u, 0, NOCRED), EIO);
	EXPECT_EQ(VOP_OPEN(fvp, FREAD, NOCRED, nullptr), ENXIO);
	struct vattr va;
	EXPECT_EQ(VOP_GETATTR(fvp, &va, NOCRED, nullptr), EBADF);
	// The requested events come back as ready, so a poller does not hang on a dead vnode and goes
	// on to find out with its next call.
	EXPECT_EQ(VOP_POLL(fvp, 0x45, nullptr), 0x45);
	EXPECT_EQ(VOP_POLL(fvp, 0x1, nullptr), 0x1);
	struct buf bp{};
	// The error is reported in three places: the return value, the B_ERROR flag and a completion.
	// Without the completion, a waiter on the buffer would sleep on.
	EXPECT_EQ(VOP_STRATEGY(fvp, &bp), EIO);
	EXPECT_TRUE(bp.b_flags & B_ERROR);
	EXPECT_EQ(g_biodone, 1);
	// Starts as a real vnode, so the null check shows that a failed lookup clears its result.
	struct vnode *res = fvp;
	struct name_component cn{};
	EXPECT_EQ(VOP_LOOKUP(fvp, &res, &cn), ENOTDIR);
	EXPECT_EQ(res, nullptr);
	vrele(fvp);
	vrele(dvp);
}

TEST_F(Vfs, RevokedTerminalReadsEndOfFile)
{
	struct mount *mp = mount_one();
	vx::ino_t t = testfs_make(mp, root(mp), "ttyp0", VREG, 0600, NODEV);
	struct vnode *vp = get(mp, t);
	// The terminal mark is what turns a dead read from EIO into an end of file. Writing still
	// fails with EIO.
	vp->v_flag |= VISTTY;
	VOP_UNLOCK(vp, 0);
	EXPECT_EQ(VOP_REVOKE(vp, REVOKEALL), 0);
	EXPECT_EQ(vp->v_op, dead_vnodeop_p);
	char b[4];
	struct iovec iov;
	struct uio u = kuio(b, sizeof(b), UIO_READ, &iov);
	EXPECT_EQ(VOP_READ(vp, &u, 0, NOCRED), 0);
	u = kuio(b, sizeof(b), UIO_WRITE, &iov);
	EXPECT_EQ(VOP_WRITE(vp, &u, 0, NOCRED), EIO);
	vrele(vp);
	// A revoke that is not of all aliases is a caller's fault.
	struct vnode *live = get(mp, root(mp));
	// The flags lack REVOKEALL, which the operation insists on.
	EXPECT_THROW(VOP_REVOKE(live, 0), vxhost::Panic);
	vput(live);
}

TEST_F(Vfs, DeadReadAfterWaitingRetriesThroughTheCurrentVector)
{
	struct mount *mp = mount_one();
	vx::ino_t f = testfs_make(mp, root(mp), "f", VREG, 0644, NODEV);
	struct vnode *vp = get(mp, f);
	VOP_UNLOCK(vp, 0);
	// The vnode is on the dead vector but being cleaned again; after the wait it
	// belongs to the test file system and the read goes there.
	struct testfs_node *n = testfs_node_of(vp);
	::memcpy(n->tn_data, "abc", 3);
	// The data and size are set in the node directly, so the read has three bytes to find once it
	// reaches the file system.
	n->tn_size = 3;
	vop_t *own = vp->v_op;
	vp->v_op = dead_vnodeop_p;
	vp->v_flag |= VXLOCK;
	// The script plays the cleaner that finishes during the sleep: it clears the marks and
	// installs the old vector. The dead read must look at v_op again after waking, or it would
	// fail a vnode that is usable.
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *w, int) {
		EXPECT_EQ(chan, vp);
		EXPECT_STREQ(w, "deadchk");
		vp->v_flag &= ~(VXLOCK | VXWANT);
		vp->v_op = own;
		return 0;
	});
	char b[4] = {};
	struct iovec iov;
	struct uio u = kuio(b, 3, UIO_READ, &iov);
	EXPECT_EQ(VOP_READ(vp, &u, 0, NOCRED), 0);
	EXPECT_STREQ(b, "abc");
	vrele(vp);
}

TEST_F(Vfs, AnonymousBlockVnodeIsHandedToTheDeviceNode)
{
	struct mount *mp = mount_one();
	vx::dev_t d = makedev(3, 0);
	struct vnode *anon;
	// The anonymous vnode has no mount or file-system tag yet; the test's reference keeps it alive
	// until a device node claims it.
	ASSERT_EQ(bdevvp(d, &anon), 0);
	EXPECT_EQ(anon->v_tag, VT_NON);
	EXPECT_EQ(anon->v_type, VBLK);
	vx::ino_t dn = testfs_make(mp, root(mp), "wd0a", VBLK, 0600, d);
	struct vnode *vp = get(mp, dn);
	// A block device is to have one vnode, since its buffers hang off it. The lookup therefore
	// takes over the anonymous vnode and gives it the mount, the vector and the tag.
	EXPECT_EQ(vp, anon);
	EXPECT_EQ(vp->v_mount, mp);
	EXPECT_EQ(vp->v_op, testfs_specop_p);
	EXPECT_EQ(vp->v_tag, VT_UFS);
	// One reference came from bdevvp and one from get(), which is why both a vput and a vrele
	// follow.
	EXPECT_EQ(vp->v_usecount, 2);
	vput(vp);
	vrele(vp);
}

TEST_F(Vfs, CharacterAliasesAreMarkedAndCounted)
{
	struct mount *mp = mount_one();
	vx::dev_t d = makedev(4, 2);
	struct vnode *anon;
	ASSERT_EQ(cdevvp(d, &anon), 0);
	vx::ino_t dn = testfs_make(mp, root(mp), "tty2", VCHR, 0600, d);
	struct vnode *vp = get(mp, dn);
	// Unlike a block device, a character device keeps separate vnodes for one number, and both of
	// them carry the alias mark.
	EXPECT_NE(vp, anon);
	EXPECT_TRUE(vp->v_flag & VALIASED);
	EXPECT_TRUE(anon->v_flag & VALIASED);
	VOP_UNLOCK(vp, 0);
	// The count is summed over the aliases: one reference to vp plus one to anon.
	EXPECT_EQ(vcount(vp), 2);
	struct vnode *found;
	EXPECT_EQ(vfinddev(d, VCHR, &found), 1);
	// The number alone is not enough for a match; the vnode type has to agree too.
	EXPECT_EQ(vfinddev(d, VBLK, &found), 0);
	// A mount on the alias shows through the other.
	EXPECT_EQ(vfs_mountedon(vp), 0);
	// Set by hand on the other alias. The check has to search the aliases, since vp's own mount
	// point is empty.
	anon->v_specmountpoint = mp;
	EXPECT_EQ(vfs_mountedon(vp), EBUSY);
	anon->v_specmountpoint = nullptr;
	// Revoking the range eliminates both.
	vdevgone(4, 0, 3, VCHR);
	// The range 0 to 3 on major 4 takes in minor 2. Both aliases must be dead although they are
	// still referenced, and neither can be found by number any more.
	EXPECT_EQ(vp->v_op, dead_vnodeop_p);
	EXPECT_EQ(anon->v_op, dead_vnodeop_p);
	EXPECT_FALSE(vp->v_flag & VALIASED);
	EXPECT_EQ(vfinddev(d, VCHR, &found), 0);
	vrele(vp);
	vrele(anon);
}

TEST_F(Vfs, SpecHashBuckets)
{
	EXPECT_EQ(SPECHASH(0), 0u);
	// The hash is (n + n / 32) & 63: 32 gives 33; 0x301 is 769, and 769 + 24 = 793 gives 25; 63
	// gives 64, which wraps to 0.
	EXPECT_EQ(SPECHASH(32), 33u);
	EXPECT_EQ(SPECHASH(0x0301), (0x301u + 0x301u / 32) & 63);
	EXPECT_EQ(SPECHASH(63), (63u + 1) & 63);
}

/* ---- Mounts ---- */

TEST_F(Vfs, BusyOnAnUnmountingMount)
{
	struct mount *mp = mount_one();
	mp->mnt_iflag |= IMNT_UNMOUNT;
	EXPECT_EQ(vfs_busy(mp, LK_OPT_NOWAIT, nullptr), ENOENT);
	// The caller is now the one unmounting. With LK_OPT_RECURSEFAIL it gets EDEADLK, because
	// waiting would mean waiting for itself.
	mp->mnt_unmounter = &g_proc;
	EXPECT_EQ(vfs_busy(mp, LK_OPT_RECURSEFAIL, nullptr), EDEADLK);
	mp->mnt_unmounter = nullptr;
	// While it sleeps, the caller is counted in mnt_wcnt. The script marks the mount gone, so on
	// waking the caller must return ENOENT and take itself out of the count without touching the
	// mount further.
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *w, int) {
		EXPECT_EQ(chan, mp);
		EXPECT_STREQ(w, "vfs_busy");
		EXPECT_EQ(pri, PVFS);
		EXPECT_EQ(mp->mnt_wcnt, 1);
		mp->mnt_iflag |= IMNT_GONE;
		return 0;
	});
	EXPECT_EQ(vfs_busy(mp, 0, nullptr), ENOENT);
	EXPECT_EQ(mp->mnt_wcnt, 0);
	mp->mnt_iflag &= ~(IMNT_UNMOUNT | IMNT_GONE);
	EXPECT_EQ(vfs_busy(mp, 0, nullptr), 0);
	vfs_unbusy(mp);
}

TEST_F(Vfs, WriteGate)
{
	struct vnode lone{};
	struct mount *mp = nullptr;
	// A vnode without a mount passes the gate and answers a null mount, so there is no counter to
	// change.
	EXPECT_EQ(vn_begin_write(&lone, &mp, WG_WAIT), 0);
	EXPECT_EQ(mp, nullptr);

	mp = mount_one();
	struct mount *m = mp;
	m->mnt_iflag |= IMNT_SUSPEND;
	EXPECT_EQ(vn_begin_write(nullptr, &m, WG_NOWAIT), EWOULDBLOCK);
	EXPECT_EQ(mp->mnt_writeopcountupper, 0);
	// IMNT_SUSPEND stops upper sections but still admits lower ones, which the flushing of a
	// suspending file system may need. IMNT_SUSPENDLOW closes those as well.
	EXPECT_EQ(vn_begin_write(nullptr, &m, WG_LOWER), 0);
	EXPECT_EQ(mp->mnt_writeopcountlower, 1);
	vn_finished_write(mp, WG_LOWER);
	m->mnt_iflag |= IMNT_SUSPENDLOW;
	EXPECT_EQ(vn_begin_write(nullptr, &m, WG_LOWER), EWOULDBLOCK);
	m->mnt_iflag &= ~(IMNT_SUSPEND | IMNT_SUSPENDLOW);
	// WG_SLEEPONLY waits for the gate to open but enters no section, so the counter stays at zero
	// and no vn_finished_write is owed.
	EXPECT_EQ(vn_begin_write(nullptr, &m, WG_SLEEPONLY), 0);
	EXPECT_EQ(mp->mnt_writeopcountupper, 0);

	// Suspension drains the upper sections, syncs waiting, drains the lower ones.
	EXPECT_EQ(vn_begin_write(nullptr, &m, WG_WAIT), 0);
	EXPECT_EQ(vn_begin_write(nullptr, &m, WG_WAIT | WG_LOWER), 0);
	std::vector<std::string> order;
	// The sleep channel tells which counter the suspension waits for, and the script ends just
	// that section. Finishing the wrong one would leave the suspension waiting.
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *w, int) {
		order.push_back(w);
		if (chan == &mp->mnt_writeopcountupper)
			vn_finished_write(mp, 0);
		else if (chan == &mp->mnt_writeopcountlower)
			vn_finished_write(mp, WG_LOWER);
		return 0;
	});
	auto *tm = static_cast<struct testfs_mount *>(mp->mnt_data);
	EXPECT_EQ(vfs_write_suspend(mp, 0, 0), 0);
	// Two sleeps, one for each open section, and a single waiting sync between the two drains.
	EXPECT_EQ(order, (std::vector<std::string>{"suspwt", "suspwt"}));
	EXPECT_EQ(tm->tm_syncs[MNT_WAIT], 1);
	EXPECT_EQ(mp->mnt_iflag & (IMNT_SUSPEND | IMNT_SUSPENDLOW | IMNT_SUSPENDED),
	    IMNT_SUSPEND | IMNT_SUSPENDLOW | IMNT_SUSPENDED);
	// The mount is already suspended, and with -1 as the last argument a second suspension is
	// refused.
	EXPECT_EQ(vfs_write_suspend(mp, 0, -1), EWOULDBLOCK);
	vfs_write_resume(mp);
	EXPECT_EQ(mp->mnt_iflag & (IMNT_SUSPEND | IMNT_SUSPENDLOW | IMNT_SUSPENDED), 0);

	// A failing sync resumes.
	tm->tm_sync_error = EIO;
	// A suspension that cannot sync returns the error and opens the gate again; otherwise later
	// writers would be blocked with nobody to resume them.
	EXPECT_EQ(vfs_write_suspend(mp, 0, 0), EIO);
	EXPECT_EQ(mp->mnt_iflag & IMNT_SUSPEND, 0);
	tm->tm_sync_error = 0;
}

TEST_F(Vfs, TwoMountsOfOneTypeGetDistinctIds)
{
	struct mount *a = mount_one();
	struct mount *b = mount_one();
	// The first word tells the mounts apart, while the second comes from the type name and is the
	// same for both.
	EXPECT_NE(a->mnt_stat.f_fsidx.__fsid_val[0], b->mnt_stat.f_fsidx.__fsid_val[0]);
	EXPECT_EQ(a->mnt_stat.f_fsidx.__fsid_val[1], b->mnt_stat.f_fsidx.__fsid_val[1]);
	// makefstype of "testfs": h = (h << 2) ^ c over the bytes.
	long h = 0;
	// First steps: 't' is 116; then 116 << 2 = 464, and 464 ^ 'e' (101) = 437.
	for (const char *c = "testfs"; *c; c++)
		h = (h << 2) ^ *c;
	EXPECT_EQ(makefstype("testfs"), h);
	EXPECT_EQ(a->mnt_stat.f_fsidx.__fsid_val[1], (int32_t)h);
	EXPECT_EQ(vfs_getvfs(&b->mnt_stat.f_fsidx), b);
	EXPECT_EQ(testfs_vfsops.vfs_refcount, 2);
	// Two mounts still count on the type, so it cannot be detached. A type that was not attached
	// is a different error, ESRCH.
	EXPECT_EQ(vfs_detach(&testfs_vfsops), EBUSY);
	struct vfsops never{};
	never.vfs_name = "never";
	EXPECT_EQ(vfs_detach(&never), ESRCH);
}

TEST_F(Vfs, Vaccess)
{
	struct R { uint32_t uid, gid; vtype type; mode_t mode; mode_t acc; int want; };
	// The file belongs to user 10 and group 20. Access bits are 4 to read, 2 to write and 1 to
	// execute.
	const R rows[] = {
		{0, 0, VREG, 0644, 1, EACCES},		// root: no execute bit at all
		{0, 0, VREG, 0001, 1, 0},
		{0, 0, VDIR, 0000, 1, 0},
		{0, 0, VREG, 0000, 6, 0},
		{10, 20, VREG, 0466, 2, EACCES},	// owner lacks write; group/other have it
		{10, 20, VREG, 0600, 6, 0},
		{11, 20, VREG, 0640, 4, 0},		// group read
		{11, 20, VREG, 0604, 4, EACCES},	// group is consulted, not other
		{12, 21, VREG, 0604, 4, 0},		// other
		{12, 21, VREG, 0775, 2, EACCES},
	};
	// The first class that matches decides, with no fall-through. For mode 0466 the owner's digit
	// is 4, so user 10 may not write although the group and others may.
	for (const R &r : rows) {
		struct ucred c{};
		c.cr_uid = r.uid;
		c.cr_gid = r.gid;
		EXPECT_EQ(vaccess(r.type, r.mode, 10, 20, r.acc, &c), r.want)
		    << r.uid << " " << std::oct << r.mode << " " << r.acc;
	}
}

TEST_F(Vfs, Exports)
{
	struct mount *mp = mount_one();
	static struct netexport ne;
	::memset(&ne, 0, sizeof(ne));
	struct export_cred anon{};
	anon.cr_uid = 32767;
	struct export_args a{};
	a.ex_flags = MNT_EXPORTED;
	a.ex_anon = &anon;
	EXPECT_EQ(vfs_export(mp, &ne, &a), 0);
	EXPECT_TRUE(mp->mnt_flag & MNT_DEFEXPORTED);
	// Without an address the call sets the one default entry, which cannot be set twice.
	EXPECT_EQ(vfs_export(mp, &ne, &a), EPERM);
	EXPECT_EQ(vfs_export_lookup(mp, &ne, nullptr), &ne.ne_defexported);

	uint8_t *sin = static_cast<uint8_t *>(vxhost::user_low(32));
	// Builds an address in user memory with one thing wrong per case. Byte 0 is the length, byte 1
	// the family, byte 3 the low byte of the port, and byte 12 falls in the padding that must be
	// zero.
	auto addr_case = [&](uint8_t len, uint8_t fam, uint8_t port, uint8_t pad, int alen) {
		::memset(sin, 0, 32);
		sin[0] = len;
		sin[1] = fam;
		sin[3] = port;
		sin[12] = pad;
		struct export_args e = a;
		e.ex_addr = reinterpret_cast<const struct sockaddr *>(sin);
		e.ex_addrlen = alen;
		return vfs_export(mp, &ne, &e);
	};
	EXPECT_EQ(addr_case(15, 2, 0, 0, 15), EINVAL);	// IPv4 length
	EXPECT_EQ(addr_case(16, 2, 1, 0, 16), EINVAL);	// port
	EXPECT_EQ(addr_case(16, 2, 0, 1, 16), EINVAL);	// padding
	EXPECT_EQ(addr_case(16, 7, 0, 0, 16), EINVAL);	// family
	// This address passes the checks, so the failure comes later, when the family turns out to
	// have no routine to make its tree.
	EXPECT_EQ(addr_case(16, 2, 0, 0, 16), ENOBUFS);	// the inet domain attaches no tree
	EXPECT_EQ(addr_case(16, 2, 0, 0, 225), EINVAL);
	anon.cr_ngroups = -1;	// a bad anonymous credential is refused before the tree
	EXPECT_EQ(addr_case(16, 2, 0, 0, 16), EINVAL);
	anon.cr_ngroups = 0;

	a.ex_flags = MNT_DELEXPORT;
	EXPECT_EQ(vfs_export(mp, &ne, &a), 0);
	// Deleting the exports clears both flags and the default entry, so the lookup that worked
	// before answers null.
	EXPECT_FALSE(mp->mnt_flag & (MNT_EXPORTED | MNT_DEFEXPORTED));
	EXPECT_EQ(vfs_export_lookup(mp, &ne, nullptr), nullptr);
}

/* Address entries in the family's radix tree: the most specific covering entry answers. */
TEST_F(Vfs, ExportsOnTheTree)
{
	struct mount *mp = mount_one();
	static struct netexport ne;
	::memset(&ne, 0, sizeof(ne));
	rn_init();
	// Gives the family a routine for making its tree. The domain is shared by the whole program,
	// so the pointer is cleared again at the end; the other export test needs it null.
	g_inet_no_tree.dom_rtattach = rn_inithead;
	uint8_t *u = static_cast<uint8_t *>(vxhost::user_low(64));
	auto inet = [](uint8_t *p, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
		::memset(p, 0, 16);
		p[0] = 16;
		p[1] = 2;
		p[4] = a;
		p[5] = b;
		p[6] = c;
		p[7] = d;
	};
	// Adds the network 10.b.0.0 with mask 255.mb.0.0 and a uid for its anonymous credential.
	// Address and mask lie 16 bytes apart in user memory and are rewritten by each call.
	auto add = [&](uint8_t b, uint8_t mb, uid_t uid) {
		struct export_cred anon{};
		anon.cr_uid = uid;
		struct export_args e{};
		e.ex_flags = MNT_EXPORTED;
		e.ex_anon = &anon;
		inet(u, 10, b, 0, 0);
		inet(u + 16, 255, mb, 0, 0);
		e.ex_addr = reinterpret_cast<const struct sockaddr *>(u);
		e.ex_addrlen = 16;
		e.ex_mask = reinterpret_cast<const struct sockaddr *>(u + 16);
		e.ex_masklen = 16;
		return vfs_export(mp, &ne, &e);
	};
	// Looks up the host a.b.2.3 and answers the uid of the entry that covers it, or -1 if none
	// does, so results can be compared as plain numbers.
	auto who = [&](uint8_t a, uint8_t b) -> long {
		uint8_t k[16];
		inet(k, a, b, 2, 3);
		struct netcred *np =
		    vfs_export_lookup(mp, &ne, reinterpret_cast<const struct sockaddr *>(k));
		return np == nullptr ? -1 : (long)np->netc_anon.cr_uid;
	};
	EXPECT_EQ(add(0, 0, 1), 0);	/* 10/8 */
	EXPECT_EQ(add(1, 255, 2), 0);	/* 10.1/16 */
	EXPECT_EQ(add(1, 255, 2), 0);	/* the same request again */
	EXPECT_EQ(add(1, 255, 3), EPERM);	/* the same key, another credential */
	EXPECT_EQ(who(10, 1), 2);
	EXPECT_EQ(who(10, 2), 1);
	EXPECT_EQ(who(11, 1), -1);
	struct export_args del{};
	del.ex_flags = MNT_DELEXPORT;
	EXPECT_EQ(vfs_export(mp, &ne, &del), 0);
	// The delete drops the whole tree of family 2, not just its entries.
	EXPECT_EQ(ne.ne_rtable[2], nullptr);
	EXPECT_EQ(who(10, 1), -1);
	g_inet_no_tree.dom_rtattach = nullptr;
}

/* ---- The root mount ---- */

struct device g_dev;

TEST_F(Vfs, MountrootChoices)
{
	root_device = nullptr;
	EXPECT_THROW(vfs_mountroot(), vxhost::Panic);

	::strcpy(g_dev.dv_xname, "lpt0");
	// A device that is neither a disk nor a network interface is named on the console and refused
	// with ENODEV.
	g_dev.dv_class = DV_DULL;
	root_device = &g_dev;
	vxhost::console_clear();
	EXPECT_EQ(vfs_mountroot(), ENODEV);
	EXPECT_EQ(vxhost::console(), "lpt0: inappropriate for root file system\n");

	::strcpy(g_dev.dv_xname, "ne0");
	g_dev.dv_class = DV_IFNET;
	// A network interface has no device number, so a root device of that class together with a set
	// rootdev is a contradiction and panics.
	rootdev = makedev(1, 2);
	EXPECT_THROW(vfs_mountroot(), vxhost::Panic);
	rootdev = NODEV;

	// With no routine chosen, the attached file systems are tried. The one here fails, and the
	// result is EFTYPE, not that file system's own error.
	mountroot = nullptr;
	testfs_mountroot_error = EINVAL;
	vxhost::console_clear();
	EXPECT_EQ(vfs_mountroot(), EFTYPE);
	EXPECT_EQ(vxhost::console(), "no file system for ne0\n");

	testfs_mountroot_error = 0;
	vxhost::console_clear();
	EXPECT_EQ(vfs_mountroot(), 0);
	EXPECT_EQ(vxhost::console(), "root file system type: testfs\n");
	// Success has to leave the root mount on the list under the name "/", which is also where
	// TearDown finds it.
	struct mount *mp = tailq_first(&mountlist);
	ASSERT_NE(mp, nullptr);
	EXPECT_STREQ(mp->mnt_stat.f_fstypename, "testfs");
	EXPECT_STREQ(mp->mnt_stat.f_mntonname, "/");
	root_device = nullptr;
}

TEST_F(Vfs, RootMountAllocation)
{
	struct mount *mp;
	EXPECT_EQ(vfs_rootmountalloc("nosuchfs", "x", &mp), ENODEV);
	std::string longname(120, 'd');
	ASSERT_EQ(vfs_rootmountalloc("testfs", longname.c_str(), &mp), 0);
	// The name of 120 characters is cut to 88 and still terminated, so an overlong device name
	// cannot run past its field.
	EXPECT_EQ(::strlen(mp->mnt_stat.f_mntfromname), 88u);
	EXPECT_EQ(mp->mnt_flag, MNT_RDONLY);
	EXPECT_EQ(mp->mnt_leaf, mp);
	EXPECT_EQ(testfs_vfsops.vfs_refcount, 1);
	// This mount is not on the mount list, so TearDown cannot undo it. The busy state, the type's
	// reference and the memory are given back by hand; a reference left over would fail the
	// detach.
	vfs_unbusy(mp);
	testfs_vfsops.vfs_refcount--;
	free(mp, M_MOUNT);
}

TEST_F(Vfs, RootmountListsForRootSelection)
{
	// The routine and the name must map to each other both ways. A type that is not attached is
	// not found.
	mountroot_t fn = nullptr;
	EXPECT_TRUE(vfs_rootmount_lookup("testfs", &fn));
	EXPECT_EQ(fn, testfs_vfsops.vfs_mountroot);
	EXPECT_STREQ(vfs_rootmount_name(fn), "testfs");
	EXPECT_FALSE(vfs_rootmount_lookup("ffs", &fn));
}

/* ---- Print ---- */

TEST_F(Vfs, VprintGoldenLines)
{
	struct mount *mp = mount_one();
	struct vnode *vp = get(mp, root(mp));
	vxhost::console_clear();
	vprint("lbl", vp);
	// The second line comes from the file system's own print operation. The bare vnode below has
	// no vector and prints just the first line.
	EXPECT_EQ(vxhost::console(),
	    "lbl: tag VT_UFS(1) type VDIR(2), usecount 1, writecount 0, refcount 0, flags (ROOT)\n"
	    "\ttestfs ino 2\n");
	vput(vp);
	struct vnode bare{};
	// Two flags at once show that they are joined by a comma.
	bare.v_flag = VXLOCK | VALIASED;
	vxhost::console_clear();
	vprint(nullptr, &bare);
	EXPECT_EQ(vxhost::console(),
	    "tag UNKNOWN(0) type UNKNOWN(0), usecount 0, writecount 0, refcount 0, flags "
	    "(XLOCK,ALIASED)\n");
}

/* ---- Generic operations ---- */

TEST_F(Vfs, GenericRows)
{
	struct vnode vn{};
	vop_seek_args s{&vop_seek_desc, &vn, 0, -1, NOCRED};
	EXPECT_EQ(genfs_seek(&s), EINVAL);
	s.a_newoff = 0;
	EXPECT_EQ(genfs_seek(&s), 0);
	vop_fcntl_args f{&vop_fcntl_desc, &vn, 4, nullptr, 0, NOCRED, nullptr};
	EXPECT_EQ(genfs_fcntl(&f), 0);
	f.a_command = 3;
	EXPECT_EQ(genfs_fcntl(&f), EOPNOTSUPP);
	vop_poll_args p{&vop_poll_desc, &vn, 0xff, nullptr};
	// Of the requested 0xff, the bits in 0x45 come back: the generic poll treats those as ready
	// and ignores the rest.
	EXPECT_EQ(genfs_poll(&p), 0x45);
	EXPECT_EQ(genfs_enoioctl(nullptr), EPASSTHROUGH);
	EXPECT_EQ(genfs_ebadf(nullptr), EBADF);
	EXPECT_EQ(genfs_einval(nullptr), EINVAL);
	EXPECT_THROW(genfs_badop(nullptr), vxhost::Panic);
	struct knote kn{};
	kn.kn_kevent.filter = EVFILT_WRITE;
	vop_kqfilter_args k{&vop_kqfilter_desc, &vn, &kn};
	// An unsupported filter answers 1 and must not put the knote on the vnode's list.
	EXPECT_EQ(genfs_kqfilter(&k), 1);
	EXPECT_EQ(vn.v_klist, nullptr);
	kn.kn_kevent.filter = EVFILT_READ;
	EXPECT_EQ(genfs_kqfilter(&k), 0);
	EXPECT_EQ(vn.v_klist, &kn);
	EXPECT_EQ(kn.kn_filtops, &genfs_read_filtops);
	// Detaching goes through the knote's own table and empties the list, which would otherwise
	// point at a local variable.
	kn.kn_filtops->f_detach(&kn);
	EXPECT_EQ(vn.v_klist, nullptr);
}

TEST_F(Vfs, GenericSizeRoundsToTheBlock)
{
	struct mount *mp = mount_one();	// 512-byte blocks
	struct vnode *vp = get(mp, root(mp));
	off_t eob = 0;
	// 1000 rounds up to two blocks of 512, which is 1024. An exact multiple and zero stay as they
	// are.
	genfs_size(vp, 1000, &eob, GOP_SIZE_READ);
	EXPECT_EQ(eob, 1024);
	genfs_size(vp, 1024, &eob, 0);
	EXPECT_EQ(eob, 1024);
	genfs_size(vp, 0, &eob, 0);
	EXPECT_EQ(eob, 0);
	vput(vp);
}

TEST_F(Vfs, EopnotsuppPutsATwiceNamedVnodeOnceAndReleasesItOnce)
{
	struct mount *mp = mount_one();
	struct vnode *dvp = get(mp, root(mp));
	vref(dvp);	// the directory also named as the vnode: two references, one lock
	EXPECT_EQ(dvp->v_usecount, 2);
	vop_remove_args a{&vop_remove_desc, dvp, dvp, nullptr};
	// The routine gives back the vnodes its descriptor names. Both arguments are one vnode with
	// one lock, so it may be unlocked once, yet both references must go.
	EXPECT_EQ(genfs_eopnotsupp(&a), EOPNOTSUPP);
	EXPECT_EQ(dvp->v_usecount, 0);
	EXPECT_EQ(VOP_ISLOCKED(dvp), 0);
}

TEST_F(Vfs, FsyncWithTheCacheFlagAndNoBlockMap)
{
	struct mount *mp = mount_one();
	struct vnode *vp = get(mp, root(mp));
	vop_fsync_args a{&vop_fsync_desc, vp, NOCRED, FSYNC_DATAONLY | FSYNC_CACHE, 0, 0, &g_proc};
	// Flushing a disk's cache needs the device below the file, which is found through the block
	// map. There is none here, so the call fails instead of claiming success.
	EXPECT_EQ(genfs_fsync(&a), ENXIO);
	vput(vp);
}

/* ---- Buffer lists ---- */

TEST_F(Vfs, BufferListRows)
{
	struct mount *mp = mount_one();
	struct vnode *vp = get(mp, root(mp));
	struct buf b{};
	// NOLIST marks a buffer as being on no list; a zeroed link would not say that.
	b.b_vnbufs.le_prev = NOLIST;
	bgetvp(vp, &b);
	// An attached buffer holds its vnode, so the vnode cannot go to the free list while buffers
	// still point to it.
	EXPECT_EQ(vp->v_holdcnt, 1);
	EXPECT_EQ(b.b_dev, NODEV);
	EXPECT_EQ(list_first(&vp->v_cleanblkhd), &b);
	EXPECT_THROW(bgetvp(vp, &b), vxhost::Panic);
	vp->v_numoutput = 1;
	vp->v_flag |= VBWAIT;
	// The count drops from 1 to 0, which is when the waiters are woken and the wait mark is
	// cleared. The sleep channel is the counter's address.
	vwakeup(&b);
	EXPECT_EQ(vp->v_numoutput, 0);
	EXPECT_FALSE(vp->v_flag & VBWAIT);
	ASSERT_EQ(vxhost::wakeups().size(), 1u);
	EXPECT_EQ(vxhost::wakeups()[0], &vp->v_numoutput);
	EXPECT_THROW(vwakeup(&b), vxhost::Panic);
	// The panicking call had already been one completion too many, so the counter is put back
	// before the vnode is used further.
	vp->v_numoutput = 0;
	brelvp(&b);
	EXPECT_EQ(b.b_vp, nullptr);
	EXPECT_EQ(vp->v_holdcnt, 0);
	EXPECT_TRUE(list_empty(&vp->v_cleanblkhd));
	EXPECT_THROW(brelvp(&b), vxhost::Panic);
	vput(vp);
}

TEST_F(Vfs, AttrNullAndNoexec)
{
	struct vattr va;
	::memset(&va, 0x11, sizeof(va));
	// The structure was filled with 0x11 bytes, so a field that is still at that pattern was not
	// touched. That is the case for va_filerev, which callers must therefore set themselves if
	// they need it.
	vattr_null(&va);
	EXPECT_EQ(va.va_type, VNON);
	EXPECT_EQ(va.va_vaflags, 0u);
	EXPECT_EQ(va.va_mode, 0xffffffffu);
	EXPECT_EQ(va.va_size, ~uint64_t(0));
	EXPECT_EQ(va.va_filerev, 0x1111111111111111ull);
	struct mount *mp = mount_one();
	struct vnode *vp = get(mp, root(mp));
	EXPECT_FALSE(vn_noexec_mount(vp));
	mp->mnt_flag |= MNT_NOEXEC;
	EXPECT_TRUE(vn_noexec_mount(vp));
	mp->mnt_flag &= ~MNT_NOEXEC;
	vput(vp);
}

} // namespace

namespace {

/* ---- The test file system's own contract ---- */

struct name_component
component(const char *name, uint32_t op, uint32_t flags)
{
	// The name is borrowed, not copied, so it must stay valid while the component is in use.
	struct name_component cn{};
	cn.nameiop = op;
	cn.flags = flags;
	cn.name_ptr = name;
	cn.name_len = (int)::strlen(name);
	cn.cred = &g_cred;
	return cn;
}

TEST_F(Vfs, TestfsLookupContract)
{
	struct mount *mp = mount_one();
	struct vnode *dvp = get(mp, root(mp));
	struct vattr va;
	vattr_null(&va);
	va.va_type = VREG;
	va.va_mode = 0644;

	// An absent last component of a create: -2, the directory kept locked on request.
	struct name_component cn = component("a", CREATE, LOCK_PARENT | IS_LAST);
	struct vnode *vp = reinterpret_cast<struct vnode *>(1);
	// EJUSTRETURN means that the name is free and may be created. The result is null and the
	// directory stays locked for the create that follows.
	EXPECT_EQ(VOP_LOOKUP(dvp, &vp, &cn), EJUSTRETURN);
	EXPECT_EQ(vp, nullptr);
	EXPECT_FALSE(cn.flags & PARENT_UNLOCKED);
	EXPECT_NE(VOP_ISLOCKED(dvp), 0);
	// VOP_CREATE gives up both the lock and a reference of the directory. This extra one keeps dvp
	// valid for the rest of the test.
	vref(dvp);
	ASSERT_EQ(VOP_CREATE(dvp, &vp, &cn, &va), 0);	// puts the directory
	EXPECT_EQ(VOP_ISLOCKED(dvp), 0);
	EXPECT_EQ(dvp->v_usecount, 1);
	vput(vp);

	// Found, not keeping the parent: the result locked, the parent unlocked and marked.
	(void)vn_lock(dvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	cn = component("a", LOOKUP, IS_LAST);
	// Without LOCK_PARENT the lock moves from the directory to the result. PARENT_UNLOCKED tells
	// the caller not to unlock the directory again.
	ASSERT_EQ(VOP_LOOKUP(dvp, &vp, &cn), 0);
	EXPECT_TRUE(cn.flags & PARENT_UNLOCKED);
	EXPECT_EQ(VOP_ISLOCKED(dvp), 0);
	EXPECT_NE(VOP_ISLOCKED(vp), 0);
	vput(vp);

	// Absent on a lookup: 2. "." is the directory with one more reference.
	(void)vn_lock(dvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	cn = component("zz", LOOKUP, IS_LAST);
	// The failed lookup leaves the directory locked, so the lookup of "." needs no new vn_lock.
	EXPECT_EQ(VOP_LOOKUP(dvp, &vp, &cn), ENOENT);
	cn = component(".", LOOKUP, IS_LAST);
	ASSERT_EQ(VOP_LOOKUP(dvp, &vp, &cn), 0);
	EXPECT_EQ(vp, dvp);
	EXPECT_EQ(dvp->v_usecount, 2);
	// Drops the extra reference but keeps the lock, which belongs to dvp as well and is needed by
	// the whiteout calls below.
	vrele(vp);

	// A whiteout hides a name and shows in the directory's records.
	cn = component("w", CREATE, IS_LAST);
	EXPECT_EQ(VOP_WHITEOUT(dvp, &cn, CREATE), 0);
	cn = component("w", LOOKUP, IS_LAST);
	EXPECT_EQ(VOP_LOOKUP(dvp, &vp, &cn), ENOENT);
	EXPECT_TRUE(cn.flags & IS_WHITEOUT);
	EXPECT_FALSE(cn.flags & PARENT_UNLOCKED);	// an error leaves the directory locked
	EXPECT_NE(VOP_ISLOCKED(dvp), 0);

	char buf[256] = {};
	struct iovec iov;
	struct uio u = kuio(buf, sizeof(buf), UIO_READ, &iov);
	int eof = 0;
	ASSERT_EQ(VOP_READDIR(dvp, &u, NOCRED, &eof, nullptr, nullptr), 0);
	EXPECT_EQ(eof, 1);
	// ".", "..", "a", "w": 12 bytes each; "a" a regular file (8), "w" a whiteout (14).
	EXPECT_EQ(sizeof(buf) - u.uio_resid, 48u);
	// In a record, byte 4 is its length, byte 6 the type and the name starts at byte 8. The third
	// record therefore starts at 24 and the fourth at 36.
	EXPECT_EQ(buf[4], 12);
	EXPECT_EQ(buf[24 + 6], 8);
	EXPECT_EQ(buf[24 + 8], 'a');
	EXPECT_EQ(buf[36 + 6], 14);
	EXPECT_EQ(buf[36 + 8], 'w');
	cn = component("w", DELETE, IS_LAST);
	// Taken away again by the same operation with DELETE; the directory stays locked until the
	// vput.
	EXPECT_EQ(VOP_WHITEOUT(dvp, &cn, DELETE), 0);
	vput(dvp);
}

TEST_F(Vfs, TestfsFilesLinksHandlesAndSync)
{
	struct mount *mp = mount_one();
	vx::ino_t f = testfs_make(mp, root(mp), "f", VREG, 0644, NODEV);
	struct vnode *vp = get(mp, f);
	char data[] = "hello";
	struct iovec iov;
	struct uio u = kuio(data, 5, UIO_WRITE, &iov);
	ASSERT_EQ(VOP_WRITE(vp, &u, 0, NOCRED), 0);
	// The write must move the vnode's size along with the node's, as both are read by different
	// callers.
	EXPECT_EQ(vp->v_size, 5u);
	struct vattr va;
	ASSERT_EQ(VOP_GETATTR(vp, &va, NOCRED, nullptr), 0);
	EXPECT_EQ(va.va_size, 5u);
	EXPECT_EQ(va.va_type, VREG);
	EXPECT_EQ(va.va_fsid, mp->mnt_stat.f_fsidx.__fsid_val[0]);

	struct fid fh{};
	ASSERT_EQ(testfs_vfsops.vfs_vptofh(vp, &fh), 0);
	vput(vp);
	struct vnode *again;
	ASSERT_EQ(testfs_vfsops.vfs_fhtovp(mp, &fh, &again), 0);
	// The vput left the vnode unused but still cached, so resolving the handle finds the same
	// vnode and does not make another.
	EXPECT_EQ(again, vp);
	vput(again);

	struct vnode *dvp = get(mp, root(mp));
	struct name_component cn = component("l", CREATE, IS_LAST);
	vattr_null(&va);
	struct vnode *lvp;
	char target[] = "f";
	// Like a create, this gives up the directory's lock and reference, so there is no vput of dvp
	// here.
	ASSERT_EQ(VOP_SYMLINK(dvp, &lvp, &cn, &va, target), 0);
	char got[8] = {};
	u = kuio(got, sizeof(got), UIO_READ, &iov);
	ASSERT_EQ(VOP_READLINK(lvp, &u, NOCRED), 0);
	EXPECT_STREQ(got, "f");
	vput(lvp);

	struct statvfs sv{};
	ASSERT_EQ(testfs_vfsops.vfs_statvfs(mp, &sv, nullptr), 0);
	EXPECT_STREQ(sv.f_fstypename, "testfs");
	EXPECT_EQ(sv.f_fsidx.__fsid_val[0], mp->mnt_stat.f_fsidx.__fsid_val[0]);
	auto *tm = static_cast<struct testfs_mount *>(mp->mnt_data);
	EXPECT_EQ(testfs_vfsops.vfs_sync(mp, MNT_LAZY, NOCRED, nullptr), 0);
	// The file system counts its syncs by wait mode, so a lazy sync must not show up as a waiting
	// one.
	EXPECT_EQ(tm->tm_syncs[MNT_LAZY], 1);
	EXPECT_EQ(tm->tm_syncs[MNT_WAIT], 0);
}

TEST_F(Vfs, NameTables)
{
	// The tables are indexed by the enum values, so a tag added in the middle would shift the
	// names. The null at index 8 is a gap that users of the table have to expect.
	EXPECT_STREQ(vnode_tags[VT_VFS], "VT_VFS");
	EXPECT_EQ((int)VT_VFS, 21);
	EXPECT_STREQ(vnode_tags[24], "VT_PTYFS");
	EXPECT_STREQ(vnode_types[VBAD], "VBAD");
	EXPECT_STREQ(mountcompatnames[5], "cd9660");
	EXPECT_EQ(mountcompatnames[8], nullptr);
}

std::string g_pr;
void
pr(const char *fmt, ...)
{
	// The text of one call is cut at 511 characters, and the calls are joined in g_pr.
	char b[512];
	va_list ap;
	va_start(ap, fmt);
	::vsnprintf(b, sizeof(b), fmt, ap);
	va_end(ap);
	g_pr += b;
}

TEST_F(Vfs, MountPrintGoldenLines)
{
	struct mount *mp = mount_one();
	g_pr.clear();
	vfs_mount_print(mp, 0, pr);
	std::vector<std::string> lines;
	size_t at = 0;
	while (at < g_pr.size()) {
		size_t nl = g_pr.find('\n', at);
		lines.push_back(g_pr.substr(at, nl - at));
		at = nl + 1;
	}
	ASSERT_GE(lines.size(), 10u);
	EXPECT_EQ(lines[0].rfind("vnodecovered = ", 0), 0u);
	EXPECT_NE(lines[0].find(" syncer = "), std::string::npos);
	EXPECT_EQ(lines[1], "fs_bshift 9 dev_bshift = 9");
	EXPECT_EQ(lines[2], "flag = 1000<LOCAL>");
	EXPECT_EQ(lines[3], "iflag = 0");
	EXPECT_EQ(lines[4], " not locked");
	EXPECT_EQ(lines[5], "wcnt = 0, writeopcountupper = 0, writeopcountlower = 0");
	EXPECT_EQ(lines[6], "statvfs cache:");
	// These three lines are searched for as whole lines at any position, unlike the first seven,
	// whose order is fixed.
	bool fsidx = false, type = false, on = false;
	char want[64];
	::snprintf(want, sizeof(want), "\tf_fsidx = { 0x%x, 0x%x }",
	    (unsigned)mp->mnt_stat.f_fsidx.__fsid_val[0], (unsigned)mp->mnt_stat.f_fsidx.__fsid_val[1]);
	for (const std::string &l : lines) {
		fsidx |= l == want;
		type |= l == "\tfstypename = testfs";
		on |= l == "\tmntonname = /";
	}
	EXPECT_TRUE(fsidx);
	EXPECT_TRUE(type);
	EXPECT_TRUE(on);
	EXPECT_EQ(lines.back(), "locked vnodes =");
}

TEST_F(Vfs, VnodeFilters)
{
	struct vnode vn{};
	vn.v_size = 10;
	struct file fp{};
	fp.f_offset = 10;
	struct knote kn{};
	kn.kn_kevent.filter = EVFILT_READ;
	kn.kn_fp = &fp;
	vop_kqfilter_args k{&vop_kqfilter_desc, &vn, &kn};
	ASSERT_EQ(genfs_kqfilter(&k), 0);
	// The filter reports the bytes between the file offset and the vnode's size: 10 - 10 leaves
	// nothing, and 12 - 10 makes it active with data 2.
	EXPECT_EQ(kn.kn_filtops->f_event(&kn, 0), 0);	// at the end: nothing to read
	vn.v_size = 12;
	EXPECT_EQ(kn.kn_filtops->f_event(&kn, 0), 1);
	EXPECT_EQ(kn.kn_kevent.data, 2);
	// A revoke makes the event fire once more, marked as end of file, whatever data is left.
	EXPECT_EQ(kn.kn_filtops->f_event(&kn, NOTE_REVOKE), 1);
	EXPECT_EQ(kn.kn_kevent.flags, KEV_EOF | KEV_ONESHOT);
	kn.kn_filtops->f_detach(&kn);

	struct knote kv{};
	kv.kn_kevent.filter = EVFILT_VNODE;
	// A hint of 0x4 is not in this mask, so it neither fires nor is recorded, while 0x2 does both.
	// A revoke fires even though the mask does not ask for it.
	kv.kn_wantflags = 0x2;	// asked for writes only
	k.a_kn = &kv;
	ASSERT_EQ(genfs_kqfilter(&k), 0);
	EXPECT_EQ(kv.kn_filtops, &genfs_vnode_filtops);
	EXPECT_EQ(kv.kn_filtops->f_event(&kv, 0x4), 0);
	EXPECT_EQ(kv.kn_kevent.fflags, 0u);
	EXPECT_EQ(kv.kn_filtops->f_event(&kv, 0x2), 1);
	EXPECT_EQ(kv.kn_kevent.fflags, 0x2u);
	EXPECT_EQ(kv.kn_filtops->f_event(&kv, NOTE_REVOKE), 1);
	EXPECT_TRUE(kv.kn_kevent.flags & KEV_EOF);
	kv.kn_filtops->f_detach(&kv);
	EXPECT_EQ(vn.v_klist, nullptr);
}

TEST_F(Vfs, ShortMemoryRetriesOnTheOneSecondTick)
{
	struct mount *mp = mount_one();
	// With nothing to recycle, the allocation below must go to the pool.
	ASSERT_TRUE(tailq_empty(&vnode_free_list));
	ASSERT_TRUE(tailq_empty(&vnode_hold_list));
	// Fill what the pool already has, then let no new pool page come.
	std::vector<struct vnode *> vps;
	// The limit equals the pages in use now, so the pool can hand out what it has but cannot grow.
	// The loop then takes items until it gets a null.
	vxhost::set_poolpage_limit((long)vxhost::poolpages_out());
	for (;;) {
		void *v = pool_get(&vnode_pool, PR_NOSLEEP);
		if (v == nullptr)
			break;
		vps.push_back(static_cast<struct vnode *>(v));
	}
	vxhost::console_clear();
	// Returning one item during the sleep lets the next try succeed, so exactly one warning and
	// one sleep are expected.
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *w, int) {
		EXPECT_EQ(chan, &lbolt);
		EXPECT_STREQ(w, "newvn");
		EXPECT_EQ(pri, PRIBIO);
		pool_put(&vnode_pool, vps.back());	// memory came back
		vps.pop_back();
		return 0;
	});
	struct vnode *vp;
	ASSERT_EQ(getnewvnode(VT_UFS, mp, testfs_vnodeop_p, &vp), 0);
	EXPECT_EQ(vxhost::console(), "WARNING: unable to allocate new vnode, retrying...\n");
	EXPECT_EQ(vxhost::sleeps().size(), 1u);
	// Lifts the page limit before the hoarded items go back, so later tests can allocate again.
	vxhost::set_poolpage_limit(-1);
	for (struct vnode *v : vps)
		pool_put(&vnode_pool, v);
	ungetnewvnode(vp);
}

TEST_F(Vfs, LastReleaseMovesExecutablePagesBack)
{
	struct mount *mp = mount_one();
	vx::ino_t f = testfs_make(mp, root(mp), "prog", VREG, 0755, NODEV);
	struct vnode *vp = get(mp, f);
	// No real pages exist. The counter alone makes the accounting move by a visible amount.
	vp->v_uobj.uo_npages = 3;	// as if three pages were resident
	int exec0 = uvmexp.exec_pages, file0 = uvmexp.file_pages;
	vn_markexec(vp);
	vn_markexec(vp);	// once only
	// Three pages moved from the file count to the executable count. The second call must add
	// nothing, or the totals would drift from the pages.
	EXPECT_EQ(uvmexp.exec_pages, exec0 + 3);
	EXPECT_EQ(uvmexp.file_pages, file0 - 3);
	vp->v_flag |= VTEXT | VWRITEMAP;
	vp->v_uobj.uo_npages = 3;
	// The last release moves the three pages back and clears the three mapping flags, so a later
	// user of the vnode starts as with a plain file.
	vput(vp);
	EXPECT_EQ(uvmexp.exec_pages, exec0);
	EXPECT_EQ(uvmexp.file_pages, file0);
	EXPECT_EQ(vp->v_flag & (VTEXT | VEXECMAP | VWRITEMAP), 0u);
	// Put back to zero before the vnode is cleaned, since there are no pages to free.
	vp->v_uobj.uo_npages = 0;
}

TEST_F(Vfs, StatisticsCopyAndExtendedAttributeChecks)
{
	struct mount *mp = mount_one();
	::memset(mp->mnt_stat.f_mntonname, 'x', sizeof(mp->mnt_stat.f_mntonname));
	// The field was filled with 'x' beforehand, so the zero in its last byte shows that the rest
	// was cleared after the short name and no old bytes are left to be copied out.
	ASSERT_EQ(set_statvfs_info("/mnt", 1, "dev0", 1, mp, &g_proc), 0);
	EXPECT_STREQ(mp->mnt_stat.f_mntonname, "/mnt");
	EXPECT_EQ(mp->mnt_stat.f_mntonname[1023], 0);
	EXPECT_STREQ(mp->mnt_stat.f_mntfromname, "dev0");
	EXPECT_STREQ(mp->mnt_stat.f_fstypename, "testfs");
	struct statvfs copy{};
	copy.f_blocks = 99;
	copy_statvfs_info(&copy, mp);
	EXPECT_STREQ(copy.f_mntonname, "/mnt");
	EXPECT_EQ(copy.f_fsidx.__fsid_val[0], mp->mnt_stat.f_fsidx.__fsid_val[0]);
	EXPECT_EQ(copy.f_blocks, 99u);	// sizes and counts are the caller's

	struct vnode *vp = get(mp, root(mp));
	// The routine refuses the request but still releases the vnode's lock; the reference stays
	// with the test until the vrele.
	EXPECT_EQ(vfs_stdextattrctl(mp, 0, vp, 1, "a", &g_proc), EOPNOTSUPP);
	EXPECT_EQ(VOP_ISLOCKED(vp), 0);
	EXPECT_EQ(extattr_check_cred(vp, 1, NOCRED, &g_proc, 2), 0);
	// With 1 as the second argument the file mode decides: 0755 lets others read (4) but not write
	// (2). With 2 the caller must be the super-user, and 3 is refused even to him.
	struct ucred user{};
	user.cr_uid = 500;
	user.cr_gid = 500;
	EXPECT_EQ(extattr_check_cred(vp, 1, &user, &g_proc, 4), 0);	// root dir is 0755
	EXPECT_EQ(extattr_check_cred(vp, 1, &user, &g_proc, 2), EACCES);
	EXPECT_EQ(extattr_check_cred(vp, 2, &user, &g_proc, 4), EPERM);
	EXPECT_EQ(extattr_check_cred(vp, 2, &g_cred, &g_proc, 4), 0);
	EXPECT_EQ(extattr_check_cred(vp, 3, &g_cred, &g_proc, 4), EPERM);
	vrele(vp);
}

TEST_F(Vfs, SecondRevokeOfAnAliasedVnodeWaitsForTheFirst)
{
	struct mount *mp = mount_one();
	vx::dev_t d = makedev(4, 9);
	struct vnode *anon;
	ASSERT_EQ(cdevvp(d, &anon), 0);
	vx::ino_t dn = testfs_make(mp, root(mp), "tty9", VCHR, 0600, d);
	struct vnode *vp = get(mp, dn);
	VOP_UNLOCK(vp, 0);
	ASSERT_TRUE(vp->v_flag & VALIASED);
	vp->v_flag |= VXLOCK;	// the first revoke is eliminating the aliases
	int wakes = 0;
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *w, int) {
		EXPECT_EQ(chan, vp);
		EXPECT_STREQ(w, "vop_revokeall");
		EXPECT_EQ(pri, PINOD | PNORELOCK);
		// The first wakeup leaves VXLOCK set, so the waiter has to test the flag again and go back
		// to sleep. A single test would return while the first revoke was still running.
		if (++wakes == 2)
			vp->v_flag &= ~(VXLOCK | VXWANT);	// a spurious wakeup first, then the end
		return 0;
	});
	EXPECT_EQ(VOP_REVOKE(vp, REVOKEALL), 0);
	EXPECT_EQ(wakes, 2);
	EXPECT_EQ(vp->v_op, testfs_specop_p);	// the second revoke did nothing itself
	vxhost::set_sleep_script(nullptr);
	// With the mark gone, this call is the one that does the work, and it takes the other alias
	// down as well.
	EXPECT_EQ(VOP_REVOKE(vp, REVOKEALL), 0);
	EXPECT_EQ(vp->v_op, dead_vnodeop_p);
	EXPECT_EQ(anon->v_op, dead_vnodeop_p);
	vrele(vp);
	vrele(anon);
}

TEST_F(Vfs, FlushSkipsSystemVnodesAndNonWriters)
{
	struct mount *mp = mount_one();
	vx::ino_t sys = testfs_make(mp, root(mp), "quota", VREG, 0600, NODEV);
	vx::ino_t w = testfs_make(mp, root(mp), "log", VREG, 0644, NODEV);
	vx::ino_t r = testfs_make(mp, root(mp), "ro", VREG, 0644, NODEV);
	struct vnode *svp = get(mp, sys), *wvp = get(mp, w), *rvp = get(mp, r);
	svp->v_flag |= VSYSTEM;
	// Set directly, with no open behind it, so that the flush sees one writer among the three
	// vnodes.
	wvp->v_writecount = 1;
	VOP_UNLOCK(svp, 0);
	VOP_UNLOCK(wvp, 0);
	VOP_UNLOCK(rvp, 0);

	// Everyone in use: busy without force, except what the flags skip.
	EXPECT_EQ(vflush(mp, nullptr, VFLUSH_SKIP_SYSTEM | VFLUSH_WRITERS_ONLY), EBUSY);
	// The second argument is a vnode to leave out. Leaving out the sole writer lets the flush
	// succeed; leaving out the system vnode does not help, because the writer is still busy.
	EXPECT_EQ(vflush(mp, wvp, VFLUSH_SKIP_SYSTEM | VFLUSH_WRITERS_ONLY), 0);
	EXPECT_EQ(vflush(mp, svp, VFLUSH_WRITERS_ONLY), EBUSY);
	// Forced, writers only: the writer dies, the others stay.
	EXPECT_EQ(vflush(mp, nullptr, VFLUSH_FORCE | VFLUSH_WRITERS_ONLY), 0);
	EXPECT_EQ(wvp->v_op, dead_vnodeop_p);
	EXPECT_EQ(rvp->v_op, testfs_vnodeop_p);
	EXPECT_EQ(svp->v_op, testfs_vnodeop_p);
	// Forced, skipping system vnodes: the plain file dies, the system one stays.
	EXPECT_EQ(vflush(mp, nullptr, VFLUSH_FORCE | VFLUSH_SKIP_SYSTEM), 0);
	EXPECT_EQ(rvp->v_op, dead_vnodeop_p);
	EXPECT_EQ(svp->v_op, testfs_vnodeop_p);
	EXPECT_EQ(svp->v_mount, mp);
	// The count was made up and has to be zero again before the last reference goes.
	wvp->v_writecount = 0;
	vrele(wvp);
	vrele(rvp);
	vrele(svp);
}

// Four buffers that live in the test. attach() puts the first n on the vnode's clean list with
// block numbers 0, 4, 8 and 12; new ones go in at the head, so the list runs from the last to the
// first.
struct BufFixture {
	struct buf b[4]{};
	void attach(struct vnode *vp, int n)
	{
		for (int i = 0; i < n; i++) {
			b[i].b_vnbufs.le_prev = NOLIST;
			b[i].b_lblkno = i * 4;
			bgetvp(vp, &b[i]);
		}
	}
};

TEST_F(Vfs, ReassignbufChoosesTheSyncerDelay)
{
	g_worklist_adds.clear();
	g_worklist_removes.clear();
	struct mount *mp = mount_one();
	vx::ino_t f = testfs_make(mp, root(mp), "f", VREG, 0644, NODEV);
	vx::ino_t d = testfs_make(mp, root(mp), "d", VDIR, 0755, NODEV);
	vx::ino_t bd = testfs_make(mp, root(mp), "wd1a", VBLK, 0600, makedev(3, 8));
	struct vnode *fvp = get(mp, f), *dvp = get(mp, d), *bvp = get(mp, bd);
	bvp->v_specmountpoint = mp;	// a file system is mounted from it
	BufFixture fb, db, bb;
	fb.attach(fvp, 2);
	db.attach(dvp, 1);
	bb.attach(bvp, 1);
	// A buffer of a block device takes over the device's number when it is attached.
	EXPECT_EQ(bb.b[0].b_dev, makedev(3, 8));
	for (struct buf *bp : {&fb.b[0], &fb.b[1], &db.b[0], &bb.b[0]}) {
		// reassignbuf picks the list by the B_DELWRI flag, so the flag has to change before the
		// call.
		bp->b_flags |= B_DELWRI;
		reassignbuf(bp, bp->b_vp);
	}
	ASSERT_EQ(g_worklist_adds.size(), 3u);	// the file's second dirty buffer adds nothing
	// The delay depends on the vnode: 30 for a plain file, 15 for a directory and 10 for a device
	// with a file system mounted from it.
	EXPECT_EQ(g_worklist_adds[0], std::make_pair(fvp, 30));
	EXPECT_EQ(g_worklist_adds[1], std::make_pair(dvp, 15));
	EXPECT_EQ(g_worklist_adds[2], std::make_pair(bvp, 10));
	EXPECT_EQ(list_first(&fvp->v_dirtyblkhd), &fb.b[1]);
	EXPECT_TRUE(list_empty(&fvp->v_cleanblkhd));

	// The last dirty buffer turning clean takes the vnode off the list.
	fb.b[0].b_flags &= ~B_DELWRI;
	// One dirty buffer is left after this call, so the vnode must stay on the syncer's list. The
	// next call moves the last one.
	reassignbuf(&fb.b[0], fvp);
	EXPECT_TRUE(g_worklist_removes.empty());
	fb.b[1].b_flags &= ~B_DELWRI;
	reassignbuf(&fb.b[1], fvp);
	ASSERT_EQ(g_worklist_removes.size(), 1u);
	EXPECT_EQ(g_worklist_removes[0], fvp);
	EXPECT_FALSE(fvp->v_flag & VONWORKLST);

	// An asynchronous mount's vnodes never join the list.
	mp->mnt_flag |= MNT_ASYNC;
	g_worklist_adds.clear();
	// The directory is already marked as listed, which alone would stop a new entry. Clearing the
	// mark leaves the asynchronous mount as the one reason for adding nothing.
	dvp->v_flag &= ~VONWORKLST;
	reassignbuf(&db.b[0], dvp);
	EXPECT_TRUE(g_worklist_adds.empty());
	mp->mnt_flag &= ~MNT_ASYNC;

	// The buffers are detached before the vnodes are put, because they hold the vnodes and end
	// with this function.
	for (BufFixture *x : {&fb, &db, &bb})
		for (struct buf &bp : x->b)
			if (bp.b_vp != nullptr)
				brelvp(&bp);
	bvp->v_specmountpoint = nullptr;
	fvp->v_flag &= ~VONWORKLST;
	dvp->v_flag &= ~VONWORKLST;
	bvp->v_flag &= ~VONWORKLST;
	vput(fvp);
	vput(dvp);
	vput(bvp);
}

TEST_F(Vfs, InvalidateAndTruncateBufferLists)
{
	g_released.clear();
	struct mount *mp = mount_one();
	vx::ino_t f = testfs_make(mp, root(mp), "f", VREG, 0644, NODEV);
	struct vnode *vp = get(mp, f);
	BufFixture x;
	x.attach(vp, 4);	// blocks 0, 4, 8, 12
	// The buffer is moved to the dirty list by hand and not with reassignbuf, so the syncer's list
	// is not involved. Truncation must search both lists.
	list_remove(&x.b[3], &buf::b_vnbufs);
	x.b[3].b_flags |= B_DELWRI;
	list_insert_head(&vp->v_dirtyblkhd, &x.b[3], &buf::b_vnbufs);
	EXPECT_EQ(vp->v_holdcnt, 4);

	// Truncation at block 5 discards blocks 8 and 12 only.
	ASSERT_EQ(vtruncbuf(vp, 5, 0, 0), 0);
	EXPECT_EQ(g_released.size(), 2u);
	EXPECT_EQ(x.b[2].b_vp, nullptr);
	EXPECT_EQ(x.b[3].b_vp, nullptr);
	EXPECT_TRUE(x.b[2].b_flags & B_INVAL);
	EXPECT_EQ(x.b[0].b_vp, vp);

	// A busy buffer whose wait is interrupted: the error, the rest left in place.
	x.b[0].b_flags |= B_BUSY;
	// The wait fails as a signal would make it. PCATCH was passed in by the caller and must appear
	// in the sleep priority.
	vxhost::set_sleep_script([](const volatile void *, int pri, const char *w, int) {
		EXPECT_STREQ(w, "vinvalbuf");
		EXPECT_EQ(pri, PCATCH | (PRIBIO + 1) | PNORELOCK);
		return EINTR;
	});
	g_released.clear();
	EXPECT_EQ(vinvalbuf(vp, 0, NOCRED, nullptr, PCATCH, 0), EINTR);
	EXPECT_TRUE(x.b[0].b_flags & B_WANTED);
	EXPECT_EQ(x.b[0].b_vp, vp);	// the busy one and those after it stay
	ASSERT_EQ(g_released.size(), 1u);	// the list's head, block 4, went before it
	EXPECT_EQ(g_released[0], &x.b[1]);
	x.b[0].b_flags &= ~(B_BUSY | B_WANTED);

	// Without saving, dirty data is discarded, never written.
	x.b[1].b_flags = B_DELWRI;
	bgetvp(vp, &x.b[1]);
	list_remove(&x.b[1], &buf::b_vnbufs);
	list_insert_head(&vp->v_dirtyblkhd, &x.b[1], &buf::b_vnbufs);
	// Flags of 0 do not ask for saving. Both lists end empty, and the hold count of 0 shows that
	// each buffer gave back its hold.
	ASSERT_EQ(vinvalbuf(vp, 0, NOCRED, nullptr, 0, 0), 0);
	EXPECT_TRUE(list_empty(&vp->v_cleanblkhd));
	EXPECT_TRUE(list_empty(&vp->v_dirtyblkhd));
	EXPECT_EQ(vp->v_holdcnt, 0);
	vput(vp);
}

} // namespace
