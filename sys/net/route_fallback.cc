// Until the routing tables are in the kernel: every look-up finds nothing, an interface
// route cannot be found to delete, and no routing message is sent.
#include "kern/systm.h"
#include "kern/errno.h"
#include "net/radix.h"
#include "net/route.h"

KERNEL_BEGIN

__weak struct radix_node_head *rt_tables[RT_NTABLES];

__weak struct rtentry *rtalloc1(const struct sockaddr *, int) { return nullptr; }
__weak int rtinit(struct ifaddr *, int, int) { return ESRCH; }
__weak void rt_ifmsg(struct ifnet *) {}
__weak void rt_missmsg(int, struct route_request_info *, int, int) {}
__weak void rt_newaddrmsg(int, struct ifaddr *, int, struct rtentry *) {}
__weak void rt_ifannouncemsg(struct ifnet *, int) {}
__weak int rn_refines(const void *, const void *) { return 0; }

/* Reached only through a route, and no look-up returns one. */
__weak void rtfree(struct rtentry *) { panic("rtfree: no routing tables yet"); }
__weak int rtrequest(int, struct sockaddr *, struct sockaddr *, struct sockaddr *, int,
    struct rtentry **)
{
	panic("rtrequest: no routing tables yet");
}

KERNEL_END
