// Until the scheduler is in the kernel there are no run queues, so none is ever
// non-empty.
#include "kern/sched.h"

KERNEL_BEGIN

__weak volatile uint32_t sched_whichqs;

KERNEL_END
