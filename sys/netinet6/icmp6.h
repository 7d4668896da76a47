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

/* ICMPv6 statistics: 541 counters read whole by user programs, so order is fixed. */
struct icmp6_stats {
	uint64_t	errors_requested;
	uint64_t	errors_not_allowed;
	uint64_t	errors_rate_limited;
	uint64_t	out_hist[256];
	uint64_t	bad_code;
	uint64_t	too_short;
	uint64_t	bad_checksum;
	uint64_t	bad_length;
	uint64_t	reflected;
	uint64_t	in_hist[256];
	uint64_t	nd_too_many_options;
	uint64_t	out_error_hist[13];
	uint64_t	pmtu_changes;
	uint64_t	nd_bad_option;
	uint64_t	bad_neighbor_solicit;
	uint64_t	bad_neighbor_advert;
	uint64_t	bad_router_solicit;
	uint64_t	bad_router_advert;
	uint64_t	bad_redirect;
};
static_assert(sizeof(struct icmp6_stats) == 4328, "icmp6_stats is 541 counters");
extern struct icmp6_stats icmp6stat;

#define ND_ROUTER_SOLICIT		133
#define ND_ROUTER_ADVERT		134
#define ND_NEIGHBOR_SOLICIT		135
#define ND_NEIGHBOR_ADVERT		136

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

/* The ICMPv6 types a raw ICMPv6 socket passes: one bit per type, set = passed. */
struct icmp6_filter {
	uint32_t	icmp6_filt[8];
};
static_assert(sizeof(struct icmp6_filter) == 32, "icmp6_filter is 32 bytes");

/* ---- Multicast listener discovery: message types and the 24-byte message ---- */
#define MLD_LISTENER_QUERY		130
#define MLD_LISTENER_REPORT		131
#define MLD_LISTENER_DONE		132

/* Network byte order; follows the IPv6 and hop-by-hop headers. */
struct mld_hdr {
	uint8_t		mld_type;
	uint8_t		mld_code;
	uint16_t	mld_cksum;
	uint16_t	mld_maxdelay;	/* milliseconds; 0 in what this node sends */
	uint16_t	mld_reserved;
	struct in6_addr	mld_addr;	/* all zeros in a general query */
};
static_assert(sizeof(struct mld_hdr) == 24, "an MLD message is 24 bytes");
/* ---- end of the listener-discovery block ---- */

KERNEL_END

#endif
