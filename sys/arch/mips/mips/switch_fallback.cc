// Until the context switch is in the kernel there is only lwp0: nothing can be resumed,
// started or idled, and reaching one of these is a fault that names itself.
#include "kern/systm.h"
#include "machine/locore.h"

KERNEL_BEGIN

__weak void mips3_cpu_switch_resume(struct lwp *)
{ panic("mips3_cpu_switch_resume: no context switch in this kernel"); }
__weak void mips3_proc_trampoline(void)
{ panic("mips3_proc_trampoline: no context switch in this kernel"); }
__weak void mips_idle(void) { panic("mips_idle: no context switch in this kernel"); }
__weak void mips_wait_idle(void) { panic("mips_wait_idle: no context switch in this kernel"); }

__weak void mips_pagezero(void *) { panic("mips_pagezero: no page routines in this kernel"); }
__weak void mips_pagecopy(void *, const void *)
{ panic("mips_pagecopy: no page routines in this kernel"); }

KERNEL_END
