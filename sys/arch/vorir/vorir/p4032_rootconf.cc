// The P-4032 has no disk, and its image no network root yet: nothing to mount a root from.
#include "kern/rootconf.h"

KERNEL_BEGIN

bool
cpu_root_device_exists(void)
{
	return false;
}

KERNEL_END
