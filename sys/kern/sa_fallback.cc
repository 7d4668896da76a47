// The user-return steps of an activation LWP (reporting an unblocked LWP, delivering
// queued upcalls) are not in the kernel yet; reaching one names itself.
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak void sa_unblock_userret(struct lwp *) { panic("sa_unblock_userret: no scheduler activations"); }
__weak void sa_upcall_userret(struct lwp *) { panic("sa_upcall_userret: no scheduler activations"); }

KERNEL_END
