/*
 * The TCP header as it travels, its flag bits and options, and the protocol's socket
 * options.
 */
#ifndef _NETINET_TCP_H_
#define _NETINET_TCP_H_

#include "kern/types.h"

KERNEL_BEGIN

typedef uint32_t tcp_seq;

struct tcphdr {
	uint16_t	th_sport;
	uint16_t	th_dport;
	tcp_seq		th_seq;
	tcp_seq		th_ack;
	uint8_t		th_offx2;	/* data offset in words (high nibble), reserved bits */
	uint8_t		th_flags;
	uint16_t	th_win;
	uint16_t	th_sum;
	uint16_t	th_urp;
};
static_assert(sizeof(struct tcphdr) == 20, "the TCP header is 20 bytes");
static_assert(__builtin_offsetof(struct tcphdr, th_sum) == 16, "tcphdr layout");

static inline int th_off(const struct tcphdr *th) { return th->th_offx2 >> 4; }
static inline void th_set_off(struct tcphdr *th, int off) { th->th_offx2 = (uint8_t)(off << 4); }

#define TH_FIN	0x01
#define TH_SYN	0x02
#define TH_RST	0x04
#define TH_PUSH	0x08
#define TH_ACK	0x10
#define TH_URG	0x20

#define TCPOPT_EOL		0
#define TCPOPT_NOP		1
#define TCPOPT_MAXSEG		2
#define TCPOLEN_MAXSEG		4
#define TCPOPT_WINDOW		3
#define TCPOLEN_WINDOW		3
#define TCPOPT_SACK_PERMITTED	4
#define TCPOLEN_SACK_PERMITTED	2
#define TCPOPT_SACK		5
#define TCPOLEN_SACK		8	/* one block: two sequence numbers */
#define TCP_MAXOLEN		40	/* room for options in a header */
#define TCPOPT_TIMESTAMP	8
#define TCPOLEN_TIMESTAMP	10
#define TCPOLEN_TSTAMP_APPA	12	/* two no-ops in front */

#define TCP_MSS		512	/* default segment size */
#define TCP_MAXWIN	65535	/* largest unscaled window */
#define TCP_MAX_WINSHIFT 14

/* Socket options at level IPPROTO_TCP; values are 4-byte ints. */
#define TCP_NODELAY	1
#define TCP_MAXSEG	2

KERNEL_END

#endif
