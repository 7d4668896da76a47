// Until kernel tracing is in the kernel no process can be traced: no record is written.
#include "kern/ktrace.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/sysent.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak void ktrcsw(struct lwp *, int, int) {}
__weak void ktrsysret(struct lwp *, int, int, const uint32_t *) {}
__weak int trace_enter(struct lwp *, register_t, register_t, const struct sysent *, const void *)
{ return 0; }
__weak void trace_exit(struct lwp *, register_t, const void *, register_t[], int) {}
__weak void ktrpsig(struct proc *, int, uint32_t, const struct sigset *, const struct ksiginfo *) {}
__weak void ktradref(struct proc *) { panic("ktradref: no kernel tracing in this kernel"); }
/* Nothing is traced, so nothing is to be undone. */
__weak void ktrderef(struct proc *p)
{
	if (p->p_tracep != nullptr)
		panic("ktrderef: no kernel tracing in this kernel");
}

/* Nothing is traced: no process has KTRFAC_GENIO set. */
__weak void ktrgenio(struct proc *, int, int, struct iovec *, int, int) {}
__weak void ktrkmem(struct proc *p, int, const void *, size_t)
{
	if (p->p_tracep != nullptr)
		panic("ktrkmem: no kernel tracing in this kernel");
}
__weak void ktremul(struct lwp *l)
{
	if (l->l_proc->p_tracep != nullptr)
		panic("ktremul: no kernel tracing in this kernel");
}

KERNEL_END
