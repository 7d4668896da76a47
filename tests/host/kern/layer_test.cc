// The layered toolkit over the test file system: a test layer (its vector, mount record
// and hash made here, as a stacking file system's mount code would) wraps testfs vnodes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/host.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/subr.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/layer.h"
#include "uvm/uvm_object.h"
#include "common/testfs.h"
#include "layer_world.h"

// The page cache's size update, as far as a new layer node needs it.
namespace vx {
void uvm_vnp_setsize(struct vnode *vp, uint64_t newsize) { vp->v_size = newsize; }
}

using namespace vx;

namespace {

struct proc l_proc;
struct lwp l_lwp;
struct pcred l_pcred;
struct ucred l_cred;

class Layer : public ::testing::Test {
protected:
	struct mount *lower = nullptr;
	struct mount *mp = nullptr;
	struct layer_mount lm {};
	struct vnode *lroot = nullptr;
	vx::ino_t rootino = 0;

	void SetUp() override
	{
		vxhost::reset();
		l_pcred.pc_ucred = &l_cred;
		l_proc.p_cred = &l_pcred;
		l_proc.p_pid = 11;
		l_lwp.l_proc = &l_proc;
		l_lwp.l_lid = 1;
		curlwp = &l_lwp;
		static bool inited;
		if (!inited) {
			vfsinit();
			sysctl_init();
			inited = true;
		}
		testfs_reset();
		ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
		ASSERT_EQ(vfs_attach(&testlayer_vfsops), 0);
		ASSERT_EQ(testfs_mount_new(&lower), 0);
		rootino = static_cast<struct testfs_mount *>(lower->mnt_data)->tm_root;

		ASSERT_EQ(layer_world_mount(lower, &lm, &mp), 0);
		lroot = layer_world_root(mp, &lm, lower, rootino);
		ASSERT_NE(lroot, nullptr);
	}
	void TearDown() override
	{
		EXPECT_EQ(layer_world_unmount(mp, &lm), 0);
		(void)testfs_unmount(lower, VFLUSH_FORCE);
		(void)vfs_drainvnodes(0, nullptr);
		(void)vfs_detach(&testlayer_vfsops);
		(void)vfs_detach(&testfs_vfsops);
		curlwp = nullptr;
	}

	struct vnode *root() { return lm.layerm_rootvp; }

	// A file made below and its upper vnode, referenced and unlocked.
	struct vnode *upper(const char *name, enum vtype type = VREG, vx::ino_t *inop = nullptr)
	{
		vx::ino_t ino = testfs_make(lower, rootino, name, type, 0644, NODEV);
		EXPECT_NE(ino, 0u);
		if (inop)
			*inop = ino;
		struct vnode *vp = nullptr;
		EXPECT_EQ(layerfs_vget(mp, ino, &vp), 0);
		if (vp)
			VOP_UNLOCK(vp, 0);
		return vp;
	}

	struct name_component cn(const char *name, uint32_t op, uint32_t flags)
	{
		struct name_component c{};
		c.nameiop = op;
		c.flags = flags | IS_LAST;
		c.proc = &l_proc;
		c.cred = &l_cred;
		c.name_ptr = name;
		c.name_len = (int)std::strlen(name);
		const char *ep = nullptr;
		c.hash = namei_hash(name, &ep);
		return c;
	}

	// Looks a name up in the root through the layer: the result referenced and locked.
	int lookup(const char *name, uint32_t op, struct vnode **vpp, uint32_t flags = 0)
	{
		struct name_component c = cn(name, op, flags);
		(void)vn_lock(root(), LK_EXCLUSIVE | LK_RETRY);
		int error = VOP_LOOKUP(root(), vpp, &c);
		// The directory stays locked only when asked to (or when it is the result).
		if (!(c.flags & PARENT_UNLOCKED) && !(flags & LOCK_PARENT) && *vpp != root())
			VOP_UNLOCK(root(), 0);
		return error;
	}
};

TEST_F(Layer, DotIsTheSameUpperDirectoryWithOneMoreReference)
{
	int before = root()->v_usecount;
	int lower_before = lroot->v_usecount;
	struct vnode *vp = nullptr;
	ASSERT_EQ(lookup(".", LOOKUP, &vp, LOCK_LEAF), 0);
	EXPECT_EQ(vp, root());
	EXPECT_EQ(root()->v_usecount, before + 1);
	EXPECT_EQ(lroot->v_usecount, lower_before) << "the lower result is released";
	vput(vp);
	EXPECT_EQ(root()->v_usecount, before);
}

TEST_F(Layer, WrappingTwiceGivesOneUpperVnodeAndOneLowerReference)
{
	vx::ino_t ino;
	struct vnode *u1 = upper("f", VREG, &ino);
	ASSERT_NE(u1, nullptr);
	struct vnode *lvp = LAYERVPTOLOWERVP(u1);
	EXPECT_EQ(lvp->v_usecount, 1) << "the node's reference only";
	EXPECT_TRUE(u1->v_flag & VLAYER);
	EXPECT_EQ(u1->v_type, VREG);
	EXPECT_EQ(u1->v_size, 0u);
	EXPECT_EQ(u1->v_vnlock, lvp->v_vnlock) << "the lower lock is shared";

	struct vnode *u2 = nullptr;
	ASSERT_EQ(layerfs_vget(mp, ino, &u2), 0);
	EXPECT_EQ(u2, u1);
	EXPECT_EQ(u1->v_usecount, 2);
	EXPECT_EQ(lvp->v_usecount, 1);
	// Locked once: one unlock frees it for everyone.
	EXPECT_EQ(VOP_ISLOCKED(u2), LK_EXCLUSIVE);
	VOP_UNLOCK(u2, 0);
	EXPECT_EQ(VOP_ISLOCKED(u1), 0);
	EXPECT_EQ(VOP_ISLOCKED(lvp), 0);

	// A lookup of the name finds the same node too.
	struct vnode *u3 = nullptr;
	ASSERT_EQ(lookup("f", LOOKUP, &u3, LOCK_LEAF), 0);
	EXPECT_EQ(u3, u1);
	EXPECT_EQ(lvp->v_usecount, 1);
	vput(u3);
	vrele(u2);
	vrele(u1);
	// Released, the node stays cached with its lower reference.
	EXPECT_EQ(u1->v_usecount, 0);
	EXPECT_EQ(u1->v_op, testlayer_vnodeop_p);
	EXPECT_EQ(lvp->v_usecount, 1);
}

TEST_F(Layer, ARemovedNodeGoesAtItsLastRelease)
{
	struct vnode *keep = upper("keep");
	struct vnode *gone = upper("gone");
	struct vnode *lgone = LAYERVPTOLOWERVP(gone);
	struct testfs_node *tn = testfs_node_of(lgone);
	vref(gone);	// a second user, so the removal itself does not release the last

	struct vnode *vp = nullptr;
	ASSERT_EQ(lookup("gone", DELETE, &vp, LOCK_PARENT | LOCK_LEAF), 0);
	ASSERT_EQ(vp, gone);
	vref(root());	// the removal puts the directory
	ASSERT_EQ(VOP_REMOVE(root(), vp, nullptr), 0);
	EXPECT_EQ(tn->tn_nlink, 0u);
	EXPECT_TRUE(VTOLAYER(gone)->layer_flags & LAYERFS_REMOVED);
	EXPECT_EQ(gone->v_usecount, 2);
	vrele(gone);
	EXPECT_EQ(gone->v_op, testlayer_vnodeop_p) << "still in use";
	vrele(gone);
	EXPECT_EQ(gone->v_op, dead_vnodeop_p) << "eliminated at its last release";

	vrele(keep);
	EXPECT_EQ(keep->v_op, testlayer_vnodeop_p) << "a named node stays cached";
	struct vnode *lkeep = LAYERVPTOLOWERVP(keep);
	(void)vn_lock(lkeep, LK_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(layer_node_find(mp, lkeep), keep);
	EXPECT_EQ(VOP_ISLOCKED(keep), LK_EXCLUSIVE) << "locked once, through the shared lock";
	vput(keep);
}

TEST_F(Layer, SizeChangesByType)
{
	// (The FIFO class of this binary supports nothing, so its nodes cannot be cleaned
	// here: a socket node stands for the types whose size means nothing below; the FIFO
	// row is layer_fifo_test.)
	struct vnode *fifo = upper("s", VSOCK);
	struct vnode *file = upper("f", VREG);
	struct {
		struct vnode *vp;
		bool rdonly;
		int error;
		bool reaches_below;
	} rows[] = {
		{fifo, false, 0, false},
		{fifo, true, 0, false},
		{root(), false, EISDIR, false},
		{file, false, 0, true},
		{file, true, EROFS, false},
	};
	for (auto &r : rows) {
		mp->mnt_flag = r.rdonly ? MNT_RDONLY : 0;
		struct vattr va;
		vattr_null(&va);
		va.va_size = 0;
		int before = testfs_setattrs;
		(void)vn_lock(r.vp, LK_EXCLUSIVE | LK_RETRY);
		EXPECT_EQ(VOP_SETATTR(r.vp, &va, &l_cred, &l_proc), r.error)
		    << vnode_types[r.vp->v_type] << " rdonly " << r.rdonly;
		VOP_UNLOCK(r.vp, 0);
		EXPECT_EQ(testfs_setattrs - before, r.reaches_below ? 1 : 0);
	}
	mp->mnt_flag = 0;
	vrele(fifo);
	vrele(file);
}

TEST_F(Layer, ReadOnlyLayerRefusesChanges)
{
	struct vnode *file = upper("f");
	mp->mnt_flag = MNT_RDONLY;
	struct vattr va;
	vattr_null(&va);
	va.va_mode = 0600;
	(void)vn_lock(file, LK_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(VOP_SETATTR(file, &va, &l_cred, &l_proc), EROFS);
	EXPECT_EQ(VOP_ACCESS(file, VWRITE, &l_cred, &l_proc), EROFS);
	EXPECT_EQ(VOP_ACCESS(file, VREAD, &l_cred, &l_proc), 0) << "reads pass through";
	VOP_UNLOCK(file, 0);
	struct vnode *vp = nullptr;
	EXPECT_EQ(lookup("f", DELETE, &vp, LOCK_PARENT | LOCK_LEAF), EROFS);
	EXPECT_EQ(vp, nullptr);
	VOP_UNLOCK(root(), 0);
	// A create of a missing name would just return below: on this layer it cannot.
	EXPECT_EQ(lookup("new", CREATE, &vp, LOCK_PARENT | LOCK_LEAF), EROFS);
	EXPECT_EQ(vp, nullptr);
	VOP_UNLOCK(root(), 0);
	mp->mnt_flag = 0;
	vrele(file);
}

TEST_F(Layer, NoDevLayerRefusesDeviceOpens)
{
	struct vnode *dev = upper("d", VCHR);
	ASSERT_NE(dev->v_specinfo, nullptr);
	EXPECT_EQ(dev->v_rdev, LAYERVPTOLOWERVP(dev)->v_rdev);
	mp->mnt_flag = MNT_NODEV;
	(void)vn_lock(dev, LK_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(VOP_OPEN(dev, FF_READ, &l_cred, &l_proc), ENXIO);
	VOP_UNLOCK(dev, 0);
	mp->mnt_flag = 0;
	vrele(dev);
	EXPECT_EQ(dev->v_op, dead_vnodeop_p) << "a device node is not cached";
}

TEST_F(Layer, GetattrReportsTheLayersFileSystemId)
{
	struct vnode *file = upper("f");
	struct vattr va;
	(void)vn_lock(file, LK_EXCLUSIVE | LK_RETRY);
	ASSERT_EQ(VOP_GETATTR(file, &va, &l_cred, &l_proc), 0);
	VOP_UNLOCK(file, 0);
	EXPECT_EQ(va.va_fsid, mp->mnt_stat.f_fsidx.__fsid_val[0]);
	EXPECT_NE(va.va_fsid, lower->mnt_stat.f_fsidx.__fsid_val[0]);
	vrele(file);
}

TEST_F(Layer, BypassTraceAndOverrides)
{
	struct vnode *file = upper("f");
	lm.layerm_flags = LAYERFS_MBYPASSDEBUG;
	vxhost::console_clear();
	(void)vn_lock(file, LK_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(VOP_FCNTL(file, 4, nullptr, 0, &l_cred, &l_proc), 0);
	EXPECT_EQ(vxhost::console(), "layer_bypass: vop_fcntl\n");
	lm.layerm_flags = 0;
	EXPECT_EQ(VOP_FSYNC(file, &l_cred, 0x4, 0, 0, &l_proc), 0);
	EXPECT_EQ(VOP_GETPAGES(file, 0, nullptr, nullptr, 0, 0, 0, PGO_MAPLOCKED), EBUSY);
	vxhost::console_clear();
	EXPECT_EQ(VOP_PRINT(file), 0);
	char want[128];
	::snprintf(want, sizeof(want), "\ttag VT_LAYERFS, vp=%p, lowervp=%p\n", file,
	    LAYERVPTOLOWERVP(file));
	EXPECT_EQ(vxhost::console(), want);
	VOP_UNLOCK(file, 0);
	vrele(file);
	EXPECT_EQ(layerfs_snapshot(mp, nullptr, nullptr), EOPNOTSUPP);
}

TEST_F(Layer, RenameBypassMapsAndReleasesFourVnodes)
{
	ASSERT_EQ(vop_rename_desc.flags, 0xc0f);
	struct vnode *a = upper("a");
	struct vnode *b = upper("b");
	struct vnode *la = LAYERVPTOLOWERVP(a), *lb = LAYERVPTOLOWERVP(b);
	vref(a);	// kept across, to read the counts after
	vref(b);
	vref(root());	// fdvp
	vref(root());	// tdvp
	int up_root = root()->v_usecount, up_a = a->v_usecount, up_b = b->v_usecount;
	int lo_root = lroot->v_usecount, lo_a = la->v_usecount, lo_b = lb->v_usecount;
	(void)vn_lock(root(), LK_EXCLUSIVE | LK_RETRY);	// tdvp and tvp come locked
	(void)vn_lock(b, LK_EXCLUSIVE | LK_RETRY);
	struct name_component fc = cn("a", RENAME, 0), tc = cn("c", RENAME, 0);
	ASSERT_EQ(VOP_RENAME(root(), a, &fc, root(), b, &tc), 0);
	EXPECT_EQ(root()->v_usecount, up_root - 2);
	EXPECT_EQ(a->v_usecount, up_a - 1);
	EXPECT_EQ(b->v_usecount, up_b - 1);
	EXPECT_EQ(lroot->v_usecount, lo_root) << "lower vnodes keep the nodes' references";
	EXPECT_EQ(la->v_usecount, lo_a);
	EXPECT_EQ(lb->v_usecount, lo_b);
	EXPECT_EQ(VOP_ISLOCKED(root()), 0);
	EXPECT_EQ(VOP_ISLOCKED(b), 0);
	EXPECT_TRUE(VTOLAYER(b)->layer_flags & LAYERFS_REMOVED) << "the replaced target";
	EXPECT_FALSE(VTOLAYER(a)->layer_flags & LAYERFS_REMOVED);
	EXPECT_STREQ(testfs_node_of(la)->tn_name, "c");
	vrele(a);
	vrele(b);
	EXPECT_EQ(b->v_op, dead_vnodeop_p);
}

TEST_F(Layer, RootAfterForcedFlushIsInvalid)
{
	struct vnode *vp = nullptr;
	ASSERT_EQ(layerfs_root(mp, &vp), 0);
	EXPECT_EQ(vp, root());
	EXPECT_EQ(VOP_ISLOCKED(vp), LK_EXCLUSIVE);
	vput(vp);
	struct vnode *r = root();
	ASSERT_EQ(vflush(mp, nullptr, VFLUSH_FORCE), 0);
	EXPECT_EQ(lm.layerm_rootvp, nullptr);
	EXPECT_EQ(layerfs_root(mp, &vp), EINVAL);
	vrele(r);	// the mount's reference, on what is now a dead vnode
}

TEST_F(Layer, StatvfsCopiesCountsAndNamesTheLayer)
{
	struct statvfs sb{};
	ASSERT_EQ(layerfs_statvfs(mp, &sb, &l_proc), 0);
	struct statvfs lsb{};
	ASSERT_EQ((*lower->mnt_op->vfs_statvfs)(lower, &lsb, &l_proc), 0);
	EXPECT_EQ(sb.f_bsize, lsb.f_bsize);
	EXPECT_EQ(sb.f_blocks, lsb.f_blocks);
	EXPECT_EQ(sb.f_namemax, lsb.f_namemax);
	EXPECT_STREQ(sb.f_fstypename, "testlayer");
	EXPECT_EQ(sb.f_fsidx.__fsid_val[0], mp->mnt_stat.f_fsidx.__fsid_val[0]);
}

TEST_F(Layer, CheckvpPanics)
{
	struct vnode *file = upper("f");
	EXPECT_EQ(layer_checkvp(file), LAYERVPTOLOWERVP(file));
	struct vnode *save = VTOLAYER(file)->layer_lowervp;
	VTOLAYER(file)->layer_lowervp = nullptr;
	vxhost::console_clear();
	try {
		(void)layer_checkvp(file);
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &e) {
		EXPECT_NE(std::string(e.what()).find("layer_checkvp"), std::string::npos);
	}
	EXPECT_EQ(vxhost::console().rfind("vp = ", 0), 0u);
	EXPECT_NE(vxhost::console().find("ZERO ptr\n"), std::string::npos);
	VTOLAYER(file)->layer_lowervp = save;
	vrele(file);
}

TEST_F(Layer, SysctlNodeExists)
{
	int qname[] = {CTL_VFS, CTL_QUERY};
	struct sysctlnode nodes[32];
	size_t len = sizeof(nodes);
	struct sysctlnode q{};
	q.sysctl_flags = SYSCTL_VERSION;
	ASSERT_EQ(old_sysctl(qname, 2, nodes, &len, &q, sizeof(q), nullptr), 0);
	bool found = false;
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++)
		if (std::strcmp(nodes[i].sysctl_name, "layerfs") == 0) {
			found = true;
			EXPECT_EQ(SYSCTL_TYPE(nodes[i].sysctl_flags), CTLTYPE_NODE);
		}
	EXPECT_TRUE(found);
}

} // namespace
