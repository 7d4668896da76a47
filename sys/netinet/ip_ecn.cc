// Congestion bits across a tunnel (ip_ecn.h).
#include "kern/systm.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_ecn.h"

KERNEL_BEGIN

void
ip_ecn_ingress(int mode, uint8_t *outer, const uint8_t *inner)
{
	if (outer == nullptr || inner == nullptr)
		panic("NULL pointer passed to ip_ecn_ingress");
	*outer = *inner;
	switch (mode) {
	case ECN_MODE_ALLOWED:
		// A mark set before the tunnel is the inner header's business, not the path's.
		*outer &= (uint8_t)~ECN_BIT_CE;
		break;
	case ECN_MODE_FORBIDDEN:
		*outer &= (uint8_t)~(ECN_BIT_CE | ECN_BIT_ECT);
		break;
	default:
		break;
	}
}

void
ip_ecn_egress(int mode, const uint8_t *outer, uint8_t *inner)
{
	if (outer == nullptr || inner == nullptr)
		panic("NULL pointer passed to ip_ecn_egress");
	if (mode == ECN_MODE_ALLOWED && (*outer & ECN_BIT_CE))
		*inner |= ECN_BIT_CE;
}

namespace {
inline uint8_t tclass(uint32_t word) { return (uint8_t)(ntohl(word) >> 20); }
inline uint32_t
with_tclass(uint32_t word, uint8_t tc)
{
	return htonl((ntohl(word) & ~(0xffu << 20)) | ((uint32_t)tc << 20));
}
} // namespace

void
ip6_ecn_ingress(int mode, uint32_t *outer, const uint32_t *inner)
{
	if (outer == nullptr || inner == nullptr)
		panic("NULL pointer passed to ip6_ecn_ingress");
	uint8_t o = 0;
	const uint8_t i = tclass(*inner);
	ip_ecn_ingress(mode, &o, &i);
	*outer = with_tclass(*outer, o);
}

void
ip6_ecn_egress(int mode, const uint32_t *outer, uint32_t *inner)
{
	if (outer == nullptr || inner == nullptr)
		panic("NULL pointer passed to ip6_ecn_egress");
	const uint8_t o = tclass(*outer);
	uint8_t i = tclass(*inner);
	ip_ecn_egress(mode, &o, &i);
	*inner = with_tclass(*inner, i);
}

void
ip_tos_rewrite(struct ip *ip, uint8_t tos)
{
	if (ip->ip_tos == tos)
		return;
	// Incremental update of the one's-complement sum over the header's first word.
	const uint8_t vhl = reinterpret_cast<const uint8_t *>(ip)[0];
	const uint16_t oldw = (uint16_t)(vhl << 8 | ip->ip_tos);
	const uint16_t neww = (uint16_t)(vhl << 8 | tos);
	uint32_t sum = (uint32_t)(~ntohs(ip->ip_sum) & 0xffff) + (uint32_t)(~oldw & 0xffff) + neww;
	ip->ip_tos = tos;
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	ip->ip_sum = htons((uint16_t)~sum);
}

KERNEL_END
