// NTFS vnode operations: lookup and listing over the index, reading, overwriting in
// place, the buffer strategy, attributes and access from the mount's arguments, and the
// vector. Nothing creates, extends, removes or renames.
#include "fs/ntfs/ntfs_inode.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/lockf.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"

// These operations serve reads, lookups and listings of an NTFS volume, and overwrite bytes that
// already lie inside a file. The kernel reaches them through the vector at the end, and each gets
// its fnode and ntnode from the vnode. File data moves through the attribute helpers, either
// straight to a uio or, in the strategy routine, to a buffer's memory. Owner, group and mode come
// from the mount, so they are the same for each file. Lookup must leave the directory's lock in
// the state that PARENT_UNLOCKED reports, since the caller relies on that flag.
KERNEL_BEGIN

vop_t *ntfs_vnodeop_p;

namespace {

/* A directory record as listing hands it out: always 264 bytes. */
struct ntfs_dirent {
	uint32_t	d_fileno;
	uint16_t	d_reclen;
	uint8_t		d_type;
	// Length in bytes without the terminating zero, at most 255, so it fits this field.
	uint8_t		d_namlen;
	char		d_name[256];
};
// 4 + 2 + 1 + 1 + 256 bytes with no padding; listing offsets are multiples of this size, so
// changing it changes what a saved offset means.
static_assert(sizeof(struct ntfs_dirent) == 264);
constexpr uint8_t NTFS_DT_DIR = 4, NTFS_DT_REG = 8;

// Default entry of the vector: an operation without an entry of its own fails with ENOTTY.
int ntfs_bypass(void *) { return ENOTTY; }
int ntfs_open(void *) { return 0; }
int ntfs_close(void *) { return 0; }

// Maps each block to itself on the same vnode, so ntfs_strategy receives a block number relative
// to the file and the attribute code finds its place on disk. The run length of 0 promises no
// contiguous blocks after it. Each result pointer may be null.
int
ntfs_bmap(void *v)
{
	auto *ap = static_cast<struct vop_bmap_args *>(v);
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = ap->a_vp;
	if (ap->a_bnp != nullptr)
		*ap->a_bnp = ap->a_bn;
	if (ap->a_runp != nullptr)
		*ap->a_runp = 0;
	return 0;
}

int
ntfs_read(void *v)
{
	auto *ap = static_cast<struct vop_read_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct fnode *fp = VTOF(vp);
	struct ntnode *ip = FTONT(fp);
	struct uio *uio = ap->a_uio;
	if (uio->uio_offset < 0)
		return EINVAL;
	// At or past the end is not an error: nothing is moved, and the unchanged residual tells the
	// caller it is the end of the file.
	if (uint64_t(uio->uio_offset) >= fp->f_size)
		return 0;
	// The subtraction can't wrap after the test above. With a size of 1000, offset 900 and 4096
	// bytes asked for, left is 100 and only 100 bytes are read.
	uint64_t left = fp->f_size - uint64_t(uio->uio_offset);
	size_t toread = size_t(left < uio->uio_resid ? left : uio->uio_resid);
	if (toread == 0)
		return 0;
	int error = ntfs_readattr(ip->i_mp, ip, fp->f_attrtype, fp->f_attrname, uio->uio_offset,
	    toread, nullptr, uio);
	if (error)
		printf("ntfs_read: ntfs_readattr failed: %d\n", error);
	return error;
}

int
ntfs_write(void *v)
{
	auto *ap = static_cast<struct vop_write_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct fnode *fp = VTOF(vp);
	struct ntnode *ip = FTONT(fp);
	struct uio *uio = ap->a_uio;
	if (uio->uio_offset < 0)
		return EINVAL;
	// The whole request is refused before any byte is written, rather than cut short. With a size
	// of 1000, 100 bytes at offset 900 pass and 101 bytes give EFBIG.
	if (uint64_t(uio->uio_offset) + uio->uio_resid > fp->f_size) {
		printf("ntfs_write: CAN'T WRITE BEYOND END OF FILE\n");
		return EFBIG;
	}
	size_t towrite = uio->uio_resid;
	if (towrite == 0)
		return 0;
	// The helper needs somewhere to store its count; the result here is its error code alone.
	size_t written;
	return ntfs_writeattr_plain(ip->i_mp, ip, fp->f_attrtype, fp->f_attrname,
	    uio->uio_offset, towrite, nullptr, &written, uio);
}

// Carries out buffer I/O synchronously through the attribute helpers. Every path ends in biodone,
// without which a thread waiting for the buffer would sleep on; errors are recorded in the buffer
// as well as returned.
int
ntfs_strategy(void *v)
{
	auto *ap = static_cast<struct vop_strategy_args *>(v);
	struct buf *bp = ap->a_bp;
	struct vnode *vp = bp->b_vp != nullptr ? bp->b_vp : ap->a_vp;
	struct fnode *fp = VTOF(vp);
	struct ntnode *ip = FTONT(fp);
	struct ntfsmount *ntmp = ip->i_mp;
	// The block number counts clusters of the file here, matching ntfs_bmap. Block 3 with 8
	// sectors of 512 bytes per cluster is byte 12288. Widening to 64 bits first keeps the product
	// from overflowing 32 bits.
	uint64_t off = uint64_t(bp->b_blkno) * ntmp->ntm_bootfile.bf_spc * ntmp->ntm_bootfile.bf_bps;
	int error = 0;
	if (bp->b_flags & B_READ) {
		// A block wholly past the end reads as zeros and counts as fully transferred.
		if (off >= fp->f_size) {
			memset(bp->b_data, 0, size_t(bp->b_bcount));
			bp->b_resid = 0;
		} else {
			// Only the part inside the file is read and the rest of the buffer is zeroed below, so
			// old memory contents don't show after the end. For a 5000-byte file, a 4096-byte
			// buffer at offset 4096 gets 904 bytes of data and 3192 zeros.
			size_t toread = size_t(fp->f_size - off < uint64_t(bp->b_bcount) ?
			    fp->f_size - off : uint64_t(bp->b_bcount));
			error = ntfs_readattr(ntmp, ip, fp->f_attrtype, fp->f_attrname, off_t(off),
			    toread, bp->b_data, nullptr);
			if (error) {
				printf("ntfs_strategy: ntfs_readattr failed\n");
				bp->b_error = error;
				bp->b_flags |= B_ERROR;
			}
			memset(bp->b_data + toread, 0, size_t(bp->b_bcount) - toread);
		}
	} else {
		/* A buffer that ends exactly at the end of the file is still inside it. */
		if (off + uint64_t(bp->b_bcount) <= fp->f_size) {
			size_t towrite = size_t(bp->b_bcount), written;
			error = ntfs_writeattr_plain(ntmp, ip, fp->f_attrtype, fp->f_attrname,
			    off_t(off), towrite, bp->b_data, &written, nullptr);
			if (error) {
				printf("ntfs_strategy: ntfs_writeattr fail\n");
				bp->b_error = error;
				bp->b_flags |= B_ERROR;
			}
		} else {
			printf("ntfs_strategy: CAN'T EXTEND FILE\n");
			bp->b_error = error = EFBIG;
			bp->b_flags |= B_ERROR;
		}
	}
	// The buffer must not be touched after this call, as completion may release it; the return
	// value is therefore kept in a local.
	biodone(bp);
	return error;
}

void
ntfs_timeto(uint64_t nt, struct vattr_time *t)
{
	time_t s;
	long ns;
	ntfs_nttimetounix(nt, &s, &ns);
	t->tv_sec = s;
	t->tv_nsec = ns;
}

int
ntfs_getattr(void *v)
{
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct fnode *fp = VTOF(vp);
	struct ntnode *ip = FTONT(fp);
	struct ntfsmount *ntmp = ip->i_mp;
	struct vattr *vap = ap->a_vap;
	vap->va_type = vp->v_type;
	vap->va_mode = ntmp->ntm_mode;
	vap->va_nlink = ip->i_nlink;
	vap->va_uid = ntmp->ntm_uid;
	vap->va_gid = ntmp->ntm_gid;
	vap->va_fsid = int32_t(ip->i_dev);
	vap->va_fileid = int32_t(ip->i_number);
	vap->va_size = fp->f_size;
	vap->va_blocksize = int32_t(ntfs_cntob(ntmp));
	ntfs_timeto(fp->f_times[3], &vap->va_atime);
	ntfs_timeto(fp->f_times[1], &vap->va_mtime);
	ntfs_timeto(fp->f_times[0], &vap->va_ctime);
	vap->va_gen = 0;
	vap->va_flags = ip->i_flag;
	vap->va_rdev = 0;
	// Space allocated to the attribute, which can differ from the size in va_size.
	vap->va_bytes = fp->f_allocated;
	vap->va_filerev = 0;
	return 0;
}

// Checks the request against the mount's single owner, group and mode. Exactly one class of bits
// applies: an owner refused by the owner bits is not tried again as group or other.
int
ntfs_access(void *v)
{
	auto *ap = static_cast<struct vop_access_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct ntfsmount *ntmp = FTONT(VTOF(vp))->i_mp;
	int mode = ap->a_mode;
	struct ucred *cred = ap->a_cred;
	// This comes before the superuser test, so uid 0 can't write to a read-only mount either.
	// Other vnode types pass, because writing through a device or fifo node doesn't change this
	// file system.
	if ((mode & VWRITE) && (vp->v_mount->mnt_flag & MNT_RDONLY)) {
		switch (vp->v_type) {
		case VDIR:
		case VLNK:
		case VREG:
			return EROFS;
		default:
			break;
		}
	}
	// A null credential is treated like the superuser and skips the mode bits.
	if (cred == nullptr || cred->cr_uid == 0)
		return 0;
	uint32_t mask = 0;
	if (cred->cr_uid == ntmp->ntm_uid) {
		if (mode & VEXEC) mask |= 0100;
		if (mode & VREAD) mask |= 0400;
		if (mode & VWRITE) mask |= 0200;
	} else {
		bool member = cred->cr_gid == ntmp->ntm_gid;
		// The loop is skipped when the primary group already matches, and stops at the first
		// supplementary match.
		for (int i = 0; !member && i < int(cred->cr_ngroups); i++)
			member = cred->cr_groups[i] == ntmp->ntm_gid;
		if (member) {
			if (mode & VEXEC) mask |= 010;
			if (mode & VREAD) mask |= 040;
			if (mode & VWRITE) mask |= 020;
		} else {
			if (mode & VEXEC) mask |= 01;
			if (mode & VREAD) mask |= 04;
			if (mode & VWRITE) mask |= 02;
		}
	}
	// All requested bits must be present. With mode 0500, an owner asking to read and write has
	// mask 0600; only 0400 is left after the AND, so the result is EACCES.
	return (ntmp->ntm_mode & mask) == mask ? 0 : EACCES;
}

// The vnode arrives locked and must leave unlocked. The fnode and ntnode stay attached until
// ntfs_reclaim.
int
ntfs_inactive(void *v)
{
	auto *ap = static_cast<struct vop_inactive_args *>(v);
	struct vnode *vp = ap->a_vp;
	if (prtactive && vp->v_usecount != 0)
		vprint("ntfs_inactive: pushing active", vp);
	VOP_UNLOCK(vp, 0);
	return 0;
}

int
ntfs_reclaim(void *v)
{
	auto *ap = static_cast<struct vop_reclaim_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct fnode *fp = VTOF(vp);
	struct ntnode *ip = FTONT(fp);
	if (prtactive && vp->v_usecount != 0)
		vprint("ntfs_reclaim: pushing active", vp);
	// Holds the ntnode while its parts are released. If this fails, nothing has been torn down yet
	// and the vnode keeps its data.
	int error = ntfs_ntget(ip);
	if (error)
		return error;
	// Name cache entries leading to or from this vnode must go before its private data does, or a
	// later lookup could find a dead vnode.
	cache_purge1(vp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	vrele(ip->i_devvp);
	// The fnode goes while the ntnode is still held; ntfs_ntput comes last because ip is used
	// until then.
	ntfs_frele(fp);
	ntfs_ntput(ip);
	vp->v_data = nullptr;
	return 0;
}

int
ntfs_print(void *v)
{
	auto *ap = static_cast<struct vop_print_args *>(v);
	struct ntnode *ip = FTONT(VTOF(ap->a_vp));
	printf("tag VT_NTFS, ino %u, flag %#x, usecount %d, nlink %ld\n", ip->i_number, ip->i_flag,
	    ip->i_usecount, long(ip->i_nlink));
	printf("       ");
	lockmgr_printinfo(ap->a_vp->v_vnlock);
	printf("\n");
	return 0;
}

int
ntfs_pathconf(void *v)
{
	auto *ap = static_cast<struct vop_pathconf_args *>(v);
	// An unlisted name gives EINVAL and leaves the result untouched; the name length limit comes
	// from the mount's statistics.
	switch (ap->a_name) {
	case 1: *ap->a_retval = 1; return 0;
	case 4: *ap->a_retval = ap->a_vp->v_mount->mnt_stat.f_namemax; return 0;
	case 5: *ap->a_retval = 1024; return 0;
	case 7: *ap->a_retval = 1; return 0;
	case 8: *ap->a_retval = 0; return 0;
	case 10: *ap->a_retval = 1; return 0;
	case 11: *ap->a_retval = 64; return 0;
	default: return EINVAL;
	}
}

int
ntfs_advlock(void *v)
{
	auto *ap = static_cast<struct vop_advlock_args *>(v);
	struct fnode *fp = VTOF(ap->a_vp);
	// The lock list hangs off the fnode, and the size lets ranges given relative to the end of the
	// file be resolved.
	return lf_advlock(ap, &fp->f_lockf, off_t(fp->f_size));
}

} // namespace

// Finds one path component in dvp: first in the name cache, then as ".", "..", or an index entry.
// On success *vpp is referenced, and dvp stays locked or not according to LOCK_PARENT and IS_LAST,
// with PARENT_UNLOCKED recording which.
int
ntfs_lookup(void *v)
{
	auto *ap = static_cast<struct vop_lookup_args *>(v);
	struct vnode *dvp = ap->a_dvp;
	struct vnode **vpp = ap->a_vpp;
	struct name_component *cnp = ap->a_cnp;
	struct fnode *dfp = VTOF(dvp);
	struct ntnode *dip = FTONT(dfp);
	struct ntfsmount *ntmp = dip->i_mp;
	uint32_t nameiop = cnp->nameiop & OPMASK;
	bool islast = (cnp->flags & IS_LAST) != 0;
	*vpp = nullptr;
	cnp->flags &= ~PARENT_UNLOCKED;
	int error = VOP_ACCESS(dvp, VEXEC, cnp->cred, cnp->proc);
	if (error)
		return error;
	if (islast && (dvp->v_mount->mnt_flag & MNT_RDONLY) &&
	    (nameiop == DELETE || nameiop == RENAME))
		return EROFS;
	// A negative result means the cache has no answer; zero or a positive errno is final and is
	// returned as it is.
	error = cache_lookup(dvp, vpp, cnp);
	if (error >= 0)
		return error;
	if (cnp->name_len == 1 && cnp->name_ptr[0] == '.') {
		// The directory is its own result: it is already locked, so it needs only another
		// reference.
		vref(dvp);
		*vpp = dvp;
		error = 0;
	} else if (cnp->flags & ISDOTDOT) {
		struct ntvattr *vap;
		// The child is unlocked before the parent is locked, since locks are taken from the root
		// downwards; holding both in the reverse order could deadlock with a lookup coming down.
		VOP_UNLOCK(dvp, 0);
		cnp->flags |= PARENT_UNLOCKED;
		ntfs_ntget(dip);
		error = ntfs_ntvattrget(ntmp, dip, NTFS_A_NAME, nullptr, 0, &vap);
		uint32_t parent = 0;
		if (error == 0) {
			// The parent's file number is the first four bytes, little-endian, of the name
			// attribute. The value must be resident and at least that long, or datap can't be read
			// this way.
			if (vap->va_datalen >= 4 && !(vap->va_flag & NTFS_AF_INRUN))
				parent = ntfs_le32(vap->va_datap);
			else
				error = EIO;
			ntfs_ntvattrrele(vap);
		}
		ntfs_ntput(dip);
		if (error == 0)
			error = (dvp->v_mount)->mnt_op->vfs_vget(dvp->v_mount, parent, vpp);
		// The caller expects dvp locked after a failure, so it is locked again; the flag is
		// cleared only if that worked.
		if (error) {
			if (vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY) == 0)
				cnp->flags &= ~PARENT_UNLOCKED;
			return error;
		}
		// The parent is locked again only now that its own parent is held, keeping the downward
		// order. Without LK_RETRY this can fail, and then the vnode just obtained is given back.
		if ((cnp->flags & LOCK_PARENT) && islast) {
			error = vn_lock(dvp, LK_EXCLUSIVE);
			if (error) {
				vput(*vpp);
				*vpp = nullptr;
				return error;
			}
			cnp->flags &= ~PARENT_UNLOCKED;
		}
	} else {
		error = ntfs_ntlookupfile(ntmp, dvp, cnp, vpp);
		if (error) {
			/* An absent last name to create or rename to: the operation itself
			 * refuses (no name is ever added), a read-only mount with 30. */
			if (error == ENOENT && (nameiop == CREATE || nameiop == RENAME) && islast) {
				if (dvp->v_mount->mnt_flag & MNT_RDONLY)
					return EROFS;
				cnp->flags |= SAVE_NAME;
				if (!(cnp->flags & LOCK_PARENT)) {
					VOP_UNLOCK(dvp, 0);
					cnp->flags |= PARENT_UNLOCKED;
				}
				// Tells the name lookup that the absent name is acceptable, so the calling
				// operation goes on to give its own answer.
				return EJUSTRETURN;
			}
			return error;
		}
		if (!(cnp->flags & LOCK_PARENT) || !islast) {
			// If the entry names the directory itself, dvp is also the result and must stay
			// locked.
			if (*vpp != dvp) {
				VOP_UNLOCK(dvp, 0);
				cnp->flags |= PARENT_UNLOCKED;
			}
		}
	}
	// Only names that were found get here; each failure has returned earlier, so no absent name is
	// entered.
	if (cnp->flags & MAKE_ENTRY)
		cache_enter(dvp, *vpp, cnp);
	return error;
}

// Lists fixed-size records, so an offset divided by 264 is a position in the listing: made-up
// entries first, then index entries. Only whole records are moved, which keeps the offset a
// multiple of 264 for the next call.
int
ntfs_readdir(void *v)
{
	auto *ap = static_cast<struct vop_readdir_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct fnode *fp = VTOF(vp);
	struct ntnode *ip = FTONT(fp);
	struct ntfsmount *ntmp = ip->i_mp;
	struct uio *uio = ap->a_uio;
	constexpr off_t RECLEN = sizeof(struct ntfs_dirent);
	if (uio->uio_offset < 0 || uio->uio_offset % RECLEN != 0)
		return EINVAL;
	off_t off = uio->uio_offset;
	// Whole records are copied out, including bytes after the name, so the memory starts zeroed to
	// keep old heap contents from reaching the caller.
	auto *cde = static_cast<struct ntfs_dirent *>(malloc(sizeof(struct ntfs_dirent), M_TEMP, M_WAITOK | M_ZEROED));
	// Number of made-up entries: the root gets only "..", other directories get "." and "..".
	int faked = ip->i_number == NTFS_ROOTINO ? 1 : 2;
	int error = 0;
	int given = 0;
	bool eof = false;
	if (ip->i_number != NTFS_ROOTINO && uio->uio_offset < RECLEN && uio->uio_resid >= RECLEN) {
		cde->d_fileno = ip->i_number;
		cde->d_reclen = uint16_t(RECLEN);
		cde->d_type = NTFS_DT_DIR;
		cde->d_namlen = 1;
		memcpy(cde->d_name, ".", 2);
		error = uiomove(cde, RECLEN, uio);
		given++;
	}
	// uiomove has advanced the offset, so on a fresh listing outside the root it is now 264, below
	// 528, and ".." follows.
	if (error == 0 && uio->uio_offset < faked * RECLEN && uio->uio_resid >= RECLEN) {
		cde->d_fileno = NTFS_ROOTINO;
		cde->d_reclen = uint16_t(RECLEN);
		cde->d_type = NTFS_DT_DIR;
		cde->d_namlen = 2;
		memcpy(cde->d_name, "..", 3);
		error = uiomove(cde, RECLEN, uio);
		given++;
	}
	if (error == 0 && uio->uio_offset >= faked * RECLEN) {
		// Skips the made-up entries: outside the root, offset 792 is record 3, less 2 gives index
		// entry 1, the second.
		uint32_t num = uint32_t(uio->uio_offset / RECLEN - faked);
		while (uio->uio_resid >= RECLEN) {
			const uint8_t *ie;
			error = ntfs_ntreaddir(ntmp, fp, num, &ie);
			if (error)
				break;
			if (ie == nullptr) {
				// Set only when the index has no further entry; a buffer that fills exactly at the
				// last one leaves it false, and the next call reports the end.
				eof = true;
				break;
			}
			/* One shown name per call keeps the node buffer's contents valid. */
			size_t nl = ie[NTFS_IE_NAMELEN];
			size_t out = 0;
			// Converts 16-bit characters to UTF-8. The room passed stops at 255, leaving the last
			// byte of d_name for the terminating zero.
			for (size_t i = 0; i < nl; i++) {
				size_t n = ntfs_utf8_wput(cde->d_name + out, 255 - out,
				    ntfs_le16(ie + NTFS_IE_NAME + 2 * i));
				out += n;
			}
			cde->d_name[out] = 0;
			cde->d_namlen = uint8_t(out);
			cde->d_fileno = ntfs_le32(ie + NTFS_IE_INO);
			cde->d_type = (ntfs_le32(ie + NTFS_IE_FFLAGS) & NTFS_FFLAG_DIR) ? NTFS_DT_DIR :
			    NTFS_DT_REG;
			cde->d_reclen = uint16_t(RECLEN);
			error = uiomove(cde, RECLEN, uio);
			if (error)
				break;
			given++;
			num++;
		}
	}
	if (error == 0 && ap->a_ncookies != nullptr) {
		if (uio->uio_iovcnt != 1)
			panic("ntfs_readdir: unexpected uio from NFS server");
		// The array passes to the caller, who must free it. At least one element is allocated even
		// when no record was given.
		auto *cookies = static_cast<off_t *>(malloc(sizeof(off_t) * size_t(given ? given : 1),
		    M_TEMP, M_WAITOK));
		off_t o = off;
		for (int i = 0; i < given; i++) {
			// Each cookie is the offset just after its record, where a listing resumes: three
			// records from offset 0 give 264, 528 and 792.
			o += RECLEN;
			cookies[i] = off_t(uint32_t(o));
		}
		*ap->a_ncookies = given;
		*ap->a_cookies = cookies;
	}
	if (ap->a_eofflag != nullptr)
		*ap->a_eofflag = eof;
	free(cde, M_TEMP);
	return error;
}

namespace {

// Operations that would add, remove or rename names, or change attributes or size, are answered by
// genfs_eopnotsupp. The null pair ends the table.
const struct vnodeop_entry ntfs_vnodeop_entries[] = {
	{&vop_default_desc, ntfs_bypass},
	{&vop_lookup_desc, ntfs_lookup},
	{&vop_create_desc, genfs_eopnotsupp},
	{&vop_mknod_desc, genfs_eopnotsupp},
	{&vop_open_desc, ntfs_open},
	{&vop_close_desc, ntfs_close},
	{&vop_access_desc, ntfs_access},
	{&vop_getattr_desc, ntfs_getattr},
	{&vop_setattr_desc, genfs_eopnotsupp},
	{&vop_read_desc, ntfs_read},
	{&vop_write_desc, ntfs_write},
	{&vop_lease_desc, genfs_lease_check},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_poll_desc, genfs_poll},
	{&vop_kqfilter_desc, genfs_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, genfs_fsync},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, genfs_eopnotsupp},
	{&vop_link_desc, genfs_eopnotsupp},
	{&vop_rename_desc, genfs_eopnotsupp},
	{&vop_mkdir_desc, genfs_eopnotsupp},
	{&vop_rmdir_desc, genfs_eopnotsupp},
	{&vop_symlink_desc, genfs_eopnotsupp},
	{&vop_readdir_desc, ntfs_readdir},
	{&vop_readlink_desc, genfs_eopnotsupp},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, ntfs_inactive},
	{&vop_reclaim_desc, ntfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, ntfs_bmap},
	{&vop_strategy_desc, ntfs_strategy},
	{&vop_print_desc, ntfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, ntfs_pathconf},
	{&vop_advlock_desc, ntfs_advlock},
	{&vop_blkatoff_desc, genfs_eopnotsupp},
	{&vop_valloc_desc, genfs_eopnotsupp},
	{&vop_reallocblks_desc, genfs_eopnotsupp},
	{&vop_vfree_desc, genfs_eopnotsupp},
	{&vop_truncate_desc, genfs_eopnotsupp},
	{&vop_update_desc, genfs_nullop},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_getpages_desc, genfs_compat_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

// Ties the table to ntfs_vnodeop_p, through which the finished vector is reached.
const struct vnodeop_opv_desc ntfs_vnodeop_opv_desc = {&ntfs_vnodeop_p, ntfs_vnodeop_entries};

} // namespace

const struct vnodeop_opv_desc *const ntfs_vnodeopv_descs[] = {
	&ntfs_vnodeop_opv_desc,
	nullptr,
};

KERNEL_END
