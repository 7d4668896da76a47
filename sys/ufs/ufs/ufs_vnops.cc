// The inode layer's vnode operations: set-up, access, open and close, attributes,
// directory and link reading, strategy, print, pathconf, advisory locks, and the
// wrappers of the device and FIFO vectors.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/fcntl.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/lockf.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/fifofs/fifo.h"
#include "ufs/ffs/fs.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/ufsmount.h"

// Implements vnode operations on top of the in-core inode that VTOI finds behind a vnode.
// ufs_vinit gives a fresh vnode its type and, for devices and FIFOs, its operation vector; the
// other entries unpack their arguments from a void pointer. Times are handled lazily: operations
// set pending bits in i_state, and ufs_apply_pending_times is called where the times must be
// current. Changes of owner and flags go to the in-core field and the on-disk image together, in
// the UFS1 or UFS2 layout. The device and FIFO wrappers do the inode's part, then pass the same
// arguments to the underlying vector.
KERNEL_BEGIN

namespace {

// Just the format bits under IFMT take part. A mode with no known format, such as the 0 of a free
// inode, gives VNON.
enum vtype
mode_to_vtype(uint16_t mode)
{
	switch (mode & IFMT) {
	case IFREG: return VREG;
	case IFDIR: return VDIR;
	case IFBLK: return VBLK;
	case IFCHR: return VCHR;
	case IFLNK: return VLNK;
	case IFSOCK: return VSOCK;
	case IFIFO: return VFIFO;
	default: return VNON;
	}
}

} // namespace

// Takes a vnode through *vpp and may hand back a different one: if the device already has a vnode,
// the inode moves there and the given vnode is destroyed. Callers must go on with *vpp, not with
// the pointer they passed in. The inode must be attached and its mode filled in beforehand,
// because the type is derived from i_filemode.
int
ufs_vinit(struct mount *mp, vop_t *specops, vop_t *fifoops, struct vnode **vpp)
{
	struct vnode *vp = *vpp;
	struct inode *ip = VTOI(vp);
	vp->v_type = mode_to_vtype(ip->i_filemode);
	switch (vp->v_type) {
	case VCHR:
	case VBLK: {
		vp->v_op = specops;
		// A device inode has no data blocks; its first direct pointer holds the device number in
		// both layouts.
		dev_t rdev = ino_ufs1(ip) ? (dev_t)ip->i_ondisk->d1.dn_direct[0]
		    : (dev_t)ip->i_ondisk->d2.dn_direct[0];
		struct vnode *nvp = checkalias(vp, rdev, mp);
		if (nvp != nullptr) {
			/* The inode moves to the vnode that already stands for the device. */
			nvp->v_data = vp->v_data;
			// The inode now belongs to nvp, so the old vnode must lose its pointer before vgone,
			// or tearing it down would reach an inode that is in use.
			vp->v_data = nullptr;
			VOP_UNLOCK(vp, 0);
			// The inode-aware vector would follow v_data, which is now null. The dying vnode
			// therefore gets the plain device vector before vrele and vgone.
			vp->v_op = spec_vnodeop_p;
			vp->v_flag &= ~VLOCKSWORK;
			vrele(vp);
			vgone(vp);
			/* checkalias hands the alias over referenced, unlocked, on this mount. */
			(void)lockmgr(nvp->v_vnlock, LK_REQ_EXCLUSIVE, nullptr);
			nvp->v_op = specops;
			vp = nvp;
			// The back pointer must follow the move, or work that starts from the inode would
			// reach the destroyed vnode.
			ip->i_vp = vp;
		}
		break;
	}
	case VFIFO:
		vp->v_op = fifoops;
		break;
	default:
		break;
	}
	if (ip->i_inum == UFS_ROOTINO)
		vp->v_flag |= VROOT;
	struct timeval t = read_mono_time();
	// The change counter starts from the monotonic clock, with seconds in the high half and scaled
	// microseconds in the low half. The factor 4294 is about 2^32 / 10^6, so 999999 microseconds
	// give 4293995706, which still fits in 32 bits.
	ip->i_change_count = ((uint64_t)(uint32_t)t.tv_sec << 32) |
	    (uint32_t)((uint64_t)t.tv_usec * 4294);
	*vpp = vp;
	return 0;
}

int
ufs_access(void *v)
{
	auto *ap = static_cast<struct vop_access_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	constexpr uint32_t IMMUTABLE = 0x2 | 0x20000, SNAPSHOT = 0x200000;
	if (ap->a_mode & VWRITE) {
		// Devices, FIFOs and sockets pass on a read-only mount, because writing to them does not
		// write the file system's data blocks.
		switch (vp->v_type) {
		case VDIR:
		case VLNK:
		case VREG:
			if (vp->v_mount->mnt_flag & MNT_RDONLY)
				return EROFS;
			break;
		default:
			break;
		}
		// Tested ahead of the credentials, so even uid 0 gets EPERM here.
		if (ip->i_file_flags & (IMMUTABLE | SNAPSHOT))
			return EPERM;
	}
	return vaccess(vp->v_type, ip->i_filemode & 07777, ip->i_owner, ip->i_group,
	    (mode_t)ap->a_mode, ap->a_cred);
}

// Sends a buffer of file data to the device vnode under the file system, mapping its logical block
// first where needed. Each path either completes the buffer with biodone or passes it on; a buffer
// left in between would keep its waiter asleep.
int
ufs_strategy(void *v)
{
	auto *ap = static_cast<struct vop_strategy_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct buf *bp = ap->a_bp;
	struct inode *ip = VTOI(vp);
	if (vp->v_type == VBLK || vp->v_type == VCHR)
		panic("ufs_strategy: spec");
	if (bp->b_bcount == 0)
		panic("bp->b_bcount != 0");
	// Equal numbers mean that the buffer has not been mapped yet. One that already carries a
	// device address skips VOP_BMAP.
	if (bp->b_blkno == bp->b_lblkno) {
		daddr_t bn;
		int error = VOP_BMAP(vp, bp->b_lblkno, nullptr, &bn, nullptr);
		if (error) {
			bp->b_error = error;
			bp->b_flags |= B_ERROR;
			biodone(bp);
			return error;
		}
		bp->b_blkno = bn;
		// A block number of -1 is a hole: the data reads as zeroes, and the negative number then
		// completes the buffer below without any I/O.
		if (bn == -1) {
			memset(bp->b_data, 0, (size_t)bp->b_bcount);
			bp->b_resid = 0;
		}
	}
	if (bp->b_blkno < 0) {
		biodone(bp);
		return 0;
	}
	return VOP_STRATEGY(ip->i_dev_vnode, bp);
}

/* ---- open, close ---- */

int
ufs_open(void *v)
{
	// The mode is masked down to FWRITE and O_APPEND: FWRITE by itself is refused on an
	// append-only file, while FWRITE with O_APPEND, or a plain read, passes.
	auto *ap = static_cast<struct vop_open_args *>(v);
	struct inode *ip = VTOI(ap->a_vp);
	/* Append-only files are written only at their end. */
	if ((ip->i_file_flags & (UF_APPEND | SF_APPEND)) && (ap->a_mode & (FWRITE | O_APPEND)) == FWRITE)
		return EPERM;
	return 0;
}

int
ufs_close(void *v)
{
	auto *ap = static_cast<struct vop_close_args *>(v);
	struct vnode *vp = ap->a_vp;
	// Times are brought up to date here while other users still hold the vnode. With a single use
	// left, the pending bits simply stay set in i_state.
	if (vp->v_usecount > 1)
		ufs_apply_pending_times(VTOI(vp), nullptr, nullptr);
	return 0;
}

/* ---- attributes ---- */

int
ufs_getattr(void *v)
{
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	struct vattr *vap = ap->a_vap;
	// Must come before the inode is read, so that the times reported below include accesses and
	// changes that were merely marked so far.
	ufs_apply_pending_times(ip, nullptr, nullptr);
	vap->va_fsid = (int32_t)ip->i_devno;
	vap->va_fileid = (int32_t)ip->i_inum;
	vap->va_mode = ip->i_filemode & 07777;
	vap->va_nlink = (uint32_t)ip->i_effective_links;
	vap->va_uid = ip->i_owner;
	vap->va_gid = ip->i_group;
	vap->va_size = vp->v_size == VSIZENOTSET ? ip->i_size : vp->v_size;
	if (ino_ufs1(ip)) {
		const struct ufs1_dinode *d = &ip->i_ondisk->d1;
		vap->va_rdev = (uint32_t)d->dn_direct[0];
		vap->va_atime = {d->dn_atime, d->dn_atime_ns};
		vap->va_mtime = {d->dn_mtime, d->dn_mtime_ns};
		vap->va_ctime = {d->dn_ctime, d->dn_ctime_ns};
		vap->va_birthtime = {0, 0};
		// Block counts are in 512-byte units whatever the file system's block size: a count of 16
		// is 8192 bytes.
		vap->va_bytes = (uint64_t)(int64_t)d->dn_blocks * 512;
	} else {
		const struct ufs2_dinode *d = &ip->i_ondisk->d2;
		vap->va_rdev = (uint32_t)d->dn_direct[0];
		vap->va_atime = {(int32_t)d->dn_atime, d->dn_atime_ns};
		vap->va_mtime = {(int32_t)d->dn_mtime, d->dn_mtime_ns};
		vap->va_ctime = {(int32_t)d->dn_ctime, d->dn_ctime_ns};
		vap->va_birthtime = {(int32_t)d->dn_birthtime, d->dn_birthtime_ns};
		vap->va_bytes = (uint64_t)d->dn_blocks * 512;
	}
	vap->va_gen = (uint32_t)ip->i_generation;
	vap->va_flags = ip->i_file_flags;
	if (vp->v_type == VBLK)
		vap->va_blocksize = 2048;
	else if (vp->v_type == VCHR)
		vap->va_blocksize = 65536;
	else
		vap->va_blocksize = (int32_t)vp->v_mount->mnt_stat.f_iosize;
	vap->va_type = vp->v_type;
	vap->va_filerev = ip->i_change_count;
	vap->va_vaflags = 0;
	return 0;
}

namespace {

// While one of these bits is in i_file_flags, ufs_setattr goes no further than its flag step and
// answers EPERM.
constexpr uint32_t NOCHANGE_FLAGS = UF_IMMUTABLE | UF_APPEND | SF_IMMUTABLE | SF_APPEND;

// VNOVAL marks an attribute that the caller left alone; the cast lets it be compared with unsigned
// 32-bit fields.
bool
unset(uint32_t x)
{
	return x == (uint32_t)VNOVAL;
}

bool
time_given(const struct vattr_time &t)
{
	return t.tv_sec != VNOVAL;
}

bool
in_group(gid_t gid, struct ucred *cred)
{
	return cred->cr_gid == gid || groupmember(gid, cred);
}

// Returns 0 for the super-user and an error otherwise. The process may be null, in which case
// there are no accounting flags to pass along.
int
super_user(struct ucred *cred, struct proc *p)
{
	return suser(cred, p != nullptr ? &p->p_acflag : nullptr);
}

bool
read_only(const struct vnode *vp)
{
	return (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
}

/* The checks of a file-flag change; the flags to store in *flagsp. */
int
check_flags(struct vnode *vp, struct inode *ip, uint32_t want, struct ucred *cred,
    struct proc *p)
{
	if (read_only(vp))
		return EROFS;
	int error;
	if (cred->cr_uid != ip->i_owner &&
	    (error = super_user(cred, p)) != 0)
		return error;
	// Uid 0 is stopped on a file that carries a system immutable or append-only flag once
	// securelevel is above 0. Other owners may neither have nor ask for a bit outside UF_SETTABLE,
	// so one system flag on the file blocks their whole request.
	if (cred->cr_uid == 0) {
		if ((ip->i_file_flags & (SF_IMMUTABLE | SF_APPEND)) && securelevel > 0)
			return EPERM;
		// The exclusive or leaves the bit set when old and new flags differ, so SF_SNAPSHOT can be
		// neither set nor cleared this way.
		if ((ip->i_file_flags ^ want) & SF_SNAPSHOT)
			return EPERM;
	} else if ((ip->i_file_flags & ~UF_SETTABLE) || (want & ~UF_SETTABLE))
		return EPERM;
	return 0;
}

// Makes no checks of its own: check_flags must have passed first. The in-core and on-disk copies
// are written together so that they agree.
void
store_flags(struct inode *ip, uint32_t flags)
{
	ip->i_file_flags = flags;
	if (ino_ufs1(ip))
		ip->i_ondisk->d1.dn_flags = flags;
	else
		ip->i_ondisk->d2.dn_flags = flags;
	ip->i_state |= INODE_CHANGE_PENDING;
}

int
change_mode(struct vnode *vp, struct inode *ip, uint32_t mode, struct ucred *cred,
    struct proc *p)
{
	int error;
	if (cred->cr_uid != ip->i_owner &&
	    (error = super_user(cred, p)) != 0)
		return error;
	// Without uid 0, the sticky bit is limited to directories, and setgid needs membership of the
	// file's group; otherwise an owner could make programs that run with the rights of a group he
	// is not in.
	if (cred->cr_uid != 0) {
		if (vp->v_type != VDIR && (mode & S_ISVTX))
			return EFTYPE;
		if (!in_group(ip->i_group, cred) && (mode & S_ISGID))
			return EPERM;
	}
	// The format bits come from the old mode, so a request cannot change the file's type: 0100644
	// with a requested 0755 becomes 0100755.
	ino_set_mode(ip, (uint16_t)((ip->i_filemode & IFMT) | (mode & 07777)));
	ip->i_state |= INODE_CHANGE_PENDING;
	return 0;
}

int
change_owner(struct inode *ip, uint32_t uid, uint32_t gid, struct ucred *cred, struct proc *p)
{
	// An id left unset is replaced by the current one, so the test below sees no change in it and
	// the stores write back the same value.
	if (unset(uid))
		uid = ip->i_owner;
	if (unset(gid))
		gid = ip->i_group;
	int error;
	// An owner may move his file to a group he belongs to without privilege. Giving it to another
	// uid, choosing a foreign group or acting on someone else's file needs super_user.
	if ((cred->cr_uid != ip->i_owner || uid != ip->i_owner ||
	    (gid != ip->i_group && !in_group(gid, cred))) &&
	    (error = super_user(cred, p)) != 0)
		return error;
	ip->i_group = gid;
	ip->i_owner = uid;
	if (ino_ufs1(ip)) {
		ip->i_ondisk->d1.dn_group = gid;
		ip->i_ondisk->d1.dn_owner = uid;
	} else {
		ip->i_ondisk->d2.dn_group = gid;
		ip->i_ondisk->d2.dn_owner = uid;
	}
	ip->i_state |= INODE_CHANGE_PENDING;
	return 0;
}

int
change_times(struct vnode *vp, struct inode *ip, struct vattr *vap, struct ucred *cred,
    struct proc *p)
{
	if (read_only(vp))
		return EROFS;
	if (ip->i_file_flags & SF_SNAPSHOT)
		return EPERM;
	int error;
	// There are three ways in: being the owner, being the super-user, or, when VA_UTIMES_NULL is
	// set, having write access. Short-circuiting matters here, because error must hold the result
	// of the last check that failed.
	if (cred->cr_uid != ip->i_owner &&
	    (error = super_user(cred, p)) != 0 &&
	    (!(vap->va_vaflags & VA_UTIMES_NULL) || (error = VOP_ACCESS(vp, VWRITE, cred, p)) != 0))
		return error;
	struct timespec acc, mod;
	bool atime = time_given(vap->va_atime), mtime = time_given(vap->va_mtime);
	if (atime && !(vp->v_mount->mnt_flag & MNT_NOATIME))
		ip->i_state |= INODE_ACCESS_PENDING;
	if (mtime)
		ip->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
	/* A new birth time is a change, so that the inode is written with it. */
	if (time_given(vap->va_birthtime) && !ino_ufs1(ip)) {
		ip->i_ondisk->d2.dn_birthtime = vap->va_birthtime.tv_sec;
		ip->i_ondisk->d2.dn_birthtime_ns = vap->va_birthtime.tv_nsec;
		ip->i_state |= INODE_CHANGE_PENDING;
	}
	acc = {vap->va_atime.tv_sec, vap->va_atime.tv_nsec};
	mod = {vap->va_mtime.tv_sec, vap->va_mtime.tv_nsec};
	// A time that was not given goes down as a null pointer, since acc or mod then holds VNOVAL
	// and not a time.
	return VOP_UPDATE(vp, atime ? &acc : nullptr, mtime ? &mod : nullptr, 0);
}

/* Whether the request asks for anything besides the file flags. */
bool
other_changes(const struct vattr *vap)
{
	return !unset(vap->va_uid) || !unset(vap->va_gid) || vap->va_size != (uint64_t)VNOVAL ||
	    time_given(vap->va_atime) || time_given(vap->va_mtime) ||
	    time_given(vap->va_birthtime) || !unset(vap->va_mode);
}

} // namespace

/*
 * A request that makes the file immutable or append-only applies its other changes
 * (with their own checks) before the flags, so none of them is dropped while 0 is
 * reported; the first error is the answer.
 */
int
ufs_setattr(void *v)
{
	// The numbered steps run in order and nothing is rolled back: if the truncation of step 5
	// fails, an owner set in step 4 stays. An early return also skips the knote at the end.
	auto *ap = static_cast<struct vop_setattr_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	struct vattr *vap = ap->a_vap;
	struct ucred *cred = ap->a_cred;
	struct proc *p = ap->a_p;
	int error;

	/* 1. */
	if ((vap->va_type != VNON) || !unset(vap->va_nlink) || vap->va_fsid != VNOVAL ||
	    vap->va_fileid != VNOVAL || vap->va_blocksize != VNOVAL || !unset(vap->va_rdev) ||
	    vap->va_bytes != (uint64_t)VNOVAL || !unset(vap->va_gen))
		return EINVAL;
	/* 2. */
	bool flags_last = false;
	if (!unset(vap->va_flags)) {
		if ((error = check_flags(vp, ip, vap->va_flags, cred, p)) != 0)
			return error;
		if (vap->va_flags & NOCHANGE_FLAGS) {
			if (!other_changes(vap)) {
				store_flags(ip, vap->va_flags);
				return 0;
			}
			// Stored now, the flag would make step 3 refuse the other changes, so it waits until
			// step 7 has succeeded. Step 3 still sees the old flags, so a file that is already
			// immutable refuses a combined request.
			flags_last = true;
		} else
			store_flags(ip, vap->va_flags);
	}
	/* 3. */
	if (ip->i_file_flags & NOCHANGE_FLAGS)
		return EPERM;
	/* 4. */
	if (!unset(vap->va_uid) || !unset(vap->va_gid)) {
		if (read_only(vp))
			return EROFS;
		if ((error = change_owner(ip, vap->va_uid, vap->va_gid, cred, p)) != 0)
			return error;
	}
	/* 5. */
	if (vap->va_size != (uint64_t)VNOVAL) {
		// Regular files and links are checked for a read-only mount and for snapshots before they
		// fall into the truncation. Types other than these and directories go straight to
		// VOP_TRUNCATE.
		switch (vp->v_type) {
		case VDIR:
			return EISDIR;
		case VREG:
		case VLNK:
			if (read_only(vp))
				return EROFS;
			if (ip->i_file_flags & SF_SNAPSHOT)
				return EPERM;
			[[fallthrough]];
		default:
			if ((error = VOP_TRUNCATE(vp, (off_t)vap->va_size, 0, cred, p)) != 0)
				return error;
			break;
		}
	}
	/* 6. */
	if (time_given(vap->va_atime) || time_given(vap->va_mtime) ||
	    time_given(vap->va_birthtime)) {
		if ((error = change_times(vp, ip, vap, cred, p)) != 0)
			return error;
	}
	/* 7. */
	error = 0;
	if (!unset(vap->va_mode)) {
		if (read_only(vp))
			return EROFS;
		// 0333 covers the write and execute bits, so on a snapshot mode 0444 passes and 0644 is
		// refused.
		if ((ip->i_file_flags & SF_SNAPSHOT) && (vap->va_mode & 0333))
			return EPERM;
		error = change_mode(vp, ip, vap->va_mode, cred, p);
	}
	if (error == 0 && flags_last)
		store_flags(ip, vap->va_flags);
	/* 8. */
	if (vp->v_klist != nullptr)
		knote(vp->v_klist, VNOTE_ATTRIB);
	return error;
}

/* ---- reading directories and links ---- */

int
ufs_readdir(void *v)
{
	auto *ap = static_cast<struct vop_readdir_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	struct uio *uio = ap->a_uio;

	/* 1. */
	off_t start = uio->uio_offset;
	// Trims the request to end on a directory block boundary, as a partial block could end inside
	// a record. With 512-byte blocks, offset 512 and room for 1000 bytes, 1512 % 512 is 488, which
	// leaves 512 bytes to read. Room that does not reach past a boundary gives EINVAL.
	int64_t count = (int64_t)uio->uio_resid - ((start + (int64_t)uio->uio_resid) % DIR_BLOCK_SIZE);
	if (count <= 0)
		return EINVAL;
	// The trimmed bytes are added back to uio_resid at the end, so that the caller does not take
	// them for transferred data.
	uint32_t lost = uio->uio_resid - (uint32_t)count;
	uio->uio_resid = (uint32_t)count;

	/* 2. */
	int error;
	// With IMNT_DTYPE the entries go straight to the caller. Otherwise they stop in a kernel
	// buffer, where ufs_dirent_swap_old works on them before the copy out.
	if (vp->v_mount->mnt_iflag & IMNT_DTYPE)
		error = VOP_READ(vp, uio, 0, ap->a_cred);
	else {
		/*
		 * The caller picks the count: the buffer holds no more than the directory has
		 * past the offset (a block at least, so the read still happens).
		 */
		int64_t left = (int64_t)ip->i_size - start;
		int64_t room = left > DIR_BLOCK_SIZE ? left : DIR_BLOCK_SIZE;
		int64_t len = count < room ? count : room;
		char *buf = static_cast<char *>(malloc((unsigned long)len, M_TEMP, M_WAITOK));
		struct iovec aiov = {buf, (uint32_t)len};
		struct uio auio = {};
		auio.uio_iov = &aiov;
		auio.uio_iovcnt = 1;
		auio.uio_offset = start;
		auio.uio_resid = (uint32_t)len;
		auio.uio_space = UIO_SYSSPACE;
		auio.uio_direction = UIO_READ;
		auio.uio_procp = nullptr;
		error = VOP_READ(vp, &auio, 0, ap->a_cred);
		if (error == 0) {
			// What VOP_READ left in auio.uio_resid was not filled, so got excludes the unused tail
			// of the buffer.
			size_t got = (size_t)len - auio.uio_resid;
			error = ufs_dirent_swap_old(buf, got);
			if (error == 0)
				error = uiomove(buf, got, uio);
		}
		free(buf, M_TEMP);
	}

	/* 3. */
	if (error == 0 && ap->a_ncookies != nullptr) {
		// The cookies come from walking the entries where they were just stored, which needs one
		// directly readable kernel buffer. The transfer has advanced iov_base, so it now marks the
		// end of the data.
		if (uio->uio_space != UIO_SYSSPACE || uio->uio_iovcnt != 1)
			panic("ufs_readdir: lost in space");
		const char *end = static_cast<const char *>(uio->uio_iov->iov_base);
		const char *begin = end - (uio->uio_offset - start);
		// The first pass has no array and just counts; the second fills the array, which then
		// passes to the caller. Room for at least one cookie is allocated, so an empty result
		// still yields an array.
		int n = ufs_dirent_cookies(begin, end, start, nullptr);
		off_t *cookies = static_cast<off_t *>(
		    malloc((unsigned long)(n > 0 ? n : 1) * sizeof(off_t), M_TEMP, M_WAITOK));
		(void)ufs_dirent_cookies(begin, end, start, cookies);
		// Moves the offset back to the last cookie, so that bytes behind the last counted entry
		// are left for the next call. From offset 2048 back to a cookie of 2036, 12 bytes return
		// to uio_resid.
		off_t off = n > 0 ? cookies[n - 1] : start;
		uio->uio_resid += (uint32_t)(uio->uio_offset - off);
		uio->uio_offset = off;
		*ap->a_cookies = cookies;
		*ap->a_ncookies = n;
	}
	/* 4. */
	if (ap->a_eofflag != nullptr)
		*ap->a_eofflag = ip->i_size <= (uint64_t)uio->uio_offset;
	uio->uio_resid += lost;
	return error;
}

/*
 * A link whose text is kept in the inode: the length comes from the disk, so one longer
 * than the pointer area is damage, never a reason to copy past it.
 */
int
ufs_readlink(void *v)
{
	auto *ap = static_cast<struct vop_readlink_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	int32_t max = ip->i_mount->um_inline_symlink_max;
	// Text shorter than the mount's limit is kept in the inode. Where the limit is 0, owning no
	// blocks is the sign instead.
	if ((int64_t)ip->i_size < max || (max == 0 && ino_blocks(ip) == 0)) {
		int32_t area = ino_ufs1(ip) ? UFS1_INLINE_AREA : UFS2_INLINE_AREA;
		if (ip->i_size > (uint64_t)area)
			return EIO;
		// The text lies over the block pointers from the first direct one on, and that place
		// differs between the layouts.
		void *text = ino_ufs1(ip) ? static_cast<void *>(ip->i_ondisk->d1.dn_direct)
		    : static_cast<void *>(ip->i_ondisk->d2.dn_direct);
		return uiomove(text, (size_t)ip->i_size, ap->a_uio);
	}
	return VOP_READ(vp, ap->a_uio, 0, ap->a_cred);
}

/* ---- print, pathconf, advisory locks ---- */

int
ufs_print(void *v)
{
	auto *ap = static_cast<struct vop_print_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	printf("tag VT_UFS, ino %d, on dev %d, %d", (int)ip->i_inum, (int)major(ip->i_devno),
	    (int)minor(ip->i_devno));
	printf(" flags 0x%x, effnlink %d, nlink %d\n", ip->i_state, ip->i_effective_links,
	    ip->i_links);
	printf("\tmode 0%o, owner %d, group %d, size %qd", ip->i_filemode, (int)ip->i_owner,
	    (int)ip->i_group, (long long)ip->i_size);
	if (vp->v_type == VFIFO)
		fifo_printinfo(vp);
	lockmgr_printinfo(vp->v_vnlock);
	printf("\n");
	return 0;
}

int
ufs_pathconf(void *v)
{
	auto *ap = static_cast<struct vop_pathconf_args *>(v);
	static constexpr struct {
		int name;
		register_t value;
	} table[] = {
		{1, 32767},	/* links */
		{4, 255},	/* name length */
		{5, 1024},	/* path length */
		{6, 512},	/* pipe buffer */
		{7, 1},		/* ownership change restricted */
		{8, 1},		/* long names not truncated */
		{10, 1},	/* synchronous I/O */
		{11, 42},	/* file-size bits */
	};
	for (const auto &row : table)
		if (row.name == ap->a_name) {
			*ap->a_retval = row.value;
			return 0;
		}
	return EINVAL;
}

int
ufs_advlock(void *v)
{
	auto *ap = static_cast<struct vop_advlock_args *>(v);
	struct inode *ip = VTOI(ap->a_vp);
	// The list head lives in the inode, so all openers of the file meet the same locks. The size
	// is passed for ranges given relative to the end of the file.
	return lf_advlock(ap, &ip->i_locks, (off_t)ip->i_size);
}

/* ---- the device and FIFO wrappers ---- */

namespace {

// desc.slot is the operation's index in a vector, so the call lands on the entry that the wrapper
// stands in front of.
int
forward(vop_t *vector, const struct vop_desc &desc, void *ap)
{
	return (*vector[desc.slot])(ap);
}

// MNT_NODEVMTIME turns off both marks for devices, the access mark of reads as well as the modify
// mark of writes.
bool
dev_times(const struct vnode *vp)
{
	return !(vp->v_mount->mnt_flag & MNT_NODEVMTIME);
}

void
close_times(struct vnode *vp)
{
	if (vp->v_usecount > 1)
		ufs_apply_pending_times(VTOI(vp), nullptr, nullptr);
}

} // namespace

int
ufsspec_read(void *v)
{
	auto *ap = static_cast<struct vop_read_args *>(v);
	if (dev_times(ap->a_vp))
		VTOI(ap->a_vp)->i_state |= INODE_ACCESS_PENDING;
	return forward(spec_vnodeop_p, vop_read_desc, v);
}

int
ufsspec_write(void *v)
{
	auto *ap = static_cast<struct vop_write_args *>(v);
	if (dev_times(ap->a_vp))
		VTOI(ap->a_vp)->i_state |= INODE_MODIFY_PENDING;
	return forward(spec_vnodeop_p, vop_write_desc, v);
}

int
ufsspec_close(void *v)
{
	auto *ap = static_cast<struct vop_close_args *>(v);
	close_times(ap->a_vp);
	return forward(spec_vnodeop_p, vop_close_desc, v);
}

int
ufsfifo_read(void *v)
{
	auto *ap = static_cast<struct vop_read_args *>(v);
	// Set before the transfer, so a read that fails marks the inode too. FIFOs do not consult
	// MNT_NODEVMTIME.
	VTOI(ap->a_vp)->i_state |= INODE_ACCESS_PENDING;
	return forward(fifo_vnodeop_p, vop_read_desc, v);
}

int
ufsfifo_write(void *v)
{
	auto *ap = static_cast<struct vop_write_args *>(v);
	VTOI(ap->a_vp)->i_state |= INODE_MODIFY_PENDING;
	return forward(fifo_vnodeop_p, vop_write_desc, v);
}

int
ufsfifo_close(void *v)
{
	auto *ap = static_cast<struct vop_close_args *>(v);
	close_times(ap->a_vp);
	return forward(fifo_vnodeop_p, vop_close_desc, v);
}

KERNEL_END
