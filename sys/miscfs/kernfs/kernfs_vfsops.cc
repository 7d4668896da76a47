// The kernfs type: mounting, the root, statistics, start-up and vfs.kernfs.
#include "miscfs/kernfs/kernfs.h"

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/sysctl.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"

// Connects kernfs to the VFS layer through the kernfs_vfsops table. A mount only allocates a
// kernfs_mount_info with an empty node list; nodes appear later, starting when kernfs_root asks
// kernfs_allocvp for the root. Unmounting flushes the vnodes and then frees that structure, while
// the init, reinit and done hooks pass straight to the node hash shared by the mounts.
KERNEL_BEGIN

MALLOC_DEFINE(M_KERNFSMNT, "kernfs mount", "kernfs mount structures");

namespace {

void
kernfs_init(void)
{
	kernfs_hashinit();
}

void
kernfs_reinit(void)
{
	kernfs_hashreinit();
}

void
kernfs_done(void)
{
	kernfs_hashdone();
}

int
kernfs_mount(struct mount *mp, const char *path, void *, struct nameidata *, struct proc *p)
{
	if (mp->mnt_flag & MNT_GETARGS)
		return 0;
	// Only a fresh mount gets past here, so an update never replaces the mnt_data that live nodes
	// depend on.
	if (mp->mnt_flag & MNT_UPDATE)
		return EOPNOTSUPP;

	auto *fmp = static_cast<struct kernfs_mount_info *>(
	    malloc(sizeof(struct kernfs_mount_info), M_KERNFSMNT, M_WAITOK | M_ZEROED));
	mp->mnt_stat.f_namemax = 255;
	mp->mnt_flag |= MNT_LOCAL;
	mp->mnt_data = fmp;
	tailq_init(&fmp->nodelist);
	fmp->fileno_cookie = 0;
	vfs_getnewfsid(mp);

	int error = set_statvfs_info(path, UIO_USERSPACE, "kernfs", UIO_SYSSPACE, mp, p);
	// The mount fails as a whole: mnt_data is cleared before the structure is freed, leaving no
	// dangling pointer in mp.
	if (error != 0) {
		mp->mnt_data = nullptr;
		free(fmp, M_KERNFSMNT);
		return error;
	}
	kernfs_get_rrootdev();
	return 0;
}

int
kernfs_start(struct mount *, int, struct proc *)
{
	return 0;
}

int
kernfs_unmount(struct mount *mp, int mntflags, struct proc *)
{
	// Has to come before the free: reclaiming a vnode ends in kernfs_freevp, which takes the node
	// off the nodelist inside mnt_data. Without MNT_FORCE a busy vnode makes this fail and the
	// mount stays intact.
	int error = vflush(mp, nullptr, (mntflags & MNT_FORCE) ? VFLUSH_FORCE : 0);
	if (error != 0)
		return error;
	free(mp->mnt_data, M_KERNFSMNT);
	mp->mnt_data = nullptr;
	return 0;
}

int
kernfs_root(struct mount *mp, struct vnode **vpp)
{
	// The target pointer is part of the hash key, so the root must be requested with this same
	// table row for repeated calls to return the same vnode.
	return kernfs_allocvp(mp, vpp, KFSrootdir, &kern_targets[0], 0);
}

int
kernfs_quotactl(struct mount *, int, uid_t, void *, struct proc *)
{
	return EOPNOTSUPP;
}

int
kernfs_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *)
{
	// Fixed figures, not measurements: two blocks of 512 bytes, none free.
	sbp->f_bsize = sbp->f_frsize = sbp->f_iosize = 512;
	sbp->f_blocks = 2;
	sbp->f_bfree = sbp->f_bavail = sbp->f_bresvd = 0;
	sbp->f_files = 1024;
	sbp->f_ffree = sbp->f_favail = 128;
	sbp->f_fresvd = 0;
	copy_statvfs_info(sbp, mp);
	return 0;
}

int
kernfs_sync(struct mount *, int, struct ucred *, struct proc *)
{
	return 0;
}

int
kernfs_vget(struct mount *, ino_t, struct vnode **)
{
	return EOPNOTSUPP;
}

int
kernfs_fhtovp(struct mount *, struct fid *, struct vnode **)
{
	return EOPNOTSUPP;
}

int
kernfs_vptofh(struct vnode *, struct fid *)
{
	return EOPNOTSUPP;
}

int
kernfs_checkexp(struct mount *, struct mbuf *, int *, struct ucred **)
{
	return EOPNOTSUPP;
}

int
kernfs_snapshot(struct mount *, struct vnode *, struct timespec *)
{
	return EOPNOTSUPP;
}

const struct vnodeop_opv_desc *const kernfs_vnodeopv_descs[] = {
	&kernfs_vnodeop_opv_desc,
	nullptr,
};

} // namespace

SYSCTL_SETUP(kernfs_sysctl_setup, "vfs.kernfs")
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "kernfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 11, CTL_EOL);
}

struct vfsops kernfs_vfsops = {
	"kernfs",
	kernfs_mount,
	kernfs_start,
	kernfs_unmount,
	kernfs_root,
	kernfs_quotactl,
	kernfs_statvfs,
	kernfs_sync,
	kernfs_vget,
	kernfs_fhtovp,
	kernfs_vptofh,
	kernfs_init,
	kernfs_reinit,
	kernfs_done,
	nullptr,
	nullptr,
	kernfs_checkexp,
	kernfs_snapshot,
	vfs_stdextattrctl,
	kernfs_vnodeopv_descs,
	0,
	{nullptr, nullptr},
};

KERNEL_END
