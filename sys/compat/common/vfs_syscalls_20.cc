// The 2.0-era file-system statistics calls: the current record, clamped into the old one.
#include "compat/sys/mount.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vfs_syscalls.h"
#include "kern/vnode.h"

// Reports file-system statistics in the old fixed-width record. The calls differ in how they reach
// a mount: by path, by open file, by walking the mount list or by file handle. From there the path
// is shared: a current record is filled in heap memory, narrowed into an old one on the stack, and
// copied out to the caller. The heap record is freed on success and failure alike.
KERNEL_BEGIN

namespace {

constexpr uint64_t kClampAt = 0x80000000u;
/* The old file handle: file-system id, then the file id. */
constexpr size_t FHANDLE_20 = 28;
// Handles are copied in from the program as raw bytes, so the kernel's structure has to keep the
// old size.
static_assert(sizeof(struct fhandle) == FHANDLE_20, "the file handle is 28 bytes");

// The limit is the first value that a signed 32-bit field cannot hold: 0x7fffffff passes unchanged
// and 0x80000000 becomes STATFS_20_CLAMP.
int32_t
clamp(uint64_t v)
{
	return v >= kClampAt ? STATFS_20_CLAMP : (int32_t)v;
}

// Room for the current record, which is too large for the kernel stack.
struct statvfs *
statvfs_buf()
{
	// M_WAITOK sleeps until memory is available, so callers do not test for null; each of them
	// frees the record with M_TEMP.
	return static_cast<struct statvfs *>(malloc(sizeof(struct statvfs), M_TEMP, M_WAITOK));
}

int
copyout_20(const struct statvfs *sp, uaddr32_t where)
{
	struct statfs_20 s20;
	statvfs_to_statfs_20(sp, &s20);
	return copyout(&s20, uaddr_ptr(where), sizeof(s20));
}

int
mount_stat_out(struct mount *mp, struct proc *p, uaddr32_t where)
{
	struct statvfs *sp = statvfs_buf();
	int error = dostatvfs(mp, sp, p, 0, 1);
	if (error == 0)
		error = copyout_20(sp, where);
	free(sp, M_TEMP);
	return error;
}

} // namespace

void
statvfs_to_statfs_20(const struct statvfs *fs, struct statfs_20 *s20)
{
	// The whole record is copied out later, so bytes that no assignment below reaches must not
	// hold old stack contents.
	memset(s20, 0, sizeof(*s20));
	// Block counts in the current record are in units of f_frsize, so that is the size an old
	// program must multiply by.
	s20->f_bsize = clamp(fs->f_frsize);
	s20->f_iosize = clamp(fs->f_iosize);
	s20->f_blocks = clamp(fs->f_blocks);
	s20->f_bfree = clamp(fs->f_bfree);
	// Both counts are unsigned, so the larger is always the one subtracted from and the sign is
	// added after clamping. With 100 free and 150 reserved, the available count is -50.
	if (fs->f_bfree > fs->f_bresvd)
		s20->f_bavail = clamp(fs->f_bfree - fs->f_bresvd);
	else
		s20->f_bavail = -clamp(fs->f_bresvd - fs->f_bfree);
	s20->f_files = clamp(fs->f_files);
	s20->f_ffree = clamp(fs->f_ffree);
	s20->f_fsid = fs->f_fsidx;
	s20->f_owner = fs->f_owner;
	s20->f_flags = (int32_t)fs->f_flag;
	s20->f_syncwrites = clamp(fs->f_syncwrites);
	s20->f_asyncwrites = clamp(fs->f_asyncwrites);
	/* Cut to the old widths, NUL-padded when shorter and unterminated when not. */
	strncpy(s20->f_fstypename, fs->f_fstypename, sizeof(s20->f_fstypename));
	strncpy(s20->f_mntonname, fs->f_mntonname, sizeof(s20->f_mntonname));
	strncpy(s20->f_mntfromname, fs->f_mntfromname, sizeof(s20->f_mntfromname));
}

int
compat_20_sys_statfs(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_20_sys_statfs_args *>(v);
	struct proc *p = l->l_proc;
	struct lookup_request nd = {};
	nd.path = static_cast<const char *>(uaddr_ptr(uap->path));
	nd.segment = UIO_USERSPACE;
	nd.component.nameiop = LOOKUP;
	// Following links makes a symbolic link report the file system of its target.
	nd.component.flags = FOLLOW;
	nd.component.proc = p;
	nd.component.cred = p->p_cred->pc_ucred;
	int error = namei(&nd);
	if (error != 0)
		return error;
	struct mount *mp = nd.vp->v_mount;
	vrele(nd.vp);
	return mount_stat_out(mp, p, uap->buf);
}

int
compat_20_sys_fstatfs(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_20_sys_fstatfs_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	int error = getvnode(p->p_fd, uap->fd, &fp);
	if (error != 0)
		return error;
	/* The file in use keeps its vnode, and so the mount, while the record is filled. */
	error = mount_stat_out(static_cast<struct vnode *>(fp->f_data)->v_mount, p, uap->buf);
	file_unuse(fp, p);
	return error;
}

int
compat_20_sys_getfsstat(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_20_sys_getfsstat_args *>(v);
	struct proc *p = l->l_proc;
	// Rounds down, so a buffer with space for only part of a record gets none of it.
	const uint32_t maxcount = uap->bufsize / sizeof(struct statfs_20);
	uaddr32_t sfsp = uap->buf;
	uint32_t count = 0;
	bool done_root = false;
	struct mount *mp, *nmp;
	struct statvfs *sp = statvfs_buf();
	int error = 0;

	for (mp = tailq_first(&mountlist); mp != nullptr; mp = nmp) {
		// A mount that cannot be marked busy without sleeping is skipped and not counted.
		if (vfs_busy(mp, LK_OPT_NOWAIT, nullptr) != 0) {
			nmp = tailq_next(mp, &mount::mnt_list);
			continue;
		}
		if (sfsp != 0 && count < maxcount) {
			if (dostatvfs(mp, sp, p, uap->flags, 0) != 0) {
				nmp = tailq_next(mp, &mount::mnt_list);
				vfs_unbusy(mp);
				continue;
			}
			if ((error = copyout_20(sp, sfsp)) != 0) {
				vfs_unbusy(mp);
				goto out;
			}
			sfsp += sizeof(struct statfs_20);
			done_root |= strcmp(sp->f_mntonname, "/") == 0;
		}
		count++;
		// The next entry is read while this mount is still busy; once released it may be unmounted
		// and its links gone.
		nmp = tailq_next(mp, &mount::mnt_list);
		vfs_unbusy(mp);
	}
	if (!done_root && p->p_cwdi->cwdi_rootdir != nullptr) {
		// The changed root's own file system, shown as "/"; never past the buffer.
		mp = p->p_cwdi->cwdi_rootdir->v_mount;
		if ((error = dostatvfs(mp, sp, p, 0, 1)) != 0)
			goto out;
		if (sfsp != 0 && count < maxcount && (error = copyout_20(sp, sfsp)) != 0)
			goto out;
		count++;
	}
	// Counting goes on after the buffer is full. With five mounts counted and room for three, the
	// caller is told three; a null buffer gets the full five, which lets a program size its buffer
	// first.
	retval[0] = (register_t)(sfsp != 0 && count > maxcount ? maxcount : count);
out:
	free(sp, M_TEMP);
	return error;
}

int
compat_20_sys_fhstatfs(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_20_sys_fhstatfs_args *>(v);
	struct proc *p = l->l_proc;
	struct fhandle fh;
	struct vnode *vp;
	// A handle reaches a file without the permission checks of a path lookup, so only the
	// superuser may use one.
	int error = suser(p->p_cred->pc_ucred, &p->p_acflag);
	if (error != 0)
		return error;
	if ((error = copyin(uaddr_ptr(uap->fhp), &fh, sizeof fh)) != 0)
		return error;
	struct mount *mp = vfs_getvfs(&fh.fh_fsid);
	if (mp == nullptr)
		return ESTALE;
	// The vnode is wanted only to prove that the handle still names a file; the statistics come
	// from the mount.
	if ((error = mp->mnt_op->vfs_fhtovp(mp, &fh.fh_fid, &vp)) != 0)
		return error;
	/* The vnode held the mount through the lookup; the mount is found again after. */
	vput(vp);
	if ((mp = vfs_getvfs(&fh.fh_fsid)) == nullptr)
		return ESTALE;
	struct statvfs *sp = statvfs_buf();
	// The file system's own routine is called directly here, so fields it does not fill read as
	// zero and not as old heap contents.
	memset(sp, 0, sizeof(*sp));
	error = mp->mnt_op->vfs_statvfs(mp, sp, p);
	if (error == 0)
		error = copyout_20(sp, uap->buf);
	free(sp, M_TEMP);
	return error;
}

KERNEL_END
