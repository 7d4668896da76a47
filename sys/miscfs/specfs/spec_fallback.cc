// What the device class calls in subsystems that are not in the kernel yet: the buffer
// cache's block reads and delayed writes, and byte-range locks. Without a buffer cache
// no block device can be read or written through it, so these fail naming what is
// missing; without the lock code no lock can be taken.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "miscfs/specfs/specdev.h"

KERNEL_BEGIN

__weak int bread(struct vnode *, daddr_t, int, struct ucred *, struct buf **)
{
	panic("bread: no buffer cache in this kernel");
}
__weak struct buf *getblk(struct vnode *, daddr_t, int, int, int)
{
	panic("getblk: no buffer cache in this kernel");
}
__weak void bdwrite(struct buf *) { panic("bdwrite: no buffer cache in this kernel"); }
__weak int vn_bwrite(void *) { panic("vn_bwrite: no buffer cache in this kernel"); }
__weak int lf_advlock(struct vop_advlock_args *, void **, off_t) { return EOPNOTSUPP; }

KERNEL_END
