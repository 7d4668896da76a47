// Until the buffer cache is in the kernel no block I/O is ever started, so none can
// complete; until the mount layer is in, no file system is mounted, so none needs
// syncing or unmounting at shutdown, and no vnode object exists.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/pool.h"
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

/* Without file systems no path names a file and no vnode can be opened or read. */
__weak struct pool pnbuf_pool;
__weak struct pool_cache pnbuf_cache;
__weak int namei(struct lookup_request *) { panic("namei: no file systems in this kernel"); }
__weak void vput(struct vnode *) { panic("vput: no file systems in this kernel"); }
__weak int vn_lock(struct vnode *, int) { panic("vn_lock: no file systems in this kernel"); }
__weak int VOP_UNLOCK(struct vnode *, int) { panic("VOP_UNLOCK: no file systems in this kernel"); }
__weak int VOP_OPEN(struct vnode *, int, struct ucred *, struct proc *)
{
	panic("VOP_OPEN: no file systems in this kernel");
}
__weak int VOP_CLOSE(struct vnode *, int, struct ucred *, struct proc *)
{
	panic("VOP_CLOSE: no file systems in this kernel");
}
__weak int VOP_ACCESS(struct vnode *, int, struct ucred *, struct proc *)
{
	panic("VOP_ACCESS: no file systems in this kernel");
}
__weak int VOP_GETATTR(struct vnode *, struct vattr *, struct ucred *, struct proc *)
{
	panic("VOP_GETATTR: no file systems in this kernel");
}
__weak int vn_rdwr(int, struct vnode *, void *, int, off_t, int, int, struct ucred *, size_t *,
    struct proc *)
{
	panic("vn_rdwr: no file systems in this kernel");
}
__weak int vn_marktext(struct vnode *) { panic("vn_marktext: no file systems in this kernel"); }

KERNEL_END
