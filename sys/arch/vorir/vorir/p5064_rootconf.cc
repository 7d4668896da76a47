// The P-5064 roots on its ATA disks.
#include "kern/rootconf.h"

KERNEL_BEGIN

bool
cpu_root_device_exists(void)
{
	return true;
}

KERNEL_END
