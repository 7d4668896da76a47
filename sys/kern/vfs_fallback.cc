// Services the VFS layer calls into subsystems that are not in the kernel yet.
//
// Until the mount and unmount calls are in, nothing is mounted at shutdown. Until the
// name cache is in, it holds nothing to set up or purge.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/pool.h"
#include "kern/vnode.h"

KERNEL_BEGIN

__weak void vfs_shutdown(void) {}


__weak void nchinit(void) {}
__weak void nchreinit(void) {}
__weak void cache_purge1(struct vnode *, const void *, int) {}
__weak void cache_purgevfs(struct mount *) {}

/* Until working-directory lookup is in, no process can have a root of its own. */
__weak int getcwd_common(struct vnode *, struct vnode *, char **, char *, int, int,
    struct proc *)
{
	panic("getcwd_common: no working-directory lookup in this kernel");
}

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

/* Until name lookup and the vnode I/O calls are in, no path names a file and none is read. */
__weak int namei(struct lookup_request *) { panic("namei: no name lookup in this kernel"); }
__weak int vn_rdwr(int, struct vnode *, void *, int, off_t, int, int, struct ucred *, size_t *,
    struct proc *)
{
	panic("vn_rdwr: no vnode I/O calls in this kernel");
}
__weak int vn_marktext(struct vnode *) { panic("vn_marktext: no vnode I/O calls in this kernel"); }

KERNEL_END
