/*
 * Mount-level routines a stacking file system puts in its operations table: most go
 * to the lower mount, wrapping what comes back.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/layer.h"

KERNEL_BEGIN

/* The layer caches no data: nothing to start or write. */
int
layerfs_start(struct mount *, int, struct proc *)
{
	return 0;
}

int
layerfs_sync(struct mount *, int, struct ucred *, struct proc *)
{
	return 0;
}

int
layerfs_root(struct mount *mp, struct vnode **vpp)
{
	struct vnode *vp = MOUNTTOLAYERMOUNT(mp)->layerm_rootvp;
	if (vp == nullptr) {
		*vpp = nullptr;
		return EINVAL;
	}
	vref(vp);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	*vpp = vp;
	return 0;
}

int
layerfs_quotactl(struct mount *mp, int cmd, uid_t uid, void *arg, struct proc *p)
{
	struct mount *lmp = MOUNTTOLAYERMOUNT(mp)->layerm_vfs;
	return (*lmp->mnt_op->vfs_quotactl)(lmp, cmd, uid, arg, p);
}

int
layerfs_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *p)
{
	struct mount *lower = MOUNTTOLAYERMOUNT(mp)->layerm_vfs;
	auto *sbuf = static_cast<struct statvfs *>(malloc(sizeof(struct statvfs), M_TEMP,
	    M_WAITOK | M_ZEROED));
	int error = (*lower->mnt_op->vfs_statvfs)(lower, sbuf, p);
	if (error == 0) {
		sbp->f_flag = sbuf->f_flag;
		sbp->f_bsize = sbuf->f_bsize;
		sbp->f_frsize = sbuf->f_frsize;
		sbp->f_iosize = sbuf->f_iosize;
		sbp->f_blocks = sbuf->f_blocks;
		sbp->f_bfree = sbuf->f_bfree;
		sbp->f_bavail = sbuf->f_bavail;
		sbp->f_bresvd = sbuf->f_bresvd;
		sbp->f_files = sbuf->f_files;
		sbp->f_ffree = sbuf->f_ffree;
		sbp->f_favail = sbuf->f_favail;
		sbp->f_fresvd = sbuf->f_fresvd;
		sbp->f_namemax = sbuf->f_namemax;
		copy_statvfs_info(sbp, mp);
	}
	free(sbuf, M_TEMP);
	return error;
}

namespace {

int
layerfs_wrap(struct mount *mp, int error, struct vnode *vp, struct vnode **vpp)
{
	if (error) {
		*vpp = nullptr;
		return error;
	}
	error = layer_node_create(mp, vp, vpp);
	if (error) {
		vput(vp);
		*vpp = nullptr;
	}
	return error;
}

} // namespace

int
layerfs_vget(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	struct mount *lower = MOUNTTOLAYERMOUNT(mp)->layerm_vfs;
	struct vnode *vp = nullptr;
	int error = (*lower->mnt_op->vfs_vget)(lower, ino, &vp);
	return layerfs_wrap(mp, error, vp, vpp);
}

int
layerfs_fhtovp(struct mount *mp, struct fid *fidp, struct vnode **vpp)
{
	struct mount *lower = MOUNTTOLAYERMOUNT(mp)->layerm_vfs;
	struct vnode *vp = nullptr;
	int error = (*lower->mnt_op->vfs_fhtovp)(lower, fidp, &vp);
	return layerfs_wrap(mp, error, vp, vpp);
}

int
layerfs_checkexp(struct mount *mp, struct mbuf *nam, int *exflagsp, struct ucred **credanonp)
{
	struct netcred *np = vfs_export_lookup(mp, &MOUNTTOLAYERMOUNT(mp)->layerm_export,
	    reinterpret_cast<const struct sockaddr *>(nam->m_data));
	if (np == nullptr)
		return EACCES;
	*exflagsp = np->netc_exflags;
	*credanonp = &np->netc_anon;
	return 0;
}

int
layerfs_vptofh(struct vnode *vp, struct fid *fhp)
{
	struct vnode *lvp = LAYERVPTOLOWERVP(vp);
	return (*lvp->v_mount->mnt_op->vfs_vptofh)(lvp, fhp);
}

int
layerfs_snapshot(struct mount *, struct vnode *, struct timespec *)
{
	return EOPNOTSUPP;
}

void
layerfs_init(void)
{
}

void
layerfs_done(void)
{
}

KERNEL_END
