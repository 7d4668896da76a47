/*
 * UDP over IPv6: the statistics, the buffer sizes and the entry points of the UDP row of
 * inet6sw. IPv6 sockets share udbtable with the IPv4 ones.
 */
#ifndef _NETINET6_UDP6_VAR_H_
#define _NETINET6_UDP6_VAR_H_

#include "kern/types.h"
#include "netinet6/in6.h"

KERNEL_BEGIN

struct in6pcb;
struct mbuf;
struct proc;
struct sockaddr;
struct socket;
struct udphdr;

struct udp6stat {
	uint64_t	in_datagrams;
	uint64_t	in_header_drops;
	uint64_t	in_bad_checksum;
	uint64_t	in_no_checksum;		/* checksum 0, which IPv6 does not allow */
	uint64_t	in_bad_length;
	uint64_t	in_no_port;
	uint64_t	in_no_port_mcast;
	uint64_t	in_full_socket;
	uint64_t	in_cache_misses;
	uint64_t	out_datagrams;
};
static_assert(sizeof(struct udp6stat) == 80, "udp6stat is 10 counters");

#define UDP6_SENDSPACE	9216
#define UDP6_RECVSPACE	(40 * (1024 + 28))

/* The sysctl numbers below net.inet6.udp6. */
#define UDP6CTL_SENDSPACE	1
#define UDP6CTL_RECVSPACE	2
#define UDP6CTL_LOOPBACKCKSUM	3

extern struct udp6stat udp6stat;
extern int udp6_sendspace, udp6_recvspace;

void udp6_init(void);
int udp6_input(struct mbuf **mp, int *offp, int proto);
/* 0 good, -1 bad (counted). */
int udp6_verify_checksum(struct mbuf *m, int off, int len);
void udp6_deliver(struct mbuf *m, int off, const struct sockaddr *src, struct socket *so);
int udp6_output(struct in6pcb *in6p, struct mbuf *m, struct mbuf *addr, struct mbuf *control,
    struct proc *p);
int udp6_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *addr,
    struct mbuf *control, struct proc *p);
void *udp6_ctlinput(int cmd, struct sockaddr *sa, void *param);
void udp6_sysctl_setup(void);

KERNEL_END

#endif
