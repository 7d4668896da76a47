/*
 * Snapshots of a mounted file system. This kernel does not create them: they come only
 * from the image builder, and a request to take one is declined.
 */
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/vnode.h"
#include "ufs/ffs/ffs_extern.h"

KERNEL_BEGIN

int
ffs_snapshot(struct mount *, struct vnode *, struct timespec *)
{
	return EOPNOTSUPP;
}

KERNEL_END
