// IPv6 output: extension headers in their wire order, the routing header's first hop,
// fragments with golden sizes, the path-MTU rules, jumbo payloads, multicast scope and
// loopback, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"

#include "inet6_fixture.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "netinet6/in6_var.h"

using namespace vx;
using in6fx::Pkt;
using Bytes = std::vector<uint8_t>;

namespace {

struct Ip6OutputTest : ::testing::Test {
	struct rtentry *far = nullptr;
	void SetUp() override
	{
		in6fx::start();
		far = in6fx::add_route("2001:db8:1::", 48, in6fx::eth1(), "fe80::99");
	}
	void TearDown() override { in6fx::finish(); }
};

struct mbuf *
packet(const char *dst, size_t payload, const char *src = "2001:db8::1")
{
	Pkt p;
	p.src = src;
	p.dst = dst;
	p.nxt = 17;
	p.rest.resize(payload);
	for (size_t i = 0; i < payload; i++)
		p.rest[i] = (uint8_t)(i * 13);
	return in6fx::chain(in6fx::build(p), nullptr);
}

uint16_t
get16(const Bytes &b, size_t at)
{
	return (uint16_t)(b[at] << 8 | b[at + 1]);
}

TEST_F(Ip6OutputTest, ThreeThousandBytesAtMtu1500MakeThreeFragmentsOfOneIdentification)
{
	struct route_cache6 ro = {};
	ASSERT_EQ(ip6_output(packet("2001:db8:1::7", 3000), nullptr, &ro, 0, nullptr, nullptr,
	    nullptr), 0);
	rtcache6_free(&ro);
	auto &out = in6fx::outs();
	ASSERT_EQ(out.size(), 3u);
	const size_t want[] = {1448, 1448, 104};
	size_t at = 0;
	for (int i = 0; i < 3; i++) {
		const Bytes &b = out[i].bytes;
		EXPECT_EQ(b.size(), 48 + want[i]);
		EXPECT_EQ(b[6], 44);
		EXPECT_EQ(get16(b, 4), 8 + want[i]);
		EXPECT_EQ(b[40], 17) << "the fragment header names the payload";
		EXPECT_EQ(get16(b, 42), (uint16_t)(at | (i < 2 ? 1 : 0)));
		EXPECT_EQ(std::memcmp(&b[44], &out[0].bytes[44], 4), 0) << "one identification";
		for (size_t k = 0; k < want[i]; k++)
			ASSERT_EQ(b[48 + k], (uint8_t)((at + k) * 13));
		EXPECT_EQ(out[i].ifp, in6fx::eth1());
		EXPECT_EQ(out[i].nexthop.s6_addr[15], 0x99) << "through the gateway";
		at += want[i];
	}
	EXPECT_EQ(ip6stat.fragmented, 1u);
	EXPECT_EQ(ip6stat.out_fragments, 3u);
	ASSERT_EQ(in6fx::msgsize_notices().size(), 1u);
	EXPECT_EQ(in6fx::msgsize_notices()[0], 1500u);
}

TEST_F(Ip6OutputTest, PathMtuRules)
{
	/* Below the minimum: every packet gets a fragment header. */
	far->rt_metrics.rm_mtu = 1000;
	ASSERT_EQ(ip6_output(packet("2001:db8:1::7", 100), nullptr, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	ASSERT_EQ(in6fx::outs().size(), 1u);
	const Bytes &b = in6fx::outs()[0].bytes;
	EXPECT_EQ(b.size(), 148u);
	EXPECT_EQ(b[6], 44);
	EXPECT_EQ(get16(b, 42), 0) << "offset 0, no more fragments";
	EXPECT_EQ(far->rt_metrics.rm_mtu, 1000u);

	/* Above the link MTU: the link's is used and learned, unless locked. */
	far->rt_metrics.rm_mtu = 9000;
	ASSERT_EQ(ip6_output(packet("2001:db8:1::7", 100), nullptr, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	EXPECT_EQ(far->rt_metrics.rm_mtu, 1500u);
	far->rt_metrics.rm_mtu = 9000;
	far->rt_metrics.rm_locks = METRIC_MTU;
	ASSERT_EQ(ip6_output(packet("2001:db8:1::7", 100), nullptr, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	EXPECT_EQ(far->rt_metrics.rm_mtu, 9000u);
	EXPECT_EQ(in6fx::outs().size(), 3u);
	/* The minimum-MTU flag cuts at 1280. */
	ASSERT_EQ(ip6_output(packet("2001:db8:1::7", 1400), nullptr, nullptr, IP6_OUT_MINMTU,
	    nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(in6fx::outs().size(), 5u);
	EXPECT_EQ(in6fx::outs()[3].bytes.size(), 48u + 1232u);
}

TEST_F(Ip6OutputTest, JumboPayloads)
{
	/* Beyond the MTU: refused, nothing sent, nothing kept. */
	EXPECT_EQ(ip6_output(packet("2001:db8:1::7", 70000), nullptr, nullptr, 0, nullptr, nullptr,
	    nullptr), EMSGSIZE);
	EXPECT_TRUE(in6fx::outs().empty());
	/* On a link that carries it: a hop-by-hop header with the jumbo option, length 0. */
	in6fx::eth1()->if_stats.ifs_mtu = 100000;
	ASSERT_EQ(ip6_output(packet("2001:db8:1::7", 70000), nullptr, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	ASSERT_EQ(in6fx::outs().size(), 1u);
	const Bytes &b = in6fx::outs()[0].bytes;
	EXPECT_EQ(b.size(), 40u + 8 + 70000);
	EXPECT_EQ(get16(b, 4), 0);
	EXPECT_EQ(b[6], 0);
	const Bytes hbh(b.begin() + 40, b.begin() + 48);
	EXPECT_EQ(hbh, (Bytes{17, 0, 0xc2, 4, 0, 1, 0x11, 0x78})) << "70008 bytes follow";
}

TEST_F(Ip6OutputTest, StickyHopByHopAndRoutingHeader)
{
	/* A type-0 header of two addresses, one segment left to go after the first hop. */
	uint8_t hbhbuf[8] = {0, 0, 1, 4, 0, 0, 0, 0};
	uint8_t rh[40] = {0, 4, 0, 2, 0, 0, 0, 0};
	const in6_addr a1 = in6fx::addr("2001:db8:1::10"), a2 = in6fx::addr("2001:db8:1::20");
	std::memcpy(rh + 8, &a1, 16);
	std::memcpy(rh + 24, &a2, 16);
	struct ip6_options opt = {};
	opt.ip6po_hlim = -1;
	opt.ip6po_hbh = reinterpret_cast<struct ip6_ext *>(hbhbuf);
	opt.ip6po_rthdr = reinterpret_cast<struct ip6_rthdr *>(rh);
	ASSERT_EQ(ip6_output(packet("2001:db8:1::7", 16), &opt, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	rtcache6_free(&opt.ip6po_route);
	ASSERT_EQ(in6fx::outs().size(), 1u);
	const Bytes &b = in6fx::outs()[0].bytes;
	ASSERT_EQ(b.size(), 40u + 8 + 40 + 16);
	EXPECT_EQ(b[6], 0);
	EXPECT_EQ(b[40], 43) << "hop-by-hop names the routing header";
	EXPECT_EQ(b[48], 17) << "the routing header names the payload";
	EXPECT_EQ(get16(b, 4), 8 + 40 + 16);
	EXPECT_EQ(std::memcmp(&b[24], &a1, 16), 0) << "the first hop is the destination";
	EXPECT_EQ(std::memcmp(&b[48 + 8], &a2, 16), 0);
	const in6_addr fin = in6fx::addr("2001:db8:1::7");
	EXPECT_EQ(std::memcmp(&b[48 + 24], &fin, 16), 0) << "the final destination comes last";
	/* The caller's buffers are not changed. */
	EXPECT_EQ(rh[0], 0);
}

TEST_F(Ip6OutputTest, Refusals)
{
	uint8_t rh1[8] = {0, 0, 1, 1, 0, 0, 0, 0};
	struct ip6_options opt = {};
	opt.ip6po_hlim = -1;
	opt.ip6po_rthdr = reinterpret_cast<struct ip6_rthdr *>(rh1);
	EXPECT_EQ(ip6_output(packet("2001:db8:1::7", 8), &opt, nullptr, 0, nullptr, nullptr,
	    nullptr), EINVAL);
	EXPECT_EQ(ip6_output(packet("2001:db8:1::7", 8, "ff02::1"), nullptr, nullptr, 0, nullptr,
	    nullptr, nullptr), EOPNOTSUPP);
	EXPECT_EQ(ip6_output(packet("2001:db8:1::7", 8, "::"), nullptr, nullptr, 0, nullptr,
	    nullptr, nullptr), EOPNOTSUPP);
	EXPECT_EQ(ip6_output(packet("2001:db8:1::7", 8, "::"), nullptr, nullptr,
	    IP6_OUT_UNSPEC_SOURCE, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(ip6_output(packet("2001:db8:2::7", 8), nullptr, nullptr, 0, nullptr, nullptr,
	    nullptr), EHOSTUNREACH);
	EXPECT_EQ(ip6stat.no_route, 1u);
	EXPECT_EQ(ip6stat.bad_scope, 2u);
	/* Errors of the first fragment's send are returned; the rest are freed. */
	in6fx::set_output_error(ENOBUFS);
	EXPECT_EQ(ip6_output(packet("2001:db8:1::7", 3000), nullptr, nullptr, 0, nullptr, nullptr,
	    nullptr), ENOBUFS);
	EXPECT_EQ(ip6stat.fragmented, 0u);
}

TEST_F(Ip6OutputTest, MulticastScopeLoopbackAndHopLimitZero)
{
	/* Interface-local: out of the loopback only, and freed there. */
	EXPECT_EQ(ip6_output(packet("ff01::1", 8), nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0);
	EXPECT_TRUE(in6fx::outs().empty());
	struct ip6_moptions mo = {};
	mo.im6o_ifp = in6fx::eth0();
	mo.im6o_hlim = 1;
	mo.im6o_loop = 1;
	EXPECT_EQ(ip6_output(packet("ff01::1", 8), nullptr, nullptr, 0, &mo, nullptr, nullptr),
	    ENETUNREACH);
	/* A member's copy is looped; hop limit 0 is looped only. Sockets embed the scope. */
	in6fx::join("ff02::1", in6fx::eth0());
	mo.im6o_hlim = 0;
	EXPECT_EQ(ip6_output(packet("ff02:2::1", 8), nullptr, nullptr, 0, &mo, nullptr, nullptr), 0);
	EXPECT_TRUE(in6fx::outs().empty());
	ASSERT_EQ(in6fx::looped().size(), 1u);
	EXPECT_EQ(in6fx::looped()[0][25], 2) << "ff02::1";
	EXPECT_EQ(in6fx::looped()[0][27], 0) << "no embedded index on the looped copy";
	mo.im6o_hlim = 1;
	EXPECT_EQ(ip6_output(packet("ff02:2::1", 8), nullptr, nullptr, 0, &mo, nullptr, nullptr), 0);
	EXPECT_EQ(in6fx::outs().size(), 1u);
	EXPECT_EQ(in6fx::looped().size(), 2u);
	/* The loopback option off: sent, not looped. */
	mo.im6o_loop = 0;
	EXPECT_EQ(ip6_output(packet("ff02:2::1", 8), nullptr, nullptr, 0, &mo, nullptr, nullptr), 0);
	EXPECT_EQ(in6fx::outs().size(), 2u);
	EXPECT_EQ(in6fx::looped().size(), 2u);
}

} // namespace
