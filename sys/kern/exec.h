/*
 * Program execution: the exec lock, taken shared by every execve and by emulation
 * lookups, exclusive by changes of the format list and of the emulation registry.
 */
#ifndef _KERN_EXEC_H_
#define _KERN_EXEC_H_

#include "kern/lock.h"
#include "kern/malloc.h"

KERNEL_BEGIN

struct emul;

MALLOC_DECLARE(M_EXEC);		/* "exec" */

extern struct lock exec_lock;	/* "execlck", priority 32; set up by exec_init */

/* Whether an executable format of the current list runs programs under e. */
bool exec_format_uses_emul(const struct emul *e);

KERNEL_END

#endif
