// IPv6 input: a row per check and drop rule, with the packet's fate (the row it reached,
// forwarded, dropped or answered with ICMPv6) and the counter that tells it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine/host.h"

#include "inet6_fixture.h"
#include "kern/mbuf.h"
#include "netinet6/in6_var.h"

using namespace vx;
using in6fx::Pkt;
using Bytes = std::vector<uint8_t>;

namespace {

// Gives the tests a host with one global address on eth0, a link-local one on lo0, membership of
// ff02::1 on eth0, and a route out of eth1 for packets that are not its own. Forwarding is left to
// the rows that want it.
struct Ip6InputTest : ::testing::Test {
	void SetUp() override
	{
		in6fx::start();
		in6fx::add_local("2001:db8::1", in6fx::eth0());
		in6fx::add_local("fe80::1", in6fx::lo0());
		in6fx::add_route("2001:db8:1::", 48, in6fx::eth1(), "fe80::99");
		in6fx::join("ff02::1", in6fx::eth0());
	}
	void TearDown() override { in6fx::finish(); }
};

/* Hop-by-hop header with the given options, padded by the caller to a multiple of 8. */
Bytes
hbh(uint8_t nxt, const Bytes &opts)
{
	// The length byte counts units of 8 bytes after the first 8: six option bytes give (6 + 2) / 8
	// - 1 = 0, fourteen give 16 / 8 - 1 = 1. In a packet the options begin at offset 42, after the
	// 40-byte header and these two bytes.
	Bytes b(opts.size() + 2);
	b[0] = nxt;
	b[1] = (uint8_t)((opts.size() + 2) / 8 - 1);
	std::copy(opts.begin(), opts.end(), b.begin() + 2);
	return b;
}

Bytes
udp(size_t n = 8)
{
	// Filler, not a real UDP header: the rows of the later layers only record what reaches them.
	return Bytes(n, 0x11);
}

// The fate picks which of a Row's expectations are read: row_proto and row_off for ROW, type, code
// and param for ICMP. The others stay 0 in the table.
enum Fate { ROW, FORWARDED, DROPPED, ICMP };
// One packet and its expected end. The packet is made by a function, so that a row can change the
// payload length, and setup runs after the per-row reset. mflags comes last with a default, so
// that just the row that needs a link-level flag names it.
struct Row {
	const char *name;
	std::function<Pkt()> pkt;
	std::function<void()> setup;
	struct ifnet *(*ifp)();
	Fate fate;
	int row_proto, row_off;		/* ROW */
	int type, code, param;		/* ICMP */
	uint64_t ip6stat::*counter;	/* raised by one, or null */
	uint32_t mflags = 0;
};

Pkt
to(const char *dst, uint8_t nxt = 17, Bytes rest = udp(), const char *src = "2001:db8::2")
{
	Pkt p;
	p.src = src;
	p.dst = dst;
	p.nxt = nxt;
	p.rest = rest;
	return p;
}

TEST_F(Ip6InputTest, FateOfEachCheck)
{
	auto none = [] {};
	auto fwd = [] { ip6_forwarding = 1; };
	// The length is 0x0000ffff = 65535, which a plain payload length could hold, so the option is
	// refused. The report points at its value: 40 + 2 + 2 = 44.
	const Bytes jumbo_small = hbh(17, {0xc2, 4, 0, 0, 0xff, 0xff});
	// The first option says 0x00010000 = 65536 and is acceptable. The second starts at 42 + 6 =
	// 48, and the report points at its value, 50. The closing 1, 0 pads the header to 16 bytes.
	const Bytes jumbo_twice = hbh(17, {0xc2, 4, 0, 1, 0, 0, 0xc2, 4, 0, 1, 0, 0, 1, 0});
	// The top two bits of an unknown option's type choose its fate: 00 skip, 01 drop, 10 report
	// even to a group, 11 report unless the packet went to a group. The param of a report is the
	// offset of the offending byte: 4 is the payload length, 42 the first option or the routing
	// type, 44 an option behind two bytes of padding. In the jumbo row near 2^32, 0xffffffe0 + 40
	// would wrap to 8 in 32 bits and seem to fit the short packet, so too_short shows that the sum
	// does not wrap.
	const Row rows[] = {
		{"udp to a local address", [] { return to("2001:db8::1"); }, none, in6fx::eth0,
		    ROW, 17, 40, 0, 0, 0, &ip6stat::delivered},
		{"next header 41 goes to the tunnel row", [] { return to("2001:db8::1", 41, Bytes(40, 0)); },
		    none, in6fx::eth0, ROW, 1041, 40, 0, 0, 0, &ip6stat::delivered},
		{"unknown next header goes to the raw row", [] { return to("2001:db8::1", 200); },
		    none, in6fx::eth0, ROW, 200, 40, 0, 0, 0, &ip6stat::delivered},
		{"multicast source", [] { return to("2001:db8::1", 17, udp(), "ff02::5"); }, none,
		    in6fx::eth0, DROPPED, 0, 0, 0, 0, 0, &ip6stat::bad_scope},
		{"unspecified destination", [] { return to("::"); }, none, in6fx::eth0, DROPPED,
		    0, 0, 0, 0, 0, &ip6stat::bad_scope},
		{"mapped source", [] { return to("2001:db8::1", 17, udp(), "::ffff:192.0.2.1"); }, none,
		    in6fx::eth0, DROPPED, 0, 0, 0, 0, 0, &ip6stat::bad_scope},
		{"mapped destination", [] { return to("::ffff:192.0.2.1"); }, none, in6fx::eth0,
		    DROPPED, 0, 0, 0, 0, 0, &ip6stat::bad_scope},
		{"::1 on an Ethernet", [] { return to("2001:db8::1", 17, udp(), "::1"); }, none,
		    in6fx::eth0, DROPPED, 0, 0, 0, 0, 0, &ip6stat::bad_scope},
		{"::1 on the loopback", [] { return to("::1", 17, udp(), "::1"); }, none, in6fx::lo0,
		    ROW, 17, 40, 0, 0, 0, &ip6stat::delivered},
		{"an index word from the wire", [] { return to("2001:db8::1", 17, udp(), "fe80:1::1"); },
		    none, in6fx::eth0, DROPPED, 0, 0, 0, 0, 0, &ip6stat::bad_scope},
		{"loopback link-local without that address",
		    [] { return to("fe80::2", 17, udp(), "fe80::1"); }, none, in6fx::lo0, ICMP, 0, 0,
		    1, 3, 0, nullptr},
		{"group joined", [] { return to("ff02::1"); }, none, in6fx::eth0, ROW, 17, 40, 0, 0, 0,
		    &ip6stat::delivered},
		{"group not joined", [] { return to("ff02::2"); }, none, in6fx::eth0, DROPPED, 0, 0,
		    0, 0, 0, &ip6stat::not_member},
		{"not ours, not a router", [] { return to("2001:db8:1::7"); }, none, in6fx::eth0,
		    DROPPED, 0, 0, 0, 0, 0, &ip6stat::cant_forward},
		{"not ours, a router", [] { return to("2001:db8:1::7"); }, fwd, in6fx::eth0,
		    FORWARDED, 0, 0, 0, 0, 0, &ip6stat::forwarded},
		{"version 4", [] { return to("2001:db8::1"); }, none, in6fx::eth0, DROPPED, 0, 0, 0,
		    0, 0, &ip6stat::bad_version},
		{"hop-by-hop, payload length 0, no jumbo",
		    [] { Pkt p = to("2001:db8::1", 0, hbh(17, {1, 4, 0, 0, 0, 0})); p.plen = 0; return p; },
		    none, in6fx::eth0, ICMP, 0, 0, 4, 0, 4, &ip6stat::bad_options},
		{"jumbo of 65535 or less",
		    [&] { Pkt p = to("2001:db8::1", 0, jumbo_small); p.plen = 0; return p; },
		    none, in6fx::eth0, ICMP, 0, 0, 4, 0, 44, &ip6stat::bad_options},
		{"a second jumbo option",
		    [&] { Pkt p = to("2001:db8::1", 0, jumbo_twice); p.plen = 0; return p; },
		    none, in6fx::eth0, ICMP, 0, 0, 4, 0, 50, &ip6stat::bad_options},
		{"jumbo in a packet with a length",
		    [&] { return to("2001:db8::1", 0, jumbo_small); },
		    none, in6fx::eth0, ICMP, 0, 0, 4, 0, 42, &ip6stat::bad_options},
		{"jumbo near 2^32 in a short packet",
		    [] { Pkt p = to("2001:db8::1", 0, hbh(17, {0xc2, 4, 0xff, 0xff, 0xff, 0xe0})); p.plen = 0; return p; },
		    none, in6fx::eth0, DROPPED, 0, 0, 0, 0, 0, &ip6stat::too_short},
		{"unknown option 10 to a group", [] { return to("ff02::1", 0, hbh(17, {1, 0, 0x80, 0, 0, 0})); },
		    none, in6fx::eth0, ICMP, 0, 0, 4, 2, 44, &ip6stat::bad_options},
		{"unknown option 11 to a group", [] { return to("ff02::1", 0, hbh(17, {0xc0, 2, 0, 0, 1, 0})); },
		    none, in6fx::eth0, DROPPED, 0, 0, 0, 0, 0, &ip6stat::bad_options},
		{"unknown option 11 to a unicast address",
		    [] { return to("2001:db8::1", 0, hbh(17, {1, 0, 0xfe, 0, 1, 0})); }, none,
		    in6fx::eth0, ICMP, 0, 0, 4, 2, 44, &ip6stat::bad_options},
		{"unknown option 11, link-level broadcast",
		    [] { return to("2001:db8::1", 0, hbh(17, {0xc0, 0, 1, 0, 0, 0})); }, none,
		    in6fx::eth0, DROPPED, 0, 0, 0, 0, 0, &ip6stat::bad_options, MB_LINK_BCAST},
		{"unknown option 01 is dropped silently",
		    [] { return to("2001:db8::1", 0, hbh(17, {0x7e, 0, 1, 0, 0, 0})); }, none,
		    in6fx::eth0, DROPPED, 0, 0, 0, 0, 0, nullptr},
		{"unknown option 00 is skipped",
		    [] { return to("2001:db8::1", 0, hbh(17, {0x3e, 0, 1, 0, 0, 0})); }, none,
		    in6fx::eth0, ROW, 17, 48, 0, 0, 0, &ip6stat::delivered},
		{"option longer than the header",
		    [] { return to("2001:db8::1", 0, hbh(17, {1, 7, 0, 0, 0, 0})); }, none,
		    in6fx::eth0, DROPPED, 0, 0, 0, 0, 0, &ip6stat::too_small},
		{"router alert makes a router deliver",
		    [] { return to("2001:db8:1::7", 0, hbh(17, {5, 2, 0, 0, 1, 0})); }, fwd,
		    in6fx::eth0, ROW, 17, 48, 0, 0, 0, &ip6stat::delivered},
		{"shorter than its payload length",
		    [] { Pkt p = to("2001:db8::1"); p.plen = 9; return p; }, none, in6fx::eth0,
		    DROPPED, 0, 0, 0, 0, 0, &ip6stat::too_short},
		{"destination options of padding only",
		    [] { return to("2001:db8::1", 60, {17, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); },
		    none, in6fx::eth0, ROW, 17, 48, 0, 0, 0, &ip6stat::delivered},
		{"destination option of type 10",
		    [] { return to("2001:db8::1", 60, {17, 0, 0x9f, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); },
		    none, in6fx::eth0, ICMP, 0, 0, 4, 2, 42, &ip6stat::bad_options},
		{"routing type 1, segments left 0",
		    [] { return to("2001:db8::1", 43, {17, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); },
		    none, in6fx::eth0, ROW, 17, 48, 0, 0, 0, &ip6stat::delivered},
		{"routing type 1, segments left 1",
		    [] { return to("2001:db8::1", 43, {17, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}); },
		    none, in6fx::eth0, ICMP, 0, 0, 4, 0, 42, &ip6stat::bad_options},
		{"routing type 0, segments left 0",
		    [] { Bytes r = {17, 2, 0, 0}; r.resize(24, 0); r.resize(32, 0x11); return to("2001:db8::1", 43, r); },
		    none, in6fx::eth0, ROW, 17, 64, 0, 0, 0, &ip6stat::delivered},
		{"routing type 0 with segments left is refused, never forwarded",
		    [] { Bytes r = {17, 2, 0, 1}; r.resize(24, 0); r[8] = 0x20; r[9] = 1; r.resize(32, 0x11); return to("2001:db8::1", 43, r); },
		    fwd, in6fx::eth0, ICMP, 0, 0, 4, 0, 42, &ip6stat::bad_options},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		in6fx::start();
		// Must follow start(), which resets the tunables and would undo the ip6_forwarding = 1 of
		// the router rows.
		r.setup();
		Bytes b = in6fx::build(r.pkt());
		// Pkt has no field for the version, so this row patches the built bytes: the high four
		// bits of byte 0 become 4.
		if (std::string(r.name) == "version 4")
			b[0] = 0x40;
		struct mbuf *m = in6fx::chain(b, r.ifp());
		m->m_flags |= r.mflags;
		// Taken just before the input call, so the checks below compare differences and do not
		// depend on what the counters held.
		const struct ip6stat before = ip6stat;
		ip6_input(m);
		auto &d = in6fx::delivered();
		auto &ic = in6fx::icmps();
		auto &out = in6fx::outs();
		// An ASSERT guards each index into a record, as an empty vector must not be read; it ends
		// the whole test, not just the row.
		switch (r.fate) {
		case ROW:
			ASSERT_EQ(d.size(), 1u);
			EXPECT_EQ(d[0].proto, r.row_proto);
			EXPECT_EQ(d[0].off, r.row_off);
			EXPECT_TRUE(ic.empty());
			break;
		case FORWARDED:
			EXPECT_TRUE(d.empty());
			ASSERT_EQ(out.size(), 1u);
			EXPECT_EQ(out[0].ifp, in6fx::eth1());
			EXPECT_EQ(out[0].bytes[7], 63) << "hop limit less one";
			break;
		case DROPPED:
			EXPECT_TRUE(d.empty());
			EXPECT_TRUE(ic.empty());
			EXPECT_TRUE(out.empty());
			break;
		case ICMP:
			EXPECT_TRUE(d.empty());
			ASSERT_EQ(ic.size(), 1u);
			EXPECT_EQ(ic[0].type, r.type);
			EXPECT_EQ(ic[0].code, r.code);
			EXPECT_EQ(ic[0].param, r.param);
			break;
		}
		if (r.counter != nullptr) {
			EXPECT_EQ(ip6stat.*r.counter, before.*r.counter + 1);
		}
		// Every packet counts as received, whatever becomes of it afterwards.
		EXPECT_EQ(ip6stat.total_in, before.total_in + 1);
		in6fx::delivered().clear();
		// Whichever way the packet ended, its mbufs must have been freed by now.
		EXPECT_EQ(in6fx::mbufs_in_use(), 0);
	}
}

TEST_F(Ip6InputTest, AMisalignedHeaderIsCopiedUpBeforeAnyCheck)
{
	// A lead of 2 puts the header two bytes off a 4-byte boundary.
	struct mbuf *m = in6fx::chain(in6fx::build(to("2001:db8::1")), in6fx::eth0(), {}, 2);
	// Without this check the test could pass on a header that was aligned from the start and prove
	// nothing.
	ASSERT_NE(reinterpret_cast<uintptr_t>(m->m_data) & 3, 0u);
	ip6_input(m);
	ASSERT_EQ(in6fx::delivered().size(), 1u);
	EXPECT_TRUE(in6fx::delivered()[0].aligned);
	EXPECT_EQ(ip6stat.delivered, 1u);
}

TEST_F(Ip6InputTest, HeaderSplitAcrossMbufsAndTheBufferShapeCounters)
{
	// A cut after 13 bytes leaves the 40-byte header in two mbufs, so it has to be gathered before
	// it can be read. Chains of two or more are counted by receiving interface, and eth0 has index
	// 2.
	ip6_input(in6fx::chain(in6fx::build(to("2001:db8::1")), in6fx::eth0(), {13}));
	EXPECT_EQ(ip6stat.mbuf_two_plus[2], 1u);
	struct mbuf *m = in6fx::chain(in6fx::build(to("::1", 17, udp(), "::1")), in6fx::lo0(), {40});
	m->m_flags |= MB_LOOPED;
	ip6_input(m);
	EXPECT_EQ(ip6stat.mbuf_two_plus[1], 1u) << "looped packets count at the loopback index";
	ip6_input(in6fx::chain(in6fx::build(to("2001:db8::1")), in6fx::eth0()));
	EXPECT_EQ(ip6stat.mbuf_one, 1u);
	EXPECT_EQ(in6fx::delivered().size(), 3u);
	/* Shorter than a header: freed, counted. */
	ip6_input(in6fx::chain(Bytes(30, 0x60), in6fx::eth0()));
	// 30 bytes cannot hold the 40-byte header. The packet is counted here and not among the three
	// deliveries checked above.
	EXPECT_EQ(ip6stat.too_small, 1u);
}

TEST_F(Ip6InputTest, ExcessIsTrimmedBeforeDelivery)
{
	// The packet has 60 bytes but claims 8 of payload, so 48 must be left. Uncut, the 12 extra
	// bytes lie in the only mbuf; cut after 44, they lie at the end of the second, which keeps 4
	// of its 16.
	Pkt p = to("2001:db8::1");
	p.plen = 8;
	p.rest.resize(20, 0x22);
	for (std::vector<int> cuts : {std::vector<int>{}, {44}}) {
		in6fx::delivered().clear();
		ip6_input(in6fx::chain(in6fx::build(p), in6fx::eth0(), cuts));
		ASSERT_EQ(in6fx::delivered().size(), 1u);
		EXPECT_EQ(in6fx::delivered()[0].bytes.size(), 48u);
	}
}

TEST_F(Ip6InputTest, LinkLocalAddressesCarryTheReceivingIndexInside)
{
	// SetUp puts fe80::1 on lo0 only; a link-local address belongs to one link, so eth0 needs its
	// own.
	in6fx::add_local("fe80::1", in6fx::eth0());
	ip6_input(in6fx::chain(in6fx::build(to("fe80::1", 17, udp(), "fe80::2")), in6fx::eth0()));
	ASSERT_EQ(in6fx::delivered().size(), 1u);
	const Bytes &b = in6fx::delivered()[0].bytes;
	// The source starts at byte 8 and the destination at byte 24, so bytes 10-11 and 26-27 are
	// their second 16-bit words. Input stores the index of the receiving interface there, 2 for
	// eth0.
	EXPECT_EQ(b[10], 0);
	EXPECT_EQ(b[11], 2) << "source fe80::2%2";
	EXPECT_EQ(b[27], 2) << "destination fe80::1%2";
}

TEST_F(Ip6InputTest, HeaderNestingLimit)
{
	/* n destination-options headers of 8 bytes, then UDP. */
	auto chain_of = [](int n) {
		// Each header but the last names another destination-options header (60), and the last
		// names UDP (17). Its options are one padding option that fills the 8 bytes.
		Bytes r;
		for (int i = 0; i < n; i++)
			r.insert(r.end(), {(uint8_t)(i + 1 < n ? 60 : 17), 0, 1, 4, 0, 0, 0, 0});
		r.resize(r.size() + 8, 0x11);
		return to("2001:db8::1", 60, r);
	};
	/* 49 headers and UDP make 50 rows; one more header is one too many. */
	ip6_input(in6fx::chain(in6fx::build(chain_of(49)), in6fx::eth0()));
	EXPECT_EQ(in6fx::delivered().size(), 1u);
	ip6_input(in6fx::chain(in6fx::build(chain_of(50)), in6fx::eth0()));
	// The count stays at 1: the packet with one header too many was not delivered.
	EXPECT_EQ(in6fx::delivered().size(), 1u);
	EXPECT_EQ(ip6stat.too_many_headers, 1u);
	// A limit of 0 means no limit: 120 headers pass where 50 were refused.
	ip6_hdrnestlimit = 0;
	ip6_input(in6fx::chain(in6fx::build(chain_of(120)), in6fx::eth0()));
	EXPECT_EQ(in6fx::delivered().size(), 2u);
}

TEST_F(Ip6InputTest, ForwardCacheHitsAndMisses)
{
	// The first packet finds the cache empty, which is counted neither as a hit nor as a miss, the
	// second reuses its route, and the third, to another destination, is the one miss.
	ip6_input(in6fx::chain(in6fx::build(to("2001:db8::1")), in6fx::eth0()));
	ip6_input(in6fx::chain(in6fx::build(to("2001:db8::1")), in6fx::eth0()));
	EXPECT_EQ(ip6stat.forward_cache_hit, 1u);
	ip6_input(in6fx::chain(in6fx::build(to("2001:db8:1::5")), in6fx::eth0()));
	EXPECT_EQ(ip6stat.forward_cache_miss, 1u);
}

TEST_F(Ip6InputTest, UnreadyAndAnycastAddresses)
{
	// An address still tentative must not receive: the packet is neither handed up nor counted as
	// delivered.
	in6fx::add_local("2001:db8::a", in6fx::eth0(), IN6_IFF_TENTATIVE);
	in6fx::add_local("2001:db8::b", in6fx::eth0(), IN6_IFF_ANYCAST);
	ip6_input(in6fx::chain(in6fx::build(to("2001:db8::a")), in6fx::eth0()));
	EXPECT_TRUE(in6fx::delivered().empty());
	EXPECT_EQ(ip6stat.delivered, 0u);
	ip6_input(in6fx::chain(in6fx::build(to("2001:db8::b")), in6fx::eth0()));
	ASSERT_EQ(in6fx::delivered().size(), 1u);
	// An anycast address does receive, and the mark on the mbuf tells the later layers what kind
	// of destination it was.
	EXPECT_NE(in6fx::delivered()[0].flags & MB_ANYCAST6, 0u);
}

} // namespace
