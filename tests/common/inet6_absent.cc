// Worlds built without the IPv6 address layer: an interface that comes up gets no IPv6
// identity, no interface carries an IPv6 address, data or group, the address requests
// are not there, an MTU change concerns no neighbour discovery and no IPv6 frame can be
// addressed. Weak, so that a world's own answers win.
#include "kern/systm.h"
#include "kern/errno.h"
#include "net/if.h"
#include "netinet6/in6_var.h"
#include "net/if_ether.h"

KERNEL_BEGIN

__weak void in6_if_up(struct ifnet *) {}
__weak struct in6_ifaddr *in6ifa_ifpwithaddr(struct ifnet *, const struct in6_addr *) { return nullptr; }
__weak struct in6_ifaddr *in6_ifawithifp(struct ifnet *, const struct in6_addr *) { return nullptr; }
__weak struct in6_ifaddr *in6_ifawithscope(struct ifnet *, const struct in6_addr *) { return nullptr; }
__weak struct in6_multi *in6_lookup_multi(const struct in6_addr *, struct ifnet *) { return nullptr; }
__weak void in6_ifstat_inc(struct ifnet *, enum in6_ifstat_counter) {}
__weak void *in6_domifattach(struct ifnet *) { return nullptr; }
__weak void in6_domifdetach(struct ifnet *, void *) {}
__weak struct in6_membership *
in6_joingroup(struct ifnet *, const struct in6_addr *, int *errorp)
{
	*errorp = EADDRNOTAVAIL;
	return nullptr;
}
__weak int in6_leavegroup(struct in6_membership *) { return 0; }
__weak int in6_control(struct socket *, u_long, void *, struct ifnet *, struct proc *) { return EOPNOTSUPP; }
__weak void in6_purgeif(struct ifnet *) {}
__weak void nd6_setmtu(struct ifnet *) {}
__weak int
nd6_storelladdr(struct ifnet *, struct rtentry *, struct mbuf *, const struct sockaddr *,
    uint8_t *)
{
	panic("nd6_storelladdr: no IPv6 in this world");
}

KERNEL_END
