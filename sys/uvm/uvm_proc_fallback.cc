// Until address spaces are in the kernel: no LWP is ever swapped out, and no process
// has an address space whose stack or mappings could be changed.
#include "kern/systm.h"
#include "kern/sysent.h"
#include "uvm/uvm_extern.h"

KERNEL_BEGIN

__weak void uvm_swapin(struct lwp *) { panic("uvm_swapin: no process VM"); }
__weak struct vm_map *vmspace_map(struct vmspace *) { panic("vmspace_map: no address spaces"); }
__weak segsz_t vmspace_ssize(const struct vmspace *) { panic("vmspace_ssize: no address spaces"); }
__weak int uvm_map_protect(struct vm_map *, vaddr_t, vaddr_t, int, boolean_t)
{
	panic("uvm_map_protect: no address maps");
}
__weak void uvm_proc_fork(struct proc *, struct proc *, boolean_t)
{
	panic("uvm_proc_fork: no process VM");
}
__weak void uvm_proc_exit(struct proc *) { panic("uvm_proc_exit: no process VM"); }
__weak vaddr_t uvm_default_mapaddr(struct proc *, vaddr_t, vsize_t)
{
	panic("uvm_default_mapaddr: no address spaces");
}

KERNEL_END
