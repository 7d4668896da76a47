// The Internet checksum of an IPv6 upper-layer segment: the pseudo-header built from the
// chain's IPv6 header, then the segment, summed by the machine's core.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "machine/in_cksum.h"
#include "netinet6/ip6_var.h"

KERNEL_BEGIN

int
in6_cksum(struct mbuf *m, uint8_t nxt, uint32_t off, uint32_t len)
{
	if ((uint64_t)m->m_pkthdr.len < (uint64_t)off + len)
		panic("in6_cksum: mbuf len (%d) < off+len (%d+%d)", m->m_pkthdr.len, (int)off,
		    (int)len);

	uint32_t sum = 0;
	if (nxt != 0) {
		/*
		 * Inside the kernel a link-local-scope address carries its interface index in
		 * the second word; on the wire that word is zero, so it stays out of the sum.
		 */
		const caddr_t ip6 = m->m_data;	/* any alignment */
		struct {
			struct in6_addr src, dst;
			uint32_t len, nxt;
		} ph;
		memcpy(&ph.src, ip6 + __builtin_offsetof(struct ip6_hdr, ip6_src), sizeof(ph.src));
		memcpy(&ph.dst, ip6 + __builtin_offsetof(struct ip6_hdr, ip6_dst), sizeof(ph.dst));
		if (in6_is_scope_linklocal(&ph.src))
			ph.src.s6_addr16[1] = 0;
		if (in6_is_scope_linklocal(&ph.dst))
			ph.dst.s6_addr16[1] = 0;
		ph.len = htonl(len);
		ph.nxt = htonl(nxt);
		sum = in_cksum_partial(&ph, sizeof(ph), 0, 0);
	}

	while (m != nullptr && off >= (uint32_t)m->m_len) {
		off -= m->m_len;
		m = m->m_next;
	}
	int odd = 0;
	for (; len > 0; m = m->m_next, off = 0) {
		if (m == nullptr)
			panic("in6_cksum: out of data");
		const uint32_t avail = m->m_len - off;
		if (avail == 0)
			continue;
		const uint32_t n = avail < len ? avail : len;
		sum = in_cksum_partial(m->m_data + off, (int)n, sum, odd);
		if (n & 1)
			odd = !odd;
		len -= n;
	}
	return (int)(~sum & 0xffff);
}

KERNEL_END
