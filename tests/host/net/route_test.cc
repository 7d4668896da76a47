// The routing table over a family-2 tree and a test interface: misses, cloning and its
// replacement, deleting a cloning route, redirects and their counters, gateway storage,
// gateway routes that lead back through gateway cloning routes, interface routes, the
// timer queues, and the messages each of them reports.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"

#include "mbuf_world.h"
#include "net_world.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/pool.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/radix.h"
#include "net/route.h"

using namespace vx;

namespace {

// One message as the routing code reported it; dst keeps the four address bytes, or stays empty
// when no destination was given.
struct Msg {
	int type, addrs, flags, error;
	std::vector<uint8_t> dst;
};
// Filled by rt_missmsg and rt_newaddrmsg at the end of the file. Tests clear it before a step
// whose messages they want to count from zero.
std::vector<Msg> g_msgs;

sockaddr
sa4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	const uint8_t x[4] = {a, b, c, d};
	return netw::inet_sa(x);
}

sockaddr
mask4(int bits)
{
	// Shifting a 32-bit value by 32 is undefined, so 0 bits is handled apart. For 24 bits the
	// shift is 8, giving 0xffffff00, or 255.255.255.0.
	uint32_t m = bits == 0 ? 0 : 0xffffffffu << (32 - bits);
	const uint8_t x[4] = {(uint8_t)(m >> 24), (uint8_t)(m >> 16), (uint8_t)(m >> 8), (uint8_t)m};
	sockaddr s = netw::inet_sa(x);
	// Eight bytes reach just past the address: length, family, two port bytes and the four address
	// bytes.
	s.sa_len = 8;
	return s;
}

std::vector<int>
types()
{
	std::vector<int> t;
	for (auto &m : g_msgs)
		t.push_back(m.type);
	return t;
}

// Message address sets are bit masks with one bit per RTADDR_ index.
constexpr int A_DST = 1 << RTADDR_DST, A_GW = 1 << RTADDR_GATEWAY, A_MASK = 1 << RTADDR_NETMASK,
	      A_IFP = 1 << RTADDR_IFP, A_IFA = 1 << RTADDR_IFA, A_AUTHOR = 1 << RTADDR_AUTHOR;

class Route : public ::testing::Test {
protected:
	netw::TestIf eth;
	struct ifaddr *ifa = nullptr;

	void SetUp() override
	{
		netw::start();
		static bool pools;
		// The pools last for the whole process and are set up once; the tree, counters and
		// interface are made afresh for each test.
		if (!pools) {
			link_pool_init();	/* the route and timer pools */
			pools = true;
		}
		rn_init();
		rt_tables[AF_INET] = nullptr;
		// The offset of 32 bits makes the tree skip the four bytes before the address, so keys
		// differ by address alone.
		ASSERT_EQ(rn_inithead(reinterpret_cast<void **>(&rt_tables[AF_INET]), 32), 1);
		memset(&rtstat, 0, sizeof(rtstat));
		rttrash = 0;
		netw::attach(eth, "tst0", IFFL_UP);
		const uint8_t a[] = {192, 168, 1, 1}, m[] = {255, 255, 255, 0};
		ifa = netw::add_inet(&eth.ifp, a, m);
		// Cleared last, so that messages caused by the setup itself do not show up in a test.
		g_msgs.clear();
	}

	/* A route through the test interface's address, or through via when given. */
	int add(sockaddr dst, sockaddr *mask, sockaddr gw, int flags, struct rtentry **ret = nullptr,
	    struct ifaddr *via = nullptr)
	{
		// The request holds pointers to this call's by-value parameters, which are gone once add
		// returns. When ret is given, the caller receives a reference and has to drop it.
		struct route_request_info info{};
		info.rri_ifa = via;
		info.rri_info[RTADDR_DST] = &dst;
		info.rri_info[RTADDR_GATEWAY] = &gw;
		info.rri_info[RTADDR_NETMASK] = mask;
		info.rri_addrs = A_DST | A_GW | (mask ? A_MASK : 0);
		info.rri_flags = flags;
		return rtrequest1(RTM_REQ_ADD, &info, ret);
	}

	struct rtentry *find(sockaddr dst)
	{
		// A report argument of 0 looks up without cloning and without a message, though a miss
		// still counts in rts_unreach. The reference is dropped at once, so the result is only
		// borrowed from the table.
		struct rtentry *rt = rtalloc1(&dst, 0);
		if (rt != nullptr)
			rt->rt_refcnt--;
		return rt;
	}
};

TEST_F(Route, AFamilyWithoutTableMissesAndReportsOnlyTheDestination)
{
	sockaddr s = sa4(10, 1, 2, 3);
	// No table was made for family 5, so the lookup fails before any tree is searched.
	s.sa_family = 5;
	EXPECT_EQ(rtalloc1(&s, 1), nullptr);
	EXPECT_EQ(rtstat.rts_unreach, 1u);
	ASSERT_EQ(g_msgs.size(), 1u);
	EXPECT_EQ(g_msgs[0].type, RTMSG_MISS);
	EXPECT_EQ(g_msgs[0].addrs, A_DST);
	EXPECT_EQ(g_msgs[0].flags, 0);
	EXPECT_EQ(g_msgs[0].error, 0);
	/* An empty family-2 table answers with its end leaf: no route either. */
	s = sa4(0, 0, 0, 0);
	// The all-zero key is the one that meets the tree's own end leaf, which must not be taken for
	// a route. With report 0 the counter rises to 2 but the message count stays at 1.
	EXPECT_EQ(rtalloc1(&s, 0), nullptr);
	EXPECT_EQ(rtstat.rts_unreach, 2u);
	EXPECT_EQ(g_msgs.size(), 1u);
}

TEST_F(Route, CloningMakesAnnouncedHostRoutesThatAReplacingAddAndADeleteRemove)
{
	// rtinit gives these flags to the network route it adds, which makes 192.168.1/24 a cloning
	// route.
	ifa->ifa_route_flags = ROUTE_CLONING | ROUTE_STATIC;
	ASSERT_EQ(rtinit(ifa, RTM_REQ_ADD, 0), 0);
	struct rtentry *parent = find(sa4(192, 168, 1, 0));
	ASSERT_NE(parent, nullptr);
	EXPECT_TRUE(parent->rt_flags & ROUTE_CLONING);
	// Baselines for the reference checks: a clone holds its parent and its interface address once
	// each.
	int parent_refs = parent->rt_refcnt, ifa_refs = ifa->ifa_refcnt;
	g_msgs.clear();

	sockaddr d7 = sa4(192, 168, 1, 7);
	struct rtentry *c = rtalloc1(&d7, 1);
	ASSERT_NE(c, nullptr);
	EXPECT_NE(c, parent);
	// The comparison is exact: the clone takes over neither the cloning flag nor the static flag
	// of its parent.
	EXPECT_EQ(c->rt_flags, (u_int)(ROUTE_UP | ROUTE_HOST | ROUTE_CLONED));
	EXPECT_EQ(c->rt_refcnt, 1);
	EXPECT_EQ(c->rt_parent, parent);
	EXPECT_EQ(parent->rt_refcnt, parent_refs + 1);
	EXPECT_EQ(c->rt_ifa, ifa);
	EXPECT_EQ(ifa->ifa_refcnt, ifa_refs + 1);
	ASSERT_EQ(g_msgs.size(), 1u);
	EXPECT_EQ(g_msgs[0].type, RTMSG_ADD);
	// A host route has no netmask, so that bit is missing from the announcement.
	EXPECT_EQ(g_msgs[0].addrs, A_DST | A_GW | A_IFP | A_IFA);
	EXPECT_EQ(g_msgs[0].flags, (int)c->rt_flags);
	// This drops the caller's reference; the clone itself stays in the table, where the add below
	// runs into it.
	rtfree(c);

	/* The same route again: 17. A static host route on the clone's key replaces it. */
	sockaddr m24 = mask4(24);
	EXPECT_EQ(add(sa4(192, 168, 1, 0), &m24, sa4(192, 168, 1, 1), 0), EEXIST);
	g_msgs.clear();
	EXPECT_EQ(add(d7, nullptr, sa4(192, 168, 1, 1), ROUTE_HOST | ROUTE_STATIC), 0);
	// The replaced clone is reported as deleted. The add that replaced it sends nothing of its
	// own, because rtrequest1 was called directly.
	EXPECT_EQ(types(), std::vector<int>{RTMSG_DELETE});
	EXPECT_EQ(g_msgs[0].error, 0);
	struct rtentry *h = find(d7);
	ASSERT_NE(h, nullptr);
	EXPECT_TRUE(h->rt_flags & ROUTE_STATIC);
	EXPECT_EQ(parent->rt_refcnt, parent_refs);	/* the clone's hold went with it */

	/* Deleting the cloning route deletes its clones first, each reported. */
	sockaddr d8 = sa4(192, 168, 1, 8), d9 = sa4(192, 168, 1, 9);
	// The clones are made in the order 9, 8 but must be deleted as 8, 9, which shows that the
	// delete walks the tree by address and not by age.
	rtfree(rtalloc1(&d9, 1));
	rtfree(rtalloc1(&d8, 1));
	g_msgs.clear();
	ASSERT_EQ(rtinit(ifa, RTM_REQ_DELETE, 0), 0);
	// Guards the two indexed reads that follow; the full sequence is compared further down, with
	// rtinit's address message last.
	ASSERT_GE(g_msgs.size(), 2u);
	EXPECT_EQ(g_msgs[0].type, RTMSG_DELETE);
	EXPECT_EQ(g_msgs[1].type, RTMSG_DELETE);
	EXPECT_EQ(g_msgs[0].dst, std::vector<uint8_t>({192, 168, 1, 8}));
	EXPECT_EQ(g_msgs[1].dst, std::vector<uint8_t>({192, 168, 1, 9}));
	EXPECT_EQ(types(), (std::vector<int>{RTMSG_DELETE, RTMSG_DELETE, RTMSG_DELADDR}));
	EXPECT_EQ(find(d8), nullptr);
	EXPECT_EQ(find(sa4(192, 168, 1, 200)), nullptr);
	// The static route lies under the deleted network, but it has no clone tie to it and so must
	// survive.
	EXPECT_EQ(find(d7), h);	/* a static route is not a clone */
	EXPECT_EQ(rttrash, 0);
}

// bad, dynamic and newgw are running totals after the row, not changes made by it, so the rows
// depend on their order.
struct RedirectRow {
	const char *name;
	sockaddr dst, gw, src;
	int flags;
	int error;
	uint64_t bad, dynamic, newgw;
};

TEST_F(Route, Redirects)
{
	/* 10/8 through the router at .254; the interface's own network route. */
	sockaddr m8 = mask4(8), m24 = mask4(24);
	ASSERT_EQ(add(sa4(10, 0, 0, 0), &m8, sa4(192, 168, 1, 254), ROUTE_GATEWAY), 0);
	ASSERT_EQ(add(sa4(192, 168, 1, 0), &m24, sa4(192, 168, 1, 1), 0), 0);
	const RedirectRow rows[] = {
		{"gateway off every attached network", sa4(10, 1, 1, 1), sa4(172, 16, 0, 1),
		    sa4(192, 168, 1, 254), ROUTE_HOST, ENETUNREACH, 1, 0, 0},
		{"from a router the route does not use", sa4(10, 1, 1, 1), sa4(192, 168, 1, 253),
		    sa4(192, 168, 1, 99), ROUTE_HOST, EINVAL, 2, 0, 0},
		{"to one of our own addresses", sa4(10, 1, 1, 1), sa4(192, 168, 1, 1),
		    sa4(192, 168, 1, 254), ROUTE_HOST, EHOSTUNREACH, 3, 0, 0},
		{"for a route to an interface", sa4(192, 168, 1, 50), sa4(192, 168, 1, 253),
		    sa4(192, 168, 1, 1), ROUTE_HOST, EHOSTUNREACH, 4, 0, 0},
		{"a host redirect under a network route creates", sa4(10, 1, 1, 1),
		    sa4(192, 168, 1, 253), sa4(192, 168, 1, 254), ROUTE_HOST, 0, 4, 1, 0},
		{"a network redirect modifies", sa4(10, 2, 0, 0), sa4(192, 168, 1, 252),
		    sa4(192, 168, 1, 254), 0, 0, 4, 1, 1},
	};
	for (const RedirectRow &r : rows) {
		SCOPED_TRACE(r.name);
		g_msgs.clear();
		sockaddr dst = r.dst, gw = r.gw, src = r.src;
		struct rtentry *out = nullptr;
		rtredirect(&dst, &gw, nullptr, r.flags, &src, &out);
		// A refused redirect is reported as well, with its error and the router that sent it as
		// author.
		ASSERT_EQ(g_msgs.size(), 1u);
		EXPECT_EQ(g_msgs[0].type, RTMSG_REDIRECT);
		EXPECT_EQ(g_msgs[0].error, r.error);
		EXPECT_EQ(g_msgs[0].addrs, A_DST | A_GW | A_AUTHOR);
		EXPECT_EQ(rtstat.rts_badredirect, r.bad);
		EXPECT_EQ(rtstat.rts_dynamic, r.dynamic);
		EXPECT_EQ(rtstat.rts_newgateway, r.newgw);
		// A route comes back only on success, and it carries a reference that must be freed.
		EXPECT_EQ(out != nullptr, r.error == 0);
		if (out != nullptr)
			rtfree(out);
	}
	struct rtentry *host = find(sa4(10, 1, 1, 1));
	ASSERT_NE(host, nullptr);
	EXPECT_EQ(host->rt_flags, (u_int)(ROUTE_UP | ROUTE_GATEWAY | ROUTE_HOST | ROUTE_DYNAMIC));
	struct rtentry *net = find(sa4(10, 9, 9, 9));
	ASSERT_NE(net, nullptr);
	EXPECT_NE(net, host);
	EXPECT_TRUE(net->rt_flags & ROUTE_MODIFIED);
	EXPECT_EQ(memcmp(net->rt_gateway->sa_data + 2, "\xc0\xa8\x01\xfc", 4), 0);
}

TEST_F(Route, SetgateReusesTheBlockUntilTheGatewayGrows)
{
	sockaddr m24 = mask4(24);
	struct rtentry *rt = nullptr;
	ASSERT_EQ(add(sa4(10, 3, 0, 0), &m24, sa4(192, 168, 1, 1), 0, &rt), 0);
	const char *key = reinterpret_cast<const char *>(rt_key(rt));
	// Key and gateway share one allocation, the gateway starting right behind the 16-byte key.
	EXPECT_EQ(reinterpret_cast<char *>(rt->rt_gateway), key + 16);
	sockaddr small = sa4(192, 168, 1, 2);
	// An 8-byte gateway fits in the 16 bytes already there, so the block and the key pointer stay
	// the same.
	small.sa_len = 8;
	EXPECT_EQ(rt_setgate(rt, rt_key(rt), &small), 0);
	EXPECT_EQ(reinterpret_cast<const char *>(rt_key(rt)), key);
	EXPECT_EQ(rt->rt_gateway->sa_len, 8);
	uint8_t big[20] = {20, AF_LINK, 1, 0, 6, 6, 0};
	// Twenty bytes no longer fit and the block is replaced. The destination passed in lies in the
	// old block, so it has to be copied before that block is freed.
	EXPECT_EQ(rt_setgate(rt, rt_key(rt), reinterpret_cast<sockaddr *>(big)), 0);
	EXPECT_NE(reinterpret_cast<const char *>(rt_key(rt)), key);
	sockaddr want = sa4(10, 3, 0, 0);
	EXPECT_EQ(memcmp(rt_key(rt), &want, 16), 0);
	EXPECT_EQ(memcmp(rt->rt_gateway, big, 20), 0);
	EXPECT_EQ(reinterpret_cast<char *>(rt->rt_gateway), reinterpret_cast<char *>(rt_key(rt)) + 16);
	// The tree must now refer to the moved key; a leaf still holding the old pointer would break
	// this lookup.
	EXPECT_EQ(find(sa4(10, 3, 0, 9)), rt);
	rtfree(rt);
}

struct NetRoute {
	sockaddr dst;
	int bits;	/* 32: a host route */
	sockaddr gw;
	int flags;
};

struct GatewayLoopRow {
	const char *name;
	std::vector<NetRoute> routes;
	sockaddr regate_dst, regate_gw;	/* an existing route given a new gateway; family 0: none */
	sockaddr lookup;		/* cloned through a gateway cloning route */
	sockaddr gw_route_at;		/* where the clone's gateway route is found */
	u_int gw_flags;
};

/*
 * Gateway routes whose gateways lead back through gateway cloning routes must not clone
 * without end; the gateway's host route still clones from an interface route.
 */
TEST_F(Route, GatewayLookupsThroughGatewayCloningRoutesEnd)
{
	const int CG = ROUTE_CLONING | ROUTE_GATEWAY;
	const sockaddr none{};
	const GatewayLoopRow rows[] = {
		{"a cloning route through itself", {{sa4(10, 0, 0, 0), 8, sa4(10, 0, 0, 9), CG}},
		    none, none, sa4(10, 1, 2, 3), sa4(10, 0, 0, 9), ROUTE_UP | CG},
		{"a cloning route re-pointed at itself", {{sa4(10, 0, 0, 0), 8, sa4(30, 0, 0, 1), CG}},
		    sa4(10, 0, 0, 0), sa4(10, 0, 0, 9), sa4(10, 1, 2, 3), sa4(10, 0, 0, 9),
		    ROUTE_UP | CG},
		{"two cloning routes re-pointed at each other",
		    {{sa4(10, 0, 0, 0), 8, sa4(20, 0, 0, 1), CG},
			{sa4(20, 0, 0, 0), 8, sa4(30, 0, 0, 1), CG}},
		    sa4(20, 0, 0, 0), sa4(10, 0, 0, 1), sa4(10, 5, 5, 5), sa4(20, 0, 0, 1),
		    ROUTE_UP | CG},
		{"a cloning route through a router on the interface's network",
		    {{sa4(192, 168, 1, 0), 24, sa4(192, 168, 1, 1), ROUTE_CLONING},
			{sa4(8, 0, 0, 0), 8, sa4(192, 168, 1, 254), CG}},
		    none, none, sa4(8, 8, 8, 8), sa4(192, 168, 1, 254),
		    ROUTE_UP | ROUTE_HOST | ROUTE_CLONED},
	};
	for (const GatewayLoopRow &r : rows) {
		SCOPED_TRACE(r.name);
		// The masks are kept because the deletes below must name the same mask as the add; the
		// reserve keeps earlier elements in place.
		std::vector<sockaddr> masks;
		masks.reserve(r.routes.size());
		for (const NetRoute &n : r.routes) {
			masks.push_back(mask4(n.bits));
			ASSERT_EQ(add(n.dst, n.bits == 32 ? nullptr : &masks.back(), n.gw, n.flags,
			    nullptr, ifa), 0);
		}
		// A loop between two routes cannot be built by adds alone, as the first gateway's route
		// does not exist yet; it is closed afterwards here.
		if (r.regate_dst.sa_family != 0) {
			struct rtentry *rt = find(r.regate_dst);
			ASSERT_NE(rt, nullptr);
			ASSERT_EQ(rt_setgate(rt, rt_key(rt), &r.regate_gw), 0);
		}
		sockaddr at = r.lookup;
		struct rtentry *c = rtalloc1(&at, 1);
		ASSERT_NE(c, nullptr);
		EXPECT_EQ(c->rt_flags, (u_int)(ROUTE_UP | ROUTE_GATEWAY | ROUTE_HOST | ROUTE_CLONED));
		ASSERT_NE(c->rt_gwroute, nullptr);
		EXPECT_EQ(c->rt_gwroute, find(r.gw_route_at));
		EXPECT_EQ(c->rt_gwroute->rt_flags, r.gw_flags);
		rtfree(c);
		/* Every reference comes back: the table empties and nothing stays unfreed. */
		for (size_t i = r.routes.size(); i-- > 0;) {
			// The routes go in reverse order of adding. Testing i before the decrement lets the
			// unsigned index end cleanly: two routes give 1, then 0.
			sockaddr d = r.routes[i].dst;
			ASSERT_EQ(rtrequest(RTM_REQ_DELETE, &d, nullptr,
			    r.routes[i].bits == 32 ? nullptr : &masks[i], 0, nullptr), 0);
		}
		// No clone was deleted by hand, so an empty result shows that they went with the routes
		// they came from.
		EXPECT_EQ(find(r.lookup), nullptr);
		EXPECT_EQ(rttrash, 0);
	}
}

int g_actions;
// Counts the call and leaves the route alone, whereas a timer without an action deletes it.
void count_action(struct rtentry *, struct rttimer *) { g_actions++; }

TEST_F(Route, TimersExpireAfterTheQueueTimeoutAndRemoveWithOrWithoutActions)
{
	// The test sets the clock itself, so expiry depends on these assignments and not on real time.
	mono_time.tv_sec = 1000;
	struct rttimer_queue *q = rt_timer_queue_create(2);
	ASSERT_NE(q, nullptr);
	struct rtentry *rt = nullptr;
	ASSERT_EQ(add(sa4(10, 4, 0, 1), nullptr, sa4(192, 168, 1, 1), ROUTE_HOST, &rt), 0);
	// The table keeps the route, so the later expiry can delete and free it without a leftover
	// reference.
	rt->rt_refcnt--;
	EXPECT_EQ(rt_timer_add(rt, nullptr, q), 0);
	EXPECT_EQ(rt_timer_add(rt, nullptr, q), 0);	/* one timer per action */
	EXPECT_EQ(rt_timer_count(q), 1u);
	// Added at 1000 with a timeout of 2, the timer is due at 1002 but fires only once the clock is
	// past that, at 1003.
	mono_time.tv_sec = 1002;
	rt_timer_timer(nullptr);
	EXPECT_EQ(find(sa4(10, 4, 0, 1)), rt);
	mono_time.tv_sec = 1003;
	rt_timer_timer(nullptr);	/* no action: the route is deleted */
	EXPECT_EQ(find(sa4(10, 4, 0, 1)), nullptr);
	EXPECT_EQ(rt_timer_count(q), 0u);

	// This time the reference from add is kept, because rt is still read after its timers are
	// gone; rtfree at the end returns it.
	ASSERT_EQ(add(sa4(10, 4, 0, 2), nullptr, sa4(192, 168, 1, 1), ROUTE_HOST, &rt), 0);
	g_actions = 0;
	EXPECT_EQ(rt_timer_add(rt, count_action, q), 0);
	// Timers are told apart by action, so this one joins the first instead of replacing it.
	EXPECT_EQ(rt_timer_add(rt, nullptr, q), 0);
	EXPECT_EQ(rt_timer_count(q), 2u);
	// With 0 the timers are dropped without running, so neither the counter nor the route changes.
	rt_timer_queue_remove_all(q, 0);
	EXPECT_EQ(g_actions, 0);
	EXPECT_EQ(rt->rt_timers, nullptr);
	EXPECT_EQ(rt_timer_add(rt, count_action, q), 0);
	rt_timer_queue_remove_all(q, 1);
	EXPECT_EQ(g_actions, 1);
	EXPECT_EQ(rt_timer_count(q), 0u);
	rt_timer_queue_destroy(q, 0);
	rtfree(rt);
}

TEST_F(Route, OtherRequestsDoNothing)
{
	struct route_request_info info{};
	sockaddr d = sa4(10, 5, 0, 0), g = sa4(192, 168, 1, 1);
	info.rri_info[RTADDR_DST] = &d;
	info.rri_info[RTADDR_GATEWAY] = &g;
	// Request numbers that rtrequest1 does not act on return 0 instead of an error, and the lookup
	// after the loop shows that nothing was added.
	for (int req : {0, 3, 4, 7, 12})
		EXPECT_EQ(rtrequest1(req, &info, nullptr), 0) << req;
	EXPECT_EQ(find(d), nullptr);
}

} // namespace

namespace vx {
void
rt_missmsg(int type, struct route_request_info *info, int flags, int error)
{
	Msg m{type, info->rri_addrs, flags, error, {}};
	if (info->rri_info[RTADDR_DST] != nullptr) {
		auto *p = reinterpret_cast<const uint8_t *>(info->rri_info[RTADDR_DST]);
		// Bytes 4 to 7 hold the IPv4 address, behind length, family and port.
		m.dst.assign(p + 4, p + 8);
	}
	g_msgs.push_back(m);
}
void
rt_newaddrmsg(int cmd, struct ifaddr *, int error, struct rtentry *)
{
	// Any command other than an add is recorded as RTMSG_DELADDR, with no addresses and no flags.
	g_msgs.push_back({cmd == RTM_REQ_ADD ? RTMSG_NEWADDR : RTMSG_DELADDR, 0, 0, error, {}});
}
}
