// Packets the filter sends itself: resets, ICMP errors, routing to a rule's interface with
// fragmentation; the checksum services, source verification and the two generators.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/time.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet/pktfilter/tarvex.h"

// Builds the packets the filter originates and routes those it forwards itself. fr_send_reset and
// fr_send_icmp_err each build an answer in one fresh buffer; fr_sendpacket completes its IP
// header, parses it into a new description with fr_makefrip and passes it to fr_fastroute. That
// function picks route and interface, runs packets not yet outbound through accounting, state and
// NAT, then sends or fragments them, while IPv6 branches off to fr_fastroute6. IPv4 length and
// offset stay in host order until send_out swaps them. Whatever the result, the routing functions
// consume the chain and clear the caller's pointer.
KERNEL_BEGIN

uint32_t fr_frouteok[2];
// Indexed by ICMPv4 type, giving the ICMPv6 type: 3 (unreachable) becomes 1, 8 (echo request)
// becomes 128, 11 (time exceeded) becomes 3. An entry of -1 marks a type with no counterpart here.
const int icmptoicmp6types[19] = {
	129, -1, -1, 1, -1, 137, -1, -1, 128, -1, -1, 3, 4, -1, -1, -1, -1, -1, -1,
};

namespace {

// Shared by all IPv4 packets built here; it wraps from 65535 to 0.
uint16_t fr_ipid;
// Resets and ICMP errors have separate rate limiters, so a flood of one kind does not use up the
// allowance of the other.
struct timeval fr_rst_last, fr_icmp_last;
int fr_rst_pps, fr_icmp_pps;

/* One's-complement sum of len bytes of the chain from off, continuing sum. */
uint32_t
chain_sum(struct mbuf *m, int off, int len, uint32_t sum)
{
	// Byte parity must survive buffer boundaries. If the first buffer holds 3 bytes, the first
	// byte of the next one is the low half of a word, not the high half of a new one.
	bool odd = false;
	for (; m != nullptr && len > 0; m = m->m_next) {
		// Whole buffers before the starting offset are skipped; once data is found, off drops to 0
		// and later buffers are read from their start.
		if (off >= m->m_len) {
			off -= m->m_len;
			continue;
		}
		const auto *p = reinterpret_cast<const uint8_t *>(m->m_data) + off;
		int n = m->m_len - off;
		if (n > len)
			n = len;
		off = 0;
		len -= n;
		for (int i = 0; i < n; i++) {
			sum += odd ? p[i] : (uint32_t)p[i] << 8;
			odd = !odd;
		}
	}
	return sum;
}

uint16_t
fold(uint32_t sum)
{
	// One pass may carry again, hence the loop: 0x2fffe gives 0xfffe + 2 = 0x10000, and only a
	// second pass gives 1.
	while ((sum >> 16) != 0)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)sum;
}

/* The sum of bytes as big-endian words. */
uint32_t
sum_be(const void *p, int len)
{
	const auto *b = static_cast<const uint8_t *>(p);
	uint32_t s = 0;
	for (int i = 0; i + 1 < len; i += 2)
		s += (uint32_t)(b[i] << 8 | b[i + 1]);
	// An odd last byte counts as the high half of a word padded with zero.
	if ((len & 1) != 0)
		s += (uint32_t)b[len - 1] << 8;
	return s;
}

// The allocation does not wait, so it can return null and each caller must handle that. The guard
// holds the interrupt level for the allocation alone.
struct mbuf *
gethdr(void)
{
	SplGuard g(spltty());
	return m_gethdr(M_DONTWAIT, MT_HEADER);
}

int fr_sendpacket(struct fr_pktinfo *pi, struct mbuf *m);
int fr_fastroute6(struct mbuf *m0, struct mbuf **mpp, struct fr_pktinfo *pi, struct fr_dest *fdp);

/* The first IPv4 address of the interface (network order), or 0. */
bool
ifaddr4(struct ifnet *ifp, uint32_t *a)
{
	uint32_t mask;
	return fr_ifpaddr(4, 0, ifp, a, &mask) == 0;
}

int
fr_sendpacket(struct fr_pktinfo *pi, struct mbuf *m)
{
	char *p = m->m_data;
	const int v = pi->pk_version;
	int hlen;
	if (v == 4) {
		struct ip *ip = reinterpret_cast<struct ip *>(p);
		ip->ip_v = 4;
		ip->ip_hl = 5;
		ip->ip_tos = pi->pk_tos;
		ip->ip_id = htons(fr_nextipid());
		// The checksum is left at zero below so that send_out, or the hardware, fills it in after
		// the swap to network order.
		ip->ip_off = ip_mtudisc ? IP_DF : 0;	/* host order, as the filter keeps it */
		ip->ip_ttl = (uint8_t)ip_defttl;
		ip->ip_sum = 0;
		hlen = 20;
	} else if (v == 6) {
		struct ip6_hdr *ip6 = reinterpret_cast<struct ip6_hdr *>(p);
		p[0] = (char)((p[0] & 0x0f) | 0x60);
		ip6->ip6_hlim = 64;
		hlen = 40;
	} else {
		m_freem(m);
		return EINVAL;
	}
	m->m_pkthdr.rcvif = nullptr;
	// The answer needs its own description, because pi still describes the packet being answered.
	// Zeroing it leaves pk_out at 0 and pk_rule null, so an IPv4 answer passes through accounting,
	// state and NAT as a new outbound packet.
	struct fr_pktinfo fnew;
	memset(&fnew, 0, sizeof(fnew));
	fnew.pk_ifp = pi->pk_ifp;
	fnew.pk_version = (uint8_t)v;
	// The parse must not judge checksums on a packet whose transport sum was computed here.
	fnew.pk_flags = PK_NOCKSUM;
	fnew.pk_m = m;
	fnew.pk_ip = p;
	fnew.pk_mp = &m;
	fnew.pk_plen = v == 4 ? reinterpret_cast<struct ip *>(p)->ip_len
	    : ntohs(reinterpret_cast<struct ip6_hdr *>(p)->ip6_plen) + 40;
	if (fr_makefrip(hlen, reinterpret_cast<struct ip *>(p), &fnew) == -1)
		return ENOBUFS;
	// With no destination given, the answer leaves by pk_ifp, the interface of the packet it
	// answers.
	return fr_fastroute(m, &m, &fnew, nullptr);
}

void
sum_ip_header(struct ip *ip, int hlen)
{
	ip->ip_sum = 0;
	ip->ip_sum = htons((uint16_t)~fold(sum_be(ip, hlen)));
}

/* Hands a header in host order to the interface; the chain is gone afterwards. */
int
send_out(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *rt)
{
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	const int hlen = ip->ip_hl << 2;
	ip->ip_len = htons(ip->ip_len);
	ip->ip_off = htons(ip->ip_off);
	// A zero ip_sum means "not computed yet". A nonzero one is kept as it is when the interface
	// does not compute it, so code that changes the header must clear the field first.
	if ((ifp->if_csum_tx & M_CSUM_IPv4) != 0) {
		m->m_pkthdr.csum_flags |= M_CSUM_IPv4;
	} else if (ip->ip_sum == 0) {
		sum_ip_header(ip, hlen);
	}
	return ifp->if_op_output(ifp, m, dst, rt);
}

int
fr_fastroute6(struct mbuf *m0, struct mbuf **mpp, struct fr_pktinfo *pi, struct fr_dest *fdp)
{
	struct route_cache6 ro;
	memset(&ro, 0, sizeof(ro));
	ro.rc_dst.sin6_len = sizeof(struct sockaddr_in6);
	ro.rc_dst.sin6_family = AF_INET6;
	memcpy(&ro.rc_dst.sin6_addr, pi->pk_dst, 16);
	static const uint32_t zero[4] = {};
	if (fdp != nullptr && memcmp(fdp->fd_addr, zero, 16) != 0)
		memcpy(&ro.rc_dst.sin6_addr, fdp->fd_addr, 16);
	struct ifnet *ifp = fdp != nullptr && fdp->fd_ifp != FR_NOIF ? fdp->fd_ifp : nullptr;
	if (ifp == nullptr)
		ifp = pi->pk_ifp;
	auto *a = reinterpret_cast<uint8_t *>(&ro.rc_dst.sin6_addr);
	// Link-local addresses (fe80::/10) are ambiguous without an interface, so its index is
	// embedded in bytes 2 and 3 before the route lookup. Index 5 turns fe80::1 into fe80:5::1.
	if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80 && ifp != nullptr) {
		a[2] = (uint8_t)(ifp->if_table_index >> 8);
		a[3] = (uint8_t)ifp->if_table_index;
	}
	rtalloc6(&ro);
	if (ifp == nullptr && ro.rc_rt != nullptr)
		ifp = ro.rc_rt->rt_ifp;
	int error;
	if (ro.rc_rt == nullptr || ifp == nullptr) {
		error = EHOSTUNREACH;
	} else {
		struct sockaddr_in6 *dst6 = &ro.rc_dst;
		if ((ro.rc_rt->rt_flags & ROUTE_GATEWAY) != 0)
			dst6 = reinterpret_cast<struct sockaddr_in6 *>(ro.rc_rt->rt_gateway);
		// Nothing is fragmented on the IPv6 path: a packet over the MTU is refused and freed
		// below.
		if ((uint64_t)m0->m_pkthdr.len > ifp->if_stats.ifs_mtu) {
			error = EMSGSIZE;
		} else {
			*mpp = nullptr;
			// The output call takes the chain even when it fails, so m0 is cleared to keep the
			// common exit from freeing it twice. The cached route is passed only when no explicit
			// destination was given.
			error = nd6_output(ifp, ifp, m0, dst6, fdp == nullptr ? ro.rc_rt : nullptr);
			m0 = nullptr;
		}
	}
	rtcache6_free(&ro);
	if (m0 != nullptr)
		m_freem(m0);
	*mpp = nullptr;
	return error;
}

} // namespace

uint16_t
fr_nextipid(void)
{
	return fr_ipid++;
}

// Takes the recorded packet length when m starts a packet, and otherwise adds up the buffers. m
// must not be null, since its flags are read first.
int
mbufchainlen(struct mbuf *m)
{
	if ((m->m_flags & M_PKTHDR) != 0)
		return m->m_pkthdr.len;
	int len = 0;
	for (; m != nullptr; m = m->m_next)
		len += m->m_len;
	return len;
}

// Sums 16-bit words in memory order, so the result is stored without a byte swap. The data must be
// contiguous and aligned for 16-bit reads.
uint16_t
qzt_cksum(const uint16_t *addr, int len)
{
	uint32_t sum = 0;
	for (; len > 1; len -= 2)
		sum += *addr++;
	if (len == 1)
		sum += *reinterpret_cast<const uint8_t *>(addr);
	sum = (sum >> 16) + (sum & 0xffff);
	// The first fold can itself carry: 0x1ffff becomes 0x10000, and adding the carry again leaves
	// 1 in the low half.
	sum += sum >> 16;
	return (uint16_t)~sum;
}

// Returns the transport checksum in network order, ready to compare with the stored field. Both ip
// and hdr must point into the first buffer of m, because the offset is taken from its m_data and
// the sum field is written through hdr. ICMP alone is summed without a pseudo header; ICMPv6
// arrives as 58 and gets one.
uint16_t
fr_cksum(struct mbuf *m, struct ip *ip, int proto, void *hdr)
{
	const auto *iph = reinterpret_cast<const uint8_t *>(ip);
	uint32_t sum = 0;
	int hlen, len;
	if ((iph[0] >> 4) == 6) {
		hlen = 40;
		len = iph[4] << 8 | iph[5];
		if (proto != IPPROTO_ICMP)
			sum = (uint32_t)proto + (uint32_t)len + sum_be(iph + 8, 32);
	} else {
		hlen = (iph[0] & 0xf) << 2;
		len = ip->ip_len - hlen;	/* host order here */
		if (proto != IPPROTO_ICMP)
			sum = (uint32_t)proto + (uint32_t)len + sum_be(iph + 12, 8);
	}
	int sumoff = proto == IPPROTO_TCP ? 16 : proto == IPPROTO_UDP ? 6 : 2;
	auto *sp = static_cast<uint8_t *>(hdr) + sumoff;
	// The field has to count as zero while summing. It is cleared in the packet itself and put
	// back afterwards, so the packet must be writable but ends up unchanged.
	uint8_t saved[2] = {sp[0], sp[1]};
	sp[0] = sp[1] = 0;
	const int ipoff = (int)(reinterpret_cast<char *>(ip) - m->m_data);
	sum = chain_sum(m, ipoff + hlen, len, sum);
	sp[0] = saved[0];
	sp[1] = saved[1];
	return htons((uint16_t)~fold(sum));
}

void
fr_checkv4sum(struct fr_pktinfo *pi)
{
	if ((pi->pk_flags & PK_NOCKSUM) != 0 || pi->pk_m == nullptr)
		return;
	uint32_t bit = pi->pk_proto == IPPROTO_TCP ? M_CSUM_TCPv4
	    : pi->pk_proto == IPPROTO_UDP ? M_CSUM_UDPv4 : 0;
	if (bit == 0 || pi->pk_ifp == nullptr)
		return;
	struct mbuf *m = pi->pk_m;
	// Only results for offloads enabled on this interface count. The packet is marked bad when the
	// hardware says so, or when it left a raw sum other than 0xffff, the value a correct segment
	// with its pseudo header adds up to. With no hardware result the flags stay untouched.
	const uint32_t f = (uint32_t)m->m_pkthdr.csum_flags &
	    (((uint32_t)pi->pk_ifp->if_csum_rx & bit) | M_CSUM_TCP_UDP_BAD | M_CSUM_DATA);
	if (f == (bit | M_CSUM_TCP_UDP_BAD) ||
	    (f == (bit | M_CSUM_DATA) && m->m_pkthdr.csum_data != 0xffff))
		pi->pk_flags |= PK_BAD;
}

void
fr_checkv6sum(struct fr_pktinfo *pi)
{
	if ((pi->pk_flags & PK_NOCKSUM) != 0 || pi->pk_m == nullptr)
		return;
	/* The protocol of an IPv6 packet is known only when its walk reached it. */
	const uint8_t proto = pi->pk_dp != nullptr && pi->pk_dp - pi->pk_ip == 40
	    ? (uint8_t)pi->pk_ip[6] : pi->pk_proto;
	// Same test as for IPv4, with the IPv6 offload bits.
	uint32_t bit = proto == IPPROTO_TCP ? M_CSUM_TCPv6 : proto == IPPROTO_UDP ? M_CSUM_UDPv6 : 0;
	if (bit == 0 || pi->pk_ifp == nullptr)
		return;
	struct mbuf *m = pi->pk_m;
	const uint32_t f = (uint32_t)m->m_pkthdr.csum_flags &
	    (((uint32_t)pi->pk_ifp->if_csum_rx & bit) | M_CSUM_TCP_UDP_BAD | M_CSUM_DATA);
	if (f == (bit | M_CSUM_TCP_UDP_BAD) ||
	    (f == (bit | M_CSUM_DATA) && m->m_pkthdr.csum_data != 0xffff))
		pi->pk_flags |= PK_BAD;
}

// Returns 0 when the sum matches or need not be checked, -1 when it is wrong and 1 when it cannot
// be decided, as for a fragment or a short packet. Callers here give up only on -1.
int
fr_checkl4sum(struct fr_pktinfo *pi)
{
	if ((pi->pk_flags & PK_NOCKSUM) != 0)
		return 0;
	if ((pi->pk_flags & (PK_SHORT | PK_FRAG | PK_BAD)) != 0 || pi->pk_m == nullptr)
		return 1;
	int off;
	switch (pi->pk_proto) {
	case IPPROTO_ICMP: case 58: off = 2; break;
	case IPPROTO_TCP: off = 16; break;
	case IPPROTO_UDP: off = 6; break;
	default: return 1;
	}
	/* The sum must lie in what the parse made contiguous. */
	if (pi->pk_dlen < off + 2 || pi->pk_m->m_len - pi->pk_ipoff < (pi->pk_dp - pi->pk_ip) + off + 2)
		return 1;
	uint16_t stored;
	memcpy(&stored, pi->pk_dp + off, 2);
	// A zero UDP checksum means the sender computed none.
	if (pi->pk_proto == IPPROTO_UDP && stored == 0)
		return 0;
	int proto = pi->pk_proto;
	if (pi->pk_version == 6 && proto == 58) {
		/* ICMPv6 carries a pseudo header, unlike ICMP. */
		proto = 58;
	}
	const uint16_t sum = fr_cksum(pi->pk_m, reinterpret_cast<struct ip *>(pi->pk_ip), proto, pi->pk_dp);
	return sum == stored ? 0 : -1;
}

// Answers a TCP segment with a reset and returns 0 if it was sent, -1 otherwise. A segment that is
// itself a reset gets no answer, which keeps two hosts from exchanging resets forever.
int
fr_send_reset(struct fr_pktinfo *pi)
{
	const auto *tcp0 = reinterpret_cast<const struct tcphdr *>(pi->pk_dp);
	if ((pi->pk_tcpflags & 0x4) != 0)
		return -1;
	if (fr_checkl4sum(pi) == -1)
		return -1;
	/* The segment's header must be where the parse left it, whole. */
	if (pi->pk_dlen < 20 || pi->pk_m == nullptr ||
	    pi->pk_m->m_len - pi->pk_ipoff < (pi->pk_dp - pi->pk_ip) + 20)
		return -1;
	// Checked after the cheap refusals, so segments that get no answer do not use up the rate
	// allowance.
	if (!ppsratecheck(&fr_rst_last, &fr_rst_pps, FR_ANSWER_PPS))
		return -1;
	struct mbuf *m = gethdr();
	if (m == nullptr)
		return -1;
	const int hlen = pi->pk_version == 6 ? 40 : 20;
	m->m_data += max_linkhdr;
	m->m_len = m->m_pkthdr.len = hlen + 20;
	memset(m->m_data, 0, (size_t)(hlen + 20));
	auto *tcp = reinterpret_cast<struct tcphdr *>(m->m_data + hlen);
	tcp->th_sport = tcp0->th_dport;
	tcp->th_dport = tcp0->th_sport;
	// The reset must carry a sequence number the peer will accept. If the segment had an ACK, its
	// acknowledgement number is that value and no ACK is sent back.
	if ((pi->pk_tcpflags & 0x10) != 0) {
		tcp->th_seq = tcp0->th_ack;
		tcp->th_ack = 0;
		tcp->th_flags = 0x4;
	} else {
		const int thl = (tcp0->th_offx2 >> 4) << 2;
		// Without an ACK, the reset acknowledges everything the segment occupied. SYN and FIN each
		// take one number: a bare SYN with sequence 1000 gives 1000 + (20 - 20) + 1 = 1001, and 10
		// data bytes with a FIN give the sequence plus 11.
		uint32_t ack = ntohl(tcp0->th_seq) + (uint32_t)(pi->pk_dlen - thl);
		if ((pi->pk_tcpflags & 0x2) != 0)
			ack++;
		if ((pi->pk_tcpflags & 0x1) != 0)
			ack++;
		tcp->th_seq = 0;
		tcp->th_ack = htonl(ack);
		tcp->th_flags = 0x14;
	}
	tcp->th_offx2 = 0x50;
	tcp->th_win = tcp0->th_win;
	tcp->th_urp = 0;
	if (pi->pk_version == 6) {
		auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
		memcpy(&ip6->ip6_flow, pi->pk_ip, 4);
		ip6->ip6_plen = htons(20);
		ip6->ip6_nxt = IPPROTO_TCP;
		memcpy(&ip6->ip6_src, pi->pk_dst, 16);
		memcpy(&ip6->ip6_dst, pi->pk_src, 16);
		// The pseudo header is the protocol, the TCP length of 20 and both addresses, which lie in
		// the 32 bytes from offset 8.
		uint32_t sum = IPPROTO_TCP + 20 + sum_be(m->m_data + 8, 32) + sum_be(tcp, 20);
		tcp->th_sum = htons((uint16_t)~fold(sum));
	} else {
		auto *ip = reinterpret_cast<struct ip *>(m->m_data);
		ip->ip_p = IPPROTO_TCP;
		memcpy(&ip->ip_src, pi->pk_dst, 4);
		memcpy(&ip->ip_dst, pi->pk_src, 4);
		uint32_t sum = IPPROTO_TCP + 20 + sum_be(&ip->ip_src, 8) + sum_be(tcp, 20);
		tcp->th_sum = htons((uint16_t)~fold(sum));
		// Host order, as fr_sendpacket and fr_fastroute read it.
		ip->ip_len = 40;
	}
	return fr_sendpacket(pi, m) == 0 ? 0 : -1;
}

// Sends an ICMP error quoting the packet in pi; type is the IPv4 number even for IPv6, and the
// code comes from pk_icmpcode. A nonzero dst makes the packet's own destination the source of the
// error, otherwise the interface address is used. Returns 0 if sent or deliberately not answered,
// -1 on failure.
int
fr_send_icmp_err(int type, struct fr_pktinfo *pi, int dst)
{
	const int code = pi->pk_icmpcode;
	if (type < 0 || type > 18 || code > 14)
		return -1;
	if (fr_checkl4sum(pi) == -1)
		return -1;
	// Of ICMP messages only queries (echo, timestamp, information and mask requests) are answered,
	// so an error never triggers another error.
	if (pi->pk_version == 4 && pi->pk_proto == IPPROTO_ICMP && (pi->pk_flags & PK_SHORT) == 0) {
		const uint8_t t = (uint8_t)pi->pk_dp[0];
		if (t != 8 && t != 13 && t != 15 && t != 17)
			return 0;
	}
	if (pi->pk_version != 4 && pi->pk_version != 6)
		return -1;
	if (!ppsratecheck(&fr_icmp_last, &fr_icmp_pps, FR_ANSWER_PPS))
		return -1;
	struct mbuf *m = gethdr();
	if (m == nullptr)
		return -1;
	const int v = pi->pk_version;
	const int hlen = v == 6 ? 40 : 20;
	uint32_t src[4] = {};
	int quote;
	int itype = type;
	if (v == 4) {
		if (dst)
			src[0] = pi->pk_dst[0];
		else if (!ifaddr4(pi->pk_ifp, &src[0])) {
			m_freem(m);
			return -1;
		}
		// IPv4 quotes the IP header and up to 8 bytes after it, enough for the ports: a 20-byte
		// header in a 60-byte packet gives 28, in a 24-byte packet 24.
		quote = pi->pk_hlen + (pi->pk_plen > pi->pk_hlen ? (pi->pk_plen - pi->pk_hlen < 8 ? pi->pk_plen - pi->pk_hlen : 8) : 0);
	} else {
		itype = icmptoicmp6types[type];
		if (dst) {
			memcpy(src, pi->pk_dst, 16);
		} else {
			uint32_t mask[4];
			if (fr_ifpaddr(6, 0, pi->pk_ifp, src, mask) != 0) {
				m_freem(m);
				return -1;
			}
		}
		quote = pi->pk_plen;
		// A long IPv6 quote does not fit a plain header buffer. The cluster must be attached
		// before m_data is advanced, because attaching it points m_data at the new storage.
		if (68 + max_linkhdr + quote > MHLEN) {
			SplGuard g(spltty());
			m_clget(m, M_DONTWAIT);
			if ((m->m_flags & MB_EXTERNAL) == 0) {
				m_freem(m);
				return -1;
			}
		}
	}
	m->m_data += max_linkhdr;
	const int room = (int)m_trailingspace(m) - hlen - 8;
	if (quote > room)
		quote = room;
	/* Never quote more than the packet's first buffer holds. */
	const int have = pi->pk_m != nullptr ? pi->pk_m->m_len - pi->pk_ipoff : 0;
	if (quote > have)
		quote = have;
	if (quote < 0)
		quote = 0;
	const int len = hlen + 8 + quote;
	m->m_len = m->m_pkthdr.len = len;
	memset(m->m_data, 0, (size_t)(hlen + 8));
	auto *icmp = reinterpret_cast<uint8_t *>(m->m_data + hlen);
	icmp[0] = (uint8_t)itype;
	icmp[1] = (uint8_t)code;
	if (type == 3 && code == 4 && pi->pk_ifp != nullptr) {
		const uint16_t mtu = htons((uint16_t)pi->pk_ifp->if_stats.ifs_mtu);
		memcpy(icmp + 6, &mtu, 2);
	}
	memcpy(icmp + 8, pi->pk_ip, (size_t)quote);
	if (v == 4) {
		// The quoted header is in the filter's host order, while the receiver expects it as it was
		// on the wire. Eight bytes are enough to cover both fields.
		if (quote >= 8) {
			auto *qip = reinterpret_cast<struct ip *>(icmp + 8);
			qip->ip_len = htons(qip->ip_len);
			qip->ip_off = htons(qip->ip_off);
		}
		auto *ip = reinterpret_cast<struct ip *>(m->m_data);
		ip->ip_p = IPPROTO_ICMP;
		memcpy(&ip->ip_src, &src[0], 4);
		memcpy(&ip->ip_dst, pi->pk_src, 4);
		const uint16_t s = qzt_cksum(reinterpret_cast<const uint16_t *>(icmp), 8 + quote);
		memcpy(icmp + 2, &s, 2);
		ip->ip_len = (uint16_t)len;
	} else {
		auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
		memcpy(&ip6->ip6_flow, pi->pk_ip, 4);
		ip6->ip6_plen = htons((uint16_t)(8 + quote));
		ip6->ip6_nxt = 58;
		memcpy(&ip6->ip6_src, src, 16);
		memcpy(&ip6->ip6_dst, pi->pk_src, 16);
		uint32_t sum = 58 + (uint32_t)(8 + quote) + sum_be(m->m_data + 8, 32) +
		    sum_be(icmp, 8 + quote);
		const uint16_t s = htons((uint16_t)~fold(sum));
		memcpy(icmp + 2, &s, 2);
	}
	return fr_sendpacket(pi, m) == 0 ? 0 : -1;
}

// Routes and sends the chain, returning 0 or an error. fdp, if given, overrides the next hop and
// the interface. The chain is consumed in every case, so the caller must not use or free it
// afterwards.
int
fr_fastroute(struct mbuf *m0, struct mbuf **mpp, struct fr_pktinfo *pi, struct fr_dest *fdp)
{
	if (pi->pk_version == 6) {
		const int e = fr_fastroute6(m0, mpp, pi, fdp);
		*mpp = nullptr;
		return e;
	}
	struct mbuf *m = m0;
	m->m_pkthdr.csum_flags = 0;
	/* The chain may be a copy of the described packet: its header is read from it. */
	const int hlen = pi->pk_hlen;
	// m_pullup frees the chain when it fails, so there is nothing to free on this path.
	if (m->m_len < pi->pk_ipoff + hlen && (m = m_pullup(m, pi->pk_ipoff + hlen)) == nullptr) {
		*mpp = nullptr;
		fr_frouteok[1]++;
		return ENOBUFS;
	}
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data + pi->pk_ipoff);
	struct route_cache ro;
	memset(&ro, 0, sizeof(ro));
	auto *dst = reinterpret_cast<struct sockaddr_in *>(&ro.rc_dst);
	dst->sin_family = AF_INET;
	dst->sin_len = sizeof(*dst);
	dst->sin_addr = ip->ip_dst;
	if (fdp != nullptr && fdp->fd_addr[0] != 0)
		dst->sin_addr.s_addr = fdp->fd_addr[0];
	struct fr_rule *fr = pi->pk_rule;
	/* A fast-routed packet leaves by its route; an answer by the interface it answers. */
	struct ifnet *ifp;
	if (fdp != nullptr)
		ifp = fdp->fd_ifp != FR_NOIF ? fdp->fd_ifp : nullptr;
	else if (fr != nullptr && (fr->rl_flags & FR_FASTROUTE) != 0 && !pi->pk_out)
		ifp = nullptr;
	else
		ifp = pi->pk_ifp;
	int error = 0;
	struct mbuf *frags = nullptr;
	const int ipoff = pi->pk_ipoff;
	// Only a fast-route rule may leave the interface to the routing table.
	if (ifp == nullptr && (fr == nullptr || (fr->rl_flags & FR_FASTROUTE) == 0)) {
		error = -2;
		goto bad;
	}
	rtalloc(&ro);
	if (ifp == nullptr && ro.rc_rt != nullptr)
		ifp = ro.rc_rt->rt_ifp;
	if (ro.rc_rt == nullptr || ifp == nullptr) {
		error = in_localaddr(dst->sin_addr) ? EHOSTUNREACH : ENETUNREACH;
		goto bad;
	}
	if ((ro.rc_rt->rt_flags & ROUTE_GATEWAY) != 0 && ro.rc_rt->rt_gateway != nullptr)
		dst = reinterpret_cast<struct sockaddr_in *>(ro.rc_rt->rt_gateway);
	ro.rc_rt->rt_use++;

	// An outbound packet skips the checks below, and its header sum is cleared to be computed
	// afresh.
	if (pi->pk_out) {
		ip->ip_sum = 0;
	} else {
		// An inbound packet is about to leave by another interface, so accounting, state and NAT
		// must see it as outbound there. Direction and interface are swapped for these calls and
		// restored before any exit, since pi belongs to the caller.
		struct ifnet *sifp = pi->pk_ifp;
		const uint32_t sout = pi->pk_out;
		uint32_t pass = 0;
		pi->pk_out = 1;
		pi->pk_ifp = ifp;
		(void)fr_acctpkt(pi, nullptr);
		pi->pk_rule = nullptr;
		if (fr == nullptr || (fr->rl_flags & FR_RETMASK) == 0)
			(void)fr_checkstate(pi, &pass);
		const int r = fr_checknatout(pi, &pass);
		pi->pk_ifp = sifp;
		pi->pk_out = sout;
		if (r == -1) {
			error = -1;
			goto bad;
		}
		// A translated header no longer matches its old sum; zero makes send_out recompute it.
		if (r == 1)
			ip->ip_sum = 0;
	}

	if ((uint64_t)ip->ip_len <= ifp->if_stats.ifs_mtu) {
		/* The chain belongs to the interface from here on: it is not looked at again. */
		*mpp = nullptr;
		error = send_out(ifp, m, reinterpret_cast<struct sockaddr *>(dst), ro.rc_rt);
		m = nullptr;
		goto done;
	}
	{
		const int mtu = (int)ifp->if_stats.ifs_mtu;
		// Fragment offsets count 8-byte units, so the payload of each fragment but the last must
		// be a multiple of 8. An MTU of 1500 with a 20-byte header gives 1480.
		const int len = (mtu - hlen) & ~7;
		if ((ip->ip_off & IP_DF) != 0 || len < 8) {
			// The sender is told "fragmentation needed" (type 3, code 4). pk_ifp is switched for
			// the call so that the MTU reported is that of the outgoing interface.
			error = EMSGSIZE;
			struct ifnet *sifp = pi->pk_ifp;
			const uint8_t scode = pi->pk_icmpcode;
			pi->pk_ifp = ifp;
			pi->pk_icmpcode = 4;
			(void)fr_send_icmp_err(3, pi, 1);
			pi->pk_ifp = sifp;
			pi->pk_icmpcode = scode;
			goto bad;
		}
		/* Every fragment after the first, built as a chain linked by m_nextpkt. */
		struct mbuf **mnext = &frags;
		const int total = ip->ip_len;
		// With 4000 bytes in all and len 1480, fragments start at 1500 and 2980 and carry 1480 and
		// 1020 bytes; the first 1480 stay in the original chain.
		for (int off = hlen + len; off < total; off += len) {
			struct mbuf *f = gethdr();
			if (f == nullptr) {
				error = ENOBUFS;
				goto sendorfree;
			}
			*mnext = f;
			mnext = &f->m_nextpkt;
			f->m_data += max_linkhdr;
			struct ip *mhip = reinterpret_cast<struct ip *>(f->m_data);
			*mhip = *ip;
			int mhlen = 20;
			if (hlen > 20) {
				// Only options marked for copying are repeated in later fragments, so their header
				// can be shorter than the first one.
				mhlen = ip_optcopy(ip, mhip) + 20;
				mhip->ip_hl = (uint8_t)(mhlen >> 2);
			}
			f->m_len = mhlen;
			// The packet may itself be a fragment, so its own offset is added. For off 1500 and a
			// 20-byte header, 1480 >> 3 adds 185 units.
			mhip->ip_off = (uint16_t)(((off - hlen) >> 3) + (ip->ip_off & ~IP_MF));
			if ((ip->ip_off & IP_MF) != 0 || off + len < total)
				mhip->ip_off |= IP_MF;
			const int flen = off + len < total ? len : total - off;
			mhip->ip_len = (uint16_t)(flen + mhlen);
			f->m_next = m_copym(m, ipoff + off, flen, M_DONTWAIT);
			if (f->m_next == nullptr) {
				error = ENOBUFS;
				goto sendorfree;
			}
			f->m_pkthdr.len = mhlen + flen;
			f->m_pkthdr.rcvif = nullptr;
			mhip->ip_sum = 0;
		}
		// The original is cut to the first fragment only now, because the copies above read from
		// its tail.
		m_adj(m, -(mbufchainlen(m) - (ipoff + hlen + len)));
		ip->ip_len = (uint16_t)(hlen + len);
		ip->ip_off |= IP_MF;
		ip->ip_sum = 0;
	}
sendorfree:
	*mpp = nullptr;
	{
		struct mbuf *list = m;
		// The original goes to the head of the list, so one loop sends or frees everything. If
		// building failed, nothing has been sent yet; if a send fails, the remaining fragments are
		// freed.
		m->m_nextpkt = frags;
		m = nullptr;
		for (struct mbuf *f = list; f != nullptr; f = list) {
			list = f->m_nextpkt;
			f->m_nextpkt = nullptr;
			if (error == 0)
				error = send_out(ifp, f, reinterpret_cast<struct sockaddr *>(dst), ro.rc_rt);
			else
				m_freem(f);
		}
	}
done:
	// Slot 0 counts packets sent, slot 1 failures.
	if (error == 0)
		fr_frouteok[0]++;
	else
		fr_frouteok[1]++;
	if (ro.rc_rt != nullptr)
		rtfree(ro.rc_rt);
	*mpp = nullptr;
	return error;
// Frees a chain that no output call has taken, then joins the common exit, which releases the
// route.
bad:
	if (m != nullptr)
		m_freem(m);
	m = nullptr;
	goto done;
}

// Returns nonzero when the route back to the IPv4 source leaves by the interface the packet came
// in on. A source with no route fails.
int
fr_verifysrc(struct fr_pktinfo *pi)
{
	struct route_cache ro;
	memset(&ro, 0, sizeof(ro));
	auto *dst = reinterpret_cast<struct sockaddr_in *>(&ro.rc_dst);
	dst->sin_family = AF_INET;
	dst->sin_len = sizeof(*dst);
	dst->sin_addr.s_addr = pi->pk_src[0];
	rtalloc(&ro);
	if (ro.rc_rt == nullptr)
		return 0;
	const int ok = pi->pk_ifp == ro.rc_rt->rt_ifp;
	rtfree(ro.rc_rt);
	return ok;
}

/* IPv6 addresses go in whole: four bytes of each would make the number guessable. */
uint32_t
fr_newisn(struct fr_pktinfo *pi)
{
	const size_t alen = pi->pk_version == 4 ? 4 : pi->pk_version == 6 ? 16 : 0;
	if (alen == 0)
		return 0;
	return tcp_new_iss1(pi->pk_src, pi->pk_dst, pi->pk_data[0], pi->pk_data[1], alen, 0);
}

KERNEL_END
