// Forwarding: hop limit, redirects and the point-to-point loop, packet too big, scope,
// no route, and the rate of "cannot forward" lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/host.h"

#include "inet6_fixture.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"

using namespace vx;
using in6fx::Pkt;
using Bytes = std::vector<uint8_t>;

namespace {

// Turns forwarding on and gives the tests two routes: 2001:db8:1::/48 out of eth1 through gateway
// fe80::99, and 2001:db8:2::/48 directly on eth0. The tests send on eth0, so the first prefix
// crosses to another interface while the second turns back out of the receiving one, the case that
// calls for a redirect.
struct Ip6ForwardTest : ::testing::Test {
	void SetUp() override
	{
		in6fx::start();
		ip6_forwarding = 1;
		in6fx::add_route("2001:db8:1::", 48, in6fx::eth1(), "fe80::99");
		in6fx::add_route("2001:db8:2::", 48, in6fx::eth0());
	}
	void TearDown() override { in6fx::finish(); }
};

void
send(const char *dst, size_t payload, struct ifnet *ifp, uint8_t hlim = 64,
    const char *src = "2001:db8::2", uint32_t mflags = 0)
{
	Pkt p;
	p.src = src;
	p.dst = dst;
	p.hlim = hlim;
	// The payload comes on top of the 40-byte header: 1400 here makes a packet of 1440 bytes,
	// which is over an MTU of 1400.
	p.rest.resize(payload, 0x11);
	struct mbuf *m = in6fx::chain(in6fx::build(p), ifp);
	// Link-level flags live in the mbuf, not in the packet's bytes, so they are added after the
	// chain is built. ip6_input then takes the mbuf over, and nothing is freed here.
	m->m_flags |= mflags;
	ip6_input(m);
}

TEST_F(Ip6ForwardTest, Table)
{
	struct Row {
		const char *name;
		std::function<void()> act;
		int outs;		/* packets handed to neighbour output */
		int type, code, param;	/* the ICMPv6 report, type 0: none */
		int redirects;
		uint64_t ip6stat::*counter;
	};
	const Row rows[] = {
		{"hop limit 1", [] { send("2001:db8:1::7", 8, in6fx::eth0(), 1); }, 0, 3, 0, 0, 0,
		    nullptr},
		{"hop limit 2 leaves with 1", [] { send("2001:db8:1::7", 8, in6fx::eth0(), 2); }, 1,
		    0, 0, 0, 0, &ip6stat::forwarded},
		{"back out of the receiving interface", [] { send("2001:db8:2::7", 8, in6fx::eth0()); },
		    1, 0, 0, 0, 1, &ip6stat::redirects_sent},
		{"redirects off", [] { ip6_sendredirects = 0; send("2001:db8:2::7", 8, in6fx::eth0()); },
		    1, 0, 0, 0, 0, &ip6stat::forwarded},
		{"point-to-point on-link would loop",
		    [] {
			    // The flag is set and taken off inside the row, so the rows after this one see
			    // eth0 as it was before.
			    in6fx::eth0()->if_status_flags |= IFFL_POINTTOPOINT;
			    in6fx::set_neighbor(true);
			    send("2001:db8:2::7", 8, in6fx::eth0());
			    in6fx::eth0()->if_status_flags &= ~IFFL_POINTTOPOINT;
		    },
		    0, 1, 3, 0, 0, nullptr},
		{"too big for the link", [] { in6fx::eth1()->if_stats.ifs_mtu = 1400; send("2001:db8:1::7", 1400, in6fx::eth0()); },
		    0, 2, 0, 1400, 0, nullptr},
		{"too big, the report never below 1280",
		    [] { in6fx::eth1()->if_stats.ifs_mtu = 1000; send("2001:db8:1::7", 1000, in6fx::eth0()); },
		    0, 2, 0, 1280, 0, nullptr},
		{"link-local source to another link",
		    [] { send("2001:db8:1::7", 8, in6fx::eth0(), 64, "fe80::5"); }, 0, 1, 2, 0, 0,
		    &ip6stat::bad_scope},
		{"no route", [] { send("2001:db8:3::7", 8, in6fx::eth0()); }, 0, 1, 0, 0, 0,
		    &ip6stat::no_route},
		{"link-level multicast is not forwarded",
		    [] { send("2001:db8:1::7", 8, in6fx::eth0(), 64, "2001:db8::2", MB_LINK_MCAST); },
		    0, 0, 0, 0, 0, &ip6stat::cant_forward},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		// A new start() per row empties the records and puts back tunables such as the
		// ip6_sendredirects that one row turns off. Forwarding and eth1's MTU must therefore be
		// set after it; the routes of SetUp are still needed and are not added again.
		in6fx::start();
		ip6_forwarding = 1;
		in6fx::eth1()->if_stats.ifs_mtu = 1500;
		const struct ip6stat before = ip6stat;
		r.act();
		EXPECT_EQ((int)in6fx::outs().size(), r.outs);
		if (r.type == 0) {
			EXPECT_TRUE(in6fx::icmps().empty());
		} else {
			ASSERT_EQ(in6fx::icmps().size(), 1u);
			EXPECT_EQ(in6fx::icmps()[0].type, r.type);
			EXPECT_EQ(in6fx::icmps()[0].code, r.code);
			EXPECT_EQ(in6fx::icmps()[0].param, r.param);
		}
		EXPECT_EQ((int)in6fx::redirects().size(), r.redirects);
		if (r.counter != nullptr) {
			EXPECT_EQ(ip6stat.*r.counter, before.*r.counter + 1);
		}
		// Byte 7 of the IPv6 header is the hop limit.
		if (std::string(r.name) == "hop limit 2 leaves with 1") {
			EXPECT_EQ(in6fx::outs()[0].bytes[7], 1);
		}
		in6fx::outs().clear();
		in6fx::icmps().clear();
		EXPECT_EQ(in6fx::mbufs_in_use(), 0);
	}
}

TEST_F(Ip6ForwardTest, CannotForwardIsLoggedOncePerInterval)
{
	vx::time.tv_sec = 1000;
	// With the last log time at 0 and the clock at 1000, the first refusal is due for a line at
	// once; the other 19 only raise the counter.
	ip6_log_time = 0;
	vxhost::console_clear();
	for (int i = 0; i < 20; i++)
		send("2001:db8:1::7", 8, in6fx::eth0(), 64, "2001:db8::2", MB_LINK_MCAST);
	EXPECT_EQ(ip6stat.cant_forward, 20u);
	auto lines = [] {
		const std::string &c = vxhost::console();
		size_t n = 0;
		for (size_t at = c.find("cannot forward from"); at != std::string::npos;
		    at = c.find("cannot forward from", at + 1))
			n++;
		return n;
	};
	EXPECT_EQ(lines(), 1u) << vxhost::console();
	// The line was written at 1000. At 1005 a refusal is still quiet, at 1006 it is logged, so
	// more than five seconds must pass.
	vx::time.tv_sec += 5;
	send("2001:db8:1::7", 8, in6fx::eth0(), 64, "2001:db8::2", MB_LINK_MCAST);
	EXPECT_EQ(lines(), 1u) << "the interval has not passed yet";
	vx::time.tv_sec += 1;
	send("2001:db8:1::7", 8, in6fx::eth0(), 64, "2001:db8::2", MB_LINK_MCAST);
	EXPECT_EQ(lines(), 2u);
}

} // namespace
