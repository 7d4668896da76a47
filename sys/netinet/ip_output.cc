// IPv4 output: fragmentation, the copy of options into later fragments, option insertion
// and the deferred transport checksum.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "machine/in_cksum.h"
#include "machine/intr.h"
#include "net/if.h"
#include "netinet/in.h"
#include "kern/malloc.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"

// Rewrites IPv4 headers held in mbuf chains on their way to an interface. ip_output calls
// ip_options_insert first, to widen the header by a socket's options, then in_delayed_cksum where
// software must fill the transport sum, and ip_fragment when the datagram exceeds the MTU.
// ip_fragment calls ip_optcopy for each later piece if the header carries options. Header fields
// stay in network order throughout.
KERNEL_BEGIN

MALLOC_DEFINE(M_IPMOPTS, "ip_moptions", "internet multicast options");

void
ip_freemoptions(struct ip_moptions *imo)
{
	if (imo == nullptr)
		return;
	for (int i = 0; i < imo->imo_count; i++)
		in_delmulti(imo->imo_groups[i]);
	free(imo, M_IPMOPTS);
}

// opt holds a 4-byte first-hop address, then the option bytes. The caller must go on with the
// returned mbuf, which may be a new head. *phlen is written only when the options went in, so a
// caller presets it to 20.
struct mbuf *
ip_options_insert(struct mbuf *m, struct mbuf *opt, int *phlen)
{
	const auto *first_hop = reinterpret_cast<const struct in_addr *>(opt->m_data);
	const uint8_t *list = reinterpret_cast<const uint8_t *>(opt->m_data) + 4;
	const int optlen = opt->m_len - 4;
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);

	if (optlen + ntohs(ip->ip_len) > IP_MAXPACKET)
		return m;	/* sent without them */
	if (first_hop->s_addr != INADDR_ANY)
		ip->ip_dst = *first_hop;
	if (m_leadingspace(m) < optlen) {
		struct mbuf *n = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (n == nullptr)
			return m;
		// Too little room in front: a new head takes the packet header and a copy of the IP
		// header, and the old mbuf then starts at the transport data. The ip pointer still reads
		// the old header bytes.
		m_move_pkthdr(n, m);
		m->m_len -= (int)sizeof(struct ip);
		m->m_data += sizeof(struct ip);
		n->m_next = m;
		m = n;
		m->m_data += max_linkhdr;
		m->m_len = optlen + (int)sizeof(struct ip);
		memcpy(m->m_data, ip, sizeof(struct ip));
	} else {
		m->m_data -= optlen;
		m->m_len += optlen;
		// The two places overlap when there are fewer than 20 option bytes, hence memmove.
		memmove(m->m_data, ip, sizeof(struct ip));
	}
	ip = reinterpret_cast<struct ip *>(m->m_data);
	memcpy(ip + 1, list, (size_t)optlen);
	*phlen = (int)sizeof(struct ip) + optlen;
	ip->ip_len = htons((uint16_t)(ntohs(ip->ip_len) + optlen));
	m->m_pkthdr.len += optlen;
	return m;
}

int
ip_optlen(struct inpcb *inp)
{
	return inp->inp_options != nullptr ? inp->inp_options->m_len : 0;
}

// The low 16 bits of csum_data give the checksum field's offset inside the transport header: for
// UDP behind a 20-byte header the sum lands at 20 + 6 = 26. Clearing the csum flags is left to the
// caller.
void
in_delayed_cksum(struct mbuf *m)
{
	const struct ip *ip = reinterpret_cast<const struct ip *>(m->m_data);
	int offset = ip->ip_hl << 2;
	uint16_t csum = (uint16_t)in4_cksum(m, 0, offset, ntohs(ip->ip_len) - offset);
	// In UDP a zero field means that no sum was computed, so a computed zero goes out as 0xffff,
	// its equal in ones' complement.
	if (csum == 0 && (m->m_pkthdr.csum_flags & M_CSUM_UDPv4))
		csum = 0xffff;
	offset += (int)(m->m_pkthdr.csum_data & 0xffff);
	if (offset + (int)sizeof(csum) > m->m_len)
		(void)m_copyback(m, offset, sizeof(csum), &csum);
	else
		memcpy(m->m_data + offset, &csum, sizeof(csum));
}

// Returns the number of option bytes written after jp's header, padded to a multiple of 4 because
// ip_hl counts words: 7 copied bytes come back as 8.
int
ip_optcopy(const struct ip *ip, struct ip *jp)
{
	const uint8_t *cp = reinterpret_cast<const uint8_t *>(ip + 1);
	uint8_t *dp = reinterpret_cast<uint8_t *>(jp + 1);
	int cnt = (ip->ip_hl << 2) - (int)sizeof(struct ip);
	for (int optlen; cnt > 0; cnt -= optlen, cp += optlen) {
		const uint8_t opt = cp[IPOPT_OPTVAL];
		if (opt == IPOPT_EOL)
			break;
		if (opt == IPOPT_NOP) {
			*dp++ = IPOPT_NOP;
			optlen = 1;
			continue;
		}
		if (cnt < IPOPT_OLEN + 1)
			panic("malformed IPv4 option passed to ip_optcopy");
		optlen = cp[IPOPT_OLEN];
		if (optlen < IPOPT_OLEN + 1 || optlen > cnt)
			panic("malformed IPv4 option passed to ip_optcopy");
		if (IPOPT_COPIED(opt)) {
			memcpy(dp, cp, (size_t)optlen);
			dp += optlen;
		}
	}
	int optlen = (int)(dp - reinterpret_cast<uint8_t *>(jp + 1));
	for (; optlen & 3; optlen++)
		*dp++ = IPOPT_EOL;
	return optlen;
}

int
ip_fragment(struct mbuf *m, struct ifnet *ifp, u_long mtu)
{
	struct mbuf *const m0 = m;
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	const int hlen = ip->ip_hl << 2;
	const int sw_csum = m->m_pkthdr.csum_flags & ~(ifp != nullptr ? ifp->if_csum_tx : 0);
	const int totlen = ntohs(ip->ip_len);
	const uint16_t ip_off = ntohs(ip->ip_off);
	int error = 0, fragments = 0;

	// Fragment offsets count 8-byte units, so the payload is rounded down: MTU 1006 less a 20-byte
	// header is 986, then 984. With mtu below hlen the subtraction wraps, which the next test
	// catches.
	int len = (int)((mtu - (u_long)hlen) & ~(u_long)7);
	if (mtu < (u_long)hlen || len < 8) {
		m_freem(m);
		return EMSGSIZE;
	}
	const int firstlen = len;

	struct mbuf **mnext = &m->m_nextpkt;
	// m0 stays whole during the loop, since the pieces copy its header and data. For 4000 bytes, a
	// 20-byte header and MTU 1500, the loop makes pieces at off 1500 and 2980 with 1480 and 1020
	// payload bytes and offset fields 185 and 370.
	for (int off = hlen + len; off < totlen; off += len) {
		m = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (m == nullptr) {
			error = ENOBUFS;
			ipstat.output_dropped++;
			goto sendorfree;
		}
		*mnext = m;
		mnext = &m->m_nextpkt;
		m->m_data += max_linkhdr;
		auto *mhip = reinterpret_cast<struct ip *>(m->m_data);
		*mhip = *ip;
		m->m_flags |= m0->m_flags & (MB_LINK_BCAST | MB_LINK_MCAST);
		int mhlen = (int)sizeof(struct ip);
		if (hlen > (int)sizeof(struct ip)) {
			mhlen = ip_optcopy(ip, mhip) + (int)sizeof(struct ip);
			mhip->ip_hl = (uint8_t)(mhlen >> 2);
		}
		m->m_len = mhlen;
		uint16_t moff = (uint16_t)(((off - hlen) >> 3) + (ip_off & ~IP_MF));
		if (ip_off & IP_MF)
			moff |= IP_MF;
		if (off + len >= totlen)
			len = totlen - off;
		else
			moff |= IP_MF;
		mhip->ip_off = htons(moff);
		mhip->ip_len = htons((uint16_t)(len + mhlen));
		m->m_next = m_copym(m0, off, len, M_DONTWAIT);
		if (m->m_next == nullptr) {
			error = ENOBUFS;
			ipstat.output_dropped++;
			goto sendorfree;
		}
		m->m_pkthdr.len = mhlen + len;
		m->m_pkthdr.rcvif = nullptr;
		mhip->ip_sum = 0;
		if (sw_csum & M_CSUM_IPv4) {
			mhip->ip_sum = (uint16_t)in_cksum(m, mhlen);
		} else {
			m->m_pkthdr.csum_flags |= M_CSUM_IPv4;
			m->m_pkthdr.csum_data = (uint32_t)mhlen << 16;
		}
		ipstat.fragments_sent++;
		fragments++;
	}

	/* The packet itself becomes the first fragment. */
	if (totlen > hlen + firstlen)
		m_adj(m0, hlen + firstlen - totlen);
	m0->m_pkthdr.len = hlen + firstlen;
	ip->ip_len = htons((uint16_t)m0->m_pkthdr.len);
	ip->ip_off = htons((uint16_t)(ip_off | IP_MF));
	ip->ip_sum = 0;
	if (sw_csum & M_CSUM_IPv4) {
		ip->ip_sum = (uint16_t)in_cksum(m0, hlen);
		m0->m_pkthdr.csum_flags &= ~M_CSUM_IPv4;
	}

	if (ifp != nullptr) {
		const int s = splnet();
		if (ifp->if_sendq.ifq_limit - ifp->if_sendq.ifq_count < fragments) {
			error = ENOBUFS;
			ipstat.output_dropped++;
			ifp->if_sendq.ifq_dropped++;
		}
		splx(s);
	}

sendorfree:
	// One lost piece makes the datagram useless to the receiver, so an error frees the whole
	// chain, m0 included, and the caller must not touch m again.
	if (error != 0) {
		for (m = m0; m != nullptr;) {
			struct mbuf *next = m->m_nextpkt;
			m->m_nextpkt = nullptr;
			m_freem(m);
			m = next;
		}
	}
	return error;
}

KERNEL_END
