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

/* One table per address family; a family without one has a null slot. */
#define RT_NTABLES	32
extern struct radix_node_head *rt_tables[RT_NTABLES];

struct rtentry *rtalloc1(const struct sockaddr *dst, int report);
void rtfree(struct rtentry *rt);
int rtrequest(int req, struct sockaddr *dst, struct sockaddr *gateway,
    struct sockaddr *netmask, int flags, struct rtentry **ret);
int rtinit(struct ifaddr *ifa, int cmd, int flags);

/* Routing-socket announcements of interface changes. */
void rt_ifmsg(struct ifnet *ifp);
void rt_ifannouncemsg(struct ifnet *ifp, int what);

KERNEL_END

#endif
