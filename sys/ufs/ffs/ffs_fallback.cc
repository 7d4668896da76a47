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

/*
 * Soft dependencies: a file system that uses them is never mounted read-write here, so
 * no dependency exists and the flushes have nothing to do.
 */
__attribute__((weak)) void softdep_releasefile(struct inode *) {}
__attribute__((weak)) void softdep_change_linkcnt(struct inode *) {}
/* The directory hooks: reached only on a soft-dependency mount, never read-write here. */
__attribute__((weak)) int
softdep_setup_directory_add(struct buf *, struct inode *, int64_t, uint32_t, struct buf *, int)
{
	return missing("softdep_setup_directory_add", "soft-dependency support");
}
__attribute__((weak)) void
softdep_change_directoryentry_offset(struct inode *, char *, char *, char *, int)
{
	(void)missing("softdep_change_directoryentry_offset", "soft-dependency support");
}
__attribute__((weak)) void
softdep_setup_remove(struct buf *, struct inode *, struct inode *, bool)
{
	(void)missing("softdep_setup_remove", "soft-dependency support");
}
__attribute__((weak)) void
softdep_setup_directory_change(struct buf *, struct inode *, struct inode *, uint32_t, bool)
{
	(void)missing("softdep_setup_directory_change", "soft-dependency support");
}
/* No snapshot can be active, so no snapshot file is ever unlinked here. */
__attribute__((weak)) void
ffs_snapgone(struct inode *)
{
	(void)missing("ffs_snapgone", "snapshot support");
}

KERNEL_END
