// Until the scheduler's LWP operations are in the kernel: a process with one LWP is
// described by it; choosing among several needs the scheduler's rule.
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak struct lwp *
proc_representative_lwp(struct proc *p)
{
	if (p->p_nlwps == 1)
		return list_first(&p->p_lwps);
	panic("proc_representative_lwp: no scheduler to choose among %d LWPs", p->p_nlwps);
}

KERNEL_END
