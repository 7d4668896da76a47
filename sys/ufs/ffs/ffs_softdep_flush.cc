/*
 * Soft dependencies, forced: making one file's metadata stable for fsync, the clean-up
 * the work-list runner does when too many dependencies are outstanding, and the buffer
 * cache's rollback count and discard check.
 */
#include "kern/buf.h"
#include "kern/callout.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/intr.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "uvm/uvm_object.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/softdep.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

// Forces dependency chains to disk by writing the buffers they wait for, then the inodes and
// directory blocks that had to come after them. softdep_sync_metadata works through one vnode's
// dirty buffers and softdep_fsync then settles the names of the file in its parent directories;
// both rest on inodedep_flush, flush_pagedep_deps and dirtybuf_take. The lock is dropped around
// every write and vnode call, so a record seen earlier must be looked up or compared again
// afterwards. clear_remove and clear_inodedeps apply the same syncs to files picked from the hash
// tables, while request_cleanup makes a process that creates dependencies pause.
KERNEL_BEGIN

int want_inode_cleanup, want_remove_cleanup, cleanup_waiters;
// Runs only while request_cleanup has sleepers. The address of cleanup_waiters is their sleep
// channel, and its value is their number.
struct callout cleanup_timer;

namespace {

/* Where the previous clean-up scans stopped. */
u_long clear_remove_next;
u_long clear_inodedeps_next;

// On success the vnode comes back referenced and locked, so each caller ends with vput. It may
// sleep, hence callers drop the softdep lock first.
int
vget_of(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	return mp->mnt_op->vfs_vget(mp, ino, vpp);
}

void
cleanup_timer_fire(void *)
{
	wakeup(&cleanup_waiters);
}

/* The mount a buffer's data belongs to: the one on a device, else its vnode's. */
struct mount *
buf_mount(struct buf *bp)
{
	struct vnode *vp = bp->b_vp;
	if (vp == nullptr)
		return nullptr;
	if (vp->v_type == VBLK && vp->v_specmountpoint != nullptr)
		return vp->v_specmountpoint;
	return vp->v_mount;
}

/*
 * Writes one buffer a dependency waits for, if it is a delayed write: queued in the
 * first pass, synchronously in the second (lock held on entry and exit).
 */
int
flush_waited_buf(struct buf **bpp, int waitfor)
{
	// Nothing to take is not an error: the pointer may be null, the buffer may already be written,
	// or in the first pass someone else may hold it.
	if (!dirtybuf_take(bpp, waitfor))
		return 0;
	// Copied before the lock goes: bpp points into a dependency record that may change or be freed
	// once completions can run.
	struct buf *nbp = *bpp;
	int error = 0;
	softdep_release();
	if (waitfor == SD_NOWAIT)
		bawrite(nbp);
	else
		error = VOP_BWRITE(nbp);
	softdep_acquire();
	return error;
}

/* The dependencies of one buffer of the file (lock held; error: lock released). */
int
sync_buf_deps(struct vnode *vp, struct buf *bp, int waitfor)
{
	int error = 0;
	for (struct workitem *wk = bp->b_dep.lh_first; wk != nullptr; wk = wk->wi_next) {
		switch (wk->wi_type) {
		case D_ALLOCDIRECT: {
			// A regular file's data goes through the page cache, which inodedep_flush writes with
			// VOP_PUTPAGES. Its buffers met here must have negative block numbers, which FFS uses
			// for indirect blocks.
			KASSERT(vp->v_type != VREG || bp->b_lblkno < 0);
			struct allocdirect *adp = WK_ALLOCDIRECT(wk);
			if (adp->ad_item.wi_state & DEPSDONE)
				break;
			error = flush_waited_buf(&adp->ad_mapbuf, waitfor);
			break;
		}
		case D_ALLOCINDIR: {
			struct allocindir *aip = WK_ALLOCINDIR(wk);
			if (aip->ai_item.wi_state & DEPSDONE)
				break;
			error = flush_waited_buf(&aip->ai_mapbuf, waitfor);
			break;
		}
		case D_BMSAFEMAP:
			error = flush_waited_buf(&WK_BMSAFEMAP(wk)->sm_cgbuf, waitfor);
			break;
		case D_MKDIR:
			error = flush_waited_buf(&WK_MKDIR(wk)->md_dirbuf, waitfor);
			break;
		case D_INDIRDEP:
			// Restarts from the list head after each write, because the lock was dropped and
			// ir_pending may have changed. This case waits in both passes, whatever waitfor says.
			for (;;) {
				struct allocindir *aip;
				for (aip = list_first(&WK_INDIRDEP(wk)->ir_pending); aip != nullptr;
				    aip = list_next(aip, &allocindir::ai_link))
					if ((aip->ai_item.wi_state & DEPSDONE) == 0)
						break;
				/* A map buffer that is not a delayed write is already on its way. */
				if (aip == nullptr || !dirtybuf_take(&aip->ai_mapbuf, SD_WAIT))
					break;
				// A failure here returns directly, since the lock is already released; the common
				// error path below would release it a second time.
				struct buf *nbp = aip->ai_mapbuf;
				softdep_release();
				if ((error = VOP_BWRITE(nbp)) != 0) {
					bawrite(bp);
					return error;
				}
				softdep_acquire();
			}
			break;
		case D_PAGEDEP: {
			struct pagedep *pagedep = WK_PAGEDEP(wk);
			for (int i = 0; i < DAHASHSZ && error == 0; i++)
				if (!list_empty(&pagedep->pg_diradds[i]))
					error = flush_pagedep_deps(vp, pagedep->pg_mount,
					    &pagedep->pg_diradds[i]);
			break;
		}
		case D_INODEDEP:
			error = inodedep_flush(WK_INODEDEP(wk)->id_fsp, WK_INODEDEP(wk)->id_inum);
			break;
		default:
			panic("softdep_sync_metadata: Unknown type %s",
			    softdep_typename(wk->wi_type));
		}
		if (error) {
			softdep_release();
			// bp is still busy from take_dirty. Starting its write is what gives it up, as the
			// caller returns at once on an error.
			bawrite(bp);
			return error;
		}
	}
	return 0;
}

/*
 * dirtybuf_take of the first dirty buffer of vp, or of the one after `after` (held busy
 * by the caller, so it stays on the list): the list is read again after every sleep,
 * since the buffer slept on may be gone by then.
 */
struct buf *
take_dirty(struct vnode *vp, struct buf *after)
{
	for (;;) {
		struct buf *bp = after != nullptr ? list_next(after, &buf::b_vnbufs) :
		    list_first(&vp->v_dirtyblkhd);
		if (bp == nullptr)
			return nullptr;
		if (bp->b_flags & B_BUSY) {
			// B_WANTED asks whoever holds the buffer to wake this sleeper when letting it go. The
			// value of softdep_lock is put back after the sleep, since the caller still counts on
			// holding the lock.
			bp->b_flags |= B_WANTED;
			int saved = softdep_lock;
			(void)tsleep(bp, (PRIBIO + 1) | PNORELOCK, "softgetdbuf", 0);
			softdep_lock = saved;
			continue;
		}
		// The buffer is known to be idle and the lock has been held since that test, so this call
		// cannot sleep and bp stays valid.
		struct buf *taken = bp;
		return dirtybuf_take(&taken, SD_WAIT) ? bp : nullptr;
	}
}

} // namespace

/* ---- Taking buffers, draining vnodes, finding vnodes. ---- */

int
dirtybuf_take(struct buf **bpp, int waitfor)
{
	// A return of 1 hands the caller a busy buffer off the free list, which it must write. A
	// return of 0 leaves nothing to give back. The pointer is read again on every turn, because a
	// finished write may have cleared or replaced it during the sleep.
	for (;;) {
		struct buf *bp = *bpp;
		if (bp == nullptr)
			return 0;
		if ((bp->b_flags & B_BUSY) == 0)
			break;
		if (waitfor != SD_WAIT)
			return 0;
		bp->b_flags |= B_WANTED;
		int saved = softdep_lock;
		(void)tsleep(bp, (PRIBIO + 1) | PNORELOCK, "softgetdbuf", 0);
		softdep_lock = saved;
	}
	struct buf *bp = *bpp;
	// Without a pending delayed write there is nothing to start; after a wait this often means the
	// previous holder has written the buffer.
	if ((bp->b_flags & B_DELWRI) == 0)
		return 0;
	bp->b_flags |= B_BUSY;
	bremfree(bp);
	return 1;
}

// Waits until no write of vp is in flight. islocked says whether the caller holds the softdep
// lock, and the lock is left as it was found. The count is tested again after each wakeup, as new
// writes may have started meanwhile.
void
vnode_drain_writes(struct vnode *vp, int islocked)
{
	if (!islocked)
		softdep_acquire();
	while (vp->v_numoutput > 0) {
		vp->v_flag |= VBWAIT;
		int saved = softdep_lock;
		(void)tsleep(&vp->v_numoutput, PRIBIO + 1, "drainvp", 0);
		softdep_lock = saved;
	}
	if (!islocked)
		softdep_release();
}

// Finds an inode's vnode in memory without reading the disk, or returns null. No reference is
// taken, so the result must not be relied on after a sleep.
struct vnode *
softdep_findvnode(struct superblock *fs, ino_t inum)
{
	for (struct mount *mp = tailq_first(&mountlist); mp != nullptr;
	    mp = tailq_next(mp, &mount::mnt_list)) {
		// The operations vector is compared first, because VFSTOUFS makes sense only for a mount
		// of this file system type.
		if (mp->mnt_op == &ffs_vfsops && VFSTOUFS(mp)->um_super == fs)
			return ufs_ihashlookup(VFSTOUFS(mp)->um_devno, (uint32_t)inum);
	}
	return nullptr;
}

/* ---- Stable metadata of one file. ---- */

int
softdep_sync_metadata(void *v)
{
	auto *ap = static_cast<struct vop_fsync_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct mount *mp;
	if (vp->v_type == VBLK) {
		if ((mp = vp->v_specmountpoint) == nullptr)
			return 0;
	} else
		mp = vp->v_mount;
	if (mp == nullptr || (mp->mnt_flag & MNT_SOFTDEP) == 0)
		return 0;
	/* A device node of another file system carries no inode of its own here. */
	struct inode *ip = vp->v_tag == VT_UFS ? VTOI(vp) : nullptr;

	softdep_acquire();
	int error;
	// The file's own block pointers come first: their bitmaps must be on disk before the inode can
	// be written without holding pointers back.
	if (ip != nullptr && (error = inodedep_flush(ip->i_super, ip->i_inum)) != 0) {
		softdep_release();
		return error;
	}
	// The first pass mostly queues writes so that they can overlap; the second waits for each one
	// and picks up buffers that were busy or dirtied again.
	for (int waitfor = SD_NOWAIT;; waitfor = SD_WAIT) {
		struct buf *bp = take_dirty(vp, nullptr);
		while (bp != nullptr) {
			if ((error = sync_buf_deps(vp, bp, waitfor)) != 0)
				return error;
			// The next buffer is taken before this one is written. bp serves as the list position
			// only while it is held busy, and bawrite gives it up.
			struct buf *nbp = take_dirty(vp, bp);
			softdep_release();
			bawrite(bp);
			softdep_acquire();
			bp = nbp;
		}
		vnode_drain_writes(vp, 1);
		if (waitfor == SD_WAIT)
			break;
	}
	// Buffers can be dirty again after both passes. For an unlocked device with a file system
	// mounted on it, a full waiting sync of that mount is tried.
	if (!list_empty(&vp->v_dirtyblkhd)) {
		softdep_release();
		if (vp->v_type == VBLK && vp->v_specmountpoint != nullptr && VOP_ISLOCKED(vp) == 0) {
			struct mount *dmp = vp->v_specmountpoint;
			if ((error = dmp->mnt_op->vfs_sync(dmp, MNT_WAIT, ap->a_cred, ap->a_p)) != 0)
				return error;
		}
		softdep_acquire();
	}
	struct inodedep *inodedep;
	// If dependencies remain, the inode is marked dirty so that a following update does not skip
	// it as unchanged.
	if (ip != nullptr && inodedep_get(ip->i_super, ip->i_inum, 0, &inodedep) != 0)
		ip->i_state |= INODE_DIRTY;
	softdep_release();
	return 0;
}

// Writes the bitmap buffers that the inode's new block pointers wait for, after flushing the
// file's pages. Called with the lock held and returns with it held, on errors too, though it is
// dropped in between. An inode without a dependency record counts as done.
int
inodedep_flush(struct superblock *fs, ino_t inum)
{
	int waitfor = SD_NOWAIT;
	for (;;) {
		/* Let completions in. */
		softdep_release();
		softdep_acquire();
		struct inodedep *inodedep;
		if (inodedep_get(fs, inum, 0, &inodedep) == 0)
			return 0;
		/* Unreferenced: found again after every sleep, as it may have been reclaimed. */
		struct vnode *vp = softdep_findvnode(fs, inum);
		if (vp != nullptr) {
			softdep_release();
			int error = VOP_PUTPAGES(vp, 0, 0, PGO_CLEANIT | PGO_WHOLEOBJ |
			    (waitfor == SD_WAIT ? PGO_SYNCIO : 0));
			if (waitfor == SD_WAIT)
				vnode_drain_writes(vp, 0);
			softdep_acquire();
			if (error)
				return error;
			// The page writes ran without the lock and may have completed the last dependency,
			// freeing the record.
			if (inodedep_get(fs, inum, 0, &inodedep) == 0)
				return 0;
		} else {
			// With no vnode in memory there can be no block pointers still waiting, so both lists
			// must be empty.
			KASSERT(tailq_empty(&inodedep->id_inoupdt));
			KASSERT(tailq_empty(&inodedep->id_newinoupdt));
		}
		bool restart = false;
		TailQHead<allocdirect> *lists[2] = { &inodedep->id_inoupdt, &inodedep->id_newinoupdt };
		for (int l = 0; l < 2 && !restart; l++) {
			for (struct allocdirect *adp = tailq_first(lists[l]); adp != nullptr;
			    adp = tailq_next(adp, &allocdirect::ad_link)) {
				if (adp->ad_item.wi_state & DEPSDONE)
					continue;
				// In the first pass a busy buffer is skipped. In the second, a failed take comes
				// after a possible sleep, so adp may be stale and the scan must start over.
				if (!dirtybuf_take(&adp->ad_mapbuf, waitfor)) {
					if (waitfor == SD_NOWAIT)
						continue;
					restart = true;
					break;
				}
				struct buf *nbp = adp->ad_mapbuf;
				softdep_release();
				int error = 0;
				if (waitfor == SD_NOWAIT)
					bawrite(nbp);
				else
					error = VOP_BWRITE(nbp);
				softdep_acquire();
				if (error)
					return error;
				// The lock was dropped for the write, so neither list position can be trusted. The
				// rescan still ends: a queued buffer is busy and gets skipped, and a finished one
				// has set DEPSDONE.
				restart = true;
				break;
			}
		}
		if (restart)
			continue;
		if (waitfor == SD_NOWAIT) {
			waitfor = SD_WAIT;
			continue;
		}
		if (inodedep_get(fs, inum, 0, &inodedep) != 0)
			(void)inodedep_free(inodedep);
		return 0;
	}
}

// Carries the entry at the head of the list through four steps until it leaves the list, then
// takes the next. Each step drops the lock, so the head is compared with dap afterwards; if it
// differs, the entry was settled meanwhile and the loop starts again. Every break happens with the
// lock released and the tail takes it back, so the caller holds it either way.
int
flush_pagedep_deps(struct vnode *pvp, struct mount *mp, ListHead<diradd> *diraddhdp)
{
	struct ufsmount *ump = VFSTOUFS(mp);
	struct superblock *fs = ump->um_super;
	struct proc *p = sd_curproc();
	int error = 0;
	struct diradd *dap;
	while ((dap = list_first(diraddhdp)) != nullptr) {
		/* 1. The parent's raised link count. */
		if (dap->da_item.wi_state & MKDIR_PARENT) {
			softdep_release();
			// Marked dirty so that VOP_UPDATE really writes the inode; its completion is what
			// clears MKDIR_PARENT.
			VTOI(pvp)->i_state |= INODE_DIRTY;
			if ((error = VOP_UPDATE(pvp, nullptr, nullptr, UPDATE_WAIT)) != 0)
				break;
			softdep_acquire();
			if (list_first(diraddhdp) != dap)
				continue;
			if (dap->da_item.wi_state & MKDIR_PARENT)
				panic("flush_pagedep_deps: MKDIR_PARENT");
		}
		/* 2. The new directory's first block. */
		if (dap->da_item.wi_state & MKDIR_BODY) {
			softdep_release();
			// The caller already holds pvp locked. Recursion is allowed meanwhile, in case getting
			// or syncing the child locks the parent again; each way out must restore it.
			int rec = vn_setrecurse(pvp);
			struct vnode *vp;
			if ((error = vget_of(mp, dap->da_ino, &vp)) != 0) {
				vn_restorerecurse(pvp, rec);
				break;
			}
			error = VOP_FSYNC(vp, sd_cred(p), 0, 0, 0, p);
			if (error == 0)
				error = VOP_FSYNC(vp, sd_cred(p), 0, 0, 0, p);
			// The syncs were not asked to wait, so MKDIR_BODY can be relied on to be clear only
			// after the child's writes have drained.
			vnode_drain_writes(vp, 0);
			vput(vp);
			vn_restorerecurse(pvp, rec);
			if (error)
				break;
			softdep_acquire();
			if (list_first(diraddhdp) != dap)
				continue;
			if (dap->da_item.wi_state & MKDIR_BODY)
				panic("flush_pagedep_deps: MKDIR_BODY");
		}
		/* 3. The named inode's bitmap. */
		ino_t inum = dap->da_ino;
		struct inodedep *inodedep;
		if (inodedep_get(fs, inum, 0, &inodedep) == 0)
			panic("flush_pagedep_deps: lost inode");
		if ((inodedep->id_item.wi_state & DEPSDONE) == 0) {
			bool taken = dirtybuf_take(&inodedep->id_mapbuf, SD_WAIT) != 0;
			// Read after dirtybuf_take, which may have slept while the pointer changed. It is used
			// only if the take succeeded.
			struct buf *nbp = inodedep->id_mapbuf;
			softdep_release();
			if (taken && (error = VOP_BWRITE(nbp)) != 0)
				break;
			softdep_acquire();
			if (list_first(diraddhdp) != dap)
				continue;
		}
		/* 4. The named inode itself. */
		softdep_release();
		struct buf *bp = nullptr;
		// The write of the inode's block lets the entry go: on completion dap must have left this
		// list, and finding it still at the head is a panic.
		error = bread(ump->um_dev_vnode, fs_fsbtodb(fs, fs_inode_block(fs, (uint32_t)inum)),
		    fs->fs_block_size, nullptr, &bp);
		if (error) {
			if (bp != nullptr)
				brelse(bp);
			break;
		}
		if ((error = VOP_BWRITE(bp)) != 0)
			break;
		softdep_acquire();
		if (list_first(diraddhdp) == dap)
			panic("flush_pagedep_deps: flush failed");
	}
	if (error) {
		softdep_acquire();
		return error;
	}
	return 0;
}

int
softdep_fsync(struct vnode *vp, int flags)
{
	struct inode *ip = VTOI(vp);
	struct superblock *fs = ip->i_super;
	struct proc *p = sd_curproc();
	struct inodedep *inodedep;
	softdep_acquire();
	if (inodedep_get(fs, ip->i_inum, 0, &inodedep) == 0) {
		softdep_release();
		return 0;
	}
	// The file's own data and inode must already be stable. Only entries naming it may remain, and
	// those wait on the parent directory.
	if (!list_empty(&inodedep->id_afterinode) || !list_empty(&inodedep->id_afterwrite) ||
	    !tailq_empty(&inodedep->id_inoupdt) || !tailq_empty(&inodedep->id_newinoupdt))
		panic("softdep_fsync: pending ops");
	struct workitem *wk;
	while ((wk = inodedep->id_dirpending.lh_first) != nullptr) {
		if (wk->wi_type != D_DIRADD)
			panic("softdep_fsync: Unexpected type %s", softdep_typename(wk->wi_type));
		struct diradd *dap = WK_DIRADD(wk);
		// The owner field is a union: with DIRCHANGE set it holds the removal of the replaced
		// entry, so the pagedep is reached through that.
		struct pagedep *pagedep = (dap->da_item.wi_state & DIRCHANGE) ?
		    dap->da_owner.dau_previous->dm_owner.dmu_pagedep : dap->da_owner.dau_pagedep;
		// Copied now because the pagedep may be freed once the lock is dropped.
		struct mount *mnt = pagedep->pg_mount;
		ino_t parentino = pagedep->pg_inum;
		int64_t lbn = pagedep->pg_lbn;
		// The inode must be on disk and the new directory's body written. MKDIR_PARENT may still
		// be set: SELFDONE with MKDIR_PARENT passes, since the parent is updated below, while
		// SELFDONE with MKDIR_BODY panics.
		if ((dap->da_item.wi_state & (SELFDONE | MKDIR_BODY)) != SELFDONE)
			panic("softdep_fsync: dirty");
		bool freshblk = (pagedep->pg_item.wi_state & FRESHDIRBLK) != 0;
		bool needupdate = (dap->da_item.wi_state & MKDIR_PARENT) || freshblk;
		/* Being cleaned: its entries go with the reclaim's own flush. */
		if (vp->v_flag & VXLOCK)
			break;
		/* Child unlocked while the parent is got, so the two never lock out of order. */
		softdep_release();
		VOP_UNLOCK(vp, 0);
		struct vnode *pvp;
		int error = vget_of(mnt, parentino, &pvp);
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		if (error)
			return error;
		/*
		 * A directory grown inside a block it already had allocates nothing, so no
		 * record orders its new size: the name may lie past the size on the disk.
		 * The parent's inode is written whenever it has a change the disk lacks
		 * (a waiting update writes nothing more), and always for the cases above.
		 */
		if (needupdate)
			VTOI(pvp)->i_state |= INODE_DIRTY;
		if ((error = VOP_UPDATE(pvp, nullptr, nullptr, UPDATE_WAIT)) != 0) {
			vput(pvp);
			return error;
		}
		// The inode on disk may not point to a fresh block yet, and writing the entry into it
		// would not make the name reachable. Syncing the parent settles the pointer first.
		if (freshblk && (error = VOP_FSYNC(pvp, sd_cred(p), FSYNC_WAIT, 0, 0, p)) != 0) {
			vput(pvp);
			return error;
		}
		struct superblock *pfs = VTOI(pvp)->i_super;
		int size = (int)fs_blk_len(pfs, VTOI(pvp)->i_size, lbn);
		struct buf *bp = nullptr;
		error = bread(pvp, lbn, size, sd_cred(p), &bp);
		if (error == 0)
			error = VOP_BWRITE(bp);
		else if (bp != nullptr)
			brelse(bp);
		vput(pvp);
		if (error)
			return error;
		softdep_acquire();
		// The directory write may have settled the last entry and freed the record. Otherwise the
		// loop goes on with the next name, such as another hard link.
		if (inodedep_get(fs, ip->i_inum, 0, &inodedep) == 0)
			break;
	}
	softdep_release();
	if (flags & FSYNC_CACHE) {
		int arg = 0;
		(void)VOP_IOCTL(ip->i_dev_vnode, DIOCCACHESYNC, &arg, FWRITE, sd_cred(p), p);
	}
	return 0;
}

// Writes the device's dirty bitmap buffers, so that what waits on them can be written afterwards
// without being held back, then waits for the device's output to drain.
int
softdep_fsync_mountdev(struct vnode *vp)
{
	if (vp->v_type != VBLK)
		panic("softdep_fsync_mountdev: vnode not VBLK");
	softdep_acquire();
restart:
	for (struct buf *bp = list_first(&vp->v_dirtyblkhd); bp != nullptr;
	    bp = list_next(bp, &buf::b_vnbufs)) {
		// A busy buffer belongs to someone else and is left alone; if it is being written, the
		// drain at the end waits for it.
		if (bp->b_flags & B_BUSY)
			continue;
		if ((bp->b_flags & B_DELWRI) == 0)
			panic("softdep_fsync_mountdev: not dirty");
		struct workitem *wk = bp->b_dep.lh_first;
		if (wk == nullptr || wk->wi_type != D_BMSAFEMAP)
			continue;
		bremfree(bp);
		bp->b_flags |= B_BUSY;
		softdep_release();
		bawrite(bp);
		softdep_acquire();
		// The next pointer may be stale after the unlocked write. The rescan moves on because the
		// buffer just written is busy or no longer dirty.
		goto restart;
	}
	vnode_drain_writes(vp, 1);
	softdep_release();
	return 0;
}

/* ---- The buffer cache's checks. ---- */

int
softdep_check_for_rollback(struct buf *bp, int wantcount)
{
	// Counts what a write of bp would have to hold back; with wantcount zero it stops at the
	// first, so the answer is 0 or 1. An inode whose bitmap is unwritten and which also has
	// waiting block pointers counts as 2, however many pointers there are.
	int count = 0;
	softdep_acquire();
	for (struct workitem *wk = bp->b_dep.lh_first; wk != nullptr; wk = wk->wi_next) {
		switch (wk->wi_type) {
		case D_INODEDEP: {
			struct inodedep *inodedep = WK_INODEDEP(wk);
			if ((inodedep->id_item.wi_state & DEPSDONE) == 0) {
				count++;
				if (!wantcount)
					goto out;
			}
			if (!tailq_empty(&inodedep->id_inoupdt)) {
				count++;
				if (!wantcount)
					goto out;
			}
			break;
		}
		case D_INDIRDEP:
			for (struct allocindir *aip = list_first(&WK_INDIRDEP(wk)->ir_pending);
			    aip != nullptr; aip = list_next(aip, &allocindir::ai_link)) {
				count++;
				if (!wantcount)
					goto out;
			}
			break;
		case D_PAGEDEP:
			// Only the hash lists hold entries that must be hidden from the disk. Those on
			// pg_pending name inodes already written and can go out as they are.
			for (int i = 0; i < DAHASHSZ; i++)
				for (struct diradd *dap = list_first(&WK_PAGEDEP(wk)->pg_diradds[i]);
				    dap != nullptr; dap = list_next(dap, &diradd::da_link)) {
					count++;
					if (!wantcount)
						goto out;
				}
			break;
		// These records make other buffers wait for this one; they change nothing in its own
		// contents.
		case D_BMSAFEMAP:
		case D_ALLOCDIRECT:
		case D_ALLOCINDIR:
		case D_MKDIR:
			break;
		default:
			panic("softdep_check_for_rollback: Unexpected type %s",
			    softdep_typename(wk->wi_type));
		}
	}
out:
	softdep_release();
	return count;
}

void
softdep_write_failed(struct buf *bp)
{
	struct mount *mp = buf_mount(bp);
	// A failed buffer may carry no error number, in which case EIO is reported.
	softdep_report_error(mp != nullptr ? mp->mnt_stat.f_mntonname : "???",
	    bp->b_error != 0 ? bp->b_error : EIO);
	if (mp != nullptr && mp->mnt_op == &ffs_vfsops && mp->mnt_data != nullptr)
		ffs_mark_damaged(VFSTOUFS(mp));
}

void
softdep_deallocate_dependencies(struct buf *bp)
{
	if ((bp->b_flags & B_ERROR) == 0)
		panic("softdep_deallocate_dependencies: dangling deps");
	/* A failed write stays cached with its dependencies; only a buffer thrown away with
	 * an error reaches here, and what depends on it cannot be kept. */
	softdep_write_failed(bp);
	panic("softdep_deallocate_dependencies: unrecovered I/O error");
}

/* ---- Clean-up requests. ---- */

int
request_cleanup(int resource, int islocked)
{
	/* The runner never waits on itself. */
	if (sd_curproc() == worklist_runner)
		return 0;
	switch (resource) {
	case FLUSH_INODES:
		want_inode_cleanup = 1;
		break;
	case FLUSH_REMOVE:
		want_remove_cleanup = 1;
		break;
	default:
		panic("request_cleanup: unknown type");
	}
	// Returns 1 after one pause, with no promise that anything was cleaned up, so a caller that
	// needs room must check again.
	if (!islocked)
		softdep_acquire();
	// Only the first sleeper starts the timer, set to two ticks. Whoever wakes and leaves others
	// behind starts it again: if C arrives while A and B are still counted, C does not arm it, and
	// the restart by the last of A and B to leave is what wakes C.
	if (++cleanup_waiters == 1)
		callout_reset(&cleanup_timer, 2, cleanup_timer_fire, nullptr);
	int saved = softdep_lock;
	(void)tsleep(&cleanup_waiters, PPAUSE, "softupdate", 0);
	softdep_lock = saved;
	if (--cleanup_waiters == 0)
		callout_stop(&cleanup_timer);
	else
		callout_reset(&cleanup_timer, 2, cleanup_timer_fire, nullptr);
	if (!islocked)
		softdep_release();
	return 1;
}

void
clear_remove(struct proc *p)
{
	softdep_acquire();
	// The table has pagedep_hash + 1 heads, and the cursor persists between calls so that later
	// heads get their turn. With pagedep_hash 3 and the cursor at 3, the heads visited are 3, 0,
	// 1, 2.
	for (u_long cnt = 0; cnt <= pagedep_hash; cnt++) {
		ListHead<pagedep> *head = &pagedep_hashtbl[clear_remove_next++];
		if (clear_remove_next > pagedep_hash)
			clear_remove_next = 0;
		for (struct pagedep *pd = list_first(head); pd != nullptr;
		    pd = list_next(pd, &pagedep::pg_hash)) {
			if (list_empty(&pd->pg_dirrems))
				continue;
			struct mount *mp = pd->pg_mount;
			ino_t ino = pd->pg_inum;
			struct mount *wmp = mp;
			// Must not sleep here, as the lock is held and pd is in use; a mount that refuses
			// writes at the moment is passed over.
			if (vn_begin_write(nullptr, &wmp, WG_NOWAIT) != 0)
				continue;
			softdep_release();
			struct vnode *vp;
			int error = vget_of(mp, ino, &vp);
			if (error) {
				softdep_report_error("clear_remove: vget", error);
				vn_finished_write(mp, 0);
				return;
			}
			if ((error = VOP_FSYNC(vp, sd_cred(p), 0, 0, 0, p)) != 0)
				softdep_report_error("clear_remove: fsync", error);
			vnode_drain_writes(vp, 0);
			vput(vp);
			vn_finished_write(mp, 0);
			// One directory per call: the lock was dropped, so pd and the chain it was on can no
			// longer be followed.
			return;
		}
	}
	softdep_release();
}

void
clear_inodedeps(struct proc *p)
{
	softdep_acquire();
	struct inodedep *inodedep = nullptr;
	for (u_long cnt = 0; cnt <= inodedep_mask; cnt++) {
		ListHead<struct inodedep> *head = &inodedep_hashtbl[clear_inodedeps_next++];
		if (clear_inodedeps_next > inodedep_mask)
			clear_inodedeps_next = 0;
		if ((inodedep = list_first(head)) != nullptr)
			break;
	}
	if (inodedep == nullptr) {
		softdep_release();
		return;
	}
	// Only the file system and inode number are kept from this record, since it may be gone after
	// the first sync.
	struct superblock *fs = inodedep->id_fsp;
	struct mount *mp = nullptr;
	for (struct mount *m = tailq_first(&mountlist); m != nullptr;
	    m = tailq_next(m, &mount::mnt_list)) {
		if ((m->mnt_flag & MNT_SOFTDEP) && m->mnt_op == &ffs_vfsops &&
		    VFSTOUFS(m)->um_super == fs) {
			mp = m;
			break;
		}
	}
	if (mp == nullptr) {
		softdep_release();
		return;
	}
	/* Every inode of the block, so one inode write settles them all. */
	ino_t ipb = (ino_t)fs->fs_inodes_per_block;
	// With 64 inodes per block and inode 130 found, firstino is 128 and the search for lastino
	// runs down from 191. If 140 is the highest with a record, inodes 128 to 140 are tried.
	ino_t firstino = inodedep->id_inum - inodedep->id_inum % ipb;
	ino_t lastino;
	for (lastino = firstino + ipb - 1; lastino > firstino; lastino--)
		if (inodedep_get(fs, lastino, 0, &inodedep) != 0)
			break;
	for (ino_t ino = firstino; ino <= lastino; ino++) {
		if (inodedep_get(fs, ino, 0, &inodedep) == 0)
			continue;
		struct mount *wmp = mp;
		if (vn_begin_write(nullptr, &wmp, WG_NOWAIT) != 0)
			continue;
		softdep_release();
		struct vnode *vp;
		int error = vget_of(mp, ino, &vp);
		if (error) {
			softdep_report_error("clear_inodedeps: vget", error);
			vn_finished_write(mp, 0);
			return;
		}
		// Only the last inode is synced with FSYNC_WAIT. The earlier ones have their own writes
		// drained, and their inode changes can share the block that the last one writes.
		if (ino == lastino) {
			if ((error = VOP_FSYNC(vp, sd_cred(p), FSYNC_WAIT, 0, 0, p)) != 0)
				softdep_report_error("clear_inodedeps: fsync1", error);
		} else {
			if ((error = VOP_FSYNC(vp, sd_cred(p), 0, 0, 0, p)) != 0)
				softdep_report_error("clear_inodedeps: fsync2", error);
			vnode_drain_writes(vp, 0);
		}
		vput(vp);
		vn_finished_write(mp, 0);
		// The lock is taken again before the next lookup. Inode numbers rather than record
		// pointers drive the loop, so records freed meanwhile are simply not found.
		softdep_acquire();
	}
	softdep_release();
}

KERNEL_END
