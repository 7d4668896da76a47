/*
 * The IPv4 header as it lies on the wire, its flags and the option codes.
 */
#ifndef _NETINET_IP_H_
#define _NETINET_IP_H_

#include "kern/types.h"
#include "netinet/in.h"

KERNEL_BEGIN

#define IPVERSION	4
#define IP_MAXPACKET	65535

struct ip {
	uint8_t		ip_hl:4,	/* header length in words (low nibble on this CPU) */
			ip_v:4;		/* version */
	uint8_t		ip_tos;
	uint16_t	ip_len;		/* total length */
	uint16_t	ip_id;
	uint16_t	ip_off;		/* flags and fragment offset */
	uint8_t		ip_ttl;
	uint8_t		ip_p;
	uint16_t	ip_sum;
	struct in_addr	ip_src;
	struct in_addr	ip_dst;
};
static_assert(sizeof(struct ip) == 20, "the IPv4 header is 20 bytes");
static_assert(__builtin_offsetof(struct ip, ip_len) == 2, "ip layout");
static_assert(__builtin_offsetof(struct ip, ip_off) == 6, "ip layout");
static_assert(__builtin_offsetof(struct ip, ip_sum) == 10, "ip layout");
static_assert(__builtin_offsetof(struct ip, ip_dst) == 16, "ip layout");

/* ip_off, host order */
#define IP_RF		0x8000	/* reserved */
#define IP_DF		0x4000	/* don't fragment */
#define IP_MF		0x2000	/* more fragments */
#define IP_OFFMASK	0x1fff

#define IPTOS_LOWDELAY	0x10
#define MAXTTL		255
#define IPDEFTTL	64
#define IPTTLDEC	1	/* taken off by each router */
#define IPFRAGTTL	60	/* slow ticks a datagram may take to reassemble */

/* Options */
#define IPOPT_COPIED(o)	((o) & 0x80)
#define IPOPT_EOL	0
#define IPOPT_NOP	1
#define IPOPT_RR	7
#define IPOPT_TS	68
#define IPOPT_SECURITY	130
#define IPOPT_LSRR	131
#define IPOPT_SSRR	137
/* Byte offsets inside an option. */
#define IPOPT_OPTVAL	0
#define IPOPT_OLEN	1
#define IPOPT_OFFSET	2
#define IPOPT_MINOFF	4
#define MAX_IPOPTLEN	40
/* Timestamp option flags (low nibble of its fourth byte) */
#define IPOPT_TS_TSONLY		0
#define IPOPT_TS_TSANDADDR	1
#define IPOPT_TS_PRESPEC	3

KERNEL_END

#endif
