/*
 * ICMPv6 inside the kernel: its settings, route-timer queues and path-MTU callbacks, the
 * entry points of input, errors and reflection, node information and redirects, and the
 * sysctl node numbers of net.inet6.icmp6.
 */
#ifndef _NETINET6_ICMP6_VAR_H_
#define _NETINET6_ICMP6_VAR_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "netinet6/in6.h"
#include "netinet6/icmp6.h"
#include "netinet6/ip6_var.h"

KERNEL_BEGIN

struct ifnet;
struct mbuf;
struct rtentry;
struct rttimer;
struct rttimer_queue;
struct socket;
struct icmp6_error_hist;

/* Settings (sysctl net.inet6.icmp6) */
extern int icmp6_rediraccept;		/* 1: redirects are taken */
extern int icmp6_redirtimeout;		/* seconds a redirect route lives */
extern int icmp6errppslim;		/* errors per second, all destinations */
extern int icmp6_nodeinfo;		/* 1 names, 2 addresses, 4 (with 1) who-are-you */
extern int icmp6_mtudisc_hiwat;		/* < 0: no limit on validated reports */
extern int icmp6_mtudisc_lowat;		/* < 0: no limit on the others */
extern int ip6_pmtu_expire;		/* seconds a learned path MTU lives */

#define ICMP6_NODEINFO_FQDNOK		0x1
#define ICMP6_NODEINFO_NODEADDROK	0x2
#define ICMP6_NODEINFO_TMPADDROK	0x4	/* with 0x1: the old who-are-you query */

extern struct rttimer_queue *icmp6_pmtu_timeout_queue;
extern struct rttimer_queue *icmp6_redirect_timeout_queue;

/* Told of every packet-too-big report with the destination (scope embedded). */
struct icmp6_mtudisc_callback {
	ListEntry<icmp6_mtudisc_callback> mc_list;
	void		(*mc_func)(struct in6_addr *);
};
extern ListHead<icmp6_mtudisc_callback> icmp6_mtudisc_callbacks;

/* net.inet6.icmp6 node numbers */
#define ICMPV6CTL_STATS		1
#define ICMPV6CTL_REDIRACCEPT	2
#define ICMPV6CTL_REDIRTIMEOUT	3
#define ICMPV6CTL_ND6_PRUNE	6
#define ICMPV6CTL_ND6_DELAY	8
#define ICMPV6CTL_ND6_UMAXTRIES	9
#define ICMPV6CTL_ND6_MMAXTRIES	10
#define ICMPV6CTL_ND6_USELOOPBACK 11
#define ICMPV6CTL_NODEINFO	13
#define ICMPV6CTL_ERRPPSLIMIT	14
#define ICMPV6CTL_ND6_MAXNUDHINT 15
#define ICMPV6CTL_MTUDISC_HIWAT	16
#define ICMPV6CTL_MTUDISC_LOWAT	17
#define ICMPV6CTL_ND6_DEBUG	18

/* The protocol row */
void icmp6_init(void);
int icmp6_input(struct mbuf **mp, int *offp, int proto);
void icmp6_fasttimo(void);

/* Errors and replies (icmp6_error, icmp6_ctloutput, icmp6_mtudisc_update and
 * icmp6_redirect_output are declared with IPv6's own entry points in ip6_var.h) */
void icmp6_reflect(struct mbuf *m, size_t off);
void icmp6_count_error(struct icmp6_error_hist *hist, int type, int code);
/* Whether one more error now would pass the shared limit (1: suppress it). */
int icmp6_rate_limited(void);
/* Hands the message to the raw ICMPv6 sockets; consumes the chain. */
void icmp6_deliver_raw(struct mbuf *m, int off);

/* Path MTU */
void icmp6_mtudisc_timeout(struct rtentry *rt, struct rttimer *r);
void icmp6_redirect_timeout(struct rtentry *rt, struct rttimer *r);

/* Node information */
struct mbuf *icmp6_ni_reply(struct mbuf *m, int off);
struct mbuf *icmp6_ni_name_to_dns(const char *name, int namelen, int old);
int icmp6_ni_name_match(const uint8_t *a, int alen, const uint8_t *b, int blen);
int icmp6_ni_count_addrs(const struct icmp6_nodeinfo *ni, struct mbuf *m,
    struct ifnet **ifpp, const struct in6_addr *subj);
int icmp6_ni_store_addrs(const struct icmp6_nodeinfo *ni, struct icmp6_nodeinfo *nni,
    struct ifnet *ifp, int resid);

/* Redirects */
void icmp6_redirect_input(struct mbuf *m, int off);
const char *icmp6_redirect_diag(const struct in6_addr *src, const struct in6_addr *dst,
    const struct in6_addr *tgt);

KERNEL_END

#endif
