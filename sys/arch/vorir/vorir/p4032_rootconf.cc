// The P-4032 has no disk; its root is on the network (compile/P4032/rootconf.cc).
#include "kern/rootconf.h"

KERNEL_BEGIN

bool
cpu_root_device_exists(void)
{
	return true;
}

KERNEL_END
