// The generic vnode operations: fixed answers, the vnode lock, revocation of a device and
// its aliases, fsync through the buffer lists, and the vnode kqueue filters.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/event.h"
#include "kern/file.h"
#include "kern/cred.h"
#include "kern/select.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"

KERNEL_BEGIN

constexpr u_int F_SETFL_CMD = 4;

int
genfs_badop(void *)
{
	panic("genfs: bad op");
}

int genfs_nullop(void *) { return 0; }
int genfs_einval(void *) { return EINVAL; }
int genfs_ebadf(void *) { return EBADF; }
int genfs_enoioctl(void *) { return EPASSTHROUGH; }
int genfs_mmap(void *) { return 0; }
int genfs_nolock(void *) { return 0; }
int genfs_nounlock(void *) { return 0; }
int genfs_noislocked(void *) { return 0; }

/* Reading and writing are always ready. */
int
genfs_poll(void *v)
{
	auto *ap = static_cast<struct vop_poll_args *>(v);
	return ap->a_events & (POLLIN | POLLOUT | POLLRDNORM);
}

int
genfs_seek(void *v)
{
	auto *ap = static_cast<struct vop_seek_args *>(v);
	return ap->a_newoff < 0 ? EINVAL : 0;
}

int
genfs_fcntl(void *v)
{
	auto *ap = static_cast<struct vop_fcntl_args *>(v);
	return ap->a_command == F_SETFL_CMD ? 0 : EOPNOTSUPP;
}

/* Gives back a path buffer the caller does not keep. */
int
genfs_abortop(void *v)
{
	auto *ap = static_cast<struct vop_abortop_args *>(v);
	if ((ap->a_cnp->flags & (HAS_BUFFER | SAVE_START)) == HAS_BUFFER)
		pool_cache_put(&pnbuf_cache, ap->a_cnp->path_buf);
	return 0;
}

/*
 * Keeps the operation's promises about its vnode arguments: an operation that would
 * have put or released them does so here. A vnode put by an earlier argument of the
 * same call is only released (it is unlocked already).
 */
int
genfs_eopnotsupp(void *v)
{
	auto *ap = static_cast<struct vop_generic_args *>(v);
	const struct vop_desc *desc = ap->a_desc;
	struct vnode *vp_last = nullptr;

	for (int j = 0; j < VDESC_MAX_VPS; j++) {
		int off = desc->vp_offsets[j];
		if (off == VDESC_NO_OFFSET)
			break;
		struct vnode *vp = *reinterpret_cast<struct vnode **>(
		    reinterpret_cast<char *>(v) + off);
		if (vp == nullptr)
			continue;
		int flags = desc->flags;
		bool rele = (flags & (VDESC_VP0_WILLRELE << j)) != 0;
		bool unlock = (flags & (VDESC_VP0_WILLUNLOCK << j)) != 0;
		if (rele && unlock) {
			if (vp == vp_last)
				vrele(vp);
			else {
				vput(vp);
				vp_last = vp;
			}
		} else if (unlock) {
			VOP_UNLOCK(vp, 0);
		} else if (rele) {
			vrele(vp);
		}
	}
	return EOPNOTSUPP;
}

int
genfs_fsync(void *v)
{
	auto *ap = static_cast<struct vop_fsync_args *>(v);
	struct vnode *vp = ap->a_vp;
	int wait = (ap->a_flags & FSYNC_WAIT) != 0;

	vflushbuf(vp, wait);
	if ((ap->a_flags & FSYNC_DATAONLY) == 0) {
		int error = VOP_UPDATE(vp, nullptr, nullptr, wait ? UPDATE_WAIT : 0);
		if (error)
			return error;
	}
	if (ap->a_flags & FSYNC_CACHE) {
		struct vnode *devvp;
		if (VOP_BMAP(vp, 0, &devvp, nullptr, nullptr) != 0)
			return ENXIO;
		int l = 0;
		struct ucred *cred = ap->a_p != nullptr ? ap->a_p->p_cred->pc_ucred : NOCRED;
		return VOP_IOCTL(devvp, DIOCCACHESYNC, &l, FWRITE, cred, ap->a_p);
	}
	return 0;
}

/* Revokes every access to a device vnode and its aliases, then to the vnode itself. */
int
genfs_revoke(void *v)
{
	auto *ap = static_cast<struct vop_revoke_args *>(v);
	struct vnode *vp = ap->a_vp;

	if ((ap->a_flags & REVOKEALL) == 0)
		panic("genfs_revoke: not revokeall");

	if (vp->v_flag & VALIASED) {
		/* A revoke of the same vnode in progress finishes the job. */
		if (vp->v_flag & VXLOCK) {
			while (vp->v_flag & VXLOCK) {
				vp->v_flag |= VXWANT;
				(void)ltsleep(vp, PINOD | PNORELOCK, "vop_revokeall", 0, nullptr);
			}
			return 0;
		}
		vp->v_flag |= VXLOCK;
		while (vp->v_flag & VALIASED) {
			struct vnode *vq;
			for (vq = *vp->v_hashchain; vq != nullptr; vq = vq->v_specnext) {
				if (vq->v_rdev != vp->v_rdev || vq->v_type != vp->v_type ||
				    vp == vq)
					continue;
				vgone(vq);
				break;
			}
			if (vq == nullptr)
				break;
		}
		vp->v_flag &= ~VXLOCK;
	}
	vgonel(vp, curlwp != nullptr ? curlwp->l_proc : nullptr);
	return 0;
}

int
genfs_lock(void *v)
{
	auto *ap = static_cast<struct vop_lock_args *>(v);
	return lockmgr(ap->a_vp->v_vnlock, (unsigned)ap->a_flags, nullptr);
}

int
genfs_unlock(void *v)
{
	auto *ap = static_cast<struct vop_unlock_args *>(v);
	return lockmgr(ap->a_vp->v_vnlock, (unsigned)(ap->a_flags | LK_REQ_RELEASE), nullptr);
}

int
genfs_islocked(void *v)
{
	auto *ap = static_cast<struct vop_islocked_args *>(v);
	return lockstatus(ap->a_vp->v_vnlock);
}

/* Asks the lease code for a check only; its answer changes nothing here. */
int
genfs_lease_check(void *v)
{
	auto *ap = static_cast<struct vop_lease_args *>(v);
	uint32_t duration = 0;
	int cache;
	uint64_t frev;
	(void)nqsrv_getlease(ap->a_vp, &duration, ap->a_flag | ND_CHECK,
	    reinterpret_cast<void *>(-1L), ap->a_p, nullptr, &cache, &frev, ap->a_cred);
	return 0;
}

/* For vnodes that never have pages. */
int
genfs_null_putpages(void *v)
{
	auto *ap = static_cast<struct vop_putpages_args *>(v);
	KASSERT(ap->a_vp->v_uobj.uo_npages == 0);
	return 0;
}

void
genfs_node_init(struct vnode *vp, const struct genfs_ops *ops)
{
	struct genfs_node *gp = VTOG(vp);
	lockinit(&gp->g_glock, PINOD, "glock", 0, 0);
	gp->g_op = ops;
}

void
genfs_size(struct vnode *vp, off_t size, off_t *eobp, int)
{
	off_t bsize = off_t(1) << vp->v_mount->mnt_fs_bshift;
	*eobp = (size + bsize - 1) & ~(bsize - 1);
}

namespace {

void
filt_genfsdetach(struct knote *kn)
{
	klist_remove(&static_cast<struct vnode *>(kn->kn_hook)->v_klist, kn);
}

} // namespace

int
filt_genfsread(struct knote *kn, long hint)
{
	auto *vp = static_cast<struct vnode *>(kn->kn_hook);
	if (hint == NOTE_REVOKE) {
		kn->kn_kevent.flags |= KEV_EOF | KEV_ONESHOT;
		return 1;
	}
	kn->kn_kevent.data = (int64_t)vp->v_size - kn->kn_fp->f_offset;
	return kn->kn_kevent.data != 0;
}

int
filt_genfsvnode(struct knote *kn, long hint)
{
	if (hint != 0 && (kn->kn_wantflags & (uint32_t)hint) != 0)
		kn->kn_kevent.fflags |= (uint32_t)hint;
	if (hint == NOTE_REVOKE) {
		kn->kn_kevent.flags |= KEV_EOF;
		return 1;
	}
	return kn->kn_kevent.fflags != 0;
}

const struct filtops genfs_read_filtops = {1, nullptr, filt_genfsdetach, filt_genfsread};
const struct filtops genfs_vnode_filtops = {1, nullptr, filt_genfsdetach, filt_genfsvnode};

int
genfs_kqfilter(void *v)
{
	auto *ap = static_cast<struct vop_kqfilter_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct knote *kn = ap->a_kn;

	switch (kn->kn_kevent.filter) {
	case EVFILT_READ:
		kn->kn_filtops = &genfs_read_filtops;
		break;
	case EVFILT_VNODE:
		kn->kn_filtops = &genfs_vnode_filtops;
		break;
	default:
		return 1;
	}
	kn->kn_hook = vp;
	klist_insert(&vp->v_klist, kn);
	return 0;
}

KERNEL_END
