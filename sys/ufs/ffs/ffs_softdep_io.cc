/*
 * Soft dependencies at the moment a buffer goes to disk and comes back. Before a write,
 * whatever in the buffer still depends on an unwritten block is rolled back (directory
 * entries, inodes, block pointers; indirect blocks are written from their safe copy);
 * when the write completes the rollbacks are put back, the buffer is re-dirtied for them,
 * and items whose last wait has ended are completed or handed to the work list. The
 * inode-update hooks and the page-cache tracking buffers live here too: file data is
 * written by the page cache, so a buffer stands in for each tracked block and counts its
 * pages down.
 *
 * Completion runs from biodone at block-I/O level and takes no lock; it never calls the
 * pool layer (released items go to workitem_free's queue).
 */
#include "kern/systm.h"
#include "kern/param.h"
#include "kern/buf.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/intr.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/softdep.h"
#include "ufs/ufs/dinode.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

#ifndef CHAR_BIT
#define CHAR_BIT 8
#endif
#ifndef NULL
#define NULL nullptr
#endif
/* The assertions name the list heads the way the messages quote them. */
#define LIST_FIRST(head) list_first(head)

KERNEL_BEGIN

alignas(8) uint8_t emerginoblk[EMERGINOBLK_SIZE];
int emerginoblk_inuse;
struct buf *emerginoblk_owner;
ListHead<buf> pcbphashhead[PCBPHASHSZ];

namespace {

/* Tracking buffers count pages of this size, one bit each. */
constexpr long PCBP_PAGE = 4096;

inline struct direct *
entry_at(struct buf *bp, int32_t off)
{
	return reinterpret_cast<struct direct *>(bp->b_data + off);
}

inline bool
alldone(uint32_t state)
{
	return (state & ALLDONE) == ALLDONE;
}

/* The pagedep whose block holds a diradd's entry. */
inline struct pagedep *
diradd_pagedep(struct diradd *dap)
{
	if (dap->da_item.wi_state & DIRCHANGE)
		return dap->da_owner.dau_previous->dm_owner.dmu_pagedep;
	return dap->da_owner.dau_pagedep;
}

/* Moves a diradd from its hash list to its pagedep's written-inode list. */
void
diradd_to_pending(struct diradd *dap)
{
	struct pagedep *pagedep = diradd_pagedep(dap);
	list_remove(dap, &diradd::da_link);
	list_insert_head(&pagedep->pg_pending, dap, &diradd::da_link);
}

inline bool
curproc_is_pagedaemon(void)
{
	struct proc *p = sd_curproc();
	return p != nullptr && p == uvm.daemon_proc;
}

inline bool
inside_emerginoblk(const void *p)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	return b >= emerginoblk && b < emerginoblk + EMERGINOBLK_SIZE;
}

/*
 * A copy of an inode while its block is written zeroed. The page daemon must not wait
 * for memory (it is what frees memory), so it falls back to the emergency area, which
 * one inode-block buffer uses at a time.
 */
void *
savedino_get(struct inodedep *inodedep, struct buf *bp, size_t dsize)
{
	if (!curproc_is_pagedaemon())
		return malloc(dsize, M_INODEDEP, M_WAITOK);
	void *p = malloc(dsize, M_INODEDEP, M_NOSLEEP | M_MAYFAIL);
	if (p != nullptr)
		return p;
	struct superblock *fs = inodedep->id_fsp;
	int s = splbio();
	while (emerginoblk_inuse > 0 && emerginoblk_owner != bp)
		(void)tsleep(&emerginoblk_inuse, PVM, "emdino", 0);
	emerginoblk_owner = bp;
	emerginoblk_inuse++;
	KASSERT(emerginoblk_inuse <= (int)(EMERGINOBLK_SIZE / sizeof(struct ufs1_dinode)));
	KASSERT(inodedep->id_savedino1 == NULL);
	size_t off = (size_t)(inodedep->id_inum % (uint32_t)fs->fs_inodes_per_block) * dsize;
	KASSERT(off + dsize <= EMERGINOBLK_SIZE);
	splx(s);
	return emerginoblk + off;
}

/*
 * Both on-disk inode flavours: the dinode type, its pointer type and the texts that
 * differ between them.
 */
struct ufs1_traits {
	using dinode = struct ufs1_dinode;
	using ptr = int32_t;
	static constexpr const char *started = "initiate_write_inodeblock: already started";
	static constexpr const char *underway = "initiate_write_inodeblock: already doing I/O";
	static constexpr const char *lost_direct = "softdep_write_inodeblock: lost dep1";
	static constexpr const char *lost_indirect = "softdep_write_inodeblock: lost dep2";
};
struct ufs2_traits {
	using dinode = struct ufs2_dinode;
	using ptr = int64_t;
	static constexpr const char *started = "initiate_write_inodeblock_ufs2: already started";
	static constexpr const char *underway = "initiate_write_inodeblock_ufs2: I/O underway";
	static constexpr const char *lost_direct = "softdep_write_inodeblock: lost dep2";
	static constexpr const char *lost_indirect = "softdep_write_inodeblock: lost dep3";
};

void
direct_mismatch(const ufs1_traits::dinode *dp, int64_t idx, int64_t newbno)
{
	panic("%s: direct pointer #%d mismatch %d != %lld", "softdep_write_inodeblock",
	    (int)idx, dp->dn_direct[idx], (long long)newbno);
}
void
direct_mismatch(const ufs2_traits::dinode *dp, int64_t idx, int64_t newbno)
{
	panic("%s: direct pointer #%lld mismatch %lld != %lld", "softdep_write_inodeblock",
	    (long long)idx, (long long)dp->dn_direct[idx], (long long)newbno);
}
void
indirect_mismatch(const ufs1_traits::dinode *dp, int64_t i, int64_t newbno)
{
	panic("%s: indirect pointer #%d mismatch %d != %lld", "softdep_write_inodeblock",
	    (int)i, dp->dn_indirect[i], (long long)newbno);
}
void
indirect_mismatch(const ufs2_traits::dinode *dp, int64_t i, int64_t newbno)
{
	panic("%s: indirect pointer #%lld mismatch %lld != %lld", "softdep_write_inodeblock",
	    (long long)i, (long long)dp->dn_indirect[i], (long long)newbno);
}
void
written_direct_mismatch(const ufs1_traits::dinode *dp, int64_t idx, int64_t oldbno)
{
	panic("%s: %s #%d mismatch %d != %lld", "handle_written_inodeblock", "direct pointer",
	    (int)idx, dp->dn_direct[idx], (long long)oldbno);
}
void
written_direct_mismatch(const ufs2_traits::dinode *dp, int64_t idx, int64_t oldbno)
{
	panic("%s: %s #%lld mismatch %lld != %lld", "handle_written_inodeblock",
	    "direct pointer", (long long)idx, (long long)dp->dn_direct[idx], (long long)oldbno);
}
void
written_indirect_allocated(const ufs1_traits::dinode *dp, int64_t i)
{
	panic("%s: %s #%d allocated as %d", "handle_written_inodeblock", "indirect pointer",
	    (int)i, dp->dn_indirect[i]);
}
void
written_indirect_allocated(const ufs2_traits::dinode *dp, int64_t i)
{
	panic("%s: %s #%lld allocated as %lld", "handle_written_inodeblock", "indirect pointer",
	    (long long)i, (long long)dp->dn_indirect[i]);
}

template <class T>
typename T::dinode *
dinode_in(struct inodedep *inodedep, struct buf *bp)
{
	uint32_t n = inodedep->id_inum % (uint32_t)inodedep->id_fsp->fs_inodes_per_block;
	return reinterpret_cast<typename T::dinode *>(bp->b_data) + n;
}

inline bool
fs_is_ufs1(const struct superblock *fs)
{
	return fs->fs_signature == FS_UFS1_MAGIC;
}

template <class T>
void
initiate_write_inodeblock_any(struct inodedep *inodedep, struct buf *bp)
{
	using dinode = typename T::dinode;
	if (inodedep->id_item.wi_state & WRITING)
		panic("%s", T::started);
	inodedep->id_item.wi_state |= WRITING;
	struct superblock *fs = inodedep->id_fsp;
	dinode *dp = dinode_in<T>(inodedep, bp);

	/* The inode's bitmap is not on disk: the whole inode goes out as zeros. */
	if ((inodedep->id_item.wi_state & DEPSDONE) == 0) {
		if (inodedep->id_savedino1 != nullptr)
			panic("%s", T::underway);
		void *copy = savedino_get(inodedep, bp, sizeof(dinode));
		inodedep->id_savedino1 = copy;
		memcpy(copy, dp, sizeof(dinode));
		memset(dp, 0, sizeof(dinode));
		return;
	}

	inodedep->id_prevsize = (int64_t)dp->dn_size;
	if (tailq_empty(&inodedep->id_inoupdt))
		return;

	softdep_acquire();
	uint32_t mask = 0;
	int64_t lastidx = -1;
	for (struct allocdirect *adp = tailq_first(&inodedep->id_inoupdt); adp != nullptr;
	    adp = tailq_next(adp, &allocdirect::ad_link)) {
		if (adp->ad_blkidx <= lastidx)
			panic("softdep_write_inodeblock: lbn order");
		lastidx = adp->ad_blkidx;
		if (adp->ad_blkidx < SD_NDADDR) {
			if (dp->dn_direct[adp->ad_blkidx] != adp->ad_newbno)
				direct_mismatch(dp, adp->ad_blkidx, adp->ad_newbno);
		} else {
			int64_t i = adp->ad_blkidx - SD_NDADDR;
			if (dp->dn_indirect[i] != adp->ad_newbno)
				indirect_mismatch(dp, i, adp->ad_newbno);
		}
		mask |= 1u << adp->ad_blkidx;
		if ((adp->ad_item.wi_state & ATTACHED) == 0)
			panic("softdep_write_inodeblock: Unknown state 0x%x", adp->ad_item.wi_state);
		adp->ad_item.wi_state = (adp->ad_item.wi_state & ~ATTACHED) | ROLLEDBACK;
	}

	/* Direct pointers back to their previous blocks, in list order. */
	struct allocdirect *adp = tailq_first(&inodedep->id_inoupdt);
	struct allocdirect *lastdirect = nullptr;
	for (; adp != nullptr && adp->ad_blkidx < SD_NDADDR;
	    adp = tailq_next(adp, &allocdirect::ad_link)) {
		int64_t idx = adp->ad_blkidx;
		dp->dn_direct[idx] = (typename T::ptr)adp->ad_oldbno;
		lastdirect = adp;
		if (adp->ad_oldlen == 0 || adp->ad_oldlen == fs->fs_block_size)
			continue;
		/* A fragment that grew: the disk keeps the old size, so nothing after it
		 * may be visible in this write. */
		dp->dn_size = (uint64_t)fs->fs_block_size * (uint64_t)idx + (uint64_t)adp->ad_oldlen;
		for (int64_t i = idx + 1; i < SD_NDADDR; i++) {
			if (dp->dn_direct[i] != 0 && (mask & (1u << i)) == 0)
				panic("%s", T::lost_direct);
			dp->dn_direct[i] = 0;
		}
		for (int i = 0; i < SD_NIADDR; i++) {
			if (dp->dn_indirect[i] != 0 && (mask & (1u << (SD_NDADDR + i))) == 0)
				panic("%s", T::lost_indirect);
			dp->dn_indirect[i] = 0;
		}
		softdep_release();
		return;
	}

	/* Rolled-back blocks at the end of the file: the written size ends at the last
	 * block the disk has. */
	if (lastdirect != nullptr &&
	    dp->dn_size <= (uint64_t)fs->fs_block_size * (uint64_t)(lastdirect->ad_blkidx + 1)) {
		int64_t i = lastdirect->ad_blkidx;
		while (i >= 0 && dp->dn_direct[i] == 0)
			i--;
		dp->dn_size = (uint64_t)(i + 1) * (uint64_t)fs->fs_block_size;
	}

	for (; adp != nullptr; adp = tailq_next(adp, &allocdirect::ad_link))
		dp->dn_indirect[adp->ad_blkidx - SD_NDADDR] = 0;
	softdep_release();
}

void
initiate_write_filepage(struct pagedep *pagedep, struct buf *bp)
{
	if (pagedep->pg_item.wi_state & WRITING) {
		printf("initiate_write_filepage: already started\n");
		return;
	}
	pagedep->pg_item.wi_state |= WRITING;
	softdep_acquire();
	for (int i = 0; i < DAHASHSZ; i++) {
		for (struct diradd *dap = list_first(&pagedep->pg_diradds[i]); dap != nullptr;
		    dap = list_next(dap, &diradd::da_link)) {
			struct direct *ep = entry_at(bp, dap->da_off);
			if (ep->entry_inode != dap->da_ino)
				panic("%s: dir inum %d != new %d", "initiate_write_filepage",
				    (int)ep->entry_inode, (int)dap->da_ino);
			if (dap->da_item.wi_state & DIRCHANGE)
				ep->entry_inode = dap->da_owner.dau_previous->dm_ino;
			else
				ep->entry_inode = 0;
			dap->da_item.wi_state = (dap->da_item.wi_state & ~ATTACHED) | ROLLEDBACK;
		}
	}
	softdep_release();
}

void
initiate_write_indirdep(struct indirdep *indirdep, struct buf *bp)
{
	if (indirdep->ir_item.wi_state & DOOMED)
		panic("disk_io_initiation: indirdep gone");
	if (!list_empty(&indirdep->ir_pending)) {
		softdep_acquire();
		indirdep->ir_realdata = bp->b_data;
		indirdep->ir_item.wi_state = (indirdep->ir_item.wi_state & ~ATTACHED) | ROLLEDBACK;
		bp->b_data = indirdep->ir_copybuf->b_data;
		softdep_release();
		return;
	}
	/* Every pointer in the block is safe now: the copy has done its work. */
	struct buf *copy = indirdep->ir_copybuf;
	copy->b_flags |= B_INVAL | B_NOCACHE;
	brelse(copy);
	lockedbufs_adjust(nullptr, -1, false);
	softdep_acquire();
	worklist_remove(&indirdep->ir_item);
	workitem_free(&indirdep->ir_item);
	softdep_release();
}

/* ---- Completion ---- */

void
handle_written_mkdir(struct mkdir *mkdir, uint32_t kind)
{
	if (mkdir->md_item.wi_state != kind)
		panic("handle_written_mkdir: bad type");
	struct diradd *dap = mkdir->md_add;
	dap->da_item.wi_state &= ~kind;
	if ((dap->da_item.wi_state & (MKDIR_PARENT | MKDIR_BODY)) == 0)
		dap->da_item.wi_state |= DEPSDONE;
	if (alldone(dap->da_item.wi_state))
		diradd_to_pending(dap);
	list_remove(mkdir, &mkdir::md_link);
	workitem_free(&mkdir->md_item);
}

/* Entries rolled back at initiation get their inode numbers again. */
bool
restore_filepage(struct pagedep *pagedep, struct buf *bp, bool written)
{
	bool changed = false;
	for (int i = 0; i < DAHASHSZ; i++) {
		struct diradd *next;
		for (struct diradd *dap = list_first(&pagedep->pg_diradds[i]); dap != nullptr;
		    dap = next) {
			next = list_next(dap, &diradd::da_link);
			if (dap->da_item.wi_state & ATTACHED)
				panic("handle_written_filepage: attached");
			entry_at(bp, dap->da_off)->entry_inode = dap->da_ino;
			dap->da_item.wi_state = (dap->da_item.wi_state & ~ROLLEDBACK) | ATTACHED;
			if (written &&
			    (dap->da_item.wi_state & (SELFDONE | DEPSDONE)) == (SELFDONE | DEPSDONE)) {
				list_remove(dap, &diradd::da_link);
				list_insert_head(&pagedep->pg_pending, dap, &diradd::da_link);
			}
			changed = true;
		}
	}
	return changed;
}

int
handle_written_filepage(struct pagedep *pagedep, struct buf *bp)
{
	if ((pagedep->pg_item.wi_state & WRITING) == 0)
		panic("handle_written_filepage: not started");
	pagedep->pg_item.wi_state &= ~WRITING;

	/*
	 * The removed entries are off the disk: their link counts may drop. Not so for a
	 * fresh block (a directory fragment moved by growth): until the inode points to it,
	 * the disk's copy at the old place still holds the removed names; the pointer's
	 * completion sends them on.
	 */
	struct dirrem *dirrem;
	while ((pagedep->pg_item.wi_state & FRESHDIRBLK) == 0 &&
	    (dirrem = list_first(&pagedep->pg_dirrems)) != nullptr) {
		list_remove(dirrem, &dirrem::dm_link);
		dirrem->dm_owner.dmu_dirinum = pagedep->pg_inum;
		add_to_worklist(&dirrem->dm_item);
	}
	/* A fresh block keeps its pagedep until the directory's inode points to it. */
	if ((pagedep->pg_item.wi_state & FRESHDIRBLK) == 0) {
		struct diradd *dap;
		while ((dap = list_first(&pagedep->pg_pending)) != nullptr)
			free_diradd(dap);
		pagedep->pg_item.wi_state &= ~PENDINGLIVE;
	}
	if (restore_filepage(pagedep, bp, true)) {
		bdirty(bp);
		return 1;
	}
	if (pagedep->pg_item.wi_state & FRESHDIRBLK)
		return 0;
	list_remove(pagedep, &pagedep::pg_hash);
	workitem_free(&pagedep->pg_item);
	return 0;
}

/* Puts back the pointers and size of an inode written with rollbacks. */
template <class T>
bool
restore_inode_pointers(struct inodedep *inodedep, struct buf *bp)
{
	typename T::dinode *dp = dinode_in<T>(inodedep, bp);
	bool changed = false;
	for (struct allocdirect *adp = tailq_first(&inodedep->id_inoupdt); adp != nullptr;
	    adp = tailq_next(adp, &allocdirect::ad_link)) {
		if (adp->ad_item.wi_state & ATTACHED)
			panic("handle_written_inodeblock: new entry");
		if (adp->ad_blkidx < SD_NDADDR) {
			if (dp->dn_direct[adp->ad_blkidx] != adp->ad_oldbno)
				written_direct_mismatch(dp, adp->ad_blkidx, adp->ad_oldbno);
			dp->dn_direct[adp->ad_blkidx] = (typename T::ptr)adp->ad_newbno;
		} else {
			int64_t i = adp->ad_blkidx - SD_NDADDR;
			if (dp->dn_indirect[i] != 0)
				written_indirect_allocated(dp, i);
			dp->dn_indirect[i] = (typename T::ptr)adp->ad_newbno;
		}
		adp->ad_item.wi_state = (adp->ad_item.wi_state & ~ROLLEDBACK) | ATTACHED;
		changed = true;
	}
	if (inodedep->id_prevsize == -1)
		panic("handle_written_inodeblock: bad size");
	if (dp->dn_size != (uint64_t)inodedep->id_prevsize) {
		dp->dn_size = (uint64_t)inodedep->id_prevsize;
		changed = true;
	}
	inodedep->id_prevsize = -1;
	return changed;
}

/* The saved copy of an inode written as zeros goes back into the buffer. */
template <class T>
void
restore_savedino(struct inodedep *inodedep, struct buf *bp)
{
	memcpy(dinode_in<T>(inodedep, bp), inodedep->id_savedino1, sizeof(typename T::dinode));
	softdep_free_savedino(inodedep);
}

int
handle_written_inodeblock(struct inodedep *inodedep, struct buf *bp)
{
	if ((inodedep->id_item.wi_state & WRITING) == 0)
		panic("handle_written_inodeblock: not started");
	inodedep->id_item.wi_state &= ~WRITING;
	bool ufs1 = fs_is_ufs1(inodedep->id_fsp);

	/*
	 * Written as zeros, the disk still lacks the inode: it is not written yet, or a
	 * name made once its map lands would count it as on the disk.
	 */
	if (inodedep->id_savedino1 != nullptr) {
		if (ufs1)
			restore_savedino<ufs1_traits>(inodedep, bp);
		else
			restore_savedino<ufs2_traits>(inodedep, bp);
		bdirty(bp);
		return 1;
	}
	inodedep->id_item.wi_state |= SELFDONE;

	bool changed = ufs1 ? restore_inode_pointers<ufs1_traits>(inodedep, bp) :
	    restore_inode_pointers<ufs2_traits>(inodedep, bp);
	if (changed)
		bdirty(bp);
	/*
	 * What waited for this write is taken first: every listed pointer went out rolled
	 * back, so what settling them below queues (a replaced fragment's freeing, a new
	 * directory block's entries) waits for the next write, which carries them.
	 */
	workhead written;
	written.lh_first = inodedep->id_afterwrite.lh_first;
	if (written.lh_first != nullptr)
		written.lh_first->wi_prev = &written.lh_first;
	list_init(&inodedep->id_afterwrite);
	struct workitem *wk;
	if (!tailq_empty(&inodedep->id_inoupdt))
		handle_allocdirect_partdone(tailq_first(&inodedep->id_inoupdt));

	/* What waited for this inode to reach the disk. */
	struct freefile *freefile = nullptr;
	while ((wk = list_first(&written)) != nullptr) {
		worklist_remove(wk);
		switch (wk->wi_type) {
		case D_FREEFILE:
			/* Freed only once the inodedep is gone, so the number cannot be
			 * handed out while this record still describes it. */
			if (freefile != nullptr)
				panic("handle_written_inodeblock: filefree");
			freefile = WK_FREEFILE(wk);
			continue;
		case D_FREEFRAG:
		case D_FREEBLKS:
		case D_DIRREM:
			add_to_worklist(wk);
			continue;
		case D_DIRADD:
			diradd_inode_done(WK_DIRADD(wk), inodedep);
			continue;
		case D_MKDIR:
			handle_written_mkdir(WK_MKDIR(wk), MKDIR_PARENT);
			continue;
		case D_NEWDIRBLK:
			newdirblk_free(WK_NEWDIRBLK(wk));
			continue;
		default:
			panic("handle_written_inodeblock: Unknown type %s",
			    softdep_typename(wk->wi_type));
		}
	}
	if (freefile != nullptr) {
		if (!inodedep_free(inodedep))
			panic("handle_written_inodeblock: live inodedep");
		add_to_worklist(&freefile->fx_item);
		return 0;
	}
	/* Queued for the next write: the buffer keeps the inodedep until it goes. */
	if (!list_empty(&inodedep->id_afterwrite)) {
		bdirty(bp);
		return 1;
	}
	if (inodedep_free(inodedep) || tailq_empty(&inodedep->id_inoupdt))
		return 0;
	return changed ? 1 : 0;
}

void
handle_written_bmsafemap(struct bmsafemap *bmsafemap)
{
	struct newblk *newblk;
	while ((newblk = list_first(&bmsafemap->sm_newblks)) != nullptr) {
		newblk->nb_flags |= DEPSDONE;
		newblk->nb_map = nullptr;
		list_remove(newblk, &newblk::nb_maplink);
	}
	struct allocdirect *adp;
	while ((adp = list_first(&bmsafemap->sm_directs)) != nullptr) {
		adp->ad_item.wi_state |= DEPSDONE;
		adp->ad_mapbuf = nullptr;
		list_remove(adp, &allocdirect::ad_maplink);
		handle_allocdirect_partdone(adp);
	}
	struct allocindir *aip;
	while ((aip = list_first(&bmsafemap->sm_indirs)) != nullptr) {
		aip->ai_item.wi_state |= DEPSDONE;
		aip->ai_mapbuf = nullptr;
		list_remove(aip, &allocindir::ai_maplink);
		handle_allocindir_partdone(aip);
	}
	struct inodedep *inodedep;
	while ((inodedep = list_first(&bmsafemap->sm_inodes)) != nullptr) {
		inodedep->id_item.wi_state |= DEPSDONE;
		inodedep->id_mapbuf = nullptr;
		list_remove(inodedep, &inodedep::id_mapdeps);
	}
	workitem_free(&bmsafemap->sm_item);
}

void
handle_written_indirdep(struct indirdep *indirdep, struct buf *bp)
{
	if (indirdep->ir_item.wi_state & DOOMED)
		panic("disk_write_complete: indirdep gone");
	bp->b_data = indirdep->ir_realdata;
	indirdep->ir_item.wi_state = (indirdep->ir_item.wi_state & ~ROLLEDBACK) | ATTACHED;
	indirdep->ir_realdata = nullptr;
	struct allocindir *aip;
	while ((aip = list_first(&indirdep->ir_done)) != nullptr) {
		handle_allocindir_partdone(aip);
		if (aip == list_first(&indirdep->ir_done))
			panic("disk_write_complete: not gone");
	}
	bdirty(bp);
}

/*
 * A write that failed on a buffer that stays cached: nothing reached the disk, so
 * nothing is marked written, but the buffer gets its real contents back. It stays a
 * delayed write with all its dependencies, and the next write rolls back afresh from
 * what the buffer holds then (it may have been changed meanwhile).
 */
void
undo_failed_write(struct buf *bp)
{
	for (struct workitem *wk = list_first(&bp->b_dep); wk != nullptr; wk = wk->wi_next) {
		switch (wk->wi_type) {
		case D_PAGEDEP: {
			struct pagedep *pagedep = WK_PAGEDEP(wk);
			if ((pagedep->pg_item.wi_state & WRITING) == 0)
				break;
			pagedep->pg_item.wi_state &= ~WRITING;
			(void)restore_filepage(pagedep, bp, false);
			break;
		}
		case D_INODEDEP: {
			struct inodedep *inodedep = WK_INODEDEP(wk);
			if ((inodedep->id_item.wi_state & WRITING) == 0)
				break;
			inodedep->id_item.wi_state &= ~WRITING;
			bool ufs1 = fs_is_ufs1(inodedep->id_fsp);
			if (inodedep->id_savedino1 != nullptr) {
				if (ufs1)
					restore_savedino<ufs1_traits>(inodedep, bp);
				else
					restore_savedino<ufs2_traits>(inodedep, bp);
			} else if (ufs1) {
				(void)restore_inode_pointers<ufs1_traits>(inodedep, bp);
			} else {
				(void)restore_inode_pointers<ufs2_traits>(inodedep, bp);
			}
			break;
		}
		case D_INDIRDEP: {
			struct indirdep *indirdep = WK_INDIRDEP(wk);
			if ((indirdep->ir_item.wi_state & ROLLEDBACK) == 0)
				break;
			bp->b_data = indirdep->ir_realdata;
			indirdep->ir_item.wi_state =
			    (indirdep->ir_item.wi_state & ~ROLLEDBACK) | ATTACHED;
			indirdep->ir_realdata = nullptr;
			/* Those whose blocks and maps are on disk are safe in the copy now. */
			struct allocindir *aip;
			while ((aip = list_first(&indirdep->ir_done)) != nullptr) {
				handle_allocindir_partdone(aip);
				if (aip == list_first(&indirdep->ir_done))
					panic("disk_write_complete: not gone");
			}
			break;
		}
		default:
			break;
		}
	}
}

} // namespace

/* ---- Write initiation ---- */

void
softdep_disk_io_initiation(struct buf *bp)
{
	if (bp->b_flags & B_READ)
		panic("softdep_disk_io_initiation: read");
	struct workitem *next;
	for (struct workitem *wk = list_first(&bp->b_dep); wk != nullptr; wk = next) {
		next = wk->wi_next;
		switch (wk->wi_type) {
		case D_PAGEDEP:
			initiate_write_filepage(WK_PAGEDEP(wk), bp);
			continue;
		case D_INODEDEP: {
			struct inodedep *inodedep = WK_INODEDEP(wk);
			if (fs_is_ufs1(inodedep->id_fsp))
				initiate_write_inodeblock_any<ufs1_traits>(inodedep, bp);
			else
				initiate_write_inodeblock_any<ufs2_traits>(inodedep, bp);
			continue;
		}
		case D_INDIRDEP:
			initiate_write_indirdep(WK_INDIRDEP(wk), bp);
			continue;
		case D_BMSAFEMAP:
		case D_ALLOCDIRECT:
		case D_ALLOCINDIR:
		case D_MKDIR:
			continue;
		default:
			panic("handle_disk_io_initiation: Unexpected type %s",
			    softdep_typename(wk->wi_type));
		}
	}
}

/* ---- Write completion ---- */

void
handle_disk_write_complete(struct buf *bp)
{
	if ((bp->b_flags & (B_ERROR | B_INVAL)) == B_ERROR) {
		undo_failed_write(bp);
		return;
	}
	workhead reattach;
	list_init(&reattach);
	struct workitem *wk;
	while ((wk = list_first(&bp->b_dep)) != nullptr) {
		worklist_remove(wk);
		switch (wk->wi_type) {
		case D_PAGEDEP:
			if (handle_written_filepage(WK_PAGEDEP(wk), bp))
				worklist_insert(&reattach, wk);
			continue;
		case D_INODEDEP:
			if (handle_written_inodeblock(WK_INODEDEP(wk), bp))
				worklist_insert(&reattach, wk);
			continue;
		case D_BMSAFEMAP:
			handle_written_bmsafemap(WK_BMSAFEMAP(wk));
			continue;
		case D_MKDIR:
			handle_written_mkdir(WK_MKDIR(wk), MKDIR_BODY);
			continue;
		case D_ALLOCDIRECT:
			wk->wi_state |= SELFDONE;
			handle_allocdirect_partdone(WK_ALLOCDIRECT(wk));
			continue;
		case D_ALLOCINDIR:
			wk->wi_state |= SELFDONE;
			handle_allocindir_partdone(WK_ALLOCINDIR(wk));
			continue;
		case D_INDIRDEP:
			handle_written_indirdep(WK_INDIRDEP(wk), bp);
			worklist_insert(&reattach, wk);
			continue;
		default:
			panic("handle_disk_write_complete: Unknown type %s",
			    softdep_typename(wk->wi_type));
		}
	}
	while ((wk = list_first(&reattach)) != nullptr) {
		worklist_remove(wk);
		worklist_insert(&bp->b_dep, wk);
	}
}

void
handle_allocdirect_partdone(struct allocdirect *adp)
{
	if (!alldone(adp->ad_item.wi_state))
		return;
	if (adp->ad_mapbuf != nullptr)
		panic("handle_allocdirect_partdone: dangling dep");
	struct inodedep *inodedep = adp->ad_inode;
	long bsize = inodedep->id_fsp->fs_block_size;
	struct allocdirect *listadp;
	for (listadp = tailq_first(&inodedep->id_inoupdt); listadp != nullptr;
	    listadp = tailq_next(listadp, &allocdirect::ad_link)) {
		if (listadp == adp)
			break;
		/* A grown fragment before it keeps the size rolled back: all later
		 * pointers are hidden with it, so none may be settled yet. */
		if (listadp->ad_oldlen != 0 && listadp->ad_oldlen != bsize)
			return;
	}
	/* Not in the current list: the inode with this pointer is not written yet. */
	if (listadp == nullptr)
		return;
	int delay = (inodedep->id_item.wi_state & DEPSDONE) != 0;
	struct allocdirect *next;
	for (; adp != nullptr; adp = next) {
		next = tailq_next(adp, &allocdirect::ad_link);
		if (!alldone(adp->ad_item.wi_state))
			return;
		free_allocdirect(&inodedep->id_inoupdt, adp, delay);
	}
}

void
handle_allocindir_partdone(struct allocindir *aip)
{
	if (!alldone(aip->ai_item.wi_state))
		return;
	if (aip->ai_mapbuf != nullptr)
		panic("handle_allocindir_partdone: dangling dependency");
	struct indirdep *indirdep = aip->ai_indir;
	if (indirdep->ir_item.wi_state & ROLLEDBACK) {
		list_remove(aip, &allocindir::ai_link);
		list_insert_head(&indirdep->ir_done, aip, &allocindir::ai_link);
		return;
	}
	caddr_t copy = indirdep->ir_copybuf->b_data;
	if (indirdep->ir_item.wi_state & PTR32)
		reinterpret_cast<int32_t *>(copy)[aip->ai_slot] = (int32_t)aip->ai_newbno;
	else
		reinterpret_cast<int64_t *>(copy)[aip->ai_slot] = aip->ai_newbno;
	list_remove(aip, &allocindir::ai_link);
	if (aip->ai_fragfree != nullptr)
		add_to_worklist(&aip->ai_fragfree->ff_item);
	workitem_free(&aip->ai_item);
}

void
diradd_inode_done(struct diradd *dap, struct inodedep *inodedep)
{
	dap->da_item.wi_state |= SELFDONE;
	if (alldone(dap->da_item.wi_state))
		diradd_to_pending(dap);
	worklist_insert(&inodedep->id_dirpending, &dap->da_item);
}

void
softdep_free_savedino(struct inodedep *inodedep)
{
	void *p = inodedep->id_savedino1;
	if (p == nullptr)
		return;
	inodedep->id_savedino1 = nullptr;
	if (!inside_emerginoblk(p)) {
		free(p, M_INODEDEP);
		return;
	}
	int s = splbio();
	KASSERT(emerginoblk_inuse > 0);
	if (--emerginoblk_inuse == 0) {
		emerginoblk_owner = nullptr;
		wakeup(&emerginoblk_inuse);
	}
	splx(s);
}

/* ---- Inode hooks ---- */

void
softdep_load_inodeblock(struct inode *ip)
{
	ip->i_effective_links = ip->i_links;
	softdep_acquire();
	struct inodedep *inodedep;
	if (inodedep_get(ip->i_super, ip->i_inum, 0, &inodedep) != 0) {
		ip->i_effective_links -= inodedep->id_linkdelta;
		if (inodedep->id_item.wi_state & BLOCKS_COUNTED)
			ip->i_state |= INODE_SPACE_COUNTED;
	}
	softdep_release();
}

void
softdep_update_inodeblock(struct inode *ip, struct buf *bp, int waitfor)
{
	softdep_acquire();
	struct inodedep *inodedep;
	if (inodedep_get(ip->i_super, ip->i_inum, 0, &inodedep) == 0) {
		if (ip->i_effective_links != ip->i_links)
			panic("softdep_update_inodeblock: bad link count");
		/*
		 * A raised count the buffer does not hold yet: its inodedep went with a write
		 * that completed while this update waited for the buffer. A name made for the
		 * new link must wait for this copy's write, so the inode is tracked again.
		 */
		int16_t buffered;
		size_t dsize = ino_ufs1(ip) ? sizeof(struct ufs1_dinode) : sizeof(struct ufs2_dinode);
		memcpy(&buffered, bp->b_data + fs_inode_offset(ip->i_super, ip->i_inum,
		    (uint32_t)dsize) + 2, sizeof buffered);
		if (ip->i_links <= buffered) {
			softdep_release();
			return;
		}
		(void)inodedep_get(ip->i_super, ip->i_inum, DEPALLOC, &inodedep);
	}
	if (inodedep->id_linkdelta != ip->i_links - ip->i_effective_links)
		panic("softdep_update_inodeblock: bad delta");
	inodedep->id_item.wi_state &= ~SELFDONE;
	if ((inodedep->id_item.wi_state & ONLIST) == 0)
		worklist_insert(&bp->b_dep, &inodedep->id_item);
	inodedep_merge_lists(inodedep);
	if (!tailq_empty(&inodedep->id_inoupdt))
		handle_allocdirect_partdone(tailq_first(&inodedep->id_inoupdt));
	struct workitem *wk;
	while ((wk = list_first(&inodedep->id_afterinode)) != nullptr) {
		worklist_remove(wk);
		worklist_insert(&inodedep->id_afterwrite, wk);
	}
	if ((inodedep->id_item.wi_state & DEPSDONE) || waitfor == 0) {
		softdep_release();
		return;
	}
	/* A synchronous update needs the inode's bitmap on disk first. */
	int taken = dirtybuf_take(&inodedep->id_mapbuf, SD_WAIT);
	struct buf *mapbuf = inodedep->id_mapbuf;
	softdep_release();
	if (taken) {
		int error = VOP_BWRITE(mapbuf);
		if (error != 0) {
			/* The map stays a delayed write; the inode goes out zeroed until
			 * it is on disk. */
			softdep_report_error("softdep_update_inodeblock: bwrite", error);
			return;
		}
	}
	if ((inodedep->id_item.wi_state & DEPSDONE) == 0)
		panic("softdep_update_inodeblock: update failed");
}

void
inodedep_merge_lists(struct inodedep *inodedep)
{
	struct allocdirect *listadp = tailq_first(&inodedep->id_inoupdt);
	struct allocdirect *newadp = tailq_first(&inodedep->id_newinoupdt);
	while (listadp != nullptr && newadp != nullptr) {
		if (listadp->ad_blkidx < newadp->ad_blkidx) {
			listadp = tailq_next(listadp, &allocdirect::ad_link);
			continue;
		}
		tailq_remove(&inodedep->id_newinoupdt, newadp, &allocdirect::ad_link);
		tailq_insert_before(listadp, newadp, &allocdirect::ad_link);
		if (listadp->ad_blkidx == newadp->ad_blkidx)
			allocdirect_merge(&inodedep->id_inoupdt, newadp, listadp);
		listadp = newadp;
		newadp = tailq_first(&inodedep->id_newinoupdt);
	}
	while ((newadp = tailq_first(&inodedep->id_newinoupdt)) != nullptr) {
		tailq_remove(&inodedep->id_newinoupdt, newadp, &allocdirect::ad_link);
		tailq_insert_tail(&inodedep->id_inoupdt, newadp, &allocdirect::ad_link);
	}
}

/* ---- Page-cache tracking buffers ---- */

namespace {

inline ListHead<buf> *
pcbp_chain(struct vnode *vp, int64_t lbn)
{
	uint32_t h = (uint32_t)lbn ^ (uint32_t)(reinterpret_cast<uintptr_t>(vp) >> 8);
	return &pcbphashhead[h & (PCBPHASHSZ - 1)];
}

/* Bit i stands for page i of a block: set while it is not yet written. */
inline long
page_bits(long len)
{
	long pages = (len + PCBP_PAGE - 1) / PCBP_PAGE;
	return (long)((1ul << pages) - 1);
}

void
pcbp_unlink_free(struct buf *bp)
{
	if (bp->b_hash.le_prev != nullptr)
		list_remove(bp, &buf::b_hash);
	list_remove(bp, &buf::b_vnbufs);
	pool_put(&sdpcpool, bp);
}

} // namespace

struct buf *
pcbp_find(struct vnode *vp, int64_t lbn)
{
	for (struct buf *bp = list_first(pcbp_chain(vp, lbn)); bp != nullptr;
	    bp = list_next(bp, &buf::b_hash))
		if (bp->b_vp == vp && (int64_t)bp->b_lblkno == lbn)
			return bp;
	return nullptr;
}

struct buf *
pcbp_attach(struct inode *ip, int64_t lbn, long size)
{
	struct buf *bp = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
	KASSERT(size <= PAGE_SIZE * sizeof(bp->b_resid) * CHAR_BIT);
#pragma GCC diagnostic pop
	struct vnode *vp = ITOV(ip);
	bp = pcbp_find(vp, lbn);
	if (bp == nullptr) {
		bp = static_cast<struct buf *>(pool_get(&sdpcpool, PR_MAYSLEEP));
		memset(bp, 0, sizeof(*bp));
		bp->b_vp = vp;
		bp->b_lblkno = lbn;
		list_init(&bp->b_dep);
		list_insert_head(pcbp_chain(vp, lbn), bp, &buf::b_hash);
		list_insert_head(&ip->i_page_deps, bp, &buf::b_vnbufs);
	}
	bp->b_bcount = size;
	bp->b_resid = page_bits(size);
	return bp;
}

void
pcbp_unhash_all(struct inode *ip)
{
	for (struct buf *bp = list_first(&ip->i_page_deps); bp != nullptr;
	    bp = list_next(bp, &buf::b_vnbufs))
		if (bp->b_hash.le_prev != nullptr)
			list_remove(bp, &buf::b_hash);
}

void
pcbp_release_all(struct inode *ip)
{
	struct buf *bp;
	while ((bp = list_first(&ip->i_page_deps)) != nullptr) {
		list_remove(bp, &buf::b_vnbufs);
		KASSERT(LIST_FIRST(&bp->b_dep) == NULL);
		if (bp->b_hash.le_prev != nullptr)
			list_remove(bp, &buf::b_hash);
		pool_put(&sdpcpool, bp);
	}
}

void
softdep_pageiodone(struct buf *bp)
{
	KASSERT(!(bp->b_flags & B_READ));
	/* The hook sees every page write; only files of soft-dependency mounts have
	 * tracking buffers. */
	struct vnode *vp = bp->b_vp;
	if (vp == nullptr || vp->v_mount == nullptr || !(vp->v_mount->mnt_flag & MNT_SOFTDEP))
		return;
	int bshift = vp->v_mount->mnt_fs_bshift;
	int64_t bsize = (int64_t)1 << bshift;
	int64_t step = bsize < PCBP_PAGE ? bsize : PCBP_PAGE;
	int64_t remaining = bp->b_bcount;
	struct buf *pcbp = nullptr;
	softdep_acquire();
	for (int64_t pgoff = 0; pgoff < bp->b_bcount; pgoff += PCBP_PAGE) {
		struct vm_page *pg = uvm_pageratop(reinterpret_cast<vaddr_t>(bp->b_data + pgoff));
		if (pg == nullptr)
			panic("%s: no page", "softdep_pageiodone");
		int64_t start = (int64_t)pg->offset;
		for (int64_t off = start; off < start + PCBP_PAGE && remaining > 0; off += bsize) {
			int64_t len = step < remaining ? step : remaining;
			remaining -= len;
			int64_t lbn = off >> bshift;
			if (pcbp == nullptr || (int64_t)pcbp->b_lblkno != lbn)
				pcbp = pcbp_find(bp->b_vp, lbn);
			if (pcbp == nullptr)
				continue;
			pcbp->b_resid &= ~(page_bits(len) << ((off & (bsize - 1)) / PCBP_PAGE));
			if (pcbp->b_resid != 0)
				continue;
			/* Every page of the block is on disk. */
			KASSERT(LIST_FIRST(&pcbp->b_dep) != NULL);
			struct workitem *wk;
			while ((wk = list_first(&pcbp->b_dep)) != nullptr) {
				worklist_remove(wk);
				switch (wk->wi_type) {
				case D_ALLOCDIRECT:
					wk->wi_state |= SELFDONE;
					handle_allocdirect_partdone(WK_ALLOCDIRECT(wk));
					break;
				case D_ALLOCINDIR:
					wk->wi_state |= SELFDONE;
					handle_allocindir_partdone(WK_ALLOCINDIR(wk));
					break;
				default:
					panic("softdep_pageiodone: bad type %d, pcbp %p wk %p",
					    wk->wi_type, pcbp, wk);
				}
			}
			pcbp_unlink_free(pcbp);
			pcbp = nullptr;
		}
	}
	softdep_release();
}

KERNEL_END
