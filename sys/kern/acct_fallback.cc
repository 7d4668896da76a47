// Until process accounting is in the kernel it can never be switched on, so an exiting
// process has no record to write.
#include "kern/acct.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak int acct_process(struct proc *) { return 0; }

KERNEL_END
