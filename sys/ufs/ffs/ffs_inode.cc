// Writing an in-core inode back to its block, loading one from it, and setting a file
// to a new length.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/time.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_vnode.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/inode.h"

KERNEL_BEGIN

void
ffs_load_inode(struct buf *bp, struct inode *ip, struct superblock *fs, uint32_t inum)
{
	if (ino_ufs1(ip)) {
		struct ufs1_dinode *d = &ip->i_ondisk->d1;
		memcpy(d, bp->b_data + fs_inode_offset(fs, inum, sizeof *d), sizeof *d);
		ip->i_filemode = d->dn_mode;
		ip->i_links = d->dn_links;
		ip->i_size = d->dn_size;
		ip->i_file_flags = d->dn_flags;
		ip->i_generation = d->dn_generation;
		ip->i_owner = d->dn_owner;
		ip->i_group = d->dn_group;
	} else {
		struct ufs2_dinode *d = &ip->i_ondisk->d2;
		memcpy(d, bp->b_data + fs_inode_offset(fs, inum, sizeof *d), sizeof *d);
		ip->i_filemode = d->dn_mode;
		ip->i_links = d->dn_links;
		ip->i_size = d->dn_size;
		ip->i_file_flags = d->dn_flags;
		ip->i_generation = d->dn_generation;
		ip->i_owner = d->dn_owner;
		ip->i_group = d->dn_group;
	}
}

namespace {

struct timespec
now()
{
	struct timespec ts;
	ts.tv_sec = time.tv_sec;
	ts.tv_nsec = time.tv_usec * 1000;
	return ts;
}

void
stamp(struct inode *ip, int which, const struct timespec *ts)
{
	if (ino_ufs1(ip)) {
		struct ufs1_dinode *d = &ip->i_ondisk->d1;
		int32_t *sec[] = {&d->dn_atime, &d->dn_mtime, &d->dn_ctime};
		int32_t *ns[] = {&d->dn_atime_ns, &d->dn_mtime_ns, &d->dn_ctime_ns};
		*sec[which] = (int32_t)ts->tv_sec;
		*ns[which] = (int32_t)ts->tv_nsec;
	} else {
		struct ufs2_dinode *d = &ip->i_ondisk->d2;
		int64_t *sec[] = {&d->dn_atime, &d->dn_mtime, &d->dn_ctime};
		int32_t *ns[] = {&d->dn_atime_ns, &d->dn_mtime_ns, &d->dn_ctime_ns};
		*sec[which] = (int64_t)ts->tv_sec;
		*ns[which] = (int32_t)ts->tv_nsec;
	}
}

} // namespace

/* Step 2 of the inode writer: the pending time stamps become times. */
void
ufs_apply_pending_times(struct inode *ip, const struct timespec *acc, const struct timespec *mod)
{
	uint32_t st = ip->i_state;
	if (!(st & INODE_TIME_PENDING))
		return;
	struct timespec t = now();
	if (st & INODE_ACCESS_PENDING)
		stamp(ip, 0, acc != nullptr ? acc : &t);
	if (st & (INODE_UPDATE_PENDING | INODE_MODIFY_PENDING)) {
		if (!(ip->i_file_flags & SF_SNAPSHOT))
			stamp(ip, 1, mod != nullptr ? mod : &t);
		ip->i_change_count++;
	}
	if (st & (INODE_CHANGE_PENDING | INODE_MODIFY_PENDING))
		stamp(ip, 2, &t);
	if (st & (INODE_ACCESS_PENDING | INODE_MODIFY_PENDING))
		ip->i_state |= INODE_ACCESSED;
	if (st & (INODE_CHANGE_PENDING | INODE_UPDATE_PENDING))
		ip->i_state |= INODE_DIRTY;
	ip->i_state &= ~INODE_TIME_PENDING;
}

int
ffs_update(void *v)
{
	auto *ap = static_cast<struct vop_update_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	struct mount *mp = vp->v_mount;
	/* 1. A downgrade marks the mount read-only before it flushes: while it runs (an
	 * update, the file system not yet read-only), what is pending still goes out. */
	if ((mp->mnt_flag & MNT_RDONLY) &&
	    (ip->i_super->fs_read_only || !(mp->mnt_flag & MNT_UPDATE)))
		return 0;
	/* 2. */
	ufs_apply_pending_times(ip, ap->a_access, ap->a_modify);
	/* 3. */
	struct superblock *fs = ip->i_super;
	uint32_t want = (ap->a_flags & UPDATE_CLOSE) ? (INODE_DIRTY | INODE_ACCESSED) : INODE_DIRTY;
	if (!(ip->i_state & want)) {
		/* Already copied into a delayed write: a waiting caller waits for that write. */
		daddr_t dbn = fs_fsbtodb(fs, fs_inode_block(fs, ip->i_inum));
		if ((ap->a_flags & UPDATE_WAIT) && !(mp->mnt_flag & MNT_ASYNC) &&
		    incore(ip->i_dev_vnode, dbn) != nullptr) {
			struct buf *bp = getblk(ip->i_dev_vnode, dbn, fs->fs_block_size, 0, 0);
			if (bp->b_flags & B_DELWRI)
				return bwrite(bp);
			brelse(bp);
		}
		return 0;
	}
	/* 4. */
	bool sync = (ip->i_state & INODE_DIRTY) && !(mp->mnt_flag & MNT_ASYNC) &&
	    ((ap->a_flags & UPDATE_WAIT) ||
	    ((ap->a_flags & UPDATE_DIROP) && !(mp->mnt_flag & MNT_SOFTDEP)));
	/* 5. */
	if (ino_ufs1(ip) && fs->fs_old_inode_format < 2) {
		ip->i_ondisk->d1.dn_old_owner = (uint16_t)ip->i_owner;
		ip->i_ondisk->d1.dn_old_group = (uint16_t)ip->i_group;
	}
	/* 6. */
	struct buf *bp;
	int error = bread(ip->i_dev_vnode, fs_fsbtodb(fs, fs_inode_block(fs, ip->i_inum)),
	    fs->fs_block_size, NOCRED, &bp);
	if (error) {
		brelse(bp);
		return error;
	}
	/* 7. */
	ip->i_state &= ~(INODE_DIRTY | INODE_ACCESSED);
	if (mp->mnt_flag & MNT_SOFTDEP)
		softdep_update_inodeblock(ip, bp, sync);
	else if (ip->i_effective_links != ip->i_links)
		panic("ffs_update: bad link cnt");
	/* 8. */
	size_t dsize = ino_ufs1(ip) ? sizeof(struct ufs1_dinode) : sizeof(struct ufs2_dinode);
	memcpy(bp->b_data + fs_inode_offset(fs, ip->i_inum, (uint32_t)dsize), ip->i_ondisk, dsize);
	if (sync)
		return bwrite(bp);
	bdwrite(bp);
	return 0;
}

/* ---- Truncation ---- */

namespace {

constexpr uint32_t PENDING = INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
constexpr int SINGLE = 0, DOUBLE = 1, TRIPLE = 2;
/* The synchronous bits of the I/O flags. */
constexpr int IO_SYNC_BITS = 0x24;

off_t
page_up(off_t x)
{
	return (x + PAGE_SIZE - 1) & ~(off_t)(PAGE_SIZE - 1);
}

/* Pointer i of the direct area (0..11) or of the indirect one (12..14). */
int64_t
ino_ptr(const struct inode *ip, int i)
{
	return i < UFS_NDADDR ? ino_direct(ip, i) : ino_indirect(ip, i - UFS_NDADDR);
}
void
ino_set_ptr(struct inode *ip, int i, int64_t v)
{
	if (ino_ufs1(ip)) {
		struct ufs1_dinode &d = ip->i_ondisk->d1;
		(i < UFS_NDADDR ? d.dn_direct[i] : d.dn_indirect[i - UFS_NDADDR]) = (int32_t)v;
	} else {
		struct ufs2_dinode &d = ip->i_ondisk->d2;
		(i < UFS_NDADDR ? d.dn_direct[i] : d.dn_indirect[i - UFS_NDADDR]) = v;
	}
}
constexpr int NPTRS = UFS_NDADDR + UFS_NIADDR;

void
ino_sub_blocks(struct inode *ip, int64_t n)
{
	if (ino_ufs1(ip))
		ip->i_ondisk->d1.dn_blocks -= (int32_t)n;
	else
		ip->i_ondisk->d2.dn_blocks -= n;
}

/* An indirect block's entry, UFS1 entries unsigned. */
int64_t
entry(const struct inode *ip, const void *bap, int i)
{
	if (ino_ufs1(ip))
		return (int64_t)(uint32_t)static_cast<const int32_t *>(bap)[i];
	return static_cast<const int64_t *>(bap)[i];
}

/* Step 2: a link whose text is kept in the inode's pointer area. */
int
truncate_short_link(struct vnode *vp, struct inode *ip)
{
	/* A size from disk larger than the area must not reach past the dinode copy. */
	uint64_t area = ino_ufs1(ip) ? (uint64_t)UFS1_INLINE_AREA : (uint64_t)UFS2_INLINE_AREA;
	uint64_t n = ip->i_size < area ? ip->i_size : area;
	void *text = ino_ufs1(ip) ? (void *)ip->i_ondisk->d1.dn_direct
				  : (void *)ip->i_ondisk->d2.dn_direct;
	memset(text, 0, (size_t)n);
	ino_set_size(ip, 0);
	ip->i_state |= PENDING;
	return VOP_UPDATE(vp, nullptr, nullptr, 0);
}

/* Step 7: the file grows; on failure it goes back to its old length. */
int
lengthen(struct vnode *ovp, struct inode *oip, off_t length, int flags, int aflags,
    struct ucred *cred, struct proc *p)
{
	struct superblock *fs = oip->i_super;
	off_t osize = (off_t)oip->i_size;
	int error;
	if (fs_lblkno(fs, osize) < UFS_NDADDR && fs_lblkno(fs, osize) != fs_lblkno(fs, length) &&
	    fs_blkoff(fs, osize) != 0) {
		off_t eob = (off_t)fs_blkroundup(fs, osize);
		error = ufs_balloc_range(ovp, osize, eob - osize, cred, aflags);
		if (error)
			return error;
		if (aflags & BALLOC_SYNC) {
			uvm_vnp_setsize(ovp, (uint64_t)eob);
			(void)VOP_PUTPAGES(ovp, (osize & fs->fs_block_mask) & ~(off_t)(PAGE_SIZE - 1),
			    page_up(eob), PGO_CLEANIT | PGO_SYNCIO);
		}
	}
	error = ufs_balloc_range(ovp, length - 1, 1, cred, aflags);
	if (error) {
		(void)VOP_TRUNCATE(ovp, osize, flags & IO_SYNC_BITS, cred, p);
		return error;
	}
	uvm_vnp_setsize(ovp, (uint64_t)length);
	oip->i_state |= PENDING;
	KASSERT(ovp->v_size == oip->i_size);
	return VOP_UPDATE(ovp, nullptr, nullptr, 0);
}

/* Step 8: the new last block exists, and its tail past the new end is zeroed on disk. */
int
zero_tail(struct vnode *vp, struct inode *ip, off_t length, int aflags, struct ucred *cred)
{
	struct superblock *fs = ip->i_super;
	off_t osize = (off_t)ip->i_size;
	int error = ufs_balloc_range(vp, length - 1, 1, cred, aflags);
	if (error)
		return error;
	int64_t lbn = fs_lblkno(fs, length);
	off_t eoz = (off_t)(lbn << fs->fs_block_shift) + (off_t)fs_blk_len(fs, (uint64_t)osize, lbn);
	if (eoz > osize)
		eoz = osize;
	uvm_vnp_zerorange(vp, length, (size_t)(eoz - length));
	if (page_up(eoz) > page_up(length)) {
		int pflags = PGO_CLEANIT | PGO_DEACTIVATE | ((aflags & BALLOC_SYNC) ? PGO_SYNCIO : 0);
		error = VOP_PUTPAGES(vp, page_up(length), page_up(eoz), pflags);
		if (error)
			return error;
	}
	return 0;
}

} // namespace

int
ffs_indirtrunc(struct inode *ip, int64_t lbn, int64_t dbn, int64_t lastbn, int level,
    int64_t *countp)
{
	struct superblock *fs = ip->i_super;
	struct vnode *vp = ITOV(ip);
	const int N = fs->fs_ptrs_per_block;
	const int64_t nblocks = fs->fs_block_size >> 9;
	int64_t released = 0, blkcount;
	int error, allerror = 0;

	/* 1. */
	int64_t factor = 1;
	for (int i = SINGLE; i < level; i++)
		factor *= N;
	int64_t last = lastbn > 0 ? lastbn / factor : lastbn;

	/* 2. */
	struct buf *bp = getblk(vp, (daddr_t)lbn, fs->fs_block_size, 0, 0);
	if ((bp->b_flags & (B_DONE | B_DELWRI)) == 0) {
		struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
		if (p != nullptr && p->p_stats != nullptr)
			p->p_stats->pst_ru.ru_inblock++;
		bp->b_flags |= B_READ;
		if (bp->b_bcount > bp->b_bufsize)
			panic("ffs_indirtrunc: bad buffer size");
		bp->b_blkno = (daddr_t)dbn;
		bp->b_prio = BPRIO_TIMECRITICAL;
		(void)VOP_STRATEGY(vp, bp);
		error = biowait(bp);
		if (error) {
			brelse(bp);
			*countp = 0;
			return error;
		}
	}

	/* 3. The kept part reaches the disk before anything below it is freed. */
	void *copy = nullptr;
	const void *bap = bp->b_data;
	if (lastbn >= 0) {
		copy = malloc((unsigned long)fs->fs_block_size, M_TEMP, M_WAITOK);
		memcpy(copy, bp->b_data, (size_t)fs->fs_block_size);
		size_t esize = ino_ufs1(ip) ? 4 : 8;
		memset(bp->b_data + (last + 1) * (int64_t)esize, 0,
		    (size_t)(N - 1 - last) * esize);
		error = bwrite(bp);
		if (error)
			allerror = error;
		bap = copy;
	}

	/* 4. */
	int64_t i, nlbn;
	for (i = N - 1, nlbn = lbn + 1 - i * factor; i > last; i--, nlbn += factor) {
		int64_t nb = entry(ip, bap, (int)i);
		if (nb == 0)
			continue;
		if (level > SINGLE) {
			error = ffs_indirtrunc(ip, nlbn, fs_fsbtodb(fs, nb), -1, level - 1, &blkcount);
			if (error)
				allerror = error;
			released += blkcount;
		}
		ffs_blkfree(fs, ip->i_dev_vnode, nb, fs->fs_block_size, ip->i_inum);
		released += nblocks;
	}

	/* 5. */
	if (level > SINGLE && lastbn >= 0) {
		int64_t nb = entry(ip, bap, (int)i);
		if (nb != 0) {
			error = ffs_indirtrunc(ip, nlbn, fs_fsbtodb(fs, nb), lastbn % factor, level - 1,
			    &blkcount);
			if (error)
				allerror = error;
			released += blkcount;
		}
	}

	/* 6. */
	if (copy != nullptr)
		free(copy, M_TEMP);
	else {
		bp->b_flags |= B_INVAL;
		brelse(bp);
	}
	*countp = released;
	return allerror;
}

int
ffs_truncate(void *v)
{
	auto *ap = static_cast<struct vop_truncate_args *>(v);
	struct vnode *ovp = ap->a_vp;
	struct inode *oip = VTOI(ovp);
	struct superblock *fs = oip->i_super;
	struct ufsmount *ump = oip->i_mount;
	off_t length = ap->a_length;
	int error, allerror = 0;

	/* 1-4. */
	if (length < 0)
		return EINVAL;
	if (ovp->v_type == VLNK && ((int64_t)oip->i_size < ump->um_inline_symlink_max ||
	    (ump->um_inline_symlink_max == 0 && ino_blocks(oip) == 0)))
		return truncate_short_link(ovp, oip);
	if ((uint64_t)length == oip->i_size) {
		oip->i_state |= PENDING;
		return VOP_UPDATE(ovp, nullptr, nullptr, 0);
	}
	if (length > (off_t)ump->um_max_file_size)
		return EFBIG;
	/* 5. */
	if (oip->i_file_flags & SF_SNAPSHOT)
		ffs_snapremove(ovp);
	/* 6. */
	const bool sync = (ap->a_flags & IO_SYNC_BITS) != 0;
	const int aflags = sync ? BALLOC_SYNC : 0;
	off_t osize = (off_t)oip->i_size;
	/* 7. */
	if (osize < length)
		return lengthen(ovp, oip, length, ap->a_flags, aflags, ap->a_cred, ap->a_p);
	/* 8. Before the node lock: the page operations take it themselves. */
	if (ovp->v_type == VREG && fs_blkoff(fs, length) != 0 && length < osize) {
		error = zero_tail(ovp, oip, length, aflags, ap->a_cred);
		if (error)
			return error;
	}
	/* 9. */
	struct genfs_node *gp = VTOG(ovp);
	(void)lockmgr(&gp->g_glock, LK_REQ_EXCLUSIVE, nullptr);
	/* 10. */
	if (ovp->v_mount->mnt_flag & MNT_SOFTDEP) {
		if (length == 0) {
			uvm_vnp_setsize(ovp, 0);
			softdep_setup_freeblocks(oip, 0, 0);
			(void)vinvalbuf(ovp, 0, ap->a_cred, ap->a_p, 0, 0);
			(void)lockmgr(&gp->g_glock, LK_REQ_RELEASE, nullptr);
			oip->i_state |= PENDING;
			return VOP_UPDATE(ovp, nullptr, nullptr, 0);
		}
		error = VOP_FSYNC(ovp, ap->a_cred, FSYNC_WAIT, 0, 0, ap->a_p);
		if (error) {
			(void)lockmgr(&gp->g_glock, LK_REQ_RELEASE, nullptr);
			return error;
		}
		if (oip->i_state & INODE_SPACE_COUNTED)
			fs->fs_pending_blocks -= ino_blocks(oip);
	}

	/* 11. */
	ino_set_size(oip, (uint64_t)length);
	uvm_vnp_setsize(ovp, (uint64_t)length);
	const int64_t N = fs->fs_ptrs_per_block;
	int64_t lastblock = fs_lblkno(fs, length + fs->fs_block_size - 1) - 1;
	int64_t lastiblock[UFS_NIADDR];
	lastiblock[SINGLE] = lastblock - UFS_NDADDR;
	lastiblock[DOUBLE] = lastiblock[SINGLE] - N;
	lastiblock[TRIPLE] = lastiblock[DOUBLE] - (int64_t)(int32_t)((int32_t)N * (int32_t)N);

	/* 12. The inode stops pointing at the blocks before any of them is freed. */
	int64_t oldblks[NPTRS], newblks[NPTRS];
	bool changed = false;
	for (int level = TRIPLE; level >= SINGLE; level--) {
		oldblks[UFS_NDADDR + level] = ino_indirect(oip, level);
		if (lastiblock[level] < 0 && oldblks[UFS_NDADDR + level] != 0) {
			ino_set_ptr(oip, UFS_NDADDR + level, 0);
			lastiblock[level] = -1;
			changed = true;
		}
	}
	for (int i = 0; i < UFS_NDADDR; i++) {
		oldblks[i] = ino_direct(oip, i);
		if (i > lastblock && oldblks[i] != 0) {
			ino_set_ptr(oip, i, 0);
			changed = true;
		}
	}
	/* A kept last block that gives fragments back: the shorter size goes out first too. */
	if (lastblock >= 0 && lastblock < UFS_NDADDR && ino_direct(oip, (int)lastblock) != 0 &&
	    fs_blk_len(fs, (uint64_t)osize, lastblock) > fs_blk_len(fs, (uint64_t)length, lastblock))
		changed = true;
	oip->i_state |= PENDING;
	if (changed)
		allerror = VOP_UPDATE(ovp, nullptr, nullptr, UPDATE_WAIT);

	/* 13. Block sizes below are those of the old file. */
	for (int i = 0; i < NPTRS; i++) {
		newblks[i] = ino_ptr(oip, i);
		ino_set_ptr(oip, i, oldblks[i]);
	}
	ino_set_size(oip, (uint64_t)osize);

	/* 14. */
	error = vtruncbuf(ovp, (daddr_t)(lastblock + 1), 0, 0);
	if (error && allerror == 0)
		allerror = error;

	/* 15. */
	int64_t released = 0, count;
	const int64_t nblocks = fs->fs_block_size >> 9;
	int64_t indir_lbn[UFS_NIADDR];
	indir_lbn[SINGLE] = -UFS_NDADDR;
	indir_lbn[DOUBLE] = indir_lbn[SINGLE] - N - 1;
	indir_lbn[TRIPLE] = indir_lbn[DOUBLE] - (int64_t)(int32_t)((int32_t)N * (int32_t)N) - 1;
	for (int level = TRIPLE; level >= SINGLE; level--) {
		int64_t bn = ino_indirect(oip, level);
		if (bn != 0) {
			error = ffs_indirtrunc(oip, indir_lbn[level], fs_fsbtodb(fs, bn),
			    lastiblock[level], level, &count);
			if (error)
				allerror = error;
			released += count;
			if (lastiblock[level] < 0) {
				ino_set_ptr(oip, UFS_NDADDR + level, 0);
				ffs_blkfree(fs, oip->i_dev_vnode, bn, fs->fs_block_size, oip->i_inum);
				released += nblocks;
			}
		}
		if (lastiblock[level] >= 0)
			goto done;
	}

	/* 16. */
	for (int i = UFS_NDADDR - 1; i > lastblock; i--) {
		int64_t bn = ino_direct(oip, i);
		if (bn == 0)
			continue;
		ino_set_ptr(oip, i, 0);
		long bsize = (long)fs_blk_len(fs, oip->i_size, i);
		ffs_blkfree(fs, oip->i_dev_vnode, bn, bsize, oip->i_inum);
		released += bsize >> 9;
	}
	/* 17. */
	if (lastblock < 0)
		goto done;
	/* 18. The kept last block gives back the fragments past the new end. */
	{
		int64_t bn = ino_direct(oip, (int)lastblock);
		if (bn != 0) {
			long oldspace = (long)fs_blk_len(fs, oip->i_size, lastblock);
			ino_set_size(oip, (uint64_t)length);
			long newspace = (long)fs_blk_len(fs, oip->i_size, lastblock);
			if (newspace == 0)
				panic("itrunc: newspace");
			if (oldspace > newspace) {
				bn += newspace >> fs->fs_frag_size_shift;
				ffs_blkfree(fs, oip->i_dev_vnode, bn, oldspace - newspace, oip->i_inum);
				released += (oldspace - newspace) >> 9;
			}
		}
	}
done:
	/* 19. */
	for (int level = SINGLE; level <= TRIPLE; level++)
		if (newblks[UFS_NDADDR + level] != ino_indirect(oip, level))
			panic("itrunc1");
	for (int i = 0; i < UFS_NDADDR; i++)
		if (newblks[i] != ino_direct(oip, i))
			panic("itrunc2");
	if (length == 0 &&
	    (!list_empty(&ovp->v_dirtyblkhd) || !list_empty(&ovp->v_cleanblkhd)))
		panic("itrunc3");
	/* 20. */
	ino_set_size(oip, (uint64_t)length);
	ino_sub_blocks(oip, released);
	(void)lockmgr(&gp->g_glock, LK_REQ_RELEASE, nullptr);
	oip->i_state |= INODE_CHANGE_PENDING;
	KASSERT(ovp->v_type != VREG || ovp->v_size == oip->i_size);
	return allerror;
}

KERNEL_END
