// Stand-ins for the server's timer work and start-up, until they are in the kernel.
#include "kern/systm.h"
#include "kern/errno.h"
#include "nfs/nfs_var.h"

KERNEL_BEGIN

__weak void nfs_timer_srvhooks(void) {}

/* No server yet: nothing to start. */
__weak void nfsrv_init(int) {}
__weak void nfsrv_initcache(void) {}


KERNEL_END
