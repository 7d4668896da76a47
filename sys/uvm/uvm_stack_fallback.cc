// Until processes have address spaces there is no stack region to find or grow: only a
// process with a VM space reaches these.
#include "kern/systm.h"
#include "uvm/uvm_extern.h"

KERNEL_BEGIN

__weak vaddr_t vmspace_stack_limit(const struct vmspace *)
{
	panic("vmspace_stack_limit: no address spaces");
}
__weak int uvm_grow(struct proc *, vaddr_t) { panic("uvm_grow: no address spaces"); }

KERNEL_END
