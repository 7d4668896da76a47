/*
 * A small in-memory file system for VFS tests: directories with readdir records, files,
 * symbolic links, device and FIFO nodes (forwarding to their classes) and whiteouts.
 * Nodes live in a fixed table; lookups go through the name cache as a disk file
 * system's do. The type is never built into the kernel images. Free of
 * host headers, so that the target test image links it too.
 */
#ifndef _TESTS_COMMON_TESTFS_H_
#define _TESTS_COMMON_TESTFS_H_

#include "kern/types.h"
#include "kern/buf.h"
#include "kern/mount.h"
#include "kern/vnode.h"

KERNEL_BEGIN

constexpr int TESTFS_MAXNODES = 128;
constexpr int TESTFS_NAMELEN = 32;
constexpr int TESTFS_DATALEN = 512;
constexpr ino_t TESTFS_ROOTINO = 2;

struct testfs_node {
	bool		tn_used;
	bool		tn_whiteout;	/* a whiteout entry, not a file */
	struct mount	*tn_mount;
	ino_t		tn_ino;
	ino_t		tn_parent;
	enum vtype	tn_type;
	uint32_t	tn_mode;
	uint32_t	tn_uid, tn_gid;
	uint32_t	tn_nlink;
	dev_t		tn_rdev;
	char		tn_name[TESTFS_NAMELEN];
	char		tn_data[TESTFS_DATALEN];	/* file bytes or link target */
	uint32_t	tn_size;
	struct vnode	*tn_vnode;
	void		*tn_lockf;	/* advisory locks */
	int		tn_closes;	/* close operations seen */
	int		tn_renames;	/* rename operations that moved it */
	int		tn_reclaims;
	int		tn_reclaim_sleep;	/* ticks the reclaim sleeps, as if writing */
	struct vattr_time tn_atime, tn_mtime, tn_ctime, tn_birthtime;
	uint32_t	tn_fileflags;
	uint32_t	tn_read_fail;	/* non-zero: a read moves at most this much, then EIO */
};

/* What a test reads back of a mount's calls. */
struct testfs_mount {
	int		tm_syncs[4];	/* sync calls by wait mode 1..3 */
	int		tm_sync_error;	/* answer of sync */
	int		tm_mounted;
	ino_t		tm_root;
};

extern struct vfsops testfs_vfsops;
extern struct testfs_node testfs_nodes[TESTFS_MAXNODES];
extern vop_t *testfs_vnodeop_p, *testfs_specop_p, *testfs_fifoop_p;
extern const char *testfs_mountroot_from;	/* the device name the root mount records */
extern int testfs_mountroot_error;		/* what the mountroot entry answers */

/* Where files' block transfers go (the RAM test disk); null: they fail with ENXIO. */
extern void (*testfs_strategy_fn)(struct buf *);

/* Mounts a fresh testfs (its root directory made), appended to mountlist. */
int testfs_mount_new(struct mount **mpp);
/* Unmounts it (vflush with the flags; EBUSY leaves it mounted). */
int testfs_unmount(struct mount *mp, int vflush_flags);
/* Makes a node under a directory node; returns its number, or 0 when full. */
ino_t testfs_make(struct mount *mp, ino_t dir, const char *name, enum vtype type,
    uint32_t mode, dev_t rdev);
/* A node's vnode, referenced and locked. */
int testfs_vget(struct mount *mp, ino_t ino, struct vnode **vpp);
struct testfs_node *testfs_node_of(const struct vnode *vp);
/* Clears the node table (the tests' fixture). */
void testfs_reset(void);

KERNEL_END

#endif
