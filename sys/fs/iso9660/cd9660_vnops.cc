// ISO 9660 lookup, block access, file and directory reading, symbolic links, and the three
// vnode-operation vectors of the type.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "fs/iso9660/cd9660_node.h"
#include "miscfs/fifofs/fifo.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "uvm/uvm_bio.h"

// Answers name lookups, reads, directory listings and symbolic-link reads on a mounted ISO 9660
// volume, and builds the operation tables through which the kernel reaches them. A regular file is
// read through mapped windows, other data through the buffer cache, whose misses go to the
// strategy routine, which maps logical blocks with bmap and passes the buffer to the device vnode.
// Lookup and readdir walk directory records in the same way, checking each with iso_record_ok
// before using its fields. Lookup also keeps its scan position and last hit in the directory's
// iso_node, so it depends on the directory lock. A block obtained through blkatoff belongs to the
// caller until brelse.
KERNEL_BEGIN

struct nchstats iso_nchstats;
// Filled in through the descriptors at the end of this unit, one vector each for ordinary, device
// and fifo vnodes.
vop_t *cd9660_vnodeop_p, *cd9660_specop_p, *cd9660_fifoop_p;

namespace {

int
blkatoff(struct vnode *vp, off_t offset, char **res, struct buf **bpp)
{
	return VOP_BLKATOFF(vp, offset, res, bpp);
}

/* Byte address on the volume of the record at directory offset off. */
uint32_t
record_address(const struct iso_node *dp, off_t off)
{
	// The block is widened to 64 bits before the shift, and the low 32 bits of the sum become the
	// file number. With iso_start 20, a shift of 11 and off 100 this gives 40960 + 100 = 41060,
	// which cd9660_readlink later splits back into block 20 and offset 100.
	return (uint32_t)(((uint64_t)dp->iso_start << dp->i_mnt->im_bshift) + (uint64_t)off);
}

} // namespace

// Resolves one path component in the locked directory vdp. It tries the name cache, then scans the
// records, and on a hit turns the record into a vnode. On return PARENT_UNLOCKED in cnp->flags
// tells the caller whether vdp is still locked, so each path that drops or retakes the lock must
// keep that flag in step.
int
cd9660_lookup(void *v)
{
	auto *ap = static_cast<struct vop_lookup_args *>(v);
	struct vnode *vdp = ap->a_dvp;
	struct vnode **vpp = ap->a_vpp;
	struct name_component *cnp = ap->a_cnp;
	struct iso_node *dp = VTOI9660(vdp);
	struct cd9660_mnt *imp = dp->i_mnt;
	uint32_t flags = cnp->flags;
	uint32_t nameiop = cnp->nameiop & OPMASK;
	bool islast = (flags & IS_LAST) != 0;
	struct buf *bp = nullptr;
	*vpp = nullptr;

	cnp->flags &= ~PARENT_UNLOCKED;
	int error = VOP_ACCESS(vdp, VEXEC, cnp->cred, cnp->proc);
	if (error)
		return error;
	// Removing or renaming the last component can never succeed on a read-only mount, so it is
	// refused before the cache or the medium is consulted.
	if (islast && (vdp->v_mount->mnt_flag & MNT_RDONLY) &&
	    (nameiop == DELETE || nameiop == RENAME))
		return EROFS;
	// A negative result means the cache knows nothing and the directory must be scanned; zero or a
	// positive errno is already the final answer.
	error = cache_lookup(vdp, vpp, cnp);
	if (error >= 0)
		return error;

	const char *name = cnp->name_ptr;
	int len = cnp->name_len;
	bool wantassoc = false;
	// Outside Rock Ridge mode a leading '=' asks for the associated file of that name: "=FOO" is
	// searched as "FOO" among records that carry the associated flag.
	if (imp->iso_ftype != CD9660_NAMES_RRIP && len > 0 && *name == '=') {
		name++;
		len--;
		wantassoc = true;
	}
	const int bsize = imp->logical_block_size;
	const int bmask = imp->im_bmask;
	int entryoffsetinblock = 0;
	int numdirpasses;
	off_t endsearch = dp->i_size;
	// Outside Rock Ridge mode ino and saveoffset hold the latest matching record while the scan
	// goes on to see whether another one follows; ino 0 means no candidate yet.
	uint32_t ino = 0;
	off_t saveoffset = 0;
	const unsigned char *ep = nullptr;
	bool relocated_dot = false;
	char *altname = nullptr;

	// A plain lookup resumes where the last successful one ended, which makes looking up names in
	// directory order cheap. Other operations, an unset hint or a hint beyond the directory's size
	// start at 0 with a single pass.
	if (nameiop != LOOKUP || dp->i_diroff == 0 || dp->i_diroff > (int32_t)dp->i_size) {
		dp->i_offset = 0;
		numdirpasses = 1;
	} else {
		dp->i_offset = dp->i_diroff;
		entryoffsetinblock = dp->i_offset & bmask;
		// The loop reads a block only when the offset is block-aligned, so a start in mid-block
		// needs its buffer loaded here or bp would be null on first use.
		if (entryoffsetinblock != 0) {
			error = blkatoff(vdp, dp->i_offset, nullptr, &bp);
			if (error)
				return error;
		}
		// The first pass covers i_diroff to the end, the second 0 up to i_diroff, so together they
		// see the whole directory.
		numdirpasses = 2;
		iso_nchstats.ncs_2passes++;
	}
	if (imp->iso_ftype == CD9660_NAMES_RRIP)
		altname = static_cast<char *>(malloc(ISO_MAXNAMLEN + 1, M_TEMP, M_WAITOK));

searchloop:
	// i_offset and entryoffsetinblock advance together. Crossing into a new block releases the old
	// buffer, and at most one is held at a time.
	while (dp->i_offset < endsearch) {
		if ((dp->i_offset & bmask) == 0) {
			if (bp != nullptr)
				brelse(bp);
			bp = nullptr;
			error = blkatoff(vdp, dp->i_offset, nullptr, &bp);
			if (error) {
				if (altname != nullptr)
					free(altname, M_TEMP);
				return error;
			}
			entryoffsetinblock = 0;
		}
		const unsigned char *blk = reinterpret_cast<const unsigned char *>(bp->b_data);
		int reclen = iso_record_ok(blk, entryoffsetinblock, bsize);
		if (reclen == 0) {
			// Records do not cross block boundaries, so a zero length means the rest of this block
			// is padding. With 2048-byte blocks, offset 2100 rounds down to 2048 and moves on to
			// 4096, where the next block is read.
			dp->i_offset = (dp->i_offset & ~bmask) + bsize;
			continue;
		}
		// A malformed record ends this pass, since its length cannot be used to find the next one.
		// A candidate already seen still counts.
		if (reclen < 0)
			break;
		ep = blk + entryoffsetinblock;
		int namelen = ep[ISO_DR_NAME_LEN];
		int isoflags = ep[ISO_DR_FLAGS];
		uint32_t recino = (isoflags & ISO_FLAG_DIRECTORY) ? isodirino(ep, imp)
		    : record_address(dp, dp->i_offset);
		if (imp->iso_ftype == CD9660_NAMES_RRIP) {
			uint16_t altlen = 0;
			// i_ino is preset to the record's own number and passed by address, so the Rock Ridge
			// fields can substitute another; the test against recino after "found" detects that.
			dp->i_ino = recino;
			cd9660_rrip_getname(ep, altname, &altlen, &dp->i_ino, imp);
			if (altlen == len && ((imp->im_flags & CD9660_RR_CASEINS)
			    ? strncasecmp(name, altname, (size_t)len) == 0
			    : memcmp(name, altname, (size_t)len) == 0)) {
				// A Rock Ridge match is final at once, unlike the translated case, which keeps
				// scanning for a later match.
				ino = recino;
				goto found;
			}
			ino = 0;
		} else if (!(isoflags & ISO_FLAG_ASSOCIATED) == !wantassoc) {
			// Only records whose associated flag agrees with the request get here. "." and ".."
			// are stored as one-byte names with the values 0 and 1.
			if ((len == 1 && *name == '.') || (flags & ISDOTDOT)) {
				if (namelen == 1 && ep[ISO_DR_NAME] == ((flags & ISDOTDOT) ? 1 : 0)) {
					dp->i_ino = isodirino(ep, imp);
					relocated_dot = true;
					goto found;
				}
				// The two special records lead the directory, so once a record other than "."
				// fails to match there is no point in reading further in this pass.
				if (namelen != 1 || ep[ISO_DR_NAME] != 0)
					goto notfound;
			} else if (isofncmp(name, (size_t)len,
			    reinterpret_cast<const char *>(ep + ISO_DR_NAME), (size_t)namelen,
			    imp->im_joliet_level) == 0) {
				ino = recino;
				// Keep scanning after a match: if several records in a row compare equal, the last
				// one wins. The first differing record of the same associated kind ends the run,
				// and records of the other kind are skipped without ending it.
				saveoffset = dp->i_offset;
			} else if (ino != 0) {
				goto foundino;
			}
		}
		dp->i_offset += reclen;
		entryoffsetinblock += reclen;
	}
	if (ino != 0) {
foundino:
		// The scan has usually moved past the remembered record, so ep, the buffer and i_offset
		// are brought back to it before the common exit uses them.
		dp->i_ino = ino;
		if (saveoffset != dp->i_offset) {
			// The block is reread only if the match lies in another one. With a shift of 11, a
			// match at 2000 and a scan now at 2100 are in blocks 0 and 1, so block 0 is fetched
			// again.
			if ((saveoffset >> imp->im_bshift) != (dp->i_offset >> imp->im_bshift) ||
			    bp == nullptr) {
				if (bp != nullptr)
					brelse(bp);
				bp = nullptr;
				error = blkatoff(vdp, saveoffset, nullptr, &bp);
				// altname needs no free here: it is allocated only in Rock Ridge mode, where a
				// match jumps straight to "found" and ino is otherwise 0.
				if (error)
					return error;
			}
			entryoffsetinblock = (int)(saveoffset & bmask);
			ep = reinterpret_cast<const unsigned char *>(bp->b_data) + entryoffsetinblock;
			dp->i_offset = (int32_t)saveoffset;
		}
		goto found;
	}
notfound:
	if (numdirpasses == 2) {
		numdirpasses--;
		// Offset 0 is block-aligned, so the loop replaces whatever buffer is still held. Clearing
		// ino keeps a candidate of the first pass from leaking into the second.
		dp->i_offset = 0;
		endsearch = dp->i_diroff;
		ino = 0;
		goto searchloop;
	}
	if (bp != nullptr)
		brelse(bp);
	if (altname != nullptr)
		free(altname, M_TEMP);
	// Entering a null vnode records that the name does not exist, which spares later lookups the
	// scan.
	if (cnp->flags & MAKE_ENTRY)
		cache_enter(vdp, nullptr, cnp);
	if (nameiop == CREATE || nameiop == RENAME)
		return EROFS;
	return ENOENT;

found: {
	if (altname != nullptr)
		free(altname, M_TEMP);
	if (numdirpasses == 2)
		iso_nchstats.ncs_pass2++;
	// Only the last component of a plain lookup moves the hint.
	if (nameiop == LOOKUP && islast)
		dp->i_diroff = dp->i_offset;
	uint32_t recino = (ep[ISO_DR_FLAGS] & ISO_FLAG_DIRECTORY) ? isodirino(ep, imp)
	    : record_address(dp, dp->i_offset);
	// True when the number in use is not the one derived from this record, or when the record is
	// "." or "..", which describes a directory whose entry under its real name lies elsewhere.
	int relocated = relocated_dot || dp->i_ino != recino;
	struct mount *mp = vdp->v_mount;
	struct vnode *tdp;
	if (flags & ISDOTDOT) {
		// Locks are taken from parent to child. Holding this directory while locking its parent
		// could deadlock against a thread coming down the tree, so the lock is dropped first.
		VOP_UNLOCK(vdp, 0);
		cnp->flags |= PARENT_UNLOCKED;
		error = cd9660_vget_internal(mp, dp->i_ino, &tdp, relocated, ep);
		// ep points into this buffer, so it can be released only after cd9660_vget_internal has
		// finished with the record.
		brelse(bp);
		if (error) {
			// The caller expects the directory locked again after a failure; the flag is cleared
			// only if the lock was really regained.
			if (vn_lock(vdp, LK_EXCLUSIVE | LK_RETRY) == 0)
				cnp->flags &= ~PARENT_UNLOCKED;
			return error;
		}
		if ((flags & LOCK_PARENT) && islast) {
			error = vn_lock(vdp, LK_EXCLUSIVE);
			if (error) {
				// The parent's vnode is locked and referenced by now, so both must be given up
				// when the child cannot be relocked.
				vput(tdp);
				return error;
			}
			cnp->flags &= ~PARENT_UNLOCKED;
		}
		*vpp = tdp;
	} else if (dp->i_number == dp->i_ino) {
		// The name refers to the directory itself, which is already locked; another reference is
		// enough, and locking it again would be an error.
		brelse(bp);
		vref(vdp);
		*vpp = vdp;
	} else {
		error = cd9660_vget_internal(mp, dp->i_ino, &tdp, relocated, ep);
		brelse(bp);
		if (error)
			return error;
		// The directory stays locked only if the caller asked for that and this is the last
		// component.
		if (!(flags & LOCK_PARENT) || !islast) {
			VOP_UNLOCK(vdp, 0);
			cnp->flags |= PARENT_UNLOCKED;
		}
		*vpp = tdp;
	}
	if (cnp->flags & MAKE_ENTRY)
		cache_enter(vdp, *vpp, cnp);
	return 0;
}
}

// Reads the block that holds a byte offset and hands the buffer to the caller, who must brelse it.
// With 2048-byte blocks, offset 5000 reads block 2 and a_res, if wanted, points at byte 904 in it.
// On failure the buffer is released here and *a_bpp is null.
int
cd9660_blkatoff(void *v)
{
	auto *ap = static_cast<struct vop_blkatoff_args *>(v);
	struct iso_node *ip = VTOI9660(ap->a_vp);
	struct cd9660_mnt *imp = ip->i_mnt;
	daddr_t lbn = ap->a_offset >> imp->im_bshift;
	struct buf *bp;
	int error = bread(ap->a_vp, lbn, imp->logical_block_size, NOCRED, &bp);
	if (error) {
		brelse(bp);
		*ap->a_bpp = nullptr;
		return error;
	}
	if (ap->a_res != nullptr)
		*ap->a_res = bp->b_data + (ap->a_offset & imp->im_bmask);
	*ap->a_bpp = bp;
	return 0;
}

// Maps a logical block by arithmetic alone, because a file occupies one contiguous extent. With
// iso_start 20, block 3, a shift of 11 and a DEV_BSHIFT of 9, the device block is (20 + 3) << 2 =
// 92. Each output pointer is optional.
int
cd9660_bmap(void *v)
{
	auto *ap = static_cast<struct vop_bmap_args *>(v);
	struct iso_node *ip = VTOI9660(ap->a_vp);
	int bshift = ip->i_mnt->im_bshift;
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = ip->i_devvp;
	if (ap->a_bnp != nullptr)
		*ap->a_bnp = ((daddr_t)ip->iso_start + ap->a_bn) << (bshift - DEV_BSHIFT);
	if (ap->a_runp != nullptr) {
		// Counts the whole blocks that follow this one, capped so that a transfer including it
		// stays within 64 KB. For 100000 bytes in 2048-byte blocks, block 3 has 48 - 4 = 44
		// followers, cut to 31.
		int64_t nblk = (int64_t)(ip->i_size >> bshift) - (ap->a_bn + 1);
		int64_t most = (65536 >> bshift) - 1;
		*ap->a_runp = nblk <= 0 ? 0 : (int)(nblk < most ? nblk : most);
	}
	return 0;
}

int
cd9660_strategy(void *v)
{
	auto *ap = static_cast<struct vop_strategy_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct buf *bp = ap->a_bp;
	struct iso_node *ip = VTOI9660(vp);
	if (vp->v_type == VBLK || vp->v_type == VCHR)
		panic("cd9660_strategy: spec");
	// Equal physical and logical numbers mark a buffer that has not been mapped yet. After
	// mapping, b_blkno counts device blocks, as the device's strategy routine needs.
	if (bp->b_blkno == bp->b_lblkno) {
		daddr_t bn;
		int error = VOP_BMAP(vp, bp->b_lblkno, nullptr, &bn, nullptr);
		if (error) {
			bp->b_error = error;
			bp->b_flags |= B_ERROR;
			// The buffer must be completed on failure too, or whoever waits for it would sleep
			// forever.
			biodone(bp);
			return error;
		}
		bp->b_blkno = bn;
		if (bn == -1) {
			memset(bp->b_data, 0, (size_t)bp->b_bcount);
			bp->b_resid = 0;
		}
	}
	// A block without a place on the device was zero-filled above, so it is finished without any
	// I/O.
	if (bp->b_blkno == -1) {
		biodone(bp);
		return 0;
	}
	return VOP_STRATEGY(ip->i_devvp, bp);
}

// Returns 0 with nothing moved at or past the end of the file, and EINVAL for a negative offset.
// Both loops rely on uiomove to advance uio_offset and uio_resid, from which each round works out
// its position afresh.
int
cd9660_read(void *v)
{
	auto *ap = static_cast<struct vop_read_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct iso_node *ip = VTOI9660(vp);
	struct cd9660_mnt *imp = ip->i_mnt;
	int error = 0;

	if (uio->uio_resid == 0)
		return 0;
	if (uio->uio_offset < 0)
		return EINVAL;
	if (uio->uio_offset >= (off_t)ip->i_size)
		return 0;
	ip->i_flag |= IN_ACCESS;

	if (vp->v_type == VREG) {
		while (uio->uio_resid > 0) {
			uint64_t left = ip->i_size - (uint64_t)uio->uio_offset;
			vsize_t len = left < uio->uio_resid ? (vsize_t)left : uio->uio_resid;
			if (len == 0)
				break;
			// len is passed by address because the window may cover less than was asked for; the
			// loop then maps the next piece.
			void *win = ubc_alloc(&vp->v_uobj, (uint64_t)uio->uio_offset, &len, UBC_RD);
			error = uiomove(win, len, uio);
			ubc_release(win, 0);
			if (error)
				break;
		}
		return error;
	}
	const int bsize = imp->logical_block_size;
	int64_t n;
	do {
		daddr_t lbn = uio->uio_offset >> imp->im_bshift;
		int64_t on = uio->uio_offset & imp->im_bmask;
		// Each round moves the least of the rest of the block, the caller's remaining count and
		// the rest of the file. Offset 3000 with 2048-byte blocks gives block 1, on 952 and at
		// most 1096 bytes.
		n = bsize - on;
		if (n > (int64_t)uio->uio_resid)
			n = uio->uio_resid;
		int64_t diff = (int64_t)ip->i_size - uio->uio_offset;
		if (diff <= 0)
			return 0;
		if (diff < n)
			n = diff;
		struct buf *bp;
		daddr_t rablock = lbn + 1;
		// The next block is read ahead only if it starts inside the file.
		if ((rablock << imp->im_bshift) < (off_t)ip->i_size) {
			int rasize = bsize;
			error = breadn(vp, lbn, bsize, &rablock, &rasize, 1, NOCRED, &bp);
		} else {
			error = bread(vp, lbn, bsize, NOCRED, &bp);
		}
		if (error) {
			brelse(bp);
			return error;
		}
		if (n > bsize - (int64_t)bp->b_resid)
			n = bsize - (int64_t)bp->b_resid;
		error = uiomove(bp->b_data + on, (size_t)n, uio);
		brelse(bp);
	} while (error == 0 && uio->uio_resid > 0 && n != 0);
	return error;
}

namespace {

// State of one readdir call. saveent and assocent hold back a plain and an associated entry until
// a different name shows that no later record replaces them. The offsets kept with them point just
// past their records, and uio_off is the resume point after the last entry really delivered.
struct isoreaddir {
	struct iso_dirent saveent;
	struct iso_dirent assocent;
	struct iso_dirent current;
	off_t saveoff;
	off_t assocoff;
	off_t curroff;
	struct uio *uio;
	off_t uio_off;
	int eofflag;
	off_t *cookies;
	int ncookies;
};

// Copies one entry out, with its cookie if cookies are wanted. It returns -1 when the buffer or
// the cookie array is full, which the caller treats as a normal stop, and a positive errno when
// the copy fails. uio_off moves only on success, so an undelivered entry is read again by the next
// call.
int
iso_uiodir(struct isoreaddir *idp, struct iso_dirent *dp, off_t off)
{
	dp->d_name[dp->d_namlen] = 0;
	dp->d_reclen = iso_dirent_reclen(dp->d_namlen);
	if (idp->uio->uio_resid < dp->d_reclen) {
		idp->eofflag = 0;
		return -1;
	}
	if (idp->cookies != nullptr) {
		if (idp->ncookies <= 0) {
			idp->eofflag = 0;
			return -1;
		}
		*idp->cookies++ = off;
		--idp->ncookies;
	}
	int error = uiomove(dp, dp->d_reclen, idp->uio);
	if (error)
		return error;
	idp->uio_off = off;
	return 0;
}

// Collapses neighbouring records that translate to the same name. If "=foo" and "foo" are pending
// and another "foo" arrives, it replaces the plain one; when "bar" arrives, "=foo" and then "foo"
// are delivered and "bar" is held. An empty current entry matches nothing and so flushes whatever
// is pending.
int
iso_shipdir(struct isoreaddir *idp)
{
	struct iso_dirent *dp = &idp->current;
	int cl = dp->d_namlen;
	const char *cname = dp->d_name;
	bool assoc = cl > 1 && *cname == '=';
	if (assoc) {
		cl--;
		cname++;
	}
	dp = &idp->saveent;
	const char *sname = dp->d_name;
	int sl = dp->d_namlen;
	// With no plain entry pending, the held associated one supplies the name, minus its '='. If
	// neither is held, sl becomes -1 and nothing is flushed.
	if (sl == 0) {
		dp = &idp->assocent;
		sname = dp->d_name + 1;
		sl = dp->d_namlen - 1;
	}
	if (sl > 0 && (sl != cl || memcmp(sname, cname, (size_t)sl) != 0)) {
		if (idp->assocent.d_namlen) {
			int error = iso_uiodir(idp, &idp->assocent, idp->assocoff);
			if (error)
				return error;
			// Clearing the length marks the slot empty, so the entry is not delivered a second
			// time.
			idp->assocent.d_namlen = 0;
		}
		if (idp->saveent.d_namlen) {
			int error = iso_uiodir(idp, &idp->saveent, idp->saveoff);
			if (error)
				return error;
			idp->saveent.d_namlen = 0;
		}
	}
	idp->current.d_reclen = iso_dirent_reclen(idp->current.d_namlen);
	if (assoc) {
		idp->assocoff = idp->curroff;
		memcpy(&idp->assocent, &idp->current, idp->current.d_reclen);
	} else {
		idp->saveoff = idp->curroff;
		memcpy(&idp->saveent, &idp->current, idp->current.d_reclen);
	}
	return 0;
}

} // namespace

// Lists a directory from uio_offset on. Rock Ridge and raw names are delivered directly, while
// translated names pass through iso_shipdir and come out later. The new uio_offset follows the
// last delivered entry, not the scan position, so held entries are not lost when the buffer fills.
int
cd9660_readdir(void *v)
{
	auto *ap = static_cast<struct vop_readdir_args *>(v);
	struct uio *uio = ap->a_uio;
	struct vnode *vdp = ap->a_vp;
	struct iso_node *dp = VTOI9660(vdp);
	struct cd9660_mnt *imp = dp->i_mnt;
	const int bsize = imp->logical_block_size;
	const int bmask = imp->im_bmask;
	struct buf *bp = nullptr;
	int error = 0;

	if (vdp->v_type != VDIR)
		return ENOTDIR;
	auto *idp = static_cast<struct isoreaddir *>(
	    malloc(sizeof(struct isoreaddir), M_TEMP, M_WAITOK | M_ZEROED));
	// End of directory is assumed until iso_uiodir runs out of room and clears this.
	idp->eofflag = 1;
	idp->uio = uio;
	idp->uio_off = uio->uio_offset;
	off_t *cookies = nullptr;
	int ncookies = 0;
	if (ap->a_ncookies != nullptr) {
		// Allows one cookie per 16 bytes of buffer, and running out stops the listing just as a
		// full buffer does. The extra slot keeps the allocation size above zero when the buffer is
		// under 16 bytes.
		ncookies = (int)(uio->uio_resid / 16);
		cookies = static_cast<off_t *>(
		    malloc(sizeof(off_t) * (size_t)(ncookies + 1), M_TEMP, M_WAITOK));
		idp->cookies = cookies;
		idp->ncookies = ncookies;
	}
	idp->curroff = uio->uio_offset;
	int entryoffsetinblock = (int)(idp->curroff & bmask);
	if (entryoffsetinblock != 0) {
		error = blkatoff(vdp, idp->curroff, nullptr, &bp);
		if (error) {
			if (cookies != nullptr)
				free(cookies, M_TEMP);
			free(idp, M_TEMP);
			return error;
		}
	}
	off_t endsearch = dp->i_size;
	while (idp->curroff < endsearch) {
		if ((idp->curroff & bmask) == 0 || bp == nullptr) {
			if (bp != nullptr)
				brelse(bp);
			bp = nullptr;
			error = blkatoff(vdp, idp->curroff, nullptr, &bp);
			if (error)
				break;
			entryoffsetinblock = (int)(idp->curroff & bmask);
		}
		const unsigned char *blk = reinterpret_cast<const unsigned char *>(bp->b_data);
		int reclen = iso_record_ok(blk, entryoffsetinblock, bsize);
		if (reclen == 0) {
			idp->curroff = (idp->curroff & ~(off_t)bmask) + bsize;
			continue;
		}
		if (reclen < 0) {
			error = EINVAL;
			break;
		}
		const unsigned char *ep = blk + entryoffsetinblock;
		int namelen = ep[ISO_DR_NAME_LEN];
		int isoflags = ep[ISO_DR_FLAGS];
		// Must be computed before curroff moves on, because a file's number is the address of its
		// own record.
		uint32_t fileno = (isoflags & ISO_FLAG_DIRECTORY) ? isodirino(ep, imp)
		    : record_address(dp, idp->curroff);
		// Advancing first makes curroff the position after this record, which is what cookies and
		// the resume offset must hold.
		idp->curroff += reclen;
		entryoffsetinblock += reclen;
		uint16_t outlen = 0;
		if (imp->iso_ftype == CD9660_NAMES_RRIP) {
			cd9660_rrip_getname(ep, idp->current.d_name, &outlen, &fileno, imp);
			idp->current.d_fileno = fileno;
			idp->current.d_namlen = (uint8_t)outlen;
			if (outlen != 0)
				error = iso_uiodir(idp, &idp->current, idp->curroff);
		} else {
			isofntrans(reinterpret_cast<const char *>(ep + ISO_DR_NAME), (size_t)namelen,
			    idp->current.d_name, &outlen, imp->iso_ftype == CD9660_NAMES_RAW,
			    !(imp->im_flags & CD9660_NO_CASETRANS), isoflags & ISO_FLAG_ASSOCIATED,
			    imp->im_joliet_level);
			idp->current.d_fileno = fileno;
			idp->current.d_namlen = (uint8_t)outlen;
			if (outlen == 0) {
				/* A nameless record lists nothing. */
			} else if (idp->current.d_name[0] == 0) {
				idp->current.d_name[0] = '.';
				idp->current.d_namlen = 1;
				error = iso_uiodir(idp, &idp->current, idp->curroff);
			} else if (idp->current.d_name[0] == 1) {
				idp->current.d_name[0] = '.';
				idp->current.d_name[1] = '.';
				idp->current.d_namlen = 2;
				error = iso_uiodir(idp, &idp->current, idp->curroff);
			} else if (imp->iso_ftype == CD9660_NAMES_RAW) {
				error = iso_uiodir(idp, &idp->current, idp->curroff);
			} else {
				error = iso_shipdir(idp);
			}
		}
		if (error)
			break;
	}
	// The last entries are still held when the scan ends normally, so an empty name pushes them
	// out. After an early stop they are left for the next call to read again.
	if (error == 0 && imp->iso_ftype == CD9660_NAMES_TRANSLATED) {
		idp->current.d_namlen = 0;
		error = iso_shipdir(idp);
	}
	// The -1 of a full buffer is not an error to the caller.
	if (error < 0)
		error = 0;
	// On success the caller takes over the cookie array; on failure it is freed here and the
	// caller gets null and 0.
	if (ap->a_ncookies != nullptr) {
		if (error) {
			free(cookies, M_TEMP);
			*ap->a_ncookies = 0;
			*ap->a_cookies = nullptr;
		} else {
			*ap->a_ncookies = ncookies - idp->ncookies;
			*ap->a_cookies = cookies;
		}
	}
	if (bp != nullptr)
		brelse(bp);
	uio->uio_offset = idp->uio_off;
	*ap->a_eofflag = idp->eofflag;
	free(idp, M_TEMP);
	return error;
}

// Decodes a link target from the Rock Ridge fields of the link's own directory record; other name
// modes have no links and give EINVAL. Failing to read or validate the record is reported as
// EINVAL too.
int
cd9660_readlink(void *v)
{
	auto *ap = static_cast<struct vop_readlink_args *>(v);
	struct iso_node *ip = VTOI9660(ap->a_vp);
	struct cd9660_mnt *imp = ip->i_mnt;
	struct uio *uio = ap->a_uio;
	constexpr int MAXPATHLEN_ = 1024;

	if (imp->iso_ftype != CD9660_NAMES_RRIP)
		return EINVAL;
	struct buf *bp;
	// i_number is the record's byte address on the volume, so the block is read from the device
	// vnode in device units. With a shift of 11 and a DEV_BSHIFT of 9, number 41060 means block
	// 20, device block 80, and byte 100 inside it.
	int error = bread(imp->im_devvp,
	    (daddr_t)(ip->i_number >> imp->im_bshift) << (imp->im_bshift - DEV_BSHIFT),
	    imp->logical_block_size, NOCRED, &bp);
	if (error) {
		brelse(bp);
		return EINVAL;
	}
	int off = (int)(ip->i_number & (uint32_t)imp->im_bmask);
	const unsigned char *blk = reinterpret_cast<const unsigned char *>(bp->b_data);
	if (iso_record_ok(blk, off, imp->logical_block_size) <= 0) {
		brelse(bp);
		return EINVAL;
	}
	// A kernel buffer whose first segment holds a full-length path is filled in place, saving an
	// allocation and a copy.
	bool direct = uio->uio_space == UIO_SYSSPACE && uio->uio_iov->iov_len >= MAXPATHLEN_;
	char *symname = direct ? static_cast<char *>(uio->uio_iov->iov_base)
	    : static_cast<char *>(malloc(MAXPATHLEN_, M_TEMP, M_WAITOK));
	uint16_t symlen = 0;
	if (!cd9660_rrip_getsymname(blk + off, symname, &symlen, imp)) {
		if (!direct)
			free(symname, M_TEMP);
		brelse(bp);
		return EINVAL;
	}
	// The name has been decoded into symname, so the block is no longer needed.
	brelse(bp);
	if (direct) {
		// No uiomove ran on this path, so the count and the segment are advanced by hand.
		uio->uio_resid -= symlen;
		uio->uio_iov->iov_base = static_cast<char *>(uio->uio_iov->iov_base) + symlen;
		uio->uio_iov->iov_len -= symlen;
		return 0;
	}
	error = uiomove(symname, symlen, uio);
	free(symname, M_TEMP);
	return error;
}

// Always fails with EROFS, but must still end the pending name operation and give up the
// directory's lock and reference.
int
cd9660_link(void *v)
{
	auto *ap = static_cast<struct vop_link_args *>(v);
	VOP_ABORTOP(ap->a_dvp, ap->a_cnp);
	vput(ap->a_dvp);
	return EROFS;
}

// Refused in the same way as cd9660_link, with the same cleanup.
int
cd9660_symlink(void *v)
{
	auto *ap = static_cast<struct vop_symlink_args *>(v);
	VOP_ABORTOP(ap->a_dvp, ap->a_cnp);
	vput(ap->a_dvp);
	return EROFS;
}

/* ---- the three vectors ---- */

namespace {

// Operations of files, directories and links. Each row pairs an operation with its handler, the
// null pair ends the table, and an operation without a row, such as kqfilter here, falls to the
// default entry.
const struct vnodeop_entry cd9660_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, cd9660_lookup},
	{&vop_create_desc, genfs_eopnotsupp},
	{&vop_mknod_desc, genfs_eopnotsupp},
	{&vop_open_desc, genfs_nullop},
	{&vop_close_desc, genfs_nullop},
	{&vop_access_desc, cd9660_access},
	{&vop_getattr_desc, cd9660_getattr},
	{&vop_setattr_desc, cd9660_setattr},
	{&vop_read_desc, cd9660_read},
	{&vop_write_desc, genfs_eopnotsupp},
	{&vop_lease_desc, genfs_lease_check},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_poll_desc, genfs_poll},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, genfs_eopnotsupp},
	{&vop_link_desc, cd9660_link},
	{&vop_rename_desc, genfs_eopnotsupp},
	{&vop_mkdir_desc, genfs_eopnotsupp},
	{&vop_rmdir_desc, genfs_eopnotsupp},
	{&vop_symlink_desc, cd9660_symlink},
	{&vop_readdir_desc, cd9660_readdir},
	{&vop_readlink_desc, cd9660_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, cd9660_inactive},
	{&vop_reclaim_desc, cd9660_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, cd9660_bmap},
	{&vop_strategy_desc, cd9660_strategy},
	{&vop_print_desc, cd9660_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, cd9660_pathconf},
	{&vop_advlock_desc, genfs_einval},
	{&vop_blkatoff_desc, cd9660_blkatoff},
	{&vop_valloc_desc, genfs_eopnotsupp},
	{&vop_vfree_desc, genfs_nullop},
	{&vop_truncate_desc, genfs_eopnotsupp},
	{&vop_update_desc, genfs_nullop},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_getpages_desc, genfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

// Device nodes: data and control go to specfs, while access, attributes, inactive and reclaim stay
// with this file system because the node itself lives on the volume. Directory operations are
// genfs_badop, since they make no sense on a device.
const struct vnodeop_entry cd9660_specop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, spec_lookup},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, spec_open},
	{&vop_close_desc, spec_close},
	{&vop_access_desc, cd9660_access},
	{&vop_getattr_desc, cd9660_getattr},
	{&vop_setattr_desc, cd9660_setattr},
	{&vop_read_desc, spec_read},
	{&vop_write_desc, spec_write},
	{&vop_lease_desc, genfs_nullop},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, spec_ioctl},
	{&vop_poll_desc, spec_poll},
	{&vop_kqfilter_desc, spec_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, spec_fsync},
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
	{&vop_inactive_desc, cd9660_inactive},
	{&vop_reclaim_desc, cd9660_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, spec_bmap},
	{&vop_strategy_desc, spec_strategy},
	{&vop_print_desc, cd9660_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, spec_pathconf},
	{&vop_advlock_desc, spec_advlock},
	{&vop_blkatoff_desc, genfs_badop},
	{&vop_valloc_desc, genfs_badop},
	{&vop_vfree_desc, genfs_badop},
	{&vop_truncate_desc, genfs_nullop},
	{&vop_update_desc, genfs_nullop},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_getpages_desc, genfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

// Fifos follow the same split, with fifofs carrying the data. There are no blocks behind them, so
// strategy is genfs_badop and putpages has nothing to write.
const struct vnodeop_entry cd9660_fifoop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, fifo_lookup},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, fifo_open},
	{&vop_close_desc, fifo_close},
	{&vop_access_desc, cd9660_access},
	{&vop_getattr_desc, cd9660_getattr},
	{&vop_setattr_desc, cd9660_setattr},
	{&vop_read_desc, fifo_read},
	{&vop_write_desc, fifo_write},
	{&vop_lease_desc, genfs_nullop},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, fifo_ioctl},
	{&vop_poll_desc, fifo_poll},
	{&vop_kqfilter_desc, fifo_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_badop},
	{&vop_fsync_desc, genfs_nullop},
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
	{&vop_inactive_desc, cd9660_inactive},
	{&vop_reclaim_desc, cd9660_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, fifo_bmap},
	{&vop_strategy_desc, genfs_badop},
	{&vop_print_desc, cd9660_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, fifo_pathconf},
	{&vop_advlock_desc, genfs_einval},
	{&vop_blkatoff_desc, genfs_badop},
	{&vop_valloc_desc, genfs_badop},
	{&vop_vfree_desc, genfs_badop},
	{&vop_truncate_desc, genfs_nullop},
	{&vop_update_desc, genfs_nullop},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

// Each descriptor ties a vector pointer declared at the top to the table it is built from.
const struct vnodeop_opv_desc cd9660_vnodeop_opv_desc = {&cd9660_vnodeop_p, cd9660_vnodeop_entries};
const struct vnodeop_opv_desc cd9660_specop_opv_desc = {&cd9660_specop_p, cd9660_specop_entries};
const struct vnodeop_opv_desc cd9660_fifoop_opv_desc = {&cd9660_fifoop_p, cd9660_fifoop_entries};

} // namespace

// The null pointer ends the list, so a new vector must be added before it.
const struct vnodeop_opv_desc *const cd9660_vnodeopv_descs[] = {
	&cd9660_vnodeop_opv_desc,
	&cd9660_specop_opv_desc,
	&cd9660_fifoop_opv_desc,
	nullptr,
};

KERNEL_END
