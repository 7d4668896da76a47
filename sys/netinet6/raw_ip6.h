/*
 * Raw IPv6 sockets: their table, statistics and buffer sizes.
 */
#ifndef _NETINET6_RAW_IP6_H_
#define _NETINET6_RAW_IP6_H_

#include "kern/types.h"

KERNEL_BEGIN

struct mbuf;
struct pcb_table;
struct proc;
struct sockaddr;
struct socket;

struct rip6stat {
	uint64_t	received;
	uint64_t	cksum_checked;
	uint64_t	bad_cksum;
	uint64_t	no_socket;
	uint64_t	no_socket_mcast;
	uint64_t	full_socket;
	uint64_t	sent;		/* raw output other than ICMPv6 */
};
static_assert(sizeof(struct rip6stat) == 56, "rip6stat is 7 counters");

#define RIP6_SENDSPACE	8192
#define RIP6_RECVSPACE	8192

extern struct pcb_table raw6cbtable;
extern struct rip6stat rip6stat;
extern u_long rip6_sendspace, rip6_recvspace;

void rip6_init(void);
int rip6_input(struct mbuf **mp, int *offp, int proto);
/* rip6_output(m, socket, destination socket address, control): consumes m and control. */
int rip6_output(struct mbuf *m, ...);
void *rip6_ctlinput(int cmd, struct sockaddr *sa, void *param);
int rip6_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp);
int rip6_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct proc *p);
void rip6_sysctl_setup(void);

KERNEL_END

#endif
