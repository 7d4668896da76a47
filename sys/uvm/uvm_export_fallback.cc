// Until address spaces exist no process has mappings: the export records show zero
// sizes, and another process's memory cannot be borrowed or read.
#include "kern/errno.h"
#include "kern/proc_export.h"
#include "kern/systm.h"
#include "uvm/uvm_extern.h"

KERNEL_BEGIN

__weak void
vmspace_export_sizes(const struct vmspace *, struct vmspace_sizes *sz)
{
	*sz = {};
}

__weak bool vmspace_ref(struct vmspace *) { return false; }
__weak void uvmspace_free(struct vmspace *) { panic("uvmspace_free: no address spaces"); }
__weak int uvm_io(struct vm_map *, struct uio *) { return EFAULT; }

KERNEL_END
