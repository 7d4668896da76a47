#ifndef VORLIX_FS_MSDOSFS_MSDOSFSMOUNT_H
#define VORLIX_FS_MSDOSFS_MSDOSFSMOUNT_H
/*
 * A mounted FAT volume: the mount arguments, the per-mount record with the geometry
 * taken from the boot sector, and the boot-sector checks a mount makes before any of it
 * is trusted.
 */
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/types.h"

KERNEL_BEGIN

struct vnode;
struct ucred;

/* The mount request's record, as user space lays it out on both builds. */
struct msdosfs_args {
	uint32_t	fspec;		/* user address of the device path, or 0 */
	uint8_t		export_args[108];
	uint32_t	uid;
	uint32_t	gid;
	uint32_t	mask;
	int32_t		flags;
	int32_t		version;
	uint32_t	dirmask;
	int32_t		gmtoff;
};
static_assert(sizeof(struct msdosfs_args) == 140);

constexpr int MSDOSFS_ARGS_VERSION = 3;

constexpr uint32_t MSDOSFS_SHORT_NAMES = 0x01;
constexpr uint32_t MSDOSFS_LONG_NAMES = 0x02;
constexpr uint32_t MSDOSFS_NO_LONG_NAMES = 0x04;
constexpr uint32_t MSDOSFS_SCALED_SECTORS = 0x08;
constexpr uint32_t MSDOSFS_VERSIONED = 0x10;
constexpr uint32_t MSDOSFS_ARG_FLAGS = 0x1f;
constexpr uint32_t MSDOSFS_FAT_MIRROR = 0x20000000;
constexpr uint32_t MSDOSFS_WAIT_ON_FAT = 0x40000000;
constexpr uint32_t MSDOSFS_READ_ONLY = 0x80000000u;

constexpr uint32_t FAT12_MASK = 0x00000fff;
constexpr uint32_t FAT16_MASK = 0x0000ffff;
constexpr uint32_t FAT32_MASK = 0x0fffffff;

/* The root directory's node name: cluster 0 at this offset. */
constexpr uint32_t MSDOSFS_ROOT = 0;
constexpr uint32_t MSDOSFS_ROOT_OFS = 0x1fffffff;

struct msdosfs_mnt {
	struct mount	*fm_mount;
	dev_t		fm_dev;
	uid_t		fm_uid;
	gid_t		fm_gid;
	mode_t		fm_mask;
	mode_t		fm_dirmask;
	int		fm_gmtoff;
	struct vnode	*fm_devvp;
	uint16_t	fm_bps;
	uint16_t	fm_ressectors;
	uint8_t		fm_nfats;
	uint16_t	fm_rootents;
	uint16_t	fm_sectors16;
	uint8_t		fm_media;
	uint16_t	fm_spt;
	uint16_t	fm_heads;
	uint32_t	fm_hidden;
	uint32_t	fm_total;
	uint32_t	fm_fatsecs;
	uint32_t	fm_fatstart;
	uint32_t	fm_rootdir;
	uint32_t	fm_rootsize;
	uint32_t	fm_firstdata;
	uint32_t	fm_nclusters;
	uint32_t	fm_maxcluster;
	uint32_t	fm_freecount;
	uint32_t	fm_cnshift;
	uint32_t	fm_crbomask;
	uint32_t	fm_bnshift;
	uint32_t	fm_bpcluster;
	uint32_t	fm_modified;
	uint32_t	fm_fatblocksize;
	uint32_t	fm_fatblocksec;
	uint32_t	fm_fatbytes;
	uint32_t	fm_fatmask;
	uint32_t	fm_fsinfo;
	uint32_t	fm_nxtfree;
	uint32_t	fm_fatmult;
	uint32_t	fm_fatdiv;
	uint32_t	fm_curfat;
	uint32_t	*fm_inusemap;
	uint32_t	fm_flags;
	struct netexport fm_export;
};

#ifndef VORLIX_HOST
/* The record is these 152 bytes followed by the VFS layer's export list. */
static_assert(__builtin_offsetof(struct msdosfs_mnt, fm_export) == 152);
#endif

#define MSDOSFS_MNT(mp)	(static_cast<struct msdosfs_mnt *>((mp)->mnt_data))

static inline bool FAT12(const struct msdosfs_mnt *fmp) { return fmp->fm_fatmask == FAT12_MASK; }
static inline bool FAT16(const struct msdosfs_mnt *fmp) { return fmp->fm_fatmask == FAT16_MASK; }
static inline bool FAT32(const struct msdosfs_mnt *fmp) { return fmp->fm_fatmask == FAT32_MASK; }

/* Entry values from here up end a chain (or mark a bad cluster); the end mark written. */
static inline uint32_t fat_reserved(const struct msdosfs_mnt *fmp) { return 0xfffffff6u & fmp->fm_fatmask; }
static inline uint32_t fat_eof(const struct msdosfs_mnt *fmp) { return 0xffffffffu & fmp->fm_fatmask; }

/* Sector of cluster cn, and back. */
static inline daddr_t
cntobn(const struct msdosfs_mnt *fmp, uint32_t cn)
{
	return (daddr_t)fmp->fm_firstdata +
	    ((daddr_t)(cn - 2) << (fmp->fm_cnshift - fmp->fm_bnshift));
}

MALLOC_DECLARE(M_MSDOSFSMNT);
MALLOC_DECLARE(M_MSDOSFSFAT);

/* The type's entries (msdosfs_vfsops.cc). */
struct proc;
struct statvfs;
struct nameidata;
extern struct vfsops msdosfs_vfsops;
int msdosfs_mount(struct mount *mp, const char *path, void *data, struct nameidata *ndp,
    struct proc *p);
int msdosfs_mountfs(struct vnode *devvp, struct mount *mp, struct proc *p,
    struct msdosfs_args *argp);
int msdosfs_apply_args(struct mount *mp, struct msdosfs_args *argp);
int msdosfs_mountroot(void);
int msdosfs_unmount(struct mount *mp, int mntflags, struct proc *p);
int msdosfs_root(struct mount *mp, struct vnode **vpp);
int msdosfs_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *p);
int msdosfs_sync(struct mount *mp, int waitfor, struct ucred *cred, struct proc *p);

/* What a scaled-sector mount learnt from the disk label (all 0 without the flag). */
struct msdosfs_labelinfo {
	int		disktype;	/* label disk type: 10 floppy, 12 virtual */
	uint32_t	psize;		/* partition size in 512-byte sectors */
	uint32_t	bsize;		/* 512 */
};

constexpr int MSDOSFS_DTYPE_FLOPPY = 10;
constexpr int MSDOSFS_DTYPE_VIRTUAL = 12;
constexpr uint8_t MSDOSFS_FSTYPE = 8;

/*
 * Checks the boot sector (512 bytes) and fills the geometry of fmp from it: the BPB
 * fields, the FAT width and layout, the data area and the FSInfo sector number (0 when
 * there is none). flags are the mount's argument flags; li the label of a scaled-sector
 * mount. Returns 0 or EINVAL; fmp's flag word gains MSDOSFS_FAT_MIRROR as the volume says.
 */
int msdosfs_bpb_parse(const uint8_t *bs, uint32_t flags, const struct msdosfs_labelinfo *li,
    struct msdosfs_mnt *fmp);
/* The FSInfo sector's (1024 bytes) next-free hint, or false when it is not usable. */
bool msdosfs_fsinfo_hint(const uint8_t *fsinfo, uint32_t *hint);

KERNEL_END

#endif
