// Until the timer calls are in the kernel no process can be given a timer.
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/time.h"

KERNEL_BEGIN

__weak void timers_free(struct proc *p, int)
{
	if (p->p_timers != nullptr)
		panic("timers_free: no timers in this kernel");
}

KERNEL_END
