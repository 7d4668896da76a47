// The old file, directory and memory calls: the old argument widths and records around
// the current calls.
#include "compat/common/vfs_syscalls_43.h"
#include "compat/sys/stat.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/stat.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vfs_syscalls.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"

// Serves old file calls by adapting arguments and results around the current kernel routines.
// Creation, seeking and truncation just widen their arguments and forward them. The status calls
// collect a current stat record, by path or by descriptor, and pass it through a converter for the
// old layout wanted. The directory reads hold the open file in use from dir_file until file_unuse,
// and also return the offset at which the block began.
KERNEL_BEGIN

namespace {

constexpr int32_t CREAT_FLAGS = 0x601;	/* write only, create, truncate */
constexpr uint32_t S_IFDIR_BIT = 0x4000;
constexpr uint32_t S_IFLNK_BITS = 0xa000;

void
nd_user(struct lookup_request *nd, uaddr32_t path, int flags, struct proc *p)
{
	*nd = {};
	// The path remains a user address; UIO_USERSPACE tells namei to copy it in.
	nd->path = static_cast<const char *>(uaddr_ptr(path));
	nd->segment = UIO_USERSPACE;
	nd->component.nameiop = LOOKUP;
	nd->component.flags = flags;
	nd->component.proc = p;
	nd->component.cred = p->p_cred->pc_ucred;
}

// The current status of a path, looked up with flags.
int
path_stat(struct proc *p, uaddr32_t path, int flags, struct stat *sb)
{
	struct lookup_request nd;
	// The leaf comes back locked and referenced, which vn_stat needs, and the vput below gives up
	// both.
	nd_user(&nd, path, flags | LOCK_LEAF, p);
	int error = namei(&nd);
	if (error != 0)
		return error;
	error = vn_stat(nd.vp, sb, p);
	vput(nd.vp);
	return error;
}

int
fd_stat(struct proc *p, int fd, struct stat *sb)
{
	struct file *fp = fd_getfile(p->p_fd, fd);
	if (fp == nullptr)
		return EBADF;
	// Holds the file across the status call, which may sleep while another thread closes the
	// descriptor.
	file_use(fp);
	// Different kinds of file fill different fields, so the rest must read as zero.
	memset(sb, 0, sizeof(*sb));
	int error = (*fp->f_ops->fo_stat)(fp, sb, p);
	file_unuse(fp, p);
	return error;
}

// When parent and leaf are the same vnode, as in a lookup of ".", there is one lock and two
// references. Only a reference is dropped here, and the lock is left for the caller's vput of the
// leaf. The lock is also left alone when the lookup has already released it.
void
release_parent(struct lookup_request *nd)
{
	if (nd->dvp == nd->vp || (nd->component.flags & PARENT_UNLOCKED))
		vrele(nd->dvp);
	else
		vput(nd->dvp);
}

// A vnode file open for reading, in use; anything else is a bad descriptor here.
int
dir_file(struct proc *p, int fd, struct file **fpp)
{
	int error = getvnode(p->p_fd, fd, fpp);
	// A descriptor that is not a vnode, such as a socket, gives EINVAL, which is turned into
	// EBADF. On success the caller owes a file_unuse.
	if (error != 0)
		return error == EINVAL ? EBADF : error;
	if (((*fpp)->f_flags & FF_READ) == 0) {
		file_unuse(*fpp, p);
		return EBADF;
	}
	return 0;
}

// The converter is a template argument, so one body serves both old layouts and each caller names
// a matching record and converter.
template <class Old, void (*Cvt)(const struct stat *, Old *)>
int
copyout_old(const struct stat *sb, uaddr32_t where)
{
	Old ost;
	Cvt(sb, &ost);
	return copyout(&ost, uaddr_ptr(where), sizeof(ost));
}

} // namespace

int
compat_43_sys_creat(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_creat_args *>(v);
	const struct sys_open_args oa = {uap->path, CREAT_FLAGS, uap->mode};
	return sys_open(l, &oa, retval);
}

int
compat_43_sys_lseek(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_lseek_args *>(v);
	const struct sys_lseek_args la = {uap->fd, 0, (int64_t)uap->offset, uap->whence};
	register_t rv[2] = {};
	int error = sys_lseek(l, &la, rv);
	// Only the low 32 bits of the new offset fit the old result: 0x100000010 comes back as 0x10.
	// On failure the caller's result is left untouched.
	if (error == 0)
		retval[0] = (register_t)(int32_t)(uint32_t)rv[0];
	return error;
}

int
compat_43_sys_stat(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_43_sys_stat_args *>(v);
	struct stat sb;
	int error = path_stat(l->l_proc, uap->path, FOLLOW, &sb);
	return error != 0 ? error : copyout_old<struct stat_43, cvtstat_43>(&sb, uap->ub);
}

/*
 * A symbolic link shows as its directory, with the link's type, count, size and
 * blocks: what old programs expected of a link's status.
 */
int
compat_43_sys_lstat(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_43_sys_stat_args *>(v);
	struct proc *p = l->l_proc;
	struct lookup_request nd;
	struct stat sb;
	// Without FOLLOW a final link is not resolved, and the parent is kept locked because its
	// status may be needed for a link.
	nd_user(&nd, uap->path, LOCK_LEAF | LOCK_PARENT, p);
	int error = namei(&nd);
	if (error == EISDIR) {
		/* The root has no parent to lock. */
		nd_user(&nd, uap->path, LOCK_LEAF, p);
		if ((error = namei(&nd)) != 0)
			return error;
		// Marks that there is no parent, so the code below neither reads its status nor releases
		// it.
		nd.dvp = nullptr;
	} else if (error != 0) {
		return error;
	}
	struct vnode *vp = nd.vp;
	if (vp->v_type == VLNK && nd.dvp != nullptr) {
		struct stat lsb;
		// Both status reads happen before either vnode is released, and the error is tested only
		// after both are, so no path keeps a lock.
		error = vn_stat(nd.dvp, &sb, p);
		if (error == 0)
			error = vn_stat(vp, &lsb, p);
		release_parent(&nd);
		vput(vp);
		if (error != 0)
			return error;
		// Swaps the type and keeps the directory's permission bits: mode 0x41ed, a directory with
		// 0755, becomes 0x01ed and then 0xa1ed, a link with 0755.
		sb.st_mode = (sb.st_mode & ~S_IFDIR_BIT) | S_IFLNK_BITS;
		sb.st_nlink = lsb.st_nlink;
		sb.st_size = lsb.st_size;
		sb.st_blocks = lsb.st_blocks;
	} else {
		if (nd.dvp != nullptr)
			release_parent(&nd);
		error = vn_stat(vp, &sb, p);
		vput(vp);
		if (error != 0)
			return error;
	}
	return copyout_old<struct stat_43, cvtstat_43>(&sb, uap->ub);
}

int
compat_43_sys_fstat(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_43_sys_fstat_args *>(v);
	struct stat sb;
	int error = fd_stat(l->l_proc, uap->fd, &sb);
	return error != 0 ? error : copyout_old<struct stat_43, cvtstat_43>(&sb, uap->sb);
}

int
compat_12_sys_stat(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_43_sys_stat_args *>(v);
	struct stat sb;
	int error = path_stat(l->l_proc, uap->path, FOLLOW, &sb);
	return error != 0 ? error : copyout_old<struct stat_12, cvtstat_12>(&sb, uap->ub);
}

int
compat_12_sys_lstat(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_43_sys_stat_args *>(v);
	struct stat sb;
	// No FOLLOW, so a link reports its own status here, without the parent's fields that
	// compat_43_sys_lstat mixes in.
	int error = path_stat(l->l_proc, uap->path, 0, &sb);
	return error != 0 ? error : copyout_old<struct stat_12, cvtstat_12>(&sb, uap->ub);
}

int
compat_12_sys_fstat(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_43_sys_fstat_args *>(v);
	struct stat sb;
	int error = fd_stat(l->l_proc, uap->fd, &sb);
	return error != 0 ? error : copyout_old<struct stat_12, cvtstat_12>(&sb, uap->sb);
}

int
compat_43_sys_truncate(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_truncate_args *>(v);
	const struct sys_truncate_args ta = {uap->path, 0, (int64_t)uap->length};
	return sys_truncate(l, &ta, retval);
}

int
compat_43_sys_ftruncate(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_ftruncate_args *>(v);
	const struct sys_ftruncate_args ta = {uap->fd, 0, (int64_t)uap->length};
	return sys_ftruncate(l, &ta, retval);
}

int
compat_43_sys_quota(struct lwp *, const void *, register_t *)
{
	return ENOSYS;
}

int
compat_43_sys_getdirentries(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_getdirentries_args *>(v);
	struct proc *p = l->l_proc;
	// The cap bounds the kernel buffer allocated below. A larger request simply gets a shorter
	// read, and the next call goes on from the file offset.
	const uint32_t count = uap->count > GETDIRENTRIES_43_MAX ? GETDIRENTRIES_43_MAX :
	    uap->count;
	struct file *fp;
	int error = dir_file(p, uap->fd, &fp);
	if (error != 0)
		return error;
	// A zero count still allocates one byte, so malloc is never asked for an empty block.
	auto *kbuf = static_cast<char *>(malloc(count == 0 ? 1 : count, M_TEMP, M_WAITOK));
	int32_t base;
	uint32_t got;
	for (;;) {
		/* The file's vnode is read again each round: the union step changes it. */
		auto *vp = static_cast<struct vnode *>(fp->f_data);
		if (vp->v_type != VDIR) {
			error = EINVAL;
			goto out;
		}
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		// Taken before the read moves the offset, since the caller is told where this block
		// starts. After a union step it is taken again, as 0.
		base = (int32_t)fp->f_offset;
		struct iovec aiov = {kbuf, count};
		struct uio auio = {&aiov, 1, fp->f_offset, count, UIO_SYSSPACE, UIO_READ, p};
		int eof = 0;
		error = VOP_READDIR(vp, &auio, fp->f_cred, &eof, nullptr, nullptr);
		fp->f_offset = auio.uio_offset;
		got = count - auio.uio_resid;
		// Entries are rewritten in place in the kernel buffer before any reach the program, which
		// is why the read does not go straight to user memory.
		if (error == 0)
			error = cvtdirent_43(kbuf, got);
		if (error == 0 && got != 0) {
			struct iovec uiov = {uaddr_ptr(uap->buf), got};
			struct uio uuio = {&uiov, 1, 0, got, UIO_USERSPACE, UIO_READ, p};
			error = uiomove(kbuf, got, &uuio);
		}
		VOP_UNLOCK(vp, 0);
		if (error != 0)
			goto out;
		// An empty read at the root of a union mount is the end of the upper layer only. The open
		// file is moved to the covered directory at offset 0 and the loop reads again, so the
		// program sees one continuous listing.
		if (got == 0 && (vp->v_flag & VROOT) && vp->v_mount != nullptr &&
		    (vp->v_mount->mnt_flag & MNT_UNION)) {
			struct vnode *tvp = vp->v_mount->mnt_vnodecovered;
			// The open file owns a reference to its vnode, so the covered one is referenced before
			// it is stored and the old one is released only after it has been replaced.
			vref(tvp);
			fp->f_data = tvp;
			fp->f_offset = 0;
			vrele(vp);
			continue;
		}
		break;
	}
	error = copyout(&base, uaddr_ptr(uap->basep), sizeof(base));
	if (error == 0)
		retval[0] = (register_t)got;
out:
	free(kbuf, M_TEMP);
	file_unuse(fp, p);
	return error;
}

int
compat_12_sys_getdirentries(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_getdirentries_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	int error = dir_file(p, uap->fd, &fp);
	if (error != 0)
		return error;
	// Saved first because vn_readdir advances the offset.
	const int32_t base = (int32_t)fp->f_offset;
	int done = 0;
	// These entries need no conversion, so they are read directly into the caller's buffer and the
	// count needs no cap for a kernel copy.
	error = vn_readdir(fp, static_cast<char *>(uaddr_ptr(uap->buf)), UIO_USERSPACE,
	    uap->count, &done, p, nullptr, nullptr);
	if (error == 0)
		error = copyout(&base, uaddr_ptr(uap->basep), sizeof(base));
	if (error == 0)
		retval[0] = done;
	file_unuse(fp, p);
	return error;
}

KERNEL_END
