/*
 * The IPv6 family's addresses: the 16-byte address, the 28-byte socket address, the
 * extension-header protocol numbers and the address classes every IPv6 source tests.
 */
#ifndef _NETINET6_IN6_H_
#define _NETINET6_IN6_H_

#include "kern/types.h"
#include "netinet/in.h"

KERNEL_BEGIN

/* Next-header values beside the IPv4 ones of netinet/in.h. */
#define IPPROTO_HOPOPTS		0
#define IPPROTO_ROUTING		43
#define IPPROTO_FRAGMENT	44
#define IPPROTO_ICMPV6		58
#define IPPROTO_NONE		59
#define IPPROTO_DSTOPTS		60
#define IPPROTO_PIM		103
/* Inside the kernel: no further header follows. */
#define IPPROTO_DONE		257

/* An IPv6 address, network order; the 16-bit and 32-bit views are for whole-word tests. */
struct in6_addr {
	union {
		uint8_t		u6_addr8[16];
		uint16_t	u6_addr16[8];
		uint32_t	u6_addr32[4];
	} u6;
};
#define s6_addr		u6.u6_addr8
#define s6_addr16	u6.u6_addr16
#define s6_addr32	u6.u6_addr32

struct sockaddr_in6 {
	uint8_t		sin6_len;	/* 28 */
	uint8_t		sin6_family;	/* AF_INET6 */
	uint16_t	sin6_port;	/* network order */
	uint32_t	sin6_flowinfo;
	struct in6_addr	sin6_addr;
	uint32_t	sin6_scope_id;
};
static_assert(sizeof(struct in6_addr) == 16, "in6_addr is 16 bytes");
static_assert(sizeof(struct sockaddr_in6) == 28, "sockaddr_in6 is 28 bytes");
static_assert(__builtin_offsetof(struct sockaddr_in6, sin6_addr) == 8, "sockaddr_in6 layout");

/* Multicast scopes (the low nibble of the second byte). */
#define IPV6_ADDR_SCOPE_NODELOCAL	0x01
#define IPV6_ADDR_SCOPE_LINKLOCAL	0x02
#define IPV6_ADDR_SCOPE_SITELOCAL	0x05
#define IPV6_ADDR_SCOPE_GLOBAL		0x0e

/* The smallest MTU every IPv6 link carries; the largest payload without a jumbo option. */
#define IPV6_MMTU		1280
#define IPV6_MAXPACKET		65535

/* Address classes. The 32-bit words are compared in network order. */
static inline bool
in6_is_addr_unspecified(const struct in6_addr *a)
{
	return a->s6_addr32[0] == 0 && a->s6_addr32[1] == 0 && a->s6_addr32[2] == 0 &&
	    a->s6_addr32[3] == 0;
}
static inline bool
in6_is_addr_loopback(const struct in6_addr *a)
{
	return a->s6_addr32[0] == 0 && a->s6_addr32[1] == 0 && a->s6_addr32[2] == 0 &&
	    a->s6_addr32[3] == htonl(1);
}
/* ::ffff:a.b.c.d */
static inline bool
in6_is_addr_v4mapped(const struct in6_addr *a)
{
	return a->s6_addr32[0] == 0 && a->s6_addr32[1] == 0 &&
	    a->s6_addr32[2] == htonl(0x0000ffff);
}
/* ::a.b.c.d, neither :: nor ::1 */
static inline bool
in6_is_addr_v4compat(const struct in6_addr *a)
{
	return a->s6_addr32[0] == 0 && a->s6_addr32[1] == 0 && a->s6_addr32[2] == 0 &&
	    a->s6_addr32[3] != 0 && a->s6_addr32[3] != htonl(1);
}
/* fe80::/10 */
static inline bool
in6_is_addr_linklocal(const struct in6_addr *a)
{
	return a->s6_addr[0] == 0xfe && (a->s6_addr[1] & 0xc0) == 0x80;
}
static inline bool
in6_is_addr_multicast(const struct in6_addr *a)
{
	return a->s6_addr[0] == 0xff;
}
static inline int
in6_mcast_scope(const struct in6_addr *a)
{
	return a->s6_addr[1] & 0x0f;
}
static inline bool
in6_is_addr_mc_nodelocal(const struct in6_addr *a)
{
	return in6_is_addr_multicast(a) && in6_mcast_scope(a) == IPV6_ADDR_SCOPE_NODELOCAL;
}
static inline bool
in6_is_addr_mc_linklocal(const struct in6_addr *a)
{
	return in6_is_addr_multicast(a) && in6_mcast_scope(a) == IPV6_ADDR_SCOPE_LINKLOCAL;
}
/* The addresses whose second 16-bit word holds the interface index inside the kernel. */
static inline bool
in6_is_scope_linklocal(const struct in6_addr *a)
{
	return in6_is_addr_linklocal(a) || in6_is_addr_mc_linklocal(a);
}
static inline bool
in6_are_addr_equal(const struct in6_addr *a, const struct in6_addr *b)
{
	return a->s6_addr32[0] == b->s6_addr32[0] && a->s6_addr32[1] == b->s6_addr32[1] &&
	    a->s6_addr32[2] == b->s6_addr32[2] && a->s6_addr32[3] == b->s6_addr32[3];
}

KERNEL_END

#endif
