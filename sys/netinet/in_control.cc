// IPv4 address configuration: the address requests, deriving an address's networks and
// broadcast addresses, the prefix routes shared among addresses, and removal.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/pfil.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"

// Configures IPv4 addresses on interfaces. in_control finds or creates the address record a
// request names, checks family, interface and privilege, and then acts; in_lifaddr_ioctl turns its
// adds and deletes into in_control requests. Setting an address runs in_ifinit, which rehashes the
// record, informs the driver, derives the networks and installs the prefix route. Addresses with
// the same prefix share one route, held by the record marked IFA_ROUTE, so the old route has to be
// scrubbed before the mask or peer it was built from changes.
KERNEL_BEGIN

int in_maxmtu;

namespace {

inline struct sockaddr *
sintosa(struct sockaddr_in *sin)
{
	return reinterpret_cast<struct sockaddr *>(sin);
}

bool
is_superuser(struct proc *p)
{
	// A null process has no credentials to test and counts as unprivileged.
	return p != nullptr && suser(p->p_cred->pc_ucred, &p->p_acflag) == 0;
}

/* The first IPv4 address of the interface. */
struct in_ifaddr *
first_inet(struct ifnet *ifp)
{
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link))
		if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET)
			return ifatoia(ifa);
	return nullptr;
}

/* The address record holding a on the interface. */
struct in_ifaddr *
inet_on(struct ifnet *ifp, struct in_addr a)
{
	if (in_ifaddrhashtbl == nullptr)
		return nullptr;
	for (struct in_ifaddr *ia = list_first(&in_ifaddrhashtbl[in_ifaddr_hashidx(a.s_addr)]);
	    ia != nullptr; ia = list_next(ia, &in_ifaddr::ia_hash))
		if (ia->ia_addr.sin_addr.s_addr == a.s_addr && ia->ia_ifa.ifa_ifp == ifp)
			return ia;
	return nullptr;
}

/* An address from a request: its own length byte is never trusted. */
struct sockaddr_in
request_sin(const struct sockaddr_in *from)
{
	struct sockaddr_in sin = *from;
	sin.sin_len = sizeof(sin);
	return sin;
}

void
set_mask(struct in_ifaddr *ia, struct in_addr mask)
{
	ia->ia_maskaddr.sin_addr = mask;
	ia->ia_subnetmask = mask.s_addr;
	in_socktrim(&ia->ia_maskaddr);
}

void
addr_hooks(u_long cmd, struct ifnet *ifp)
{
	// With PFILF_ADDR_EVENT the mbuf argument carries the command number cast to a pointer, so a
	// hook must test the flag before treating it as a packet.
	struct mbuf **arg = reinterpret_cast<struct mbuf **>(static_cast<uintptr_t>(cmd));
	(void)pfil_run_hooks(&if_pfil, arg, ifp, PFILF_ADDR_EVENT);
}

bool
host_prefix(const struct in_ifaddr *ia)
{
	return (ia->ia_ifa.ifa_ifp->if_status_flags & (IFFL_POINTTOPOINT | IFFL_LOOPBACK)) != 0;
}

/* The address the record's routes are made for (while scrubbing, the old one). */
const struct sockaddr_in *
route_addr(const struct in_ifaddr *ia)
{
	return reinterpret_cast<const struct sockaddr_in *>(ia->ia_ifa.ifa_addr);
}

/* Whether two configured addresses have the same prefix route. */
bool
same_prefix(const struct in_ifaddr *a, const struct in_ifaddr *b)
{
	if (route_addr(a)->sin_family != AF_INET || route_addr(b)->sin_family != AF_INET)
		return false;
	if (host_prefix(a) != host_prefix(b))
		return false;
	// Host routes lead to the address in ia_bcastaddr, the peer on a point-to-point link and the
	// interface's own address on loopback, so that is what is compared.
	if (host_prefix(a))
		return a->ia_bcastaddr.sin_addr.s_addr == b->ia_bcastaddr.sin_addr.s_addr;
	return a->ia_subnetmask == b->ia_subnetmask &&
	    (route_addr(a)->sin_addr.s_addr & a->ia_subnetmask) ==
	    (route_addr(b)->sin_addr.s_addr & b->ia_subnetmask);
}

int
route_flags_of(const struct in_ifaddr *ia)
{
	return host_prefix(ia) ? ROUTE_UP | ROUTE_HOST : ROUTE_UP;
}

/* A zeroed record on the interface's list and the address list, both references held. */
struct in_ifaddr *
in_ifaddr_new(struct ifnet *ifp)
{
	auto *ia = static_cast<struct in_ifaddr *>(malloc(sizeof(struct in_ifaddr), M_IFADDR,
	    M_WAITOK | M_ZEROED));
	// The generic part points into the record itself; ifa_peer_addr leads to ia_bcastaddr, one
	// slot that holds either the broadcast address or the peer.
	ia->ia_ifa.ifa_addr = sintosa(&ia->ia_addr);
	ia->ia_ifa.ifa_peer_addr = sintosa(&ia->ia_bcastaddr);
	ia->ia_ifa.ifa_mask = sintosa(&ia->ia_maskaddr);
	ia->ia_ifa.ifa_ifp = ifp;
	ia->ia_maskaddr.sin_len = 8;
	if (ifp->if_status_flags & IFFL_BROADCAST) {
		ia->ia_bcastaddr.sin_len = sizeof(ia->ia_bcastaddr);
		ia->ia_bcastaddr.sin_family = AF_INET;
	}
	list_init(&ia->ia_memberships);
	const int s = splnet();
	tailq_insert_tail(&in_ifaddrhead, ia, &in_ifaddr::ia_link);
	tailq_insert_tail(&ifp->if_addr_list, &ia->ia_ifa, &ifaddr::ifa_list_link);
	// One reference for each of the two lists; in_purgeaddr drops them one by one. The record
	// joins the address hash later, in in_ifinit.
	ia->ia_ifa.ifa_refcnt = 2;
	splx(s);
	return ia;
}

/* The record a request names, found again after any sleep. */
struct in_ifaddr *
request_ia(u_long cmd, void *data, struct ifnet *ifp)
{
	// Requests that don't name an address act on the interface's first one; alias requests with an
	// AF_INET address look for exactly that address.
	struct in_ifaddr *ia = ifp != nullptr ? first_inet(ifp) : nullptr;
	const auto *ifra = static_cast<const struct in_aliasreq *>(data);
	if ((cmd == SIOCAIFADDR || cmd == SIOCDIFADDR || cmd == SIOCGIFALIAS) &&
	    ifra->ifra_addr.sin_family == AF_INET)
		ia = ifp != nullptr ? inet_on(ifp, ifra->ifra_addr.sin_addr) : nullptr;
	return ia;
}

} // namespace

int
in_control(struct socket *so, u_long cmd, void *data, struct ifnet *ifp, struct proc *p)
{
	auto *ifr = static_cast<struct if_request *>(data);
	auto *ifra = static_cast<struct in_aliasreq *>(data);
	auto *ifr_sin = reinterpret_cast<struct sockaddr_in *>(&ifr->ifr_u.ifru_addr);
	bool newifaddr = false;
	int error = 0;

	switch (cmd) {
	case SIOCALIFADDR:
	case SIOCDLIFADDR:
		if (!is_superuser(p))
			return EPERM;
		[[fallthrough]];
	case SIOCGLIFADDR:
		if (ifp == nullptr)
			return EINVAL;
		return in_lifaddr_ioctl(so, cmd, data, ifp, p);
	}

	struct in_ifaddr *ia = request_ia(cmd, data, ifp);
	switch (cmd) {
	case SIOCAIFADDR:
	case SIOCDIFADDR:
	case SIOCGIFALIAS:
		// An add may go on with a null ia, since a record is created for it below.
		if ((cmd == SIOCDIFADDR || cmd == SIOCGIFALIAS) && ia == nullptr)
			return EADDRNOTAVAIL;
		/* A delete naming no family deletes the interface's first address. */
		if (cmd == SIOCDIFADDR && ifra->ifra_addr.sin_family == AF_UNSPEC)
			break;
		[[fallthrough]];
	case SIOCSIFADDR:
	case IFIOC_SET_DSTADDR:
		if (ifra->ifra_addr.sin_family != AF_INET)
			return EAFNOSUPPORT;
		break;
	case IFIOC_SET_BRDADDR:
	case IFIOC_GET_ADDR:
	case IFIOC_GET_NETMASK:
	case IFIOC_GET_DSTADDR:
	case IFIOC_GET_BRDADDR:
		if (ia == nullptr)
			return EADDRNOTAVAIL;
		break;
	}

	switch (cmd) {
	case SIOCSIFADDR:
	case IFIOC_SET_DSTADDR:
	case IFIOC_SET_BRDADDR:
	case IFIOC_SET_NETMASK:
	case SIOCAIFADDR:
	case SIOCDIFADDR:
	case SIOCGIFALIAS:
		/* Reachable from a user's ioctl: a request without an interface is refused. */
		if (ifp == nullptr)
			return EINVAL;
		if ((cmd == IFIOC_SET_NETMASK || cmd == IFIOC_SET_DSTADDR) && ia == nullptr)
			return EADDRNOTAVAIL;
		if (cmd != SIOCGIFALIAS && !is_superuser(p))
			return EPERM;
		if (ia == nullptr) {
			struct in_ifaddr *nia = in_ifaddr_new(ifp);
			/* The allocation may have slept: another request may have made it meanwhile. */
			ia = request_ia(cmd, data, ifp);
			if (ia != nullptr && ia != nia) {
				// The blank record has no route and is in no hash chain, so purging it takes it
				// off the two lists and drops its references.
				in_purgeaddr(&nia->ia_ifa, ifp);
			} else {
				ia = nia;
				newifaddr = true;
			}
		}
		break;
	}

	switch (cmd) {
	case SIOCAIFADDR: {
		bool hostIsNew = true, maskIsNew = false;
		if (ia->ia_addr.sin_family == AF_INET) {
			if (ifra->ifra_addr.sin_len == 0) {
				// A length of 0 in the request's address means keep the current one.
				ifra->ifra_addr = ia->ia_addr;
				hostIsNew = false;
			} else if (ifra->ifra_addr.sin_addr.s_addr == ia->ia_addr.sin_addr.s_addr)
				hostIsNew = false;
		}
		if (ifra->ifra_mask.sin_len != 0) {
			// The route must go while the record still has the old mask, since in_prefix_remove
			// works out which route to delete, and who inherits it, from the record's current
			// fields.
			in_ifscrub(ifp, ia);
			set_mask(ia, ifra->ifra_mask.sin_addr);
			maskIsNew = true;
		}
		if ((ifp->if_status_flags & IFFL_POINTTOPOINT) &&
		    ifra->ifra_dstaddr.sin_family == AF_INET) {
			in_ifscrub(ifp, ia);
			ia->ia_bcastaddr = request_sin(&ifra->ifra_dstaddr);
			maskIsNew = true;
		}
		if (ifra->ifra_addr.sin_family == AF_INET && (hostIsNew || maskIsNew)) {
			const struct sockaddr_in sin = request_sin(&ifra->ifra_addr);
			error = in_ifinit(ifp, ia, &sin, 0);
		}
		// This follows in_ifinit because that function overwrites ia_bcastaddr with the broadcast
		// address derived from the mask.
		if (error == 0 && (ifp->if_status_flags & IFFL_BROADCAST) &&
		    ifra->ifra_broadaddr.sin_family == AF_INET)
			ia->ia_bcastaddr = request_sin(&ifra->ifra_broadaddr);
		break;
	}
	case SIOCSIFADDR: {
		const struct sockaddr_in sin = request_sin(ifr_sin);
		error = in_ifinit(ifp, ia, &sin, 1);
		break;
	}
	case IFIOC_SET_NETMASK:
		in_ifscrub(ifp, ia);
		set_mask(ia, ifr_sin->sin_addr);
		// A null address makes in_ifinit keep the present one and redo what follows from the mask.
		error = in_ifinit(ifp, ia, nullptr, 0);
		break;
	case IFIOC_SET_DSTADDR: {
		if ((ifp->if_status_flags & IFFL_POINTTOPOINT) == 0)
			return EINVAL;
		struct sockaddr_in old = ia->ia_bcastaddr;
		ia->ia_bcastaddr = request_sin(ifr_sin);
		if (ifp->if_op_ioctl != nullptr &&
		    (error = (*ifp->if_op_ioctl)(ifp, IFIOC_SET_DSTADDR, ia)) != 0) {
			ia->ia_bcastaddr = old;
			return error;
		}
		if (ia->ia_ifa.ifa_route_flags & IFA_ROUTE) {
			// The route to the old peer is deleted while ifa_peer_addr names that peer, so the
			// pointer is lent to the local copy and must be back on the record before this block
			// ends.
			ia->ia_ifa.ifa_peer_addr = sintosa(&old);
			(void)rtinit(&ia->ia_ifa, RTM_REQ_DELETE, ROUTE_HOST);
			ia->ia_ifa.ifa_peer_addr = sintosa(&ia->ia_bcastaddr);
			(void)rtinit(&ia->ia_ifa, RTM_REQ_ADD, ROUTE_HOST | ROUTE_UP);
		}
		break;
	}
	case IFIOC_SET_BRDADDR:
		if ((ifp->if_status_flags & IFFL_BROADCAST) == 0)
			return EINVAL;
		ia->ia_bcastaddr = request_sin(ifr_sin);
		break;
	case IFIOC_GET_ADDR:
		*ifr_sin = ia->ia_addr;
		break;
	case IFIOC_GET_BRDADDR:
		if ((ifp->if_status_flags & IFFL_BROADCAST) == 0)
			return EINVAL;
		*ifr_sin = ia->ia_bcastaddr;
		break;
	case IFIOC_GET_DSTADDR:
		if ((ifp->if_status_flags & IFFL_POINTTOPOINT) == 0)
			return EINVAL;
		*ifr_sin = ia->ia_bcastaddr;
		break;
	case IFIOC_GET_NETMASK:
		*ifr_sin = ia->ia_maskaddr;
		break;
	case SIOCGIFALIAS:
		ifra->ifra_mask = ia->ia_maskaddr;
		if ((ifp->if_status_flags & IFFL_POINTTOPOINT) &&
		    ia->ia_bcastaddr.sin_family == AF_INET)
			ifra->ifra_dstaddr = ia->ia_bcastaddr;
		else if ((ifp->if_status_flags & IFFL_BROADCAST) &&
		    ia->ia_bcastaddr.sin_family == AF_INET)
			ifra->ifra_broadaddr = ia->ia_bcastaddr;
		else
			memset(&ifra->ifra_dstaddr, 0, sizeof(ifra->ifra_dstaddr));
		break;
	case SIOCDIFADDR:
		in_purgeaddr(&ia->ia_ifa, ifp);
		addr_hooks(cmd, ifp);
		// The purge may have freed ia, so the code after the switch must not be reached.
		return 0;
	default:
		if (ifp == nullptr || ifp->if_op_ioctl == nullptr)
			return EOPNOTSUPP;
		error = (*ifp->if_op_ioctl)(ifp, cmd, data);
		// The driver may have changed its MTU or flags, so the largest MTU is worked out again.
		in_setmaxmtu();
		return error;
	}

	if (error == 0 && (cmd == SIOCAIFADDR || cmd == SIOCSIFADDR))
		addr_hooks(cmd, ifp);
	// A record made for this request does not outlive its failure; one that existed before stays.
	if (error != 0 && newifaddr)
		in_purgeaddr(&ia->ia_ifa, ifp);
	return error;
}

int
in_lifaddr_ioctl(struct socket *so, u_long cmd, void *data, struct ifnet *ifp, struct proc *p)
{
	if (data == nullptr || ifp == nullptr)
		panic("invalid argument to in_lifaddr_ioctl");
	auto *iflr = static_cast<struct if_laddrreq *>(data);
	const struct sockaddr_in *sin = &iflr->addr.sin;
	const struct sockaddr_in *dst = &iflr->dstaddr.sin;

	if (cmd != SIOCGLIFADDR || (iflr->flags & IFLR_PREFIX)) {
		if (sin->sin_family != AF_INET || sin->sin_len != sizeof(*sin))
			return EINVAL;
		if ((dst->sin_family != AF_UNSPEC && dst->sin_family != AF_INET) ||
		    (dst->sin_len != 0 && dst->sin_len != sizeof(*dst)))
			return EINVAL;
	}
	if (iflr->prefixlen > 32)
		return EINVAL;

	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	memcpy(ifra.ifra_name, iflr->iflr_name, sizeof(ifra.ifra_name));

	if (cmd == SIOCALIFADDR) {
		if (iflr->flags & IFLR_PREFIX)
			return EINVAL;
		ifra.ifra_addr = *sin;
		if (dst->sin_len != 0)
			ifra.ifra_dstaddr = *dst;
		// A nonzero length tells in_control that a mask was supplied.
		ifra.ifra_mask.sin_len = sizeof(ifra.ifra_mask);
		ifra.ifra_mask.sin_family = AF_INET;
		in_prefixlen_mask(&ifra.ifra_mask.sin_addr, (int)iflr->prefixlen);
		return in_control(so, SIOCAIFADDR, &ifra, ifp, p);
	}

	struct in_addr mask, match;
	bool any = false;
	if (iflr->flags & IFLR_PREFIX) {
		in_prefixlen_mask(&mask, (int)iflr->prefixlen);
		match.s_addr = sin->sin_addr.s_addr & mask.s_addr;
		if (match.s_addr != sin->sin_addr.s_addr)
			return EINVAL;
	} else if (cmd == SIOCGLIFADDR) {
		any = true;
		mask.s_addr = match.s_addr = 0;
	} else {
		// Deleting without a prefix needs the exact address, so all 32 bits are compared.
		mask.s_addr = 0xffffffffu;
		match = sin->sin_addr;
	}

	struct in_ifaddr *ia = nullptr;
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link)) {
		if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET)
			continue;
		if (any || (ifatoia(ifa)->ia_addr.sin_addr.s_addr & mask.s_addr) == match.s_addr) {
			ia = ifatoia(ifa);
			break;
		}
	}
	if (ia == nullptr)
		return EADDRNOTAVAIL;

	if (cmd == SIOCGLIFADDR) {
		memset(&iflr->addr, 0, sizeof(iflr->addr));
		iflr->addr.sin = ia->ia_addr;
		memset(&iflr->dstaddr, 0, sizeof(iflr->dstaddr));
		if (ifp->if_status_flags & IFFL_POINTTOPOINT)
			iflr->dstaddr.sin = ia->ia_bcastaddr;
		iflr->prefixlen = (uint32_t)in_mask_prefixlen(ia->ia_maskaddr.sin_addr);
		iflr->flags = 0;
		return 0;
	}
	ifra.ifra_addr = ia->ia_addr;
	if (ifp->if_status_flags & IFFL_POINTTOPOINT)
		ifra.ifra_dstaddr = ia->ia_bcastaddr;
	ifra.ifra_mask = ia->ia_maskaddr;
	return in_control(so, SIOCDIFADDR, &ifra, ifp, p);
}

int
in_ifinit(struct ifnet *ifp, struct in_ifaddr *ia, const struct sockaddr_in *sin, int scrub)
{
	// Kept for undoing the change if the driver refuses it and for scrubbing the old route.
	struct sockaddr_in oldaddr = ia->ia_addr;
	int s = splnet();
	// The hash bucket follows from the address, so the record leaves its chain before the address
	// changes and joins the new one afterwards. An AF_INET family is the sign that a record is on
	// a chain.
	if (oldaddr.sin_family == AF_INET)
		list_remove(ia, &in_ifaddr::ia_hash);
	if (sin != nullptr)
		ia->ia_addr = *sin;
	if (ia->ia_addr.sin_family == AF_INET)
		list_insert_head(&in_ifaddrhashtbl[in_ifaddr_hashidx(ia->ia_addr.sin_addr.s_addr)],
		    ia, &in_ifaddr::ia_hash);
	if (ifp->if_op_ioctl != nullptr) {
		const int error = (*ifp->if_op_ioctl)(ifp, SIOCSIFADDR, ia);
		if (error != 0) {
			if (ia->ia_addr.sin_family == AF_INET)
				list_remove(ia, &in_ifaddr::ia_hash);
			ia->ia_addr = oldaddr;
			if (ia->ia_addr.sin_family == AF_INET)
				list_insert_head(&in_ifaddrhashtbl[in_ifaddr_hashidx(
				    ia->ia_addr.sin_addr.s_addr)], ia, &in_ifaddr::ia_hash);
			splx(s);
			return error;
		}
	}
	splx(s);

	if (scrub) {
		// route_addr reads ifa_addr, so pointing it at the old address makes the scrub act on the
		// old prefix; ia_subnetmask hasn't been recomputed yet either. The pointer must return to
		// the record, as oldaddr is on the stack.
		ia->ia_ifa.ifa_addr = sintosa(&oldaddr);
		in_ifscrub(ifp, ia);
		ia->ia_ifa.ifa_addr = sintosa(&ia->ia_addr);
	}

	const uint32_t i = ntohl(ia->ia_addr.sin_addr.s_addr);
	const uint32_t classmask = IN_CLASSA(i) ? IN_CLASSA_NET :
	    IN_CLASSB(i) ? IN_CLASSB_NET : IN_CLASSC_NET;
	ia->ia_classmask = htonl(classmask);
	if (ia->ia_subnetmask == 0) {
		ia->ia_subnetmask = ia->ia_classmask;
		ia->ia_maskaddr.sin_addr.s_addr = ia->ia_subnetmask;
	} else
		ia->ia_classmask &= ia->ia_subnetmask;
	ia->ia_classnet = ia->ia_addr.sin_addr.s_addr & ia->ia_classmask;
	ia->ia_subnet = ia->ia_addr.sin_addr.s_addr & ia->ia_subnetmask;
	in_socktrim(&ia->ia_maskaddr);
	in_setmaxmtu();
	ia->ia_ifa.ifa_cost = (int)ifp->if_stats.ifs_metric;

	int flags;
	if (ifp->if_status_flags & IFFL_BROADCAST) {
		ia->ia_bcastaddr.sin_addr.s_addr = ia->ia_subnet | ~ia->ia_subnetmask;
		ia->ia_classbcast = ia->ia_classnet | ~ia->ia_classmask;
		flags = ROUTE_UP;
	} else if (ifp->if_status_flags & IFFL_LOOPBACK) {
		ia->ia_bcastaddr = ia->ia_addr;
		flags = ROUTE_UP | ROUTE_HOST;
	} else if (ifp->if_status_flags & IFFL_POINTTOPOINT) {
		// Without a peer there is nothing to route to yet, so no route is installed and the call
		// still succeeds.
		if (ia->ia_bcastaddr.sin_family != AF_INET)
			return 0;
		flags = ROUTE_UP | ROUTE_HOST;
	} else
		flags = ROUTE_UP;

	const int error = in_prefix_install(ia, flags);
	if ((ifp->if_status_flags & IFFL_MULTICAST) && ia->ia_allhosts_inm == nullptr) {
		struct in_addr allhosts = {htonl(INADDR_ALLHOSTS_GROUP)};
		ia->ia_allhosts_inm = in_addmulti(&allhosts, ifp);
	}
	return error;
}

void
in_ifscrub(struct ifnet *, struct in_ifaddr *ia)
{
	(void)in_prefix_remove(ia);
}

int
in_prefix_install(struct in_ifaddr *ia, int flags)
{
	for (struct in_ifaddr *o = tailq_first(&in_ifaddrhead); o != nullptr;
	    o = tailq_next(o, &in_ifaddr::ia_link))
		if (o != ia && (o->ia_ifa.ifa_route_flags & IFA_ROUTE) && same_prefix(o, ia))
			return 0;
	const int error = rtinit(&ia->ia_ifa, RTM_REQ_ADD, flags);
	if (error == 0)
		ia->ia_ifa.ifa_route_flags |= IFA_ROUTE;
	return error;
}

int
in_prefix_remove(struct in_ifaddr *ia)
{
	if ((ia->ia_ifa.ifa_route_flags & IFA_ROUTE) == 0)
		return 0;
	const int delflags = host_prefix(ia) ? ROUTE_HOST : 0;
	/* Another address of the prefix without its route takes the route over. */
	for (struct in_ifaddr *o = tailq_first(&in_ifaddrhead); o != nullptr;
	    o = tailq_next(o, &in_ifaddr::ia_link)) {
		if (o == ia || (o->ia_ifa.ifa_route_flags & IFA_ROUTE) || !same_prefix(o, ia))
			continue;
		(void)rtinit(&ia->ia_ifa, RTM_REQ_DELETE, delflags);
		ia->ia_ifa.ifa_route_flags &= ~IFA_ROUTE;
		// The old route is deleted first because the new one has the same destination.
		const int error = rtinit(&o->ia_ifa, RTM_REQ_ADD, route_flags_of(o));
		if (error == 0)
			o->ia_ifa.ifa_route_flags |= IFA_ROUTE;
		return error;
	}
	const int error = rtinit(&ia->ia_ifa, RTM_REQ_DELETE, delflags);
	ia->ia_ifa.ifa_route_flags &= ~IFA_ROUTE;
	return error;
}

void
in_purgeaddr(struct ifaddr *ifa, struct ifnet *ifp)
{
	struct in_ifaddr *ia = ifatoia(ifa);
	// The route is handed over or deleted first, while the record's address and mask are intact.
	in_ifscrub(ifp, ia);
	const int s = splnet();
	if (ia->ia_addr.sin_family == AF_INET)
		list_remove(ia, &in_ifaddr::ia_hash);
	tailq_remove(&ifp->if_addr_list, ifa, &ifaddr::ifa_list_link);
	ifa_delref(ifa);
	tailq_remove(&in_ifaddrhead, ia, &in_ifaddr::ia_link);
	splx(s);
	if (ia->ia_allhosts_inm != nullptr) {
		in_delmulti(ia->ia_allhosts_inm);
		ia->ia_allhosts_inm = nullptr;
	}
	// The second of the two list references goes last, since ia is used right up to this point.
	ifa_delref(ifa);
	in_setmaxmtu();
}

void
in_purgeif(struct ifnet *ifp)
{
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list), *next; ifa != nullptr;
	    ifa = next) {
		// Read before the purge, which unlinks ifa and may free it.
		next = tailq_next(ifa, &ifaddr::ifa_list_link);
		if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET)
			in_purgeaddr(ifa, ifp);
	}
	igmp_purgeif(ifp);
}

void
in_socktrim(struct sockaddr_in *ap)
{
	const uint8_t *a = reinterpret_cast<const uint8_t *>(&ap->sin_addr);
	const int base = (int)__builtin_offsetof(struct sockaddr_in, sin_addr);
	ap->sin_len = 0;
	for (int i = 3; i >= 0; i--)
		if (a[i] != 0) {
			ap->sin_len = (uint8_t)(base + i + 1);
			break;
		}
}

const char *
in_fmtaddr(struct in_addr a)
{
	static char buf[16];
	const uint8_t *b = reinterpret_cast<const uint8_t *>(&a);
	snprintf(buf, sizeof(buf), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
	return buf;
}

void
in_setmaxmtu(void)
{
	uint64_t most = 0;
	for (struct in_ifaddr *ia = tailq_first(&in_ifaddrhead); ia != nullptr;
	    ia = tailq_next(ia, &in_ifaddr::ia_link)) {
		const struct ifnet *ifp = ia->ia_ifa.ifa_ifp;
		if ((ifp->if_status_flags & (IFFL_UP | IFFL_LOOPBACK)) != IFFL_UP)
			continue;
		if (ifp->if_stats.ifs_mtu > most)
			most = ifp->if_stats.ifs_mtu;
	}
	// Interfaces that are down or loopback were skipped; with none left, in_maxmtu keeps its
	// former value.
	if (most != 0)
		in_maxmtu = (int)most;
}

int
in_mask_prefixlen(struct in_addr mask)
{
	const uint8_t *b = reinterpret_cast<const uint8_t *>(&mask);
	int len = 0;
	int i = 0;
	for (; i < 4 && b[i] == 0xff; i++)
		len += 8;
	if (i < 4)
		for (uint8_t bit = 0x80; bit != 0 && (b[i] & bit); bit >>= 1)
			len++;
	return len;
}

void
in_prefixlen_mask(struct in_addr *mask, int len)
{
	// A length of 20 shifts by 12 and gives 255.255.240.0. Zero is handled apart because shifting
	// a 32-bit value by 32 is undefined, and lengths above 32 count as 32.
	mask->s_addr = len <= 0 ? 0 : htonl(0xffffffffu << (32 - (len > 32 ? 32 : len)));
}

KERNEL_END
