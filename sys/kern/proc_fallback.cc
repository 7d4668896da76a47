// Until the scheduler, timers and profiling are in the kernel: the clock's per-tick
// process work has nothing to act on, and the security level keeps its default.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lock.h"
#include "kern/proc.h"
#include "kern/time.h"

KERNEL_BEGIN

__weak int securelevel;

/* No process runs user code, holds timers or profiles yet. */
__weak void clock_proc_timers(struct lwp *, int) {}
__weak void clock_proc_profile(struct lwp *, vaddr_t) {}
__weak int clock_proc_charge(struct lwp *, int) { return 0; }
__weak void schedclock(struct lwp *) {}
__weak void roundrobin(void) {}

/* No scheduler: no round robin asks anyone to yield, and no run-start time is kept. */
__weak bool sched_should_yield(void) { return false; }
__weak void preempt(int) { panic("preempt: no scheduler"); }
__weak void sched_runtime_step(const struct timeval *) {}

KERNEL_END
