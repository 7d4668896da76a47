// ICMP and ICMPv6 errors follow the connection of the packet they quote: the quote is
// parsed into a second description and looked up against the state table.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netinet/ip.h"
#include "netinet/pktfilter/tarvex_state.h"

// Finds the state entry an ICMP error belongs to by the packet quoted behind its 8-byte header.
// Each lookup checks lengths first, parses the quote into a description of its own, rebuilds the
// hash base and walks one bucket with fr_stmatch. A match passes through accept_error, which
// compares counters and sets pk_rev; null means that the error belongs to no entry.
KERNEL_BEGIN

namespace {

inline uint16_t raw16(const void *p)
{
	// Copied bytewise because a quote may be unaligned. The value stays in memory order, as
	// is_sport and is_dport do.
	uint16_t v;
	memcpy(&v, p, sizeof(v));
	return v;
}
inline void put16raw(void *p, uint16_t v) { memcpy(p, &v, sizeof(v)); }

/* The whole message must be in the first buffer: the quote is read in place. */
bool
in_first_buffer(const struct fr_pktinfo *pi)
{
	if (pi->pk_m == nullptr)
		return true;
	// With pk_ipoff 14 and a 56-byte packet, the buffer must hold at least 70 bytes.
	return pi->pk_ipoff + pi->pk_plen <= pi->pk_m->m_len;
}

/*
 * Parses the packet an error quotes: its length field is patched to what is present (and
 * the IPv4 offset to host order) for the parse and put back afterwards.
 */
void
parse_quote(const struct fr_pktinfo *pi, char *oip, int v, struct fr_pktinfo *ofin)
{
	memset(ofin, 0, sizeof(*ofin));
	// What follows the 8-byte ICMP header, often less than the quoted packet's own length.
	const int present = pi->pk_dlen - 8;
	ofin->pk_flags = PK_NOCKSUM;
	ofin->pk_version = (uint8_t)v;
	ofin->pk_ifp = pi->pk_ifp;
	// The quoted packet travelled against the error, so its direction is the opposite one.
	ofin->pk_out = pi->pk_out != 0 ? 0 : 1;
	if (v == 4) {
		const uint16_t len = raw16(oip + 2), off = raw16(oip + 6);
		const int hlen = ((uint8_t)oip[0] & 0xf) << 2;
		// Stored without swapping, since the parser gets length and offset in host order; the
		// saved raw values go back below.
		put16raw(oip + 2, (uint16_t)present);
		put16raw(oip + 6, ntohs(off));
		ofin->pk_plen = present;
		(void)fr_makefrip(hlen, reinterpret_cast<struct ip *>(oip), ofin);
		put16raw(oip + 2, len);
		put16raw(oip + 6, off);
	} else {
		const uint16_t len = raw16(oip + 4);
		// The IPv6 length leaves out the 40-byte fixed header: 88 bytes present give 48.
		put16raw(oip + 4, (uint16_t)(present - 40));
		ofin->pk_plen = present;
		(void)fr_makefrip(40, reinterpret_cast<struct ip *>(oip), ofin);
		put16raw(oip + 4, len);
	}
	// A truncated quote may be marked short or bad and still identify its connection, so these
	// marks are dropped.
	ofin->pk_flags &= ~(uint32_t)(PK_SHORT | PK_BAD);
}

/* The IPv4 counter rule: no more errors in a direction than packets they can quote. */
bool
accept_error(struct fr_pktinfo *pi, const struct fr_pktinfo *ofin, struct ipstate *is, int q)
{
	// Slots are 2 * side + out. For q 1, an incoming error and an outgoing quote, is_icmppkts[2]
	// is compared with is_pkts[1].
	const int out = pi->pk_out != 0;
	if (is->is_icmppkts[2 * q + out] > is->is_pkts[2 * (1 - q) + (ofin->pk_out != 0)])
		return false;
	is->is_icmppkts[2 * q + out]++;
	ips_stats.iss_hits++;
	pi->pk_rev = (uint32_t)q;
	return true;
}

} // namespace

struct ipstate *
fr_sticmperr(struct fr_pktinfo *pi)
{
	// 48 is the outer header 20, the ICMP header 8 and a quoted header 20. Errors with IP options
	// of their own are not looked up.
	if (pi->pk_version != 4 || pi->pk_hlen != 20 || pi->pk_plen < 48 || fr_state_init == 0)
		return nullptr;
	const uint8_t type = (uint8_t)pi->pk_dp[0];
	if (!fr_icmp4errortype(type))
		return nullptr;
	char *oip = pi->pk_dp + 8;
	const int b = ((uint8_t)oip[0] & 0xf) << 2;
	const int data = pi->pk_dlen - 8;
	// 36 is 20 + 8 and the 8 bytes quoted behind the inner header, so b = 20 needs a 56-byte
	// packet.
	if (pi->pk_plen < b + 36 || data <= 0 || data < b || b < 20 || !in_first_buffer(pi))
		return nullptr;
	if (((uint8_t)oip[0] >> 4) != 4)
		return nullptr;
	struct fr_pktinfo ofin;
	parse_quote(pi, oip, 4, &ofin);
	if (ofin.pk_ip == nullptr)
		return nullptr;
	const uint32_t *osrc = ofin.pk_src, *odst = ofin.pk_dst;
	switch (ofin.pk_proto) {
	case IPPROTO_ICMP: {
		if (ofin.pk_dlen < 8)
			return nullptr;
		const uint8_t qt = (uint8_t)ofin.pk_dp[0];
		// Echo, timestamp, information and address mask requests; a quoted reply or error ends the
		// search.
		if (qt != 8 && qt != 13 && qt != 15 && qt != 17)
			return nullptr;
		const uint32_t h = 1 + osrc[0] + odst[0] + ofin.pk_data[1];
		for (struct ipstate *is = ips_table[fr_sthashval(h)]; is != nullptr; is = is->is_hnext) {
			if (is->is_p != IPPROTO_ICMP || is->is_v != 4 || (is->is_pass & FR_NOICMPERR) != 0)
				continue;
			if (fr_stmatch(&ofin, is, osrc, odst, nullptr, 3) == nullptr)
				continue;
			// q is 1 when the quoted packet came from the entry's source, so that the error itself
			// runs in the reverse direction.
			const int q = is->is_src[0] == osrc[0] ? 1 : 0;
			// A refusal here moves on to the next entry, while for TCP and UDP the first match
			// decides.
			if (accept_error(pi, &ofin, is, q))
				return is;
		}
		return nullptr;
	}
	case IPPROTO_TCP: case IPPROTO_UDP: {
		// Four bytes are enough for both ports.
		if (ofin.pk_dlen < 4)
			return nullptr;
		const uint32_t h = (uint32_t)ofin.pk_proto + osrc[0] + odst[0] + raw16(ofin.pk_dp) +
		    raw16(ofin.pk_dp + 2);
		for (struct ipstate *is = ips_table[fr_sthashval(h)]; is != nullptr; is = is->is_hnext) {
			if (is->is_p != ofin.pk_proto || is->is_v != 4)
				continue;
			if (fr_stmatch(&ofin, is, osrc, odst, ofin.pk_dp, 3) == nullptr)
				continue;
			if ((is->is_pass & FR_NOICMPERR) != 0)
				return nullptr;
			const int q = is->is_src[0] == osrc[0] ? 1 : 0;
			return accept_error(pi, &ofin, is, q) ? is : nullptr;
		}
		return nullptr;
	}
	default:
		return nullptr;
	}
}

struct ipstate *
fr_sticmp6err(struct fr_pktinfo *pi)
{
	// 48 is the ICMPv6 header 8 and the quoted fixed header 40.
	if (pi->pk_version != 6 || pi->pk_plen < 48 || fr_state_init == 0 || pi->pk_dlen < 48)
		return nullptr;
	const uint8_t type = (uint8_t)pi->pk_dp[0];
	if (type < 1 || type > 4 || !in_first_buffer(pi))
		return nullptr;
	char *oip = pi->pk_dp + 8;
	if (((uint8_t)oip[0] >> 4) != 6)
		return nullptr;
	struct fr_pktinfo ofin;
	parse_quote(pi, oip, 6, &ofin);
	if (ofin.pk_ip == nullptr)
		return nullptr;
	const uint32_t *osrc = ofin.pk_src, *odst = ofin.pk_dst;
	const uint8_t p = ofin.pk_proto;
	uint32_t h = p;
	for (int i = 0; i < 4; i++)
		h += osrc[i] + odst[i];
	// Stays null for protocols without ports, and for ICMPv6, whose id is therefore compared in
	// the loop.
	const char *l4 = nullptr;
	if (p == IPPROTO_TCP || p == IPPROTO_UDP) {
		if (ofin.pk_dlen < 4)
			return nullptr;
		l4 = ofin.pk_dp;
		h += (uint32_t)raw16(l4) + raw16(l4 + 2);
	} else if (p == IPPROTO_ICMPV6) {
		/* Errors about errors are never matched; a quoted echo request finds its query. */
		if (ofin.pk_dlen < 8 || (uint8_t)ofin.pk_dp[0] != 128)
			return nullptr;
		h += raw16(ofin.pk_dp + 4);
	}
	for (struct ipstate *is = ips_table[fr_sthashval(h)]; is != nullptr; is = is->is_hnext) {
		if (is->is_p != p || is->is_v != 6 || (is->is_pass & FR_NOICMPERR) != 0)
			continue;
		if (p == IPPROTO_ICMPV6 && (is->is_icmp.ici_type != 128 ||
		    is->is_icmp.ici_id != raw16(ofin.pk_dp + 4)))
			continue;
		if (fr_stmatch(&ofin, is, osrc, odst, l4, 3) == nullptr)
			continue;
		// If the quote's source is the entry's destination, the quoted packet was a reply and the
		// error runs forward, q 0.
		const bool dsteq = memcmp(is->is_dst, osrc, 16) == 0;
		const int q = dsteq ? 0 : 1;
		return accept_error(pi, &ofin, is, q) ? is : nullptr;
	}
	return nullptr;
}

KERNEL_END
