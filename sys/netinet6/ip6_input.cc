// IPv6 input: the layer's set-up, the input queue and its soft interrupt, the checks of
// every received packet, the decision whether it is ours, to be forwarded or multicast-
// routed, the hop-by-hop options, and delivery along the chain of extension headers.
#include "kern/systm.h"
#include "kern/callout.h"
#include "kern/domain.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/pfil.h"
#include "net/route.h"
#include "netinet/in_pcb.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"

KERNEL_BEGIN

struct ifq ip6intrq = {nullptr, nullptr, 0, IFQ_MAXLEN, 0};
uint8_t ip6_protox[256];
struct ip6stat ip6stat;
struct route_cache6 ip6_forward_rt;
struct pfil_head inet6_pfil_hook;

struct callout nd6_timer_ch;

namespace {
constexpr int kHdr = sizeof(struct ip6_hdr);

inline struct ip6_hdr *
hdr_of(struct mbuf *m)
{
	return reinterpret_cast<struct ip6_hdr *>(m->m_data);
}

inline void
ifstat(struct ifnet *ifp, enum in6_ifstat_counter c)
{
	if (ifp != nullptr)
		in6_ifstat_inc(ifp, c);
}

/* 16 and 32 bits in network order at any alignment. */
inline uint32_t
get32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/*
 * Makes len bytes at off contiguous. The header lands wherever the chain puts it, so the
 * caller reads it byte-wise; null means the chain is gone.
 */
uint8_t *
pull(struct mbuf **mp, int off, int len)
{
	int noff = 0;
	struct mbuf *n = m_pulldown(*mp, off, len, &noff);
	if (n == nullptr) {
		*mp = nullptr;
		return nullptr;
	}
	if (n->m_len < noff + len)
		panic("m_pulldown malfunction");
	return reinterpret_cast<uint8_t *>(n->m_data + noff);
}

int ip6_hbh_input(uint32_t *plenp, uint32_t *rtalertp, struct mbuf **mp, int *offp);
} // namespace

ip6_input_fn
ip6_row_input(const struct protosw *pr)
{
	return reinterpret_cast<ip6_input_fn>(reinterpret_cast<void (*)(void)>(pr->pr_input));
}

void
ip6_init(void)
{
	const struct protosw *pr = pffindproto(AF_INET6, IPPROTO_RAW, SOCK_RAW);
	if (pr == nullptr)
		panic("ip6_init");
	const struct protosw *const rows = inet6domain.dom_protosw;
	for (auto &e : ip6_protox)
		e = (uint8_t)(pr - rows);
	for (pr = rows; pr < inet6domain.dom_protoswNPROTOSW; pr++)
		if (pr->pr_domain->dom_family == AF_INET6 && pr->pr_protocol != 0 &&
		    pr->pr_protocol != IPPROTO_RAW)
			ip6_protox[pr->pr_protocol & 0xff] = (uint8_t)(pr - rows);

	ip6intrq.ifq_limit = IFQ_MAXLEN;
	nd6_init();
	frag6_init();
	callout_init(&nd6_timer_ch);
	callout_reset(&nd6_timer_ch, hz, nd6_timer, nullptr);

	inet6_pfil_hook.ph_kind = PFIL_KIND_AF;
	inet6_pfil_hook.ph_owner_key = AF_INET6;
	const int error = pfil_head_register(&inet6_pfil_hook);
	if (error != 0)
		printf("ip6_init: WARNING: unable to register pfil hook, error %d\n", error);
}

void
ip6intr(void)
{
	for (;;) {
		const int s = splnet();
		struct mbuf *m = ifq_dequeue(&ip6intrq);
		splx(s);
		if (m == nullptr)
			return;
		ip6_input(m);
	}
}

void
ip6_input(struct mbuf *m)
{
	int off = kHdr;
	uint32_t rtalert = ~0u, plen;
	bool for_us = false, dst_rewritten = false;
	struct ifnet *deliverifp = nullptr;
	struct ifnet *const rcvif = m->m_pkthdr.rcvif;
	struct ip6_hdr *ip6;
	int nxt;

	m->m_flags &= ~(MB_AUTHIPHDR | MB_AUTHIPDGM);

	if (m->m_flags & MB_EXTERNAL) {
		if (m->m_next != nullptr)
			ip6stat.ext_two_plus++;
		else
			ip6stat.ext_one++;
	} else if (m->m_next != nullptr) {
		int i = (m->m_flags & MB_LOOPED) && lo0ifp != nullptr ? lo0ifp->if_table_index
		    : rcvif != nullptr ? rcvif->if_table_index : 0;
		if (i >= 32)
			i = 0;
		ip6stat.mbuf_two_plus[i]++;
	} else {
		ip6stat.mbuf_one++;
	}

	ifstat(rcvif, IFS6_IN_RECEIVE);
	ip6stat.total_in++;

	/* Every later access to the header is a 32-bit load. */
	if (reinterpret_cast<uintptr_t>(m->m_data) & 3) {
		m = m_copyup(m, kHdr, (max_linkhdr + 3) & ~3);
		if (m == nullptr)
			goto too_small;
	} else if (m->m_len < kHdr) {
		m = m_pullup(m, kHdr);
		if (m == nullptr)
			goto too_small;
	}
	ip6 = hdr_of(m);

	if ((ip6->ip6_flow & htonl(0xf0000000)) != htonl(0x60000000)) {
		ip6stat.bad_version++;
		ifstat(rcvif, IFS6_IN_HDRERR);
		goto bad;
	}

	if (ipsec_getnhist(m) == 0) {
		const struct in6_addr odst = ip6->ip6_dst;
		if (pfil_run_hooks(&inet6_pfil_hook, &m, rcvif, PFILF_IN) != 0 || m == nullptr)
			return;
		/* A hook may hand back another chain: its header is made ready again. */
		if ((reinterpret_cast<uintptr_t>(m->m_data) & 3) || m->m_len < kHdr) {
			m = (reinterpret_cast<uintptr_t>(m->m_data) & 3)
			    ? m_copyup(m, kHdr, (max_linkhdr + 3) & ~3) : m_pullup(m, kHdr);
			if (m == nullptr)
				goto too_small;
		}
		ip6 = hdr_of(m);
		dst_rewritten = !in6_are_addr_equal(&odst, &ip6->ip6_dst);
	}

	ip6stat.next_header[ip6->ip6_nxt]++;

	if (in6_is_addr_multicast(&ip6->ip6_src) || in6_is_addr_unspecified(&ip6->ip6_dst) ||
	    in6_is_addr_v4mapped(&ip6->ip6_src) || in6_is_addr_v4mapped(&ip6->ip6_dst))
		goto bad_scope;

	if (in6_is_addr_loopback(&ip6->ip6_src) || in6_is_addr_loopback(&ip6->ip6_dst)) {
		if (rcvif == nullptr || (rcvif->if_status_flags & IFFL_LOOPBACK) == 0)
			goto bad_scope;
		for_us = true;
		deliverifp = rcvif;
		goto hbhcheck;
	}

	if (rcvif == nullptr || (rcvif->if_status_flags & IFFL_LOOPBACK) == 0) {
		/* The wire never carries an interface index. */
		if ((in6_is_scope_linklocal(&ip6->ip6_src) && ip6->ip6_src.s6_addr16[1] != 0) ||
		    (in6_is_scope_linklocal(&ip6->ip6_dst) && ip6->ip6_dst.s6_addr16[1] != 0))
			goto bad_scope;
	}
	if (rcvif != nullptr) {
		if (in6_is_scope_linklocal(&ip6->ip6_src))
			ip6->ip6_src.s6_addr16[1] = htons(rcvif->if_table_index);
		if (in6_is_scope_linklocal(&ip6->ip6_dst))
			ip6->ip6_dst.s6_addr16[1] = htons(rcvif->if_table_index);
	}

	if (rcvif != nullptr && (rcvif->if_status_flags & IFFL_LOOPBACK) &&
	    in6_is_addr_linklocal(&ip6->ip6_dst)) {
		if (in6ifa_ifpwithaddr(rcvif, &ip6->ip6_dst) == nullptr) {
			icmp6_error(m, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_ADDR, 0);
			return;
		}
		for_us = true;
		deliverifp = rcvif;
		goto hbhcheck;
	}

	if (in6_is_addr_multicast(&ip6->ip6_dst)) {
		ifstat(rcvif, IFS6_IN_MCAST);
		if (in6_lookup_multi(&ip6->ip6_dst, rcvif) != nullptr) {
			for_us = true;
		} else if (ip6_mrouter == nullptr) {
			ip6stat.not_member++;
			ip6stat.cant_forward++;
			ifstat(rcvif, IFS6_IN_DISCARD);
			goto bad;
		}
		deliverifp = rcvif;
		goto hbhcheck;
	}

	{
		struct route_cache6 *ro = &ip6_forward_rt;
		if (ro->rc_rt != nullptr && (ro->rc_rt->rt_flags & ROUTE_UP) &&
		    in6_are_addr_equal(&ip6->ip6_dst, &ro->rc_dst.sin6_addr)) {
			ip6stat.forward_cache_hit++;
		} else {
			if (ro->rc_rt != nullptr) {
				ip6stat.forward_cache_miss++;
				rtcache6_free(ro);
			}
			sin6_set(&ro->rc_dst, &ip6->ip6_dst);
			rtalloc6(ro);
		}
		struct rtentry *rt = ro->rc_rt;
		if (rt != nullptr &&
		    (rt->rt_flags & (ROUTE_HOST | ROUTE_GATEWAY)) == ROUTE_HOST &&
		    (rt->rt_flags & ROUTE_CLONED) == 0 && rt->rt_ifp != nullptr &&
		    rt->rt_ifp->if_stats.ifs_type == IFT_LOOP && rt->rt_ifa != nullptr) {
			auto *ia6 = reinterpret_cast<struct in6_ifaddr *>(rt->rt_ifa);
			if (ia6->ia_aflags & IN6_IFF_ANYCAST)
				m->m_flags |= MB_ANYCAST6;
			if (ia6->ia_aflags & IN6_IFF_NOTREADY) {
				if (nd6_debug)
					log(6, "ip6_input: packet to an unready address %s->%s\n",
					    ip6_sprintf(&ip6->ip6_src), ip6_sprintf(&ip6->ip6_dst));
				goto bad;
			}
			for_us = true;
			deliverifp = ia6->ia_base.ifa_ifp;
			goto hbhcheck;
		}
	}

	if (!ip6_forwarding) {
		ip6stat.cant_forward++;
		ifstat(rcvif, IFS6_IN_DISCARD);
		goto bad;
	}

hbhcheck:
	plen = ntohs(ip6->ip6_plen);
	nxt = ip6->ip6_nxt;
	if (nxt == IPPROTO_HOPOPTS) {
		if (ip6_hbh_input(&plen, &rtalert, &m, &off) != 0)
			return;
		ip6 = hdr_of(m);
		if (ip6->ip6_plen == 0 && plen == 0) {
			/* No jumbo option gave the length the header left out. */
			ip6stat.bad_options++;
			ifstat(rcvif, IFS6_IN_DISCARD);
			ifstat(rcvif, IFS6_IN_HDRERR);
			icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER,
			    __builtin_offsetof(struct ip6_hdr, ip6_plen));
			return;
		}
		const uint8_t *hbh = pull(&m, kHdr, sizeof(struct ip6_ext));
		if (hbh == nullptr) {
			ip6stat.too_short++;
			return;
		}
		ip6 = hdr_of(m);
		nxt = hbh[0];
		if (rtalert != ~0u && ip6_forwarding)
			for_us = true;
	}

	/* A jumbo length is near 2^32: the sum needs 64 bits. */
	if ((uint64_t)m->m_pkthdr.len < (uint64_t)plen + kHdr) {
		ip6stat.too_short++;
		ifstat(rcvif, IFS6_IN_TRUNCATED);
		goto bad;
	}
	if ((uint64_t)m->m_pkthdr.len > (uint64_t)plen + kHdr) {
		if (m->m_len == m->m_pkthdr.len) {
			m->m_len = (int)(plen + kHdr);
			m->m_pkthdr.len = (int)(plen + kHdr);
		} else {
			m_adj(m, (int)(plen + kHdr) - m->m_pkthdr.len);
		}
	}

	if (in6_is_addr_multicast(&ip6->ip6_dst)) {
		if (ip6_mrouter != nullptr && ip6_mforward(ip6, rcvif, m) != 0) {
			ip6stat.cant_forward++;
			goto bad;
		}
		if (!for_us)
			goto bad;
	} else if (!for_us) {
		ip6_forward(m, dst_rewritten);
		return;
	}

	ip6 = hdr_of(m);
	if (in6_is_addr_v4mapped(&ip6->ip6_src) || in6_is_addr_v4mapped(&ip6->ip6_dst))
		goto bad_scope;
	ip6stat.delivered++;
	ifstat(deliverifp, IFS6_IN_DELIVER);

	{
		int nest = 0;
		while (nxt != IPPROTO_DONE) {
			if (ip6_hdrnestlimit != 0 && ++nest > ip6_hdrnestlimit) {
				ip6stat.too_many_headers++;
				goto bad;
			}
			if (m->m_pkthdr.len < off) {
				ip6stat.too_short++;
				ifstat(rcvif, IFS6_IN_TRUNCATED);
				goto bad;
			}
			const struct protosw *pr = &inet6sw[ip6_protox[nxt & 0xff]];
			if ((pr->pr_flags & PRF_LASTHDR) && ipsec6_in_reject(m, nullptr))
				goto bad;	/* the transform layer counted it */
			nxt = ip6_row_input(pr)(&m, &off, nxt);
		}
	}
	return;

bad_scope:
	ip6stat.bad_scope++;
	ifstat(rcvif, IFS6_IN_ADDRERR);
bad:
	m_freem(m);
	return;
too_small:
	ip6stat.too_small++;
	ifstat(rcvif, IFS6_IN_HDRERR);
}

namespace {

/* The hop-by-hop header at 40: its options processed, *offp moved behind it. */
int
ip6_hbh_input(uint32_t *plenp, uint32_t *rtalertp, struct mbuf **mp, int *offp)
{
	int off = *offp;
	const uint8_t *hbh = pull(mp, off, sizeof(struct ip6_ext));
	if (hbh == nullptr) {
		ip6stat.too_short++;
		return -1;
	}
	const int hbhlen = (hbh[1] + 1) << 3;
	uint8_t *opts = pull(mp, off, hbhlen);
	if (opts == nullptr) {
		ip6stat.too_short++;
		return -1;
	}
	off += hbhlen;
	if (ip6_process_hopopts(*mp, opts + sizeof(struct ip6_ext),
	    hbhlen - (int)sizeof(struct ip6_ext), rtalertp, plenp) < 0)
		return -1;
	*offp = off;
	return 0;
}

} // namespace

int
ip6_process_hopopts(struct mbuf *m, uint8_t *opthead, int hbhlen, uint32_t *rtalertp,
    uint32_t *plenp)
{
	constexpr int kErrBase = kHdr + (int)sizeof(struct ip6_ext);
	const uint8_t *opt = opthead;
	for (; hbhlen > 0;) {
		const int erroff = kErrBase + (int)(opt - opthead);
		int optlen;
		switch (opt[0]) {
		case IP6OPT_PAD1:
			optlen = 1;
			break;
		case IP6OPT_PADN:
			if (hbhlen < IP6OPT_MINLEN)
				goto too_small;
			optlen = opt[1] + 2;
			break;
		case IP6OPT_ROUTER_ALERT:
			if (hbhlen < IP6OPT_RTALERT_LEN)
				goto too_small;
			if (opt[1] != IP6OPT_RTALERT_LEN - 2) {
				icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, erroff + 1);
				return -1;
			}
			*rtalertp = (uint32_t)opt[2] << 8 | opt[3];
			optlen = IP6OPT_RTALERT_LEN;
			break;
		case IP6OPT_JUMBO: {
			if (hbhlen < IP6OPT_JUMBO_LEN)
				goto too_small;
			if (opt[1] != IP6OPT_JUMBO_LEN - 2) {
				icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, erroff + 1);
				return -1;
			}
			/* A jumbo option in a packet whose header gives a length is an error. */
			if (hdr_of(m)->ip6_plen != 0) {
				ip6stat.bad_options++;
				icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, erroff);
				return -1;
			}
			const uint32_t jumbolen = get32(opt + 2);
			if (*plenp != 0 || jumbolen <= IPV6_MAXPACKET) {
				ip6stat.bad_options++;
				icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, erroff + 2);
				return -1;
			}
			*plenp = jumbolen;
			optlen = IP6OPT_JUMBO_LEN;
			break;
		}
		default: {
			if (hbhlen < IP6OPT_MINLEN)
				goto too_small;
			const int r = ip6_unknown_opt(const_cast<uint8_t *>(opt), m, erroff);
			if (r < 0)
				return -1;
			optlen = r + 2;
			break;
		}
		}
		if (optlen > hbhlen)
			goto too_small;
		opt += optlen;
		hbhlen -= optlen;
	}
	return 0;

too_small:
	ip6stat.too_small++;
	m_freem(m);
	return -1;
}

int
ip6_unknown_opt(uint8_t *optp, struct mbuf *m, int off)
{
	switch (IP6OPT_TYPE(optp[0])) {
	case IP6OPT_TYPE_SKIP:
		return optp[1];
	case IP6OPT_TYPE_DISCARD:
		m_freem(m);
		return -1;
	case IP6OPT_TYPE_FORCEICMP:
		ip6stat.bad_options++;
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_OPTION, off);
		return -1;
	default:
		ip6stat.bad_options++;
		if (in6_is_addr_multicast(&hdr_of(m)->ip6_dst) ||
		    (m->m_flags & (MB_LINK_BCAST | MB_LINK_MCAST)))
			m_freem(m);
		else
			icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_OPTION, off);
		return -1;
	}
}

KERNEL_END
