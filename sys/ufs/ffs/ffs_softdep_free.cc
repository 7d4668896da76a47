/*
 * Soft dependencies of freeing: the blocks of a file cut to length 0 and a released
 * inode go back to the free maps only after the inode that named them is on disk with
 * its new contents. Buffers the truncation discards are stripped of their dependencies
 * here; a doomed indirect block is read back from its safe copy, which holds only
 * pointers the disk already has.
 */
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/softdep.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

KERNEL_BEGIN

namespace {

bool
inodedep_lists_empty(const struct inodedep *inodedep)
{
	return inodedep->id_dirpending.lh_first == nullptr &&
	    inodedep->id_afterwrite.lh_first == nullptr &&
	    inodedep->id_afterinode.lh_first == nullptr &&
	    tailq_empty(&inodedep->id_inoupdt) && tailq_empty(&inodedep->id_newinoupdt);
}

int64_t
dev_units(long bytes)
{
	return bytes >> DEV_BSHIFT;
}

/*
 * Walks an indirect block (from its safe copy when the truncation left one) and, when
 * `dofree` is set, frees everything under it. Without `dofree` only the safe copies are
 * taken back: the disk may still point at the blocks, so they are left alone.
 */
int
indir_walk(struct inode *ip, int64_t dbn, int level, int64_t lbn, int64_t *countp, bool dofree)
{
	struct superblock *fs = ip->i_super;
	struct buf *bp;
	softdep_acquire();
	bp = incore(ip->i_dev_vnode, dbn);
	struct workitem *wk = bp != nullptr ? bp->b_dep.lh_first : nullptr;
	if (wk != nullptr) {
		if (wk->wi_type != D_INDIRDEP || WK_INDIRDEP(wk)->ir_copybuf != bp ||
		    !(wk->wi_state & DOOMED))
			panic("indir_trunc: lost indirdep");
		worklist_remove(wk);
		workitem_free(wk);
		if (bp->b_dep.lh_first != nullptr)
			panic("indir_trunc: dangling dep");
		softdep_release();
	} else {
		softdep_release();
		lockedbufs_adjust(ip, 1, false);
		int error = bread(ip->i_dev_vnode, dbn, fs->fs_block_size, NOCRED, &bp);
		if (error) {
			brelse(bp);
			lockedbufs_adjust(ip, -1, false);
			return error;
		}
	}
	int64_t lbnadd = 1;
	for (int i = 0; i < level; i++)
		lbnadd *= fs->fs_ptrs_per_block;
	const bool ufs1 = ip->i_mount->um_flavour == 1;
	int allerror = 0;
	for (int i = fs->fs_ptrs_per_block - 1; i >= 0; i--) {
		int64_t nb = ufs1 ? (int64_t)reinterpret_cast<uint32_t *>(bp->b_data)[i] :
		    reinterpret_cast<int64_t *>(bp->b_data)[i];
		if (nb == 0)
			continue;
		if (level > 0) {
			int error = indir_walk(ip, fs_fsbtodb(fs, nb), level - 1, lbn + i * lbnadd,
			    countp, dofree);
			if (error)
				allerror = error;
		}
		if (dofree) {
			ffs_blkfree(fs, ip->i_dev_vnode, nb, fs->fs_block_size, ip->i_inum);
			fs->fs_pending_blocks -= dev_units(fs->fs_block_size);
			*countp += dev_units(fs->fs_block_size);
		}
	}
	bp->b_flags |= B_INVAL | B_NOCACHE;
	brelse(bp);
	lockedbufs_adjust(ip, -1, false);
	return allerror;
}

/* The temporary inode the freeing routines read: mount, device, owner, old size. */
void
freeblks_inode(const struct freeblks *freeblks, struct inode *tip)
{
	struct ufsmount *ump = freeblks->fb_ump;
	memset(tip, 0, sizeof(*tip));
	tip->i_super = ump->um_super;
	tip->i_mount = ump;
	tip->i_dev_vnode = ump->um_dev_vnode;
	tip->i_devno = ump->um_devno;
	tip->i_inum = (uint32_t)freeblks->fb_ino;
	tip->i_owner = freeblks->fb_owner;
	tip->i_size = (uint64_t)freeblks->fb_oldlen;
}

} // namespace

void
softdep_setup_freeblocks(struct inode *ip, off_t length, int flags)
{
	(void)flags;
	/* 1. */
	if (length != 0)
		panic("softdep_setup_freeblocks: non-zero length");
	struct superblock *fs = ip->i_super;
	struct vnode *vp = ITOV(ip);
	/* 2. */
	auto *freeblks = static_cast<struct freeblks *>(pool_get(&freeblks_pool, PR_MAYSLEEP));
	memset(freeblks, 0, sizeof(*freeblks));
	freeblks->fb_item.wi_type = D_FREEBLKS;
	freeblks->fb_ino = ip->i_inum;
	freeblks->fb_owner = ip->i_owner;
	freeblks->fb_ump = ip->i_mount;
	freeblks->fb_oldlen = (int64_t)ip->i_size;
	freeblks->fb_newlen = 0;
	freeblks->fb_blkcount = ino_blocks(ip);
	if (ino_ufs1(ip)) {
		struct ufs1_dinode *dp = &ip->i_ondisk->d1;
		for (int i = 0; i < SD_NDADDR; i++) {
			freeblks->fb_direct[i] = (int64_t)(uint32_t)dp->dn_direct[i];
			dp->dn_direct[i] = 0;
		}
		for (int i = 0; i < SD_NIADDR; i++) {
			freeblks->fb_indirect[i] = (int64_t)(uint32_t)dp->dn_indirect[i];
			dp->dn_indirect[i] = 0;
		}
		dp->dn_blocks = 0;
	} else {
		struct ufs2_dinode *dp = &ip->i_ondisk->d2;
		for (int i = 0; i < SD_NDADDR; i++) {
			freeblks->fb_direct[i] = dp->dn_direct[i];
			dp->dn_direct[i] = 0;
		}
		for (int i = 0; i < SD_NIADDR; i++) {
			freeblks->fb_indirect[i] = dp->dn_indirect[i];
			dp->dn_indirect[i] = 0;
		}
		dp->dn_blocks = 0;
	}
	ino_set_size(ip, 0);
	/* 3. */
	const bool counted = (ip->i_state & INODE_SPACE_COUNTED) != 0;
	if (!counted)
		fs->fs_pending_blocks += freeblks->fb_blkcount;
	/* 4. */
	struct buf *bp;
	int error = bread(ip->i_dev_vnode, fs_fsbtodb(fs, fs_inode_block(fs, ip->i_inum)),
	    fs->fs_block_size, NOCRED, &bp);
	const bool freeing = error == 0;
	if (!freeing) {
		/*
		 * The block was not read, so it is never written back from here. The disk still
		 * names the old blocks: none of them is freed (they leak), and the cleared
		 * inode is written by a later update.
		 */
		softdep_report_error("softdep_setup_freeblocks", error);
		bp->b_flags |= B_INVAL | B_NOCACHE;
		brelse(bp);
		bp = nullptr;
		if (!counted)
			fs->fs_pending_blocks -= freeblks->fb_blkcount;
		ip->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
	} else {
		size_t dsize = ino_ufs1(ip) ? sizeof(struct ufs1_dinode) : sizeof(struct ufs2_dinode);
		memcpy(bp->b_data + fs_inode_offset(fs, ip->i_inum, (uint32_t)dsize), ip->i_ondisk,
		    dsize);
	}
	/* 5. */
	softdep_acquire();
	struct inodedep *inodedep;
	(void)inodedep_get(fs, ip->i_inum, DEPALLOC, &inodedep);
	if (inodedep->id_item.wi_state & WRITING)
		panic("softdep_setup_freeblocks: inode busy");
	const int delay = (inodedep->id_item.wi_state & DEPSDONE) != 0;
	if (delay && freeing)
		worklist_insert(&inodedep->id_afterwrite, &freeblks->fb_item);
	/* 6. */
	pcbp_unhash_all(ip);
	inodedep_merge_lists(inodedep);
	struct allocdirect *adp;
	while ((adp = tailq_first(&inodedep->id_inoupdt)) != nullptr)
		free_allocdirect(&inodedep->id_inoupdt, adp, delay);
	/* 7. */
	softdep_release();
	if (bp != nullptr)
		bdwrite(bp);
	softdep_acquire();
	/* 8. */
	vnode_drain_writes(vp, 1);
	while (dirtybuf_take(&vp->v_dirtyblkhd.lh_first, SD_WAIT)) {
		struct buf *dbp = vp->v_dirtyblkhd.lh_first;
		(void)inodedep_get(fs, ip->i_inum, 0, &inodedep);
		deallocate_dependencies(dbp, inodedep);
		dbp->b_flags |= B_INVAL | B_NOCACHE;
		softdep_release();
		brelse(dbp);
		softdep_acquire();
	}
	/* 9. */
	pcbp_release_all(ip);
	if (inodedep_get(fs, ip->i_inum, 0, &inodedep) != 0)
		(void)inodedep_free(inodedep);
	softdep_release();
	/* 10. */
	if (!freeing) {
		struct inode tip;
		int64_t count = 0;
		freeblks_inode(freeblks, &tip);
		for (int level = SD_NIADDR - 1; level >= 0; level--)
			if (freeblks->fb_indirect[level] != 0)
				(void)indir_walk(&tip, fs_fsbtodb(fs, freeblks->fb_indirect[level]), level,
				    0, &count, false);
		workitem_free(&freeblks->fb_item);
	} else if (!delay) {
		handle_workitem_freeblocks(freeblks);
	}
}

void
deallocate_dependencies(struct buf *bp, struct inodedep *inodedep)
{
	struct workitem *wk;
	while ((wk = bp->b_dep.lh_first) != nullptr) {
		switch (wk->wi_type) {
		case D_INDIRDEP: {
			struct indirdep *indirdep = WK_INDIRDEP(wk);
			if (wk->wi_state & DOOMED)
				panic("deallocate_dependencies: already gone");
			wk->wi_state |= DOOMED;
			struct allocindir *aip;
			while ((aip = indirdep->ir_pending.lh_first) != nullptr)
				allocindir_free(aip, inodedep);
			if (bp->b_lblkno >= 0 || bp->b_blkno != indirdep->ir_copybuf->b_lblkno)
				panic("deallocate_dependencies: not indir");
			memcpy(indirdep->ir_copybuf->b_data, bp->b_data, (size_t)bp->b_bcount);
			worklist_remove(wk);
			worklist_insert(&indirdep->ir_copybuf->b_dep, wk);
			break;
		}
		case D_PAGEDEP: {
			struct pagedep *pagedep = WK_PAGEDEP(wk);
			/*
			 * An entry that replaced another holds the replaced entry's removal back
			 * until it is written. The block is being discarded, but the disk keeps
			 * the old entry until the inode that points to the block is rewritten:
			 * that removal waits with the block's own removals below.
			 */
			auto take_replaced = [pagedep](ListHead<diradd> *head) {
				for (struct diradd *dap = head->lh_first; dap != nullptr;
				    dap = dap->da_link.le_next) {
					if (!(dap->da_item.wi_state & DIRCHANGE))
						continue;
					struct dirrem *prev = dap->da_owner.dau_previous;
					dap->da_item.wi_state &= ~DIRCHANGE;
					dap->da_owner.dau_pagedep = pagedep;
					list_insert_head(&pagedep->pg_dirrems, prev, &dirrem::dm_link);
				}
			};
			for (int i = 0; i < DAHASHSZ; i++)
				take_replaced(&pagedep->pg_diradds[i]);
			take_replaced(&pagedep->pg_pending);
			for (int i = 0; i < DAHASHSZ; i++) {
				struct diradd *dap, *next;
				for (dap = pagedep->pg_diradds[i].lh_first; dap != nullptr; dap = next) {
					next = dap->da_link.le_next;
					free_diradd(dap);
				}
				list_init(&pagedep->pg_diradds[i]);
			}
			struct diradd *dap, *next;
			for (dap = pagedep->pg_pending.lh_first; dap != nullptr; dap = next) {
				next = dap->da_link.le_next;
				free_diradd(dap);
			}
			list_init(&pagedep->pg_pending);
			/*
			 * The disk's inode points to the discarded block until the zeroed inode
			 * is written, however long its allocation has been on the disk: a removed
			 * name's drop waits for that write, or the inode it names could be freed
			 * (and used again) while the block on disk still names it.
			 */
			struct dirrem *dirrem;
			while ((dirrem = pagedep->pg_dirrems.lh_first) != nullptr) {
				list_remove(dirrem, &dirrem::dm_link);
				dirrem->dm_owner.dmu_dirinum = pagedep->pg_inum;
				if (inodedep == nullptr)
					add_to_worklist(&dirrem->dm_item);
				else
					worklist_insert(&inodedep->id_afterwrite, &dirrem->dm_item);
			}
			if (wk->wi_state & FRESHDIRBLK) {
				/* A directory grown inside its block waits for the inode's next
				 * copy (id_afterinode); a new block's record for its write. */
				struct workitem *dwk = nullptr;
				workhead *lists[] = {inodedep != nullptr ? &inodedep->id_afterwrite : nullptr,
				    inodedep != nullptr ? &inodedep->id_afterinode : nullptr};
				for (workhead *l : lists) {
					for (dwk = l != nullptr ? l->lh_first : nullptr; dwk != nullptr;
					    dwk = dwk->wi_next)
						if (dwk->wi_type == D_NEWDIRBLK &&
						    WK_NEWDIRBLK(dwk)->db_page == pagedep)
							break;
					if (dwk != nullptr)
						break;
				}
				if (dwk == nullptr) {
					softdep_release();
					panic("deallocate_dependencies: lost pagedep");
				}
				worklist_remove(dwk);
				newdirblk_free(WK_NEWDIRBLK(dwk));
			}
			worklist_remove(wk);
			list_remove(pagedep, &pagedep::pg_hash);
			workitem_free(wk);
			break;
		}
		case D_ALLOCINDIR:
			allocindir_free(WK_ALLOCINDIR(wk), inodedep);
			break;
		case D_ALLOCDIRECT:
		case D_INODEDEP:
			panic("deallocate_dependencies: Unexpected type %s",
			    softdep_typename(wk->wi_type));
		default:
			panic("deallocate_dependencies: Unknown type %s",
			    softdep_typename(wk->wi_type));
		}
	}
}

int
inodedep_free(struct inodedep *inodedep)
{
	if ((inodedep->id_item.wi_state & ONLIST) ||
	    (inodedep->id_item.wi_state & ALLDONE) != ALLDONE ||
	    !inodedep_lists_empty(inodedep) || inodedep->id_linkdelta != 0 ||
	    inodedep->id_savedino1 != nullptr)
		return 0;
	list_remove(inodedep, &inodedep::id_hash);
	workitem_free(&inodedep->id_item);
	inodedep_count--;
	return 1;
}

int
check_inode_unwritten(struct inodedep *inodedep)
{
	if ((inodedep->id_item.wi_state & DEPSDONE) || !inodedep_lists_empty(inodedep) ||
	    inodedep->id_linkdelta != 0)
		return 0;
	/* The inode never reached the disk since it was allocated: nothing waits on it. */
	inodedep->id_item.wi_state |= ALLDONE;
	/*
	 * Seen on a busy server: an inodedep waiting for its map yet on no map's list.
	 * Unlinking it then wrote through a null link; it is freed all the same.
	 */
	if (inodedep->id_mapdeps.le_prev != nullptr)
		list_remove(inodedep, &inodedep::id_mapdeps);
	inodedep->id_mapbuf = nullptr;
	if (inodedep->id_item.wi_state & ONLIST)
		worklist_remove(&inodedep->id_item);
	if (inodedep->id_savedino1 != nullptr)
		softdep_free_savedino(inodedep);
	if (inodedep_free(inodedep) == 0)
		panic("check_inode_unwritten: busy inode");
	return 1;
}

void
handle_workitem_freeblocks(struct freeblks *freeblks)
{
	/* 1. */
	struct inode tip;
	freeblks_inode(freeblks, &tip);
	struct superblock *fs = tip.i_super;
	struct vnode *devvp = tip.i_dev_vnode;
	/* 2. */
	const int64_t N = fs->fs_ptrs_per_block;
	const int64_t baselbns[SD_NIADDR] = {SD_NDADDR, SD_NDADDR + N, SD_NDADDR + N + N * N};
	int64_t count = 0;
	int allerror = 0;
	/* 3. */
	for (int level = SD_NIADDR - 1; level >= 0; level--) {
		int64_t bn = freeblks->fb_indirect[level];
		if (bn == 0)
			continue;
		int error = indir_trunc(&tip, fs_fsbtodb(fs, bn), level, baselbns[level], &count);
		if (error)
			allerror = error;
		ffs_blkfree(fs, devvp, bn, fs->fs_block_size, tip.i_inum);
		count += dev_units(fs->fs_block_size);
		fs->fs_pending_blocks -= dev_units(fs->fs_block_size);
	}
	/* 4. */
	for (int i = SD_NDADDR - 1; i >= 0; i--) {
		int64_t bn = freeblks->fb_direct[i];
		if (bn == 0)
			continue;
		long bsize = fs->fs_block_size;
		if ((int64_t)(i + 1) * fs->fs_block_size > freeblks->fb_oldlen)
			bsize = (long)fs_fragroundup(fs, fs_blkoff(fs, freeblks->fb_oldlen));
		ffs_blkfree(fs, devvp, bn, bsize, tip.i_inum);
		count += dev_units(bsize);
		fs->fs_pending_blocks -= dev_units(bsize);
	}
	/* 5. */
	if (count != freeblks->fb_blkcount)
		printf("handle_workitem_freeblocks: block count\n");
	if (allerror)
		softdep_report_error("handle_workitem_freeblks", allerror);
	workitem_free(&freeblks->fb_item);
}

int
indir_trunc(struct inode *ip, int64_t dbn, int level, int64_t lbn, int64_t *countp)
{
	return indir_walk(ip, dbn, level, lbn, countp, true);
}

void
softdep_freefile(void *v)
{
	auto *ap = static_cast<struct vop_vfree_args *>(v);
	struct inode *ip = VTOI(ap->a_pvp);
	struct superblock *fs = ip->i_super;
	auto *freefile = static_cast<struct freefile *>(pool_get(&freefile_pool, PR_MAYSLEEP));
	memset(freefile, 0, sizeof(*freefile));
	freefile->fx_item.wi_type = D_FREEFILE;
	freefile->fx_filemode = (uint32_t)ap->a_mode;
	freefile->fx_ino = ap->a_ino;
	freefile->fx_dev = ip->i_dev_vnode;
	freefile->fx_fsp = fs;
	freefile->fx_mount = ap->a_pvp->v_mount;
	if (!(ip->i_state & INODE_SPACE_COUNTED))
		fs->fs_pending_inodes++;
	softdep_acquire();
	struct inodedep *inodedep;
	if (inodedep_get(fs, ap->a_ino, 0, &inodedep) == 0 || check_inode_unwritten(inodedep)) {
		softdep_release();
		handle_workitem_freefile(freefile);
		return;
	}
	worklist_insert(&inodedep->id_afterinode, &freefile->fx_item);
	softdep_release();
}

void
handle_workitem_freefile(struct freefile *freefile)
{
	struct superblock *fs = freefile->fx_fsp;
	fs->fs_pending_inodes--;
	int error = ffs_freefile(fs, freefile->fx_dev, (uint32_t)freefile->fx_ino,
	    (int)freefile->fx_filemode);
	if (error)
		softdep_report_error("handle_workitem_freefile", error);
	workitem_free(&freefile->fx_item);
}

KERNEL_END
