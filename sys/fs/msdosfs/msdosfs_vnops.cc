/*
 * The FAT vnode operations: attributes, file I/O through the page cache, the namespace
 * operations over the directory layer, the listing, and the type's one vector.
 */
#include "fs/msdosfs/denode.h"

#include "fs/msdosfs/direntry.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/lockf.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/signal.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_vnode.h"

// Implements the vnode operations of FAT files and directories and lists them in one vector.
// Regular file data moves through the page cache, while directories are read as device blocks
// found with pcbmap. Changes to attributes and times collect in the denode and reach the directory
// entry through msdosfs_update. The namespace operations rely on a preceding lookup, which leaves
// the slot it found in the parent's de_fndoffset and the name in the component's buffer, and they
// release the vnodes and buffers they were handed, on failure too.
KERNEL_BEGIN

vop_t *msdosfs_vnodeop_p;

namespace {

// Two flag bits. Read and write update the directory entry at once if both are set; the page flush
// in write happens if either is.
constexpr int IO_SYNC_BITS = 0x24;
// The lookup modifier bits that rename clears from the source component before it looks the name
// up again.
constexpr uint32_t MODIFIER_MASK = 0xfc;
constexpr uint8_t DT_DIR = 4, DT_REG = 8;

void
now(struct timespec *ts)
{
	struct timeval tv;
	microtime(&tv);
	ts->tv_sec = tv.tv_sec;
	// Microseconds to nanoseconds: 5 becomes 5000.
	ts->tv_nsec = tv.tv_usec * 1000;
}

void
note(struct vnode *vp, long hint)
{
	// The list is null while nobody watches the vnode.
	if (vp->v_klist != nullptr)
		knote(vp->v_klist, hint);
}

// Gives msdosfs_detimes one moment for access, modification and change, so times touched together
// agree.
void
settimes_now(struct denode *dep)
{
	struct timespec ts;
	now(&ts);
	msdosfs_detimes(dep, &ts, &ts, &ts);
}

bool
rdonly(const struct vnode *vp)
{
	return (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
}

// The root goes by two numbers: MSDOSFS_ROOT, and on FAT32 also the real cluster in fm_rootdir.
// Code that compares start clusters has to accept both.
bool
is_root_dir(const struct denode *dep)
{
	return dep->de_StartCluster == MSDOSFS_ROOT ||
	    (FAT32(dep->de_fmp) && dep->de_StartCluster == dep->de_fmp->fm_rootdir);
}

/* The path buffer the lookup kept for this operation, unless the caller keeps it. */
void
free_pnbuf(struct name_component *cnp)
{
	if ((cnp->flags & (HAS_BUFFER | SAVE_START)) == HAS_BUFFER) {
		// With the flag cleared, a second call does nothing instead of returning the buffer twice.
		cnp->flags &= ~HAS_BUFFER;
		pool_cache_put(&pnbuf_cache, cnp->path_buf);
	}
}

void
abort_component(struct vnode *dvp, struct name_component *cnp)
{
	// The abort gives the buffer back itself, so just the flag is left to clear.
	VOP_ABORTOP(dvp, cnp);
	if ((cnp->flags & (HAS_BUFFER | SAVE_START)) == HAS_BUFFER)
		cnp->flags &= ~HAS_BUFFER;
}

uint32_t
entries_per_sector(const struct msdosfs_mnt *fmp)
{
	// A directory entry takes 32 bytes, so a 512-byte sector holds 16.
	return fmp->fm_bps / 32u;
}

/* A directory's number from its start cluster, as both getattr and listings give it. */
uint32_t
dir_fileno(const struct msdosfs_mnt *fmp, uint32_t cn)
{
	// The fixed root of FAT12 and FAT16 lies outside the clusters and gets the number 1. Others
	// use their first sector times the entries per sector: sector 100 with 16 entries gives 1600.
	if (cn == MSDOSFS_ROOT) {
		if (!FAT32(fmp))
			return 1;
		cn = fmp->fm_rootdir;
	}
	return (uint32_t)cntobn(fmp, cn) * entries_per_sector(fmp);
}

} // namespace

// FAT has no entry type for device nodes. The path buffer and the locked parent still have to be
// released, as on any failed create.
int
msdosfs_mknod(void *v)
{
	auto *ap = static_cast<struct vop_mknod_args *>(v);
	free_pnbuf(ap->a_cnp);
	vput(ap->a_dvp);
	return EINVAL;
}

int
msdosfs_open(void *)
{
	return 0;
}

int
msdosfs_close(void *v)
{
	auto *ap = static_cast<struct vop_close_args *>(v);
	struct vnode *vp = ap->a_vp;
	// Pending times are settled here while others still hold the vnode; nothing is done on the
	// last reference.
	if (vp->v_usecount > 1)
		settimes_now(VTODE(vp));
	return 0;
}

// FAT stores no owner or mode, so both are made up: the read-only attribute gives 0555, otherwise
// 0777, cut by the mount's mask. A read-only file under mask 0750 gets 0550. Owner and group are
// those of the mount.
int
msdosfs_access(void *v)
{
	auto *ap = static_cast<struct vop_access_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct denode *dep = VTODE(vp);
	struct msdosfs_mnt *fmp = dep->de_fmp;
	if ((ap->a_mode & VWRITE) && rdonly(vp) &&
	    (vp->v_type == VREG || vp->v_type == VDIR || vp->v_type == VLNK))
		return EROFS;
	mode_t mode = (dep->de_Attributes & ATTR_READONLY) ? 0555 : 0777;
	mode &= vp->v_type == VDIR ? fmp->fm_dirmask : fmp->fm_mask;
	return vaccess(vp->v_type, mode, fmp->fm_uid, fmp->fm_gid, (mode_t)ap->a_mode, ap->a_cred);
}

int
msdosfs_getattr(void *v)
{
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct denode *dep = VTODE(vp);
	struct msdosfs_mnt *fmp = dep->de_fmp;
	struct vattr *vap = ap->a_vap;

	// Turns pending touches into DOS times first, so that the caller sees them.
	settimes_now(dep);
	vap->va_fsid = (int32_t)dep->de_dev;
	uint32_t fileid;
	// A directory is numbered by its own start cluster, a file by the place of its entry. For an
	// entry at offset 96 of a cluster that begins at sector 200, with 16 entries per sector, that
	// is 200 * 16 + 3 = 3203.
	if (de_isdir(dep))
		fileid = dir_fileno(fmp, dep->de_StartCluster);
	else if (dep->de_dirclust == MSDOSFS_ROOT)
		fileid = fmp->fm_rootdir * entries_per_sector(fmp) + dep->de_diroffset / 32;
	else
		fileid = (uint32_t)cntobn(fmp, dep->de_dirclust) * entries_per_sector(fmp) +
		    dep->de_diroffset / 32;
	vap->va_fileid = (int32_t)fileid;
	mode_t mode = (dep->de_Attributes & ATTR_READONLY) ? 0555 : 0777;
	vap->va_mode = mode & (vp->v_type == VDIR ? fmp->fm_dirmask : fmp->fm_mask);
	vap->va_uid = fmp->fm_uid;
	vap->va_gid = fmp->fm_gid;
	// A file has one directory entry, as msdosfs_link refuses to make more.
	vap->va_nlink = 1;
	vap->va_rdev = 0;
	vap->va_size = vp->v_size;
	struct timespec ts;
	dos2unixtime(dep->de_MDate, dep->de_MTime, 0, fmp->fm_gmtoff, &ts);
	vap->va_mtime = {(int32_t)ts.tv_sec, (int32_t)ts.tv_nsec};
	// The access date and creation time are used on mounts with long names; elsewhere the
	// modification time stands in for both. The access field has no time of day, hence the 0.
	if (fmp->fm_flags & MSDOSFS_LONG_NAMES) {
		dos2unixtime(dep->de_ADate, 0, 0, fmp->fm_gmtoff, &ts);
		vap->va_atime = {(int32_t)ts.tv_sec, (int32_t)ts.tv_nsec};
		dos2unixtime(dep->de_CDate, dep->de_CTime, dep->de_CHun, fmp->fm_gmtoff, &ts);
		vap->va_ctime = {(int32_t)ts.tv_sec, (int32_t)ts.tv_nsec};
	} else {
		vap->va_atime = vap->va_mtime;
		vap->va_ctime = vap->va_mtime;
	}
	// The two flags have opposite senses: ATTR_ARCHIVE marks a file that still has to be archived,
	// SF_ARCHIVED one that has been.
	vap->va_flags = (dep->de_Attributes & ATTR_ARCHIVE) ? 0 : SF_ARCHIVED;
	vap->va_gen = 0;
	vap->va_blocksize = (int32_t)fmp->fm_bpcluster;
	// Rounds up to whole clusters: 5000 bytes in 4096-byte clusters take 8192.
	vap->va_bytes = (vp->v_size + fmp->fm_crbomask) & ~(uint64_t)fmp->fm_crbomask;
	vap->va_type = vp->v_type;
	return 0;
}

// Works through the requested fields in order, where VNOVAL marks a field the caller leaves alone.
// Changes collect in the denode, and one deupdat at the end writes the entry for all of them.
int
msdosfs_setattr(void *v)
{
	auto *ap = static_cast<struct vop_setattr_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct denode *dep = VTODE(vp);
	struct msdosfs_mnt *fmp = dep->de_fmp;
	struct vattr *vap = ap->a_vap;
	struct ucred *cred = ap->a_cred;
	// The same marker as an unsigned 32-bit value, for fields such as va_mode and va_uid.
	constexpr uint32_t NOVAL = (uint32_t)VNOVAL;
	int error;
	bool changed = false;

	/* 1. */
	if (vap->va_type != VNON || vap->va_nlink != NOVAL || vap->va_fsid != VNOVAL ||
	    vap->va_fileid != VNOVAL || vap->va_blocksize != VNOVAL || vap->va_rdev != NOVAL ||
	    vap->va_bytes != (uint64_t)VNOVAL || vap->va_gen != NOVAL ||
	    (vap->va_uid != NOVAL && vap->va_uid != fmp->fm_uid) ||
	    (vap->va_gid != NOVAL && vap->va_gid != fmp->fm_gid))
		return EINVAL;
	/* 2. FAT directories have no place for what could be set. */
	if (vp->v_type == VDIR)
		return 0;
	bool owner = cred != nullptr && cred->cr_uid == fmp->fm_uid;
	/* 3. */
	if (vap->va_size != (uint64_t)VNOVAL) {
		if (rdonly(vp))
			return EROFS;
		error = detrunc(dep, (uint32_t)vap->va_size, 0, cred, ap->a_p);
		if (error)
			return error;
		changed = true;
	}
	/* 4. */
	if (vap->va_atime.tv_sec != VNOVAL || vap->va_mtime.tv_sec != VNOVAL) {
		if (rdonly(vp))
			return EROFS;
		// Times may be set by the owner or the superuser. With VA_UTIMES_NULL, which asks for the
		// current time, write access is enough. The error returned is that of the last check made.
		if (!owner && (error = suser(cred, nullptr)) != 0 &&
		    ((vap->va_vaflags & VA_UTIMES_NULL) == 0 ||
		    (error = VOP_ACCESS(vp, VWRITE, cred, ap->a_p)) != 0))
			return error;
		if ((fmp->fm_flags & MSDOSFS_NO_LONG_NAMES) == 0 && vap->va_atime.tv_sec != VNOVAL) {
			struct timespec ts = {vap->va_atime.tv_sec, vap->va_atime.tv_nsec};
			// The entry stores a bare date for the last access, so no place is given for the time.
			unix2dostime(&ts, fmp->fm_gmtoff, &dep->de_ADate, nullptr, nullptr);
		}
		if (vap->va_mtime.tv_sec != VNOVAL) {
			struct timespec ts = {vap->va_mtime.tv_sec, vap->va_mtime.tv_nsec};
			unix2dostime(&ts, fmp->fm_gmtoff, &dep->de_MDate, &dep->de_MTime, nullptr);
		}
		dep->de_Attributes |= ATTR_ARCHIVE;
		// Marks the entry as changed; msdosfs_update writes nothing without this flag.
		dep->de_flag |= DE_DIRTY;
		changed = true;
	}
	/* 5. Only the owner-write bit has a place: the read-only attribute. */
	if (vap->va_mode != NOVAL) {
		if (rdonly(vp))
			return EROFS;
		if (!owner && (error = suser(cred, nullptr)) != 0)
			return error;
		// 0644 clears the read-only attribute and 0444 sets it. The other mode bits are dropped
		// without an error.
		if (vap->va_mode & 0200)
			dep->de_Attributes &= ~ATTR_READONLY;
		else
			dep->de_Attributes |= ATTR_READONLY;
		dep->de_flag |= DE_DIRTY;
		changed = true;
	}
	/* 6. */
	if (vap->va_flags != NOVAL) {
		if (rdonly(vp))
			return EROFS;
		if (!owner && (error = suser(cred, nullptr)) != 0)
			return error;
		// Opposite senses again, matching what msdosfs_getattr reports.
		if (vap->va_flags & SF_ARCHIVED)
			dep->de_Attributes &= ~ATTR_ARCHIVE;
		else
			dep->de_Attributes |= ATTR_ARCHIVE;
		dep->de_flag |= DE_DIRTY;
		changed = true;
	}
	/* 7. */
	if (!changed)
		return 0;
	note(vp, VNOTE_ATTRIB);
	return deupdat(dep, 1);
}

// Regular files are copied out of page cache windows, directories out of device buffers one
// cluster at a time. Reading at or past the end returns no bytes and no error.
int
msdosfs_read(void *v)
{
	auto *ap = static_cast<struct vop_read_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct denode *dep = VTODE(vp);
	struct msdosfs_mnt *fmp = dep->de_fmp;
	int error = 0;

	/* 1. */
	if (uio->uio_resid == 0)
		return 0;
	if (uio->uio_offset < 0)
		return EINVAL;
	if ((uint64_t)uio->uio_offset >= dep->de_FileSize)
		return 0;

	if (vp->v_type == VREG) {
		/* 2. */
		while (uio->uio_resid > 0) {
			// Wraps around if the offset has passed the end, but the test after it leaves the loop
			// before the value is used.
			uint64_t left = dep->de_FileSize - (uint64_t)uio->uio_offset;
			if ((uint64_t)uio->uio_offset >= dep->de_FileSize)
				break;
			vsize_t len = left < uio->uio_resid ? (vsize_t)left : uio->uio_resid;
			// May shorten len to what fits in one window; the loop then maps the next piece.
			void *win = ubc_alloc(&vp->v_uobj, (uint64_t)uio->uio_offset, &len, UBC_RD);
			error = uiomove(win, len, uio);
			ubc_release(win, 0);
			if (error)
				break;
		}
		dep->de_flag |= DE_TOUCH_ATIME;
	} else {
		/* 3. A directory read as a file: its raw entries. */
		int64_t n;
		do {
			uint64_t off = (uint64_t)uio->uio_offset;
			if (off >= dep->de_FileSize)
				break;
			uint32_t lbn = (uint32_t)(off >> fmp->fm_cnshift);
			// With 4096-byte clusters, offset 5000 is cluster 1, byte 904, so at most 3192 bytes
			// come from this block.
			int64_t on = (int64_t)(off & fmp->fm_crbomask);
			n = (int64_t)fmp->fm_bpcluster - on;
			if (n > (int64_t)uio->uio_resid)
				n = uio->uio_resid;
			if (n > (int64_t)(dep->de_FileSize - off))
				n = (int64_t)(dep->de_FileSize - off);
			daddr_t bn;
			int blsize;
			error = pcbmap(dep, lbn, &bn, nullptr, &blsize);
			if (error)
				return error;
			struct buf *bp;
			error = bread(fmp->fm_devvp, bn, blsize, NOCRED, &bp);
			if (error) {
				// The buffer has to be released even when the read failed.
				brelse(bp);
				return error;
			}
			// After a short read, takes no more than really arrived. If that leaves nothing, n is
			// 0 and ends the loop.
			if (n > (int64_t)blsize - (int64_t)bp->b_resid - on)
				n = (int64_t)blsize - (int64_t)bp->b_resid - on;
			if (n < 0)
				n = 0;
			error = uiomove(bp->b_data + on, (size_t)n, uio);
			brelse(bp);
		} while (error == 0 && uio->uio_resid > 0 && n != 0);
	}
	/* 4. */
	if (error)
		return error;
	if ((ap->a_ioflag & IO_SYNC_BITS) == IO_SYNC_BITS)
		return deupdat(dep, 1);
	return 0;
}

// Allocates the clusters and sets the new size first, then copies through the page cache. An error
// after that truncates the file to osize and restores the caller's uio, so a failed write reports
// nothing transferred.
int
msdosfs_write(void *v)
{
	auto *ap = static_cast<struct vop_write_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	int ioflag = ap->a_ioflag;
	struct denode *dep = VTODE(vp);
	struct msdosfs_mnt *fmp = dep->de_fmp;
	int error;

	/* 1. */
	if (vp->v_type == VDIR)
		return EISDIR;
	if (vp->v_type != VREG)
		panic("msdosfs_write(): bad file type");
	/* 2. */
	if (ioflag & IO_APPEND)
		uio->uio_offset = dep->de_FileSize;
	if (uio->uio_offset < 0)
		return EINVAL;
	if (uio->uio_resid == 0)
		return 0;
	// Summed in 64 bits because the size field of a FAT entry has 32: a file ends at 0xffffffff
	// bytes at the latest.
	uint64_t end = (uint64_t)uio->uio_offset + uio->uio_resid;
	if (end > 0xffffffffu)
		return EFBIG;
	struct proc *p = uio->uio_procp;
	if (p != nullptr && p->p_limit != nullptr &&
	    (int64_t)end > p->p_limit->pl_rlimit[RLIMIT_FSIZE].rlim_cur) {
		psignal(p, SIGXFSZ);
		return EFBIG;
	}
	/* 3. */
	if ((uint64_t)uio->uio_offset > dep->de_FileSize) {
		// Fills the gap between the old end and the start of the write, so the file has no hole,
		// which a FAT chain cannot express.
		error = deextend(dep, (uint32_t)uio->uio_offset, ap->a_cred);
		if (error)
			return error;
	}

	/* 4. */
	uint32_t resid = uio->uio_resid;
	// Taken after the gap was filled: this is the size that errexit goes back to.
	uint32_t osize = dep->de_FileSize;
	uint32_t unfit = 0;
	bool async = (vp->v_mount->mnt_flag & MNT_ASYNC) != 0;
	bool extended = false;
	error = 0;
	if (end > osize) {
		// Cluster counts, rounded up. With 4096-byte clusters, growing from 5000 to 13000 bytes
		// goes from 2 to 4, so two are allocated.
		uint32_t have = (uint32_t)(((uint64_t)osize + fmp->fm_crbomask) >> fmp->fm_cnshift);
		uint32_t need = (uint32_t)((end + fmp->fm_crbomask) >> fmp->fm_cnshift);
		if (need > have) {
			error = extendfile(dep, need - have, nullptr, nullptr, 0);
			// When the disk fills up and IO_UNIT does not demand all or nothing, the request
			// shrinks to the clusters obtained. If three of 4096 bytes exist and end is 13000, got
			// is 12288 and unfit is 712.
			if (error == ENOSPC && (ioflag & IO_UNIT) == 0) {
				/* What was allocated is written; the rest of the request stays. */
				uint64_t got = dep->de_StartCluster == 0 ||
				    dep->de_fc[FC_LASTFC].fc_frcn == FCE_EMPTY ? 0 :
				    ((uint64_t)dep->de_fc[FC_LASTFC].fc_frcn + 1) << fmp->fm_cnshift;
				if (got > (uint64_t)uio->uio_offset) {
					unfit = (uint32_t)(end - got);
					uio->uio_resid -= unfit;
					end = got;
					error = 0;
				}
			}
			if (error)
				goto errexit;
		}
		// Both sizes change before the copy, because the page cache has to accept pages beyond the
		// old end.
		dep->de_FileSize = (uint32_t)end;
		uvm_vnp_setsize(vp, end);
		extended = true;
	}

	/* 5. */
	{
		off_t lastoff = uio->uio_offset;
		vsize_t lastlen = 0;
		while (uio->uio_resid > 0) {
			off_t oldoff = uio->uio_offset;
			vsize_t len = uio->uio_resid;
			void *win = ubc_alloc(&vp->v_uobj, (uint64_t)oldoff, &len, UBC_WR);
			error = uiomove(win, len, uio);
			ubc_release(win, 0);
			lastoff = oldoff;
			lastlen = len;
			if (error)
				break;
			// Starts writing out each 64 KB piece once the copy has passed it, so a long write
			// does not pile up dirty pages. Going from 60000 to 70000 flushes 0 to 65536. An async
			// mount leaves this out.
			if (!async && (oldoff >> 16) != (uio->uio_offset >> 16)) {
				error = VOP_PUTPAGES(vp, (oldoff >> 16) << 16,
				    (uio->uio_offset >> 16) << 16, PGO_CLEANIT);
				if (error)
					break;
			}
		}
		if (error == 0 && (ioflag & IO_SYNC_BITS)) {
			off_t lo = lastoff & ~(off_t)(PAGE_SIZE - 1);
			off_t hi = (lastoff + (off_t)lastlen + PAGE_SIZE - 1) & ~(off_t)(PAGE_SIZE - 1);
			error = VOP_PUTPAGES(vp, lo, hi, PGO_CLEANIT | PGO_SYNCIO);
		}
	}
	dep->de_flag |= DE_TOUCH_MTIME;

	/* 6. */
	if (resid > uio->uio_resid + unfit)
		note(vp, VNOTE_WRITE | (extended ? VNOTE_EXTEND : 0));

errexit:
	/* 7. */
	if (error) {
		(void)detrunc(dep, osize, ioflag & IO_SYNC_BITS, NOCRED, nullptr);
		// Takes back what was moved: of 10000 bytes with 712 unfit and 4288 left, 5000 were
		// copied.
		uio->uio_offset -= resid - unfit - uio->uio_resid;
		uio->uio_resid = resid;
	} else {
		// Puts the part that found no room back into the count, so the caller sees a short write.
		uio->uio_resid += unfit;
		if ((ioflag & IO_SYNC_BITS) == IO_SYNC_BITS)
			error = deupdat(dep, 1);
	}
	// The page cache and the denode must agree on the size however the write ended.
	KASSERT(vp->v_size == dep->de_FileSize);
	return error;
}

// Settles pending times, then writes the entry if anything has changed. A missing access or modify
// time means now. On a read-only mount it does nothing.
int
msdosfs_update(void *v)
{
	auto *ap = static_cast<struct vop_update_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct denode *dep = VTODE(vp);

	if (rdonly(vp))
		return 0;
	struct timespec ts;
	now(&ts);
	msdosfs_detimes(dep, ap->a_access ? ap->a_access : &ts, ap->a_modify ? ap->a_modify : &ts,
	    &ts);
	if ((dep->de_flag & DE_DIRTY) == 0)
		return 0;
	dep->de_flag &= ~DE_DIRTY;
	/* A directory's own entry is never rewritten; a removed node has none. */
	if (de_isdir(dep) || dep->de_refcnt <= 0)
		return 0;
	struct buf *bp;
	struct direntry *dirp;
	int error = readde(dep, &bp, &dirp);
	if (error)
		return error;
	msdosfs_de_externalize(dep, dirp);
	// Either of the two low flag bits makes the caller wait for the disk; otherwise the write is
	// delayed.
	if (ap->a_flags & 0x3)
		return bwrite(bp);
	bdwrite(bp);
	return 0;
}

int
msdosfs_bmap(void *v)
{
	auto *ap = static_cast<struct vop_bmap_args *>(v);
	struct denode *dep = VTODE(ap->a_vp);
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = dep->de_devvp;
	if (ap->a_bnp == nullptr)
		return 0;
	// Reports no further contiguous blocks, so callers transfer one at a time.
	if (ap->a_runp != nullptr)
		*ap->a_runp = 0;
	// Block numbers here are cluster indexes within the file, which pcbmap takes as 32 bits.
	if (ap->a_bn < 0 || ap->a_bn > 0xffffffffll)
		return EFBIG;
	return pcbmap(dep, (uint32_t)ap->a_bn, ap->a_bnp, nullptr, nullptr);
}

// Translates a file's logical cluster to a device block and passes the buffer on to the device. A
// buffer whose two block numbers are equal counts as not yet translated.
int
msdosfs_strategy(void *v)
{
	auto *ap = static_cast<struct vop_strategy_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct buf *bp = ap->a_bp;
	struct denode *dep = VTODE(vp);
	int error = 0;

	if (vp->v_type == VBLK || vp->v_type == VCHR)
		panic("msdosfs_strategy: spec");
	/* Logical blocks of a file are clusters: the mount's block shift is the cluster's. */
	if (bp->b_blkno == bp->b_lblkno) {
		if (bp->b_lblkno < 0 || bp->b_lblkno > 0xffffffffll)
			error = EFBIG;
		else
			error = pcbmap(dep, (uint32_t)bp->b_lblkno, &bp->b_blkno, nullptr, nullptr);
		if (error)
			bp->b_blkno = -1;
		// There is no disk block behind this buffer, or the mapping failed. It is filled with
		// zeros and completed here, as the device could do nothing with block -1.
		if (bp->b_blkno == -1) {
			memset(bp->b_data, 0, (size_t)bp->b_bcount);
			bp->b_resid = 0;
		}
	}
	if (bp->b_blkno == -1) {
		biodone(bp);
		return error;
	}
	return VOP_STRATEGY(dep->de_devvp, bp);
}

int
msdosfs_print(void *v)
{
	auto *ap = static_cast<struct vop_print_args *>(v);
	struct denode *dep = VTODE(ap->a_vp);
	printf("tag VT_MSDOSFS, startcluster %ld, dircluster %ld, diroffset %ld ",
	    (long)dep->de_StartCluster, (long)dep->de_dirclust, (long)dep->de_diroffset);
	printf(" dev %d, %d ", (int)major(dep->de_dev), (int)minor(dep->de_dev));
	lockmgr_printinfo(ap->a_vp->v_vnlock);
	printf("\n");
	return 0;
}

int
msdosfs_advlock(void *v)
{
	auto *ap = static_cast<struct vop_advlock_args *>(v);
	struct denode *dep = VTODE(ap->a_vp);
	// The file size is passed along for locks that are given relative to the end.
	return lf_advlock(ap, reinterpret_cast<void **>(&dep->de_lockf), dep->de_FileSize);
}

int
msdosfs_pathconf(void *v)
{
	auto *ap = static_cast<struct vop_pathconf_args *>(v);
	switch (ap->a_name) {
	case 1: *ap->a_retval = 1; return 0;
	// Depends on the names in use: a short name has at most 8 characters, a dot and 3 more, which
	// makes 12.
	case 4:
		*ap->a_retval = (VTODE(ap->a_vp)->de_fmp->fm_flags & MSDOSFS_LONG_NAMES) ? 255 : 12;
		return 0;
	case 5: *ap->a_retval = 1024; return 0;
	case 7: *ap->a_retval = 1; return 0;
	case 8: *ap->a_retval = 0; return 0;
	case 10: *ap->a_retval = 1; return 0;
	case 11: *ap->a_retval = 32; return 0;
	default: return EINVAL;
	}
}

// A FAT entry holds the start cluster and size itself, so two names cannot share one file. The
// path buffer and the parent are released as on any failure.
int
msdosfs_link(void *v)
{
	auto *ap = static_cast<struct vop_link_args *>(v);
	VOP_ABORTOP(ap->a_dvp, ap->a_cnp);
	vput(ap->a_dvp);
	return EOPNOTSUPP;
}

int
msdosfs_symlink(void *v)
{
	auto *ap = static_cast<struct vop_symlink_args *>(v);
	VOP_ABORTOP(ap->a_dvp, ap->a_cnp);
	vput(ap->a_dvp);
	return EOPNOTSUPP;
}

int
msdosfs_readlink(void *)
{
	return EINVAL;
}

int
msdosfs_reallocblks(void *)
{
	return ENOSPC;
}

/* ---- namespace operations ---- */

int
msdosfs_create(void *v)
{
	// Fills a temporary denode on the stack and lets createde write the entry and produce the real
	// one. The parent and the path buffer are released on success and failure alike.
	auto *ap = static_cast<struct vop_create_args *>(v);
	struct vnode *dvp = ap->a_dvp;
	struct name_component *cnp = ap->a_cnp;
	struct denode *pdep = VTODE(dvp);
	struct denode ndirent;
	struct denode *dep;
	int error;

	/* 1. */
	if (pdep->de_StartCluster == MSDOSFS_ROOT && pdep->de_fndoffset >= pdep->de_FileSize) {
		// The fixed root directory cannot grow. A slot offset at or past its end means the lookup
		// found no room.
		error = ENOSPC;
		goto bad;
	}
	/* 2. */
	if ((cnp->flags & HAS_BUFFER) == 0)
		panic("msdosfs_create: no name");
	/* 3. */
	memset(&ndirent, 0, sizeof ndirent);
	// Derives a short name that is not yet taken in this directory.
	error = uniqdosname(pdep, cnp, ndirent.de_Name);
	if (error)
		goto bad;
	// Only the owner-write bit of the mode has a place on disk. A new file also starts out as not
	// archived.
	ndirent.de_Attributes = (ap->a_vap->va_mode & 0200) ? ATTR_ARCHIVE
	    : ATTR_ARCHIVE | ATTR_READONLY;
	// An empty file owns no cluster; the first write allocates one.
	ndirent.de_StartCluster = 0;
	ndirent.de_FileSize = 0;
	ndirent.de_dev = pdep->de_dev;
	ndirent.de_devvp = pdep->de_devvp;
	ndirent.de_fmp = pdep->de_fmp;
	// The touch flags have to be set before settimes_now, which turns them into DOS times.
	ndirent.de_flag = DE_TOUCH_ATIME | DE_TOUCH_CTIME | DE_TOUCH_MTIME;
	settimes_now(&ndirent);
	/* 4. */
	error = createde(&ndirent, pdep, &dep, cnp);
	if (error)
		goto bad;
	/* Names differ only in case here: a miss cached under another spelling is stale. */
	cache_purge1(dvp, nullptr, PURGE_CHILDREN);
	free_pnbuf(cnp);
	note(dvp, VNOTE_WRITE);
	vput(dvp);
	*ap->a_vpp = DETOV(dep);
	return 0;

bad:
	free_pnbuf(cnp);
	vput(dvp);
	return error;
}

int
msdosfs_remove(void *v)
{
	auto *ap = static_cast<struct vop_remove_args *>(v);
	struct vnode *vp = ap->a_vp, *dvp = ap->a_dvp;
	int error;
	// Directories go through msdosfs_rmdir, which checks that they are empty and frees their
	// clusters.
	if (vp->v_type == VDIR)
		error = EPERM;
	else
		error = removede(VTODE(dvp), VTODE(vp));
	/* Every spelling the name cache holds for the file goes with its entry. */
	if (error == 0)
		cache_purge1(vp, nullptr, PURGE_PARENTS);
	note(vp, VNOTE_DELETE);
	note(dvp, VNOTE_WRITE);
	// If both are the same vnode there are two references but one lock, so the first release must
	// leave the lock alone.
	if (dvp == vp)
		vrele(vp);
	else
		vput(vp);
	vput(dvp);
	return error;
}

// Writes the new cluster with "." and ".." before the entry that names it, so that no entry points
// to a cluster with old contents. If a later step fails the cluster is freed again.
int
msdosfs_mkdir(void *v)
{
	auto *ap = static_cast<struct vop_mkdir_args *>(v);
	struct vnode *dvp = ap->a_dvp;
	struct name_component *cnp = ap->a_cnp;
	struct denode *pdep = VTODE(dvp);
	struct msdosfs_mnt *fmp = pdep->de_fmp;
	struct denode ndirent;
	struct denode *dep;
	uint32_t newcluster = 0;
	int error;

	/* 1. */
	if (pdep->de_StartCluster == MSDOSFS_ROOT && pdep->de_fndoffset >= pdep->de_FileSize) {
		error = ENOSPC;
		goto bad2;
	}
	/* 2. */
	error = clusteralloc(fmp, 0, 1, &newcluster, nullptr);
	if (error)
		goto bad2;
	/* 3. */
	memset(&ndirent, 0, sizeof ndirent);
	ndirent.de_fmp = fmp;
	ndirent.de_flag = DE_TOUCH_ATIME | DE_TOUCH_CTIME | DE_TOUCH_MTIME;
	settimes_now(&ndirent);
	/* 4. */
	{
		static const uint8_t dot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
		static const uint8_t dotdot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
		struct buf *bp = getblk(fmp->fm_devvp, cntobn(fmp, newcluster), (int)fmp->fm_bpcluster,
		    0, 0);
		// A zero first byte in a slot marks the end of the directory, so the rest of the cluster
		// must be cleared.
		memset(bp->b_data, 0, fmp->fm_bpcluster);
		auto *ep = reinterpret_cast<struct direntry *>(bp->b_data);
		uint32_t pcl = pdep->de_StartCluster;
		// In ".." the root is written as 0, even on FAT32, where it has a real cluster.
		if (FAT32(fmp) && pcl == fmp->fm_rootdir)
			pcl = 0;
		for (int i = 0; i < 2; i++) {
			uint32_t cl = i == 0 ? newcluster : pcl;
			memcpy(ep[i].de_name, i == 0 ? dot : dotdot, 11);
			ep[i].de_attr = ATTR_DIRECTORY;
			ep[i].de_chundredth = ndirent.de_CHun;
			putushort(ep[i].de_ctime, ndirent.de_CTime);
			putushort(ep[i].de_cdate, ndirent.de_CDate);
			putushort(ep[i].de_adate, ndirent.de_ADate);
			putushort(ep[i].de_mtime, ndirent.de_MTime);
			putushort(ep[i].de_mdate, ndirent.de_MDate);
			putushort(ep[i].de_startclust, (uint16_t)cl);
			// The upper half of the cluster number has meaning on FAT32 alone.
			putushort(ep[i].de_highclust, FAT32(fmp) ? (uint16_t)(cl >> 16) : 0);
		}
		// An async mount accepts a delayed write; otherwise the block is on disk before the entry
		// is made.
		if (dvp->v_mount->mnt_flag & MNT_ASYNC) {
			bdwrite(bp);
		} else if ((error = bwrite(bp)) != 0) {
			goto bad;
		}
	}
	/* 5. */
	if ((cnp->flags & HAS_BUFFER) == 0)
		panic("msdosfs_mkdir: no name");
	error = uniqdosname(pdep, cnp, ndirent.de_Name);
	if (error)
		goto bad;
	ndirent.de_Attributes = ATTR_DIRECTORY;
	ndirent.de_StartCluster = newcluster;
	// A directory's entry carries size 0; its length follows from its cluster chain.
	ndirent.de_FileSize = 0;
	ndirent.de_dev = pdep->de_dev;
	ndirent.de_devvp = pdep->de_devvp;
	/* 6. */
	error = createde(&ndirent, pdep, &dep, cnp);
	if (error)
		goto bad;
	cache_purge1(dvp, nullptr, PURGE_CHILDREN);
	free_pnbuf(cnp);
	note(dvp, VNOTE_WRITE | VNOTE_LINK);
	vput(dvp);
	*ap->a_vpp = DETOV(dep);
	return 0;

// Reached once the cluster exists; failures before that go to bad2.
bad:
	(void)clusterfree(fmp, newcluster, nullptr);
bad2:
	free_pnbuf(cnp);
	vput(dvp);
	return error;
}

int
msdosfs_rmdir(void *v)
{
	auto *ap = static_cast<struct vop_rmdir_args *>(v);
	struct vnode *vp = ap->a_vp, *dvp = ap->a_dvp;
	struct name_component *cnp = ap->a_cnp;
	struct denode *ip = VTODE(vp), *dp = VTODE(dvp);
	int error;

	/* 1. */
	if (dp == ip) {
		vrele(dvp);
		vput(vp);
		return EINVAL;
	}
	/* 2. */
	if (!dosdirempty(ip) || (ip->de_flag & DE_RENAMING)) {
		error = ENOTEMPTY;
		goto out;
	}
	/* 3. */
	error = removede(dp, ip);
	if (error)
		goto out;
	note(dvp, VNOTE_WRITE | VNOTE_LINK);
	cache_purge1(dvp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	vput(dvp);
	// The parent is already released; null keeps the common end from doing it again.
	dvp = nullptr;
	/* 4. */
	error = detrunc(ip, 0, IOF_SYNC, cnp->cred, cnp->proc);
	cache_purge1(vp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
out:
	/* 5. */
	note(vp, VNOTE_DELETE);
	if (dvp != nullptr)
		vput(dvp);
	vput(vp);
	return error;
}

// Writes the new entry first and removes the old one after it, so the file has a name at every
// point between. The target directory and an existing target arrive locked, the source and its
// directory only referenced. Locks are dropped and names looked up again on the way, so what was
// found before must be checked anew.
int
msdosfs_rename(void *v)
{
	auto *ap = static_cast<struct vop_rename_args *>(v);
	struct vnode *tvp = ap->a_tvp, *tdvp = ap->a_tdvp, *fvp = ap->a_fvp, *fdvp = ap->a_fdvp;
	struct name_component *tcnp = ap->a_tcnp, *fcnp = ap->a_fcnp;
	struct denode *ip, *xp, *dp, *tdp;
	struct msdosfs_mnt *fmp;
	uint8_t toname[12], oldname[12];
	uint32_t from_diroffset, to_diroffset, to_count;
	bool doingdirectory = false, newparent = false;
	/* What is held at the common end: locked, or only referenced. */
	bool td_held = true, td_locked = true, tv_held = tvp != nullptr;
	bool fd_held = true, fd_locked = false, fv_locked = false;
	struct vnode *nfvp = nullptr;
	int error = 0;

	/* 1. */
	if ((tcnp->flags & HAS_BUFFER) == 0 || (fcnp->flags & HAS_BUFFER) == 0)
		panic("msdosfs_rename: no name");
	/* 2. */
	if (fvp->v_mount != tdvp->v_mount || (tvp != nullptr && fvp->v_mount != tvp->v_mount)) {
		error = EXDEV;
		goto abortit;
	}
	// Both names lead to the same vnode: nothing is done, and error is still 0.
	if (tvp == fvp)
		goto abortit;
	/* 3. */
	if ((error = vn_lock(fvp, LK_EXCLUSIVE)) != 0)
		goto abortit;
	dp = VTODE(fdvp);
	ip = VTODE(fvp);
	fmp = ip->de_fmp;
	if (de_isdir(ip)) {
		// Refuses "." and "..", a directory that is its own parent, and one already being renamed.
		if ((fcnp->name_len == 1 && fcnp->name_ptr[0] == '.') || dp == ip ||
		    ((fcnp->flags | tcnp->flags) & ISDOTDOT) || (ip->de_flag & DE_RENAMING)) {
			VOP_UNLOCK(fvp, 0);
			error = EINVAL;
			goto abortit;
		}
		// Keeps other renames and msdosfs_rmdir away from the directory while it is unlocked
		// below.
		ip->de_flag |= DE_RENAMING;
		doingdirectory = true;
	}
	/* 4. */
	note(fdvp, VNOTE_WRITE);
	tdp = VTODE(tdvp);
	xp = tvp != nullptr ? VTODE(tvp) : nullptr;
	// Saved because later lookups in the same directory overwrite these fields; step 12 puts them
	// back for createde.
	to_diroffset = tdp->de_fndoffset;
	to_count = tdp->de_fndcnt;
	/* 5. */
	error = VOP_ACCESS(fvp, VWRITE, tcnp->cred, tcnp->proc);
	VOP_UNLOCK(fvp, 0);
	newparent = dp->de_StartCluster != tdp->de_StartCluster;
	vrele(fdvp);
	fd_held = false;

	/* 6. Moving a directory rewrites its "..": it must be writable, and not an ancestor. */
	if (doingdirectory && newparent) {
		if (error)
			goto out;
		// The target is let go before the path check and found again by the relookup after it.
		if (tv_held) {
			vput(tvp);
			tv_held = false;
			xp = nullptr;
		}
		// doscheckpath takes over the lock and reference on the target directory. They count as
		// held again once relookup has succeeded.
		td_held = false;
		error = doscheckpath(ip, tdp);
		if (error)
			goto out;
		if ((tcnp->flags & SAVE_START) == 0)
			panic("msdosfs_rename: lost to startdir");
		error = relookup(tdvp, &tvp, tcnp);
		if (error)
			goto out;
		td_held = td_locked = true;
		tv_held = tvp != nullptr;
		tdp = VTODE(tdvp);
		xp = tvp != nullptr ? VTODE(tvp) : nullptr;
	}
	error = 0;

	/* 7. */
	if (xp != nullptr) {
		if (de_isdir(xp)) {
			if (!dosdirempty(xp)) {
				error = ENOTEMPTY;
				goto out;
			}
			if (!doingdirectory) {
				error = ENOTDIR;
				goto out;
			}
			cache_purge1(tdvp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
		} else if (doingdirectory) {
			error = EISDIR;
			goto out;
		}
		error = removede(tdp, xp);
		if (error)
			goto out;
		note(tdvp, VNOTE_WRITE);
		note(tvp, VNOTE_DELETE);
		cache_purge1(tvp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
		vput(tvp);
		tv_held = false;
		xp = nullptr;
	}
	/* 8. */
	error = uniqdosname(tdp, tcnp, toname);
	if (error)
		goto out;

	/* 9. The source's entry is found again under the target directory's lock order. */
	fcnp->flags &= ~MODIFIER_MASK;
	fcnp->flags |= LOCK_PARENT | LOCK_LEAF;
	if ((fcnp->flags & SAVE_START) == 0)
		panic("msdosfs_rename: lost from startdir");
	// With a single parent, fdvp and tdvp are one vnode, and the relookup would wait for a lock
	// this thread holds itself.
	if (!newparent) {
		VOP_UNLOCK(tdvp, 0);
		td_locked = false;
	}
	error = relookup(fdvp, &nfvp, fcnp);
	/* 10. */
	if (error != 0 || nfvp == nullptr) {
		// A directory cannot vanish while it is marked DE_RENAMING. A file can be removed by
		// others in the meantime, and that ends the rename without an error.
		if (doingdirectory)
			panic("rename: lost dir entry");
		if (error == ENOENT)
			error = 0;
		goto out;
	}
	fd_held = fd_locked = true;
	dp = VTODE(fdvp);
	/* 11. */
	from_diroffset = dp->de_fndoffset;
	// The old name now leads to another file, which must not be touched.
	if (VTODE(nfvp) != ip) {
		if (doingdirectory)
			panic("rename: lost dir entry");
		vput(nfvp);
		goto out;
	}
	/* 12. */
	vrele(nfvp);
	fv_locked = true;
	memcpy(oldname, ip->de_Name, 11);
	// createde takes the name from the denode, so it changes first; oldname allows the way back.
	memcpy(ip->de_Name, toname, 11);
	tdp->de_fndoffset = to_diroffset;
	tdp->de_fndcnt = to_count;
	error = createde(ip, tdp, nullptr, tcnp);
	if (error) {
		memcpy(ip->de_Name, oldname, 11);
		goto out;
	}
	cache_purge1(tdvp, nullptr, PURGE_CHILDREN);
	/* 13. */
	ip->de_refcnt++;
	dp->de_fndoffset = from_diroffset;
	error = removede(dp, ip);
	if (error) {
		/* Two entries may not share a chain: the new one goes again. */
		tdp->de_fndoffset = to_diroffset;
		(void)removede(tdp, ip);
		ip->de_refcnt = 1;
		memcpy(ip->de_Name, oldname, 11);
		/* The old entry may be marked deleted in its buffer already: it is written again. */
		struct buf *bp;
		struct direntry *ep;
		if (readde(ip, &bp, &ep) == 0) {
			msdosfs_de_externalize(ip, ep);
			(void)bwrite(bp);
		}
		goto out;
	}
	cache_purge1(fvp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	/* 14. */
	if (!doingdirectory) {
		uint32_t cl;
		error = pcbmap(tdp, to_diroffset >> fmp->fm_cnshift, nullptr, &cl, nullptr);
		if (error)
			goto out;
		ip->de_dirclust = cl;
		ip->de_diroffset = cl == MSDOSFS_ROOT ? to_diroffset : to_diroffset & fmp->fm_crbomask;
		reinsert(ip);
	}
	if (newparent) {
		VOP_UNLOCK(fdvp, 0);
		fd_locked = false;
	}
	/* 15. */
	if (doingdirectory && newparent) {
		// The ".." entry lies in the moved directory's own first cluster, as the second slot.
		uint32_t cn = ip->de_StartCluster;
		if (cn == MSDOSFS_ROOT)
			panic("msdosfs_rename: updating .. in root directory?");
		struct buf *bp;
		error = bread(fmp->fm_devvp, cntobn(fmp, cn), (int)fmp->fm_bpcluster, NOCRED, &bp);
		if (error) {
			brelse(bp);
			goto out;
		}
		auto *dotdotp = reinterpret_cast<struct direntry *>(bp->b_data) + 1;
		/* fsck.fat takes only 0 for a ".." naming the root, on FAT32 too. */
		uint32_t pcl = is_root_dir(tdp) ? 0 : tdp->de_StartCluster;
		putushort(dotdotp->de_startclust, (uint16_t)pcl);
		putushort(dotdotp->de_highclust, FAT32(fmp) ? (uint16_t)(pcl >> 16) : 0);
		error = bwrite(bp);
		if (error)
			goto out;
		// The name cache may still connect the directory with its old parent.
		cache_purge1(fvp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	}
	/* 16. */
	note(fvp, VNOTE_RENAME);

out:
	if (fv_locked)
		VOP_UNLOCK(fvp, 0);
	if (tv_held)
		vput(tvp);
	if (td_held) {
		if (td_locked)
			vput(tdvp);
		else
			vrele(tdvp);
	}
	if (fd_held) {
		if (fd_locked)
			vput(fdvp);
		else
			vrele(fdvp);
	}
	// Done before the last reference to fvp goes, because ip belongs to that vnode.
	if (doingdirectory)
		ip->de_flag &= ~DE_RENAMING;
	vrele(fvp);
	return error;

// Nothing has been changed yet and the vnodes are held as on entry: the target side locked, the
// source side only referenced.
abortit:
	abort_component(tdvp, tcnp);
	if (tdvp == tvp)
		vrele(tdvp);
	else
		vput(tdvp);
	if (tvp != nullptr)
		vput(tvp);
	abort_component(fdvp, fcnp);
	vrele(fdvp);
	vrele(fvp);
	return error;
}

// Turns the 32-byte slots into directory records, joining long-name slots with the short entry
// that follows them. Offsets are multiples of 32, and a later call resumes from the one returned
// in uio_offset.
int
msdosfs_readdir(void *v)
{
	auto *ap = static_cast<struct vop_readdir_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct denode *dep = VTODE(vp);
	struct msdosfs_mnt *fmp = dep->de_fmp;
	struct {
		uint32_t	d_fileno;
		uint16_t	d_reclen;
		uint8_t		d_type;
		uint8_t		d_namlen;
		char		d_name[256];
	} dirbuf;
	struct msdosfs_winname winname;
	off_t *cookies = nullptr, *cookiep = nullptr;
	int ncookies = 0, nc = 0;
	int error = 0;

	/* 1. */
	if (vp->v_type != VDIR)
		return ENOTDIR;
	memset(&dirbuf, 0, sizeof dirbuf);
	memset(&winname, 0, sizeof winname);
	/* 2. */
	off_t offset = uio->uio_offset;
	// Works with a multiple of 32: of 1000 bytes 992 are used, and the other 8 are added back at
	// the end.
	uint32_t count = uio->uio_resid & ~31u;
	if (count < 32 || (offset & 31) != 0 || offset < 0)
		return EINVAL;
	uint32_t lost = uio->uio_resid - count;
	uio->uio_resid = count;
	/* 3. */
	if (ap->a_ncookies != nullptr) {
		// The smallest record is 12 bytes, so more records than cookies could fit; both loops
		// below stop when the cookies run out.
		ncookies = (int)(count / 16);
		cookies = static_cast<off_t *>(malloc((size_t)ncookies * sizeof(off_t), M_TEMP,
		    M_WAITOK));
		cookiep = cookies;
	}
	uint32_t dirsperblk = fmp->fm_bps / 32u;
	off_t bias = 0;
	bool stop = false;

	/* 4. */
	if (is_root_dir(dep)) {
		// The root has no "." and ".." on disk. Two are made up at offsets 0 and 32, which shifts
		// the real entries by 64: offset 96 is byte 32 of the directory.
		bias = 64;
		for (int n = (int)(offset / 32); n < 2 && offset < bias; n++) {
			dirbuf.d_fileno = dir_fileno(fmp, MSDOSFS_ROOT);
			dirbuf.d_type = DT_DIR;
			dirbuf.d_namlen = (uint8_t)(n + 1);
			memset(dirbuf.d_name, 0, 4);
			memset(dirbuf.d_name, '.', (size_t)n + 1);
			// An 8-byte header, the name and its final zero, rounded up to 4. A name of 3 takes 12
			// bytes, one of 5 takes 16.
			dirbuf.d_reclen = (uint16_t)(12 + (dirbuf.d_namlen / 4) * 4);
			if (uio->uio_resid < dirbuf.d_reclen) {
				stop = true;
				break;
			}
			error = uiomove(&dirbuf, dirbuf.d_reclen, uio);
			if (error) {
				stop = true;
				break;
			}
			offset += 32;
			if (cookiep != nullptr) {
				*cookiep++ = offset;
				if (++nc >= ncookies) {
					stop = true;
					break;
				}
			}
		}
	}

	/* 5. A listing that stops before the directory's end resumes after the last
	 * entry it returned (pending), not inside the long-name slots of the next one: those
	 * would be passed over and the entry listed under its short name. */
	int chksum = -1;
	off_t pending = offset;
	bool at_end = false;
	while (!stop && uio->uio_resid > 0) {
		uint64_t diroff = (uint64_t)(offset - bias);
		if (diroff >= dep->de_FileSize) {
			at_end = true;
			break;
		}
		daddr_t bn;
		int blsize;
		error = pcbmap(dep, (uint32_t)(diroff >> fmp->fm_cnshift), &bn, nullptr, &blsize);
		if (error)
			break;
		struct buf *bp;
		error = bread(fmp->fm_devvp, bn, blsize, NOCRED, &bp);
		if (error) {
			brelse(bp);
			break;
		}
		uint32_t on = (uint32_t)(diroff & fmp->fm_crbomask);
		uint64_t lim = (uint64_t)blsize;
		// Does not look past the directory's end when it falls inside this block.
		if (lim > on + (dep->de_FileSize - diroff))
			lim = on + (dep->de_FileSize - diroff);
		for (uint32_t at = on; at + 32 <= lim; at += 32, offset += 32) {
			auto *dentp = reinterpret_cast<struct direntry *>(bp->b_data + at);
			// A slot that was never used ends the directory; nothing valid follows it.
			if (dentp->de_name[0] == SLOT_EMPTY) {
				at_end = stop = true;
				break;
			}
			if (dentp->de_name[0] == SLOT_DELETED) {
				// A deleted slot breaks a run of long-name slots, so what was collected no longer
				// counts.
				chksum = -1;
				pending = offset + 32;
				continue;
			}
			if (dentp->de_attr == ATTR_WIN95) {
				if (fmp->fm_flags & MSDOSFS_SHORT_NAMES) {
					pending = offset + 32;
					continue;
				}
				// Adds this slot's piece to winname. pending stays in front of the run until the
				// entry itself has been returned.
				chksum = win2unixfn(reinterpret_cast<const struct winentry *>(dentp),
				    &winname, chksum);
				continue;
			}
			// A volume label is no file and is left out.
			if (dentp->de_attr & ATTR_VOLUME) {
				chksum = -1;
				pending = offset + 32;
				continue;
			}
			if (dentp->de_attr & ATTR_DIRECTORY) {
				uint32_t cn = getushort(dentp->de_startclust);
				if (FAT32(fmp))
					cn |= (uint32_t)getushort(dentp->de_highclust) << 16;
				// Cluster 0 in an entry stands for the root, as in the ".." that msdosfs_mkdir
				// writes.
				dirbuf.d_fileno = cn == 0 ? dir_fileno(fmp, MSDOSFS_ROOT) :
				    (uint32_t)cntobn(fmp, cn) * dirsperblk;
				dirbuf.d_type = DT_DIR;
			} else {
				dirbuf.d_fileno = (uint32_t)(offset / 32);
				dirbuf.d_type = DT_REG;
			}
			// The collected long name belongs to this entry only if its checksum matches the short
			// name; otherwise the short name is listed.
			if (chksum != (int)winChksum(dentp->de_name)) {
				dirbuf.d_namlen = (uint8_t)dos2unixfn(dentp->de_name,
				    reinterpret_cast<unsigned char *>(dirbuf.d_name),
				    (fmp->fm_flags & MSDOSFS_SHORT_NAMES) != 0);
			} else {
				dirbuf.d_namlen = winname.namlen;
				memcpy(dirbuf.d_name, winname.name, winname.namlen);
			}
			dirbuf.d_name[dirbuf.d_namlen] = '\0';
			chksum = -1;
			dirbuf.d_reclen = (uint16_t)(12 + (dirbuf.d_namlen / 4) * 4);
			// The record does not fit: the entry is left for the next call, together with its
			// long-name slots.
			if (uio->uio_resid < dirbuf.d_reclen) {
				stop = true;
				break;
			}
			error = uiomove(&dirbuf, dirbuf.d_reclen, uio);
			if (error) {
				stop = true;
				break;
			}
			pending = offset + 32;
			if (cookiep != nullptr) {
				*cookiep++ = offset + 32;
				if (++nc >= ncookies) {
					// The break passes over the loop's own step, so the offset moves on here.
					offset += 32;
					stop = true;
					break;
				}
			}
		}
		brelse(bp);
	}

	/* 6. */
	if (!at_end)
		offset = pending;
	uio->uio_offset = offset;
	uio->uio_resid += lost;
	if (ap->a_eofflag != nullptr)
		*ap->a_eofflag = (uint64_t)(offset - bias) >= dep->de_FileSize;
	// On success the cookie array passes to the caller, who then owns it; after an error it is
	// freed here.
	if (cookies != nullptr) {
		if (error) {
			free(cookies, M_TEMP);
			*ap->a_cookies = nullptr;
			*ap->a_ncookies = 0;
		} else {
			*ap->a_cookies = cookies;
			*ap->a_ncookies = nc;
		}
	}
	return error;
}

/* ---- the vector ---- */

namespace {

// Pairs each operation with its function, up to the null pair at the end. Operations without a
// line of their own fall to vn_default_error. Page input and output use the generic genfs
// functions, which come back through msdosfs_bmap and msdosfs_strategy.
const struct vnodeop_entry msdosfs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, msdosfs_lookup},
	{&vop_create_desc, msdosfs_create},
	{&vop_mknod_desc, msdosfs_mknod},
	{&vop_open_desc, msdosfs_open},
	{&vop_close_desc, msdosfs_close},
	{&vop_access_desc, msdosfs_access},
	{&vop_getattr_desc, msdosfs_getattr},
	{&vop_setattr_desc, msdosfs_setattr},
	{&vop_read_desc, msdosfs_read},
	{&vop_write_desc, msdosfs_write},
	{&vop_lease_desc, genfs_lease_check},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_poll_desc, genfs_poll},
	{&vop_kqfilter_desc, genfs_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, genfs_fsync},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, msdosfs_remove},
	{&vop_link_desc, msdosfs_link},
	{&vop_rename_desc, msdosfs_rename},
	{&vop_mkdir_desc, msdosfs_mkdir},
	{&vop_rmdir_desc, msdosfs_rmdir},
	{&vop_symlink_desc, msdosfs_symlink},
	{&vop_readdir_desc, msdosfs_readdir},
	{&vop_readlink_desc, msdosfs_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, msdosfs_inactive},
	{&vop_reclaim_desc, msdosfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, msdosfs_bmap},
	{&vop_strategy_desc, msdosfs_strategy},
	{&vop_print_desc, msdosfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, msdosfs_pathconf},
	{&vop_advlock_desc, msdosfs_advlock},
	{&vop_reallocblks_desc, msdosfs_reallocblks},
	{&vop_update_desc, msdosfs_update},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_getpages_desc, genfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};
// Counts the closing null pair as well, so adding or removing an operation means changing this
// number.
static_assert(sizeof msdosfs_vnodeop_entries / sizeof msdosfs_vnodeop_entries[0] == 45);

const struct vnodeop_opv_desc msdosfs_vnodeop_opv_desc = {&msdosfs_vnodeop_p,
    msdosfs_vnodeop_entries};

} // namespace

// Ends with a null pointer; msdosfs_vfsops refers to it, which is how the vector behind
// msdosfs_vnodeop_p gets built.
const struct vnodeop_opv_desc *const msdosfs_vnodeopv_descs[] = {
	&msdosfs_vnodeop_opv_desc,
	nullptr,
};

KERNEL_END
