// Until address spaces exist no process has mappings to count: the export records show
// zero sizes.
#include "kern/proc_export.h"

KERNEL_BEGIN

__weak void
vmspace_export_sizes(const struct vmspace *, struct vmspace_sizes *sz)
{
	*sz = {};
}

KERNEL_END
