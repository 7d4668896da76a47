// Until program start of the MIPS layer exists: a new program's registers cannot be built.
#include "kern/sysent.h"
#include "machine/cpu.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak void setregs(struct lwp *, struct exec_package *, u_long) { panic("setregs: no program start"); }

KERNEL_END
