// Until ICMP errors and forwarding are in: a packet to report on or to relay is dropped.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

KERNEL_BEGIN

__weak void icmp_error(struct mbuf *n, int, int, uint32_t, struct ifnet *) { m_freem(n); }
__weak void ip_forward(struct mbuf *m, int) { m_freem(m); }

KERNEL_END
