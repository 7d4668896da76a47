// UDP over IPv4: input with its length and checksum rules, delivery to every matching
// socket, ESP carried in UDP, output, the user requests, the socket option, the errors
// ICMP reports and the sysctl nodes.
#include <cstdarg>

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/domain.h"
#include "kern/protosw.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "machine/in_cksum.h"
#include "machine/intr.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"
#include "netinet/udp.h"
#include "netinet/udp_var.h"
#include "netinet6/udp6_var.h"

// Receives, sends and administers UDP datagrams over IPv4, with the sockets kept in one pcb table,
// udbtable. udp_input checks length and checksum, then calls udp4_lookup_deliver, which picks the
// sockets and hands each a copy through udp4_deliver, or tries udp4_espinudp first when the socket
// takes ESP. In the other direction udp_usrreq serves the socket layer's requests and reaches
// ip_output by way of udp_output. The paths share the counters in udpstat and a few integer
// tunables that sysctl can change. udp_init has to set up the table before it is searched.
KERNEL_BEGIN

struct pcb_table udbtable;
struct udpstat udpstat;
// Nonzero makes udp_output ask for a checksum; the input side does not consult it.
int udpcksum = 1;
// Applied at attach to a socket without buffer limits, so a change reaches later sockets and not
// existing ones.
int udp_sendspace = UDP_SENDSPACE;
int udp_recvspace = UDP_RECVSPACE;
// Zero lets datagrams received on a loopback interface skip the software checksum.
int udp_do_loopback_cksum = 0;

#define UDP_HDR_ALIGNED_P(uh)	((reinterpret_cast<uintptr_t>(uh) & 3) == 0)

namespace {

/* The folded sum of both addresses and a further 16-bit word, all as they lie in memory. */
uint32_t
phdr_sum(struct in_addr src, struct in_addr dst, uint32_t word)
{
	// Summing in memory order is enough: the one's-complement sum comes out byte-swapped just as
	// its inputs are. The extra word must therefore be in network order already.
	uint32_t sum = (src.s_addr & 0xffff) + (src.s_addr >> 16) + (dst.s_addr & 0xffff) +
	    (dst.s_addr >> 16) + word;
	// Two folds, since the first can carry again: 0x1ffff becomes 0x10000, then 1.
	sum = (sum & 0xffff) + (sum >> 16);
	sum = (sum & 0xffff) + (sum >> 16);
	return sum;
}

// Returns 0 to accept and -1 to reject, counting the rejects. The cheap answers come first: no
// checksum sent, the interface's verdict, the loopback exemption, and last a sum in software. len
// is the UDP length, header included.
int
udp4_verify_checksum(struct mbuf *m, const struct udphdr *uh, int iphlen, int len)
{
	if (uh->uh_sum == 0)
		return 0;	/* none was sent */
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	// Only results the receiving interface is set to compute are believed. Without an rcvif,
	// offload is 0, so M_CSUM_UDPv4 cannot appear in flags and the software sum decides.
	const int offload = ifp != nullptr ? ifp->if_csum_rx & M_CSUM_UDPv4 : 0;
	const int flags = m->m_pkthdr.csum_flags & (offload | M_CSUM_TCP_UDP_BAD | M_CSUM_DATA);
	if (flags == (M_CSUM_UDPv4 | M_CSUM_TCP_UDP_BAD))
		goto bad;
	if (flags == (M_CSUM_UDPv4 | M_CSUM_DATA)) {
		uint32_t s = m->m_pkthdr.csum_data;
		// The interface left a raw sum here. If it lacks the pseudo-header, the addresses, length
		// and protocol are added; a datagram that is intact, its own checksum included, then gives
		// 0xffff.
		if (m->m_pkthdr.csum_flags & M_CSUM_NO_PSEUDOHDR) {
			const struct ip *ip = reinterpret_cast<const struct ip *>(m->m_data);
			s = phdr_sum(ip->ip_src, ip->ip_dst,
			    htons((uint16_t)(s + (uint32_t)len + IPPROTO_UDP)));
		}
		if ((s ^ 0xffff) != 0)
			goto bad;
		return 0;
	}
	// The flag alone, with neither the bad mark nor raw data, is the interface's word that the sum
	// was right.
	if (flags == M_CSUM_UDPv4)
		return 0;
	if (ifp != nullptr && (ifp->if_status_flags & IFFL_LOOPBACK) && !udp_do_loopback_cksum)
		return 0;
	if (in4_cksum(m, IPPROTO_UDP, iphlen, len) == 0)
		return 0;
bad:
	udpstat.in_bad_checksum++;
	return -1;
}

// The port is stored as given, so it must be in network order.
void
set_sin(struct sockaddr_in *sin, struct in_addr a, uint16_t port)
{
	memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_port = port;
	sin->sin_addr = a;
}

/* The 28-byte IPv6 socket address ::ffff:a, port p (length, family, port, flow, address, scope). */
void
set_mapped(uint8_t sa6[28], struct in_addr a, uint16_t port)
{
	// The address fills bytes 8 to 23: ten zeros from the memset, 0xff twice, then the IPv4
	// address at 20. Flow and scope stay 0.
	memset(sa6, 0, 28);
	sa6[0] = 28;
	sa6[1] = AF_INET6;
	memcpy(sa6 + 2, &port, 2);
	sa6[18] = sa6[19] = 0xff;
	memcpy(sa6 + 20, &a, 4);
}

inline struct inpcb *
sotoinpcb(struct socket *so)
{
	return static_cast<struct inpcb *>(so->so_ctlblock);
}

// Callback for in_pcbnotify and in_pcbnotifyall. It wakes both readers and writers, so a sleeper
// in either direction finds the error.
void
udp_notify_socket(struct inpcb *inp, int error)
{
	struct socket *so = inp->inp_head.ph_socket;
	so->so_err = (uint16_t)error;
	sowakeup(so, &so->so_rcv, POLL_IN);
	sowakeup(so, &so->so_snd, POLL_OUT);
}

} // namespace

void
udp_init(void)
{
	in_pcbinit(&udbtable, UDBHASHSIZE, UDBHASHSIZE);
}

// off is where the UDP header starts in m. uh serves IPv4 alone; the IPv6 routine gets only the
// offset.
int
udp_input_checksum(int af, struct mbuf *m, const struct udphdr *uh, int off, int len)
{
	if (af == AF_INET6)
		return udp6_verify_checksum(m, off, len);
	if (af != AF_INET)
		panic("udp_input_checksum: unknown af %d", af);
	return udp4_verify_checksum(m, uh, off, len);
}

// Owns m from entry: each path frees it, passes it to icmp_error or finds it already gone.
void
udp_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int iphlen = va_arg(ap, int);
	(void)va_arg(ap, int);
	va_end(ap);

	udpstat.in_datagrams++;
	int hoff;
	// The 8 header bytes become contiguous, perhaps in an mbuf other than m, hence the separate n
	// and hoff. On failure m_pulldown has freed the chain, so nothing is left to free.
	struct mbuf *n = m_pulldown(m, iphlen, (int)sizeof(struct udphdr), &hoff);
	if (n == nullptr) {
		udpstat.in_header_drops++;
		return;
	}
	if (n->m_len < hoff + (int)sizeof(struct udphdr))
		panic("m_pulldown malfunction");
	const struct udphdr *uh = reinterpret_cast<const struct udphdr *>(n->m_data + hoff);
	KASSERT(UDP_HDR_ALIGNED_P(uh));

	if (uh->uh_dport == 0)
		goto drop;	/* nobody may listen on port 0 */
	{
		const struct ip *ip = reinterpret_cast<const struct ip *>(m->m_data);
		const int ip_len = ntohs(ip->ip_len);
		const int ulen = ntohs(uh->uh_ulen);
		// IP may carry more than UDP claims, but not less. With ip_len 60, iphlen 20 and ulen 32,
		// m_adj gets -8 and cuts 8 bytes from the tail; a ulen of 48 would need 68 bytes and is
		// dropped.
		if (ip_len != iphlen + ulen) {
			if (ip_len < iphlen + ulen || ulen < (int)sizeof(struct udphdr)) {
				udpstat.in_bad_length++;
				goto drop;
			}
			m_adj(m, iphlen + ulen - ip_len);
		}
		if (udp4_verify_checksum(m, uh, iphlen, ulen) != 0)
			goto drop;

		// Copies are taken because udp4_lookup_deliver may replace or alter the mbufs that ip and
		// uh point into; neither pointer is used after it.
		struct sockaddr_in src, dst;
		set_sin(&src, ip->ip_src, uh->uh_sport);
		set_sin(&dst, ip->ip_dst, uh->uh_dport);
		int delivered = udp4_lookup_deliver(&src, &dst, &m, iphlen);
		if (m == nullptr)
			return;
		// IPv6 sockets see a multicast datagram in addition to the IPv4 ones, but any other
		// datagram only when no IPv4 socket took it.
		if (IN_MULTICAST(ntohl(dst.sin_addr.s_addr)) || delivered == 0) {
			uint8_t src6[28], dst6[28];
			set_mapped(src6, src.sin_addr, src.sin_port);
			set_mapped(dst6, dst.sin_addr, dst.sin_port);
			delivered += udp6_lookup_deliver(AF_INET, reinterpret_cast<struct sockaddr *>(src6),
			    reinterpret_cast<struct sockaddr *>(dst6), m, iphlen);
		}
		if (delivered == 0) {
			// A frame sent to many hosts gets no ICMP answer, or each of them might reply to the
			// one sender.
			if (m->m_flags & (MB_LINK_BCAST | MB_LINK_MCAST)) {
				udpstat.in_no_port_bcast++;
				goto drop;
			}
			udpstat.in_no_port++;
			// icmp_error takes the packet over, so this path must not reach the drop label.
			icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_PORT, 0, nullptr);
			return;
		}
	}
drop:
	m_freem(m);
}

// Returns how many sockets matched, not how many had room: a datagram lost to a full buffer still
// counts, so udp_input does not report the port as unreachable.
int
udp4_lookup_deliver(const struct sockaddr_in *src, const struct sockaddr_in *dst,
    struct mbuf **mp, int iphlen)
{
	if (src->sin_family != AF_INET || dst->sin_family != AF_INET)
		return 0;
	const int off = iphlen + (int)sizeof(struct udphdr);
	struct ifnet *ifp = (*mp)->m_pkthdr.rcvif;
	// Several sockets may each take a copy, so the table is walked instead of hashed. ESP
	// decapsulation is not tried on this path.
	if (IN_MULTICAST(ntohl(dst->sin_addr.s_addr)) ||
	    (ifp != nullptr && in_broadcast(dst->sin_addr, ifp))) {
		int n = 0;
		for (struct pcb_header *ph = tailq_first(&udbtable.pt_queue); ph != nullptr;
		    ph = tailq_next(ph, &pcb_header::ph_queue)) {
			if (ph->ph_af != AF_INET)
				continue;
			auto *inp = reinterpret_cast<struct inpcb *>(ph);
			if (inp->inp_lport != dst->sin_port)
				continue;
			// A bound local address must equal the destination, and a set foreign address must
			// match the sender together with its port. INADDR_ANY matches whatever comes.
			if (inp->inp_laddr.s_addr != INADDR_ANY &&
			    inp->inp_laddr.s_addr != dst->sin_addr.s_addr)
				continue;
			if (inp->inp_faddr.s_addr != INADDR_ANY &&
			    (inp->inp_faddr.s_addr != src->sin_addr.s_addr ||
			    inp->inp_fport != src->sin_port))
				continue;
			udp4_deliver(*mp, off, src, ph->ph_socket);
			n++;
			/* A port nobody shares ends the walk. */
			if ((ph->ph_socket->so_opts & (SO_REUSEADDR | SO_SHAREPORT)) == 0)
				break;
		}
		return n;
	}
	// A socket connected to this very sender wins over one merely bound to the port.
	struct inpcb *inp = in_pcblookup_connect(&udbtable, src->sin_addr, src->sin_port,
	    dst->sin_addr, dst->sin_port);
	if (inp == nullptr) {
		udpstat.in_hash_misses++;
		inp = in_pcblookup_bind(&udbtable, dst->sin_addr, dst->sin_port);
		if (inp == nullptr)
			return 0;
	}
	struct socket *so = inp->inp_head.ph_socket;
	// Nonzero means the datagram was dealt with as ESP, as a keepalive or by a failure. It counts
	// as delivered, even if *mp is now null.
	if ((inp->inp_flags & (INP_ESP_IN_UDP | INP_ESP_IN_UDP_NON_IKE)) &&
	    udp4_espinudp(mp, off, src, so) != 0)
		return 1;
	udp4_deliver(*mp, off, src, so);
	return 1;
}

// Queues a copy without its headers and leaves m with the caller. m must still begin with the IP
// header, as off is counted from there.
void
udp4_deliver(struct mbuf *m, int off, const struct sockaddr_in *src, struct socket *so)
{
	if (so == nullptr || so->so_ctlblock == nullptr)
		return;
	const int af = static_cast<struct pcb_header *>(so->so_ctlblock)->ph_af;
	if (af != AF_INET && af != AF_INET6)
		return;
	if (ipsec4_in_reject_so(m, so)) {
		// IPsec policy refuses this socket the packet. The sender is told with a separate copy,
		// since icmp_error consumes its argument and m belongs to the caller.
		if (struct mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT))
			icmp_error(n, ICMP_UNREACH, ICMP_UNREACH_ADMIN_PROHIBIT, 0, nullptr);
		return;
	}
	struct mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	if (n == nullptr)
		return;
	struct mbuf *opts = nullptr;
	// Has to precede m_adj, which removes the IP header that ip_savecontrol is given. IPv6 control
	// blocks are passed over because sotoinpcb casts to the IPv4 type.
	if (af == AF_INET) {
		struct inpcb *inp = sotoinpcb(so);
		if ((inp->inp_flags & INP_CONTROLOPTS) || (so->so_opts & SO_RCVSTAMP))
			ip_savecontrol(inp, &opts, reinterpret_cast<struct ip *>(n->m_data), n);
	}
	m_adj(n, off);
	// On failure neither chain has been queued, so both are freed here.
	if (sbappendaddr(&so->so_rcv, reinterpret_cast<const struct sockaddr *>(src), n,
	    opts) == 0) {
		m_freem(n);
		m_freem(opts);
		so->so_rcv.sb_drops++;
		udpstat.in_full_socket++;
		return;
	}
	so_wake_readers(so);
}

// Turns the datagram back into IP plus ESP by sliding the IP header forward, then feeds a private
// copy to esp4_input. The contents stay unchanged until the checks have passed, so after a 0
// return the caller can deliver the datagram as it came.
int
udp4_espinudp(struct mbuf **mp, int off, const struct sockaddr_in *, struct socket *so)
{
	struct mbuf *m = *mp;
	/*
	 * Enough of the payload in the first mbuf for every check below (the older form's
	 * marker and an ESP header are 16 bytes), so the decision never depends on how the
	 * datagram happens to be cut into mbufs.
	 */
	int minlen = off + 16;
	// A short datagram is pulled up whole: with off 28 and one payload byte, minlen is 29 rather
	// than 44.
	if (minlen > m->m_pkthdr.len)
		minlen = m->m_pkthdr.len;
	if (m->m_len < minlen) {
		m = m_pullup(m, minlen);
		*mp = m;
		if (m == nullptr) {
			printf("udp4_espinudp: m_pullup failed\n");
			return 1;
		}
	}
	// Counts the first mbuf only, which now holds at least 16 payload bytes or the entire payload.
	const int len = m->m_len - off;
	const uint8_t *data = reinterpret_cast<const uint8_t *>(m->m_data) + off;
	if (len == 1 && data[0] == 0xff)
		return 1;	/* a NAT keepalive */

	const struct inpcb *inp = sotoinpcb(so);
	// Copied out, so the payload need not be aligned. The zeros fill in for bytes a short payload
	// lacks.
	uint32_t w[2] = {0, 0};
	memcpy(w, data, (size_t)(len < 8 ? len : 8));
	int skip;
	if (inp->inp_flags & INP_ESP_IN_UDP) {
		/* An IKE message starts with a zero where ESP has its SPI. */
		if (len <= 4 || w[0] == 0)
			return 0;
		skip = (int)sizeof(struct udphdr);
	} else {
		// The older form needs its eight zero bytes and more than four bytes after them.
		if (len <= 12 || w[0] != 0 || w[1] != 0)
			return 0;
		skip = (int)sizeof(struct udphdr) + 8;
	}

	const struct udphdr *uh = reinterpret_cast<const struct udphdr *>(m->m_data + off -
	    (int)sizeof(struct udphdr));
	// Read before the memmove overwrites them. With off 28 and skip 8, the IP header moves from
	// bytes 0-19 to 8-27, and the UDP header lies at 20-27.
	const uint16_t ports[2] = {uh->uh_sport, uh->uh_dport};
	const int iphlen = off - (int)sizeof(struct udphdr);
	memmove(m->m_data + skip, m->m_data, (size_t)iphlen);
	m_adj(m, skip);
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	// The total shrinks by what was taken out: 100 becomes 92 with skip 8, or 84 with skip 16.
	ip->ip_len = htons((uint16_t)(ntohs(ip->ip_len) - skip));
	ip->ip_p = IPPROTO_ESP;

	/*
	 * From here the datagram is no longer UDP: whatever fails, it is dropped (counted)
	 * rather than handed to the socket altered.
	 */
	struct mbuf *n = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
	if (n == nullptr) {
		printf("udp4_espinudp: m_dup failed\n");
		udpstat.in_header_drops++;
		return 1;
	}
	struct m_tag *tag = m_tag_get(PACKET_TAG_IPSEC_NAT_T_PORTS, sizeof(ports), M_NOSLEEP);
	if (tag == nullptr) {
		printf("udp4_espinudp: m_tag_get failed\n");
		m_freem(n);
		udpstat.in_header_drops++;
		return 1;
	}
	// The tag's data lies right behind its header, hence tag + 1.
	memcpy(tag + 1, ports, sizeof(ports));
	m_tag_prepend(n, tag);
	// esp4_input consumes n, while m stays with the caller, which frees it.
	esp4_input(n, iphlen, IPPROTO_ESP);
	return 1;
}

// Sends m as payload between the pcb's two endpoints, so the pcb must be connected, if only for
// this datagram. m is consumed on errors too.
int
udp_output(struct mbuf *m, struct inpcb *inp)
{
	const int len = m->m_pkthdr.len;
	const int hdrlen = (int)(sizeof(struct ip) + sizeof(struct udphdr));
	// Room in front of the data is used in place; otherwise m_prepend makes it. Both branches
	// raise m_pkthdr.len themselves.
	if (m_leadingspace(m) >= hdrlen) {
		m->m_data -= hdrlen;
		m->m_len += hdrlen;
		m->m_pkthdr.len += hdrlen;
	} else {
		m = m_prepend(m, hdrlen, M_DONTWAIT);
		if (m == nullptr)
			return ENOBUFS;
		m->m_pkthdr.len += hdrlen;
	}
	// The largest payload is 65507 bytes, which makes 65535 with the 28 header bytes; one more
	// gives EMSGSIZE.
	if (len + hdrlen > IP_MAXPACKET) {
		m_freem(m);
		return EMSGSIZE;
	}

	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	auto *uh = reinterpret_cast<struct udphdr *>(ip + 1);
	// Clears the fields not set below, uh_sum among them, where 0 says that no checksum was sent.
	memset(ip, 0, (size_t)hdrlen);
	ip->ip_p = IPPROTO_UDP;
	ip->ip_src = inp->inp_laddr;
	ip->ip_dst = inp->inp_faddr;
	uh->uh_sport = inp->inp_lport;
	uh->uh_dport = inp->inp_fport;
	uh->uh_ulen = htons((uint16_t)(len + (int)sizeof(struct udphdr)));
	// Length and protocol share one 16-bit word without overflow: after the size check it is at
	// most 65507 + 8 + 17 = 65532.
	if (udpcksum) {
		/* The pseudo-header's part; output or the interface sums the rest. */
		uh->uh_sum = (uint16_t)phdr_sum(ip->ip_src, ip->ip_dst,
		    htons((uint16_t)(len + (int)sizeof(struct udphdr) + IPPROTO_UDP)));
		m->m_pkthdr.csum_flags |= M_CSUM_UDPv4;
		// Tells the code that finishes the sum where to store it, 6 bytes into the UDP header.
		m->m_pkthdr.csum_data = __builtin_offsetof(struct udphdr, uh_sum);
	}
	ip->ip_len = htons((uint16_t)(len + hdrlen));
	ip->ip_ttl = inp->inp_ip.ip_ttl;
	ip->ip_tos = inp->inp_ip.ip_tos;
	udpstat.out_datagrams++;

	struct socket *so = inp->inp_head.ph_socket;
	return ip_output(m, inp->inp_options, &inp->inp_route,
	    so->so_opts & (SO_DONTROUTE | SO_BROADCAST), inp->inp_moptions, so);
}

// What the mbuf arguments mean depends on req. The two send requests own m and control and free
// them on errors as well.
int
udp_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct proc *p)
{
	// In this request m is the ioctl command, and in this and the next one control is an interface
	// pointer. Both must be settled before the control test below, which would panic on them.
	if (req == REQ_CONTROL)
		return in_control(so, reinterpret_cast<u_long>(m), nam,
		    reinterpret_cast<struct ifnet *>(control), p);
	if (req == REQ_PURGEIF) {
		auto *ifp = reinterpret_cast<struct ifnet *>(control);
		in_pcbpurgeif0(&udbtable, ifp);
		in_purgeif(ifp);
		in_pcbpurgeif(&udbtable, ifp);
		return 0;
	}

	// Keeps soft network interrupts, and so input on the same pcbs, out until the function
	// returns.
	SplGuard s(splsoftnet());
	if (control != nullptr && req != REQ_SEND && req != REQ_SENDOOB)
		panic("udp_usrreq: unexpected control mbuf");
	struct inpcb *inp = sotoinpcb(so);
	if (inp == nullptr && req != REQ_ATTACH) {
		if (req == REQ_SEND || req == REQ_SENDOOB) {
			m_freem(m);
			m_freem(control);
		}
		return EINVAL;
	}

	int error = 0;
	switch (req) {
	case REQ_ATTACH:
		if (inp != nullptr)
			return EISCONN;
		if (so->so_snd.sb_himark == 0 || so->so_rcv.sb_himark == 0) {
			error = soreserve(so, (u_long)udp_sendspace, (u_long)udp_recvspace);
			if (error != 0)
				return error;
		}
		if ((error = in_pcballoc(so, &udbtable)) != 0)
			return error;
		// Taken at attach, so a later change of ip_defttl does not affect this socket.
		sotoinpcb(so)->inp_ip.ip_ttl = (uint8_t)ip_defttl;
		return 0;
	case REQ_DETACH:
		in_pcbdetach(inp);
		return 0;
	case REQ_BIND:
		return in_pcbbind(inp, nam, p);
	case REQ_CONNECT:
		if ((error = in_pcbconnect(inp, nam, p)) == 0)
			soisconnected(so);
		return error;
	case REQ_DISCONNECT:
		/* The port stays bound: only the peer and the chosen source go. */
		so->so_status &= ~SOS_CONNECTED;
		in_pcbdisconnect(inp);
		// in_pcbdisconnect can free the pcb. A null so_ctlblock shows that it did, and inp must
		// not be touched then.
		if (so->so_ctlblock == nullptr)
			return 0;
		inp->inp_laddr.s_addr = INADDR_ANY;
		in_pcbstate(inp, PCB_BOUND);
		return 0;
	case REQ_SHUTDOWN:
		socantsendmore(so);
		return 0;
	case REQ_SEND:
		// An empty control mbuf is let through, one that holds data is refused. Both are freed.
		if (control != nullptr) {
			const bool data = control->m_len != 0;
			m_freem(control);
			if (data) {
				m_freem(m);
				return EINVAL;
			}
		}
		if (nam != nullptr) {
			if (inp->inp_faddr.s_addr != INADDR_ANY) {
				m_freem(m);
				return EISCONN;
			}
			/* Connected for this one datagram; the earlier source comes back after. */
			const struct in_addr laddr = inp->inp_laddr;
			if ((error = in_pcbconnect(inp, nam, p)) != 0) {
				m_freem(m);
				return error;
			}
			error = udp_output(m, inp);
			in_pcbdisconnect(inp);
			// The pcb may be gone, as in REQ_DISCONNECT; the result of the send is still returned.
			if (so->so_ctlblock == nullptr)
				return error;
			inp->inp_laddr = laddr;
			in_pcbstate(inp, PCB_BOUND);
			return error;
		}
		if (inp->inp_faddr.s_addr == INADDR_ANY) {
			m_freem(m);
			return ENOTCONN;
		}
		return udp_output(m, inp);
	case REQ_SENSE:
		return 0;
	case REQ_SOCKADDR:
		in_setsockaddr(inp, nam);
		return 0;
	case REQ_PEERADDR:
		in_setpeeraddr(inp, nam);
		return 0;
	case REQ_LISTEN:
	case REQ_RCVD:
	case REQ_RCVOOB:
	case REQ_CONNECT2:
		return EOPNOTSUPP;
	case REQ_SENDOOB:
		m_freem(m);
		m_freem(control);
		return EOPNOTSUPP;
	}
	panic("udp_usrreq");
}

// When setting, *mp is freed on each path except where ip_ctloutput takes the call over. Options
// at the UDP level can be set but not read.
int
udp_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp)
{
	SplGuard s(splsoftnet());
	const int family = so->so_protosw->pr_domain->dom_family;
	if (family != AF_INET && family != AF_INET6) {
		if (op == PRCO_SETOPT)
			m_freem(*mp);
		return EAFNOSUPPORT;
	}
	if (level != IPPROTO_UDP) {
		if (family == AF_INET)
			return ip_ctloutput(op, so, level, optname, mp);
		/* IPv6 options come with the IPv6 layer. */
		if (op == PRCO_SETOPT)
			m_freem(*mp);
		return ENOPROTOOPT;
	}
	if (op != PRCO_SETOPT)
		return EINVAL;

	struct mbuf *m = *mp;
	int error = 0;
	struct inpcb *inp = sotoinpcb(so);
	if (optname != UDP_ENCAPSULATION)
		error = ENOPROTOOPT;
	else if (m == nullptr || m->m_len < (int)sizeof(int) || inp == nullptr ||
	    family != AF_INET)
		error = EINVAL;
	else {
		int v;
		memcpy(&v, m->m_data, sizeof(v));
		// Both bits are cleared before one is set, so the two forms exclude each other. An unknown
		// value leaves inp_flags as it was.
		const int flags = inp->inp_flags & ~(INP_ESP_IN_UDP | INP_ESP_IN_UDP_NON_IKE);
		switch (v) {
		case UDP_ENCAP_NONE:
			inp->inp_flags = flags;
			break;
		case UDP_ENCAP_ESP_NON_IKE:
			inp->inp_flags = flags | INP_ESP_IN_UDP_NON_IKE;
			break;
		case UDP_ENCAP_ESP:
			inp->inp_flags = flags | INP_ESP_IN_UDP;
			break;
		default:
			error = EINVAL;
			break;
		}
	}
	m_freem(m);
	return error;
}

// v is the IP header quoted in the ICMP message, or null, and sa is where that datagram was going.
// The range check on cmd protects the index into inetctlerrmap.
void *
udp_ctlinput(int cmd, struct sockaddr *sa, void *v)
{
	if (sa == nullptr || sa->sa_family != AF_INET || sa->sa_len != sizeof(struct sockaddr_in) ||
	    cmd < 0 || cmd >= PRC_NCMDS)
		return nullptr;
	const struct in_addr faddr = reinterpret_cast<struct sockaddr_in *>(sa)->sin_addr;
	const int error = inetctlerrmap[cmd];
	const struct ip *ip = static_cast<const struct ip *>(v);
	// Redirects are handled ahead of the error test, so they get through even if the map gives
	// them no error.
	if (cmd >= PRC_REDIRECT_NET && cmd <= PRC_REDIRECT_TOSHOST) {
		in_pcbnotifyall(&udbtable, faddr, error, in_rtchange);
		return nullptr;
	}
	// A dead host concerns each socket that talks to it, so the quoted header is ignored and all
	// of them are told.
	if (cmd == PRC_HOSTDEAD)
		ip = nullptr;
	else if (error == 0)
		return nullptr;
	if (ip == nullptr) {
		in_pcbnotifyall(&udbtable, faddr, error, udp_notify_socket);
		return nullptr;
	}
	// This host sent the quoted datagram, so its destination is the foreign end and its source the
	// local one. ip_hl counts 4-byte words: 5 means the ports start at byte 20.
	const auto *uh = reinterpret_cast<const struct udphdr *>(
	    reinterpret_cast<const uint8_t *>(ip) + (ip->ip_hl << 2));
	(void)in_pcbnotify(&udbtable, faddr, uh->uh_dport, ip->ip_src, uh->uh_sport, error,
	    udp_notify_socket);
	return nullptr;
}

void
udp_sysctl_setup(void)
{
	// The parents net, inet and udp are created first, because the leaves hang below them.
	const int P = CTLFLAG_PERMANENT;
	const int RW = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_NODE, "inet", nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, AF_INET, CTL_EOL);
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_NODE, "udp", nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, AF_INET, IPPROTO_UDP, CTL_EOL);
	static const struct { const char *name; int num; int *var; } ints[] = {
		{"checksum", UDPCTL_CHECKSUM, &udpcksum},
		{"sendspace", UDPCTL_SENDSPACE, &udp_sendspace},
		{"recvspace", UDPCTL_RECVSPACE, &udp_recvspace},
		{"do_loopback_cksum", UDPCTL_LOOPBACKCKSUM, &udp_do_loopback_cksum},
	};
	// Each node points at the variable itself, so a written value counts from the next time the
	// code reads it.
	for (const auto &i : ints)
		(void)sysctl_createv(nullptr, 0, nullptr, nullptr, RW, CTLTYPE_INT, i.name, nullptr,
		    nullptr, 0, i.var, sizeof(int), CTL_NET, AF_INET, IPPROTO_UDP, i.num, CTL_EOL);
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_STRUCT, "pcblist", nullptr,
	    sysctl_inpcblist, 0, &udbtable, 0, CTL_NET, AF_INET, IPPROTO_UDP, CTL_CREATE, CTL_EOL);
}

SYSCTL_SETUP(sysctl_net_inet_udp_setup, "net.inet.udp nodes")
{
	udp_sysctl_setup();
}

KERNEL_END
