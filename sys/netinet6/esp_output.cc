// ESP output: the header (behind a UDP header for NAT traversal) inserted in front of the
// payload, the padding and trailer appended, the body encrypted and the ICV appended, for
// one SA. The header and trailers go into the payload's own mbufs when they have room.
#include "netinet6/esp.h"

#include "kern/errno.h"
#include "kern/log.h"
#include "kern/mbuf.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "lib/kernel-support/wipe.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet6/ah.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"

// Turns an outgoing packet into ESP in one pass over its mbuf chain. The two family entry points
// check the first mbuf and hand over to esp_output, which copies the payload, puts the header
// block in front, pads, encrypts and then authenticates, in that order because the ICV covers
// ciphertext. The chain head stays the same mbuf throughout, so pointers into the IP header stay
// usable. esp_hdrsiz changes no packet: it estimates the growth from the request's SA, or from the
// largest known sizes when no usable SA is there.
KERNEL_BEGIN

namespace {

constexpr uint64_t kCounterMax = ~0ull;
constexpr int kUdpHdr = 8;
constexpr int kNonIkeMarker = 8;
constexpr uint16_t kIkePort = 500;

/* The port an SA head's address carries (network order); 0 for another family. */
uint16_t
saddr_port(const struct key_sockaddr_storage *ss)
{
	if (ss->ss_family == AF_INET)
		return reinterpret_cast<const struct sockaddr_in *>(ss)->sin_port;
	if (ss->ss_family == AF_INET6)
		return reinterpret_cast<const struct sockaddr_in6 *>(ss)->sin6_port;
	return 0;
}

/* Bytes added behind a payload of plen: padding and the two trailer bytes. */
int
esp_tailsize(const struct esp_algorithm *algo, int plen)
{
	int boundary = (int)algo->padbound;
	// The floor of 4 keeps the trailer's end on a 4-byte boundary; ESP input drops packets whose
	// length is not a multiple of 4.
	if (boundary < 4)
		boundary = 4;
	int tail = boundary - plen % boundary;
	// The trailer needs two bytes, so a gap of one takes a further block. With boundary 8, plen 13
	// gives tail 3, plen 16 gives 8, and plen 15 gives 1, raised to 9 for a total of 24.
	if (tail == 1)
		tail = boundary + 1;
	return tail;
}

/*
 * len bytes of room at the end of the chain: in the last mbuf when it owns its storage
 * and has the space, else in a new mbuf. Null when none can be had.
 */
uint8_t *
esp_append(struct mbuf *m, int len)
{
	struct mbuf *last = m;
	while (last->m_next != nullptr)
		last = last->m_next;
	uint8_t *p;
	// The test is strict, so an exact fit goes to a new mbuf. The new mbuf's capacity is not
	// checked: len must fit in one plain mbuf.
	if ((last->m_flags & MB_EXTERNAL) == 0 && len < m_trailingspace(last)) {
		p = reinterpret_cast<uint8_t *>(last->m_data) + last->m_len;
		last->m_len += len;
	} else {
		struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
		if (n == nullptr)
			return nullptr;
		n->m_len = len;
		last->m_next = n;
		p = reinterpret_cast<uint8_t *>(n->m_data);
	}
	m->m_pkthdr.len += len;
	return p;
}

/* IPv4: raises the total length by add; false when it would reach the limit. */
bool
esp4_grow(struct ip *ip, int add)
{
	const int total = ntohs(ip->ip_len);
	// Comparing against the remaining room avoids overflow of the 16-bit field. With total 65500,
	// an add of 34 passes and 35 is refused, so the largest length reached is 65534.
	if (add >= 65535 - total) {
		ipseclog((LOG_ERR, "IPv4 ESP output: size exceeds limit\n"));
		return false;
	}
	ip->ip_len = htons((uint16_t)(total + add));
	return true;
}

} // namespace

// On 0, m is still the head of the chain and *nexthdrp names the outer protocol; after an errno
// the caller must not touch m again. The IPv4 length is kept current here, but ip6_plen is never
// written.
int
esp_output(struct mbuf *m, uint8_t *nexthdrp, struct mbuf *md, struct ipsecrequest *isr,
    int af)
{
	struct ipsecstat *st;
	int afnum;
	switch (af) {
	case AF_INET:
		st = &ipsecstat;
		afnum = 4;
		break;
	case AF_INET6:
		st = &ipsec6stat;
		afnum = 6;
		break;
	default:
		ipseclog((LOG_ERR, "esp_output: unsupported af %d\n", af));
		return 0;
	}
	struct secasvar *sav = isr->sav;
	const bool old = sav->flags & SADB_X_EXT_OLD;
	// A new-format SA takes its sequence numbers from sav->replay, dereferenced further down
	// without another check.
	if (!old && sav->replay == nullptr) {
		if (af == AF_INET) {
			const auto *ip = reinterpret_cast<const struct ip *>(m->m_data);
			ipseclog((LOG_DEBUG, "esp4_output: internal error: sav->replay is null: "
			    "%x->%x, SPI=%u\n", ntohl(ip->ip_src.s_addr), ntohl(ip->ip_dst.s_addr),
			    ntohl(sav->spi)));
		} else {
			ipseclog((LOG_DEBUG, "esp6_output: internal error: sav->replay is null: "
			    "SPI=%u\n", ntohl(sav->spi)));
		}
		st->out_bad_arg++;
		m_freem(m);
		return EINVAL;
	}
	const struct esp_algorithm *algo = esp_algorithm_lookup(sav->alg_enc);
	if (algo == nullptr) {
		ipseclog((LOG_ERR, "esp_output: unsupported algorithm: SPI=%u\n", ntohl(sav->spi)));
		m_freem(m);
		return EINVAL;
	}
	const int ivlen = sav->ivlen;
	if (ivlen < 0)
		panic("invalid ivlen");

	// With SADB_X_EXT_DERIV the short header is reserved, yet the sequence number is still written
	// right behind the SPI, so it falls in the space counted as ivlen.
	const int esphlen = (old || (sav->flags & SADB_X_EXT_DERIV)) ? (int)sizeof(struct esp)
	    : (int)sizeof(struct newesp);
	int hlen = esphlen + ivlen;	/* the block inserted in front of the payload */

	// Finds the mbuf in front of md, where the header block is linked in. A null md stops the walk
	// at the last mbuf, giving an empty payload; an md from another chain runs off the end and is
	// refused.
	struct mbuf *mprev = m;
	while (mprev != nullptr && mprev->m_next != md)
		mprev = mprev->m_next;
	if (mprev == nullptr) {
		ipseclog((LOG_DEBUG, "esp%d_output: md is not in chain\n", afnum));
		m_freem(m);
		return EINVAL;
	}
	int plen = 0;
	for (struct mbuf *n = md; n != nullptr; n = n->m_next)
		plen += n->m_len;

	/* The body is encrypted in place: the payload must not share storage. */
	mprev->m_next = nullptr;
	if (md != nullptr) {
		md = ipsec_copypkt(md);
		if (md == nullptr) {
			m_freem(m);
			return ENOBUFS;
		}
	}
	mprev->m_next = md;

	// Offset of the ESP header from the packet's start, taken before pkthdr.len grows. A 20-byte
	// IPv4 header gives 20, or 36 with natt_type 1, after the UDP header and the marker.
	int espoff = m->m_pkthdr.len - plen;
	if (sav->natt_type != 0) {
		espoff += kUdpHdr;
		hlen += kUdpHdr;
		if (sav->natt_type == 1) {
			espoff += kNonIkeMarker;
			hlen += kNonIkeMarker;
		}
	}

	uint8_t *block;
	// Writing in front of the payload needs storage this mbuf owns and hlen bytes of leading
	// space; otherwise the block gets its own mbuf, which also serves an empty payload.
	if (md == nullptr || (md->m_flags & MB_EXTERNAL) || m_leadingspace(md) < hlen) {
		struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
		if (n == nullptr) {
			m_freem(m);
			return ENOBUFS;
		}
		n->m_len = hlen;
		n->m_next = md;
		mprev->m_next = n;
		block = reinterpret_cast<uint8_t *>(n->m_data);
	} else {
		md->m_data -= hlen;
		md->m_len += hlen;
		block = reinterpret_cast<uint8_t *>(md->m_data);
	}
	m->m_pkthdr.len += hlen;
	uint8_t *udp = nullptr;
	uint8_t *esp = block;
	if (sav->natt_type != 0) {
		udp = block;
		esp = block + kUdpHdr;
		if (sav->natt_type == 1) {
			memset(esp, 0, kNonIkeMarker);
			esp += kNonIkeMarker;
		}
	}

	// Saved before it is overwritten, since the trailer must carry the original protocol. For IPv4
	// the pointer leads straight to ip_p in the packet.
	const uint8_t nxt = *nexthdrp;
	*nexthdrp = IPPROTO_ESP;

	struct ip *ip = af == AF_INET ? reinterpret_cast<struct ip *>(m->m_data) : nullptr;
	if (ip != nullptr && !esp4_grow(ip, hlen)) {
		st->out_bad_arg++;
		m_freem(m);
		return EMSGSIZE;
	}

	memcpy(esp, &sav->spi, 4);
	if (!old) {
		struct secreplay *r = sav->replay;
		if (r->count == kCounterMax && (sav->flags & SADB_X_EXT_CYCSEQ) == 0) {
			ipseclog((LOG_WARNING, "replay counter overflowed. %s\n", ipsec_logsastr(sav)));
			st->out_bad_arg++;
			m_freem(m);
			return EINVAL;
		}
		// Incremented before use, so a count of 0 sends sequence number 1. A failure further down
		// does not give the number back.
		r->count++;
		const uint32_t seq = htonl((uint32_t)r->count);
		memcpy(esp + 4, &seq, 4);
	}

	// The padding is worked out from the payload alone, without the IV or headers.
	const int tail = esp_tailsize(algo, plen);
	uint8_t *t = esp_append(m, tail);
	if (t == nullptr) {
		ipseclog((LOG_DEBUG, "esp%d_output: can't alloc mbuf", afnum));
		m_freem(m);
		return ENOBUFS;
	}
	switch (sav->flags & SADB_X_EXT_PMASK) {
	case SADB_X_EXT_PRAND:
		key_randomfill(t, (size_t)tail);
		break;
	case SADB_X_EXT_PSEQ:
		for (int i = 0; i < tail; i++)
			t[i] = (uint8_t)(i + 1);
		break;
	default:
		/* Zeros, also for the mode with both bits, which names no fill of its own:
		 * never what the buffer held before. */
		memset(t, 0, (size_t)tail);
		break;
	}
	// The outer protocol becomes UDP instead of the ESP set above. saddr_port already returns
	// network order, so only the constant port needs htons. A zero checksum means none was
	// computed, which UDP allows over IPv4.
	if (udp != nullptr) {
		*nexthdrp = IPPROTO_UDP;
		const uint16_t sport = sav->natt_type == 1 ? htons(kIkePort)
		    : saddr_port(&sav->sah->saidx.src);
		const uint16_t dport = saddr_port(&sav->sah->saidx.dst);
		memcpy(udp, &sport, 2);
		memcpy(udp + 2, &dport, 2);
		udp[6] = udp[7] = 0;
	}
	// Must follow the fill, which wrote all tail bytes. For tail 8 with sequential padding the
	// result is 1 to 6, then pad length 6, then the next header; input adds 2 to the pad length to
	// know how much to cut.
	t[tail - 2] = (uint8_t)(tail - 2);
	t[tail - 1] = nxt;
	if (ip != nullptr && !esp4_grow(ip, tail)) {
		st->out_bad_arg++;
		m_freem(m);
		return EMSGSIZE;
	}

	int error = esp_schedule(algo, sav);
	if (error) {
		m_freem(m);
		st->out_bad_arg++;
		return error;
	}
	if (algo->encrypt == nullptr)
		panic("internal error: no encrypt function");
	// Unlike the other error paths, this one does not free m: it relies on encrypt having disposed
	// of the chain when it fails.
	if (algo->encrypt(m, (size_t)espoff, (size_t)(plen + tail), sav, algo, ivlen) != 0) {
		ipseclog((LOG_ERR, "packet encryption failure\n"));
		st->out_bad_arg++;
		return EINVAL;
	}

	/* An old-format SA carries no ICV whatever keys it has: its receiver checks none. */
	const struct ah_algorithm *aalgo = ah_algorithm_lookup(sav->alg_auth);
	if (!old && sav->replay != nullptr && sav->key_auth != nullptr && aalgo != nullptr) {
		// Rounded up to whole 4-byte words, as input does when it locates the ICV: a sum of 10
		// bytes occupies 12.
		const int siz = (aalgo->sumsiz(sav) + 3) & ~3;
		if (siz > AH_MAXSUMSIZE)
			panic("assertion failed for AH_MAXSUMSIZE");
		uint8_t icv[AH_MAXSUMSIZE];
		// Covers everything from the ESP header through the trailer, leaving out the IP and UDP
		// headers. It runs before the ICV is appended, so pkthdr.len still ends at the trailer.
		if (esp_auth(m, (size_t)espoff, (size_t)(m->m_pkthdr.len - espoff), sav, icv) != 0) {
			ipseclog((LOG_ERR, "ESP checksum generation failure\n"));
			m_freem(m);
			st->out_bad_arg++;
			return EINVAL;
		}
		if (siz > 0) {
			uint8_t *p = esp_append(m, siz);
			if (p == nullptr) {
				ipseclog((LOG_DEBUG, "can't alloc mbuf in esp%d_output", afnum));
				explicit_wipe(icv, sizeof(icv));
				m_freem(m);
				return ENOBUFS;
			}
			memcpy(p, icv, (size_t)siz);
		}
		explicit_wipe(icv, sizeof(icv));
		if (ip != nullptr && !esp4_grow(ip, siz)) {
			st->out_bad_arg++;
			m_freem(m);
			return EMSGSIZE;
		}
	}

	// Left until last because ip_len has now grown by the header block, the trailer and the ICV.
	// With ip_len 120 and ip_hl 5 the UDP length is 100.
	if (udp != nullptr && ip != nullptr) {
		const uint16_t ulen = htons((uint16_t)(ntohs(ip->ip_len) - (ip->ip_hl << 2)));
		memcpy(udp + 4, &ulen, 2);
	}
	st->out_ok++;
	st->out_esp_by_alg[sav->alg_enc]++;
	key_sa_recordxfer(sav, m);
	return 0;
}

int
esp4_output(struct mbuf *m, struct ipsecrequest *isr)
{
	if (m->m_len < (int)sizeof(struct ip)) {
		ipseclog((LOG_DEBUG, "esp4_output: first mbuf too short\n"));
		m_freem(m);
		return EINVAL;
	}
	auto *ip = reinterpret_cast<struct ip *>(m->m_data);
	// The payload is taken to start at the second mbuf, so the caller must leave nothing but the
	// IPv4 header and its options in the first.
	return esp_output(m, &ip->ip_p, m->m_next, isr, AF_INET);
}

int
esp6_output(struct mbuf *m, uint8_t *nexthdrp, struct mbuf *md, struct ipsecrequest *isr)
{
	if (m->m_len < (int)sizeof(struct ip6_hdr)) {
		ipseclog((LOG_DEBUG, "esp6_output: first mbuf too short\n"));
		m_freem(m);
		return EINVAL;
	}
	/* UDP over IPv6 needs a checksum, which the encapsulation here never computes. */
	if (isr->sav->natt_type != 0) {
		ipseclog((LOG_ERR, "esp6_output: UDP encapsulation is not supported for IPv6: "
		    "SPI=%u\n", ntohl(isr->sav->spi)));
		ipsec6stat.out_bad_arg++;
		m_freem(m);
		return EINVAL;
	}
	return esp_output(m, nexthdrp, md, isr, AF_INET6);
}

size_t
esp_hdrsiz(struct ipsecrequest *isr)
{
	if (isr == nullptr)
		panic("esp_hdrsiz: NULL was passed.");
	if (isr->saidx.proto != IPPROTO_ESP)
		panic("unsupported mode passed to esp_hdrsiz");
	struct secasvar *sav = isr->sav;
	const struct esp_algorithm *algo = sav != nullptr ? esp_algorithm_lookup(sav->alg_enc)
	    : nullptr;
	// Without a usable SA the answer is a worst case from the largest IV, padding and ICV; the
	// final 16 equals kUdpHdr plus kNonIkeMarker.
	if (sav == nullptr ||
	    (sav->state != SADB_SASTATE_MATURE && sav->state != SADB_SASTATE_DYING) ||
	    algo == nullptr)
		return sizeof(struct newesp) + (size_t)esp_max_ivlen() + esp_max_padbound() - 1 +
		    2 + AH_MAXSUMSIZE + 16;
	const size_t ivlen = (size_t)sav->ivlen;
	size_t hdrsiz;
	if (sav->flags & SADB_X_EXT_OLD) {
		// The bound minus 1 plus 2 matches the longest tail esp_tailsize gives, boundary + 1. The
		// maximum over the algorithms is used, not this SA's own bound.
		hdrsiz = sizeof(struct esp) + ivlen + esp_max_padbound() - 1 + 2;
	} else {
		const struct ah_algorithm *aalgo = ah_algorithm_lookup(sav->alg_auth);
		size_t authlen = 0;
		if (aalgo != nullptr && sav->replay != nullptr && sav->key_auth != nullptr)
			authlen = (size_t)aalgo->sumsiz(sav);
		hdrsiz = sizeof(struct newesp) + ivlen + esp_max_padbound() - 1 + 2 + authlen;
	}
	if (sav->natt_type != 0) {
		hdrsiz += kUdpHdr;
		if (sav->natt_type == 1)
			hdrsiz += kNonIkeMarker;
	}
	return hdrsiz;
}

KERNEL_END
