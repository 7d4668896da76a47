// The extended-attribute system calls: the name is copied in first, then the vnode is
// found, then one body builds the user transfer and calls the attribute operation.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/sysent.h"
#include "kern/uio.h"
#include "kern/vfs_syscalls.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"

// Reads, sets, deletes and lists extended attributes on a vnode named by a path or by a
// descriptor. The entries unpack their argument record and go to extattr_path or extattr_fd, which
// hold the vnode or the open file for the length of the call, while extattr_body picks the worker
// by operation. The workers take and drop the vnode lock themselves, so they must be given an
// unlocked vnode. Changes are also bracketed by vn_begin_write and vn_finished_write, which reads
// do without. sys_extattrctl stands apart and calls the file system's own control entry through
// the mount.
KERNEL_BEGIN

namespace {

// The NUL counts, so the longest name that fits has 254 characters.
constexpr size_t EXTATTR_MAXNAMELEN = 255;	/* bytes with the NUL */
constexpr size_t EXTATTR_MAXLEN = 2147483647;

// Returns the process's own pointer without taking a reference, so callers must not release it.
struct ucred *
proc_cred(struct proc *p)
{
	return p->p_cred->pc_ucred;
}

int
copy_name(uint32_t uname, char *name)
{
	return copyinstr(uaddr_ptr(uname), name, EXTATTR_MAXNAMELEN, nullptr);
}

// Stores the vnode only on success, so a caller's preset null survives a failed lookup. The caller
// then owns a reference, and also the lock if flags held LOCK_LEAF. Without FOLLOW, a symbolic
// link as the last component is itself the result.
int
path_vnode(struct proc *p, uint32_t upath, int flags, struct vnode **vpp)
{
	struct lookup_request nd{};
	nd.path = static_cast<const char *>(uaddr_ptr(upath));
	nd.segment = UIO_USERSPACE;
	nd.component.nameiop = LOOKUP;
	nd.component.flags = flags;
	nd.component.proc = p;
	nd.component.cred = proc_cred(p);
	int error = namei(&nd);
	if (error == 0)
		*vpp = nd.vp;
	return error;
}

int
extattr_set_vnode(struct vnode *vp, int ns, const char *name, uint32_t data, size_t nbytes,
    struct proc *p, register_t *retval)
{
	struct mount *mp;
	int error;
	// Comes before the lease and the lock, so a failure here leaves nothing to undo.
	if ((error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH)) != 0)
		return error;
	VOP_LEASE(vp, p, proc_cred(p), LEASE_WRITE);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// Tested with the lock held, so the error has to fall through to the common unlock and
	// vn_finished_write. A length of 2147483647 passes and 2147483648 gives EINVAL, with *retval
	// left unwritten. The limit also makes the casts to uint32_t lossless.
	if (nbytes > EXTATTR_MAXLEN) {
		error = EINVAL;
	} else {
		struct iovec aiov = {uaddr_ptr(data), static_cast<uint32_t>(nbytes)};
		// The operation lowers uio_resid as it consumes data: 100 bytes offered with 30 left over
		// reports 70, even when an error is returned too. A set of zero bytes still passes a uio,
		// unlike the null one that extattr_delete_vnode uses to remove an attribute.
		struct uio auio = {&aiov, 1, 0, static_cast<uint32_t>(nbytes), UIO_USERSPACE, UIO_WRITE, p};
		error = VOP_SETEXTATTR(vp, ns, name, &auio, proc_cred(p), p);
		*retval = static_cast<register_t>(nbytes - auio.uio_resid);
	}
	VOP_UNLOCK(vp, 0);
	vn_finished_write(mp, 0);
	return error;
}

// Get and list: with a buffer the bytes moved, without one the size the operation gives.
int
extattr_read_vnode(struct vnode *vp, int ns, const char *name, uint32_t data, size_t nbytes,
    struct proc *p, register_t *retval)
{
	int error;
	VOP_LEASE(vp, p, proc_cred(p), LEASE_READ);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// A zero user address selects the size query, and nbytes is not looked at in that case. In
	// both branches a null name means list and any other name means get.
	if (data != 0) {
		if (nbytes > EXTATTR_MAXLEN) {
			VOP_UNLOCK(vp, 0);
			return EINVAL;
		}
		struct iovec aiov = {uaddr_ptr(data), static_cast<uint32_t>(nbytes)};
		// The result is what was moved, not what was asked for: a 64-byte buffer that receives a
		// 10-byte value leaves a residue of 54 and reports 10.
		struct uio auio = {&aiov, 1, 0, static_cast<uint32_t>(nbytes), UIO_USERSPACE, UIO_READ, p};
		if (name != nullptr)
			error = VOP_GETEXTATTR(vp, ns, name, &auio, nullptr, proc_cred(p), p);
		else
			error = VOP_LISTEXTATTR(vp, ns, &auio, nullptr, proc_cred(p), p);
		*retval = static_cast<register_t>(nbytes - auio.uio_resid);
	} else {
		// Starts at zero so that an operation that fails without storing a size reports 0 and not
		// stack contents.
		size_t size = 0;
		if (name != nullptr)
			error = VOP_GETEXTATTR(vp, ns, name, nullptr, &size, proc_cred(p), p);
		else
			error = VOP_LISTEXTATTR(vp, ns, nullptr, &size, proc_cred(p), p);
		*retval = static_cast<register_t>(size);
	}
	VOP_UNLOCK(vp, 0);
	return error;
}

// Takes no retval, so the delete calls leave the caller's return value as it was.
int
extattr_delete_vnode(struct vnode *vp, int ns, const char *name, struct proc *p)
{
	struct mount *mp;
	int error;
	if ((error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH)) != 0)
		return error;
	VOP_LEASE(vp, p, proc_cred(p), LEASE_WRITE);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// Both attempts run under one hold of the exclusive lock. Only EOPNOTSUPP leads to the second;
	// any other error is returned as it stands.
	error = VOP_DELETEEXTATTR(vp, ns, name, proc_cred(p), p);
	// A file system without a delete operation removes by a set without data.
	if (error == EOPNOTSUPP)
		error = VOP_SETEXTATTR(vp, ns, name, nullptr, proc_cred(p), p);
	VOP_UNLOCK(vp, 0);
	vn_finished_write(mp, 0);
	return error;
}

enum class Op { Set, Get, Delete, List };

int
extattr_body(Op op, struct vnode *vp, int ns, const char *name, uint32_t data,
    size_t nbytes, struct proc *p, register_t *retval)
{
	// List passes a null name whatever the caller gave, since that is how extattr_read_vnode tells
	// it from Get. The EINVAL after the switch is reached only by a value outside the enumerators.
	switch (op) {
	case Op::Set:
		return extattr_set_vnode(vp, ns, name, data, nbytes, p, retval);
	case Op::Get:
		return extattr_read_vnode(vp, ns, name, data, nbytes, p, retval);
	case Op::Delete:
		return extattr_delete_vnode(vp, ns, name, p);
	case Op::List:
		return extattr_read_vnode(vp, ns, nullptr, data, nbytes, p, retval);
	}
	return EINVAL;
}

// lflags must not contain LOCK_LEAF: the workers lock the vnode themselves, and vrele at the end
// drops a reference but no lock.
int
extattr_path(struct lwp *l, Op op, int lflags, uint32_t path, int ns, uint32_t uname,
    uint32_t data, size_t nbytes, register_t *retval)
{
	struct proc *p = l->l_proc;
	char name[EXTATTR_MAXNAMELEN];
	int error;
	// For List the test stops before copy_name, so name stays unfilled; the call to extattr_body
	// repeats the same test to avoid passing it on. Copying first also means that a bad name
	// address fails with no vnode to release.
	if (op != Op::List && (error = copy_name(uname, name)) != 0)
		return error;
	struct vnode *vp;
	if ((error = path_vnode(p, path, lflags, &vp)) != 0)
		return error;
	error = extattr_body(op, vp, ns, op != Op::List ? name : nullptr, data, nbytes, p, retval);
	vrele(vp);
	return error;
}

int
extattr_fd(struct lwp *l, Op op, int fd, int ns, uint32_t uname, uint32_t data,
    size_t nbytes, register_t *retval)
{
	struct proc *p = l->l_proc;
	char name[EXTATTR_MAXNAMELEN];
	struct file *fp;
	int error;
	if (op != Op::List && (error = copy_name(uname, name)) != 0)
		return error;
	if ((error = getvnode(p->p_fd, fd, &fp)) != 0)
		return error;
	// f_data can be cast because getvnode yields only vnode files. The use it took keeps the file,
	// and with it the vnode, in place until file_unuse, so no separate vnode reference is needed.
	error = extattr_body(op, static_cast<struct vnode *>(fp->f_data), ns,
	    op != Op::List ? name : nullptr, data, nbytes, p, retval);
	file_unuse(fp, p);
	return error;
}

} // namespace

int
sys_extattrctl(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_extattrctl_args *>(v);
	struct proc *p = l->l_proc;
	char attrname[EXTATTR_MAXNAMELEN];
	struct vnode *filevp = nullptr, *vp;
	struct mount *mp;
	int error;

	if (uap->attrname != 0 && (error = copy_name(uap->attrname, attrname)) != 0)
		return error;
	// The attribute file comes back locked as well as referenced, so the failure paths before the
	// file-system entry must use vput, which undoes both.
	if (uap->filename != 0 &&
	    (error = path_vnode(p, uap->filename, FOLLOW | LOCK_LEAF, &filevp)) != 0)
		return error;
	if ((error = path_vnode(p, uap->path, FOLLOW, &vp)) != 0) {
		if (filevp != nullptr)
			vput(filevp);
		return error;
	}
	// The vnode serves only to find and enter the mount, so its reference is dropped before the
	// error test, covering both outcomes. From here on mp is used, up to vn_finished_write.
	error = vn_begin_write(vp, &mp, WG_WAIT | WG_CATCH);
	vrele(vp);
	if (error != 0) {
		if (filevp != nullptr)
			vput(filevp);
		return error;
	}
	// The entry unlocks the attribute file's vnode.
	error = mp->mnt_op->vfs_extattrctl(mp, uap->cmd, filevp, uap->attrnamespace,
	    uap->attrname != 0 ? attrname : nullptr, p);
	// The write is ended whether or not the entry failed. Only the reference on filevp remains by
	// now, hence vrele and not vput.
	vn_finished_write(mp, 0);
	if (filevp != nullptr)
		vrele(filevp);
	return error;
}

// Stamps out the four set and get entries by path, which differ only in operation and lookup
// flags.
#define VX_EXTATTR_FILE(name, op, lflags)					\
int									\
sys_extattr_##name(struct lwp *l, const void *v, register_t *retval)	\
{									\
	auto *uap = static_cast<const struct sys_extattr_file_args *>(v);	\
	return extattr_path(l, op, lflags, uap->path, uap->attrnamespace,	\
	    uap->attrname, uap->data, uap->nbytes, retval);		\
}
// The flags separate the pairs: if the path ends in a symbolic link, the _file calls act on its
// target and the _link calls on the link itself.
VX_EXTATTR_FILE(set_file, Op::Set, FOLLOW)
VX_EXTATTR_FILE(get_file, Op::Get, FOLLOW)
VX_EXTATTR_FILE(set_link, Op::Set, 0)
VX_EXTATTR_FILE(get_link, Op::Get, 0)
#undef VX_EXTATTR_FILE

int
sys_extattr_delete_file(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_extattr_delete_file_args *>(v);
	// The zeros fill the data and nbytes slots, which the delete branch never reads.
	return extattr_path(l, Op::Delete, FOLLOW, uap->path, uap->attrnamespace, uap->attrname,
	    0, 0, retval);
}

int
sys_extattr_delete_link(struct lwp *l, const void *v, register_t *retval)
{
	// The link form shares the file form's record; only the lookup flag, 0 in place of FOLLOW,
	// differs.
	auto *uap = static_cast<const struct sys_extattr_delete_file_args *>(v);
	return extattr_path(l, Op::Delete, 0, uap->path, uap->attrnamespace, uap->attrname,
	    0, 0, retval);
}

int
sys_extattr_set_fd(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_extattr_fd_args *>(v);
	return extattr_fd(l, Op::Set, uap->fd, uap->attrnamespace, uap->attrname, uap->data,
	    uap->nbytes, retval);
}

int
sys_extattr_get_fd(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_extattr_fd_args *>(v);
	return extattr_fd(l, Op::Get, uap->fd, uap->attrnamespace, uap->attrname, uap->data,
	    uap->nbytes, retval);
}

int
sys_extattr_delete_fd(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_extattr_delete_fd_args *>(v);
	return extattr_fd(l, Op::Delete, uap->fd, uap->attrnamespace, uap->attrname, 0, 0,
	    retval);
}

int
sys_extattr_list_fd(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_extattr_list_fd_args *>(v);
	// The 0 stands in the name's place and is never used as an address, because List skips the
	// name copy.
	return extattr_fd(l, Op::List, uap->fd, uap->attrnamespace, 0, uap->data, uap->nbytes,
	    retval);
}

int
sys_extattr_list_file(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_extattr_list_file_args *>(v);
	return extattr_path(l, Op::List, FOLLOW, uap->path, uap->attrnamespace, 0, uap->data,
	    uap->nbytes, retval);
}

int
sys_extattr_list_link(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_extattr_list_file_args *>(v);
	// With data == 0 the listing calls return the size of the list instead of filling a buffer,
	// just as a get does for a value.
	return extattr_path(l, Op::List, 0, uap->path, uap->attrnamespace, 0, uap->data,
	    uap->nbytes, retval);
}

KERNEL_END
