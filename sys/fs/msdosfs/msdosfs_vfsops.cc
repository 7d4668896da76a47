/*
 * The FAT type: mounting (the argument versions, updates, the boot sector and FSInfo
 * sector, the in-use map), the root mount, unmount, statistics, sync, file handles,
 * exports and the vfs.msdosfs sysctl node.
 */
#include "fs/msdosfs/msdosfsmount.h"

#include "fs/msdosfs/denode.h"
#include "fs/msdosfs/direntry.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/device.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/rootconf.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/ufsmount.h"

// Connects FAT volumes to the VFS layer through the msdosfs_vfsops table. On a new mount,
// msdosfs_mount checks and opens the device, msdosfs_mountfs builds the msdosfs_mnt from the boot
// sector, FSInfo and FAT, and msdosfs_apply_args then sets owner, masks and the choice between
// long and short names. The root mount runs the last two steps with fixed arguments. The other
// calls share that structure through mnt_data until msdosfs_unmount frees it, so vnodes must be
// flushed before it goes.
KERNEL_BEGIN

MALLOC_DEFINE(M_MSDOSFSMNT, "MSDOSFS mount", "MSDOS FS mount structure");
MALLOC_DEFINE(M_MSDOSFSFAT, "MSDOSFS fat", "MSDOS FS fat table");

namespace {

int msdosfs_start(struct mount *, int, struct proc *) { return 0; }
int msdosfs_quotactl(struct mount *, int, uid_t, void *, struct proc *) { return EOPNOTSUPP; }
// A FAT file has no inode number to be found by; handles carry the place of its directory entry
// instead.
int msdosfs_vget(struct mount *, ino_t, struct vnode **) { return EOPNOTSUPP; }
int msdosfs_snapshot(struct mount *, struct vnode *, struct timespec *) { return EOPNOTSUPP; }
int msdosfs_fhtovp(struct mount *mp, struct fid *fhp, struct vnode **vpp);
int msdosfs_vptofh(struct vnode *vp, struct fid *fhp);
int msdosfs_checkexp(struct mount *mp, struct mbuf *nam, int *exflagsp,
    struct ucred **credanonp);

struct ucred *
cred_of(struct proc *p)
{
	return p != nullptr && p->p_cred != nullptr ? p->p_cred->pc_ucred : nullptr;
}

} // namespace

struct vfsops msdosfs_vfsops = {
	"msdos",
	msdosfs_mount,
	msdosfs_start,
	msdosfs_unmount,
	msdosfs_root,
	msdosfs_quotactl,
	msdosfs_statvfs,
	msdosfs_sync,
	msdosfs_vget,
	msdosfs_fhtovp,
	msdosfs_vptofh,
	msdosfs_init,
	msdosfs_reinit,
	msdosfs_done,
	nullptr,
	msdosfs_mountroot,
	msdosfs_checkexp,
	msdosfs_snapshot,
	vfs_stdextattrctl,
	msdosfs_vnodeopv_descs,
	0,
	{nullptr, nullptr},
};

// Runs in steps: report the arguments, read them in, handle an update, find the device, open and
// mount it, apply the arguments. A new mount keeps the device reference it gets here until
// msdosfs_unmount.
int
msdosfs_mount(struct mount *mp, const char *path, void *data, struct nameidata *, struct proc *p)
{
	struct msdosfs_mnt *fmp = MSDOSFS_MNT(mp);
	struct msdosfs_args args;

	/* 1. */
	if (mp->mnt_flag & MNT_GETARGS) {
		if (fmp == nullptr)
			return EIO;
		// The whole structure is copied out, so padding and the fields not set below must not
		// carry old stack contents.
		memset(&args, 0, sizeof args);
		args.uid = fmp->fm_uid;
		args.gid = fmp->fm_gid;
		args.mask = fmp->fm_mask;
		args.flags = (int32_t)fmp->fm_flags;
		args.version = MSDOSFS_ARGS_VERSION;
		args.dirmask = fmp->fm_dirmask;
		args.gmtoff = fmp->fm_gmtoff;
		return copyout(&args, data, sizeof args);
	}
	/* 2. */
	int error = copyin(data, &args, sizeof args);
	if (error)
		return error;
	// Without the flag the caller's version and dirmask fields carry no meaning. Such a call
	// counts as version 1: directories take the file mask, and the test below sets gmtoff to 0.
	if ((args.flags & MSDOSFS_VERSIONED) == 0) {
		args.version = 1;
		args.dirmask = args.mask;
	}
	if (args.version < 3)
		args.gmtoff = 0;
	const char *upath = reinterpret_cast<const char *>((uintptr_t)args.fspec);

	/* 3. */
	if (mp->mnt_flag & MNT_UPDATE) {
		if (fmp == nullptr)
			return EINVAL;
		if ((fmp->fm_flags & MSDOSFS_READ_ONLY) == 0 && (mp->mnt_flag & MNT_RDONLY)) {
			int flags = VFLUSH_WRITERS_ONLY | ((mp->mnt_flag & MNT_FORCE) ? VFLUSH_FORCE : 0);
			error = vflush(mp, nullptr, flags);
			if (error)
				return error;
		}
		if (mp->mnt_flag & MNT_RELOAD)
			return EOPNOTSUPP;
		if ((fmp->fm_flags & MSDOSFS_READ_ONLY) && (mp->mnt_iflag & IMNT_WANTRDWR)) {
			error = ffs_mount_access(fmp->fm_devvp, VREAD | VWRITE, p);
			if (error)
				return error;
			// Cleared after the access check, so a refused update leaves the mount read-only.
			fmp->fm_flags &= ~MSDOSFS_READ_ONLY;
		}
		// An update without a device path changes the exports and nothing else; the masks and
		// owner in args are not applied.
		if (upath == nullptr) {
			return ffs_mount_exports(mp, &fmp->fm_export, &args);
		}
	}

	/* 4. */
	struct vnode *devvp;
	error = ffs_mount_device(upath, p, &devvp);
	if (error)
		return error;
	int accmode = VREAD | ((mp->mnt_flag & MNT_RDONLY) ? 0 : VWRITE);
	error = ffs_mount_access(devvp, accmode, p);
	if (error) {
		vrele(devvp);
		return error;
	}

	/* 5. */
	if ((mp->mnt_flag & MNT_UPDATE) == 0) {
		error = vfs_mountedon(devvp);
		// A count above one means somebody else has the device open. The root device is exempt
		// because the kernel itself holds it.
		if (error == 0 && vcount(devvp) > 1 && devvp != rootvp)
			error = EBUSY;
		if (error) {
			vrele(devvp);
			return error;
		}
		int oflags = FREAD | ((mp->mnt_flag & MNT_RDONLY) ? 0 : FWRITE);
		(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
		error = VOP_OPEN(devvp, oflags, FSCRED, p);
		VOP_UNLOCK(devvp, 0);
		if (error) {
			vrele(devvp);
			return error;
		}
		// On failure msdosfs_mountfs leaves the device open and referenced, so the close, with the
		// same flags as the open, and the release happen here.
		error = msdosfs_mountfs(devvp, mp, p, &args);
		if (error) {
			(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
			(void)VOP_CLOSE(devvp, oflags, NOCRED, p);
			VOP_UNLOCK(devvp, 0);
			vrele(devvp);
			return error;
		}
	} else {
		// The mount already holds its own reference, so the one from this lookup goes back. The
		// comparison after it needs just the pointer value.
		vrele(devvp);
		if (devvp != fmp->fm_devvp)
			return EINVAL;
	}

	/* 6. */
	error = msdosfs_apply_args(mp, &args);
	if (error) {
		(void)msdosfs_unmount(mp, MNT_FORCE, p);
		return error;
	}
	return set_statvfs_info(path, UIO_USERSPACE, upath, UIO_USERSPACE, mp, p);
}

// Builds the msdosfs_mnt for an opened device. Failures after the first read go to error_exit,
// which frees whatever exists by then; the device itself stays with the caller.
int
msdosfs_mountfs(struct vnode *devvp, struct mount *mp, struct proc *p, struct msdosfs_args *argp)
{
	bool ronly = (mp->mnt_flag & MNT_RDONLY) != 0;
	dev_t dev = devvp->v_rdev;
	struct buf *bp = nullptr;
	struct msdosfs_mnt *fmp = nullptr;
	struct msdosfs_labelinfo li = {};

	/* 1. */
	(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	// Writes out and drops the blocks cached for the device, so that the reads below see what is
	// on the disk.
	int error = vinvalbuf(devvp, VINVAL_SAVE, cred_of(p), p, 0, 0);
	VOP_UNLOCK(devvp, 0);
	if (error)
		return error;

	/* 2. */
	if (argp->flags & MSDOSFS_SCALED_SECTORS) {
		struct partinfo dpart;
		error = VOP_IOCTL(devvp, DKPART_GET, &dpart, FREAD, NOCRED, p);
		if (error)
			return error;
		// Sector scaling needs a label with 512-byte sectors and, except on a floppy, a partition
		// marked as FAT. Without the flag li stays all zero.
		if (dpart.disklab->d_secsize != 512 ||
		    (dpart.disklab->d_type != MSDOSFS_DTYPE_FLOPPY &&
		    dpart.part->p_fstype != MSDOSFS_FSTYPE))
			return EINVAL;
		li.disktype = dpart.disklab->d_type;
		li.psize = dpart.part->p_size;
		li.bsize = 512;
	}

	/* 3-12. */
	error = bread(devvp, 0, 512, NOCRED, &bp);
	if (error)
		goto error_exit;
	bp->b_flags |= B_AGE;
	// Zeroed memory matters: error_exit tells from a null fm_inusemap that there is no map to
	// free.
	fmp = static_cast<struct msdosfs_mnt *>(
	    malloc(sizeof *fmp, M_MSDOSFSMNT, M_WAITOK | M_ZEROED));
	fmp->fm_mount = mp;
	error = msdosfs_bpb_parse(reinterpret_cast<const uint8_t *>(bp->b_data),
	    (uint32_t)argp->flags, &li, fmp);
	if (error)
		goto error_exit;
	/* Sector numbers go to the buffer cache as device blocks: they must be the same size. */
	if (fmp->fm_bps != DEV_BSIZE) {
		error = EINVAL;
		goto error_exit;
	}

	/* 13. */
	brelse(bp);
	// Cleared so that error_exit does not release the buffer a second time.
	bp = nullptr;
	if (fmp->fm_fsinfo != 0) {
		error = bread(devvp, fmp->fm_fsinfo, 1024, NOCRED, &bp);
		if (error)
			goto error_exit;
		// A sector that fails this check is treated as if the volume had no FSInfo sector.
		if (!msdosfs_fsinfo_hint(reinterpret_cast<const uint8_t *>(bp->b_data),
		    &fmp->fm_nxtfree))
			fmp->fm_fsinfo = 0;
		brelse(bp);
		bp = nullptr;
	}

	/* 14. */
	fmp->fm_inusemap = static_cast<uint32_t *>(malloc(
	    ((size_t)fmp->fm_maxcluster / 32 + 1) * sizeof(uint32_t), M_MSDOSFSFAT, M_WAITOK));
	// fillinusemap gets nothing but fmp, so the device must be in place before the call.
	fmp->fm_dev = dev;
	fmp->fm_devvp = devvp;
	error = fillinusemap(fmp);
	if (error)
		goto error_exit;

	/* 15. */
	if (mp->mnt_flag & MNT_SYNCHRONOUS)
		fmp->fm_flags |= MSDOSFS_WAIT_ON_FAT;
	// A mount starts either read-only or with fm_modified set; msdosfs_sync panics when it finds
	// both.
	if (ronly)
		fmp->fm_flags |= MSDOSFS_READ_ONLY;
	else
		fmp->fm_modified = 1;

	/* 16. */
	mp->mnt_data = fmp;
	mp->mnt_stat.f_fsidx.__fsid_val[0] = (int32_t)dev;
	mp->mnt_stat.f_fsidx.__fsid_val[1] = (int32_t)makefstype("msdos");
	mp->mnt_stat.f_fsid = (uint32_t)dev;
	// A first value from the arguments alone; msdosfs_apply_args sets it again once the kind of
	// names is settled.
	mp->mnt_stat.f_namemax = (argp->flags & MSDOSFS_LONG_NAMES) ? WIN_MAXLEN : 12;
	mp->mnt_flag |= MNT_LOCAL;
	mp->mnt_dev_bshift = (int)fmp->fm_bnshift;
	mp->mnt_fs_bshift = (int)fmp->fm_cnshift;
	// Marks the device as mounted, which is what vfs_mountedon looks for on a later attempt.
	devvp->v_specmountpoint = mp;
	return 0;

error_exit:
	if (bp != nullptr)
		brelse(bp);
	if (fmp != nullptr) {
		if (fmp->fm_inusemap != nullptr)
			free(fmp->fm_inusemap, M_MSDOSFSFAT);
		free(fmp, M_MSDOSFSMNT);
		mp->mnt_data = nullptr;
	}
	return error;
}

int
msdosfs_apply_args(struct mount *mp, struct msdosfs_args *argp)
{
	struct msdosfs_mnt *fmp = MSDOSFS_MNT(mp);
	/* 1. */
	fmp->fm_uid = argp->uid;
	fmp->fm_gid = argp->gid;
	// Keeps the twelve permission bits: 0100755 becomes 0755.
	fmp->fm_mask = argp->mask & 0xfff;
	fmp->fm_dirmask = argp->dirmask & 0xfff;
	fmp->fm_gmtoff = argp->gmtoff;
	// The flags are added to those already set, so an update can turn one on here but not off.
	fmp->fm_flags |= (uint32_t)argp->flags & MSDOSFS_ARG_FLAGS;

	/* 2, 3. */
	if (fmp->fm_flags & MSDOSFS_SCALED_SECTORS)
		fmp->fm_flags |= MSDOSFS_NO_LONG_NAMES;
	// No long names means short names. If the caller chose neither kind, FAT32 gets long names,
	// and FAT12 or FAT16 gets them if findwin95 finds signs of them in the root directory.
	if (fmp->fm_flags & MSDOSFS_NO_LONG_NAMES) {
		fmp->fm_flags |= MSDOSFS_SHORT_NAMES;
	} else if ((fmp->fm_flags & (MSDOSFS_SHORT_NAMES | MSDOSFS_LONG_NAMES)) == 0) {
		if (FAT32(fmp)) {
			fmp->fm_flags |= MSDOSFS_LONG_NAMES;
		} else {
			struct vnode *rootvp_;
			int error = msdosfs_root(mp, &rootvp_);
			if (error)
				return error;
			fmp->fm_flags |= findwin95(VTODE(rootvp_)) ? MSDOSFS_LONG_NAMES
			    : MSDOSFS_SHORT_NAMES;
			// msdosfs_root returned the vnode locked and referenced; vput gives up both.
			vput(rootvp_);
		}
	}
	/* 4. */
	mp->mnt_stat.f_namemax = (fmp->fm_flags & MSDOSFS_LONG_NAMES) ? WIN_MAXLEN : 12;
	return 0;
}

int
msdosfs_mountroot(void)
{
	struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
	if (root_device == nullptr || root_device->dv_class != DV_DISK)
		return ENODEV;
	struct mount *mp;
	int error = vfs_rootmountalloc("msdos", "root_device", &mp);
	if (error)
		return error;
	struct msdosfs_args args;
	memset(&args, 0, sizeof args);
	// Neither kind of names is asked for, so msdosfs_apply_args chooses by looking at the volume.
	args.flags = MSDOSFS_VERSIONED;
	args.uid = 0;
	args.gid = 0;
	args.mask = 0777;
	args.dirmask = 0777;
	args.version = MSDOSFS_ARGS_VERSION;
	error = msdosfs_mountfs(rootvp, mp, p, &args);
	if (error) {
		// vfs_rootmountalloc counted the mount in its type and left it busy; both are undone
		// before the memory goes.
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		vfs_unbusy(mp);
		free(mp, M_MOUNT);
		return error;
	}
	error = msdosfs_apply_args(mp, &args);
	if (error) {
		/* The root device stays with the caller: only the mount's own parts go. */
		struct msdosfs_mnt *fmp = MSDOSFS_MNT(mp);
		(void)vflush(mp, nullptr, VFLUSH_FORCE);
		// The device must not keep pointing at a mount that is about to be freed.
		rootvp->v_specmountpoint = nullptr;
		free(fmp->fm_inusemap, M_MSDOSFSFAT);
		free(fmp, M_MSDOSFSMNT);
		mp->mnt_data = nullptr;
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		vfs_unbusy(mp);
		free(mp, M_MOUNT);
		return error;
	}
	// The mount joins the list when it is complete, so others do not find it half built.
	tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
	(void)msdosfs_statvfs(mp, &mp->mnt_stat, p);
	vfs_unbusy(mp);
	return 0;
}

int
msdosfs_unmount(struct mount *mp, int mntflags, struct proc *p)
{
	// Comes first because the vnodes use the structure freed below. If it fails, the mount is left
	// as it was.
	int error = vflush(mp, nullptr, (mntflags & MNT_FORCE) ? VFLUSH_FORCE : 0);
	if (error)
		return error;
	struct msdosfs_mnt *fmp = MSDOSFS_MNT(mp);
	struct vnode *devvp = fmp->fm_devvp;
	// v_specmountpoint is reached through v_specinfo, which a revoked device vnode may have lost.
	if (devvp->v_type != VBAD && devvp->v_specinfo != nullptr)
		devvp->v_specmountpoint = nullptr;
	(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	error = VOP_CLOSE(devvp, (fmp->fm_flags & MSDOSFS_READ_ONLY) ? FREAD : FREAD | FWRITE,
	    NOCRED, p);
	// Drops the lock taken above and the reference held since the mount. The rest is freed even if
	// the close failed, and its error is still returned.
	vput(devvp);
	free(fmp->fm_inusemap, M_MSDOSFSFAT);
	free(fmp, M_MSDOSFSMNT);
	mp->mnt_data = nullptr;
	mp->mnt_flag &= ~MNT_LOCAL;
	return error;
}

int
msdosfs_root(struct mount *mp, struct vnode **vpp)
{
	struct denode *ndep;
	int error = deget(MSDOSFS_MNT(mp), MSDOSFS_ROOT, MSDOSFS_ROOT_OFS, &ndep);
	if (error)
		return error;
	*vpp = DETOV(ndep);
	return 0;
}

int
msdosfs_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *)
{
	struct msdosfs_mnt *fmp = MSDOSFS_MNT(mp);
	// All counts are in clusters. Nothing is reserved, so free and available are equal.
	sbp->f_bsize = sbp->f_frsize = sbp->f_iosize = fmp->fm_bpcluster;
	sbp->f_blocks = fmp->fm_nclusters;
	sbp->f_bfree = sbp->f_bavail = fmp->fm_freecount;
	sbp->f_bresvd = 0;
	sbp->f_files = fmp->fm_rootents;
	sbp->f_ffree = sbp->f_favail = sbp->f_fresvd = 0;
	copy_statvfs_info(sbp, mp);
	return 0;
}

namespace {

// Tells whether a vnode may have something to write: pending times or a dirty entry, dirty
// buffers, or cached pages. Clean pages count too, so it can say yes without need.
bool
needs_sync(struct vnode *vp)
{
	if (vp->v_type == VNON || vp->v_data == nullptr)
		return false;
	struct denode *dep = VTODE(vp);
	return (dep->de_flag & (DE_TOUCH_MTIME | DE_TOUCH_CTIME | DE_TOUCH_ATIME | DE_DIRTY)) ||
	    list_first(&vp->v_dirtyblkhd) != nullptr || vp->v_uobj.uo_npages > 0;
}

} // namespace

int
msdosfs_sync(struct mount *mp, int waitfor, struct ucred *cred, struct proc *p)
{
	struct msdosfs_mnt *fmp = MSDOSFS_MNT(mp);
	if (fmp->fm_modified && (fmp->fm_flags & MSDOSFS_READ_ONLY))
		panic("msdosfs_sync: rofs mod");
	int allerror = 0;
loop:
	for (struct vnode *vp = list_first(&mp->mnt_vnodelist); vp != nullptr;) {
		struct vnode *next = list_next(vp, &vnode::v_mntvnodes);
		// The vnode has moved to another mount, so its list links lead elsewhere and the walk
		// starts again.
		if (vp->v_mount != mp)
			goto loop;
		// A lazy sync passes over the files and flushes the device alone.
		if (waitfor == MNT_LAZY || !needs_sync(vp)) {
			vp = next;
			continue;
		}
		// Does not wait for a locked vnode: it is skipped in this pass and no error is recorded.
		// ENOENT means the vnode is going away, so the walk restarts.
		int error = vget(vp, LK_REQ_EXCLUSIVE | LK_OPT_NOWAIT | LK_OPT_INTERLOCK);
		if (error == ENOENT)
			goto loop;
		if (error) {
			vp = next;
			continue;
		}
		error = VOP_FSYNC(vp, cred, waitfor == MNT_WAIT ? FSYNC_WAIT : 0, 0, 0, p);
		if (error)
			allerror = error;
		vput(vp);
		// The fsync may sleep, and the saved successor may have left this mount meanwhile.
		if (next != nullptr && next->v_mount != mp)
			goto loop;
		vp = next;
	}
	// The device goes last because flushing the files puts directory blocks into its buffers. Its
	// error takes precedence over theirs.
	struct vnode *devvp = fmp->fm_devvp;
	(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	int error = VOP_FSYNC(devvp, cred, waitfor == MNT_WAIT ? FSYNC_WAIT : 0, 0, 0, p);
	VOP_UNLOCK(devvp, 0);
	return error ? error : allerror;
}

namespace {

/* The file handle: length, two bytes kept, the entry's directory cluster and offset. */
struct defid {
	uint16_t	defid_len;
	uint16_t	defid_pad;
	uint32_t	defid_dirclust;
	uint32_t	defid_dirofs;
};
static_assert(sizeof(struct defid) == 12);

int
msdosfs_fhtovp(struct mount *mp, struct fid *fhp, struct vnode **vpp)
{
	struct defid dfh;
	memcpy(&dfh, fhp, sizeof dfh);
	struct denode *dep;
	int error = deget(MSDOSFS_MNT(mp), dfh.defid_dirclust, dfh.defid_dirofs, &dep);
	if (error) {
		*vpp = nullptr;
		return error;
	}
	*vpp = DETOV(dep);
	return 0;
}

int
msdosfs_vptofh(struct vnode *vp, struct fid *fhp)
{
	struct denode *dep = VTODE(vp);
	struct defid dfh;
	// Read first so that defid_pad goes back as the caller had it.
	memcpy(&dfh, fhp, sizeof dfh);
	dfh.defid_len = sizeof(struct defid);
	dfh.defid_dirclust = dep->de_dirclust;
	dfh.defid_dirofs = dep->de_diroffset;
	memcpy(fhp, &dfh, sizeof dfh);
	return 0;
}

int
msdosfs_checkexp(struct mount *mp, struct mbuf *nam, int *exflagsp, struct ucred **credanonp)
{
	// The peer's address in nam selects the export entry. The anonymous credential handed back
	// points into that entry and is no copy.
	struct netcred *np = vfs_export_lookup(mp, &MSDOSFS_MNT(mp)->fm_export,
	    reinterpret_cast<const struct sockaddr *>(nam->m_data));
	if (np == nullptr)
		return EACCES;
	*exflagsp = np->netc_exflags;
	*credanonp = &np->netc_anon;
	return 0;
}

} // namespace

SYSCTL_SETUP(msdosfs_sysctl_setup, "sysctl vfs.msdosfs subtree setup")
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "msdosfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 4, CTL_EOL);
}

KERNEL_END
