// Until ICMP replies and forwarding are in: a message to send back or a packet to relay
// is dropped.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

KERNEL_BEGIN

__weak void icmp_reflect(struct mbuf *m) { m_freem(m); }
__weak void ip_forward(struct mbuf *m, int) { m_freem(m); }

KERNEL_END
