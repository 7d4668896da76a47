// Until the scheduler is in the kernel: priorities are not recomputed and running
// periods are not timed, and there are no run queues, so none is ever non-empty.
// Nothing reaches any of it before process 0 runs user code.
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak void resetprocpriority(struct proc *) { panic("resetprocpriority: no scheduler"); }
__weak void sched_oncpu_time(const struct lwp *, struct timeval *) { panic("sched_oncpu_time: no scheduler"); }
__weak volatile uint32_t sched_whichqs;

KERNEL_END
