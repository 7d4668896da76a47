// The routing tables: one radix tree per family, the add/delete/clone engine behind every
// route change, redirects, interface routes, and route timer queues. Everything that
// touches a tree runs at splsoftnet (the tree's scratch state depends on it).
#include "kern/systm.h"
#include "kern/callout.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/radix.h"
#include "net/route.h"

// Keeps one radix tree per address family in rt_tables and takes adds, deletes and clones through
// rtrequest1. Lookups enter by rtalloc1 and may have rtrequest1 clone the route they match;
// redirects and interface routes fill a request and call the same engine. rt_refcnt counts a
// route's holders but not the tree, so a route that was in the tree is freed by rtfree once it is
// out and unheld. Route timers sit on two lists, their queue's and their route's, and a callout
// runs the due ones about once a second.
KERNEL_BEGIN

struct radix_node_head *rt_tables[RT_NTABLES];
struct rtstat rtstat;
// Raised when rtrequest1 takes a route out of its tree, lowered when rtfree disposes of it.
int rttrash;

POOL_INIT(rtentry_pool, sizeof(struct rtentry), 0, 0, 0, "rtentpl", nullptr);
POOL_INIT(rttimer_pool, sizeof(struct rttimer), 0, 0, 0, "rttmrpl", nullptr);

namespace {

struct rttimer_queue *rttimer_queue_head;
struct callout rt_timer_callout;
int rt_init_done;

struct radix_node_head *
table_of(const struct sockaddr *sa)
{
	// A null address, a family of 32 or more and a family without a table all give null, which
	// callers treat as no route.
	return sa != nullptr && sa->sa_family < RT_NTABLES ? rt_tables[sa->sa_family] : nullptr;
}

/* Drops a held reference: the last one goes through rtfree. */
void
rt_release(struct rtentry *rt)
{
	// rtfree lowers the count itself, so it must not be lowered here as well.
	if (rt->rt_refcnt <= 1)
		rtfree(rt);
	else
		rt->rt_refcnt--;
}

bool
sa_equal(const struct sockaddr *a, const struct sockaddr *b)
{
	return a->sa_len == b->sa_len && memcmp(a, b, a->sa_len) == 0;
}

struct sockaddr *
first_addr(struct ifnet *ifp)
{
	struct ifaddr *ifa = tailq_first(&ifp->if_addr_list);
	return ifa != nullptr ? ifa->ifa_addr : nullptr;
}

void
info_set(struct route_request_info *info, int slot, const struct sockaddr *sa)
{
	// A null address stores null and leaves the presence bit as it was, so the request must be
	// zeroed beforehand. Slot 2, the netmask, sets bit value 4.
	info->rri_info[slot] = const_cast<struct sockaddr *>(sa);
	if (sa != nullptr)
		info->rri_addrs |= 1 << slot;
}

/* The clone and route-add messages carry the interface's link and route addresses. */
void
info_of_route(struct route_request_info *info, struct rtentry *rt)
{
	memset(info, 0, sizeof(*info));
	info_set(info, RTADDR_DST, rt_key(rt));
	info_set(info, RTADDR_GATEWAY, rt->rt_gateway);
	info_set(info, RTADDR_NETMASK, rt_mask(rt));
	if (rt->rt_ifp != nullptr) {
		info_set(info, RTADDR_IFP, first_addr(rt->rt_ifp));
		info_set(info, RTADDR_IFA, rt->rt_ifa->ifa_addr);
	}
}

int
rtflushclone_visit(struct radix_node *rn, void *arg)
{
	// The cast holds because rt_nodes is the first member of rtentry: a leaf's address is its
	// route's address.
	auto *rt = reinterpret_cast<struct rtentry *>(rn);
	// Only clones of this very parent go. A clone has lost ROUTE_CLONING, so deleting it does not
	// start another flush.
	if ((rt->rt_flags & ROUTE_CLONED) && rt->rt_parent == arg)
		(void)rt_delete_notify(rt);
	// Zero keeps the tree walk going.
	return 0;
}

// Takes the timer off its queue but leaves its own pointers and the queue's count alone: callers
// still read rtt_queue afterwards and lower the count themselves.
void
rt_timer_unlink_queue(struct rttimer *r)
{
	struct rttimer_queue *q = r->rtt_queue;
	if (r->rtt_prev != nullptr)
		r->rtt_prev->rtt_next = r->rtt_next;
	else
		q->rtq_head = r->rtt_next;
	if (r->rtt_next != nullptr)
		r->rtt_next->rtt_prev = r->rtt_prev;
	else
		q->rtq_tail = r->rtt_prev;
}

void
rt_timer_unlink_route(struct rttimer *r)
{
	// Without a predecessor the timer is the route's first, so the route's own head pointer moves
	// on.
	if (r->rtt_rprev != nullptr)
		r->rtt_rprev->rtt_rnext = r->rtt_rnext;
	else
		r->rtt_route->rt_timers = r->rtt_rnext;
	if (r->rtt_rnext != nullptr)
		r->rtt_rnext->rtt_rprev = r->rtt_rprev;
}

/* A timer without action deletes its route. */
void
rt_timer_run(struct rttimer *r)
{
	if (r->rtt_action != nullptr)
		(*r->rtt_action)(r->rtt_route, r);
	else
		(void)rtrequest(RTM_REQ_DELETE, rt_key(r->rtt_route), nullptr, nullptr, 0, nullptr);
}

void
rt_timer_count_down(struct rttimer_queue *q, const char *who)
{
	// The count is unsigned: lowering it from 0 would wrap to a huge number.
	if (q->rtq_count > 0)
		q->rtq_count--;
	else
		printf("%s: rtq_count reached 0\n", who);
}

// Runs once, when the first queue is created; from then on the callout re-arms itself.
void
rt_timer_init(void)
{
	KASSERT(rt_init_done == 0);
	rttimer_queue_head = nullptr;
	callout_init(&rt_timer_callout);
	callout_reset(&rt_timer_callout, hz, rt_timer_timer, nullptr);
	rt_init_done = 1;
}

long
mono_seconds(void)
{
	// Monotonic time, so setting the clock neither fires timers early nor holds them back.
	return (long)read_mono_time().tv_sec;
}

struct rtentry *route_lookup(const struct sockaddr *dst, int report, bool for_gateway);

} // namespace

void
rtable_init(void **tables)
{
	// Each family with an attach hook gets the address of its own slot to fill. Families outside 0
	// to 31 are skipped, as they would index past the table.
	for (struct domain *dom = domains.dh_first; dom != nullptr; dom = dom->dom_next)
		if (dom->dom_rtattach != nullptr && dom->dom_family >= 0 &&
		    dom->dom_family < RT_NTABLES)
			(void)(*dom->dom_rtattach)(&tables[dom->dom_family], dom->dom_rtoffset);
}

void
route_init(void)
{
	rn_init();
	rtable_init(reinterpret_cast<void **>(rt_tables));
}

void
rtalloc(struct route_cache *ro)
{
	// A cached route is kept only while it has an interface and is still up; a deleted one has
	// lost ROUTE_UP and is looked up again.
	if (ro->rc_rt != nullptr && ro->rc_rt->rt_ifp != nullptr &&
	    (ro->rc_rt->rt_flags & ROUTE_UP))
		return;
	ro->rc_rt = rtalloc1(&ro->rc_dst, 1);
}

// Returns the best match with a reference the caller must drop, or null. A nonzero report lets a
// cloning route be cloned and a miss be announced; with 0 the lookup makes no route.
struct rtentry *
rtalloc1(const struct sockaddr *dst, int report)
{
	return route_lookup(dst, report, false);
}

namespace {

/*
 * A gateway's route clones only through a route that is not a gateway route itself: such
 * a clone is another gateway route whose gateway needs a route in turn, so a route through
 * itself, or two through each other, would clone without end. Output refuses a gateway
 * route reached through another gateway route anyway.
 */
struct rtentry *
route_lookup(const struct sockaddr *dst, int report, bool for_gateway)
{
	SplGuard g(splsoftnet());
	struct radix_node_head *rnh = table_of(dst);
	struct radix_node *rn;
	struct route_request_info info;
	int msgtype = RTMSG_MISS, error = 0;

	// The tree's end leaves carry RNODE_ROOT and are no routes, so matching one counts as a miss.
	if (rnh != nullptr && (rn = rnh->rnh_matchaddr(dst, rnh)) != nullptr &&
	    (rn->rn_flags & RNODE_ROOT) == 0) {
		auto *rt = reinterpret_cast<struct rtentry *>(rn);
		if (!report || (rt->rt_flags & ROUTE_CLONING) == 0 ||
		    (for_gateway && (rt->rt_flags & ROUTE_GATEWAY))) {
			rt->rt_refcnt++;
			return rt;
		}
		// newrt goes in as the route to clone and comes back as the clone, already carrying the
		// caller's reference.
		struct rtentry *newrt = rt;
		error = rtrequest(RTM_REQ_RESOLVE, const_cast<struct sockaddr *>(dst), nullptr,
		    nullptr, 0, &newrt);
		// When cloning fails the caller still gets the matched route, and the error goes out in a
		// miss message.
		if (error) {
			rt->rt_refcnt++;
			newrt = rt;
		} else if (newrt->rt_flags & ROUTE_XRESOLVE) {
			msgtype = RTMSG_RESOLVE;
		} else {
			// The new clone is announced as an added route, with its own key, gateway and flags
			// instead of the bare destination.
			info_of_route(&info, newrt);
			rt_missmsg(RTMSG_ADD, &info, (int)newrt->rt_flags, 0);
			return newrt;
		}
		memset(&info, 0, sizeof(info));
		info_set(&info, RTADDR_DST, dst);
		rt_missmsg(msgtype, &info, 0, error);
		return newrt;
	}
	// Counted even when report is 0; only the message depends on report.
	rtstat.rts_unreach++;
	if (report) {
		memset(&info, 0, sizeof(info));
		info_set(&info, RTADDR_DST, dst);
		rt_missmsg(msgtype, &info, 0, 0);
	}
	return nullptr;
}

} // namespace

void
rtfree(struct rtentry *rt)
{
	if (rt == nullptr)
		panic("rtfree");
	// The reference is given up first. A route still up stays in its tree with a count of 0, and
	// deleting it later frees it.
	rt->rt_refcnt--;
	if (rt->rt_refcnt > 0 || (rt->rt_flags & ROUTE_UP))
		return;
	// A leaf still linked in the tree must not be freed, or the tree would point at freed memory.
	if (rt->rt_nodes[0].rn_flags & (RNODE_ACTIVE | RNODE_ROOT))
		panic("rtfree 2");
	rttrash--;
	if (rt->rt_refcnt < 0) {
		printf("rtfree: %p not freed (neg refs)\n", rt);
		return;
	}
	// Timers point back at the route, so they go before it does; the 0 drops them without running
	// their actions.
	rt_timer_remove_all(rt, 0);
	if (rt->rt_ifa != nullptr)
		ifa_delref(rt->rt_ifa);
	// Key and gateway share one block, which starts at the key, so this frees both.
	free(const_cast<char *>(rt->rt_nodes[0].rn_u.rn_leaf.rn_key), M_RTABLE);
	pool_put(&rtentry_pool, rt);
}

// Applies a redirect: makes a new dynamic route or changes the gateway of the present one. On
// success the route goes to *rtp with its reference if rtp is given; otherwise the reference is
// dropped. A message is sent in every case, failures included.
void
rtredirect(struct sockaddr *dst, struct sockaddr *gateway, struct sockaddr *netmask, int flags,
    struct sockaddr *src, struct rtentry **rtp)
{
	struct rtentry *rt = nullptr;
	int error = 0;
	uint64_t *stat = nullptr;
	struct route_request_info info;
	struct ifaddr *ifa = ifa_ifwithnet(gateway);

	if (ifa == nullptr) {
		error = ENETUNREACH;
		goto out;
	}
	// Report is 0, so checking a redirect never clones a route.
	rt = rtalloc1(dst, 0);
	// Unless ROUTE_DONE is set, the redirect must come from the gateway now in use and stay on the
	// same interface address. A new gateway that is one of our own addresses is refused next.
	if (!(flags & ROUTE_DONE) && rt != nullptr &&
	    (!sa_equal(src, rt->rt_gateway) || rt->rt_ifa != ifa))
		error = EINVAL;
	else if (ifa_ifwithaddr(gateway) != nullptr)
		error = EHOSTUNREACH;
	if (error)
		goto done;
	// With no route, or a mask shorter than 2 bytes as on a default route, a new route is made:
	// changing the default would move all traffic that relies on it.
	if (rt == nullptr || (rt_mask(rt) != nullptr && rt_mask(rt)->sa_len < 2))
		goto create;
	if (rt->rt_flags & ROUTE_GATEWAY) {
		// A host redirect that matched a network route gets a host route of its own, so the other
		// hosts of that network keep their gateway.
		if (!(rt->rt_flags & ROUTE_HOST) && (flags & ROUTE_HOST)) {
create:
			if (rt != nullptr)
				rtfree(rt);
			flags |= ROUTE_GATEWAY | ROUTE_DYNAMIC;
			memset(&info, 0, sizeof(info));
			info_set(&info, RTADDR_DST, dst);
			info_set(&info, RTADDR_GATEWAY, gateway);
			info_set(&info, RTADDR_NETMASK, netmask);
			// With the address preset, rtrequest1 skips its own search in rt_getifa.
			info.rri_ifa = ifa;
			info.rri_flags = flags;
			rt = nullptr;
			error = rtrequest1(RTM_REQ_ADD, &info, &rt);
			if (rt != nullptr)
				flags = (int)rt->rt_flags;
			stat = &rtstat.rts_dynamic;
		} else {
			rt->rt_flags |= ROUTE_MODIFIED;
			flags |= ROUTE_MODIFIED;
			stat = &rtstat.rts_newgateway;
			(void)rt_setgate(rt, rt_key(rt), gateway);
		}
	} else {
		// The match is a direct route, which a redirect may not turn into a gateway route.
		error = EHOSTUNREACH;
	}
done:
	if (rt != nullptr) {
		if (rtp != nullptr && !error)
			*rtp = rt;
		else
			rtfree(rt);
	}
out:
	if (error)
		rtstat.rts_badredirect++;
	else if (stat != nullptr)
		(*stat)++;
	memset(&info, 0, sizeof(info));
	info_set(&info, RTADDR_DST, dst);
	info_set(&info, RTADDR_GATEWAY, gateway);
	info_set(&info, RTADDR_NETMASK, netmask);
	info_set(&info, RTADDR_AUTHOR, src);
	rt_missmsg(RTMSG_REDIRECT, &info, flags, error);
}

// Finds the local address a route should use, from the narrowest test to the widest: for a direct
// route the far end of a point-to-point link (host routes only), then our own address; for a
// gateway route the far end only. A shared network comes next, and last the route that now leads
// to dst.
struct ifaddr *
ifa_ifwithroute(int flags, const struct sockaddr *dst, const struct sockaddr *gateway)
{
	struct ifaddr *ifa = nullptr;
	if (!(flags & ROUTE_GATEWAY)) {
		if (flags & ROUTE_HOST)
			ifa = ifa_ifwithdstaddr(dst);
		if (ifa == nullptr)
			ifa = ifa_ifwithaddr(gateway);
	} else {
		ifa = ifa_ifwithdstaddr(gateway);
	}
	if (ifa == nullptr)
		ifa = ifa_ifwithnet(gateway);
	if (ifa == nullptr) {
		struct rtentry *rt = rtalloc1(dst, 0);
		if (rt == nullptr)
			return nullptr;
		// Only the route's interface address is wanted, so the reference from rtalloc1 is returned
		// at once.
		rt->rt_refcnt--;
		if ((ifa = rt->rt_ifa) == nullptr)
			return nullptr;
	}
	// An address of another family is swapped for one of dst's family on the same interface; if
	// there is none, the first choice stands.
	if (ifa->ifa_addr->sa_family != dst->sa_family) {
		struct ifaddr *same = ifaof_ifpforaddr(dst, ifa->ifa_ifp);
		if (same != nullptr)
			ifa = same;
	}
	return ifa;
}

// Fills in the request's interface address and interface. Values the caller has set are kept;
// explicit address slots come next, then a guess from the gateway or destination. Without an
// interface address the result is ENETUNREACH.
int
rt_getifa(struct route_request_info *info)
{
	struct sockaddr *dst = info->rri_info[RTADDR_DST];
	struct sockaddr *gateway = info->rri_info[RTADDR_GATEWAY];
	struct sockaddr *ifaaddr = info->rri_info[RTADDR_IFA];
	struct sockaddr *ifpaddr = info->rri_info[RTADDR_IFP];
	if (info->rri_ifp == nullptr && ifpaddr != nullptr && ifpaddr->sa_family == AF_LINK) {
		struct ifaddr *ifa = ifa_ifwithnet(ifpaddr);
		if (ifa != nullptr)
			info->rri_ifp = ifa->ifa_ifp;
	}
	if (info->rri_ifa == nullptr && ifaaddr != nullptr)
		info->rri_ifa = ifa_ifwithaddr(ifaaddr);
	if (info->rri_ifa == nullptr) {
		// The address to search by is the interface address slot if given, else the gateway, else
		// the destination.
		struct sockaddr *sa = ifaaddr != nullptr ? ifaaddr : gateway != nullptr ? gateway : dst;
		if (sa != nullptr && info->rri_ifp != nullptr)
			info->rri_ifa = ifaof_ifpforaddr(sa, info->rri_ifp);
		else if (dst != nullptr && gateway != nullptr)
			info->rri_ifa = ifa_ifwithroute(info->rri_flags, dst, gateway);
		else if (sa != nullptr)
			info->rri_ifa = ifa_ifwithroute(info->rri_flags, sa, sa);
	}
	if (info->rri_ifa == nullptr)
		return ENETUNREACH;
	if (info->rri_ifp == nullptr)
		info->rri_ifp = info->rri_ifa->ifa_ifp;
	return 0;
}

int
rtrequest(int req, struct sockaddr *dst, struct sockaddr *gateway, struct sockaddr *netmask,
    int flags, struct rtentry **ret)
{
	struct route_request_info info;
	memset(&info, 0, sizeof(info));
	info.rri_flags = flags;
	info_set(&info, RTADDR_DST, dst);
	info_set(&info, RTADDR_GATEWAY, gateway);
	info_set(&info, RTADDR_NETMASK, netmask);
	return rtrequest1(req, &info, ret);
}

// The engine behind each add, delete and clone. With ret set, add and resolve return the route
// with a new reference, but delete returns it without one, so a caller of delete must free it when
// the count is 0.
int
rtrequest1(int req, struct route_request_info *info, struct rtentry **ret)
{
	SplGuard g(splsoftnet());
	struct sockaddr *dst = info->rri_info[RTADDR_DST];
	struct sockaddr *gateway = info->rri_info[RTADDR_GATEWAY];
	struct sockaddr *netmask = info->rri_info[RTADDR_NETMASK];
	int flags = info->rri_flags;
	struct radix_node_head *rnh = table_of(dst);
	struct radix_node *rn;
	struct rtentry *rt;
	struct ifaddr *ifa;
	union {
		struct sockaddr sa;
		uint8_t bytes[256];
	} deldst;

	if (rnh == nullptr)
		return ESRCH;
	// A host route has no mask. The slot is cleared in the request too, as hooks and later
	// messages read it.
	if (flags & ROUTE_HOST) {
		netmask = nullptr;
		info->rri_info[RTADDR_NETMASK] = nullptr;
		info->rri_addrs &= ~(1 << RTADDR_NETMASK);
	}
	switch (req) {
	case RTM_REQ_DELETE:
		// Keys were masked when added, so the search key is masked the same way into a local
		// buffer; the caller's address stays as it was.
		if (netmask != nullptr) {
			rt_maskedcopy(dst, &deldst.sa, netmask);
			dst = &deldst.sa;
		}
		if ((rn = rnh->rnh_lookup(dst, netmask, rnh)) == nullptr)
			return ESRCH;
		rt = reinterpret_cast<struct rtentry *>(rn);
		// Clones go while their parent is still in the tree; each of them holds a reference on it.
		if (rt->rt_flags & ROUTE_CLONING)
			rtflushclone(rnh, rt);
		if ((rn = rnh->rnh_deladdr(dst, netmask, rnh)) == nullptr)
			return ESRCH;
		if (rn->rn_flags & (RNODE_ACTIVE | RNODE_ROOT))
			panic("rtrequest delete");
		rt = reinterpret_cast<struct rtentry *>(rn);
		if (rt->rt_gwroute != nullptr) {
			rt_release(rt->rt_gwroute);
			rt->rt_gwroute = nullptr;
		}
		if (rt->rt_parent != nullptr) {
			rt->rt_parent->rt_refcnt--;
			rt->rt_parent = nullptr;
		}
		// rtfree leaves a route alone while this flag is set, so it must be cleared before the
		// last reference goes.
		rt->rt_flags &= ~ROUTE_UP;
		if ((ifa = rt->rt_ifa) != nullptr && ifa->ifa_route_hook != nullptr)
			(*ifa->ifa_route_hook)(RTM_REQ_DELETE, rt, info);
		rttrash++;
		if (ret != nullptr) {
			*ret = rt;
		} else if (rt->rt_refcnt <= 0) {
			// Makes up for the decrement in rtfree: 0 becomes 1 and then 0 again, and the route is
			// freed. Without it the count would reach -1 and rtfree would only print a warning.
			rt->rt_refcnt++;
			rtfree(rt);
		}
		return 0;

	case RTM_REQ_RESOLVE:
		if (ret == nullptr || *ret == nullptr || ((*ret)->rt_flags & ROUTE_CLONING) == 0)
			return EINVAL;
		ifa = (*ret)->rt_ifa;
		// The clone must not clone again. A parent with flags 0x901 (up, cloning, static) gives
		// 0x2001, and 0x2005 when there is no genmask and the clone is a host route.
		flags = (int)(((*ret)->rt_flags & ~(ROUTE_CLONING | ROUTE_STATIC)) | ROUTE_CLONED);
		gateway = (*ret)->rt_gateway;
		netmask = const_cast<struct sockaddr *>((*ret)->rt_genmask);
		if (netmask == nullptr)
			flags |= ROUTE_HOST;
		break;

	case RTM_REQ_ADD:
		if (info->rri_ifa == nullptr) {
			int error = rt_getifa(info);
			if (error)
				return error;
		}
		ifa = info->rri_ifa;
		break;

	default:
		return 0;
	}

	/* Add or resolve: make the route. */
	rt = static_cast<struct rtentry *>(pool_get(&rtentry_pool, PR_NOSLEEP));
	if (rt == nullptr)
		return ENOBUFS;
	// rt_setgate and the failure path below rely on null pointers here: a null gateway makes
	// rt_setgate allocate the block.
	memset(rt, 0, sizeof(*rt));
	// The flags must be in place before rt_setgate, which looks up the gateway's route only if
	// ROUTE_GATEWAY is set.
	rt->rt_flags = ROUTE_UP | (u_int)flags;
	if (rt_setgate(rt, dst, gateway)) {
		pool_put(&rtentry_pool, rt);
		return ENOBUFS;
	}
	// rt_setgate has just allocated the key's storage and copied dst there; the key is now written
	// again in masked form.
	struct sockaddr *ndst = rt_key(rt);
	if (netmask != nullptr)
		rt_maskedcopy(dst, ndst, netmask);
	else
		memcpy(ndst, dst, dst->sa_len);
	ifa_addref(ifa);
	rt->rt_ifa = ifa;
	rt->rt_ifp = ifa->ifa_ifp;
	if (req == RTM_REQ_RESOLVE) {
		rt->rt_metrics = (*ret)->rt_metrics;
		rt->rt_parent = *ret;
		// The reference keeps the parent's memory valid for as long as the clone points to it.
		rt->rt_parent->rt_refcnt++;
	}
	rn = rnh->rnh_addaddr(ndst, netmask, rnh, rt->rt_nodes);
	if (rn == nullptr) {
		/* A clone in the way gives its place to the route asked for. */
		struct rtentry *crt = rtalloc1(ndst, 0);
		// rtalloc1 holds a reference on the clone, so it survives rt_delete_notify; rt_release
		// then lets it go. A route that is no clone stays, and the add ends in EEXIST.
		if (crt != nullptr) {
			if (crt->rt_flags & ROUTE_CLONED) {
				(void)rt_delete_notify(crt);
				rn = rnh->rnh_addaddr(ndst, netmask, rnh, rt->rt_nodes);
			}
			rt_release(crt);
		}
	}
	if (rn == nullptr) {
		// Undoes by hand what was set up above. rtfree would not do: the route still has ROUTE_UP
		// set and was never counted in rttrash.
		ifa_delref(ifa);
		if (rt->rt_parent != nullptr)
			rt_release(rt->rt_parent);
		if (rt->rt_gwroute != nullptr)
			rt_release(rt->rt_gwroute);
		free(const_cast<char *>(rt->rt_nodes[0].rn_u.rn_leaf.rn_key), M_RTABLE);
		pool_put(&rtentry_pool, rt);
		return EEXIST;
	}
	// The hook runs once the route is in the tree, and its req tells an add from a clone.
	if ((ifa = rt->rt_ifa) != nullptr && ifa->ifa_route_hook != nullptr)
		(*ifa->ifa_route_hook)(req, rt, info);
	if (ret != nullptr) {
		*ret = rt;
		rt->rt_refcnt++;
	}
	return 0;
}

void
rtflushclone(struct radix_node_head *rnh, struct rtentry *parent)
{
	if (parent == nullptr || (parent->rt_flags & ROUTE_CLONING) == 0)
		panic("rtflushclone: called with a non-cloning route");
	if (rnh->rnh_walktree == nullptr)
		panic("rtflushclone: no rnh_walktree");
	(void)rnh->rnh_walktree(rnh, rtflushclone_visit, parent);
}

// Deletes a route and announces it. The message is sent before the route is freed because the
// request's address pointers lead into the route's own block.
int
rt_delete_notify(struct rtentry *rt)
{
	struct route_request_info info;
	memset(&info, 0, sizeof(info));
	info_set(&info, RTADDR_DST, rt_key(rt));
	info_set(&info, RTADDR_NETMASK, rt_mask(rt));
	info_set(&info, RTADDR_GATEWAY, rt->rt_gateway);
	info.rri_flags = (int)rt->rt_flags;
	int error = rtrequest1(RTM_REQ_DELETE, &info, &rt);
	rt_missmsg(RTMSG_DELETE, &info, info.rri_flags, error);
	if (!error && rt->rt_refcnt <= 0) {
		rt->rt_refcnt++;
		rtfree(rt);
	}
	return error;
}

// Stores the gateway behind the key in one block, each rounded up to 4 bytes: a key of 16 and a
// gateway of 7 take 16 + 8 bytes. dst must have the key's length, since it sets the gateway's
// offset. Returns 1 only when memory runs out, with the route unchanged.
int
rt_setgate(struct rtentry *rt, const struct sockaddr *dst, const struct sockaddr *gate)
{
	int dlen = rt_roundup(dst->sa_len), glen = rt_roundup(gate->sa_len);
	char *old = const_cast<char *>(rt->rt_nodes[0].rn_u.rn_leaf.rn_key), *block = old;
	// The old block is used again when the new gateway fits in the room of the old one.
	bool fresh = rt->rt_gateway == nullptr || glen > rt_roundup(rt->rt_gateway->sa_len);
	if (fresh) {
		block = static_cast<char *>(malloc((size_t)(dlen + glen), M_RTABLE, M_NOSLEEP));
		if (block == nullptr)
			return 1;
		memset(block, 0, (size_t)(dlen + glen));
	}
	/* Only the address's own bytes are read; the rounding is zeros. */
	struct sockaddr *gw = reinterpret_cast<struct sockaddr *>(block + dlen);
	// The caller may pass the route's own gateway, which then needs no copying.
	if (gw != gate) {
		memmove(gw, gate, gate->sa_len);
		memset(reinterpret_cast<char *>(gw) + gate->sa_len, 0,
		    (size_t)(glen - gate->sa_len));
	}
	rt->rt_gateway = gw;
	if (fresh) {
		// dst and gate may point into the old block, so it is freed only after both are copied.
		memcpy(block, dst, dst->sa_len);
		rt->rt_nodes[0].rn_u.rn_leaf.rn_key = block;
		if (old != nullptr)
			free(old, M_RTABLE);
	}
	// The cached route belongs to the former gateway and its reference goes with it.
	if (rt->rt_gwroute != nullptr) {
		rt_release(rt->rt_gwroute);
		rt->rt_gwroute = nullptr;
	}
	if (rt->rt_flags & ROUTE_GATEWAY) {
		// The last argument keeps gateway routes from cloning each other without end. A gateway
		// with no route is no error: rt_gwroute stays null.
		struct rtentry *gwrt = rt->rt_gwroute = route_lookup(rt->rt_gateway, 1, true);
		// A set, unlocked MTU is cut to that of the gateway's route: 9000 over 1500 becomes 1500.
		if (gwrt != nullptr && !(rt->rt_metrics.rm_locks & METRIC_MTU) &&
		    rt->rt_metrics.rm_mtu != 0 && rt->rt_metrics.rm_mtu > gwrt->rt_metrics.rm_mtu)
			rt->rt_metrics.rm_mtu = gwrt->rt_metrics.rm_mtu;
	}
	return 0;
}

void
rt_maskedcopy(const struct sockaddr *src, struct sockaddr *dst, const struct sockaddr *netmask)
{
	auto *s = reinterpret_cast<const uint8_t *>(src);
	auto *d = reinterpret_cast<uint8_t *>(dst);
	auto *m = reinterpret_cast<const uint8_t *>(netmask);
	int len = src->sa_len, lim = len < netmask->sa_len ? len : netmask->sa_len;
	// Bytes 0 and 1, length and family, are copied unmasked so that the result is still a valid
	// address.
	d[0] = s[0];
	d[1] = s[1];
	int i = 2;
	for (; i < lim; i++)
		d[i] = s[i] & m[i];
	for (; i < len; i++)
		d[i] = 0;
}

// Adds or deletes the route that belongs to an interface address: to the peer for a host route, to
// the address's network otherwise.
int
rtinit(struct ifaddr *ifa, int cmd, int flags)
{
	struct sockaddr *dst = (flags & ROUTE_HOST) ? ifa->ifa_peer_addr : ifa->ifa_addr;
	union {
		struct sockaddr sa;
		uint8_t bytes[256];
	} deldst;
	struct rtentry *rt, *nrt = nullptr;

	if (cmd == RTM_REQ_DELETE) {
		if (!(flags & ROUTE_HOST) && ifa->ifa_mask != nullptr) {
			rt_maskedcopy(dst, &deldst.sa, ifa->ifa_mask);
			dst = &deldst.sa;
		}
		if ((rt = rtalloc1(dst, 0)) != nullptr) {
			rt->rt_refcnt--;
			// The route found may belong to another interface address; it is left alone and an
			// error returned.
			if (rt->rt_ifa != ifa)
				return (flags & ROUTE_HOST) ? EHOSTUNREACH : ENETUNREACH;
		}
	}
	struct route_request_info info;
	memset(&info, 0, sizeof(info));
	info.rri_ifa = ifa;
	info.rri_flags = flags | (int)ifa->ifa_route_flags;
	info_set(&info, RTADDR_DST, dst);
	info_set(&info, RTADDR_GATEWAY, ifa->ifa_addr);
	info_set(&info, RTADDR_NETMASK, ifa->ifa_mask);
	int error = rtrequest1(cmd, &info, &nrt);
	if (cmd == RTM_REQ_DELETE && error == 0 && (rt = nrt) != nullptr) {
		// The message needs the route, so it goes out before the free below.
		rt_newaddrmsg(cmd, ifa, error, nrt);
		if (rt->rt_refcnt <= 0) {
			rt->rt_refcnt++;
			rtfree(rt);
		}
	}
	if (cmd == RTM_REQ_ADD && error == 0 && (rt = nrt) != nullptr) {
		// The caller gets no pointer, so the reference made by rtrequest1 is dropped; the tree
		// still has the route.
		rt->rt_refcnt--;
		// If the route came out with another address, it is moved to ifa: the old address's hook
		// sees a delete, the references change over, and the new hook sees an add.
		if (rt->rt_ifa != ifa) {
			printf("rtinit: wrong ifa (%p) was (%p)\n", ifa, rt->rt_ifa);
			if (rt->rt_ifa->ifa_route_hook != nullptr)
				(*rt->rt_ifa->ifa_route_hook)(RTM_REQ_DELETE, rt, nullptr);
			ifa_delref(rt->rt_ifa);
			rt->rt_ifa = ifa;
			rt->rt_ifp = ifa->ifa_ifp;
			ifa_addref(ifa);
			if (ifa->ifa_route_hook != nullptr)
				(*ifa->ifa_route_hook)(RTM_REQ_ADD, rt, nullptr);
		}
		rt_newaddrmsg(cmd, ifa, error, nrt);
	}
	return error;
}

// ---- Route timers ----

struct rttimer_queue *
rt_timer_queue_create(long timeout)
{
	if (rt_init_done == 0)
		rt_timer_init();
	auto *q = static_cast<struct rttimer_queue *>(
	    malloc(sizeof(struct rttimer_queue), M_RTABLE, M_NOSLEEP));
	if (q == nullptr)
		return nullptr;
	memset(q, 0, sizeof(*q));
	q->rtq_timeout = timeout;
	q->rtq_next = rttimer_queue_head;
	if (rttimer_queue_head != nullptr)
		rttimer_queue_head->rtq_prev = q;
	rttimer_queue_head = q;
	return q;
}

void
rt_timer_queue_change(struct rttimer_queue *q, long timeout)
{
	// Timers already queued follow the new timeout as well, because expiry is worked out from the
	// time they were added.
	q->rtq_timeout = timeout;
}

void
rt_timer_queue_remove_all(struct rttimer_queue *q, int run)
{
	struct rttimer *r;
	// The head is read anew each round, since an action may delete routes and with them other
	// timers of this queue.
	while ((r = q->rtq_head) != nullptr) {
		rt_timer_unlink_queue(r);
		rt_timer_unlink_route(r);
		if (run)
			rt_timer_run(r);
		pool_put(&rttimer_pool, r);
		rt_timer_count_down(q, "rt_timer_queue_remove_all");
	}
}

void
rt_timer_queue_destroy(struct rttimer_queue *q, int run)
{
	// The timers go first, as each of them points to the queue.
	rt_timer_queue_remove_all(q, run);
	if (q->rtq_prev != nullptr)
		q->rtq_prev->rtq_next = q->rtq_next;
	else
		rttimer_queue_head = q->rtq_next;
	if (q->rtq_next != nullptr)
		q->rtq_next->rtq_prev = q->rtq_prev;
}

unsigned long
rt_timer_count(struct rttimer_queue *q)
{
	return q->rtq_count;
}

void
rt_timer_remove_all(struct rtentry *rt, int run)
{
	struct rttimer *r;
	while ((r = rt->rt_timers) != nullptr) {
		rt_timer_unlink_route(r);
		rt_timer_unlink_queue(r);
		if (run)
			rt_timer_run(r);
		// Must come before pool_put, because the queue is read from the timer.
		rt_timer_count_down(r->rtt_queue, "rt_timer_remove_all");
		pool_put(&rttimer_pool, r);
	}
}

// A route has at most one timer per action: adding it again replaces the old one and restarts its
// time. New timers join the tail, so a queue stays in order of time added, which rt_timer_timer
// depends on.
int
rt_timer_add(struct rtentry *rt, void (*action)(struct rtentry *, struct rttimer *),
    struct rttimer_queue *q)
{
	long now = mono_seconds();
	for (struct rttimer *r = rt->rt_timers; r != nullptr; r = r->rtt_rnext)
		if (r->rtt_action == action) {
			rt_timer_unlink_route(r);
			rt_timer_unlink_queue(r);
			rt_timer_count_down(r->rtt_queue, "rt_timer_add");
			pool_put(&rttimer_pool, r);
			break;
		}
	auto *r = static_cast<struct rttimer *>(pool_get(&rttimer_pool, PR_NOSLEEP));
	if (r == nullptr)
		return ENOBUFS;
	memset(r, 0, sizeof(*r));
	r->rtt_route = rt;
	r->rtt_time = now;
	r->rtt_action = action;
	r->rtt_queue = q;
	r->rtt_rnext = rt->rt_timers;
	if (rt->rt_timers != nullptr)
		rt->rt_timers->rtt_rprev = r;
	rt->rt_timers = r;
	r->rtt_prev = q->rtq_tail;
	if (q->rtq_tail != nullptr)
		q->rtq_tail->rtt_next = r;
	else
		q->rtq_head = r;
	q->rtq_tail = r;
	q->rtq_count++;
	return 0;
}

void
rt_timer_timer(void *)
{
	long now = mono_seconds();
	{
		SplGuard g(splsoftnet());
		for (struct rttimer_queue *q = rttimer_queue_head; q != nullptr; q = q->rtq_next) {
			struct rttimer *r;
			// The oldest timer is at the head, so the first one not yet due ends the queue's turn.
			// The test is strict: added at second 100 with a timeout of 10, a timer runs at 111,
			// not at 110.
			while ((r = q->rtq_head) != nullptr && r->rtt_time + q->rtq_timeout < now) {
				// Off both lists before the action runs: an action that frees the route would
				// otherwise have rtfree free this timer too.
				rt_timer_unlink_queue(r);
				rt_timer_unlink_route(r);
				rt_timer_run(r);
				pool_put(&rttimer_pool, r);
				rt_timer_count_down(q, "rt_timer_timer");
			}
		}
	}
	callout_reset(&rt_timer_callout, hz, rt_timer_timer, nullptr);
}

KERNEL_END
