// What AH and ESP input need around the transforms: the anti-replay window, a writable
// copy of a packet, the history tag, and the texts of their log messages.
#include "netinet6/ipsec.h"

#include "kern/errno.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/in6.h"
#include "netkey/keydb.h"

// Tests and advances an SA's replay window, gives a packet storage that may be written in place,
// marks packets with a history tag, and formats packets and SAs for the log. The window is a
// bitmap measured back from lastseq; ipsec_chkreplay only reads it, while ipsec_updatereplay
// repeats the test before it records a number. The history functions share one small record kept
// right behind the m_tag header. The log texts grow piece by piece through append, in one static
// buffer per function.
KERNEL_BEGIN

namespace {

constexpr int kLogBuf = 256;
// The count at which a 32-bit sequence number has no unused value left.
constexpr uint64_t kCountMax = 0xffffffffull;

bool
bit_set(const struct secreplay *r, uint64_t diff)
{
	// The last byte holds the newest eight numbers, with lastseq itself in bit 0. With wsize 4,
	// diff 0 is bit 0 of byte 3 and diff 9 is bit 1 of byte 2. The caller must keep diff below
	// wsize * 8, or the index runs off the front.
	return (r->bitmap[r->wsize - 1 - diff / 8] >> (diff % 8)) & 1;
}

void
set_bit(struct secreplay *r, uint64_t diff)
{
	r->bitmap[r->wsize - 1 - diff / 8] |= (char)(1 << (diff % 8));
}

/* Moves the window up by n bits: byte 0 is the most significant. */
void
ipsec_replay_shift(struct secreplay *r, uint64_t n)
{
	auto *b = reinterpret_cast<uint8_t *>(r->bitmap);
	// At most 8 bits move per pass, so a shift by 10 is done as 8 and then 2. Going upward reads
	// b[i + 1] before it is overwritten. With wsize 2 and n 1, bytes 00 81 become 01 02: diffs 0
	// and 7 are now 1 and 8.
	while (n > 0) {
		const unsigned s = n < 8 ? (unsigned)n : 8;
		for (uint32_t i = 0; i < r->wsize; i++) {
			unsigned v = (unsigned)b[i] << s;
			if (i + 1 < r->wsize)
				v |= (unsigned)b[i + 1] >> (8 - s);
			b[i] = (uint8_t)v;
		}
		n -= s;
	}
}

/* Appends to a log buffer, cut at its end. */
void
append(char *buf, const char *fmt, ...)
{
	const size_t used = strlen(buf);
	// A full buffer silently drops further text. The buffer must already be terminated and hold
	// kLogBuf bytes.
	if (used + 1 >= (size_t)kLogBuf)
		return;
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf + used, (size_t)kLogBuf - used, fmt, ap);
	va_end(ap);
}

struct ipsec_history {
	uint32_t	w[4];	/* the count is w[1] */
};

} // namespace

int
ipsec_chkreplay(uint32_t seq, struct secasvar *sav)
{
	if (sav == nullptr)
		panic("ipsec_chkreplay: NULL pointer was passed.");
	const struct secreplay *r = sav->replay;
	if (r->wsize == 0)
		return 1;
	if (seq == 0)
		return 0;
	// Nothing has been accepted yet, so lastseq has no meaning and any non-zero number passes.
	if (r->count == 0)
		return 1;
	if (seq > r->lastseq)
		return 1;
	// With wsize 4 and lastseq 100, number 69 gives diff 31 and is still in the window; 68 gives
	// 32 and is too old.
	const uint64_t diff = r->lastseq - seq;
	if (diff >= (uint64_t)r->wsize * 8)
		return 0;
	return bit_set(r, diff) ? 0 : 1;
}

int
ipsec_updatereplay(uint32_t seq, struct secasvar *sav)
{
	if (sav == nullptr)
		panic("ipsec_updatereplay: NULL pointer was passed.");
	struct secreplay *r = sav->replay;
	const uint64_t bits = (uint64_t)r->wsize * 8;
	if (r->wsize != 0) {
		if (seq == 0)
			return 1;
		// The first counted packet places the window, wherever its number lies.
		if (r->count == 0) {
			r->lastseq = seq;
			memset(r->bitmap, 0, r->wsize);
			set_bit(r, 0);
		} else if (seq > r->lastseq) {
			const uint64_t diff = seq - r->lastseq;
			// Skipped numbers get clear bits and may still arrive late. A jump of the whole window
			// or more leaves no old bit worth keeping.
			if (diff < bits)
				ipsec_replay_shift(r, diff);
			else
				memset(r->bitmap, 0, r->wsize);
			set_bit(r, 0);
			r->lastseq = seq;
		} else {
			const uint64_t diff = r->lastseq - seq;
			if (diff >= bits || bit_set(r, diff))
				return 1;
			set_bit(r, diff);
		}
	}
	// An SA without a window gets here too. Unless SADB_X_EXT_CYCSEQ is set, the count stays at
	// its limit and each further packet is refused.
	if (r->count == kCountMax) {
		r->overflow++;
		if ((sav->flags & SADB_X_EXT_CYCSEQ) == 0)
			return 1;
		ipseclog((LOG_WARNING, "replay counter made %d cycle. %s\n", (int)r->overflow,
		    ipsec_logsastr(sav)));
	}
	r->count++;
	return 0;
}

struct mbuf *
ipsec_copypkt(struct mbuf *m)
{
	struct mbuf **mpp = &m;
	for (struct mbuf *n = m; n != nullptr; ) {
		// Internal storage and writable clusters stay as they are; other external storage may be
		// shared, so its bytes are copied.
		const bool keep = (n->m_flags & MB_EXTERNAL) == 0 ||
		    ((n->m_flags & MB_CLUSTER) && !m_readonly(n));
		if (keep) {
			mpp = &n->m_next;
			n = n->m_next;
			continue;
		}
		/* Copy the segment into pieces of our own. */
		struct mbuf *head = nullptr, **tail = &head;
		int done = 0;
		bool failed = false;
		// The second condition makes an empty segment still yield one mbuf, so a packet header on
		// it is not lost.
		while (done < n->m_len || head == nullptr) {
			const bool first = head == nullptr;
			struct mbuf *p = first && (n->m_flags & M_PKTHDR)
			    ? m_gethdr(M_DONTWAIT, MT_HEADER) : m_get(M_DONTWAIT, MT_DATA);
			if (p == nullptr) {
				failed = true;
				break;
			}
			*tail = p;
			tail = &p->m_next;
			if (first && (n->m_flags & M_PKTHDR)) {
				p->m_pkthdr = n->m_pkthdr;
				// The structure copy above also brought the tag list pointer of n. It is reset
				// before the tags are duplicated, or both headers would own the same list.
				m_tag_init(p);
				if (!m_tag_copy_chain(p, n)) {
					failed = true;
					break;
				}
				// Set before m_clget, whose storage flags would otherwise be wiped out.
				p->m_flags = n->m_flags & MB_HEADER_FLAGS;
			}
			p->m_len = 0;
			int room = m_trailingspace(p);
			const int rest = n->m_len - done;
			// A cluster is taken only when the rest does not fit. If MCLBYTES is 2048, a 5000-byte
			// segment becomes pieces of 2048, 2048 and 904.
			if (rest > room) {
				m_clget(p, M_DONTWAIT);
				if ((p->m_flags & MB_EXTERNAL) == 0) {
					failed = true;
					break;
				}
				room = MCLBYTES;
			}
			const int len = rest < room ? rest : room;
			if (len > 0)
				memcpy(p->m_data, n->m_data + done, (size_t)len);
			p->m_len = len;
			done += len;
		}
		// The new pieces are not linked into the packet yet, so the two chains are freed
		// separately.
		if (failed) {
			m_freem(head);
			m_freem(m);
			return nullptr;
		}
		*tail = n->m_next;
		// The pieces have taken over the successor of n, so n is cut loose and freed alone.
		n->m_next = nullptr;
		struct mbuf *next = *tail;
		*mpp = head;
		m_free(n);
		// Leaves mpp at the link of the last new piece, where a replacement for the next segment
		// must be hooked in.
		for (struct mbuf *p = head; p != nullptr && p != next; p = p->m_next)
			mpp = &p->m_next;
		n = next;
	}
	return m;
}

int
ipsec_addhist(struct mbuf *m, int, uint32_t)
{
	struct m_tag *t = m_tag_find(m, PACKET_TAG_IPSEC_HISTORY, nullptr);
	if (t == nullptr) {
		t = m_tag_get(PACKET_TAG_IPSEC_HISTORY, sizeof(struct ipsec_history), M_NOSLEEP);
		if (t == nullptr)
			return ENOBUFS;
		m_tag_prepend(m, t);
	}
	auto *h = reinterpret_cast<struct ipsec_history *>(t + 1);
	// An existing tag is reset rather than counted up, so the count reads 1 however often this
	// runs.
	memset(h, 0, sizeof(*h));
	h->w[1]++;
	return 0;
}

int
ipsec_getnhist(struct mbuf *m)
{
	struct m_tag *t = m_tag_find(m, PACKET_TAG_IPSEC_HISTORY, nullptr);
	if (t == nullptr)
		return 0;
	return (int)reinterpret_cast<struct ipsec_history *>(t + 1)->w[1];
}

void
ipsec_clearhist(struct mbuf *m)
{
	struct m_tag *t = m_tag_find(m, PACKET_TAG_IPSEC_HISTORY, nullptr);
	if (t == nullptr)
		return;
	const auto *h = reinterpret_cast<struct ipsec_history *>(t + 1);
	// Tags from ipsec_addhist have both words zero and are deleted; ipsec_delaux deletes without
	// this condition.
	if (h->w[0] == 0 && h->w[2] == 0)
		m_tag_delete(m, t);
}

void
ipsec_delaux(struct mbuf *m)
{
	struct m_tag *t = m_tag_find(m, PACKET_TAG_IPSEC_HISTORY, nullptr);
	if (t != nullptr)
		m_tag_delete(m, t);
}

void
ipsec_gethist(struct mbuf *, int *)
{
	panic("ipsec_gethist: obsolete API");
}

const char *
ipsec4_logpacketstr(const struct ip *ip, uint32_t spi)
{
	static char buf[kLogBuf];
	const auto *s = reinterpret_cast<const uint8_t *>(&ip->ip_src);
	const auto *d = reinterpret_cast<const uint8_t *>(&ip->ip_dst);
	buf[0] = '\0';
	append(buf, "packet(SPI=%u ", ntohl(spi));
	append(buf, "src=%u.%u.%u.%u", s[0], s[1], s[2], s[3]);
	append(buf, " dst=%u.%u.%u.%u", d[0], d[1], d[2], d[3]);
	append(buf, ")");
	return buf;
}

const char *
ipsec6_logpacketstr(const struct ip6_hdr *ip6, uint32_t spi)
{
	static char buf[kLogBuf];
	buf[0] = '\0';
	append(buf, "packet(SPI=%u ", ntohl(spi));
	// Each address is copied into buf before the next ip6_sprintf call, so the text does not
	// depend on that function's buffer.
	append(buf, "src=%s", ip6_sprintf(&ip6->ip6_src));
	append(buf, " dst=%s", ip6_sprintf(&ip6->ip6_dst));
	append(buf, ")");
	return buf;
}

const char *
ipsec_logsastr(struct secasvar *sav)
{
	static char buf[kLogBuf];
	const struct secasindex *saidx = &sav->sah->saidx;
	if (saidx->src.ss_family != saidx->dst.ss_family)
		panic("ipsec_logsastr: family mismatched.");
	buf[0] = '\0';
	append(buf, "SA(SPI=%u ", ntohl(sav->spi));
	if (saidx->src.ss_family == AF_INET) {
		const auto *s = reinterpret_cast<const uint8_t *>(
		    &reinterpret_cast<const struct sockaddr_in *>(&saidx->src)->sin_addr);
		const auto *d = reinterpret_cast<const uint8_t *>(
		    &reinterpret_cast<const struct sockaddr_in *>(&saidx->dst)->sin_addr);
		append(buf, "src=%d.%d.%d.%d dst=%d.%d.%d.%d", s[0], s[1], s[2], s[3], d[0], d[1],
		    d[2], d[3]);
	} else if (saidx->src.ss_family == AF_INET6) {
		append(buf, "src=%s", ip6_sprintf(
		    &reinterpret_cast<const struct sockaddr_in6 *>(&saidx->src)->sin6_addr));
		append(buf, " dst=%s", ip6_sprintf(
		    &reinterpret_cast<const struct sockaddr_in6 *>(&saidx->dst)->sin6_addr));
	}
	append(buf, ")");
	return buf;
}

int
ipsec4_tunnel_validate(const struct ip *ip, u_int nxt, struct secasvar *sav)
{
	if (nxt != IPPROTO_IPV4)
		return 0;
	const struct secasindex *saidx = &sav->sah->saidx;
	if (saidx->mode == IPSEC_MODE_TRANSPORT)
		return 0;
	// Only an outer header without options passes: a first byte of 0x45 gives 20, while 0x46 gives
	// 24 and is refused.
	if ((reinterpret_cast<const uint8_t *>(ip)[0] & 0x0f) << 2 != (int)sizeof(struct ip))
		return 0;
	if (saidx->dst.ss_family != AF_INET)
		return 0;
	const auto *dst = reinterpret_cast<const struct sockaddr_in *>(&saidx->dst);
	return memcmp(&dst->sin_addr, &ip->ip_dst, sizeof(dst->sin_addr)) == 0;
}

int
ipsec6_tunnel_validate(const struct ip6_hdr *ip6, u_int nxt, struct secasvar *sav)
{
	if (nxt != IPPROTO_IPV6)
		return 0;
	const struct secasindex *saidx = &sav->sah->saidx;
	if (saidx->mode == IPSEC_MODE_TRANSPORT)
		return 0;
	if (saidx->dst.ss_family != AF_INET6)
		return 0;
	const auto *dst = reinterpret_cast<const struct sockaddr_in6 *>(&saidx->dst);
	/* The outer header carries a scoped address with its zone in bytes 2-3. */
	uint8_t a[16];
	memcpy(a, &dst->sin6_addr, sizeof(a));
	const bool scoped = (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) ||
	    (a[0] == 0xff && ((a[1] & 0x0f) == 0x01 || (a[1] & 0x0f) == 0x02));
	// Link-local unicast and multicast of scope 1 or 2 need the zone: fe80::1 with zone 3 is
	// compared as fe80:3::1.
	if (scoped && dst->sin6_scope_id != 0) {
		a[2] = (uint8_t)(dst->sin6_scope_id >> 8);
		a[3] = (uint8_t)dst->sin6_scope_id;
	}
	return memcmp(a, &ip6->ip6_dst, sizeof(a)) == 0;
}

void
ipsec_dumpmbuf(struct mbuf *m)
{
	printf("---\n");
	int count = 0;
	for (; m != nullptr; m = m->m_next) {
		const auto *p = reinterpret_cast<const uint8_t *>(m->m_data);
		for (int i = 0; i < m->m_len; i++) {
			printf("%02x ", p[i]);
			// The count runs on across segments, so line breaks do not show where an mbuf ends.
			if (++count % 16 == 0)
				printf("\n");
		}
	}
	if (count % 16 != 0)
		printf("\n");
	printf("---\n");
}

KERNEL_END
