/*
 * The fast file system's entries: the type's operations, the vnode operations of its
 * three vectors, the superblock and summary writers, and the calls into the allocator,
 * soft dependencies and snapshots.
 */
#ifndef _UFS_FFS_FFS_EXTERN_H_
#define _UFS_FFS_FFS_EXTERN_H_

#include "kern/types.h"
#include "kern/vnode.h"

KERNEL_BEGIN

struct buf;
struct inode;
struct mount;
struct proc;
struct superblock;
struct ufsmount;
struct ufs_args;
struct export_args;
struct netexport;
struct vnodeop_opv_desc;
struct vfsops;

extern struct vfsops ffs_vfsops;
extern vop_t *ffs_vnodeop_p, *ffs_specop_p, *ffs_fifoop_p;
extern const struct vnodeop_opv_desc ffs_vnodeop_opv_desc, ffs_specop_opv_desc,
    ffs_fifoop_opv_desc;
extern const struct vnodeop_opv_desc *const ffs_vnodeopv_descs[];
extern const struct genfs_ops ffs_gop_table;
extern int doasyncfree, ffs_log_changeopt;
/* The VFS layer's permission for forced unmounts. */
extern int doforce;
/* Block-allocation flags: zero (or read) a new block's buffer, write indirect blocks
 * synchronously, hand out the last indirect block instead of the data block. */
constexpr int BALLOC_CLEAR = 0x1, BALLOC_SYNC = 0x2, BALLOC_META_ONLY = 0x4;
/* The short spellings the write paths and directories use. */
constexpr int BA_CLRBUF = BALLOC_CLEAR, BA_SYNC = BALLOC_SYNC;

/* The type's operations. */
int ffs_mountroot(void);
int ffs_mount(struct mount *mp, const char *path, void *data, struct nameidata *ndp,
    struct proc *p);
int ffs_mountfs(struct vnode *devvp, struct mount *mp, struct proc *p);
/*
 * What the disk file systems' mount requests share: an update of the exports alone
 * (args: the type's own arguments, which begin as ufs_args do), the named device looked
 * up from user space as a block device with a driver (ENOTBLK, ENXIO; released on
 * failure), and whether p may use it with mode (VREAD, VWRITE): a caller without
 * credentials or the superuser always may.
 */
int ffs_mount_exports(struct mount *mp, struct netexport *nep, const void *args);
int ffs_mount_device(const char *upath, struct proc *p, struct vnode **vpp);
int ffs_mount_access(struct vnode *devvp, int mode, struct proc *p);
int ffs_reload(struct mount *mp, struct ucred *cred, struct proc *p);
int ffs_unmount(struct mount *mp, int mntflags, struct proc *p);
int ffs_flushfiles(struct mount *mp, int flags, struct proc *p);
int ffs_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *p);
int ffs_sync(struct mount *mp, int waitfor, struct ucred *cred, struct proc *p);
int ffs_vget(struct mount *mp, ino_t ino, struct vnode **vpp);
int ffs_fhtovp(struct mount *mp, struct fid *fhp, struct vnode **vpp);
int ffs_vptofh(struct vnode *vp, struct fid *fhp);
void ffs_init(void);
void ffs_reinit(void);
void ffs_done(void);
int ffs_sbupdate(struct ufsmount *ump, int waitfor);
int ffs_cgupdate(struct ufsmount *ump, int waitfor);

/* The old UFS1 superblock's 32-bit fields, kept in ump->um_old_save. */
void ffs_old_sb_import(struct superblock *fs, struct ufsmount *ump, int64_t sblockloc);
void ffs_old_sb_export(struct superblock *fs, const struct ufsmount *ump);

/* Vnode operations. */
int ffs_update(void *);
int ffs_reclaim(void *);
int ffs_read(void *);
int ffs_write(void *);
int ffs_fsync(void *);
int ffs_getpages(void *);
int ffs_blkatoff(void *);
void ffs_gop_size(struct vnode *vp, off_t size, off_t *eobp, int flags);
int ufs_gop_alloc(struct vnode *vp, off_t off, off_t len, int flags, struct ucred *cred);
void ufs_gop_markupdate(struct vnode *vp, int flags);

/* Logical block allocation (ffs_balloc.cc) and truncation (ffs_inode.cc). */
int ffs_balloc(void *);
int ffs_truncate(void *);
int ffs_indirtrunc(struct inode *ip, int64_t lbn, int64_t dbn, int64_t lastbn, int level,
    int64_t *countp);
int ffs_reallocblks(void *);
int ffs_valloc(void *);
int ffs_vfree(void *);
/* Block and fragment allocation (ffs_alloc.cc). */
struct cylinder_group;
typedef int64_t (*ffs_group_allocator)(struct inode *ip, int cg, int64_t pref, int size);
int ffs_alloc(struct inode *ip, int64_t lbn, int64_t bpref, int size, struct ucred *cred,
    int64_t *bnp);
int ffs_realloccg(struct inode *ip, int64_t lbprev, int64_t bpref, int osize, int nsize,
    struct ucred *cred, struct buf **bpp, int64_t *blknop);
int64_t ffs_blkpref_ufs1(struct inode *ip, int64_t lbn, int indx, int32_t *bap);
int64_t ffs_blkpref_ufs2(struct inode *ip, int64_t lbn, int indx, int64_t *bap);
void ffs_blkfree(struct superblock *fs, struct vnode *devvp, int64_t bno, long size,
    uint32_t inum);
void ffs_clusteracct(struct superblock *fs, struct cylinder_group *cg, int32_t blkno, int cnt);
int64_t ffs_group_search(struct inode *ip, int cg, int64_t pref, int size,
    ffs_group_allocator alloc);
int64_t ffs_group_alloc(struct inode *ip, int cg, int64_t pref, int size);
int64_t ffs_group_take_block(struct inode *ip, struct buf *bp, int64_t pref);
int64_t ffs_extend_frags(struct inode *ip, int cg, int64_t bprev, int osize, int nsize);
int32_t ffs_find_free_run(struct superblock *fs, struct cylinder_group *cg, int64_t pref,
    int n);
void ffs_report_fs_error(struct superblock *fs, int uid, const char *msg);
/* Inode allocation and freeing (ffs_alloc.cc). */
uint32_t ffs_choose_dir_group(struct inode *pip);
int64_t ffs_nodealloccg(struct inode *pip, int cg, int64_t pref, int mode);
int ffs_freefile(struct superblock *fs, struct vnode *devvp, uint32_t ino, int mode);
int ffs_checkfreefile(struct superblock *fs, struct vnode *devvp, uint32_t ino);
/* A fault found in disk data: the file system is never again marked clean. */
void ffs_mark_damaged(struct ufsmount *ump);
int ufs_balloc_range(struct vnode *vp, off_t off, off_t len, struct ucred *cred, int flags);
/* The regular-file data path through the page cache, and what it knows of a vnode. */
int ffs_read_pages(struct vnode *vp, struct uio *uio, int ioflag);
int ffs_write_pages(struct vnode *vp, struct uio *uio, int ioflag, struct ucred *cred);
int ffs_putpages_range(struct vnode *vp, off_t lo, off_t hi, int flags);
void ffs_setsize(struct vnode *vp, uint64_t size);
bool ffs_has_pages(const struct vnode *vp);

int ffs_snapshot(struct mount *mp, struct vnode *vp, struct timespec *ctime);
void ffs_snapshot_mount(struct mount *mp);
void ffs_snapshot_unmount(struct mount *mp);
int ffs_snapblkfree(struct superblock *fs, struct vnode *devvp, int64_t bno, long size,
    uint32_t inum);
void ffs_snapremove(struct vnode *vp);
/* The device's copy-on-write handler (argument: the device vnode) while a snapshot is
 * active; a non-zero result fails the write. */
int ffs_copyonwrite(void *devvp, struct buf *bp);
/* A hint list's count as read (the file system has nblocks blocks), and the search of
 * the list {count, block numbers ascending}. */
bool snapshot_hint_count_valid(int64_t count, int64_t nblocks);
bool snapshot_hint_find(const int64_t *hints, int64_t lbn);
/* Block lbn of the file system straight from the device, and into a snapshot file. */
int snapshot_read_block(struct vnode *vp, void *data, int64_t lbn);
int snapshot_write_block(struct vnode *vp, const void *data, int64_t lbn);
/* A snapshot's block pointers over both widths (UFS1 read unsigned). */
uint64_t snapshot_direct_get(const struct inode *ip, int i);
void snapshot_direct_set(struct inode *ip, int i, uint64_t v);
uint64_t snapshot_indirect_get(const struct inode *ip, const void *block, int i);
void snapshot_indirect_set(const struct inode *ip, void *block, int i, uint64_t v);

void softdep_initialize(void);
void softdep_reinitialize(void);
int softdep_mount(struct vnode *devvp, struct mount *mp, struct superblock *fs,
    struct ucred *cred);
int softdep_flushfiles(struct mount *mp, int flags, struct proc *p);
int softdep_flushworklist(struct mount *mp, int *countp, struct proc *p);
int softdep_sync_metadata(void *);
int softdep_fsync_mountdev(struct vnode *vp);
void softdep_load_inodeblock(struct inode *ip);
void softdep_update_inodeblock(struct inode *ip, struct buf *bp, int waitfor);
void softdep_releasefile(struct inode *ip);
void softdep_change_linkcnt(struct inode *ip);
void softdep_setup_inomapdep(struct buf *bp, struct inode *ip, int64_t newinum);
void softdep_freefile(void *ap);
void softdep_setup_blkmapdep(struct buf *bp, struct superblock *fs, int64_t newblkno);
void softdep_setup_allocdirect(struct inode *ip, int64_t lbn, int64_t newblkno,
    int64_t oldblkno, long newsize, long oldsize, struct buf *bp);
void softdep_setup_allocindir_page(struct inode *ip, int64_t lbn, struct buf *bp, int ptrno,
    int64_t newblkno, int64_t oldblkno, struct buf *nbp);
void softdep_setup_allocindir_meta(struct buf *nbp, struct inode *ip, struct buf *bp,
    int ptrno, int64_t newblkno);
void softdep_setup_freeblocks(struct inode *ip, off_t length, int flags);

KERNEL_END

#endif
