/*
 * The IPv6 header and the extension headers this layer walks, as they lie on the wire.
 * Multi-byte fields are in network order.
 */
#ifndef _NETINET6_IP6_H_
#define _NETINET6_IP6_H_

#include "kern/types.h"
#include "netinet6/in6.h"

KERNEL_BEGIN

struct ip6_hdr {
	uint32_t	ip6_flow;	/* version 4 bits, class 8, flow label 20 */
	uint16_t	ip6_plen;	/* payload length */
	uint8_t		ip6_nxt;	/* next header */
	uint8_t		ip6_hlim;	/* hop limit */
	struct in6_addr	ip6_src;
	struct in6_addr	ip6_dst;
};
static_assert(sizeof(struct ip6_hdr) == 40, "the IPv6 header is 40 bytes");

#define IPV6_VERSION		0x60
#define IPV6_VERSION_MASK	0xf0
#define IPV6_FLOWLABEL_MASK	0x000fffffu	/* host order */

/* The common start of hop-by-hop, routing and destination-options headers. */
struct ip6_ext {
	uint8_t		ip6e_nxt;
	uint8_t		ip6e_len;	/* 8-byte units beyond the first 8 */
};

struct ip6_frag {
	uint8_t		ip6f_nxt;
	uint8_t		ip6f_reserved;
	uint16_t	ip6f_offlg;	/* offset in 8-byte units, 2 reserved bits, more flag */
	uint32_t	ip6f_ident;
};
static_assert(sizeof(struct ip6_frag) == 8, "the fragment header is 8 bytes");
/* ip6f_offlg after ntohs */
#define IP6F_OFF_MASK		0xfff8
#define IP6F_RESERVED_MASK	0x0006
#define IP6F_MORE_FRAG		0x0001

struct ip6_rthdr {
	uint8_t		ip6r_nxt;
	uint8_t		ip6r_len;	/* 8-byte units beyond the first 8 */
	uint8_t		ip6r_type;
	uint8_t		ip6r_segleft;
};
/* Type 0: a reserved word, then ip6r_len / 2 addresses. */
struct ip6_rthdr0 {
	uint8_t		ip6r0_nxt;
	uint8_t		ip6r0_len;
	uint8_t		ip6r0_type;
	uint8_t		ip6r0_segleft;
	uint32_t	ip6r0_reserved;
};
static_assert(sizeof(struct ip6_rthdr0) == 8, "the type-0 routing head is 8 bytes");
#define IPV6_RTHDR_TYPE_0	0

/* Option types of hop-by-hop and destination-options headers. */
#define IP6OPT_PAD1		0x00
#define IP6OPT_PADN		0x01
#define IP6OPT_ROUTER_ALERT	0x05
#define IP6OPT_JUMBO		0xc2
#define IP6OPT_JUMBO_LEN	6	/* type, length, 32-bit value */
#define IP6OPT_RTALERT_LEN	4
#define IP6OPT_MINLEN		2
/* The two top bits of an option type: what a node that does not know it does. */
#define IP6OPT_TYPE(o)		((o) & 0xc0)
#define IP6OPT_TYPE_SKIP	0x00
#define IP6OPT_TYPE_DISCARD	0x40
#define IP6OPT_TYPE_FORCEICMP	0x80
#define IP6OPT_TYPE_ICMP	0xc0

KERNEL_END

#endif
