// The VFS sysctl nodes: vfs.generic, kern.maxvnodes and kern.vnode, over the test file
// system; requests come from the kernel (no LWP) unless a row says otherwise.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"

#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "common/testfs.h"

#include <functional>

namespace vx {
// Declared here because two tests call the handler directly with an LWP; req() passes none, so it
// cannot stand for an unprivileged caller.
int sysctl_kern_vnode(SYSCTLFN_PROTO);
}

/* A user copy that may sleep: the hook runs as another thread would while it slept. */
std::function<void()> g_copy_hook;
namespace vx {
int copyout(const void *kaddr, void *uaddr, size_t len)
{
	if (g_copy_hook) {
		// The hook is taken out and cleared before it runs, so it fires for one copy and a copyout
		// made inside it would not enter it again. It runs before the bytes move, as a sleep at
		// the start of the copy would.
		auto h = std::move(g_copy_hook);
		g_copy_hook = nullptr;
		h();
	}
	std::memcpy(uaddr, kaddr, len);
	return 0;
}
}

using namespace vx;

namespace {

struct proc s_proc;
struct lwp s_lwp;
struct pcred s_pcred;
struct ucred s_cred;

int
req(std::vector<int> name, void *oldp, size_t *oldlenp, const void *newp = nullptr,
    size_t newlen = 0)
{
	// The name is taken by value because the call wants a writable int array. Leaving out newp and
	// newlen makes the request a plain read.
	return old_sysctl(name.data(), (u_int)name.size(), oldp, oldlenp, newp, newlen, nullptr);
}

uint32_t
le32(const uint8_t *p)
{
	// The top byte is widened to unsigned before the shift; as an int, a byte of 0x80 or more
	// would land in the sign bit.
	return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

class VfsSysctl : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		// The credential chain is rebuilt for each test, but s_cred itself is static, so a test
		// that changes its uid has to put it back.
		s_pcred.pc_ucred = &s_cred;
		s_proc.p_cred = &s_pcred;
		s_proc.p_pid = 9;
		s_lwp.l_proc = &s_proc;
		s_lwp.l_lid = 1;
		curlwp = &s_lwp;
		static bool inited;
		if (!inited) {
			vfsinit();
			sysctl_init();
			inited = true;
		}
		testfs_reset();
		ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
		// One test lowers this global, so each test starts from the same target.
		desiredvnodes = 778;
	}
	void TearDown() override
	{
		// Mounts go first, then their unused vnodes, then the file system type, because a type
		// that still has mounts refuses to detach.
		while (struct mount *mp = tailq_first(&mountlist))
			(void)testfs_unmount(mp, VFLUSH_FORCE);
		(void)vfs_drainvnodes(0, nullptr);
		(void)vfs_detach(&testfs_vfsops);
		curlwp = nullptr;
	}
};

struct vfsops named(const char *name)
{
	// Everything but the name is zero, so the result can be attached and listed but not mounted.
	// Callers attach it by address and must detach it before their local goes out of scope.
	struct vfsops v{};
	v.vfs_name = name;
	return v;
}

TEST_F(VfsSysctl, GenericConstants)
{
	int v = 0;
	size_t len = sizeof(v);
	ASSERT_EQ(req({CTL_VFS, 0, 1}, &v, &len), 0);
	EXPECT_EQ(v, 10);
	len = sizeof(v);
	ASSERT_EQ(req({CTL_VFS, 0, 3}, &v, &len), 0);
	EXPECT_EQ(v, 0);
	int one = 1;
	// Node 3 is writable and backed by dovfsusermount. The variable outlives the test, hence the
	// reset to 0 below.
	ASSERT_EQ(req({CTL_VFS, 0, 3}, nullptr, nullptr, &one, sizeof(one)), 0);
	EXPECT_EQ(dovfsusermount, 1);
	dovfsusermount = 0;
}

int
fstypes_num()
{
	// The node number was chosen at creation: find it by name.
	int qname[] = {CTL_VFS, 0, CTL_QUERY};
	struct sysctlnode nodes[16];
	size_t len = sizeof(nodes);
	// A query request passes a node whose flags carry the interface version. The children come
	// back as an array, and len then holds the bytes filled in, which bounds the search.
	struct sysctlnode q{};
	q.sysctl_flags = SYSCTL_VERSION;
	EXPECT_EQ(old_sysctl(qname, 3, nodes, &len, &q, sizeof(q), nullptr), 0);
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++)
		if (::strcmp(nodes[i].sysctl_name, "fstypes") == 0)
			return nodes[i].sysctl_num;
	ADD_FAILURE() << "no fstypes node";
	return -1;
}

TEST_F(VfsSysctl, FstypesTextAndCut)
{
	struct vfsops a = named("aaaaaaaaaaaaaaaaaaaa");	// 20 bytes: 16 go out first
	ASSERT_EQ(vfs_attach(&a), 0);
	int n = fstypes_num();
	size_t len = 0;
	ASSERT_EQ(req({CTL_VFS, 0, n}, nullptr, &len), 0);
	// The size probe counts full names, each with one more byte: 20 + 1 + 6 + 1 = 28. The read
	// below cuts the long name to 16 bytes and so returns less than the probe promised.
	EXPECT_EQ(len, ::strlen(a.vfs_name) + 1 + ::strlen("testfs") + 1);
	char buf[64];
	len = sizeof(buf);
	ASSERT_EQ(req({CTL_VFS, 0, n}, buf, &len), 0);
	EXPECT_EQ(std::string(buf, len), "aaaaaaaaaaaaaaaa testfs");
	// 16 + 1 + 6 = 23: the separating blank is counted, the terminator is not.
	EXPECT_EQ(len, 23u);
	// Room for the first name and its terminator only: the second is cut silently.
	len = 18;
	::memset(buf, 'x', sizeof(buf));
	// With 18 bytes, the first name and its terminator take 17, and a blank with "testfs" would
	// need 7 more. The length says 16, and the 17th byte must have changed from 'x' to zero.
	ASSERT_EQ(req({CTL_VFS, 0, n}, buf, &len), 0);
	EXPECT_EQ(len, 16u);
	EXPECT_EQ(std::string(buf, 17), std::string("aaaaaaaaaaaaaaaa\0", 17));
	int x = 1;
	EXPECT_EQ(req({CTL_VFS, 0, n}, nullptr, nullptr, &x, sizeof(x)), EPERM);
	EXPECT_EQ(vfs_detach(&a), 0);
}

TEST_F(VfsSysctl, ConfRecords)
{
	uint8_t rec[40];
	size_t len = sizeof(rec);
	// Indexes with no attached file system answer EOPNOTSUPP, while a name with too few or too
	// many parts answers ENOTDIR.
	EXPECT_EQ(req({CTL_VFS, 0, 2, 0}, rec, &len), EOPNOTSUPP);
	EXPECT_EQ(req({CTL_VFS, 0, 2, 8}, rec, &len), EOPNOTSUPP);
	EXPECT_EQ(req({CTL_VFS, 0, 2, 10}, rec, &len), EOPNOTSUPP);
	EXPECT_EQ(req({CTL_VFS, 0, 2, 1}, rec, &len), EOPNOTSUPP);	// ffs not attached
	EXPECT_EQ(req({CTL_VFS, 0, 2}, rec, &len), ENOTDIR);
	EXPECT_EQ(req({CTL_VFS, 0, 2, 1, 1}, rec, &len), ENOTDIR);
	struct vfsops f = named("ffs");
	ASSERT_EQ(vfs_attach(&f), 0);
	f.vfs_refcount = 3;
	len = sizeof(rec);
	ASSERT_EQ(req({CTL_VFS, 0, 2, 1}, rec, &len), 0);
	EXPECT_EQ(len, 40u);
	// The record has 32-bit fields, so only the low half of a host pointer can be compared. The
	// name starts at byte 4, the index is at 20 and the reference count at 24.
	EXPECT_EQ(le32(rec), (uint32_t)reinterpret_cast<uintptr_t>(&f));
	EXPECT_STREQ(reinterpret_cast<char *>(rec + 4), "ffs");
	EXPECT_EQ(le32(rec + 20), 1u);
	EXPECT_EQ(le32(rec + 24), 3u);
	EXPECT_EQ(le32(rec + 28), 0u);
	EXPECT_EQ(le32(rec + 36), 0u);
	// The count was set by hand and has to return to zero, or the detach would find the type in
	// use.
	f.vfs_refcount = 0;
	EXPECT_EQ(vfs_detach(&f), 0);
}

TEST_F(VfsSysctl, LoweringMaxvnodesBelowTheUnusedSupplyFails)
{
	struct mount *mp;
	ASSERT_EQ(testfs_mount_new(&mp), 0);
	vx::ino_t root = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
	std::vector<struct vnode *> vps;
	for (int i = 0; i < 3; i++) {
		char nm[4] = {'f', char('0' + i), 0, 0};
		vx::ino_t ino = testfs_make(mp, root, nm, VREG, 0644, NODEV);
		struct vnode *vp;
		ASSERT_EQ(testfs_vget(mp, ino, &vp), 0);
		VOP_UNLOCK(vp, 0);
		vps.push_back(vp);
	}
	vrele(vps[2]);	// one unused vnode
	ASSERT_EQ(numvnodes, 3);
	// Three vnodes exist and one is unused. A target of 1 needs two freed, so the request fails
	// and the old target of 778 stays; a target of 2 needs just the one.
	int v = 1;
	EXPECT_EQ(req({CTL_KERN, KERN_MAXVNODES}, nullptr, nullptr, &v, sizeof(v)), EBUSY);
	EXPECT_EQ(desiredvnodes, 778);
	v = 2;
	EXPECT_EQ(req({CTL_KERN, KERN_MAXVNODES}, nullptr, nullptr, &v, sizeof(v)), 0);
	EXPECT_EQ(desiredvnodes, 2);
	EXPECT_EQ(numvnodes, 2);
	int got = 0;
	size_t len = sizeof(got);
	ASSERT_EQ(req({CTL_KERN, KERN_MAXVNODES}, &got, &len), 0);
	EXPECT_EQ(got, 2);
	vrele(vps[0]);
	vrele(vps[1]);
}

TEST_F(VfsSysctl, VnodeExport)
{
	struct mount *mp;
	ASSERT_EQ(testfs_mount_new(&mp), 0);
	struct vnode *vp;
	ASSERT_EQ(testfs_vfsops.vfs_root(mp, &vp), 0);
	VOP_UNLOCK(vp, 0);

	size_t len = 0;
	ASSERT_EQ(req({CTL_KERN, KERN_VNODE}, nullptr, &len), 0);
	// The probe leaves room for ten more vnodes than exist now, since the count may grow before
	// the real read. One vnode gives 11 * 172 = 1892 bytes.
	EXPECT_EQ(len, (size_t)(numvnodes + 10) * 172);

	// One byte short of a record: the call fails with a length of 0 instead of copying part of it.
	uint8_t small[171];
	len = sizeof(small);
	EXPECT_EQ(req({CTL_KERN, KERN_VNODE}, small, &len), ENOMEM);
	EXPECT_EQ(len, 0u);

	std::vector<uint8_t> out(172 * 4);
	len = out.size();
	ASSERT_EQ(req({CTL_KERN, KERN_VNODE}, out.data(), &len), 0);
	ASSERT_EQ(len, 172u);
	const uint8_t *r = out.data();
	EXPECT_EQ(le32(r), (uint32_t)reinterpret_cast<uintptr_t>(vp));
	// A record is the vnode's 4-byte address followed by its image, so the offsets below are
	// counted from byte 4.
	const uint8_t *v = r + 4;
	EXPECT_EQ(le32(v + 20), 1u);		// use count
	EXPECT_EQ(le32(v + 24), 0u);		// size, low word
	EXPECT_EQ(le32(v + 32), (uint32_t)VROOT);
	EXPECT_EQ(le32(v + 48), (uint32_t)reinterpret_cast<uintptr_t>(mp));
	EXPECT_EQ(le32(v + 60), 0xdeadbu);	// in use: on no unused list
	EXPECT_EQ(le32(v + 104), (uint32_t)VDIR);
	EXPECT_EQ(le32(v + 108), (uint32_t)VT_UFS);
	EXPECT_EQ(le32(v + 132), (uint32_t)reinterpret_cast<uintptr_t>(vp->v_lock.lk_wmesg));
	EXPECT_EQ(le32(v + 144), (uint32_t)PVFS);
	EXPECT_EQ(le32(v + 156), (uint32_t)reinterpret_cast<uintptr_t>(&vp->v_lock));
	EXPECT_EQ(le32(v + 160), (uint32_t)reinterpret_cast<uintptr_t>(vp->v_data));

	// A caller who is not the super-user reads no kernel address.
	s_cred.cr_uid = 100;
	std::vector<uint8_t> u(172);
	len = u.size();
	int name[1] = {0};
	ASSERT_EQ(sysctl_kern_vnode(name, 0, u.data(), &len, nullptr, 0, nullptr, &s_lwp,
	    nullptr), 0);
	ASSERT_EQ(len, 172u);
	// Offset 0 is the leading address and the rest lie in the image. The type and the lock
	// priority checked after the loop must survive, which shows that the record was not simply
	// blanked.
	static const size_t ptr_words[] = {0, 4 + 4, 4 + 8, 4 + 12, 4 + 48, 4 + 52, 4 + 56,
	    4 + 60, 4 + 64, 4 + 68, 4 + 72, 4 + 76, 4 + 80, 4 + 84, 4 + 88, 4 + 92, 4 + 96,
	    4 + 100, 4 + 132, 4 + 152, 4 + 156, 4 + 160, 4 + 164};
	for (size_t off : ptr_words)
		EXPECT_EQ(le32(u.data() + off), 0u) << off;
	EXPECT_EQ(le32(u.data() + 4 + 104), (uint32_t)VDIR);
	EXPECT_EQ(le32(u.data() + 4 + 144), (uint32_t)PVFS);
	s_cred.cr_uid = 0;
	vrele(vp);
}

TEST_F(VfsSysctl, VnodeExportRestartsAMountWhoseVnodeMoved)
{
	struct mount *a, *b;
	ASSERT_EQ(testfs_mount_new(&a), 0);
	ASSERT_EQ(testfs_mount_new(&b), 0);
	vx::ino_t ra = static_cast<struct testfs_mount *>(a->mnt_data)->tm_root;
	vx::ino_t f = testfs_make(a, ra, "f", VREG, 0644, NODEV);
	struct vnode *v1, *v2;
	ASSERT_EQ(testfs_vget(a, ra, &v1), 0);
	ASSERT_EQ(testfs_vget(a, f, &v2), 0);
	VOP_UNLOCK(v1, 0);
	VOP_UNLOCK(v2, 0);
	// The list is newest first: v2, then v1. While v2's record is copied, v1 moves to b.
	ASSERT_EQ(list_first(&a->mnt_vnodelist), v2);
	// The hook fires inside the first copyout, after the export has picked v2 but before it moves
	// on to v1, which by then is on another mount's list.
	g_copy_hook = [&] { insmntque(v1, b); };
	vxhost::console_clear();
	std::vector<uint8_t> out(172 * 8);
	size_t len = out.size();
	int name[1] = {0};
	ASSERT_EQ(sysctl_kern_vnode(name, 0, out.data(), &len, nullptr, 0, nullptr, &s_lwp,
	    nullptr), 0);
	EXPECT_EQ(vxhost::console(), "kinfo: vp changed\n");
	// a's records start over (v2 once), then b's (v1): no record twice.
	ASSERT_EQ(len, 2u * 172);
	EXPECT_EQ(le32(out.data()), (uint32_t)reinterpret_cast<uintptr_t>(v2));
	EXPECT_EQ(le32(out.data() + 172), (uint32_t)reinterpret_cast<uintptr_t>(v1));
	// v1 goes back to the mount whose file system made it, so that teardown flushes it with its
	// own mount.
	insmntque(v1, a);
	vrele(v1);
	vrele(v2);
}

} // namespace
