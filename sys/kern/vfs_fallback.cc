// Services the VFS layer calls into subsystems that are not in the kernel yet.

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/pool.h"
#include "kern/vnode.h"

KERNEL_BEGIN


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

KERNEL_END
