// Until descriptor tables and working-directory records exist, process 0 has neither:
// p_fd and p_cwdi stay null and nothing can open a file.
#include "kern/filedesc.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak void fdinit_proc0(struct proc *) {}
__weak void cwdinit_proc0(struct proc *) {}

KERNEL_END
