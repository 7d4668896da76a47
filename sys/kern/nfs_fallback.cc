// Until the network file system is in the kernel there are no leases for a clock step
// to shift.
#include "kern/systm.h"
#include "kern/time.h"

KERNEL_BEGIN

__weak void nqnfs_lease_updatetime(int) {}

KERNEL_END
