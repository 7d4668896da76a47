/*
 * The IPv4 layer's records and entry points: reassembly queues and their entries, the
 * statistics, the output flags, the multicast options and the layer's tunables.
 */
#ifndef _NETINET_IP_VAR_H_
#define _NETINET_IP_VAR_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "netinet/in.h"
#include "netinet/ip.h"

KERNEL_BEGIN

struct ifnet;
struct in_multi;
struct in_ifaddr;
struct inpcb;
struct mbuf;
struct route_cache;
struct proc;
struct socket;
struct sockaddr;
struct tcpiphdr;

/*
 * One fragment of a datagram under reassembly, or one block of TCP's segment
 * reassembly; each user reads its own fields.
 */
struct ipqent {
	TailQEntry<ipqent> ipqe_link;	/* in ipq_fragq, or TCP's segq */
	union {
		struct ip	*ipqe_ip;	/* the fragment's header */
		struct tcpiphdr	*ipqe_tcp;
	};
	struct mbuf	*ipqe_m;	/* the data, header stripped */
	uint8_t		ipqe_mff;	/* more-fragments was set */
	/* TCP's segment reassembly */
	struct mbuf	*ipqe_m_last;
	TailQEntry<ipqent> ipqe_time_link;
	uint32_t	ipqe_seq;
	uint32_t	ipqe_len;
	uint32_t	ipqe_flags;
};

/* A datagram under reassembly. */
struct ipq {
	ListEntry<struct ipq>	ipq_hash;	/* in one of the 64 buckets */
	uint8_t		ipq_ttl;	/* slow ticks left */
	uint8_t		ipq_p;
	uint16_t	ipq_id;		/* as transmitted */
	TailQHead<ipqent> ipq_fragq;	/* by ascending offset */
	struct in_addr	ipq_src, ipq_dst;
	uint16_t	ipq_nfrags;
};

#define IPREASS_NHASH	64
#define IPREASS_HMASK	(IPREASS_NHASH - 1)
/* The bucket of a datagram from its source address and identification as sent. */
static inline unsigned
ipreass_hash(const struct ip *ip)
{
	const uint8_t *s = reinterpret_cast<const uint8_t *>(&ip->ip_src);
	const uint8_t *i = reinterpret_cast<const uint8_t *>(&ip->ip_id);
	return (((s[0] & 0x0fu) | ((s[1] & 0x0fu) << 4)) ^ i[0]) & IPREASS_HMASK;
}

/* Multicast options of a socket. */
struct ip_moptions {
	struct ifnet	*imo_ifp;	/* outgoing interface, or null */
	struct in_addr	imo_index_addr;	/* the IP_MULTICAST_IF value that named an index */
	uint8_t		imo_ttl;
	uint8_t		imo_loop;
	uint16_t	imo_count;
	struct in_multi	*imo_groups[IP_MAX_MEMBERSHIPS];
};
#define IP_DEFAULT_MULTICAST_TTL	1
#define IP_DEFAULT_MULTICAST_LOOP	1

struct ipstat {
	uint64_t	received;
	uint64_t	bad_checksum;
	uint64_t	too_short;
	uint64_t	too_small;
	uint64_t	bad_header_length;
	uint64_t	bad_length;
	uint64_t	fragments_received;
	uint64_t	fragments_dropped;
	uint64_t	fragments_timed_out;
	uint64_t	forwarded;
	uint64_t	fast_forwarded;
	uint64_t	cannot_forward;
	uint64_t	redirects_sent;
	uint64_t	unknown_protocol;
	uint64_t	delivered;
	uint64_t	sent_local;
	uint64_t	output_dropped;
	uint64_t	reassembled;
	uint64_t	fragmented;
	uint64_t	fragments_sent;
	uint64_t	cannot_fragment;
	uint64_t	bad_options;
	uint64_t	no_route;
	uint64_t	bad_version;
	uint64_t	raw_sent;
	uint64_t	bad_fragments;
	uint64_t	fragment_memory_drops;
	uint64_t	too_long;
	uint64_t	no_tunnel;
	uint64_t	bad_address;
};
static_assert(sizeof(struct ipstat) == 240, "ipstat is 30 counters");
static_assert(__builtin_offsetof(struct ipstat, delivered) == 14 * 8, "ipstat order");
static_assert(__builtin_offsetof(struct ipstat, bad_address) == 29 * 8, "ipstat order");

#ifndef VORLIX_HOST
static_assert(sizeof(struct ipq) == 32, "ipq layout");
static_assert(__builtin_offsetof(struct ipq, ipq_fragq) == 12, "ipq layout");
static_assert(__builtin_offsetof(struct ipq, ipq_nfrags) == 28, "ipq layout");
static_assert(sizeof(struct ipqent) == 44, "ipqent layout");
static_assert(__builtin_offsetof(struct ipqent, ipqe_mff) == 16, "ipqent layout");
static_assert(sizeof(struct ip_moptions) == 92, "ip_moptions layout");
static_assert(__builtin_offsetof(struct ip_moptions, imo_groups) == 12, "ip_moptions layout");
#endif

/* Flags of ip_output */
#define IPOUT_FORWARDING	0x1
#define IPOUT_RAWOUTPUT		0x2
#define IPOUT_RETURNMTU		0x4
#define IPOUT_ROUTETOIF		0x10	/* SO_DONTROUTE */
#define IPOUT_ALLOWBROADCAST	0x20	/* SO_BROADCAST */
#define IPOUT_MTUDISC		0x400

/* The layer's state and tunables. */
extern struct ipstat ipstat;
extern uint16_t ip_id;
extern int ipforwarding, ipsendredirects, ip_defttl, ip_forwsrcrt, ip_directedbcast;
extern int ip_allowsrcrt, subnetsarelocal, ip_mtudisc, ip_mtudisc_timeout;
extern int hostzeroisbroadcast, anonportmin, anonportmax, lowportmin, lowportmax;
extern int ip_checkinterface, ip_do_randomid, ip_do_loopback_cksum, ipqmaxlen;
extern int ip_maxfragpackets, ip_maxfrags, ipprintfs;
extern int ip_nfrags, ip_fragpackets_held;
extern int ipq_locked;
extern ListHead<struct ipq> ipq[IPREASS_NHASH];
extern int ip_frag_ttl_histogram[IPFRAGTTL + 1];
extern int ip_frag_drain_cursor, ip_seen_nmbclusters;
extern struct pool ipqent_pool;		/* "ipqepl" */

/* Identifications */
uint16_t ip_randomid(void);
void ip_id_reseed(void);
uint16_t ip_id_powmod(uint16_t base, uint16_t exponent, uint16_t modulus);

/* Reassembly */
void ipq_lock_at(const char *file, int line);
void ipq_unlock(void);
void ipq_lock_check_at(const char *file, int line);
#define ipq_lock()		ipq_lock_at(__FILE__, __LINE__)
#define ipq_lock_check()	ipq_lock_check_at(__FILE__, __LINE__)
void ip_reass_init(void);
struct mbuf *ip_reass(struct ipqent *ipqe, struct ipq *fp, ListHead<struct ipq> *ipqhead);
/* Input's fragment step: the header whole in the first mbuf, the packet trimmed to ip_len. */
struct mbuf *ip_reass_packet(struct mbuf *m, struct ip *ip);
void ip_freef(struct ipq *fp);
int ipq_age(int ticks);
void ipq_drain_half(void);
void ip_maxfrags_refresh(void);
void ip_slowtimo(void);
void ip_drain(void);

/* Output */
struct pfil_head;
extern struct pfil_head inet_pfil_hook;
/* The packet is always consumed; mtu_p receives the MTU of a refusal under IPOUT_RETURNMTU. */
int ip_output(struct mbuf *m, struct mbuf *opt, struct route_cache *ro, int flags,
    struct ip_moptions *imo, struct socket *so, u_long *mtu_p = nullptr);
void ip_mcast_loopback(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst);
extern int udp_do_loopback_cksum, tcp_do_loopback_cksum;
int ip_fragment(struct mbuf *m, struct ifnet *ifp, u_long mtu);
int ip_optcopy(const struct ip *ip, struct ip *jp);
struct mbuf *ip_options_insert(struct mbuf *m, struct mbuf *opt, int *phlen);
int ip_optlen(struct inpcb *inp);
void in_delayed_cksum(struct mbuf *m);
void ip_freemoptions(struct ip_moptions *imo);
MALLOC_DECLARE(M_IPMOPTS);	/* "ip_moptions" */

/* Received options and source routes */
extern struct route_cache ipforward_rt;	/* shared with forwarding */
extern int ip_nhops;			/* addresses in the saved route, 0: none */
int ip_dooptions(struct mbuf *m);
struct in_ifaddr *ip_rtaddr(struct in_addr dst);
void save_rte(const uint8_t *option, struct in_addr src);
struct mbuf *ip_srcroute(void);
void ip_stripoptions(struct mbuf *m, struct mbuf *unused);

/* Forwarding */
void ip_forward(struct mbuf *m, int srcrt);

/* The protocol switch, input and the layer's sysctl nodes */
struct domain;
struct protosw;
struct rttimer_queue;
struct sysctlnode;
struct lwp;
extern const struct protosw inetsw[];
extern struct domain inetdomain;
extern uint8_t ip_protox[IPPROTO_MAX];	/* protocol number -> inetsw row */
extern const int inetctlerrmap[];	/* control request -> error for sockets */
extern struct rttimer_queue *ip_mtudisc_timeout_q;
extern int ip_gif_ttl;
void ip_init(void);
void ip_input(struct mbuf *m);
/* Level-0 socket options; the control messages of a received datagram (into *mp). */
int ip_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp);
void ip_savecontrol(struct inpcb *inp, struct mbuf **mp, struct ip *ip, struct mbuf *m);
/* Shared with the IPv6 port nodes, told apart by the parent's number. */
int sysctl_net_inet_ip_ports(const int *name, u_int namelen, void *oldp, size_t *oldlenp,
    const void *newp, size_t newlen, const int *oname, struct lwp *l,
    const struct sysctlnode *rnode);

/* Raw sockets */
struct pcb_table;
struct proc;
struct sockaddr;
extern struct pcb_table rawcbtable;
extern u_long rip_sendspace, rip_recvspace;
void rip_init(void);
/* rip_input(m, off, proto): consumes m. */
void rip_input(struct mbuf *m, ...);
/* rip_output(m, inp): consumes m. */
int rip_output(struct mbuf *m, ...);
void *rip_ctlinput(int cmd, struct sockaddr *sa, void *v);
int rip_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp);
int rip_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct proc *p);
int rip_pcbnotify(struct pcb_table *table, struct in_addr faddr, struct in_addr laddr,
    int proto, int error, void (*notify)(struct inpcb *, int));
void rip_sysctl_setup(void);

/* The multicast record and the options mbuf behind the level-0 options (ip_sockopt.cc) */
int ip_pcbopts(struct mbuf **pcbopt, struct mbuf *m);
int ip_setmoptions(int optname, struct ip_moptions **imop, struct mbuf *m);
/* *mp: an mbuf to fill, or null to have one made (the allocation may sleep). */
int ip_getmoptions(int optname, struct ip_moptions *imo, struct mbuf **mp);
struct ifnet *ip_mcast_ifp_lookup(struct in_addr a, u_int *indexp);
int ip_moptval_get(struct mbuf *m, uint8_t *out, u_int max);
/* esp4_input(m, off, proto): consumes m. */
void esp4_input(struct mbuf *m, ...);

KERNEL_END

#endif
