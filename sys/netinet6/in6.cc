// IPv6 interface addresses: the per-interface data, creating, updating and removing
// address records with their loopback and host routes, the groups joined for them and
// the groups parked while an interface has no address.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

// Keeps IPv6 addresses on two lists, the node-wide in6_ifaddr and the interface's own, with one
// reference held for each. in6_update_ifa checks a request, links a new record, has
// in6_ifaddr_init tell the driver and set routes, then joins the groups and starts duplicate
// address detection; in6_purgeaddr takes all this down again. Multicast groups hang off the
// interface's first IPv6 address, each holding a reference on it. When that address goes, they
// move to the next one or are parked in in6_mk until another address arrives.
KERNEL_BEGIN

MALLOC_DEFINE(M_IPMADDR, "in6_multi", "IPv6 multicast group");

// Head of the node-wide chain through ia_global_next; new records go to its tail.
struct in6_ifaddr *in6_ifaddr;

namespace {

// One record per interface, holding the groups that have no address to hang from.
ListHead<in6_multi_saved> in6_mk;

inline struct sockaddr *
sin6tosa(struct sockaddr_in6 *sin6)
{
	return reinterpret_cast<struct sockaddr *>(sin6);
}

inline uint32_t
now_secs()
{
	return (uint32_t)time.tv_sec;
}

} // namespace

// Also decides where an interface's groups live: in6_addmulti and in6_lookup_multi use the list of
// the record returned here. Null when the interface has no IPv6 address.
struct in6_ifaddr *
in6_first_ifaddr(struct ifnet *ifp)
{
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link))
		if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET6)
			return ifatoia6(ifa);
	return nullptr;
}

namespace {

struct in6_multi_saved *
find_mkludge(struct ifnet *ifp)
{
	for (struct in6_multi_saved *mk = list_first(&in6_mk); mk != nullptr;
	    mk = list_next(mk, &in6_multi_saved::mks_link))
		if (mk->mks_ifp == ifp)
			return mk;
	return nullptr;
}

/* The group request of the add- and delete-multicast ioctls. */
int
group_ioctl(struct ifnet *ifp, u_long cmd, const struct in6_addr *group)
{
	if (ifp->if_op_ioctl == nullptr)
		return ENXIO;
	struct in6_ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.ifr_name, ifp->if_fullname, IFNAMSIZ);
	sin6_set(&ifr.ifr_ifru.ifru_addr, group);
	return (*ifp->if_op_ioctl)(ifp, cmd, &ifr);
}

constexpr bool
p2p_or_loop(const struct ifnet *ifp)
{
	return (ifp->if_status_flags & (IFFL_POINTTOPOINT | IFFL_LOOPBACK)) != 0;
}

/* The route every own address has to itself (through loopback once neighbour discovery
 * has placed it there). */
void
in6_ifloop_request(int cmd, struct ifaddr *ifa)
{
	// An all-ones mask makes this a host route.
	struct sockaddr_in6 all1;
	struct in6_addr ones;
	memset(&ones, 0xff, sizeof(ones));
	sin6_set(&all1, &ones);
	struct rtentry *nrt = nullptr;
	const int error = rtrequest(cmd, ifa->ifa_addr, ifa->ifa_addr, sin6tosa(&all1),
	    ROUTE_UP | ROUTE_HOST | ROUTE_LLINFO, &nrt);
	if (error != 0)
		log(LOG_ERR, "in6_ifloop_request: %s operation failed for %s (errno=%d)\n",
		    cmd == RTM_REQ_ADD ? "ADD" : "DELETE",
		    ip6_sprintf(&ifatoia6(ifa)->ia_address.sin6_addr), error);
	if (nrt == nullptr)
		return;
	// rtrequest may have picked another record for the route. The route must point at the address
	// it stands for, and the reference count moves along with the pointer.
	if (cmd == RTM_REQ_ADD && nrt->rt_ifa != ifa) {
		ifa_delref(nrt->rt_ifa);
		nrt->rt_ifa = ifa;
		ifa_addref(ifa);
	}
	rt_newaddrmsg(cmd, ifa, error, nrt);
	if (cmd == RTM_REQ_DELETE) {
		// A deleted route may come back with no reference at all, and rtfree expects one to drop,
		// so one is added first. An added route instead comes back with a reference that is not
		// kept.
		if (nrt->rt_refcnt <= 0) {
			nrt->rt_refcnt++;
			rtfree(nrt);
		}
	} else {
		nrt->rt_refcnt--;
	}
}

void
in6_loopback_route_add(struct ifaddr *ifa)
{
	struct rtentry *rt = rtalloc1(ifa->ifa_addr, 0);
	// Only a host route through a loopback interface counts; a prefix route that happens to cover
	// the address does not.
	const bool present = rt != nullptr && (rt->rt_flags & ROUTE_HOST) &&
	    (rt->rt_ifp->if_status_flags & IFFL_LOOPBACK);
	if (rt != nullptr)
		rtfree(rt);
	if (!present)
		in6_ifloop_request(RTM_REQ_ADD, ifa);
}

/* Another record with the same address keeps the route. */
void
in6_loopback_route_remove(struct ifaddr *ifa)
{
	const struct in6_addr *a = &ifatoia6(ifa)->ia_address.sin6_addr;
	int holders = 0;
	for (struct in6_ifaddr *ia = in6_ifaddr; ia != nullptr; ia = ia->ia_global_next)
		if (in6_are_addr_equal(&ia->ia_address.sin6_addr, a))
			holders++;
	// The count includes this record, so it must still be on the in6_ifaddr chain: in6_purgeaddr
	// calls this before in6_unlink_ifa. With two holders the route stays, and the last one to go
	// removes it.
	if (holders != 1)
		return;
	struct rtentry *rt = rtalloc1(ifa->ifa_addr, 0);
	if (rt == nullptr)
		return;
	const bool ours = (rt->rt_flags & ROUTE_HOST) &&
	    (rt->rt_ifp->if_status_flags & IFFL_LOOPBACK);
	rtfree(rt);
	if (ours)
		in6_ifloop_request(RTM_REQ_DELETE, ifa);
}

// Brings a record that is already linked into use, for new and updated addresses alike. Its error
// returns all come before the loopback route is added and parked groups are taken back, so a
// caller that fails here has neither to undo.
int
in6_ifaddr_init(struct ifnet *ifp, struct in6_ifaddr *ia, const struct sockaddr_in6 *sin6,
    bool newhost)
{
	{
		SplGuard g(splnet());
		int count = 0;
		for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
		    ifa = tailq_next(ifa, &ifaddr::ifa_list_link))
			if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET6)
				count++;
		// Only the address itself is taken: port, flow and zone fields of a
		// request would make the record's key differ from its routes'.
		sin6_set(&ia->ia_address, &sin6->sin6_addr);
		// The record being set up is already on the list and counts as one, so the driver hears of
		// an address only while it is the interface's sole IPv6 one.
		if (count < 2 && ifp->if_op_ioctl != nullptr) {
			const int error = (*ifp->if_op_ioctl)(ifp, SIOCSIFADDR, ia);
			if (error != 0)
				return error;
		}
	}
	ia->ia_base.ifa_cost = (int)ifp->if_stats.ifs_metric;
	// Only a /128 with a destination, as on a point-to-point link, gets a host route to its peer.
	// IFA_ROUTE records that it exists, so that in6_purgeaddr knows to delete it.
	if (in6_mask2len(&ia->ia_mask.sin6_addr, nullptr) == 128 &&
	    ia->ia_destination.sin6_family == AF_INET6) {
		const int error = rtinit(&ia->ia_base, RTM_REQ_ADD, ROUTE_UP | ROUTE_HOST);
		if (error != 0)
			return error;
		ia->ia_base.ifa_route_flags |= IFA_ROUTE;
	}
	if (newhost) {
		// The hook must be in place before the loopback route is added, so that neighbour
		// discovery is called for that route too.
		ia->ia_base.ifa_route_hook = nd6_rtrequest;
		in6_loopback_route_add(&ia->ia_base);
	}
	// Takes back groups that were parked when the interface lost its last address; does nothing if
	// there are none.
	if (ifp->if_status_flags & IFFL_MULTICAST)
		in6_restoremkludge(ia, ifp);
	return 0;
}

/* The /32 route a link's (or the node's) all-nodes group is sent by, unless one exists. */
int
group_route(struct in6_ifaddr *ia, const struct in6_addr *group)
{
	struct sockaddr_in6 dst, mask;
	sin6_set(&dst, group);
	struct in6_addr m32 = {};
	// 32 bits cover the ff02 prefix and the interface index behind it: on interface 3 the route
	// for ff02:3::1 is ff02:3::/32, so each link has its own.
	m32.s6_addr32[0] = 0xffffffff;
	sin6_set(&mask, &m32);
	struct rtentry *rt = rtalloc1(sin6tosa(&dst), 0);
	if (rt != nullptr) {
		// The lookup may return a wider route, such as a default. Only one whose key agrees in the
		// first four bytes is taken as the group's own.
		const bool same = memcmp(&dst.sin6_addr,
		    &reinterpret_cast<struct sockaddr_in6 *>(rt_key(rt))->sin6_addr, 4) == 0;
		rtfree(rt);
		if (same)
			return 0;
	}
	struct route_request_info info;
	memset(&info, 0, sizeof(info));
	info.rri_info[RTADDR_DST] = sin6tosa(&dst);
	info.rri_info[RTADDR_GATEWAY] = sin6tosa(&ia->ia_address);
	info.rri_info[RTADDR_NETMASK] = sin6tosa(&mask);
	info.rri_info[RTADDR_IFA] = sin6tosa(&ia->ia_address);
	info.rri_addrs = 1 << RTADDR_DST | 1 << RTADDR_GATEWAY | 1 << RTADDR_NETMASK |
	    1 << RTADDR_IFA;
	info.rri_ifa = &ia->ia_base;
	info.rri_flags = ROUTE_UP | ROUTE_CLONING;
	return rtrequest1(RTM_REQ_ADD, &info, nullptr);
}

// Joins the group and records the membership on the address, which is how in6_purgeaddr finds it
// to leave. On failure *errorp is set and nothing is recorded.
bool
join_for(struct in6_ifaddr *ia, struct ifnet *ifp, const struct in6_addr *group, int pri,
    int *errorp)
{
	struct in6_membership *imm = in6_joingroup(ifp, group, errorp);
	if (imm == nullptr) {
		if (nd6_debug)
			log(pri, "in6_update_ifa: addmulti failed for %s on %s (errno=%d)\n",
			    ip6_sprintf(group), ifp->if_fullname, *errorp);
		return false;
	}
	list_insert_head(&ia->ia_joined, imm, &in6_membership::mship_link);
	return true;
}

/* The groups a new address joins; false with *errorp when the address must go again. */
bool
join_groups(struct in6_ifaddr *ia, struct ifnet *ifp, const struct in6_addr *addr,
    int *errorp)
{
	// Goes into the second 16-bit word of the link-local groups, which keeps the same group apart
	// on different interfaces.
	const uint16_t index = htons(ifp->if_table_index);
	struct in6_addr g = {};
	g.s6_addr16[0] = htons(0xff02);
	g.s6_addr16[1] = index;
	g.s6_addr32[2] = htonl(1);
	g.s6_addr32[3] = addr->s6_addr32[3];
	// Completes the solicited-node group, ff02::1:ff plus the low 24 bits of the address. For
	// fe80::2aa:ff:fe28:9c5a the last word is fe28:9c5a, and overwriting its top byte gives
	// ff02::1:ff28:9c5a.
	g.s6_addr[12] = 0xff;
	if (!join_for(ia, ifp, &g, LOG_ERR, errorp))
		return false;

	g = {};
	g.s6_addr16[0] = htons(0xff02);
	g.s6_addr16[1] = index;
	g.s6_addr32[3] = htonl(1);
	if ((*errorp = group_route(ia, &g)) != 0)
		return false;
	if (!join_for(ia, ifp, &g, LOG_WARNING, errorp))
		return false;

	struct sockaddr_in6 ni;
	if (in6_nigroup(ifp, hostname, hostnamelen, &ni) == 0) {
		// A local error, because failing to join the node information group does not cost the
		// address.
		int error;
		(void)join_for(ia, ifp, &ni.sin6_addr, LOG_WARNING, &error);
	}

	if (ifp->if_status_flags & IFFL_LOOPBACK) {
		// The node-local all-nodes group, ff01::1, is joined on loopback only and carries no
		// interface index.
		g = {};
		g.s6_addr16[0] = htons(0xff01);
		g.s6_addr32[3] = htonl(1);
		if ((*errorp = group_route(ia, &g)) != 0)
			return false;
		if (!join_for(ia, ifp, &g, LOG_WARNING, errorp))
			return false;
	}
	*errorp = 0;
	return true;
}

} // namespace

// ---- Per-interface data and interface hooks ----

void *
in6_domifattach(struct ifnet *ifp)
{
	// All allocations here may sleep, so attach must run where that is allowed; in return none of
	// them needs a null check.
	auto *ext = static_cast<struct in6_ifdata *>(
	    malloc(sizeof(struct in6_ifdata), M_IFADDR, M_WAITOK | M_ZEROED));
	ext->ifd_stats = static_cast<struct in6_if_stats *>(
	    malloc(sizeof(struct in6_if_stats), M_IFADDR, M_WAITOK | M_ZEROED));
	ext->ifd_icmp6_stats = static_cast<struct icmp6_if_stats *>(
	    malloc(sizeof(struct icmp6_if_stats), M_IFADDR, M_WAITOK | M_ZEROED));
	ext->ifd_nd = nd6_ifattach(ifp);
	return ext;
}

void
in6_domifdetach(struct ifnet *, void *aux)
{
	auto *ext = static_cast<struct in6_ifdata *>(aux);
	if (ext == nullptr)
		return;
	nd6_ifdetach(ext->ifd_nd);
	free(ext->ifd_stats, M_IFADDR);
	free(ext->ifd_icmp6_stats, M_IFADDR);
	free(ext, M_IFADDR);
}

void
in6_ifstat_inc(struct ifnet *ifp, enum in6_ifstat_counter c)
{
	// The cast turns a negative counter into a large number, so one comparison covers both ends of
	// the range.
	if (ifp == nullptr || (unsigned)c >= IFS6_NCOUNTERS)
		return;
	auto *ext = static_cast<struct in6_ifdata *>(ifp->if_domain_data[AF_INET6]);
	if (ext != nullptr && ext->ifd_stats != nullptr)
		ext->ifd_stats->ifs6_counter[c]++;
}

void
in6_if_up(struct ifnet *ifp)
{
	in6_ifattach(ifp, nullptr);
	// One variable goes through all the starts, so a delay can carry over from one address to the
	// next.
	int delay = 0;
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link))
		if (ifa->ifa_addr->sa_family == AF_INET6 &&
		    (ifatoia6(ifa)->ia_aflags & IN6_IFF_TENTATIVE))
			nd6_dad_start(ifa, &delay);
}

// Returns 1 only if the interface is both up and running, since probes could not be sent
// otherwise. Loopback and faith interfaces never run detection.
int
in6if_do_dad(struct ifnet *ifp)
{
	if (ifp->if_status_flags & IFFL_LOOPBACK)
		return 0;
	if (ifp->if_stats.ifs_type == IFT_FAITH)
		return 0;
	constexpr uint16_t up = IFFL_UP | IFFL_RUNNING;
	return (ifp->if_status_flags & up) == up ? 1 : 0;
}

void
in6_setmaxmtu(void)
{
	u_long maxmtu = 0;
	for (struct ifnet *ifp = tailq_first(&ifnet); ifp != nullptr;
	    ifp = tailq_next(ifp, &ifnet::if_list_link)) {
		if ((ifp->if_status_flags & IFFL_LOOPBACK) ||
		    ifp->if_domain_data[AF_INET6] == nullptr)
			continue;
		const u_long mtu = nd6_linkmtu(ifp);
		if (mtu > maxmtu)
			maxmtu = mtu;
	}
	// With no eligible interface the former value stays, so in6_maxmtu is not set to 0 here.
	if (maxmtu != 0)
		in6_maxmtu = maxmtu;
}

void
in6_purgeif(struct ifnet *ifp)
{
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list), *next; ifa != nullptr;
	    ifa = next) {
		// Fetched first, because purging unlinks the record and may free it.
		next = tailq_next(ifa, &ifaddr::ifa_list_link);
		if (ifa->ifa_addr->sa_family == AF_INET6)
			in6_purgeaddr(ifa);
	}
	in6_ifdetach(ifp);
}

// ---- Address records ----

int
in6_update_ifa(struct ifnet *ifp, struct in6_aliasreq *ifra, struct in6_ifaddr *ia)
{
	if (ifp == nullptr || ifra == nullptr)
		return EINVAL;
	bool newhost = false;
	int error;

	if ((ifp->if_status_flags & IFFL_POINTTOPOINT) && ifra->ifra_dstaddr.sin6_family != 0 &&
	    ifra->ifra_dstaddr.sin6_family != AF_INET6)
		return EAFNOSUPPORT;

	const struct sockaddr_in6 *mask = &ifra->ifra_prefixmask;
	// The upper bound matters for the memcpy of the mask further down. A length of 0 means keep
	// the present mask, which only an existing address has.
	if (mask->sin6_len > sizeof(struct sockaddr_in6) || (ia == nullptr && mask->sin6_len == 0))
		return EINVAL;
	int plen;
	if (mask->sin6_len != 0) {
		plen = in6_mask2len(&mask->sin6_addr,
		    reinterpret_cast<const uint8_t *>(mask) + mask->sin6_len);
		// Refuses a mask with no leading ones as well as a malformed one, so prefix lengths run
		// from 1 to 128.
		if (plen <= 0)
			return EINVAL;
	} else {
		plen = in6_mask2len(&ia->ia_mask.sin6_addr, nullptr);
	}

	// Only the destination's family and address are taken: its length byte, like the
	// rest, came from the caller and is copied into routes.
	struct sockaddr_in6 dst6 = {};
	dst6.sin6_family = ifra->ifra_dstaddr.sin6_family;
	if (dst6.sin6_family == AF_INET6)
		sin6_set(&dst6, &ifra->ifra_dstaddr.sin6_addr);
	if (p2p_or_loop(ifp) && dst6.sin6_family == AF_INET6 &&
	    in6_is_addr_linklocal(&dst6.sin6_addr)) {
		// A link-local peer without an interface index gets this interface's; one that names
		// another interface is refused.
		if (dst6.sin6_addr.s6_addr16[1] == 0)
			dst6.sin6_addr.s6_addr16[1] = htons(ifp->if_table_index);
		else if (ntohs(dst6.sin6_addr.s6_addr16[1]) != ifp->if_table_index)
			return EINVAL;
	}
	if (dst6.sin6_family == AF_INET6) {
		if (!p2p_or_loop(ifp)) {
			if (nd6_debug)
				log(LOG_INFO, "in6_update_ifa: a destination can be specified for a "
				    "p2p or a loopback IF only\n");
			return EINVAL;
		}
		if (plen != 128) {
			if (nd6_debug)
				log(LOG_INFO, "in6_update_ifa: prefixlen should be 128 when dstaddr "
				    "is specified\n");
			return EINVAL;
		}
	}

	const uint32_t vltime = ifra->ifra_lifetime.lt_valid_secs;
	const uint32_t pltime = ifra->ifra_lifetime.lt_pref_secs;
	if (vltime < pltime)
		return EINVAL;
	// A new address that would be dead at once is not created, and that is reported as success. An
	// existing one goes on and gets an expiry time of now.
	if (vltime == 0) {
		if (nd6_debug)
			log(LOG_INFO, "in6_update_ifa: valid lifetime is 0 for %s\n",
			    ip6_sprintf(&ifra->ifra_addr.sin6_addr));
		if (ia == nullptr)
			return 0;
	}

	if (ia == nullptr) {
		newhost = true;
		ia = static_cast<struct in6_ifaddr *>(
		    malloc(sizeof(struct in6_ifaddr), M_IFADDR, M_NOSLEEP | M_ZEROED));
		if (ia == nullptr)
			return ENOBUFS;
		ia->ia_address.sin6_len = sizeof(struct sockaddr_in6);
		ia->ia_address.sin6_family = AF_INET6;
		ia->ia_base.ifa_addr = sin6tosa(&ia->ia_address);
		ia->ia_base.ifa_peer_addr = p2p_or_loop(ifp) ? sin6tosa(&ia->ia_destination) :
		    nullptr;
		ia->ia_base.ifa_mask = sin6tosa(&ia->ia_mask);
		ia->ia_created = ia->ia_updated = now_secs();
		ia->ia_base.ifa_ifp = ifp;
		// Linked before set-up, because in6_ifaddr_init counts the interface's addresses and
		// in6_addmulti needs one to hang groups on. The two references stand for the two lists,
		// and in6_unlink_ifa drops both.
		SplGuard g(splnet());
		struct in6_ifaddr **tail = &in6_ifaddr;
		while (*tail != nullptr)
			tail = &(*tail)->ia_global_next;
		*tail = ia;
		ifa_addref(&ia->ia_base);
		tailq_insert_tail(&ifp->if_addr_list, &ia->ia_base, &ifaddr::ifa_list_link);
		ifa_addref(&ia->ia_base);
	}

	if (mask->sin6_len != 0) {
		// A new record's mask length is still 0, so this test only stops a change to an existing
		// address, for instance from /64 to /48.
		if (ia->ia_mask.sin6_len != 0 &&
		    in6_mask2len(&ia->ia_mask.sin6_addr, nullptr) != plen) {
			if (nd6_debug)
				log(LOG_INFO, "in6_update_ifa: the prefix length of an existing (%s) "
				    "address should not be changed\n",
				    ip6_sprintf(&ia->ia_address.sin6_addr));
			error = EINVAL;
			goto unlink;
		}
		// What lies past the mask's stated length is not part of it.
		ia->ia_mask = {};
		memcpy(&ia->ia_mask, mask, mask->sin6_len);
	}

	if (dst6.sin6_family == AF_INET6 &&
	    !in6_are_addr_equal(&dst6.sin6_addr, &ia->ia_destination.sin6_addr)) {
		// The old route has to go while ia_destination still names the old peer, since rtinit
		// works from the record. A request without a destination leaves the present peer alone.
		if (ia->ia_base.ifa_route_flags & IFA_ROUTE) {
			const int e = rtinit(&ia->ia_base, RTM_REQ_DELETE, ROUTE_HOST);
			if (e != 0) {
				if (nd6_debug)
					log(LOG_ERR, "in6_update_ifa: failed to remove a route to "
					    "the old destination: %s\n",
					    ip6_sprintf(&ia->ia_destination.sin6_addr));
			} else {
				ia->ia_base.ifa_route_flags &= ~IFA_ROUTE;
			}
		}
		ia->ia_destination = dst6;
	}

	ia->ia_lifetime = ifra->ifra_lifetime;
	// The stored expiry is absolute, and 0 stands for never. A valid lifetime of 3600 set at
	// second 1000 expires at 4600.
	ia->ia_lifetime.lt_expire = vltime == ND6_INFINITE_LIFETIME ? 0 : now_secs() + vltime;
	ia->ia_lifetime.lt_preferred = pltime == ND6_INFINITE_LIFETIME ? 0 : now_secs() + pltime;

	error = in6_ifaddr_init(ifp, ia, &ifra->ifra_addr, newhost);
	if (error != 0)
		goto unlink;

	ia->ia_aflags = ifra->ifra_flags;
	if (ia->ia_aflags & IN6_IFF_DEPRECATED) {
		// A deprecated address counts as past its preferred time from this moment, whatever
		// lifetime was asked for.
		ia->ia_lifetime.lt_pref_secs = 0;
		ia->ia_lifetime.lt_preferred = now_secs();
	}
	ia->ia_aflags &= ~IN6_IFF_DUPLICATED;
	if (!newhost)
		return 0;

	// Marked before the joins below, which can start multicast listener reports, so that the
	// address is already known as unverified when they do.
	if (in6if_do_dad(ifp))
		ia->ia_aflags |= IN6_IFF_TENTATIVE;
	if ((ifp->if_status_flags & IFFL_MULTICAST) &&
	    !join_groups(ia, ifp, &ifra->ifra_addr.sin6_addr, &error)) {
		// By now routes and perhaps some groups exist, so the full removal is needed rather than
		// the plain unlink below. error was filled in by join_groups.
		in6_purgeaddr(&ia->ia_base);
		return error;
	}

	if (in6if_do_dad(ifp) && !(ifra->ifra_flags & IN6_IFF_NODAD))
		nd6_dad_start(&ia->ia_base, nullptr);
	return 0;

unlink:
	// Only a record made by this call is taken away; a failed update keeps the existing address on
	// its lists.
	if (newhost)
		in6_unlink_ifa(ia, ifp);
	return error;
}

// Undoes in6_update_ifa. Detection stops first, routes and memberships go while the record is
// still linked, and the unlink comes last. The record may be freed by the time this returns, so
// callers must not use ifa again.
void
in6_purgeaddr(struct ifaddr *ifa)
{
	struct ifnet *ifp = ifa->ifa_ifp;
	struct in6_ifaddr *ia = ifatoia6(ifa);
	nd6_dad_stop(ifa);
	if ((ifa->ifa_route_flags & IFA_ROUTE) && ia->ia_destination.sin6_len != 0) {
		const int error = rtinit(ifa, RTM_REQ_DELETE, ROUTE_HOST);
		if (error != 0)
			log(LOG_ERR, "in6_purgeaddr: failed to remove a route to the p2p "
			    "destination: %s on %s, errno=%d\n",
			    ip6_sprintf(&ia->ia_address.sin6_addr), ifp->if_fullname, error);
		else
			ifa->ifa_route_flags &= ~IFA_ROUTE;
	}
	in6_loopback_route_remove(ifa);
	// Takes the head anew each time, because in6_leavegroup frees the membership.
	for (struct in6_membership *imm; (imm = list_first(&ia->ia_joined)) != nullptr;) {
		list_remove(imm, &in6_membership::mship_link);
		in6_leavegroup(imm);
	}
	in6_unlink_ifa(ia, ifp);
}

void
in6_unlink_ifa(struct in6_ifaddr *ia, struct ifnet *ifp)
{
	SplGuard g(splnet());
	tailq_remove(&ifp->if_addr_list, &ia->ia_base, &ifaddr::ifa_list_link);
	// Cannot free the record yet: the reference for the in6_ifaddr chain is held until the end of
	// this method, which goes on using ia.
	ifa_delref(&ia->ia_base);
	struct in6_ifaddr **pp = &in6_ifaddr;
	while (*pp != nullptr && *pp != ia)
		pp = &(*pp)->ia_global_next;
	if (*pp != nullptr)
		*pp = ia->ia_global_next;
	else
		printf("Couldn't unlink in6_ifaddr from in6_ifaddr\n");
	ia->ia_global_next = nullptr;
	if (!list_empty(&ia->ia_groups)) {
		// The null output routine marks an interface that is going away. There is no later address
		// to wait for, so its groups are deleted instead of parked.
		if (ifp->if_op_output == if_nulloutput) {
			for (struct in6_multi *m = list_first(&ia->ia_groups), *next; m != nullptr;
			    m = next) {
				next = list_next(m, &in6_multi::in6m_link);
				in6_delmulti(m);
			}
		} else {
			in6_savemkludge(ia);
		}
	}
	if (ia->ia_aflags & IN6_IFF_AUTOCONF) {
		if (ia->ia_prefix != nullptr) {
			// The address no longer counts among its prefix's users, and the on-link state of the
			// prefixes is worked out again below.
			ia->ia_prefix->pr_refs--;
			ia->ia_prefix = nullptr;
			ia->ia_aflags &= ~IN6_IFF_AUTOCONF;
		} else {
			log(LOG_NOTICE, "in6_unlink_ifa: autoconf'ed address %p has no prefix\n",
			    ia);
		}
		pfxlist_onlink_check();
	}
	// Routes aside, an address with 3 groups starts with 2 + 3 = 5 references: 4 after the
	// interface list, 1 once its groups have moved, and 0 here.
	ifa_delref(&ia->ia_base);
}

// ---- Groups ----

struct in6_multi *
in6_addmulti(const struct in6_addr *group, struct ifnet *ifp, int *errorp)
{
	SplGuard g(splsoftnet());
	*errorp = 0;
	struct in6_ifaddr *ia = in6_first_ifaddr(ifp);
	// Without an address there is no list to find the group in or to keep it on.
	if (ia == nullptr) {
		*errorp = EADDRNOTAVAIL;
		return nullptr;
	}
	for (struct in6_multi *m = list_first(&ia->ia_groups); m != nullptr;
	    m = list_next(m, &in6_multi::in6m_link))
		if (in6_are_addr_equal(&m->in6m_group, group)) {
			// Joining again costs only a count. Each successful call must be matched by one
			// in6_delmulti.
			m->in6m_refs++;
			return m;
		}
	// The interface's saved-groups record must exist before its first group does: an
	// interface configured without coming up has none, and the last address's removal
	// parks its groups there.
	if (find_mkludge(ifp) == nullptr) {
		auto *mk = static_cast<struct in6_multi_saved *>(malloc(
		    sizeof(struct in6_multi_saved), M_IPMADDR, M_NOSLEEP | M_ZEROED));
		if (mk == nullptr) {
			*errorp = ENOBUFS;
			return nullptr;
		}
		mk->mks_ifp = ifp;
		list_insert_head(&in6_mk, mk, &in6_multi_saved::mks_link);
	}
	auto *m = static_cast<struct in6_multi *>(
	    malloc(sizeof(struct in6_multi), M_IPMADDR, M_NOSLEEP | M_ZEROED));
	if (m == nullptr) {
		*errorp = ENOBUFS;
		return nullptr;
	}
	m->in6m_group = *group;
	m->in6m_ifnet = ifp;
	m->in6m_refs = 1;
	m->in6m_owner = ia;
	// The group keeps its address record alive for as long as in6m_owner points to it.
	ifa_addref(&ia->ia_base);
	list_insert_head(&ia->ia_groups, m, &in6_multi::in6m_link);
	const int error = group_ioctl(ifp, SIOCADDMULTI, group);
	if (error != 0) {
		// The driver refused, so the steps above are undone in reverse. The saved-groups record
		// stays, ready for the next join.
		list_remove(m, &in6_multi::in6m_link);
		ifa_delref(&ia->ia_base);
		free(m, M_IPMADDR);
		*errorp = error;
		return nullptr;
	}
	// Listening starts only once the driver takes the group, so a failed join never gets
	// announced.
	mld6_start_listening(m);
	return m;
}

void
in6_delmulti(struct in6_multi *m)
{
	SplGuard g(splsoftnet());
	if (--m->in6m_refs != 0)
		return;
	mld6_stop_listening(m);
	list_remove(m, &in6_multi::in6m_link);
	// A parked group has no owner and so no reference to give back.
	if (m->in6m_owner != nullptr) {
		ifa_delref(&m->in6m_owner->ia_base);
		m->in6m_owner = nullptr;
	}
	// Memberships on address records may still point here when a group is deleted by another path,
	// such as the one in in6_unlink_ifa. Clearing them makes a later in6_leavegroup free just the
	// membership.
	for (struct in6_ifaddr *ia = in6_ifaddr; ia != nullptr; ia = ia->ia_global_next)
		for (struct in6_membership *imm = list_first(&ia->ia_joined); imm != nullptr;
		    imm = list_next(imm, &in6_membership::mship_link))
			if (imm->mship_group == m)
				imm->mship_group = nullptr;
	(void)group_ioctl(m->in6m_ifnet, SIOCDELMULTI, &m->in6m_group);
	free(m, M_IPMADDR);
}

struct in6_multi *
in6_lookup_multi(const struct in6_addr *group, struct ifnet *ifp)
{
	// One list is enough, since in6_addmulti and in6_savemkludge both put groups on the first
	// address. A parked group is not found.
	struct in6_ifaddr *ia = in6_first_ifaddr(ifp);
	if (ia == nullptr)
		return nullptr;
	for (struct in6_multi *m = list_first(&ia->ia_groups); m != nullptr;
	    m = list_next(m, &in6_multi::in6m_link))
		if (in6_are_addr_equal(&m->in6m_group, group))
			return m;
	return nullptr;
}

// Wraps one reference on a group in a membership that the caller owns and gives up with
// in6_leavegroup. Null means nothing was joined and *errorp says why.
struct in6_membership *
in6_joingroup(struct ifnet *ifp, const struct in6_addr *group, int *errorp)
{
	auto *imm = static_cast<struct in6_membership *>(
	    malloc(sizeof(struct in6_membership), M_IPMADDR, M_NOSLEEP | M_ZEROED));
	if (imm == nullptr) {
		*errorp = ENOBUFS;
		return nullptr;
	}
	imm->mship_group = in6_addmulti(group, ifp, errorp);
	if (imm->mship_group == nullptr) {
		free(imm, M_IPMADDR);
		return nullptr;
	}
	return imm;
}

int
in6_leavegroup(struct in6_membership *imm)
{
	if (imm->mship_group != nullptr)
		in6_delmulti(imm->mship_group);
	free(imm, M_IPMADDR);
	return 0;
}

// The sleeping way to make the record in6_addmulti otherwise creates for itself; calling it again
// is harmless.
void
in6_createmkludge(struct ifnet *ifp)
{
	if (find_mkludge(ifp) != nullptr)
		return;
	auto *mk = static_cast<struct in6_multi_saved *>(
	    malloc(sizeof(struct in6_multi_saved), M_IPMADDR, M_WAITOK | M_ZEROED));
	// The allocation may have slept: another caller may have made one meanwhile.
	if (find_mkludge(ifp) != nullptr) {
		free(mk, M_IPMADDR);
		return;
	}
	mk->mks_ifp = ifp;
	list_insert_head(&in6_mk, mk, &in6_multi_saved::mks_link);
}

// Moves the groups of a departing address, with their counts untouched, so members stay joined
// across the change. in6_unlink_ifa has already taken oia off the interface list, so the address
// found is the next one, if there is one.
void
in6_savemkludge(struct in6_ifaddr *oia)
{
	struct ifnet *ifp = oia->ia_base.ifa_ifp;
	struct in6_ifaddr *ia = in6_first_ifaddr(ifp);
	if (ia == oia)
		ia = nullptr;
	if (ia != nullptr) {
		for (struct in6_multi *m; (m = list_first(&oia->ia_groups)) != nullptr;) {
			list_remove(m, &in6_multi::in6m_link);
			ifa_addref(&ia->ia_base);
			// Never the last reference, because in6_unlink_ifa still holds its own on oia.
			ifa_delref(&oia->ia_base);
			m->in6m_owner = ia;
			list_insert_head(&ia->ia_groups, m, &in6_multi::in6m_link);
		}
		return;
	}
	struct in6_multi_saved *mk = find_mkludge(ifp);
	// Should not be reached: in6_addmulti makes sure of this record before it creates an
	// interface's first group.
	if (mk == nullptr)
		panic("in6_savemkludge: no kludge space");
	for (struct in6_multi *m; (m = list_first(&oia->ia_groups)) != nullptr;) {
		list_remove(m, &in6_multi::in6m_link);
		ifa_delref(&oia->ia_base);
		m->in6m_owner = nullptr;
		list_insert_head(&mk->mks_groups, m, &in6_multi::in6m_link);
	}
}

// The reverse of parking: each group regains an owner and takes a reference on it. Without a
// record or saved groups nothing happens.
void
in6_restoremkludge(struct in6_ifaddr *ia, struct ifnet *ifp)
{
	struct in6_multi_saved *mk = find_mkludge(ifp);
	if (mk == nullptr)
		return;
	for (struct in6_multi *m; (m = list_first(&mk->mks_groups)) != nullptr;) {
		list_remove(m, &in6_multi::in6m_link);
		m->in6m_owner = ia;
		ifa_addref(&ia->ia_base);
		list_insert_head(&ia->ia_groups, m, &in6_multi::in6m_link);
	}
}

// Ends the parking for an interface: each group loses one reference, and the record itself is
// freed.
void
in6_purgemkludge(struct ifnet *ifp)
{
	struct in6_multi_saved *mk = find_mkludge(ifp);
	if (mk == nullptr)
		return;
	for (struct in6_multi *m = list_first(&mk->mks_groups), *next; m != nullptr; m = next) {
		// Read before the call, which frees the group if that was its last reference.
		next = list_next(m, &in6_multi::in6m_link);
		in6_delmulti(m);
	}
	// A group still held by a socket's membership leaves the freed list on its own, so
	// that its last leave unlinks it from nothing.
	for (struct in6_multi *m; (m = list_first(&mk->mks_groups)) != nullptr;) {
		list_remove(m, &in6_multi::in6m_link);
		m->in6m_link.le_next = nullptr;
		m->in6m_link.le_prev = &m->in6m_link.le_next;
	}
	list_remove(mk, &in6_multi_saved::mks_link);
	free(mk, M_IPMADDR);
}

KERNEL_END
