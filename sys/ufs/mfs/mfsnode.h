/*
 * The memory file system: a fast file system whose disk is a range of memory, either in
 * the address space of the process that mounted it (which then serves its requests) or
 * in kernel memory (a miniroot handed over at boot).
 */
#ifndef _UFS_MFS_MFSNODE_H_
#define _UFS_MFS_MFSNODE_H_

#include "kern/types.h"
#include "kern/bufq.h"
#include "kern/malloc.h"
#include "kern/mount.h"

KERNEL_BEGIN

struct buf;
struct proc;
struct vnode;

MALLOC_DECLARE(M_MFSNODE);

constexpr uint32_t MFS_MAJOR = 255;
/* The server's sleep: priority 32 with signals caught. */
constexpr int MFS_PRI = 288;

struct mfsnode {
	struct vnode	*mfs_vnode;	/* the pseudo block device */
	void		*mfs_baseoff;	/* the image: a user address, or kernel for a miniroot */
	long		mfs_size;	/* of the image, in bytes */
	struct proc	*mfs_proc;	/* the server; null for an in-kernel image */
	int		mfs_shutdown;	/* 1: the server must exit */
	struct bufq	mfs_buflist;	/* requests waiting for the server */
};

#define VTOMFS(vp)	(static_cast<struct mfsnode *>((vp)->v_data))

/* Copied from user space at mount. */
struct mfs_args {
	uint32_t	fspec;		/* user address of the device name; 0 on an update: exports only */
	uint8_t		export_args[108];
	uint32_t	base;		/* of the image in the caller's address space */
	uint32_t	size;		/* of the image, in bytes */
};
static_assert(sizeof(struct mfs_args) == 120);

extern struct vfsops mfs_vfsops;
extern vop_t *mfs_vnodeop_p;
extern const struct vnodeop_opv_desc mfs_vnodeop_opv_desc;
extern const struct vnodeop_opv_desc *const mfs_vnodeopv_descs[];
extern int mfs_minor_next;
extern void *mfs_rootbase;
extern u_long mfs_rootsize;

int mfs_mount(struct mount *mp, const char *path, void *data, struct nameidata *ndp,
    struct proc *p);
int mfs_start(struct mount *mp, int flags, struct proc *p);
int mfs_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *p);
void mfs_init(void);
void mfs_reinit(void);
void mfs_done(void);
u_long mfs_initminiroot(void *base);
int mfs_mountroot(void);
/* One request against the server's space; one reaching past size bytes fails with EIO. */
int mfs_doio(struct buf *bp, void *base, long size);

int mfs_open(void *);
int mfs_close(void *);
int mfs_inactive(void *);
int mfs_reclaim(void *);
int mfs_bmap(void *);
int mfs_strategy(void *);
int mfs_print(void *);

KERNEL_END

#endif
