// Device vnodes: block and character special files go to the device switches, not to
// the file system holding the node. Block devices are read and written through the
// buffer cache in file-system-sized blocks; character devices pass straight through.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/lockf.h"
#include "kern/filio.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/select.h"
#include "kern/stat.h"
#include "kern/tty.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"

KERNEL_BEGIN

namespace {

constexpr int SPEC_FNONBLOCK = 0x4;	/* the file flag a cleaning close adds */
constexpr int SPEC_DEFBSIZE = 2048;	/* block size without a usable label */
constexpr int FS_BSDFFS = 7;

} // namespace

int
spec_block_size(const struct partinfo *pi)
{
	if (pi == nullptr || pi->part == nullptr || pi->part->p_fstype != FS_BSDFFS)
		return SPEC_DEFBSIZE;
	uint64_t bsize = uint64_t(pi->part->p_fsize) * pi->part->p_frag;
	/* A corrupt or crafted label must not stop the kernel: only a power of two from
	 * one sector to the largest buffer is taken. */
	if (bsize < 512 || bsize > 65536 || (bsize & (bsize - 1)) != 0)
		return SPEC_DEFBSIZE;
	return int(bsize);
}

int
spec_lookup(void *v)
{
	auto *ap = static_cast<struct vop_lookup_args *>(v);
	*ap->a_vpp = nullptr;
	return ENOTDIR;
}

int
spec_open(void *v)
{
	auto *ap = static_cast<struct vop_open_args *>(v);
	struct vnode *vp = ap->a_vp;
	dev_t dev = vp->v_rdev;
	bool fscred = ap->a_cred == FSCRED;
	int error;

	if (vp->v_mount != nullptr && (vp->v_mount->mnt_flag & MNT_NODEV) != 0)
		return ENXIO;

	switch (vp->v_type) {
	case VBLK: {
		const struct bdevsw *b = bdevsw_lookup(dev);
		if (b == nullptr)
			return ENXIO;
		if (securelevel > 1 && (ap->a_mode & FWRITE) != 0 && !fscred &&
		    b->d_type == D_DISK)
			return EPERM;
		if (vfs_mountedon(vp))
			return EBUSY;
		error = b->d_open(dev, ap->a_mode, S_IFBLK, curlwp);
		if (error != 0 || b->d_type != D_DISK)
			return error;
		break;
	}
	case VCHR: {
		const struct cdevsw *c = cdevsw_lookup(dev);
		if (c == nullptr)
			return ENXIO;
		if ((ap->a_mode & FWRITE) != 0 && !fscred) {
			if (securelevel > 1 && c->d_type == D_DISK)
				return EPERM;
			if (securelevel > 0) {
				dev_t blk = devsw_chr2blk(dev);
				struct vnode *bvp;
				if (blk != NODEV && vfinddev(blk, VBLK, &bvp) && vfs_mountedon(bvp))
					return EBUSY;
				if (major(dev) == 2 &&
				    (minor(dev) == 0 || minor(dev) == 1 || minor(dev) == 14))
					return EPERM;
			}
		}
		if (c->d_type == D_TTY)
			vp->v_flag |= VISTTY;
		VOP_UNLOCK(vp, 0);
		error = c->d_open(dev, ap->a_mode, S_IFCHR, curlwp);
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		if (error != 0 || c->d_type != D_DISK)
			return error;
		break;
	}
	default:
		return 0;
	}

	/* A disk: its partition gives the size; an open without one still succeeds. */
	struct partinfo pi;
	if (VOP_IOCTL(vp, DKPART_GET, &pi, FREAD, ap->a_cred, ap->a_p) == 0 &&
	    pi.disklab != nullptr && pi.part != nullptr)
		vp->v_size = off_t(uint64_t(pi.disklab->d_secsize) * pi.part->p_size);
	return 0;
}

namespace {

int
spec_rw(struct vnode *vp, struct uio *uio, int ioflag, bool write)
{
	if (uio->uio_direction != (write ? UIO_WRITE : UIO_READ))
		panic(write ? "spec_write mode" : "spec_read mode");
	if (uio->uio_space == UIO_USERSPACE && curlwp != nullptr &&
	    uio->uio_procp != curlwp->l_proc)
		panic(write ? "spec_write proc" : "spec_read proc");
	if (uio->uio_resid == 0)
		return 0;

	switch (vp->v_type) {
	case VCHR: {
		const struct cdevsw *c = cdevsw_lookup(vp->v_rdev);
		if (c == nullptr)
			return ENXIO;
		VOP_UNLOCK(vp, 0);
		int error = write ? c->d_write(vp->v_rdev, uio, ioflag)
				  : c->d_read(vp->v_rdev, uio, ioflag);
		vn_lock(vp, (write ? LK_EXCLUSIVE : LK_REQ_SHARED) | LK_RETRY);
		return error;
	}
	case VBLK:
		break;
	default:
		panic(write ? "spec_write type" : "spec_read type");
	}

	if (uio->uio_offset < 0)
		return EINVAL;
	int bsize = SPEC_DEFBSIZE;
	const struct bdevsw *b = bdevsw_lookup(vp->v_rdev);
	struct partinfo pi;
	if (b != nullptr &&
	    b->d_ioctl(vp->v_rdev, DKPART_GET, reinterpret_cast<caddr_t>(&pi), FREAD,
		curlwp) == 0)
		bsize = spec_block_size(&pi);
	int ssize = bsize / DEV_BSIZE;

	int error = 0;
	long n;
	do {
		int on = int(uio->uio_offset % bsize);
		daddr_t bn = daddr_t(uio->uio_offset / DEV_BSIZE) & ~daddr_t(ssize - 1);
		n = bsize - on;
		if (n > long(uio->uio_resid))
			n = long(uio->uio_resid);
		struct buf *bp = nullptr;
		if (!write) {
			error = bread(vp, bn, bsize, NOCRED, &bp);
			if (error != 0) {
				if (bp != nullptr)
					brelse(bp);
				return error;
			}
			if (n > bsize - bp->b_resid)
				n = bsize - bp->b_resid;
			error = uiomove(bp->b_data + on, size_t(n), uio);
			brelse(bp);
		} else {
			if (n == bsize) {
				bp = getblk(vp, bn, bsize, 0, 0);
			} else {
				error = bread(vp, bn, bsize, NOCRED, &bp);
				if (error != 0) {
					if (bp != nullptr)
						brelse(bp);
					return error;
				}
			}
			if (n > bsize - bp->b_resid)
				n = bsize - bp->b_resid;
			error = uiomove(bp->b_data + on, size_t(n), uio);
			if (error != 0) {
				brelse(bp);
			} else {
				if (n + on == bsize)
					bawrite(bp);
				else
					bdwrite(bp);
				if ((bp->b_flags & B_ERROR) != 0)
					error = bp->b_error;
			}
		}
	} while (error == 0 && uio->uio_resid > 0 && n != 0);
	return error;
}

} // namespace

int
spec_read(void *v)
{
	auto *ap = static_cast<struct vop_read_args *>(v);
	return spec_rw(ap->a_vp, ap->a_uio, ap->a_ioflag, false);
}

int
spec_write(void *v)
{
	auto *ap = static_cast<struct vop_write_args *>(v);
	return spec_rw(ap->a_vp, ap->a_uio, ap->a_ioflag, true);
}

int
spec_ioctl(void *v)
{
	auto *ap = static_cast<struct vop_ioctl_args *>(v);
	struct vnode *vp = ap->a_vp;
	if ((vp->v_flag & VXLOCK) != 0 || vp->v_specinfo == nullptr)
		return ENXIO;
	dev_t dev = vp->v_rdev;
	auto *data = static_cast<caddr_t>(ap->a_data);

	switch (vp->v_type) {
	case VCHR: {
		const struct cdevsw *c = cdevsw_lookup(dev);
		if (c == nullptr)
			return ENXIO;
		return c->d_ioctl(dev, ap->a_command, data, ap->a_fflag, curlwp);
	}
	case VBLK: {
		const struct bdevsw *b = bdevsw_lookup(dev);
		if (b == nullptr)
			return ENXIO;
		if (ap->a_command == 0 && reinterpret_cast<uintptr_t>(ap->a_data) == B_TAPE)
			return b->d_type == D_TAPE ? 0 : 1;
		return b->d_ioctl(dev, ap->a_command, data, ap->a_fflag, curlwp);
	}
	default:
		panic("spec_ioctl");
	}
}

int
spec_poll(void *v)
{
	auto *ap = static_cast<struct vop_poll_args *>(v);
	if (ap->a_vp->v_type != VCHR)
		return genfs_poll(v);
	const struct cdevsw *c = cdevsw_lookup(ap->a_vp->v_rdev);
	/* The driver is gone: the vnode has failed, whatever was asked. */
	if (c == nullptr)
		return POLLERR;
	return c->d_poll(ap->a_vp->v_rdev, ap->a_events, curlwp);
}

int
spec_kqfilter(void *v)
{
	auto *ap = static_cast<struct vop_kqfilter_args *>(v);
	if (ap->a_vp->v_type != VCHR)
		return EOPNOTSUPP;
	const struct cdevsw *c = cdevsw_lookup(ap->a_vp->v_rdev);
	if (c == nullptr)
		return ENXIO;
	return c->d_kqfilter(ap->a_vp->v_rdev, ap->a_kn);
}

int
spec_fsync(void *v)
{
	auto *ap = static_cast<struct vop_fsync_args *>(v);
	if (ap->a_vp->v_type == VBLK)
		vflushbuf(ap->a_vp, (ap->a_flags & FSYNC_WAIT) != 0);
	return 0;
}

int
spec_strategy(void *v)
{
	auto *ap = static_cast<struct vop_strategy_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct buf *bp = ap->a_bp;

	bp->b_dev = vp->v_rdev;
	if ((bp->b_flags & B_READ) == 0) {
		struct specinfo *si = vp->v_specinfo;
		if (si != nullptr && slist_first(&si->si_cow_handler) != nullptr) {
			int s = splbio();
			while (si->si_cow_req > 0)
				ltsleep(&si->si_cow_req, PRIBIO, "cowlist", 0, nullptr);
			si->si_cow_count++;
			splx(s);
			int error = 0;
			for (void *e = slist_first(&si->si_cow_handler); e != nullptr && error == 0;
			    e = static_cast<struct spec_cow_entry *>(e)->ck_next) {
				auto *ck = static_cast<struct spec_cow_entry *>(e);
				error = ck->ck_fun(ck->ck_arg, bp);
			}
			s = splbio();
			if (--si->si_cow_count == 0 && si->si_cow_req > 0)
				wakeup(&si->si_cow_req);
			splx(s);
			if (error != 0) {
				bp->b_error = error;
				bp->b_flags |= B_ERROR;
				biodone(bp);
				return error;
			}
		}
	}
	const struct bdevsw *b = bdevsw_lookup(bp->b_dev);
	if (b == nullptr)
		panic("DEV_STRATEGY: block device not found");
	b->d_strategy(bp);
	return 0;
}

int
spec_inactive(void *v)
{
	auto *ap = static_cast<struct vop_inactive_args *>(v);
	VOP_UNLOCK(ap->a_vp, 0);
	return 0;
}

int
spec_bmap(void *v)
{
	auto *ap = static_cast<struct vop_bmap_args *>(v);
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = ap->a_vp;
	if (ap->a_bnp != nullptr)
		*ap->a_bnp = ap->a_bn;
	if (ap->a_runp != nullptr)
		*ap->a_runp = (MAXBSIZE >> DEV_BSHIFT) - 1;
	return 0;
}

int
spec_close(void *v)
{
	auto *ap = static_cast<struct vop_close_args *>(v);
	struct vnode *vp = ap->a_vp;
	dev_t dev = vp->v_rdev;
	int count = vcount(vp);
	bool cleaning = (vp->v_flag & VXLOCK) != 0;
	int mode;
	int (*closefn)(dev_t, int, int, struct lwp *);

	switch (vp->v_type) {
	case VCHR: {
		struct proc *p = ap->a_p;
		struct session *sess = p != nullptr && p->p_pgrp != nullptr ? proc_session(p)
									    : nullptr;
		if (count == 2 && sess != nullptr && sess->s_ttyvp == vp) {
			/* The session's own reference to its terminal goes with this close. */
			sess->s_ttyvp = nullptr;
			struct tty *tp = sess->s_ttyp;
			if (tp != nullptr && tty_session(tp) != nullptr) {
				struct session *ts = tty_session(tp);
				tty_clear_pgrp(tp);
				tty_clear_session(tp);
				if (--ts->s_count == 0)
					sessdelete(ts);
			} else if (tp != nullptr && tty_pgrp(tp) != nullptr) {
				panic("spec_close: spurious pgrp ref");
			}
			vrele(vp);
			count--;
		}
		if (count > 1 && !cleaning)
			return 0;
		const struct cdevsw *c = cdevsw_lookup(dev);
		closefn = c != nullptr ? c->d_close : nullptr;
		mode = S_IFCHR;
		break;
	}
	case VBLK: {
		int error = vinvalbuf(vp, VINVAL_SAVE, ap->a_cred, ap->a_p, 0, 0);
		if (error != 0)
			return error;
		if (count > 1 && !cleaning)
			return 0;
		const struct bdevsw *b = bdevsw_lookup(dev);
		closefn = b != nullptr ? b->d_close : nullptr;
		mode = S_IFBLK;
		break;
	}
	default:
		panic("spec_close: not special");
	}

	if (closefn == nullptr)
		return ENXIO;
	int flags = ap->a_fflag | (cleaning ? SPEC_FNONBLOCK : 0);
	bool unlock = !cleaning && (ap->a_fflag & SPEC_FNONBLOCK) == 0;
	if (unlock)
		VOP_UNLOCK(vp, 0);
	int error = closefn(dev, flags, mode, curlwp);
	if (unlock)
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

int
spec_print(void *v)
{
	auto *ap = static_cast<struct vop_print_args *>(v);
	printf("tag VT_NON, dev %d, %d\n", int(major(ap->a_vp->v_rdev)),
	    int(minor(ap->a_vp->v_rdev)));
	return 0;
}

int
spec_pathconf(void *v)
{
	auto *ap = static_cast<struct vop_pathconf_args *>(v);
	switch (ap->a_name) {
	case 1:
		*ap->a_retval = 32767;
		return 0;
	case 2:
	case 3:
	case 9:
		*ap->a_retval = 255;
		return 0;
	case 6:
		*ap->a_retval = 512;
		return 0;
	case 7:
	case 10:
		*ap->a_retval = 1;
		return 0;
	default:
		return EINVAL;
	}
}

int
spec_advlock(void *v)
{
	auto *ap = static_cast<struct vop_advlock_args *>(v);
	return lf_advlock(ap, &ap->a_vp->v_specinfo->si_lockf, 0);
}

namespace {

const struct vnodeop_entry spec_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, spec_lookup},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, spec_open},
	{&vop_close_desc, spec_close},
	{&vop_access_desc, genfs_ebadf},
	{&vop_getattr_desc, genfs_ebadf},
	{&vop_setattr_desc, genfs_ebadf},
	{&vop_read_desc, spec_read},
	{&vop_write_desc, spec_write},
	{&vop_lease_desc, genfs_nullop},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, spec_ioctl},
	{&vop_poll_desc, spec_poll},
	{&vop_kqfilter_desc, spec_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, spec_fsync},
	{&vop_seek_desc, genfs_nullop},
	{&vop_remove_desc, genfs_badop},
	{&vop_link_desc, genfs_badop},
	{&vop_rename_desc, genfs_badop},
	{&vop_mkdir_desc, genfs_badop},
	{&vop_rmdir_desc, genfs_badop},
	{&vop_symlink_desc, genfs_badop},
	{&vop_readdir_desc, genfs_badop},
	{&vop_readlink_desc, genfs_badop},
	{&vop_abortop_desc, genfs_badop},
	{&vop_inactive_desc, spec_inactive},
	{&vop_reclaim_desc, genfs_nullop},
	{&vop_lock_desc, genfs_nolock},
	{&vop_unlock_desc, genfs_nounlock},
	{&vop_bmap_desc, spec_bmap},
	{&vop_strategy_desc, spec_strategy},
	{&vop_print_desc, spec_print},
	{&vop_islocked_desc, genfs_noislocked},
	{&vop_pathconf_desc, spec_pathconf},
	{&vop_advlock_desc, spec_advlock},
	{&vop_blkatoff_desc, genfs_badop},
	{&vop_valloc_desc, genfs_badop},
	{&vop_vfree_desc, genfs_badop},
	{&vop_truncate_desc, genfs_nullop},
	{&vop_update_desc, genfs_nullop},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace

extern const struct vnodeop_opv_desc spec_vnodeop_opv_desc = {&spec_vnodeop_p,
    spec_vnodeop_entries};

KERNEL_END
