/*
 * Socket addresses and families. The socket layer adds its records here; the protocol
 * switch needs only the address head and the family numbers.
 */
#ifndef _KERN_SOCKET_H_
#define _KERN_SOCKET_H_

#include "kern/types.h"

KERNEL_BEGIN

/* The families the domain table knows by number. */
#define AF_UNSPEC	0
#define AF_LOCAL	1
#define AF_INET		2
#define AF_ROUTE	17
#define AF_INET6	24
#define AF_ARP		28
#define AF_KEY		29

#define SOCK_STREAM	1
#define SOCK_DGRAM	2
#define SOCK_RAW	3

/* The common head of every socket address. */
struct sockaddr {
	uint8_t		sa_len;		/* bytes, this head included */
	uint8_t		sa_family;
	char		sa_data[14];
};

KERNEL_END

#endif
