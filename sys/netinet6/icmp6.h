/*
 * ICMPv6 on the wire: the message header, types and codes, the node-information header,
 * the type filter of raw ICMPv6 sockets; the statistics and the control parameter the
 * protocols' control inputs receive with an error.
 */
#ifndef _NETINET6_ICMP6_H_
#define _NETINET6_ICMP6_H_

#include "kern/types.h"
#include "netinet6/in6.h"

KERNEL_BEGIN

struct mbuf;
struct ip6_hdr;

/* The fixed 8 bytes every ICMPv6 message starts with. */
struct icmp6_hdr {
	uint8_t		icmp6_type;
	uint8_t		icmp6_code;
	uint16_t	icmp6_cksum;
	union {
		uint32_t	icmp6_un_data32[1];	/* pointer, MTU */
		uint16_t	icmp6_un_data16[2];	/* echo identifier and sequence */
		uint8_t		icmp6_un_data8[4];
	} icmp6_dataun;
};
static_assert(sizeof(struct icmp6_hdr) == 8, "the ICMPv6 header is 8 bytes");
#define icmp6_data32	icmp6_dataun.icmp6_un_data32
#define icmp6_data16	icmp6_dataun.icmp6_un_data16
#define icmp6_data8	icmp6_dataun.icmp6_un_data8
#define icmp6_pptr	icmp6_data32[0]
#define icmp6_mtu	icmp6_data32[0]

/* Node-information query and reply header: 16 bytes, network order. */
struct icmp6_nodeinfo {
	struct icmp6_hdr ni_hdr;	/* data16[0]: query type, data16[1]: flags */
	uint8_t		ni_nonce[8];
};
static_assert(sizeof(struct icmp6_nodeinfo) == 16, "the node-information header is 16 bytes");
#define ni_type		ni_hdr.icmp6_type
#define ni_code		ni_hdr.icmp6_code
#define ni_cksum	ni_hdr.icmp6_cksum
#define ni_qtype	ni_hdr.icmp6_data16[0]
#define ni_flags	ni_hdr.icmp6_data16[1]

/* Node-information query types, subject codes and address flags (host order). */
#define NI_QTYPE_NOOP		0
#define NI_QTYPE_SUPTYPES	1
#define NI_QTYPE_FQDN		2
#define NI_QTYPE_NODEADDR	3
#define ICMP6_NI_SUBJ_IPV6	0
#define ICMP6_NI_SUBJ_FQDN	1
#define ICMP6_NI_SUBJ_IPV4	2
#define ICMP6_NI_SUCCESS	0
#define NI_NODEADDR_FLAG_TRUNCATE	0x0001
#define NI_NODEADDR_FLAG_ALL		0x0002
#define NI_NODEADDR_FLAG_COMPAT		0x0004
#define NI_NODEADDR_FLAG_LINKLOCAL	0x0008
#define NI_NODEADDR_FLAG_SITELOCAL	0x0010
#define NI_NODEADDR_FLAG_GLOBAL		0x0020
#define NI_NODEADDR_FLAG_ANYCAST	0x0040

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

/* Errors requested, by type and code. */
struct icmp6_error_hist {
	uint64_t	dst_unreach_noroute;
	uint64_t	dst_unreach_admin;
	uint64_t	dst_unreach_beyondscope;
	uint64_t	dst_unreach_addr;
	uint64_t	dst_unreach_noport;
	uint64_t	packet_too_big;
	uint64_t	time_exceed_transit;
	uint64_t	time_exceed_reassembly;
	uint64_t	param_prob_header;
	uint64_t	param_prob_nextheader;
	uint64_t	param_prob_option;
	uint64_t	redirect;
	uint64_t	unknown;
};
static_assert(sizeof(struct icmp6_error_hist) == 13 * 8, "icmp6_error_hist is 13 counters");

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
	struct icmp6_error_hist out_error_hist;
	uint64_t	pmtu_changes;
	uint64_t	nd_bad_option;
	uint64_t	bad_neighbor_solicit;
	uint64_t	bad_neighbor_advert;
	uint64_t	bad_router_solicit;
	uint64_t	bad_router_advert;
	uint64_t	bad_redirect;
};
static_assert(sizeof(struct icmp6_stats) == 4328, "icmp6_stats is 541 counters");
static_assert(__builtin_offsetof(struct icmp6_stats, bad_code) == 259 * 8, "icmp6_stats order");
static_assert(__builtin_offsetof(struct icmp6_stats, nd_too_many_options) == 520 * 8,
    "icmp6_stats order");
static_assert(__builtin_offsetof(struct icmp6_stats, pmtu_changes) == 534 * 8,
    "icmp6_stats order");


extern struct icmp6_stats icmp6stat;

#define ND_ROUTER_SOLICIT		133
#define ND_ROUTER_ADVERT		134
#define ND_NEIGHBOR_SOLICIT		135
#define ND_NEIGHBOR_ADVERT		136

#define ICMP6_DST_UNREACH		1
#define ICMP6_PACKET_TOO_BIG		2
#define ICMP6_TIME_EXCEEDED		3
#define ICMP6_PARAM_PROB		4
#define ICMP6_INFOMSG_MASK		0x80	/* set in every type that is not an error */
#define ICMP6_ECHO_REQUEST		128
#define ICMP6_ECHO_REPLY		129
#define MLD_LISTENER_QUERY		130
#define MLD_LISTENER_REPORT		131
#define MLD_LISTENER_DONE		132
#define ND_REDIRECT			137
#define ICMP6_ROUTER_RENUMBERING	138
#define ICMP6_NI_QUERY			139
#define ICMP6_NI_REPLY			140
#define ICMP6_WRUREQUEST		139	/* the old who-are-you query (12 bytes) */
#define ICMP6_WRUREPLY			140
#define ICMP6_HADISCOV_REQUEST		200
#define ICMP6_HADISCOV_REPLY		201

#define ICMP6_DST_UNREACH_NOROUTE	0
#define ICMP6_DST_UNREACH_ADMIN		1
#define ICMP6_DST_UNREACH_BEYONDSCOPE	2
#define ICMP6_DST_UNREACH_ADDR		3
#define ICMP6_DST_UNREACH_NOPORT	4
#define ICMP6_TIME_EXCEED_TRANSIT	0
#define ICMP6_TIME_EXCEED_REASSEMBLY	1
#define ICMP6_PARAMPROB_HEADER		0
#define ICMP6_PARAMPROB_NEXTHEADER	1
#define ICMP6_PARAMPROB_OPTION		2

/* The socket option of level 58 that installs a filter. */
#define ICMP6_FILTER			18

/* The ICMPv6 types a raw ICMPv6 socket passes: one bit per type, set = passed. */
struct icmp6_filter {
	uint32_t	icmp6_filt[8];
};
static_assert(sizeof(struct icmp6_filter) == 32, "icmp6_filter is 32 bytes");
static inline bool
icmp6_filter_passes(const struct icmp6_filter *f, int type)
{
	return (f->icmp6_filt[type >> 5] & (1u << (type & 31))) != 0;
}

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
