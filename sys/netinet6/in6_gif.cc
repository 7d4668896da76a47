// gif over IPv6 (in6_gif.h): the outer header on output, the source check and the
// decapsulation on input, the unit's entry in the dispatcher, ICMPv6 errors.
#include "kern/systm.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/if_gif.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_ecn.h"
#include "netinet/ip_encap.h"
#include "netinet6/in6.h"
#include "netinet6/in6_gif.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/icmp6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/raw_ip6.h"

KERNEL_BEGIN

const struct protosw in6_gif_protosw = {
	SOCK_RAW, &inet6domain, 0, PRF_ATOMIC | PRF_ADDR,
	reinterpret_cast<void (*)(struct mbuf *, ...)>(
	    reinterpret_cast<void (*)(void)>(in6_gif_input)),
	rip6_output, in6_gif_ctlinput, rip6_ctloutput, rip6_usrreq,
	nullptr, nullptr, nullptr, nullptr,
};

namespace {

int
ecn_mode(const struct ifnet *ifp)
{
	return (ifp->if_status_flags & IFFL_LINK1) ? ECN_MODE_ALLOWED : ECN_MODE_NOCARE;
}

const struct sockaddr_in6 *
sin6_of(const struct sockaddr *sa)
{
	return reinterpret_cast<const struct sockaddr_in6 *>(sa);
}

bool
is_in6(const struct sockaddr *sa)
{
	return sa != nullptr && sa->sa_family == AF_INET6 && sa->sa_len == sizeof(struct sockaddr_in6);
}

} // namespace

int
in6_gif_output(struct ifnet *ifp, int family, struct mbuf *m)
{
	auto *sc = static_cast<struct gif_softc *>(ifp->if_driver_softc);
	if (!is_in6(sc->outer_src) || !is_in6(sc->outer_dst)) {
		m_freem(m);
		return EAFNOSUPPORT;
	}
	const struct sockaddr_in6 *src = sin6_of(sc->outer_src), *dst = sin6_of(sc->outer_dst);

	uint8_t proto, itos;
	switch (family) {
	case AF_INET:
		proto = IPPROTO_IPV4;
		if (m->m_len < (int)sizeof(struct ip) &&
		    (m = m_pullup(m, sizeof(struct ip))) == nullptr)
			return ENOBUFS;
		itos = reinterpret_cast<const struct ip *>(m->m_data)->ip_tos;
		break;
	case AF_INET6:
		proto = IPPROTO_IPV6;
		if (m->m_len < (int)sizeof(struct ip6_hdr) &&
		    (m = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr)
			return ENOBUFS;
		itos = (uint8_t)(ntohl(reinterpret_cast<const struct ip6_hdr *>(m->m_data)->ip6_flow) >> 20);
		break;
	default:
		m_freem(m);
		return EAFNOSUPPORT;
	}

	if (m_leadingspace(m) >= (int)sizeof(struct ip6_hdr)) {
		m->m_data -= sizeof(struct ip6_hdr);
		m->m_len += (int)sizeof(struct ip6_hdr);
	} else if ((m = m_prepend(m, sizeof(struct ip6_hdr), M_DONTWAIT)) == nullptr)
		return ENOBUFS;
	m->m_pkthdr.len += (int)sizeof(struct ip6_hdr);
	if (m->m_len < (int)sizeof(struct ip6_hdr) &&
	    (m = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr)
		return ENOBUFS;

	struct ip6_hdr ip6 = {};
	ip6.ip6_flow = htonl(6u << 28);
	ip6.ip6_nxt = proto;
	ip6.ip6_hlim = (uint8_t)ip6_gif_hlim;
	ip6.ip6_src = src->sin6_addr;
	ip6.ip6_dst = dst->sin6_addr;
	if (in6_is_addr_unspecified(&ip6.ip6_dst)) {
		m_freem(m);
		return ENETUNREACH;
	}
	uint8_t otos = 0;
	ip_ecn_ingress(ecn_mode(ifp), &otos, &itos);
	ip6.ip6_flow = htonl(ntohl(ip6.ip6_flow) | ((uint32_t)otos << 20));
	memcpy(m->m_data, &ip6, sizeof(ip6));

	struct route_cache6 *ro = &sc->route_cache.rc6;
	if (ro->rc_dst.sin6_family != AF_INET6 ||
	    !in6_are_addr_equal(&ro->rc_dst.sin6_addr, &dst->sin6_addr)) {
		sin6_set(&ro->rc_dst, &dst->sin6_addr);
		rtcache6_free(ro);
	}
	if (ro->rc_rt == nullptr)
		rtalloc6(ro);
	// Checked on a cached route too: it may have come to point into the tunnel since.
	if (ro->rc_rt == nullptr || ro->rc_rt->rt_ifp == ifp) {
		m_freem(m);
		return ENETUNREACH;
	}
	// Fragmented at the minimum MTU: the path beyond the tunnel's end is unknown here.
	return ip6_output(m, nullptr, ro, IP6_OUT_MINMTU, nullptr, nullptr, nullptr);
}

int
in6_gif_check_source(const struct gif_softc *sc, struct mbuf *m)
{
	const auto *ip6 = reinterpret_cast<const struct ip6_hdr *>(m->m_data);
	if (!is_in6(sc->outer_src) || !is_in6(sc->outer_dst))
		return 0;
	if (!in6_are_addr_equal(&sin6_of(sc->outer_src)->sin6_addr, &ip6->ip6_dst) ||
	    !in6_are_addr_equal(&sin6_of(sc->outer_dst)->sin6_addr, &ip6->ip6_src))
		return 0;

	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	if ((sc->interface.if_status_flags & IFFL_LINK2) == 0 && rcvif != nullptr) {
		struct sockaddr_in6 sin6;
		sin6_set(&sin6, &ip6->ip6_src);
		struct rtentry *rt = rtalloc1(reinterpret_cast<struct sockaddr *>(&sin6), 0);
		const bool ok = rt != nullptr && rt->rt_ifp == rcvif;
		if (rt != nullptr)
			rtfree(rt);
		if (!ok)
			return 0;
	}
	return 128 * 2;
}

int
in6_gif_input(struct mbuf **mp, int *offp, int proto)
{
	struct mbuf *m = *mp;
	*mp = nullptr;
	auto *sc = static_cast<struct gif_softc *>(encap_getarg(m));
	if (sc == nullptr || (sc->interface.if_status_flags & IFFL_UP) == 0 ||
	    m->m_len < (int)sizeof(struct ip6_hdr) || in6_gif_check_source(sc, m) == 0) {
		m_freem(m);
		ip6stat.no_gif++;
		return IPPROTO_DONE;
	}
	struct ifnet *ifp = &sc->interface;
	const uint32_t oflow = reinterpret_cast<const struct ip6_hdr *>(m->m_data)->ip6_flow;
	const uint8_t otos = (uint8_t)(ntohl(oflow) >> 20);
	m_adj(m, *offp);

	int af;
	switch (proto) {
	case IPPROTO_IPV4: {
		if (m->m_len < (int)sizeof(struct ip) &&
		    (m = m_pullup(m, sizeof(struct ip))) == nullptr)
			return IPPROTO_DONE;
		auto *ip = reinterpret_cast<struct ip *>(m->m_data);
		uint8_t tos = ip->ip_tos;
		ip_ecn_egress(ecn_mode(ifp), &otos, &tos);
		ip_tos_rewrite(ip, tos);
		af = AF_INET;
		break;
	}
	case IPPROTO_IPV6: {
		if (m->m_len < (int)sizeof(struct ip6_hdr) &&
		    (m = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr)
			return IPPROTO_DONE;
		auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
		ip6_ecn_egress(ecn_mode(ifp), &oflow, &ip6->ip6_flow);
		af = AF_INET6;
		break;
	}
	default:
		ip6stat.no_gif++;
		m_freem(m);
		return IPPROTO_DONE;
	}
	gif_input(m, af, ifp);
	return IPPROTO_DONE;
}

int
in6_gif_attach(struct gif_softc *sc)
{
	if (sc->outer_src == nullptr || sc->outer_dst == nullptr)
		return EINVAL;
	struct sockaddr_in6 mask = {};
	mask.sin6_len = sizeof(mask);
	mask.sin6_family = AF_INET6;
	memset(&mask.sin6_addr, 0xff, sizeof(mask.sin6_addr));
	const auto *m = reinterpret_cast<const struct sockaddr *>(&mask);
	sc->encap6 = encap_attach(AF_INET6, -1, sc->outer_src, m, sc->outer_dst, m,
	    &in6_gif_protosw, sc);
	return sc->encap6 == nullptr ? EEXIST : 0;
}

int
in6_gif_detach(struct gif_softc *sc)
{
	const int error = encap_detach(sc->encap6);
	// ESRCH: off the list and freed all the same.
	if (error == 0 || error == ESRCH)
		sc->encap6 = nullptr;
	return error;
}

void *
in6_gif_ctlinput(int cmd, struct sockaddr *sa, void *param)
{
	if (!is_in6(sa) || (unsigned)cmd >= PRC_NCMDS)
		return nullptr;
	if (cmd == PRC_HOSTDEAD || inet6ctlerrmap[cmd] == 0)
		return nullptr;
	const auto *ip6cp = static_cast<const struct icmp6_ctlparam *>(param);
	if (ip6cp == nullptr || ip6cp->inner_ip6 == nullptr)
		return nullptr;
	const struct in6_addr dst = ip6cp->inner_ip6->ip6_dst;
	for (struct gif_softc *sc = list_first(&gif_softc_list); sc != nullptr;
	    sc = list_next(sc, &gif_softc::list_link)) {
		if ((sc->interface.if_status_flags & IFFL_RUNNING) == 0 || !is_in6(sc->outer_src))
			continue;
		struct route_cache6 *ro = &sc->route_cache.rc6;
		if (ro->rc_rt != nullptr && in6_are_addr_equal(&ro->rc_dst.sin6_addr, &dst))
			rtcache6_free(ro);
	}
	return nullptr;
}

KERNEL_END
