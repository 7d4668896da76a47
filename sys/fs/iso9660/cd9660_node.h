/*
 * The in-core node of an ISO 9660 file, the type's entries and the vnode operations of
 * its three vectors.
 */
#ifndef _FS_ISO9660_CD9660_NODE_H_
#define _FS_ISO9660_CD9660_NODE_H_

#include "fs/iso9660/iso.h"
#include "kern/vnode.h"
#include "miscfs/genfs/genfs.h"

KERNEL_BEGIN

struct buf;
struct vnodeop_opv_desc;
struct vfsops;

struct iso_node {
	struct genfs_node i_gnode;	/* first: the generic operations find it here */
	struct iso_node	*i_hash_next;
	struct iso_node	**i_hash_prev;
	struct vnode	*i_vnode;
	struct vnode	*i_devvp;
	unsigned	i_flag;
	dev_t		i_dev;
	uint32_t	i_number;
	struct cd9660_mnt *i_mnt;
	int32_t		i_diroff;	/* offset of the last entry a lookup found here */
	int32_t		i_offset;	/* current search offset */
	uint32_t	i_ino;		/* number found by the last search */
	uint32_t	iso_extent;
	uint32_t	i_size;
	uint32_t	iso_start;
	struct timespec	i_atime, i_mtime, i_ctime;
	uint16_t	i_mode;
	uint32_t	i_uid, i_gid;
	uint16_t	i_links;
	dev_t		i_rdev;
};
constexpr unsigned IN_ACCESS = 0x20;

inline struct iso_node *VTOI9660(struct vnode *vp) { return static_cast<struct iso_node *>(vp->v_data); }
inline struct cd9660_mnt *VFSTOISOFS(struct mount *mp) { return static_cast<struct cd9660_mnt *>(mp->mnt_data); }

/* A directory entry as readdir hands it out. */
struct iso_dirent {
	uint32_t	d_fileno;
	uint16_t	d_reclen;
	uint8_t		d_type;
	uint8_t		d_namlen;
	char		d_name[ISO_MAXNAMLEN + 1];
};
constexpr int ISO_DIRENT_HEADER = 8;
inline uint16_t iso_dirent_reclen(int namlen) { return uint16_t(((namlen + 4) & ~3) + 8); }

extern struct vfsops cd9660_vfsops;
extern vop_t *cd9660_vnodeop_p, *cd9660_specop_p, *cd9660_fifoop_p;
extern const struct vnodeop_opv_desc *const cd9660_vnodeopv_descs[];
extern const struct genfs_ops cd9660_genfsops;
extern struct nchstats iso_nchstats;

/* Bounds of a directory record at off of a block of bsize bytes: its length, or 0 when
 * it ends the block, or -1 when it is malformed. */
int iso_record_ok(const unsigned char *block, int off, int bsize);

/* Node numbers, the hash and node building. */
uint32_t isodirino(const unsigned char *isodir, const struct cd9660_mnt *imp);
void cd9660_init(void);
void cd9660_reinit(void);
void cd9660_done(void);
struct vnode *cd9660_ihashget(dev_t dev, uint32_t inum);
void cd9660_ihashins(struct iso_node *ip);
void cd9660_ihashrem(struct iso_node *ip);
int cd9660_vget_internal(struct mount *mp, uint32_t ino, struct vnode **vpp, int relocated,
    const unsigned char *isodir);
void cd9660_defattr(const unsigned char *isodir, struct iso_node *ip, struct buf *bp);
void cd9660_deftstamp(const unsigned char *isodir, struct iso_node *ip, struct buf *bp);

/* The type's entries. */
int cd9660_mount(struct mount *mp, const char *path, void *data, struct nameidata *ndp,
    struct proc *p);
int cd9660_mount_device(struct vnode *devvp, struct mount *mp, struct proc *p,
    struct cd9660_args *argp);
int cd9660_load_volume(struct cd9660_mnt *isomp, const unsigned char *vd, int *ext_attr_len);
/* The Joliet level a supplementary descriptor offers, 0 for none. */
int cd9660_joliet_level(const unsigned char *svd);
int cd9660_mountroot(void);
int cd9660_unmount(struct mount *mp, int mntflags, struct proc *p);
int cd9660_root(struct mount *mp, struct vnode **vpp);
int cd9660_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *p);
int cd9660_vget(struct mount *mp, ino_t ino, struct vnode **vpp);

/* Rock Ridge (cd9660_rrip.cc). */
void cd9660_rrip_analyze(const unsigned char *isodir, struct iso_node *inop,
    struct cd9660_mnt *imp);
int cd9660_rrip_getname(const unsigned char *isodir, char *outbuf, uint16_t *outlen,
    uint32_t *inump, struct cd9660_mnt *imp);
int cd9660_rrip_getsymname(const unsigned char *isodir, char *outbuf, uint16_t *outlen,
    struct cd9660_mnt *imp);
int cd9660_rrip_offset(const unsigned char *isodir, struct cd9660_mnt *imp);

/* Vnode operations. */
int cd9660_lookup(void *);
int cd9660_inactive(void *);
int cd9660_reclaim(void *);
int cd9660_getattr(void *);
int cd9660_access(void *);
int cd9660_setattr(void *);
int cd9660_pathconf(void *);
int cd9660_print(void *);
int cd9660_blkatoff(void *);
int cd9660_bmap(void *);
int cd9660_strategy(void *);
int cd9660_read(void *);
int cd9660_readdir(void *);
int cd9660_readlink(void *);
int cd9660_link(void *);
int cd9660_symlink(void *);

KERNEL_END

#endif
