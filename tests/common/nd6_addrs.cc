// The tests' small IPv6 address layer (nd6_addrs.h).
#include <cstring>

#include "nd6_addrs.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/kernel.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

using namespace vx;

namespace {

// Address records, loopback routes and multicast memberships are kept in plain lists here, so that
// neighbour discovery has something to act on. make_addr builds a record, links it into the
// interface's list and the global in6_ifaddr chain, adds its route and joins its solicited-node
// group; in6_purgeaddr takes all of that down again. Joins and leaves pass through in6_addmulti
// and in6_delmulti, which share the g_groups list and this log with the nd6a functions. A record
// holds one reference for each of its two lists, so linking and purging must stay matched.
std::vector<std::string> g_group_log;

/* A plain list, so that what it holds stays reachable until the very end. */
struct Group {
	// Callers hold a pointer to this embedded member, not to the Group; in6_delmulti finds the
	// Group again by comparing addresses.
	struct in6_multi m{};
	Group *next;
};
Group *g_groups;

struct in6_addr
solicited(const in6_addr &a, struct ifnet *ifp)
{
	// Zeroed first because the words not set below must be 0. With interface index 3,
	// fe80::1234:5678 gives ff02:3::1:ff34:5678: the index sits in the second 16-bit word and the
	// low 24 bits come from the address.
	in6_addr g{};
	g.s6_addr16[0] = htons(0xff02);
	g.s6_addr16[1] = htons(ifp->if_table_index);
	g.s6_addr32[2] = htonl(1);
	g.s6_addr32[3] = a.s6_addr32[3];
	// Must follow the 32-bit copy above, which would otherwise overwrite this byte with the
	// address's own.
	g.s6_addr[12] = 0xff;
	return g;
}

// The address is both destination and gateway under an all-ones mask, which makes a host route to
// itself. The result is rtrequest's error.
int
loop_route(int cmd, struct in6_ifaddr *ia)
{
	struct sockaddr_in6 all1;
	in6_addr ones;
	std::memset(&ones, 0xff, sizeof(ones));
	sin6_set(&all1, &ones);
	struct rtentry *rt = nullptr;
	const int error = rtrequest(cmd, reinterpret_cast<sockaddr *>(&ia->ia_address),
	    reinterpret_cast<sockaddr *>(&ia->ia_address), reinterpret_cast<sockaddr *>(&all1),
	    ROUTE_UP | ROUTE_HOST | ROUTE_LLINFO, &rt);
	if (rt != nullptr) {
		// An unreferenced deleted route is given one reference for rtfree to drop; a route that
		// still has holders is left to them.
		if (cmd == RTM_REQ_DELETE && rt->rt_refcnt <= 0) {
			rt->rt_refcnt++;
			rtfree(rt);
		} else if (cmd == RTM_REQ_ADD) {
			// The route is not kept here, so the count goes back down by one.
			rt->rt_refcnt--;
		}
	}
	return error;
}

struct in6_ifaddr *
make_addr(struct ifnet *ifp, const in6_addr &a, int plen, int aflags, uint32_t vltime,
    uint32_t pltime, int *error)
{
	// Zeroed memory matters: the reference count starts at 0 and ia_global_next is null, which
	// ends the global chain.
	auto *ia = static_cast<struct in6_ifaddr *>(vx::malloc(sizeof(struct in6_ifaddr), M_IFADDR,
	    M_WAITOK | M_ZEROED));
	sin6_set(&ia->ia_address, &a);
	in6_addr mask;
	in6_prefixlen2mask(&mask, plen);
	sin6_set(&ia->ia_mask, &mask);
	ia->ia_base.ifa_addr = reinterpret_cast<sockaddr *>(&ia->ia_address);
	ia->ia_base.ifa_mask = reinterpret_cast<sockaddr *>(&ia->ia_mask);
	ia->ia_base.ifa_ifp = ifp;
	// Set before loop_route runs, so that the hook is in place when the route is added.
	ia->ia_base.ifa_route_hook = nd6_rtrequest;
	ia->ia_aflags = aflags;
	ia->ia_created = ia->ia_updated = (uint32_t)vx::time.tv_sec;
	ia->ia_lifetime.lt_valid_secs = vltime;
	ia->ia_lifetime.lt_pref_secs = pltime;
	tailq_insert_tail(&ifp->if_addr_list, &ia->ia_base, &ifaddr::ifa_list_link);
	ifa_addref(&ia->ia_base);
	// pp points at the link to fill, so an empty chain needs no special case: the head itself is
	// then written.
	struct in6_ifaddr **pp = &in6_ifaddr;
	while (*pp != nullptr)
		pp = &(*pp)->ia_global_next;
	*pp = ia;
	ifa_addref(&ia->ia_base);
	*error = loop_route(RTM_REQ_ADD, ia);
	// Joined last; a failed join is not reported, since *error carries the route's result alone.
	const in6_addr g = solicited(a, ifp);
	int gerror = 0;
	(void)in6_addmulti(&g, ifp, &gerror);
	return ia;
}

} // namespace

namespace vx {
/* The world sets each interface's IPv6 data itself and keeps no counters. */
void in6_ifstat_inc(struct ifnet *, enum in6_ifstat_counter) {}
void *in6_domifattach(struct ifnet *) { return nullptr; }
void in6_domifdetach(struct ifnet *, void *) {}

/* The address layer, as far as neighbour discovery calls it. */
struct in6_ifaddr *in6_ifaddr;
u_long in6_maxmtu;
void in6_setmaxmtu(void) {}

/* Listener discovery keeps an interface's groups with its first IPv6 address. */
struct in6_ifaddr *
in6_first_ifaddr(struct ifnet *ifp)
{
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link))
		if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET6)
			return ifatoia6(ifa);
	return nullptr;
}

struct in6_ifaddr *
in6ifa_ifpwithaddr(struct ifnet *ifp, const struct in6_addr *a)
{
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link))
		if (ifa->ifa_addr->sa_family == AF_INET6 &&
		    in6_are_addr_equal(&ifatoia6(ifa)->ia_address.sin6_addr, a))
			return ifatoia6(ifa);
	return nullptr;
}

// An address with any bit of ignoreflags set is passed over; 0 accepts the first link-local one.
// No reference is taken for the caller.
struct in6_ifaddr *
in6ifa_ifpforlinklocal(struct ifnet *ifp, int ignoreflags)
{
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link))
		if (ifa->ifa_addr->sa_family == AF_INET6 &&
		    in6_is_addr_linklocal(&ifatoia6(ifa)->ia_address.sin6_addr) &&
		    (ifatoia6(ifa)->ia_aflags & ignoreflags) == 0)
			return ifatoia6(ifa);
	return nullptr;
}

/* The first ready address of the destination's scope (link-local or not). */
struct in6_ifaddr *
in6_ifawithifp(struct ifnet *ifp, const struct in6_addr *dst)
{
	const bool ll = in6_is_scope_linklocal(dst);
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link)) {
		if (ifa->ifa_addr->sa_family != AF_INET6)
			continue;
		struct in6_ifaddr *ia = ifatoia6(ifa);
		if ((ia->ia_aflags & IN6_IFF_NOTREADY) ||
		    in6_is_addr_linklocal(&ia->ia_address.sin6_addr) != ll)
			continue;
		return ia;
	}
	return nullptr;
}

int
in6_update_ifa(struct ifnet *ifp, struct in6_aliasreq *ifra, struct in6_ifaddr *ia)
{
	if (ia != nullptr)
		return EINVAL;	/* only new addresses are made here */
	const int plen = in6_mask2len(&ifra->ifra_prefixmask.sin6_addr, nullptr);
	// Both flags must be set; an interface that is up but not running gets an address that is not
	// tentative, and no detection.
	const bool dad = (ifp->if_status_flags & (IFFL_UP | IFFL_RUNNING)) ==
	    (IFFL_UP | IFFL_RUNNING);
	int error = 0;
	ia = make_addr(ifp, ifra->ifra_addr.sin6_addr, plen,
	    ifra->ifra_flags | (dad ? IN6_IFF_TENTATIVE : 0), ifra->ifra_lifetime.lt_valid_secs,
	    ifra->ifra_lifetime.lt_pref_secs, &error);
	// Started only once the record is listed and its group joined.
	if (dad)
		nd6_dad_start(&ia->ia_base, nullptr);
	return 0;
}

void
in6_purgeaddr(struct ifaddr *ifa)
{
	struct in6_ifaddr *ia = ifatoia6(ifa);
	nd6_dad_stop(ifa);
	(void)loop_route(RTM_REQ_DELETE, ia);
	const in6_addr g = solicited(ia->ia_address.sin6_addr, ifa->ifa_ifp);
	// The lookup can find nothing, for example after nd6a::reset has dropped the records.
	if (struct in6_multi *m = in6_lookup_multi(&g, ifa->ifa_ifp))
		in6_delmulti(m);
	tailq_remove(&ifa->ifa_ifp->if_addr_list, ifa, &ifaddr::ifa_list_link);
	for (struct in6_ifaddr **pp = &in6_ifaddr; *pp != nullptr; pp = &(*pp)->ia_global_next)
		if (*pp == ia) {
			*pp = ia->ia_global_next;
			break;
		}
	// The prefix is released after the address has left both lists, so the on-link check no longer
	// meets it there.
	if ((ia->ia_aflags & IN6_IFF_AUTOCONF) && ia->ia_prefix != nullptr) {
		ia->ia_prefix->pr_refs--;
		ia->ia_prefix = nullptr;
		ia->ia_aflags &= ~IN6_IFF_AUTOCONF;
		pfxlist_onlink_check();
	}
	// One release for each list's reference; ia must not be used after these.
	ifa_delref(ifa);
	ifa_delref(ifa);
}

void
in6_purgeif(struct ifnet *ifp)
{
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list), *next; ifa != nullptr;
	    ifa = next) {
		// Read before the purge, which unlinks ifa and may free it.
		next = tailq_next(ifa, &ifaddr::ifa_list_link);
		if (ifa->ifa_addr->sa_family == AF_INET6)
			in6_purgeaddr(ifa);
	}
}

struct in6_multi *
in6_lookup_multi(const struct in6_addr *group, struct ifnet *ifp)
{
	// The interface is part of the key: one group on two interfaces is two records.
	for (Group *g = g_groups; g != nullptr; g = g->next)
		if (g->m.in6m_ifnet == ifp && in6_are_addr_equal(&g->m.in6m_group, group))
			return &g->m;
	return nullptr;
}

struct in6_multi *
in6_addmulti(const struct in6_addr *group, struct ifnet *ifp, int *errorp)
{
	*errorp = 0;
	// Logged before the lookup, so a repeated join adds a line too, though groups() does not rise.
	g_group_log.push_back(std::string("join ") + ifp->if_fullname + " " + ip6_sprintf(group));
	if (struct in6_multi *m = in6_lookup_multi(group, ifp)) {
		m->in6m_refs++;
		return m;
	}
	auto *g = new Group;
	g->m.in6m_group = *group;
	g->m.in6m_ifnet = ifp;
	g->m.in6m_refs = 1;
	g->next = g_groups;
	g_groups = g;
	return &g->m;
}

void
in6_delmulti(struct in6_multi *m)
{
	g_group_log.push_back(std::string("leave ") + m->in6m_ifnet->if_fullname + " " +
	    ip6_sprintf(&m->in6m_group));
	// Two addresses with the same low 24 bits share one record with two references; the first
	// leave only brings it to 1.
	if (--m->in6m_refs > 0)
		return;
	for (Group **gp = &g_groups; *gp != nullptr; gp = &(*gp)->next)
		if (&(*gp)->m == m) {
			Group *g = *gp;
			*gp = g->next;
			delete g;
			return;
		}
}

} // namespace vx

namespace nd6a {

struct in6_ifaddr *
add(struct ifnet *ifp, const in6_addr &a, int plen, int aflags, uint32_t vltime,
    uint32_t pltime, int *error)
{
	return make_addr(ifp, a, plen, aflags, vltime, pltime, error);
}

std::vector<std::string> &group_log() { return g_group_log; }
int
groups()
{
	int n = 0;
	for (Group *g = g_groups; g != nullptr; g = g->next)
		n++;
	return n;
}

// Addresses and routes stay, no leave lines are written, and pointers from earlier joins become
// invalid.
void
reset()
{
	while (Group *g = g_groups) {
		g_groups = g->next;
		delete g;
	}
	g_group_log.clear();
}

} // namespace nd6a
