// Until neighbour discovery is in the kernel: what a frame or a request can reach does
// nothing; the rest stops the system by name, since nothing can call it yet.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"

KERNEL_BEGIN

__weak int nd6_storelladdr(struct ifnet *, struct rtentry *, struct mbuf *,
    const struct sockaddr *, uint8_t *)
{
	panic("nd6_storelladdr: no IPv6 in this kernel");
}

__weak void in6_if_up(struct ifnet *) {}
__weak void nd6_setmtu(struct ifnet *) {}

KERNEL_END
