/*
 * The UDP header as it lies on the wire.
 */
#ifndef _NETINET_UDP_H_
#define _NETINET_UDP_H_

#include "kern/types.h"

KERNEL_BEGIN

struct udphdr {
	uint16_t	uh_sport;	/* network order, as are the rest */
	uint16_t	uh_dport;
	uint16_t	uh_ulen;	/* header and data */
	uint16_t	uh_sum;		/* 0 on IPv4: none was sent */
};
static_assert(sizeof(struct udphdr) == 8, "the UDP header is 8 bytes");
static_assert(__builtin_offsetof(struct udphdr, uh_sum) == 6, "udphdr layout");

/* Level-17 socket option and its values. */
#define UDP_ENCAPSULATION	100
#define UDP_ENCAP_NONE		0
#define UDP_ENCAP_ESP_NON_IKE	1	/* ESP after an 8-byte zero marker */
#define UDP_ENCAP_ESP		2	/* ESP unless the first word is zero */

KERNEL_END

#endif
