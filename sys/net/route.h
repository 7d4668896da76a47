/*
 * Routes: the record the tables hold, its flags and metrics, and the request argument of
 * the table engine. The tables themselves come with the routing code.
 */
#ifndef _NET_ROUTE_H_
#define _NET_ROUTE_H_

#include "kern/types.h"
#include "kern/socket.h"
#include "net/radix.h"

KERNEL_BEGIN

struct ifaddr;
struct ifnet;
struct proc;
struct rttimer;

/* rt_flags */
#define ROUTE_UP	0x1
#define ROUTE_GATEWAY	0x2
#define ROUTE_HOST	0x4
#define ROUTE_REJECT	0x8
#define ROUTE_DYNAMIC	0x10
#define ROUTE_MODIFIED	0x20
#define ROUTE_DONE	0x40
#define ROUTE_CLONING	0x100
#define ROUTE_XRESOLVE	0x200
#define ROUTE_LLINFO	0x400
#define ROUTE_STATIC	0x800
#define ROUTE_BLACKHOLE	0x1000
#define ROUTE_CLONED	0x2000
#define ROUTE_ANNOUNCE	0x4000

/* Metric lock bits */
#define METRIC_MTU	0x1
#define METRIC_HOPCOUNT	0x2
#define METRIC_EXPIRE	0x4
#define METRIC_RECVPIPE	0x8
#define METRIC_SENDPIPE	0x10
#define METRIC_SSTHRESH	0x20
#define METRIC_RTT	0x40
#define METRIC_RTTVAR	0x80

struct route_metrics {
	uint32_t	rm_locks;
	uint32_t	rm_mtu;
	uint32_t	rm_hopcount;
	uint32_t	rm_expire;	/* time of day, seconds; 0: never */
	uint32_t	rm_recvpipe;
	uint32_t	rm_sendpipe;
	uint32_t	rm_ssthresh;
	uint32_t	rm_rtt;
	uint32_t	rm_rttvar;
	uint32_t	rm_pksent;
};
static_assert(sizeof(struct route_metrics) == 40, "ten metric words");

struct rtentry {
	struct radix_node rt_nodes[2];	/* the leaf, and the interior node made for it */
	struct sockaddr	*rt_gateway;
	u_int		rt_flags;
	int		rt_refcnt;
	u_long		rt_use;
	struct ifnet	*rt_ifp;
	struct ifaddr	*rt_ifa;
	const struct sockaddr *rt_genmask;
	void		*rt_llinfo;
	struct route_metrics rt_metrics;
	struct rtentry	*rt_gwroute;
	struct rttimer	*rt_timers;
	struct rtentry	*rt_parent;
};

static inline struct sockaddr *
rt_key(struct rtentry *rt)
{
	return reinterpret_cast<struct sockaddr *>(
	    const_cast<char *>(rt->rt_nodes[0].rn_u.rn_leaf.rn_key));
}
static inline struct sockaddr *
rt_mask(struct rtentry *rt)
{
	return reinterpret_cast<struct sockaddr *>(
	    const_cast<char *>(rt->rt_nodes[0].rn_u.rn_leaf.rn_mask));
}

/* Address slots of a request. */
#define RTADDR_DST	0
#define RTADDR_GATEWAY	1
#define RTADDR_NETMASK	2
#define RTADDR_GENMASK	3
#define RTADDR_IFP	4
#define RTADDR_IFA	5
#define RTADDR_AUTHOR	6
#define RTADDR_BRD	7
#define RTADDR_MAX	8

struct route_request_info {
	int		rri_addrs;	/* bit i: slot i present */
	struct sockaddr	*rri_info[RTADDR_MAX];
	int		rri_flags;
	struct ifaddr	*rri_ifa;
	struct ifnet	*rri_ifp;
};

/* A cached route and the destination it was looked up for. */
struct route_cache {
	struct rtentry	*rc_rt;
	struct sockaddr	rc_dst;
};

/* Requests of the table engine. */
#define RTM_REQ_ADD	1
#define RTM_REQ_DELETE	2
#define RTM_REQ_RESOLVE	11

/* Routing-socket message types. */
#define RTMSG_ADD	1
#define RTMSG_DELETE	2
#define RTMSG_CHANGE	3
#define RTMSG_GET	4
#define RTMSG_LOSING	5
#define RTMSG_REDIRECT	6
#define RTMSG_MISS	7
#define RTMSG_LOCK	8
#define RTMSG_RESOLVE	11
#define RTMSG_NEWADDR	12
#define RTMSG_DELADDR	13
#define RTMSG_OIFINFO	14
#define RTMSG_IFINFO	15
#define RTMSG_IFANNOUNCE 16

/* One table per address family; a family without one has a null slot. */
#define RT_NTABLES	32
extern struct radix_node_head *rt_tables[RT_NTABLES];

struct rtstat {
	uint64_t	rts_badredirect;	/* bogus redirect calls */
	uint64_t	rts_dynamic;		/* routes created by redirects */
	uint64_t	rts_newgateway;		/* routes modified by redirects */
	uint64_t	rts_unreach;		/* lookups that found no route */
	uint64_t	rts_wildcard;		/* always 0 */
};
extern struct rtstat rtstat;
extern int rttrash;	/* routes out of the table, not yet freed */

/* Route timers: per queue in the order they were added. */
struct rttimer_queue;
struct rttimer {
	struct rttimer	*rtt_next, *rtt_prev;	/* in the queue */
	struct rttimer	*rtt_rnext, *rtt_rprev;	/* on the route */
	struct rttimer_queue *rtt_queue;
	struct rtentry	*rtt_route;
	void		(*rtt_action)(struct rtentry *, struct rttimer *);
	long		rtt_time;		/* monotonic seconds when added */
};
struct rttimer_queue {
	long		rtq_timeout;		/* seconds */
	unsigned long	rtq_count;
	struct rttimer	*rtq_head, *rtq_tail;
	struct rttimer_queue *rtq_next, *rtq_prev;
};

void route_init(void);
void rtable_init(void **tables);
void rtalloc(struct route_cache *ro);
struct rtentry *rtalloc1(const struct sockaddr *dst, int report);
void rtfree(struct rtentry *rt);
void rtredirect(struct sockaddr *dst, struct sockaddr *gateway, struct sockaddr *netmask,
    int flags, struct sockaddr *src, struct rtentry **rtp);
struct ifaddr *ifa_ifwithroute(int flags, const struct sockaddr *dst,
    const struct sockaddr *gateway);
int rt_getifa(struct route_request_info *info);
int rtrequest(int req, struct sockaddr *dst, struct sockaddr *gateway,
    struct sockaddr *netmask, int flags, struct rtentry **ret);
int rtrequest1(int req, struct route_request_info *info, struct rtentry **ret);
void rtflushclone(struct radix_node_head *rnh, struct rtentry *parent);
int rt_delete_notify(struct rtentry *rt);
int rt_setgate(struct rtentry *rt, const struct sockaddr *dst, const struct sockaddr *gate);
void rt_maskedcopy(const struct sockaddr *src, struct sockaddr *dst,
    const struct sockaddr *netmask);
int rtinit(struct ifaddr *ifa, int cmd, int flags);

struct rttimer_queue *rt_timer_queue_create(long timeout);
void rt_timer_queue_change(struct rttimer_queue *q, long timeout);
void rt_timer_queue_remove_all(struct rttimer_queue *q, int run);
void rt_timer_queue_destroy(struct rttimer_queue *q, int run);
unsigned long rt_timer_count(struct rttimer_queue *q);
int rt_timer_add(struct rtentry *rt, void (*action)(struct rtentry *, struct rttimer *),
    struct rttimer_queue *q);
void rt_timer_remove_all(struct rtentry *rt, int run);
void rt_timer_timer(void *arg);

/* Socket addresses take their length rounded up to 4 bytes; a length of 0 takes 4. */
static inline int
rt_roundup(int len)
{
	return len > 0 ? (len + 3) & ~3 : 4;
}

/* Routing-socket messages of route and address events. */
void rt_missmsg(int type, struct route_request_info *info, int flags, int error);
void rt_newaddrmsg(int cmd, struct ifaddr *ifa, int error, struct rtentry *rt);
/* Routing-socket announcements of interface changes. */
void rt_ifmsg(struct ifnet *ifp);
void rt_ifannouncemsg(struct ifnet *ifp, int what);

KERNEL_END

#endif
