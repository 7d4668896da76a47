/*
 * The Internet family's addresses: the 4-byte address, the 16-byte socket address,
 * protocol numbers, address classes and the byte-order helpers every IPv4 source uses.
 */
#ifndef _NETINET_IN_H_
#define _NETINET_IN_H_

#include "kern/types.h"
#include "lib/kernel-support/libkern.h"

KERNEL_BEGIN

/* Protocol numbers */
#define IPPROTO_IP	0
#define IPPROTO_ICMP	1
#define IPPROTO_IGMP	2
#define IPPROTO_IPV4	4
#define IPPROTO_TCP	6
#define IPPROTO_UDP	17
#define IPPROTO_IPV6	41
#define IPPROTO_ESP	50
#define IPPROTO_AH	51
#define IPPROTO_IPCOMP	108
#define IPPROTO_RAW	255
#define IPPROTO_MAX	256

/* Port numbers below this need the super-user. */
#define IPPORT_RESERVED	1024
#define IPPORT_RESERVEDMIN	600	/* the privileged anonymous range */
#define IPPORT_RESERVEDMAX	(IPPORT_RESERVED - 1)
#define IPPORT_MAX	65535

/* Numbers of the net.inet.ip nodes (4, 13, 19 unused; 21 is the input queue's). */
#define IPCTL_FORWARDING	1
#define IPCTL_SENDREDIRECTS	2
#define IPCTL_DEFTTL		3
#define IPCTL_FORWSRCRT		5
#define IPCTL_DIRECTEDBCAST	6
#define IPCTL_ALLOWSRCRT	7
#define IPCTL_SUBNETSARELOCAL	8
#define IPCTL_MTUDISC		9
#define IPCTL_ANONPORTMIN	10
#define IPCTL_ANONPORTMAX	11
#define IPCTL_MTUDISCTIMEOUT	12
#define IPCTL_HOSTZEROBROADCAST	14
#define IPCTL_GIF_TTL		15
#define IPCTL_LOWPORTMIN	16
#define IPCTL_LOWPORTMAX	17
#define IPCTL_MAXFRAGPACKETS	18
#define IPCTL_CHECKINTERFACE	20
#define IPCTL_RANDOMID		22
#define IPCTL_LOOPBACKCKSUM	23

/* An IPv4 address, network order. */
struct in_addr {
	uint32_t	s_addr;
};

/* The IPv4 socket address. */
struct sockaddr_in {
	uint8_t		sin_len;	/* 16 */
	uint8_t		sin_family;	/* AF_INET */
	uint16_t	sin_port;	/* network order */
	struct in_addr	sin_addr;
	int8_t		sin_zero[8];
};
static_assert(sizeof(struct in_addr) == 4, "in_addr is 4 bytes");
static_assert(sizeof(struct sockaddr_in) == 16, "sockaddr_in is 16 bytes");
static_assert(__builtin_offsetof(struct sockaddr_in, sin_addr) == 4, "sockaddr_in layout");


/* Addresses and classes, on host-order values. */
#define INADDR_ANY		0x00000000u
#define INADDR_BROADCAST	0xffffffffu
#define INADDR_LOOPBACK		0x7f000001u
#define INADDR_ALLHOSTS_GROUP	0xe0000001u
#define IN_LOOPBACKNET		127

#define IN_CLASSA(i)		(((uint32_t)(i) & 0x80000000u) == 0)
#define IN_CLASSA_NET		0xff000000u
#define IN_CLASSA_HOST		0x00ffffffu
#define IN_CLASSB(i)		(((uint32_t)(i) & 0xc0000000u) == 0x80000000u)
#define IN_CLASSB_NET		0xffff0000u
#define IN_CLASSB_HOST		0x0000ffffu
#define IN_CLASSC(i)		(((uint32_t)(i) & 0xe0000000u) == 0xc0000000u)
#define IN_CLASSC_NET		0xffffff00u
#define IN_CLASSC_HOST		0x000000ffu
#define IN_CLASSD(i)		(((uint32_t)(i) & 0xf0000000u) == 0xe0000000u)
#define IN_MULTICAST(i)		IN_CLASSD(i)
#define IN_EXPERIMENTAL(i)	(((uint32_t)(i) & 0xf0000000u) == 0xf0000000u)

/* Level-0 socket options named outside the option code. */
#define IP_OPTIONS		1
#define IP_HDRINCL		2
#define IP_TOS			3
#define IP_TTL			4
#define IP_RECVOPTS		5
#define IP_RECVRETOPTS		6
#define IP_RECVDSTADDR		7
#define IP_RETOPTS		8
#define IP_MULTICAST_IF		9
#define IP_MULTICAST_TTL	10
#define IP_MULTICAST_LOOP	11
#define IP_ADD_MEMBERSHIP	12
#define IP_DROP_MEMBERSHIP	13
#define IP_PORTRANGE		19
#define IP_RECVIF		20
#define IP_ERRORMTU		21
#define IP_IPSEC_POLICY		22

#define IP_MAX_MEMBERSHIPS	20

/* IP_ADD_MEMBERSHIP and IP_DROP_MEMBERSHIP: the group, and an interface address or index. */
struct ip_mreq {
	struct in_addr	imr_multiaddr;
	struct in_addr	imr_interface;
};
static_assert(sizeof(struct ip_mreq) == 8, "ip_mreq is 8 bytes");

/* IP_PORTRANGE values */
#define IP_PORTRANGE_DEFAULT	0
#define IP_PORTRANGE_HIGH	1
#define IP_PORTRANGE_LOW	2

KERNEL_END

#endif
