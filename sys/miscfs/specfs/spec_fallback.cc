// What the device class calls in subsystems that are not in the kernel yet: byte-range
// locks. Without the lock code no lock can be taken.
#include "kern/systm.h"
#include "kern/errno.h"
#include "miscfs/specfs/specdev.h"

KERNEL_BEGIN

__weak int lf_advlock(struct vop_advlock_args *, void **, off_t) { return EOPNOTSUPP; }

KERNEL_END
