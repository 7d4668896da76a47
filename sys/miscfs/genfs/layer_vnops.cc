/*
 * The layer's vnode operations: the bypass that maps any operation's vnode arguments
 * to the lower vnodes and back, and the operations that cannot simply be passed down.
 * Each override ends in the mount's bypass unless it says otherwise.
 */
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/layer.h"
#include "uvm/uvm_object.h"

KERNEL_BEGIN

namespace {

int
layer_do_bypass(struct vnode *vp, void *ap)
{
	return (*MOUNTTOLAYERMOUNT(vp->v_mount)->layerm_bypass)(ap);
}

bool
layer_rdonly(const struct vnode *vp)
{
	return (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
}

/* Releases the upper vnode's own lock where it does not share the lower one. */
void
layer_release_own_lock(struct vnode *vp)
{
	if (!layer_shares_lock(vp))
		(void)lockmgr(&vp->v_lock, LK_REQ_RELEASE, nullptr);
}

struct vnode **
layer_vp_arg(void *ap, int offset)
{
	return reinterpret_cast<struct vnode **>(static_cast<char *>(ap) + offset);
}

} // namespace

int
layer_bypass(void *v)
{
	auto *ap = static_cast<struct vop_generic_args *>(v);
	const struct vop_desc *descp = ap->a_desc;
	const int reles = descp->flags;
	struct vnode **vps_p[VDESC_MAX_VPS];
	struct vnode *old_vps[VDESC_MAX_VPS];

	/* 1. The first vnode argument tells the layer. */
	struct vnode *vp0 = *layer_vp_arg(ap, descp->vp_offsets[0]);
	struct mount *mp = vp0->v_mount;
	if (MOUNTTOLAYERMOUNT(mp)->layerm_flags & LAYERFS_MBYPASSDEBUG)
		printf("%s: %s\n", "layer_bypass", descp->name);

	/* 2. Map the arguments of this layer. */
	int n = 0;
	for (; n < VDESC_MAX_VPS && descp->vp_offsets[n] != VDESC_NO_OFFSET; n++) {
		struct vnode **this_vp_p = layer_vp_arg(ap, descp->vp_offsets[n]);
		vps_p[n] = this_vp_p;
		if (n == 0 || (*this_vp_p != nullptr && (*this_vp_p)->v_op == vp0->v_op)) {
			old_vps[n] = *this_vp_p;
			*this_vp_p = LAYERVPTOLOWERVP(old_vps[n]);
			/*
			 * The lower operation gives up a reference of the lower vnode, which
			 * is the node's: take one more for it; the caller's reference on the
			 * upper vnode goes below.
			 */
			if (reles & (VDESC_VP0_WILLRELE << n))
				vref(*this_vp_p);
		} else {
			old_vps[n] = nullptr;
		}
	}

	/* 3. The lower class does the work. */
	int error = VCALL(*vps_p[0], descp, ap);

	/* 4. Map back, and do what the operation promised to the upper vnodes. */
	for (int i = 0; i < n; i++) {
		if (old_vps[i] == nullptr)
			continue;
		*vps_p[i] = old_vps[i];
		if (reles & (VDESC_VP0_WILLUNLOCK << i))
			layer_release_own_lock(old_vps[i]);
		if (reles & (VDESC_VP0_WILLRELE << i))
			vrele(old_vps[i]);
	}

	/* 5. Wrap a returned vnode. */
	if (descp->vpp_offset != VDESC_NO_OFFSET &&
	    !(descp->flags & (VDESC_VPP_WILLRELE | VDESC_NOMAP_VPP)) && error == 0) {
		struct vnode **vppp = *reinterpret_cast<struct vnode ***>(
		    static_cast<char *>(v) + descp->vpp_offset);
		struct vnode *lvp = *vppp;
		if (lvp != nullptr) {
			error = layer_node_create(old_vps[0]->v_mount, lvp, vppp);
			if (error) {
				vput(lvp);
				*vppp = nullptr;
			}
		}
	}

	/* 6. */
	return error;
}

int
layer_lookup(void *v)
{
	auto *ap = static_cast<struct vop_lookup_args *>(v);
	struct name_component *cnp = ap->a_cnp;
	const uint32_t flags = cnp->flags;
	const uint32_t op = cnp->nameiop;
	struct vnode *dvp = ap->a_dvp;

	if ((flags & IS_LAST) && layer_rdonly(dvp) && (op == DELETE || op == RENAME))
		return EROFS;

	struct vnode *ldvp = LAYERVPTOLOWERVP(dvp);
	ap->a_dvp = ldvp;
	int error = VCALL(ldvp, ap->a_desc, ap);
	struct vnode *vp = *ap->a_vpp;
	*ap->a_vpp = nullptr;

	if (error == EJUSTRETURN && (flags & IS_LAST) && layer_rdonly(dvp) &&
	    (op == CREATE || op == RENAME))
		error = EROFS;

	if (cnp->flags & PARENT_UNLOCKED)
		layer_release_own_lock(dvp);

	if (vp != nullptr && vp == ldvp) {
		/* "." (or ".." at a root of the lower file system): this directory. */
		*ap->a_vpp = dvp;
		vref(dvp);
		vrele(vp);
	} else if (vp != nullptr) {
		int error2 = layer_node_create(dvp->v_mount, vp, ap->a_vpp);
		if (error2) {
			vput(vp);
			if (cnp->flags & PARENT_UNLOCKED) {
				(void)vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
				cnp->flags &= ~PARENT_UNLOCKED;
			}
			error = error2;
		}
	}
	return error;
}

int
layer_setattr(void *v)
{
	auto *ap = static_cast<struct vop_setattr_args *>(v);
	struct vnode *vp = ap->a_vp;
	const struct vattr *vap = ap->a_vap;

	if ((vap->va_flags != (uint32_t)VNOVAL || vap->va_uid != (uint32_t)VNOVAL ||
	    vap->va_gid != (uint32_t)VNOVAL || vap->va_atime.tv_sec != VNOVAL ||
	    vap->va_mtime.tv_sec != VNOVAL || vap->va_mode != (uint32_t)VNOVAL) &&
	    layer_rdonly(vp))
		return EROFS;
	if (vap->va_size != (uint64_t)VNOVAL) {
		switch (vp->v_type) {
		case VDIR:
			return EISDIR;
		case VCHR:
		case VBLK:
		case VSOCK:
		case VFIFO:
			/* Their size means nothing below: accept it there. */
			return 0;
		default:
			if (layer_rdonly(vp))
				return EROFS;
			break;
		}
	}
	return layer_do_bypass(vp, ap);
}

int
layer_getattr(void *v)
{
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	struct vnode *vp = ap->a_vp;
	int error = layer_do_bypass(vp, ap);
	if (error)
		return error;
	ap->a_vap->va_fsid = vp->v_mount->mnt_stat.f_fsidx.__fsid_val[0];
	return 0;
}

int
layer_access(void *v)
{
	auto *ap = static_cast<struct vop_access_args *>(v);
	struct vnode *vp = ap->a_vp;
	if ((ap->a_mode & VWRITE) && layer_rdonly(vp) &&
	    (vp->v_type == VDIR || vp->v_type == VLNK || vp->v_type == VREG))
		return EROFS;
	return layer_do_bypass(vp, ap);
}

int
layer_open(void *v)
{
	auto *ap = static_cast<struct vop_open_args *>(v);
	struct vnode *vp = ap->a_vp;
	enum vtype lt = LAYERVPTOLOWERVP(vp)->v_type;
	if ((lt == VBLK || lt == VCHR) && (vp->v_mount->mnt_flag & MNT_NODEV))
		return ENXIO;
	return layer_do_bypass(vp, ap);
}

namespace {

/* A drain of the upper vnode must not drain the lower one's lock: take it exclusively. */
int
layer_undrain(int flags)
{
	if ((flags & LK_TYPE_MASK) == LK_REQ_DRAIN)
		flags = (flags & ~LK_TYPE_MASK) | LK_REQ_EXCLUSIVE;
	return flags;
}

} // namespace

int
layer_lock(void *v)
{
	auto *ap = static_cast<struct vop_lock_args *>(v);
	struct vnode *vp = ap->a_vp;
	int flags = ap->a_flags;
	if (layer_shares_lock(vp))
		return lockmgr(vp->v_vnlock, (unsigned)layer_undrain(flags), nullptr);

	flags &= ~LK_OPT_INTERLOCK;
	struct vnode *lowervp = LAYERVPTOLOWERVP(vp);
	int error = VOP_LOCK(lowervp, layer_undrain(flags));
	if (error)
		return error;
	error = lockmgr(&vp->v_lock, (unsigned)flags, nullptr);
	if (error)
		(void)VOP_UNLOCK(lowervp, 0);
	return error;
}

int
layer_unlock(void *v)
{
	auto *ap = static_cast<struct vop_unlock_args *>(v);
	struct vnode *vp = ap->a_vp;
	int flags = ap->a_flags;
	if (layer_shares_lock(vp))
		return lockmgr(vp->v_vnlock, (unsigned)(flags | LK_REQ_RELEASE), nullptr);
	flags &= ~LK_OPT_INTERLOCK;
	(void)VOP_UNLOCK(LAYERVPTOLOWERVP(vp), flags);
	return lockmgr(&vp->v_lock, (unsigned)(flags | LK_REQ_RELEASE), nullptr);
}

int
layer_islocked(void *v)
{
	auto *ap = static_cast<struct vop_islocked_args *>(v);
	struct vnode *vp = ap->a_vp;
	if (layer_shares_lock(vp))
		return lockstatus(vp->v_vnlock);
	int locked = VOP_ISLOCKED(LAYERVPTOLOWERVP(vp));
	if (locked == 0)
		locked = lockstatus(&vp->v_lock);
	return locked;
}

int
layer_fsync(void *v)
{
	auto *ap = static_cast<struct vop_fsync_args *>(v);
	/* A node being reclaimed has no data of its own to write. */
	if (ap->a_flags & 0x4)
		return 0;
	return layer_do_bypass(ap->a_vp, ap);
}

int
layer_inactive(void *v)
{
	auto *ap = static_cast<struct vop_inactive_args *>(v);
	struct vnode *vp = ap->a_vp;
	VOP_UNLOCK(vp, 0);
	/*
	 * A cached node keeps its lower vnode referenced; one whose name is gone, or a
	 * device's (whose aliases would otherwise outlive it), goes now.
	 */
	if (vp->v_type == VBLK || vp->v_type == VCHR ||
	    (VTOLAYER(vp)->layer_flags & LAYERFS_REMOVED))
		vgone(vp);
	return 0;
}

int
layer_remove(void *v)
{
	auto *ap = static_cast<struct vop_remove_args *>(v);
	struct vnode *vp = ap->a_vp;
	vref(vp);
	int error = layer_do_bypass(vp, ap);
	if (error == 0)
		VTOLAYER(vp)->layer_flags |= LAYERFS_REMOVED;
	vrele(vp);
	return error;
}

int
layer_rmdir(void *v)
{
	auto *ap = static_cast<struct vop_rmdir_args *>(v);
	struct vnode *vp = ap->a_vp;
	vref(vp);
	int error = layer_do_bypass(vp, ap);
	if (error == 0)
		VTOLAYER(vp)->layer_flags |= LAYERFS_REMOVED;
	vrele(vp);
	return error;
}

int
layer_rename(void *v)
{
	auto *ap = static_cast<struct vop_rename_args *>(v);
	struct vnode *tvp = ap->a_tvp;
	if (tvp != nullptr && tvp->v_op != ap->a_fdvp->v_op)
		tvp = nullptr;
	if (tvp != nullptr)
		vref(tvp);
	int error = layer_do_bypass(ap->a_fdvp, ap);
	if (tvp != nullptr) {
		if (error == 0)
			VTOLAYER(tvp)->layer_flags |= LAYERFS_REMOVED;
		vrele(tvp);
	}
	return error;
}

int
layer_reclaim(void *v)
{
	auto *ap = static_cast<struct vop_reclaim_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct layer_mount *lmp = MOUNTTOLAYERMOUNT(vp->v_mount);
	struct layer_node *xp = VTOLAYER(vp);
	struct vnode *lowervp = xp->layer_lowervp;

	if (vp == lmp->layerm_rootvp)
		lmp->layerm_rootvp = nullptr;
	xp->layer_lowervp = nullptr;
	list_remove(xp, &layer_node::layer_hash);
	free(vp->v_data, M_TEMP);
	vp->v_data = nullptr;
	vrele(lowervp);
	return 0;
}

int
layer_bmap(void *v)
{
	auto *ap = static_cast<struct vop_bmap_args *>(v);
	ap->a_vp = LAYERVPTOLOWERVP(ap->a_vp);
	return VCALL(ap->a_vp, ap->a_desc, ap);
}

int
layer_print(void *v)
{
	auto *ap = static_cast<struct vop_print_args *>(v);
	struct vnode *vp = ap->a_vp;
	printf("\ttag VT_LAYERFS, vp=%p, lowervp=%p\n", vp, LAYERVPTOLOWERVP(vp));
	return 0;
}

int
layer_bwrite(void *v)
{
	auto *ap = static_cast<struct vop_bwrite_args *>(v);
	struct buf *bp = ap->a_bp;
	struct vnode *savedvp = bp->b_vp;
	bp->b_vp = LAYERVPTOLOWERVP(savedvp);
	int error = VOP_BWRITE(bp);
	bp->b_vp = savedvp;
	return error;
}

int
layer_getpages(void *v)
{
	auto *ap = static_cast<struct vop_getpages_args *>(v);
	/* Locked pages cannot be fetched through another object's lock. */
	if (ap->a_flags & PGO_MAPLOCKED)
		return EBUSY;
	ap->a_vp = LAYERVPTOLOWERVP(ap->a_vp);
	return VCALL(ap->a_vp, ap->a_desc, ap);
}

int
layer_putpages(void *v)
{
	auto *ap = static_cast<struct vop_putpages_args *>(v);
	ap->a_vp = LAYERVPTOLOWERVP(ap->a_vp);
	return VCALL(ap->a_vp, ap->a_desc, ap);
}

KERNEL_END
