// The buffer lists of a vnode: association of buffers, the clean and dirty lists with
// the syncer delays they imply, the write-completion count, and the whole-vnode flush,
// invalidate and truncate. Interrupt-time completion reaches these lists, so they and
// the counters change only at splbio.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/intr.h"
#include "machine/param.h"
#include "uvm/uvm_object.h"

KERNEL_BEGIN

int filedelay = 30;
int dirdelay = 15;
int metadelay = 10;

namespace {

void
bufremvn(struct buf *bp)
{
	list_remove(bp, &buf::b_vnbufs);
	bp->b_vnbufs.le_prev = NOLIST;
}

bool
on_vnode_list(const struct buf *bp)
{
	return bp->b_vnbufs.le_prev != NOLIST && bp->b_vnbufs.le_prev != nullptr;
}

/* Off the syncer's work list once nothing of the vnode is dirty any more. */
void
worklist_leave_if_clean(struct vnode *vp)
{
	if ((vp->v_flag & VONWORKLST) && vp->v_uobj.uo_npages == 0 &&
	    list_empty(&vp->v_dirtyblkhd)) {
		/* The syncer clears VONWORKLST as it unlinks the vnode. */
		vp->v_flag &= ~VWRITEMAPDIRTY;
		vn_syncer_remove_from_worklist(vp);
	}
}

dev_t
vnode_dev(const struct vnode *vp)
{
	if ((vp->v_type == VBLK || vp->v_type == VCHR) && vp->v_specinfo != nullptr)
		return vp->v_rdev;
	return NODEV;
}

} // namespace

void
bgetvp(struct vnode *vp, struct buf *bp)
{
	if (bp->b_vp != nullptr)
		panic("bgetvp: not free, bp %p", bp);
	SplGuard s(splbio());
	vholdl(vp);
	bp->b_vp = vp;
	bp->b_dev = vnode_dev(vp);
	list_insert_head(&vp->v_cleanblkhd, bp, &buf::b_vnbufs);
}

void
brelvp(struct buf *bp)
{
	struct vnode *vp = bp->b_vp;
	if (vp == nullptr)
		panic("brelvp: vp NULL, bp %p", bp);
	SplGuard s(splbio());
	if (on_vnode_list(bp))
		bufremvn(bp);
	worklist_leave_if_clean(vp);
	bp->b_vp = nullptr;
	holdrelel(vp);
}

void
reassignbuf(struct buf *bp, struct vnode *newvp)
{
	SplGuard s(splbio());
	if (on_vnode_list(bp))
		bufremvn(bp);

	ListHead<buf> *listheadp;
	if (bp->b_flags & B_DELWRI) {
		listheadp = &newvp->v_dirtyblkhd;
		if ((newvp->v_flag & VONWORKLST) == 0) {
			int delay;
			if (newvp->v_type == VDIR)
				delay = dirdelay;
			else if (newvp->v_type == VBLK && newvp->v_specinfo != nullptr &&
			    newvp->v_specmountpoint != nullptr)
				delay = metadelay;
			else
				delay = filedelay;
			if (newvp->v_mount == nullptr ||
			    (newvp->v_mount->mnt_flag & MNT_ASYNC) == 0)
				vn_syncer_add_to_worklist(newvp, delay);
		}
	} else {
		listheadp = &newvp->v_cleanblkhd;
		worklist_leave_if_clean(newvp);
	}
	list_insert_head(listheadp, bp, &buf::b_vnbufs);
}

void
vwakeup(struct buf *bp)
{
	struct vnode *vp = bp->b_vp;
	if (vp == nullptr)
		return;
	SplGuard s(splbio());
	if (--vp->v_numoutput < 0)
		panic("vwakeup: neg numoutput, vp %p", vp);
	if ((vp->v_flag & VBWAIT) && vp->v_numoutput == 0) {
		vp->v_flag &= ~VBWAIT;
		wakeup(&vp->v_numoutput);
	}
}

int
vinvalbuf(struct vnode *vp, int flags, struct ucred *cred, struct proc *p, int slpflag,
    int slptimeo)
{
	/* 1. */
	int pflags = (flags & VINVAL_SAVE) ? (PGO_CLEANIT | PGO_SYNCIO | PGO_FREE | PGO_WHOLEOBJ)
	    : (PGO_SYNCIO | PGO_FREE | PGO_WHOLEOBJ);
	int error = VOP_PUTPAGES(vp, 0, 0, pflags);
	if (error)
		return error;

	/* 2. */
	if (flags & VINVAL_SAVE) {
		error = VOP_FSYNC(vp, cred, 5, 0, 0, p);
		if (error)
			return error;
		SplGuard s(splbio());
		if (vp->v_numoutput > 0 || !list_empty(&vp->v_dirtyblkhd))
			panic("vinvalbuf: dirty bufs, vp %p", vp);
	}

	/* 3. */
	SplGuard s(splbio());
	ListHead<buf> *lists[] = {&vp->v_cleanblkhd, &vp->v_dirtyblkhd};
restart:
	for (ListHead<buf> *list : lists) {
		bool dirty = list == &vp->v_dirtyblkhd;
		struct buf *nbp;
		for (struct buf *bp = list_first(list); bp != nullptr; bp = nbp) {
			nbp = list_next(bp, &buf::b_vnbufs);
			if (bp->b_flags & B_BUSY) {
				bp->b_flags |= B_WANTED;
				error = ltsleep(bp, slpflag | (PRIBIO + 1) | PNORELOCK, "vinvalbuf",
				    slptimeo, nullptr);
				if (error)
					return error;
				goto restart;
			}
			if (dirty && (bp->b_flags & B_DELWRI) && (flags & VINVAL_SAVE)) {
				bp->b_flags |= B_BUSY | B_VFLUSH;
				(void)VOP_BWRITE(bp);
				goto restart;
			}
			bp->b_flags |= B_BUSY | B_INVAL | B_VFLUSH;
			brelse(bp);
		}
	}

	/* 4. */
	if (!list_empty(&vp->v_cleanblkhd) || !list_empty(&vp->v_dirtyblkhd))
		panic("vinvalbuf: flush failed, vp %p", vp);
	return 0;
}

int
vtruncbuf(struct vnode *vp, daddr_t lbn, int slpflag, int slptimeo)
{
	/* 1. */
	off_t off = lbn << vp->v_mount->mnt_fs_bshift;
	off = (off + PAGE_SIZE - 1) & ~off_t(PAGE_SIZE - 1);
	int error = VOP_PUTPAGES(vp, off, 0, PGO_FREE | PGO_SYNCIO);
	if (error)
		return error;

	/* 2. */
	SplGuard s(splbio());
	ListHead<buf> *lists[] = {&vp->v_cleanblkhd, &vp->v_dirtyblkhd};
restart:
	for (ListHead<buf> *list : lists) {
		struct buf *nbp;
		for (struct buf *bp = list_first(list); bp != nullptr; bp = nbp) {
			nbp = list_next(bp, &buf::b_vnbufs);
			if (bp->b_lblkno < lbn)
				continue;
			if (bp->b_flags & B_BUSY) {
				bp->b_flags |= B_WANTED;
				error = ltsleep(bp, slpflag | (PRIBIO + 1) | PNORELOCK, "vtruncbuf",
				    slptimeo, nullptr);
				if (error)
					return error;
				goto restart;
			}
			bp->b_flags |= B_BUSY | B_INVAL | B_VFLUSH;
			brelse(bp);
		}
	}
	return 0;
}

void
vflushbuf(struct vnode *vp, int sync)
{
	/* 1. */
	int pflags = PGO_CLEANIT | PGO_WHOLEOBJ | (sync ? PGO_SYNCIO : 0);
	(void)VOP_PUTPAGES(vp, 0, 0, pflags);

	for (;;) {
		/*
		 * 2. Write one unbusy dirty buffer at a time, rescanning after each. A write
		 * that completes before the rescan can leave its buffer dirty again at the
		 * head of the list (soft dependencies roll an inode back until its bitmap is
		 * on disk); picked again at once, it would keep the bitmap behind it from ever
		 * being reached. So the scan goes in passes that write each buffer once, and
		 * another pass follows only while a pass leaves fewer buffers dirty again
		 * than it wrote.
		 */
		int s;
		for (;;) {
			s = splbio();
			struct buf *bp;
			for (bp = list_first(&vp->v_dirtyblkhd); bp != nullptr;
			    bp = list_next(bp, &buf::b_vnbufs))
				bp->b_flags &= ~B_SCANNED;
			int written = 0;
			for (;;) {
				for (bp = list_first(&vp->v_dirtyblkhd); bp != nullptr;
				    bp = list_next(bp, &buf::b_vnbufs))
					if ((bp->b_flags & (B_BUSY | B_SCANNED)) == 0)
						break;
				if (bp == nullptr)
					break;
				if ((bp->b_flags & B_DELWRI) == 0)
					panic("vflushbuf: not dirty, bp %p", bp);
				bp->b_flags |= B_BUSY | B_VFLUSH | B_SCANNED;
				splx(s);
				/* Indirect blocks of another vnode hung here are waited for now. */
				if (sync && bp->b_vp != vp)
					(void)bwrite(bp);
				else
					bawrite(bp);
				written++;
				s = splbio();
			}
			int again = 0;
			for (bp = list_first(&vp->v_dirtyblkhd); bp != nullptr;
			    bp = list_next(bp, &buf::b_vnbufs))
				if (bp->b_flags & B_SCANNED)
					again++;
			if (again >= written)
				break;
			splx(s);
		}

		/* 3. */
		if (!sync) {
			splx(s);
			return;
		}
		while (vp->v_numoutput) {
			vp->v_flag |= VBWAIT;
			(void)tsleep(&vp->v_numoutput, PRIBIO + 1, "vflushbuf", 0);
		}
		splx(s);
		if (list_empty(&vp->v_dirtyblkhd))
			return;
		vprint("vflushbuf: dirty", vp);
	}
}

KERNEL_END
