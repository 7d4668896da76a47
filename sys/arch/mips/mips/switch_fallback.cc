// Until the context switch is in the kernel there is only lwp0: nothing can be resumed,
// started or idled, and reaching one of these is a fault that names itself.
#include "kern/systm.h"
#include "machine/cpu.h"
#include "machine/locore.h"

KERNEL_BEGIN

__weak void mips3_cpu_switch_resume(struct lwp *)
{ panic("mips3_cpu_switch_resume: no context switch in this kernel"); }
__weak void mips3_proc_trampoline(void)
{ panic("mips3_proc_trampoline: no context switch in this kernel"); }
__weak void mips_idle(void) { panic("mips_idle: no context switch in this kernel"); }
__weak void mips_wait_idle(void) { panic("mips_wait_idle: no context switch in this kernel"); }
__weak int cpu_switch(struct lwp *, struct lwp *) { panic("cpu_switch: no context switch in this kernel"); }
__weak void cpu_switchto(struct lwp *, struct lwp *) { panic("cpu_switchto: no context switch in this kernel"); }
__weak void cpu_exit(struct lwp *) { panic("cpu_exit: no context switch in this kernel"); }
__weak void cpu_lwp_fork(struct lwp *, struct lwp *, void *, size_t, void (*)(void *), void *)
{ panic("cpu_lwp_fork: no context switch in this kernel"); }
__weak void cpu_setfunc(struct lwp *, void (*)(void *), void *) { panic("cpu_setfunc: no context switch in this kernel"); }
__weak void cpu_lwp_free(struct lwp *, int) { panic("cpu_lwp_free: no floating-point ownership in this kernel"); }
__weak void startlwp(void *) { panic("startlwp: no user contexts in this kernel"); }

__weak void mips_pagezero(void *) { panic("mips_pagezero: no page routines in this kernel"); }
__weak void mips_pagecopy(void *, const void *)
{ panic("mips_pagecopy: no page routines in this kernel"); }

KERNEL_END
