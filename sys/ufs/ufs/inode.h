/*
 * The in-core inode: the generic page-cache node first, then the dinode copy of one file
 * in use and the state the kernel keeps for it; the inode hash; the block-map chain.
 */
#ifndef _UFS_UFS_INODE_H_
#define _UFS_UFS_INODE_H_

#include "kern/types.h"
#include "kern/lock.h"
#include "kern/pool.h"
#include "kern/vnode.h"
#include "miscfs/genfs/genfs.h"
#include "ufs/ufs/dinode.h"
#include "ufs/ufs/ufsmount.h"

KERNEL_BEGIN

struct buf;
struct superblock;

/* The dinode copy of either flavour. */
union dinode_copy {
	struct ufs1_dinode	d1;
	struct ufs2_dinode	d2;
};

struct inode {
	struct genfs_node	i_gnode;	/* must come first */
	struct {
		struct inode	*le_next;
		struct inode	**le_prev;
	}			i_hash_link;
	struct {
		struct inode	*tqe_next;
		struct inode	**tqe_prev;
	}			i_snap_link;
	struct vnode		*i_vp;
	struct ufsmount		*i_mount;
	struct vnode		*i_dev_vnode;	/* holds a reference of its own */
	uint32_t		i_state;
	dev_t			i_devno;
	uint32_t		i_inum;
	struct superblock	*i_super;
	ListHead<buf>		i_page_deps;	/* page-cache tracking buffers */
	void			*i_quota_slots[2];
	uint64_t		i_change_count;
	void			*i_locks;
	uint32_t		dir_slot_count, dir_end_offset, dir_hint_offset,
				dir_entry_offset, dir_found_reclen;
	int32_t			i_effective_links;
	void			*i_snap_ext[4];
	uint16_t		i_filemode;	/* 0: free */
	int16_t			i_links;
	uint64_t		i_size;
	uint32_t		i_file_flags;
	int32_t			i_generation;
	uint32_t		i_owner;
	uint32_t		i_group;
	union dinode_copy	*i_ondisk;
};

/* i_state */
constexpr uint32_t INODE_ACCESS_PENDING = 0x1;
constexpr uint32_t INODE_CHANGE_PENDING = 0x2;
constexpr uint32_t INODE_UPDATE_PENDING = 0x4;
constexpr uint32_t INODE_DIRTY = 0x8;
constexpr uint32_t INODE_ACCESSED = 0x10;
constexpr uint32_t INODE_RENAMING = 0x20;
constexpr uint32_t INODE_SPACE_COUNTED = 0x400;
constexpr uint32_t INODE_MODIFY_PENDING = 0x2000;
constexpr uint32_t INODE_TIME_PENDING = INODE_ACCESS_PENDING | INODE_CHANGE_PENDING |
    INODE_UPDATE_PENDING | INODE_MODIFY_PENDING;

/* Flags of the update operation. */
constexpr int UPDATE_DIROP = 0x2;
constexpr int UPDATE_CLOSE = 0x4;

/* Mode type bits. */
constexpr uint16_t IFMT = 0xf000, IFIFO = 0x1000, IFCHR = 0x2000, IFDIR = 0x4000,
    IFBLK = 0x6000, IFREG = 0x8000, IFLNK = 0xa000, IFSOCK = 0xc000;

#define VTOI(vp)	(static_cast<struct inode *>((vp)->v_data))
#define ITOV(ip)	((ip)->i_vp)

extern struct pool ffs_inode_pool, ffs_dinode1_pool, ffs_dinode2_pool;

/* Field access by the mount's flavour. */
inline bool ino_ufs1(const struct inode *ip) { return ip->i_mount->um_flavour == 1; }
inline int64_t
ino_direct(const struct inode *ip, int i)
{
	return ino_ufs1(ip) ? ip->i_ondisk->d1.dn_direct[i] : ip->i_ondisk->d2.dn_direct[i];
}
inline int64_t
ino_indirect(const struct inode *ip, int i)
{
	return ino_ufs1(ip) ? ip->i_ondisk->d1.dn_indirect[i] : ip->i_ondisk->d2.dn_indirect[i];
}
inline int64_t
ino_blocks(const struct inode *ip)
{
	return ino_ufs1(ip) ? ip->i_ondisk->d1.dn_blocks : ip->i_ondisk->d2.dn_blocks;
}
inline void
ino_set_mode(struct inode *ip, uint16_t mode)
{
	ip->i_filemode = mode;
	if (ino_ufs1(ip))
		ip->i_ondisk->d1.dn_mode = mode;
	else
		ip->i_ondisk->d2.dn_mode = mode;
}
inline void
ino_set_size(struct inode *ip, uint64_t size)
{
	ip->i_size = size;
	if (ino_ufs1(ip))
		ip->i_ondisk->d1.dn_size = size;
	else
		ip->i_ondisk->d2.dn_size = size;
}

inline void
ino_set_links(struct inode *ip, int16_t n)
{
	ip->i_links = n;
	if (ino_ufs1(ip))
		ip->i_ondisk->d1.dn_links = n;
	else
		ip->i_ondisk->d2.dn_links = n;
}

/* The inode hash. */
void ufs_ihashinit(void);
void ufs_ihashreinit(void);
void ufs_ihashdone(void);
struct vnode *ufs_ihashlookup(dev_t dev, uint32_t inum);
struct vnode *ufs_ihashget(dev_t dev, uint32_t inum, int flags);
void ufs_ihashins(struct inode *ip);
void ufs_ihashrem(struct inode *ip);
extern struct lock ufs_hashlock;

/* Loading an inode from its block. */
void ffs_load_inode(struct buf *bp, struct inode *ip, struct superblock *fs, uint32_t inum);

/* One level of an indirect chain. */
struct indir_step {
	int64_t	step_lbn;
	int32_t	step_index;
	int32_t	step_fetched;
};
constexpr int UFS_MAX_CHAIN = UFS_NIADDR + 1;

int ufs_getlbns(struct vnode *vp, int64_t bn, struct indir_step *ap, int *nump);
int ufs_bmaparray(struct vnode *vp, int64_t bn, int64_t *bnp, struct indir_step *ap,
    int *nump, int *runp, int (*is_sequential)(struct ufsmount *, int64_t, int64_t));
int ufs_bmap_seq_test(struct ufsmount *ump, int64_t a, int64_t b);

/* Vnode operations of the inode layer. */
int ufs_bmap(void *);
int ufs_strategy(void *);
int ufs_inactive(void *);
int ufs_reclaim(struct vnode *vp, struct proc *p);
int ufs_vinit(struct mount *mp, vop_t *specops, vop_t *fifoops, struct vnode **vpp);
int ufs_open(void *);
int ufs_close(void *);
int ufs_getattr(void *);
int ufs_setattr(void *);
int ufs_readdir(void *);
int ufs_readlink(void *);
int ufs_print(void *);
int ufs_pathconf(void *);
int ufs_advlock(void *);
/* The device and FIFO wrappers: pending times, then the special vector's operation. */
int ufsspec_read(void *);
int ufsspec_write(void *);
int ufsspec_close(void *);
int ufsfifo_read(void *);
int ufsfifo_write(void *);
int ufsfifo_close(void *);
/*
 * Turns pending time bits into on-disk times, the current time where no access or
 * modification time is given (nothing unless a pending bit is set).
 */
void ufs_apply_pending_times(struct inode *ip, const struct timespec *acc,
    const struct timespec *mod);

/* The name-space operations and the inode creation they share. */
struct name_component;
extern struct pool ufs_direct_pool;	/* "ufsdirpl": entry records for new names */
int ufs_makeinode(int mode, struct vnode *dvp, struct vnode **vpp, struct name_component *cnp);
int ufs_create(void *);
int ufs_mknod(void *);
int ufs_remove(void *);
int ufs_link(void *);
int ufs_whiteout(void *);
int ufs_rename(void *);
int ufs_mkdir(void *);
int ufs_rmdir(void *);
int ufs_symlink(void *);

/* The mount-independent entries shared by the fast and memory file systems. */
int ufs_start(struct mount *mp, int flags, struct proc *p);
int ufs_root(struct mount *mp, struct vnode **vpp);
int ufs_quotactl(struct mount *mp, int cmds, uid_t uid, void *arg, struct proc *p);
int ufs_check_export(struct mount *mp, struct mbuf *nam, int *exflagsp,
    struct ucred **credanonp);
int ufs_fhtovp(struct mount *mp, struct ufid *ufhp, struct vnode **vpp);
void ufs_init(void);
void ufs_reinit(void);
void ufs_done(void);

KERNEL_END

#endif
