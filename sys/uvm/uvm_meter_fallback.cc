// Until the VM meter is in the kernel: the load averages stay 0 and the once-a-second
// meter cannot run.
#include "kern/sched.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak struct loadavg averunnable = {{0, 0, 0}, FSCALE};
__weak void uvm_meter(void) { panic("uvm_meter: no VM meter"); }

KERNEL_END
