// The VFS core on the board: record sizes and the argument records' byte offsets of the
// 32-bit ABI, the vnode target of the 64 MB board, kern.vnode with the board's pointers,
// and the root-mount steps of the start-up on the test file system.
#include "ktest.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/fork.h"
#include "kern/proc.h"
#include "kern/mount.h"
#include "kern/rootconf.h"
#include "kern/sysctl.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "vorir/machdep.h"
#include "../common/testfs.h"

namespace {

// Reads byte by byte, so p needs no alignment. The top byte is made unsigned before its shift, as
// 0x80 or more shifted by 24 does not fit a signed int.
uint32_t
le32(const uint8_t *p)
{
	return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

bool vfs_started;

} // namespace

/* The start-up's VFS steps, once for every case that needs the layer (the exec cases too). */
void
vfs_start_once()
{
	if (vfs_started)
		return;
	vfs_size_vnodes((uint32_t)physmem);
	vfsinit();
	(void)vfs_attach(&testfs_vfsops);
	vfs_started = true;
}

void
vfs_record_layout(int *failures)
{
	KT_CHECK_EQ(sizeof(struct vnode), 168u);
	KT_CHECK_EQ(sizeof(struct specinfo), 36u);
	KT_CHECK_EQ(sizeof(struct mount), 2352u);
	KT_CHECK_EQ(sizeof(struct statvfs), 2232u);
	KT_CHECK_EQ(sizeof(struct vfsops), 23u * 4);
	KT_CHECK_EQ(sizeof(struct vop_desc), 36u);
	KT_CHECK_EQ(offsetof(struct vnode, v_usecount), 20u);
	KT_CHECK_EQ(offsetof(struct vnode, v_lock), 112u);
	KT_CHECK_EQ(offsetof(struct mount, mnt_stat), 88u);

	// The byte offsets of the vnode, credential and process in an argument record; -1 where the
	// operation has no such argument.
	struct Off { const struct vop_desc *d; int vp, cred, proc; };
	const Off rows[] = {
		{&vop_fsync_desc, 4, 8, 32},
		{&vop_seek_desc, 4, 24, -1},
		{&vop_truncate_desc, 4, 20, 24},
		{&vop_getpages_desc, 4, -1, -1},
		{&vop_bmap_desc, 4, -1, -1},
	};
	// The descriptor pointer fills bytes 0 to 3, so the first vnode is at 4. For fsync the
	// credential follows at 8, the flags at 12, two 8-byte offsets at 16 and 24, and the process
	// at 32.
	for (const Off &r : rows) {
		KT_CHECK_EQ(r.d->vp_offsets[0], r.vp);
		KT_CHECK_EQ(r.d->cred_offset, r.cred);
		KT_CHECK_EQ(r.d->proc_offset, r.proc);
	}
	KT_CHECK_EQ(offsetof(vop_fsync_args, a_flags), 12u);
	KT_CHECK_EQ(offsetof(vop_fsync_args, a_offlo), 16u);
	KT_CHECK_EQ(offsetof(vop_fsync_args, a_offhi), 24u);
	KT_CHECK_EQ(offsetof(vop_seek_args, a_oldoff), 8u);
	KT_CHECK_EQ(offsetof(vop_seek_args, a_newoff), 16u);
	KT_CHECK_EQ(offsetof(vop_truncate_args, a_length), 8u);
	KT_CHECK_EQ(offsetof(vop_truncate_args, a_flags), 16u);
	KT_CHECK_EQ(offsetof(vop_getpages_args, a_offset), 8u);
	KT_CHECK_EQ(offsetof(vop_getpages_args, a_m), 16u);
	KT_CHECK_EQ(offsetof(vop_getpages_args, a_flags), 36u);
	KT_CHECK_EQ(offsetof(vop_bmap_args, a_bn), 8u);
	KT_CHECK_EQ(vop_bmap_desc.vpp_offset, 16);
	KT_CHECK_EQ(offsetof(vop_bmap_args, a_runp), 24u);
	// The vnode offsets end with -1. The gap at 12, between 8 and 16, is the first component name,
	// checked on its own below.
	const int rename_vps[] = {4, 8, 16, 20, -1};
	for (int i = 0; i < 5; i++)
		KT_CHECK_EQ(vop_rename_desc.vp_offsets[i], rename_vps[i]);
	KT_CHECK_EQ(vop_rename_desc.componentname_offset, 12);
}

void
vfs_board_vnode_target(int *failures)
{
	// 64 MB is 16384 pages of 4096 bytes; physmem is one fewer. The target is checked first as the
	// function's result, then as the value the start-up stored.
	KT_CHECK_EQ(physmem, 16383);
	KT_CHECK_EQ(desiredvnodes_for_memory(16383), 3994u);
	vfs_start_once();
	KT_CHECK_EQ(desiredvnodes, 3994);
}

void
vfs_kern_vnode_board(int *failures)
{
	vfs_start_once();
	struct mount *mp;
	KT_CHECK_EQ(testfs_mount_new(&mp), 0);
	struct vnode *vp;
	KT_CHECK_EQ(testfs_vfsops.vfs_root(mp, &vp), 0);
	VOP_UNLOCK(vp, 0);

	// Room for two records, so a second vnode would show as a length of 344. The check for 172
	// therefore needs earlier cases to have left no other vnode listed.
	static uint8_t buf[172 * 2];
	int name[2] = {CTL_KERN, KERN_VNODE};
	size_t len = sizeof(buf);
	KT_CHECK_EQ(old_sysctl(name, 2, buf, &len, nullptr, 0, nullptr), 0);
	KT_CHECK_EQ(len, 172u);
	KT_CHECK_EQ(le32(buf), (uint32_t)vp);
	/* The record after the address is the vnode itself, byte for byte. */
	KT_CHECK(memcmp(buf + 4, vp, sizeof(*vp)) == 0);
	// Offsets within the record are 4 more than in the vnode, because the address comes first.
	KT_CHECK_EQ(le32(buf + 4 + 48), (uint32_t)mp);
	// The lock pointer still holds the address inside the original vnode, vp + 112, and not one
	// inside buf.
	KT_CHECK_EQ(le32(buf + 4 + 156), (uint32_t)&vp->v_lock);

	vrele(vp);
	KT_CHECK_EQ(testfs_unmount(mp, VFLUSH_FORCE), 0);
}

void
vfs_root_mount_steps(int *failures)
{
	vfs_start_once();
	static struct device ifdev;
	strlcpy(ifdev.dv_xname, "ne0", sizeof(ifdev.dv_xname));
	ifdev.dv_class = DV_IFNET;
	struct device *saved_root = root_device;
	dev_t saved_dev = rootdev;
	root_device = &ifdev;
	rootdev = NODEV;
	// With no mount routine set, the start-up has to find a file system among the attached ones;
	// the name check below expects testfs.
	mountroot = nullptr;

	start_mountroot();
	// Takes the head of the list as the new mount, which holds only if earlier cases unmounted
	// theirs.
	struct mount *mp = tailq_first(&mountlist);
	KT_CHECK(mp != nullptr);
	if (mp != nullptr) {
		KT_CHECK(strcmp(mp->mnt_stat.f_fstypename, "testfs") == 0);
		start_rootvnode();
		KT_CHECK(rootvnode != nullptr);
		KT_CHECK(mp->mnt_flag & MNT_ROOTFS);
		KT_CHECK_EQ(testfs_vfsops.vfs_refcount, 2);
		KT_CHECK(rootvnode->v_flag & VROOT);

		/* Step 19 with a stand-in for process 1's record: two references, unlocked. */
		static struct proc fake_init;
		static struct cwdinfo fake_cwdi;
		struct proc *saved_init = initproc;
		// Saved by value, because start_cwd writes into cwdi0 itself. Copying it back releases
		// nothing, so the references it gained are dropped first.
		struct cwdinfo saved_cwdi0 = cwdi0;
		fake_init.p_cwdi = &fake_cwdi;
		initproc = &fake_init;
		start_cwd();
		KT_CHECK(cwdi0.cwdi_curdir == rootvnode);
		KT_CHECK(cwdi0.cwdi_rootdir == nullptr);
		KT_CHECK(fake_cwdi.cwdi_curdir == rootvnode);
		// One reference is rootvnode's own, one is cwdi0's and one is fake_cwdi's.
		KT_CHECK_EQ(rootvnode->v_usecount, 3);
		KT_CHECK_EQ(VOP_ISLOCKED(rootvnode), 0);
		vrele(rootvnode);
		vrele(rootvnode);
		cwdi0 = saved_cwdi0;
		initproc = saved_init;
		// The last of the three references; it must go while rootvnode still points at the vnode,
		// and before the unmount.
		vrele(rootvnode);
		rootvnode = nullptr;
		testfs_vfsops.vfs_refcount--;
		KT_CHECK_EQ(testfs_unmount(mp, VFLUSH_FORCE), 0);
	}
	// Put back even when no mount was found, since ifdev stands for a device only within this
	// case.
	root_device = saved_root;
	rootdev = saved_dev;
}
