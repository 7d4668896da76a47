// Worlds with the IPv6 address layer but without neighbour discovery: own addresses are
// reached through the loopback interface, nothing else is resolved, no duplicate is
// detected and prefixes are kept for the addresses naming them, without routes.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

KERNEL_BEGIN

__weak void nd6_setmtu(struct ifnet *) {}
__weak int
nd6_storelladdr(struct ifnet *, struct rtentry *, struct mbuf *, const struct sockaddr *,
    uint8_t *)
{
	panic("nd6_storelladdr: no neighbour discovery in this world");
}
__weak int nd6_debug;
__weak void nd6_init(void) {}
__weak void nd6_timer(void *) {}
__weak int nd6_is_addr_neighbor(const struct sockaddr_in6 *, struct ifnet *) { return 0; }
__weak u_long nd6_linkmtu(struct ifnet *ifp) { return ifp->if_stats.ifs_mtu; }
__weak struct nd_ifparams *nd6_ifattach(struct ifnet *) { return nullptr; }
__weak void nd6_ifdetach(struct nd_ifparams *) {}
__weak struct icmp6_if_stats *
nd6_icmp6_ifstats(struct ifnet *ifp)
{
	auto *d = static_cast<struct in6_ifdata *>(ifp->if_domain_data[AF_INET6]);
	return d != nullptr ? d->ifd_icmp6_stats : nullptr;
}

/* Own addresses are reached through the loopback interface; nothing else is resolved. */
__weak void
nd6_rtrequest(int req, struct rtentry *rt, struct route_request_info *)
{
	if (req != RTM_REQ_ADD || lo0ifp == nullptr || rt->rt_ifp == nullptr ||
	    (rt->rt_flags & (ROUTE_GATEWAY | ROUTE_HOST)) != ROUTE_HOST)
		return;
	const auto *key = reinterpret_cast<const struct sockaddr_in6 *>(rt_key(rt));
	if (key->sin6_family == AF_INET6 &&
	    in6ifa_ifpwithaddr(rt->rt_ifp, &key->sin6_addr) != nullptr)
		rt->rt_ifp = lo0ifp;
}
__weak void pfxlist_onlink_check(void) {}
__weak int nd6_ioctl(u_long, void *, struct ifnet *) { return 0; }
__weak void nd6_dad_stop(struct ifaddr *) {}
__weak struct rtentry *nd6_lookup(const struct in6_addr *, int, struct ifnet *) { return nullptr; }

/* No detection: the address is usable at once. */
__weak void
nd6_dad_start(struct ifaddr *ifa, int *)
{
	ifatoia6(ifa)->ia_aflags &= ~IN6_IFF_TENTATIVE;
}

/* Prefixes are only kept for the addresses that refer to them; none gets a route. */
namespace {
ListHead<struct nd_prefix> kept_prefixes;
} // namespace

__weak struct nd_prefix *
nd6_prefix_lookup(struct nd_prefix *key)
{
	for (struct nd_prefix *pr = list_first(&kept_prefixes); pr != nullptr;
	    pr = list_next(pr, &nd_prefix::pr_link))
		if (pr->pr_ifp == key->pr_ifp && pr->pr_plen == key->pr_plen &&
		    in6_are_prefix_equal(&pr->pr_prefix.sin6_addr, &key->pr_prefix.sin6_addr,
		    pr->pr_plen))
			return pr;
	return nullptr;
}

__weak int
nd6_prelist_add(struct nd_prefix *pr, struct nd_defrouter *, struct nd_prefix **newp)
{
	auto *n = static_cast<struct nd_prefix *>(malloc(sizeof(struct nd_prefix), M_TEMP,
	    M_NOSLEEP));
	if (n == nullptr)
		return ENOMEM;
	*n = *pr;
	list_init(&n->pr_routers);
	n->pr_refs = 0;
	list_insert_head(&kept_prefixes, n, &nd_prefix::pr_link);
	if (newp != nullptr)
		*newp = n;
	return 0;
}

/* An interface that goes takes its prefixes, whoever still refers to them. */
__weak void
nd6_purge(struct ifnet *ifp)
{
	for (struct nd_prefix *pr = list_first(&kept_prefixes), *next; pr != nullptr; pr = next) {
		next = list_next(pr, &nd_prefix::pr_link);
		if (pr->pr_ifp != ifp)
			continue;
		pr->pr_refs = 0;
		prelist_remove(pr);
	}
}

__weak void
prelist_remove(struct nd_prefix *pr)
{
	pr->pr_vltime = pr->pr_pltime = 0;
	if (pr->pr_refs > 0)
		return;
	list_remove(pr, &nd_prefix::pr_link);
	free(pr, M_TEMP);
}

/* No neighbour is known: only the loopback interface can take a packet. */
__weak int
nd6_output(struct ifnet *ifp, struct ifnet *, struct mbuf *m, const struct sockaddr_in6 *dst,
    struct rtentry *rt)
{
	if (ifp->if_status_flags & IFFL_LOOPBACK)
		return ifp->if_op_output(ifp, m, reinterpret_cast<const struct sockaddr *>(dst),
		    rt);
	m_freem(m);
	return EHOSTUNREACH;
}

KERNEL_END
