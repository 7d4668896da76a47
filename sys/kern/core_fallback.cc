// Until core dumps are in the kernel a format has no core writer: a dump fails, saying so.
#include "kern/errno.h"
#include "kern/exec_elf.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak int coredump_elf32(struct lwp *, struct vnode *, struct ucred *)
{
	printf("coredump_elf32: no core dumps in this kernel\n");
	return EOPNOTSUPP;
}

KERNEL_END
