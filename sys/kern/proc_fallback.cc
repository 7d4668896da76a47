// Until profiling is in the kernel: the clock's per-tick profiling work has nothing to act
// on, and the security level keeps its default.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lock.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/time.h"

KERNEL_BEGIN

__weak int securelevel;

/* No process profiles yet. */
__weak void clock_proc_profile(struct lwp *, vaddr_t) {}
/* Nothing profiles, so no tick can be owed. */
__weak void addupc_task(struct proc *, uint32_t, uint32_t) { panic("addupc_task: no profiling"); }

KERNEL_END
