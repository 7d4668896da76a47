// Until the process VM glue is in the kernel no LWP beyond lwp0 can be given a kernel
// stack; reaching one of these names itself.
#include "kern/systm.h"
#include "uvm/uvm_extern.h"

KERNEL_BEGIN

__weak bool uvm_uarea_alloc(vaddr_t *) { panic("uvm_uarea_alloc: no u-areas in this kernel"); }
__weak void uvm_uarea_free(vaddr_t) { panic("uvm_uarea_free: no u-areas in this kernel"); }
__weak void uvm_uarea_drain(boolean_t) { panic("uvm_uarea_drain: no u-areas in this kernel"); }
__weak void uvm_lwp_fork(struct lwp *, struct lwp *, void *, size_t, void (*)(void *), void *)
{ panic("uvm_lwp_fork: no u-areas in this kernel"); }
__weak void uvm_lwp_exit(struct lwp *) { panic("uvm_lwp_exit: no u-areas in this kernel"); }

KERNEL_END
