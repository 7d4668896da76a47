/*
 * The layered toolkit: file systems stacked on another mounted file system. Each upper
 * vnode (a layer node) stands for one lower vnode; layer_bypass maps the vnode arguments
 * of any operation to the lower ones, calls the lower class and maps the result back.
 * A stacking file system supplies its mount code, node size, tag, allocation routine
 * and a vector whose default is layer_bypass; the overrides and the layerfs_* mount
 * routines below fill the rest. Nothing configured here stacks on it.
 */
#ifndef _MISCFS_GENFS_LAYER_H_
#define _MISCFS_GENFS_LAYER_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/mount.h"
#include "kern/vnode.h"

KERNEL_BEGIN

struct fid;
struct mbuf;
struct sysctllog;

/* The private data of a layered mount. */
struct layer_mount {
	struct mount	*layerm_vfs;		/* the lower mount */
	struct vnode	*layerm_rootvp;		/* the root node, referenced; null once reclaimed */
	struct netexport layerm_export;
	uint32_t	layerm_flags;		/* LAYERFS_MBYPASSDEBUG */
	uint32_t	layerm_size;		/* bytes of the file system's node record */
	enum vtagtype	layerm_tag;
	int		(*layerm_bypass)(void *);
	int		(*layerm_alloc)(struct mount *, struct vnode *, struct vnode **);
	vop_t		**layerm_vnodeop_p;
	ListHead<struct layer_node> *layerm_node_hashtbl;
	u_long		layerm_node_hash;	/* the mask */
};
#define LAYERFS_MBYPASSDEBUG	0x1	/* trace every bypassed operation */

/* The start of every node record (M_TEMP); the upper vnode's v_data. */
struct layer_node {
	ListEntry<layer_node>	layer_hash;
	struct vnode		*layer_lowervp;	/* one reference held */
	struct vnode		*layer_vnode;
	uint32_t		layer_flags;
};
#define LAYERFS_REMOVED		0x1	/* its name was removed through this layer */

#define MOUNTTOLAYERMOUNT(mp)	(static_cast<struct layer_mount *>((mp)->mnt_data))
#define VTOLAYER(vp)		(static_cast<struct layer_node *>((vp)->v_data))
#define LAYERVPTOLOWERVP(vp)	(VTOLAYER(vp)->layer_lowervp)

/* The bucket of a lower vnode. */
static inline ListHead<layer_node> *
layer_node_bucket(const struct layer_mount *lmp, const struct vnode *lowervp)
{
	return &lmp->layerm_node_hashtbl[(reinterpret_cast<uintptr_t>(lowervp) >> 7) &
	    lmp->layerm_node_hash];
}

/* Whether an upper vnode uses the lower vnode's exported lock rather than its own. */
static inline bool
layer_shares_lock(const struct vnode *vp)
{
	return vp->v_vnlock != &vp->v_lock;
}

/* Nodes. */
struct vnode *layer_node_find(struct mount *mp, struct vnode *lowervp);
int layer_node_alloc(struct mount *mp, struct vnode *lowervp, struct vnode **vpp);
int layer_node_create(struct mount *mp, struct vnode *lowervp, struct vnode **vpp);
struct vnode *layer_checkvp(struct vnode *vp);

/* Mount-level routines. */
int layerfs_start(struct mount *mp, int flags, struct proc *p);
int layerfs_root(struct mount *mp, struct vnode **vpp);
int layerfs_quotactl(struct mount *mp, int cmd, uid_t uid, void *arg, struct proc *p);
int layerfs_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *p);
int layerfs_sync(struct mount *mp, int waitfor, struct ucred *cred, struct proc *p);
int layerfs_vget(struct mount *mp, ino_t ino, struct vnode **vpp);
int layerfs_fhtovp(struct mount *mp, struct fid *fidp, struct vnode **vpp);
int layerfs_checkexp(struct mount *mp, struct mbuf *nam, int *exflagsp,
    struct ucred **credanonp);
int layerfs_vptofh(struct vnode *vp, struct fid *fhp);
int layerfs_snapshot(struct mount *mp, struct vnode *vp, struct timespec *ts);
void layerfs_init(void);
void layerfs_done(void);

/* vfs.layerfs, made at start-up. */
void layerfs_sysctl_setup(struct sysctllog **clog);

/* Vnode operations: the default and the overrides. */
int layer_bypass(void *);
int layer_lookup(void *);
int layer_setattr(void *);
int layer_getattr(void *);
int layer_access(void *);
int layer_open(void *);
int layer_lock(void *);
int layer_unlock(void *);
int layer_islocked(void *);
int layer_fsync(void *);
int layer_inactive(void *);
int layer_remove(void *);
int layer_rename(void *);
int layer_rmdir(void *);
int layer_reclaim(void *);
int layer_bmap(void *);
int layer_print(void *);
int layer_bwrite(void *);
int layer_getpages(void *);
int layer_putpages(void *);

KERNEL_END

#endif
