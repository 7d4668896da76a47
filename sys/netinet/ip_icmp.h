/*
 * ICMP messages and statistics.
 */
#ifndef _NETINET_IP_ICMP_H_
#define _NETINET_IP_ICMP_H_

#include "kern/types.h"
#include "netinet/in.h"
#include "netinet/ip.h"

KERNEL_BEGIN

struct icmp {
	uint8_t		icmp_type;
	uint8_t		icmp_code;
	uint16_t	icmp_cksum;
	union {
		uint8_t		ih_pptr;	/* parameter problem: the byte at fault */
		struct in_addr	ih_gwaddr;	/* redirect */
		struct {
			uint16_t	icd_id;
			uint16_t	icd_seq;
		} ih_idseq;
		uint32_t	ih_void;
		struct {
			uint16_t	ipm_void;
			uint16_t	ipm_nextmtu;
		} ih_pmtu;
	} icmp_hun;
	union {
		struct {
			uint32_t	its_otime;
			uint32_t	its_rtime;
			uint32_t	its_ttime;
		} id_ts;
		struct ip	id_ip;		/* the quoted header; its data follows */
		uint32_t	id_mask;
		uint8_t		id_data[1];
	} icmp_dun;
};
#define icmp_pptr	icmp_hun.ih_pptr
#define icmp_gwaddr	icmp_hun.ih_gwaddr
#define icmp_id		icmp_hun.ih_idseq.icd_id
#define icmp_seq	icmp_hun.ih_idseq.icd_seq
#define icmp_void	icmp_hun.ih_void
#define icmp_nextmtu	icmp_hun.ih_pmtu.ipm_nextmtu
#define icmp_otime	icmp_dun.id_ts.its_otime
#define icmp_rtime	icmp_dun.id_ts.its_rtime
#define icmp_ttime	icmp_dun.id_ts.its_ttime
#define icmp_ip		icmp_dun.id_ip
#define icmp_mask	icmp_dun.id_mask
#define icmp_data	icmp_dun.id_data
static_assert(__builtin_offsetof(struct icmp, icmp_dun) == 8, "icmp layout");
static_assert(sizeof(struct icmp) == 28, "icmp with a quoted header");

#define ICMP_MINLEN	8
#define ICMP_TSLEN	(8 + 3 * 4)
#define ICMP_MASKLEN	12
#define ICMP_ADVLENMIN	(8 + 20 + 8)	/* an error with its quote */
#define ICMP_ADVLEN(p)	(8 + ((p)->icmp_ip.ip_hl << 2) + 8)

/* Types and codes */
#define ICMP_ECHOREPLY		0
#define ICMP_UNREACH		3
#define ICMP_UNREACH_NET	0
#define ICMP_UNREACH_HOST	1
#define ICMP_UNREACH_PROTOCOL	2
#define ICMP_UNREACH_PORT	3
#define ICMP_UNREACH_NEEDFRAG	4
#define ICMP_UNREACH_SRCFAIL	5
#define ICMP_UNREACH_NET_UNKNOWN 6
#define ICMP_UNREACH_HOST_UNKNOWN 7
#define ICMP_UNREACH_ISOLATED	8
#define ICMP_UNREACH_NET_PROHIB	9
#define ICMP_UNREACH_HOST_PROHIB 10
#define ICMP_UNREACH_TOSNET	11
#define ICMP_UNREACH_TOSHOST	12
#define ICMP_UNREACH_ADMIN_PROHIBIT 13
#define ICMP_SOURCEQUENCH	4
#define ICMP_REDIRECT		5
#define ICMP_REDIRECT_NET	0
#define ICMP_REDIRECT_HOST	1
#define ICMP_REDIRECT_TOSNET	2
#define ICMP_REDIRECT_TOSHOST	3
#define ICMP_ECHO		8
#define ICMP_ROUTERADVERT	9
#define ICMP_ROUTERSOLICIT	10
#define ICMP_TIMXCEED		11
#define ICMP_TIMXCEED_INTRANS	0
#define ICMP_TIMXCEED_REASS	1
#define ICMP_PARAMPROB		12
#define ICMP_PARAMPROB_OPTABSENT 1
#define ICMP_TSTAMP		13
#define ICMP_TSTAMPREPLY	14
#define ICMP_IREQ		15
#define ICMP_IREQREPLY		16
#define ICMP_MASKREQ		17
#define ICMP_MASKREPLY		18
#define ICMP_MAXTYPE		18

static inline bool
ICMP_INFOTYPE(unsigned type)
{
	return type == ICMP_ECHOREPLY || type == ICMP_ECHO || type == ICMP_ROUTERADVERT ||
	    type == ICMP_ROUTERSOLICIT || type == ICMP_TSTAMP || type == ICMP_TSTAMPREPLY ||
	    type == ICMP_IREQ || type == ICMP_IREQREPLY || type == ICMP_MASKREQ ||
	    type == ICMP_MASKREPLY;
}

struct icmpstat {
	uint64_t	errors;		/* requested, redirects excepted */
	uint64_t	old_short;
	uint64_t	old_icmp;	/* not sent: the packet was an ICMP error */
	uint64_t	out_by_type[ICMP_MAXTYPE + 1];
	uint64_t	bad_code;
	uint64_t	too_short;
	uint64_t	bad_checksum;
	uint64_t	bad_length;
	uint64_t	reflected;
	uint64_t	in_by_type[ICMP_MAXTYPE + 1];
	uint64_t	pmtu_changes;
};
static_assert(sizeof(struct icmpstat) == 376, "icmpstat is 47 counters");
static_assert(__builtin_offsetof(struct icmpstat, bad_code) == 22 * 8, "icmpstat order");
static_assert(__builtin_offsetof(struct icmpstat, in_by_type) == 27 * 8, "icmpstat order");

extern struct icmpstat icmpstat;
extern int icmpmaskrepl, icmpreturndatabytes, icmperrppslim;
/* Received redirects: applied at all, and how long the routes they make live (0: ever). */
struct rttimer_queue;
extern int icmp_redirect_accept, icmp_redirect_timeout_secs;
extern struct rttimer_queue *icmp_redirect_timer_queue;

/* Numbers of the net.inet.icmp nodes (2 unused). */
#define ICMPCTL_MASKREPL	1
#define ICMPCTL_RETURNDATABYTES	3
#define ICMPCTL_ERRPPSLIMIT	4
#define ICMPCTL_REDIRACCEPT	5
#define ICMPCTL_REDIRTIMEOUT	6

struct ifnet;
struct mbuf;
/* An error about packet n (consumed); dest: a redirect's gateway; destifp: the MTU to report. */
void icmp_error(struct mbuf *n, int type, int code, uint32_t dest, struct ifnet *destifp);
/* Sends the ICMP message m (IP header in front) back to its source; consumes m. */
void icmp_reflect(struct mbuf *m);
/* Milliseconds since midnight UT, network order. */
uint32_t iptime(void);
/* The protocol switch row's input, called as (m, header length, protocol), and init. */
void icmp_input(struct mbuf *m, ...);
void icmp_init(void);

/* Input, sending, path-MTU discovery and the route timers of redirects and MTUs. */
struct rtentry;
struct rttimer;
struct rttimer_queue;
#define ICMP_NPLATEAUS	14
extern const int icmp_mtu_plateaus[ICMP_NPLATEAUS];
extern int icmp_redirect_accept, icmp_redirect_timeout_secs;
extern struct rttimer_queue *icmp_redirect_timer_queue;
extern struct rttimer_queue *ip_mtudisc_timeout_q;	/* made by ip_init */
void icmp_init(void);
/* icmp_input(m, hlen, proto): consumes m. */
void icmp_input(struct mbuf *m, ...);
void icmp_send(struct mbuf *m, struct mbuf *opts);
/* Reads the quoted destination input left for the protocol that calls it. */
void icmp_mtudisc(struct icmp *icp, struct in_addr faddr);
void icmp_mtudisc_callback_register(void (*func)(struct in_addr));
int ip_next_mtu(int mtu, int dir);
void icmp_mtudisc_timeout(struct rtentry *rt, struct rttimer *timer);
void icmp_redirect_timeout(struct rtentry *rt, struct rttimer *timer);

KERNEL_END

#endif
