/*
 * Directory dependencies: a new entry may name an inode on disk only after that inode
 * is written initialised; an inode's link count may drop on disk only after the entry
 * that named it is gone from the disk. A new directory also waits for its first block
 * and for its parent's raised link count. The rolling back of entries during a write
 * lives with the write hooks.
 *
 * A diradd sits on two lists at once: a pagedep list through da_link and an inode
 * dependency's work list through its header (ONLIST tells only of the latter). A dirrem
 * sits in pg_dirrems through dm_link, or on a work list through its header.
 */
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/lwp.h"
#include "kern/syncer.h"
#include "kern/pool.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/softdep.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/dinode.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/ufsmount.h"

KERNEL_BEGIN

namespace {

constexpr uint32_t MKDIR_BITS = MKDIR_PARENT | MKDIR_BODY;

inline bool
alldone(const struct workitem *wk)
{
	return (wk->wi_state & ALLDONE) == ALLDONE;
}

template <class T>
T *
zalloc(struct pool *pp, uint16_t type, uint32_t state)
{
	auto *p = static_cast<T *>(pool_get(pp, PR_MAYSLEEP));
	memset(p, 0, sizeof *p);
	auto *wk = reinterpret_cast<struct workitem *>(p);
	wk->wi_type = type;
	wk->wi_state = state;
	return p;
}

/* The diradd of the entry at off in the pagedep: first its hash list, then pg_pending. */
struct diradd *
find_diradd(struct pagedep *pagedep, int32_t off, bool *pendingp)
{
	for (struct diradd *dap = list_first(&pagedep->pg_diradds[dirhash_of(off)]);
	    dap != nullptr; dap = list_next(dap, &diradd::da_link))
		if (dap->da_off == off) {
			*pendingp = false;
			return dap;
		}
	for (struct diradd *dap = list_first(&pagedep->pg_pending); dap != nullptr;
	    dap = list_next(dap, &diradd::da_link))
		if (dap->da_off == off) {
			*pendingp = true;
			return dap;
		}
	return nullptr;
}

/* Where a fresh block's newdirblk waits: an allocdirect's list or the inode's. */
struct newdirblk *
find_newdirblk(struct inodedep *inodedep, struct pagedep *pagedep)
{
	auto on = [pagedep](workhead *h) -> struct newdirblk * {
		for (struct workitem *wk = h->lh_first; wk != nullptr; wk = wk->wi_next)
			if (wk->wi_type == D_NEWDIRBLK && WK_NEWDIRBLK(wk)->db_page == pagedep)
				return WK_NEWDIRBLK(wk);
		return nullptr;
	};
	TailQHead<allocdirect> *lists[] = {&inodedep->id_inoupdt, &inodedep->id_newinoupdt};
	for (TailQHead<allocdirect> *l : lists)
		for (struct allocdirect *adp = tailq_first(l); adp != nullptr;
		    adp = tailq_next(adp, &allocdirect::ad_link))
			if (struct newdirblk *db = on(&adp->ad_dirblks))
				return db;
	if (struct newdirblk *db = on(&inodedep->id_afterwrite))
		return db;
	return on(&inodedep->id_afterinode);
}

int16_t
dinode_links_lower(struct inode *ip, int by)
{
	ino_set_links(ip, (int16_t)(ip->i_links - by));
	ip->i_state |= INODE_CHANGE_PENDING;
	return ip->i_links;
}

/* Lock held: builds the removal of ip's entry at dp's dir_entry_offset. */
struct dirrem *
newdirrem(struct buf *bp, struct inode *dp, struct inode *ip, int isrmdir,
    struct dirrem **prevdirremp)
{
	if (ip == nullptr)
		panic("newdirrem: whiteout");
	/* Too many decrements outstanding: let the runner work some off first. */
	if (dirrem_count > softdep_limit / 2 && speedup_syncer() == 0)
		(void)request_cleanup(FLUSH_REMOVE, 0);
	dirrem_count++;
	auto *dirrem = zalloc<struct dirrem>(&dirrem_pool, D_DIRREM, isrmdir ? DIRREM_DIR : 0);
	dirrem->dm_mount = ITOV(ip)->v_mount;
	dirrem->dm_ino = ip->i_inum;
	*prevdirremp = nullptr;

	softdep_acquire();
	struct superblock *fs = dp->i_super;
	int64_t lbn = fs_lblkno(fs, (int64_t)dp->dir_entry_offset);
	auto offset = (int32_t)fs_blkoff(fs, (int64_t)dp->dir_entry_offset);
	struct pagedep *pagedep;
	if (pagedep_get(dp, lbn, DEPALLOC, &pagedep) == 0)
		worklist_insert(&bp->b_dep, &pagedep->pg_item);
	dirrem->dm_owner.dmu_pagedep = pagedep;

	bool pending;
	struct diradd *dap = find_diradd(pagedep, offset, &pending);
	if (dap == nullptr)
		return dirrem;
	if (!(dap->da_item.wi_state & ATTACHED))
		panic("newdirrem: not ATTACHED");
	if (dap->da_ino != ip->i_inum)
		panic("newdirrem: inum %d should be %d", (int)ip->i_inum, (int)dap->da_ino);
	/*
	 * A complete entry of a fresh block may already be in the block's written copy,
	 * which the disk's inode does not point to yet; once it does, that copy is live.
	 * So the removal waits as for a written entry, and so does the drop of the entry
	 * it replaced; likewise once the disk points to the block, until its next write.
	 */
	bool maybe_written = pending && (pagedep->pg_item.wi_state & (FRESHDIRBLK | PENDINGLIVE));
	/* The entry being removed had itself replaced one: hand that one back. */
	if (dap->da_item.wi_state & DIRCHANGE) {
		struct dirrem *prev = dap->da_owner.dau_previous;
		dap->da_item.wi_state &= ~DIRCHANGE;
		dap->da_owner.dau_pagedep = pagedep;
		if (maybe_written)
			list_insert_head(&pagedep->pg_dirrems, prev, &dirrem::dm_link);
		else
			*prevdirremp = prev;
	}
	/* The entry never reached the disk, so its removal need not wait for the block. */
	if (!maybe_written)
		dirrem->dm_item.wi_state |= SELFDONE;
	free_diradd(dap);
	return dirrem;
}

} // namespace

int
softdep_setup_directory_add(struct buf *bp, struct inode *dp, int64_t diroffset,
    uint32_t newinum, struct buf *newdirbp, int isnewblk)
{
	if (newinum == WHITEOUT_INO) {
		if (newdirbp != nullptr)
			bdwrite(newdirbp);
		return 0;
	}
	struct superblock *fs = dp->i_super;
	int64_t lbn = fs_lblkno(fs, diroffset);
	auto offset = (int32_t)fs_blkoff(fs, diroffset);
	bool fragstart = (diroffset & fs->fs_frag_offset_mask) == 0;
	auto *dap = zalloc<struct diradd>(&diradd_pool, D_DIRADD, ATTACHED);
	dap->da_off = offset;
	dap->da_ino = newinum;
	struct newdirblk *newdirblk = nullptr;
	if (isnewblk && lbn < SD_NDADDR)
		newdirblk = zalloc<struct newdirblk>(&newdirblk_pool, D_NEWDIRBLK, 0);

	if (newdirbp == nullptr) {
		dap->da_item.wi_state |= DEPSDONE;
		softdep_acquire();
	} else {
		dap->da_item.wi_state |= MKDIR_BITS;
		auto *mkdir1 = zalloc<struct mkdir>(&mkdir_pool, D_MKDIR, MKDIR_BODY);
		mkdir1->md_add = dap;
		mkdir1->md_dirbuf = newdirbp;
		auto *mkdir2 = zalloc<struct mkdir>(&mkdir_pool, D_MKDIR, MKDIR_PARENT);
		mkdir2->md_add = dap;
		softdep_acquire();
		list_insert_head(&mkdirlisthd, mkdir1, &mkdir::md_link);
		worklist_insert(&newdirbp->b_dep, &mkdir1->md_item);
		softdep_release();
		bdwrite(newdirbp);
		softdep_acquire();
		struct inodedep *pinodedep;
		if (inodedep_get(fs, dp->i_inum, 0, &pinodedep) == 0 ||
		    alldone(&pinodedep->id_item)) {
			/* The parent's inode holds nothing back: only the body is waited for. */
			dap->da_item.wi_state &= ~MKDIR_PARENT;
			workitem_free(&mkdir2->md_item);
		} else {
			list_insert_head(&mkdirlisthd, mkdir2, &mkdir::md_link);
			worklist_insert(&pinodedep->id_afterwrite, &mkdir2->md_item);
		}
	}

	struct pagedep *pagedep;
	if (pagedep_get(dp, lbn, DEPALLOC, &pagedep) == 0)
		worklist_insert(&bp->b_dep, &pagedep->pg_item);
	dap->da_owner.dau_pagedep = pagedep;
	list_insert_head(&pagedep->pg_diradds[dirhash_of(offset)], dap, &diradd::da_link);

	struct inodedep *inodedep;
	(void)inodedep_get(fs, newinum, DEPALLOC, &inodedep);
	if (alldone(&inodedep->id_item))
		diradd_inode_done(dap, inodedep);
	else
		worklist_insert(&inodedep->id_afterwrite, &dap->da_item);

	if (isnewblk) {
		/* A new block past the direct pointers: the caller writes it and the directory. */
		if (lbn >= SD_NDADDR) {
			softdep_release();
			return (diroffset & fs->fs_block_offset_mask) == 0 ? 1 : 0;
		}
		if (!fragstart) {
			/*
			 * A new 512-byte piece inside a fragment the directory already has: nothing
			 * is allocated, so nothing orders the size that covers it. The block is
			 * kept fresh until the directory's inode, copied with the new size by the
			 * caller's next update, is written: its entries stay pending meanwhile (so
			 * an fsync writes that inode too). A record already waiting for the inode's
			 * next write waits for the copy after this growth instead.
			 */
			struct inodedep *dinodedep;
			(void)inodedep_get(fs, dp->i_inum, DEPALLOC, &dinodedep);
			struct newdirblk *db = (pagedep->pg_item.wi_state & FRESHDIRBLK) ?
			    find_newdirblk(dinodedep, pagedep) : nullptr;
			if (db != nullptr) {
				bool on_inode = false;
				for (struct workitem *wk = dinodedep->id_afterwrite.lh_first;
				    wk != nullptr; wk = wk->wi_next)
					if (wk == &db->db_item)
						on_inode = true;
				if (on_inode) {
					worklist_remove(&db->db_item);
					worklist_insert(&dinodedep->id_afterinode, &db->db_item);
				}
				workitem_free(&newdirblk->db_item);
			} else if (pagedep->pg_item.wi_state & FRESHDIRBLK) {
				workitem_free(&newdirblk->db_item);
			} else {
				pagedep->pg_item.wi_state |= FRESHDIRBLK;
				newdirblk->db_page = pagedep;
				worklist_insert(&dinodedep->id_afterinode, &newdirblk->db_item);
			}
		} else if (fragstart) {
			if (pagedep->pg_item.wi_state & FRESHDIRBLK) {
				/*
				 * The block moved again before the disk learnt of its last place:
				 * the record that keeps its entries waiting follows it to the
				 * newest pointer, or it would end with an older one's write.
				 */
				struct inodedep *dinodedep;
				struct allocdirect *adp = nullptr;
				if (inodedep_get(fs, dp->i_inum, 0, &dinodedep) != 0)
					adp = tailq_last(&dinodedep->id_newinoupdt,
					    &allocdirect::ad_link);
				if (adp != nullptr && adp->ad_blkidx == lbn) {
					struct newdirblk *db = find_newdirblk(dinodedep, pagedep);
					if (db != nullptr) {
						worklist_remove(&db->db_item);
						worklist_insert(&adp->ad_dirblks, &db->db_item);
					}
				}
				workitem_free(&newdirblk->db_item);
			} else {
				struct inodedep *dinodedep;
				if (inodedep_get(fs, dp->i_inum, 0, &dinodedep) == 0)
					panic("softdep_setup_directory_add: lost inodedep");
				struct allocdirect *adp =
				    tailq_last(&dinodedep->id_newinoupdt, &allocdirect::ad_link);
				if (adp == nullptr || adp->ad_blkidx != lbn) {
					softdep_release();
					panic("softdep_setup_directory_add: lost entry");
				}
				pagedep->pg_item.wi_state |= FRESHDIRBLK;
				newdirblk->db_page = pagedep;
				worklist_insert(&adp->ad_dirblks, &newdirblk->db_item);
			}
		}
	}
	softdep_release();
	return 0;
}

void
softdep_change_directoryentry_offset(struct inode *dp, char *base, char *oldloc, char *newloc,
    int entrysize)
{
	softdep_acquire();
	struct superblock *fs = dp->i_super;
	int64_t lbn = fs_lblkno(fs, (int64_t)dp->dir_entry_offset);
	auto offset = (int32_t)fs_blkoff(fs, (int64_t)dp->dir_entry_offset);
	struct pagedep *pagedep;
	if (pagedep_get(dp, lbn, 0, &pagedep) != 0) {
		auto oldoffset = (int32_t)(offset + (oldloc - base));
		auto newoffset = (int32_t)(offset + (newloc - base));
		bool pending;
		struct diradd *dap = find_diradd(pagedep, oldoffset, &pending);
		if (dap != nullptr) {
			dap->da_off = newoffset;
			if (!pending && dirhash_of(newoffset) != dirhash_of(oldoffset)) {
				list_remove(dap, &diradd::da_link);
				list_insert_head(&pagedep->pg_diradds[dirhash_of(newoffset)], dap,
				    &diradd::da_link);
			}
		}
	}
	memmove(newloc, oldloc, (size_t)entrysize);
	softdep_release();
}

void
softdep_setup_remove(struct buf *bp, struct inode *dp, struct inode *ip, bool isrmdir)
{
	struct dirrem *prevdirrem;
	struct dirrem *dirrem = newdirrem(bp, dp, ip, isrmdir ? 1 : 0, &prevdirrem);
	struct pagedep *pagedep = dirrem->dm_owner.dmu_pagedep;
	if (!(dirrem->dm_item.wi_state & SELFDONE)) {
		/* The entry is on disk: the decrement waits until the block is written. */
		list_insert_head(&pagedep->pg_dirrems, dirrem, &dirrem::dm_link);
		softdep_release();
		return;
	}
	/* The disk still names the entry this one replaced: that drop waits for the block. */
	if (prevdirrem != nullptr)
		list_insert_head(&pagedep->pg_dirrems, prevdirrem, &dirrem::dm_link);
	dirrem->dm_owner.dmu_dirinum = pagedep->pg_inum;
	softdep_release();
	/* The caller holds both vnodes; the decrement takes them again. */
	int iprec = vn_setrecurse(ITOV(ip));
	int dprec = vn_setrecurse(ITOV(dp));
	handle_workitem_remove(dirrem);
	vn_restorerecurse(ITOV(dp), dprec);
	vn_restorerecurse(ITOV(ip), iprec);
}

void
softdep_setup_directory_change(struct buf *bp, struct inode *dp, struct inode *ip,
    uint32_t newinum, int isrmdir)
{
	struct superblock *fs = dp->i_super;
	auto offset = (int32_t)fs_blkoff(fs, (int64_t)dp->dir_entry_offset);
	struct diradd *dap = nullptr;
	if (newinum != WHITEOUT_INO) {
		dap = zalloc<struct diradd>(&diradd_pool, D_DIRADD, ATTACHED | DIRCHANGE | DEPSDONE);
		dap->da_off = offset;
		dap->da_ino = newinum;
	}
	struct dirrem *prevdirrem;
	struct dirrem *dirrem = newdirrem(bp, dp, ip, isrmdir, &prevdirrem);
	if (isrmdir > 1)
		dirrem->dm_item.wi_state |= DIRCHANGE;
	struct pagedep *pagedep = dirrem->dm_owner.dmu_pagedep;

	if (newinum == WHITEOUT_INO) {
		/* No entry waits to be written, so no diradd can carry the older removal. */
		if (prevdirrem != nullptr)
			list_insert_head(&pagedep->pg_dirrems, prevdirrem, &dirrem::dm_link);
		if (dirrem->dm_item.wi_state & SELFDONE) {
			dirrem->dm_owner.dmu_dirinum = pagedep->pg_inum;
			add_to_worklist(&dirrem->dm_item);
		} else
			list_insert_head(&pagedep->pg_dirrems, dirrem, &dirrem::dm_link);
		softdep_release();
		return;
	}

	if (dirrem->dm_item.wi_state & SELFDONE) {
		/* The replaced entry never reached the disk: its drop need not wait. */
		if (prevdirrem == nullptr) {
			dap->da_item.wi_state &= ~DIRCHANGE;
			dap->da_owner.dau_pagedep = pagedep;
		} else
			dap->da_owner.dau_previous = prevdirrem;
		dirrem->dm_owner.dmu_dirinum = pagedep->pg_inum;
		add_to_worklist(&dirrem->dm_item);
	} else
		dap->da_owner.dau_previous = dirrem;

	struct inodedep *inodedep;
	if (inodedep_get(fs, newinum, DEPALLOC, &inodedep) != 0 && !alldone(&inodedep->id_item)) {
		list_insert_head(&pagedep->pg_diradds[dirhash_of(offset)], dap, &diradd::da_link);
		worklist_insert(&inodedep->id_afterwrite, &dap->da_item);
	} else {
		dap->da_item.wi_state |= SELFDONE;
		list_insert_head(&pagedep->pg_pending, dap, &diradd::da_link);
		worklist_insert(&inodedep->id_dirpending, &dap->da_item);
	}
	softdep_release();
}

/*
 * Before a directory gets another name (in a new parent or its own): while the name that
 * made it waits for its parent's raised count, the directory's first block (whose ".."
 * names that parent) may already be on the disk. The old name's removal drops that wait,
 * so once the new name lands nothing else would order that count, nor the parent's very
 * allocation, before it; the parent's inode is written now, with its map first when the
 * inode is new.
 */
int
softdep_setup_directory_move(struct inode *ip)
{
	struct superblock *fs = ip->i_super;
	struct vnode *devvp = ip->i_dev_vnode;
	softdep_acquire();
	for (int tries = 0;; tries++) {
		ino_t parent = 0;
		for (struct mkdir *mkdir = list_first(&mkdirlisthd); mkdir != nullptr;
		    mkdir = list_next(mkdir, &mkdir::md_link))
			if ((mkdir->md_item.wi_state & MKDIR_BITS) == MKDIR_PARENT &&
			    mkdir->md_add->da_ino == ip->i_inum &&
			    !(mkdir->md_add->da_item.wi_state & DIRCHANGE) &&
			    mkdir->md_add->da_owner.dau_pagedep->pg_mount == ITOV(ip)->v_mount) {
				parent = mkdir->md_add->da_owner.dau_pagedep->pg_inum;
				break;
			}
		struct inodedep *inodedep;
		if (parent == 0 || inodedep_get(fs, parent, 0, &inodedep) == 0)
			break;
		if (tries == 3) {
			/* Each pass writes what the record waits for: it should be gone. */
			softdep_release();
			panic("softdep_setup_directory_move: parent's count not written");
		}
		if ((inodedep->id_item.wi_state & DEPSDONE) == 0) {
			bool taken = dirtybuf_take(&inodedep->id_mapbuf, SD_WAIT) != 0;
			struct buf *mapbp = inodedep->id_mapbuf;
			softdep_release();
			int error = taken ? VOP_BWRITE(mapbp) : 0;
			softdep_acquire();
			if (error != 0) {
				softdep_release();
				return error;
			}
			continue;
		}
		softdep_release();
		struct buf *bp = nullptr;
		int error = bread(devvp, fs_fsbtodb(fs, fs_inode_block(fs, (uint32_t)parent)),
		    fs->fs_block_size, NOCRED, &bp);
		if (error == 0)
			error = VOP_BWRITE(bp);
		else if (bp != nullptr)
			brelse(bp);
		if (error != 0)
			return error;
		softdep_acquire();
	}
	softdep_release();
	return 0;
}

void
softdep_change_linkcnt(struct inode *ip)
{
	softdep_acquire();
	struct inodedep *inodedep;
	(void)inodedep_get(ip->i_super, ip->i_inum, DEPALLOC, &inodedep);
	if (ip->i_links < ip->i_effective_links)
		panic("softdep_change_linkcnt: bad delta");
	inodedep->id_linkdelta = ip->i_links - ip->i_effective_links;
	softdep_release();
}

void
softdep_releasefile(struct inode *ip)
{
	if (ip->i_effective_links > 0)
		panic("softdep_filerelease: file still referenced");
	if (ip->i_state & INODE_SPACE_COUNTED)
		return;
	if (ip->i_file_flags & SF_SNAPSHOT)
		ffs_snapremove(ITOV(ip));
	struct superblock *fs = ip->i_super;
	softdep_acquire();
	struct inodedep *inodedep;
	if (inodedep_get(fs, ip->i_inum, 0, &inodedep) != 0)
		inodedep->id_item.wi_state |= BLOCKS_COUNTED;
	softdep_release();
	fs->fs_pending_blocks += ino_ufs1(ip) ? (int64_t)(uint32_t)ip->i_ondisk->d1.dn_blocks
	    : ip->i_ondisk->d2.dn_blocks;
	fs->fs_pending_inodes += 1;
	ip->i_state |= INODE_SPACE_COUNTED;
}

void
handle_workitem_remove(struct dirrem *dirrem)
{
	struct mount *mp = dirrem->dm_mount;
	struct vnode *vp;
	int error = mp->mnt_op->vfs_vget(mp, dirrem->dm_ino, &vp);
	if (error) {
		softdep_report_error("handle_workitem_remove: vget", error);
		/* The decrement is lost: the count stays high, which only leaks the inode. */
		dirrem_count--;
		workitem_free(&dirrem->dm_item);
		return;
	}
	struct inode *ip = VTOI(vp);
	softdep_acquire();
	struct inodedep *inodedep;
	if (inodedep_get(ip->i_super, dirrem->dm_ino, 0, &inodedep) == 0)
		panic("handle_workitem_remove: lost inodedep");
	if (!(dirrem->dm_item.wi_state & DIRREM_DIR)) {
		if (dinode_links_lower(ip, 1) < ip->i_effective_links)
			panic("handle_workitem_remove: bad file delta");
		inodedep->id_linkdelta = ip->i_links - ip->i_effective_links;
		softdep_release();
		vput(vp);
		dirrem_count--;
		workitem_free(&dirrem->dm_item);
		return;
	}
	/* A directory loses the entry's link and its own "."; its contents go with it. */
	if (dinode_links_lower(ip, 2) < ip->i_effective_links)
		panic("handle_workitem_remove: bad dir delta");
	inodedep->id_linkdelta = ip->i_links - ip->i_effective_links;
	softdep_release();
	if ((error = VOP_TRUNCATE(vp, 0, 0, sd_cred(sd_curproc()), sd_curproc())) != 0)
		softdep_report_error("handle_workitem_remove: truncate", error);
	if (dirrem->dm_item.wi_state & DIRCHANGE) {
		/* Its parent gained the replacing directory's "..": the count stays. */
		vput(vp);
		dirrem_count--;
		workitem_free(&dirrem->dm_item);
		return;
	}
	/* The parent's link for ".." may drop only once the emptied inode is on disk. */
	softdep_acquire();
	ino_t oldinum = dirrem->dm_ino;
	dirrem->dm_item.wi_state = 0;
	dirrem->dm_ino = dirrem->dm_owner.dmu_dirinum;
	if (inodedep_get(ip->i_super, oldinum, 0, &inodedep) == 0 ||
	    check_inode_unwritten(inodedep)) {
		softdep_release();
		vput(vp);
		handle_workitem_remove(dirrem);
		return;
	}
	worklist_insert(&inodedep->id_afterinode, &dirrem->dm_item);
	softdep_release();
	vput(vp);
}

void
free_diradd(struct diradd *dap)
{
	if (dap->da_item.wi_state & ONLIST)
		worklist_remove(&dap->da_item);
	list_remove(dap, &diradd::da_link);
	struct pagedep *pagedep;
	if (dap->da_item.wi_state & DIRCHANGE) {
		/* The replaced entry's drop was waiting for this one to reach the disk. */
		struct dirrem *dirrem = dap->da_owner.dau_previous;
		pagedep = dirrem->dm_owner.dmu_pagedep;
		dirrem->dm_owner.dmu_dirinum = pagedep->pg_inum;
		add_to_worklist(&dirrem->dm_item);
	} else
		pagedep = dap->da_owner.dau_pagedep;
	struct inodedep *inodedep;
	if (inodedep_get(VFSTOUFS(pagedep->pg_mount)->um_super, dap->da_ino, 0, &inodedep) != 0)
		(void)inodedep_free(inodedep);
	if (dap->da_item.wi_state & MKDIR_BITS) {
		struct mkdir *next;
		for (struct mkdir *mkdir = list_first(&mkdirlisthd); mkdir != nullptr; mkdir = next) {
			next = list_next(mkdir, &mkdir::md_link);
			if (mkdir->md_add != dap)
				continue;
			dap->da_item.wi_state &= ~(mkdir->md_item.wi_state & MKDIR_BITS);
			if (mkdir->md_item.wi_state & ONLIST)
				worklist_remove(&mkdir->md_item);
			list_remove(mkdir, &mkdir::md_link);
			workitem_free(&mkdir->md_item);
		}
		if (dap->da_item.wi_state & MKDIR_BITS)
			panic("free_diradd: unfound ref");
	}
	workitem_free(&dap->da_item);
}

void
newdirblk_free(struct newdirblk *db)
{
	struct pagedep *pagedep = db->db_page;
	pagedep->pg_item.wi_state &= ~FRESHDIRBLK;
	/*
	 * The disk now points to the block, so what its writes carried is live. Off its
	 * buffer, the block has been written since its last change: its complete entries
	 * are all on the disk and need nothing more, and the names removed from it are gone
	 * from the live block, so their drops may run. On its buffer, a complete entry may
	 * be on the disk (written before) or not yet (completed or made since): it stays
	 * pending, so an fsync of its inode still writes the block, and the next write
	 * settles it with the removals. Until then a removal takes it for written.
	 */
	bool onbuf = (pagedep->pg_item.wi_state & ONLIST) != 0;
	if (onbuf) {
		if (!list_empty(&pagedep->pg_pending))
			pagedep->pg_item.wi_state |= PENDINGLIVE;
	} else {
		struct diradd *dap;
		while ((dap = list_first(&pagedep->pg_pending)) != nullptr)
			free_diradd(dap);
		struct dirrem *dirrem;
		while ((dirrem = list_first(&pagedep->pg_dirrems)) != nullptr) {
			list_remove(dirrem, &dirrem::dm_link);
			dirrem->dm_owner.dmu_dirinum = pagedep->pg_inum;
			add_to_worklist(&dirrem->dm_item);
		}
	}
	bool empty = true;
	for (int i = 0; i < DAHASHSZ; i++)
		if (!list_empty(&pagedep->pg_diradds[i]))
			empty = false;
	if (empty && !(pagedep->pg_item.wi_state & ONLIST)) {
		list_remove(pagedep, &pagedep::pg_hash);
		workitem_free(&pagedep->pg_item);
	}
	if (db->db_item.wi_state & ONLIST)
		worklist_remove(&db->db_item);
	workitem_free(&db->db_item);
}

KERNEL_END
