// Until signals are in the kernel no process can take one: posting records nothing, and
// a trap signal, which only user code can raise, cannot happen.
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak void psignal1(struct proc *, int, int) {}
__weak void pgsignal(struct pgrp *, int, int) {}
/* Nothing can be pending, so no sleep is interrupted. */
__weak int issignal(struct lwp *) { return 0; }
__weak void postsig(int) { panic("postsig: no signal delivery"); }
__weak bool sigacts_restarts(struct proc *, int) { panic("sigacts_restarts: no signal actions"); }
__weak void trapsignal(struct lwp *, const struct ksiginfo *) { panic("trapsignal: no signal delivery"); }

KERNEL_END
