// Services the VFS layer calls into subsystems that are not in the kernel yet.
//
// Until the buffer cache is in the kernel no block I/O is ever started, so none can
// complete and no buffer is ever released or written; until the syncer is in, no vnode
// joins its work list. Until the mount and unmount calls are in, nothing is mounted at
// shutdown.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/pool.h"
#include "kern/vnode.h"

KERNEL_BEGIN

__weak void biodone(struct buf *) { panic("biodone: no buffer cache in this kernel"); }
__weak void brelse(struct buf *) { panic("brelse: no buffer cache in this kernel"); }
__weak int bwrite(struct buf *) { panic("bwrite: no buffer cache in this kernel"); }
__weak void bawrite(struct buf *) { panic("bawrite: no buffer cache in this kernel"); }
__weak void vfs_shutdown(void) {}

__weak void vn_syncer_add_to_worklist(struct vnode *, int)
{
	panic("vn_syncer_add_to_worklist: no syncer in this kernel");
}
__weak void vn_syncer_remove_from_worklist(struct vnode *)
{
	panic("vn_syncer_remove_from_worklist: no syncer in this kernel");
}
__weak void vn_initialize_syncerd(void) {}

/* Until the routing code is in, no domain attaches an export tree, so none is used. */
__weak struct radix_node *rt_export_add(struct radix_node_head *, const void *, const void *,
    struct radix_node *)
{
	panic("rt_export_add: no routing tables in this kernel");
}
__weak struct radix_node *rt_export_lookup(struct radix_node_head *, const void *,
    const void *)
{
	panic("rt_export_lookup: no routing tables in this kernel");
}
__weak struct radix_node *rt_export_match(struct radix_node_head *, const void *)
{
	panic("rt_export_match: no routing tables in this kernel");
}
__weak void rt_export_free(struct radix_node_head *, int (*)(struct radix_node *, void *),
    void *)
{
	panic("rt_export_free: no routing tables in this kernel");
}

/* Until the vnode I/O calls are in, no file is read. */
__weak int vn_rdwr(int, struct vnode *, void *, int, off_t, int, int, struct ucred *, size_t *,
    struct proc *)
{
	panic("vn_rdwr: no vnode I/O calls in this kernel");
}
__weak int vn_marktext(struct vnode *) { panic("vn_marktext: no vnode I/O calls in this kernel"); }

KERNEL_END
