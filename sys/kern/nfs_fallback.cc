// Until the network file system is in the kernel there is no vnode of its client.
#include "kern/systm.h"
#include "kern/time.h"
#include "miscfs/genfs/genfs.h"
#include "uvm/uvm_swapctl.h"

KERNEL_BEGIN

/* No vnode uses the client's vector. */
__weak vop_t *nfsv2_vnodeop_p = nullptr;

KERNEL_END
