// Directories: lookup, the entry writers and the checks rename and rmdir make.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "uvm/uvm_vnode.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

// Finds names in directory blocks, adds, replaces and removes them, and tells whether a directory
// is empty or lies below another. ufs_lookup leaves its result in the directory's inode:
// dir_entry_offset, dir_slot_count, dir_end_offset and dir_found_reclen. ufs_direnter,
// ufs_dirremove and ufs_dirrewrite act on these fields without searching again, so the directory
// must not change between the lookup and the write. With soft dependencies the writers mostly
// delay their buffers and report each change to the dependency code; otherwise they write the
// block at once and lower link counts themselves.
KERNEL_BEGIN

int dirchk = 1;

namespace {

constexpr uint32_t FILE_FLAG_SNAPSHOT = 0x200000;
constexpr mode_t ISVTX = 0x200;
constexpr int ACCESS_EXEC = 1, ACCESS_WRITE = 2;

bool
has_types(const struct vnode *vp)
{
	return (vp->v_mount->mnt_iflag & IMNT_DTYPE) != 0;
}

int
namlen_of(const struct vnode *vp, const struct direct *ep)
{
	return dir_namlen(has_types(vp), ep);
}

/* Writers build entries in the new layout; the old one keeps the length in byte 6. */
void
old_format_swap(const struct vnode *vp, struct direct *ep)
{
	if (!has_types(vp)) {
		uint8_t t = ep->entry_type;
		ep->entry_type = ep->entry_namelen;
		ep->entry_namelen = t;
	}
}

struct timespec
now()
{
	struct timespec ts;
	ts.tv_sec = time.tv_sec;
	ts.tv_nsec = time.tv_usec * 1000;
	return ts;
}

int
update_dir(struct vnode *dvp)
{
	struct timespec ts = now();
	return VOP_UPDATE(dvp, &ts, &ts, UPDATE_DIROP);
}

void
set_dir_size(struct vnode *dvp, uint64_t size)
{
	struct inode *dp = VTOI(dvp);
	ino_set_size(dp, size);
	dp->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
}

/* The inode of a name, with ".." loaded while the directory is unlocked. */
int
get_entry_vnode(struct vnode *vdp, uint32_t ino, struct name_component *cnp, struct vnode **vpp)
{
	struct mount *mp = vdp->v_mount;
	if (cnp->flags & ISDOTDOT) {
		// Waiting for a parent while holding its child could deadlock against a lookup going down.
		// The directory is locked again even when the load fails.
		VOP_UNLOCK(vdp, 0);
		int error = mp->mnt_op->vfs_vget(mp, ino, vpp);
		(void)vn_lock(vdp, LK_EXCLUSIVE | LK_RETRY);
		return error;
	}
	return mp->mnt_op->vfs_vget(mp, ino, vpp);
}

void
unlock_parent_unless_asked(struct vnode *vdp, struct name_component *cnp)
{
	if (!(cnp->flags & LOCK_PARENT)) {
		VOP_UNLOCK(vdp, 0);
		cnp->flags |= PARENT_UNLOCKED;
	}
}

/* A kernel-space read of a directory the caller holds locked; *resid gets what was short. */
int
read_locked(struct vnode *vp, void *base, uint32_t len, off_t off, struct ucred *cred,
    uint32_t *resid)
{
	struct iovec iov = {base, len};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = len;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_READ;
	// A short read need not be an error, so callers must look at *resid as well as the result.
	int error = VOP_READ(vp, &uio, IO_NODELOCKED, cred);
	*resid = uio.uio_resid;
	return error;
}

/* How far the entry at off lies behind the previous one of its directory block. */
uint32_t
prev_distance(int64_t off, int64_t prevoff)
{
	// 0 marks the first entry of a directory block, which has no predecessor to merge into: offset
	// 512 gives 0, and offset 540 after an entry at 524 gives 16.
	return (off & (DIR_BLOCK_SIZE - 1)) == 0 ? 0 : (uint32_t)(off - prevoff);
}

} // namespace

/*
 * A damaged entry is reported and the caller goes on without it: disk data never stops
 * the system, and the file system is marked as needing repair.
 */
void
ufs_dirbad(struct inode *ip, int64_t offset, const char *how)
{
	struct mount *mp = ITOV(ip)->v_mount;
	printf("%s: bad dir ino %d at offset %d: %s\n", mp->mnt_stat.f_mntonname,
	    (int)ip->i_inum, (int)offset, how);
	ffs_mark_damaged(ip->i_mount);
}

// Returns 0 with the vnode in *vpp, ENOENT for a missing name, or EJUSTRETURN when a missing last
// name may be written and its slot has been recorded; other errors pass through. The order is
// permission check, name cache, scan of the blocks, then a separate ending for each kind of
// operation.
int
ufs_lookup(void *v)
{
	auto *ap = static_cast<struct vop_lookup_args *>(v);
	struct vnode *vdp = ap->a_dvp;
	struct vnode **vpp = ap->a_vpp;
	struct name_component *cnp = ap->a_cnp;
	struct inode *dp = VTOI(vdp);
	struct superblock *fs = dp->i_super;
	struct ucred *cred = cnp->cred;
	uint32_t flags = cnp->flags;
	uint32_t nameiop = cnp->nameiop & OPMASK;
	bool islast = (flags & IS_LAST) != 0;
	*vpp = nullptr;

	/* 1-3. */
	cnp->flags &= ~PARENT_UNLOCKED;
	// Search permission comes before the cache, or a cached name would be found without it.
	int error = VOP_ACCESS(vdp, ACCESS_EXEC, cred, cnp->proc);
	if (error)
		return error;
	if (islast && (vdp->v_mount->mnt_flag & MNT_RDONLY) &&
	    (nameiop == DELETE || nameiop == RENAME))
		return EROFS;
	error = cache_lookup(vdp, vpp, cnp);
	// A negative result means the cache has no answer; 0 or an errno is final.
	if (error >= 0)
		return error;

	/* 4. */
	enum { NONE, COMPACT, FOUND } slotstatus = FOUND;
	uint32_t slotneeded = 0, slotfreespace = 0, slotsize = 0;
	int64_t slotoffset = -1;
	if ((nameiop == CREATE || nameiop == RENAME) && islast) {
		slotstatus = NONE;
		slotneeded = dir_size_needed((uint32_t)cnp->name_len);
	}

	/* 5. */
	struct buf *bp = nullptr;
	char *blkbase = nullptr;
	int64_t offset, endsearch = ((int64_t)dp->i_size + DIR_BLOCK_SIZE - 1) &
	    ~(int64_t)(DIR_BLOCK_SIZE - 1);
	int numdirpasses;
	const int64_t bmask = fs->fs_block_size - 1;
	// A plain lookup starts at the block of the last hit and wraps: with hint 1024 and size 2048
	// it scans 1024 to 2048, then 0 to 1024. Other operations start at 0, since a create must see
	// the free room and the last used offset of the whole directory.
	if (nameiop != LOOKUP || dp->dir_hint_offset == 0 || dp->dir_hint_offset >= dp->i_size) {
		offset = 0;
		numdirpasses = 1;
	} else {
		offset = dp->dir_hint_offset;
		numdirpasses = 2;
		nchstats.ncs_2passes++;
		// The loop reads a block when offset meets its boundary, so a start in the middle needs
		// its block read here.
		if ((offset & bmask) != 0) {
			error = VOP_BLKATOFF(vdp, offset, nullptr, &bp);
			if (error)
				return error;
			blkbase = bp->b_data;
		}
	}
	int64_t prevoff = offset, endusefulent = 0, startoff = offset;
	uint32_t foundino = 0;
	bool found = false, sawbad = false, firstpass = true;

	/* 6-7. */
	while (!found) {
		if (offset >= endsearch) {
			if (numdirpasses == 2 && firstpass) {
				firstpass = false;
				offset = 0;
				endsearch = startoff;
				continue;
			}
			break;
		}
		if (sched_should_yield())
			preempt(1);
		if ((offset & bmask) == 0) {
			if (bp != nullptr)
				brelse(bp);
			bp = nullptr;
			error = VOP_BLKATOFF(vdp, offset, nullptr, &bp);
			if (error)
				return error;
			blkbase = bp->b_data;
		}
		// Entries may not cross a directory block, so room gathered in one block is dropped at the
		// next.
		if ((offset & (DIR_BLOCK_SIZE - 1)) == 0 && slotstatus == NONE) {
			slotoffset = -1;
			slotfreespace = 0;
		}
		auto *ep = reinterpret_cast<struct direct *>(blkbase + (offset & bmask));
		if (!ufs_dir_entry_ok(vdp, blkbase, offset & bmask)) {
			ufs_dirbad(dp, offset, "mangled entry");
			sawbad = true;
			// Record lengths can't be followed past damage, so the scan resumes at the next
			// directory block: 700 goes to 1024.
			offset = (offset + DIR_BLOCK_SIZE) & ~(int64_t)(DIR_BLOCK_SIZE - 1);
			continue;
		}
		int namlen = namlen_of(vdp, ep);
		if (slotstatus != FOUND) {
			uint32_t size = ep->entry_reclen;
			// A used entry offers what its record has beyond its own need: 40 bytes holding a
			// 16-byte entry leave 24. An unused one offers all of it.
			if (ep->entry_inode != 0)
				size -= dir_size_needed((uint32_t)namlen);
			if (size > 0) {
				if (size >= slotneeded) {
					slotstatus = FOUND;
					slotoffset = offset;
					slotsize = ep->entry_reclen;
				} else if (slotstatus == NONE) {
					slotfreespace += size;
					if (slotoffset == -1)
						slotoffset = offset;
					// The region runs from the first entry with room through this one: from offset
					// 512 to 564 slotsize is 52, even if just 28 bytes of it are free.
					if (slotfreespace >= slotneeded) {
						slotstatus = COMPACT;
						slotsize = (uint32_t)(offset + ep->entry_reclen - slotoffset);
					}
				}
			}
		}
		if (ep->entry_inode != 0 && namlen == cnp->name_len &&
		    memcmp(cnp->name_ptr, ep->entry_name, (size_t)namlen) == 0) {
			// A whiteout counts as an absent name: found stays false, and its own slot is offered
			// for the new entry. The scan stops early here, so endusefulent goes to the end of the
			// search and no tail is cut.
			if (has_types(vdp) && ep->entry_type == DT_WHITEOUT) {
				slotstatus = FOUND;
				slotoffset = offset;
				slotsize = ep->entry_reclen;
				dp->dir_found_reclen = ep->entry_reclen;
				endusefulent = endsearch;
				cnp->flags |= IS_WHITEOUT;
				numdirpasses = 1;
				break;
			}
			foundino = ep->entry_inode;
			dp->dir_found_reclen = ep->entry_reclen;
			found = true;
			break;
		}
		prevoff = offset;
		offset += ep->entry_reclen;
		if (ep->entry_inode != 0)
			endusefulent = offset;
	}

	if (!found) {
		/* 8. */
		if (bp != nullptr)
			brelse(bp);
		/* The name may be in a block that was skipped: neither absent nor creatable. */
		if (sawbad)
			return EIO;
		// Zero effective links means the directory itself has been removed, and no name may go
		// into it.
		if ((nameiop == CREATE || nameiop == RENAME ||
		    (nameiop == DELETE && (cnp->flags & DO_WHITEOUT) && (cnp->flags & IS_WHITEOUT))) &&
		    islast && dp->i_effective_links != 0) {
			error = VOP_ACCESS(vdp, ACCESS_WRITE, cred, cnp->proc);
			if (error)
				return error;
			if (slotstatus == NONE) {
				dp->dir_entry_offset = (uint32_t)((dp->i_size + DIR_BLOCK_SIZE - 1) &
				    ~(uint64_t)(DIR_BLOCK_SIZE - 1));
				dp->dir_slot_count = 0;
				endusefulent = dp->dir_entry_offset;
			} else if (nameiop == DELETE) {
				dp->dir_entry_offset = (uint32_t)slotoffset;
				dp->dir_slot_count = prev_distance(slotoffset, prevoff);
			} else {
				dp->dir_entry_offset = (uint32_t)slotoffset;
				dp->dir_slot_count = slotsize;
				if (endusefulent < slotoffset + slotsize)
					endusefulent = slotoffset + slotsize;
			}
			// ufs_direnter may cut the directory here, as the blocks past this point hold no entry
			// in use.
			dp->dir_end_offset = (uint32_t)((endusefulent + DIR_BLOCK_SIZE - 1) &
			    ~(int64_t)(DIR_BLOCK_SIZE - 1));
			cnp->flags |= SAVE_NAME;
			unlock_parent_unless_asked(vdp, cnp);
			return EJUSTRETURN;
		}
		if ((cnp->flags & MAKE_ENTRY) && nameiop != CREATE)
			cache_enter(vdp, nullptr, cnp);
		return ENOENT;
	}

	/* 9. */
	if (numdirpasses == 2 && firstpass)
		nchstats.ncs_pass2++;
	{
		auto *ep = reinterpret_cast<struct direct *>(blkbase + (offset & bmask));
		uint64_t end = (uint64_t)offset + dir_size_needed((uint32_t)namlen_of(vdp, ep));
		if (end > dp->i_size) {
			ufs_dirbad(dp, offset, "i_size too small");
			set_dir_size(vdp, end);
		}
	}
	brelse(bp);
	dp->dir_entry_offset = (uint32_t)offset;
	// The hint is rounded down because a scan must start where an entry is sure to begin.
	if (islast && nameiop == LOOKUP)
		dp->dir_hint_offset = (uint32_t)(offset & ~(int64_t)(DIR_BLOCK_SIZE - 1));

	struct vnode *tdp;
	/* 10. */
	if (nameiop == DELETE && islast) {
		error = VOP_ACCESS(vdp, ACCESS_WRITE, cred, cnp->proc);
		if (error)
			return error;
		dp->dir_slot_count = prev_distance(offset, prevoff);
		// The name is ".": the directory is already locked, so it gets another reference instead
		// of a load that would lock it again.
		if (dp->i_inum == foundino) {
			vref(vdp);
			*vpp = vdp;
			return 0;
		}
		error = get_entry_vnode(vdp, foundino, cnp, &tdp);
		if (error)
			return error;
		if ((dp->i_filemode & ISVTX) && cred->cr_uid != 0 && cred->cr_uid != dp->i_owner &&
		    VTOI(tdp)->i_owner != cred->cr_uid) {
			vput(tdp);
			return EPERM;
		}
		*vpp = tdp;
		unlock_parent_unless_asked(vdp, cnp);
		return 0;
	}
	/* 11. */
	if (nameiop == RENAME && (flags & (WANT_PARENT | LOCK_PARENT)) && islast) {
		error = VOP_ACCESS(vdp, ACCESS_WRITE, cred, cnp->proc);
		if (error)
			return error;
		if (dp->i_inum == foundino)
			return EISDIR;
		error = get_entry_vnode(vdp, foundino, cnp, &tdp);
		if (error)
			return error;
		*vpp = tdp;
		cnp->flags |= SAVE_NAME;
		unlock_parent_unless_asked(vdp, cnp);
		return 0;
	}
	/* 12. */
	struct mount *mp = vdp->v_mount;
	if (flags & ISDOTDOT) {
		VOP_UNLOCK(vdp, 0);
		cnp->flags |= PARENT_UNLOCKED;
		error = mp->mnt_op->vfs_vget(mp, foundino, &tdp);
		if (error) {
			if (vn_lock(vdp, LK_EXCLUSIVE | LK_RETRY) == 0)
				cnp->flags &= ~PARENT_UNLOCKED;
			return error;
		}
		if ((flags & LOCK_PARENT) && islast) {
			error = vn_lock(vdp, LK_EXCLUSIVE);
			if (error) {
				vput(tdp);
				return error;
			}
			cnp->flags &= ~PARENT_UNLOCKED;
		}
		*vpp = tdp;
	} else if (dp->i_inum == foundino) {
		vref(vdp);
		*vpp = vdp;
	} else {
		error = mp->mnt_op->vfs_vget(mp, foundino, &tdp);
		if (error)
			return error;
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

void
ufs_makedirentry(struct inode *ip, struct name_component *cnp, struct direct *newdirp)
{
	if (!(cnp->flags & SAVE_NAME))
		panic("makedirentry: missing name");
	newdirp->entry_inode = ip->i_inum;
	newdirp->entry_namelen = (uint8_t)cnp->name_len;
	memcpy(newdirp->entry_name, cnp->name_ptr, (size_t)cnp->name_len);
	newdirp->entry_name[cnp->name_len] = '\0';
	if (has_types(ITOV(ip)))
		newdirp->entry_type = (uint8_t)(ip->i_filemode >> 12);
	else
		newdirp->entry_type = 0;
}

namespace {

/* Step 1 of the insert: the entry goes alone into a new directory block at the end. */
int
direnter_newblock(struct vnode *dvp, struct vnode *tvp, struct direct *dirp,
    struct name_component *cnp, struct buf *newdirbp, uint32_t newentrysize)
{
	struct inode *dp = VTOI(dvp);
	struct superblock *fs = dp->i_super;
	bool softdep = (dvp->v_mount->mnt_flag & MNT_SOFTDEP) != 0;
	if ((dp->dir_entry_offset & (DIR_BLOCK_SIZE - 1)) != 0)
		panic("ufs_direnter: newblk");
	struct buf *bp;
	int flags = BA_CLRBUF | (softdep ? 0 : BA_SYNC);
	int error = VOP_BALLOC(dvp, (off_t)dp->dir_entry_offset, DIR_BLOCK_SIZE, cnp->cred,
	    flags, &bp);
	if (error) {
		if (softdep && newdirbp != nullptr)
			bdwrite(newdirbp);
		return error;
	}
	uint64_t newsize = (uint64_t)dp->dir_entry_offset + DIR_BLOCK_SIZE;
	set_dir_size(dvp, newsize);
	uvm_vnp_setsize(dvp, newsize);
	dirp->entry_reclen = DIR_BLOCK_SIZE;
	old_format_swap(dvp, dirp);
	int64_t blkoff = fs_blkoff(fs, dp->dir_entry_offset);
	memcpy(bp->b_data + blkoff, dirp, newentrysize);
	/*
	 * The rest of the buffer becomes unused entries, so the whole block is a directory.
	 * Also without soft dependencies: the file system may later be mounted with them,
	 * and growth inside this block then orders nothing before the new size.
	 */
	for (int64_t off = blkoff + DIR_BLOCK_SIZE; off < bp->b_bcount; off += DIR_BLOCK_SIZE) {
		auto *ep = reinterpret_cast<struct direct *>(bp->b_data + off);
		ep->entry_reclen = DIR_BLOCK_SIZE;
	}
	if (!softdep) {
		// The entry's block goes out before the inode with the new size; both writes are tried,
		// and the first error is returned.
		error = VOP_BWRITE(bp);
		int uerror = update_dir(dvp);
		return error ? error : uerror;
	}
	if (softdep_setup_directory_add(bp, dp, dp->dir_entry_offset, dirp->entry_inode,
	    newdirbp, 1) == 0) {
		bdwrite(bp);
		return update_dir(dvp);
	}
	// The dependency code returned nonzero, so the block is written now and the directory synced.
	// tvp is unlocked for the sync and locked again before returning.
	error = VOP_BWRITE(bp);
	if (error)
		return error;
	if (tvp != nullptr)
		VOP_UNLOCK(tvp, 0);
	error = VOP_FSYNC(dvp, cnp->cred, FSYNC_WAIT, 0, 0, cnp->proc);
	if (tvp != nullptr)
		(void)vn_lock(tvp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

} // namespace

// Expects the slot recorded by ufs_lookup and an entry built by ufs_makedirentry. A slot count of
// 0 means a new directory block; otherwise the region's entries are packed and the new one takes
// the free tail. *dirp is changed: its record length is set, and the old layout swaps two of its
// bytes.
int
ufs_direnter(struct vnode *dvp, struct vnode *tvp, struct direct *dirp,
    struct name_component *cnp, struct buf *newdirbp)
{
	struct inode *dp = VTOI(dvp);
	bool softdep = (dvp->v_mount->mnt_flag & MNT_SOFTDEP) != 0;
	// Taken before old_format_swap moves the length out of entry_namelen.
	uint32_t newentrysize = dir_size_needed(dirp->entry_namelen);
	if (dp->dir_slot_count == 0)
		return direnter_newblock(dvp, tvp, dirp, cnp, newdirbp, newentrysize);

	/* 2. */
	bool grew = (uint64_t)dp->dir_entry_offset + dp->dir_slot_count > dp->i_size;
	if (grew)
		set_dir_size(dvp, (uint64_t)dp->dir_entry_offset + dp->dir_slot_count);
	char *dirbuf;
	struct buf *bp;
	int error = VOP_BLKATOFF(dvp, (off_t)dp->dir_entry_offset, &dirbuf, &bp);
	if (error) {
		if (softdep && newdirbp != nullptr)
			bdwrite(newdirbp);
		return error;
	}
	/* Squeeze the region's entries to its front; the free space gathers at the end. */
	auto *ep = reinterpret_cast<struct direct *>(dirbuf);
	uint32_t dsize = ep->entry_inode != 0 ? dir_size_needed((uint32_t)namlen_of(dvp, ep)) : 0;
	uint32_t spacefree = ep->entry_reclen - dsize;
	// For example, live entries needing 12 bytes each sit in records of 24 and 28. The first
	// shrinks to 12, the second moves down to offset 12, and spacefree ends at 12 + 16 = 28, which
	// the new record takes at offset 24.
	for (uint32_t loc = ep->entry_reclen; loc < dp->dir_slot_count;) {
		auto *nep = reinterpret_cast<struct direct *>(dirbuf + loc);
		if (ep->entry_inode != 0) {
			ep->entry_reclen = (uint16_t)dsize;
			ep = reinterpret_cast<struct direct *>(reinterpret_cast<char *>(ep) + dsize);
		} else
			spacefree += dsize;
		dsize = nep->entry_inode != 0 ? dir_size_needed((uint32_t)namlen_of(dvp, nep)) : 0;
		spacefree += nep->entry_reclen - dsize;
		// The length is read before the move, since the ranges can overlap and the move may
		// overwrite nep's header.
		loc += nep->entry_reclen;
		if (softdep)
			softdep_change_directoryentry_offset(dp, dirbuf, reinterpret_cast<char *>(nep),
			    reinterpret_cast<char *>(ep), (int)dsize);
		else
			memmove(ep, nep, dsize);
	}
	// An unused last entry, or a whiteout of the same name, is overwritten in place, so its own
	// bytes count as room.
	if (ep->entry_inode == 0 ||
	    (ep->entry_inode == WHITEOUT_INO && (int)dirp->entry_namelen == namlen_of(dvp, ep) &&
	    memcmp(ep->entry_name, dirp->entry_name, dirp->entry_namelen) == 0)) {
		if (spacefree + dsize < newentrysize)
			panic("ufs_direnter: compact1");
		dirp->entry_reclen = (uint16_t)(spacefree + dsize);
	} else {
		if (spacefree < newentrysize)
			panic("ufs_direnter: compact2");
		dirp->entry_reclen = (uint16_t)spacefree;
		ep->entry_reclen = (uint16_t)dsize;
		ep = reinterpret_cast<struct direct *>(reinterpret_cast<char *>(ep) + dsize);
	}
	old_format_swap(dvp, dirp);
	memcpy(ep, dirp, newentrysize);
	if (softdep) {
		/*
		 * A slot past the size (the rest of the last fragment) grows the directory
		 * without allocating, as a new piece does: the block waits for the inode's
		 * next copy and write, which the update below starts.
		 */
		int64_t at = dp->dir_entry_offset + (reinterpret_cast<char *>(ep) - dirbuf);
		(void)softdep_setup_directory_add(bp, dp, at, dirp->entry_inode, newdirbp,
		    grew && (at & dp->i_super->fs_frag_offset_mask) != 0 ? 1 : 0);
		bdwrite(bp);
		if (grew)
			(void)update_dir(dvp);
		error = 0;
	} else
		error = VOP_BWRITE(bp);
	dp->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
	// A dir_end_offset of 1024 with a size of 2048 drops the last two directory blocks; 0 means no
	// cut.
	if (error == 0 && dp->dir_end_offset != 0 && dp->dir_end_offset < dp->i_size) {
		if (softdep && tvp != nullptr)
			VOP_UNLOCK(tvp, 0);
		/* Best effort: the entry is written whether the tail goes or not. */
		(void)VOP_TRUNCATE(dvp, (off_t)dp->dir_end_offset, IOF_SYNC, cnp->cred, cnp->proc);
		if (softdep && tvp != nullptr)
			(void)vn_lock(tvp, LK_EXCLUSIVE | LK_RETRY);
	}
	return error;
}

int
ufs_dirremove(struct vnode *dvp, struct inode *ip, uint32_t flags, bool isrmdir)
{
	struct inode *dp = VTOI(dvp);
	bool softdep = (dvp->v_mount->mnt_flag & MNT_SOFTDEP) != 0;
	struct buf *bp;
	struct direct *ep;
	int error;
	if (flags & DO_WHITEOUT) {
		error = VOP_BLKATOFF(dvp, (off_t)dp->dir_entry_offset, reinterpret_cast<char **>(&ep),
		    &bp);
		if (error)
			return error;
		ep->entry_inode = WHITEOUT_INO;
		ep->entry_type = DT_WHITEOUT;
	} else {
		error = VOP_BLKATOFF(dvp, (off_t)(dp->dir_entry_offset - dp->dir_slot_count),
		    reinterpret_cast<char **>(&ep), &bp);
		if (error)
			return error;
		// The first entry of a block is marked unused; any other is swallowed by its predecessor,
		// so a record of 20 before a removed one of 16 becomes 36.
		if (dp->dir_slot_count == 0)
			ep->entry_inode = 0;
		else
			ep->entry_reclen = (uint16_t)(ep->entry_reclen + dp->dir_found_reclen);
	}
	if (softdep) {
		if (ip != nullptr) {
			// The effective count drops at once, while the stored count is left to the dependency
			// code, so that it does not fall on disk before the entry is gone.
			ip->i_effective_links--;
			softdep_change_linkcnt(ip);
			softdep_setup_remove(bp, dp, ip, isrmdir);
		}
		bdwrite(bp);
		error = 0;
	} else {
		if (ip != nullptr) {
			ip->i_effective_links--;
			ino_set_links(ip, (int16_t)(ip->i_links - 1));
			ip->i_state |= INODE_CHANGE_PENDING;
		}
		error = VOP_BWRITE(bp);
	}
	dp->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
	if (ip != nullptr && (ip->i_file_flags & FILE_FLAG_SNAPSHOT) && ip->i_effective_links == 0)
		ffs_snapgone(ip);
	return error;
}

// Points the name found by the last lookup at another inode; name and record length stay, so no
// free room is needed. oip, the inode it named before, loses a link.
int
ufs_dirrewrite(struct inode *dp, struct inode *oip, uint32_t newinum, int newtype, int isrmdir,
    uint32_t iflags)
{
	struct vnode *vdp = ITOV(dp);
	struct buf *bp;
	struct direct *ep;
	int error = VOP_BLKATOFF(vdp, (off_t)dp->dir_entry_offset, reinterpret_cast<char **>(&ep),
	    &bp);
	if (error)
		return error;
	ep->entry_inode = newinum;
	if (has_types(vdp))
		ep->entry_type = (uint8_t)newtype;
	oip->i_effective_links--;
	if (vdp->v_mount->mnt_flag & MNT_SOFTDEP) {
		softdep_change_linkcnt(oip);
		softdep_setup_directory_change(bp, dp, oip, newinum, isrmdir);
		bdwrite(bp);
	} else {
		ino_set_links(oip, (int16_t)(oip->i_links - 1));
		oip->i_state |= INODE_CHANGE_PENDING;
		error = VOP_BWRITE(bp);
	}
	dp->i_state |= iflags;
	if ((oip->i_file_flags & FILE_FLAG_SNAPSHOT) && oip->i_effective_links == 0)
		ffs_snapgone(oip);
	return error;
}

int
ufs_dirempty(struct inode *ip, uint32_t parentino, struct ucred *cred)
{
	struct vnode *vp = ITOV(ip);
	struct direct d;
	// Enough for the 8-byte header and four bytes of name, which is all it takes to tell "." and
	// ".." from other names.
	constexpr int PIECE = 12;
	for (uint64_t off = 0; off < ip->i_size; off += d.entry_reclen) {
		uint32_t resid;
		int error = read_locked(vp, &d, PIECE, (off_t)off, cred, &resid);
		// Contents that can't be read or followed count as not empty, so such a directory is not
		// removed; a zero length would also keep the loop in place forever.
		if (error || resid != 0 || d.entry_reclen == 0)
			return 0;
		if (d.entry_inode == 0 || d.entry_inode == WHITEOUT_INO)
			continue;
		int namlen = namlen_of(vp, &d);
		if (namlen > 2 || d.entry_name[0] != '.')
			return 0;
		if (namlen == 1 && d.entry_inode == ip->i_inum)
			continue;
		if (d.entry_name[1] == '.' && d.entry_inode == parentino)
			continue;
		return 0;
	}
	return 1;
}

// Climbs from target through the ".." entries until it meets the root, which is success, or
// source, which is EINVAL: a directory moved below itself would be cut off from the tree. target
// must come in locked and referenced, and its vnode is released on every path.
int
ufs_checkpath(struct inode *source, struct inode *target, struct ucred *cred)
{
	struct vnode *vp = ITOV(target);
	struct mount *mp = vp->v_mount;
	int error = 0;
	if (target->i_inum == source->i_inum) {
		error = EEXIST;
		goto out;
	}
	if (target->i_inum == UFS_ROOTINO)
		goto out;
	for (;;) {
		if (vp->v_type != VDIR) {
			error = ENOTDIR;
			break;
		}
		struct dirtemplate dt;
		uint32_t resid;
		error = read_locked(vp, &dt, sizeof dt, 0, cred, &resid);
		if (error == 0 && resid != 0)
			error = EIO;
		if (error)
			break;
		// The old layout keeps the length in the byte where the new one has the type.
		int namlen = has_types(vp) ? dt.dotdot_namlen : dt.dotdot_type;
		if (namlen != 2 || dt.dotdot_name[0] != '.' || dt.dotdot_name[1] != '.') {
			error = ENOTDIR;
			break;
		}
		if (dt.dotdot_ino == source->i_inum) {
			error = EINVAL;
			break;
		}
		if (dt.dotdot_ino == UFS_ROOTINO)
			break;
		// The child is released before its parent is locked, which keeps the lock order from
		// parent to child.
		vput(vp);
		error = mp->mnt_op->vfs_vget(mp, dt.dotdot_ino, &vp);
		if (error) {
			// Nothing is held now, so the exit must not release a vnode again.
			vp = nullptr;
			break;
		}
	}
out:
	if (error == ENOTDIR)
		printf("checkpath: .. not a directory\n");
	if (vp != nullptr)
		vput(vp);
	return error;
}

KERNEL_END
