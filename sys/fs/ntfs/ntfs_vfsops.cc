// The NTFS type: mounting (boot sector, system files, upcase table, free clusters,
// attribute definitions), the root mount, unmount, statistics, vnode fetch, file
// handles, exports and the vfs.ntfs sysctl node.
#include "fs/ntfs/ntfs_inode.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/rootconf.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/ufsmount.h"

// Connects NTFS volumes to the kernel's mount and vnode layers through ntfs_vfsops. ntfs_mount
// checks the request and opens the device; ntfs_mountfs, shared with ntfs_mountroot, reads the
// boot sector, pins the system vnodes, and loads the upcase table, the free-cluster count and the
// attribute definitions. ntfs_vgetex takes a record number through ntnode and fnode to a vnode. It
// finds the mount's state through mnt_data, which must be set before the first fetch. The upcase
// table is shared between mounts under ntfs_toupper_lock, and ntfs_unmount flushes user vnodes
// before it lets the system ones go.
KERNEL_BEGIN

MALLOC_DEFINE(M_NTFSMNT, "NTFS mount", "NTFS mount structure");

namespace {

/* The shared upcase table: read from the first mount's volume. */
uint16_t *ntfs_upcase_tab;
// Counts the mounts that use the shared table; one with its own copy is left out.
int ntfs_upcase_users;
struct lock ntfs_toupper_lock;
constexpr size_t NTFS_UPCASE_BYTES = 65536 * 2;

int ntfs_start(struct mount *, int, struct proc *) { return 0; }
int ntfs_quotactl(struct mount *, int, uid_t, void *, struct proc *) { return EOPNOTSUPP; }
int ntfs_sync(struct mount *, int, struct ucred *, struct proc *) { return 0; }
int ntfs_snapshot(struct mount *, struct vnode *, struct timespec *) { return EOPNOTSUPP; }
int ntfs_mount(struct mount *mp, const char *path, void *data, struct nameidata *, struct proc *p);
int ntfs_mountfs(struct vnode *devvp, struct mount *mp, struct ntfs_args *argsp, struct proc *p);
int ntfs_mountroot(void);
int ntfs_unmount(struct mount *mp, int mntflags, struct proc *p);
int ntfs_root(struct mount *mp, struct vnode **vpp);
int ntfs_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *p);
int ntfs_fhtovp(struct mount *mp, struct fid *fhp, struct vnode **vpp);
int ntfs_vptofh(struct vnode *vp, struct fid *fhp);
int ntfs_checkexp(struct mount *mp, struct mbuf *nam, int *exflagsp, struct ucred **credanonp);
void ntfs_init(void);
void ntfs_reinit(void);
void ntfs_done(void);

// Yields null where there is no process or credential, as when the root is mounted without a
// current lwp.
struct ucred *
cred_of(struct proc *p)
{
	return p != nullptr && p->p_cred != nullptr ? p->p_cred->pc_ucred : nullptr;
}

} // namespace

// Entries are positional, so their order has to follow struct vfsops.
struct vfsops ntfs_vfsops = {
	"ntfs",
	ntfs_mount,
	ntfs_start,
	ntfs_unmount,
	ntfs_root,
	ntfs_quotactl,
	ntfs_statvfs,
	ntfs_sync,
	ntfs_vget,
	ntfs_fhtovp,
	ntfs_vptofh,
	ntfs_init,
	ntfs_reinit,
	ntfs_done,
	nullptr,
	ntfs_mountroot,
	ntfs_checkexp,
	ntfs_snapshot,
	vfs_stdextattrctl,
	ntfs_vnodeopv_descs,
	0,
	{nullptr, nullptr},
};

void
ntfs_toupper_init(void)
{
	ntfs_upcase_tab = nullptr;
	ntfs_upcase_users = 0;
	lockinit(&ntfs_toupper_lock, PVFS, "ntfs_toupper", 0, 0);
}

// Reads the volume's table and settles which copy the mount uses. The lock is held throughout, so
// two first mounts cannot both install a shared table.
int
ntfs_toupper_use(struct mount *mp, struct ntfsmount *ntmp)
{
	(void)lockmgr(&ntfs_toupper_lock, LK_REQ_EXCLUSIVE, nullptr);
	auto *tab = static_cast<uint16_t *>(malloc(NTFS_UPCASE_BYTES, M_NTFSRDATA, M_WAITOK | M_ZEROED));
	struct vnode *vp;
	int error = (mp)->mnt_op->vfs_vget(mp, NTFS_UPCASEINO, &vp);
	if (error == 0) {
		error = ntfs_readattr(ntmp, FTONT(VTOF(vp)), NTFS_A_DATA, nullptr, 0,
		    NTFS_UPCASE_BYTES, tab, nullptr);
		vput(vp);
	}
	if (error) {
		free(tab, M_NTFSRDATA);
		(void)lockmgr(&ntfs_toupper_lock, LK_REQ_RELEASE, nullptr);
		return error;
	}
	// Converted to host order before the comparison, since the shared table was stored that way.
	for (size_t i = 0; i < 65536; i++)
		tab[i] = ntfs_le16(reinterpret_cast<const uint8_t *>(&tab[i]));
	/* A volume shares the table only when its own is the same, byte for byte. */
	if (ntfs_upcase_tab == nullptr) {
		ntfs_upcase_tab = tab;
		ntmp->ntm_upcase = tab;
	} else if (memcmp(ntfs_upcase_tab, tab, NTFS_UPCASE_BYTES) == 0) {
		free(tab, M_NTFSRDATA);
		ntmp->ntm_upcase = ntfs_upcase_tab;
	} else {
		ntmp->ntm_upcase = tab;
		ntmp->ntm_upcase_own = true;
	}
	if (!ntmp->ntm_upcase_own)
		ntfs_upcase_users++;
	(void)lockmgr(&ntfs_toupper_lock, LK_REQ_RELEASE, nullptr);
	return 0;
}

void
ntfs_toupper_unuse(struct ntfsmount *ntmp)
{
	(void)lockmgr(&ntfs_toupper_lock, LK_REQ_EXCLUSIVE, nullptr);
	if (ntmp->ntm_upcase_own) {
		free(ntmp->ntm_upcase, M_NTFSRDATA);
	} else {
		// The shared table outlives the mount that read it and is freed when its last user leaves.
		ntfs_upcase_users--;
		if (ntfs_upcase_users == 0) {
			free(ntfs_upcase_tab, M_NTFSRDATA);
			ntfs_upcase_tab = nullptr;
		} else if (ntfs_upcase_users < 0) {
			panic("ntfs_toupper_unuse(): use count negative: %d", ntfs_upcase_users);
		}
	}
	ntmp->ntm_upcase = nullptr;
	(void)lockmgr(&ntfs_toupper_lock, LK_REQ_RELEASE, nullptr);
}

namespace {

int
ntfs_calccfree(struct ntfsmount *ntmp, uint64_t *cfreep)
{
	struct vnode *vp = ntmp->ntm_sysvn[NTFS_BITMAPINO];
	size_t bmsize = size_t(VTOF(vp)->f_size);
	auto *tmp = static_cast<uint8_t *>(malloc(bmsize ? bmsize : 1, M_TEMP, M_WAITOK));
	int error = ntfs_readattr(ntmp, FTONT(VTOF(vp)), NTFS_A_DATA, nullptr, 0, bmsize, tmp,
	    nullptr);
	if (error == 0) {
		// A clear bit is a free cluster, so the byte 0xf0 adds four.
		uint64_t cfree = 0;
		for (size_t i = 0; i < bmsize; i++)
			for (int j = 0; j < 8; j++)
				if (!(tmp[i] & (1 << j)))
					cfree++;
		*cfreep = cfree;
	}
	free(tmp, M_TEMP);
	return error;
}

int
ntfs_mount(struct mount *mp, const char *path, void *data, struct nameidata *, struct proc *p)
{
	struct ntfsmount *ntmp = VFSTONTFS(mp);
	struct ntfs_args args;
	if (mp->mnt_flag & MNT_GETARGS) {
		if (ntmp == nullptr)
			return EIO;
		// Zeroed first, so fields not filled in here go out as zero instead of old stack bytes.
		memset(&args, 0, sizeof args);
		args.uid = ntmp->ntm_uid;
		args.gid = ntmp->ntm_gid;
		args.mode = ntmp->ntm_mode;
		args.flag = ntmp->ntm_flag;
		return copyout(&args, data, sizeof args);
	}
	int error = copyin(data, &args, sizeof args);
	if (error)
		return error;
	const char *upath = reinterpret_cast<const char *>((uintptr_t)args.fspec);
	// An update can change the exports and nothing else; a device path or a wish for read-write is
	// refused.
	if (mp->mnt_flag & MNT_UPDATE) {
		if (upath != nullptr) {
			printf("ntfs_mount(): MNT_UPDATE not supported\n");
			return EINVAL;
		}
		if (ntmp == nullptr)
			return EINVAL;
		/* The device was opened for reading only: a read-only mount stays one. */
		if (mp->mnt_iflag & IMNT_WANTRDWR)
			return EINVAL;
		return ffs_mount_exports(mp, &ntmp->ntm_export, &args);
	}
	struct vnode *devvp;
	// On success devvp carries a reference, which the failure paths below give back.
	error = ffs_mount_device(upath, p, &devvp);
	if (error)
		return error;
	int mode = (mp->mnt_flag & MNT_RDONLY) ? FREAD : FREAD | FWRITE;
	/* Only a caller who may read (and for read-write, write) the device mounts it. */
	error = ffs_mount_access(devvp, (mode & FWRITE) ? VREAD | VWRITE : VREAD, p);
	if (error) {
		vrele(devvp);
		return error;
	}
	error = set_statvfs_info(path, UIO_USERSPACE, upath, UIO_USERSPACE, mp, p);
	if (error) {
		vrele(devvp);
		return error;
	}
	// Refuses a device that is mounted or already open elsewhere. The root device is excused from
	// the open count, though not from the mounted test.
	if (vfs_mountedon(devvp) != 0 || (vcount(devvp) > 1 && devvp != rootvp)) {
		vrele(devvp);
		return EBUSY;
	}
	(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	// The same mode is used for the close below and worked out again in ntfs_unmount, so that
	// opens and closes match.
	error = VOP_OPEN(devvp, mode, FSCRED, p);
	VOP_UNLOCK(devvp, 0);
	if (error) {
		vrele(devvp);
		return error;
	}
	error = ntfs_mountfs(devvp, mp, &args, p);
	if (error) {
		(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
		(void)VOP_CLOSE(devvp, mode, NOCRED, p);
		VOP_UNLOCK(devvp, 0);
		vrele(devvp);
		return error;
	}
	(void)ntfs_statvfs(mp, &mp->mnt_stat, p);
	return 0;
}

// On failure devvp is left open and referenced for the caller to deal with; on success both pass
// to the mount until ntfs_unmount.
int
ntfs_mountfs(struct vnode *devvp, struct mount *mp, struct ntfs_args *argsp, struct proc *p)
{
	(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	// Writes out and drops cached device blocks, so that the reads below see what is on disk.
	int error = vinvalbuf(devvp, VINVAL_SAVE, cred_of(p), p, 0, 0);
	VOP_UNLOCK(devvp, 0);
	if (error)
		return error;
	dev_t dev = devvp->v_rdev;
	struct buf *bp = nullptr;
	struct ntfsmount *ntmp = nullptr;
	bool upcase = false;
	int i;
	error = bread(devvp, 0, int(NTFS_BOOTREAD), NOCRED, &bp);
	if (error)
		goto out;
	ntmp = static_cast<struct ntfsmount *>(malloc(sizeof *ntmp, M_NTFSMNT, M_WAITOK | M_ZEROED));
	error = ntfs_bootcheck(reinterpret_cast<const uint8_t *>(bp->b_data), NTFS_BOOTREAD,
	    &ntmp->ntm_bootfile);
	brelse(bp);
	bp = nullptr;
	if (error)
		goto out;
	ntmp->ntm_recsize = ntfs_recsectors(&ntmp->ntm_bootfile);
	ntmp->ntm_uid = argsp->uid;
	ntmp->ntm_gid = argsp->gid;
	ntmp->ntm_mode = argsp->mode;
	ntmp->ntm_flag = argsp->flag;
	ntmp->ntm_mountp = mp;
	ntmp->ntm_dev = dev;
	ntmp->ntm_devvp = devvp;
	// Set before the first vfs_vget, because ntfs_vgetex finds the ntfsmount through mp.
	mp->mnt_data = ntmp;
	{
		// The MFT comes first, since records from NTFS_SYSNODESNUM up are read through its vnode.
		static const uint32_t pi[3] = {NTFS_MFTINO, NTFS_ROOTINO, NTFS_BITMAPINO};
		for (i = 0; i < 3; i++) {
			error = (mp)->mnt_op->vfs_vget(mp, pi[i], &ntmp->ntm_sysvn[pi[i]]);
			if (error)
				goto out1;
			ntmp->ntm_sysvn[pi[i]]->v_flag |= VSYSTEM;
			// The vput below drops the lock and the fetch's own reference, so this extra one is
			// what keeps the vnode until unmount.
			vref(ntmp->ntm_sysvn[pi[i]]);
			vput(ntmp->ntm_sysvn[pi[i]]);
		}
	}
	error = ntfs_toupper_use(mp, ntmp);
	if (error)
		goto out1;
	// Tells out1 whether there is a table use to give back.
	upcase = true;
	error = ntfs_calccfree(ntmp, &ntmp->ntm_cfree);
	if (error)
		goto out1;
	{
		struct vnode *vp;
		error = (mp)->mnt_op->vfs_vget(mp, NTFS_ATTRDEFINO, &vp);
		if (error)
			goto out1;
		uint8_t ad[160];
		uint64_t size = VTOF(vp)->f_size;
		int num = 0;
		// The first pass counts 160-byte records up to an empty name or the end of the file: 2560
		// bytes hold at most 16. The second pass reads them again into an array of that size.
		for (;; num++) {
			if (uint64_t(num + 1) * sizeof ad > size)
				break;
			error = ntfs_readattr(ntmp, FTONT(VTOF(vp)), NTFS_A_DATA, nullptr,
			    off_t(num) * off_t(sizeof ad), sizeof ad, ad, nullptr);
			if (error)
				break;
			if (ad[0] == 0 && ad[1] == 0)
				break;
		}
		if (error == 0 && num > 0) {
			ntmp->ntm_ad = static_cast<struct ntvattrdef *>(
			    malloc(sizeof(struct ntvattrdef) * size_t(num), M_NTFSMNT, M_WAITOK | M_ZEROED));
			ntmp->ntm_adnum = num;
			for (int k = 0; k < num && error == 0; k++) {
				error = ntfs_readattr(ntmp, FTONT(VTOF(vp)), NTFS_A_DATA, nullptr,
				    off_t(k) * off_t(sizeof ad), sizeof ad, ad, nullptr);
				/* At most 63 characters, so the name keeps its terminator. */
				int j;
				for (j = 0; j < 63; j++) {
					char c = char(ad[2 * j]);
					if (ad[2 * j] == 0 && ad[2 * j + 1] == 0)
						break;
					ntmp->ntm_ad[k].ad_name[j] = c;
				}
				ntmp->ntm_ad[k].ad_name[j] = 0;
				ntmp->ntm_ad[k].ad_namelen = uint32_t(j);
				// The name field is 64 two-byte characters, which fill the first 128 bytes, and
				// the type follows.
				ntmp->ntm_ad[k].ad_type = ntfs_le32(ad + 128);
			}
		}
		// Released before the error check, so that the flush at out1 finds it unheld.
		vput(vp);
		if (error)
			goto out1;
	}
	mp->mnt_stat.f_fsidx.__fsid_val[0] = (int32_t)dev;
	mp->mnt_stat.f_fsidx.__fsid_val[1] = (int32_t)makefstype("ntfs");
	mp->mnt_stat.f_fsid = (uint32_t)dev;
	mp->mnt_stat.f_namemax = 255;
	mp->mnt_flag |= MNT_LOCAL;
	devvp->v_specmountpoint = mp;
	return 0;

// Failures after mnt_data is set come here, earlier ones go to out. The structure was zeroed, so
// slots not yet fetched are null and the loop can cover the whole array. Vnodes are flushed while
// ntmp still exists, because they refer to it.
out1:
	for (i = 0; i < int(NTFS_SYSNODESNUM); i++)
		if (ntmp->ntm_sysvn[i] != nullptr) {
			ntmp->ntm_sysvn[i]->v_flag &= ~VSYSTEM;
			vrele(ntmp->ntm_sysvn[i]);
			ntmp->ntm_sysvn[i] = nullptr;
		}
	(void)vflush(mp, nullptr, 0);
	if (upcase)
		ntfs_toupper_unuse(ntmp);
out:
	if (ntmp != nullptr) {
		if (ntmp->ntm_ad != nullptr)
			free(ntmp->ntm_ad, M_NTFSMNT);
		free(ntmp, M_NTFSMNT);
		mp->mnt_data = nullptr;
	}
	if (devvp->v_specinfo != nullptr && devvp->v_specmountpoint == mp)
		devvp->v_specmountpoint = nullptr;
	// A failed bread leaves its buffer to be released here; after a good one bp was already
	// cleared.
	if (bp != nullptr)
		brelse(bp);
	return error;
}

int
ntfs_mountroot(void)
{
	struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
	if (root_device == nullptr || root_device->dv_class != DV_DISK)
		return ENODEV;
	struct mount *mp;
	int error = vfs_rootmountalloc("ntfs", "root_device", &mp);
	if (error) {
		vrele(rootvp);
		return error;
	}
	struct ntfs_args args;
	memset(&args, 0, sizeof args);
	// No user passes arguments for the root, so it gets uid 0, gid 0, no flags and this mode.
	args.mode = 0777;
	error = ntfs_mountfs(rootvp, mp, &args, p);
	if (error) {
		// Undoes by hand what vfs_rootmountalloc set up: the type's use count, the busy mark and
		// the mount itself.
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		vfs_unbusy(mp);
		free(mp, M_MOUNT);
		return error;
	}
	tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
	(void)ntfs_statvfs(mp, &mp->mnt_stat, p);
	vfs_unbusy(mp);
	return 0;
}

int
ntfs_unmount(struct mount *mp, int mntflags, struct proc *p)
{
	struct ntfsmount *ntmp = VFSTONTFS(mp);
	int flags = (mntflags & MNT_FORCE) ? VFLUSH_FORCE : 0;
	// System vnodes are skipped here because the mount's own references would make them look busy.
	int error = vflush(mp, nullptr, flags | VFLUSH_SKIP_SYSTEM);
	if (error)
		return error;
	// One reference is the mount's own, so a count above 1 means another user. The test comes
	// before the system vnodes are released, so EBUSY leaves them in place, and MNT_FORCE does not
	// override it.
	for (int i = 0; i < int(NTFS_SYSNODESNUM); i++)
		if (ntmp->ntm_sysvn[i] != nullptr && ntmp->ntm_sysvn[i]->v_usecount > 1)
			return EBUSY;
	for (int i = 0; i < int(NTFS_SYSNODESNUM); i++)
		if (ntmp->ntm_sysvn[i] != nullptr) {
			vrele(ntmp->ntm_sysvn[i]);
			ntmp->ntm_sysvn[i] = nullptr;
		}
	error = vflush(mp, nullptr, flags);
	// With the system vnodes gone there is no way back, so the failure is logged and the unmount
	// carries on; the caller gets the result of VOP_CLOSE instead.
	if (error)
		printf("ntfs_unmount: vflush failed(sysnodes): %d\n", error);
	struct vnode *devvp = ntmp->ntm_devvp;
	if (devvp->v_type != VBAD && devvp->v_specinfo != nullptr)
		devvp->v_specmountpoint = nullptr;
	(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	(void)vinvalbuf(devvp, VINVAL_SAVE, NOCRED, p, 0, 0);
	error = VOP_CLOSE(devvp, (mp->mnt_flag & MNT_RDONLY) ? FREAD : FREAD | FWRITE, NOCRED, p);
	// Drops the lock together with the reference held since the mount.
	vput(devvp);
	ntfs_toupper_unuse(ntmp);
	mp->mnt_flag &= ~MNT_LOCAL;
	mp->mnt_data = nullptr;
	if (ntmp->ntm_ad != nullptr)
		free(ntmp->ntm_ad, M_NTFSMNT);
	free(ntmp, M_NTFSMNT);
	return error;
}

int
ntfs_root(struct mount *mp, struct vnode **vpp)
{
	int error = (mp)->mnt_op->vfs_vget(mp, NTFS_ROOTINO, vpp);
	if (error)
		printf("ntfs_root: VFS_VGET failed: %d\n", error);
	return error;
}

int
ntfs_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *)
{
	struct ntfsmount *ntmp = VFSTONTFS(mp);
	const struct ntfs_bootfile &bf = ntmp->ntm_bootfile;
	// Blocks are sectors here, so the free clusters are converted to match.
	sbp->f_bsize = sbp->f_frsize = bf.bf_bps;
	sbp->f_iosize = ntfs_cntob(ntmp);
	sbp->f_blocks = bf.bf_spv;
	sbp->f_bfree = sbp->f_bavail = ntfs_cntobl(ntmp, ntmp->ntm_cfree);
	sbp->f_bresvd = 0;
	// Free sectors over sectors per record estimates how many files could still be made: 1000 free
	// with two-sector records gives 500.
	sbp->f_ffree = sbp->f_favail = sbp->f_bfree / ntmp->ntm_recsize;
	struct vnode *mftvp = ntmp->ntm_sysvn[NTFS_MFTINO];
	uint64_t mftalloc = mftvp != nullptr ? VTOF(mftvp)->f_allocated : 0;
	sbp->f_files = mftalloc / ntfs_recbytes(ntmp) + sbp->f_ffree;
	sbp->f_fresvd = 0;
	sbp->f_flag = mp->mnt_flag;
	copy_statvfs_info(sbp, mp);
	return 0;
}

/* The file handle: length, two bytes kept, record number, the type's low byte. */
struct ntfid {
	uint16_t	ntfid_len;
	uint16_t	ntfid_pad;
	uint32_t	ntfid_ino;
	uint8_t		ntfid_attr;
	uint8_t		ntfid_pad2[3];
};
// Handles leave the kernel and come back later, so the layout must not shift.
static_assert(sizeof(struct ntfid) == 12);

int
ntfs_fhtovp(struct mount *mp, struct fid *fhp, struct vnode **vpp)
{
	struct ntfid fh;
	memcpy(&fh, fhp, sizeof fh);
	struct vnode *nvp;
	// The handle carries no attribute name, so it leads back to the unnamed attribute of its type.
	int error = ntfs_vgetex(mp, fh.ntfid_ino, fh.ntfid_attr, nullptr,
	    LK_REQ_EXCLUSIVE | LK_RETRY, 0, curlwp != nullptr ? curlwp->l_proc : nullptr, &nvp);
	if (error) {
		*vpp = nullptr;
		return error;
	}
	*vpp = nvp;
	return 0;
}

int
ntfs_vptofh(struct vnode *vp, struct fid *fhp)
{
	struct fnode *fp = VTOF(vp);
	struct ntfid fh = {};
	fh.ntfid_len = sizeof fh;
	fh.ntfid_ino = FTONT(fp)->i_number;
	fh.ntfid_attr = uint8_t(fp->f_attrtype);
	memcpy(fhp, &fh, sizeof fh);
	return 0;
}

// An address without an export entry gets EACCES. credanonp is pointed into the entry and is not a
// copy.
int
ntfs_checkexp(struct mount *mp, struct mbuf *nam, int *exflagsp, struct ucred **credanonp)
{
	struct netcred *np = vfs_export_lookup(mp, &VFSTONTFS(mp)->ntm_export,
	    reinterpret_cast<const struct sockaddr *>(nam->m_data));
	if (np == nullptr)
		return EACCES;
	*exflagsp = np->netc_exflags;
	*credanonp = &np->netc_anon;
	return 0;
}

void
ntfs_init(void)
{
	ntfs_nthashinit();
	ntfs_toupper_init();
}

void
ntfs_reinit(void)
{
	ntfs_nthashreinit();
}

void
ntfs_done(void)
{
	ntfs_nthashdone();
}

const struct genfs_ops ntfs_genfsops = {
	genfs_size,
	nullptr,
	genfs_compat_gop_write,
	nullptr,
};

} // namespace

// Narrows ino to 32 bits and asks for the unnamed data attribute, locked.
int
ntfs_vget(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	return ntfs_vgetex(mp, uint32_t(ino), NTFS_A_DATA, nullptr, LK_REQ_EXCLUSIVE | LK_RETRY, 0,
	    curlwp != nullptr ? curlwp->l_proc : nullptr, vpp);
}

// Turns a record number and attribute into a referenced vnode, locked if lkflags names a lock
// type. VG_DONTLOADIN skips reading the record, VG_DONTVALIDFN skips typing and sizing, and VG_EXT
// accepts a record that is no file of its own, with size zero.
int
ntfs_vgetex(struct mount *mp, uint32_t ino, uint32_t attrtype, const char *attrname,
    unsigned lkflags, int flags, struct proc *, struct vnode **vpp)
{
	struct ntfsmount *ntmp = VFSTONTFS(mp);
	struct ntnode *ip;
	*vpp = nullptr;
retry:
	int error = ntfs_ntlookup(ntmp, ino, &ip);
	if (error) {
		printf("ntfs_vget: ntfs_ntget failed\n");
		return error;
	}
	if (!(flags & VG_DONTLOADIN) && !(ip->i_flag & NTFS_NLOADED)) {
		error = ntfs_loadntnode(ntmp, ip);
		if (error) {
			printf("ntfs_vget: CAN'T LOAD ATTRIBUTES FOR INO: %d\n", ip->i_number);
			ntfs_ntput(ip);
			return error;
		}
	}
	struct fnode *fp;
	error = ntfs_fget(ntmp, ip, attrtype, const_cast<char *>(attrname), &fp);
	if (error) {
		printf("ntfs_vget: ntfs_fget failed\n");
		ntfs_ntput(ip);
		return error;
	}
	enum vtype f_type = VNON;
	// The type is settled under the ntnode lock but applied later, as the vnode may not exist yet.
	bool settype = false;
	if (!(flags & VG_DONTVALIDFN) && !(fp->f_flag & FN_VALID)) {
		if ((ip->i_frflag & NTFS_FRFLAG_DIR) && fp->f_attrtype == NTFS_A_DATA &&
		    fp->f_attrname == nullptr) {
			f_type = VDIR;
		} else if (flags & VG_EXT) {
			f_type = VNON;
			fp->f_size = fp->f_allocated = 0;
		} else {
			f_type = VREG;
			error = ntfs_filesize(ntmp, fp, &fp->f_size, &fp->f_allocated);
			if (error) {
				/* A fnode nobody holds goes with the failure. */
				if (fp->f_vp == nullptr)
					ntfs_frele(fp);
				ntfs_ntput(ip);
				return error;
			}
		}
		fp->f_flag |= FN_VALID;
		settype = true;
	}
	/* The fnode's use keeps the ntnode; its lock goes before any vnode is waited for. */
	ntfs_ntput(ip);
	if (fp->f_vp != nullptr) {
		struct vnode *vp = fp->f_vp;
		// LK_RETRY is dropped so that vget reports a dying vnode instead of handing it over.
		error = vget(vp, int(lkflags & ~LK_RETRY));
		if (error == 0) {
			if (settype)
				vp->v_type = f_type;
			*vpp = vp;
			return 0;
		}
		/* It was being reclaimed while we slept, and its fnode with it: start over. */
		if (error == ENOENT)
			goto retry;
		return error;
	}
	struct vnode *vp;
	error = getnewvnode(VT_NTFS, mp, ntfs_vnodeop_p, &vp);
	if (error) {
		ntfs_frele(fp);
		return error;
	}
	// Tied both ways: f_vp lets the next caller find this vnode, and v_data lets VTOF find the
	// fnode.
	fp->f_vp = vp;
	vp->v_data = fp;
	if (settype)
		vp->v_type = f_type;
	genfs_node_init(vp, &ntfs_genfsops);
	if (ino == NTFS_ROOTINO)
		vp->v_flag |= VROOT;
	/* Every vnode holds the device; reclaim gives it back. */
	vref(ntmp->ntm_devvp);
	// With no lock type asked for, the vnode goes back referenced but unlocked. If locking fails,
	// dropping the reference leaves the cleanup to reclaim.
	if (lkflags & LK_TYPE_MASK) {
		error = vn_lock(vp, int(lkflags));
		if (error) {
			vrele(vp);
			return error;
		}
	}
	*vpp = vp;
	return 0;
}

// The vfs node is set up first because ntfs is placed below it.
SYSCTL_SETUP(ntfs_sysctl_setup, "sysctl vfs.ntfs subtree setup")
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ntfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 20, CTL_EOL);
}

KERNEL_END
