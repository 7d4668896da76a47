// The memory file system's pseudo block device: its operation list, the request path
// that queues for the server (or copies at once for an in-kernel image) and the transfer.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/bufq.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/mfs/mfsnode.h"

// Acts as the disk beneath the file system, turning a buffer's block number into an offset in the
// memory image. mfs_strategy copies at once when there is no server, calls mfs_doio when the
// caller is the server, and otherwise queues the buffer and wakes the server, whose loop runs
// mfs_doio. Finished and refused requests alike end in biodone. On teardown mfs_close empties the
// queue and sets mfs_shutdown, and mfs_reclaim later frees the node.
KERNEL_BEGIN

vop_t *mfs_vnodeop_p;

namespace {

/* Whether the request lies inside the image: one that reaches past it moves nothing. */
bool
inside(const struct buf *bp, long size)
{
	if (bp->b_blkno < 0 || bp->b_bcount < 0)
		return false;
	// Widened before multiplying, so a large block number does not overflow 32 bits.
	int64_t start = (int64_t)bp->b_blkno * DEV_BSIZE;
	// Compares with the room left instead of adding, which avoids overflow. With 512-byte blocks
	// and a size of 4096, block 7 starts at 3584 and leaves 512 bytes: a count of 512 fits, 1024
	// does not. Block 8 passes only with a count of 0.
	return start <= size && (int64_t)bp->b_bcount <= size - start;
}

void
fail(struct buf *bp)
{
	// The error must be in place before biodone, which hands the buffer back to its owner.
	bp->b_error = EIO;
	bp->b_flags |= B_ERROR;
	biodone(bp);
}

/* Every queued request served in order, its waiter woken. */
void
drain(struct mfsnode *mfsp)
{
	while (struct buf *bp = BUFQ_GET(&mfsp->mfs_buflist)) {
		(void)mfs_doio(bp, mfsp->mfs_baseoff, mfsp->mfs_size);
		wakeup(bp);
	}
}

} // namespace

// Must run in the address space that holds the image. The copy names look reversed: a device read
// takes bytes from user memory into the buffer, hence copyin, and a write uses copyout.
int
mfs_doio(struct buf *bp, void *base, long size)
{
	if (!inside(bp, size)) {
		fail(bp);
		return EIO;
	}
	char *at = static_cast<char *>(base) + (int64_t)bp->b_blkno * DEV_BSIZE;
	int error;
	if (bp->b_flags & B_READ)
		error = copyin(at, bp->b_data, (size_t)bp->b_bcount);
	else
		error = copyout(bp->b_data, at, (size_t)bp->b_bcount);
	bp->b_error = error;
	if (error)
		bp->b_flags |= B_ERROR;
	else
		bp->b_resid = 0;
	// The buffer may be reused from here on, so the result is returned from the local variable.
	biodone(bp);
	return error;
}

int
mfs_open(void *v)
{
	auto *ap = static_cast<struct vop_open_args *>(v);
	if (ap->a_vp->v_type != VBLK)
		panic("mfs_ioctl not VBLK");
	return 0;
}

// Returns 0 even for a failed request; the outcome travels in b_error and B_ERROR.
int
mfs_strategy(void *v)
{
	auto *ap = static_cast<struct vop_strategy_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct buf *bp = ap->a_bp;
	if (vp->v_type != VBLK || vp->v_usecount == 0)
		panic("mfs_strategy: bad dev");
	struct mfsnode *mfsp = VTOMFS(vp);
	// Tells the server's own requests apart: queued, they would wait for a loop that the server
	// cannot reach while it waits.
	struct proc *cur = curlwp != nullptr ? curlwp->l_proc : nullptr;

	// The image is at a kernel address here, so memcpy takes the place of the user-space copies in
	// mfs_doio.
	if (mfsp->mfs_proc == nullptr) {
		if (!inside(bp, mfsp->mfs_size)) {
			fail(bp);
			return 0;
		}
		char *at = static_cast<char *>(mfsp->mfs_baseoff) + (int64_t)bp->b_blkno * DEV_BSIZE;
		if (bp->b_flags & B_READ)
			memcpy(bp->b_data, at, (size_t)bp->b_bcount);
		else
			memcpy(at, bp->b_data, (size_t)bp->b_bcount);
		bp->b_resid = 0;
		biodone(bp);
	} else if (mfsp->mfs_proc == cur) {
		(void)mfs_doio(bp, mfsp->mfs_baseoff, mfsp->mfs_size);
	} else if (doing_shutdown) {
		/* The server no longer runs: the request fails rather than pretending a transfer. */
		if (bp->b_flags & B_READ)
			printf("warning: mfs read during shutdown\n");
		fail(bp);
	} else {
		// Queued before the wakeup, so the server finds the request when it looks again.
		BUFQ_PUT(&mfsp->mfs_buflist, bp);
		wakeup(vp);
	}
	return 0;
}

// The mapping is the identity: block n of the device is block n of the same vnode. A run of 0
// reports no further contiguous blocks, and null result pointers are skipped.
int
mfs_bmap(void *v)
{
	auto *ap = static_cast<struct vop_bmap_args *>(v);
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = ap->a_vp;
	if (ap->a_bnp != nullptr)
		*ap->a_bnp = ap->a_bn;
	if (ap->a_runp != nullptr)
		*ap->a_runp = 0;
	return 0;
}

int
mfs_close(void *v)
{
	auto *ap = static_cast<struct vop_close_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct mfsnode *mfsp = VTOMFS(vp);
	drain(mfsp);
	// Writes dirty buffers back before discarding them. An error returns with mfs_shutdown still
	// unset, so the server keeps running.
	int error = vinvalbuf(vp, VINVAL_SAVE, ap->a_cred, ap->a_p, 0, 0);
	if (error)
		return error;
	if (vp->v_usecount > 1)
		printf("mfs_close: ref count %d > 1\n", (int)vp->v_usecount);
	// The server exits after this, so another reference or a queued request would be left with
	// nobody to serve it.
	if (vp->v_usecount > 1 || BUFQ_PEEK(&mfsp->mfs_buflist) != nullptr)
		panic("mfs_close");
	// Set before the wakeup, because the server tests it as soon as it leaves its sleep.
	mfsp->mfs_shutdown = 1;
	wakeup(vp);
	return 0;
}

int
mfs_inactive(void *v)
{
	auto *ap = static_cast<struct vop_inactive_args *>(v);
	struct mfsnode *mfsp = VTOMFS(ap->a_vp);
	// mfs_start may already have freed the queue, so it is examined only while it has private
	// data.
	if (mfsp->mfs_buflist.bq_private != nullptr)
		if (struct buf *bp = BUFQ_PEEK(&mfsp->mfs_buflist); bp != nullptr)
			panic("mfs_inactive: not inactive (mfs_buflist %p)", static_cast<void *>(bp));
	VOP_UNLOCK(ap->a_vp, 0);
	return 0;
}

int
mfs_reclaim(void *v)
{
	auto *ap = static_cast<struct vop_reclaim_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct mfsnode *mfsp = VTOMFS(vp);
	/* A node no server ran for (a failed mount, the miniroot) still has its queue. */
	if (mfsp->mfs_buflist.bq_private != nullptr)
		bufq_free(&mfsp->mfs_buflist);
	free(mfsp, M_MFSNODE);
	// Cleared so that VTOMFS yields null instead of a freed node.
	vp->v_data = nullptr;
	return 0;
}

int
mfs_print(void *v)
{
	auto *ap = static_cast<struct vop_print_args *>(v);
	struct mfsnode *mfsp = VTOMFS(ap->a_vp);
	// A pid of 0 is printed for an image without a server.
	printf("tag VT_MFS, pid %d, base %p, size %ld\n",
	    mfsp->mfs_proc != nullptr ? (int)mfsp->mfs_proc->p_pid : 0, mfsp->mfs_baseoff,
	    mfsp->mfs_size);
	return 0;
}

// The first entry covers operations not listed. File and name-space operations go to genfs_badop,
// since this vnode is only a block device, and the lock entries keep no lock. The null pair ends
// the list.
const struct vnodeop_entry mfs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, genfs_badop},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, mfs_open},
	{&vop_close_desc, mfs_close},
	{&vop_access_desc, genfs_badop},
	{&vop_getattr_desc, genfs_badop},
	{&vop_setattr_desc, genfs_badop},
	{&vop_read_desc, genfs_badop},
	{&vop_write_desc, genfs_badop},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_poll_desc, genfs_badop},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_badop},
	{&vop_fsync_desc, spec_fsync},
	{&vop_seek_desc, genfs_badop},
	{&vop_remove_desc, genfs_badop},
	{&vop_link_desc, genfs_badop},
	{&vop_rename_desc, genfs_badop},
	{&vop_mkdir_desc, genfs_badop},
	{&vop_rmdir_desc, genfs_badop},
	{&vop_symlink_desc, genfs_badop},
	{&vop_readdir_desc, genfs_badop},
	{&vop_readlink_desc, genfs_badop},
	{&vop_abortop_desc, genfs_badop},
	{&vop_inactive_desc, mfs_inactive},
	{&vop_reclaim_desc, mfs_reclaim},
	{&vop_lock_desc, genfs_nolock},
	{&vop_unlock_desc, genfs_nounlock},
	{&vop_bmap_desc, mfs_bmap},
	{&vop_strategy_desc, mfs_strategy},
	{&vop_print_desc, mfs_print},
	{&vop_islocked_desc, genfs_noislocked},
	{&vop_pathconf_desc, genfs_badop},
	{&vop_advlock_desc, genfs_badop},
	{&vop_blkatoff_desc, genfs_badop},
	{&vop_valloc_desc, genfs_badop},
	{&vop_vfree_desc, genfs_badop},
	{&vop_truncate_desc, genfs_badop},
	{&vop_update_desc, genfs_badop},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};
// Names the pointer that receives the finished vector; both mount paths give mfs_vnodeop_p to
// their device vnode, so it must be filled in before either runs.
const struct vnodeop_opv_desc mfs_vnodeop_opv_desc = {&mfs_vnodeop_p, mfs_vnodeop_entries};
const struct vnodeop_opv_desc *const mfs_vnodeopv_descs[] = {&mfs_vnodeop_opv_desc, nullptr};

KERNEL_END
