// The end of an in-core inode's use: inactive (last reference gone: free a file with no
// links, push pending changes) and reclaim (the vnode is reused: write, unhash, purge).
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "ufs/ffs/fs.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"

KERNEL_BEGIN

namespace {

/* Frees the inode of a file whose last link is gone (writable mounts only). */
int
free_unlinked(struct vnode *vp, struct inode *ip, struct proc *p)
{
	struct mount *mp;
	int error = 0;
	(void)vn_begin_write(nullptr, &(mp = vp->v_mount), WG_WAIT | WG_LOWER);
	if (ip->i_size != 0)
		error = VOP_TRUNCATE(vp, 0, 0, nullptr, p);
	if (ino_ufs1(ip))
		ip->i_ondisk->d1.dn_direct[0] = 0;
	else
		ip->i_ondisk->d2.dn_direct[0] = 0;
	int mode = ip->i_filemode;
	ino_set_mode(ip, 0);
	ip->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
	if (vp->v_mount->mnt_flag & MNT_SOFTDEP)
		softdep_change_linkcnt(ip);
	(void)VOP_VFREE(vp, ip->i_inum, mode);
	vn_finished_write(mp, WG_LOWER);
	return error;
}

} // namespace

int
ufs_inactive(void *v)
{
	auto *ap = static_cast<struct vop_inactive_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	int error = 0;
	if (prtactive && vp->v_usecount != 0)
		vprint("ufs_inactive: pushing active", vp);
	if (ip->i_filemode != 0) {
		if (ip->i_effective_links == 0 && (vp->v_mount->mnt_flag & MNT_SOFTDEP))
			softdep_releasefile(ip);
		if (ip->i_links <= 0 && !(vp->v_mount->mnt_flag & MNT_RDONLY))
			error = free_unlinked(vp, ip, ap->a_p);
		if (ip->i_state & (INODE_CHANGE_PENDING | INODE_UPDATE_PENDING | INODE_DIRTY)) {
			struct mount *mp = vp->v_mount;
			(void)vn_begin_write(nullptr, &mp, WG_WAIT | WG_LOWER);
			(void)VOP_UPDATE(vp, nullptr, nullptr, 0);
			vn_finished_write(mp, WG_LOWER);
		}
	}
	VOP_UNLOCK(vp, 0);
	/* A free inode is not worth keeping on the free list. */
	if (ip->i_filemode == 0)
		(void)vrecycle(vp, nullptr, ap->a_p);
	return error;
}

int
ufs_reclaim(struct vnode *vp, struct proc *)
{
	struct inode *ip = VTOI(vp);
	if (prtactive && vp->v_usecount != 0)
		vprint("ufs_reclaim: pushing active", vp);
	struct mount *mp = vp->v_mount;
	(void)vn_begin_write(nullptr, &mp, WG_WAIT | WG_LOWER);
	/* A half-made inode (its load failed) has no dinode copy to write. */
	if (ip->i_ondisk != nullptr)
		(void)VOP_UPDATE(vp, nullptr, nullptr, UPDATE_CLOSE);
	vn_finished_write(mp, WG_LOWER);
	ufs_ihashrem(ip);
	cache_purge1(vp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	if (ip->i_dev_vnode != nullptr) {
		vrele(ip->i_dev_vnode);
		ip->i_dev_vnode = nullptr;
	}
	return 0;
}

KERNEL_END
