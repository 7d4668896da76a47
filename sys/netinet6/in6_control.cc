// The IPv6 address requests of the sockets: adding, updating and deleting addresses with
// their prefixes, reading their flags, lifetimes and counters, the link-address form of
// the same, and the neighbour-discovery and multicast-routing requests passed on.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/pfil.h"
#include "netinet/in_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

KERNEL_BEGIN

namespace {

bool
is_superuser(struct proc *p)
{
	return p != nullptr && suser(p->p_cred->pc_ucred, &p->p_acflag) == 0;
}

void
addr_hooks(u_long cmd, struct ifnet *ifp)
{
	struct mbuf **arg = reinterpret_cast<struct mbuf **>(static_cast<uintptr_t>(cmd));
	(void)pfil_run_hooks(&if_pfil, arg, ifp, PFILF_ADDR_EVENT);
}

/* The prefix record of an address and mask, as the prefix list is searched with. */
struct nd_prefix
prefix_of(struct ifnet *ifp, const struct in6_addr *addr, const struct in6_addr *mask,
    int plen)
{
	struct nd_prefix pr;
	memset(&pr, 0, sizeof(pr));
	pr.pr_ifp = ifp;
	struct in6_addr masked;
	for (int i = 0; i < 4; i++)
		masked.s6_addr32[i] = addr->s6_addr32[i] & mask->s6_addr32[i];
	sin6_set(&pr.pr_prefix, &masked);
	pr.pr_mask = *mask;
	pr.pr_plen = (uint8_t)plen;
	return pr;
}

uint32_t
now_secs()
{
	return (uint32_t)time.tv_sec;
}

int
add_address(u_long cmd, struct in6_aliasreq *ifra, struct ifnet *ifp,
    struct in6_ifaddr *ia)
{
	if (ifra->ifra_flags &
	    (IN6_IFF_DUPLICATED | IN6_IFF_DETACHED | IN6_IFF_NODAD | IN6_IFF_AUTOCONF))
		return EINVAL;
	int error = in6_update_ifa(ifp, ifra, ia);
	if (error != 0)
		return error;
	ia = in6ifa_ifpwithaddr(ifp, &ifra->ifra_addr.sin6_addr);
	if (ia == nullptr)
		return 0;	/* a zero valid lifetime: nothing was made */
	// An update without a mask keeps the record's: a zero mask is no prefix of it.
	const struct in6_addr *mask = ifra->ifra_prefixmask.sin6_len != 0 ?
	    &ifra->ifra_prefixmask.sin6_addr : &ia->ia_mask.sin6_addr;
	const int plen = in6_mask2len(mask, nullptr);
	if (plen == 128 || plen < 0)
		return 0;
	struct nd_prefix pr = prefix_of(ifp, &ifra->ifra_addr.sin6_addr, mask, plen);
	pr.pr_raflags = PR_RAF_ONLINK;
	pr.pr_vltime = ifra->ifra_lifetime.lt_valid_secs;
	pr.pr_pltime = ifra->ifra_lifetime.lt_pref_secs;
	struct nd_prefix *found = nd6_prefix_lookup(&pr);
	if (found == nullptr) {
		error = nd6_prelist_add(&pr, nullptr, &found);
		if (error != 0)
			return error;
		if (found == nullptr) {
			log(LOG_ERR, "nd6_prelist_add succeeded but no prefix\n");
			return EINVAL;
		}
	}
	if (ia->ia_prefix == nullptr) {
		ia->ia_prefix = found;
		found->pr_refs++;
	}
	pfxlist_onlink_check();
	addr_hooks(cmd, ifp);
	return 0;
}

int
delete_address(u_long cmd, struct ifnet *ifp, struct in6_ifaddr *ia)
{
	const int plen = in6_mask2len(&ia->ia_mask.sin6_addr, nullptr);
	struct nd_prefix *pr = nullptr;
	bool last = false;
	if (plen != 128) {
		struct nd_prefix key = prefix_of(ifp, &ia->ia_address.sin6_addr,
		    &ia->ia_mask.sin6_addr, plen);
		pr = nd6_prefix_lookup(&key);
		if (pr != nullptr && pr == ia->ia_prefix) {
			last = --pr->pr_refs == 0;
			// The reference is given back here; removal must not give it again.
			ia->ia_prefix = nullptr;
			ia->ia_aflags &= ~IN6_IFF_AUTOCONF;
		}
	}
	in6_purgeaddr(&ia->ia_base);
	if (pr != nullptr && last)
		prelist_remove(pr);
	addr_hooks(cmd, ifp);
	return 0;
}

/* A lifetime reported with absolute times that fit a signed 32-bit time of day. */
uint32_t
reported_time(uint32_t base, uint32_t secs)
{
	constexpr uint32_t maxexpire = 0x7fffffff;
	return secs < maxexpire - base ? base + secs : maxexpire;
}

bool
wraps(uint32_t now, uint32_t secs)
{
	return secs != ND6_INFINITE_LIFETIME && now + secs < now;
}

} // namespace

int
in6_control(struct socket *so, u_long cmd, void *data, struct ifnet *ifp, struct proc *p)
{
	const bool privileged = is_superuser(p);
	auto *ifr = static_cast<struct in6_ifreq *>(data);

	switch (cmd) {
	case SIOCGETSGCNT_IN6:
	case SIOCGETMIFCNT_IN6:
		return mrt6_ioctl(cmd, data);
	}
	if (ifp == nullptr)
		return EOPNOTSUPP;

	switch (cmd) {
	case SIOCSNDFLUSH_IN6:
	case SIOCSPFXFLUSH_IN6:
	case SIOCSRTRFLUSH_IN6:
	case SIOCSDEFIFACE_IN6:
	case SIOCSIFINFO_FLAGS:
		if (!privileged)
			return EPERM;
		[[fallthrough]];
	case SIOCGIFINFO_IN6:
	case SIOCGIFINFO_ND:
	case SIOCGDRLST_IN6:
	case SIOCGPRLST_IN6:
	case SIOCGNBRINFO_IN6:
	case SIOCGDEFIFACE_IN6:
		return nd6_ioctl(cmd, data, ifp);

	case SIOCSIFPREFIX_IN6:
	case SIOCGIFPREFIX_IN6:
	case SIOCDIFPREFIX_IN6:
	case SIOCAIFPREFIX_IN6:
	case SIOCCIFPREFIX_IN6:
	case SIOCSGIFPREFIX_IN6:
		log(LOG_NOTICE, "prefix ioctls are now invalidated. please use ifconfig.\n");
		return EOPNOTSUPP;

	case SIOCALIFADDR:
	case SIOCDLIFADDR:
		if (!privileged)
			return EPERM;
		[[fallthrough]];
	case SIOCGLIFADDR:
		return in6_lifaddr_ioctl(so, cmd, data, ifp, p);
	}

	struct sockaddr_in6 *sa6 = nullptr;
	switch (cmd) {
	case SIOCAIFADDR_IN6:
	case IFIOC_SET_TUNNEL6:
		sa6 = &static_cast<struct in6_aliasreq *>(data)->ifra_addr;
		break;
	case SIOCSIFADDR_IN6:
	case SIOCSIFDSTADDR_IN6:
	case SIOCSIFNETMASK_IN6:
	case SIOCDIFADDR_IN6:
	case SIOCGIFADDR_IN6:
	case SIOCGIFDSTADDR_IN6:
	case SIOCGIFNETMASK_IN6:
	case SIOCGIFPSRCADDR_IN6:
	case SIOCGIFPDSTADDR_IN6:
	case SIOCGIFAFLAG_IN6:
	case SIOCGIFALIFETIME_IN6:
	case SIOCSIFALIFETIME_IN6:
	case SIOCGIFSTAT_IN6:
	case SIOCGIFSTAT_ICMP6:
		sa6 = &ifr->ifr_ifru.ifru_addr;
		break;
	}
	struct in6_ifaddr *ia = nullptr;
	if (sa6 != nullptr && sa6->sin6_family == AF_INET6) {
		if (in6_is_addr_linklocal(&sa6->sin6_addr)) {
			if (sa6->sin6_addr.s6_addr16[1] == 0)
				sa6->sin6_addr.s6_addr16[1] = htons(ifp->if_table_index);
			else if (ntohs(sa6->sin6_addr.s6_addr16[1]) != ifp->if_table_index)
				return EINVAL;
			if (sa6->sin6_scope_id != 0) {
				if (sa6->sin6_scope_id != ifp->if_table_index)
					return EINVAL;
				sa6->sin6_scope_id = 0;
			}
		}
		ia = in6ifa_ifpwithaddr(ifp, &sa6->sin6_addr);
	}

	switch (cmd) {
	case SIOCSIFADDR_IN6:
	case SIOCSIFDSTADDR_IN6:
	case SIOCSIFNETMASK_IN6:
		return EINVAL;
	case SIOCDIFADDR_IN6:
		if (ia == nullptr)
			return EADDRNOTAVAIL;
		[[fallthrough]];
	case SIOCAIFADDR_IN6: {
		const struct sockaddr_in6 *a = &static_cast<struct in6_aliasreq *>(data)->ifra_addr;
		if (a->sin6_len != sizeof(struct sockaddr_in6) || a->sin6_family != AF_INET6)
			return EAFNOSUPPORT;
		if (!privileged)
			return EPERM;
		break;
	}
	case SIOCGIFADDR_IN6:
	case SIOCGIFDSTADDR_IN6:
	case SIOCGIFNETMASK_IN6:
	case SIOCGIFAFLAG_IN6:
	case SIOCGIFALIFETIME_IN6:
		if (ia == nullptr)
			return EADDRNOTAVAIL;
		break;
	case SIOCSIFALIFETIME_IN6: {
		if (!privileged)
			return EPERM;
		if (ia == nullptr)
			return EADDRNOTAVAIL;
		const struct in6_lifetime *lt = &ifr->ifr_ifru.ifru_lifetime;
		if (wraps(now_secs(), lt->lt_valid_secs) || wraps(now_secs(), lt->lt_pref_secs))
			return EINVAL;
		break;
	}
	}

	switch (cmd) {
	case SIOCGIFADDR_IN6:
		ifr->ifr_ifru.ifru_addr = ia->ia_address;
		return 0;
	case SIOCGIFDSTADDR_IN6:
		if (!(ifp->if_status_flags & IFFL_POINTTOPOINT))
			return EINVAL;
		ifr->ifr_ifru.ifru_dstaddr = ia->ia_destination;
		return 0;
	case SIOCGIFNETMASK_IN6:
		ifr->ifr_ifru.ifru_addr = ia->ia_mask;
		return 0;
	case SIOCGIFAFLAG_IN6:
		ifr->ifr_ifru.ifru_flags6 = ia->ia_aflags;
		return 0;
	case SIOCGIFSTAT_IN6:
	case SIOCGIFSTAT_ICMP6: {
		memset(&ifr->ifr_ifru, 0, sizeof(ifr->ifr_ifru));
		auto *ext = static_cast<struct in6_ifdata *>(ifp->if_domain_data[AF_INET6]);
		if (ext == nullptr)
			return 0;
		if (cmd == SIOCGIFSTAT_IN6 && ext->ifd_stats != nullptr)
			ifr->ifr_ifru.ifru_stat = *ext->ifd_stats;
		else if (cmd == SIOCGIFSTAT_ICMP6 && ext->ifd_icmp6_stats != nullptr)
			ifr->ifr_ifru.ifru_icmp6stat = *ext->ifd_icmp6_stats;
		return 0;
	}
	case SIOCGIFALIFETIME_IN6: {
		struct in6_lifetime *lt = &ifr->ifr_ifru.ifru_lifetime;
		*lt = ia->ia_lifetime;
		if (ia->ia_lifetime.lt_valid_secs != ND6_INFINITE_LIFETIME)
			lt->lt_expire = reported_time(ia->ia_updated, ia->ia_lifetime.lt_valid_secs);
		if (ia->ia_lifetime.lt_pref_secs != ND6_INFINITE_LIFETIME)
			lt->lt_preferred = reported_time(ia->ia_updated,
			    ia->ia_lifetime.lt_pref_secs);
		return 0;
	}
	case SIOCSIFALIFETIME_IN6: {
		const struct in6_lifetime lt = ifr->ifr_ifru.ifru_lifetime;
		ia->ia_lifetime = lt;
		ia->ia_lifetime.lt_expire = lt.lt_valid_secs == ND6_INFINITE_LIFETIME ? 0 :
		    now_secs() + lt.lt_valid_secs;
		ia->ia_lifetime.lt_preferred = lt.lt_pref_secs == ND6_INFINITE_LIFETIME ? 0 :
		    now_secs() + lt.lt_pref_secs;
		return 0;
	}
	case SIOCAIFADDR_IN6:
		return add_address(cmd, static_cast<struct in6_aliasreq *>(data), ifp, ia);
	case SIOCDIFADDR_IN6:
		return delete_address(cmd, ifp, ia);
	}
	if (ifp->if_op_ioctl == nullptr)
		return EOPNOTSUPP;
	return (*ifp->if_op_ioctl)(ifp, cmd, data);
}

int
in6_lifaddr_ioctl(struct socket *so, u_long cmd, void *data, struct ifnet *ifp,
    struct proc *p)
{
	if (data == nullptr || ifp == nullptr)
		panic("invalid argument to in6_lifaddr_ioctl");
	auto *iflr = static_cast<struct if_laddrreq *>(data);
	auto *addr = reinterpret_cast<struct sockaddr_in6 *>(iflr->addr.bytes);
	auto *dst = reinterpret_cast<struct sockaddr_in6 *>(iflr->dstaddr.bytes);
	const bool prefix = (iflr->flags & IFLR_PREFIX) != 0;

	switch (cmd) {
	case SIOCGLIFADDR:
		if (!prefix)
			break;
		[[fallthrough]];
	case SIOCALIFADDR:
	case SIOCDLIFADDR:
		if (addr->sin6_family != AF_INET6 || addr->sin6_len != sizeof(struct sockaddr_in6))
			return EINVAL;
		if ((dst->sin6_family != 0 && dst->sin6_family != AF_INET6) ||
		    (dst->sin6_len != 0 && dst->sin6_len != sizeof(struct sockaddr_in6)))
			return EINVAL;
		break;
	default:
		return EOPNOTSUPP;
	}
	if (iflr->prefixlen > 128)
		return EINVAL;

	if (cmd == SIOCALIFADDR) {
		struct in6_ifaddr *lla = nullptr;
		if (prefix) {
			lla = in6ifa_ifpforlinklocal(ifp, 0);
			if (lla == nullptr)
				return EADDRNOTAVAIL;
			if (iflr->prefixlen > 64)
				return EINVAL;
			if (addr->sin6_addr.s6_addr32[2] != 0 || addr->sin6_addr.s6_addr32[3] != 0)
				return EINVAL;
		}
		struct in6_aliasreq ifra;
		memset(&ifra, 0, sizeof(ifra));
		memcpy(ifra.ifra_name, iflr->iflr_name, IFNAMSIZ);
		ifra.ifra_addr = *addr;
		if (lla != nullptr) {
			ifra.ifra_addr.sin6_addr.s6_addr32[2] = lla->ia_address.sin6_addr.s6_addr32[2];
			ifra.ifra_addr.sin6_addr.s6_addr32[3] = lla->ia_address.sin6_addr.s6_addr32[3];
		}
		if (dst->sin6_family == AF_INET6) {
			ifra.ifra_dstaddr = *dst;
			if (lla != nullptr) {
				ifra.ifra_dstaddr.sin6_addr.s6_addr32[2] =
				    lla->ia_address.sin6_addr.s6_addr32[2];
				ifra.ifra_dstaddr.sin6_addr.s6_addr32[3] =
				    lla->ia_address.sin6_addr.s6_addr32[3];
			}
		}
		ifra.ifra_prefixmask.sin6_len = sizeof(struct sockaddr_in6);
		ifra.ifra_prefixmask.sin6_family = AF_INET6;
		in6_prefixlen2mask(&ifra.ifra_prefixmask.sin6_addr, (int)iflr->prefixlen);
		ifra.ifra_flags = (int)(iflr->flags & ~IFLR_PREFIX);
		// The request carries no lifetimes; a zero valid lifetime would make nothing.
		ifra.ifra_lifetime.lt_valid_secs = ND6_INFINITE_LIFETIME;
		ifra.ifra_lifetime.lt_pref_secs = ND6_INFINITE_LIFETIME;
		return in6_control(so, SIOCAIFADDR_IN6, &ifra, ifp, p);
	}

	struct in6_addr mask = {}, match = {};
	bool compare = true;
	if (prefix) {
		in6_prefixlen2mask(&mask, (int)iflr->prefixlen);
		match = addr->sin6_addr;
		for (int i = 0; i < 4; i++)
			if (match.s6_addr32[i] & ~mask.s6_addr32[i])
				return EINVAL;
	} else if (cmd == SIOCGLIFADDR) {
		compare = false;	/* the first address */
	} else {
		in6_prefixlen2mask(&mask, 128);
		match = addr->sin6_addr;
	}

	struct in6_ifaddr *ia = nullptr;
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link)) {
		if (ifa->ifa_addr->sa_family != AF_INET6)
			continue;
		if (!compare) {
			ia = ifatoia6(ifa);
			break;
		}
		// The caller names link-local addresses without the kernel's embedded index.
		struct in6_addr cand = ifatoia6(ifa)->ia_address.sin6_addr;
		in6_clearscope(&cand);
		bool equal = true;
		for (int i = 0; i < 4; i++)
			equal = equal && (cand.s6_addr32[i] & mask.s6_addr32[i]) == match.s6_addr32[i];
		if (equal) {
			ia = ifatoia6(ifa);
			break;
		}
	}
	if (ia == nullptr)
		return EADDRNOTAVAIL;

	if (cmd == SIOCGLIFADDR) {
		memcpy(iflr->addr.bytes, &ia->ia_address, ia->ia_address.sin6_len);
		memset(iflr->dstaddr.bytes, 0, sizeof(iflr->dstaddr.bytes));
		if (ifp->if_status_flags & IFFL_POINTTOPOINT)
			memcpy(iflr->dstaddr.bytes, &ia->ia_destination,
			    ia->ia_destination.sin6_len);
		iflr->prefixlen = (uint32_t)in6_mask2len(&ia->ia_mask.sin6_addr, nullptr);
		iflr->flags = (uint32_t)ia->ia_aflags;
		return 0;
	}
	struct in6_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	memcpy(ifra.ifra_name, iflr->iflr_name, IFNAMSIZ);
	ifra.ifra_addr = ia->ia_address;
	if (ifp->if_status_flags & IFFL_POINTTOPOINT)
		ifra.ifra_dstaddr = ia->ia_destination;
	ifra.ifra_prefixmask = ia->ia_mask;
	ifra.ifra_flags = ia->ia_aflags;
	return in6_control(so, SIOCDIFADDR_IN6, &ifra, ifp, p);
}

KERNEL_END
