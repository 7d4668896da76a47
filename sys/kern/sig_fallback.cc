// Until signals are in the kernel no process can take one: posting records nothing, and
// a trap signal, which only user code can raise, cannot happen.
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak void psignal1(struct proc *, int, int) {}
__weak void pgsignal(struct pgrp *, int, int) {}
__weak void trapsignal(struct lwp *, const struct ksiginfo *) { panic("trapsignal: no signal delivery"); }

KERNEL_END
