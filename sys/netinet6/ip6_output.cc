// IPv6 output: the packet options' extension headers chained behind the header, the
// routing header's first hop, the route or multicast interface, the path MTU, the output
// hooks, and neighbour output whole or in fragments.
#include "kern/systm.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/pfil.h"
#include "net/route.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"

KERNEL_BEGIN

namespace {

constexpr int kHdr = sizeof(struct ip6_hdr);

struct ip6_exthdrs {
	struct mbuf *ip6hdr, *hbh, *dest1, *rthdr, *dest2;
};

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

inline int
exthdr_len(const void *h)
{
	return (static_cast<const uint8_t *>(h)[1] + 1) << 3;
}

int
ip6_copy_exthdr(struct mbuf **mp, const void *hdr, int hlen)
{
	if (hlen > MCLBYTES)
		return ENOBUFS;
	struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	if (hlen > MLEN) {
		m_clget(m, M_DONTWAIT);
		if ((m->m_flags & MB_EXTERNAL) == 0) {
			m_freem(m);
			return ENOBUFS;
		}
	}
	m->m_len = hlen;
	memcpy(m->m_data, hdr, (size_t)hlen);
	*mp = m;
	return 0;
}

/* The IPv6 header in an mbuf of its own, so that headers can be chained behind it. */
int
ip6_split_header(struct mbuf **mp, struct ip6_exthdrs *exthdrs)
{
	struct mbuf *m = *mp;
	if (m->m_len > kHdr) {
		struct mbuf *mh = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (mh == nullptr) {
			m_freem(m);
			*mp = nullptr;
			return ENOBUFS;
		}
		m_move_pkthdr(mh, m);
		m_align(mh, kHdr);
		m->m_flags &= ~M_PKTHDR;
		memcpy(mh->m_data, m->m_data, kHdr);
		m->m_data += kHdr;
		m->m_len -= kHdr;
		mh->m_len = kHdr;
		mh->m_next = m;
		*mp = m = mh;
	}
	exthdrs->ip6hdr = m;
	return 0;
}

/* A jumbo payload option: in a new hop-by-hop header, or appended to the one given. */
int
ip6_add_jumbo_option(struct ip6_exthdrs *exthdrs, uint32_t plen)
{
	constexpr int kJumbo = 8;
	const uint32_t v = htonl(plen + kJumbo);
	uint8_t *optbuf;
	if (exthdrs->hbh == nullptr) {
		struct mbuf *mopt = m_get(M_DONTWAIT, MT_DATA);
		if (mopt == nullptr)
			return ENOBUFS;
		mopt->m_len = kJumbo;
		optbuf = reinterpret_cast<uint8_t *>(mopt->m_data);
		optbuf[1] = 0;
		optbuf[2] = IP6OPT_JUMBO;
		optbuf[3] = IP6OPT_JUMBO_LEN - 2;
		memcpy(optbuf + 4, &v, 4);
		exthdrs->hbh = mopt;
	} else {
		struct mbuf *mopt = exthdrs->hbh;
		if (m_trailingspace(mopt) < kJumbo) {
			const int oldoptlen = mopt->m_len;
			if (oldoptlen + kJumbo > MCLBYTES)
				return ENOBUFS;
			struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
			if (n == nullptr)
				return ENOBUFS;
			m_clget(n, M_DONTWAIT);
			if ((n->m_flags & MB_EXTERNAL) == 0) {
				m_freem(n);
				return ENOBUFS;
			}
			n->m_len = oldoptlen;
			memcpy(n->m_data, mopt->m_data, (size_t)oldoptlen);
			m_freem(mopt);
			mopt = exthdrs->hbh = n;
		}
		optbuf = reinterpret_cast<uint8_t *>(mopt->m_data) + mopt->m_len;
		mopt->m_len += kJumbo;
		optbuf[0] = IP6OPT_PADN;
		optbuf[1] = 0;
		optbuf[2] = IP6OPT_JUMBO;
		optbuf[3] = IP6OPT_JUMBO_LEN - 2;
		memcpy(optbuf + 4, &v, 4);
		reinterpret_cast<uint8_t *>(mopt->m_data)[1] += 1;
	}
	exthdrs->ip6hdr->m_pkthdr.len += kJumbo;
	return 0;
}

/* The unfragmentable headers and a fragment header behind the fragment's IPv6 header. */
struct ip6_frag *
ip6_add_frag_header(struct mbuf *m0, struct mbuf *m, int hlen)
{
	if (hlen > kHdr) {
		struct mbuf *n = m_copym(m0, kHdr, hlen - kHdr, M_DONTWAIT);
		if (n == nullptr)
			return nullptr;
		m_cat(m, n);
	}
	struct mbuf *mlast = m;
	while (mlast->m_next != nullptr)
		mlast = mlast->m_next;
	if ((mlast->m_flags & MB_EXTERNAL) == 0 &&
	    m_trailingspace(mlast) >= (int)sizeof(struct ip6_frag)) {
		auto *f = reinterpret_cast<struct ip6_frag *>(mlast->m_data + mlast->m_len);
		mlast->m_len += sizeof(struct ip6_frag);
		m->m_pkthdr.len += sizeof(struct ip6_frag);
		return f;
	}
	struct mbuf *mfrg = m_get(M_DONTWAIT, MT_DATA);
	if (mfrg == nullptr)
		return nullptr;
	mfrg->m_len = sizeof(struct ip6_frag);
	mlast->m_next = mfrg;
	return reinterpret_cast<struct ip6_frag *>(mfrg->m_data);
}

int
ip6_path_mtu(struct route_cache6 *ro_pmtu, struct route_cache6 *ro, struct ifnet *ifp,
    const struct in6_addr *dst, u_long *mtup, int *alwaysfragp)
{
	*alwaysfragp = 0;
	if (ro_pmtu != ro) {
		if (ro_pmtu->rc_rt != nullptr && ((ro_pmtu->rc_rt->rt_flags & ROUTE_UP) == 0 ||
		    !in6_are_addr_equal(&ro_pmtu->rc_dst.sin6_addr, dst)))
			rtcache6_free(ro_pmtu);
		if (ro_pmtu->rc_rt == nullptr) {
			sin6_set(&ro_pmtu->rc_dst, dst);
			rtalloc6(ro_pmtu);
		}
	}
	struct rtentry *rt = ro_pmtu->rc_rt;
	if (rt != nullptr) {
		if (ifp == nullptr)
			ifp = rt->rt_ifp;
		if (ifp == nullptr)
			return EHOSTUNREACH;
		const u_long ifmtu = nd6_linkmtu(ifp);
		u_long mtu = rt->rt_metrics.rm_mtu;
		if (mtu == 0) {
			mtu = ifmtu;
		} else if (mtu < IPV6_MMTU) {
			/* A path below the minimum: every packet carries a fragment header. */
			*alwaysfragp = 1;
			mtu = IPV6_MMTU;
		} else if (mtu > ifmtu) {
			mtu = ifmtu;
			if ((rt->rt_metrics.rm_locks & METRIC_MTU) == 0)
				rt->rt_metrics.rm_mtu = (uint32_t)mtu;
		}
		*mtup = mtu;
		return 0;
	}
	if (ifp == nullptr)
		return EHOSTUNREACH;
	*mtup = nd6_linkmtu(ifp);
	return 0;
}

struct ifnet *
ifnet_of_index(unsigned index)
{
	if (index == 0 || ifindex2ifnet == nullptr || (int)index >= if_indexlim)
		return nullptr;
	return ifindex2ifnet[index];
}

} // namespace

int
ip6_output(struct mbuf *m0, struct ip6_options *opt, struct route_cache6 *ro, int flags,
    struct ip6_moptions *im6o, struct socket *so, struct ifnet **ifpp)
{
	struct mbuf *m = m0;
	struct ip6_exthdrs exthdrs = {};
	struct route_cache6 ip6route = {};
	struct route_cache6 *ro_pmtu;
	struct ifnet *ifp = nullptr, *origifp;
	struct rtentry *rt = nullptr;
	const struct sockaddr_in6 *dst;
	struct in6_addr finaldst;
	struct ip6_hdr *ip6 = hdr_of(m);
	int error = 0, alwaysfrag = 0, optlen = 0, unfragpartlen;
	u_long mtu = 0;
	uint32_t plen;
	struct secpolicy *sp = nullptr;
	bool needipsec = false;
	int needipsectun = 0;

	if (opt != nullptr) {
		const struct {
			const void *hdr;
			struct mbuf **mp;
		} copies[] = {
			{opt->ip6po_hbh, &exthdrs.hbh},
			{opt->ip6po_dest1, &exthdrs.dest1},
			{opt->ip6po_rthdr, &exthdrs.rthdr},
			{opt->ip6po_dest2, &exthdrs.dest2},
		};
		for (const auto &c : copies)
			if (c.hdr != nullptr &&
			    (error = ip6_copy_exthdr(c.mp, c.hdr, exthdr_len(c.hdr))) != 0)
				goto freehdrs;
	}

	if ((flags & IP6_OUT_FORWARDING) == 0) {
		struct pcb_header *ph = so != nullptr ?
		    static_cast<struct pcb_header *>(so->so_ctlblock) : nullptr;
		if (ph == nullptr || !ipsec_pcb_skip_ipsec(ph->ph_sp, IPSEC_DIR_OUTBOUND)) {
			sp = ph != nullptr && ph->ph_sp != nullptr ? ipsec6_getpolicybysock(m, IPSEC_DIR_OUTBOUND, so, &error) :
			    ipsec6_getpolicybyaddr(m, IPSEC_DIR_OUTBOUND, 0, &error);
			if (sp == nullptr) {
				ipsec6stat.out_bad_arg++;
				goto freehdrs;
			}
			switch (sp->policy) {
			case IPSEC_POLICY_DISCARD:
				ipsec6stat.out_policy_violation++;
				error = 0;
				goto freehdrs;
			case IPSEC_POLICY_NONE:
			case IPSEC_POLICY_BYPASS:
				break;
			case IPSEC_POLICY_IPSEC:
				if (sp->req == nullptr) {
					printf("ip6_output: No IPsec request specified.\n");
					error = EINVAL;
					goto freehdrs;
				}
				needipsec = true;
				break;
			default:
				printf("ip6_output: Invalid policy found. %d\n", sp->policy);
				break;
			}
		}
	}

	for (struct mbuf *h : (struct mbuf *[]){exthdrs.hbh, exthdrs.dest1, exthdrs.rthdr})
		if (h != nullptr)
			optlen += h->m_len;
	unfragpartlen = optlen + kHdr;
	if (exthdrs.dest2 != nullptr)
		optlen += exthdrs.dest2->m_len;

	if ((needipsec || optlen != 0) && (error = ip6_split_header(&m, &exthdrs)) != 0)
		goto freehdrs_nopkt;

	m->m_pkthdr.len += optlen;
	plen = (uint32_t)(m->m_pkthdr.len - kHdr);
	ip6 = hdr_of(m);
	if (plen > IPV6_MAXPACKET) {
		if (exthdrs.ip6hdr == nullptr && (error = ip6_split_header(&m, &exthdrs)) != 0)
			goto freehdrs_nopkt;
		ip6 = hdr_of(m);
		if ((error = ip6_add_jumbo_option(&exthdrs, plen)) != 0)
			goto freehdrs;
		ip6->ip6_plen = 0;
		unfragpartlen = kHdr + exthdrs.hbh->m_len +
		    (exthdrs.dest1 != nullptr ? exthdrs.dest1->m_len : 0) +
		    (exthdrs.rthdr != nullptr ? exthdrs.rthdr->m_len : 0);
	} else {
		ip6->ip6_plen = htons((uint16_t)plen);
	}

	{
		/* IPv6, hop-by-hop, destination options, routing, destination options, payload. */
		struct mbuf *mprev = m;
		uint8_t *nexthdrp = &ip6->ip6_nxt;
		auto chain = [&](struct mbuf *h, uint8_t type, bool advance) {
			if (h == nullptr)
				return;
			uint8_t *p = reinterpret_cast<uint8_t *>(h->m_data);
			*p = *nexthdrp;
			*nexthdrp = type;
			h->m_next = mprev->m_next;
			mprev->m_next = h;
			if (advance) {
				nexthdrp = p;
				mprev = h;
			}
		};
		chain(exthdrs.dest2, IPPROTO_DSTOPTS, false);
		chain(exthdrs.hbh, IPPROTO_HOPOPTS, true);
		chain(exthdrs.dest1, IPPROTO_DSTOPTS, true);
		chain(exthdrs.rthdr, IPPROTO_ROUTING, true);

		if (needipsec) {
			/* Transport headers go between the unfragmentable part and the rest. */
			uint8_t *segleft = exthdrs.rthdr != nullptr ?
			    reinterpret_cast<uint8_t *>(exthdrs.rthdr->m_data) + 3 : nullptr;
			const uint8_t saved = segleft != nullptr ? *segleft : 0;
			if (segleft != nullptr)
				*segleft = 0;
			struct ipsec_output_state6 state = {};
			state.m = m;
			error = ipsec6_output_trans(&state, nexthdrp, mprev, sp, flags, &needipsectun);
			m = state.m;
			if (error != 0) {
				m = nullptr;
				goto ipsec_error;
			}
			if (segleft != nullptr)
				*segleft = saved;
		}
	}

	finaldst = ip6->ip6_dst;
	if (exthdrs.rthdr != nullptr) {
		auto *rh = reinterpret_cast<uint8_t *>(exthdrs.rthdr->m_data);
		const int addrs = rh[1] / 2, segleft = rh[3];
		/* The options layer checked the header; its numbers are still bounded here. */
		if (rh[2] != IPV6_RTHDR_TYPE_0 || segleft == 0 || segleft > addrs) {
			error = EINVAL;
			goto bad;
		}
		auto *list = rh + sizeof(struct ip6_rthdr0);
		memcpy(&ip6->ip6_dst, list, sizeof(struct in6_addr));
		memmove(list, list + sizeof(struct in6_addr),
		    (size_t)(segleft - 1) * sizeof(struct in6_addr));
		memcpy(list + (size_t)(segleft - 1) * sizeof(struct in6_addr), &finaldst,
		    sizeof(struct in6_addr));
	}

	if ((in6_is_addr_unspecified(&ip6->ip6_src) && (flags & IP6_OUT_UNSPEC_SOURCE) == 0) ||
	    in6_is_addr_multicast(&ip6->ip6_src)) {
		ip6stat.bad_scope++;
		error = EOPNOTSUPP;
		goto bad;
	}

	ip6stat.local_out++;

	if (ro == nullptr)
		ro = &ip6route;
	ro_pmtu = ro;
	if (opt != nullptr && opt->ip6po_rthdr != nullptr)
		ro = &opt->ip6po_route;
	if (ro->rc_rt != nullptr && ((ro->rc_rt->rt_flags & ROUTE_UP) == 0 ||
	    !in6_are_addr_equal(&ro->rc_dst.sin6_addr, &ip6->ip6_dst)))
		rtcache6_free(ro);
	if (ro->rc_rt == nullptr)
		sin6_set(&ro->rc_dst, &ip6->ip6_dst);
	dst = &ro->rc_dst;

	if (needipsec && needipsectun) {
		/* The outer header replaces the packet's addresses, route and next hop. */
		struct ipsec_output_state6 state = {};
		state.m = m;
		state.ro = ro;
		state.dst = reinterpret_cast<const struct sockaddr *>(dst);
		error = ipsec6_output_tunnel(&state, sp, flags);
		m = state.m;
		if (error != 0) {
			m = nullptr;
			goto ipsec_error;
		}
		ro = ro_pmtu = state.ro;
		dst = reinterpret_cast<const struct sockaddr_in6 *>(state.dst);
		ip6 = hdr_of(m);
		finaldst = ip6->ip6_dst;
		exthdrs = {};
		unfragpartlen = kHdr;
	}

	if (!in6_is_addr_multicast(&ip6->ip6_dst)) {
		if (ro->rc_rt == nullptr)
			rtalloc6(ro);
		if (ro->rc_rt == nullptr) {
			ip6stat.no_route++;
			error = EHOSTUNREACH;
			goto bad;
		}
		rt = ro->rc_rt;
		rt->rt_use++;
		ifp = rt->rt_ifp;
		if (rt->rt_flags & ROUTE_GATEWAY)
			dst = reinterpret_cast<const struct sockaddr_in6 *>(rt->rt_gateway);
		m->m_flags &= ~(MB_LINK_BCAST | MB_LINK_MCAST);
		ifstat(ifp, IFS6_OUT_REQUEST);
		if (opt != nullptr && opt->ip6po_pktinfo != nullptr &&
		    opt->ip6po_pktinfo->ipi6_ifindex != 0 && ifp != nullptr &&
		    (ifp->if_status_flags & IFFL_LOOPBACK) == 0 &&
		    ifp->if_table_index != opt->ip6po_pktinfo->ipi6_ifindex) {
			ip6stat.no_route++;
			ifstat(ifp, IFS6_OUT_DISCARD);
			error = EHOSTUNREACH;
			goto bad;
		}
		if (opt != nullptr && opt->ip6po_hlim != -1)
			ip6->ip6_hlim = (uint8_t)opt->ip6po_hlim;
	} else {
		m->m_flags = (m->m_flags & ~MB_LINK_BCAST) | MB_LINK_MCAST;
		ip6->ip6_hlim = im6o != nullptr ? im6o->im6o_hlim : (uint8_t)ip6_defmcasthlim;
		if (im6o != nullptr)
			ifp = im6o->im6o_ifp;
		if (opt != nullptr && opt->ip6po_pktinfo != nullptr &&
		    opt->ip6po_pktinfo->ipi6_ifindex != 0)
			ifp = ifnet_of_index(opt->ip6po_pktinfo->ipi6_ifindex);
		/* Interface-local groups never leave this host. */
		if (in6_is_addr_mc_nodelocal(&ip6->ip6_dst)) {
			if (ifp != nullptr && (ifp->if_status_flags & IFFL_LOOPBACK) == 0) {
				ip6stat.bad_scope++;
				ifstat(ifp, IFS6_OUT_DISCARD);
				error = ENETUNREACH;
				goto bad;
			}
			ifp = lo0ifp;
		}
		if (opt != nullptr && opt->ip6po_hlim != -1)
			ip6->ip6_hlim = (uint8_t)opt->ip6po_hlim;
		if (ifp == nullptr) {
			if (ro->rc_rt == nullptr)
				ro->rc_rt = rtalloc1(reinterpret_cast<struct sockaddr *>(&ro->rc_dst), 0);
			if (ro->rc_rt == nullptr) {
				ip6stat.no_route++;
				error = EHOSTUNREACH;
				goto bad;
			}
			rt = ro->rc_rt;
			ifp = rt->rt_ifp;
			rt->rt_use++;
		}
		if ((flags & IP6_OUT_FORWARDING) == 0)
			ifstat(ifp, IFS6_OUT_REQUEST);
		ifstat(ifp, IFS6_OUT_MCAST);
		if (ifp == nullptr || (ifp->if_status_flags & IFFL_MULTICAST) == 0) {
			ip6stat.no_route++;
			ifstat(ifp, IFS6_OUT_DISCARD);
			error = ENETUNREACH;
			goto bad;
		}
		if (in6_lookup_multi(&ip6->ip6_dst, ifp) != nullptr &&
		    (im6o == nullptr || im6o->im6o_loop)) {
			ip6_mloopback(ifp, m, dst);
		} else if (ip6_mrouter != nullptr && (flags & IP6_OUT_FORWARDING) == 0 &&
		    ip6_mforward(ip6, ifp, m) != 0) {
			m_freem(m);
			goto done;
		}
		/* The looped copy, if any, is the only delivery. */
		if (ip6->ip6_hlim == 0 || (ifp->if_status_flags & IFFL_LOOPBACK)) {
			m_freem(m);
			goto done;
		}
	}

	if (ifpp != nullptr)
		*ifpp = ifp;

	if ((error = ip6_path_mtu(ro_pmtu, ro, ifp, &finaldst, &mtu, &alwaysfrag)) != 0)
		goto bad;
	if (needipsectun || ((flags & IP6_OUT_MINMTU) && mtu > IPV6_MMTU))
		mtu = IPV6_MMTU;

	origifp = ifp;
	if (ifp->if_status_flags & IFFL_LOOPBACK) {
		unsigned index = 0;
		if (in6_is_scope_linklocal(&ip6->ip6_src))
			index = ntohs(ip6->ip6_src.s6_addr16[1]);
		else if (in6_is_scope_linklocal(&ip6->ip6_dst))
			index = ntohs(ip6->ip6_dst.s6_addr16[1]);
		if (struct ifnet *byindex = ifnet_of_index(index); byindex != nullptr)
			origifp = byindex;
	}
	in6_clearscope(&ip6->ip6_src);
	in6_clearscope(&ip6->ip6_dst);

	/* The sender is a node on the path too. */
	if (exthdrs.hbh != nullptr) {
		auto *hbh = reinterpret_cast<uint8_t *>(exthdrs.hbh->m_data);
		uint32_t dummy = ~0u, jplen = 0;
		m->m_flags |= MB_LOOPED;
		m->m_pkthdr.rcvif = ifp;
		if (ip6_process_hopopts(m, hbh + sizeof(struct ip6_ext),
		    exthdr_len(hbh) - (int)sizeof(struct ip6_ext), &dummy, &jplen) < 0) {
			error = EINVAL;
			goto done;
		}
		m->m_flags &= ~MB_LOOPED;
		m->m_pkthdr.rcvif = nullptr;
	}

	if ((error = pfil_run_hooks(&inet6_pfil_hook, &m, ifp, PFILF_OUT)) != 0)
		goto done;
	if (m == nullptr)
		goto done;
	ip6 = hdr_of(m);

	if (!alwaysfrag && (u_long)m->m_pkthdr.len <= mtu) {
		ipsec_delaux(m);
		error = nd6_output(ifp, origifp, m, dst, ro->rc_rt);
		goto done;
	}

	{
		if (mtu < IPV6_MMTU || ip6->ip6_plen == 0) {
			error = EMSGSIZE;
			ifstat(ifp, IFS6_OUT_FRAGFAIL);
			goto bad;
		}
		const uint32_t id = htonl(ip6_randomid());
		if (mtu > IPV6_MAXPACKET)
			mtu = IPV6_MAXPACKET;
		{
			struct sockaddr_in6 fdst;
			sin6_set(&fdst, &finaldst);
			uint32_t notice = (uint32_t)mtu;
			struct icmp6_ctlparam ctl = {};
			ctl.cmd_arg = &notice;
			ctl.final_dst = &finaldst;
			pfctlinput2(PRC_MSGSIZE, reinterpret_cast<struct sockaddr *>(&fdst), &ctl);
		}
		const int tlen = m->m_pkthdr.len;
		int len = (int)((mtu - (u_long)unfragpartlen - sizeof(struct ip6_frag)) & ~7ul);
		if ((long)mtu - unfragpartlen - (long)sizeof(struct ip6_frag) < 8 || len < 8) {
			error = EMSGSIZE;
			ifstat(ifp, IFS6_OUT_FRAGFAIL);
			goto bad;
		}

		uint8_t *lastnxt = exthdrs.rthdr != nullptr
		    ? reinterpret_cast<uint8_t *>(exthdrs.rthdr->m_data)
		    : exthdrs.dest1 != nullptr ? reinterpret_cast<uint8_t *>(exthdrs.dest1->m_data)
		    : exthdrs.hbh != nullptr ? reinterpret_cast<uint8_t *>(exthdrs.hbh->m_data)
		    : &ip6->ip6_nxt;
		const uint8_t saved_next = *lastnxt;
		*lastnxt = IPPROTO_FRAGMENT;

		struct mbuf *first = nullptr, **mnext = &first;
		bool complete = true;
		for (int off = unfragpartlen; off < tlen; off += len) {
			struct mbuf *mhdr = m_gethdr(M_DONTWAIT, MT_HEADER);
			if (mhdr == nullptr) {
				ip6stat.out_dropped++;
				error = ENOBUFS;
				complete = false;
				break;
			}
			mhdr->m_flags = (m->m_flags & MB_HEADER_FLAGS) | M_PKTHDR;
			*mnext = mhdr;
			mnext = &mhdr->m_nextpkt;
			mhdr->m_data += max_linkhdr;
			memcpy(mhdr->m_data, ip6, kHdr);
			mhdr->m_len = kHdr;
			mhdr->m_pkthdr.len = kHdr;
			struct ip6_frag *ip6f = ip6_add_frag_header(m, mhdr, unfragpartlen);
			if (ip6f == nullptr) {
				ip6stat.out_dropped++;
				error = ENOBUFS;
				complete = false;
				break;
			}
			uint16_t offlg = (uint16_t)((off - unfragpartlen) & ~7);
			if (off + len < tlen)
				offlg |= IP6F_MORE_FRAG;
			else
				len = tlen - off;
			ip6f->ip6f_offlg = htons(offlg);
			hdr_of(mhdr)->ip6_plen = htons((uint16_t)(len + unfragpartlen +
			    (int)sizeof(struct ip6_frag) - kHdr));
			struct mbuf *part = m_copym(m, off, len, M_DONTWAIT);
			if (part == nullptr) {
				ip6stat.out_dropped++;
				error = ENOBUFS;
				complete = false;
				break;
			}
			m_cat(mhdr, part);
			mhdr->m_pkthdr.len = len + unfragpartlen + (int)sizeof(struct ip6_frag);
			mhdr->m_pkthdr.rcvif = nullptr;
			ip6f->ip6f_reserved = 0;
			ip6f->ip6f_ident = id;
			ip6f->ip6f_nxt = saved_next;
			ip6stat.out_fragments++;
			ifstat(ifp, IFS6_OUT_FRAGCREAT);
		}
		if (complete)
			ifstat(ifp, IFS6_OUT_FRAGOK);

		m_freem(m);
		m = nullptr;
		/* After the first failed send the rest are freed. */
		for (struct mbuf *f = first, *next; f != nullptr; f = next) {
			next = f->m_nextpkt;
			f->m_nextpkt = nullptr;
			if (error == 0) {
				ipsec_delaux(f);
				error = nd6_output(ifp, origifp, f, dst, ro->rc_rt);
			} else
				m_freem(f);
		}
		if (error == 0)
			ip6stat.fragmented++;
	}
	goto done;

ipsec_error:
	/* The packet is gone; only the kinds the sender can act on are reported. */
	switch (error) {
	case EMSGSIZE:
	case ENOBUFS:
	case ENOMEM:
	case ENETUNREACH:
	case EHOSTUNREACH:
		break;
	case ENOENT:
		error = 0;
		break;
	default:
		printf("ip6_output (ipsec): error code %d\n", error);
		error = 0;
		break;
	}
	goto done;
freehdrs:
	m_freem(m);
freehdrs_nopkt:
	/* Headers not yet chained are still ours. */
	for (struct mbuf *h : (struct mbuf *[]){exthdrs.hbh, exthdrs.dest1, exthdrs.rthdr,
	    exthdrs.dest2})
		if (h != nullptr)
			m_freem(h);
	goto release;
bad:
	m_freem(m);
done:
	rtcache6_free(&ip6route);
release:
	if (sp != nullptr) {
		if (key_debug_on(key_debug_level, KEYDEBUG_IPSEC_STAMP))
			printf("DP ip6_output call free SP:%p\n", sp);
		key_freesp(sp);
	}
	return error;
}

/* The extension headers a block's sticky options put in front of every packet it sends. */
int
ip6_optlen(struct in6pcb *in6p)
{
	const struct ip6_options *o = in6p->in6p_outopts;
	if (o == nullptr)
		return 0;
	int len = 0;
	const void *hdrs[4] = {o->ip6po_hbh, o->ip6po_dest1, o->ip6po_rthdr, o->ip6po_dest2};
	for (const void *h : hdrs)
		if (h != nullptr)
			len += exthdr_len(h);
	return len;
}

void
ip6_mloopback(struct ifnet *ifp, struct mbuf *m, const struct sockaddr_in6 *dst)
{
	struct mbuf *copy = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	if (copy == nullptr)
		return;
	if ((copy->m_flags & MB_EXTERNAL) || copy->m_len < kHdr) {
		copy = m_pullup(copy, kHdr);
		if (copy == nullptr)
			return;
	}
	struct ip6_hdr *ip6 = hdr_of(copy);
	in6_clearscope(&ip6->ip6_src);
	in6_clearscope(&ip6->ip6_dst);
	(void)looutput(ifp, copy, reinterpret_cast<const struct sockaddr *>(dst), nullptr);
}

KERNEL_END
