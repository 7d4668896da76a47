// The name-space, attribute and position system calls. Each builds its lookup, brackets
// its change with the write gate of the mount and one vnode operation, and gives back
// what it took in a fixed order on every path.
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/generic_io.h"
#include "kern/ktrace.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/stat.h"
#include "kern/sysent.h"
#include "kern/time.h"
#include "kern/uio.h"
#include "kern/vfs_syscalls.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "kern/buf.h"
#include "kern/sched.h"
#include "miscfs/genfs/genfs.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"

// Carries out the system calls that work on paths, descriptors and file handles, from open and
// link to lseek and umask. A path call fills a lookup_request with nd_init, runs namei and acts on
// the vnodes it returns; a descriptor call takes its vnode from the file and must end its use of
// the file. Calls that already hold an unlocked vnode wait for the mount's write gate before
// locking it. Create and delete lookups return a locked parent, so those calls try the gate
// without waiting and repeat the lookup if refused.
KERNEL_BEGIN

namespace {

// fsync_range's flags.
constexpr int FDATASYNC = 0x10;
constexpr int FFILESYNC = 0x20;
constexpr int FDISKSYNC = 0x40;

struct ucred *
proc_cred(struct proc *p)
{
	return p->p_cred->pc_ucred;
}

// Clears the whole request first, so one lookup_request can serve again after a restart or for a
// second path, as in sys_link. The path stays a user address, which the lookup reads itself.
void
nd_init(struct lookup_request *nd, int op, int flags, uint32_t path, struct proc *p)
{
	*nd = {};
	nd->path = static_cast<const char *>(uaddr_ptr(path));
	nd->segment = UIO_USERSPACE;
	nd->component.nameiop = op;
	nd->component.flags = flags;
	nd->component.proc = p;
	nd->component.cred = proc_cred(p);
}

// The path buffer a create-type lookup kept for its operation.
void
pnbuf_release(struct name_component *cnp)
{
	// The flag is cleared with the release, so a second call does nothing. Error paths that went
	// through abortop can therefore call this too.
	if (cnp->flags & HAS_BUFFER) {
		cnp->flags &= ~HAS_BUFFER;
		pool_cache_put(&pnbuf_cache, cnp->path_buf);
	}
}

// The abort operation gives back the path buffer unless the start is saved with it.
void
abortop(struct vnode *dvp, struct name_component *cnp)
{
	VOP_ABORTOP(dvp, cnp);
	// With SAVE_START the buffer is still held, so the flag stays and release_start gives it back
	// later. Otherwise the buffer is gone already, and a flag left set would make pnbuf_release
	// put it into the cache twice.
	if ((cnp->flags & (HAS_BUFFER | SAVE_START)) == HAS_BUFFER)
		cnp->flags &= ~HAS_BUFFER;
}

// Abort of a create-type lookup: the abort operation, the parent, the found vnode.
void
abort_create(struct lookup_request *nd, bool leaf_locked)
{
	abortop(nd->dvp, &nd->component);
	// Parent and leaf can be one vnode, as for a path ending in a dot. It then has two references
	// but at most one lock, so the parent's reference goes with a plain vrele and the lock, if
	// held, goes with the leaf.
	if (nd->dvp == nd->vp)
		vrele(nd->dvp);
	else
		vput(nd->dvp);
	if (nd->vp != nullptr) {
		if (leaf_locked)
			vput(nd->vp);
		else
			vrele(nd->vp);
	}
}

/*
 * The gate with restart: after a lookup, try the parent's write gate without waiting; a
 * refusal aborts the lookup and waits with nothing held. Answers 0 with *mpp entered,
 * ERESTART when the caller must look up again, or the wait's error.
 */
int
gate_or_restart(struct lookup_request *nd, struct mount **mpp, bool leaf_locked)
{
	// The parent, and for deletes the leaf, is locked here. Sleeping on the gate with those locks
	// could block the very threads it waits for.
	if (vn_begin_write(nd->dvp, mpp, WG_NOWAIT) == 0)
		return 0;
	abort_create(nd, leaf_locked);
	// The parent may be gone after the abort, so the wait goes by the mount in *mpp and not by a
	// vnode. WG_SLEEPONLY waits without entering, so ERESTART leaves the caller no gate to finish.
	int error = vn_begin_write(nullptr, mpp, WG_WAIT | WG_SLEEPONLY | WG_CATCH);
	return error != 0 ? error : ERESTART;
}

} // namespace

// On success the file is in use and the caller must end that with file_unuse; on failure nothing
// is held and *fpp is untouched. The use is taken before the checks, so the file stays in place
// while they read it.
int
getvnode(struct filedesc *fdp, int fd, struct file **fpp)
{
	struct file *fp = fd_getfile(fdp, fd);
	if (fp == nullptr)
		return EBADF;
	file_use(fp);
	if (fp->f_type != FT_VNODE) {
		file_unuse(fp, nullptr);
		return EINVAL;
	}
	if (static_cast<struct vnode *>(fp->f_data)->v_type == VBAD) {
		file_unuse(fp, nullptr);
		return EBADF;
	}
	*fpp = fp;
	return 0;
}

// The lookup must ask for LOCK_LEAF, since the vnode is checked locked and put on failure. On
// success it comes back in ndp->vp unlocked with its reference kept, ready to be stored in
// cwdinfo.
int
chdir_lookup(struct lookup_request *ndp, struct proc *p)
{
	int error = namei(ndp);
	if (error != 0)
		return error;
	struct vnode *vp = ndp->vp;
	if (vp->v_type != VDIR)
		error = ENOTDIR;
	else
		error = VOP_ACCESS(vp, VEXEC, proc_cred(p), p);
	if (error != 0)
		vput(vp);
	else
		VOP_UNLOCK(vp, 0);
	return error;
}

/* ---- open and the file handles ---- */

namespace {

// Steps 5-7 of open on a larval file whose vnode is locked: the lock request, then the
// file is handed to the descriptor.
int
open_finish(struct lwp *l, struct file *fp, int indx, struct vnode *vp, int flags,
    register_t *retval)
{
	struct proc *p = l->l_proc;
	l->l_dupfd = 0;
	fp->f_flags = static_cast<uint32_t>(flags) & 0x700cfu;
	fp->f_type = FT_VNODE;
	fp->f_ops = &vnops;
	fp->f_data = vp;
	if (flags & (O_SHARED_LOCK | O_EXCLUSIVE_LOCK)) {
		struct flock lf{};
		lf.l_whence = 0;
		lf.l_start = 0;
		lf.l_len = 0;
		lf.l_type = (flags & O_EXCLUSIVE_LOCK) ? F_WRLCK : F_RDLCK;
		int type = ADV_FLOCK;
		// A non-blocking open fails at once if the lock is taken; otherwise the request sleeps
		// until it is granted.
		if ((flags & FF_NONBLOCK) == 0)
			type |= ADV_WAIT;
		// The request may sleep for long, so the vnode lock is let go for it and taken back
		// afterwards. The reference keeps the vnode in place.
		VOP_UNLOCK(vp, 0);
		int error = VOP_ADVLOCK(vp, fp, F_LOCKOP_SETLK, &lf, type);
		// The open itself has succeeded, so a refused lock has to be undone with vn_close, not
		// just by dropping the reference.
		if (error != 0) {
			(void)vn_close(vp, fp->f_flags, fp->f_cred, p);
			file_unuse(fp, p);
			ffree(fp);
			fdremove(p->p_fd, indx);
			return error;
		}
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		fp->f_flags |= FF_HASLOCK;
	}
	VOP_UNLOCK(vp, 0);
	*retval = indx;
	// The larval mark comes off last, once type, operations, vnode and lock are in place, so it
	// covers the file for as long as it is half built.
	fp->f_state &= ~FILE_LARVAL;
	file_unuse(fp, p);
	return 0;
}

// Copies in a file handle and finds its mount: 70 when none has that id.
int
fh_lookup(uint32_t ufhp, struct fhandle *fh, struct vnode **vpp)
{
	int error = copyin(uaddr_ptr(ufhp), fh, sizeof *fh);
	if (error != 0)
		return error;
	struct mount *mp = vfs_getvfs(&fh->fh_fsid);
	if (mp == nullptr)
		return ESTALE;
	// The vnode comes back locked and referenced; sys_fhstat, for one, ends with vput.
	return mp->mnt_op->vfs_fhtovp(mp, &fh->fh_fid, vpp);
}

} // namespace

int
sys_open(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_open_args *>(v);
	struct proc *p = l->l_proc;
	struct cwdinfo *cwdi = p->p_cwdi;
	// Adding one turns the access mode into flag bits: 0 (read) becomes 1, 1 (write) becomes 2 and
	// 2 (both) becomes 3. A mode of 3 becomes 4, which has neither bit, and is refused before a
	// descriptor is allocated.
	int flags = uap->flags + 1;
	if ((flags & (FF_READ | FF_WRITE)) == 0)
		return EINVAL;
	struct file *fp;
	int indx;
	int error = falloc(p, &fp, &indx);
	if (error != 0)
		return error;
	// Mode 0666 with umask 022 gives 0644. The mask 0xdff also drops bit 0x200, the sticky bit.
	int cmode = (uap->mode & ~cwdi->cwdi_umask) & 0xdff;
	struct lookup_request nd;
	nd_init(&nd, LOOKUP, FOLLOW, uap->path, p);
	// This is negative, -4 for descriptor 3, so the test for l_dupfd >= 0 below holds only if the
	// open stored a real descriptor number there.
	l->l_dupfd = -indx - 1;
	if ((error = vn_open(&nd, flags, cmode)) != 0) {
		file_unuse(fp, p);
		// The slot is emptied before the file is freed, so the table does not point at a freed
		// file. The index stays reserved, because dupfdopen may still fill it.
		p->p_fd->fd_ofiles[indx] = nullptr;
		ffree(fp);
		if ((error == EDUPDESC || error == EMOVEDESC) && l->l_dupfd >= 0 &&
		    (error = dupfdopen(p, indx, l->l_dupfd, flags, error)) == 0) {
			*retval = indx;
			return 0;
		}
		if (error == ERESTART)
			error = EINTR;
		fdremove(p->p_fd, indx);
		return error;
	}
	return open_finish(l, fp, indx, nd.vp, flags, retval);
}

int
sys_fhopen(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_fhopen_args *>(v);
	struct proc *p = l->l_proc;
	struct ucred *cred = proc_cred(p);
	struct vnode *vp = nullptr;
	struct mount *mp;
	struct file *fp;
	struct fhandle fh;
	struct vattr va;
	int indx, error;

	if ((error = suser(cred, &p->p_acflag)) != 0)
		return error;
	int flags = uap->flags + 1;
	// Same plus-one mapping as in sys_open. O_CREAT is refused because a handle stands for an
	// existing file and gives no directory to create in.
	if ((flags & (FF_READ | FF_WRITE)) == 0 || (flags & O_CREAT))
		return EINVAL;
	if ((error = falloc(p, &fp, &indx)) != 0)
		return error;
	if ((error = fh_lookup(uap->fhp, &fh, &vp)) != 0) {
		vp = nullptr;
		goto bad;
	}
	// The checks of an open, except that a symbolic link may be opened.
	if (vp->v_type == VSOCK) {
		error = EOPNOTSUPP;
		goto bad;
	}
	if ((flags & FF_READ) && (error = VOP_ACCESS(vp, VREAD, cred, p)) != 0)
		goto bad;
	// O_TRUNC changes the file even when it is opened for reading only, so it needs the same
	// checks as writing.
	if (flags & (FF_WRITE | O_TRUNC)) {
		if (vp->v_type == VDIR) {
			error = EISDIR;
			goto bad;
		}
		if ((error = vn_writechk(vp)) != 0 ||
		    (error = VOP_ACCESS(vp, VWRITE, cred, p)) != 0)
			goto bad;
	}
	if (flags & O_TRUNC) {
		// The gate may sleep and comes before the vnode lock, so the lock is dropped first. If the
		// wait fails only the reference is left: vrele ends it, and vp is cleared so that bad does
		// not put it again.
		VOP_UNLOCK(vp, 0);
		if ((error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH)) != 0) {
			vrele(vp);
			vp = nullptr;
			goto bad;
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
	if ((error = VOP_OPEN(vp, flags, cred, p)) != 0)
		goto bad;
	if (vp->v_type == VREG &&
	    uvn_attach(vp, (flags & FF_WRITE) ? VM_PROT_READ | VM_PROT_WRITE : VM_PROT_READ) ==
	    nullptr) {
		error = EIO;
		goto bad;
	}
	// Counted only after the last step that can go to bad, which therefore has no count to undo.
	if (flags & FF_WRITE)
		vp->v_writecount++;
	return open_finish(l, fp, indx, vp, flags, retval);
bad:
	file_unuse(fp, p);
	p->p_fd->fd_ofiles[indx] = nullptr;
	ffree(fp);
	fdremove(p->p_fd, indx);
	if (vp != nullptr)
		vput(vp);
	return error;
}

int
sys_fhstat(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_fhstat_args *>(v);
	struct proc *p = l->l_proc;
	struct fhandle fh;
	struct vnode *vp;
	struct stat sb;
	int error;

	if ((error = suser(proc_cred(p), &p->p_acflag)) != 0)
		return error;
	if ((error = fh_lookup(uap->fhp, &fh, &vp)) != 0)
		return error;
	error = vn_stat(vp, &sb, p);
	vput(vp);
	if (error != 0)
		return error;
	return copyout(&sb, uaddr_ptr(uap->sb), sizeof sb);
}

int
sys_getfh(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_getfh_args *>(v);
	struct proc *p = l->l_proc;
	struct lookup_request nd;
	int error;

	if ((error = suser(proc_cred(p), &p->p_acflag)) != 0)
		return error;
	nd_init(&nd, LOOKUP, FOLLOW | LOCK_LEAF, uap->fname, p);
	if ((error = namei(&nd)) != 0)
		return error;
	struct vnode *vp = nd.vp;
	struct fhandle fh;
	// The whole handle is copied out, so it is zeroed first in case the file system fills only
	// part of fh_fid.
	memset(&fh, 0, sizeof fh);
	fh.fh_fsid = vp->v_mount->mnt_stat.f_fsidx;
	error = vp->v_mount->mnt_op->vfs_vptofh(vp, &fh.fh_fid);
	vput(vp);
	if (error != 0)
		return error;
	return copyout(&fh, uaddr_ptr(uap->fhp), sizeof fh);
}

/* ---- making and removing names ---- */

int
sys_link(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_link_args *>(v);
	struct proc *p = l->l_proc;
	struct lookup_request nd;
	struct mount *mp;
	int error;

	nd_init(&nd, LOOKUP, FOLLOW, uap->path, p);
	if ((error = namei(&nd)) != 0)
		return error;
	struct vnode *vp = nd.vp;
	// This gate can be waited for, since vp is referenced but not locked. It is entered before the
	// second lookup locks the new name's parent, so no restart is needed as in sys_symlink.
	if ((error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH)) != 0) {
		vrele(vp);
		return error;
	}
	nd_init(&nd, CREATE, LOCK_PARENT | SAVE_NAME, uap->link, p);
	if ((error = namei(&nd)) == 0) {
		if (nd.vp != nullptr) {
			abort_create(&nd, false);
			error = EEXIST;
		} else {
			VOP_LEASE(nd.dvp, p, proc_cred(p), LEASE_WRITE);
			VOP_LEASE(vp, p, proc_cred(p), LEASE_WRITE);
			// VOP_LINK gives back the parent whether or not it succeeds. Only the path buffer and
			// the first lookup's vnode are left to release.
			error = VOP_LINK(nd.dvp, vp, &nd.component);
			pnbuf_release(&nd.component);
		}
	}
	vrele(vp);
	vn_finished_write(mp, 0);
	return error;
}

int
sys_symlink(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_symlink_args *>(v);
	struct proc *p = l->l_proc;
	struct lookup_request nd;
	struct mount *mp;
	struct vattr va;
	int error;

	auto *path = static_cast<char *>(pool_cache_get(&pnbuf_cache, PR_MAYSLEEP));
	// The link's text is copied in before the lookup, so a restart need not repeat it and no fault
	// on user memory happens here with the parent locked.
	if ((error = copyinstr(uaddr_ptr(uap->path), path, MAXPATHLEN, nullptr)) != 0)
		goto out;
restart:
	nd_init(&nd, CREATE, LOCK_PARENT | SAVE_NAME, uap->link, p);
	if ((error = namei(&nd)) != 0)
		goto out;
	if (nd.vp != nullptr) {
		abort_create(&nd, false);
		error = EEXIST;
		goto out;
	}
	if ((error = gate_or_restart(&nd, &mp, false)) != 0) {
		if (error == ERESTART)
			goto restart;
		goto out;
	}
	vattr_null(&va);
	va.va_mode = 0x1ffu & ~p->p_cwdi->cwdi_umask;
	VOP_LEASE(nd.dvp, p, proc_cred(p), LEASE_WRITE);
	error = VOP_SYMLINK(nd.dvp, &nd.vp, &nd.component, &va, path);
	pnbuf_release(&nd.component);
	if (error == 0)
		vput(nd.vp);
	vn_finished_write(mp, 0);
out:
	pool_cache_put(&pnbuf_cache, path);
	return error;
}

int
sys_mknod(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_mknod_args *>(v);
	struct proc *p = l->l_proc;
	struct lookup_request nd;
	struct mount *mp;
	struct vattr va;
	int error;
	bool whiteout = false;

	if ((error = suser(proc_cred(p), &p->p_acflag)) != 0)
		return error;
restart:
	nd_init(&nd, CREATE, LOCK_PARENT | SAVE_NAME, uap->path, p);
	if ((error = namei(&nd)) != 0)
		return error;
	vattr_null(&va);
	if (nd.vp != nullptr)
		error = EEXIST;
	else {
		// 0xfff keeps the permission, set-id and sticky bits; the type bits are judged separately
		// below.
		va.va_mode = (static_cast<uint32_t>(uap->mode) & 0xfffu) & ~p->p_cwdi->cwdi_umask;
		va.va_rdev = static_cast<uint32_t>(uap->dev);
		switch (uap->mode & S_IFMT) {
		case 0x2000:
			va.va_type = VCHR;
			break;
		case 0x6000:
			va.va_type = VBLK;
			break;
		case 0xf000:
			va.va_type = VBAD;	// a bad sector, as the file system marks it
			break;
		case 0xe000:
			// A whiteout is no node but a directory entry that hides a name, so it goes through
			// VOP_WHITEOUT and not VOP_MKNOD.
			whiteout = true;
			break;
		default:
			error = EINVAL;
			break;
		}
	}
	// The gate is taken on the error paths too, which then abort.
	int gerror = gate_or_restart(&nd, &mp, false);
	if (gerror == ERESTART)
		goto restart;
	if (gerror != 0)
		return gerror;
	if (error != 0) {
		abort_create(&nd, false);
	} else {
		VOP_LEASE(nd.dvp, p, proc_cred(p), LEASE_WRITE);
		if (whiteout) {
			// Unlike VOP_MKNOD, this leaves the parent to the caller, so it is put below on
			// success and failure alike. After a failure abortop has already dealt with the
			// buffer, and pnbuf_release finds the flag clear.
			error = VOP_WHITEOUT(nd.dvp, &nd.component, 1);
			if (error != 0)
				abortop(nd.dvp, &nd.component);
			pnbuf_release(&nd.component);
			vput(nd.dvp);
		} else {
			error = VOP_MKNOD(nd.dvp, &nd.vp, &nd.component, &va);
			pnbuf_release(&nd.component);
			if (error == 0)
				vput(nd.vp);
		}
	}
	vn_finished_write(mp, 0);
	return error;
}

namespace {

// mkfifo and mkdir: a create lookup, the gate, one operation making a node.
int
make_node(struct proc *p, uint32_t upath, enum vtype type, uint32_t mode, int flags)
{
	struct lookup_request nd;
	struct mount *mp;
	struct vattr va;
	int error;
// The lookup is done anew because, while the gate was waited for, another process may have made
// the same name, and the EEXIST test has to see it.
restart:
	nd_init(&nd, CREATE, LOCK_PARENT | SAVE_NAME | flags, upath, p);
	if ((error = namei(&nd)) != 0)
		return error;
	if (nd.vp != nullptr) {
		abort_create(&nd, false);
		return EEXIST;
	}
	if ((error = gate_or_restart(&nd, &mp, false)) != 0) {
		if (error == ERESTART)
			goto restart;
		return error;
	}
	vattr_null(&va);
	va.va_type = type;
	// A mkdir with mode 01777 arrives here as 0777, and umask 022 makes it 0755. mkfifo passes the
	// set-id and sticky bits on.
	va.va_mode = mode & ~p->p_cwdi->cwdi_umask;
	VOP_LEASE(nd.dvp, p, proc_cred(p), LEASE_WRITE);
	if (type == VDIR)
		error = VOP_MKDIR(nd.dvp, &nd.vp, &nd.component, &va);
	else
		error = VOP_MKNOD(nd.dvp, &nd.vp, &nd.component, &va);
	// The operation has given back the parent on either outcome, but there is a new node to put
	// only on success.
	pnbuf_release(&nd.component);
	if (error == 0)
		vput(nd.vp);
	vn_finished_write(mp, 0);
	return error;
}

} // namespace

int
sys_mkfifo(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_path_mode_args *>(v);
	return make_node(l->l_proc, uap->path, VFIFO, static_cast<uint32_t>(uap->mode) & 0xfffu, 0);
}

int
sys_mkdir(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_path_mode_args *>(v);
	return make_node(l->l_proc, uap->path, VDIR, static_cast<uint32_t>(uap->mode) & 0x1ffu,
	    CREATE_DIR);
}

namespace {

/*
 * unlink (dir clear) and rmdir: the leaf looked up for deletion, refused when it is a
 * mount's root (rmdir: also when it is no directory or the lookup's own parent), and
 * removed once the file system lets writers in.
 */
int
delete_leaf(struct proc *p, uint32_t path, bool dir)
{
	struct lookup_request nd;
	struct mount *mp;
	int error;
restart:
	nd_init(&nd, DELETE, LOCK_PARENT | LOCK_LEAF | SAVE_NAME, path, p);
	if ((error = namei(&nd)) != 0)
		return error;
	struct vnode *vp = nd.vp;
	// The order decides which error wins: rmdir of a path ending in a dot gets EINVAL even when
	// the directory is also a mount's root. unlink skips the first two tests and leaves
	// directories to VOP_REMOVE.
	if (dir && vp->v_type != VDIR)
		error = ENOTDIR;
	else if (dir && nd.dvp == vp)
		error = EINVAL;
	else if (vp->v_flag & VROOT)
		error = EBUSY;
	if (error != 0) {
		abort_create(&nd, true);
		return error;
	}
	if ((error = gate_or_restart(&nd, &mp, true)) != 0) {
		if (error == ERESTART)
			goto restart;
		return error;
	}
	VOP_LEASE(nd.dvp, p, proc_cred(p), LEASE_WRITE);
	VOP_LEASE(vp, p, proc_cred(p), LEASE_WRITE);
	// Both operations take over the parent and the leaf, locks and references alike, so only the
	// buffer and the gate are left to give back.
	error = dir ? VOP_RMDIR(nd.dvp, vp, &nd.component) : VOP_REMOVE(nd.dvp, vp, &nd.component);
	pnbuf_release(&nd.component);
	vn_finished_write(mp, 0);
	return error;
}

} // namespace

int
sys_unlink(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_path_args *>(v);
	return delete_leaf(l->l_proc, uap->path, false);
}

int
sys_rmdir(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_path_args *>(v);
	return delete_leaf(l->l_proc, uap->path, true);
}

int
sys_undelete(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_path_args *>(v);
	struct proc *p = l->l_proc;
	struct lookup_request nd;
	struct mount *mp;
	int error;
restart:
	nd_init(&nd, DELETE, LOCK_PARENT | DO_WHITEOUT | SAVE_NAME, uap->path, p);
	if ((error = namei(&nd)) != 0)
		return error;
	// A whiteout shows as a null vnode with IS_WHITEOUT set. A real file, or a name with neither,
	// ends in EEXIST.
	if (nd.vp != nullptr || (nd.component.flags & IS_WHITEOUT) == 0) {
		abort_create(&nd, false);
		return EEXIST;
	}
	if ((error = gate_or_restart(&nd, &mp, false)) != 0) {
		if (error == ERESTART)
			goto restart;
		return error;
	}
	VOP_LEASE(nd.dvp, p, proc_cred(p), LEASE_WRITE);
	// 2 takes the whiteout away, where sys_mknod passes 1 to make one. The parent is again left to
	// this call.
	if ((error = VOP_WHITEOUT(nd.dvp, &nd.component, 2)) != 0)
		abortop(nd.dvp, &nd.component);
	pnbuf_release(&nd.component);
	vput(nd.dvp);
	vn_finished_write(mp, 0);
	return error;
}

namespace {

// Ends a lookup made with SAVE_START, which keeps its starting directory and path buffer past the
// operation. Clearing the flag with the vrele makes sure that reference is dropped once.
void
release_start(struct lookup_request *nd)
{
	if (nd->component.flags & SAVE_START) {
		vrele(nd->start_dir);
		nd->component.flags &= ~SAVE_START;
	}
	pnbuf_release(&nd->component);
}

// The source half of an aborted rename: its abort, its parent and vnode (unlocked).
void
abort_source(struct lookup_request *from)
{
	abortop(from->dvp, &from->component);
	vrele(from->dvp);
	vrele(from->vp);
}

} // namespace

// Looks up the source and holds it by reference only, enters the gate, then looks up and locks the
// target; source locks held across the second lookup could deadlock. When the checks pass,
// VOP_RENAME takes over the vnodes of both lookups; otherwise they are given back here. An
// internal error of -1 means there is nothing to do and is returned as 0.
int
rename_common(uint32_t ufrom, uint32_t uto, struct proc *p, int retain)
{
	struct lookup_request fromnd, tond;
	struct mount *mp;
	struct vnode *tdvp, *tvp, *fvp;
	int error;

	nd_init(&fromnd, DELETE, WANT_PARENT | SAVE_START, ufrom, p);
	if ((error = namei(&fromnd)) != 0)
		return error;
	fvp = fromnd.vp;
	if ((error = vn_begin_write(fvp, &mp, WG_WAIT | WG_CATCH)) != 0) {
		abort_source(&fromnd);
		release_start(&fromnd);
		return error;
	}
	nd_init(&tond, RENAME, LOCK_PARENT | LOCK_LEAF | NO_CACHE | SAVE_START |
	    (fvp->v_type == VDIR ? CREATE_DIR : 0), uto, p);
	if ((error = namei(&tond)) != 0) {
		// The failed lookup left nothing of the target to release, so only the source is undone
		// and the target's release_start is skipped.
		abort_source(&fromnd);
		goto out1;
	}
	tdvp = tond.dvp;
	tvp = tond.vp;
	if (tvp != nullptr) {
		if (fvp->v_type == VDIR && tvp->v_type != VDIR)
			error = ENOTDIR;
		else if (fvp->v_type != VDIR && tvp->v_type == VDIR)
			error = EISDIR;
	}
	// Moving a directory into itself, as in renaming a to a/b, would cut it off from the tree. A
	// deeper target such as a/b/c is not caught by this test.
	if (error == 0 && fvp == tdvp)
		error = EINVAL;
	// Renaming a file onto itself is a no-op: with retain for any name of it, else only
	// for the very same entry.
	if (error == 0 && fvp == tvp) {
		// If a and b are links to one file, renaming a to b does nothing with retain, and both
		// names stay. Without it only the same parent and the same name count as a no-op, so a to
		// b goes on to VOP_RENAME.
		if (retain)
			error = -1;
		else if (fromnd.dvp == tdvp &&
		    fromnd.component.name_len == tond.component.name_len &&
		    memcmp(fromnd.component.name_ptr, tond.component.name_ptr,
		    static_cast<size_t>(fromnd.component.name_len)) == 0)
			error = -1;
	}
	if (error == 0) {
		VOP_LEASE(tdvp, p, proc_cred(p), LEASE_WRITE);
		if (fromnd.dvp != tdvp)
			VOP_LEASE(fromnd.dvp, p, proc_cred(p), LEASE_WRITE);
		if (tvp != nullptr)
			VOP_LEASE(tvp, p, proc_cred(p), LEASE_WRITE);
		error = VOP_RENAME(fromnd.dvp, fvp, &fromnd.component, tdvp, tvp,
		    &tond.component);
	} else {
		abortop(tdvp, &tond.component);
		// A target that is its own parent has two references and one lock; the vput of tvp below
		// releases the lock.
		if (tdvp == tvp)
			vrele(tdvp);
		else
			vput(tdvp);
		if (tvp != nullptr)
			vput(tvp);
		abort_source(&fromnd);
	}
	release_start(&tond);
out1:
	vn_finished_write(mp, 0);
	release_start(&fromnd);
	return error == -1 ? 0 : error;
}

int
sys_rename(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_rename_args *>(v);
	return rename_common(uap->from, uap->to, l->l_proc, 0);
}

int
sys___posix_rename(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_rename_args *>(v);
	return rename_common(uap->from, uap->to, l->l_proc, 1);
}

/* ---- current and root directories, revoke ---- */

int
sys_chdir(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_path_args *>(v);
	struct proc *p = l->l_proc;
	struct cwdinfo *cwdi = p->p_cwdi;
	struct lookup_request nd;
	nd_init(&nd, LOOKUP, FOLLOW | LOCK_LEAF, uap->path, p);
	int error = chdir_lookup(&nd, p);
	if (error != 0)
		return error;
	// The lookup's reference moves into cwdi. The old directory is dropped after the new one is
	// stored, so cwdi does not point at a vnode it no longer holds.
	struct vnode *old = cwdi->cwdi_curdir;
	cwdi->cwdi_curdir = nd.vp;
	if (old != nullptr)
		vrele(old);
	return 0;
}

int
sys_chroot(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_path_args *>(v);
	struct proc *p = l->l_proc;
	struct cwdinfo *cwdi = p->p_cwdi;
	struct lookup_request nd;
	int error;

	if ((error = suser(proc_cred(p), &p->p_acflag)) != 0)
		return error;
	nd_init(&nd, LOOKUP, FOLLOW | LOCK_LEAF, uap->path, p);
	if ((error = chdir_lookup(&nd, p)) != 0)
		return error;
	if (cwdi->cwdi_rootdir != nullptr)
		vrele(cwdi->cwdi_rootdir);
	cwdi->cwdi_rootdir = nd.vp;
	// A current directory outside the new root would let the process walk out of it.
	if (!vn_isunder(cwdi->cwdi_curdir, nd.vp, p)) {
		// Root and current directory each need a reference of their own; the lookup's went to the
		// root.
		vref(nd.vp);
		struct vnode *old = cwdi->cwdi_curdir;
		cwdi->cwdi_curdir = nd.vp;
		if (old != nullptr)
			vrele(old);
	}
	return 0;
}

int
sys_fchdir(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_fd_args *>(v);
	struct proc *p = l->l_proc;
	struct cwdinfo *cwdi = p->p_cwdi;
	struct file *fp;
	struct mount *mp;
	struct vnode *tdp;
	int error;

	if ((error = getvnode(p->p_fd, uap->fd, &fp)) != 0)
		return error;
	auto *vp = static_cast<struct vnode *>(fp->f_data);
	// This reference is apart from the file's, because it ends up in cwdi and has to outlive the
	// descriptor.
	vref(vp);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	if (vp->v_type != VDIR)
		error = ENOTDIR;
	else
		error = VOP_ACCESS(vp, VEXEC, proc_cred(p), p);
	// Steps from a covered directory to the root of what is mounted on it, and repeats for stacked
	// mounts. If vfs_busy fails, v_mountedhere is read again, as the mount may be going away.
	// vfs_root gives a locked vnode, so vp is locked on each turn.
	while (error == 0 && (mp = vp->v_mountedhere) != nullptr) {
		if (vfs_busy(mp, 0, nullptr) != 0)
			continue;
		error = mp->mnt_op->vfs_root(mp, &tdp);
		vfs_unbusy(mp);
		if (error != 0)
			break;
		vput(vp);
		vp = tdp;
	}
	if (error != 0) {
		vput(vp);
		goto out;
	}
	VOP_UNLOCK(vp, 0);
	// A descriptor opened before a chroot may refer to a directory outside the new root, and
	// making it current would lead out of that root.
	if (cwdi->cwdi_rootdir != nullptr && !vn_isunder(vp, cwdi->cwdi_rootdir, p)) {
		vrele(vp);
		error = EPERM;
		goto out;
	}
	if (cwdi->cwdi_curdir != nullptr)
		vrele(cwdi->cwdi_curdir);
	cwdi->cwdi_curdir = vp;
out:
	file_unuse(fp, p);
	return error;
}

int
sys_fchroot(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_fd_args *>(v);
	struct proc *p = l->l_proc;
	struct cwdinfo *cwdi = p->p_cwdi;
	struct file *fp;
	int error;

	if ((error = suser(proc_cred(p), &p->p_acflag)) != 0)
		return error;
	if ((error = getvnode(p->p_fd, uap->fd, &fp)) != 0)
		return error;
	auto *vp = static_cast<struct vnode *>(fp->f_data);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	if (vp->v_type != VDIR)
		error = ENOTDIR;
	else
		error = VOP_ACCESS(vp, VEXEC, proc_cred(p), p);
	// The lock was needed only for the checks. The file's use keeps the vnode until vref gives
	// cwdi its own reference.
	VOP_UNLOCK(vp, 0);
	if (error != 0)
		goto out;
	vref(vp);
	if (!vn_isunder(cwdi->cwdi_curdir, vp, p)) {
		vref(vp);
		if (cwdi->cwdi_curdir != nullptr)
			vrele(cwdi->cwdi_curdir);
		cwdi->cwdi_curdir = vp;
	}
	if (cwdi->cwdi_rootdir != nullptr)
		vrele(cwdi->cwdi_rootdir);
	cwdi->cwdi_rootdir = vp;
out:
	file_unuse(fp, p);
	return error;
}

int
sys_revoke(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_path_args *>(v);
	struct proc *p = l->l_proc;
	struct ucred *cred = proc_cred(p);
	struct lookup_request nd;
	struct mount *mp;
	struct vattr va;
	int error;

	nd_init(&nd, LOOKUP, FOLLOW, uap->path, p);
	if ((error = namei(&nd)) != 0)
		return error;
	struct vnode *vp = nd.vp;
	if ((error = VOP_GETATTR(vp, &va, cred, p)) != 0)
		goto out;
	// Only the owner or the superuser may revoke. The owner test comes first, so an owner's call
	// is not recorded as a use of privilege.
	if (cred->cr_uid != va.va_uid && (error = suser(cred, &p->p_acflag)) != 0)
		goto out;
	if ((error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH)) != 0)
		goto out;
	// This call holds one use itself, so a count above 1 means someone else has the vnode. With
	// aliases or layers other uses may be counted on another vnode, so those are revoked whatever
	// the count.
	if (vp->v_usecount > 1 || (vp->v_flag & (VALIASED | VLAYER)))
		VOP_REVOKE(vp, REVOKEALL);
	vn_finished_write(mp, 0);
out:
	vrele(vp);
	return error;
}

/* ---- attributes ---- */

namespace {

// The path form's vnode: looked up with the lookup flags; released by the caller.
int
path_vnode(struct proc *p, uint32_t upath, int flags, struct vnode **vpp)
{
	struct lookup_request nd;
	nd_init(&nd, LOOKUP, flags, upath, p);
	int error = namei(&nd);
	if (error == 0)
		*vpp = nd.vp;
	return error;
}

// Takes and leaves the vnode unlocked, with the caller's reference, so path and descriptor calls
// can share it. vattr_null marks the attributes as unset, and VOP_SETATTR then changes the mode
// alone.
int
set_file_mode(struct vnode *vp, uint32_t mode, struct proc *p)
{
	struct mount *mp;
	struct vattr va;
	int error;
	if ((error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH)) != 0)
		return error;
	VOP_LEASE(vp, p, proc_cred(p), LEASE_WRITE);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	vattr_null(&va);
	va.va_mode = mode & 0xfffu;
	error = VOP_SETATTR(vp, &va, proc_cred(p), p);
	VOP_UNLOCK(vp, 0);
	vn_finished_write(mp, 0);
	return error;
}

// Leaves the vnode locked: the path forms put it, the descriptor form unlocks it.
int
set_file_flags(struct vnode *vp, uint32_t flags, struct proc *p, bool *locked)
{
	struct ucred *cred = proc_cred(p);
	struct mount *mp;
	struct vattr va;
	int error;
	*locked = false;
	// If the gate fails the vnode was not locked, and *locked stays false so that the caller does
	// not unlock it.
	if ((error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH)) != 0)
		return error;
	VOP_LEASE(vp, p, cred, LEASE_WRITE);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	*locked = true;
	vattr_null(&va);
	// Without privilege the flags of a device node cannot be changed, even by its owner. For other
	// files the decision is left to VOP_SETATTR.
	if (suser(cred, &p->p_acflag) != 0) {
		if ((error = VOP_GETATTR(vp, &va, cred, p)) != 0)
			goto out;
		if (va.va_type == VCHR || va.va_type == VBLK) {
			error = EINVAL;
			goto out;
		}
	}
	// VOP_GETATTR may have filled va with the current values; without this second clearing they
	// would be written back along with the flags.
	vattr_null(&va);
	va.va_flags = flags;
	error = VOP_SETATTR(vp, &va, cred, p);
out:
	vn_finished_write(mp, 0);
	return error;
}

int
set_file_owner(struct vnode *vp, uid_t uid, gid_t gid, struct proc *p, bool posix)
{
	struct ucred *cred = proc_cred(p);
	struct mount *mp;
	struct vattr va;
	int error;
	if ((error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH)) != 0)
		return error;
	VOP_LEASE(vp, p, cred, LEASE_WRITE);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	if ((error = VOP_GETATTR(vp, &va, cred, p)) != 0)
		goto out;
	{
		// A set-id file should not go on running with the rights of a new owner. From mode 06755,
		// changing only the uid gives 02755 in the plain form. In the posix form a caller without
		// privilege gets 0755 and the superuser keeps 06755.
		uint32_t newmode = va.va_mode;
		if (posix) {
			// Tested without recording a use of the privilege.
			if (suser(cred, nullptr) != 0)
				newmode &= ~(S_ISUID | S_ISGID);
		} else {
			if (uid != static_cast<uid_t>(-1))
				newmode &= ~S_ISUID;
			if (gid != static_cast<gid_t>(-1))
				newmode &= ~S_ISGID;
		}
		bool changed = newmode != va.va_mode;
		vattr_null(&va);
		va.va_uid = uid;
		va.va_gid = gid;
		// Set only if a bit was cleared, so a plain change of owner does not ask the file system
		// for a change of mode as well.
		if (changed)
			va.va_mode = newmode;
		error = VOP_SETATTR(vp, &va, cred, p);
	}
out:
	VOP_UNLOCK(vp, 0);
	vn_finished_write(mp, 0);
	return error;
}

int
set_file_times(struct vnode *vp, uint32_t tptr, struct proc *p)
{
	struct ucred *cred = proc_cred(p);
	struct mount *mp;
	struct vattr va;
	int error;
	// The user's layout: two pairs of 32-bit values, access time first, 16 bytes in all.
	struct { int32_t tv_sec; int32_t tv_usec; } tv[2];
	vattr_null(&va);
	// A null pointer means now for both times. VA_UTIMES_NULL passes this on, because utimes then
	// accepts write permission where explicit times need ownership.
	if (tptr == 0) {
		struct timeval now;
		microtime(&now);
		tv[0].tv_sec = tv[1].tv_sec = static_cast<int32_t>(now.tv_sec);
		tv[0].tv_usec = tv[1].tv_usec = static_cast<int32_t>(now.tv_usec);
		va.va_vaflags |= VA_UTIMES_NULL;
	} else if ((error = copyin(uaddr_ptr(tptr), tv, sizeof tv)) != 0)
		return error;
	if ((error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH)) != 0)
		return error;
	VOP_LEASE(vp, p, cred, LEASE_WRITE);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// Microseconds become nanoseconds: 250000 turns into 250000000.
	va.va_atime = {tv[0].tv_sec, tv[0].tv_usec * 1000};
	va.va_mtime = {tv[1].tv_sec, tv[1].tv_usec * 1000};
	error = VOP_SETATTR(vp, &va, cred, p);
	VOP_UNLOCK(vp, 0);
	vn_finished_write(mp, 0);
	return error;
}

} // namespace

// Makes one path call: look up, run body on the referenced, unlocked vnode, drop the reference.
// The argument structure is shared, so for utimes and lutimes its mode word holds the user address
// of the times, hence the cast.
#define VX_PATH_FORM(name, flags, body)					\
int									\
sys_##name(struct lwp *l, const void *v, register_t *)			\
{									\
	auto *uap = static_cast<const struct sys_path_mode_args *>(v);	\
	struct vnode *vp;						\
	int error = path_vnode(l->l_proc, uap->path, flags, &vp);	\
	if (error != 0)							\
		return error;						\
	error = body;							\
	vrele(vp);							\
	return error;							\
}

// The l forms pass 0 instead of FOLLOW and so act on a symbolic link itself, not on its target.
VX_PATH_FORM(chmod, FOLLOW, set_file_mode(vp, static_cast<uint32_t>(uap->mode), l->l_proc))
VX_PATH_FORM(lchmod, 0, set_file_mode(vp, static_cast<uint32_t>(uap->mode), l->l_proc))
VX_PATH_FORM(utimes, FOLLOW, set_file_times(vp, static_cast<uint32_t>(uap->mode), l->l_proc))
VX_PATH_FORM(lutimes, 0, set_file_times(vp, static_cast<uint32_t>(uap->mode), l->l_proc))
#undef VX_PATH_FORM

int
sys_fchmod(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_fd_mode_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	int error = getvnode(p->p_fd, uap->fd, &fp);
	if (error != 0)
		return error;
	error = set_file_mode(static_cast<struct vnode *>(fp->f_data),
	    static_cast<uint32_t>(uap->mode), p);
	file_unuse(fp, p);
	return error;
}

int
sys_futimes(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_futimes_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	int error = getvnode(p->p_fd, uap->fd, &fp);
	if (error != 0)
		return error;
	error = set_file_times(static_cast<struct vnode *>(fp->f_data), uap->tptr, p);
	file_unuse(fp, p);
	return error;
}

namespace {

int
path_flags(struct lwp *l, const void *v, int lflags)
{
	auto *uap = static_cast<const struct sys_path_flags_args *>(v);
	struct vnode *vp;
	int error = path_vnode(l->l_proc, uap->path, lflags, &vp);
	if (error != 0)
		return error;
	bool locked;
	error = set_file_flags(vp, uap->flags, l->l_proc, &locked);
	// set_file_flags can fail with the vnode locked or unlocked, so this flag and not the error
	// decides how to release it.
	if (locked)
		vput(vp);
	else
		vrele(vp);
	return error;
}

int
path_owner(struct lwp *l, const void *v, int lflags, bool posix)
{
	auto *uap = static_cast<const struct sys_chown_args *>(v);
	struct vnode *vp;
	int error = path_vnode(l->l_proc, uap->path, lflags, &vp);
	if (error != 0)
		return error;
	error = set_file_owner(vp, static_cast<uid_t>(uap->uid), static_cast<gid_t>(uap->gid),
	    l->l_proc, posix);
	vrele(vp);
	return error;
}

int
fd_owner(struct lwp *l, const void *v, bool posix)
{
	auto *uap = static_cast<const struct sys_fchown_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	int error = getvnode(p->p_fd, uap->fd, &fp);
	if (error != 0)
		return error;
	error = set_file_owner(static_cast<struct vnode *>(fp->f_data),
	    static_cast<uid_t>(uap->uid), static_cast<gid_t>(uap->gid), p, posix);
	file_unuse(fp, p);
	return error;
}

} // namespace

int sys_chflags(struct lwp *l, const void *v, register_t *) { return path_flags(l, v, FOLLOW); }
int sys_lchflags(struct lwp *l, const void *v, register_t *) { return path_flags(l, v, 0); }

int
sys_fchflags(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_fd_flags_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	int error = getvnode(p->p_fd, uap->fd, &fp);
	if (error != 0)
		return error;
	auto *vp = static_cast<struct vnode *>(fp->f_data);
	bool locked;
	error = set_file_flags(vp, uap->flags, p, &locked);
	if (locked)
		VOP_UNLOCK(vp, 0);
	file_unuse(fp, p);
	return error;
}

// The last argument picks the rule for the set-id bits in set_file_owner.
int sys_chown(struct lwp *l, const void *v, register_t *) { return path_owner(l, v, FOLLOW, false); }
int sys_lchown(struct lwp *l, const void *v, register_t *) { return path_owner(l, v, 0, false); }
int sys___posix_chown(struct lwp *l, const void *v, register_t *) { return path_owner(l, v, FOLLOW, true); }
int sys___posix_lchown(struct lwp *l, const void *v, register_t *) { return path_owner(l, v, 0, true); }
int sys_fchown(struct lwp *l, const void *v, register_t *) { return fd_owner(l, v, false); }
int sys___posix_fchown(struct lwp *l, const void *v, register_t *) { return fd_owner(l, v, true); }

namespace {

int
stat_path(struct lwp *l, const void *v, int lflags)
{
	auto *uap = static_cast<const struct sys_stat_args *>(v);
	struct proc *p = l->l_proc;
	struct vnode *vp;
	struct stat sb;
	int error = path_vnode(p, uap->path, lflags | LOCK_LEAF, &vp);
	if (error != 0)
		return error;
	error = vn_stat(vp, &sb, p);
	// The vnode is let go before copyout, which can fault; paging in the user's buffer might need
	// this same vnode's lock.
	vput(vp);
	if (error != 0)
		return error;
	return copyout(&sb, uaddr_ptr(uap->ub), sizeof sb);
}

} // namespace

int sys___stat13(struct lwp *l, const void *v, register_t *) { return stat_path(l, v, FOLLOW); }
int sys___lstat13(struct lwp *l, const void *v, register_t *) { return stat_path(l, v, 0); }

int
sys_access(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_path_mode_args *>(v);
	struct proc *p = l->l_proc;
	struct lookup_request nd;
	int error;

	// Permission is asked with the real ids.
	struct ucred *cred = crdup(proc_cred(p));
	// The process's credential may be shared, so the ids are changed in a copy. The lookup gets
	// the copy too, so the directories on the way are searched with the real ids.
	cred->cr_uid = p->p_cred->p_ruid;
	cred->cr_gid = p->p_cred->p_rgid;
	nd_init(&nd, LOOKUP, FOLLOW | LOCK_LEAF, uap->path, p);
	nd.component.cred = cred;
	if ((error = namei(&nd)) != 0)
		goto out;
	{
		struct vnode *vp = nd.vp;
		int mode = uap->mode & (VREAD | VWRITE | VEXEC);
		// A mode of 0 asks only whether the file exists, which the lookup has answered.
		if (mode != 0) {
			error = VOP_ACCESS(vp, mode, cred, p);
			// Permission bits alone do not allow writing: vn_writechk also refuses cases such as a
			// read-only file system.
			if (error == 0 && (mode & VWRITE))
				error = vn_writechk(vp);
		}
		vput(vp);
	}
out:
	crfree(cred);
	return error;
}

int
sys_pathconf(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_pathconf_args *>(v);
	struct vnode *vp;
	int error = path_vnode(l->l_proc, uap->path, FOLLOW | LOCK_LEAF, &vp);
	if (error != 0)
		return error;
	error = VOP_PATHCONF(vp, uap->name, retval);
	vput(vp);
	return error;
}

int
sys_readlink(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_readlink_args *>(v);
	struct proc *p = l->l_proc;
	struct vnode *vp;
	int error = path_vnode(p, uap->path, LOCK_LEAF, &vp);
	if (error != 0)
		return error;
	// Each branch leaves its result in error. The empty one is the refusal on a MNT_SYMPERM mount,
	// where reading a link needs read permission.
	if (vp->v_type != VLNK)
		error = EINVAL;
	else if ((vp->v_mount->mnt_flag & MNT_SYMPERM) &&
	    (error = VOP_ACCESS(vp, VREAD, proc_cred(p), p)) != 0)
		;
	else {
		struct iovec aiov = {uaddr_ptr(uap->buf), uap->count};
		struct uio auio = {&aiov, 1, 0, uap->count, UIO_USERSPACE, UIO_READ, p};
		// The file system lowers uio_resid by what it copies, so a 1024-byte buffer with 1015 left
		// gives a length of 9. No null byte is added here.
		error = VOP_READLINK(vp, &auio, proc_cred(p));
		*retval = static_cast<register_t>(uap->count - auio.uio_resid);
	}
	vput(vp);
	return error;
}

/* ---- sizes, flushes, offsets, positioned I/O, directories, the mask ---- */

int
sys_truncate(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_truncate_args *>(v);
	struct proc *p = l->l_proc;
	struct ucred *cred = proc_cred(p);
	struct mount *mp;
	struct vnode *vp;
	struct vattr va;
	int error = path_vnode(p, uap->path, FOLLOW, &vp);
	if (error != 0)
		return error;
	if ((error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH)) != 0) {
		vrele(vp);
		return error;
	}
	VOP_LEASE(vp, p, cred, LEASE_WRITE);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// Permission is checked with the caller's own credential, because no earlier open has done so.
	if (vp->v_type == VDIR)
		error = EISDIR;
	else if ((error = vn_writechk(vp)) == 0 &&
	    (error = VOP_ACCESS(vp, VWRITE, cred, p)) == 0) {
		vattr_null(&va);
		va.va_size = static_cast<uint64_t>(uap->length);
		error = VOP_SETATTR(vp, &va, cred, p);
	}
	vput(vp);
	vn_finished_write(mp, 0);
	return error;
}

int
sys_ftruncate(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_ftruncate_args *>(v);
	struct proc *p = l->l_proc;
	struct mount *mp;
	struct vattr va;
	struct file *fp;
	int error = getvnode(p->p_fd, uap->fd, &fp);
	if (error != 0)
		return error;
	auto *vp = static_cast<struct vnode *>(fp->f_data);
	// The right to write was settled at open, so FF_WRITE stands in for VOP_ACCESS, and the file's
	// credential is used below, not the process's.
	if ((fp->f_flags & FF_WRITE) == 0) {
		error = EINVAL;
		goto out;
	}
	if ((error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH)) != 0)
		goto out;
	VOP_LEASE(vp, p, fp->f_cred, LEASE_WRITE);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	if (vp->v_type == VDIR)
		error = EISDIR;
	else if ((error = vn_writechk(vp)) == 0) {
		vattr_null(&va);
		va.va_size = static_cast<uint64_t>(uap->length);
		error = VOP_SETATTR(vp, &va, fp->f_cred, p);
	}
	VOP_UNLOCK(vp, 0);
	vn_finished_write(mp, 0);
out:
	file_unuse(fp, p);
	return error;
}

int
sys_fsync(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_fd_args *>(v);
	struct proc *p = l->l_proc;
	struct mount *mp;
	struct file *fp;
	int error = getvnode(p->p_fd, uap->fd, &fp);
	if (error != 0)
		return error;
	auto *vp = static_cast<struct vnode *>(fp->f_data);
	if ((error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH)) != 0) {
		file_unuse(fp, p);
		return error;
	}
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	error = VOP_FSYNC(vp, fp->f_cred, FSYNC_WAIT, 0, 0, p);
	// With soft dependencies, flushing the file itself may leave metadata it depends on unwritten;
	// the hook, if installed, takes care of that. It is skipped after an error.
	if (error == 0 && bioops.io_fsync != nullptr && vp->v_mount != nullptr &&
	    (vp->v_mount->mnt_flag & MNT_SOFTDEP))
		(*bioops.io_fsync)(vp, 0);
	VOP_UNLOCK(vp, 0);
	vn_finished_write(mp, 0);
	file_unuse(fp, p);
	return error;
}

int
sys_fsync_range(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_fsync_range_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	int error = getvnode(p->p_fd, uap->fd, &fp);
	if (error != 0)
		return error;
	auto *vp = static_cast<struct vnode *>(fp->f_data);
	int flags = uap->flags, nflags;
	off_t s = 0, e = 0;
	if ((fp->f_flags & FF_WRITE) == 0) {
		error = EBADF;
		goto out;
	}
	// Exactly one of the two must be set: 0x10 or 0x20 passes, while 0x30, or 0x40 alone, does
	// not.
	if ((flags & (FDATASYNC | FFILESYNC)) == 0 ||
	    (flags & (FDATASYNC | FFILESYNC)) == (FDATASYNC | FFILESYNC)) {
		error = EINVAL;
		goto out;
	}
	nflags = FSYNC_WAIT;
	if (flags & FDATASYNC)
		nflags |= FSYNC_DATAONLY;
	if (flags & FDISKSYNC)
		nflags |= FSYNC_CACHE;
	// A length of 0 leaves both ends 0, meaning the whole file, and start is ignored. Start 4096
	// with length 8192 gives 4096 to 12288; a negative length puts the end below the start and
	// gets EINVAL.
	if (uap->length != 0) {
		s = uap->start;
		// An end past the largest offset is refused like one below the start.
		if (__builtin_add_overflow(s, uap->length, &e) || e < s) {
			error = EINVAL;
			goto out;
		}
	}
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	error = VOP_FSYNC(vp, fp->f_cred, nflags, s, e, p);
	if (error == 0 && bioops.io_fsync != nullptr && vp->v_mount != nullptr &&
	    (vp->v_mount->mnt_flag & MNT_SOFTDEP))
		(*bioops.io_fsync)(vp, nflags);
	VOP_UNLOCK(vp, 0);
out:
	file_unuse(fp, p);
	return error;
}

int
sys_fdatasync(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_fd_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	int error = getvnode(p->p_fd, uap->fd, &fp);
	if (error != 0)
		return error;
	auto *vp = static_cast<struct vnode *>(fp->f_data);
	if ((fp->f_flags & FF_WRITE) == 0) {
		file_unuse(fp, p);
		return EBADF;
	}
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// FSYNC_DATAONLY lets the file system leave out attributes, such as times, that reading the
	// data back does not need.
	error = VOP_FSYNC(vp, fp->f_cred, FSYNC_WAIT | FSYNC_DATAONLY, 0, 0, p);
	VOP_UNLOCK(vp, 0);
	file_unuse(fp, p);
	return error;
}

int
sys_lseek(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_lseek_args *>(v);
	struct proc *p = l->l_proc;
	struct ucred *cred = proc_cred(p);
	struct vattr va;
	off_t newoff;
	int error;

	// getvnode is not used because it answers EINVAL for a pipe or socket, where lseek has to say
	// ESPIPE.
	struct file *fp = fd_getfile(p->p_fd, uap->fd);
	if (fp == nullptr)
		return EBADF;
	file_use(fp);
	auto *vp = static_cast<struct vnode *>(fp->f_data);
	// f_data is a vnode only for FT_VNODE, so the type is tested first and v_type is not read from
	// anything else.
	if (fp->f_type != FT_VNODE || vp->v_type == VFIFO) {
		error = ESPIPE;
		goto out;
	}
	// A sum past the largest offset is refused rather than wrapped to a negative one.
	switch (uap->whence) {
	case 0:
		newoff = uap->offset;
		break;
	case 1:
		if (__builtin_add_overflow(fp->f_offset, uap->offset, &newoff)) {
			error = EOVERFLOW;
			goto out;
		}
		break;
	case 2:
		if ((error = VOP_GETATTR(vp, &va, cred, p)) != 0)
			goto out;
		// va_size is unsigned; a size over INT64_MAX would turn negative in the cast, before the
		// sum is made.
		if (va.va_size > static_cast<uint64_t>(INT64_MAX) ||
		    __builtin_add_overflow(static_cast<off_t>(va.va_size), uap->offset, &newoff)) {
			error = EOVERFLOW;
			goto out;
		}
		break;
	default:
		error = EINVAL;
		goto out;
	}
	// The file system may refuse the position, so f_offset is set only afterwards and a failed
	// seek leaves it where it was.
	if ((error = VOP_SEEK(vp, fp->f_offset, newoff, cred)) != 0)
		goto out;
	fp->f_offset = newoff;
	// A 64-bit result fills both result words, the low one first.
	retval[0] = static_cast<register_t>(static_cast<uint64_t>(newoff) & 0xffffffffu);
	// For offset 0x100000005, retval[0] is 5 and retval[1] is 1.
	retval[1] = static_cast<register_t>(static_cast<uint64_t>(newoff) >> 32);
out:
	file_unuse(fp, p);
	return error;
}

namespace {

// The checks of the positioned forms; on success the file is in use.
int
positioned_file(struct proc *p, int fd, uint32_t need, off_t offset, struct file **fpp)
{
	struct file *fp = fd_getfile(p->p_fd, fd);
	if (fp == nullptr)
		return EBADF;
	file_use(fp);
	int error = 0;
	auto *vp = static_cast<struct vnode *>(fp->f_data);
	// need is a single bit, FF_READ or FF_WRITE. VOP_SEEK is asked about the offset without moving
	// the file's own.
	if ((fp->f_flags & need) == 0)
		error = EBADF;
	else if (fp->f_type != FT_VNODE || vp->v_type == VFIFO)
		error = ESPIPE;
	else
		error = VOP_SEEK(vp, fp->f_offset, offset, fp->f_cred);
	if (error != 0) {
		file_unuse(fp, p);
		return error;
	}
	*fpp = fp;
	return 0;
}

} // namespace

int
sys_pread(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_pread_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	// The transfer works on this copy, so the f_offset shared by the file's users does not move.
	off_t offset = uap->offset;
	int error = positioned_file(p, uap->fd, FF_READ, offset, &fp);
	if (error != 0)
		return error;
	// No file_unuse follows: the use taken by positioned_file passes to dofileread, which has to
	// end it. The other three positioned calls rely on their transfer calls in the same way.
	return dofileread(p, uap->fd, fp, uaddr_ptr(uap->buf), uap->nbyte, &offset, 0, retval);
}

int
sys_pwrite(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_pread_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	off_t offset = uap->offset;
	int error = positioned_file(p, uap->fd, FF_WRITE, offset, &fp);
	if (error != 0)
		return error;
	return dofilewrite(p, uap->fd, fp, uaddr_ptr(uap->buf), uap->nbyte, &offset, 0, retval);
}

int
sys_preadv(struct lwp *l, const void *v, register_t *retval)
{
	// Here buf is the address of the user's iovec array and nbyte the number of its entries, not a
	// byte count.
	auto *uap = static_cast<const struct sys_pread_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	off_t offset = uap->offset;
	int error = positioned_file(p, uap->fd, FF_READ, offset, &fp);
	if (error != 0)
		return error;
	return dofilereadv(p, uap->fd, fp, uaddr_ptr(uap->buf), static_cast<int>(uap->nbyte),
	    &offset, 0, retval);
}

int
sys_pwritev(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_pread_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	off_t offset = uap->offset;
	int error = positioned_file(p, uap->fd, FF_WRITE, offset, &fp);
	if (error != 0)
		return error;
	return dofilewritev(p, uap->fd, fp, uaddr_ptr(uap->buf), static_cast<int>(uap->nbyte),
	    &offset, 0, retval);
}

int
sys_getdents(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_getdents_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	// Starts at 0, so a read that fails before storing an entry reports and traces no bytes.
	int done = 0;
	int error = getvnode(p->p_fd, uap->fd, &fp);
	if (error != 0)
		return error;
	if ((fp->f_flags & FF_READ) == 0) {
		error = EBADF;
		goto out;
	}
	error = vn_readdir(fp, static_cast<char *>(uaddr_ptr(uap->buf)), UIO_USERSPACE,
	    uap->count, &done, p, nullptr, nullptr);
	// KTRFAC_ACTIVE marks a process already inside the tracing code, whose own work must not be
	// traced again.
	if ((p->p_traceflag & KTRFAC_GENIO) != 0 && (p->p_traceflag & KTRFAC_ACTIVE) == 0) {
		struct iovec iov = {uaddr_ptr(uap->buf), static_cast<uint32_t>(done)};
		ktrgenio(p, uap->fd, 0, &iov, done, error);
	}
	*retval = done;
out:
	file_unuse(fp, p);
	return error;
}

int
sys_umask(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_umask_args *>(v);
	struct cwdinfo *cwdi = l->l_proc->p_cwdi;
	*retval = cwdi->cwdi_umask;
	// Bits above 0xfff are dropped without an error. The create calls clear the bits set here, so
	// 022 takes write permission from group and others.
	cwdi->cwdi_umask = static_cast<uint16_t>(uap->newmask & 0xfff);
	return 0;
}

KERNEL_END
