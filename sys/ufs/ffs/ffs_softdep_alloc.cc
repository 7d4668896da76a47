/*
 * Soft dependencies of allocation: a new inode or block is referenced on disk only
 * after the group map marking it in use is written, a new pointer only after the block
 * it names is initialised, and a replaced block is freed only once nothing on disk
 * points at it any more. Indirect blocks are written from a safe copy that holds only
 * pointers which are already safe.
 */
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/syncer.h"
#include "kern/kernel.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/softdep.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

// Records each allocation as it happens and ties it to the buffers whose writes it has to wait
// for. The setup of a map dependency comes first and leaves a newblk or inodedep on the map's
// bmsafemap; the later pointer setup looks the newblk up by block number, takes over its place on
// that list and drops it. Records for direct pointers are kept in block order on the inodedep,
// those for indirect pointers on an indirdep with its copy buffer. When a pointer changes again
// before it is written, the two records are merged so that one remains, which still knows the
// oldest block.
KERNEL_BEGIN

int softdep_lockedbufs;

namespace {

/* The first bitmap dependency of a group buffer, made when there is none; lock held. */
struct bmsafemap *
bmsafemap_get(struct buf *bp)
{
	for (struct workitem *wk = bp->b_dep.lh_first; wk != nullptr; wk = wk->wi_next)
		if (wk->wi_type == D_BMSAFEMAP)
			return WK_BMSAFEMAP(wk);
	// The pool may sleep, so the lock is given up here. Whatever a caller read under the lock
	// before this call may have changed by the time it returns.
	softdep_release();
	auto *bmsafemap = static_cast<struct bmsafemap *>(pool_get(&bmsafemap_pool, PR_MAYSLEEP));
	memset(bmsafemap, 0, sizeof(*bmsafemap));
	bmsafemap->sm_item.wi_type = D_BMSAFEMAP;
	bmsafemap->sm_cgbuf = bp;
	softdep_acquire();
	worklist_insert(&bp->b_dep, &bmsafemap->sm_item);
	return bmsafemap;
}

/*
 * Moves the bitmap dependency of a just-allocated block from its newblk to the pointer
 * record that now owns it, and drops the newblk; lock held.
 */
template <class R>
void
take_newblk_map(struct newblk *newblk, R *rec, struct buf **mapbuf,
    ListHead<R> *(*maplist)(struct bmsafemap *), ListEntry<R> R::*link, struct workitem *wk)
{
	// DEPSDONE on the newblk means that its map dependency is already met, so the pointer record
	// starts with that condition satisfied and joins no map list. Otherwise the record replaces
	// the newblk on the list, so the map's completion will reach it.
	if (newblk->nb_flags == (int32_t)DEPSDONE) {
		wk->wi_state |= DEPSDONE;
		*mapbuf = nullptr;
	} else {
		struct bmsafemap *bmsafemap = newblk->nb_map;
		*mapbuf = bmsafemap->sm_cgbuf;
		list_remove(newblk, &newblk::nb_maplink);
		list_insert_head(maplist(bmsafemap), rec, link);
	}
	// From here on the block number can no longer be found, so each map setup serves one pointer
	// setup. A second lookup without DEPALLOC ends in the callers' lost block panics.
	list_remove(newblk, &newblk::nb_chain);
	pool_put(&newblk_pool, newblk);
}

// A bmsafemap has separate lists for direct and indirect records; these let take_newblk_map pick
// the right one for its record type.
ListHead<allocdirect> *sm_directs_of(struct bmsafemap *m) { return &m->sm_directs; }
ListHead<allocindir> *sm_indirs_of(struct bmsafemap *m) { return &m->sm_indirs; }

struct allocindir *
allocindir_new(struct inode *ip, int slot, int64_t newbno, int64_t oldbno)
{
	auto *aip = static_cast<struct allocindir *>(pool_get(&allocindir_pool, PR_MAYSLEEP));
	memset(aip, 0, sizeof(*aip));
	aip->ai_item.wi_type = D_ALLOCINDIR;
	aip->ai_item.wi_state = ATTACHED;
	aip->ai_slot = slot;
	aip->ai_newbno = newbno;
	aip->ai_oldbno = oldbno;
	// The freefrag for the replaced block is made now, while sleeping is allowed, and is only
	// attached to the record. It is null when oldbno is 0.
	aip->ai_fragfree = newfreefrag(ip, oldbno, ip->i_super->fs_block_size);
	return aip;
}

/* Hangs an allocindir on the indirect block that holds its pointer. */
void
setup_allocindir_phase2(struct buf *bp, struct inode *ip, struct allocindir *aip)
{
	// Indirect blocks are cached under negative logical numbers, so a block number of 0 or more
	// would be file data.
	if (bp->b_lblkno >= 0)
		panic("setup_allocindir_phase2: not indir blk");
	// Runs at most twice. The first turn uses an indirdep already on the buffer; if there is none,
	// one is built without the lock, since the pool and getblk may sleep, and the second turn
	// looks again before attaching it. The caller must not hold the lock.
	struct indirdep *newindirdep = nullptr;
	for (;;) {
		/* 1. */
		softdep_acquire();
		struct indirdep *indirdep = nullptr;
		for (struct workitem *wk = bp->b_dep.lh_first; wk != nullptr; wk = wk->wi_next) {
			if (wk->wi_type == D_INDIRDEP) {
				indirdep = WK_INDIRDEP(wk);
				break;
			}
		}
		if (indirdep == nullptr && newindirdep != nullptr) {
			indirdep = newindirdep;
			worklist_insert(&bp->b_dep, &indirdep->ir_item);
			newindirdep = nullptr;
		}
		softdep_release();
		/* 2. */
		if (indirdep != nullptr) {
			struct newblk *newblk;
			if (newblk_get(ip->i_super, aip->ai_newbno, 0, &newblk) == 0)
				panic("setup_allocindir: lost block");
			softdep_acquire();
			take_newblk_map(newblk, aip, &aip->ai_mapbuf, sm_indirs_of,
			    &allocindir::ai_maplink, &aip->ai_item);
			aip->ai_indir = indirdep;
			struct freefrag *freefrag = nullptr;
			if (aip->ai_oldbno != 0) {
				struct allocindir *oldaip = indirdep->ir_pending.lh_first;
				// Looks for an unfinished change to the same slot. If the slot held 100 on disk,
				// then got 200 and now gets 300, the old record is 100 to 200 and the new one 200
				// to 300. The new one becomes 100 to 300 and takes the freefrag for 100, while 200
				// is freed below.
				for (; oldaip != nullptr; oldaip = oldaip->ai_link.le_next)
					if (oldaip->ai_slot == aip->ai_slot)
						break;
				if (oldaip != nullptr) {
					if (oldaip->ai_newbno != aip->ai_oldbno)
						panic("setup_allocindir_phase2: blkno");
					aip->ai_oldbno = oldaip->ai_oldbno;
					/* The middle block was never on disk: free it now. */
					freefrag = aip->ai_fragfree;
					aip->ai_fragfree = oldaip->ai_fragfree;
					// Cleared because the new record owns this freefrag now; allocindir_free would
					// otherwise queue block 100 of that example for freeing while the disk still
					// points at it.
					oldaip->ai_fragfree = nullptr;
					allocindir_free(oldaip, nullptr);
				}
			}
			list_insert_head(&indirdep->ir_pending, aip, &allocindir::ai_link);
			// The safe copy gets the old pointer, 0 for a slot that was empty, so writing the copy
			// never exposes the new block early. Flavour 1 stores 32-bit pointers and the rest
			// 64-bit ones, so the slot index scales differently.
			if (ip->i_mount->um_flavour == 1)
				reinterpret_cast<int32_t *>(indirdep->ir_copybuf->b_data)[aip->ai_slot] =
				    (int32_t)aip->ai_oldbno;
			else
				reinterpret_cast<int64_t *>(indirdep->ir_copybuf->b_data)[aip->ai_slot] =
				    aip->ai_oldbno;
			softdep_release();
			if (freefrag != nullptr)
				handle_workitem_fragment(freefrag);
		}
		/* 3. Another thread attached its indirdep first. */
		if (newindirdep != nullptr) {
			/* Its copy is of no use to anyone: never keep it cached. */
			newindirdep->ir_copybuf->b_flags |= B_INVAL | B_NOCACHE;
			brelse(newindirdep->ir_copybuf);
			lockedbufs_adjust(ip, -1, false);
			workitem_free(&newindirdep->ir_item);
			newindirdep = nullptr;
		}
		/* 4. */
		if (indirdep != nullptr)
			return;
		/* 5. */
		newindirdep = static_cast<struct indirdep *>(pool_get(&indirdep_pool, PR_MAYSLEEP));
		memset(newindirdep, 0, sizeof(*newindirdep));
		newindirdep->ir_item.wi_type = D_INDIRDEP;
		newindirdep->ir_item.wi_state = ATTACHED;
		if (ip->i_mount->um_flavour == 1)
			newindirdep->ir_item.wi_state |= PTR32;
		// Equal physical and logical numbers mean the disk address has not been looked up yet. It
		// is needed here because the copy buffer is obtained from the device vnode by disk
		// address.
		if (bp->b_blkno == bp->b_lblkno)
			(void)VOP_BMAP(bp->b_vp, bp->b_lblkno, nullptr, &bp->b_blkno, nullptr);
		// Counted before getblk so that the throttle applies before another buffer is tied up. The
		// throttle may sleep, which is possible here because the lock is not held.
		lockedbufs_adjust(ip, 1, true);
		newindirdep->ir_copybuf = getblk(ip->i_dev_vnode, bp->b_blkno, (int)bp->b_bcount, 0, 0);
		newindirdep->ir_copybuf->b_flags |= B_ASYNC;
		// Copies the whole block so that pointers without a pending change appear in the safe copy
		// as well; the next turn then puts the old value in this slot.
		memcpy(newindirdep->ir_copybuf->b_data, bp->b_data, (size_t)bp->b_bcount);
	}
}

} // namespace

void
softdep_setup_inomapdep(struct buf *bp, struct inode *ip, int64_t newinum)
{
	struct inodedep *inodedep;
	softdep_acquire();
	/*
	 * The map's record first: making it may sleep, and an inodedep waiting for its map
	 * must be on that map's list whenever another process can find it.
	 */
	struct bmsafemap *bmsafemap = bmsafemap_get(bp);
	if (inodedep_get(ip->i_super, (ino_t)newinum, DEPALLOC, &inodedep) != 0)
		panic("softdep_setup_inomapdep: found inode");
	inodedep->id_mapbuf = bp;
	// The inode now has to wait for its map. Without this the record would keep the state from
	// inodedep_get, which says nothing is outstanding.
	inodedep->id_item.wi_state &= ~DEPSDONE;
	list_insert_head(&bmsafemap->sm_inodes, inodedep, &inodedep::id_mapdeps);
	softdep_release();
}

void
softdep_setup_blkmapdep(struct buf *bp, struct superblock *fs, int64_t newblkno)
{
	struct newblk *newblk;
	// Has to run before the pointer setup for the same block, which panics if it finds no newblk.
	// A newblk that already exists means the block was allocated twice without its first record
	// being claimed.
	if (newblk_get(fs, newblkno, DEPALLOC, &newblk) != 0)
		panic("softdep_setup_blkmapdep: found block");
	softdep_acquire();
	struct bmsafemap *bmsafemap = bmsafemap_get(bp);
	newblk->nb_map = bmsafemap;
	list_insert_head(&bmsafemap->sm_newblks, newblk, &newblk::nb_maplink);
	softdep_release();
}

void
softdep_setup_allocdirect(struct inode *ip, int64_t lbn, int64_t newblkno, int64_t oldblkno,
    long newsize, long oldsize, struct buf *bp)
{
	/* 1. */
	auto *adp = static_cast<struct allocdirect *>(pool_get(&allocdirect_pool, PR_MAYSLEEP));
	memset(adp, 0, sizeof(*adp));
	adp->ad_item.wi_type = D_ALLOCDIRECT;
	adp->ad_item.wi_state = ATTACHED;
	adp->ad_blkidx = lbn;
	adp->ad_newbno = newblkno;
	adp->ad_oldbno = oldblkno;
	adp->ad_newlen = (int32_t)newsize;
	adp->ad_oldlen = (int32_t)oldsize;
	// An equal block number means a fragment run that grew in place: the old space is part of the
	// new, so there is nothing to free.
	if (newblkno == oldblkno)
		adp->ad_fragfree = nullptr;
	else
		adp->ad_fragfree = newfreefrag(ip, oldblkno, oldsize);
	/* 2. */
	struct newblk *newblk;
	if (newblk_get(ip->i_super, newblkno, 0, &newblk) == 0)
		panic("softdep_setup_allocdirect: lost block");
	/* 3. */
	if (bp == nullptr)
		bp = pcbp_attach(ip, lbn, newsize);
	/* 4. */
	softdep_acquire();
	struct inodedep *inodedep;
	(void)inodedep_get(ip->i_super, ip->i_inum, DEPALLOC, &inodedep);
	adp->ad_inode = inodedep;
	take_newblk_map(newblk, adp, &adp->ad_mapbuf, sm_directs_of, &allocdirect::ad_maplink,
	    &adp->ad_item);
	/* 5. */
	worklist_insert(&bp->b_dep, &adp->ad_item);
	/* 6. */
	if (lbn >= SD_NDADDR) {
		// Indexes from SD_NDADDR up are the inode's indirect block pointers. They may only go from
		// empty to set here, as allocdirect_merge does not accept them either.
		if (oldblkno != 0)
			panic("softdep_setup_allocdirect: non-zero indir");
	} else if ((ip->i_filemode & IFMT) == IFDIR) {
		struct pagedep *pagedep;
		if (pagedep_get(ip, lbn, DEPALLOC, &pagedep) == 0)
			worklist_insert(&bp->b_dep, &pagedep->pg_item);
	}
	/* 7. Ordered by block: the write hooks walk it in step with the pointers. */
	TailQHead<allocdirect> *adphead = &inodedep->id_newinoupdt;
	// With records for blocks 0, 3 and 7, block 9 is appended, and block 7 is appended and merged
	// with the older 7. Block 3 takes the search below, goes in before the older 3 and is merged
	// with it. Each block thus keeps a single record.
	struct allocdirect *oldadp = tailq_last(adphead, &allocdirect::ad_link);
	if (oldadp == nullptr || oldadp->ad_blkidx <= lbn) {
		tailq_insert_tail(adphead, adp, &allocdirect::ad_link);
		if (oldadp != nullptr && oldadp->ad_blkidx == lbn)
			allocdirect_merge(adphead, adp, oldadp);
		softdep_release();
		return;
	}
	for (oldadp = tailq_first(adphead); oldadp != nullptr;
	    oldadp = tailq_next(oldadp, &allocdirect::ad_link))
		if (oldadp->ad_blkidx >= lbn)
			break;
	if (oldadp == nullptr)
		panic("softdep_setup_allocdirect: lost entry");
	tailq_insert_before(oldadp, adp, &allocdirect::ad_link);
	if (oldadp->ad_blkidx == lbn)
		allocdirect_merge(adphead, adp, oldadp);
	/* 8. */
	softdep_release();
}

void
allocdirect_merge(TailQHead<allocdirect> *adphead, struct allocdirect *newadp,
    struct allocdirect *oldadp)
{
	// The new change must begin exactly where the old one ended, in both block and length, or the
	// two cannot be expressed as one.
	if (newadp->ad_oldbno != oldadp->ad_newbno || newadp->ad_oldlen != oldadp->ad_newlen ||
	    newadp->ad_blkidx >= SD_NDADDR)
		panic("allocdirect_merge: ob %lld != nb %lld || lbn %lld >= %d ||\nosize %ld != nsize %ld",
		    (long long)newadp->ad_oldbno, (long long)oldadp->ad_newbno,
		    (long long)newadp->ad_blkidx, SD_NDADDR, (long)newadp->ad_oldlen,
		    (long)oldadp->ad_newlen);
	newadp->ad_oldbno = oldadp->ad_oldbno;
	newadp->ad_oldlen = oldadp->ad_oldlen;
	/*
	 * The new record now stands for the oldest block; the intermediate one (named by the
	 * new record's freefrag) goes with the old record, which is freed at once.
	 */
	if (oldadp->ad_fragfree != nullptr || oldadp->ad_oldbno == 0) {
		// If the old record was 0 to 100 and the new one is 100 to 200, block 100 was never on
		// disk: the swap hands its freefrag to the old record to be freed now. If the old record
		// only grew block 100 in place, it has no freefrag and a nonzero old block, so no swap is
		// made and 100 stays with the new record until it is safe to free.
		struct freefrag *freefrag = newadp->ad_fragfree;
		newadp->ad_fragfree = oldadp->ad_fragfree;
		oldadp->ad_fragfree = freefrag;
	}
	struct workitem *wk = oldadp->ad_dirblks.lh_first;
	if (wk != nullptr) {
		if (wk->wi_next != nullptr)
			panic("allocdirect_merge: extra newdirblk");
		// Moved before the old record is freed, since free_allocdirect would dispose of a
		// newdirblk still attached to it.
		worklist_remove(wk);
		worklist_insert(&newadp->ad_dirblks, wk);
	}
	free_allocdirect(adphead, oldadp, 0);
}

struct freefrag *
newfreefrag(struct inode *ip, int64_t blkno, long size)
{
	if (blkno == 0)
		return nullptr;
	struct superblock *fs = ip->i_super;
	// The run must not cross a block boundary. With 8 fragments of 1024 bytes to a block, block
	// number 805 is fragment 5, so 3072 bytes just fit at 5 + 3 = 8, while 4096 bytes would make 9
	// and panic.
	if ((blkno % fs->fs_frags_per_block) + size / fs->fs_frag_size > fs->fs_frags_per_block)
		panic("newfreefrag: frag size");
	auto *freefrag = static_cast<struct freefrag *>(pool_get(&freefrag_pool, PR_MAYSLEEP));
	// The record is not zeroed, so each field needs its own assignment. wi_state carries the owner
	// here, with ONLIST masked out because add_to_worklist panics on an item that has that bit
	// set.
	freefrag->ff_item.wi_next = nullptr;
	freefrag->ff_item.wi_prev = nullptr;
	freefrag->ff_item.wi_type = D_FREEFRAG;
	freefrag->ff_item.wi_state = ip->i_owner & ~ONLIST;
	freefrag->ff_ino = ip->i_inum;
	freefrag->ff_fsp = fs;
	freefrag->ff_mount = ITOV(ip)->v_mount;
	freefrag->ff_bno = blkno;
	freefrag->ff_len = (int32_t)size;
	return freefrag;
}

void
handle_workitem_fragment(struct freefrag *freefrag)
{
	// Frees the blocks and gives the record straight back to its pool, so the caller must not
	// touch it afterwards. It is called without the lock, both from the work list and from
	// setup_allocindir_phase2.
	struct ufsmount *ump = VFSTOUFS(freefrag->ff_mount);
	ffs_blkfree(ump->um_super, ump->um_dev_vnode, freefrag->ff_bno, freefrag->ff_len,
	    (uint32_t)freefrag->ff_ino);
	pool_put(&freefrag_pool, freefrag);
}

void
softdep_setup_allocindir_page(struct inode *ip, int64_t lbn, struct buf *bp, int ptrno,
    int64_t newblkno, int64_t oldblkno, struct buf *nbp)
{
	struct allocindir *aip = allocindir_new(ip, ptrno, newblkno, oldblkno);
	if (nbp == nullptr)
		nbp = pcbp_attach(ip, lbn, ip->i_super->fs_block_size);
	softdep_acquire();
	if ((ip->i_filemode & IFMT) == IFDIR) {
		struct pagedep *pagedep;
		if (pagedep_get(ip, lbn, DEPALLOC, &pagedep) == 0)
			worklist_insert(&nbp->b_dep, &pagedep->pg_item);
	}
	// The record is hung on the new block's own buffer first, as the new pointer has to wait for
	// that data. The second phase takes the lock itself, so it must be released before the call.
	worklist_insert(&nbp->b_dep, &aip->ai_item);
	softdep_release();
	setup_allocindir_phase2(bp, ip, aip);
}

void
softdep_setup_allocindir_meta(struct buf *nbp, struct inode *ip, struct buf *bp, int ptrno,
    int64_t newblkno)
{
	// The old block is given as 0, so no freefrag is made and the second phase skips its search
	// for an earlier change to the slot.
	struct allocindir *aip = allocindir_new(ip, ptrno, newblkno, 0);
	softdep_acquire();
	worklist_insert(&nbp->b_dep, &aip->ai_item);
	softdep_release();
	setup_allocindir_phase2(bp, ip, aip);
}

void
allocindir_free(struct allocindir *aip, struct inodedep *inodedep)
{
	// Call with the lock held. A record without DEPSDONE is still on its map's list and must leave
	// it before it is freed. A freefrag waits for the inode's write when an inodedep is given, and
	// otherwise goes to the work list at once.
	if (!(aip->ai_item.wi_state & DEPSDONE))
		list_remove(aip, &allocindir::ai_maplink);
	if (aip->ai_item.wi_state & ONLIST)
		worklist_remove(&aip->ai_item);
	list_remove(aip, &allocindir::ai_link);
	if (aip->ai_fragfree != nullptr) {
		if (inodedep != nullptr)
			worklist_insert(&inodedep->id_afterwrite, &aip->ai_fragfree->ff_item);
		else
			add_to_worklist(&aip->ai_fragfree->ff_item);
	}
	workitem_free(&aip->ai_item);
}

void
free_allocdirect(TailQHead<allocdirect> *adphead, struct allocdirect *adp, int delay)
{
	// Each state bit shows which lists the record has already left: DEPSDONE for the map's list,
	// SELFDONE for the buffer's. Unlinking from a list it is no longer on would corrupt that list.
	if (!(adp->ad_item.wi_state & DEPSDONE))
		list_remove(adp, &allocdirect::ad_maplink);
	tailq_remove(adphead, adp, &allocdirect::ad_link);
	if (!(adp->ad_item.wi_state & SELFDONE))
		worklist_remove(&adp->ad_item);
	if (adp->ad_fragfree != nullptr) {
		// With delay set, the replaced block and any newdirblk wait on id_afterwrite, because the
		// inode on disk may still name the old block. allocdirect_merge passes 0, since the block
		// it discards was never written into the inode.
		if (delay)
			worklist_insert(&adp->ad_inode->id_afterwrite, &adp->ad_fragfree->ff_item);
		else
			add_to_worklist(&adp->ad_fragfree->ff_item);
	}
	struct workitem *wk = adp->ad_dirblks.lh_first;
	if (wk != nullptr) {
		if (wk->wi_next != nullptr)
			panic("free_allocdirect: extra newdirblk");
		worklist_remove(wk);
		if (delay)
			worklist_insert(&adp->ad_inode->id_afterwrite, wk);
		else
			newdirblk_free(WK_NEWDIRBLK(wk));
	}
	workitem_free(&adp->ad_item);
}

void
lockedbufs_adjust(struct inode *ip, int delta, bool throttle)
{
	// Up to a quarter of the buffers may be tied up as safe copies: with nbuf at 2000 the throttle
	// starts at 500. The limit is soft, since a caller that leaves the wait early is still
	// counted.
	const int limit = (int)(nbuf / 4);
	if (delta < 0) {
		if (softdep_lockedbufs < limit)
			wakeup(&softdep_lockedbufs);
		KASSERT(softdep_lockedbufs >= -delta);
		softdep_lockedbufs += delta;
		return;
	}
	KASSERT(ip != NULL);
	if (throttle) {
		while (softdep_lockedbufs >= limit) {
			(void)speedup_syncer();
			struct proc *p = sd_curproc();
			// System processes do not wait here, as they may be the ones whose work frees the
			// buffers. A file system being suspended also ends the wait, after one sleep.
			if (p != nullptr && (p->p_flag & P_SYSTEM))
				break;
			// Another process may take the lock during the sleep and overwrite the global, so the
			// level is kept in a local and put back.
			int s = softdep_lock;
			(void)tsleep(&softdep_lockedbufs, PRIBIO, "softdbufs", hz * 10 / 1000);
			softdep_lock = s;
			if (ip->i_mount->um_mnt->mnt_iflag & IMNT_SUSPEND)
				break;
		}
	}
	softdep_lockedbufs += delta;
}

KERNEL_END
