// Protocol families over test-only records in this program's domain link set (the
// routing family linked first): attachment order and initialisers, the header sizes,
// the look-ups, control-event fan-out, m_reclaim's drains and the two protocol timers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_alloc.h"
#include "machine/standin_time.h"

#include "mbuf_world.h"
#include "kern/callout.h"
#include "kern/domain.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"

using namespace vx;

namespace {

std::vector<std::string> g_calls;
void call(const std::string &s) { g_calls.push_back(s); }

void route_init() { call("route.init"); }
void inet_init() { call("inet.init"); }
void ip_init() { call("ip.init"); }
void shared_init() { call("shared.init"); }
void local_init() { call("local.row.init"); }

void *ctl(const char *who, int cmd, struct sockaddr *sa, void *extra)
{
	call(std::string(who) + ".ctl " + std::to_string(cmd) + (sa ? " sa" : " -") +
	    (extra ? " x" : " -"));
	return nullptr;
}
void *ip_ctl(int c, struct sockaddr *sa, void *x) { return ctl("ip", c, sa, x); }
void *udp_ctl(int c, struct sockaddr *sa, void *x) { return ctl("udp", c, sa, x); }
void *route_ctl(int c, struct sockaddr *sa, void *x) { return ctl("route", c, sa, x); }
void *local_ctl(int c, struct sockaddr *sa, void *x) { return ctl("local", c, sa, x); }

void ip_fast() { call("ip.fast"); }
void tcp_fast() { call("tcp.fast"); }
void tcp_slow() { call("tcp.slow"); }
void local_slow() { call("local.slow"); }

void ip_drain();
void tcp_drain() { call("tcp.drain"); }
void route_drain() { call("route.drain"); }
void local_drain() { call("local.drain"); }

} // namespace

namespace vx {
/* The interface layer's drain, after every protocol's. */
void if_drain_all(void) { call("if_drain_all"); }
extern struct domain t_routedomain, t_inetdomain, t_localdomain;
}

namespace {

const struct protosw routesw[] = {
	{ SOCK_RAW, &t_routedomain, 0, PRF_ATOMIC | PRF_ADDR, nullptr, nullptr, route_ctl,
	  nullptr, nullptr, route_init, nullptr, nullptr, route_drain },
};

const struct protosw inetsw[] = {
	/* A row found only by type, the wildcard raw row, exact rows. */
	{ 0, &t_inetdomain, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ip_init,
	  ip_fast, nullptr, ip_drain },
	{ SOCK_DGRAM, &t_inetdomain, 17, PRF_ATOMIC | PRF_ADDR | PRF_PURGEIF, nullptr, nullptr,
	  udp_ctl, nullptr, nullptr, shared_init, nullptr, nullptr, nullptr },
	{ SOCK_STREAM, &t_inetdomain, 6, 0x1ac, nullptr, nullptr, ip_ctl, nullptr, nullptr,
	  shared_init, tcp_fast, tcp_slow, tcp_drain },
	{ SOCK_RAW, &t_inetdomain, 1, 0x43, nullptr, nullptr, nullptr, nullptr, nullptr,
	  nullptr, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &t_inetdomain, 0, 0x43, nullptr, nullptr, ip_ctl, nullptr, nullptr,
	  nullptr, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &t_inetdomain, 0, 0x43, nullptr, nullptr, nullptr, nullptr, nullptr,
	  nullptr, nullptr, nullptr, nullptr },
};

const struct protosw localsw[] = {
	{ SOCK_STREAM, &t_localdomain, 0, 0x3c, nullptr, nullptr, local_ctl, nullptr, nullptr,
	  local_init, nullptr, local_slow, nullptr },
	{ SOCK_DGRAM, &t_localdomain, 0, 0x13, nullptr, nullptr, nullptr, nullptr, nullptr,
	  nullptr, nullptr, nullptr, local_drain },
	{ 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	  nullptr, nullptr },
};

} // namespace

namespace vx {
struct domain t_routedomain = { AF_ROUTE, "route", route_init, nullptr, nullptr, routesw,
	routesw + 1, nullptr, 0, 0, nullptr, nullptr, nullptr };
struct domain t_inetdomain = { AF_INET, "internet", inet_init, nullptr, nullptr, inetsw,
	inetsw + 6, nullptr, 32, 16, nullptr, nullptr, nullptr };
struct domain t_localdomain = { AF_LOCAL, "unix", nullptr, nullptr, nullptr, localsw,
	localsw + 3, nullptr, 0, 0, nullptr, nullptr, nullptr };
/* The compiler emits a file's set entries last first: routing is first in the set. */
DOMAIN_DEFINE(t_localdomain);
DOMAIN_DEFINE(t_inetdomain);
DOMAIN_DEFINE(t_routedomain);
__link_set_decl(domains, struct domain);
}

namespace {

/* Shortens the inet table while m_reclaim walks it: the rows behind are not drained. */
bool g_shrink;
void ip_drain()
{
	call("ip.drain");
	if (g_shrink)
		t_inetdomain.dom_protoswNPROTOSW = inetsw + 1;
}

struct DomainTest : ::testing::Test {
	static void SetUpTestSuite()
	{
		vxhost::reset();
		vxhost::time_standin_reset();
		callout_startup();
		hardclock_ticks = 0;
		max_linkhdr = 0;
		max_protohdr = 0;
		g_calls.clear();
		domaininit();
		init_calls = g_calls;
	}
	void SetUp() override { g_calls.clear(); }
	static std::vector<std::string> init_calls;
};
std::vector<std::string> DomainTest::init_calls;

TEST_F(DomainTest, RoutingAttachedLastAndEveryInitialiserOnce)
{
	std::vector<int> linked;
	struct domain *const *dpp;
	__link_set_foreach(dpp, domains)
		linked.push_back((*dpp)->dom_family);
	ASSERT_EQ(linked, (std::vector<int>{ AF_ROUTE, AF_INET, AF_LOCAL }));

	std::vector<int> families;
	for (struct domain *dp = domains.dh_first; dp != nullptr; dp = dp->dom_next)
		families.push_back(dp->dom_family);
	EXPECT_EQ(families, (std::vector<int>{ AF_INET, AF_LOCAL, AF_ROUTE }));
	EXPECT_EQ(domains.dh_last, &t_routedomain.dom_next);
	/* Family init, then the rows' in row order; a shared row init once per row. */
	EXPECT_EQ(init_calls, (std::vector<std::string>{ "inet.init", "ip.init", "shared.init",
	    "shared.init", "local.row.init", "route.init", "route.init" }));
}

TEST_F(DomainTest, HeaderSizes)
{
	EXPECT_EQ(max_linkhdr, 16);
	EXPECT_EQ(max_hdr, 16);
	EXPECT_EQ(max_datalen, 184);
}

TEST_F(DomainTest, LookUps)
{
	EXPECT_EQ(pffinddomain(AF_INET), &t_inetdomain);
	EXPECT_EQ(pffinddomain(AF_ROUTE), &t_routedomain);
	EXPECT_EQ(pffinddomain(AF_INET6), nullptr);

	struct { int family, type; const struct protosw *want; } types[] = {
		{ AF_INET, SOCK_DGRAM, &inetsw[1] }, { AF_INET, SOCK_STREAM, &inetsw[2] },
		{ AF_INET, SOCK_RAW, &inetsw[3] }, { AF_INET, 0, nullptr },
		{ AF_LOCAL, SOCK_DGRAM, &localsw[1] }, { AF_LOCAL, 0, nullptr },
		{ AF_LOCAL, SOCK_RAW, nullptr }, { AF_INET6, SOCK_STREAM, nullptr },
	};
	for (auto &c : types)
		EXPECT_EQ(pffindtype(c.family, c.type), c.want) << c.family << " " << c.type;

	struct { int family, proto, type; const struct protosw *want; } protos[] = {
		{ AF_INET, 6, SOCK_STREAM, &inetsw[2] },
		{ AF_INET, 17, SOCK_DGRAM, &inetsw[1] },
		{ AF_INET, 1, SOCK_RAW, &inetsw[3] },
		{ AF_INET, 99, SOCK_RAW, &inetsw[4] },		/* the first wildcard raw row */
		{ AF_INET, 0, SOCK_RAW, &inetsw[4] },
		{ AF_INET, 99, SOCK_STREAM, nullptr },
		{ AF_INET, 6, SOCK_DGRAM, nullptr },
		{ AF_INET, 0, 0, &inetsw[0] },			/* exact: protocol 0, type 0 */
		{ AF_LOCAL, 0, SOCK_STREAM, &localsw[0] },
		{ AF_LOCAL, 5, SOCK_RAW, nullptr },		/* no wildcard raw row there */
		{ 0, 0, SOCK_RAW, nullptr },
		{ AF_INET6, 6, SOCK_STREAM, nullptr },
	};
	for (auto &c : protos)
		EXPECT_EQ(pffindproto(c.family, c.proto, c.type), c.want)
		    << c.family << " " << c.proto << " " << c.type;
}

TEST_F(DomainTest, ControlEvents)
{
	struct sockaddr inet = { 16, AF_INET, {} };
	struct sockaddr inet6 = { 28, AF_INET6, {} };
	int extra;

	pfctlinput(3, &inet);
	EXPECT_EQ(g_calls, (std::vector<std::string>{ "udp.ctl 3 sa -", "ip.ctl 3 sa -",
	    "ip.ctl 3 sa -", "local.ctl 3 sa -", "route.ctl 3 sa -" }));

	g_calls.clear();
	pfctlinput2(5, &inet, &extra);
	EXPECT_EQ(g_calls, (std::vector<std::string>{ "udp.ctl 5 sa x", "ip.ctl 5 sa x",
	    "ip.ctl 5 sa x" }));

	g_calls.clear();
	pfctlinput2(5, &inet6, &extra);
	pfctlinput2(5, nullptr, &extra);
	EXPECT_TRUE(g_calls.empty());
}

TEST_F(DomainTest, ReclaimDrainsInListOrderThenInterfaces)
{
	uint32_t passes = mbstat.m_drain;
	m_reclaim(nullptr, 0);
	EXPECT_EQ(g_calls, (std::vector<std::string>{ "ip.drain", "tcp.drain", "local.drain",
	    "route.drain", "if_drain_all" }));
	EXPECT_EQ(mbstat.m_drain, passes + 1);

	/* A drain that shortens its table ends the walk of that table there. */
	g_calls.clear();
	g_shrink = true;
	m_reclaim(nullptr, 0);
	g_shrink = false;
	t_inetdomain.dom_protoswNPROTOSW = inetsw + 6;
	EXPECT_EQ(g_calls, (std::vector<std::string>{ "ip.drain", "local.drain", "route.drain",
	    "if_drain_all" }));
	EXPECT_EQ(mbstat.m_drain, passes + 2);
}

TEST_F(DomainTest, TimersFirstAfterOneTickThenEveryFifthAndHalfSecond)
{
	ASSERT_EQ(hz, 100);
	ASSERT_EQ(hardclock_ticks, 0);
	auto tick = [] {
		hardclock_ticks++;
		if (callout_hardclock())
			softclock(nullptr);
	};
	tick();
	EXPECT_EQ(pffasttimo_now, 1u);
	EXPECT_EQ(pfslowtimo_now, 1u);
	EXPECT_EQ(g_calls, (std::vector<std::string>{ "ip.fast", "tcp.fast", "tcp.slow",
	    "local.slow" }));
	std::vector<unsigned long> fast_at, slow_at;
	unsigned long f = pffasttimo_now, s = pfslowtimo_now;
	for (int t = 2; t <= 100; t++) {
		tick();
		if (pffasttimo_now != f)
			fast_at.push_back((unsigned long)t), f = pffasttimo_now;
		if (pfslowtimo_now != s)
			slow_at.push_back((unsigned long)t), s = pfslowtimo_now;
	}
	EXPECT_EQ(fast_at, (std::vector<unsigned long>{ 21, 41, 61, 81 }));
	EXPECT_EQ(slow_at, (std::vector<unsigned long>{ 51 }));
	EXPECT_EQ(pffasttimo_now, 5u);
	EXPECT_EQ(pfslowtimo_now, 2u);
}

} // namespace
