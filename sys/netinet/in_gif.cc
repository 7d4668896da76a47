// gif over IPv4 (in_gif.h): the outer header on output, the source checks and the
// decapsulation on input, the unit's entry in the dispatcher.
#include <cstdarg>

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
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet/ip_ecn.h"
#include "netinet/ip_encap.h"
#include "netinet/in_gif.h"
#include "netinet6/ip6.h"

// Wraps packets in an outer IPv4 header for a tunnel unit and unwraps them on arrival. On output
// the outer addresses come from the unit's softc, the inner traffic class feeds the outer one, and
// the result goes to ip_output over a route cached in the same softc. in_gif_attach registers the
// unit with the encapsulation dispatcher, which then hands matching packets to in_gif_input. That
// routine lets in_gif_check_source judge the outer header before stripping it and passing the
// inner packet to gif_input.
KERNEL_BEGIN

extern struct domain inetdomain;

int ip_gif_ttl = 30;

const struct protosw in_gif_protosw = {
	SOCK_RAW, &inetdomain, 0, PRF_ATOMIC | PRF_ADDR,
	in_gif_input, rip_output, nullptr, rip_ctloutput, rip_usrreq,
	nullptr, nullptr, nullptr, nullptr,
};

namespace {

// Output and input both take the mode from here, so IFFL_LINK1 changes the two directions of a
// unit together.
int
ecn_mode(const struct ifnet *ifp)
{
	return (ifp->if_status_flags & IFFL_LINK1) ? ECN_MODE_ALLOWED : ECN_MODE_NOCARE;
}

const struct sockaddr_in *
sin_of(const struct sockaddr *sa)
{
	return reinterpret_cast<const struct sockaddr_in *>(sa);
}

} // namespace

// Consumes m on every path: the early errors free it, and m_pullup and m_prepend free the chain
// themselves when they fail, so those returns must not free it again.
int
in_gif_output(struct ifnet *ifp, int family, struct mbuf *m)
{
	auto *sc = static_cast<struct gif_softc *>(ifp->if_driver_softc);
	if (sc->outer_src == nullptr || sc->outer_dst == nullptr ||
	    sc->outer_src->sa_family != AF_INET || sc->outer_dst->sa_family != AF_INET) {
		m_freem(m);
		return EAFNOSUPPORT;
	}
	const struct sockaddr_in *src = sin_of(sc->outer_src), *dst = sin_of(sc->outer_dst);

	uint8_t proto, itos;
	switch (family) {
	case AF_INET:
		proto = IPPROTO_IPV4;
		if (m->m_len < (int)sizeof(struct ip) &&
		    (m = m_pullup(m, sizeof(struct ip))) == nullptr)
			return ENOBUFS;
		itos = reinterpret_cast<const struct ip *>(m->m_data)->ip_tos;
		break;
	case AF_INET6: {
		proto = IPPROTO_IPV6;
		if (m->m_len < (int)sizeof(struct ip6_hdr) &&
		    (m = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr)
			return ENOBUFS;
		const uint32_t flow = ntohl(reinterpret_cast<const struct ip6_hdr *>(m->m_data)->ip6_flow);
		// The cast drops the version nibble: a first word of 0x6b812345 shifts to 0x6b8 and leaves
		// traffic class 0xb8.
		itos = (uint8_t)(flow >> 20);
		break;
	}
	default:
		m_freem(m);
		return EAFNOSUPPORT;
	}
	if (dst->sin_addr.s_addr == INADDR_ANY) {
		m_freem(m);
		return ENETUNREACH;
	}

	// Built on the stack because the mbuf has no room for it yet. Version, header length and id
	// stay zero here; ip_output fills them in when called without IP_FORWARDING.
	struct ip iphdr = {};
	iphdr.ip_len = htons((uint16_t)(m->m_pkthdr.len + (int)sizeof(struct ip)));
	iphdr.ip_ttl = (uint8_t)ip_gif_ttl;
	iphdr.ip_p = proto;
	iphdr.ip_src = src->sin_addr;
	iphdr.ip_dst = dst->sin_addr;
	ip_ecn_ingress(ecn_mode(ifp), &iphdr.ip_tos, &itos);

	if (m_leadingspace(m) >= (int)sizeof(struct ip)) {
		m->m_data -= sizeof(struct ip);
		m->m_len += (int)sizeof(struct ip);
	} else if ((m = m_prepend(m, sizeof(struct ip), M_DONTWAIT)) == nullptr)
		return ENOBUFS;
	// Both ways of making room meet here, so the packet length grows by 20 exactly once.
	m->m_pkthdr.len += (int)sizeof(struct ip);
	if (m->m_len < (int)sizeof(struct ip) && (m = m_pullup(m, sizeof(struct ip))) == nullptr)
		return ENOBUFS;
	memcpy(m->m_data, &iphdr, sizeof(iphdr));

	struct route_cache *ro = &sc->route_cache.rc4;
	auto *cached = reinterpret_cast<struct sockaddr_in *>(&ro->rc_dst);
	// The cached route is good only for the destination stored beside it. When the unit's outer
	// destination changes, the old reference is released so that rtalloc looks up the new one.
	if (cached->sin_family != AF_INET || cached->sin_addr.s_addr != dst->sin_addr.s_addr) {
		*cached = {};
		cached->sin_len = sizeof(*cached);
		cached->sin_family = AF_INET;
		cached->sin_addr = dst->sin_addr;
		if (ro->rc_rt != nullptr) {
			rtfree(ro->rc_rt);
			ro->rc_rt = nullptr;
		}
	}
	if (ro->rc_rt == nullptr)
		rtalloc(ro);
	// Checked on a cached route too: it may have come to point into the tunnel since.
	if (ro->rc_rt == nullptr || ro->rc_rt->rt_ifp == ifp) {
		m_freem(m);
		return ENETUNREACH;
	}
	return ip_output(m, nullptr, ro, 0, nullptr, nullptr);
}

int
in_gif_check_source(const struct gif_softc *sc, struct mbuf *m)
{
	const auto *ip = reinterpret_cast<const struct ip *>(m->m_data);
	const struct sockaddr_in *src = sin_of(sc->outer_src), *dst = sin_of(sc->outer_dst);
	if (src == nullptr || dst == nullptr || src->sin_family != AF_INET ||
	    dst->sin_family != AF_INET)
		return 0;
	if (src->sin_addr.s_addr != ip->ip_dst.s_addr || dst->sin_addr.s_addr != ip->ip_src.s_addr)
		return 0;

	const uint32_t from = ntohl(ip->ip_src.s_addr);
	const uint32_t first = from >> 24;
	if (IN_MULTICAST(from) || first == 0 || first == 127 || first == 255)
		return 0;
	for (struct in_ifaddr *ia = tailq_first(&in_ifaddrhead); ia != nullptr;
	    ia = tailq_next(ia, &in_ifaddr::ia_link)) {
		// The broadcast address is compared only on interfaces that have one.
		if ((ia->ia_ifa.ifa_ifp->if_status_flags & IFFL_BROADCAST) == 0)
			continue;
		if (ia->ia_bcastaddr.sin_addr.s_addr == ip->ip_src.s_addr)
			return 0;
	}

	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	// Ingress filter: the route back to the source must leave through the interface the packet
	// came in on. IFFL_LINK2 turns this off, and a packet with no receiving interface skips it.
	if ((sc->interface.if_status_flags & IFFL_LINK2) == 0 && rcvif != nullptr) {
		struct sockaddr_in sin = {};
		sin.sin_len = sizeof(sin);
		sin.sin_family = AF_INET;
		sin.sin_addr = ip->ip_src;
		struct rtentry *rt = rtalloc1(reinterpret_cast<struct sockaddr *>(&sin), 0);
		const bool ok = rt != nullptr && rt->rt_ifp == rcvif;
		if (rt != nullptr)
			rtfree(rt);
		if (!ok)
			return 0;
	}
	return 32 * 2;
}

void
in_gif_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	// The dispatcher must pass two ints in this order: the length of the outer header, then the
	// protocol.
	const int off = va_arg(ap, int);
	const int proto = va_arg(ap, int);
	va_end(ap);

	auto *sc = static_cast<struct gif_softc *>(encap_getarg(m));
	// The order matters: sc is tested before its flags are read, and m_len before
	// in_gif_check_source reads the outer header.
	if (sc == nullptr || (sc->interface.if_status_flags & IFFL_UP) == 0 ||
	    m->m_len < (int)sizeof(struct ip) || in_gif_check_source(sc, m) == 0) {
		m_freem(m);
		ipstat.no_tunnel++;
		return;
	}
	struct ifnet *ifp = &sc->interface;
	// Saved now, because m_adj removes the header that holds it.
	const uint8_t otos = reinterpret_cast<const struct ip *>(m->m_data)->ip_tos;
	m_adj(m, off);

	int af;
	switch (proto) {
	case IPPROTO_IPV4: {
		if (m->m_len < (int)sizeof(struct ip) &&
		    (m = m_pullup(m, sizeof(struct ip))) == nullptr)
			return;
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
			return;
		auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
		const uint32_t flow = ntohl(ip6->ip6_flow);
		uint8_t tc = (uint8_t)(flow >> 20);
		ip_ecn_egress(ecn_mode(ifp), &otos, &tc);
		// Replaces only the eight class bits: 0x6ba12345 with a new class of 0xbb becomes
		// 0x6bb12345, keeping version and flow label.
		ip6->ip6_flow = htonl((flow & ~(0xffu << 20)) | ((uint32_t)tc << 20));
		af = AF_INET6;
		break;
	}
	default:
		ipstat.no_tunnel++;
		m_freem(m);
		return;
	}
	gif_input(m, af, ifp);
}

int
in_gif_attach(struct gif_softc *sc)
{
	if (sc->outer_src == nullptr || sc->outer_dst == nullptr)
		return EINVAL;
	struct sockaddr_in mask = {};
	mask.sin_len = sizeof(mask);
	mask.sin_family = AF_INET;
	mask.sin_addr.s_addr = 0xffffffffu;
	const auto *m = reinterpret_cast<const struct sockaddr *>(&mask);
	// Protocol -1 matches any, so one entry serves both inner families and in_gif_input sorts them
	// out. The all-ones masks make both outer addresses match in full.
	sc->encap4 = encap_attach(AF_INET, -1, sc->outer_src, m, sc->outer_dst, m,
	    &in_gif_protosw, sc);
	return sc->encap4 == nullptr ? EEXIST : 0;
}

int
in_gif_detach(struct gif_softc *sc)
{
	const int error = encap_detach(sc->encap4);
	// ESRCH: off the list and freed all the same.
	if (error == 0 || error == ESRCH)
		sc->encap4 = nullptr;
	return error;
}

KERNEL_END
