// Until the timer calls are in the kernel no process can be given a timer.
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/time.h"

KERNEL_BEGIN

__weak void timers_free(struct proc *p, int)
{
	if (p->p_timers != nullptr)
		panic("timers_free: no timers in this kernel");
}

__weak int itimerfix(struct timeval *tv)
{
	if (tv->tv_sec < 0 || tv->tv_usec < 0 || tv->tv_usec >= 1000000)
		return EINVAL;
	if (tv->tv_sec == 0 && tv->tv_usec != 0 && tv->tv_usec < tick)
		tv->tv_usec = tick;
	return 0;
}

KERNEL_END
