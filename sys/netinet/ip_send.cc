// IPv4 output: the header completed, route, interface and MTU chosen, the broadcast and
// multicast rules, multicast loopback, the outbound hooks and checksums, and the hand-off
// to the interface whole or in fragments.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "machine/in_cksum.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/pfil.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet/in_pcb.h"
#include "netinet/udp.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"

// Takes an IP datagram down to an interface's output routine and consumes the mbuf on every path.
// ip_output works in a fixed order: options and header, route and interface, address rules, IPsec,
// packet filter, checksums, then sending whole or in pieces. Steps that may replace the packet
// (options, IPsec, the filter) are followed by a fresh read of ip and hlen. Failures that still
// own the packet leave through bad, which frees it; where a callee has already taken it, control
// goes to done, which only releases the local route and the policy.
KERNEL_BEGIN

/* The transports' own switches; theirs replace these. */
__weak int udp_do_loopback_cksum = 0;
__weak int tcp_do_loopback_cksum = 0;

namespace {

/* A deferred transport sum done in software, unless loopback is told to skip it. */
void
sw_transport_cksum(struct mbuf *m, struct ifnet *ifp, int sw_csum)
{
	// sw_csum holds what the interface cannot do itself. The flags are cleared even when loopback
	// skips the sum, so that no later step tries to fill it.
	const int want = sw_csum & (M_CSUM_TCPv4 | M_CSUM_UDPv4);
	if (want == 0)
		return;
	bool compute = true;
	if (ifp->if_status_flags & IFFL_LOOPBACK)
		compute = (want & M_CSUM_UDPv4) ? udp_do_loopback_cksum != 0 :
		    tcp_do_loopback_cksum != 0;
	if (compute)
		in_delayed_cksum(m);
	m->m_pkthdr.csum_flags &= ~want;
}

} // namespace

// Hands a copy to looutput as if it had arrived on ifp. The original keeps its deferred sums and
// stays the caller's; a failed allocation loses only the copy.
void
ip_mcast_loopback(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst)
{
	struct mbuf *copym = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	if (copym == nullptr)
		return;
	/*
	 * The copy shares the original's clusters: what is written here (the header sum, and
	 * a deferred transport sum) must lie in a first mbuf of the copy's own.
	 */
	int need = (int)sizeof(struct ip);
	if (copym->m_pkthdr.csum_flags & (M_CSUM_TCPv4 | M_CSUM_UDPv4)) {
		const struct ip *oip = reinterpret_cast<const struct ip *>(m->m_data);
		// For UDP behind a 20-byte header this is 20 + 6 + 2 = 28, the end of the checksum field.
		need = (oip->ip_hl << 2) + (int)(copym->m_pkthdr.csum_data & 0xffff) +
		    (int)sizeof(uint16_t);
	}
	if ((copym->m_flags & MB_EXTERNAL) || copym->m_len < need)
		copym = m_pullup(copym, need);
	if (copym == nullptr)
		return;
	if (copym->m_pkthdr.csum_flags & (M_CSUM_TCPv4 | M_CSUM_UDPv4)) {
		in_delayed_cksum(copym);
		copym->m_pkthdr.csum_flags &= ~(M_CSUM_TCPv4 | M_CSUM_UDPv4);
	}
	struct ip *ip = reinterpret_cast<struct ip *>(copym->m_data);
	// in_cksum reads ip_sum along with the rest of the header, so it must be zero while summing.
	ip->ip_sum = 0;
	ip->ip_sum = (uint16_t)in_cksum(copym, ip->ip_hl << 2);
	(void)looutput(ifp, copym, dst, nullptr);
}

// ro may be null; a caller's own route cache is refilled here and keeps its route for the next
// packet. *mtu_p is written only when a packet with IP_DF is too big and IPOUT_RETURNMTU is given.
int
ip_output(struct mbuf *m, struct mbuf *opt, struct route_cache *ro, int flags,
    struct ip_moptions *imo, struct socket *so, u_long *mtu_p)
{
	if ((m->m_flags & M_PKTHDR) == 0)
		panic("ip_output no HDR");

	struct route_cache iproute = {};
	struct ifnet *ifp = nullptr;
	struct in_ifaddr *ia = nullptr;
	u_long mtu = 0;
	/* ESP in UDP past its SA's fragment size: cut first, protect each piece. */
	bool natt_frag = false;
	int error = 0;
	int hlen = (int)sizeof(struct ip);
	struct secpolicy *sp = nullptr;

	if (opt != nullptr) {
		int len = hlen;
		m = ip_options_insert(m, opt, &len);
		hlen = len;
	}
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	// Forwarded and raw packets bring a finished header, so version, offset and id stay as they
	// are and only the length is read from it.
	if ((flags & (IPOUT_FORWARDING | IPOUT_RAWOUTPUT)) == 0) {
		ip->ip_v = IPVERSION;
		ip->ip_off = 0;
		if (ip_do_randomid)
			ip->ip_id = ip_randomid();
		else {
			ip->ip_id = htons(ip_id);
			if ((m->m_pkthdr.csum_flags & M_CSUM_TSOv4) && m->m_pkthdr.segsz != 0) {
				// Hardware segmentation uses one id per segment, so ip_id advances by that many:
				// 4000 payload bytes at segsz 1460 take (4000 + 1459) / 1460 = 3.
				const u_int payload = ntohs(ip->ip_len) - (u_int)hlen;
				ip_id = (uint16_t)(ip_id +
				    (payload + m->m_pkthdr.segsz - 1) / m->m_pkthdr.segsz);
			} else
				ip_id++;
		}
		ip->ip_hl = (uint8_t)(hlen >> 2);
		ipstat.sent_local++;
	} else
		hlen = ip->ip_hl << 2;

	/* The route cache, checked against this destination. */
	if (ro == nullptr)
		ro = &iproute;
	auto *dst = reinterpret_cast<struct sockaddr_in *>(&ro->rc_dst);
	// A cached route serves only while it is up and was looked up for this same destination.
	if (ro->rc_rt != nullptr && ((ro->rc_rt->rt_flags & ROUTE_UP) == 0 ||
	    dst->sin_family != AF_INET || dst->sin_addr.s_addr != ip->ip_dst.s_addr)) {
		rtfree(ro->rc_rt);
		ro->rc_rt = nullptr;
	}
	if (ro->rc_rt == nullptr) {
		*dst = {};
		dst->sin_len = sizeof(*dst);
		dst->sin_family = AF_INET;
		dst->sin_addr = ip->ip_dst;
	}
	const struct sockaddr *nexthop = &ro->rc_dst;
	const bool limited_bcast = ip->ip_dst.s_addr == htonl(INADDR_BROADCAST);
	const bool mcast = IN_MULTICAST(ntohl(ip->ip_dst.s_addr));

	/* Interface, interface address and MTU. */
	if (flags & IPOUT_ROUTETOIF) {
		struct ifaddr *ifa = ifa_ifwithladdr(&ro->rc_dst);
		if (ifa == nullptr) {
			ipstat.no_route++;
			error = ENETUNREACH;
			goto bad;
		}
		ia = ifatoia(ifa);
		ifp = ifa->ifa_ifp;
		mtu = (u_long)ifp->if_stats.ifs_mtu;
		// With TTL 1 no router passes the packet on, which keeps it on the attached link.
		ip->ip_ttl = 1;
	} else if ((mcast || limited_bcast) && imo != nullptr && imo->imo_ifp != nullptr) {
		// No route is looked up here, so ro->rc_rt may stay null and the code below must allow for
		// that.
		ifp = imo->imo_ifp;
		mtu = (u_long)ifp->if_stats.ifs_mtu;
		ia = in_ifp_first_ia(ifp);
	} else {
		if (ro->rc_rt == nullptr)
			ro->rc_rt = rtalloc1(&ro->rc_dst, 1);
		if (ro->rc_rt == nullptr) {
			ipstat.no_route++;
			error = EHOSTUNREACH;
			goto bad;
		}
		struct rtentry *rt = ro->rc_rt;
		ia = rt->rt_ifa != nullptr ? ifatoia(rt->rt_ifa) : nullptr;
		ifp = rt->rt_ifp;
		// A route's own MTU, when set, takes precedence over the interface's.
		if (ifp != nullptr)
			mtu = rt->rt_metrics.rm_mtu != 0 ? rt->rt_metrics.rm_mtu :
			    (u_long)ifp->if_stats.ifs_mtu;
		rt->rt_use++;
		if ((rt->rt_flags & ROUTE_GATEWAY) && rt->rt_gateway != nullptr)
			nexthop = rt->rt_gateway;
	}

	if (mcast || limited_bcast) {
		m->m_flags |= limited_bcast ? MB_LINK_BCAST : MB_LINK_MCAST;
		// A group or broadcast address is reached on the link itself, so a gateway found in the
		// route is set aside.
		nexthop = &ro->rc_dst;
		ip->ip_ttl = imo != nullptr ? imo->imo_ttl : IP_DEFAULT_MULTICAST_TTL;
		if (ifp == nullptr ||
		    (mcast && (ifp->if_status_flags & IFFL_MULTICAST) == 0) ||
		    (limited_bcast &&
		    (ifp->if_status_flags & (IFFL_BROADCAST | IFFL_POINTTOPOINT)) == 0)) {
			ipstat.no_route++;
			error = ENETUNREACH;
			goto bad;
		}
		if (ip->ip_src.s_addr == INADDR_ANY) {
			struct in_ifaddr *src = in_ifp_first_ia(ifp);
			if (src == nullptr) {
				error = EADDRNOTAVAIL;
				goto bad;
			}
			ip->ip_src = src->ia_addr.sin_addr;
		}
		// Members on this host get their copy now, before the checksum and IPsec steps change m.
		// Without an imo, loopback is on.
		if (mcast && in_lookup_multi(ip->ip_dst, ifp) != nullptr &&
		    (imo == nullptr || imo->imo_loop))
			ip_mcast_loopback(ifp, m, &ro->rc_dst);
		// TTL 0 means the packet must not leave this host, and a loopback interface leads nowhere
		// else. The error stays 0.
		if (ip->ip_ttl == 0 || (ifp->if_status_flags & IFFL_LOOPBACK)) {
			m_freem(m);
			goto done;
		}
	} else {
		if (ifp == nullptr) {
			ipstat.no_route++;
			error = EHOSTUNREACH;
			goto bad;
		}
		if (ip->ip_src.s_addr == INADDR_ANY) {
			if (ia == nullptr) {
				error = EADDRNOTAVAIL;
				goto bad;
			}
			ip->ip_src = ia->ia_addr.sin_addr;
		}
		if (IN_MULTICAST(ntohl(ip->ip_src.s_addr))) {
			ipstat.output_dropped++;
			error = EADDRNOTAVAIL;
			goto bad;
		}
		const auto *hop = reinterpret_cast<const struct sockaddr_in *>(nexthop);
		if (hop->sin_family == AF_INET && in_broadcast(hop->sin_addr, ifp)) {
			if ((ifp->if_status_flags & IFFL_BROADCAST) == 0) {
				error = EADDRNOTAVAIL;
				goto bad;
			}
			if ((flags & IPOUT_ALLOWBROADCAST) == 0) {
				error = EACCES;
				goto bad;
			}
			// A broadcast through this branch that exceeds the interface's MTU is refused, not
			// fragmented.
			if (ntohs(ip->ip_len) > ifp->if_stats.ifs_mtu) {
				error = EMSGSIZE;
				goto bad;
			}
			m->m_flags |= MB_LINK_BCAST;
		} else
			m->m_flags &= ~MB_LINK_BCAST;
	}

	/* Path-MTU discovery: don't fragment unless the route's MTU is locked. */
	if ((flags & IPOUT_MTUDISC) && ro->rc_rt != nullptr &&
	    (ro->rc_rt->rt_metrics.rm_locks & METRIC_MTU) == 0)
		ip->ip_off |= htons(IP_DF);

	/* IPsec: the policy of the socket or of the packet decides what is applied. */
	{
		struct pcb_header *ph = so != nullptr ?
		    static_cast<struct pcb_header *>(so->so_ctlblock) : nullptr;
		if (ph == nullptr || !ipsec_pcb_skip_ipsec(ph->ph_sp, IPSEC_DIR_OUTBOUND)) {
			sp = ph != nullptr && ph->ph_sp != nullptr ?
			    ipsec4_getpolicybysock(m, IPSEC_DIR_OUTBOUND, so, &error) :
			    ipsec4_getpolicybyaddr(m, IPSEC_DIR_OUTBOUND, flags, &error);
			if (sp == nullptr) {
				ipsecstat.out_bad_arg++;
				goto bad;
			}
			bool apply = false;
			switch (sp->policy) {
			case IPSEC_POLICY_DISCARD:
				ipsecstat.out_policy_violation++;
				// The sender sees success, as dropping the packet is what the policy asks for.
				error = 0;
				goto bad;
			case IPSEC_POLICY_NONE:
			case IPSEC_POLICY_BYPASS:
				break;
			case IPSEC_POLICY_IPSEC:
				if (sp->req == nullptr) {
					printf("ip_output: No IPsec request specified.\n");
					error = EINVAL;
					goto bad;
				}
				apply = true;
				break;
			default:
				printf("ip_output: Invalid policy found. %d\n", sp->policy);
				apply = true;
				break;
			}
			const struct secasvar *nsav = apply && sp->req != nullptr ? sp->req->sav : nullptr;
			// The test is on ip_len, so pieces cut to natt_opt below no longer match when they
			// come through ip_output again, and they get IPsec applied.
			if (nsav != nullptr &&
			    (nsav->natt_type & (UDP_ENCAP_ESP_NON_IKE | UDP_ENCAP_ESP)) != 0 &&
			    ntohs(ip->ip_len) > nsav->natt_opt) {
				natt_frag = true;
				mtu = nsav->natt_opt;
				apply = false;
			}
			if (apply) {
				if (m->m_pkthdr.csum_flags & (M_CSUM_TCPv4 | M_CSUM_UDPv4)) {
					// IPsec is about to encrypt or authenticate the transport bytes, after which
					// no later step could fill in their sum.
					in_delayed_cksum(m);
					m->m_pkthdr.csum_flags &= ~(M_CSUM_TCPv4 | M_CSUM_UDPv4);
				}
				struct ipsec_output_state state = {};
				state.m = m;
				state.ro = ro;
				state.dst = nexthop;
				error = ipsec4_output(&state, sp, flags);
				m = state.m;
				// IPsec may hand back another route cache. IPOUT_ROUTETOIF belonged to the old
				// destination and no longer holds.
				if (state.ro != ro) {
					ro = state.ro;
					flags &= ~IPOUT_ROUTETOIF;
				}
				nexthop = state.dst;
				if (error != 0) {
					/* The packet is gone; a missing SA is a shortage the sender sees. */
					if (error == ENOENT)
						error = ENOBUFS;
					goto done;
				}
				ip = reinterpret_cast<struct ip *>(m->m_data);
				hlen = ip->ip_hl << 2;
				if (ro->rc_rt == nullptr) {
					if ((flags & IPOUT_ROUTETOIF) == 0) {
						printf("ip_output: can't update route after IPsec processing\n");
						error = EHOSTUNREACH;
						goto bad;
					}
				} else if (state.tunneled) {
					// The outer header goes to another destination, so interface and MTU come from
					// its route.
					struct rtentry *rt = ro->rc_rt;
					ia = rt->rt_ifa != nullptr ? ifatoia(rt->rt_ifa) : nullptr;
					ifp = rt->rt_ifp;
					if (ifp == nullptr) {
						ipstat.no_route++;
						error = EHOSTUNREACH;
						goto bad;
					}
					mtu = rt->rt_metrics.rm_mtu != 0 ? rt->rt_metrics.rm_mtu :
					    (u_long)ifp->if_stats.ifs_mtu;
				}
			}
		}
	}

	// A hook may replace or swallow the packet, which is why it gets &m. A nonzero error or a null
	// m leaves nothing here to free.
	if ((error = pfil_run_hooks(&inet_pfil_hook, &m, ifp, PFILF_OUT)) != 0 || m == nullptr)
		goto done;

	{
		ip = reinterpret_cast<struct ip *>(m->m_data);
		hlen = ip->ip_hl << 2;
		// The high half carries the header length; the low half, the transport checksum's offset,
		// is kept.
		m->m_pkthdr.csum_data = (m->m_pkthdr.csum_data & 0xffff) | (uint32_t)hlen << 16;
		if ((ifp->if_status_flags & IFFL_LOOPBACK) == 0 || ip_do_loopback_cksum)
			m->m_pkthdr.csum_flags |= M_CSUM_IPv4;
		const int sw_csum = m->m_pkthdr.csum_flags & ~ifp->if_csum_tx;

		// With segmentation offload the size does not matter: the hardware cuts the packet and
		// fills the sums of each segment, so both software sums are skipped.
		if (ntohs(ip->ip_len) <= mtu || (m->m_pkthdr.csum_flags & M_CSUM_TSOv4)) {
			ip->ip_sum = 0;
			if ((m->m_pkthdr.csum_flags & M_CSUM_TSOv4) == 0) {
				if (sw_csum & M_CSUM_IPv4) {
					ip->ip_sum = (uint16_t)in_cksum(m, hlen);
					m->m_pkthdr.csum_flags &= ~M_CSUM_IPv4;
				}
				sw_transport_cksum(m, ifp, sw_csum);
			}
			ipsec_delaux(m);
			error = (*ifp->if_op_output)(ifp, m, nexthop, ro->rc_rt);
			goto done;
		}

		/* Too big for one piece. */
		sw_transport_cksum(m, ifp, sw_csum);
		if (ip->ip_off & htons(IP_DF)) {
			if ((flags & IPOUT_RETURNMTU) && mtu_p != nullptr)
				*mtu_p = mtu;
			ipstat.cannot_fragment++;
			error = EMSGSIZE;
			goto bad;
		}
		error = ip_fragment(m, ifp, mtu);
		if (error != 0)
			goto done;	/* the chain is gone */
		// After the first failure the remaining pieces are freed unsent, since the receiver could
		// not complete the datagram. next is read before output takes the piece.
		for (struct mbuf *next; m != nullptr; m = next) {
			next = m->m_nextpkt;
			m->m_nextpkt = nullptr;
			if (error == 0) {
				ipsec_delaux(m);
				/* Each piece goes through output again, its header as it is, for IPsec. */
				error = natt_frag ? ip_output(m, nullptr, ro, flags | IPOUT_RAWOUTPUT, imo, so,
				    mtu_p) : (*ifp->if_op_output)(ifp, m, nexthop, ro->rc_rt);
			} else
				m_freem(m);
		}
		if (error == 0)
			ipstat.fragmented++;
	}

done:
	/* A tunnel may have moved ro to its own route cache; the local one is still ours. */
	if (iproute.rc_rt != nullptr)
		rtfree(iproute.rc_rt);
	if (sp != nullptr) {
		if (key_debug_on(key_debug_level, KEYDEBUG_IPSEC_STAMP))
			printf("DP ip_output call free SP:%p\n", sp);
		key_freesp(sp);
	}
	return error;
bad:
	m_freem(m);
	goto done;
}

KERNEL_END
