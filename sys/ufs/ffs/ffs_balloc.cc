/*
 * Logical block allocation: makes the block under a byte range exist at the size the
 * range needs, growing the old last fragment run first, building the indirect chain
 * down to the data block, and taking back what it built when a later step fails. New
 * indirect blocks reach the disk before any pointer to them does.
 */
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_vnode.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

KERNEL_BEGIN

namespace {

/* What differs between the flavours: the dinode, the pointer width, the preference. */
template <typename P> struct flavour;
template <> struct flavour<int32_t> {
	static struct ufs1_dinode &dn(struct inode *ip) { return ip->i_ondisk->d1; }
	/* UFS1 pointers are unsigned on disk. */
	static int64_t get(int32_t v) { return (int64_t)(uint32_t)v; }
	static int64_t pref(struct inode *ip, int64_t lbn, int i, int32_t *a)
	{
		return ffs_blkpref_ufs1(ip, lbn, i, a);
	}
};
template <> struct flavour<int64_t> {
	static struct ufs2_dinode &dn(struct inode *ip) { return ip->i_ondisk->d2; }
	static int64_t get(int64_t v) { return v; }
	static int64_t pref(struct inode *ip, int64_t lbn, int i, int64_t *a)
	{
		return ffs_blkpref_ufs2(ip, lbn, i, a);
	}
};

constexpr uint32_t PENDING = INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;

void
zero_buf(struct buf *bp, long size)
{
	memset(bp->b_data, 0, (size_t)size);
	bp->b_resid = 0;
}

/* The blocks one call has taken so far, for the undo. */
struct undo {
	int64_t		blocks[UFS_NIADDR + 1];
	int		nblocks = 0;
	int		level = -1;	/* -1: no existing block points at a new one yet */
	void		*slot = nullptr;	/* the dn_indirect entry filled */
};

template <typename P>
int
balloc(struct vop_balloc_args *ap)
{
	using F = flavour<P>;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	struct superblock *fs = ip->i_super;
	struct ucred *cred = ap->a_cred;
	const int flags = ap->a_flags;
	struct buf **bpp = ap->a_bpp;
	const bool softdep = (vp->v_mount->mnt_flag & MNT_SOFTDEP) != 0;
	auto &dn = F::dn(ip);
	const int bsize = fs->fs_block_size;
	int64_t newb;
	int error;

	/* Entry. */
	int64_t lbn = fs_lblkno(fs, ap->a_startoffset);
	int size = (int)(ap->a_startoffset & (int32_t)fs->fs_block_offset_mask) + ap->a_size;
	if (size > bsize)
		panic("ffs_balloc: blk too big");
	if (bpp != nullptr)
		*bpp = nullptr;
	if (lbn < 0)
		return EFBIG;

	/* The old last block grows to a whole block before the file extends past it. */
	int64_t last = fs_lblkno(fs, (int64_t)ip->i_size);
	if (last < UFS_NDADDR && last < lbn) {
		int osize = (int)fs_blk_len(fs, ip->i_size, last);
		if (osize > 0 && osize < bsize) {
			int64_t ob = F::get(dn.dn_direct[last]);
			error = ffs_realloccg(ip, last, F::pref(ip, last, (int)last, dn.dn_direct), osize,
			    bsize, cred, bpp, &newb);
			if (error)
				return error;
			if (softdep)
				softdep_setup_allocdirect(ip, last, newb, ob, bsize, osize,
				    bpp != nullptr ? *bpp : nullptr);
			ino_set_size(ip, (uint64_t)(last + 1) << fs->fs_block_shift);
			uvm_vnp_setsize(vp, ip->i_size);
			dn.dn_direct[last] = (P)newb;
			ip->i_state |= PENDING;
			if (bpp != nullptr && *bpp != nullptr) {
				if (flags & BALLOC_SYNC)
					(void)bwrite(*bpp);
				else
					bawrite(*bpp);
				*bpp = nullptr;
			}
		}
	}

	/* A direct block. */
	if (lbn < UFS_NDADDR) {
		int64_t nb = F::get(dn.dn_direct[lbn]);
		bool whole = ip->i_size >= (uint64_t)(lbn + 1) << fs->fs_block_shift;
		struct buf *bp = nullptr;
		if (nb != 0 && whole) {
			if (bpp != nullptr) {
				error = bread(vp, (daddr_t)lbn, bsize, NOCRED, &bp);
				if (error) {
					brelse(bp);
					return error;
				}
				*bpp = bp;
			}
			return 0;
		}
		if (nb != 0) {
			/* The last block, a fragment run. */
			int osize = (int)fs_fragroundup(fs, fs_blkoff(fs, (int64_t)ip->i_size));
			int nsize = (int)fs_fragroundup(fs, size);
			if (nsize <= osize) {
				if (bpp != nullptr) {
					error = bread(vp, (daddr_t)lbn, osize, NOCRED, &bp);
					if (error) {
						brelse(bp);
						return error;
					}
					*bpp = bp;
				}
				return 0;
			}
			error = ffs_realloccg(ip, lbn, F::pref(ip, lbn, (int)lbn, dn.dn_direct), osize,
			    nsize, cred, bpp, &newb);
			if (error)
				return error;
			if (softdep)
				softdep_setup_allocdirect(ip, lbn, newb, nb, nsize, osize,
				    bpp != nullptr ? *bpp : nullptr);
		} else {
			int nsize = whole ? bsize : (int)fs_fragroundup(fs, size);
			error = ffs_alloc(ip, lbn, F::pref(ip, lbn, (int)lbn, dn.dn_direct), nsize, cred,
			    &newb);
			if (error)
				return error;
			if (bpp != nullptr) {
				bp = getblk(vp, (daddr_t)lbn, nsize, 0, 0);
				bp->b_blkno = (daddr_t)fs_fsbtodb(fs, newb);
				if (flags & BALLOC_CLEAR)
					zero_buf(bp, nsize);
				*bpp = bp;
			}
			if (softdep)
				softdep_setup_allocdirect(ip, lbn, newb, 0, nsize, 0, bp);
		}
		dn.dn_direct[lbn] = (P)newb;
		ip->i_state |= PENDING;
		return 0;
	}

	/* The indirect chain. */
	struct indir_step steps[UFS_MAX_CHAIN + 1];
	int num;
	error = ufs_getlbns(vp, lbn, steps, &num);
	if (error)
		return error;
	num--;
	int64_t pref = 0;
	struct undo u;
	struct buf *bp = nullptr, *nbp = nullptr;
	P *bap;
	int i;

	/* The first level hangs off the inode. */
	int64_t nb = F::get(dn.dn_indirect[steps[0].step_index]);
	if (nb == 0) {
		pref = F::pref(ip, lbn, 0, nullptr);
		error = ffs_alloc(ip, lbn, pref, bsize, cred, &newb);
		if (error)
			goto fail;
		nb = newb;
		u.blocks[u.nblocks++] = nb;
		bp = getblk(vp, (daddr_t)steps[1].step_lbn, bsize, 0, 0);
		bp->b_blkno = (daddr_t)fs_fsbtodb(fs, nb);
		zero_buf(bp, bsize);
		if (softdep) {
			softdep_setup_allocdirect(ip, UFS_NDADDR + steps[0].step_index, newb, 0, bsize, 0,
			    bp);
			bdwrite(bp);
		} else if ((error = bwrite(bp)) != 0)
			goto fail;
		u.level = 0;
		u.slot = &dn.dn_indirect[steps[0].step_index];
		dn.dn_indirect[steps[0].step_index] = (P)nb;
		ip->i_state |= PENDING;
	}

	/* Down the levels, making each missing one. */
	for (i = 1;;) {
		error = bread(vp, (daddr_t)steps[i].step_lbn, bsize, NOCRED, &bp);
		if (error) {
			brelse(bp);
			goto fail;
		}
		bap = reinterpret_cast<P *>(bp->b_data);
		nb = F::get(bap[steps[i].step_index]);
		if (i == num)
			break;
		i++;
		if (nb != 0) {
			brelse(bp);
			continue;
		}
		if (pref == 0)
			pref = F::pref(ip, lbn, 0, nullptr);
		error = ffs_alloc(ip, lbn, pref, bsize, cred, &newb);
		if (error) {
			brelse(bp);
			goto fail;
		}
		nb = newb;
		u.blocks[u.nblocks++] = nb;
		nbp = getblk(vp, (daddr_t)steps[i].step_lbn, bsize, 0, 0);
		nbp->b_blkno = (daddr_t)fs_fsbtodb(fs, nb);
		zero_buf(nbp, bsize);
		if (softdep) {
			softdep_setup_allocindir_meta(nbp, ip, bp, steps[i - 1].step_index, nb);
			bdwrite(nbp);
		} else if ((error = bwrite(nbp)) != 0) {
			brelse(bp);
			goto fail;
		}
		if (u.level == -1)
			u.level = i - 1;
		bap[steps[i - 1].step_index] = (P)nb;
		if (flags & BALLOC_SYNC)
			(void)bwrite(bp);
		else
			bdwrite(bp);
	}

	if (flags & BALLOC_META_ONLY) {
		*bpp = bp;
		return 0;
	}

	/* The data block. */
	if (nb == 0) {
		pref = F::pref(ip, lbn, steps[num].step_index, bap);
		error = ffs_alloc(ip, lbn, pref, bsize, cred, &newb);
		if (error) {
			brelse(bp);
			goto fail;
		}
		nb = newb;
		u.blocks[u.nblocks++] = nb;
		struct buf *dbp = nullptr;
		if (bpp != nullptr) {
			dbp = getblk(vp, (daddr_t)lbn, bsize, 0, 0);
			dbp->b_blkno = (daddr_t)fs_fsbtodb(fs, nb);
			if (flags & BALLOC_CLEAR)
				zero_buf(dbp, bsize);
			*bpp = dbp;
		}
		if (softdep)
			softdep_setup_allocindir_page(ip, lbn, bp, steps[num].step_index, nb, 0, dbp);
		bap[steps[num].step_index] = (P)nb;
		if (flags & BALLOC_SYNC)
			(void)bwrite(bp);
		else
			bdwrite(bp);
		return 0;
	}
	brelse(bp);
	if (bpp == nullptr)
		return 0;
	if (flags & BALLOC_CLEAR) {
		error = bread(vp, (daddr_t)lbn, bsize, NOCRED, &nbp);
		if (error) {
			brelse(nbp);
			goto fail;
		}
	} else {
		nbp = getblk(vp, (daddr_t)lbn, bsize, 0, 0);
		nbp->b_blkno = (daddr_t)fs_fsbtodb(fs, nb);
		zero_buf(nbp, bsize);
	}
	*bpp = nbp;
	return 0;

fail:
	if (u.level >= 0) {
		/* Levels with a write pending go out with their group header; others are dropped. */
		for (int k = num; k >= u.level && k > 0; k--) {
			struct buf *ubp = getblk(vp, (daddr_t)steps[k].step_lbn, bsize, 0, 0);
			if (ubp->b_flags & B_DELWRI) {
				int64_t frag = (int64_t)ubp->b_blkno >> fs->fs_frag_to_dev_shift;
				uint32_t g = (uint32_t)(frag / fs->fs_frags_per_cg);
				daddr_t cgblk = (daddr_t)fs_fsbtodb(fs, fs_cg_block(fs, g));
				(void)bwrite(ubp);
				struct buf *cbp = getblk(ip->i_dev_vnode, cgblk, fs->fs_cg_size, 0, 0);
				if (cbp->b_flags & B_DELWRI)
					(void)bwrite(cbp);
				else {
					cbp->b_flags |= B_INVAL;
					brelse(cbp);
				}
			} else {
				ubp->b_flags |= B_INVAL;
				brelse(ubp);
			}
		}
		if (softdep && u.level == 0) {
			ip->i_state |= PENDING;
			(void)VOP_UPDATE(vp, nullptr, nullptr, UPDATE_WAIT);
		}
		if (u.level == 0) {
			*static_cast<P *>(u.slot) = 0;
			ip->i_state |= PENDING;
			if (softdep)
				(void)VOP_UPDATE(vp, nullptr, nullptr, UPDATE_WAIT);
		} else {
			struct buf *ubp;
			int r = bread(vp, (daddr_t)steps[u.level].step_lbn, bsize, NOCRED, &ubp);
			if (r)
				panic("Could not unwind indirect block, error %d", r);
			reinterpret_cast<P *>(ubp->b_data)[steps[u.level].step_index] = 0;
			(void)bwrite(ubp);
		}
		for (int k = u.level + 1; k <= num; k++) {
			struct buf *ubp = getblk(vp, (daddr_t)steps[k].step_lbn, bsize, 0, 0);
			ubp->b_flags |= B_INVAL;
			brelse(ubp);
		}
	}
	int64_t freed = 0;
	for (int k = 0; k < u.nblocks; k++) {
		ffs_blkfree(fs, ip->i_dev_vnode, u.blocks[k], bsize, ip->i_inum);
		freed += bsize;
	}
	if (freed != 0) {
		dn.dn_blocks -= (decltype(dn.dn_blocks))(freed >> 9);
		ip->i_state |= PENDING;
	}
	return error;
}

} // namespace

int
ffs_balloc(void *v)
{
	auto *ap = static_cast<struct vop_balloc_args *>(v);
	if (VTOI(ap->a_vp)->i_super->fs_signature == FS_UFS2_MAGIC)
		return balloc<int64_t>(ap);
	return balloc<int32_t>(ap);
}

KERNEL_END
