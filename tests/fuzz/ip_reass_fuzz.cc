// Fragments from the wire into reassembly, through the checks input makes first (version,
// header length, total length, trim). The queues persist across inputs and the slow
// timeout runs every 64 of them, so fragments of one datagram meet. No input stops the
// system or reads past its bytes, a datagram that comes out is whole and within 65535
// bytes, and after each input the buffers out are exactly what the queues hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net_fuzz_world.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"

using namespace vx;

namespace {
long g_items;
unsigned g_inputs;
}

namespace vx {
/* The entry pool over the host allocator, counted. */
void *
pool_get(struct pool *, int)
{
	g_items++;
	return std::malloc(sizeof(struct ipqent));
}
void
pool_put(struct pool *, void *v)
{
	g_items--;
	std::free(v);
}
}

namespace {

long
mbufs_of(struct mbuf *m)
{
	long n = 0;
	for (; m != nullptr; m = m->m_next)
		n += (m->m_flags & MB_EXTERNAL) ? 2 : 1;
	return n;
}

void
check_held()
{
	long bufs = 0, entries = 0, queues = 0;
	for (auto &b : ipq) {
		for (struct ipq *fp = list_first(&b); fp != nullptr; fp = list_next(fp, &ipq::ipq_hash)) {
			queues++;
			long n = 0;
			int next = -1;
			for (struct ipqent *q = tailq_first(&fp->ipq_fragq); q != nullptr;
			    q = tailq_next(q, &ipqent::ipqe_link)) {
				const int off = ntohs(q->ipqe_ip->ip_off);
				/* Ascending, and never overlapping once queued. */
				if (off < next)
					std::abort();
				next = off + ntohs(q->ipqe_ip->ip_len);
				bufs += mbufs_of(q->ipqe_m);
				n++;
			}
			if (n != fp->ipq_nfrags)
				std::abort();
			entries += n;
		}
	}
	if (entries != ip_nfrags || queues != ip_fragpackets_held || entries != g_items ||
	    bufs != netfuzz::buffers_out() || ipq_locked)
		std::abort();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > 9100)
		return 0;
	if (g_inputs == 0) {
		ip_reass_init();
		max_linkhdr = 16;
	}
	const uint8_t ctl = data[0];
	data++;
	size--;

	/* Input's own checks, as it makes them before reassembly. */
	if (size < sizeof(struct ip))
		return 0;
	const unsigned hlen = (data[0] & 0xf) * 4u;
	const unsigned len = (unsigned)(data[2] << 8 | data[3]);
	if ((data[0] >> 4) != 4 || hlen < sizeof(struct ip) || hlen > size || len < hlen ||
	    len > size)
		return 0;
	size = len;

	/* The header in the first mbuf; the data cut where the control byte says. */
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->m_len = 0;
	m->m_pkthdr.len = (int)size;
	size_t want = hlen + (size - hlen) * (ctl & 0x7f) / 0x7f;
	struct mbuf *cur = m;
	for (size_t off = 0; off < size;) {
		if (cur->m_len > 0) {
			struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
			n->m_len = 0;
			cur->m_next = n;
			cur = n;
		}
		size_t piece = (want > 0 ? want : size) - off;
		want = 0;
		if (piece > (size_t)m_trailingspace(cur))
			m_clget(cur, M_DONTWAIT);
		if (piece > (size_t)m_trailingspace(cur))
			piece = (size_t)m_trailingspace(cur);
		std::memcpy(cur->m_data, data + off, piece);
		cur->m_len = (int)piece;
		off += piece;
	}

	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	if ((ntohs(ip->ip_off) & (IP_MF | IP_OFFMASK)) == 0) {
		m_freem(m);
	} else if ((m = ip_reass_packet(m, ip)) != nullptr) {
		ip = reinterpret_cast<struct ip *>(m->m_data);
		int total = 0;
		for (struct mbuf *n = m; n != nullptr; n = n->m_next)
			total += n->m_len;
		if (m->m_pkthdr.len != total || ntohs(ip->ip_len) != total || total > IP_MAXPACKET ||
		    ip->ip_off != 0 || m->m_len < (ip->ip_hl << 2))
			std::abort();
		m_freem(m);
	}
	if (++g_inputs % 64 == 0)
		ip_slowtimo();
	if (ctl & 0x80 && g_inputs % 7 == 0)
		ip_drain();
	check_held();
	return 0;
}
