// Until network interfaces are in the kernel there is no Ethernet address to take a
// UUID node from.
#include "kern/systm.h"
#include "kern/uuid.h"

KERNEL_BEGIN

__weak bool if_first_ether_address(uint8_t *) { return false; }

KERNEL_END
