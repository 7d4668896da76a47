/*
 * The FAT directory operations that change or search names: lookup with the search for
 * free slots, writing an entry with its long-name slots, removing one, and the ancestry
 * test of a directory rename.
 */
#include "fs/msdosfs/denode.h"

#include "fs/msdosfs/direntry.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_vnode.h"

// Finds, writes and deletes directory entries by byte offset, with dirblock turning an offset into
// a buffer. A lookup stores the entry's or free slot's position in the parent's de_fndoffset and
// de_fndcnt, and createde and removede work from these, so the directory must not change in
// between. Long-name slots lie directly before their short entry, which is why writing and
// deleting run backwards. doscheckpath instead climbs from a directory towards the root through
// the ".." entries.
KERNEL_BEGIN

namespace {

uint32_t
de_cluster(const struct msdosfs_mnt *fmp, uint32_t off)
{
	return off >> fmp->fm_cnshift;
}

bool
is_async(const struct msdosfs_mnt *fmp)
{
	return (fmp->fm_mount->mnt_flag & MNT_ASYNC) != 0;
}

// Gives bp up in both cases. On an async mount the write is delayed and 0 returned, so a later
// write error does not show here.
int
write_dirblock(const struct msdosfs_mnt *fmp, struct buf *bp)
{
	if (is_async(fmp)) {
		bdwrite(bp);
		return 0;
	}
	return bwrite(bp);
}

/* The block holding the entry at directory offset off, and the entry in it. */
int
dirblock(struct denode *ddep, uint32_t off, struct buf **bpp, struct direntry **epp,
    uint32_t *clusterp)
{
	struct msdosfs_mnt *fmp = ddep->de_fmp;
	daddr_t bn;
	int blsize;
	*bpp = nullptr;
	int error = pcbmap(ddep, de_cluster(fmp, off), &bn, clusterp, &blsize);
	if (error)
		return error;
	// The root's last piece may be smaller than a cluster: with 3072 bytes there, an entry at
	// offset 3072 is outside it.
	if ((off & fmp->fm_crbomask) + 32 > (uint32_t)blsize)
		return EIO;
	error = bread(fmp->fm_devvp, bn, blsize, NOCRED, bpp);
	if (error) {
		brelse(*bpp);
		*bpp = nullptr;
		return error;
	}
	*epp = reinterpret_cast<struct direntry *>((*bpp)->b_data + (off & fmp->fm_crbomask));
	return 0;
}

/* Marks n entries ending at off (going back) deleted; errors are not reported. */
void
mark_deleted(struct denode *ddep, uint32_t off, uint32_t n)
{
	struct msdosfs_mnt *fmp = ddep->de_fmp;
	struct buf *bp = nullptr;
	for (uint32_t k = 0; k < n; k++, off -= 32) {
		struct direntry *ep;
		// Going back, reaching the last entry of a cluster means a new block is needed: with
		// 4096-byte clusters that is offset 4064, or 4095 - 31.
		if (bp == nullptr || k == 0 || (off & fmp->fm_crbomask) == fmp->fm_crbomask - 31) {
			if (bp != nullptr)
				(void)write_dirblock(fmp, bp);
			if (dirblock(ddep, off, &bp, &ep, nullptr) != 0)
				return;
		} else {
			ep = reinterpret_cast<struct direntry *>(bp->b_data + (off & fmp->fm_crbomask));
		}
		ep->de_name[0] = SLOT_DELETED;
		// The offset is unsigned and would wrap below 0.
		if (off == 0)
			break;
	}
	if (bp != nullptr)
		(void)write_dirblock(fmp, bp);
}

bool
is_dot_name(const struct name_component *cnp)
{
	return (cnp->name_len == 1 && cnp->name_ptr[0] == '.') ||
	    (cnp->name_len == 2 && cnp->name_ptr[0] == '.' && cnp->name_ptr[1] == '.');
}

} // namespace

int
msdosfs_lookup(void *v)
{
	auto *ap = static_cast<struct vop_lookup_args *>(v);
	struct vnode *vdp = ap->a_dvp;
	struct vnode **vpp = ap->a_vpp;
	struct name_component *cnp = ap->a_cnp;
	struct denode *dp = VTODE(vdp);
	struct msdosfs_mnt *fmp = dp->de_fmp;
	uint32_t flags = cnp->flags;
	uint32_t nameiop = cnp->nameiop & OPMASK;
	bool lockparent = (flags & LOCK_PARENT) != 0;
	bool wantparent = (flags & (LOCK_PARENT | WANT_PARENT)) != 0;
	bool islast = (flags & IS_LAST) != 0;
	bool rdonly = (vdp->v_mount->mnt_flag & MNT_RDONLY) != 0;

	/* 1-3. */
	cnp->flags &= ~PARENT_UNLOCKED;
	*vpp = nullptr;
	int error = VOP_ACCESS(vdp, VEXEC, cnp->cred, cnp->proc);
	if (error)
		return error;
	if (islast && rdonly && (nameiop == DELETE || nameiop == RENAME))
		return EROFS;
	// A result of 0 or more is final; only a negative one leads to a search of the directory.
	error = cache_lookup(vdp, vpp, cnp);
	if (error >= 0)
		return error;

	uint32_t scn = 0, cluster = 0, blkoff = 0;
	bool isadir = false;
	struct denode *tdp;

	/* 4. */
	if ((vdp->v_flag & VROOT) && is_dot_name(cnp)) {
		// The root has no "." or ".." entries on the medium, so the result of a search is made up
		// here.
		scn = MSDOSFS_ROOT;
		cluster = MSDOSFS_ROOT;
		blkoff = MSDOSFS_ROOT_OFS;
		isadir = true;
	} else {
		struct msdosfs_dirsearch ds;
		error = msdosfs_dirsearch(dp, reinterpret_cast<const unsigned char *>(cnp->name_ptr),
		    cnp->name_len, (nameiop == CREATE || nameiop == RENAME) && islast,
		    nameiop == RENAME, &ds);
		if (error == 0) {
			// Remembered in the parent for the removal or rewrite that may follow.
			dp->de_fndoffset = ds.fndoffset;
			dp->de_fndcnt = ds.fndcnt;
			scn = ds.scn;
			cluster = ds.cluster;
			blkoff = ds.blkoff;
			isadir = ds.isadir;
		} else if (error != ENOENT) {
			return error;
		} else {
			/* 8. */
			if ((nameiop == CREATE || nameiop == RENAME) && islast && dp->de_refcnt != 0) {
				// Only a directory that still has references gets here; in a removed one the name
				// is simply reported as missing.
				error = VOP_ACCESS(vdp, VWRITE, cnp->cred, cnp->proc);
				if (error)
					return error;
				dp->de_fndoffset = ds.fndoffset;
				dp->de_fndcnt = ds.fndcnt;
				cnp->flags |= SAVE_NAME;
				if (!lockparent) {
					VOP_UNLOCK(vdp, 0);
					cnp->flags |= PARENT_UNLOCKED;
				}
				// Tells the caller that the name is absent but may be created, with the free slots
				// recorded in dp.
				return EJUSTRETURN;
			}
			// The absence is not cached for CREATE, as the name may be about to exist.
			if ((cnp->flags & MAKE_ENTRY) && nameiop != CREATE)
				cache_enter(vdp, nullptr, cnp);
			return ENOENT;
		}
	}

	/* 10. */
	if (FAT32(fmp) && scn == MSDOSFS_ROOT)
		scn = fmp->fm_rootdir;
	// Set when the entry names the directory being searched. That vnode is already locked, so
	// later branches take a reference or refuse instead of calling deget on it.
	bool self = isadir && dp->de_StartCluster == scn;

	/* 11. */
	if (nameiop == DELETE && islast) {
		if (blkoff == MSDOSFS_ROOT_OFS)
			return EROFS;
		error = VOP_ACCESS(vdp, VWRITE, cnp->cred, cnp->proc);
		if (error)
			return error;
		if (self) {
			vref(vdp);
			*vpp = vdp;
			return 0;
		}
		error = deget(fmp, cluster, blkoff, &tdp);
		if (error)
			return error;
		*vpp = DETOV(tdp);
		if (!lockparent) {
			VOP_UNLOCK(vdp, 0);
			cnp->flags |= PARENT_UNLOCKED;
		}
		return 0;
	}

	/* 12. */
	if (nameiop == RENAME && wantparent && islast) {
		if (rdonly || blkoff == MSDOSFS_ROOT_OFS)
			return EROFS;
		error = VOP_ACCESS(vdp, VWRITE, cnp->cred, cnp->proc);
		if (error)
			return error;
		if (self)
			return EISDIR;
		error = deget(fmp, cluster, blkoff, &tdp);
		if (error)
			return error;
		*vpp = DETOV(tdp);
		cnp->flags |= SAVE_NAME;
		if (!lockparent) {
			VOP_UNLOCK(vdp, 0);
			cnp->flags |= PARENT_UNLOCKED;
		}
		return 0;
	}

	/* 13. The root's ".." is the root itself: taken like ".". */
	if (self) {
		vref(vdp);
		*vpp = vdp;
	} else if (flags & ISDOTDOT) {
		// The child is unlocked before its parent is locked, since locks are taken from parent to
		// child and the opposite order could deadlock.
		VOP_UNLOCK(vdp, 0);
		cnp->flags |= PARENT_UNLOCKED;
		error = deget(fmp, cluster, blkoff, &tdp);
		if (error) {
			// The caller expects the directory locked after a failure; PARENT_UNLOCKED stays set
			// if that could not be restored.
			if (vn_lock(vdp, LK_EXCLUSIVE | LK_RETRY) == 0)
				cnp->flags &= ~PARENT_UNLOCKED;
			return error;
		}
		if (lockparent && islast) {
			error = vn_lock(vdp, LK_EXCLUSIVE);
			if (error) {
				// Without the parent's lock the result cannot be returned as asked, so the target
				// is given back.
				vput(DETOV(tdp));
				return error;
			}
			cnp->flags &= ~PARENT_UNLOCKED;
		}
		*vpp = DETOV(tdp);
	} else {
		error = deget(fmp, cluster, blkoff, &tdp);
		if (error)
			return error;
		// The directory stays locked until the child has been obtained, and beyond that only for
		// the last component with LOCK_PARENT.
		if (!lockparent || !islast) {
			VOP_UNLOCK(vdp, 0);
			cnp->flags |= PARENT_UNLOCKED;
		}
		*vpp = DETOV(tdp);
	}
	/* 14. */
	if (cnp->flags & MAKE_ENTRY)
		cache_enter(vdp, *vpp, cnp);
	return 0;
}

// Writes dep's short entry at the offset a lookup left in ddep, then the long-name slots before
// it. With depp it also returns the denode that belongs to the new entry.
int
createde(struct denode *dep, struct denode *ddep, struct denode **depp,
    struct name_component *cnp)
{
	struct msdosfs_mnt *fmp = ddep->de_fmp;
	int error;

	/* 1. */
	if (ddep->de_fndoffset >= ddep->de_FileSize) {
		// Rounds up to whole clusters: a size of 4096 and an offset of 4128 need 64 bytes, hence
		// one 4096-byte cluster.
		uint64_t need = (uint64_t)ddep->de_fndoffset + 32 - ddep->de_FileSize;
		uint32_t count = (uint32_t)((need + fmp->fm_crbomask) >> fmp->fm_cnshift);
		// New clusters are cleared so that they hold no stray entries. After a failure detrunc
		// cuts the chain back to the old size.
		error = extendfile(ddep, count, nullptr, nullptr, DE_CLEAR);
		if (error) {
			(void)detrunc(ddep, ddep->de_FileSize, 0, NOCRED, nullptr);
			return error;
		}
		ddep->de_FileSize += count << fmp->fm_cnshift;
		uvm_vnp_setsize(DETOV(ddep), ddep->de_FileSize);
	}

	/* 2, 3. */
	struct buf *bp;
	struct direntry *ndep;
	uint32_t dirclust;
	error = dirblock(ddep, ddep->de_fndoffset, &bp, &ndep, &dirclust);
	if (error)
		return error;
	// Together with dirclust this identifies the entry to deget: an offset within the cluster, or
	// within the whole directory for the root.
	uint32_t diroffset = ddep->de_fndoffset;
	if (dirclust != MSDOSFS_ROOT)
		diroffset &= fmp->fm_crbomask;
	msdosfs_de_externalize(dep, ndep);

	/* 4, 5. */
	uint32_t written = 1;
	uint32_t off = ddep->de_fndoffset;
	if (ddep->de_fndcnt > 0) {
		// Every slot carries the checksum of the short name, so the short entry has to be filled
		// in first.
		int chksum = winChksum(ndep->de_name);
		const auto *un = reinterpret_cast<const unsigned char *>(cnp->name_ptr);
		// Slot 1 sits next to the short entry and higher numbers lie further back.
		for (uint32_t cnt = 1; cnt <= ddep->de_fndcnt; cnt++) {
			if (off == 0)
				break;
			// The previous entry is in another cluster, which need not be adjacent on the device,
			// so this block is written and the other one mapped.
			if ((off & fmp->fm_crbomask) == 0) {
				error = write_dirblock(fmp, bp);
				// The write gave the buffer up.
				bp = nullptr;
				if (error)
					goto rollback;
				off -= 32;
				error = dirblock(ddep, off, &bp, &ndep, nullptr);
				if (error)
					goto rollback;
			} else {
				off -= 32;
				ndep--;
			}
			written++;
			if (!unix2winfn(un, cnp->name_len, reinterpret_cast<struct winentry *>(ndep),
			    (int)cnt, chksum))
				break;
		}
	}
	error = write_dirblock(fmp, bp);
	bp = nullptr;
	if (error)
		goto rollback;

	/* 6. */
	if (depp != nullptr) {
		// A directory's denode is keyed by its own first cluster and not by its entry in the
		// parent.
		if (de_isdir(dep)) {
			dirclust = dep->de_StartCluster;
			if (FAT32(fmp) && dirclust == fmp->fm_rootdir)
				dirclust = MSDOSFS_ROOT;
			diroffset = dirclust == MSDOSFS_ROOT ? MSDOSFS_ROOT_OFS : 0;
		}
		return deget(fmp, dirclust, diroffset, depp);
	}
	return 0;

rollback:
	/* 7. What was written so far of the entry and its slots goes again. */
	mark_deleted(ddep, ddep->de_fndoffset, written);
	return error;
}

// Deletes the entry at the offset the lookup stored in pdep, along with its long-name slots. The
// outer loop takes one cluster per round, the inner one the entries within it.
int
removede(struct denode *pdep, struct denode *dep)
{
	struct msdosfs_mnt *fmp = pdep->de_fmp;
	bool nolong = (fmp->fm_flags & MSDOSFS_NO_LONG_NAMES) != 0;
	// A count of 0 is what makes a lookup refuse new names in a removed directory.
	dep->de_refcnt--;

	uint32_t offset = pdep->de_fndoffset;
	for (bool first = true;; first = false) {
		struct buf *bp;
		struct direntry *ep;
		int error = dirblock(pdep, offset, &bp, &ep, nullptr);
		if (error)
			return error;
		/* In the previous cluster only a long-name slot at its end belongs to the name. */
		if (!first && ep->de_attr != ATTR_WIN95) {
			brelse(bp);
			break;
		}
		for (;;) {
			ep->de_name[0] = SLOT_DELETED;
			// The cluster-start test must come before ep[-1], which would otherwise lie before the
			// buffer.
			if (nolong || (offset & fmp->fm_crbomask) == 0 || ep[-1].de_attr != ATTR_WIN95)
				break;
			ep--;
			offset -= 32;
		}
		error = write_dirblock(fmp, bp);
		if (error)
			return error;
		// Only a name that reached the start of its cluster can continue in the previous one: with
		// 4096-byte clusters, after offset 4096 comes 4064.
		if (nolong || (offset & fmp->fm_crbomask) != 0 || offset == 0)
			break;
		offset -= 32;
	}
	return 0;
}

// Climbs from target to the root and answers EINVAL if source is met on the way, since moving a
// directory below itself would cut it off from the tree. The reference and lock on target are
// consumed on each return; source is left alone.
int
doscheckpath(struct denode *source, struct denode *target)
{
	static const uint8_t dotdot[11] = { '.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ' };
	struct msdosfs_mnt *fmp = target->de_fmp;
	struct denode *dep = target;
	int error = 0;

	if (source->de_fmp != fmp)
		panic("doscheckpath: source and target on different filesystems");
	if (!de_isdir(target) || !de_isdir(source)) {
		error = ENOTDIR;
		goto out;
	}
	if (target->de_StartCluster == source->de_StartCluster) {
		error = EEXIST;
		goto out;
	}
	// The root has no ancestors, so source cannot be above it.
	if (target->de_StartCluster == MSDOSFS_ROOT ||
	    (FAT32(fmp) && target->de_StartCluster == fmp->fm_rootdir))
		goto out;

	/* A ".." chain that never reaches the root can only be a loop. */
	for (uint32_t steps = 0;; steps++) {
		if (!de_isdir(dep)) {
			error = ENOTDIR;
			break;
		}
		uint32_t scn = dep->de_StartCluster;
		if (scn < 2 || scn > fmp->fm_maxcluster || steps > fmp->fm_nclusters) {
			error = EIO;
			break;
		}
		struct buf *bp;
		error = bread(fmp->fm_devvp, cntobn(fmp, scn), (int)fmp->fm_bpcluster, NOCRED, &bp);
		if (error) {
			brelse(bp);
			break;
		}
		// In a subdirectory the second entry of the first cluster is "..".
		const auto *ep = reinterpret_cast<const struct direntry *>(bp->b_data) + 1;
		if ((ep->de_attr & ATTR_DIRECTORY) == 0 || memcmp(ep->de_name, dotdot, 11) != 0) {
			brelse(bp);
			error = ENOTDIR;
			break;
		}
		// The upper half of the cluster number has a meaning only on FAT32.
		scn = getushort(ep->de_startclust);
		if (FAT32(fmp))
			scn |= (uint32_t)getushort(ep->de_highclust) << 16;
		brelse(bp);
		if (scn == source->de_StartCluster) {
			error = EINVAL;
			break;
		}
		if (scn == MSDOSFS_ROOT || (FAT32(fmp) && scn == fmp->fm_rootdir))
			break;
		// The child is let go before its parent is locked, and dep is cleared so that the exit
		// path does not release it again if deget fails.
		vput(DETOV(dep));
		dep = nullptr;
		error = deget(fmp, scn, 0, &dep);
		if (error)
			break;
	}
out:
	if (error == ENOTDIR)
		printf("doscheckpath(): .. not a directory?\n");
	if (dep != nullptr)
		vput(DETOV(dep));
	return error;
}

KERNEL_END
