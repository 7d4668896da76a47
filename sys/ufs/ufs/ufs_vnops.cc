// The inode layer's vnode set-up and strategy.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mount.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "ufs/ffs/fs.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/ufsmount.h"

KERNEL_BEGIN

namespace {

enum vtype
mode_to_vtype(uint16_t mode)
{
	switch (mode & IFMT) {
	case IFREG: return VREG;
	case IFDIR: return VDIR;
	case IFBLK: return VBLK;
	case IFCHR: return VCHR;
	case IFLNK: return VLNK;
	case IFSOCK: return VSOCK;
	case IFIFO: return VFIFO;
	default: return VNON;
	}
}

} // namespace

int
ufs_vinit(struct mount *mp, vop_t *specops, vop_t *fifoops, struct vnode **vpp)
{
	struct vnode *vp = *vpp;
	struct inode *ip = VTOI(vp);
	vp->v_type = mode_to_vtype(ip->i_filemode);
	switch (vp->v_type) {
	case VCHR:
	case VBLK: {
		vp->v_op = specops;
		dev_t rdev = ino_ufs1(ip) ? (dev_t)ip->i_ondisk->d1.dn_direct[0]
		    : (dev_t)ip->i_ondisk->d2.dn_direct[0];
		struct vnode *nvp = checkalias(vp, rdev, mp);
		if (nvp != nullptr) {
			/* The inode moves to the vnode that already stands for the device. */
			nvp->v_data = vp->v_data;
			vp->v_data = nullptr;
			VOP_UNLOCK(vp, 0);
			vp->v_op = spec_vnodeop_p;
			vp->v_flag &= ~VLOCKSWORK;
			vrele(vp);
			vgone(vp);
			/* checkalias hands the alias over referenced, unlocked, on this mount. */
			(void)lockmgr(nvp->v_vnlock, LK_REQ_EXCLUSIVE, nullptr);
			nvp->v_op = specops;
			vp = nvp;
			ip->i_vp = vp;
		}
		break;
	}
	case VFIFO:
		vp->v_op = fifoops;
		break;
	default:
		break;
	}
	if (ip->i_inum == UFS_ROOTINO)
		vp->v_flag |= VROOT;
	struct timeval t = read_mono_time();
	ip->i_change_count = ((uint64_t)(uint32_t)t.tv_sec << 32) |
	    (uint32_t)((uint64_t)t.tv_usec * 4294);
	*vpp = vp;
	return 0;
}

int
ufs_access(void *v)
{
	auto *ap = static_cast<struct vop_access_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	constexpr uint32_t IMMUTABLE = 0x2 | 0x20000, SNAPSHOT = 0x200000;
	if (ap->a_mode & VWRITE) {
		switch (vp->v_type) {
		case VDIR:
		case VLNK:
		case VREG:
			if (vp->v_mount->mnt_flag & MNT_RDONLY)
				return EROFS;
			break;
		default:
			break;
		}
		if (ip->i_file_flags & (IMMUTABLE | SNAPSHOT))
			return EPERM;
	}
	return vaccess(vp->v_type, ip->i_filemode & 07777, ip->i_owner, ip->i_group,
	    (mode_t)ap->a_mode, ap->a_cred);
}

int
ufs_strategy(void *v)
{
	auto *ap = static_cast<struct vop_strategy_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct buf *bp = ap->a_bp;
	struct inode *ip = VTOI(vp);
	if (vp->v_type == VBLK || vp->v_type == VCHR)
		panic("ufs_strategy: spec");
	if (bp->b_bcount == 0)
		panic("bp->b_bcount != 0");
	if (bp->b_blkno == bp->b_lblkno) {
		daddr_t bn;
		int error = VOP_BMAP(vp, bp->b_lblkno, nullptr, &bn, nullptr);
		if (error) {
			bp->b_error = error;
			bp->b_flags |= B_ERROR;
			biodone(bp);
			return error;
		}
		bp->b_blkno = bn;
		if (bn == -1) {
			memset(bp->b_data, 0, (size_t)bp->b_bcount);
			bp->b_resid = 0;
		}
	}
	if (bp->b_blkno < 0) {
		biodone(bp);
		return 0;
	}
	return VOP_STRATEGY(ip->i_dev_vnode, bp);
}

KERNEL_END
