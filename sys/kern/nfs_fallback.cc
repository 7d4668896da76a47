// Until the network file system is in the kernel there are no leases for a clock step
// to shift, and no vnode of its client.
#include "kern/systm.h"
#include "kern/time.h"
#include "miscfs/genfs/genfs.h"
#include "uvm/uvm_swapctl.h"

KERNEL_BEGIN

__weak void nqnfs_lease_updatetime(int) {}

/* No vnode uses the client's vector. */
__weak vop_t *nfsv2_vnodeop_p = nullptr;

/* Without a server there are no leases to check. */
__weak int nqsrv_getlease(struct vnode *, uint32_t *, int, void *, struct proc *,
    struct mbuf *, int *, uint64_t *, struct ucred *)
{
	return 0;
}

KERNEL_END
