// Until kernel tracing is in the kernel no process can be traced: no record is written.
#include "kern/sched.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak void ktrcsw(struct lwp *, int, int) {}
__weak void ktrsysret(struct lwp *, int, int, const uint32_t *) {}

KERNEL_END
