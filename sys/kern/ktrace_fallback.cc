// Until kernel tracing is in the kernel no process can be traced: no record is written.
#include "kern/ktrace.h"
#include "kern/sched.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak void ktrcsw(struct lwp *, int, int) {}
__weak void ktradref(struct proc *) { panic("ktradref: no kernel tracing in this kernel"); }

KERNEL_END
