// UDP over IPv6: the receive side for IPv6 datagrams and for IPv4 ones that IPv6 sockets
// take through mapped addresses, the user requests, ICMPv6 reports and the sysctl nodes.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/signal.h"
#include "kern/time.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "machine/intr.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/ip_var.h"
#include "netinet/udp.h"
#include "netinet/udp_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"
#include "netinet6/udp6_var.h"

// Datagrams enter through udp6_input, which checks length, addresses and checksum before
// udp6_lookup_deliver finds the sockets and udp6_deliver queues a copy on each. The lookup also
// accepts IPv4 datagrams whose addresses are given in mapped form. udp6_usrreq changes the blocks
// that the lookup reads, mostly with network interrupts held off, and udp6_ctlinput matches ICMPv6
// reports to them by the quoted ports. The blocks live in udbtable, which must be initialised
// elsewhere before any of this runs.
KERNEL_BEGIN

struct udp6stat udp6stat;
// Read at attach, so a change made through sysctl reaches only sockets created later.
int udp6_sendspace = UDP6_SENDSPACE;
int udp6_recvspace = UDP6_RECVSPACE;

namespace {

// Stores the error and wakes both readers and writers, since either may be waiting when a report
// arrives.
void
udp6_notify_socket(struct in6pcb *in6p, int error)
{
	struct socket *so = in6p->in6p_head.ph_socket;
	so->so_err = (uint16_t)error;
	sowakeup(so, &so->so_rcv, POLL_IN);
	sowakeup(so, &so->so_snd, POLL_OUT);
}

void
set_sin6(struct sockaddr_in6 *sin6, const struct in6_addr *a, uint16_t port)
{
	sin6_set(sin6, a);
	sin6->sin6_port = port;
}

/* An unspecified end of a block takes a mapped peer only without IPV6_V6ONLY. */
inline bool
takes(const struct in6pcb *in6p, const struct in6_addr *a)
{
	return !in6_is_addr_v4mapped(a) || (in6p->in6p_flags & IN6P_V6ONLY) == 0;
}

} // namespace

void
udp6_init(void)
{
	/* udbtable is udp_init's. */
}

// Returns 0 to accept and -1 to drop, and counts the reason; the packet is not freed here. off is
// where the UDP header starts.
int
udp6_verify_checksum(struct mbuf *m, int off, int len)
{
	if ((m->m_flags & MB_LOOPED) && !udp_do_loopback_cksum)
		return 0;
	uint16_t sum;
	// The checksum is the last field of the 8-byte UDP header, at byte 6. IPv6 has no header
	// checksum of its own, so a datagram sent without one is refused.
	m_copydata(m, off + 6, sizeof(sum), &sum);
	if (sum == 0) {
		udp6stat.in_no_checksum++;
		return -1;
	}
	if (in6_cksum(m, IPPROTO_UDP, (uint32_t)off, (uint32_t)len) != 0) {
		udp6stat.in_bad_checksum++;
		return -1;
	}
	return 0;
}

// Works on a copy and leaves m with the caller, so it can be called several times for one
// datagram. Here off includes the UDP header.
void
udp6_deliver(struct mbuf *m, int off, const struct sockaddr *src, struct socket *so)
{
	// The block is read as an in6pcb below, so its family has to be confirmed first.
	if (so == nullptr || so->so_ctlblock == nullptr ||
	    static_cast<struct pcb_header *>(so->so_ctlblock)->ph_af != AF_INET6)
		return;
	struct in6pcb *in6p = sotoin6pcb(so);
	if (ipsec6_in_reject_so(m, so)) {
		if (struct mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT))
			icmp6_error(n, ICMP6_DST_UNREACH, 1, 0);
		return;
	}
	struct mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	if (n == nullptr)
		return;
	struct mbuf *opts = nullptr;
	if ((in6p->in6p_flags & IN6P_CONTROLOPTS) || (so->so_opts & SO_RCVSTAMP)) {
		/*
		 * An IPv4 datagram reached through a mapped address has no IPv6 header to
		 * read: it gets the arrival time only.
		 */
		const bool v4 = (reinterpret_cast<const uint8_t *>(n->m_data)[0] >> 4) == 4;
		// The version comes from the first four bits of the packet, because the headers are still
		// in place until m_adj cuts them off.
		if (!v4) {
			ip6_savecontrol(in6p, &opts, reinterpret_cast<struct ip6_hdr *>(n->m_data), n);
		} else if (so->so_opts & SO_RCVSTAMP) {
			struct timeval tv;
			microtime(&tv);
			opts = sbcreatecontrol(&tv, sizeof(tv), SCM_TIMESTAMP, SOL_SOCKET);
		}
	}
	m_adj(n, off);
	// On 0 the buffer has taken nothing, so both the data and the ancillary chain are freed here.
	if (sbappendaddr(&so->so_rcv, src, n, opts) == 0) {
		m_freem(n);
		m_freem(opts);
		so->so_rcv.sb_drops++;
		udp6stat.in_full_socket++;
		return;
	}
	so_wake_readers(so);
}

// Returns the number of sockets matched, not of datagrams queued: a full buffer or a failed copy
// still counts, so the sender is not told that the port is closed.
int
udp6_lookup_deliver(int af, const struct sockaddr *src0, const struct sockaddr *dst0,
    struct mbuf *m, int off)
{
	if ((af != AF_INET && af != AF_INET6) || src0->sa_family != AF_INET6 ||
	    dst0->sa_family != AF_INET6)
		return 0;
	const auto *src = reinterpret_cast<const struct sockaddr_in6 *>(src0);
	const auto *dst = reinterpret_cast<const struct sockaddr_in6 *>(dst0);
	const int poff = off + (int)sizeof(struct udphdr);
	struct in6_addr s6, d6;
	if (in6_embedscope(&s6, src, nullptr, nullptr) != 0 ||
	    in6_embedscope(&d6, dst, nullptr, nullptr) != 0)
		return 0;
	struct in_addr v4dst;
	memcpy(&v4dst, &d6.s6_addr[12], sizeof(v4dst));
	// With af AF_INET the destination is a mapped address, which is not an IPv6 multicast address,
	// so its low four bytes are tested as an IPv4 one.
	if (in6_is_addr_multicast(&d6) || (af == AF_INET && IN_MULTICAST(ntohl(v4dst.s_addr)))) {
		int n = 0;
		for (struct pcb_header *ph = tailq_first(&udbtable.pt_queue); ph != nullptr;
		    ph = tailq_next(ph, &pcb_header::ph_queue)) {
			if (ph->ph_af != AF_INET6)
				continue;
			auto *in6p = reinterpret_cast<struct in6pcb *>(ph);
			// Both ports are in network order, so they are compared without conversion.
			if (in6p->in6p_lport != dst->sin6_port)
				continue;
			if (in6_is_addr_unspecified(&in6p->in6p_laddr)) {
				if (!takes(in6p, &d6))
					continue;
			} else if (!in6_are_addr_equal(&in6p->in6p_laddr, &d6)) {
				continue;
			}
			if (in6_is_addr_unspecified(&in6p->in6p_faddr)) {
				if (!takes(in6p, &s6))
					continue;
			} else if (!in6_are_addr_equal(&in6p->in6p_faddr, &s6) ||
			    in6p->in6p_fport != src->sin6_port) {
				continue;
			}
			udp6_deliver(m, poff, src0, ph->ph_socket);
			n++;
			// Copies go on only past sockets that set one of the sharing options. The first
			// without either gets its copy and ends the scan.
			if ((ph->ph_socket->so_opts & (SO_REUSEADDR | SO_SHAREPORT)) == 0)
				break;
		}
		return n;
	}
	// An exact match on both ends goes first, so a connected socket wins over one merely bound to
	// the same port.
	struct in6pcb *in6p = in6_pcblookup_connect(&udbtable, &s6, src->sin6_port, &d6,
	    dst->sin6_port);
	if (in6p == nullptr) {
		udpstat.in_hash_misses++;
		in6p = in6_pcblookup_bind(&udbtable, &d6, dst->sin6_port, 0);
		if (in6p == nullptr)
			return 0;
	}
	udp6_deliver(m, poff, src0, in6p->in6p_head.ph_socket);
	return 1;
}

// Consumes the packet, clears *mp and returns IPPROTO_DONE on every path.
int
udp6_input(struct mbuf **mp, int *offp, int)
{
	struct mbuf *m = *mp;
	const int off = *offp;
	udp6stat.in_datagrams++;
	const int plen = m->m_pkthdr.len - off;
	int hoff;
	struct mbuf *n = m_pulldown(m, off, (int)sizeof(struct udphdr), &hoff);
	// m_pulldown has already freed the chain when it returns null, so only the pointer is cleared.
	if (n == nullptr) {
		ip6stat.too_short++;
		*mp = nullptr;
		return IPPROTO_DONE;
	}
	if (n->m_len < hoff + (int)sizeof(struct udphdr))
		panic("m_pulldown malfunction");
	struct udphdr uh;
	memcpy(&uh, n->m_data + hoff, sizeof(uh));
	const struct ip6_hdr *ip6 = reinterpret_cast<const struct ip6_hdr *>(m->m_data);

	int ulen = ntohs(uh.uh_ulen);
	// A length field of 0 is accepted only beyond 65535 bytes: with plen 70000 ulen becomes 70000,
	// while with plen 100 it stays 0 and the datagram is dropped as a bad length.
	if (ulen == 0 && plen > IPV6_MAXPACKET)
		ulen = plen;	/* a jumbogram's length is the packet's */
	if (plen != ulen) {
		udp6stat.in_bad_length++;
		goto drop;
	}
	if (uh.uh_dport == 0)
		goto drop;
	// Mapped addresses must not arrive in an IPv6 header; let through, they would look to a
	// program like an IPv4 peer.
	if (in6_is_addr_v4mapped(&ip6->ip6_src) || in6_is_addr_v4mapped(&ip6->ip6_dst))
		goto drop;
	// Checked once, before the lookup, so each receiver gets data that has already passed.
	if (udp6_verify_checksum(m, off, ulen) != 0)
		goto drop;
	{
		struct sockaddr_in6 src, dst;
		set_sin6(&src, &ip6->ip6_src, uh.uh_sport);
		set_sin6(&dst, &ip6->ip6_dst, uh.uh_dport);
		struct ifnet *ifp = m->m_pkthdr.rcvif;
		/* A looped packet's zone is its sender's interface, not the loopback's. */
		if (in6_recoverscope(&src, &ip6->ip6_src, ifp) != 0)
			(void)in6_recoverscope(&src, &ip6->ip6_src, nullptr);
		if (in6_recoverscope(&dst, &ip6->ip6_dst, ifp) != 0)
			(void)in6_recoverscope(&dst, &ip6->ip6_dst, nullptr);
		if (udp6_lookup_deliver(AF_INET6, reinterpret_cast<struct sockaddr *>(&src),
		    reinterpret_cast<struct sockaddr *>(&dst), m, off) == 0) {
			// A multicast datagram nobody wants is dropped silently; answering it could bring a
			// reply from every host in the group.
			if (m->m_flags & MB_LINK_MCAST) {
				udp6stat.in_no_port_mcast++;
				goto drop;
			}
			udp6stat.in_no_port++;
			// Code 4 is port unreachable. icmp6_error takes the packet over, so this path must not
			// reach drop.
			icmp6_error(m, ICMP6_DST_UNREACH, 4, 0);
			*mp = nullptr;
			return IPPROTO_DONE;
		}
	}
// Delivered datagrams end here too: the sockets hold copies, and the original is still to be
// freed.
drop:
	m_freem(m);
	*mp = nullptr;
	return IPPROTO_DONE;
}

int
udp6_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *addr,
    struct mbuf *control, struct proc *p)
{
	// m is a command number and control an interface pointer here, so returning early keeps
	// release from freeing them as mbufs.
	if (req == REQ_CONTROL)
		return in6_control(so, reinterpret_cast<u_long>(m), addr,
		    reinterpret_cast<struct ifnet *>(control), p);
	// control is an interface pointer for this request as well, so it too must return before
	// release.
	if (req == REQ_PURGEIF) {
		auto *ifp = reinterpret_cast<struct ifnet *>(control);
		in6_pcbpurgeif0(&udbtable, ifp);
		in6_purgeif(ifp);
		in6_pcbpurgeif(&udbtable, ifp);
		return 0;
	}
	struct in6pcb *in6p = sotoin6pcb(so);
	int error = 0;
	if (in6p == nullptr && req != REQ_ATTACH) {
		error = EINVAL;
		goto release;
	}
	if (req > 21)
		panic("udp6_usrreq");
	switch (req) {
	case REQ_ATTACH: {
		if (in6p != nullptr) {
			error = EINVAL;
			break;
		}
		// The guard lasts until the end of the case and keeps network input away from the table
		// while the block is put in.
		SplGuard s(splsoftnet());
		error = in6_pcballoc(so, &udbtable);
		if (error != 0)
			break;
		error = soreserve(so, (u_long)udp6_sendspace, (u_long)udp6_recvspace);
		if (error != 0)
			break;
		// Marks the block as having no checksum offset of its own, the same value rip6_usrreq sets
		// for a new raw socket.
		sotoin6pcb(so)->in6p_cksum_offset = -1;
		break;
	}
	case REQ_DETACH:
		in6_pcbdetach(in6p);
		break;
	case REQ_ABORT:
		soisdisconnected(so);
		in6_pcbdetach(in6p);
		break;
	case REQ_BIND: {
		SplGuard s(splsoftnet());
		error = in6_pcbbind(in6p, addr, p);
		break;
	}
	case REQ_CONNECT: {
		// A specified foreign address is what marks a socket as connected, so a second connect is
		// refused until a disconnect clears it.
		if (!in6_is_addr_unspecified(&in6p->in6p_faddr)) {
			error = EISCONN;
			break;
		}
		SplGuard s(splsoftnet());
		error = in6_pcbconnect(in6p, addr, p);
		if (error == 0)
			soisconnected(so);
		break;
	}
	case REQ_DISCONNECT: {
		if (in6_is_addr_unspecified(&in6p->in6p_faddr)) {
			error = ENOTCONN;
			break;
		}
		{
			SplGuard s(splsoftnet());
			in6_pcbdisconnect(in6p);
			// The local address is cleared along with the peer, so the socket again receives for
			// any local address on its port.
			in6p->in6p_laddr = {};
		}
		so->so_status &= ~SOS_CONNECTED;
		in6_pcbstate(in6p, PCB_BOUND);
		break;
	}
	case REQ_SHUTDOWN:
		socantsendmore(so);
		break;
	case REQ_SEND:
		// udp6_output frees m and control itself, so release is passed by.
		return udp6_output(in6p, m, addr, control, p);
	case REQ_SENSE:
		return 0;
	case REQ_SOCKADDR:
		in6_setsockaddr(in6p, addr);
		break;
	case REQ_PEERADDR:
		in6_setpeeraddr(in6p, addr);
		break;
	case REQ_RCVD:
	case REQ_RCVOOB:
		return EOPNOTSUPP;
	default:
		error = EOPNOTSUPP;
		break;
	}
release:
	if (control != nullptr)
		m_freem(control);
	if (m != nullptr)
		m_freem(m);
	return error;
}

void *
udp6_ctlinput(int cmd, struct sockaddr *sa, void *param)
{
	if (sa == nullptr || sa->sa_family != AF_INET6 ||
	    sa->sa_len != sizeof(struct sockaddr_in6) || (unsigned)cmd >= PRC_NCMDS)
		return nullptr;
	// By default the error is stored in the socket and its waiters are woken; redirects and size
	// reports go to in6_rtchange instead.
	void (*notify)(struct in6pcb *, int) = udp6_notify_socket;
	if (cmd >= PRC_REDIRECT_NET && cmd <= PRC_REDIRECT_TOSHOST) {
		notify = in6_rtchange;
		param = nullptr;
	} else if (cmd == PRC_HOSTDEAD) {
		param = nullptr;
	} else if (cmd == PRC_MSGSIZE) {
		notify = in6_rtchange;
	} else if (inet6ctlerrmap[cmd] == 0) {
		return nullptr;
	}
	// Without a parameter there are no quoted ports, so the notice goes out with both ports 0 and
	// an unspecified source.
	if (param == nullptr) {
		struct sockaddr_in6 any;
		const struct in6_addr zero = {};
		sin6_set(&any, &zero);
		(void)in6_pcbnotify(&udbtable, sa, 0, reinterpret_cast<struct sockaddr *>(&any), 0,
		    cmd, nullptr, notify);
		return nullptr;
	}
	auto *ip6cp = static_cast<struct icmp6_ctlparam *>(param);
	struct mbuf *m = ip6cp->packet;
	const int off = ip6cp->offset;
	// Four bytes are needed for the two ports. A size report too short for that is still passed
	// on, but marked as not matched to a socket.
	if (m == nullptr || m->m_pkthdr.len < off + 4) {
		if (cmd == PRC_MSGSIZE)
			icmp6_mtudisc_update(ip6cp, 0);
		return nullptr;
	}
	uint16_t ports[2];	/* the quoted datagram's source and destination ports */
	m_copydata(m, off, sizeof(ports), ports);
	const struct sockaddr_in6 *src = ip6cp->src;
	if (cmd == PRC_MSGSIZE) {
		const auto *dst = reinterpret_cast<const struct sockaddr_in6 *>(sa);
		// The quoted datagram was sent from here, so its destination is the peer. One sent from
		// port 5000 to port 53 is looked up with foreign port 53 and local port 5000.
		const int valid = src != nullptr && in6_pcblookup_connect(&udbtable, &dst->sin6_addr,
		    ports[1], &src->sin6_addr, ports[0]) != nullptr;
		icmp6_mtudisc_update(ip6cp, valid);
	}
	(void)in6_pcbnotify(&udbtable, sa, ports[1], reinterpret_cast<const struct sockaddr *>(src),
	    ports[0], cmd, ip6cp->cmd_arg, notify);
	return nullptr;
}

void
udp6_sysctl_setup(void)
{
	const int P = CTLFLAG_PERMANENT;
	const int RW = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_NODE, "inet6", nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, AF_INET6, CTL_EOL);
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_NODE, "udp6", nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, AF_INET6, IPPROTO_UDP, CTL_EOL);
	// Each entry becomes one writable integer node that works directly on the variable, so a write
	// takes effect at once where the variable is next read.
	static const struct { const char *name; int num; int *var; } ints[] = {
		{"sendspace", UDP6CTL_SENDSPACE, &udp6_sendspace},
		{"recvspace", UDP6CTL_RECVSPACE, &udp6_recvspace},
		{"do_loopback_cksum", UDP6CTL_LOOPBACKCKSUM, &udp_do_loopback_cksum},
	};
	for (const auto &i : ints)
		(void)sysctl_createv(nullptr, 0, nullptr, nullptr, RW, CTLTYPE_INT, i.name, nullptr,
		    nullptr, 0, i.var, sizeof(int), CTL_NET, AF_INET6, IPPROTO_UDP, i.num, CTL_EOL);
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_STRUCT, "pcblist", nullptr,
	    sysctl_inpcblist, 0, &udbtable, 0, CTL_NET, AF_INET6, IPPROTO_UDP, CTL_CREATE,
	    CTL_EOL);
}

SYSCTL_SETUP(sysctl_net_inet6_udp6_setup, "net.inet6.udp6 nodes")
{
	udp6_sysctl_setup();
}

KERNEL_END
