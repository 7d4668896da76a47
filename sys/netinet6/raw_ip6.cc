// Raw IPv6 sockets: whole upper-layer packets of any next header to and from privileged
// programs, with an optional checksum the kernel fills and checks, and the answer for
// next headers nobody takes.
#include <cstdarg>

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/cred.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/raw_ip6.h"

// Incoming packets walk the blocks in raw6cbtable; each eligible socket gets a copy, except that
// the last match takes the original, and with no match the sender may be sent an ICMPv6 parameter
// problem. User requests enter through rip6_usrreq, which sets up a block at attach, narrows it at
// bind and connect, and hands sends to rip6_output, where the IPv6 header and any checksum are
// built. ICMPv6 reports reach the same blocks through rip6_ctlinput. rip6_init must have set up
// the table before any of this runs, and both directions count in rip6stat.
KERNEL_BEGIN

struct pcb_table raw6cbtable;
struct rip6stat rip6stat;
// Both sizes are read when a socket attaches, so a changed value applies only to sockets made
// afterwards.
u_long rip6_sendspace = RIP6_SENDSPACE;
u_long rip6_recvspace = RIP6_RECVSPACE;

namespace {

// suser returns 0 for a privileged credential, hence the comparison; a request with no process
// counts as unprivileged.
bool
is_superuser(struct proc *p)
{
	return p != nullptr && suser(p->p_cred->pc_ucred, &p->p_acflag) == 0;
}

// Takes over n, which ends up either in the receive buffer or freed. off is the length of the
// headers in front of the upper-layer data.
void
deliver(struct in6pcb *in6p, struct mbuf *n, const struct sockaddr_in6 *src, int off)
{
	struct socket *so = in6p->in6p_head.ph_socket;
	struct mbuf *opts = nullptr;
	// Ancillary data is gathered while n still starts with its IPv6 header; after m_adj those
	// bytes are gone.
	if ((in6p->in6p_flags & IN6P_CONTROLOPTS) || (so->so_opts & SO_RCVSTAMP))
		ip6_savecontrol(in6p, &opts, reinterpret_cast<struct ip6_hdr *>(n->m_data), n);
	m_adj(n, off);
	// A return of 0 means the buffer took neither chain, so both still belong to this function and
	// are freed before the drop is counted.
	if (sbappendaddr(&so->so_rcv, reinterpret_cast<const struct sockaddr *>(src), n,
	    opts) == 0) {
		m_freem(n);
		m_freem(opts);
		rip6stat.full_socket++;
		return;
	}
	so_wake_readers(so);
}

/* The node's own usable address: not anycast, not yet or no longer usable. */
bool
own_address(const struct in6_addr *a)
{
	struct sockaddr_in6 key;
	sin6_set(&key, a);
	struct ifaddr *ifa = ifa_ifwithaddr(reinterpret_cast<struct sockaddr *>(&key));
	if (ifa == nullptr)
		return false;
	// The family is checked before ifatoia6, because ia_aflags exists only in an IPv6 address
	// record.
	return ifa->ifa_addr->sa_family != AF_INET6 ||
	    (ifatoia6(ifa)->ia_aflags & (IN6_IFF_ANYCAST | IN6_IFF_NOTREADY | IN6_IFF_DETACHED |
	    IN6_IFF_DEPRECATED)) == 0;
}

int
rip6_send(struct in6pcb *in6p, struct mbuf *m, struct sockaddr_in6 *dst,
    struct mbuf *control)
{
	return rip6_output(m, in6p->in6p_head.ph_socket, dst, control);
}

} // namespace

void
rip6_init(void)
{
	// Raw blocks are not told apart by port: rip6_ctlinput looks them up with both ports 0.
	in6_pcbinit(&raw6cbtable, 1, 1);
}

// Takes the packet out of *mp and returns IPPROTO_DONE on every path, so the caller has nothing
// left to free or pass on.
int
rip6_input(struct mbuf **mp, int *offp, int proto)
{
	struct mbuf *m = *mp;
	const int off = *offp;
	*mp = nullptr;
	rip6stat.received++;
	const struct ip6_hdr *ip6 = reinterpret_cast<const struct ip6_hdr *>(m->m_data);
	// A mapped address stands for an IPv4 peer and must not appear in a real IPv6 header, so such
	// a packet is dropped before a socket can see it.
	if (in6_is_addr_v4mapped(&ip6->ip6_src) || in6_is_addr_v4mapped(&ip6->ip6_dst)) {
		m_freem(m);
		return IPPROTO_DONE;
	}
	struct sockaddr_in6 src;
	sin6_set(&src, &ip6->ip6_src);
	// If the scope cannot be recovered against the arrival interface, it is tried again without
	// one. The second result is ignored, so delivery goes on either way.
	if (in6_recoverscope(&src, &ip6->ip6_src, m->m_pkthdr.rcvif) != 0)
		(void)in6_recoverscope(&src, &ip6->ip6_src, nullptr);

	// Delivery runs one match behind the scan. If sockets A, B and C match, A gets a copy when B
	// is found, B gets one when C is found, and C gets m itself after the loop: two copies for
	// three sockets.
	struct in6pcb *last = nullptr;
	for (struct pcb_header *ph = tailq_first(&raw6cbtable.pt_queue); ph != nullptr;
	    ph = tailq_next(ph, &pcb_header::ph_queue)) {
		if (ph->ph_af != AF_INET6)
			continue;
		auto *in6p = reinterpret_cast<struct in6pcb *>(ph);
		const int nxt = in6p->in6p_header.ip6_nxt;
		// Zero in the block takes every next header; otherwise it must equal proto, so a block
		// holding 89 passes over a packet with 58.
		if (nxt != 0 && nxt != proto)
			continue;
		// An unspecified address in the block is a wildcard, so a socket neither bound nor
		// connected passes both address tests.
		if (!in6_is_addr_unspecified(&in6p->in6p_laddr) &&
		    !in6_are_addr_equal(&in6p->in6p_laddr, &ip6->ip6_dst))
			continue;
		if (!in6_is_addr_unspecified(&in6p->in6p_faddr) &&
		    !in6_are_addr_equal(&in6p->in6p_faddr, &ip6->ip6_src))
			continue;
		// An offset of -1 turns checking off. Otherwise everything from off on is summed, 20 bytes
		// for a 60-byte packet with off 40. A bad sum passes over this socket alone; one that does
		// not check may still get the packet.
		if (in6p->in6p_cksum_offset != -1) {
			rip6stat.cksum_checked++;
			if (in6_cksum(m, (uint8_t)proto, (uint32_t)off,
			    (uint32_t)(m->m_pkthdr.len - off)) != 0) {
				rip6stat.bad_cksum++;
				continue;
			}
		}
		if (last != nullptr) {
			// A policy refusal or a failed copy costs only this socket its packet; the scan goes
			// on.
			if (ipsec6_in_reject(m, last) == 0) {
				if (struct mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT))
					deliver(last, n, &src, off);
			}
		}
		last = in6p;
	}
	if (last != nullptr) {
		// Here m is the original, so a refusal must free it, and the packet is taken back out of
		// the delivered count.
		if (ipsec6_in_reject(m, last)) {
			m_freem(m);
			ip6stat.delivered--;
		} else {
			deliver(last, m, &src, off);
		}
		return IPPROTO_DONE;
	}
	rip6stat.no_socket++;
	if (m->m_flags & MB_LINK_MCAST)
		rip6stat.no_socket_mcast++;
	// This value says that nothing follows the header, so there is no unknown protocol to report
	// and the packet is dropped silently.
	if (proto == IPPROTO_NONE) {
		m_freem(m);
	} else {
		in6_ifstat_inc(m->m_pkthdr.rcvif, IFS6_IN_PROTOUNKNOWN);
		// The report points at the byte that named the unknown protocol, which is byte 6 when no
		// extension headers are present. A negative result falls back to 0.
		const int prev = ip6_get_prevhdr(m, off);
		icmp6_error(m, ICMP6_PARAM_PROB, 1, prev >= 0 ? prev : 0);
	}
	ip6stat.delivered--;
	return IPPROTO_DONE;
}

// The arguments after m are read in a fixed order with no type checking by the compiler, so a
// caller must pass exactly those pointer types.
int
rip6_output(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	struct socket *so = va_arg(ap, struct socket *);
	struct sockaddr_in6 *dstsock = va_arg(ap, struct sockaddr_in6 *);
	struct mbuf *control = va_arg(ap, struct mbuf *);
	va_end(ap);

	struct in6pcb *in6p = sotoin6pcb(so);
	const int priv = curlwp != nullptr && lwp_suser(curlwp) == 0;
	// An ICMPv6 socket is recognised by its protocol switch entry, whatever next header its block
	// holds.
	const int proto = so->so_protosw->pr_protocol == IPPROTO_ICMPV6 ? IPPROTO_ICMPV6 :
	    in6p->in6p_header.ip6_nxt;
	struct ip6_options opt, *optp = in6p->in6p_outopts;
	struct ifnet *oifp = nullptr;
	int error = 0;

	if (control != nullptr) {
		if ((error = ip6_setpktoptions(control, &opt, priv)) != 0)
			goto bad;
		// Options given with this send replace the sticky ones for this call only.
		optp = &opt;
	}
	/* An ICMPv6 message needs its 8-byte header whole. */
	if (proto == IPPROTO_ICMPV6 && m->m_len < 8) {
		if (m->m_pkthdr.len < 8) {
			error = ENOBUFS;
			goto bad;
		}
		// m_pullup frees the chain when it fails; the null it returns keeps the code at bad from
		// freeing it again.
		m = m_pullup(m, 8);
		if (m == nullptr) {
			error = ENOBUFS;
			goto bad;
		}
	}
	{
		// Taken before the header is added, because the checksum range and the bounds test below
		// count data only.
		const int plen = m->m_pkthdr.len;
		if (m_leadingspace(m) >= (int)sizeof(struct ip6_hdr)) {
			m->m_data -= sizeof(struct ip6_hdr);
			m->m_len += (int)sizeof(struct ip6_hdr);
		} else if ((m = m_prepend(m, sizeof(struct ip6_hdr), M_DONTWAIT)) == nullptr) {
			error = ENOBUFS;
			goto bad;
		}
		m->m_pkthdr.len += (int)sizeof(struct ip6_hdr);
		auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);

		// in6_embedscope sees the options through the block, so this send's are swapped in for the
		// call. The sticky pointer goes back before the error test; otherwise the block could keep
		// pointing at opt on this stack.
		struct ip6_options *sticky = in6p->in6p_outopts;
		in6p->in6p_outopts = optp;
		error = in6_embedscope(&ip6->ip6_dst, dstsock, in6p, &oifp);
		in6p->in6p_outopts = sticky;
		if (error != 0) {
			error = EINVAL;
			goto bad;
		}
		// Source selection works on a copy carrying the embedded scope, so the caller's dstsock
		// stays as it was.
		struct sockaddr_in6 dst = *dstsock;
		dst.sin6_addr = ip6->ip6_dst;
		struct in6_addr *src = in6_selectsrc(&dst, optp, in6p->in6p_mcastopts,
		    &in6p->in6p_route, &in6p->in6p_laddr, &error);
		if (src == nullptr) {
			if (error == 0)
				error = EADDRNOTAVAIL;
			goto bad;
		}
		ip6->ip6_src = *src;
		// The cached route's interface takes precedence over the one from in6_embedscope when the
		// hop limit is chosen.
		if (in6p->in6p_route.rc_rt != nullptr)
			oifp = in6p->in6p_route.rc_rt->rt_ifp;
		// The low 28 bits, traffic class and flow label, come from the socket; the top four are
		// forced to version 6.
		ip6->ip6_flow = (in6p->in6p_flowinfo & htonl(0x0fffffffu)) | htonl(0x60000000u);
		ip6->ip6_nxt = (uint8_t)in6p->in6p_header.ip6_nxt;
		ip6->ip6_plen = 0;	/* ip6_output's */
		ip6->ip6_hlim = (uint8_t)in6_selecthlim(in6p, oifp);

		// ICMPv6 keeps its checksum at offset 2 whatever the socket asked for. With 20 bytes of
		// data, an offset of 18 still fits, while 19 gives EINVAL because 19 + 2 exceeds 20.
		const int off = proto == IPPROTO_ICMPV6 ? 2 : in6p->in6p_cksum_offset;
		if (off != -1) {
			/* The 16-bit field must lie inside the data. */
			if (off < 0 || off + 2 > plen) {
				error = EINVAL;
				goto bad;
			}
			// The field must be zero while the sum is taken, or whatever the program left there
			// would be counted in.
			const uint16_t zero = 0;
			const int at = (int)sizeof(struct ip6_hdr) + off;
			m = m_copyback_cow(m, at, sizeof(zero), &zero, M_DONTWAIT);
			if (m == nullptr) {
				error = ENOBUFS;
				goto bad;
			}
			// The copy-back may have replaced the first mbuf, so the header pointer is taken
			// afresh.
			ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
			const uint16_t sum = (uint16_t)in6_cksum(m, ip6->ip6_nxt,
			    sizeof(struct ip6_hdr), (uint32_t)plen);
			m = m_copyback_cow(m, at, sizeof(sum), &sum, M_DONTWAIT);
			if (m == nullptr) {
				error = ENOBUFS;
				goto bad;
			}
		}
		const int flags = (in6p->in6p_flags & IN6P_USE_MIN_MTU) ? IP6_OUT_MINMTU : 0;
		error = ip6_output(m, optp, &in6p->in6p_route, flags, in6p->in6p_mcastopts, so,
		    &oifp);
		// ip6_output has taken the packet, even if it returned an error, so it must not be freed
		// below.
		m = nullptr;
		if (proto != IPPROTO_ICMPV6)
			rip6stat.sent++;
	}
// Success also comes through here, with m already null, so control is freed whatever the outcome.
bad:
	if (m != nullptr)
		m_freem(m);
	if (control != nullptr) {
		rtcache6_free(&opt.ip6po_route);
		m_freem(control);
	}
	return error;
}

void *
rip6_ctlinput(int cmd, struct sockaddr *sa, void *param)
{
	if (sa == nullptr || sa->sa_family != AF_INET6 ||
	    sa->sa_len != sizeof(struct sockaddr_in6) || (unsigned)cmd >= PRC_NCMDS)
		return nullptr;
	// Redirects and dead-host reports lose their parameter, which leaves the source unspecified
	// below. A size report is let through even if the error map has no entry for it.
	if ((cmd >= PRC_REDIRECT_NET && cmd <= PRC_REDIRECT_TOSHOST) || cmd == PRC_HOSTDEAD)
		param = nullptr;
	else if (cmd != PRC_MSGSIZE && inet6ctlerrmap[cmd] == 0)
		return nullptr;
	auto *ip6cp = static_cast<struct icmp6_ctlparam *>(param);
	const struct sockaddr_in6 *src = ip6cp != nullptr ? ip6cp->src : nullptr;
	void *cmdarg = ip6cp != nullptr ? ip6cp->cmd_arg : nullptr;
	if (ip6cp != nullptr && cmd == PRC_MSGSIZE) {
		const auto *dst = reinterpret_cast<const struct sockaddr_in6 *>(sa);
		int valid = 0;
		if (src != nullptr) {
			// The peer is the destination of the packet that was too big, and the local end is its
			// source.
			struct in6pcb *in6p = in6_pcblookup_connect(&raw6cbtable, &dst->sin6_addr, 0,
			    &src->sin6_addr, 0);
			// A wildcard block does not count as proof here: its next header must be nonzero and
			// equal the reported one.
			if (in6p != nullptr && in6p->in6p_header.ip6_nxt != 0 &&
			    in6p->in6p_header.ip6_nxt == ip6cp->next_header)
				valid = 1;
		}
		icmp6_mtudisc_update(ip6cp, valid);
	}
	struct sockaddr_in6 any;
	if (src == nullptr) {
		const struct in6_addr zero = {};
		sin6_set(&any, &zero);
		src = &any;
	}
	(void)in6_pcbnotify(&raw6cbtable, sa, 0, reinterpret_cast<const struct sockaddr *>(src), 0,
	    cmd, cmdarg, in6_rtchange);
	return nullptr;
}

// On a set request *mp is consumed: the multicast routing branch and the unknown-level branch free
// it here, the others hand it on.
int
rip6_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp)
{
	if (level == IPPROTO_IPV6) {
		if (ip6_is_mrt_option(optname)) {
			if (op == PRCO_SETOPT) {
				const int error = ip6_mrouter_set(optname, so, *mp);
				if (*mp != nullptr)
					m_freem(*mp);
				*mp = nullptr;
				return error;
			}
			if (op == PRCO_GETOPT)
				return ip6_mrouter_get(optname, so, mp);
			return EINVAL;
		}
		if (optname == IPV6_CHECKSUM)
			return ip6_raw_ctloutput(op, so, level, optname, mp);
		return ip6_ctloutput(op, so, level, optname, mp);
	}
	if (level == IPPROTO_ICMPV6)
		return icmp6_ctloutput(op, so, level, optname, mp);
	if (op == PRCO_SETOPT && *mp != nullptr) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return EINVAL;
}

int
rip6_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct proc *p)
{
	struct in6pcb *in6p = sotoin6pcb(so);
	int error = 0;
	// For this request m holds a command number and control an interface pointer, so it returns
	// before release can treat them as mbufs.
	if (req == REQ_CONTROL)
		return in6_control(so, reinterpret_cast<u_long>(m), nam,
		    reinterpret_cast<struct ifnet *>(control), p);
	if (req == REQ_PURGEIF) {
		auto *ifp = reinterpret_cast<struct ifnet *>(control);
		in6_pcbpurgeif0(&raw6cbtable, ifp);
		in6_purgeif(ifp);
		in6_pcbpurgeif(&raw6cbtable, ifp);
		return 0;
	}
	if (req > REQ_CONNECT2)
		panic("rip6_usrreq");
	if (in6p == nullptr && req != REQ_ATTACH) {
		if (req == REQ_DETACH || req == REQ_ABORT)
			panic("rip6_detach");
		error = EINVAL;
		goto release;
	}
	switch (req) {
	case REQ_ATTACH: {
		if (in6p != nullptr)
			panic("rip6_attach");
		if (!is_superuser(p)) {
			error = EACCES;
			break;
		}
		SplGuard s(splsoftnet());
		if ((error = soreserve(so, rip6_sendspace, rip6_recvspace)) != 0)
			break;
		if ((error = in6_pcballoc(so, &raw6cbtable)) != 0)
			break;
		in6p = sotoin6pcb(so);
		// At attach nam is not an mbuf but the protocol number itself, cut to the 8 bits of the
		// next header field.
		in6p->in6p_header.ip6_nxt = (uint8_t)(uintptr_t)nam;
		in6p->in6p_cksum_offset = -1;
		in6p->in6p_icmp6filter = static_cast<struct icmp6_filter *>(
		    malloc(sizeof(struct icmp6_filter), M_PCB, M_NOSLEEP));
		if (in6p->in6p_icmp6filter == nullptr) {
			// The block is already in the table, so it has to be taken out again when the filter
			// cannot be allocated.
			in6_pcbdetach(in6p);
			error = ENOMEM;
			break;
		}
		memset(in6p->in6p_icmp6filter, 0xff, sizeof(struct icmp6_filter));
		break;
	}
	case REQ_ABORT:
		soisdisconnected(so);
		[[fallthrough]];
	case REQ_DETACH:
		// If this socket runs multicast routing, routing is shut down first, while its block still
		// exists.
		if (so == ip6_mrouter)
			ip6_mrouter_done();
		if (in6p->in6p_icmp6filter != nullptr) {
			free(in6p->in6p_icmp6filter, M_PCB);
			in6p->in6p_icmp6filter = nullptr;
		}
		in6_pcbdetach(in6p);
		break;
	case REQ_BIND: {
		if (nam == nullptr || nam->m_len != (int)sizeof(struct sockaddr_in6)) {
			error = EINVAL;
			break;
		}
		auto *addr = reinterpret_cast<struct sockaddr_in6 *>(nam->m_data);
		if (tailq_empty(&ifnet) || addr->sin6_family != AF_INET6) {
			error = EADDRNOTAVAIL;
			break;
		}
		struct in6_addr a;
		if (in6_embedscope(&a, addr, in6p, nullptr) != 0) {
			error = EINVAL;
			break;
		}
		addr->sin6_scope_id = 0;
		// The unspecified address skips the ownership test and so returns the socket to receiving
		// for every local address. No clash with other sockets is looked for; several may bind the
		// same address and each get copies.
		if (in6_is_addr_v4mapped(&a) ||
		    (!in6_is_addr_unspecified(&a) && !own_address(&a))) {
			error = EADDRNOTAVAIL;
			break;
		}
		in6p->in6p_laddr = a;
		break;
	}
	case REQ_CONNECT: {
		if (nam == nullptr || nam->m_len != (int)sizeof(struct sockaddr_in6)) {
			error = EINVAL;
			break;
		}
		auto *addr = reinterpret_cast<struct sockaddr_in6 *>(nam->m_data);
		if (tailq_empty(&ifnet)) {
			error = EADDRNOTAVAIL;
			break;
		}
		if (addr->sin6_family != AF_INET6) {
			error = EAFNOSUPPORT;
			break;
		}
		// The scope is embedded in a copy. That form is what goes into in6p_faddr, since
		// rip6_input compares the block directly with the header's address.
		struct sockaddr_in6 dst = *addr;
		if (in6_embedscope(&dst.sin6_addr, addr, in6p, nullptr) != 0) {
			error = EINVAL;
			break;
		}
		struct in6_addr *src = in6_selectsrc(&dst, in6p->in6p_outopts,
		    in6p->in6p_mcastopts, &in6p->in6p_route, &in6p->in6p_laddr, &error);
		if (src == nullptr) {
			if (error == 0)
				error = EADDRNOTAVAIL;
			break;
		}
		in6p->in6p_laddr = *src;
		in6p->in6p_faddr = dst.sin6_addr;
		/* In the one bucket, so that a size report can be matched to it. */
		in6_pcbstate(in6p, PCB_CONNECTED);
		soisconnected(so);
		break;
	}
	case REQ_DISCONNECT:
		if ((so->so_status & SOS_CONNECTED) == 0) {
			error = ENOTCONN;
			break;
		}
		in6p->in6p_faddr = {};
		in6_pcbstate(in6p, PCB_ATTACHED);
		so->so_status &= ~SOS_CONNECTED;
		break;
	case REQ_SHUTDOWN:
		socantsendmore(so);
		break;
	case REQ_SEND: {
		struct sockaddr_in6 dst;
		if (so->so_status & SOS_CONNECTED) {
			if (nam != nullptr) {
				error = EISCONN;
				break;
			}
			sin6_set(&dst, &in6p->in6p_faddr);
		} else {
			if (nam == nullptr) {
				error = ENOTCONN;
				break;
			}
			if (nam->m_len != (int)sizeof(struct sockaddr_in6)) {
				error = EINVAL;
				break;
			}
			memcpy(&dst, nam->m_data, sizeof(dst));
			if (dst.sin6_family != AF_INET6) {
				error = EAFNOSUPPORT;
				break;
			}
		}
		// rip6_output consumes m and control, so this returns at once; going through release would
		// free them twice.
		error = rip6_send(in6p, m, &dst, control);
		return error;
	}
	case REQ_SENSE:
		return 0;
	case REQ_SOCKADDR:
		in6_setsockaddr(in6p, nam);
		break;
	case REQ_PEERADDR:
		in6_setpeeraddr(in6p, nam);
		break;
	default:
		error = EOPNOTSUPP;
		break;
	}
release:
	if (m != nullptr)
		m_freem(m);
	// Reached by sends refused before rip6_output; for other requests control is left alone.
	if (control != nullptr && req == REQ_SEND)
		m_freem(control);
	return error;
}

// The two parent nodes are requested here as well as in udp6_sysctl_setup, and all results are
// discarded.
void
rip6_sysctl_setup(void)
{
	const int P = CTLFLAG_PERMANENT;
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_NODE, "inet6", nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, AF_INET6, CTL_EOL);
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_NODE, "raw6", nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, AF_INET6, IPPROTO_RAW, CTL_EOL);
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P | CTLFLAG_READONLY, CTLTYPE_STRUCT,
	    "pcblist", nullptr, sysctl_inpcblist, 0, &raw6cbtable, 0, CTL_NET, AF_INET6,
	    IPPROTO_RAW, CTL_CREATE, CTL_EOL);
}

SYSCTL_SETUP(sysctl_net_inet6_raw6_setup, "net.inet6.raw6 nodes")
{
	rip6_sysctl_setup();
}

KERNEL_END
