// Until timers and profiling are in the kernel: the clock's per-tick timer and profiling
// work has nothing to act on, and the security level keeps its default.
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

KERNEL_END
