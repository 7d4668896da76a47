// Until network interfaces are in the kernel there is no Ethernet address to take a
// UUID node from, and no interface to drain when mbufs run short.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "kern/uuid.h"

KERNEL_BEGIN

__weak bool if_first_ether_address(uint8_t *) { return false; }

__weak void if_drain_all(void) {}

KERNEL_END
