// For tests that do not link kernel tracing: no process is traced, so no record is written.
#include "kern/ktrace.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/sysent.h"
#include "kern/systm.h"

KERNEL_BEGIN

void ktrcsw(struct lwp *, int, int) {}
void ktrsysret(struct lwp *, int, int, const uint32_t *) {}
int trace_enter(struct lwp *, register_t, register_t, const struct sysent *, const void *)
{ return 0; }
void trace_exit(struct lwp *, register_t, const void *, register_t[], int) {}
void ktrpsig(struct proc *, int, uint32_t, const struct sigset *, const struct ksiginfo *) {}
void ktradref(struct proc *) { panic("ktradref: no kernel tracing in this test"); }
/* A sink a test planted holds nothing here: the process just stops tracing. */
void ktrderef(struct proc *p)
{
	p->p_traceflag = 0;
	p->p_tracep = nullptr;
}

/* Nothing is traced: no process has KTRFAC_GENIO set. */
void ktrgenio(struct proc *, int, int, struct iovec *, int, int) {}
void ktrkmem(struct proc *p, int, const void *, size_t)
{
	if (p->p_tracep != nullptr)
		panic("ktrkmem: no kernel tracing in this test");
}
void ktrnamei(struct proc *p, const char *)
{
	if (p->p_tracep != nullptr)
		panic("ktrnamei: no kernel tracing in this test");
}
void ktremul(struct lwp *l)
{
	if (l->l_proc->p_tracep != nullptr)
		panic("ktremul: no kernel tracing in this test");
}

KERNEL_END
