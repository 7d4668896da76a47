// The storage image's transfer helper (storage_xfer.h).
#include "storage_xfer.h"

namespace storage {

// Passing the last result back in as h makes several reads hash like one run of their joined
// bytes; with n zero, h comes back unchanged.
uint32_t
fnv_update(uint32_t h, const uint8_t *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		h = (h ^ p[i]) * 0x01000193u;
	return h;
}

int
xfer(const target &t, bool read, daddr_t blkno, long bytes, uint64_t key, int seed,
    const outcome &out)
{
	struct buf *bp = geteblk((int)bytes);
	bp->b_dev = t.dev;
	bp->b_blkno = blkno;
	bp->b_bcount = bytes;
	// A B_DONE left set would let biowait return before the transfer finishes.
	bp->b_flags = (bp->b_flags & ~(B_READ | B_DONE | B_ERROR)) | (read ? B_READ : 0);
	bp->b_error = 0;
	auto *d = reinterpret_cast<uint8_t *>(bp->b_data);
	if (!read)
		for (long off = 0, s = 0; off < bytes; off += DEV_BSIZE, s++)
			for (int i = 0; i < DEV_BSIZE && off + i < bytes; i++)
				d[off + i] = t.pat.at(key + (uint64_t)s, i, seed);
	(*t.strategy)(bp);
	int error = biowait(bp);
	/* A driver's residual is not trusted to lie within the request. */
	long resid = bp->b_resid;
	// Clamped to 0..bytes so the loops and the hash below stay inside the buffer: of 8192 bytes, a
	// residual of 512 gives 7680, -1 gives 8192 and 9000 gives 0.
	long moved = resid < 0 ? bytes : resid > bytes ? 0 : bytes - resid;
	if (out.resid != nullptr)
		*out.resid = resid;
	// After an error the caller's count keeps its initial value.
	if (read && error == 0 && out.mismatches != nullptr) {
		long bad = out.resid != nullptr ? 0 : bytes - moved;
		for (long off = 0, s = 0; off < moved; off += DEV_BSIZE, s++)
			for (int i = 0; i < DEV_BSIZE && off + i < moved; i++)
				bad += d[off + i] != t.pat.at(key + (uint64_t)s, i, seed);
		*out.mismatches = (int)bad;
	}
	if (read && error == 0 && out.hash != nullptr)
		out.hash->value = out.hash->update(out.hash->value, d, (size_t)moved);
	// Must follow the last use of d, since brelse gives the buffer up.
	bp->b_flags |= B_INVAL;
	brelse(bp);
	return error;
}

} // namespace storage
