// One UDP datagram from an IPv6 socket: per-send options, the destination's scope, the
// source, then an IPv6 datagram, or an IPv4 one (checksummed here) for a mapped peer.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/log.h"
#include "kern/cred.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "machine/in_cksum.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet/udp.h"
#include "netinet/udp_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/udp6_var.h"

// A send picks its peer from the given address or from the connected block, settles the source
// address and local port, then makes room for the headers and fills them in. Mapped peers branch
// off to ip_output with an IPv4 header, others to ip6_output, and both use the block's one route
// cache. Failures before the output call go to release, which frees whatever is still held.
KERNEL_BEGIN

namespace {

/* The header room in front of the data: in place when the first mbuf has it. */
struct mbuf *
make_room(struct mbuf *m, int len)
{
	// Both ways change only mbuf lengths, so the packet total is raised once at the end: 100 bytes
	// of data with 48 of headers become 148.
	if (m_leadingspace(m) >= len) {
		m->m_data -= len;
		m->m_len += len;
	} else if ((m = m_prepend(m, len, M_DONTWAIT)) == nullptr) {
		return nullptr;
	}
	m->m_pkthdr.len += len;
	return m;
}

} // namespace

// Consumes m and control whatever the outcome; addr stays with the caller.
int
udp6_output(struct in6pcb *in6p, struct mbuf *m, struct mbuf *addr, struct mbuf *control,
    struct proc *p)
{
	const int priv = p != nullptr && suser(p->p_cred->pc_ucred, &p->p_acflag) == 0;
	const uint32_t ulen = (uint32_t)m->m_pkthdr.len;
	const uint32_t plen = ulen + sizeof(struct udphdr);
	struct socket *so = in6p->in6p_head.ph_socket;
	struct ip6_options opt, *optp = in6p->in6p_outopts;
	struct in6_addr faddr, laddr_buf;
	const struct in6_addr *laddr = nullptr;
	uint16_t fport;
	bool v4 = false;
	int error = 0;

	if (control != nullptr) {
		if ((error = ip6_setpktoptions(control, &opt, priv)) != 0)
			goto release;
		optp = &opt;
	}

	if (addr != nullptr) {
		if (addr->m_len != (int)sizeof(struct sockaddr_in6)) {
			error = EINVAL;
			goto release;
		}
		struct sockaddr_in6 sin6;
		memcpy(&sin6, addr->m_data, sizeof(sin6));
		if (sin6.sin6_family != AF_INET6) {
			error = EAFNOSUPPORT;
			goto release;
		}
		// Port 0 cannot name a receiver, so it is refused before any state of the socket changes.
		if (sin6.sin6_port == 0) {
			error = EADDRNOTAVAIL;
			goto release;
		}
		// A connected socket may not name another destination, not even its own peer again.
		if (!in6_is_addr_unspecified(&in6p->in6p_faddr)) {
			error = EISCONN;
			goto release;
		}
		if (in6_is_addr_v4mapped(&sin6.sin6_addr)) {
			// A mapped destination needs a socket open to IPv4 whose local address is either
			// unspecified or itself mapped.
			if ((in6p->in6p_flags & IN6P_V6ONLY) ||
			    (!in6_is_addr_unspecified(&in6p->in6p_laddr) &&
			     !in6_is_addr_v4mapped(&in6p->in6p_laddr))) {
				error = EINVAL;
				goto release;
			}
			v4 = true;
		}
		/* This send's options name the interface a scoped destination goes out of. */
		struct ip6_options *sticky = in6p->in6p_outopts;
		in6p->in6p_outopts = optp;
		error = in6_embedscope(&faddr, &sin6, in6p, nullptr);
		// Put back before the error test, so that the block never keeps a pointer to opt, which
		// lives on this stack.
		in6p->in6p_outopts = sticky;
		if (error != 0) {
			error = EINVAL;
			goto release;
		}
		fport = sin6.sin6_port;
		if (!v4) {
			sin6.sin6_addr = faddr;
			laddr = in6_selectsrc(&sin6, optp, in6p->in6p_mcastopts,
			    &in6p->in6p_route, &in6p->in6p_laddr, &error);
		} else if (!in6_is_addr_unspecified(&in6p->in6p_laddr) &&
		    in6p->in6p_laddr.s6_addr32[3] != 0) {
			// The last 32 bits are nonzero, so the socket is bound to a real IPv4 address and no
			// selection is needed.
			laddr = &in6p->in6p_laddr;
		} else {
			struct sockaddr_in sin;
			memset(&sin, 0, sizeof(sin));
			sin.sin_len = sizeof(sin);
			sin.sin_family = AF_INET;
			// A mapped address keeps its IPv4 part in bytes 12 to 15.
			memcpy(&sin.sin_addr, &faddr.s6_addr[12], 4);
			struct sockaddr_in *s4 = in_selectsrc(&sin,
			    reinterpret_cast<struct route_cache *>(&in6p->in6p_route), so->so_opts,
			    nullptr, &error);
			if (s4 != nullptr) {
				memset(&laddr_buf, 0, sizeof(laddr_buf));
				// Sets bytes 10 and 11, the mark of a mapped address; both are 0xff, so byte order
				// does not matter.
				laddr_buf.s6_addr16[5] = 0xffff;
				memcpy(&laddr_buf.s6_addr[12], &s4->sin_addr, 4);
				laddr = &laddr_buf;
			}
		}
		if (laddr == nullptr) {
			if (error == 0)
				error = EADDRNOTAVAIL;
			goto release;
		}
		if (laddr != &laddr_buf) {
			laddr_buf = *laddr;	/* the options' record or the route may go below */
			laddr = &laddr_buf;
		}
		// A first send on an unbound socket picks its port here, after the source address is
		// known; later sends keep that port.
		if (in6p->in6p_lport == 0 &&
		    (error = in6_pcbsetport(&laddr_buf, in6p, p)) != 0)
			goto release;
	} else {
		if (in6_is_addr_unspecified(&in6p->in6p_faddr)) {
			error = ENOTCONN;
			goto release;
		}
		if (in6_is_addr_v4mapped(&in6p->in6p_faddr)) {
			if (in6p->in6p_flags & IN6P_V6ONLY) {
				log(LOG_INFO,
				    "udp6_output: IPV6_V6ONLY option was set for a connected socket\n");
				error = EINVAL;
				goto release;
			}
			v4 = true;
		}
		laddr_buf = in6p->in6p_laddr;
		laddr = &laddr_buf;
		faddr = in6p->in6p_faddr;
		fport = in6p->in6p_fport;
	}

	{
		const int hlen = v4 ? (int)sizeof(struct ip) : (int)sizeof(struct ip6_hdr);
		m = make_room(m, hlen + (int)sizeof(struct udphdr));
		if (m == nullptr) {	/* freed */
			error = ENOBUFS;
			goto release;
		}
		struct udphdr *uh = reinterpret_cast<struct udphdr *>(m->m_data + hlen);
		uh->uh_sport = in6p->in6p_lport;
		uh->uh_dport = fport;
		// The field holds 16 bits: a plen of 65535 is written as it is, while 65536 is sent as 0,
		// which udp6_input reads as a jumbogram.
		uh->uh_ulen = plen <= IPV6_MAXPACKET ? htons((uint16_t)plen) : 0;
		uh->uh_sum = 0;
		if (!v4) {
			auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
			// Traffic class and flow label come from the socket, and the top four bits are forced
			// to version 6.
			ip6->ip6_flow = (in6p->in6p_flowinfo & ~htonl(0xf0000000u)) | htonl(0x60000000u);
			ip6->ip6_nxt = IPPROTO_UDP;
			struct rtentry *rt = in6p->in6p_route.rc_rt;
			ip6->ip6_hlim = (uint8_t)in6_selecthlim(in6p, rt != nullptr ? rt->rt_ifp : nullptr);
			ip6->ip6_src = *laddr;
			ip6->ip6_dst = faddr;
			ip6->ip6_plen = 0;	/* ip6_output's */
			uint16_t sum = (uint16_t)in6_cksum(m, IPPROTO_UDP, sizeof(struct ip6_hdr), plen);
			// A computed 0 goes out as 0xffff, which is equal in ones' complement. Zero on the
			// wire would mean no checksum, and udp6_verify_checksum rejects that.
			uh->uh_sum = sum == 0 ? 0xffff : sum;
			const int flags = (in6p->in6p_flags & IN6P_USE_MIN_MTU) ? IP6_OUT_MINMTU : 0;
			udp6stat.out_datagrams++;
			error = ip6_output(m, optp, &in6p->in6p_route, flags,
			    in6p->in6p_mcastopts, so, nullptr);
			m = nullptr;
		} else {
			if (plen > IPV6_MAXPACKET) {
				error = EMSGSIZE;
				goto release;
			}
			auto *ip = reinterpret_cast<struct ip *>(m->m_data);
			memset(ip, 0, sizeof(*ip));
			/* The zeroed header with the protocol and length is the pseudo-header. */
			ip->ip_p = IPPROTO_UDP;
			ip->ip_len = htons((uint16_t)plen);
			memcpy(&ip->ip_src, &laddr->s6_addr[12], 4);
			memcpy(&ip->ip_dst, &faddr.s6_addr[12], 4);
			uh->uh_ulen = htons((uint16_t)plen);
			// The sum starts at the IPv4 header, so TTL must still be zero here and ip_len must
			// still hold the UDP length; the real values are written afterwards.
			const uint16_t sum = (uint16_t)in_cksum(m, hlen + (int)plen);
			uh->uh_sum = sum == 0 ? 0xffff : sum;
			ip->ip_len = htons((uint16_t)(hlen + plen));
			ip->ip_ttl = (uint8_t)in6_selecthlim(in6p, nullptr);
			ip->ip_tos = 0;
			udpstat.out_datagrams++;
			error = ip_output(m, nullptr,
			    reinterpret_cast<struct route_cache *>(&in6p->in6p_route),
			    so->so_opts & (SO_DONTROUTE | SO_BROADCAST), nullptr, so);
			// ip_output has taken the packet, so release must not free it.
			m = nullptr;
		}
	}

release:
	if (m != nullptr)
		m_freem(m);
	if (control != nullptr) {
		rtcache6_free(&opt.ip6po_route);
		m_freem(control);
	}
	return error;
}

KERNEL_END
