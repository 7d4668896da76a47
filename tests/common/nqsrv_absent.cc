// Worlds built without the network file server: no lease to check, none to shift when
// the clock is stepped. Weak, so that the real lease code wins.
#include "kern/systm.h"
#include "kern/time.h"
#include "miscfs/genfs/genfs.h"

KERNEL_BEGIN

__weak int nqsrv_getlease(struct vnode *, uint32_t *, int, void *, struct proc *,
    struct mbuf *, int *, uint64_t *, struct ucred *)
{
	return 0;
}
__weak void nqnfs_lease_updatetime(int) {}

KERNEL_END
