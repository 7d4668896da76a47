// Until process exit is in the kernel the last LWP of a process cannot end it.
#include "kern/proc.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak void exit1(struct lwp *, int) { panic("exit1: no process exit in this kernel"); }

KERNEL_END
