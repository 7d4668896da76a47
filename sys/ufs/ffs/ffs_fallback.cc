/*
 * Stand-ins for what the fast file system calls but is not in the kernel yet: snapshots
 * and soft dependencies. Each is weak, so
 * the real one wins when it lands; each fails naming what is missing, or answers what
 * is true when the piece is absent (no dependencies, no active snapshots).
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/dir.h"

KERNEL_BEGIN

namespace {

int
missing(const char *what, const char *piece)
{
	printf("%s: %s is not in this kernel\n", what, piece);
	return EOPNOTSUPP;
}

} // namespace

__attribute__((weak)) int doforce = 1;

/* Snapshots: none can be active, so unmounting has none to release. */
__attribute__((weak)) void
ffs_snapshot_mount(struct mount *)
{
	(void)missing("ffs_snapshot_mount", "snapshot support");
}
__attribute__((weak)) void ffs_snapshot_unmount(struct mount *) {}
/* No snapshot is ever active, so none claims a freed block. */
__attribute__((weak)) int
ffs_snapblkfree(struct superblock *, struct vnode *, int64_t, long, uint32_t)
{
	return 0;
}
__attribute__((weak)) bool ffs_snapshots_supported(void) { return false; }
/* Withdrawing a snapshot file (its markers, its claimed blocks) needs snapshot support;
 * none is active here, so there is no list to take the file off. */
__attribute__((weak)) void
ffs_snapremove(struct vnode *)
{
	(void)missing("ffs_snapremove", "snapshot support");
}

/* No snapshot can be active, so no snapshot file is ever unlinked here. */
__attribute__((weak)) void
ffs_snapgone(struct inode *)
{
	(void)missing("ffs_snapgone", "snapshot support");
}

KERNEL_END
