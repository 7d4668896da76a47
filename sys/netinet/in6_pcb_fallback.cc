// Until IPv6 control blocks are in the kernel: no IPv6 socket holds a mapped address.
#include "kern/systm.h"
#include "netinet/in_pcb.h"
#include "netinet/udp_var.h"
#include "netinet6/udp6_var.h"

KERNEL_BEGIN

__weak struct in6pcb *
in6_pcblookup_port_mapped(struct pcb_table *, struct in_addr, uint16_t, int)
{
	return nullptr;
}

/* No IPv6 socket takes IPv4 datagrams. */
__weak int
udp6_lookup_deliver(int, const struct sockaddr *, const struct sockaddr *, struct mbuf *, int)
{
	return 0;
}

/* Without IPv6 transports no IPv6 datagram reaches the shared checksum entry. */
__weak int udp6_verify_checksum(struct mbuf *, int, int) { return -1; }

KERNEL_END
