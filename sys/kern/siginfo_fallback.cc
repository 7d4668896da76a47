// Until the signal code keeps a pool of signal information records: only a timer's
// upcall asks for one, and no process can have scheduler activations yet.
#include "kern/systm.h"
#include "kern/timevar.h"

KERNEL_BEGIN

__weak void *siginfo_alloc(int) { panic("siginfo_alloc: no signal information records"); }
__weak void siginfo_free(void *) { panic("siginfo_free: no signal information records"); }

KERNEL_END
