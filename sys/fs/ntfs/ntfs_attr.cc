/*
 * Attribute data: resident values, runs of clusters and holes, parts spread over
 * extension records, compressed units, and overwrites in place. Every device transfer is
 * one cluster.
 */
#include "fs/ntfs/ntfs_inode.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "kern/uio.h"

// Moves attribute data between disk or record and a caller, who supplies either a flat buffer or a
// uio. Reads enter at ntfs_readattr, which checks the range against the data length and then goes
// unit by unit for compressed data or straight to the plain reader. The plain reader and writer
// loop over the attribute's parts, looking each up by VCN with ntfs_ntvattrget, and a per-part
// helper walks the runs one cluster at a time. Writes only replace bytes in clusters already
// allocated, after ntfs_writecheck has passed the whole range. Each part looked up is released
// with ntfs_ntvattrrele on success and failure alike.
KERNEL_BEGIN

MALLOC_DEFINE(M_NTFSDECOMP, "NTFS decomp", "NTFS decompression temporary");

namespace {

/* Gives n bytes from src to the request or the buffer at *dst. */
int
give(const void *src, size_t n, uint8_t **dst, struct uio *uio)
{
	// With a uio, uiomove keeps the position itself and *dst is left alone, so callers may pass a
	// null buffer.
	if (uio != nullptr)
		return uiomove(const_cast<void *>(src), n, uio);
	memcpy(*dst, src, n);
	*dst += n;
	return 0;
}

// Feeds n zero bytes through give in pieces of at most 512: 1200 bytes go out as 512, 512 and 176.
int
give_zeros(size_t n, uint8_t **dst, struct uio *uio)
{
	static const uint8_t zeros[512] = {};
	while (n > 0) {
		size_t k = n < sizeof zeros ? n : sizeof zeros;
		int error = give(zeros, k, dst, uio);
		if (error)
			return error;
		n -= k;
	}
	return 0;
}

bool
is_hole(const struct ntvattr *vap, size_t i)
{
	// A run decoded without an offset field has cluster number 0. The boot file is excepted
	// because its data really starts at cluster 0.
	return vap->va_vruncn[i] == 0 && vap->va_ip->i_number != NTFS_BOOTINO;
}

} // namespace

// Reads from one part, with roff relative to that part's start. *initp counts only bytes taken
// from the record or from disk; holes deliver zeros without adding to it, and ntfs_readattr relies
// on that difference.
int
ntfs_readntvattr_plain(struct ntfsmount *ntmp, struct ntnode *ip, struct ntvattr *vap,
    off_t roff, size_t rsize, void *rdata, size_t *initp, struct uio *uio)
{
	auto *data = static_cast<uint8_t *>(rdata);
	*initp = 0;
	if (!(vap->va_flag & NTFS_AF_INRUN)) {
		/* A resident value is read only inside what the record holds. */
		if (roff < 0 || uint64_t(roff) + rsize > vap->va_datalen)
			return EINVAL;
		int error = give(vap->va_datap + roff, rsize, &data, uio);
		if (error == 0)
			*initp = rsize;
		return error;
	}
	uint64_t csize = ntfs_cntob(ntmp);
	uint64_t off = uint64_t(roff);
	size_t left = rsize;
	for (size_t i = 0; i < vap->va_vruncnt && left > 0; i++) {
		uint64_t rbytes = vap->va_vruncl[i] * csize;
		// Skips runs that end at or before the offset. With 4096-byte clusters, a first run of 2
		// clusters and off 10000, 8192 is subtracted and reading starts 1808 bytes into the second
		// run.
		if (rbytes <= off) {
			off -= rbytes;
			continue;
		}
		if (is_hole(vap, i)) {
			uint64_t n = rbytes - off < left ? rbytes - off : left;
			int error = give_zeros(size_t(n), &data, uio);
			if (error)
				return error;
			left -= size_t(n);
			off = 0;
			continue;
		}
		uint64_t cn = vap->va_vruncn[i] + off / csize;
		uint64_t last = vap->va_vruncn[i] + vap->va_vruncl[i];
		// From here off is the offset inside cluster cn; it is nonzero only for the first cluster
		// copied.
		off %= csize;
		while (left > 0 && cn < last) {
			size_t tocopy = size_t(csize - off < left ? csize - off : left);
			KASSERT(tocopy <= ntfs_cntob(ntmp, 1));
			struct buf *bp;
			int error = bread(ntmp->ntm_devvp, daddr_t(ntfs_cntobl(ntmp, cn)),
			    int(csize), NOCRED, &bp);
			if (error) {
				brelse(bp);
				return error;
			}
			error = give(bp->b_data + off, tocopy, &data, uio);
			brelse(bp);
			if (error)
				return error;
			*initp += tocopy;
			left -= tocopy;
			off = 0;
			cn++;
		}
		off = 0;
	}
	// The part's runs ended before the request was satisfied.
	if (left > 0) {
		printf("ntfs_readntvattr_plain: POSSIBLE RUN ERROR\n");
		return E2BIG;
	}
	return 0;
}

int
ntfs_readattr_plain(struct ntfsmount *ntmp, struct ntnode *ip, uint32_t attrnum,
    const char *attrname, off_t roff, size_t rsize, void *rdata, size_t *initp, struct uio *uio)
{
	auto *data = static_cast<uint8_t *>(rdata);
	uint64_t csize = ntfs_cntob(ntmp);
	*initp = 0;
	while (rsize > 0) {
		struct ntvattr *vap;
		// Finds the part covering the current VCN, so a read crossing into another part simply
		// goes round the loop again.
		int error = ntfs_ntvattrget(ntmp, ip, attrnum, attrname, uint64_t(roff) / csize, &vap);
		if (error)
			return error;
		// va_vcnend is inclusive: with 4096-byte clusters, a last VCN of 3 ends the part at byte
		// 16384.
		uint64_t end = (vap->va_vcnend + 1) * csize;
		// Must come before the unsigned subtraction below, which would otherwise wrap to a huge
		// length.
		if (end <= uint64_t(roff)) {
			ntfs_ntvattrrele(vap);
			return EIO;	/* a part that does not reach the VCN it was found for */
		}
		size_t tocopy = size_t(end - uint64_t(roff) < rsize ? end - uint64_t(roff) : rsize);
		size_t init;
		error = ntfs_readntvattr_plain(ntmp, ip, vap,
		    roff - off_t(vap->va_vcnstart * csize), tocopy, data, &init, uio);
		if (error) {
			printf("ntfs_readattr_plain: ntfs_readntvattr_plain failed: o: %d, s: %d\n",
			    int(roff), int(tocopy));
			printf("ntfs_readattr_plain: attrib: %d - %d\n", int(vap->va_vcnstart),
			    int(vap->va_vcnend));
			ntfs_ntvattrrele(vap);
			return error;
		}
		ntfs_ntvattrrele(vap);
		*initp += init;
		rsize -= tocopy;
		roff += off_t(tocopy);
		if (data != nullptr)
			data += tocopy;
	}
	return 0;
}

int
ntfs_readattr(struct ntfsmount *ntmp, struct ntnode *ip, uint32_t attrnum, const char *attrname,
    off_t roff, size_t rsize, void *rdata, struct uio *uio)
{
	struct ntvattr *vap;
	// The part at VCN 0 supplies the data length, allocated length and compression fields for the
	// whole request, so it is held until the end.
	int error = ntfs_ntvattrget(ntmp, ip, attrnum, attrname, 0, &vap);
	if (error)
		return error;
	// A request running past the data length is refused whole, not shortened.
	if (roff < 0 || uint64_t(roff) > vap->va_datalen ||
	    uint64_t(roff) + rsize > vap->va_datalen) {
		printf("ntfs_readattr: offset too big: %ld (%ld) > %ld\n", long(roff),
		    long(uint64_t(roff) + rsize), long(vap->va_datalen));
		ntfs_ntvattrrele(vap);
		return E2BIG;
	}
	if (vap->va_compression && vap->va_compressalg) {
		size_t usize = ntfs_cntob(ntmp, NTFS_COMPUNIT_CL);
		auto *cup = static_cast<uint8_t *>(malloc(usize, M_NTFSDECOMP, M_WAITOK));
		auto *uup = static_cast<uint8_t *>(malloc(usize, M_NTFSDECOMP, M_WAITOK));
		// Rounds down to the first cluster of the 16-cluster unit. With 4096-byte clusters, roff
		// 70000 lies in cluster 17, so cn is 16 and off is 70000 - 65536 = 4464.
		uint64_t cn = ntfs_btocn(ntmp, uint64_t(roff)) / NTFS_COMPUNIT_CL * NTFS_COMPUNIT_CL;
		size_t off = size_t(uint64_t(roff) - ntfs_cntob(ntmp, cn));
		auto *data = static_cast<uint8_t *>(rdata);
		while (rsize > 0) {
			/* The raw unit may end past the data length: read what is allocated. */
			uint64_t ustart = ntfs_cntob(ntmp, cn);
			size_t init = 0;
			size_t want = usize;
			if (ustart + want > vap->va_allocated)
				want = ustart < vap->va_allocated ? size_t(vap->va_allocated - ustart) : 0;
			// Clears what the previous unit left, since want can be shorter than the buffer.
			memset(cup, 0, usize);
			error = want ? ntfs_readattr_plain(ntmp, ip, attrnum, attrname, off_t(ustart),
			    want, cup, &init, nullptr) : 0;
			if (error)
				break;
			size_t tocopy = usize - off < rsize ? usize - off : rsize;
			// The count of non-hole bytes tells how the unit is stored: full means uncompressed,
			// zero means a hole, anything between means compressed data followed by a hole. With
			// 4096-byte clusters, 5 real clusters and 11 of hole give init 20480.
			if (init == usize) {
				error = give(cup + off, tocopy, &data, uio);
			} else if (init == 0) {
				error = give_zeros(tocopy, &data, uio);
			} else {
				// The unit is expanded whole even when only a few bytes of it are wanted.
				error = ntfs_uncompunit(uup, usize, cup, init);
				if (error == 0)
					error = give(uup + off, tocopy, &data, uio);
			}
			if (error)
				break;
			rsize -= tocopy;
			off = 0;
			cn += NTFS_COMPUNIT_CL;
		}
		// Errors break out of the loop rather than return, so both buffers are freed here on every
		// path.
		free(cup, M_NTFSDECOMP);
		free(uup, M_NTFSDECOMP);
	} else {
		size_t init;
		error = ntfs_readattr_plain(ntmp, ip, attrnum, attrname, roff, rsize, rdata, &init, uio);
	}
	ntfs_ntvattrrele(vap);
	return error;
}

namespace {

// Overwrites bytes of one non-resident part, with roff relative to its start. Resident values get
// ENOTTY, and no clusters are allocated.
int
ntfs_writentvattr_plain(struct ntfsmount *ntmp, struct ntnode *ip, struct ntvattr *vap, off_t roff,
    size_t rsize, const uint8_t *data, size_t *initp, struct uio *uio)
{
	*initp = 0;
	if (!(vap->va_flag & NTFS_AF_INRUN))
		return ENOTTY;
	uint64_t csize = ntfs_cntob(ntmp);
	uint64_t off = uint64_t(roff);
	size_t left = rsize;
	for (size_t i = 0; i < vap->va_vruncnt && left > 0; i++) {
		uint64_t rbytes = vap->va_vruncl[i] * csize;
		if (rbytes <= off) {
			off -= rbytes;
			continue;
		}
		if (is_hole(vap, i))
			return EOPNOTSUPP;	/* ntfs_writecheck refuses these before any byte */
		uint64_t cn = vap->va_vruncn[i] + off / csize;
		uint64_t last = vap->va_vruncn[i] + vap->va_vruncl[i];
		off %= csize;
		while (left > 0 && cn < last) {
			size_t tocopy = size_t(csize - off < left ? csize - off : left);
			struct buf *bp;
			daddr_t bn = daddr_t(ntfs_cntobl(ntmp, cn));
			// A cluster replaced entirely need not be read first. A partial one must be, or the
			// bytes around the new data would be lost.
			if (off == 0 && tocopy == csize) {
				bp = getblk(ntmp->ntm_devvp, bn, int(csize), 0, 0);
				memset(bp->b_data, 0, csize);
			} else {
				int error = bread(ntmp->ntm_devvp, bn, int(csize), NOCRED, &bp);
				if (error) {
					brelse(bp);
					return error;
				}
			}
			int error;
			if (uio != nullptr) {
				error = uiomove(bp->b_data + off, tocopy, uio);
			} else {
				memcpy(bp->b_data + off, data, tocopy);
				data += tocopy;
				error = 0;
			}
			if (error) {
				brelse(bp);
				return error;
			}
			// bawrite takes over the buffer, so no brelse follows.
			bawrite(bp);
			*initp += tocopy;
			left -= tocopy;
			off = 0;
			cn++;
		}
		off = 0;
	}
	if (left > 0) {
		printf("ntfs_writentvattr_plain: POSSIBLE RUN ERROR\n");
		return EINVAL;
	}
	return 0;
}

} // namespace

// Walks every part the range touches without changing anything, so compressed data or a hole is
// refused before the first byte is written.
int
ntfs_writecheck(struct ntfsmount *ntmp, struct ntnode *ip, uint32_t attrnum,
    const char *attrname, off_t roff, size_t rsize)
{
	uint64_t csize = ntfs_cntob(ntmp);
	uint64_t end = uint64_t(roff) + rsize;
	uint64_t at = uint64_t(roff);
	while (at < end) {
		struct ntvattr *vap;
		int error = ntfs_ntvattrget(ntmp, ip, attrnum, attrname, at / csize, &vap);
		if (error)
			return error;
		if (vap->va_compression && vap->va_compressalg) {
			ntfs_ntvattrrele(vap);
			return EOPNOTSUPP;
		}
		// A resident value passes here; ntfs_writentvattr_plain is what turns it down.
		if (!(vap->va_flag & NTFS_AF_INRUN)) {
			ntfs_ntvattrrele(vap);
			return 0;
		}
		uint64_t pend = (vap->va_vcnend + 1) * csize;
		uint64_t base = vap->va_vcnstart * csize;
		uint64_t pos = base;
		for (size_t i = 0; i < vap->va_vruncnt && pos < end; i++) {
			uint64_t rend = pos + vap->va_vruncl[i] * csize;
			// Together with pos < end in the loop, this tests overlap with the range. For bytes
			// 5000 to 9000 and one-cluster runs of 4096, a hole at 0..4096 is ignored but one at
			// 4096..8192 is refused.
			if (rend > at && is_hole(vap, i)) {
				ntfs_ntvattrrele(vap);
				return EOPNOTSUPP;
			}
			pos = rend;
		}
		ntfs_ntvattrrele(vap);
		// Without this check a part ending at or before at would keep the loop from advancing.
		if (pend <= at)
			return EIO;
		at = pend;
	}
	return 0;
}

int
ntfs_writeattr_plain(struct ntfsmount *ntmp, struct ntnode *ip, uint32_t attrnum,
    const char *attrname, off_t roff, size_t rsize, void *rdata, size_t *initp, struct uio *uio)
{
	auto *data = static_cast<const uint8_t *>(rdata);
	uint64_t csize = ntfs_cntob(ntmp);
	*initp = 0;
	// Checking the full range first avoids a write that stops halfway at a hole in a later part.
	int error = ntfs_writecheck(ntmp, ip, attrnum, attrname, roff, rsize);
	if (error)
		return error;
	while (rsize > 0) {
		struct ntvattr *vap;
		error = ntfs_ntvattrget(ntmp, ip, attrnum, attrname, uint64_t(roff) / csize, &vap);
		if (error)
			return error;
		uint64_t end = (vap->va_vcnend + 1) * csize;
		size_t tocopy = size_t(end - uint64_t(roff) < rsize ? end - uint64_t(roff) : rsize);
		size_t init;
		error = ntfs_writentvattr_plain(ntmp, ip, vap, roff - off_t(vap->va_vcnstart * csize),
		    tocopy, data, &init, uio);
		// The part is released and its count added before the error is examined, so *initp
		// includes what a failing part had already written.
		ntfs_ntvattrrele(vap);
		*initp += init;
		if (error)
			return error;
		rsize -= tocopy;
		roff += off_t(tocopy);
		if (data != nullptr)
			data += tocopy;
	}
	return 0;
}

// Takes both sizes from the part at VCN 0; either result pointer may be null when the caller does
// not need it.
int
ntfs_filesize(struct ntfsmount *ntmp, struct fnode *fp, uint64_t *size, uint64_t *bytes)
{
	struct ntvattr *vap;
	int error = ntfs_ntvattrget(ntmp, FTONT(fp), fp->f_attrtype, fp->f_attrname, 0, &vap);
	if (error)
		return error;
	if (size != nullptr)
		*size = vap->va_datalen;
	if (bytes != nullptr)
		*bytes = vap->va_allocated;
	ntfs_ntvattrrele(vap);
	return 0;
}

KERNEL_END
