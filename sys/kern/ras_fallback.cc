// Until restartable atomic sequences are in the kernel no process can register one, so
// there is nothing to copy, drop or look up.
#include "kern/proc.h"
#include "kern/ras.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak int ras_fork(struct proc *p1, struct proc *)
{
	if (list_first(&p1->p_raslist) != nullptr)
		panic("ras_fork: no restartable sequences in this kernel");
	return 0;
}
__weak void ras_purgeall(struct proc *p)
{
	if (list_first(&p->p_raslist) != nullptr)
		panic("ras_purgeall: no restartable sequences in this kernel");
}
/* Asked only for a process that has a sequence. */
__weak void *ras_lookup(struct proc *, void *)
{
	panic("ras_lookup: no restartable sequences in this kernel");
}

KERNEL_END
