/*
 * The IGMP message (versions 1 and 2) as it lies on the wire, and its types.
 */
#ifndef _NETINET_IGMP_H_
#define _NETINET_IGMP_H_

#include "kern/types.h"
#include "netinet/in.h"

KERNEL_BEGIN

struct igmp {
	uint8_t		igmp_type;
	uint8_t		igmp_code;	/* a query's longest response time, tenths of a second */
	uint16_t	igmp_cksum;
	struct in_addr	igmp_group;
};
static_assert(sizeof(struct igmp) == 8, "the IGMP message is 8 bytes");

#define IGMP_MINLEN			8
#define IGMP_HOST_MEMBERSHIP_QUERY	0x11
#define IGMP_v1_HOST_MEMBERSHIP_REPORT	0x12
#define IGMP_v2_HOST_MEMBERSHIP_REPORT	0x16
#define IGMP_HOST_LEAVE_MESSAGE		0x17

KERNEL_END

#endif
