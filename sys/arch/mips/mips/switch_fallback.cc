// Stand-ins for what the context switch calls of subsystems that are not in the kernel yet.
#include "kern/systm.h"
#include "machine/cpu.h"
#include "machine/locore.h"
#include "machine/switch.h"

KERNEL_BEGIN

// Until the floating-point unit is handed out: no LWP ever owns it.
__weak struct lwp *fpcurlwp;
__weak void savefpregs(struct lwp *) { panic("savefpregs: no floating-point support in this kernel"); }

KERNEL_END
