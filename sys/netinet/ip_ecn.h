/*
 * Congestion bits across a tunnel: copied from the inner header into the outer one at
 * entry and from the outer back into the inner one at exit, by the tunnel's ECN mode.
 */
#ifndef _NETINET_IP_ECN_H_
#define _NETINET_IP_ECN_H_

#include "kern/types.h"

KERNEL_BEGIN

#define ECN_MODE_ALLOWED	1	/* the outer header may carry the marks */
#define ECN_MODE_FORBIDDEN	0	/* both bits cleared on the outer header */
#define ECN_MODE_NOCARE		(-1)	/* the byte copied as it is; any other value too */

/* Bits of the type-of-service byte and of the IPv6 traffic class. */
#define ECN_BIT_CE		0x01	/* congestion experienced */
#define ECN_BIT_ECT		0x02	/* ECN-capable transport */

void ip_ecn_ingress(int mode, uint8_t *outer, const uint8_t *inner);
void ip_ecn_egress(int mode, const uint8_t *outer, uint8_t *inner);
/* The same on IPv6 flow words (network order, class in bits 20-27 of the host form). */
void ip6_ecn_ingress(int mode, uint32_t *outer, const uint32_t *inner);
void ip6_ecn_egress(int mode, const uint32_t *outer, uint32_t *inner);

/* Sets an IPv4 header's type of service, its checksum updated to match. */
struct ip;
void ip_tos_rewrite(struct ip *ip, uint8_t tos);

KERNEL_END

#endif
