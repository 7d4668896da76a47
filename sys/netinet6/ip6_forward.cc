// Forwarding of unicast packets not addressed to this host: hop limit, route, scope and
// size rules, redirects, the output hooks; errors go back to the sender from a copy of
// the packet's head taken before anything changed it.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "net/if.h"
#include "net/pfil.h"
#include "net/route.h"
#include "netinet/in_pcb.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"

KERNEL_BEGIN

long ip6_log_time;

namespace {
/* At most one "cannot forward" line per ip6_log_interval seconds. */
bool
log_due(void)
{
	if (ip6_log_time + ip6_log_interval < time.tv_sec) {
		ip6_log_time = time.tv_sec;
		return true;
	}
	return false;
}

inline void
ifstat(struct ifnet *ifp, enum in6_ifstat_counter c)
{
	if (ifp != nullptr)
		in6_ifstat_inc(ifp, c);
}
} // namespace

void
ip6_forward(struct mbuf *m, int dst_rewritten)
{
	auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	struct ifnet *const rcvif = m->m_pkthdr.rcvif;
	struct route_cache6 *ro = &ip6_forward_rt;
	struct mbuf *mcopy;
	struct rtentry *rt;
	const struct sockaddr_in6 *dst;
	bool redirect_due = false;
	int error;

	if (ipsec6_in_reject(m, nullptr)) {
		m_freem(m);
		return;
	}

	if ((m->m_flags & (MB_LINK_BCAST | MB_LINK_MCAST)) ||
	    in6_is_addr_multicast(&ip6->ip6_dst) || in6_is_addr_unspecified(&ip6->ip6_src)) {
		ip6stat.cant_forward++;
		if (log_due())
			log(7, "cannot forward from %s to %s nxt %d received on %s\n",
			    ip6_sprintf(&ip6->ip6_src), ip6_sprintf(&ip6->ip6_dst), ip6->ip6_nxt,
			    rcvif != nullptr ? rcvif->if_fullname : "?");
		m_freem(m);
		return;
	}

	if (ip6->ip6_hlim <= 1) {
		icmp6_error(m, ICMP6_TIME_EXCEEDED, ICMP6_TIME_EXCEED_TRANSIT, 0);
		return;
	}
	ip6->ip6_hlim--;

	/* Room for the head in an error of the minimum MTU. */
	mcopy = m_copym(m, 0, m->m_pkthdr.len < 1232 ? m->m_pkthdr.len : 1232, M_DONTWAIT);

	if (!dst_rewritten) {
		if (ro->rc_rt == nullptr || (ro->rc_rt->rt_flags & ROUTE_UP) == 0) {
			rtcache6_free(ro);
			rtalloc6(ro);
		}
	} else if (ro->rc_rt == nullptr ||
	    !in6_are_addr_equal(&ip6->ip6_dst, &ro->rc_dst.sin6_addr)) {
		rtcache6_free(ro);
		sin6_set(&ro->rc_dst, &ip6->ip6_dst);
		rtalloc6(ro);
	}
	rt = ro->rc_rt;
	if (rt == nullptr || rt->rt_ifp == nullptr) {
		ip6stat.no_route++;
		if (mcopy != nullptr)
			icmp6_error(mcopy, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_NOROUTE, 0);
		m_freem(m);
		return;
	}
	struct ifnet *const outif = rt->rt_ifp;

	if (in6_addr2scopeid(rcvif, &ip6->ip6_src) != in6_addr2scopeid(outif, &ip6->ip6_src)) {
		ip6stat.cant_forward++;
		ip6stat.bad_scope++;
		ifstat(outif, IFS6_IN_DISCARD);
		if (log_due())
			log(7, "cannot forward src %s, dst %s, nxt %d, rcvif %s, outif %s\n",
			    ip6_sprintf(&ip6->ip6_src), ip6_sprintf(&ip6->ip6_dst), ip6->ip6_nxt,
			    rcvif != nullptr ? rcvif->if_fullname : "?", outif->if_fullname);
		if (mcopy != nullptr)
			icmp6_error(mcopy, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_BEYONDSCOPE, 0);
		m_freem(m);
		return;
	}

	{
		const u_long linkmtu = nd6_linkmtu(outif);
		if ((u_long)m->m_pkthdr.len > linkmtu) {
			ifstat(outif, IFS6_IN_TOOBIG);
			if (mcopy != nullptr) {
				u_long mtu = linkmtu;
				const size_t ipsechdr = ipsec6_hdrsiz(mcopy, 2, nullptr);
				if (ipsechdr < mtu)
					mtu -= ipsechdr;
				if (mtu < IPV6_MMTU)
					mtu = IPV6_MMTU;
				icmp6_error(mcopy, ICMP6_PACKET_TOO_BIG, 0, (int)mtu);
			}
			m_freem(m);
			return;
		}
	}

	dst = (rt->rt_flags & ROUTE_GATEWAY)
	    ? reinterpret_cast<const struct sockaddr_in6 *>(rt->rt_gateway) : &ro->rc_dst;

	if (outif == rcvif && !dst_rewritten && ip6_sendredirects &&
	    (rt->rt_flags & (ROUTE_DYNAMIC | ROUTE_MODIFIED)) == 0) {
		/* Back out of a point-to-point link to an on-link peer would loop. */
		if ((outif->if_status_flags & IFFL_POINTTOPOINT) &&
		    nd6_is_addr_neighbor(&ro->rc_dst, outif)) {
			if (mcopy != nullptr)
				icmp6_error(mcopy, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_ADDR, 0);
			m_freem(m);
			return;
		}
		redirect_due = true;
	}

	struct ifnet *const origifp =
	    (outif->if_status_flags & IFFL_LOOPBACK) && rcvif != nullptr ? rcvif : outif;
	in6_clearscope(&ip6->ip6_src);
	in6_clearscope(&ip6->ip6_dst);

	error = pfil_run_hooks(&inet6_pfil_hook, &m, outif, PFILF_OUT);
	if (error == 0 && m == nullptr) {
		if (mcopy != nullptr)
			m_freem(mcopy);
		return;
	}
	if (error == 0) {
		error = nd6_output(outif, origifp, m, dst, rt);
		if (error == 0) {
			ip6stat.forwarded++;
			ifstat(outif, IFS6_OUT_FORWARDED);
			if (redirect_due) {
				ip6stat.redirects_sent++;
			} else {
				if (mcopy != nullptr)
					m_freem(mcopy);
				return;
			}
		} else {
			ifstat(outif, IFS6_OUT_DISCARD);
			ip6stat.cant_forward++;
		}
	}

	if (mcopy == nullptr)
		return;
	if (error == 0) {
		icmp6_redirect_output(mcopy, rt);
		return;
	}
	if (error == EMSGSIZE || error == ENOBUFS) {
		m_freem(mcopy);
		return;
	}
	icmp6_error(mcopy, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_ADDR, 0);
}

KERNEL_END
