// The fast file system's vnode operations for file data: read and write, fsync,
// page-in, the generic page operations, reclaim and the directory block reader, and the
// three operation vectors.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/filio.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/signal.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/intr.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/fifofs/fifo.h"
#include "miscfs/specfs/specdev.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vnode.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/dir.h"

// Moves file data between callers and two caches. Regular files go through the page cache in
// windows, with blocks allocated before bytes are copied in; directories and long links go block
// by block through the buffer cache. A file's length is kept twice, in the inode's i_size and the
// vnode's v_size: allocation raises the first, ffs_setsize the second, and a write must leave them
// equal. fsync pushes pages first, then dirty buffers, then the inode, and last the drive's own
// cache, since each stage can dirty what the next one writes. Device and fifo vnodes share the
// fsync and reclaim code through their own operation tables.
KERNEL_BEGIN

const struct genfs_ops ffs_gop_table = {
	ffs_gop_size,
	ufs_gop_alloc,
	genfs_gop_write,
	ufs_gop_markupdate,
};

// Set through the descriptors at the end, which carry the addresses of these pointers.
vop_t *ffs_vnodeop_p, *ffs_specop_p, *ffs_fifoop_p;

namespace {

/* I/O flags of read and write. */
constexpr int IO_SYNC_BITS = 0x24;

/* Whether a link's text lives in the inode rather than in blocks. */
bool
short_symlink(const struct inode *ip)
{
	// With a limit of 60, a 59-byte link is inline and a 60-byte one is not. A limit of 0 gives no
	// length to compare with, so a link that owns no blocks is taken as inline.
	int32_t max = ip->i_mount->um_inline_symlink_max;
	return (int64_t)ip->i_size < max || (max == 0 && ino_blocks(ip) == 0);
}

/* Step 5 of read: directories and links through the buffer cache, one block ahead. */
int
read_blocks(struct vnode *vp, struct inode *ip, struct uio *uio)
{
	struct superblock *fs = ip->i_super;
	int error = 0;
	// Each round handles one block at most. For a 10000-byte file with 8192-byte blocks, a read at
	// 8192 gets n cut to 1808, the bytes left before the end of the file.
	while (uio->uio_resid > 0 && (uint64_t)uio->uio_offset < ip->i_size) {
		int64_t lbn = fs_lblkno(fs, uio->uio_offset);
		int64_t nextlbn = lbn + 1;
		int64_t size = fs_blk_len(fs, ip->i_size, lbn);
		int64_t blkoffset = fs_blkoff(fs, uio->uio_offset);
		int64_t n = fs->fs_block_size - blkoffset;
		if (n > (int64_t)uio->uio_resid)
			n = uio->uio_resid;
		if (n > (int64_t)ip->i_size - uio->uio_offset)
			n = (int64_t)ip->i_size - uio->uio_offset;
		struct buf *bp;
		// Read-ahead is asked for when the next block starts inside the file; at the last block
		// there is nothing further to fetch.
		if ((uint64_t)(nextlbn << fs->fs_block_shift) < ip->i_size) {
			daddr_t ra = nextlbn;
			int rasize = (int)fs_blk_len(fs, ip->i_size, nextlbn);
			error = breadn(vp, lbn, (int)size, &ra, &rasize, 1, NOCRED, &bp);
		} else
			error = bread(vp, lbn, (int)size, NOCRED, &bp);
		if (error) {
			brelse(bp);
			break;
		}
		// b_resid counts the bytes the device did not deliver. A block that came back empty ends
		// the read without an error, and the caller sees the shortfall in uio_resid.
		size -= bp->b_resid;
		if (size < n) {
			if (size == 0) {
				brelse(bp);
				break;
			}
			n = size;
		}
		error = uiomove(bp->b_data + blkoffset, (size_t)n, uio);
		brelse(bp);
		if (error)
			break;
	}
	return error;
}

void
clear_setid(struct inode *ip, struct ucred *cred)
{
	// Root keeps the set-id bits, and so do calls made with no credential or with the kernel's own
	// NOCRED and FSCRED. The pointer tests come first because those values must not be
	// dereferenced.
	if (cred == nullptr || cred == NOCRED || cred == FSCRED || cred->cr_uid == 0)
		return;
	ino_set_mode(ip, ip->i_filemode & (uint16_t)~(S_ISUID | S_ISGID));
}

/* Step 6 of write: directories and links, block by block through the buffer cache. */
int
write_blocks(struct vnode *vp, struct inode *ip, struct uio *uio, int ioflag,
    struct ucred *cred, bool *extended)
{
	struct superblock *fs = ip->i_super;
	// Pages covering the range are written out and freed before the buffers change, or the page
	// cache would keep a second, stale copy. The range widens to whole pages: 200 bytes at 5000
	// give 4096 to 8192 with 4096-byte pages.
	off_t lo = uio->uio_offset & ~(off_t)(PAGE_SIZE - 1);
	off_t hi = (uio->uio_offset + (off_t)uio->uio_resid + PAGE_SIZE - 1) & ~(off_t)(PAGE_SIZE - 1);
	int error = ffs_putpages_range(vp, lo, hi, PGO_CLEANIT | PGO_SYNCIO | PGO_FREE);
	if (error)
		return error;
	int flags = (ioflag & IO_SYNC_BITS) ? BA_SYNC : 0;
	while (uio->uio_resid > 0) {
		int64_t lbn = fs_lblkno(fs, uio->uio_offset);
		int64_t blkoffset = fs_blkoff(fs, uio->uio_offset);
		int64_t n = fs->fs_block_size - blkoffset;
		if (n > (int64_t)uio->uio_resid)
			n = uio->uio_resid;
		// A partial write leaves part of the block untouched, so the buffer must hold valid
		// contents before the copy. A whole-block write skips that work.
		int bflags = flags | (n < fs->fs_block_size ? BA_CLRBUF : 0);
		struct buf *bp;
		error = VOP_BALLOC(vp, uio->uio_offset, (int)n, cred, bflags, &bp);
		if (error)
			break;
		// The size moves before the copy because fs_blk_len below works from i_size; with the old
		// size it would come out too short for a block being added. If the copy then fails,
		// ffs_write truncates back.
		if ((uint64_t)(uio->uio_offset + n) > ip->i_size) {
			ino_set_size(ip, (uint64_t)(uio->uio_offset + n));
			ffs_setsize(vp, ip->i_size);
			*extended = true;
		}
		int64_t size = fs_blk_len(fs, ip->i_size, lbn) - bp->b_resid;
		if (size < n)
			n = size;
		error = uiomove(bp->b_data + blkoffset, (size_t)n, uio);
		// This buffer was never filled or cleared, so after a failed copy its contents are
		// meaningless and it is thrown away. A buffer obtained with BA_CLRBUF is valid throughout
		// and goes on to be written, after which the error ends the loop.
		if (error && !(bflags & BA_CLRBUF)) {
			bp->b_flags |= B_INVAL;
			brelse(bp);
			break;
		}
		// A block filled to its end is started at once, as a sequential writer has nothing more to
		// add to it. A partly filled one is delayed so that later writes can join it in one
		// transfer.
		if (ioflag & IO_SYNC_BITS)
			(void)bwrite(bp);
		else if (n + blkoffset == fs->fs_block_size)
			bawrite(bp);
		else
			bdwrite(bp);
		// With n at 0 the offset would not advance and the loop would not end.
		if (error || n == 0)
			break;
	}
	return error;
}

} // namespace

/* ---- The page cache: regular-file data, the size it knows, its pages ---- */

void
ffs_setsize(struct vnode *vp, uint64_t size)
{
	// Changes the vnode's side alone; the inode's i_size has to be set separately.
	uvm_vnp_setsize(vp, size);
}

bool
ffs_has_pages(const struct vnode *vp)
{
	return vp->v_uobj.uo_npages > 0;
}

int
ffs_putpages_range(struct vnode *vp, off_t lo, off_t hi, int flags)
{
	return VOP_PUTPAGES(vp, lo, hi, flags);
}

/* Step 4 of read: windows of the file's pages, as long as the page cache gives them. */
int
ffs_read_pages(struct vnode *vp, struct uio *uio, int)
{
	struct inode *ip = VTOI(vp);
	int error = 0;
	// The caller must have checked that the offset lies below i_size, since the unsigned
	// subtraction would wrap otherwise. ubc_alloc may shorten len to what one window can map, so a
	// long read takes several rounds; reaching the end of the file makes len 0 and stops.
	while (uio->uio_resid > 0) {
		uint64_t left = ip->i_size - (uint64_t)uio->uio_offset;
		vsize_t len = left < uio->uio_resid ? (vsize_t)left : uio->uio_resid;
		if (len == 0)
			break;
		void *win = ubc_alloc(&vp->v_uobj, (uint64_t)uio->uio_offset, &len, UBC_RD);
		error = uiomove(win, len, uio);
		ubc_release(win, 0);
		if (error)
			break;
	}
	return error;
}

// Allocates blocks for a range while holding the pages of its first block busy, so that nobody
// else can use those pages before they have disk space behind them. It raises i_size through
// gop_alloc but leaves v_size alone; the caller moves that after the bytes are in.
int
ufs_balloc_range(struct vnode *vp, off_t off, off_t len, struct ucred *cred, int flags)
{
	/* 1. */
	off_t bsize = off_t(1) << vp->v_mount->mnt_fs_bshift;
	int ppb = bsize / PAGE_SIZE > 1 ? (int)(bsize / PAGE_SIZE) : 1;
	struct vm_page *pgs[16];
	if (ppb > 16)
		ppb = 16;
	/* 2. */
	off_t oldeof = (off_t)vp->v_size, eof_w, eof_r;
	VTOG(vp)->g_op->gop_size(vp, oldeof, &eof_w, GOP_SIZE_WRITE);
	VTOG(vp)->g_op->gop_size(vp, oldeof, &eof_r, GOP_SIZE_READ);
	if (eof_w != eof_r)
		uvm_vnp_zerorange(vp, eof_w, (size_t)(eof_r - eof_w));
	/* 3. */
	off_t neweof = (off_t)vp->v_size > off + len ? (off_t)vp->v_size : off + len;
	// The end is computed for the larger of the old and new sizes, so a write in the middle of a
	// file does not shrink the span.
	off_t neweob;
	VTOG(vp)->g_op->gop_size(vp, neweof, &neweob, GOP_SIZE_WRITE);
	/* 4. The block's pages stay busy across the allocation. */
	off_t pagestart = (off & ~(off_t)(PAGE_SIZE - 1)) & ~(bsize - 1);
	// With 16384-byte blocks and 4096-byte pages, appending 4096 bytes at 20480 gives a pagestart
	// of 16384 and a new end of 24576: a span of 8192, hence two pages rather than the block's
	// four.
	off_t span = ((neweob + PAGE_SIZE - 1) & ~(off_t)(PAGE_SIZE - 1)) - pagestart;
	int npages = (int)(span / PAGE_SIZE) < ppb ? (int)(span / PAGE_SIZE) : ppb;
	memset(pgs, 0, sizeof pgs);
	int count = npages;
	int error = VOP_GETPAGES(vp, pagestart, pgs, &count, 0, VM_PROT_WRITE, 0,
	    PGO_SYNCIO | PGO_BEYONDEOF | PGO_NOBLKALLOC | PGO_NOTOUCHTIME);
	if (error)
		return error;
	// The pages are marked dirty now, as their contents must reach the newly allocated blocks even
	// if they were read in clean or zero-filled.
	for (int i = 0; i < npages; i++) {
		KASSERT((pgs[i]->flags & PG_RELEASED) == 0);
		pgs[i]->flags &= ~PG_CLEAN;
		uvm_pageactivate(pgs[i]);
	}
	/* 5. */
	off_t delta = off & (bsize - 1);
	// Allocation starts at the block boundary, so the head of the block gets its space along with
	// the requested bytes.
	off -= delta;
	len += delta;
	// The exclusive g_glock covers the change to the block map and i_size. It is taken after the
	// pages are busy, and dropped before they are released.
	struct genfs_node *gp = VTOG(vp);
	(void)lockmgr(&gp->g_glock, LK_REQ_EXCLUSIVE, nullptr);
	error = VTOG(vp)->g_op->gop_alloc(vp, off, len, flags, cred);
	(void)lockmgr(&gp->g_glock, LK_REQ_RELEASE, nullptr);
	/* 6. */
	VTOG(vp)->g_op->gop_size(vp, off + len, &neweob, GOP_SIZE_WRITE);
	/*
	 * After a failure only the pages wholly past the old end go: the others hold the
	 * file's bytes, which may not be on the disk yet.
	 */
	off_t keep_below = (oldeof + PAGE_SIZE - 1) & ~(off_t)(PAGE_SIZE - 1);
	// With an old end of 5000, keep_below is 8192: after a failure the pages at 0 and 4096 stay
	// and the one at 8192 is marked for release. After success, a page loses PG_RDONLY if the
	// allocated space covers it completely; one that is partly covered keeps the flag.
	for (int i = 0; i < npages; i++) {
		if (error) {
			if ((off_t)pgs[i]->offset >= keep_below)
				pgs[i]->flags |= PG_RELEASED;
		} else if ((off_t)pgs[i]->offset >= off &&
		    (off_t)pgs[i]->offset + PAGE_SIZE <= neweob)
			pgs[i]->flags &= ~PG_RDONLY;
	}
	// Runs on success and failure alike, for the pages are still busy from VOP_GETPAGES. Pages
	// marked PG_RELEASED above are freed here.
	uvm_page_unbusy(pgs, npages);
	return error;
}

/* Step 5 of write: regular files through the page cache. */
int
ffs_write_pages(struct vnode *vp, struct uio *uio, int ioflag, struct ucred *cred)
{
	// Pieces never cross a block boundary. Those in new whole blocks between preallocoff and
	// endallocoff skip reading pages; the others go through ufs_balloc_range. For 60000 bytes
	// appended to a 5000-byte file with 16384-byte blocks, the bounds are 16384 and 49152: the
	// pieces at 16384 and 32768 take the short way, while the first (5000 to 16384) and last
	// (49152 to 65000) take the long one.
	struct inode *ip = VTOI(vp);
	struct superblock *fs = ip->i_super;
	struct genfs_node *gp = VTOG(vp);
	bool async = (vp->v_mount->mnt_flag & MNT_ASYNC) != 0;
	bool sync = (ioflag & IO_SYNC_BITS) != 0;
	int aflag = sync ? BA_SYNC : 0;
	off_t osize = (off_t)ip->i_size;
	off_t start = uio->uio_offset;
	off_t bsize = fs->fs_block_size;
	/* a. */
	off_t preallocoff = (off_t)fs_blkroundup(fs, osize > start ? osize : start);
	// With blocks smaller than a page, a block past the old end can share a page with existing
	// data, so the boundary moves up to the next page as well.
	preallocoff = (preallocoff + PAGE_SIZE - 1) & ~(off_t)(PAGE_SIZE - 1);
	off_t nsize = osize > start + (off_t)uio->uio_resid ? osize : start + (off_t)uio->uio_resid;
	off_t endallocoff = nsize - fs_blkoff(fs, nsize);
	int error = 0;
	/* b. The old last fragment grows to a whole block before anything lands past it. */
	if (nsize > osize && fs_lblkno(fs, osize) < UFS_NDADDR &&
	    fs_lblkno(fs, osize) != fs_lblkno(fs, nsize) && fs_blkoff(fs, osize) != 0) {
		// Fragments exist only at the end of a file whose last block is direct. Once data lies in
		// a later block, the old last one must be whole: a 5000-byte file with 16384-byte blocks
		// gets 11384 more bytes allocated here.
		off_t eob = (off_t)fs_blkroundup(fs, osize);
		error = ufs_balloc_range(vp, osize, eob - osize, cred, aflag);
		if (error)
			return error;
		// For a synchronous write the grown block goes to disk before anything beyond it is
		// allocated. v_size is raised first so that the pages up to eob count as part of the file.
		if (sync) {
			ffs_setsize(vp, (uint64_t)eob);
			off_t bstart = osize & ~(bsize - 1);
			(void)VOP_PUTPAGES(vp, bstart, eob, PGO_CLEANIT | PGO_SYNCIO);
		}
	}
	/* c-f. */
	while (uio->uio_resid > 0) {
		off_t oldoff = uio->uio_offset;
		off_t blkoffset = (off_t)fs_blkoff(fs, oldoff);
		vsize_t n = (vsize_t)(bsize - blkoffset);
		if (n > uio->uio_resid)
			n = uio->uio_resid;
		bool overwrite = oldoff >= preallocoff && oldoff < endallocoff;
		// No page handling is needed in this branch: the blocks are new, lie past the old end and
		// will be filled whole, so it allocates directly under the same lock ufs_balloc_range
		// takes.
		if (overwrite) {
			(void)lockmgr(&gp->g_glock, LK_REQ_EXCLUSIVE, nullptr);
			error = VTOG(vp)->g_op->gop_alloc(vp, oldoff, (off_t)n, aflag, cred);
			(void)lockmgr(&gp->g_glock, LK_REQ_RELEASE, nullptr);
		} else
			error = ufs_balloc_range(vp, oldoff, (off_t)n, cred, aflag);
		if (error)
			break;
		/* Pages a piece overwrites whole are taken busy without reading them. */
		vsize_t len = n;
		void *win = ubc_alloc(&vp->v_uobj, (uint64_t)oldoff, &len,
		    UBC_WR | (overwrite ? UBC_PREFAULT : 0));
		error = uiomove(win, len, uio);
		/* A failed copy into a block that is never read must not show old bytes. */
		if (error && overwrite)
			memset(win, 0, len);
		ubc_release(win, 0);
		// v_size follows the bytes actually copied, not the space allocated, so the vnode does not
		// claim data that has not arrived yet.
		if ((uint64_t)uio->uio_offset > vp->v_size)
			ffs_setsize(vp, (uint64_t)uio->uio_offset);
		if (error)
			break;
		// Each time the offset crosses a 64K boundary, the finished stretch is started towards the
		// disk without waiting, which keeps a long write from piling up dirty pages. A piece from
		// 49152 to 65536 pushes 0 to 65536.
		if (!async && (oldoff >> 16) != (uio->uio_offset >> 16)) {
			error = VOP_PUTPAGES(vp, (oldoff >> 16) << 16, (uio->uio_offset >> 16) << 16,
			    PGO_CLEANIT);
			if (error)
				break;
		}
	}
	/* g. */
	if (error == 0 && sync) {
		// The range runs from the start of the first block touched to the end of the last, widened
		// to pages, and this flush waits, so I/O errors are returned to the writer.
		off_t lo = (start & ~(bsize - 1)) & ~(off_t)(PAGE_SIZE - 1);
		off_t hi = (off_t)fs_blkroundup(fs, uio->uio_offset);
		hi = (hi + PAGE_SIZE - 1) & ~(off_t)(PAGE_SIZE - 1);
		error = VOP_PUTPAGES(vp, lo, hi, PGO_CLEANIT | PGO_SYNCIO);
	}
	return error;
}

int
ffs_read(void *v)
{
	auto *ap = static_cast<struct vop_read_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	struct uio *uio = ap->a_uio;

	/* 1. */
	if (uio->uio_direction != UIO_READ)
		panic("%s: mode", "ffs_read");
	// A short link has no blocks to read, so reaching this point with one is a caller's mistake
	// and panics. A negative offset turns into a huge unsigned number in the next check and is
	// answered with EFBIG.
	if (vp->v_type == VLNK) {
		if (short_symlink(ip))
			panic("%s: short symlink", "ffs_read");
	} else if (vp->v_type != VREG && vp->v_type != VDIR)
		panic("%s: type %d", "ffs_read", vp->v_type);
	/* 2. */
	if ((uint64_t)uio->uio_offset > ip->i_mount->um_max_file_size)
		return EFBIG;
	if (uio->uio_resid == 0)
		return 0;
	/* 3-5. */
	int error = 0;
	// At or past the end nothing is copied and no error is raised; this test also keeps the
	// unsigned arithmetic of ffs_read_pages from wrapping.
	if ((uint64_t)uio->uio_offset < ip->i_size) {
		if (vp->v_type == VREG)
			error = ffs_read_pages(vp, uio, ap->a_ioflag);
		else
			error = read_blocks(vp, ip, uio);
	}
	/* 6. */
	if (!(vp->v_mount->mnt_flag & MNT_NOATIME)) {
		// The access time is only marked here and reaches the disk with a later inode update,
		// unless both sync bits are set.
		ip->i_state |= INODE_ACCESS_PENDING;
		if ((ap->a_ioflag & IO_SYNC_BITS) == IO_SYNC_BITS)
			error = VOP_UPDATE(vp, nullptr, nullptr, UPDATE_WAIT);
	}
	return error;
}

int
ffs_write(void *v)
{
	auto *ap = static_cast<struct vop_write_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	struct uio *uio = ap->a_uio;
	int ioflag = ap->a_ioflag;

	/* 1. */
	KASSERT(vp->v_size == ip->i_size);
	// The offset, size and limit checks that follow run before anything is modified, so a refused
	// write leaves the file as it was.
	if (uio->uio_direction != UIO_WRITE)
		panic("%s: mode", "ffs_write");
	/* 2. */
	switch (vp->v_type) {
	case VREG:
		if (ioflag & IO_APPEND)
			uio->uio_offset = (off_t)ip->i_size;
		// A file with either of these flag bits accepts writes at its end and nowhere else.
		// IO_APPEND has already moved the offset there, so such writes pass.
		if ((ip->i_file_flags & (0x4 | 0x40000)) && (uint64_t)uio->uio_offset != ip->i_size)
			return EPERM;
		break;
	case VLNK:
		break;
	case VDIR:
		// Directory updates must reach the disk in order, so a caller that sets neither sync bit
		// is treated as a bug.
		if (!(ioflag & IO_SYNC_BITS))
			panic("%s: nonsync dir write", "ffs_write");
		break;
	default:
		panic("%s: type", "ffs_write");
	}
	/* 3. */
	if (uio->uio_offset < 0 ||
	    (uint64_t)uio->uio_offset + uio->uio_resid > ip->i_mount->um_max_file_size)
		return EFBIG;
	// There may be no current process, in which case the file size limit does not apply. It is
	// also limited to regular files. The test uses the end of the write, so a request that would
	// cross the limit is refused whole rather than cut short.
	struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
	if (vp->v_type == VREG && p != nullptr && p->p_limit != nullptr &&
	    uio->uio_offset + (int64_t)uio->uio_resid >
	    p->p_limit->pl_rlimit[RLIMIT_FSIZE].rlim_cur) {
		psignal(p, SIGXFSZ);
		return EFBIG;
	}
	if (uio->uio_resid == 0)
		return 0;

	/* 4. */
	uint64_t osize = ip->i_size;
	// Saved so that a write that copies nothing can hand the uio back untouched, and so that step
	// 8 can tell whether any bytes moved.
	uint32_t resid = uio->uio_resid;
	off_t uio_offset = uio->uio_offset;
	bool extended = false;
	int error;
	/* 5, 6. */
	if (vp->v_type == VREG)
		error = ffs_write_pages(vp, uio, ioflag, ap->a_cred);
	else
		error = write_blocks(vp, ip, uio, ioflag, ap->a_cred, &extended);
	// ffs_write_pages does not report growth itself, so it is found by comparing sizes.
	if (ip->i_size > osize)
		extended = true;

	/* 7. */
	ip->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
	/* 8. */
	bool wrote = uio->uio_resid < resid;
	// Set-id bits are dropped and watchers are told only if bytes really changed, even when an
	// error followed them.
	if (wrote) {
		clear_setid(ip, ap->a_cred);
		if (vp->v_klist != nullptr)
			knote(vp->v_klist, VNOTE_WRITE | (extended ? VNOTE_EXTEND : 0));
	}
	/* 9. A failure after some bytes keeps them: only space past them goes back. */
	if (error) {
		int tflags = ioflag & IO_SYNC_BITS;
		// Take 16384-byte blocks, a 1000-byte file and 20000 bytes written at 1000. If the second
		// piece fails in its copy before moving a byte, allocation has already set i_size to 21000
		// while the offset is 16384, so the file is cut to 16384. The caller gets 0 and learns of
		// the short write from uio_resid.
		if (wrote) {
			uint64_t keep = (uint64_t)uio->uio_offset > osize ? (uint64_t)uio->uio_offset : osize;
			if (ip->i_size > keep)
				(void)VOP_TRUNCATE(vp, (off_t)keep, tflags, ap->a_cred, p);
			error = 0;
		} else {
			// Nothing was copied, so the file returns to its old length, the uio is restored and
			// the error is reported.
			if (ip->i_size > osize)
				(void)VOP_TRUNCATE(vp, (off_t)osize, tflags, ap->a_cred, p);
			uio->uio_offset = uio_offset;
			uio->uio_resid = resid;
		}
	} else if (wrote && (ioflag & IO_SYNC_BITS) == IO_SYNC_BITS)
		error = VOP_UPDATE(vp, nullptr, nullptr, UPDATE_WAIT);
	KASSERT(vp->v_size == ip->i_size);
	return error;
}

/* ---- fsync ---- */

namespace {

/* Step 1b: start the cached, dirty, idle indirect blocks above the range's end. */
int
push_indirects_after(struct vnode *vp, off_t end)
{
	struct inode *ip = VTOI(vp);
	int64_t iosize = vp->v_mount->mnt_stat.f_iosize;
	// The first block at or after the range's end, rounding up. With 16384-byte blocks an end of
	// 100000 gives block 7, which is direct and has no indirect blocks; an end of 200000 gives 13,
	// past the 12 direct ones, and its chain is looked up.
	int64_t lbn = (end + iosize - 1) / iosize;
	if (lbn < UFS_NDADDR)
		return 0;
	struct indir_step chain[UFS_MAX_CHAIN];
	int num;
	int error = ufs_getlbns(vp, lbn, chain, &num);
	if (error)
		return error;
	(void)ip;
	for (int i = 0; i < num; i++) {
		// Disk interrupts stay blocked from the lookup until B_BUSY is set, or a completing
		// transfer could change the buffer's state in between. incore does not read, so blocks
		// that are not cached are skipped.
		int s = splbio();
		struct buf *bp = incore(vp, chain[i].step_lbn);
		if (bp == nullptr || (bp->b_flags & B_BUSY) || !(bp->b_flags & B_DELWRI)) {
			splx(s);
			continue;
		}
		/* A buffer being flushed stays on its free queue; its release takes it off. */
		bp->b_flags |= B_BUSY | B_VFLUSH;
		splx(s);
		bawrite(bp);
	}
	return 0;
}

int
wait_output(struct vnode *vp, const char *wmesg)
{
	// Blocking disk interrupts closes the gap between testing the count and going to sleep, where
	// a wakeup would be lost. The count is tested again after each wakeup, since other writes may
	// still be running.
	SplGuard s(splbio());
	while (vp->v_numoutput > 0) {
		vp->v_flag |= VBWAIT;
		(void)tsleep(&vp->v_numoutput, PRIBIO + 1, wmesg, 0);
	}
	return 0;
}

void
flush_disk_cache(struct inode *ip, struct ucred *cred, struct proc *p)
{
	// The request goes to the device that holds the file system, not to the file. Its result is
	// dropped, so a drive that refuses it does not make fsync fail.
	int arg = 0;
	(void)VOP_IOCTL(ip->i_dev_vnode, DIOCCACHESYNC, &arg, FWRITE, cred, p);
}

int
fsync_range(struct vnode *vp, struct ucred *cred, int flags, off_t lo, off_t hi, struct proc *p)
{
	constexpr off_t PAGE = 4096;
	// The range widens to whole pages: 5000 to 5100 becomes 4096 to 8192.
	int error = ffs_putpages_range(vp, lo & ~(PAGE - 1), (hi + PAGE - 1) & ~(PAGE - 1),
	    PGO_CLEANIT | ((flags & FSYNC_WAIT) ? PGO_SYNCIO : 0));
	if (error)
		return error;
	error = push_indirects_after(vp, hi);
	if (error)
		return error;
	// The wait comes before the inode update so that, for a waiting caller, the data and indirect
	// writes have finished when the inode goes out. FSYNC_DATAONLY leaves the inode update out.
	if (flags & FSYNC_WAIT)
		(void)wait_output(vp, "fsync_range");
	if ((flags & (FSYNC_WAIT | FSYNC_DATAONLY)) == FSYNC_WAIT) {
		error = VOP_UPDATE(vp, nullptr, nullptr, UPDATE_WAIT);
		if (error)
			return error;
	}
	if (flags & FSYNC_CACHE)
		flush_disk_cache(VTOI(vp), cred, p);
	return 0;
}

/* Step 2d: one walk of the dirty list; true when it started a write. */
bool
flush_one(struct vnode *vp, bool skipmeta, bool wait_sync, int *errorp)
{
	// Starts one write and returns, and the caller calls again until it gets false. The walk
	// restarts at the head each time because writing drops the interrupt level and changes the
	// list. B_SCANNED keeps a buffer from being picked twice in one pass, even if it is dirtied
	// again.
	int s = splbio();
	for (struct buf *bp = list_first(&vp->v_dirtyblkhd); bp != nullptr;
	    bp = list_next(bp, &buf::b_vnbufs)) {
		if (bp->b_flags & (B_BUSY | B_SCANNED))
			continue;
		if (!(bp->b_flags & B_DELWRI))
			panic("ffs_fsync: not dirty");
		// Negative logical numbers belong to indirect blocks, which are left for the second round.
		if (skipmeta && bp->b_lblkno < 0)
			continue;
		/* Stays on its free queue while flushed, as push_indirects_after's. */
		bp->b_flags |= B_BUSY | B_VFLUSH | B_SCANNED;
		splx(s);
		// Waiting gives the write's error to the caller at once; the asynchronous form leaves
		// *errorp alone.
		if (wait_sync) {
			int error = bwrite(bp);
			if (error)
				*errorp = error;
		} else
			bawrite(bp);
		return true;
	}
	splx(s);
	return false;
}

int
fsync_all(struct vnode *vp, struct ucred *cred, int flags, struct proc *p)
{
	// Repeats passes over the dirty list, as finishing soft-dependency work can dirty buffers
	// again. A waiting call makes up to five passes: four start writes asynchronously, and the
	// last, with passes at 0, writes each buffer synchronously so that errors show. A call that
	// does not wait makes one pass and returns with writes still running.
	struct inode *ip = VTOI(vp);
	bool wait = (flags & FSYNC_WAIT) != 0;
	/* a. */
	if (vp->v_type == VBLK && vp->v_specmountpoint != nullptr &&
	    (vp->v_specmountpoint->mnt_flag & MNT_SOFTDEP))
		(void)softdep_fsync_mountdev(vp);
	/* b. */
	bool inodeonly = vp->v_mount != nullptr && (vp->v_mount->mnt_flag & MNT_SOFTDEP) &&
	    (flags & FSYNC_RECLAIM) && !ffs_has_pages(vp) && list_first(&vp->v_dirtyblkhd) == nullptr;
	/* c. */
	if (vp->v_type == VREG || vp->v_type == VBLK) {
		int error = ffs_putpages_range(vp, 0, 0,
		    PGO_CLEANIT | PGO_WHOLEOBJ | (wait ? PGO_SYNCIO : 0));
		if (error)
			return error;
	}
	/* d, e. */
	int passes = 4;
	// A waiting call writes data blocks before indirect ones in its first pass. The flag then
	// stays false, so later passes take every dirty buffer in list order.
	bool skipmeta = wait;
	for (;;) {
		{
			// Marks left by an earlier pass or an earlier fsync would hide buffers that have
			// become dirty again.
			SplGuard s(splbio());
			for (struct buf *bp = list_first(&vp->v_dirtyblkhd); bp != nullptr;
			    bp = list_next(bp, &buf::b_vnbufs))
				bp->b_flags &= ~B_SCANNED;
		}
		int error = 0;
		for (;;) {
			while (flush_one(vp, skipmeta, passes == 0 && wait, &error))
				if (error)
					return error;
			if (!skipmeta)
				break;
			skipmeta = false;
		}
		if (!wait)
			break;
		(void)wait_output(vp, "ffsfsync");
		// Called after the output has drained, so that dependencies resolved by those writes can
		// be processed. Its own work may leave new dirty buffers, which is why the list is tested
		// next.
		struct vop_fsync_args a = { &vop_fsync_desc, vp, cred, flags, 0, 0, p };
		error = softdep_sync_metadata(&a);
		if (error)
			return error;
		if (list_first(&vp->v_dirtyblkhd) == nullptr)
			break;
		if (passes > 0) {
			passes--;
			continue;
		}
		// Buffers still dirty after the last pass are reported for everything but block devices,
		// and the call goes on to the inode either way.
		if (vp->v_type != VBLK)
			vprint("ffs_fsync: dirty", vp);
		break;
	}
	/* f. */
	int error = 0;
	// inodeonly was worked out before the flush: a reclaim under soft dependencies with no pages
	// and no dirty buffers does not need to wait for an inode write.
	if (wait && !inodeonly && ip != nullptr)
		error = VOP_UPDATE(vp, nullptr, nullptr, UPDATE_WAIT);
	if (error == 0 && (flags & FSYNC_CACHE) && ip != nullptr)
		flush_disk_cache(ip, cred, p);
	return error;
}

} // namespace

int
ffs_fsync(void *v)
{
	auto *ap = static_cast<struct vop_fsync_args *>(v);
	struct vnode *vp = ap->a_vp;
	// A range is honoured for regular files without soft dependencies. Under soft dependencies the
	// whole file is flushed, because softdep_sync_metadata is called from the full path alone. Two
	// zero offsets also mean the whole file.
	if ((ap->a_offlo != 0 || ap->a_offhi != 0) && vp->v_type == VREG &&
	    !(vp->v_mount->mnt_flag & MNT_SOFTDEP))
		return fsync_range(vp, ap->a_cred, ap->a_flags, ap->a_offlo, ap->a_offhi, ap->a_p);
	return fsync_all(vp, ap->a_cred, ap->a_flags, ap->a_p);
}

/* ---- pages ---- */

int
ffs_getpages(void *v)
{
	auto *ap = static_cast<struct vop_getpages_args *>(v);
	struct vnode *vp = ap->a_vp;
	constexpr int PGO_OVERWRITE = 0x200;
	// Under soft dependencies an overwrite must cover whole blocks. With 16384-byte blocks, four
	// pages at an aligned offset pass, while three pages (12288 bytes) get EINVAL.
	if ((ap->a_flags & PGO_OVERWRITE) && (vp->v_mount->mnt_flag & MNT_SOFTDEP)) {
		int64_t bsize = VTOI(vp)->i_super->fs_block_size;
		if ((ap->a_offset & (bsize - 1)) != 0 || ((int64_t)*ap->a_count * 4096) % bsize != 0)
			return EINVAL;
	}
	return genfs_getpages(v);
}

void
ffs_gop_size(struct vnode *vp, off_t size, off_t *eobp, int flags)
{
	// Callers name exactly one of the two flags, though the answer is the same for both.
	KASSERT(flags & (GOP_SIZE_READ | GOP_SIZE_WRITE));
	KASSERT((flags & (GOP_SIZE_READ | GOP_SIZE_WRITE)) != (GOP_SIZE_READ | GOP_SIZE_WRITE));
	struct inode *ip = VTOI(vp);
	struct superblock *fs = ip->i_super;
	// The end may fall on a fragment if the new last block is direct and the file does not already
	// reach past it. With 16384-byte blocks and 2048-byte fragments, size 5000 gives 6144 for a
	// 5000-byte file. For a file already 40000 long it gives 16384, since block 0 is then followed
	// by others and must be whole.
	int64_t olbn = fs_lblkno(fs, (int64_t)ip->i_size);
	int64_t nlbn = fs_lblkno(fs, size);
	if (nlbn < UFS_NDADDR && olbn <= nlbn)
		*eobp = fs_fragroundup(fs, size);
	else
		*eobp = fs_blkroundup(fs, size);
}

int
ufs_gop_alloc(struct vnode *vp, off_t off, off_t len, int flags, struct ucred *cred)
{
	// Allocates block by block from the block boundary below off; both callers here hold g_glock
	// exclusively. For 20000 bytes at 20000 with 16384-byte blocks, off becomes 16384 and len
	// 23616, giving pieces of 16384 and 7232 and an i_size of 40000.
	struct inode *ip = VTOI(vp);
	off_t bsize = off_t(1) << vp->v_mount->mnt_fs_bshift;
	off_t delta = off & (bsize - 1);
	off -= delta;
	len += delta;
	while (len > 0) {
		int piece = (int)(len < bsize ? len : bsize);
		int error = VOP_BALLOC(vp, off, piece, cred, flags, nullptr);
		if (error)
			return error;
		// i_size grows after each piece, so a failure midway leaves it covering the blocks already
		// obtained; ffs_write uses that to truncate them away. v_size is not touched.
		if (ip->i_size < (uint64_t)(off + piece))
			ino_set_size(ip, (uint64_t)(off + piece));
		off += piece;
		len -= piece;
	}
	return 0;
}

void
ufs_gop_markupdate(struct vnode *vp, int flags)
{
	// Only pending bits are set here; the timestamps are not written. Bit 1 of flags means the
	// pages were read, bit 2 that they were changed, and a change to anything but a regular file
	// is recorded as INODE_MODIFY_PENDING.
	struct inode *ip = VTOI(vp);
	uint32_t mask = 0;
	if (flags & 1)
		mask |= INODE_ACCESS_PENDING;
	if (flags & 2)
		mask |= vp->v_type == VREG ? INODE_CHANGE_PENDING | INODE_UPDATE_PENDING
		    : INODE_MODIFY_PENDING;
	ip->i_state |= mask;
}

/* ---- reclaim, directory blocks ---- */

int
ffs_reclaim(void *v)
{
	auto *ap = static_cast<struct vop_reclaim_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	// Must succeed before any memory is given back; on failure the vnode keeps its inode intact.
	int error = ufs_reclaim(vp, ap->a_p);
	if (error)
		return error;
	// The on-disk copy goes back to the pool of its own format, and before the inode, since both
	// its pointer and the mount are read through ip.
	if (ip->i_ondisk != nullptr)
		pool_put(ip->i_mount->um_flavour == UFS1 ? &ffs_dinode1_pool : &ffs_dinode2_pool,
		    ip->i_ondisk);
	pool_put(&ffs_inode_pool, ip);
	vp->v_data = nullptr;
	return 0;
}

int
ffs_blkatoff(void *v)
{
	auto *ap = static_cast<struct vop_blkatoff_args *>(v);
	struct inode *ip = VTOI(ap->a_vp);
	struct superblock *fs = ip->i_super;
	int64_t lbn = fs_lblkno(fs, ap->a_offset);
	int size = (int)fs_blk_len(fs, ip->i_size, lbn);
	struct buf *bp;
	// On success the buffer is handed over still held, and the caller must release it when done
	// with the pointer in a_res, which points into it. On failure it is released here and a_bpp is
	// set to null.
	int error = bread(ap->a_vp, lbn, size, NOCRED, &bp);
	if (error) {
		brelse(bp);
		*ap->a_bpp = nullptr;
		return error;
	}
	if (ap->a_res != nullptr)
		*ap->a_res = bp->b_data + fs_blkoff(fs, ap->a_offset);
	*ap->a_bpp = bp;
	return 0;
}

/* ---- the three vectors, in one row order ---- */

namespace {

// Regular files, directories and links. The default row answers for any operation without a row of
// its own, and the null pair ends the table.
const struct vnodeop_entry ffs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, ufs_lookup},
	{&vop_create_desc, ufs_create},
	{&vop_whiteout_desc, ufs_whiteout},
	{&vop_mknod_desc, ufs_mknod},
	{&vop_open_desc, ufs_open},
	{&vop_close_desc, ufs_close},
	{&vop_access_desc, ufs_access},
	{&vop_getattr_desc, ufs_getattr},
	{&vop_setattr_desc, ufs_setattr},
	{&vop_read_desc, ffs_read},
	{&vop_write_desc, ffs_write},
	{&vop_lease_desc, genfs_lease_check},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, genfs_poll},
	{&vop_kqfilter_desc, genfs_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, ffs_fsync},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, ufs_remove},
	{&vop_link_desc, ufs_link},
	{&vop_rename_desc, ufs_rename},
	{&vop_mkdir_desc, ufs_mkdir},
	{&vop_rmdir_desc, ufs_rmdir},
	{&vop_symlink_desc, ufs_symlink},
	{&vop_readdir_desc, ufs_readdir},
	{&vop_readlink_desc, ufs_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, ufs_inactive},
	{&vop_reclaim_desc, ffs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, ufs_bmap},
	{&vop_strategy_desc, ufs_strategy},
	{&vop_print_desc, ufs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, ufs_pathconf},
	{&vop_advlock_desc, ufs_advlock},
	{&vop_blkatoff_desc, ffs_blkatoff},
	{&vop_valloc_desc, ffs_valloc},
	{&vop_balloc_desc, ffs_balloc},
	{&vop_reallocblks_desc, ffs_reallocblks},
	{&vop_vfree_desc, ffs_vfree},
	{&vop_truncate_desc, ffs_truncate},
	{&vop_update_desc, ffs_update},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_getpages_desc, ffs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

// Devices whose node lives in this file system. Data operations go to the device code, partly
// through ufsspec wrappers, while attributes, locking, fsync and reclaim still work on the inode.
// Name operations are genfs_badop, as a device node cannot be a directory, and truncation succeeds
// without doing anything.
const struct vnodeop_entry ffs_specop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, spec_lookup},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, spec_open},
	{&vop_close_desc, ufsspec_close},
	{&vop_access_desc, ufs_access},
	{&vop_getattr_desc, ufs_getattr},
	{&vop_setattr_desc, ufs_setattr},
	{&vop_read_desc, ufsspec_read},
	{&vop_write_desc, ufsspec_write},
	{&vop_lease_desc, genfs_nullop},
	{&vop_ioctl_desc, spec_ioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, spec_poll},
	{&vop_kqfilter_desc, spec_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, ffs_fsync},
	{&vop_seek_desc, genfs_nullop},
	{&vop_remove_desc, genfs_badop},
	{&vop_link_desc, genfs_badop},
	{&vop_rename_desc, genfs_badop},
	{&vop_mkdir_desc, genfs_badop},
	{&vop_rmdir_desc, genfs_badop},
	{&vop_symlink_desc, genfs_badop},
	{&vop_readdir_desc, genfs_badop},
	{&vop_readlink_desc, genfs_badop},
	{&vop_abortop_desc, genfs_badop},
	{&vop_inactive_desc, ufs_inactive},
	{&vop_reclaim_desc, ffs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, spec_bmap},
	{&vop_strategy_desc, spec_strategy},
	{&vop_print_desc, ufs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, spec_pathconf},
	{&vop_advlock_desc, spec_advlock},
	{&vop_blkatoff_desc, genfs_badop},
	{&vop_valloc_desc, genfs_badop},
	{&vop_reallocblks_desc, genfs_badop},
	{&vop_vfree_desc, ffs_vfree},
	{&vop_truncate_desc, genfs_nullop},
	{&vop_update_desc, ffs_update},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_getpages_desc, genfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

// Like the device table, but with data going to the fifo code. A fifo has no position and no file
// pages, so seek, mmap and strategy are bad operations, putpages does nothing, and getpages has no
// row and falls to the default.
const struct vnodeop_entry ffs_fifoop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, fifo_lookup},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, fifo_open},
	{&vop_close_desc, ufsfifo_close},
	{&vop_access_desc, ufs_access},
	{&vop_getattr_desc, ufs_getattr},
	{&vop_setattr_desc, ufs_setattr},
	{&vop_read_desc, ufsfifo_read},
	{&vop_write_desc, ufsfifo_write},
	{&vop_lease_desc, genfs_nullop},
	{&vop_ioctl_desc, fifo_ioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, fifo_poll},
	{&vop_kqfilter_desc, fifo_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_badop},
	{&vop_fsync_desc, ffs_fsync},
	{&vop_seek_desc, genfs_badop},
	{&vop_remove_desc, genfs_badop},
	{&vop_link_desc, genfs_badop},
	{&vop_rename_desc, genfs_badop},
	{&vop_mkdir_desc, genfs_badop},
	{&vop_rmdir_desc, genfs_badop},
	{&vop_symlink_desc, genfs_badop},
	{&vop_readdir_desc, genfs_badop},
	{&vop_readlink_desc, genfs_badop},
	{&vop_abortop_desc, genfs_badop},
	{&vop_inactive_desc, ufs_inactive},
	{&vop_reclaim_desc, ffs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, fifo_bmap},
	{&vop_strategy_desc, genfs_badop},
	{&vop_print_desc, ufs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, fifo_pathconf},
	{&vop_advlock_desc, genfs_einval},
	{&vop_blkatoff_desc, genfs_badop},
	{&vop_valloc_desc, genfs_badop},
	{&vop_reallocblks_desc, genfs_badop},
	{&vop_vfree_desc, ffs_vfree},
	{&vop_truncate_desc, genfs_nullop},
	{&vop_update_desc, ffs_update},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace

// Each descriptor pairs a table with the address of the pointer through which its finished vector
// is reached.
const struct vnodeop_opv_desc ffs_vnodeop_opv_desc = {&ffs_vnodeop_p, ffs_vnodeop_entries};
const struct vnodeop_opv_desc ffs_specop_opv_desc = {&ffs_specop_p, ffs_specop_entries};
const struct vnodeop_opv_desc ffs_fifoop_opv_desc = {&ffs_fifoop_p, ffs_fifoop_entries};
// Ends with a null pointer, so the list can be walked without a count.
const struct vnodeop_opv_desc *const ffs_vnodeopv_descs[] = {
	&ffs_vnodeop_opv_desc, &ffs_specop_opv_desc, &ffs_fifoop_opv_desc, nullptr,
};

KERNEL_END
