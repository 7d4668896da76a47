// Until network interfaces are in the kernel: root selection finds no interface.
#include "kern/systm.h"
#include "kern/rootconf.h"

KERNEL_BEGIN

__weak const char *if_first_broadcast_name(void) { return nullptr; }

KERNEL_END
