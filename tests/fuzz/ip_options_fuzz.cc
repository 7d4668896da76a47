// Options of received headers from the wire: the first byte sets the source-route
// switches, the rest is one IPv4 header with its options. No input reads or writes past
// the header, a packet that goes on keeps its length, addresses (but for a followed
// route's destination) and everything outside its options, and every packet consumed
// or passed back leaves no buffer behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net_fuzz_world.h"
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

using namespace vx;

namespace vx {
void
icmp_error(struct mbuf *n, int type, int code, uint32_t, struct ifnet *)
{
	/* A pointer names a byte of the header. */
	if (type == ICMP_PARAMPROB && (code < 20 || code > 60))
		std::abort();
	m_freem(n);
}
uint32_t iptime(void) { return htonl(12345); }
/* A packet sent along its source route leaves the fuzzed code here. */
void ip_forward(struct mbuf *m, int) { m_freem(m); }
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 + sizeof(struct ip) || size > 1 + 60 + 16)
		return 0;
	ip_allowsrcrt = data[0] & 1;
	ip_forwsrcrt = (data[0] >> 1) & 1;
	data++;
	size--;
	const unsigned hlen = (data[0] & 0xf) * 4u;
	if ((data[0] >> 4) != 4 || hlen <= sizeof(struct ip) || hlen > size)
		return 0;
	const std::vector<uint8_t> before(data, data + size);

	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	/* The bytes given, near the end of the buffer (aligned as input aligns a header). */
	m->m_data += (MHLEN - size) & ~3u;
	std::memcpy(m->m_data, data, size);
	m->m_len = m->m_pkthdr.len = (int)size;
	ip_nhops = 0;
	if (ip_dooptions(m) == 0) {
		const uint8_t *p = reinterpret_cast<uint8_t *>(m->m_data);
		if (m->m_len != (int)size || std::memcmp(p, before.data(), 16) != 0 ||
		    std::memcmp(p + hlen, before.data() + hlen, size - hlen) != 0)
			std::abort();
		m_freem(m);
		if (ip_nhops < 0 || ip_nhops > 10)
			std::abort();
		if (struct mbuf *r = ip_srcroute()) {
			if (r->m_len != 8 + 4 * ip_nhops ||
			    (uint8_t)r->m_data[6] != 3 + 4 * ip_nhops)
				std::abort();
			m_freem(r);
		}
	}
	if (netfuzz::buffers_out() != 0)
		std::abort();
	return 0;
}
