/*
 * Generic vnode operations that most classes name in their entry lists instead of
 * writing their own, and the generic node at the head of a page-cache node.
 */
#ifndef _MISCFS_GENFS_GENFS_H_
#define _MISCFS_GENFS_GENFS_H_

#include "kern/types.h"
#include "kern/lock.h"

KERNEL_BEGIN

struct filtops;
struct knote;
struct mbuf;
struct proc;
struct ucred;
struct vm_page;
struct vnode;

int genfs_badop(void *);
int genfs_nullop(void *);
int genfs_enoioctl(void *);
int genfs_einval(void *);
int genfs_eopnotsupp(void *);
int genfs_ebadf(void *);
int genfs_poll(void *);
int genfs_kqfilter(void *);
int genfs_fcntl(void *);
int genfs_fsync(void *);
int genfs_seek(void *);
int genfs_abortop(void *);
int genfs_revoke(void *);
int genfs_lock(void *);
int genfs_unlock(void *);
int genfs_islocked(void *);
int genfs_nolock(void *);
int genfs_nounlock(void *);
int genfs_noislocked(void *);
int genfs_lease_check(void *);
int genfs_mmap(void *);
int genfs_null_putpages(void *);

/* The operations a page-cache file system supplies, in this order. */
struct genfs_ops {
	void	(*gop_size)(struct vnode *, off_t, off_t *, int);
	int	(*gop_alloc)(struct vnode *, off_t, off_t, int, struct ucred *);
	int	(*gop_write)(struct vnode *, struct vm_page **, int, int);
	void	(*gop_markupdate)(struct vnode *, int);
};
#define GOP_SIZE_READ	0x1
#define GOP_SIZE_WRITE	0x2
#define GOP_SIZE_MEM	0x4
/* markupdate flags */
#define GOP_UPDATE_ACCESSED	0x1
#define GOP_UPDATE_MODIFIED	0x2

/* Page-cache I/O: the page operations of block-mapped file systems and block devices. */
int genfs_getpages(void *);
int genfs_putpages(void *);
int genfs_gop_write(struct vnode *vp, struct vm_page **pgs, int npages, int flags);
/* The same through VOP_READ and VOP_WRITE, for file systems without a block map. */
int genfs_compat_getpages(void *);
int genfs_compat_gop_write(struct vnode *vp, struct vm_page **pgs, int npages, int flags);
extern int genfs_rapages, genfs_racount, genfs_raskip;

/* The head of every page-cache node. */
struct genfs_node {
	const struct genfs_ops	*g_op;
	struct lock		g_glock;	/* "glock" */
	int			g_dirtygen;	/* bumped by every write fault */
};
#define VTOG(vp) (static_cast<struct genfs_node *>((vp)->v_data))

void genfs_node_init(struct vnode *vp, const struct genfs_ops *ops);
void genfs_size(struct vnode *vp, off_t size, off_t *eobp, int flags);

/* The two kqueue filters of vnodes, and the vnode note of a revoked vnode. */
/* The read and vnode filters' events, for file systems with their own attach and detach. */
int filt_genfsread(struct knote *kn, long hint);
int filt_genfsvnode(struct knote *kn, long hint);
extern const struct filtops genfs_read_filtops;
extern const struct filtops genfs_vnode_filtops;
#define NOTE_REVOKE	0x0040

/* The disk cache-synchronise request of genfs_fsync's device-cache flag. */
constexpr u_long DIOCCACHESYNC = 0x80046476;
#define FSYNC_WAIT		0x0001
#define FSYNC_DATAONLY		0x0002
#define FSYNC_RECLAIM		0x0004
#define FSYNC_LAZY		0x0008
#define FSYNC_CACHE		0x0100
#define UPDATE_WAIT		0x0001

/* The network file server's lease check (owner: the NFS server). */
#define ND_CHECK	0x04
int nqsrv_getlease(struct vnode *vp, uint32_t *duration, int flags, void *slp,
    struct proc *p, struct mbuf *nam, int *cachablep, uint64_t *frev, struct ucred *cred);

KERNEL_END

#endif
