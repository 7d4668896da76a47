// Until the anon pool is carved at VM start-up there is no anon to hand out.
#include "kern/systm.h"
#include "uvm/uvm_anon.h"

KERNEL_BEGIN

__weak struct anon *uvm_analloc(void) { panic("uvm_analloc: no anon pool in this kernel"); }

KERNEL_END
