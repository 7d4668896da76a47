// Walks over a packet's chain of extension headers. Every read goes through m_copydata
// and is bounded by the packet's length, so headers may span mbufs and may lie about
// their lengths; nothing here changes or frees the packet.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "netinet6/ip6_var.h"

KERNEL_BEGIN

namespace {
/* Bytes of the header of this type whose second byte is len_byte. */
int
exthdr_length(int type, uint8_t len_byte)
{
	if (type == IPPROTO_FRAGMENT)
		return sizeof(struct ip6_frag);
	if (type == IPPROTO_AH)
		return (len_byte + 2) << 2;
	return (len_byte + 1) << 3;
}
} // namespace

int
ip6_nexthdr(struct mbuf *m, int off, int proto, int *nxtp)
{
	if (m == nullptr)
		panic("ip6_nexthdr: m == NULL");
	if ((m->m_flags & M_PKTHDR) == 0 || off < 0 || m->m_pkthdr.len < off)
		return -1;
	const int total = m->m_pkthdr.len;

	switch (proto) {
	case IPPROTO_IPV6: {
		struct ip6_hdr ip6;
		if (total < off + (int)sizeof(ip6))
			return -1;
		m_copydata(m, off, sizeof(ip6), &ip6);
		if (nxtp != nullptr)
			*nxtp = ip6.ip6_nxt;
		return off + (int)sizeof(ip6);
	}
	case IPPROTO_FRAGMENT: {
		struct ip6_frag fh;
		if (total < off + (int)sizeof(fh))
			return -1;
		m_copydata(m, off, sizeof(fh), &fh);
		/* Only a first fragment has the next header's start behind it. */
		if ((ntohs(fh.ip6f_offlg) & IP6F_OFF_MASK) != 0)
			return -1;
		if (nxtp != nullptr)
			*nxtp = fh.ip6f_nxt;
		return off + (int)sizeof(fh);
	}
	case IPPROTO_AH:
	case IPPROTO_HOPOPTS:
	case IPPROTO_ROUTING:
	case IPPROTO_DSTOPTS: {
		struct ip6_ext e;
		if (total < off + (int)sizeof(e))
			return -1;
		m_copydata(m, off, sizeof(e), &e);
		if (nxtp != nullptr)
			*nxtp = e.ip6e_nxt;
		const int next = off + exthdr_length(proto, e.ip6e_len);
		if (total < next)
			return -1;
		return next;
	}
	default:
		return -1;
	}
}

int
ip6_lasthdr(struct mbuf *m, int off, int proto, int *nxtp)
{
	int nxt;
	if (nxtp == nullptr)
		nxtp = &nxt;
	for (;;) {
		const int next = ip6_nexthdr(m, off, proto, nxtp);
		if (next < 0)
			return off;
		if (next < off)
			return -1;
		if (next == off)
			return next;
		off = next;
		proto = *nxtp;
	}
}

/*
 * The offset of the next-header byte that announces the header at off, or -1. A walk
 * that steps over off rather than onto it finds no such byte: writing there would
 * change some other header's field.
 */
int
ip6_get_prevhdr(struct mbuf *m, int off)
{
	constexpr int kNxtOffset = __builtin_offsetof(struct ip6_hdr, ip6_nxt);
	const int total = m->m_pkthdr.len;
	if (off < (int)sizeof(struct ip6_hdr) || total < (int)sizeof(struct ip6_hdr))
		return -1;
	if (off == (int)sizeof(struct ip6_hdr))
		return kNxtOffset;

	uint8_t type;
	m_copydata(m, kNxtOffset, 1, &type);
	int pos = sizeof(struct ip6_hdr), prev = -1;
	while (pos < off) {
		struct ip6_ext e;
		if (total < pos + (int)sizeof(e))
			return -1;
		m_copydata(m, pos, sizeof(e), &e);
		prev = pos;
		pos += exthdr_length(type, e.ip6e_len);
		type = e.ip6e_nxt;
	}
	return pos == off ? prev : -1;
}

struct mbuf *
ip6_pullexthdr(struct mbuf *m, size_t off, int nxt)
{
	if (nxt != IPPROTO_HOPOPTS && nxt != IPPROTO_ROUTING && nxt != IPPROTO_AH &&
	    nxt != IPPROTO_DSTOPTS)
		printf("ip6_pullexthdr: invalid nxt=%d\n", nxt);
	if ((uint64_t)m->m_pkthdr.len < (uint64_t)off + sizeof(struct ip6_ext))
		return nullptr;

	struct ip6_ext e;
	m_copydata(m, (int)off, sizeof(e), &e);
	const int elen = nxt == IPPROTO_AH ? (e.ip6e_len + 2) << 2 : (e.ip6e_len + 1) << 3;
	if ((uint64_t)m->m_pkthdr.len < (uint64_t)off + elen)
		return nullptr;

	struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
	if (n == nullptr)
		return nullptr;
	n->m_len = 0;
	if (elen >= MLEN) {
		m_clget(n, M_DONTWAIT);
		if ((n->m_flags & MB_EXTERNAL) == 0) {
			m_freem(n);
			return nullptr;
		}
	}
	if (elen >= m_trailingspace(n)) {
		m_freem(n);
		return nullptr;
	}
	m_copydata(m, (int)off, elen, n->m_data);
	n->m_len = elen;
	return n;
}

KERNEL_END
