// Forwarding of unicast packets not addressed to this host: the IPsec policies (a tunnel
// policy encapsulates), hop limit, route, scope and size rules, redirects, the output
// hooks; errors go back to the sender from a copy of the packet's head taken before
// anything changed it.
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
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"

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

void
free_both(struct mbuf *m, struct mbuf *mcopy)
{
	if (mcopy != nullptr)
		m_freem(mcopy);
	if (m != nullptr)
		m_freem(m);
}

/* What the forwarding policy made of the packet. */
enum class Policy { go_on, consumed, routed };

/*
 * The forwarding policy: discard and broken policies drop the packet, a tunnel request
 * encapsulates it (transport mode is never applied to a forwarded packet). An outer
 * header leaves as a packet of this host's; a tunnel that routed the packet itself gives
 * its route cache and next hop.
 */
Policy
forward_policy(struct mbuf **mp, struct mbuf *mcopy, struct route_cache6 **rop,
    const struct sockaddr **dstp)
{
	struct mbuf *m = *mp;
	int error = 0;
	struct secpolicy *sp = ipsec6_getpolicybyaddr(m, IPSEC_DIR_OUTBOUND, IP6_OUT_FORWARDING,
	    &error);
	if (sp == nullptr) {
		ipsec6stat.out_bad_arg++;
		ip6stat.cant_forward++;
		free_both(m, mcopy);
		return Policy::consumed;
	}
	bool tunnel = false;
	switch (sp->policy) {
	case IPSEC_POLICY_DISCARD:
		ipsec6stat.out_policy_violation++;
		ip6stat.cant_forward++;
		key_freesp(sp);
		free_both(m, mcopy);
		return Policy::consumed;
	case IPSEC_POLICY_NONE:
	case IPSEC_POLICY_BYPASS:
		break;
	case IPSEC_POLICY_IPSEC:
		if (sp->req == nullptr) {
			printf("ip6_forward: No IPsec request specified.\n");
			ip6stat.cant_forward++;
			key_freesp(sp);
			free_both(m, mcopy);
			return Policy::consumed;
		}
		for (struct ipsecrequest *isr = sp->req; isr != nullptr; isr = isr->next)
			if (isr->saidx.mode == IPSEC_MODE_ANY || isr->saidx.mode == IPSEC_MODE_TUNNEL)
				tunnel = true;
		break;
	default:
		printf("ip6_forward: Invalid policy found. %d\n", sp->policy);
		break;
	}
	if (!tunnel) {
		key_freesp(sp);
		return Policy::go_on;
	}
	const void *const head = m->m_data;
	struct ipsec_output_state6 state = {};
	state.m = m;
	error = ipsec6_output_tunnel(&state, sp, 0);
	key_freesp(sp);
	m = *mp = state.m;
	if (error != 0) {
		switch (error) {
		case EHOSTUNREACH:
		case ENETUNREACH:
		case EMSGSIZE:
		case ENOBUFS:
		case ENOMEM:
		case ENOENT:
			break;
		default:
			printf("ip6_output (ipsec): error code %d\n", error);
			break;
		}
		ip6stat.cant_forward++;
		free_both(m, mcopy);
		return Policy::consumed;
	}
	if (m->m_data != head) {
		/* An outer header: the packet is this host's now. */
		(void)ip6_output(m, nullptr, nullptr, IP6_OUT_FORWARDING, nullptr, nullptr, nullptr);
		free_both(nullptr, mcopy);
		return Policy::consumed;
	}
	if (state.ro != nullptr && state.ro->rc_rt != nullptr && state.dst != nullptr) {
		*rop = state.ro;
		*dstp = state.dst;
		return Policy::routed;
	}
	return Policy::go_on;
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

	const struct sockaddr *ipsec_dst = nullptr;
	const Policy pol = forward_policy(&m, mcopy, &ro, &ipsec_dst);
	if (pol == Policy::consumed)
		return;
	const bool ipsecrt = pol == Policy::routed;
	ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);

	if (ipsecrt) {
		/* The tunnel's own route. */
	} else if (!dst_rewritten) {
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

	if (!ipsecrt &&
	    in6_addr2scopeid(rcvif, &ip6->ip6_src) != in6_addr2scopeid(outif, &ip6->ip6_src)) {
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
	    ? reinterpret_cast<const struct sockaddr_in6 *>(rt->rt_gateway)
	    : ipsec_dst != nullptr ? reinterpret_cast<const struct sockaddr_in6 *>(ipsec_dst)
	    : &ro->rc_dst;

	if (outif == rcvif && !dst_rewritten && ip6_sendredirects && !ipsecrt &&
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
