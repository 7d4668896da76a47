// Relaying packets for other hosts: the checks, the TTL, the one-entry route cache, the
// send, and the reports to the source (time exceeded, unreachable, need-fragment with the
// MTU that failed, host redirects for packets that leave by the way they came).
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"

KERNEL_BEGIN

namespace {
inline struct sockaddr_in *
satosin(struct sockaddr *sa)
{
	return reinterpret_cast<struct sockaddr_in *>(sa);
}

/* icmp_error reads only the MTU of the interface it is given: a tunnel's is made up here. */
struct ifnet tunnel_mtu_ifp;

/*
 * The interface whose MTU a need-fragment error reports for the packet copy m: the
 * route's, unless an IPsec policy applies; then the tunnel's route MTU less the bytes
 * IPsec adds, or none while the first request has no SA with a cached route.
 */
struct ifnet *
needfrag_ifp(struct mbuf *m, struct rtentry *rt)
{
	int error = 0;
	struct secpolicy *sp = ipsec4_getpolicybyaddr(m, IPSEC_DIR_OUTBOUND, IPOUT_FORWARDING,
	    &error);
	/* No policy, or one that adds nothing (the default "none" among them). */
	if (sp == nullptr || sp->policy != IPSEC_POLICY_IPSEC) {
		if (sp != nullptr)
			key_freesp(sp);
		return rt->rt_ifp;
	}
	const size_t ipsechdr = ipsec4_hdrsiz(m, IPSEC_DIR_OUTBOUND, nullptr);
	struct ifnet *ifp = nullptr;
	struct ipsecrequest *isr = sp->req;
	if (isr != nullptr && isr->sav != nullptr && isr->sav->sah != nullptr) {
		struct rtentry *trt = isr->sav->sah->sa_route.rc_rt;
		if (trt != nullptr && trt->rt_ifp != nullptr) {
			const uint64_t mtu = trt->rt_metrics.rm_mtu != 0 ? trt->rt_metrics.rm_mtu :
			    trt->rt_ifp->if_stats.ifs_mtu;
			tunnel_mtu_ifp.if_stats.ifs_mtu = mtu > ipsechdr ? mtu - ipsechdr : 0;
			ifp = &tunnel_mtu_ifp;
		}
	}
	key_freesp(sp);
	return ifp;
}
} // namespace

void
ip_forward(struct mbuf *m, int srcrt)
{
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);

	m->m_pkthdr.csum_flags = 0;
	if (ipprintfs)
		printf("forward: src %2.2x dst %2.2x ttl %x\n", ntohl(ip->ip_src.s_addr),
		    ntohl(ip->ip_dst.s_addr), ip->ip_ttl);
	if ((m->m_flags & (MB_LINK_BCAST | MB_LINK_MCAST)) || !in_canforward(ip->ip_dst)) {
		ipstat.cannot_forward++;
		m_freem(m);
		return;
	}
	if (ip->ip_ttl <= IPTTLDEC) {
		icmp_error(m, ICMP_TIMXCEED, ICMP_TIMXCEED_INTRANS, 0, nullptr);
		return;
	}
	ip->ip_ttl = (uint8_t)(ip->ip_ttl - IPTTLDEC);

	struct sockaddr_in *const sin = satosin(&ipforward_rt.rc_dst);
	if (ipforward_rt.rc_rt != nullptr && (sin->sin_family != AF_INET ||
	    sin->sin_addr.s_addr != ip->ip_dst.s_addr)) {
		rtfree(ipforward_rt.rc_rt);
		ipforward_rt.rc_rt = nullptr;
	}
	if (ipforward_rt.rc_rt == nullptr) {
		memset(sin, 0, sizeof(*sin));
		sin->sin_len = sizeof(*sin);
		sin->sin_family = AF_INET;
		sin->sin_addr = ip->ip_dst;
		rtalloc(&ipforward_rt);
		if (ipforward_rt.rc_rt == nullptr) {
			icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_HOST, 0, nullptr);
			return;
		}
	}
	struct rtentry *const rt = ipforward_rt.rc_rt;

	/* What an error about the packet quotes, taken before output owns the packet. */
	const int qlen = ntohs(ip->ip_len) < 68 ? ntohs(ip->ip_len) : 68;
	struct mbuf *mcopy = m_copym(m, 0, qlen, M_DONTWAIT);
	if (mcopy != nullptr)
		mcopy = m_pullup(mcopy, ip->ip_hl << 2);

	int type = 0, code = 0;
	uint32_t dest = 0;
	if (rt->rt_ifp == m->m_pkthdr.rcvif &&
	    (rt->rt_flags & (ROUTE_DYNAMIC | ROUTE_MODIFIED)) == 0 &&
	    satosin(rt_key(rt))->sin_addr.s_addr != INADDR_ANY && ipsendredirects && !srcrt &&
	    rt->rt_ifa != nullptr) {
		struct in_ifaddr *ia = ifatoia(rt->rt_ifa);
		if ((ip->ip_src.s_addr & ia->ia_subnetmask) == ia->ia_subnet) {
			dest = (rt->rt_flags & ROUTE_GATEWAY) ?
			    satosin(rt->rt_gateway)->sin_addr.s_addr : ip->ip_dst.s_addr;
			type = ICMP_REDIRECT;
			code = ICMP_REDIRECT_HOST;
			if (ipprintfs)
				printf("redirect (%d) to %x\n", code, ntohl(dest));
		}
	}

	const int error = ip_output(m, nullptr, &ipforward_rt,
	    IPOUT_FORWARDING | (ip_directedbcast ? IPOUT_ALLOWBROADCAST : 0), nullptr, nullptr);
	m = nullptr;
	if (error == 0) {
		ipstat.forwarded++;
		if (type == 0) {
			if (mcopy != nullptr)
				m_freem(mcopy);
			return;
		}
		ipstat.redirects_sent++;
	} else {
		ipstat.cannot_forward++;
	}
	if (mcopy == nullptr)
		return;

	struct ifnet *destifp = nullptr;
	if (error != 0) {
		dest = 0;
		switch (error) {
		case EMSGSIZE:
			type = ICMP_UNREACH;
			code = ICMP_UNREACH_NEEDFRAG;
			if (ipforward_rt.rc_rt != nullptr)
				destifp = needfrag_ifp(mcopy, ipforward_rt.rc_rt);
			ipstat.cannot_fragment++;
			break;
		case ENOBUFS:
			m_freem(mcopy);
			return;
		default:
			type = ICMP_UNREACH;
			code = ICMP_UNREACH_HOST;
			break;
		}
	}
	icmp_error(mcopy, type, code, dest, destifp);
}

KERNEL_END
