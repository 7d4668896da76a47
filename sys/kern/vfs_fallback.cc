// Until the buffer cache and the file systems are in the kernel no block I/O is ever
// started, so none can complete, and no vnode object exists.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/vnode.h"

KERNEL_BEGIN

__weak void biodone(struct buf *) { panic("biodone: no buffer cache in this kernel"); }

/* Without file systems no vnode object exists to hold pages. */
__weak void vholdl(struct vnode *) { panic("vholdl: no file systems in this kernel"); }
__weak void holdrelel(struct vnode *) { panic("holdrelel: no file systems in this kernel"); }

KERNEL_END
