// Until the buffer cache is in the kernel no block I/O is ever started, so none can
// complete; until the mount layer is in, no file system is mounted, so none needs
// syncing or unmounting at shutdown, and no vnode object exists.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/mount.h"
#include "kern/vnode.h"

KERNEL_BEGIN

__weak void biodone(struct buf *) { panic("biodone: no buffer cache in this kernel"); }
__weak void vfs_shutdown(void) {}

/* Without file systems no vnode object exists to hold pages. */
__weak void vholdl(struct vnode *) { panic("vholdl: no file systems in this kernel"); }
__weak void holdrelel(struct vnode *) { panic("holdrelel: no file systems in this kernel"); }
__weak void vref(struct vnode *) { panic("vref: no file systems in this kernel"); }
__weak void vrele(struct vnode *) { panic("vrele: no file systems in this kernel"); }
__weak int VOP_REVOKE(struct vnode *, int) { panic("VOP_REVOKE: no file systems in this kernel"); }
__weak void vn_markexec(struct vnode *) { panic("vn_markexec: no file systems in this kernel"); }
__weak bool vn_noexec_mount(const struct vnode *)
{
	panic("vn_noexec_mount: no file systems in this kernel");
}

KERNEL_END
