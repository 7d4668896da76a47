// Until core dumps are in the kernel: nothing is written and the dump fails, so a
// signalled process's status lacks the core flag, as after any failed dump; a format has
// no core writer, and says so.
#include "kern/errno.h"
#include "kern/exec_elf.h"
#include "kern/signal.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak int coredump(struct lwp *, const char *) { return ENOSYS; }

__weak int coredump_elf32(struct lwp *, struct vnode *, struct ucred *)
{
	printf("coredump_elf32: no core dumps in this kernel\n");
	return EOPNOTSUPP;
}

KERNEL_END
