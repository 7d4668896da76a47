// Until IPv6 control blocks are in the kernel: no IPv6 socket holds a mapped address.
#include "kern/systm.h"
#include "netinet/in_pcb.h"

KERNEL_BEGIN

__weak struct in6pcb *
in6_pcblookup_port_mapped(struct pcb_table *, struct in_addr, uint16_t, int)
{
	return nullptr;
}

KERNEL_END
