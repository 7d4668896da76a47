// Until the activation calls are in the kernel no process can set P_SA or L_SA, so the
// scheduler's activation branches cannot be reached; reaching one names itself. (The
// records, stacks and upcall queueing are kern_sa_stack.cc's and kern_sa_upcall.cc's.)
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak void sa_switch(struct lwp *, struct sadata_upcall *, int)
{ panic("sa_switch: no scheduler activations"); }
__weak void sa_awaken(struct lwp *) { panic("sa_awaken: no scheduler activations"); }
__weak void sa_preempt(struct lwp *) { panic("sa_preempt: no scheduler activations"); }
__weak void sa_unblock_userret(struct lwp *) { panic("sa_unblock_userret: no scheduler activations"); }
__weak void sa_upcall_userret(struct lwp *) { panic("sa_upcall_userret: no scheduler activations"); }
__weak void sa_exit_cached(struct proc *) { panic("sa_exit_cached: no scheduler activations"); }
__weak void sa_set_faultaddr(struct lwp *, vaddr_t) { panic("sa_set_faultaddr: no scheduler activations"); }

__weak bool sa_is_vp_lwp(const struct lwp *) { panic("sa_is_vp_lwp: no scheduler activations"); }

KERNEL_END
