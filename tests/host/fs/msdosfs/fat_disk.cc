/*
 * Implements the buffer cache calls over g_fatdisk, a byte vector that a test fills before mount
 * parses its boot sector. Each buffer holds its own copy of the bytes, so a change reaches the
 * disk only through a write. Block numbers count 512-byte sectors, and g_held follows every buffer
 * from newbuf to freebuf.
 */
#include "fat_disk.h"

#include <cstring>

#include "fs/msdosfs/denode.h"
#include "kern/buf.h"
#include "kern/errno.h"

namespace fatdisk {

std::vector<uint8_t> g_fatdisk;
std::vector<int64_t> g_writes;
int g_held;
int64_t g_fail_read = -1;

int
mount(vx::msdosfs_mnt *fmp, uint32_t flags, const vx::msdosfs_labelinfo *li)
{
	vx::msdosfs_labelinfo none {};
	memset(fmp, 0, sizeof *fmp);
	if (g_fatdisk.size() < 512)
		return EINVAL;
	int error = vx::msdosfs_bpb_parse(g_fatdisk.data(), flags, li ? li : &none, fmp);
	if (error)
		return error;
	// The information block spans two sectors, so both must lie on the disk: sector 1 needs 1536
	// bytes.
	if (fmp->fm_fsinfo && ((uint64_t)fmp->fm_fsinfo + 2) * 512 <= g_fatdisk.size()) {
		uint32_t hint;
		if (vx::msdosfs_fsinfo_hint(g_fatdisk.data() + fmp->fm_fsinfo * 512ull, &hint))
			fmp->fm_nxtfree = hint;
		else
			fmp->fm_fsinfo = 0;
	} else {
		fmp->fm_fsinfo = 0;
	}
	// One bit per cluster up to and including fm_maxcluster: 31 needs one word, 32 needs two.
	fmp->fm_inusemap = new uint32_t[fmp->fm_maxcluster / 32 + 1];
	error = vx::fillinusemap(fmp);
	if (error) {
		delete[] fmp->fm_inusemap;
		fmp->fm_inusemap = nullptr;
	}
	return error;
}

void
unmount(vx::msdosfs_mnt *fmp)
{
	delete[] fmp->fm_inusemap;
	fmp->fm_inusemap = nullptr;
}

}

namespace vx {

using fatdisk::g_fatdisk;

static struct buf *
newbuf(daddr_t blkno, int size)
{
	struct buf *bp = new struct buf();
	bp->b_data = reinterpret_cast<caddr_t>(new uint8_t[size]());
	bp->b_bcount = size;
	bp->b_bufsize = size;
	bp->b_blkno = blkno;
	fatdisk::g_held++;
	return bp;
}

static void
freebuf(struct buf *bp)
{
	delete[] reinterpret_cast<uint8_t *>(bp->b_data);
	delete bp;
	fatdisk::g_held--;
}

int
bread(struct vnode *, daddr_t blkno, int size, struct ucred *, struct buf **bpp)
{
	struct buf *bp = newbuf(blkno, size);
	*bpp = bp;
	uint64_t at = (uint64_t)blkno * 512;
	// A failed read still hands back a buffer, which the caller has to release.
	if (blkno < 0 || blkno == fatdisk::g_fail_read || at + (uint64_t)size > g_fatdisk.size()) {
		bp->b_flags |= B_ERROR;
		return EIO;
	}
	memcpy(bp->b_data, g_fatdisk.data() + at, (size_t)size);
	return 0;
}

struct buf *
getblk(struct vnode *, daddr_t blkno, int size, int, int)
{
	struct buf *bp = newbuf(blkno, size);
	uint64_t at = (uint64_t)blkno * 512;
	if (at + (uint64_t)size <= g_fatdisk.size())
		memcpy(bp->b_data, g_fatdisk.data() + at, (size_t)size);
	return bp;
}

void
brelse(struct buf *bp)
{
	if (bp)
		freebuf(bp);
}

int
bwrite(struct buf *bp)
{
	uint64_t at = (uint64_t)bp->b_blkno * 512;
	// Logged even when the range lies off the disk and nothing is copied.
	fatdisk::g_writes.push_back(bp->b_blkno);
	if (at + (uint64_t)bp->b_bcount <= g_fatdisk.size())
		memcpy(g_fatdisk.data() + at, bp->b_data, (size_t)bp->b_bcount);
	freebuf(bp);
	return 0;
}

void
bdwrite(struct buf *bp)
{
	// Written at once, so g_writes keeps the order of the calls.
	bwrite(bp);
}

void
bawrite(struct buf *bp)
{
	bwrite(bp);
}

}
