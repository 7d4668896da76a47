// Until core dumps are in the kernel: nothing is written and the dump fails, so a
// signalled process's status lacks the core flag, as after any failed dump.
#include "kern/errno.h"
#include "kern/signal.h"

KERNEL_BEGIN

__weak int coredump(struct lwp *, const char *) { return ENOSYS; }

KERNEL_END
