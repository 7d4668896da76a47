// The choice of a source address, a hop limit and an anonymous port for IPv6 blocks.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/cred.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "netinet/in_pcb.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

// Fills in what a block or sender leaves open. in6_selectsrc tries explicit addresses first, then
// an interface named by the packet info, the scope id or the group's options, then a next hop, and
// last the cached route. in6_pcbsetport searches a port range, starting from a counter that the
// blocks of one table share, and puts the block in the bucket of the port it finds.
KERNEL_BEGIN

namespace {

struct in6_addr *
ifa_address(struct in6_ifaddr *ia)
{
	return &ia->ia_address.sin6_addr;
}

/* The address of ifp for dst; EADDRNOTAVAIL when the interface has none. */
struct in6_addr *
source_of(struct ifnet *ifp, const struct in6_addr *dst, int *errorp)
{
	struct in6_ifaddr *ia = in6_ifawithscope(ifp, dst);
	if (ia == nullptr) {
		*errorp = EADDRNOTAVAIL;
		return nullptr;
	}
	return ifa_address(ia);
}

/* The route's own interface address when the interface has none of a better scope. */
struct in6_addr *
source_of_route(struct rtentry *rt, const struct in6_addr *dst)
{
	// The interface behind the route's own address comes first; rt_ifp serves only a route without
	// rt_ifa.
	struct ifnet *ifp = rt->rt_ifa != nullptr ? rt->rt_ifa->ifa_ifp : rt->rt_ifp;
	struct in6_ifaddr *ia = ifp != nullptr ? in6_ifawithscope(ifp, dst) : nullptr;
	if (ia == nullptr && rt->rt_ifa != nullptr && rt->rt_ifa->ifa_addr != nullptr &&
	    rt->rt_ifa->ifa_addr->sa_family == AF_INET6)
		ia = ifatoia6(rt->rt_ifa);
	return ia != nullptr ? ifa_address(ia) : nullptr;
}

inline bool
suser_proc(struct proc *p)
{
	return p != nullptr && suser(p->p_cred->pc_ucred, &p->p_acflag) == 0;
}

} // namespace

// The result points into opts, at laddr or into an interface address record, never at a fresh
// copy, so a caller that needs it for longer than those last has to copy it. Null comes with
// *errorp set; on success *errorp is 0.
struct in6_addr *
in6_selectsrc(struct sockaddr_in6 *dstsock, struct ip6_options *opts,
    struct ip6_moptions *mopts, struct route_cache6 *ro, struct in6_addr *laddr, int *errorp)
{
	const struct in6_addr *dst = &dstsock->sin6_addr;
	*errorp = 0;

	struct ip6_pktinfo *pi = opts != nullptr ? opts->ip6po_pktinfo : nullptr;
	if (pi != nullptr && !in6_is_addr_unspecified(&pi->ipi6_addr))
		return &pi->ipi6_addr;
	if (laddr != nullptr && !in6_is_addr_unspecified(laddr))
		return laddr;
	if (pi != nullptr && pi->ipi6_ifindex != 0) {
		struct ifnet *ifp = in6_index2ifp(pi->ipi6_ifindex);
		if (ifp == nullptr) {
			*errorp = EADDRNOTAVAIL;
			return nullptr;
		}
		return source_of(ifp, dst, errorp);
	}
	if (in6_is_scope_linklocal(dst) && dstsock->sin6_scope_id != 0) {
		struct ifnet *ifp = in6_index2ifp(dstsock->sin6_scope_id);
		if (ifp == nullptr) {
			*errorp = ENXIO;
			return nullptr;
		}
		return source_of(ifp, dst, errorp);
	}
	// A group without a chosen interface falls through to the next hop or the route, except a
	// node-local one, which uses the loopback.
	if (in6_is_addr_multicast(dst)) {
		struct ifnet *ifp = mopts != nullptr ? mopts->im6o_ifp : nullptr;
		if (ifp == nullptr && in6_is_addr_mc_nodelocal(dst))
			ifp = lo0ifp;
		if (ifp != nullptr)
			return source_of(ifp, dst, errorp);
	}
	if (opts != nullptr && opts->ip6po_nexthop != nullptr) {
		const auto *nh = reinterpret_cast<const struct sockaddr_in6 *>(opts->ip6po_nexthop);
		struct rtentry *rt = nh->sin6_family == AF_INET6 ?
		    nd6_lookup(&nh->sin6_addr, 1, nullptr) : nullptr;
		struct in6_addr *src = rt != nullptr ? source_of_route(rt, dst) : nullptr;
		if (src == nullptr)
			*errorp = EADDRNOTAVAIL;
		return src;
	}
	if (ro != nullptr) {
		// A route cached for another destination could yield the wrong source, so it is freed
		// first. The look-up below then refills ro, and the route stays there for later calls with
		// the same address.
		if (ro->rc_rt != nullptr && (ro->rc_dst.sin6_family != AF_INET6 ||
		    !in6_are_addr_equal(&ro->rc_dst.sin6_addr, dst)))
			rtcache6_free(ro);
		if (ro->rc_rt == nullptr || ro->rc_rt->rt_ifp == nullptr) {
			if (ro->rc_rt != nullptr)
				rtcache6_free(ro);
			sin6_set(&ro->rc_dst, dst);
			ro->rc_dst.sin6_scope_id = dstsock->sin6_scope_id;
			ro->rc_rt = rtalloc1(reinterpret_cast<struct sockaddr *>(&ro->rc_dst),
			    in6_is_addr_multicast(dst) ? 0 : 1);
		}
		if (ro->rc_rt != nullptr) {
			struct in6_addr *src = source_of_route(ro->rc_rt, dst);
			if (src != nullptr)
				return src;
		}
		*errorp = EHOSTUNREACH;
		return nullptr;
	}
	*errorp = EADDRNOTAVAIL;
	return nullptr;
}

// A block's hop limit of 0 or more is used as it stands, 0 included; -1, or no block at all,
// yields ip6_defhlim. A block of another family yields -1.
int
in6_selecthlim(struct in6pcb *in6p, struct ifnet *)
{
	if (in6p != nullptr && in6p->in6p_head.ph_af != AF_INET6)
		return -1;
	if (in6p != nullptr && in6p->in6p_hoplimit >= 0)
		return in6p->in6p_hoplimit;
	/* Neighbour discovery keeps no per-interface hop limit yet: the default. */
	return ip6_defhlim;
}

int
in6_pcbsetport(struct in6_addr *laddr, struct in6pcb *in6p, struct proc *p)
{
	struct socket *so = in6p->in6p_head.ph_socket;
	struct pcb_table *table = in6p->in6p_head.ph_table;
	const int wild = (so->so_opts & (SO_REUSEADDR | SO_SHAREPORT)) ||
	    ((so->so_protosw->pr_flags & PRF_CONNREQUIRED) && (so->so_opts & SO_ACCEPTCONN)) ?
	    0 : 1;
	int min, max;
	uint16_t *lastport;
	if (in6p->in6p_flags & IN6P_PORTS_LOW) {
		// A null process is refused just like one without superuser rights.
		if (!suser_proc(p))
			return EACCES;
		min = ip6_lowportmin;
		max = ip6_lowportmax;
		lastport = &table->pt_lastlow;
	} else {
		min = ip6_anonportmin;
		max = ip6_anonportmax;
		lastport = &table->pt_lastport;
	}
	// Reversed limits would make the count below zero or less, and no port would be tried.
	if (min > max) {
		const int t = min;
		min = max;
		max = t;
	}
	const bool mapped = in6_is_addr_v4mapped(laddr);
	struct in_addr v4;
	memcpy(&v4, &laddr->s6_addr[12], sizeof(v4));
	uint16_t candidate = *lastport;
	// Tries each port of the range once, downwards from the last one given out. With a range of
	// 100 to 102 and a last port of 101 the order is 100, 102, 101, since 99 is out of range and
	// wraps to max. A counter still at 0 steps to 65535 and so starts at max too.
	for (int count = max - min + 1; count > 0; count--) {
		candidate = (uint16_t)(candidate - 1);
		if (candidate < min || candidate > max)
			candidate = (uint16_t)max;
		const bool busy = mapped ?
		    in_pcblookup_port(table, v4, htons(candidate), wild) != nullptr :
		    in6_pcblookup_port(table, laddr, htons(candidate), wild) != nullptr;
		if (!busy) {
			in6p->in6p_flags |= IN6P_PORT_CHOSEN;
			*lastport = candidate;
			/* Into the port's bucket too, or the next look-up would miss it. */
			in6_pcbsetlport(in6p, htons(candidate));
			in6_pcbstate(in6p, PCB_BOUND);
			return 0;
		}
	}
	// The whole range was busy; the block and the shared counter are unchanged.
	return EAGAIN;
}

KERNEL_END
