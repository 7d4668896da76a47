// Router and prefix discovery: router solicitations and advertisements, the default
// routers and the one default route, the prefixes with their interface routes and
// attachment, and the addresses formed from autonomous prefixes.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

KERNEL_BEGIN

TailQHead<struct nd_defrouter> nd_defrouter;
ListHead<struct nd_prefix> nd_prefix;
int nd6_defifindex;

namespace {

constexpr int ND_RS_LEN = 8;
constexpr int ND_RA_LEN = 16;

uint32_t
now_sec()
{
	return (uint32_t)time.tv_sec;
}

uint32_t
get_be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

struct sockaddr *
sa(void *p)
{
	return static_cast<struct sockaddr *>(p);
}

/* A 28-byte socket address of the family holding a (an address or a mask). */
struct sockaddr_in6
sin6_of(const struct in6_addr *a)
{
	struct sockaddr_in6 s;
	sin6_set(&s, a);
	return s;
}

void
nd6_route_report(int cmd, struct rtentry *rt)
{
	struct route_request_info info;
	memset(&info, 0, sizeof(info));
	info.rri_info[RTADDR_DST] = rt_key(rt);
	info.rri_info[RTADDR_GATEWAY] = rt->rt_gateway;
	info.rri_info[RTADDR_NETMASK] = rt_mask(rt);
	info.rri_addrs = (1 << RTADDR_DST) | (1 << RTADDR_GATEWAY);
	if (rt_mask(rt) != nullptr)
		info.rri_addrs |= 1 << RTADDR_NETMASK;
	if (rt->rt_ifp != nullptr) {
		if (struct ifaddr *first = tailq_first(&rt->rt_ifp->if_addr_list)) {
			info.rri_info[RTADDR_IFP] = first->ifa_addr;
			info.rri_addrs |= 1 << RTADDR_IFP;
		}
		if (rt->rt_ifa != nullptr) {
			info.rri_info[RTADDR_IFA] = rt->rt_ifa->ifa_addr;
			info.rri_addrs |= 1 << RTADDR_IFA;
		}
	}
	rt_missmsg(cmd, &info, (int)rt->rt_flags, 0);
}

bool
neighbour_resolved(const struct in6_addr *addr, struct ifnet *ifp)
{
	struct rtentry *rt = nd6_lookup(addr, 0, ifp);
	if (rt == nullptr)
		return false;
	const auto *ln = static_cast<const struct llinfo_nd6 *>(rt->rt_llinfo);
	return ln != nullptr && ln->ln_nstate > ND6_LLINFO_INCOMPLETE;
}

struct nd_prefix_router *
pfxrtr_lookup(struct nd_prefix *pr, struct nd_defrouter *dr)
{
	for (struct nd_prefix_router *npr = list_first(&pr->pr_routers); npr != nullptr;
	    npr = list_next(npr, &nd_prefix_router::npr_link))
		if (npr->npr_router == dr)
			return npr;
	return nullptr;
}

void
nd6_prefix_router_add(struct nd_prefix *pr, struct nd_defrouter *dr)
{
	auto *npr = static_cast<struct nd_prefix_router *>(malloc(sizeof(struct nd_prefix_router),
	    M_IP6NDP, M_NOSLEEP | M_MAYFAIL | M_ZEROED));
	if (npr == nullptr)
		return;
	npr->npr_router = dr;
	list_insert_head(&pr->pr_routers, npr, &nd_prefix_router::npr_link);
	pfxlist_onlink_check();
}

void
free_routers(struct nd_prefix *pr)
{
	while (struct nd_prefix_router *npr = list_first(&pr->pr_routers)) {
		list_remove(npr, &nd_prefix_router::npr_link);
		free(npr, M_IP6NDP);
	}
}

struct nd_defrouter *
nd6_prefix_reachable_router(struct nd_prefix *pr)
{
	for (struct nd_prefix_router *npr = list_first(&pr->pr_routers); npr != nullptr;
	    npr = list_next(npr, &nd_prefix_router::npr_link))
		if (neighbour_resolved(&npr->npr_router->dr_addr, npr->npr_router->dr_ifp))
			return npr->npr_router;
	return nullptr;
}

struct ifaddr *
first_inet6(struct ifnet *ifp)
{
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link))
		if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET6)
			return ifa;
	return nullptr;
}

int
rt6_deleteroute(struct radix_node *rn, void *arg)
{
	auto *rt = reinterpret_cast<struct rtentry *>(rn);
	const auto *gate = static_cast<const struct in6_addr *>(arg);
	if (rt->rt_gateway == nullptr || rt->rt_gateway->sa_family != AF_INET6)
		return 0;
	if (!in6_are_addr_equal(gate,
	    &reinterpret_cast<struct sockaddr_in6 *>(rt->rt_gateway)->sin6_addr))
		return 0;
	if ((rt->rt_flags & ROUTE_STATIC) || (rt->rt_flags & ROUTE_HOST) == 0)
		return 0;
	return rtrequest(RTM_REQ_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt),
	    (int)rt->rt_flags, nullptr);
}

} // namespace

// ---- Solicitations and advertisements ----

void
nd6_rs_input(struct mbuf *m, int off, int icmp6len)
{
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	const auto *ip6 = reinterpret_cast<const struct ip6_hdr *>(m->m_data);
	struct in6_addr saddr6 = ip6->ip6_src;
	const struct in6_addr daddr6 = ip6->ip6_dst;
	const int hlim = ip6->ip6_hlim;
	const uint8_t *lladdr = nullptr;
	int lladdrlen = 0;
	struct nd_option_set ndopts;
	int noff;
	struct mbuf *n;
	uint8_t *p;

	/* Only routers listen. */
	if (ip6_accept_rtadv || !ip6_forwarding)
		goto freeit;
	if (hlim != 255) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_rs_input: invalid hlim (%d) from %s to %s on %s\n", hlim,
			    ip6_sprintf(&saddr6), ip6_sprintf(&daddr6), ifp->if_fullname);
		goto bad;
	}
	if (in6_is_addr_unspecified(&saddr6))
		goto freeit;
	if (icmp6len < ND_RS_LEN) {
		icmp6stat.too_short++;
		goto freeit;
	}
	n = m_pulldown(m, off, icmp6len, &noff);
	if (n == nullptr) {
		icmp6stat.too_short++;
		return;
	}
	if (n->m_len < noff + icmp6len)
		panic("m_pulldown malfunction");
	p = reinterpret_cast<uint8_t *>(n->m_data) + noff;
	nd6_option_init(p + ND_RS_LEN, icmp6len - ND_RS_LEN, &ndopts);
	if (nd6_options(&ndopts) < 0) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_rs_input: invalid ND option, ignored\n");
		goto freeit;
	}
	if (ndopts.nd_opts_src_lladdr != nullptr) {
		lladdr = ndopts.nd_opts_src_lladdr + 2;
		lladdrlen = ndopts.nd_opts_src_lladdr[1] << 3;
	}
	if (lladdr != nullptr && nd6_lladdr_optlen(ifp->if_stats.ifs_addrlen) != lladdrlen) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_rs_input: lladdrlen mismatch for %s (if %d, RS packet %d)\n",
			    ip6_sprintf(&saddr6), ifp->if_stats.ifs_addrlen, lladdrlen - 2);
		goto bad;
	}
	(void)nd6_cache_lladdr(ifp, &saddr6, lladdr, lladdrlen, ND_ROUTER_SOLICIT, 0);
freeit:
	m_freem(m);
	return;
bad:
	icmp6stat.bad_router_solicit++;
	m_freem(m);
}

void
nd6_ra_input(struct mbuf *m, int off, int icmp6len)
{
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	struct nd_ifparams *ndi = nd6_ifparams(ifp);
	const auto *ip6 = reinterpret_cast<const struct ip6_hdr *>(m->m_data);
	struct in6_addr saddr6 = ip6->ip6_src;
	const struct in6_addr daddr6 = ip6->ip6_dst;
	const int hlim = ip6->ip6_hlim;
	const uint8_t *lladdr = nullptr;
	int lladdrlen = 0;
	struct nd_option_set ndopts;
	struct nd_defrouter dr0, *dr;
	int noff;
	struct mbuf *n;
	uint8_t *p;
	uint32_t advreachable, advretrans;

	if (!ip6_accept_rtadv || ndi == nullptr || (ndi->ndp_flags & ND6_IFF_ACCEPT_RTADV) == 0)
		goto freeit;
	if (hlim != 255) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_ra_input: invalid hlim (%d) from %s to %s on %s\n", hlim,
			    ip6_sprintf(&saddr6), ip6_sprintf(&daddr6), ifp->if_fullname);
		goto bad;
	}
	if (!in6_is_addr_linklocal(&saddr6)) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_ra_input: src %s is not link-local\n", ip6_sprintf(&saddr6));
		goto bad;
	}
	if (icmp6len < ND_RA_LEN) {
		icmp6stat.too_short++;
		goto freeit;
	}
	n = m_pulldown(m, off, icmp6len, &noff);
	if (n == nullptr) {
		icmp6stat.too_short++;
		return;
	}
	if (n->m_len < noff + icmp6len)
		panic("m_pulldown malfunction");
	p = reinterpret_cast<uint8_t *>(n->m_data) + noff;
	nd6_option_init(p + ND_RA_LEN, icmp6len - ND_RA_LEN, &ndopts);
	if (nd6_options(&ndopts) < 0) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_ra_input: invalid ND option, ignored\n");
		goto freeit;
	}

	/* 2. The router and the link's parameters. */
	memset(&dr0, 0, sizeof(dr0));
	dr0.dr_addr = saddr6;
	dr0.dr_raflags = p[5];
	dr0.dr_lifetime = (uint16_t)(p[6] << 8 | p[7]);
	dr0.dr_expire = now_sec() + dr0.dr_lifetime;
	dr0.dr_ifp = ifp;
	advreachable = get_be32(p + 8);
	if (advreachable != 0 && advreachable <= ND6_MAX_REACHABLE_TIME &&
	    ndi->ndp_basereachable != advreachable) {
		ndi->ndp_basereachable = advreachable;
		ndi->ndp_reachable = nd6_compute_rtime(advreachable);
		ndi->ndp_recalc = nd6_recalc_reachtm_interval;
	}
	advretrans = get_be32(p + 12);
	if (advretrans != 0)
		ndi->ndp_retrans = advretrans;
	if (p[4] != 0)
		ndi->ndp_curhlim = p[4];
	dr = nd6_router_update(&dr0);

	/* 3. Prefixes, each checked on its own. */
	if (ndopts.nd_opts_pi != nullptr) {
		for (uint8_t *pt = ndopts.nd_opts_pi; pt <= ndopts.nd_opts_pi_end;
		    pt += pt[1] << 3) {
			if (pt[0] != ND_OPT_PREFIX_INFORMATION)
				continue;
			if (pt[1] != 4) {
				if (nd6_debug)
					log(LOG_INFO, "nd6_ra_input: invalid option len %d for prefix "
					    "information option, ignored\n", pt[1]);
				continue;
			}
			const int plen = pt[2];
			if (plen > 128) {
				if (nd6_debug)
					log(LOG_INFO, "nd6_ra_input: invalid prefix len %d for prefix "
					    "information option, ignored\n", plen);
				continue;
			}
			struct in6_addr prefix;
			memcpy(&prefix, pt + 16, sizeof(prefix));
			if (in6_is_addr_multicast(&prefix) || in6_is_addr_linklocal(&prefix)) {
				if (nd6_debug)
					log(LOG_INFO, "nd6_ra_input: invalid prefix %s, ignored\n",
					    ip6_sprintf(&prefix));
				continue;
			}
			if (prefix.s6_addr[0] >= 0x20 && prefix.s6_addr[0] <= 0x3f && plen != 64) {
				if (nd6_debug)
					log(LOG_INFO, "nd6_ra_input: invalid prefixlen %d for rfc2374 "
					    "prefix %s, ignored\n", plen, ip6_sprintf(&prefix));
				continue;
			}
			struct nd_prefix pr;
			memset(&pr, 0, sizeof(pr));
			sin6_set(&pr.pr_prefix, &prefix);
			pr.pr_ifp = ifp;
			if (pt[3] & 0x80)
				pr.pr_raflags |= PR_RAF_ONLINK;
			if (pt[3] & 0x40)
				pr.pr_raflags |= PR_RAF_AUTO;
			pr.pr_plen = (uint8_t)plen;
			pr.pr_vltime = get_be32(pt + 4);
			pr.pr_pltime = get_be32(pt + 8);
			pr.pr_lastupdate = now_sec();
			if (in6_init_prefix_ltimes(&pr) != 0)
				continue;
			(void)prelist_update(&pr, dr, m);
		}
	}

	/* 4. The link MTU. */
	if (uint8_t *mo = ndopts.nd_opts_mtu; mo != nullptr && mo[1] == 1) {
		const uint32_t mtu = get_be32(mo + 4);
		const uint32_t ifmtu = (uint32_t)ifp->if_stats.ifs_mtu;
		if (mtu < IPV6_MMTU) {
			if (nd6_debug)
				log(LOG_INFO, "nd6_ra_input: bogus mtu option mtu=%lu sent from %s, "
				    "ignoring\n", (unsigned long)mtu, ip6_sprintf(&saddr6));
		} else {
			const uint32_t maxmtu = (ndi->ndp_maxmtu != 0 && ndi->ndp_maxmtu < ifmtu) ?
			    ndi->ndp_maxmtu : ifmtu;
			if (mtu <= maxmtu) {
				const bool change = ndi->ndp_linkmtu != mtu;
				ndi->ndp_linkmtu = mtu;
				if (change)
					in6_setmaxmtu();
			} else if (nd6_debug) {
				log(LOG_INFO, "nd6_ra_input: bogus mtu mtu=%lu sent from %s; exceeds "
				    "maxmtu %lu, ignoring\n", (unsigned long)mtu, ip6_sprintf(&saddr6),
				    (unsigned long)maxmtu);
			}
		}
	}

	/* 5. The router's link address. */
	if (ndopts.nd_opts_src_lladdr != nullptr) {
		lladdr = ndopts.nd_opts_src_lladdr + 2;
		lladdrlen = ndopts.nd_opts_src_lladdr[1] << 3;
	}
	if (lladdr != nullptr && nd6_lladdr_optlen(ifp->if_stats.ifs_addrlen) != lladdrlen) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_ra_input: lladdrlen mismatch for %s (if %d, RA packet %d)\n",
			    ip6_sprintf(&saddr6), ifp->if_stats.ifs_addrlen, lladdrlen - 2);
		goto bad;
	}
	(void)nd6_cache_lladdr(ifp, &saddr6, lladdr, lladdrlen, ND_ROUTER_ADVERT, 0);
	pfxlist_onlink_check();
freeit:
	m_freem(m);
	return;
bad:
	icmp6stat.bad_router_advert++;
	m_freem(m);
}

// ---- Default routers ----

struct nd_defrouter *
defrouter_lookup(const struct in6_addr *addr, struct ifnet *ifp)
{
	for (struct nd_defrouter *dr = tailq_first(&nd_defrouter); dr != nullptr;
	    dr = tailq_next(dr, &nd_defrouter::dr_link))
		if (dr->dr_ifp == ifp && in6_are_addr_equal(addr, &dr->dr_addr))
			return dr;
	return nullptr;
}

int
nd6_router_pref(const struct nd_defrouter *)
{
	return 0;
}

void
defrouter_addreq(struct nd_defrouter *dr)
{
	const struct in6_addr any{};
	struct sockaddr_in6 def = sin6_of(&any), mask = sin6_of(&any), gate = sin6_of(&dr->dr_addr);
	SplGuard s(splsoftnet());
	struct rtentry *newrt = nullptr;
	const int error = rtrequest(RTM_REQ_ADD, sa(&def), sa(&gate), sa(&mask), ROUTE_GATEWAY,
	    &newrt);
	if (newrt != nullptr) {
		nd6_route_report(RTMSG_ADD, newrt);
		newrt->rt_refcnt--;
	}
	if (error == 0)
		dr->dr_installed = 1;
}

void
defrouter_delreq(struct nd_defrouter *dr)
{
	if (dr == nullptr)
		panic("dr == NULL in defrouter_delreq");
	const struct in6_addr any{};
	struct sockaddr_in6 def = sin6_of(&any), mask = sin6_of(&any), gate = sin6_of(&dr->dr_addr);
	SplGuard s(splsoftnet());
	struct rtentry *oldrt = nullptr;
	(void)rtrequest(RTM_REQ_DELETE, sa(&def), sa(&gate), sa(&mask), ROUTE_GATEWAY, &oldrt);
	if (oldrt != nullptr) {
		nd6_route_report(RTMSG_DELETE, oldrt);
		if (oldrt->rt_refcnt <= 0) {
			oldrt->rt_refcnt++;
			rtfree(oldrt);
		}
	}
	dr->dr_installed = 0;
}

void
defrouter_reset(void)
{
	for (struct nd_defrouter *dr = tailq_first(&nd_defrouter); dr != nullptr;
	    dr = tailq_next(dr, &nd_defrouter::dr_link))
		defrouter_delreq(dr);
}

void
defrtrlist_del(struct nd_defrouter *dr)
{
	SplGuard s(splsoftnet());
	if (!ip6_forwarding && ip6_accept_rtadv) {
		struct in6_addr gw = dr->dr_addr;
		rt6_flush(&gw, dr->dr_ifp);
	}
	const bool installed = dr->dr_installed != 0;
	if (installed)
		defrouter_delreq(dr);
	tailq_remove(&nd_defrouter, dr, &nd_defrouter::dr_link);
	for (struct nd_prefix *pr = list_first(&nd_prefix); pr != nullptr;
	    pr = list_next(pr, &nd_prefix::pr_link))
		if (struct nd_prefix_router *npr = pfxrtr_lookup(pr, dr)) {
			list_remove(npr, &nd_prefix_router::npr_link);
			free(npr, M_IP6NDP);
		}
	pfxlist_onlink_check();
	if (installed)
		defrouter_select();
	free(dr, M_IP6NDP);
}

void
defrouter_select(void)
{
	SplGuard s(splsoftnet());
	if (ip6_forwarding || !ip6_accept_rtadv) {
		if (nd6_debug)
			log(LOG_WARNING, "defrouter_select: called unexpectedly (forwarding=%d, "
			    "accept_rtadv=%d)\n", ip6_forwarding, ip6_accept_rtadv);
		return;
	}
	if (tailq_empty(&nd_defrouter))
		return;
	struct nd_defrouter *selected = nullptr, *installed = nullptr;
	for (struct nd_defrouter *dr = tailq_first(&nd_defrouter); dr != nullptr;
	    dr = tailq_next(dr, &nd_defrouter::dr_link)) {
		if (selected == nullptr && neighbour_resolved(&dr->dr_addr, dr->dr_ifp))
			selected = dr;
		if (dr->dr_installed) {
			if (installed == nullptr)
				installed = dr;
			else
				log(LOG_ERR, "defrouter_select: more than one router is installed\n");
		}
	}
	if (selected == nullptr) {
		/* None known reachable: move round the list. */
		struct nd_defrouter *next =
		    installed != nullptr ? tailq_next(installed, &nd_defrouter::dr_link) : nullptr;
		selected = next != nullptr ? next : tailq_first(&nd_defrouter);
	} else if (installed != nullptr && neighbour_resolved(&installed->dr_addr, installed->dr_ifp) &&
	    nd6_router_pref(selected) <= nd6_router_pref(installed)) {
		selected = installed;
	}
	if (selected != installed) {
		if (installed != nullptr)
			defrouter_delreq(installed);
		defrouter_addreq(selected);
	}
}

struct nd_defrouter *
nd6_router_update(struct nd_defrouter *newdr)
{
	SplGuard s(splsoftnet());
	struct nd_defrouter *dr = defrouter_lookup(&newdr->dr_addr, newdr->dr_ifp);
	if (dr != nullptr) {
		if (newdr->dr_lifetime == 0) {
			defrtrlist_del(dr);
			return nullptr;
		}
		dr->dr_raflags = newdr->dr_raflags;
		dr->dr_lifetime = newdr->dr_lifetime;
		dr->dr_expire = newdr->dr_expire;
		return dr;
	}
	if (newdr->dr_lifetime == 0)
		return nullptr;
	auto *n = static_cast<struct nd_defrouter *>(malloc(sizeof(struct nd_defrouter), M_IP6NDP,
	    M_NOSLEEP | M_MAYFAIL | M_ZEROED));
	if (n == nullptr)
		return nullptr;
	n->dr_addr = newdr->dr_addr;
	n->dr_raflags = newdr->dr_raflags;
	n->dr_lifetime = newdr->dr_lifetime;
	n->dr_expire = newdr->dr_expire;
	n->dr_ifp = newdr->dr_ifp;
	struct nd_defrouter *d = tailq_first(&nd_defrouter);
	for (; d != nullptr; d = tailq_next(d, &nd_defrouter::dr_link))
		if (nd6_router_pref(n) > nd6_router_pref(d))
			break;
	if (d != nullptr)
		tailq_insert_before(d, n, &nd_defrouter::dr_link);
	else
		tailq_insert_tail(&nd_defrouter, n, &nd_defrouter::dr_link);
	defrouter_select();
	return n;
}

// ---- Prefixes ----

struct nd_prefix *
nd6_prefix_lookup(struct nd_prefix *key)
{
	for (struct nd_prefix *pr = list_first(&nd_prefix); pr != nullptr;
	    pr = list_next(pr, &nd_prefix::pr_link))
		if (pr->pr_ifp == key->pr_ifp && pr->pr_plen == key->pr_plen &&
		    in6_are_prefix_equal(&pr->pr_prefix.sin6_addr, &key->pr_prefix.sin6_addr,
		    pr->pr_plen))
			return pr;
	return nullptr;
}

int
nd6_prelist_add(struct nd_prefix *pr, struct nd_defrouter *dr, struct nd_prefix **newp)
{
	auto *n = static_cast<struct nd_prefix *>(malloc(sizeof(struct nd_prefix), M_IP6NDP,
	    M_NOSLEEP | M_MAYFAIL | M_ZEROED));
	if (n == nullptr)
		return ENOMEM;
	*n = *pr;
	list_init(&n->pr_routers);
	in6_prefixlen2mask(&n->pr_mask, n->pr_plen);
	for (int i = 0; i < 4; i++)
		n->pr_prefix.sin6_addr.s6_addr32[i] &= n->pr_mask.s6_addr32[i];
	{
		SplGuard s(splsoftnet());
		list_insert_head(&nd_prefix, n, &nd_prefix::pr_link);
	}
	if (n->pr_raflags & PR_RAF_ONLINK) {
		const int e = nd6_prefix_onlink(n);
		if (e != 0 && nd6_debug)
			log(LOG_ERR, "nd6_prelist_add: failed to make the prefix %s/%d on-link on %s "
			    "(errno=%d)\n", ip6_sprintf(&n->pr_prefix.sin6_addr), n->pr_plen,
			    n->pr_ifp->if_fullname, e);
	}
	if (dr != nullptr)
		nd6_prefix_router_add(n, dr);
	if (newp != nullptr)
		*newp = n;
	return 0;
}

void
prelist_remove(struct nd_prefix *pr)
{
	pr->pr_vltime = 0;
	pr->pr_pltime = 0;
	if (pr->pr_state & PR_STATE_ONLINK) {
		const int e = nd6_prefix_offlink(pr);
		if (e != 0 && nd6_debug)
			log(LOG_ERR, "prelist_remove: failed to make %s/%d offlink on %s, errno=%d\n",
			    ip6_sprintf(&pr->pr_prefix.sin6_addr), pr->pr_plen,
			    pr->pr_ifp->if_fullname, e);
	}
	if (pr->pr_refs > 0)
		return;	/* addresses still name it; it expires again at every timer run */
	SplGuard s(splsoftnet());
	list_remove(pr, &nd_prefix::pr_link);
	free_routers(pr);
	free(pr, M_IP6NDP);
	pfxlist_onlink_check();
}

int
prelist_update(struct nd_prefix *newpr, struct nd_defrouter *dr, struct mbuf *m)
{
	const bool auth = m != nullptr &&
	    (m->m_flags & (MB_AUTHIPHDR | MB_AUTHIPDGM)) == (MB_AUTHIPHDR | MB_AUTHIPDGM);
	int error = 0;
	SplGuard s(splsoftnet());
	struct ifnet *ifp = newpr->pr_ifp;
	struct nd_prefix *pr = nd6_prefix_lookup(newpr);
	struct in6_ifaddr *ia6_match = nullptr;
	const uint32_t now = now_sec();

	if (pr != nullptr) {
		/* 1. Flags are only ever set; lifetimes follow an on-link advertisement. */
		if (newpr->pr_raflags & PR_RAF_ONLINK)
			pr->pr_raflags |= PR_RAF_ONLINK;
		if (newpr->pr_raflags & PR_RAF_AUTO)
			pr->pr_raflags |= PR_RAF_AUTO;
		if (newpr->pr_raflags & PR_RAF_ONLINK) {
			pr->pr_vltime = newpr->pr_vltime;
			pr->pr_pltime = newpr->pr_pltime;
			pr->pr_preferred = newpr->pr_preferred;
			pr->pr_expire = newpr->pr_expire;
			pr->pr_lastupdate = newpr->pr_lastupdate;
		}
		if ((newpr->pr_raflags & PR_RAF_ONLINK) && (pr->pr_state & PR_STATE_ONLINK) == 0) {
			const int e = nd6_prefix_onlink(pr);
			if (e != 0 && nd6_debug)
				log(LOG_ERR, "prelist_update: failed to make the prefix %s/%d on-link "
				    "on %s (errno=%d)\n", ip6_sprintf(&pr->pr_prefix.sin6_addr),
				    pr->pr_plen, pr->pr_ifp->if_fullname, e);
		}
		if (dr != nullptr && pfxrtr_lookup(pr, dr) == nullptr)
			nd6_prefix_router_add(pr, dr);
	} else {
		/* 2. */
		if (newpr->pr_vltime == 0)
			return 0;
		if ((newpr->pr_raflags & (PR_RAF_ONLINK | PR_RAF_AUTO)) == 0)
			return 0;
		struct nd_prefix *n = nullptr;
		error = nd6_prelist_add(newpr, dr, &n);
		if (error != 0 || n == nullptr) {
			if (nd6_debug)
				log(LOG_NOTICE, "prelist_update: nd6_prelist_add failed for %s/%d on %s "
				    "errno=%d, returnpr=%p\n", ip6_sprintf(&newpr->pr_prefix.sin6_addr),
				    newpr->pr_plen, newpr->pr_ifp->if_fullname, error,
				    static_cast<void *>(n));
			return error;
		}
		pr = n;
		if ((n->pr_raflags & PR_RAF_ONLINK) == 0) {
			/* Expires at once, but addresses may name it. */
			n->pr_vltime = n->pr_pltime = 0;
			(void)in6_init_prefix_ltimes(n);
		}
	}

	/* 3. Addresses of the prefix: renew the lifetimes of those made from it. */
	if ((newpr->pr_raflags & PR_RAF_AUTO) == 0)
		return error;
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link)) {
		if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET6)
			continue;
		struct in6_ifaddr *ia = ifatoia6(ifa);
		if (ia->ia_aflags & IN6_IFF_ANYCAST)
			continue;
		const int plen = in6_mask2len(&ia->ia_mask.sin6_addr, nullptr);
		if (plen != newpr->pr_plen ||
		    !in6_are_prefix_equal(&ia->ia_address.sin6_addr, &newpr->pr_prefix.sin6_addr,
		    plen))
			continue;
		if (ia6_match == nullptr)
			ia6_match = ia;
		if ((ia->ia_aflags & IN6_IFF_AUTOCONF) == 0)
			continue;
		struct in6_lifetime lt = ia->ia_lifetime;
		uint32_t remaining;
		if (lt.lt_valid_secs == ND6_INFINITE_LIFETIME)
			remaining = ND6_INFINITE_LIFETIME;
		else if (now - ia->ia_updated > lt.lt_valid_secs)
			remaining = 0;
		else
			remaining = lt.lt_valid_secs - (now - ia->ia_updated);
		/* A forged advertisement may not cut a lifetime below two hours. */
		if (newpr->pr_vltime > ND6_TWOHOURS || newpr->pr_vltime > remaining)
			lt.lt_valid_secs = newpr->pr_vltime;
		else if (remaining > ND6_TWOHOURS)
			lt.lt_valid_secs = ND6_TWOHOURS;
		else if (auth)
			lt.lt_valid_secs = newpr->pr_vltime;
		else
			lt.lt_valid_secs = remaining;
		lt.lt_pref_secs = newpr->pr_pltime;
		lt.lt_expire = lt.lt_valid_secs == ND6_INFINITE_LIFETIME ? 0 : now + lt.lt_valid_secs;
		lt.lt_preferred = lt.lt_pref_secs == ND6_INFINITE_LIFETIME ? 0 : now + lt.lt_pref_secs;
		ia->ia_lifetime = lt;
		ia->ia_updated = now;
	}
	if (ia6_match != nullptr)
		return error;

	/* 4. A new address from the prefix. */
	if (newpr->pr_vltime != 0) {
		struct in6_ifaddr *ia = in6_ifadd(newpr);
		if (ia != nullptr) {
			ia->ia_prefix = pr;
			pr->pr_refs++;
			pfxlist_onlink_check();
		} else {
			error = EADDRNOTAVAIL;
		}
	}
	return error;
}

struct in6_ifaddr *
in6_ifadd(struct nd_prefix *pr)
{
	struct ifnet *ifp = pr->pr_ifp;
	struct in6_ifaddr *ll = in6ifa_ifpforlinklocal(ifp, 0);
	if (ll == nullptr)
		return nullptr;
	const int plen0 = in6_mask2len(&ll->ia_mask.sin6_addr, nullptr);
	if (plen0 != pr->pr_plen) {
		if (nd6_debug)
			log(LOG_ERR, "in6_ifadd: wrong prefixlen for %s(prefix=%d ifid=%d)\n",
			    ifp->if_fullname, pr->pr_plen, 128 - plen0);
		return nullptr;
	}
	struct in6_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strncpy(ifra.ifra_name, ifp->if_fullname, sizeof(ifra.ifra_name));
	struct in6_addr mask;
	in6_prefixlen2mask(&mask, pr->pr_plen);
	struct in6_addr a;
	for (int i = 0; i < 4; i++)
		a.s6_addr32[i] = (pr->pr_prefix.sin6_addr.s6_addr32[i] & mask.s6_addr32[i]) |
		    (ll->ia_address.sin6_addr.s6_addr32[i] & ~mask.s6_addr32[i]);
	sin6_set(&ifra.ifra_addr, &a);
	sin6_set(&ifra.ifra_prefixmask, &mask);
	ifra.ifra_lifetime.lt_valid_secs = pr->pr_vltime;
	ifra.ifra_lifetime.lt_pref_secs = pr->pr_pltime;
	ifra.ifra_flags = IN6_IFF_AUTOCONF;
	const int error = in6_update_ifa(ifp, &ifra, nullptr);
	if (error != 0) {
		if (nd6_debug)
			log(LOG_ERR, "in6_ifadd: failed to make ifaddr %s on %s (errno=%d)\n",
			    ip6_sprintf(&a), ifp->if_fullname, error);
		return nullptr;
	}
	return in6ifa_ifpwithaddr(ifp, &a);
}

void
pfxlist_onlink_check(void)
{
	SplGuard s(splsoftnet());
	auto relevant = [](struct nd_prefix *pr) {
		return !in6_is_addr_linklocal(&pr->pr_prefix.sin6_addr) &&
		    (pr->pr_raflags & PR_RAF_ONLINK) != 0;
	};
	struct nd_prefix *pr;
	for (pr = list_first(&nd_prefix); pr != nullptr; pr = list_next(pr, &nd_prefix::pr_link))
		if ((pr->pr_raflags & PR_RAF_ONLINK) && nd6_prefix_reachable_router(pr) != nullptr)
			break;
	const bool some = pr != nullptr || !tailq_empty(&nd_defrouter);
	for (pr = list_first(&nd_prefix); pr != nullptr; pr = list_next(pr, &nd_prefix::pr_link)) {
		if (!relevant(pr))
			continue;
		if (some && nd6_prefix_reachable_router(pr) == nullptr)
			pr->pr_state |= PR_STATE_DETACHED;
		else
			pr->pr_state &= ~PR_STATE_DETACHED;
	}
	for (pr = list_first(&nd_prefix); pr != nullptr;) {
		struct nd_prefix *next = list_next(pr, &nd_prefix::pr_link);
		if (relevant(pr)) {
			if ((pr->pr_state & PR_STATE_DETACHED) && (pr->pr_state & PR_STATE_ONLINK)) {
				const int e = nd6_prefix_offlink(pr);
				if (e != 0 && nd6_debug)
					log(LOG_ERR, "pfxlist_onlink_check: failed to make %s/%d offlink, "
					    "errno=%d\n", ip6_sprintf(&pr->pr_prefix.sin6_addr),
					    pr->pr_plen, e);
			} else if ((pr->pr_state & (PR_STATE_DETACHED | PR_STATE_ONLINK)) == 0) {
				const int e = nd6_prefix_onlink(pr);
				if (e != 0 && nd6_debug)
					log(LOG_ERR, "pfxlist_onlink_check: failed to make %s/%d onlink, "
					    "errno=%d\n", ip6_sprintf(&pr->pr_prefix.sin6_addr),
					    pr->pr_plen, e);
			}
		}
		pr = next;
	}

	struct in6_ifaddr *ia;
	for (ia = in6_ifaddr; ia != nullptr; ia = ia->ia_global_next)
		if ((ia->ia_aflags & IN6_IFF_AUTOCONF) && ia->ia_prefix != nullptr &&
		    nd6_prefix_reachable_router(ia->ia_prefix) != nullptr)
			break;
	const bool any_reachable = ia != nullptr;
	for (ia = in6_ifaddr; ia != nullptr; ia = ia->ia_global_next) {
		if ((ia->ia_aflags & IN6_IFF_AUTOCONF) == 0)
			continue;
		if (any_reachable && ia->ia_prefix != nullptr &&
		    nd6_prefix_reachable_router(ia->ia_prefix) == nullptr)
			ia->ia_aflags |= IN6_IFF_DETACHED;
		else if (!any_reachable || ia->ia_prefix != nullptr)
			ia->ia_aflags &= ~IN6_IFF_DETACHED;
	}
}

int
nd6_prefix_onlink(struct nd_prefix *pr)
{
	struct ifnet *ifp = pr->pr_ifp;
	if (pr->pr_state & PR_STATE_ONLINK) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_prefix_onlink: %s/%d is already on-link\n",
			    ip6_sprintf(&pr->pr_prefix.sin6_addr), pr->pr_plen);
		return EEXIST;
	}
	/* Another interface carries the route already. */
	for (struct nd_prefix *opr = list_first(&nd_prefix); opr != nullptr;
	    opr = list_next(opr, &nd_prefix::pr_link)) {
		if (opr == pr || (opr->pr_state & PR_STATE_ONLINK) == 0)
			continue;
		if (opr->pr_plen == pr->pr_plen &&
		    in6_are_prefix_equal(&pr->pr_prefix.sin6_addr, &opr->pr_prefix.sin6_addr,
		    pr->pr_plen))
			return 0;
	}
	struct ifaddr *ifa = nullptr;
	if (struct in6_ifaddr *ll = in6ifa_ifpforlinklocal(ifp, IN6_IFF_NOTREADY | IN6_IFF_ANYCAST))
		ifa = &ll->ia_base;
	else
		ifa = first_inet6(ifp);
	if (ifa == nullptr) {
		if (nd6_debug)
			log(LOG_NOTICE, "nd6_prefix_onlink: failed to find any ifaddr to add route for "
			    "a prefix(%s/%d) on %s\n", ip6_sprintf(&pr->pr_prefix.sin6_addr),
			    pr->pr_plen, ifp->if_fullname);
		return 0;
	}
	struct sockaddr_in6 mask6 = sin6_of(&pr->pr_mask);
	u_int rtflags = ifa->ifa_route_flags | ROUTE_UP;
	if (nd6_need_cache(ifp))
		rtflags |= ROUTE_CLONING;
	else
		rtflags &= ~ROUTE_CLONING;
	struct rtentry *rt = nullptr;
	const int error = rtrequest(RTM_REQ_ADD, sa(&pr->pr_prefix), ifa->ifa_addr, sa(&mask6),
	    (int)rtflags, &rt);
	if (error == 0) {
		if (rt != nullptr)
			nd6_route_report(RTMSG_ADD, rt);
		pr->pr_state |= PR_STATE_ONLINK;
	} else if (nd6_debug) {
		log(LOG_ERR, "nd6_prefix_onlink: failed to add route for a prefix (%s/%d) on %s, "
		    "gw=%s, mask=%s, flags=%lx errno = %d\n", ip6_sprintf(&pr->pr_prefix.sin6_addr),
		    pr->pr_plen, ifp->if_fullname,
		    ip6_sprintf(&reinterpret_cast<struct sockaddr_in6 *>(ifa->ifa_addr)->sin6_addr),
		    ip6_sprintf(&mask6.sin6_addr), (unsigned long)rtflags, error);
	}
	if (rt != nullptr)
		rt->rt_refcnt--;
	return error;
}

int
nd6_prefix_offlink(struct nd_prefix *pr)
{
	struct ifnet *ifp = pr->pr_ifp;
	if ((pr->pr_state & PR_STATE_ONLINK) == 0) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_prefix_offlink: %s/%d is already off-link\n",
			    ip6_sprintf(&pr->pr_prefix.sin6_addr), pr->pr_plen);
		return EEXIST;
	}
	struct sockaddr_in6 sa6 = pr->pr_prefix, mask6 = sin6_of(&pr->pr_mask);
	struct rtentry *rt = nullptr;
	const int error = rtrequest(RTM_REQ_DELETE, sa(&sa6), nullptr, sa(&mask6), 0, &rt);
	if (error == 0) {
		pr->pr_state &= ~PR_STATE_ONLINK;
		if (rt != nullptr)
			nd6_route_report(RTMSG_DELETE, rt);
		/* Another interface with the prefix takes the route over. */
		for (struct nd_prefix *opr = list_first(&nd_prefix); opr != nullptr;
		    opr = list_next(opr, &nd_prefix::pr_link)) {
			if (opr == pr || (opr->pr_state & (PR_STATE_ONLINK | PR_STATE_DETACHED)))
				continue;
			if (opr->pr_plen != pr->pr_plen ||
			    !in6_are_prefix_equal(&pr->pr_prefix.sin6_addr, &opr->pr_prefix.sin6_addr,
			    pr->pr_plen))
				continue;
			const int e = nd6_prefix_onlink(opr);
			if (e != 0 && nd6_debug)
				log(LOG_ERR, "nd6_prefix_offlink: failed to recover a prefix %s/%d from "
				    "%s to %s (errno = %d)\n", ip6_sprintf(&opr->pr_prefix.sin6_addr),
				    opr->pr_plen, ifp->if_fullname, opr->pr_ifp->if_fullname, e);
		}
	} else if (nd6_debug) {
		log(LOG_ERR, "nd6_prefix_offlink: failed to delete route: %s/%d on %s (errno = %d)\n",
		    ip6_sprintf(&sa6.sin6_addr), pr->pr_plen, ifp->if_fullname, error);
	}
	if (rt != nullptr && rt->rt_refcnt <= 0) {
		rt->rt_refcnt++;
		rtfree(rt);
	}
	return error;
}

int
in6_init_prefix_ltimes(struct nd_prefix *pr)
{
	if (pr->pr_pltime > pr->pr_vltime) {
		if (nd6_debug)
			log(LOG_INFO, "in6_init_prefix_ltimes: preferred lifetime(%d) is greater than "
			    "valid lifetime(%d)\n", (int)pr->pr_pltime, (int)pr->pr_vltime);
		return EINVAL;
	}
	const uint32_t now = now_sec();
	pr->pr_preferred = pr->pr_pltime == ND6_INFINITE_LIFETIME ? 0 : now + pr->pr_pltime;
	pr->pr_expire = pr->pr_vltime == ND6_INFINITE_LIFETIME ? 0 : now + pr->pr_vltime;
	return 0;
}

void
rt6_flush(struct in6_addr *gateway, struct ifnet *ifp)
{
	if (!in6_is_addr_linklocal(gateway))
		return;
	gateway->s6_addr16[1] = htons(ifp->if_table_index);
	SplGuard s(splsoftnet());
	struct radix_node_head *rnh = rt_tables[AF_INET6];
	if (rnh == nullptr || rnh->rnh_walktree == nullptr)
		return;
	(void)rnh->rnh_walktree(rnh, rt6_deleteroute, gateway);
}

int
nd6_setdefaultiface(int ifindex)
{
	if (ifindex < 0 || ifindex >= if_indexlim ||
	    (ifindex != 0 && ifindex2ifnet[ifindex] == nullptr))
		return EINVAL;
	nd6_defifindex = ifindex;
	return 0;
}

KERNEL_END
