// Vnode-backed open files: the file operations of vnode files, opening and closing a
// path, kernel reads and writes of a file, directory reads with union fall-through, the
// file-status record, the copy-on-write list of device vnodes and extended attributes.
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/descrip_export.h"
#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/stat.h"
#include "kern/lwp.h"
#include "kern/tty.h"
#include "kern/ttycom.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/intr.h"
#include "miscfs/specfs/specdev.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"

// Connects open files, and the kernel's own file access, to the vnode operations. vn_open turns a
// path into a locked, referenced vnode and counts writers, and vn_close takes both back; in
// between, the vnops table carries each operation from the struct file to the vnode in f_data.
// Code that modifies a file enters the mount's write section before it locks the vnode, because
// the wait for a suspended file system must not happen with a vnode locked. The writer count and
// the VTEXT flag shut each other out, so a running program's file is not written.
KERNEL_BEGIN

int (*vn_union_readdir_hook)(struct vnode **vpp, struct file *fp, struct proc *p);

namespace {

// Declared ahead because the vnops table refers to them before their bodies.
int vnops_read(struct file *fp, off_t *offset, struct uio *uio, struct ucred *cred, int flags);
int vnops_write(struct file *fp, off_t *offset, struct uio *uio, struct ucred *cred, int flags);
int vnops_ioctl(struct file *fp, u_long com, void *data, struct proc *p);
int vnops_fcntl(struct file *fp, u_int com, void *data, struct proc *p);
int vnops_poll(struct file *fp, int events, struct proc *p);
int vnops_stat(struct file *fp, struct stat *sb, struct proc *p);
int vnops_close(struct file *fp, struct proc *p);
int vn_kqfilter(struct file *fp, struct knote *kn);

struct ucred *
proc_cred(struct proc *p)
{
	return p->p_cred->pc_ucred;
}

/* The path buffer a create lookup kept for the create operation. */
void
pnbuf_release(struct name_component *cnp)
{
	// The flag is cleared along with the release, so a second call does nothing.
	if (cnp->flags & HAS_BUFFER) {
		cnp->flags &= ~HAS_BUFFER;
		pool_cache_put(&pnbuf_cache, cnp->path_buf);
	}
}

} // namespace

// The entries are matched to the members of fileops by position, so their order must not change.
extern const struct fileops vnops = {
	vnops_read, vnops_write, vnops_ioctl, vnops_fcntl, vnops_poll, vnops_stat, vnops_close,
	vn_kqfilter,
};

// The caller fills in the path, segment, proc and cred; the operation and flags are set here. On
// success ndp->vp is locked and referenced, and the caller must unlock it.
int
vn_open(struct lookup_request *ndp, int fmode, int cmode)
{
	struct name_component *cnp = &ndp->component;
	struct proc *p = cnp->proc;
	struct ucred *cred = cnp->cred;
	struct vnode *vp;
	struct mount *mp;
	struct vattr va;
	int error;

restart:
	if (fmode & O_CREAT) {
		cnp->nameiop = CREATE;
		// The name is kept for the create operation, which reads it after the lookup.
		cnp->flags = LOCK_PARENT | LOCK_LEAF | SAVE_NAME;
		// O_EXCL also stops at a link: a link in the last place counts as an existing file.
		if ((fmode & (O_EXCL | O_NOFOLLOW)) == 0)
			cnp->flags |= FOLLOW;
		if ((error = namei(ndp)) != 0)
			return error;
		// No vnode, but a locked parent directory: the file is to be made.
		if (ndp->vp == nullptr) {
			vattr_null(&va);
			va.va_type = VREG;
			va.va_mode = (uint32_t)cmode;
			if (fmode & O_EXCL)
				va.va_vaflags |= VA_EXCLUSIVE;
			// The parent is locked, so this must not wait. If writes are suspended, the lookup is
			// dropped, the wait is done with nothing locked, and the lookup starts over, as the
			// directory may have changed. WG_SLEEPONLY only waits and does not enter the section.
			if (vn_begin_write(ndp->dvp, &mp, WG_NOWAIT) != 0) {
				VOP_ABORTOP(ndp->dvp, cnp);
				vput(ndp->dvp);
				if ((error = vn_begin_write(nullptr, &mp,
				    WG_WAIT | WG_SLEEPONLY | WG_CATCH)) != 0)
					return error;
				goto restart;
			}
			VOP_LEASE(ndp->dvp, p, cred, LEASE_WRITE);
			error = VOP_CREATE(ndp->dvp, &ndp->vp, cnp, &va);
			// The name buffer goes back whether or not the create worked.
			pnbuf_release(cnp);
			vn_finished_write(mp, 0);
			if (error != 0)
				return error;
			// A new file is empty already. O_CREAT stays set, which skips the permission checks
			// below: a creator may write to a file made with a read-only mode.
			fmode &= ~O_TRUNC;
			vp = ndp->vp;
		} else {
			VOP_ABORTOP(ndp->dvp, cnp);
			// For a path such as "." parent and file are one vnode with a single lock. Only the
			// extra reference goes, as a vput would unlock the file too.
			if (ndp->dvp == ndp->vp)
				vrele(ndp->dvp);
			else
				vput(ndp->dvp);
			ndp->dvp = nullptr;
			vp = ndp->vp;
			if (fmode & O_EXCL) {
				error = EEXIST;
				goto bad;
			}
			// The file was already there, so it must pass the access checks like any other.
			fmode &= ~O_CREAT;
		}
	} else {
		cnp->nameiop = LOOKUP;
		cnp->flags = LOCK_LEAF;
		if ((fmode & O_NOFOLLOW) == 0)
			cnp->flags |= FOLLOW;
		if ((error = namei(ndp)) != 0)
			return error;
		vp = ndp->vp;
	}
	if (vp->v_type == VSOCK) {
		error = EOPNOTSUPP;
		goto bad;
	}
	// Seen only when links are not followed.
	if (vp->v_type == VLNK) {
		error = EFTYPE;
		goto bad;
	}
	if ((fmode & O_CREAT) == 0) {
		if ((fmode & FF_READ) && (error = VOP_ACCESS(vp, VREAD, cred, p)) != 0)
			goto bad;
		// Truncating needs write permission even if the file is opened just for reading.
		if (fmode & (FF_WRITE | O_TRUNC)) {
			if (vp->v_type == VDIR) {
				error = EISDIR;
				goto bad;
			}
			if ((error = vn_writechk(vp)) != 0 ||
			    (error = VOP_ACCESS(vp, VWRITE, cred, p)) != 0)
				goto bad;
		}
	}
	if (fmode & O_TRUNC) {
		// The vnode was locked by the lookup, so it is unlocked to enter the write section and
		// then locked again. A failure in between needs vrele, not vput.
		VOP_UNLOCK(vp, 0);
		if ((error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH)) != 0) {
			vrele(vp);
			return error;
		}
		VOP_LEASE(vp, p, cred, LEASE_WRITE);
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		vattr_null(&va);
		va.va_size = 0;
		error = VOP_SETATTR(vp, &va, cred, p);
		vn_finished_write(mp, 0);
		if (error != 0)
			goto bad;
	}
	if ((error = VOP_OPEN(vp, fmode, cred, p)) != 0)
		goto bad;
	// Regular files are read and written through their memory object, so the open fails without
	// one.
	if (vp->v_type == VREG &&
	    uvn_attach(vp, (fmode & FF_WRITE) ? VM_PROT_READ | VM_PROT_WRITE : VM_PROT_READ) ==
	    nullptr) {
		error = EIO;
		goto bad;
	}
	// Counted last, so the failure paths need not undo it. vn_close takes it back.
	if (fmode & FF_WRITE)
		vp->v_writecount++;
	return 0;
bad:
	vput(vp);
	ndp->vp = nullptr;
	return error;
}

// Refuses to write to a file whose text is being run; vn_marktext is the other half of the rule.
int
vn_writechk(struct vnode *vp)
{
	return (vp->v_flag & VTEXT) ? ETXTBSY : 0;
}

int
vn_marktext(struct vnode *vp)
{
	// A file open for writing cannot become program text.
	if (vp->v_writecount != 0)
		return ETXTBSY;
	vp->v_flag |= VTEXT;
	vn_markexec(vp);
	return 0;
}

// flags must hold the same FF_WRITE as at the open, or the writer count goes wrong. The caller's
// reference is used up, even on error.
int
vn_close(struct vnode *vp, int flags, struct ucred *cred, struct proc *p)
{
	if (flags & FF_WRITE)
		vp->v_writecount--;
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_CLOSE(vp, flags, cred, p);
	vput(vp);
	return error;
}

// One read or write at a given offset, for use inside the kernel. With IO_NODELOCKED the caller
// already holds the vnode lock, and for a write the write section too.
int
vn_rdwr(int rw, struct vnode *vp, void *base, int len, off_t offset, int segflg, int ioflg,
    struct ucred *cred, size_t *aresid, struct proc *p)
{
	struct mount *mp = nullptr;
	int error;

	if ((ioflg & IO_NODELOCKED) == 0) {
		if (rw == UIO_READ) {
			(void)vn_lock(vp, LK_REQ_SHARED | LK_RETRY);
		} else {
			// Character devices need no write section, as they change nothing in the file system.
			// mp then stays null and is passed on like that to vn_finished_write.
			if (vp->v_type != VCHR &&
			    (error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH)) != 0)
				return error;
			(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		}
	}
	struct iovec aiov = {base, (uint32_t)len};
	struct uio auio = {&aiov, 1, offset, (uint32_t)len, segflg, rw, p};
	if (rw == UIO_READ)
		error = VOP_READ(vp, &auio, ioflg, cred);
	else
		error = VOP_WRITE(vp, &auio, ioflg, cred);
	// A caller that passes aresid sees how much was left over; for any other, a short transfer
	// becomes EIO.
	if (aresid != nullptr)
		*aresid = auio.uio_resid;
	else if (auio.uio_resid != 0 && error == 0)
		error = EIO;
	if ((ioflg & IO_NODELOCKED) == 0) {
		if (rw == UIO_WRITE)
			vn_finished_write(mp, 0);
		VOP_UNLOCK(vp, 0);
	}
	return error;
}

// Reads directory entries at the file's offset. When a directory of a union is exhausted, the file
// itself is switched to the next layer and the read is repeated.
int
vn_readdir(struct file *fp, char *buf, int segflg, u_int count, int *done, struct proc *p,
    off_t **cookies, int *ncookies)
{
	struct vnode *vp;
	int error, eofflag;

unionread:
	vp = static_cast<struct vnode *>(fp->f_data);
	if (vp->v_type != VDIR)
		return EINVAL;
	struct iovec aiov = {buf, count};
	struct uio auio = {&aiov, 1, fp->f_offset, count, segflg, UIO_READ, p};
	(void)vn_lock(vp, LK_REQ_SHARED | LK_RETRY);
	error = VOP_READDIR(vp, &auio, fp->f_cred, &eofflag, cookies, ncookies);
	// The offset comes from the file system and need not be the old offset plus the bytes read.
	fp->f_offset = auio.uio_offset;
	VOP_UNLOCK(vp, 0);
	if (error != 0)
		return error;

	// Nothing transferred means the end of this directory. If the hook changes vp, the loop starts
	// again and takes the vnode from fp->f_data.
	if (count == auio.uio_resid && vn_union_readdir_hook != nullptr) {
		struct vnode *ovp = vp;
		if ((error = vn_union_readdir_hook(&vp, fp, p)) != 0)
			return error;
		if (vp != ovp)
			goto unionread;
	}
	// At the end of a union mount's root the listing goes on in the directory it covers.
	if (count == auio.uio_resid && (vp->v_flag & VROOT) && vp->v_mount != nullptr &&
	    (vp->v_mount->mnt_flag & MNT_UNION)) {
		struct vnode *tvp = vp->v_mount->mnt_vnodecovered;
		// The file's reference moves over: the lower directory is held before the upper one is
		// released. The offset restarts at 0, since the old one belonged to the other directory.
		vref(tvp);
		fp->f_data = tvp;
		fp->f_offset = 0;
		vrele(vp);
		goto unionread;
	}
	*done = (int)(count - auio.uio_resid);
	return 0;
}

// Turns the attributes of a vnode into the status record.
int
vn_stat(struct vnode *vp, struct stat *sb, struct proc *p)
{
	struct vattr va;
	int error = VOP_GETATTR(vp, &va, proc_cred(p), p);
	if (error != 0)
		return error;
	uint32_t mode;
	switch (vp->v_type) {
	case VREG: mode = S_IFREG; break;
	case VDIR: mode = S_IFDIR; break;
	case VBLK: mode = S_IFBLK; break;
	case VCHR: mode = S_IFCHR; break;
	case VLNK: mode = S_IFLNK; break;
	case VSOCK: mode = S_IFSOCK; break;
	case VFIFO: mode = S_IFIFO; break;
	// A vnode without a real type, such as one already revoked, has no status.
	default: return EBADF;
	}
	// Clears padding and spare fields, so no old kernel memory goes out with the record.
	memset(sb, 0, sizeof(*sb));
	sb->st_dev = (uint32_t)va.va_fsid;
	sb->st_ino = (uint32_t)va.va_fileid;
	// Type and permission bits share the word: a regular file with mode 0644 gives 0100644.
	sb->st_mode = mode | va.va_mode;
	sb->st_nlink = va.va_nlink;
	sb->st_uid = va.va_uid;
	sb->st_gid = va.va_gid;
	sb->st_rdev = va.va_rdev;
	sb->st_atim = {va.va_atime.tv_sec, va.va_atime.tv_nsec};
	sb->st_mtim = {va.va_mtime.tv_sec, va.va_mtime.tv_nsec};
	sb->st_ctim = {va.va_ctime.tv_sec, va.va_ctime.tv_nsec};
	sb->st_size = (int64_t)va.va_size;
	// Counted in units of 512 bytes whatever the block size: 8192 bytes give 16.
	sb->st_blocks = (int64_t)(va.va_bytes / 512);
	sb->st_blksize = (uint32_t)va.va_blocksize;
	sb->st_fileflags = va.va_flags;
	// The generation number is part of file handles, so it is not shown.
	sb->st_generation = 0;
	sb->st_birthtim = {va.va_birthtime.tv_sec, va.va_birthtime.tv_nsec};
	return 0;
}

// Lets the holder lock the vnode again. The result is the earlier state of the bit, which
// vn_restorerecurse needs, so nested pairs work out.
int
vn_setrecurse(struct vnode *vp)
{
	struct lock *lkp = &vp->v_lock;
	int was = lkp->lk_flags & LK_OPT_CANRECURSE;
	lkp->lk_flags |= LK_OPT_CANRECURSE;
	return was;
}

void
vn_restorerecurse(struct vnode *vp, int flags)
{
	struct lock *lkp = &vp->v_lock;
	lkp->lk_flags = (lkp->lk_flags & ~LK_OPT_CANRECURSE) | (flags & LK_OPT_CANRECURSE);
}

namespace {

/* Waits until no strategy routine walks the list, holding off new walkers meanwhile. */
struct specinfo *
cow_change_begin(struct vnode *vp, int *sp)
{
	// Interrupts stay blocked from here until cow_change_end, which must get the level stored in
	// *sp.
	struct specinfo *si = vp->v_specinfo;
	*sp = splbio();
	// The request count goes up before the wait, or a stream of new walkers could keep
	// si_cow_count above 0 for good.
	si->si_cow_req++;
	while (si->si_cow_count > 0)
		ltsleep(&si->si_cow_req, PRIBIO, "cowlist", 0, nullptr);
	return si;
}

void
cow_change_end(struct specinfo *si, int s)
{
	// The last change to finish wakes those that were held off.
	if (--si->si_cow_req == 0)
		wakeup(&si->si_cow_req);
	splx(s);
}

} // namespace

// Adds a function to be called for the device's buffers, with cookie as its argument.
int
vn_cow_establish(struct vnode *vp, int (*func)(void *, struct buf *), void *cookie)
{
	// Allocated first, because this may sleep and must not do so with block interrupts held off.
	auto *e = static_cast<struct spec_cow_entry *>(malloc(sizeof(struct spec_cow_entry),
	    M_DEVBUF, M_WAITOK));
	e->ck_fun = func;
	e->ck_arg = cookie;
	int s;
	struct specinfo *si = cow_change_begin(vp, &s);
	// Goes in at the head, so the newest entry comes first.
	e->ck_next = static_cast<struct spec_cow_entry *>(si->si_cow_handler.slh_first);
	si->si_cow_handler.slh_first = e;
	cow_change_end(si, s);
	return 0;
}

// Function and cookie must both match the registration. One entry is removed per call, so a pair
// registered twice needs two calls.
int
vn_cow_disestablish(struct vnode *vp, int (*func)(void *, struct buf *), void *cookie)
{
	int s;
	struct specinfo *si = cow_change_begin(vp, &s);
	struct spec_cow_entry *e = nullptr;
	// link points at the slot that refers to the current entry, either the head or an earlier
	// ck_next, so the first entry needs no special case.
	for (void **link = &si->si_cow_handler.slh_first; *link != nullptr;
	    link = reinterpret_cast<void **>(&static_cast<struct spec_cow_entry *>(*link)->ck_next)) {
		auto *ck = static_cast<struct spec_cow_entry *>(*link);
		if (ck->ck_fun == func && ck->ck_arg == cookie) {
			*link = ck->ck_next;
			e = ck;
			break;
		}
	}
	cow_change_end(si, s);
	if (e == nullptr)
		return EINVAL;
	// Freed only after the list is released, when no walker can still reach it.
	free(e, M_DEVBUF);
	return 0;
}

namespace {

/* The lock and write section of one extended-attribute call unless the caller has them. */
struct ExtattrSection {
	struct vnode	*vp;
	struct mount	*mp = nullptr;
	// True when this object took the lock itself and so must release it.
	bool		held;
	bool		writes;
	// The write section comes before the lock, and WG_CATCH is left out, so a signal does not end
	// the wait.
	ExtattrSection(struct vnode *v, int ioflg, bool w)
	    : vp(v), held((ioflg & IO_NODELOCKED) == 0), writes(w)
	{
		if (!held)
			return;
		if (writes)
			(void)vn_begin_write(vp, &mp, WG_WAIT);
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	}
	// Runs after the return value has been worked out, so the operation is covered to its end.
	~ExtattrSection()
	{
		if (!held)
			return;
		if (writes)
			vn_finished_write(mp, 0);
		VOP_UNLOCK(vp, 0);
	}
};

} // namespace

// Reads an attribute into a kernel buffer. NOCRED marks the access as the kernel's own, not made
// for a user.
int
vn_extattr_get(struct vnode *vp, int ioflg, int attrnamespace, const char *attrname,
    size_t *buflen, void *buf, struct proc *p)
{
	struct iovec aiov = {buf, (uint32_t)*buflen};
	struct uio auio = {&aiov, 1, 0, (uint32_t)*buflen, UIO_SYSSPACE, UIO_READ, p};
	ExtattrSection sec(vp, ioflg, false);
	int error = VOP_GETEXTATTR(vp, attrnamespace, attrname, &auio, nullptr, NOCRED, p);
	// *buflen goes from the buffer's size to the bytes read: 64 with 52 left over gives 12. On
	// error it is unchanged.
	if (error == 0)
		*buflen = *buflen - auio.uio_resid;
	return error;
}

int
vn_extattr_set(struct vnode *vp, int ioflg, int attrnamespace, const char *attrname,
    size_t buflen, const void *buf, struct proc *p)
{
	// The const is cast away only to fit the iovec; a write takes data from the buffer.
	struct iovec aiov = {const_cast<void *>(buf), (uint32_t)buflen};
	struct uio auio = {&aiov, 1, 0, (uint32_t)buflen, UIO_SYSSPACE, UIO_WRITE, p};
	ExtattrSection sec(vp, ioflg, true);
	return VOP_SETEXTATTR(vp, attrnamespace, attrname, &auio, NOCRED, p);
}

int
vn_extattr_rm(struct vnode *vp, int ioflg, int attrnamespace, const char *attrname,
    struct proc *p)
{
	ExtattrSection sec(vp, ioflg, true);
	int error = VOP_DELETEEXTATTR(vp, attrnamespace, attrname, NOCRED, p);
	// A file system without a delete operation may instead take a set with no data as a removal.
	// Both attempts run under the same lock and write section.
	if (error == EOPNOTSUPP)
		error = VOP_SETEXTATTR(vp, attrnamespace, attrname, nullptr, NOCRED, p);
	return error;
}

namespace {

// Reads under a shared lock, so several readers can work on one file at once.
int
vnops_read(struct file *fp, off_t *offset, struct uio *uio, struct ucred *cred, int flags)
{
	auto *vp = static_cast<struct vnode *>(fp->f_data);
	int ioflag = 0;
	VOP_LEASE(vp, uio->uio_procp, cred, LEASE_READ);
	if (fp->f_flags & FF_NONBLOCK)
		ioflag |= IO_NDELAY;
	// Synchronous reads need both flags; either one alone has no effect on reading.
	if ((fp->f_flags & (FF_FSYNC | FF_RSYNC)) == (FF_FSYNC | FF_RSYNC))
		ioflag |= IOF_SYNC;
	if (fp->f_flags & FF_ALTIO)
		ioflag |= IOF_ALTSEM;
	(void)vn_lock(vp, LK_REQ_SHARED | LK_RETRY);
	uio->uio_offset = *offset;
	uint32_t count = uio->uio_resid;
	int error = VOP_READ(vp, uio, ioflag, cred);
	// Without this flag the file's own position stays put. Starting at 100, a request for 512
	// bytes with 112 left over moves it to 500, and bytes moved before an error count too.
	if (flags & FO_UPDATE_OFFSET)
		*offset += count - uio->uio_resid;
	VOP_UNLOCK(vp, 0);
	return error;
}

int
vnops_write(struct file *fp, off_t *offset, struct uio *uio, struct ucred *cred, int flags)
{
	auto *vp = static_cast<struct vnode *>(fp->f_data);
	struct mount *mp = nullptr;
	// IO_UNIT asks for all or nothing: a failed write is taken back.
	int ioflag = IO_UNIT;
	if (vp->v_type == VREG && (fp->f_flags & FF_APPEND))
		ioflag |= IO_APPEND;
	if (fp->f_flags & FF_NONBLOCK)
		ioflag |= IO_NDELAY;
	// Full synchrony, from the file or from the mount, outranks the weaker data-only kind.
	if ((fp->f_flags & FF_FSYNC) ||
	    (vp->v_mount != nullptr && (vp->v_mount->mnt_flag & MNT_SYNCHRONOUS)))
		ioflag |= IOF_SYNC;
	else if (fp->f_flags & FF_DSYNC)
		ioflag |= IOF_DATASYNC;
	if (fp->f_flags & FF_ALTIO)
		ioflag |= IOF_ALTSEM;
	int error;
	if (vp->v_type != VCHR && (error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH)) != 0)
		return error;
	VOP_LEASE(vp, uio->uio_procp, cred, LEASE_WRITE);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	uio->uio_offset = *offset;
	uint32_t count = uio->uio_resid;
	error = VOP_WRITE(vp, uio, ioflag, cred);
	if (flags & FO_UPDATE_OFFSET) {
		// An append starts at the end of the file, not at *offset, so the position is taken from
		// the uio. Adding 50 bytes to a 1000-byte file leaves 1050, whatever the offset was.
		if (ioflag & IO_APPEND)
			*offset = uio->uio_offset;
		else
			*offset += count - uio->uio_resid;
	}
	VOP_UNLOCK(vp, 0);
	vn_finished_write(mp, 0);
	return error;
}

/* size − offset as the int FIONREAD stores, held to the int range past 2 GB. */
int32_t
fionread_count(uint64_t size, off_t offset)
{
	// Works in 64 bits and narrows last. A 3 GB file at offset 0 gives INT32_MAX; a file of 10
	// bytes read at offset 50, after a truncation, gives -40.
	int64_t sz = size > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)size, d;
	if (__builtin_sub_overflow(sz, offset, &d))
		return INT32_MAX;	/* only a negative offset overflows */
	if (d > INT32_MAX)
		return INT32_MAX;
	if (d < INT32_MIN)
		return INT32_MIN;
	return (int32_t)d;
}

// Answers a few commands for files and directories itself and passes the rest to the file system
// or device.
int
vnops_ioctl(struct file *fp, u_long com, void *data, struct proc *p)
{
	auto *vp = static_cast<struct vnode *>(fp->f_data);
	struct vattr va;
	int error;

	switch (vp->v_type) {
	case VREG:
	case VDIR:
		if (com == FIONREAD) {
			if ((error = VOP_GETATTR(vp, &va, proc_cred(p), p)) != 0)
				return error;
			*static_cast<int32_t *>(data) = fionread_count(va.va_size, fp->f_offset);
			return 0;
		}
		if (com == FIONSPACE || com == FIONWRITE) {
			*static_cast<int32_t *>(data) = 0;
			return 0;
		}
		if (com == FIOGETBMAP) {
			// The argument is used both ways: a block number within the file goes in, and the
			// device block it maps to comes out.
			auto *block = static_cast<int64_t *>(data);
			if (*block < 0)
				return EINVAL;
			daddr_t bn = 0;
			error = VOP_BMAP(vp, *block, nullptr, &bn, nullptr);
			*block = bn;
			return error;
		}
		// The older form of the command, with a 32-bit number in and out.
		if (com == OFIOGETBMAP) {
			auto *block = static_cast<int32_t *>(data);
			if (*block < 0)
				return EINVAL;
			daddr_t bn = 0;
			error = VOP_BMAP(vp, *block, nullptr, &bn, nullptr);
			*block = (int32_t)bn;
			return error;
		}
		// Accepted, with nothing to do at this level.
		if (com == FIOASYNC || com == FIONBIO)
			return 0;
		[[fallthrough]];
	case VFIFO:
	case VCHR:
	case VBLK:
		error = VOP_IOCTL(vp, com, data, (int)fp->f_flags, proc_cred(p), p);
		// The terminal has become the session's controlling one, so the session keeps its vnode.
		// The new reference is taken before the old is dropped, which matters if both are the same
		// vnode.
		if (error == 0 && com == TIOCSCTTY) {
			struct session *sess = proc_session(p);
			struct vnode *old = sess->s_ttyvp;
			vref(vp);
			sess->s_ttyvp = vp;
			if (old != nullptr)
				vrele(old);
		}
		return error;
	default:
		return EPASSTHROUGH;
	}
}

int
vnops_fcntl(struct file *fp, u_int com, void *data, struct proc *p)
{
	auto *vp = static_cast<struct vnode *>(fp->f_data);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// The file's own credentials are used, those of the opener, not those of the calling process.
	int error = VOP_FCNTL(vp, com, data, (int)fp->f_flags, fp->f_cred, p);
	VOP_UNLOCK(vp, 0);
	return error;
}

int
vnops_poll(struct file *fp, int events, struct proc *p)
{
	return VOP_POLL(static_cast<struct vnode *>(fp->f_data), events, p);
}

int
vnops_stat(struct file *fp, struct stat *sb, struct proc *p)
{
	return vn_stat(static_cast<struct vnode *>(fp->f_data), sb, p);
}

int
vnops_close(struct file *fp, struct proc *p)
{
	// f_flags still carries FF_WRITE from the open, which vn_close needs for the writer count.
	return vn_close(static_cast<struct vnode *>(fp->f_data), (int)fp->f_flags, fp->f_cred,
	    p);
}

int
vn_kqfilter(struct file *fp, struct knote *kn)
{
	return VOP_KQFILTER(static_cast<struct vnode *>(fp->f_data), kn);
}

} // namespace

/* What the descriptor layer asks of vnode files. */

int
vn_file_advlock(struct file *fp, void *id, int op, struct flock *fl, int flags)
{
	return VOP_ADVLOCK(static_cast<struct vnode *>(fp->f_data), id, op, fl, flags);
}

int
vn_file_pathconf(struct file *fp, int name, register_t *retval)
{
	return VOP_PATHCONF(static_cast<struct vnode *>(fp->f_data), name, retval);
}

// Opens /dev/null and puts the vnode into fp, unlocked and with one reference. Only f_data is set;
// since the open counts a writer, fp must also get FF_WRITE for its close to balance.
int
vn_open_devnull(struct proc *p, struct file *fp)
{
	struct lookup_request nd = {};
	nd.path = "/dev/null";
	nd.segment = UIO_SYSSPACE;
	nd.component.proc = p;
	nd.component.cred = proc_cred(p);
	int error = vn_open(&nd, FF_READ | FF_WRITE, 0);
	if (error != 0)
		return error;
	VOP_UNLOCK(nd.vp, 0);
	fp->f_data = nd.vp;
	return 0;
}

namespace {

void
le_put(uint8_t *out, size_t off, uint64_t v, int n)
{
	// Stores the low n bytes of v, lowest first; 0x0102 with n of 4 gives 02 01 00 00.
	for (int i = 0; i < n; i++)
		out[off + i] = (uint8_t)(v >> (8 * i));
}

} // namespace

void
file_export_vnode(const struct file *fp, uint8_t out[FILE_EXPORT_SIZE])
{
	auto *vp = static_cast<const struct vnode *>(fp->f_data);
	// A file without a vnode leaves these bytes of the record as the caller set them.
	if (vp == nullptr)
		return;
	// Addresses are cut to 32 bits and written as 8 bytes, so the upper four are 0.
	le_put(out, 72, (uint32_t)(uintptr_t)vp->v_un.vu_mountedhere, 8);
	le_put(out, 80, vp->v_size, 8);
	le_put(out, 88, (uint32_t)vp->v_type, 4);
	le_put(out, 92, (uint32_t)vp->v_tag, 4);
	le_put(out, 96, (uint32_t)(uintptr_t)vp->v_data, 8);
}

/* What the terminal layer asks of the vnode layer. */

int
tty_console_access(struct lwp *l)
{
	// Asks whether the caller may read /dev/console, by checking its permissions without opening
	// the device.
	struct proc *p = l->l_proc;
	struct lookup_request nd = {};
	nd.path = "/dev/console";
	nd.segment = UIO_SYSSPACE;
	nd.component.nameiop = LOOKUP;
	nd.component.flags = FOLLOW | LOCK_LEAF;
	nd.component.proc = p;
	nd.component.cred = proc_cred(p);
	int error = namei(&nd);
	if (error != 0)
		return error;
	error = VOP_ACCESS(nd.vp, VREAD, proc_cred(p), p);
	vput(nd.vp);
	return error;
}

// Opens the device with NOCRED, on behalf of the kernel. The vnode comes back unlocked and the
// caller's reference is untouched.
int
tty_vn_open(struct vnode *vp, int flags, struct lwp *l)
{
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_OPEN(vp, flags, NOCRED, l->l_proc);
	VOP_UNLOCK(vp, 0);
	return error;
}

// Takes the lock exclusively, unlike vnops_read. The offset is the one in the uio, and no file
// position is involved.
int
tty_vn_read(struct vnode *vp, struct uio *uio, int flags)
{
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_READ(vp, uio, flags, NOCRED);
	VOP_UNLOCK(vp, 0);
	return error;
}

// Enters the write section before locking, as vnops_write does, and skips it for a character
// device.
int
tty_vn_write(struct vnode *vp, struct uio *uio, int flags)
{
	struct mount *mp = nullptr;
	int error;
	if (vp->v_type != VCHR && (error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH)) != 0)
		return error;
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	error = VOP_WRITE(vp, uio, flags, NOCRED);
	VOP_UNLOCK(vp, 0);
	vn_finished_write(mp, 0);
	return error;
}

// Called without the vnode lock, since a device command may sleep for long.
int
tty_vn_ioctl(struct vnode *vp, u_long cmd, caddr_t data, int flags, struct lwp *l)
{
	return VOP_IOCTL(vp, cmd, data, flags, NOCRED, l->l_proc);
}

int
tty_vn_poll(struct vnode *vp, int events, struct lwp *l)
{
	return VOP_POLL(vp, events, l->l_proc);
}

int
tty_vn_kqfilter(struct vnode *vp, struct knote *kn)
{
	return VOP_KQFILTER(vp, kn);
}

KERNEL_END
