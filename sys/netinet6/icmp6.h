/*
 * ICMPv6 message types and codes that the IPv6 layer itself reports with icmp6_error.
 */
#ifndef _NETINET6_ICMP6_H_
#define _NETINET6_ICMP6_H_

#include "kern/types.h"
#include "netinet6/in6.h"

KERNEL_BEGIN

struct mbuf;
struct ip6_hdr;
struct icmp6_hdr;

/* What an IPv6 protocol's control input receives with an ICMPv6 error or a size notice. */
struct icmp6_ctlparam {
	struct mbuf	*packet;
	struct icmp6_hdr *icmp6;
	struct ip6_hdr	*inner_ip6;
	int		offset;
	struct sockaddr_in6 *src;
	const struct in6_addr *final_dst;
	void		*cmd_arg;	/* packet too big: the MTU, host order */
	uint8_t		next_header;
};

#define ICMP6_DST_UNREACH		1
#define ICMP6_PACKET_TOO_BIG		2
#define ICMP6_TIME_EXCEEDED		3
#define ICMP6_PARAM_PROB		4
#define ND_REDIRECT			137

#define ICMP6_DST_UNREACH_NOROUTE	0
#define ICMP6_DST_UNREACH_BEYONDSCOPE	2
#define ICMP6_DST_UNREACH_ADDR		3
#define ICMP6_TIME_EXCEED_TRANSIT	0
#define ICMP6_TIME_EXCEED_REASSEMBLY	1
#define ICMP6_PARAMPROB_HEADER		0
#define ICMP6_PARAMPROB_OPTION		2

KERNEL_END

#endif
