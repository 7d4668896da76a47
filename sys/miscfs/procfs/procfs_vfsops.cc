// The process file system's type: mounting, the root, statistics and start-up.
#include "miscfs/procfs/procfs.h"

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/hooks.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/sysctl.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"
#include "ufs/ufs/ufsmount.h"

// Connects procfs to the VFS layer through the procfs_vfsops table. Mounting allocates a small
// per-mount record holding the option flags and an exec hook, and unmounting flushes the vnodes
// before dropping both. The root vnode comes from procfs_allocvp like other nodes, and operations
// with no support here, such as quotas and file handles, return fixed errors.
KERNEL_BEGIN

namespace {

void
procfs_init(void)
{
	procfs_hashinit();
}

void
procfs_reinit(void)
{
	procfs_hashreinit();
}

void
procfs_done(void)
{
	procfs_hashdone();
}

int
procfs_mount(struct mount *mp, const char *path, void *data, struct nameidata *, struct proc *p)
{
	struct procfs_mount_args args;

	// A query of an existing mount, answered before any new state is allocated.
	if (mp->mnt_flag & MNT_GETARGS) {
		struct procfs_mount_info *pmnt = VFSTOPROC(mp);
		if (pmnt == nullptr)
			return EIO;
		args.version = PROCFS_ARGSVERSION;
		args.flags = pmnt->pmnt_flags;
		return copyout(&args, data, sizeof args);
	}
	if (mp->mnt_flag & MNT_UPDATE)
		return EOPNOTSUPP;
	if (data != nullptr) {
		int error = copyin(data, &args, sizeof args);
		if (error != 0)
			return error;
		if (args.version != PROCFS_ARGSVERSION)
			return EINVAL;
	} else {
		// No argument block means no flags, so PROCFSMNT_COMPAT stays off and the rows guarded by
		// procfs_compat_valid are hidden.
		args.flags = 0;
	}

	auto *pmnt = static_cast<struct procfs_mount_info *>(
	    malloc(sizeof(struct procfs_mount_info), M_UFSMNT, M_WAITOK | M_ZEROED));
	mp->mnt_stat.f_namemax = 255;
	mp->mnt_flag |= MNT_LOCAL;
	mp->mnt_data = pmnt;
	vfs_getnewfsid(mp);
	int error = set_statvfs_info(path, UIO_USERSPACE, "procfs", UIO_SYSSPACE, mp, p);
	if (error != 0) {
		/* A failed mount leaves no hook behind to run against a freed mount. */
		mp->mnt_data = nullptr;
		free(pmnt, M_UFSMNT);
		return error;
	}
	// Registered after the last step that can fail; mp is the argument that lets
	// procfs_revoke_vnodes limit itself to this mount.
	pmnt->pmnt_exechook = exechook_establish(procfs_revoke_vnodes, mp);
	pmnt->pmnt_flags = args.flags;
	return 0;
}

int
procfs_start(struct mount *, int, struct proc *)
{
	return 0;
}

int
procfs_unmount(struct mount *mp, int mntflags, struct proc *)
{
	// vflush goes first because it can fail on busy vnodes; the mount must then stay usable, with
	// its hook and data intact.
	int error = vflush(mp, nullptr, (mntflags & MNT_FORCE) ? VFLUSH_FORCE : 0);
	if (error != 0)
		return error;
	exechook_disestablish(VFSTOPROC(mp)->pmnt_exechook);
	free(mp->mnt_data, M_UFSMNT);
	mp->mnt_data = nullptr;
	return 0;
}

int
procfs_quotactl(struct mount *, int, uid_t, void *, struct proc *)
{
	return EOPNOTSUPP;
}

int
procfs_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *)
{
	sbp->f_bsize = sbp->f_frsize = sbp->f_iosize = 4096;
	sbp->f_blocks = 1;
	sbp->f_bfree = sbp->f_bavail = sbp->f_bresvd = 0;
	// Files stand for process slots: with maxproc 1000 and 40 processes, 1000 are reported and 960
	// are free.
	sbp->f_files = (uint64_t)maxproc;
	sbp->f_ffree = sbp->f_favail = (uint64_t)(maxproc - nprocs);
	sbp->f_fresvd = 0;
	copy_statvfs_info(sbp, mp);
	return 0;
}

int
procfs_sync(struct mount *, int, struct ucred *, struct proc *)
{
	return 0;
}

int
procfs_vget(struct mount *, ino_t, struct vnode **)
{
	return EOPNOTSUPP;
}

int
procfs_fhtovp(struct mount *, struct fid *, struct vnode **)
{
	return EINVAL;
}

int
procfs_vptofh(struct vnode *, struct fid *)
{
	return EINVAL;
}

int
procfs_checkexp(struct mount *, struct mbuf *, int *, struct ucred **)
{
	return EINVAL;
}

int
procfs_snapshot(struct mount *, struct vnode *, struct timespec *)
{
	return EOPNOTSUPP;
}

const struct vnodeop_opv_desc *const procfs_vnodeopv_descs[] = {
	&procfs_vnodeop_opv_desc,
	nullptr,
};

} // namespace

// Pid 0 and descriptor -1 complete the hash key, so calls on one mount share a single root vnode
// while it stays cached.
int
procfs_root(struct mount *mp, struct vnode **vpp)
{
	return procfs_allocvp(mp, vpp, 0, pfs_root, -1);
}

// The parent node goes first so that procfs has somewhere to attach.
SYSCTL_SETUP(procfs_sysctl_setup, "vfs.procfs")
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "procfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 12, CTL_EOL);
}

// Initialised by position, so the entries must follow the field order of struct vfsops.
struct vfsops procfs_vfsops = {
	"procfs",
	procfs_mount,
	procfs_start,
	procfs_unmount,
	procfs_root,
	procfs_quotactl,
	procfs_statvfs,
	procfs_sync,
	procfs_vget,
	procfs_fhtovp,
	procfs_vptofh,
	procfs_init,
	procfs_reinit,
	procfs_done,
	nullptr,
	nullptr,
	procfs_checkexp,
	procfs_snapshot,
	vfs_stdextattrctl,
	procfs_vnodeopv_descs,
	0,
	{nullptr, nullptr},
};

KERNEL_END
