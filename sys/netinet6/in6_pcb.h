/*
 * IPv6 protocol control blocks: the block kept beside the IPv4 ones in a protocol's
 * pcb_table, its option bits, and the routines that bind, connect, look up and notify
 * them, choose their sources, ports and hop limits and convert scoped addresses.
 */
#ifndef _NETINET6_IN6_PCB_H_
#define _NETINET6_IN6_PCB_H_

#include "kern/types.h"
#include "kern/malloc.h"
#include "kern/socket.h"
#include "netinet/in_pcb.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"

KERNEL_BEGIN

struct icmp6_filter;
struct ifnet;
struct mbuf;
struct proc;
struct socket;

struct in6pcb {
	struct pcb_header in6p_head;
	struct route_cache6 in6p_route;
	uint16_t	in6p_fport;	/* network order */
	uint16_t	in6p_lport;	/* network order */
	uint32_t	in6p_flowinfo;	/* network order; flow label: low 20 bits of the host value */
	int		in6p_flags;
	int		in6p_hoplimit;	/* -1: the default */
	struct ip6_hdr	in6p_header;	/* template; raw sockets keep their protocol in ip6_nxt */
	struct mbuf	*in6p_inputopts;
	struct ip6_options *in6p_outopts;
	struct ip6_moptions *in6p_mcastopts;
	struct icmp6_filter *in6p_icmp6filter;
	int		in6p_cksum_offset;	/* -1: none */
};
/* The addresses are the template's (link-local ones in embedded-scope form). */
#define in6p_laddr	in6p_header.ip6_src
#define in6p_faddr	in6p_header.ip6_dst

#ifndef VORLIX_HOST
static_assert(__builtin_offsetof(struct in6pcb, in6p_route) == 48, "in6pcb layout");
static_assert(__builtin_offsetof(struct in6pcb, in6p_fport) == 80, "in6pcb layout");
static_assert(__builtin_offsetof(struct in6pcb, in6p_header) == 96, "in6pcb layout");
static_assert(__builtin_offsetof(struct in6pcb, in6p_inputopts) == 136, "in6pcb layout");
static_assert(sizeof(struct in6pcb) == 156, "in6pcb is 156 bytes");
#endif

/* in6p_flags */
#define IN6P_RECV_OPTIONS	0x1000
#define IN6P_RECV_RETOPTIONS	0x2000
#define IN6P_RECV_DSTADDR	0x4000
#define IN6P_V6ONLY		0x8000
#define IN6P_PKTINFO		0x10000
#define IN6P_HOPLIMIT		0x20000
#define IN6P_HOPOPTS		0x40000
#define IN6P_DSTOPTS		0x80000
#define IN6P_RTHDR		0x100000
#define IN6P_PORTS_HIGH		0x1000000
#define IN6P_PORTS_LOW		0x2000000
#define IN6P_PORT_CHOSEN	0x4000000
#define IN6P_ACCEPT_TRANSLATED	0x8000000
#define IN6P_USE_MIN_MTU	0x20000000
/* Socket options at level IPPROTO_IPV6 (41) and the control-message types. */
#define IPV6_UNICAST_HOPS	4
#define IPV6_RECV_OPTIONS	5
#define IPV6_RECV_RETOPTIONS	6
#define IPV6_RECV_DSTADDR	7
#define IPV6_MULTICAST_IF	9
#define IPV6_MULTICAST_HOPS	10
#define IPV6_MULTICAST_LOOP	11
#define IPV6_JOIN_GROUP		12
#define IPV6_LEAVE_GROUP	13
#define IPV6_ANON_PORT_RANGE	14
#define IPV6_PKTINFO		19
#define IPV6_HOPLIMIT		20
#define IPV6_NEXTHOP		21
#define IPV6_HOPOPTS		22
#define IPV6_DSTOPTS		23
#define IPV6_RTHDR		24
#define IPV6_PKTOPTIONS		25
#define IPV6_CHECKSUM		26
#define IPV6_V6ONLY		27
#define IPV6_SECURITY_POLICY	28
#define IPV6_ACCEPT_TRANSLATED	29
#define IPV6_USE_MIN_MTU	42
/* The options of raw sockets that belong to the multicast routing daemon. */
static inline bool
ip6_is_mrt_option(int optname)
{
	return (optname >= 101 && optname <= 105) || optname == 107 || optname == 108;
}

/* The join and leave request: a group and an interface index. */
struct ipv6_mreq {
	struct in6_addr	ipv6mr_multiaddr;
	uint32_t	ipv6mr_interface;
};
static_assert(sizeof(struct ipv6_mreq) == 20, "ipv6_mreq is 20 bytes");
static_assert(sizeof(struct ip6_pktinfo) == 20, "ip6_pktinfo is 20 bytes");

/* The bits that ask for control data on received packets. */
#define IN6P_CONTROLOPTS	0x203f0000

static inline struct in6pcb *
sotoin6pcb(struct socket *so)
{
	return static_cast<struct in6pcb *>(so->so_ctlblock);
}

MALLOC_DECLARE(M_IP6OPT);	/* "ip6_options"; multicast records are M_IPMOPTS */
extern struct pool in6pcb_pool;	/* "in6pcbpl" */
/* Error numbers of the control commands, PRC_NCMDS entries. */
extern const int inet6ctlerrmap[];

/* Control blocks */
void in6_pcbinit(struct pcb_table *table, int bindhashsize, int connecthashsize);
int in6_pcballoc(struct socket *so, struct pcb_table *table);
void in6_pcbstate(struct in6pcb *in6p, int state);
/* Gives the block its local port and moves it to that port's bucket. */
void in6_pcbsetlport(struct in6pcb *in6p, uint16_t lport);
int in6_pcbbind(struct in6pcb *in6p, struct mbuf *nam, struct proc *p);
int in6_pcbconnect(struct in6pcb *in6p, struct mbuf *nam, struct proc *p);
void in6_pcbdisconnect(struct in6pcb *in6p);
void in6_pcbdetach(struct in6pcb *in6p);
void in6_setsockaddr(struct in6pcb *in6p, struct mbuf *nam);
void in6_setpeeraddr(struct in6pcb *in6p, struct mbuf *nam);
int in6_pcbnotify(struct pcb_table *table, const struct sockaddr *dst, u_int fport,
    const struct sockaddr *src, u_int lport, int cmd, void *cmdarg,
    void (*notify)(struct in6pcb *, int));
void in6_pcbpurgeif0(struct pcb_table *table, struct ifnet *ifp);
void in6_pcbpurgeif(struct pcb_table *table, struct ifnet *ifp);
void in6_losing(struct in6pcb *in6p);
void in6_rtchange(struct in6pcb *in6p, int error);
struct rtentry *in6_pcbrtentry(struct in6pcb *in6p);
struct in6pcb *in6_pcblookup_port(struct pcb_table *table, const struct in6_addr *laddr,
    u_int lport, int lookup_wildcard);
struct in6pcb *in6_pcblookup_connect(struct pcb_table *table, const struct in6_addr *faddr,
    u_int fport, const struct in6_addr *laddr, u_int lport);
struct in6pcb *in6_pcblookup_bind(struct pcb_table *table, const struct in6_addr *laddr,
    u_int lport, int faith);

/* Sources, hop limits, anonymous ports and scopes */
struct in6_addr *in6_selectsrc(struct sockaddr_in6 *dstsock, struct ip6_options *opts,
    struct ip6_moptions *mopts, struct route_cache6 *ro, struct in6_addr *laddr,
    int *errorp);
int in6_selecthlim(struct in6pcb *in6p, struct ifnet *ifp);
int in6_pcbsetport(struct in6_addr *laddr, struct in6pcb *in6p, struct proc *p);
int in6_embedscope(struct in6_addr *in6, const struct sockaddr_in6 *sin6,
    struct in6pcb *in6p, struct ifnet **ifpp);
int in6_recoverscope(struct sockaddr_in6 *sin6, const struct in6_addr *in6,
    struct ifnet *ifp);
/* The interface of a table index; null for 0, an index beyond the table or a hole. */
struct ifnet *in6_index2ifp(uint32_t index);

/* Options (ip6_pktopts.cc) */
int ip6_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp);
int ip6_raw_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp);
int ip6_setpktoptions(struct mbuf *control, struct ip6_options *opt, int priv);
int ip6_pcb_options(struct ip6_options **pktopt, struct mbuf *m, struct socket *so);
int ip6_set_moptions(int optname, struct ip6_moptions **im6op, struct mbuf *m);
int ip6_get_moptions(int optname, struct ip6_moptions *im6o, struct mbuf **mp);
void ip6_freemoptions(struct ip6_moptions *im6o);
/* Frees a per-send or sticky record: its mbuf, its routing header's route, the record. */
void ip6_freepcbopts(struct ip6_options *opt);
void ip6_savecontrol(struct in6pcb *in6p, struct mbuf **mp, struct ip6_hdr *ip6,
    struct mbuf *m);

KERNEL_END

#endif
