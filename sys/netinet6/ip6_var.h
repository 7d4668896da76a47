/*
 * The IPv6 layer's own records: statistics, reassembly queues, the route cache of
 * 28-byte keys, the packet and multicast options output reads, the protocol switch and
 * the entry points of input, output, reassembly, forwarding and the header walkers.
 */
#ifndef _NETINET6_IP6_VAR_H_
#define _NETINET6_IP6_VAR_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"

KERNEL_BEGIN

struct domain;
struct ifnet;
struct in6_membership;
struct in6pcb;
struct mbuf;
struct pfil_head;
struct protosw;
struct socket;

/* Every counter is 64 bits; user programs read the record whole, so order is fixed. */
struct ip6stat {
	uint64_t	total_in;
	uint64_t	too_short;
	uint64_t	too_small;
	uint64_t	fragments;
	uint64_t	frag_dropped;
	uint64_t	frag_timeout;
	uint64_t	frag_overflow;
	uint64_t	forwarded;
	uint64_t	cant_forward;
	uint64_t	redirects_sent;
	uint64_t	delivered;
	uint64_t	local_out;
	uint64_t	out_dropped;
	uint64_t	reassembled;
	uint64_t	fragmented;
	uint64_t	out_fragments;
	uint64_t	cant_fragment;
	uint64_t	bad_options;
	uint64_t	no_route;
	uint64_t	bad_version;
	uint64_t	raw_out;
	uint64_t	bad_scope;
	uint64_t	not_member;
	uint64_t	next_header[256];
	uint64_t	mbuf_one;
	uint64_t	mbuf_two_plus[32];
	uint64_t	ext_one;
	uint64_t	ext_two_plus;
	uint64_t	exthdr_too_long;
	uint64_t	no_gif;
	uint64_t	too_many_headers;
	uint64_t	sources_none;
	uint64_t	sources_same_if[16];
	uint64_t	sources_other_if[16];
	uint64_t	sources_same_scope[16];
	uint64_t	sources_other_scope[16];
	uint64_t	sources_deprecated[16];
	uint64_t	forward_cache_hit;
	uint64_t	forward_cache_miss;
};
static_assert(sizeof(struct ip6stat) == 3200, "ip6stat is 400 counters");
static_assert(__builtin_offsetof(struct ip6stat, next_header) == 23 * 8, "ip6stat order");
static_assert(__builtin_offsetof(struct ip6stat, mbuf_one) == 279 * 8, "ip6stat order");
static_assert(__builtin_offsetof(struct ip6stat, too_many_headers) == 316 * 8, "ip6stat order");
static_assert(__builtin_offsetof(struct ip6stat, forward_cache_miss) == 399 * 8, "ip6stat order");

/* A cached route and the IPv6 destination it was looked up for. */
struct route_cache6 {
	struct rtentry	*rc_rt;
	struct sockaddr_in6 rc_dst;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct route_cache6) == 32, "route_cache6 is 32 bytes");
#endif

/* Looks the cached destination up unless the cache holds a live route already. */
static inline void
rtalloc6(struct route_cache6 *ro)
{
	if (ro->rc_rt != nullptr && ro->rc_rt->rt_ifp != nullptr &&
	    (ro->rc_rt->rt_flags & ROUTE_UP))
		return;
	ro->rc_rt = rtalloc1(reinterpret_cast<struct sockaddr *>(&ro->rc_dst), 1);
}
static inline void
rtcache6_free(struct route_cache6 *ro)
{
	if (ro->rc_rt != nullptr) {
		rtfree(ro->rc_rt);
		ro->rc_rt = nullptr;
	}
}
static inline void
sin6_set(struct sockaddr_in6 *sin6, const struct in6_addr *a)
{
	*sin6 = {};
	sin6->sin6_len = sizeof(*sin6);
	sin6->sin6_family = 24;	/* AF_INET6 */
	sin6->sin6_addr = *a;
}

/* Packet options of a send or of a socket; the pointers lie in ip6po_m. */
struct ip6_pktinfo {
	struct in6_addr	ipi6_addr;
	uint32_t	ipi6_ifindex;
};
struct ip6_options {
	struct mbuf	*ip6po_m;
	int		ip6po_hlim;	/* -1: not given */
	struct ip6_pktinfo *ip6po_pktinfo;
	struct sockaddr	*ip6po_nexthop;
	struct ip6_ext	*ip6po_hbh;
	struct ip6_ext	*ip6po_dest1;	/* before the routing header */
	struct ip6_rthdr *ip6po_rthdr;
	struct route_cache6 ip6po_route;	/* the routing header's first hop */
	struct ip6_ext	*ip6po_dest2;	/* after the routing header */
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct ip6_options) == 64, "ip6_options is 64 bytes");
#endif

struct ip6_moptions {
	struct ifnet	*im6o_ifp;
	uint8_t		im6o_hlim;
	uint8_t		im6o_loop;
	ListHead<in6_membership> im6o_memberships;
};

/* ip6_output flags */
#define IP6_OUT_UNSPEC_SOURCE	0x1
#define IP6_OUT_FORWARDING	0x2
#define IP6_OUT_MINMTU		0x4

/*
 * Reassembly: a queue per (identification, source, destination) and a record per
 * fragment. The queue heads its fragments' circular list through the same two links.
 */
struct ip6asfrag {
	uint32_t	ip6af_head;
	uint16_t	ip6af_plen;
	uint8_t		ip6af_nxt;
	uint8_t		ip6af_hlim;
	struct ip6asfrag *ip6af_down;
	struct ip6asfrag *ip6af_up;
	struct mbuf	*ip6af_m;
	int		ip6af_offset;	/* frag_data_offset: just past the fragment header */
	int		ip6af_frglen;	/* fragmentable bytes carried */
	int		ip6af_off;	/* offset within the fragmentable part */
	uint16_t	ip6af_mff;	/* more fragments follow */
};
struct ip6q {
	uint32_t	ip6q_head;
	uint16_t	ip6q_plen;
	uint8_t		ip6q_nxt;
	uint8_t		ip6q_hlim;
	struct ip6asfrag *ip6q_down;
	struct ip6asfrag *ip6q_up;
	uint32_t	ip6q_ident;
	uint8_t		ip6q_arrive;
	uint8_t		ip6q_ttl;
	struct in6_addr	ip6q_src;
	struct in6_addr	ip6q_dst;
	struct ip6q	*ip6q_next;
	struct ip6q	*ip6q_prev;
	int		ip6q_unfrglen;	/* -1 until the offset-0 fragment came */
	int		ip6q_nfrag;
};
static_assert(__builtin_offsetof(struct ip6q, ip6q_down) ==
    __builtin_offsetof(struct ip6asfrag, ip6af_down), "the queue heads its fragment list");
static_assert(__builtin_offsetof(struct ip6q, ip6q_up) ==
    __builtin_offsetof(struct ip6asfrag, ip6af_up), "the queue heads its fragment list");
#ifndef VORLIX_HOST
static_assert(sizeof(struct ip6q) == 72, "a reassembly queue is 72 bytes");
static_assert(sizeof(struct ip6asfrag) == 36, "a fragment record is 36 bytes");
#endif
#define IP6_FRAGTTL	120	/* slow ticks */

/* Input routines of inet6sw rows: (&packet, &offset, next header) -> next header or 257. */
using ip6_input_fn = int (*)(struct mbuf **, int *, int);
struct protosw;
/* Rows keep the switch's shared input slot; ip6_input calls it back in this type. */
ip6_input_fn ip6_row_input(const struct protosw *pr);

/* Statistics, tunables and shared state of the layer */
extern struct ip6stat ip6stat;
extern int ip6_forwarding, ip6_sendredirects, ip6_defhlim, ip6_defmcasthlim;
extern int ip6_accept_rtadv, ip6_maxfragpackets, ip6_maxfrags, ip6_log_interval;
extern int ip6_hdrnestlimit, ip6_dad_count, ip6_auto_flowlabel, ip6_use_deprecated;
extern int ip6_rr_prune, ip6_v6only, ip6_keepfaith, ip6_gif_hlim;
extern int ip6_anonportmin, ip6_anonportmax, ip6_lowportmin, ip6_lowportmax;
extern long ip6_log_time;
extern struct route_cache6 ip6_forward_rt;
extern struct pfil_head inet6_pfil_hook;
extern const struct protosw inet6sw[];
extern struct domain inet6domain;
extern uint8_t ip6_protox[256];
extern struct socket *ip6_mrouter;	/* the multicast routing daemon, or null */
extern int frag6_nfragpackets, frag6_nfrags;
extern struct ip6q ip6q;	/* the reassembly queues, newest first */

/* The protocol switch and input */
void ip6_init(void);
void ip6_input(struct mbuf *m);
int ip6_process_hopopts(struct mbuf *m, uint8_t *opthead, int hbhlen, uint32_t *rtalertp,
    uint32_t *plenp);
int ip6_unknown_opt(uint8_t *optp, struct mbuf *m, int off);

/* Output */
int ip6_output(struct mbuf *m, struct ip6_options *opt, struct route_cache6 *ro, int flags,
    struct ip6_moptions *im6o, struct socket *so, struct ifnet **ifpp);
void ip6_mloopback(struct ifnet *ifp, struct mbuf *m, const struct sockaddr_in6 *dst);
int ip6_optlen(struct in6pcb *in6p);

/* Reassembly */
void frag6_init(void);
int frag6_input(struct mbuf **mp, int *offp, int proto);
void frag6_slowtimo(void);
void frag6_drain(void);

/* Forwarding; destination options and routing headers */
void ip6_forward(struct mbuf *m, int dst_rewritten);
int dest6_input(struct mbuf **mp, int *offp, int proto);
int route6_input(struct mbuf **mp, int *offp, int proto);

/* Fragment identifications and flow labels: a generator record, constants then state. */
struct ip6_idgen {
	const uint32_t	bits;
	const uint32_t	reseed_interval;	/* seconds */
	const uint32_t	max_count;
	const uint32_t	gen;
	const uint32_t	n;	/* prime */
	const uint32_t	agen;
	const uint32_t	m;	/* LCG modulus */
	const uint32_t	factors[4];	/* of n - 1, ended by 0 */
	uint32_t	counter;
	uint32_t	msb;
	uint32_t	x;
	uint32_t	seed;
	uint32_t	seed2;
	uint32_t	a;
	uint32_t	b;
	uint32_t	g;
	uint32_t	reseed_time;
};
static_assert(sizeof(struct ip6_idgen) == 80, "twenty words");
extern struct ip6_idgen ip6_idgen_32, ip6_idgen_20;
uint32_t ip6id_pmod(uint32_t base, uint32_t exponent, uint32_t modulus);
void ip6id_renew(struct ip6_idgen *p);
uint32_t ip6id_next(struct ip6_idgen *p);
uint32_t ip6_randomid(void);
uint32_t ip6_randomflowlabel(void);

/* The checksum: with nxt non-zero over the pseudo-header of the chain's IPv6 header. */
int in6_cksum(struct mbuf *m, uint8_t nxt, uint32_t off, uint32_t len);

/* Extension-header walkers; ip6_get_prevhdr gives the byte's offset, -1 for none. */
int ip6_nexthdr(struct mbuf *m, int off, int proto, int *nxtp);
int ip6_lasthdr(struct mbuf *m, int off, int proto, int *nxtp);
int ip6_get_prevhdr(struct mbuf *m, int off);
struct mbuf *ip6_pullexthdr(struct mbuf *m, size_t off, int nxt);

/* Later layers of IPv6, used here (stand-ins in netinet6/ip6_fallback.cc until then) */
struct rtentry;
int nd6_output(struct ifnet *ifp, struct ifnet *origifp, struct mbuf *m,
    const struct sockaddr_in6 *dst, struct rtentry *rt);
void nd6_init(void);
void nd6_timer(void *arg);
int nd6_is_addr_neighbor(const struct sockaddr_in6 *addr, struct ifnet *ifp);
/* The link MTU neighbour discovery keeps for an interface. */
u_long nd6_linkmtu(struct ifnet *ifp);
extern int nd6_debug;
void icmp6_error(struct mbuf *m, int type, int code, int param);
void icmp6_redirect_output(struct mbuf *m, struct rtentry *rt);
int ip6_mforward(struct ip6_hdr *ip6, struct ifnet *ifp, struct mbuf *m);
struct icmp6_ctlparam;
/* A packet-too-big report for the route's MTU; validated: a socket's own traffic drew it. */
void icmp6_mtudisc_update(struct icmp6_ctlparam *ip6cp, int validated);
/* Called with the destination whenever a path MTU learnt from ICMPv6 changes. */
void icmp6_mtudisc_callback_register(void (*func)(struct in6_addr *));
int icmp6_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp);
int ip6_mrouter_set(int cmd, struct socket *so, struct mbuf *m);
int ip6_mrouter_get(int cmd, struct socket *so, struct mbuf **mp);
int ip6_mrouter_done(void);
struct in6_multi;
void mld6_start_listening(struct in6_multi *in6m);
void mld6_stop_listening(struct in6_multi *in6m);
void ip6_mrouter_detach(struct ifnet *ifp);
int mrt6_ioctl(u_long cmd, void *data);

KERNEL_END

#endif
