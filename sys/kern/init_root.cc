// The root-file-system steps of the start-up sequence, each a routine of its own so that
// main calls them in their places: the vnode target from the memory size, root and dump
// selection, the root mount loop, the clock from the root's time stamp, the root vnode
// and the first current directories.
#include "kern/systm.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/fork.h"
#include "kern/hooks.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/rootconf.h"
#include "kern/time.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/cpu.h"

KERNEL_BEGIN

namespace {
/* Seconds from the root file system's superblock; 0 until it is mounted. */
time_t rootfstime;
}

void
setrootfstime(time_t t)
{
	rootfstime = t;
}

uint32_t
desiredvnodes_for_memory(uint32_t pages)
{
	return (uint32_t)(pages * 4096u) / 16800u;
}

void
vfs_size_vnodes(uint32_t pages)
{
	uint32_t want = desiredvnodes_for_memory(pages);
	if (want > (uint32_t)desiredvnodes)
		desiredvnodes = (int)want;
}

void
start_rootconf(void)
{
	cpu_rootconf();
	cpu_dumpconf();
}

void
start_mountroot(void)
{
	domountroothook();
	for (;;) {
		int error = vfs_mountroot();
		if (error == 0)
			break;
		printf("cannot mount root, error = %d\n", error);
		boothowto |= RB_ASKNAME;
		setroot(root_device, rootdev == NODEV ? 0 : (int)(minor(rootdev) % 8));
	}
	mountroothook_destroy();
}

void
start_rootfstime(void)
{
	inittodr(rootfstime);
}

void
start_rootvnode(void)
{
	struct mount *mp = tailq_first(&mountlist);
	mp->mnt_flag |= MNT_ROOTFS;
	const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount++;
	int error = (*mp->mnt_op->vfs_root)(mp, &rootvnode);
	if (error)
		panic("cannot find root vnode, error=%d", error);
}

void
start_cwd(void)
{
	vref(rootvnode);
	cwdi0.cwdi_curdir = rootvnode;
	cwdi0.cwdi_rootdir = nullptr;
	VOP_UNLOCK(rootvnode, 0);
	vref(rootvnode);
	initproc->p_cwdi->cwdi_curdir = rootvnode;
	initproc->p_cwdi->cwdi_rootdir = nullptr;
}

KERNEL_END
