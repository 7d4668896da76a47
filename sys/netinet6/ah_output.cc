// AH output: the header for one SA inserted in front of the payload, numbered, and its ICV
// computed over the whole packet as the receiver will see it.
#include "netinet6/ah.h"

#include "kern/errno.h"
#include "kern/log.h"
#include "kern/mbuf.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet6/ip6.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"

// Builds and authenticates the AH header of outgoing IPv4 and IPv6 packets. ah4_output and
// ah6_output size the header with ah_hdrlen, make room for it in the mbuf chain, let fill_header
// write it and then have the ICV computed into place. Lengths and next header bytes are changed
// before that last step because the ICV covers them. Both routines free the packet when they fail.
// ah_hdrsiz tells how much room to reserve beforehand, and ah4_finaldst finds where a
// source-routed packet will end up.
KERNEL_BEGIN

namespace {

constexpr size_t kMaxHdr = sizeof(struct newah) + AH_MAXSUMSIZE;	/* 76 */
constexpr uint64_t kCounterMax = ~0ull;

/* The ICV field's size on the wire for the SA. */
size_t
icv_field(const struct ah_algorithm *algo, struct secasvar *sav)
{
	// Must round as ah_common_input does, or the receiver sees a length mismatch; 10 bytes become
	// 12.
	return ((size_t)algo->sumsiz(sav) + 3) & ~(size_t)3;
}

/*
 * Writes the header at p: next header, length byte, SPI, the next sequence number, a
 * zero ICV field. EINVAL when the send counter is used up.
 */
int
fill_header(uint8_t *p, uint8_t nxt, const struct ah_algorithm *algo, struct secasvar *sav)
{
	// The caller must supply ah_hdrlen(sav) writable bytes at p and, for the new format, have
	// checked that sav->replay is not null.
	const bool old = sav->flags & SADB_X_EXT_OLD;
	const size_t icv = icv_field(algo, sav);
	p[0] = nxt;
	// With a 12-byte ICV the new format gives 12 / 4 + 1 = 4 and the old gives 3; the extra word
	// is the sequence number.
	p[1] = (uint8_t)(icv / 4 + (old ? 0 : 1));
	p[2] = p[3] = 0;
	// The SA holds its SPI in network order already, so it is copied unswapped.
	memcpy(p + 4, &sav->spi, 4);
	size_t at = sizeof(struct ah);
	if (!old) {
		struct secreplay *r = sav->replay;
		if (r->count == kCounterMax && (sav->flags & SADB_X_EXT_CYCSEQ) == 0) {
			ipseclog((LOG_WARNING, "replay counter overflowed. %s\n", ipsec_logsastr(sav)));
			return EINVAL;
		}
		// Counting comes before writing, so a count of 0 puts 1 in the packet. A number is not
		// given back if the packet is dropped later, which leaves a gap in the sequence.
		r->count++;
		const uint32_t seq = htonl((uint32_t)r->count);
		memcpy(p + 8, &seq, 4);
		at = sizeof(struct newah);
	}
	memset(p + at, 0, icv);
	return 0;
}

} // namespace

// Returns 0 for an unknown algorithm, which no real header can have.
size_t
ah_hdrlen(struct secasvar *sav)
{
	const struct ah_algorithm *algo = ah_algorithm_lookup(sav->alg_auth);
	if (algo == nullptr)
		return 0;
	return icv_field(algo, sav) +
	    ((sav->flags & SADB_X_EXT_OLD) ? sizeof(struct ah) : sizeof(struct newah));
}

size_t
ah_hdrsiz(struct ipsecrequest *isr)
{
	if (isr == nullptr)
		panic("ah_hdrsiz: NULL was passed.");
	if (isr->saidx.proto != IPPROTO_AH)
		panic("unsupported mode passed to ah_hdrsiz");
	struct secasvar *sav = isr->sav;
	// Without a usable SA the real size is not known yet, so the largest header is assumed rather
	// than too little room reserved.
	if (sav == nullptr ||
	    (sav->state != SADB_SASTATE_MATURE && sav->state != SADB_SASTATE_DYING) ||
	    ah_algorithm_lookup(sav->alg_auth) == nullptr)
		return kMaxHdr;
	return ah_hdrlen(sav);
}

// Returns a pointer into the option bytes of m, not a copy. Null means either no source route or
// malformed options, and callers cannot tell which.
struct in_addr *
ah4_finaldst(struct mbuf *m)
{
	if (m == nullptr)
		panic("ah4_finaldst: m == NULL");
	if (m->m_len < (int)sizeof(struct ip)) {
		ipseclog((LOG_DEBUG, "ah4_finaldst: parameter mbuf wrong (not pulled up)\n"));
		return nullptr;
	}
	auto *h = reinterpret_cast<uint8_t *>(m->m_data);
	const int hlen = (h[0] & 0x0f) << 2;
	if (hlen < (int)sizeof(struct ip)) {
		ipseclog((LOG_DEBUG, "ah4_finaldst: wrong optlen %d\n", hlen));
		return nullptr;
	}
	if (hlen == (int)sizeof(struct ip))
		return nullptr;
	if (m->m_len < hlen) {
		ipseclog((LOG_DEBUG, "ah4_finaldst: parameter mbuf wrong (not pulled up)\n"));
		return nullptr;
	}
	uint8_t *q = h + sizeof(struct ip);
	const int optlen = hlen - (int)sizeof(struct ip);
	int i = 0;
	while (i < optlen) {
		if (q[i] == 0)		/* EOL */
			return nullptr;
		if (q[i] == 1) {	/* NOP */
			i++;
			continue;
		}
		if (i + 1 >= optlen)
			return nullptr;
		const int l = q[i + 1];
		const bool route = q[i] == 131 || q[i] == 137;
		// A route option needs at least one 4-byte address, hence 6. Other options need 2 for code
		// and length, which also keeps the loop moving forward. For a route with l = 11 the last
		// address starts at i + 7.
		if (l < (route ? 6 : 2) || optlen - i < l) {
			ipseclog((LOG_ERR, "ip_finaldst: invalid IP option (code=%02x len=%02x)\n",
			    q[i], l));
			return nullptr;
		}
		if (route)
			return reinterpret_cast<struct in_addr *>(q + i + l - 4);
		i += l;
	}
	return nullptr;
}

int
ah4_output(struct mbuf *m, struct ipsecrequest *isr)
{
	struct secasvar *sav = isr->sav;
	const struct ah_algorithm *algo = ah_algorithm_lookup(sav->alg_auth);
	auto *ip = reinterpret_cast<struct ip *>(m->m_data);
	if ((sav->flags & SADB_X_EXT_OLD) == 0 && sav->replay == nullptr) {
		ipseclog((LOG_DEBUG, "ah4_output: internal error: sav->replay is null: %x->%x, "
		    "SPI=%u\n", ntohl(ip->ip_src.s_addr), ntohl(ip->ip_dst.s_addr),
		    ntohl(sav->spi)));
		ipsecstat.out_bad_arg++;
		m_freem(m);
		return EINVAL;
	}
	if (algo == nullptr) {
		ipseclog((LOG_ERR, "ah4_output: unsupported algorithm: SPI=%u\n", ntohl(sav->spi)));
		ipsecstat.out_bad_arg++;
		m_freem(m);
		return EINVAL;
	}
	const int ahlen = (int)ah_hdrlen(sav);
	const int hlen = (reinterpret_cast<uint8_t *>(m->m_data)[0] & 0x0f) << 2;
	// The IP header must sit alone in the first mbuf, so that the AH header can go in at the mbuf
	// boundary without any data being moved.
	if (m->m_len != hlen)
		panic("ah4_output: assumption failed (first mbuf length)");

	uint8_t *ahp;
	struct mbuf *m2 = m->m_next;
	if (m2 != nullptr && m_leadingspace(m2) >= ahlen) {
		m2->m_data -= ahlen;
		m2->m_len += ahlen;
		ahp = reinterpret_cast<uint8_t *>(m2->m_data);
	} else {
		struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
		if (n == nullptr) {
			ipseclog((LOG_DEBUG, "ENOBUFS in ah4_output %d\n", 211));
			m_freem(m);
			return ENOBUFS;
		}
		n->m_len = ahlen;
		n->m_next = m2;
		m->m_next = n;
		ahp = reinterpret_cast<uint8_t *>(n->m_data);
	}
	m->m_pkthdr.len += ahlen;

	// Saves the old ip_p in the AH header, so it has to run before ip_p is overwritten.
	if (fill_header(ahp, ip->ip_p, algo, sav) != 0) {
		ipsecstat.out_bad_arg++;
		m_freem(m);
		return EINVAL;
	}
	ip->ip_p = IPPROTO_AH;
	const int total = ntohs(ip->ip_len);
	// With total 65500 and ahlen 24 the test is 24 >= 35, and the packet passes.
	if (ahlen >= 65535 - total) {
		ipseclog((LOG_ERR, "IPv4 AH output: size exceeds limit\n"));
		ipsecstat.out_bad_arg++;
		m_freem(m);
		return EMSGSIZE;
	}
	ip->ip_len = htons((uint16_t)(total + ahlen));

	/* The receiver sees the source route's last address as the destination. */
	struct in_addr dst = ip->ip_dst;
	struct in_addr *finaldst = ah4_finaldst(m);
	if (finaldst != nullptr)
		memcpy(&ip->ip_dst, finaldst, sizeof(ip->ip_dst));
	const size_t icvoff = (sav->flags & SADB_X_EXT_OLD) ? sizeof(struct ah)
	    : sizeof(struct newah);
	int error = ah4_calccksum(m, ahp + icvoff, icv_field(algo, sav), algo, sav);
	if (error) {
		ipseclog((LOG_ERR, "error after ah4_calccksum, called from ah4_output"));
		m_freem(m);
		ipsecstat.out_bad_arg++;
		return error;
	}
	// The final address was in place for the ICV only; the packet still has to travel to the first
	// hop.
	ip->ip_dst = dst;
	ipsecstat.out_ok++;
	ipsecstat.out_ah_by_alg[sav->alg_auth]++;
	key_sa_recordxfer(sav, m);
	return 0;
}

// md is the mbuf where the payload that follows AH begins and must be part of m's chain; nexthdrp
// points at the byte that announces that payload.
int
ah6_output(struct mbuf *m, uint8_t *nexthdrp, struct mbuf *md, struct ipsecrequest *isr)
{
	if (m->m_len < (int)sizeof(struct ip6_hdr)) {
		ipseclog((LOG_DEBUG, "ah6_output: first mbuf too short\n"));
		m_freem(m);
		return EINVAL;
	}
	struct secasvar *sav = isr->sav;
	const struct ah_algorithm *algo = ah_algorithm_lookup(sav->alg_auth);
	// This is 0 for an unknown algorithm. An empty mbuf then goes into the chain, and the algo
	// test below refuses the packet before a header is written.
	const int ahlen = (int)ah_hdrlen(sav);
	struct mbuf *mprev = m;
	while (mprev != nullptr && mprev->m_next != md)
		mprev = mprev->m_next;
	if (mprev == nullptr) {
		ipseclog((LOG_DEBUG, "ah6_output: md is not in chain\n"));
		m_freem(m);
		return EINVAL;
	}
	struct mbuf *mah = m_get(M_DONTWAIT, MT_DATA);
	if (mah != nullptr && ahlen > MLEN) {
		m_clget(mah, M_DONTWAIT);
		// m_clget returns no status, so the flag shows whether a cluster was attached.
		if ((mah->m_flags & MB_EXTERNAL) == 0) {
			m_free(mah);
			mah = nullptr;
		}
	}
	if (mah == nullptr) {
		m_freem(m);
		return ENOBUFS;
	}
	mah->m_len = ahlen;
	mah->m_next = md;
	mprev->m_next = mah;
	m->m_pkthdr.len += ahlen;

	auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	if (m->m_pkthdr.len - (int)sizeof(struct ip6_hdr) > 65535) {
		ipseclog((LOG_ERR, "ah6_output: AH with IPv6 jumbogram is not supported\n"));
		m_freem(m);
		return EINVAL;
	}
	ip6->ip6_plen = htons((uint16_t)(m->m_pkthdr.len - (int)sizeof(struct ip6_hdr)));

	if ((sav->flags & SADB_X_EXT_OLD) == 0 && sav->replay == nullptr) {
		ipseclog((LOG_DEBUG, "ah6_output: internal error: sav->replay is null: SPI=%u\n",
		    ntohl(sav->spi)));
		ipsec6stat.out_bad_arg++;
		m_freem(m);
		return EINVAL;
	}
	if (algo == nullptr) {
		ipseclog((LOG_ERR, "ah6_output: unsupported algorithm: SPI=%u\n", ntohl(sav->spi)));
		ipsec6stat.out_bad_arg++;
		m_freem(m);
		return EINVAL;
	}
	auto *ahp = reinterpret_cast<uint8_t *>(mah->m_data);
	// Takes the old value of *nexthdrp, which is replaced by AH only afterwards.
	if (fill_header(ahp, *nexthdrp, algo, sav) != 0) {
		ipsec6stat.out_bad_arg++;
		m_freem(m);
		return EINVAL;
	}
	*nexthdrp = IPPROTO_AH;
	const size_t icvoff = (sav->flags & SADB_X_EXT_OLD) ? sizeof(struct ah)
	    : sizeof(struct newah);
	int error = ah6_calccksum(m, ahp + icvoff, icv_field(algo, sav), algo, sav);
	if (error) {
		ipsec6stat.out_bad_arg++;
		m_freem(m);
	} else {
		ipsec6stat.out_ok++;
		key_sa_recordxfer(sav, m);
	}
	ipsec6stat.out_ah_by_alg[sav->alg_auth]++;
	return error;
}

KERNEL_END
