// The ISO 9660 type: mounting with the session search and the descriptor scan, the choice
// of Rock Ridge, Joliet or plain names, the root mount, unmount, statistics, file handles,
// exports and the vfs.cd9660 sysctl node.
#include "kern/systm.h"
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
#include "kern/proc.h"
#include "kern/rootconf.h"
#include "kern/sysctl.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "dev/scsipi/cdvar.h"
#include "fs/iso9660/cd9660_node.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/ufsmount.h"

// Attaches an ISO 9660 volume to the mount tree and answers the requests that concern it as a
// whole. cd9660_mount and cd9660_mountroot both go through cd9660_mount_device, which reads the
// descriptors, fills a cd9660_mnt and hangs it on mnt_data; later operations work from that
// structure until cd9660_unmount frees it. The device vnode stays referenced for as long as the
// volume is mounted. Only read-only mounts are accepted, so sync has nothing to write and no space
// is ever reported free.
KERNEL_BEGIN

MALLOC_DEFINE(M_ISOFSMNT, "ISOFS mount", "ISOFS mount structure");

namespace {

int cd9660_start(struct mount *, int, struct proc *) { return 0; }
int cd9660_quotactl(struct mount *, int, uid_t, void *, struct proc *) { return EOPNOTSUPP; }
int cd9660_sync(struct mount *, int, struct ucred *, struct proc *) { return 0; }
int cd9660_snapshot(struct mount *, struct vnode *, struct timespec *) { return EOPNOTSUPP; }
int cd9660_fhtovp(struct mount *mp, struct fid *fhp, struct vnode **vpp);
int cd9660_vptofh(struct vnode *vp, struct fid *fhp);
int cd9660_check_export(struct mount *mp, struct mbuf *nam, int *exflagsp,
    struct ucred **credanonp);

/* The label's partition type of an ISO 9660 session. */
constexpr uint8_t FS_PART_ISO9660 = 12;

// Gives null when there is no process or it has no credentials, as can happen when the root is
// mounted without a current lwp.
struct ucred *
cred_of(struct proc *p)
{
	return p != nullptr && p->p_cred != nullptr ? p->p_cred->pc_ucred : nullptr;
}

/*
 * The start of the last session, in ISO blocks. The label's session word is only 16 bits
 * wide, so the drive is asked too: its answer wins when it agrees in the low 16 bits.
 */
int
session_offset(struct vnode *devvp, dev_t dev, struct proc *p)
{
	struct disklabel label;
	int msaddr = 0;
	bool drive = VOP_IOCTL(devvp, CD_READ_MSADDR, &msaddr, FREAD, FSCRED, p) == 0;
	if (VOP_IOCTL(devvp, DKLABEL_GET, &label, FREAD, FSCRED, p) == 0) {
		unsigned part = DISKPART(dev);
		if (part < MAXPARTITIONS && label.d_partitions[part].p_fstype == FS_PART_ISO9660) {
			int word = label.d_partitions[part].p_cpg;
			// If the drive says 70000 and the label 4464, they agree, since 70000 - 65536 = 4464,
			// and 70000 is returned. On disagreement the label's word stands.
			if (drive && msaddr >= 0 && (msaddr & 0xffff) == word)
				return msaddr;
			return word;
		}
	}
	return drive ? msaddr : 0;
}

bool
is_cd001(const unsigned char *vd)
{
	return memcmp(vd + ISO_VD_ID, ISO_STANDARD_ID, 5) == 0;
}

} // namespace

// The initializers are positional, so their order has to follow the members of struct vfsops.
struct vfsops cd9660_vfsops = {
	"cd9660",
	cd9660_mount,
	cd9660_start,
	cd9660_unmount,
	cd9660_root,
	cd9660_quotactl,
	cd9660_statvfs,
	cd9660_sync,
	cd9660_vget,
	cd9660_fhtovp,
	cd9660_vptofh,
	cd9660_init,
	cd9660_reinit,
	cd9660_done,
	nullptr,
	cd9660_mountroot,
	cd9660_check_export,
	cd9660_snapshot,
	vfs_stdextattrctl,
	cd9660_vnodeopv_descs,
	0,
	{nullptr, nullptr},
};

// Serves three requests: reporting the flags in effect, changing an existing mount, and making a
// new one. Every failure after the device lookup has to give back the vnode reference; on a
// successful new mount the reference is kept and cd9660_unmount drops it.
int
cd9660_mount(struct mount *mp, const char *path, void *data, struct nameidata *, struct proc *p)
{
	struct cd9660_mnt *imp = VFSTOISOFS(mp);
	struct cd9660_args args;

	if (mp->mnt_flag & MNT_GETARGS) {
		if (imp == nullptr)
			return EIO;
		memset(&args, 0, sizeof args);
		args.flags = imp->im_flags;
		return copyout(&args, data, sizeof args);
	}
	int error = copyin(data, &args, sizeof args);
	if (error)
		return error;
	if ((mp->mnt_flag & MNT_RDONLY) == 0)
		return EROFS;
	const char *upath = reinterpret_cast<const char *>((uintptr_t)args.fspec);
	// An update without a device path changes only the export list.
	if ((mp->mnt_flag & MNT_UPDATE) && upath == nullptr) {
		if (imp == nullptr)
			return EINVAL;
		return ffs_mount_exports(mp, &imp->im_export, &args);
	}
	struct vnode *devvp;
	error = ffs_mount_device(upath, p, &devvp);
	if (error)
		return error;
	error = ffs_mount_access(devvp, VREAD, p);
	if (error) {
		vrele(devvp);
		return error;
	}
	// The mount already holds its own reference, so the one from this lookup is dropped at once;
	// devvp is then used only for the pointer comparison.
	if (mp->mnt_flag & MNT_UPDATE) {
		vrele(devvp);
		if (imp == nullptr || devvp != imp->im_devvp)
			return EINVAL;
	} else {
		// A device already mounted, or in use elsewhere, is refused; the root device is exempt
		// from the use count.
		if (vfs_mountedon(devvp) != 0 || (vcount(devvp) > 1 && devvp != rootvp)) {
			vrele(devvp);
			return EBUSY;
		}
		(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
		error = VOP_OPEN(devvp, FREAD, FSCRED, p);
		VOP_UNLOCK(devvp, 0);
		if (error) {
			vrele(devvp);
			return error;
		}
		error = cd9660_mount_device(devvp, mp, p, &args);
		// Undoes the open as well as the reference, with the vnode locked around the close as it
		// was around the open.
		if (error) {
			(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
			(void)VOP_CLOSE(devvp, FREAD, NOCRED, p);
			VOP_UNLOCK(devvp, 0);
			vrele(devvp);
			return error;
		}
	}
	return set_statvfs_info(path, UIO_USERSPACE, upath, UIO_USERSPACE, mp, p);
}

// Expects an open, referenced devvp and leaves both open and reference to the caller on failure.
// The order matters: primary descriptor, then the Rock Ridge probe, then the choice of name style,
// and Joliet last. argp->flags is changed along the way to record what was found.
int
cd9660_mount_device(struct vnode *devvp, struct mount *mp, struct proc *p,
    struct cd9660_args *argp)
{
	if ((mp->mnt_flag & MNT_RDONLY) == 0)
		return EROFS;
	(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	// Buffers left over from earlier use of the device are thrown out, so the descriptors are read
	// afresh.
	int error = vinvalbuf(devvp, VINVAL_SAVE, cred_of(p), p, 0, 0);
	VOP_UNLOCK(devvp, 0);
	if (error)
		return error;

	dev_t dev = devvp->v_rdev;
	int sess = session_offset(devvp, dev, p);
	struct buf *bp = nullptr, *pribp = nullptr, *supbp = nullptr;
	struct cd9660_mnt *isomp = nullptr;
	const unsigned char *pri = nullptr, *sup = nullptr;
	int ext_attr_len = 0;

	// Scans from the start of the last session and keeps the first primary and the first
	// supplementary descriptor. Descriptors are read in units of ISO_DEFAULT_BLOCK_SIZE, since the
	// volume's own block size is not known yet.
	for (int64_t iso_blknum = ISO_VD_FIRST + (int64_t)sess;
	    iso_blknum <= ISO_VD_LAST + (int64_t)sess; iso_blknum++) {
		error = bread(devvp, iso_blknum * (ISO_DEFAULT_BLOCK_SIZE / DEV_BSIZE),
		    ISO_DEFAULT_BLOCK_SIZE, NOCRED, &bp);
		if (error) {
			brelse(bp);
			bp = nullptr;
			goto out;
		}
		const unsigned char *vd = reinterpret_cast<const unsigned char *>(bp->b_data);
		// One sector without the standard identifier fails the mount, even if a primary descriptor
		// was already found.
		if (!is_cd001(vd)) {
			error = EINVAL;
			goto out;
		}
		int type = vd[ISO_VD_TYPE];
		if (type == ISO_VD_PRIMARY && pribp == nullptr) {
			pribp = bp;
			pri = vd;
			// The buffer now belongs to pribp; clearing bp keeps the exit path from releasing it
			// twice.
			bp = nullptr;
			continue;
		}
		if (type == ISO_VD_SUPPLEMENTARY && supbp == nullptr) {
			supbp = bp;
			sup = vd;
			bp = nullptr;
			continue;
		}
		brelse(bp);
		bp = nullptr;
		if (type == ISO_VD_END)
			break;
	}
	if (pri == nullptr) {
		error = EINVAL;
		goto out;
	}
	isomp = static_cast<struct cd9660_mnt *>(
	    malloc(sizeof *isomp, M_ISOFSMNT, M_WAITOK | M_ZEROED));
	if (cd9660_load_volume(isomp, pri, &ext_attr_len) == -1) {
		error = EINVAL;
		goto out;
	}
	// The continuation check in the Rock Ridge walk compares block numbers with this size. Session
	// start 10000 and 5000 blocks give a limit of 15000.
	isomp->volume_space_size += sess;
	pribp->b_flags |= B_AGE;
	brelse(pribp);
	pribp = nullptr;

	mp->mnt_data = isomp;
	mp->mnt_stat.f_fsidx.__fsid_val[0] = (int32_t)dev;
	mp->mnt_stat.f_fsidx.__fsid_val[1] = (int32_t)makefstype("cd9660");
	mp->mnt_stat.f_fsid = (uint32_t)dev;
	mp->mnt_stat.f_namemax = ISO_MAXNAMLEN;
	mp->mnt_flag |= MNT_LOCAL;
	mp->mnt_dev_bshift = DEV_BSHIFT;
	mp->mnt_fs_bshift = isomp->im_bshift;
	isomp->im_mountp = mp;
	isomp->im_dev = dev;
	isomp->im_devvp = devvp;
	// Marks the device as mounted; the exit path and cd9660_unmount take the mark away again.
	devvp->v_specmountpoint = mp;

	if ((argp->flags & CD9660_NO_ROCKRIDGE) == 0) {
		// The first record of the root directory is its "." entry, which carries the SP entry on a
		// Rock Ridge volume. Extended attribute blocks come before the directory data and are
		// stepped over.
		int64_t lbn = (int64_t)isomp->root_extent + ext_attr_len;
		error = bread(devvp, lbn << (isomp->im_bshift - DEV_BSHIFT),
		    isomp->logical_block_size, NOCRED, &bp);
		if (error) {
			brelse(bp);
			bp = nullptr;
			goto out;
		}
		const unsigned char *rootp = reinterpret_cast<const unsigned char *>(bp->b_data);
		int skip = iso_record_ok(rootp, 0, isomp->logical_block_size) > 0
		    ? cd9660_rrip_offset(rootp, isomp) : -1;
		// Without Rock Ridge the flag is set as if the caller had asked for it, which opens the
		// way to Joliet below. With it, the request to keep version suffixes is dropped.
		if (skip < 0) {
			argp->flags |= CD9660_NO_ROCKRIDGE;
		} else {
			isomp->rr_skip = skip;
			argp->flags &= ~CD9660_KEEP_VERSIONS;
		}
		bp->b_flags |= B_AGE;
		brelse(bp);
		bp = nullptr;
	}
	isomp->im_flags = argp->flags & CD9660_EFFECTIVE_MASK;
	if (argp->flags & CD9660_KEEP_VERSIONS) {
		isomp->iso_ftype = CD9660_NAMES_RAW;
	} else if (argp->flags & CD9660_NO_ROCKRIDGE) {
		isomp->iso_ftype = CD9660_NAMES_TRANSLATED;
		isomp->im_flags |= argp->flags & CD9660_NO_CASETRANS;
	} else {
		isomp->iso_ftype = CD9660_NAMES_RRIP;
	}
	// Joliet is considered only when Rock Ridge is off or absent. The load replaces the root
	// record and sizes taken from the primary descriptor, so it must come after the probe, which
	// relies on the primary root extent.
	if ((argp->flags & CD9660_NO_ROCKRIDGE) && (argp->flags & CD9660_NO_JOLIET) == 0 &&
	    sup != nullptr) {
		int level = cd9660_joliet_level(sup);
		if (level != 0) {
			if (cd9660_load_volume(isomp, sup, nullptr) == -1) {
				error = EINVAL;
				goto out;
			}
			// Set after the load, which resets the level to 0.
			isomp->im_joliet_level = level;
		}
	}
	if (supbp != nullptr) {
		brelse(supbp);
		supbp = nullptr;
	}
	return 0;

// Reached only on errors. Each buffer pointer is null unless still owned here, and the mount mark
// is removed only if it is this mount's.
out:
	if (bp != nullptr)
		brelse(bp);
	if (pribp != nullptr)
		brelse(pribp);
	if (supbp != nullptr)
		brelse(supbp);
	if (isomp != nullptr) {
		if (devvp->v_specinfo != nullptr && devvp->v_specmountpoint == mp)
			devvp->v_specmountpoint = nullptr;
		free(isomp, M_ISOFSMNT);
		mp->mnt_data = nullptr;
	}
	return error;
}

// Mounts with all flags clear, so Rock Ridge is tried first and Joliet next. The mount enters
// mountlist only after success; a failure takes back the reference count, the busy state and the
// allocation.
int
cd9660_mountroot(void)
{
	struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
	if (root_device == nullptr || root_device->dv_class != DV_DISK)
		return ENODEV;
	struct mount *mp;
	int error = vfs_rootmountalloc("cd9660", "root_device", &mp);
	if (error) {
		vrele(rootvp);
		return error;
	}
	struct cd9660_args args;
	memset(&args, 0, sizeof args);
	error = cd9660_mount_device(rootvp, mp, p, &args);
	if (error) {
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		vfs_unbusy(mp);
		free(mp, M_MOUNT);
		return error;
	}
	tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
	(void)cd9660_statvfs(mp, &mp->mnt_stat, p);
	vfs_unbusy(mp);
	return 0;
}

// If vflush fails, nothing has been changed and the mount stays usable. After that the teardown
// runs to its end, and an error from the close is returned although the volume is gone.
int
cd9660_unmount(struct mount *mp, int mntflags, struct proc *p)
{
	int error = vflush(mp, nullptr, (mntflags & MNT_FORCE) ? VFLUSH_FORCE : 0);
	if (error)
		return error;
	struct cd9660_mnt *isomp = VFSTOISOFS(mp);
	struct vnode *devvp = isomp->im_devvp;
	// A device vnode that has gone bad, or has lost its specinfo, has no mount mark to clear.
	if (devvp->v_type != VBAD && devvp->v_specinfo != nullptr)
		devvp->v_specmountpoint = nullptr;
	(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	error = VOP_CLOSE(devvp, FREAD, NOCRED, p);
	// Unlocks the vnode and drops the reference held since the mount.
	vput(devvp);
	free(isomp, M_ISOFSMNT);
	mp->mnt_data = nullptr;
	mp->mnt_flag &= ~MNT_LOCAL;
	return error;
}

// Works from the root record copied at mount, which after a Joliet load is the one from the
// supplementary descriptor.
int
cd9660_root(struct mount *mp, struct vnode **vpp)
{
	struct cd9660_mnt *imp = VFSTOISOFS(mp);
	uint32_t ino = isodirino(imp->root, imp);
	return cd9660_vget_internal(mp, ino, vpp, imp->iso_ftype == CD9660_NAMES_RRIP, imp->root);
}

int
cd9660_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *)
{
	struct cd9660_mnt *isomp = VFSTOISOFS(mp);
	sbp->f_bsize = sbp->f_frsize = sbp->f_iosize = (uint32_t)isomp->logical_block_size;
	// The inner cast keeps a size with its top bit set from being sign-extended to 64 bits.
	sbp->f_blocks = (uint64_t)(uint32_t)isomp->volume_space_size;
	sbp->f_bfree = sbp->f_bavail = sbp->f_bresvd = 0;
	sbp->f_files = sbp->f_ffree = sbp->f_favail = sbp->f_fresvd = 0;
	copy_statvfs_info(sbp, mp);
	sbp->f_spare[0] = (uint32_t)isomp->im_flags;
	return 0;
}

int
cd9660_vget(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	return cd9660_vget_internal(mp, (uint32_t)ino, vpp, 0, nullptr);
}

namespace {

/* The file handle: length, two bytes kept, node number, start block. */
struct ifid {
	uint16_t	ifid_len;
	uint16_t	ifid_pad;
	uint32_t	ifid_ino;
	uint32_t	ifid_start;
};
static_assert(sizeof(struct ifid) == 12);

// Goes through the mount's vget with the node number alone. A node whose mode is 0 is given back
// and reported as ESTALE, and on each failure vpp is set to null.
int
cd9660_fhtovp(struct mount *mp, struct fid *fhp, struct vnode **vpp)
{
	struct ifid ifh;
	memcpy(&ifh, fhp, sizeof ifh);
	struct vnode *nvp;
	int error = mp->mnt_op->vfs_vget(mp, ifh.ifid_ino, &nvp);
	if (error) {
		*vpp = nullptr;
		return error;
	}
	if (VTOI9660(nvp)->i_mode == 0) {
		vput(nvp);
		*vpp = nullptr;
		return ESTALE;
	}
	*vpp = nvp;
	return 0;
}

int
cd9660_vptofh(struct vnode *vp, struct fid *fhp)
{
	struct iso_node *ip = VTOI9660(vp);
	struct ifid ifh;
	// Copying the caller's handle in first preserves ifid_pad, which is never set here.
	memcpy(&ifh, fhp, sizeof ifh);
	ifh.ifid_len = sizeof(struct ifid);
	ifh.ifid_ino = ip->i_number;
	ifh.ifid_start = ip->iso_start;
	memcpy(fhp, &ifh, sizeof ifh);
	return 0;
}

// The anonymous credentials handed back point into the export entry itself and are not a copy. A
// client without an entry gets EACCES.
int
cd9660_check_export(struct mount *mp, struct mbuf *nam, int *exflagsp,
    struct ucred **credanonp)
{
	struct netcred *np = vfs_export_lookup(mp, &VFSTOISOFS(mp)->im_export,
	    reinterpret_cast<const struct sockaddr *>(nam->m_data));
	if (np == nullptr)
		return EACCES;
	*exflagsp = np->netc_exflags;
	*credanonp = &np->netc_anon;
	return 0;
}

} // namespace

// Creates vfs, then cd9660 as number 14 below it, then utf8_joliet as number 1 below that; each
// parent has to come before its child. The last node is tied directly to the variable that the
// name conversions read.
SYSCTL_SETUP(cd9660_sysctl_setup, "sysctl vfs.cd9660 subtree setup")
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "cd9660",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 14, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "utf8_joliet", nullptr, nullptr, 0, &cd9660_utf8_joliet, 0, CTL_VFS, 14,
	    1, CTL_EOL);
}

KERNEL_END
