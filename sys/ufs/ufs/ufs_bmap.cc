// Block mapping: a file's logical block to its device block through the direct
// pointers and up to three levels of indirect blocks, with the run of contiguous blocks
// that follows it. Indirect blocks are cached on the file's own vnode under negative
// logical numbers.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "ufs/ffs/fs.h"
#include "ufs/ufs/inode.h"

// Turns a file's block number into a device block number and, on request, counts how many of the
// blocks after it lie right behind it. ufs_bmap is the vnode operation and hands the work to
// ufs_bmaparray. That takes direct blocks straight from the inode; for the others ufs_getlbns
// computes a path, and its steps are followed from the inode's indirect pointer through blocks
// that are cached or read in. A hole comes back as -1, not as an error.
KERNEL_BEGIN

namespace {

bool
is_snapshot(const struct inode *ip)
{
	return (ip->i_file_flags & SF_SNAPSHOT) != 0;
}

/* The address a pointer stands for: a hole is -1; a snapshot's 0 is the block in place. */
int64_t
map_pointer(struct inode *ip, int64_t bn, int64_t a)
{
	struct ufsmount *ump = ip->i_mount;
	if (is_snapshot(ip) && a > 0 && a < ump->um_seq_step)
		return -1;
	// With um_seq_step 8 and a shift of 2, a snapshot's zero pointer at block 10 gives 80 << 2 =
	// 320; in an ordinary file it gives -1.
	if (a == 0)
		return is_snapshot(ip) ? (bn * ump->um_seq_step) << ump->um_frag_to_dev_shift : -1;
	return a << ump->um_frag_to_dev_shift;
}

int64_t
pointer_at(const struct inode *ip, const struct buf *bp, int i)
{
	if (ino_ufs1(ip))
		return reinterpret_cast<const int32_t *>(bp->b_data)[i];
	return reinterpret_cast<const int64_t *>(bp->b_data)[i];
}

/* Reads an indirect block into the cache unless it is there (valid or dirty). */
int
fetch_indirect(struct vnode *vp, const struct indir_step *st, int64_t a, struct buf **bpp)
{
	struct ufsmount *ump = VTOI(vp)->i_mount;
	struct buf *bp = getblk(vp, st->step_lbn, (int)vp->v_mount->mnt_stat.f_iosize, 0, 0);
	if (bp == nullptr)
		return ENOMEM;
	*bpp = bp;
	// Either flag means the contents can be used as they are; reading over a delayed write would
	// lose the newer pointers.
	if (bp->b_flags & (B_DONE | B_DELWRI))
		return 0;
	if (a == 0)
		panic("ufs_bmaparry: indirect block not in cache");
	bp->b_blkno = a << ump->um_frag_to_dev_shift;
	bp->b_flags |= B_READ;
	bp->b_flags &= ~B_ERROR;
	bp->b_error = 0;
	bp->b_prio = BPRIO_TIMECRITICAL;
	VOP_STRATEGY(vp, bp);
	if (curlwp != nullptr && curlwp->l_proc != nullptr && curlwp->l_proc->p_stats != nullptr)
		curlwp->l_proc->p_stats->pst_ru.ru_inblock++;
	int error = biowait(bp);
	if (error) {
		brelse(bp);
		*bpp = nullptr;
	}
	return error;
}

} // namespace

int
ufs_bmap_seq_test(struct ufsmount *ump, int64_t a, int64_t b)
{
	return a != 0 && b == a + ump->um_seq_step;
}

int
ufs_bmap(void *v)
{
	auto *ap = static_cast<struct vop_bmap_args *>(v);
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = VTOI(ap->a_vp)->i_dev_vnode;
	if (ap->a_bnp == nullptr)
		return 0;
	int64_t bn;
	int error = ufs_bmaparray(ap->a_vp, ap->a_bn, &bn, nullptr, nullptr, ap->a_runp,
	    ufs_bmap_seq_test);
	*ap->a_bnp = bn;
	return error;
}

// Fills ap with the path to bn: ap[0] picks the indirect pointer in the inode, and each later step
// names an indirect block and the slot to read in it. With 12 direct pointers, 3 levels and 2048
// pointers per block, bn 2065 leaves n = 5 at the double level, and the steps are (-2061, 1),
// (-2061, 0), (-2060, 5).
int
ufs_getlbns(struct vnode *vp, int64_t bn, struct indir_step *ap, int *nump)
{
	struct ufsmount *ump = VTOI(vp)->i_mount;
	int64_t r = bn < 0 ? -bn : bn;
	if (r < UFS_NDADDR)
		panic("bn >= NDADDR");
	int64_t n = r - UFS_NDADDR;
	int s = ump->um_ptrs_shift;
	int i, L = 0;
	for (i = UFS_NIADDR; i > 0; i--) {
		L += s;
		if (n < (int64_t(1) << L))
			break;
		n -= int64_t(1) << L;
	}
	if (i == 0)
		return EFBIG;
	int64_t meta = -(r - n + UFS_NIADDR - i);
	int num = 0;
	ap[num++] = {meta, UFS_NIADDR - i, 0};
	while (i <= UFS_NIADDR) {
		L -= s;
		int32_t off = (int32_t)((n >> L) & (ump->um_ptrs_per_block - 1));
		i++;
		// A negative bn asks for an indirect block itself, so the path stops at the pointer that
		// leads to it.
		if (meta == bn)
			break;
		ap[num++] = {meta, off, 0};
		meta -= (int64_t(off) << L) - 1;
	}
	if (nump != nullptr)
		*nump = num;
	return 0;
}

int
ufs_bmaparray(struct vnode *vp, int64_t bn, int64_t *bnp, struct indir_step *ap, int *nump,
    int *runp, int (*is_sequential)(struct ufsmount *, int64_t, int64_t))
{
	struct inode *ip = VTOI(vp);
	struct ufsmount *ump = ip->i_mount;
	if ((ap == nullptr) != (nump == nullptr))
		panic("ufs_bmaparray: invalid arguments");
	int maxrun = 0;
	if (runp != nullptr) {
		*runp = 0;
		// The run excludes the first block: 65536 bytes in blocks of 16384 give 4 - 1 = 3.
		maxrun = (int)(65536 / vp->v_mount->mnt_stat.f_iosize) - 1;
	}

	if (bn >= 0 && bn < UFS_NDADDR) {
		if (nump != nullptr)
			*nump = 0;
		int64_t a = ino_direct(ip, (int)bn);
		*bnp = map_pointer(ip, bn, a);
		if (*bnp != -1 && a != 0 && runp != nullptr && !(is_snapshot(ip) && a < ump->um_seq_step))
			for (int64_t b = bn + 1; b < UFS_NDADDR && *runp < maxrun &&
			    is_sequential(ump, ino_direct(ip, (int)b - 1), ino_direct(ip, (int)b)); b++)
				++*runp;
		return 0;
	}

	struct indir_step chain[UFS_MAX_CHAIN];
	int num;
	if (ap == nullptr) {
		ap = chain;
		nump = &num;
	}
	int error = ufs_getlbns(vp, bn, ap, nump);
	if (error)
		return error;
	num = *nump;
	int64_t a = ino_indirect(ip, ap[0].step_index);
	struct buf *bp = nullptr;
	for (int k = 1; k < num; k++) {
		const struct indir_step *st = &ap[k];
		/* A zero pointer still leads somewhere when the allocator's block is cached. */
		if ((a == 0 && incore(vp, st->step_lbn) == nullptr) || st->step_lbn == bn)
			break;
		if (bp != nullptr)
			brelse(bp);
		bp = nullptr;
		ap[k].step_fetched = 1;
		error = fetch_indirect(vp, st, a, &bp);
		if (error)
			return error;
		a = pointer_at(ip, bp, st->step_index);
		// The last block's pointers are the neighbours of the answer, and the count ends with that
		// block even if the next one continues on disk.
		if (k == num - 1 && a != 0 && runp != nullptr)
			for (int j = st->step_index + 1; j < ump->um_ptrs_per_block && *runp < maxrun &&
			    is_sequential(ump, pointer_at(ip, bp, j - 1), pointer_at(ip, bp, j)); j++)
				++*runp;
	}
	if (bp != nullptr)
		brelse(bp);
	*bnp = map_pointer(ip, bn, a);
	return 0;
}

KERNEL_END
