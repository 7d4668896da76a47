// IPv4 output over hand-made routes: fragmentation and the MTU out, the route cache, the
// interface choices (routed, don't-route, multicast interface), the broadcast and
// multicast rules with loopback, identifications, checksums and the outbound hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"
#include "../kern/mbuf_world.h"
#include "inet_fixture.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/pfil.h"
#include "net/route.h"
#include "netinet/in_var.h"
#include "netinet/ip_var.h"

using namespace vx;
using inetfx::get16;

namespace {
constexpr uint32_t ME = 0x0a000002, GW = 0x0a000001;

// A copy of what reached an interface, taken because the mbuf itself is freed before the test can
// look at it.
struct Sent {
	struct ifnet *ifp;
	std::vector<uint8_t> bytes;
	uint32_t hop;		/* the next hop given to the interface, host order */
	uint32_t flags;
	int csum_flags;
	// The low half is the offset of the checksum field in the transport header; on output the high
	// half carries the IP header length.
	uint32_t csum_data;
};
// record_output fills the first list and looutput the second, so a test can tell a transmitted
// packet from a looped copy.
std::vector<Sent> g_sent, g_looped;
int g_output_error;

// The interface's output routine: it owns the packet and frees it even when it reports
// g_output_error, so ip_output must not free that packet again. Everything is copied out before
// the free.
int
record_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	g_sent.push_back({ifp, inetfx::bytes(m),
	    ntohl(reinterpret_cast<const sockaddr_in *>(dst)->sin_addr.s_addr), m->m_flags,
	    m->m_pkthdr.csum_flags, m->m_pkthdr.csum_data});
	m_freem(m);
	return g_output_error;
}

/* The routes: 10.0.0/24 on the link, 192.168/16 via 10.0.0.1, 172.16/16 with MTU 576. */
struct sockaddr_in g_gateway;
struct rtentry g_link, g_via, g_small;
int g_rtallocs;
bool g_no_routes;
struct ifnet g_ppp, g_lo;

uint32_t
host_of(const struct sockaddr *sa)
{
	return ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr);
}
} // namespace

namespace vx {
/* The hook lists' allocations (the interface layer's type; it is not linked here). */
MALLOC_DEFINE(M_IFADDR, "ifaddr", "interface address");
struct rtentry *
rtalloc1(const struct sockaddr *dst, int)
{
	g_rtallocs++;
	const uint32_t a = host_of(dst);
	struct rtentry *rt = nullptr;
	if (g_no_routes)
		return nullptr;
	if ((a >> 8) == (ME >> 8) || a == INADDR_BROADCAST || IN_MULTICAST(a))
		rt = &g_link;
	else if ((a >> 16) == 0xc0a8)
		rt = &g_via;
	else if ((a >> 16) == 0xac10)
		rt = &g_small;
	if (rt != nullptr)
		rt->rt_refcnt++;
	return rt;
}
// The routes are static objects, so dropping the last reference releases nothing; TearDown merely
// checks that the counts are back at 0.
void rtfree(struct rtentry *rt) { rt->rt_refcnt--; }
struct ifaddr *
ifa_ifwithladdr(const struct sockaddr *sa)
{
	struct in_ifaddr *ia = tailq_first(&in_ifaddrhead);
	return ia != nullptr && (host_of(sa) >> 8) == (ME >> 8) ? &ia->ia_ifa : nullptr;
}
// Takes the looped copies of multicast packets, which come without a route. The checksum requests
// are recorded as 0, so tests must judge a looped packet by its bytes.
int
looutput(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *rt)
{
	EXPECT_EQ(rt, nullptr);
	g_looped.push_back({ifp, inetfx::bytes(m), host_of(dst), m->m_flags, 0, 0});
	m_freem(m);
	return 0;
}
} // namespace vx

namespace {

int
accept_ioctl(struct ifnet *, u_long, void *)
{
	return 0;
}

// Tests call ip_output directly: the destination goes through rtalloc1 above to one of three
// static routes, and the packet ends in record_output through the interface. These routes,
// interfaces and lists are globals shared by the tests, so SetUp rebuilds them, and TearDown
// checks that no route reference and no mbuf was kept.
class Send : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		inetfx::start();
		// Must come before the routes are filled in below, which take the first entry of the
		// address list as their rt_ifa.
		inetfx::set_addresses({ME});
		// Unlike g_ppp and g_lo, this interface is not cleared whole, so the fields that tests
		// change, such as the MTU and if_csum_tx, are set again one by one.
		eth_ = inetfx::test_ifnet();
		eth_->if_status_flags = IFFL_UP | IFFL_RUNNING | IFFL_BROADCAST | IFFL_MULTICAST;
		eth_->if_stats.ifs_mtu = 1500;
		eth_->if_op_output = record_output;
		eth_->if_op_ioctl = accept_ioctl;
		eth_->if_csum_tx = 0;
		eth_->if_sendq = {};
		eth_->if_sendq.ifq_limit = 50;
		g_ppp = {};
		g_ppp.if_status_flags = IFFL_UP | IFFL_RUNNING | IFFL_POINTTOPOINT;
		g_ppp.if_stats.ifs_mtu = 1500;
		g_ppp.if_op_output = record_output;
		g_lo = {};
		g_lo.if_status_flags = IFFL_UP | IFFL_RUNNING | IFFL_LOOPBACK | IFFL_MULTICAST;
		g_lo.if_stats.ifs_mtu = 33000;
		g_lo.if_op_output = record_output;
		g_gateway = {};
		g_gateway.sin_len = sizeof(g_gateway);
		g_gateway.sin_family = AF_INET;
		g_gateway.sin_addr.s_addr = htonl(GW);
		struct ifaddr *ifa = &tailq_first(&in_ifaddrhead)->ia_ifa;
		for (struct rtentry *rt : {&g_link, &g_via, &g_small}) {
			*rt = {};
			rt->rt_flags = ROUTE_UP;
			rt->rt_ifp = eth_;
			rt->rt_ifa = ifa;
		}
		g_via.rt_flags |= ROUTE_GATEWAY;
		g_via.rt_gateway = reinterpret_cast<sockaddr *>(&g_gateway);
		// Smaller than the interface's 1500, so for 172.16/16 the route's MTU decides.
		g_small.rt_metrics.rm_mtu = 576;
		g_sent.clear();
		g_looped.clear();
		g_output_error = 0;
		g_rtallocs = 0;
		g_no_routes = false;
		// With random identifications off, numbering starts at 100 and tests can compare exact
		// values.
		ip_id = 100;
		ip_do_randomid = 0;
		ip_do_loopback_cksum = 0;
		udp_do_loopback_cksum = 0;
		base_ = inetfx::mbufs_in_use();
	}
	void TearDown() override
	{
		for (struct rtentry *rt : {&g_link, &g_via, &g_small})
			EXPECT_EQ(rt->rt_refcnt, 0) << "a route reference kept";
		EXPECT_EQ(inetfx::mbufs_in_use(), base_);
		inetfx::set_addresses({});
	}
	/* A UDP datagram of total bytes from src to dst, as a transport hands it down. */
	mbuf *udp(uint32_t src, uint32_t dst, int total, uint8_t ttl = 64)
	{
		// total counts the 20-byte IP header, so it must be at least 20; the rest is a byte
		// pattern that shows misplaced data after fragmentation.
		inetfx::Dgram d;
		d.src = src;
		d.dst = dst;
		d.ttl = ttl;
		d.payload.resize((size_t)total - 20);
		for (size_t i = 0; i < d.payload.size(); i++)
			d.payload[i] = (uint8_t)(i * 7 + 3);
		std::vector<uint8_t> b = inetfx::build(d);
		// A good sum on the sent packet then proves that ip_output stored it.
		b[10] = b[11] = 0;	/* output computes it */
		mbuf *m = inetfx::chain(b, {20});
		return m;
	}
	struct ifnet *eth_ = nullptr;
	long base_ = 0;
};

uint16_t
off_of(const std::vector<uint8_t> &b)
{
	return get16(&b[6]);
}
// A header that includes its own correct checksum sums to 0. The length comes from the low four
// bits of the first byte, so headers with options work too.
bool
good_sum(const std::vector<uint8_t> &b)
{
	return inetfx::cksum(b.data(), (b[0] & 0xfu) * 4u) == 0;
}

TEST_F(Send, FragmentsAtTheMtu)
{
	eth_->if_stats.ifs_mtu = 576;
	const struct ipstat before = ipstat;
	mbuf *m = udp(ME, 0x0a000007, 1500);
	// Copied first, because ip_output takes the packet over.
	const std::vector<uint8_t> orig = inetfx::bytes(m);
	EXPECT_EQ(ip_output(m, nullptr, nullptr, 0, nullptr, nullptr), 0);
	ASSERT_EQ(g_sent.size(), 3u);
	// Offsets count units of 8 bytes. Of 576 bytes 556 are left after the header, rounded down to
	// 552 = 69 * 8. The 1480 payload bytes become 552, 552 and 376, at offsets 0, 69 and 138, and
	// the first piece is 572 bytes long.
	const uint16_t want_off[] = {IP_MF | 0, IP_MF | 69, 138};
	std::vector<uint8_t> payload;
	for (size_t i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		const auto &b = g_sent[i].bytes;
		EXPECT_EQ(off_of(b), want_off[i]);
		EXPECT_EQ(get16(&b[2]), b.size());
		EXPECT_EQ(get16(&b[4]), 100) << "one identification for all pieces";
		EXPECT_TRUE(good_sum(b));
		EXPECT_EQ(g_sent[i].hop, 0x0a000007u);
		payload.insert(payload.end(), b.begin() + 20, b.end());
	}
	EXPECT_EQ(g_sent[0].bytes.size(), 572u);
	EXPECT_EQ(payload, std::vector<uint8_t>(orig.begin() + 20, orig.end()));
	// Three pieces move this counter by 2: the first one is not counted.
	EXPECT_EQ(ipstat.fragments_sent - before.fragments_sent, 2u);
	EXPECT_EQ(ipstat.fragmented - before.fragmented, 1u);
	EXPECT_EQ(ipstat.sent_local - before.sent_local, 1u);
	EXPECT_EQ(ip_id, 101);
}

TEST_F(Send, DontFragmentAndTheMtuOut)
{
	struct Case {
		const char *name;
		uint32_t locks;
		int flags;
		int error;
		u_long mtu_out;
		size_t sent;
	};
	const Case cases[] = {
		{"path-MTU discovery, MTU returned", 0, IPOUT_MTUDISC | IPOUT_RETURNMTU, EMSGSIZE, 576, 0},
		{"path-MTU discovery, no MTU asked", 0, IPOUT_MTUDISC, EMSGSIZE, 0, 0},
		{"locked MTU: fragmented", METRIC_MTU, IPOUT_MTUDISC | IPOUT_RETURNMTU, 0, 0, 3},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		g_sent.clear();
		g_small.rt_metrics.rm_locks = c.locks;
		const uint64_t cannot = ipstat.cannot_fragment;
		// Starts at 0, so that an MTU that was not returned shows as 0.
		u_long mtu = 0;
		EXPECT_EQ(ip_output(udp(ME, 0xac100001, 1500), nullptr, nullptr, c.flags, nullptr,
		    nullptr, &mtu), c.error);
		EXPECT_EQ(mtu, c.mtu_out);
		EXPECT_EQ(g_sent.size(), c.sent);
		EXPECT_EQ(ipstat.cannot_fragment - cannot, c.error ? 1u : 0u);
	}
	/* Fewer than 8 payload bytes fit. */
	g_small.rt_metrics.rm_mtu = 27;
	g_sent.clear();
	// 27 - 20 leaves 7 bytes, which rounds down to no 8-byte unit at all. The error comes back
	// even though path-MTU discovery is not asked for here.
	EXPECT_EQ(ip_output(udp(ME, 0xac100001, 100), nullptr, nullptr, 0, nullptr, nullptr),
	    EMSGSIZE);
	EXPECT_TRUE(g_sent.empty());
}

TEST_F(Send, Destinations)
{
	// Options naming the point-to-point interface. It has no multicast flag and no address of its
	// own, which the cases below rely on.
	struct ip_moptions on_ppp = {};
	on_ppp.imo_ifp = &g_ppp;
	on_ppp.imo_ttl = 5;
	on_ppp.imo_loop = 1;
	struct Case {
		const char *name;
		uint32_t src, dst;
		int flags;
		struct ip_moptions *imo;
		int total;
		int error;
		uint32_t hop;		/* when sent */
		uint32_t src_out;
		uint8_t ttl_out;
		uint32_t mark;		/* broadcast or multicast mark on the sent packet */
		// Null where the case checks no counter.
		uint64_t vx::ipstat::*counter;	/* moves by one */
	};
	// The limited broadcast address is handled like a group: it needs no allow flag, and its TTL
	// becomes 1, or 5 from on_ppp, instead of the 64 in the header. A subnet broadcast needs the
	// flag and keeps its TTL. Broadcasts are not fragmented, so 1600 bytes on a 1500-byte link
	// fail with EMSGSIZE.
	const Case cases[] = {
		{"on the link", ME, 0x0a000007, 0, nullptr, 100, 0, 0x0a000007, ME, 64, 0, nullptr},
		{"source filled in", 0, 0x0a000007, 0, nullptr, 100, 0, 0x0a000007, ME, 64, 0, nullptr},
		{"through the gateway", ME, 0xc0a80101, 0, nullptr, 100, 0, GW, ME, 64, 0, nullptr},
		{"no route", ME, 0x08080808, 0, nullptr, 100, EHOSTUNREACH, 0, 0, 0, 0, &vx::ipstat::no_route},
		{"don't route: TTL 1", ME, 0x0a000007, IPOUT_ROUTETOIF, nullptr, 100, 0, 0x0a000007, ME,
		    1, 0, nullptr},
		{"don't route off the link", ME, 0xc0a80101, IPOUT_ROUTETOIF, nullptr, 100, ENETUNREACH,
		    0, 0, 0, 0, &vx::ipstat::no_route},
		{"subnet broadcast refused", ME, 0x0a0000ff, 0, nullptr, 100, EACCES, 0, 0, 0, 0, nullptr},
		{"subnet broadcast allowed", ME, 0x0a0000ff, IPOUT_ALLOWBROADCAST, nullptr, 100, 0,
		    0x0a0000ff, ME, 64, MB_LINK_BCAST, nullptr},
		{"broadcast past the MTU", ME, 0x0a0000ff, IPOUT_ALLOWBROADCAST, nullptr, 1600, EMSGSIZE,
		    0, 0, 0, 0, nullptr},
		{"limited broadcast routed", ME, INADDR_BROADCAST, 0, nullptr, 100, 0, INADDR_BROADCAST,
		    ME, 1, MB_LINK_BCAST, nullptr},
		{"multicast source", 0xe0000005, 0x0a000007, 0, nullptr, 100, EADDRNOTAVAIL, 0, 0, 0, 0,
		    &vx::ipstat::output_dropped},
		{"group on a link without multicast", ME, 0xe0000009, 0, &on_ppp, 100, ENETUNREACH, 0, 0,
		    0, 0, &vx::ipstat::no_route},
		{"limited broadcast on point-to-point", 0x0a090001, INADDR_BROADCAST, 0, &on_ppp, 100, 0,
		    INADDR_BROADCAST, 0x0a090001, 5, MB_LINK_BCAST, nullptr},
		{"no address to send from", 0, INADDR_BROADCAST, 0, &on_ppp, 100, EADDRNOTAVAIL, 0, 0, 0,
		    0, nullptr},
		{"group routed", ME, 0xe0000009, 0, nullptr, 100, 0, 0xe0000009, ME, 1, MB_LINK_MCAST,
		    nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		g_sent.clear();
		const struct ipstat before = ipstat;
		// The packet belongs to ip_output on the error paths as well; nothing is freed here, and
		// TearDown would notice one left behind.
		const int e = ip_output(udp(c.src, c.dst, c.total), nullptr, nullptr, c.flags, c.imo,
		    nullptr);
		EXPECT_EQ(e, c.error);
		if (c.counter != nullptr) {
			EXPECT_EQ(ipstat.*c.counter - before.*c.counter, 1u);
		}
		if (c.error != 0) {
			EXPECT_TRUE(g_sent.empty());
			continue;
		}
		ASSERT_EQ(g_sent.size(), 1u);
		const Sent &s = g_sent[0];
		EXPECT_EQ(s.hop, c.hop);
		EXPECT_EQ(get16(&s.bytes[12]) << 16 | get16(&s.bytes[14]), c.src_out);
		EXPECT_EQ(s.bytes[8], c.ttl_out);
		EXPECT_EQ(s.flags & (MB_LINK_BCAST | MB_LINK_MCAST), c.mark);
		EXPECT_TRUE(good_sum(s.bytes));
	}
}

TEST_F(Send, MulticastLoopback)
{
	struct in_addr group = {htonl(0xe0000009)};
	// Membership on eth_ is what makes ip_output loop a copy back; g_lo has no member, so its case
	// loops nothing.
	struct in_multi *inm = in_addmulti(&group, eth_);
	ASSERT_NE(inm, nullptr);
	struct ip_moptions imo = {};
	imo.imo_ifp = eth_;
	struct Case {
		const char *name;
		uint8_t ttl, loop;
		struct ifnet *ifp;
		size_t looped, sent;
	};
	// TTL 0 keeps a packet on this host, so it is looped but not sent. A loopback interface gets
	// no transmission either, and ip_output still returns 0.
	const Case cases[] = {
		{"member, TTL 0: looped only", 0, 1, eth_, 1, 0},
		{"member, TTL 2: both", 2, 1, eth_, 1, 1},
		{"loopback refused", 2, 0, eth_, 0, 1},
		{"on a loopback interface: not sent", 2, 1, &g_lo, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		g_sent.clear();
		g_looped.clear();
		imo.imo_ttl = c.ttl;
		imo.imo_loop = c.loop;
		imo.imo_ifp = c.ifp;
		EXPECT_EQ(ip_output(udp(ME, 0xe0000009, 300), nullptr, nullptr, 0, &imo, nullptr), 0);
		ASSERT_EQ(g_looped.size(), c.looped);
		EXPECT_EQ(g_sent.size(), c.sent);
		if (c.looped) {
			EXPECT_EQ(g_looped[0].ifp, eth_) << "the sending interface, not loopback";
			EXPECT_EQ(g_looped[0].hop, 0xe0000009u);
			EXPECT_EQ(g_looped[0].bytes.size(), 300u);
			EXPECT_TRUE(good_sum(g_looped[0].bytes));
		}
	}
	in_delmulti(inm);
}

/* A datagram whose UDP sum is left to output, its data in a cluster behind the IP header. */
mbuf *
deferred_udp(uint32_t dst, int total)
{
	inetfx::Dgram d;
	d.src = ME;
	d.dst = dst;
	d.payload.resize((size_t)total - 20);
	for (size_t i = 0; i < d.payload.size(); i++)
		d.payload[i] = (uint8_t)(i * 13 + 1);
	std::vector<uint8_t> b = inetfx::build(d);
	const int ulen = total - 20;
	uint32_t sum = 0;
	for (int i = 12; i < 20; i += 2)
		sum += get16(&b[(size_t)i]);
	sum += 17 + (uint32_t)ulen;
	// Folds the carries back into the low 16 bits, as one's complement addition requires.
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	// The UDP length must agree with the one summed above, since udp_sum_ok reads it from these
	// bytes. The sum after it is stored uncomplemented; ip_output adds the data and complements
	// the result.
	b[24] = (uint8_t)(ulen >> 8);
	b[25] = (uint8_t)ulen;
	b[26] = (uint8_t)(sum >> 8);
	b[27] = (uint8_t)sum;
	mbuf *m = inetfx::chain(b, {20});
	m->m_pkthdr.csum_flags = M_CSUM_UDPv4;
	m->m_pkthdr.csum_data = 6;
	return m;
}
bool
udp_sum_ok(const std::vector<uint8_t> &b)
{
	std::vector<uint8_t> ph = {b[12], b[13], b[14], b[15], b[16], b[17], b[18], b[19], 0, 17,
	    b[24], b[25]};
	ph.insert(ph.end(), b.begin() + 20, b.end());
	return inetfx::cksum(ph.data(), ph.size()) == 0;
}

// A looped copy may share the cluster with the packet being sent, and both need their UDP sum
// finished. A second pass over an already finished field would put the pseudo-header sum back, so
// the two packets are verified separately.
TEST_F(Send, LoopedCopyLeavesTheSentSumAlone)
{
	struct in_addr group = {htonl(0xe0000009)};
	struct in_multi *inm = in_addmulti(&group, eth_);
	ASSERT_NE(inm, nullptr);
	struct ip_moptions imo = {};
	imo.imo_ifp = eth_;
	imo.imo_ttl = 1;
	imo.imo_loop = 1;
	mbuf *m = deferred_udp(0xe0000009, 600);
	// Without external storage a copy would have its own bytes, and the test would prove nothing.
	ASSERT_NE(m->m_next->m_flags & MB_EXTERNAL, 0u) << "the UDP header in a cluster";
	EXPECT_EQ(ip_output(m, nullptr, nullptr, 0, &imo, nullptr), 0);
	ASSERT_EQ(g_looped.size(), 1u);
	ASSERT_EQ(g_sent.size(), 1u);
	EXPECT_TRUE(udp_sum_ok(g_looped[0].bytes));
	EXPECT_TRUE(udp_sum_ok(g_sent[0].bytes));
	in_delmulti(inm);
}

TEST_F(Send, IdentificationsAndRawHeaders)
{
	EXPECT_EQ(ip_output(udp(ME, 0x0a000007, 100), nullptr, nullptr, 0, nullptr, nullptr), 0);
	EXPECT_EQ(ip_output(udp(ME, 0x0a000007, 100), nullptr, nullptr, 0, nullptr, nullptr), 0);
	/* A segmentation-offload packet of 4000 payload bytes at 1448 takes three. */
	mbuf *tso = udp(ME, 0x0a000007, 4020);
	// 4000 / 1448 rounds up to 3, so this packet reserves 102 to 104 and the next one gets 105. It
	// leaves as one packet although it is longer than the 1500-byte MTU.
	tso->m_pkthdr.csum_flags = M_CSUM_TSOv4;
	tso->m_pkthdr.segsz = 1448;
	EXPECT_EQ(ip_output(tso, nullptr, nullptr, 0, nullptr, nullptr), 0);
	EXPECT_EQ(ip_output(udp(ME, 0x0a000007, 100), nullptr, nullptr, 0, nullptr, nullptr), 0);
	ASSERT_EQ(g_sent.size(), 4u);
	EXPECT_EQ(get16(&g_sent[0].bytes[4]), 100);
	EXPECT_EQ(get16(&g_sent[1].bytes[4]), 101);
	EXPECT_EQ(get16(&g_sent[2].bytes[4]), 102);
	EXPECT_EQ(get16(&g_sent[3].bytes[4]), 105);
	/* A header the caller built keeps its identification and offset field. */
	const uint64_t local = ipstat.sent_local;
	mbuf *raw = udp(ME, 0x0a000007, 100);
	auto *ip = reinterpret_cast<struct ip *>(raw->m_data);
	ip->ip_id = htons(0x4242);
	ip->ip_off = htons(IP_DF);
	EXPECT_EQ(ip_output(raw, nullptr, nullptr, IPOUT_RAWOUTPUT, nullptr, nullptr), 0);
	EXPECT_EQ(get16(&g_sent[4].bytes[4]), 0x4242);
	EXPECT_EQ(off_of(g_sent[4].bytes), IP_DF);
	EXPECT_EQ(ipstat.sent_local, local);
	// The raw packet took no number, so the counter stands just after 105.
	EXPECT_EQ(ip_id, 106);
}

TEST_F(Send, Checksums)
{
	/* UDP deferred: the field holds the pseudo-header sum, offset 6 in the header. */
	auto deferred = [&](uint32_t dst) {
		mbuf *m = udp(ME, dst, 60);
		std::vector<uint8_t> b = inetfx::bytes(m);
		/* Pseudo-header partial sum stored, as the transport would. */
		uint32_t sum = 0;
		for (int i = 12; i < 20; i += 2)
			sum += get16(&b[(size_t)i]);
		sum += 17 + 40;
		while (sum >> 16)
			sum = (sum & 0xffff) + (sum >> 16);
		b[20 + 4] = 0;
		b[20 + 5] = 40;
		b[20 + 6] = (uint8_t)(sum >> 8);
		b[20 + 7] = (uint8_t)sum;
		m_freem(m);
		m = inetfx::chain(b, {20});
		m->m_pkthdr.csum_flags = M_CSUM_UDPv4;
		m->m_pkthdr.csum_data = 6;
		return m;
	};
	auto udp_ok = [](const std::vector<uint8_t> &b) {
		std::vector<uint8_t> ph = {b[12], b[13], b[14], b[15], b[16], b[17], b[18], b[19], 0, 17,
		    b[24], b[25]};
		ph.insert(ph.end(), b.begin() + 20, b.end());
		return inetfx::cksum(ph.data(), ph.size()) == 0;
	};
	struct Case {
		const char *name;
		struct ifnet *ifp;
		int csum_tx;
		int loop_ip, loop_udp;
		bool ip_sum, udp_sum;	/* computed here */
		int left;		/* requests left for the interface */
	};
	// A sum not computed here is either left as a request to an interface that offers it, or
	// dropped on loopback, where the data never meets a wire. The loopback switches bring the
	// software sums back.
	const Case cases[] = {
		{"no offload", nullptr, 0, 0, 0, true, true, 0},
		{"interface sums both", nullptr, M_CSUM_IPv4 | M_CSUM_UDPv4, 0, 0, false, false,
		    M_CSUM_IPv4 | M_CSUM_UDPv4},
		{"loopback skips both", &g_lo, 0, 0, 0, false, false, 0},
		{"loopback told to sum", &g_lo, 0, 1, 1, true, true, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		g_sent.clear();
		struct ifnet *ifp = c.ifp != nullptr ? c.ifp : eth_;
		ifp->if_csum_tx = c.csum_tx;
		// The interface is chosen through the route, so the same destination serves the cases for
		// both interfaces.
		g_link.rt_ifp = ifp;
		ip_do_loopback_cksum = c.loop_ip;
		udp_do_loopback_cksum = c.loop_udp;
		EXPECT_EQ(ip_output(deferred(0x0a000007), nullptr, nullptr, 0, nullptr, nullptr), 0);
		ASSERT_EQ(g_sent.size(), 1u);
		const Sent &s = g_sent[0];
		EXPECT_EQ(good_sum(s.bytes), c.ip_sum);
		if (!c.ip_sum) {
			EXPECT_EQ(get16(&s.bytes[10]), 0);
		}
		// When the sum is skipped, the field still holds the bare pseudo-header sum, which does
		// not verify.
		EXPECT_EQ(udp_ok(s.bytes), c.udp_sum);
		EXPECT_EQ(s.csum_flags & (M_CSUM_IPv4 | M_CSUM_UDPv4), c.left);
		// The IP header length, which tells an interface where the transport header starts.
		EXPECT_EQ(s.csum_data >> 16, 20u);
		ifp->if_csum_tx = 0;
	}
}

TEST_F(Send, OptionsAndTheRouteCache)
{
	/* Options put in front; past 65535 they are left out. */
	std::vector<uint8_t> o = {0, 0, 0, 0, IPOPT_NOP, IPOPT_RR, 3, 4};
	// The four option bytes after the empty first hop make 100 into 104 and the header six words,
	// hence 0x46. For 65532 they would make 65536, so the datagram goes out without them, in
	// fragments, with a plain 0x45 header.
	for (int total : {100, 65535 - 3}) {
		SCOPED_TRACE(total);
		g_sent.clear();
		mbuf *opt = inetfx::chain(o);
		const int e = ip_output(udp(ME, 0x0a000007, total), opt, nullptr, 0, nullptr, nullptr);
		m_freem(opt);
		if (total == 100) {
			EXPECT_EQ(e, 0);
			ASSERT_EQ(g_sent.size(), 1u);
			EXPECT_EQ(g_sent[0].bytes[0], 0x46);
			EXPECT_EQ(get16(&g_sent[0].bytes[2]), 104);
			EXPECT_TRUE(good_sum(g_sent[0].bytes));
		} else {
			EXPECT_EQ(e, 0);
			ASSERT_FALSE(g_sent.empty());
			EXPECT_EQ(g_sent[0].bytes[0], 0x45);
		}
	}
	/* A caller's cache keeps its route for the same destination and drops it for another. */
	struct route_cache rc = {};
	// The first call looks the route up and the second reuses it: one lookup, two uses. A new
	// destination releases g_link and makes the second lookup, and clearing ROUTE_UP forces the
	// third.
	g_rtallocs = 0;
	g_link.rt_use = 0;
	EXPECT_EQ(ip_output(udp(ME, 0x0a000007, 100), nullptr, &rc, 0, nullptr, nullptr), 0);
	EXPECT_EQ(ip_output(udp(ME, 0x0a000007, 100), nullptr, &rc, 0, nullptr, nullptr), 0);
	EXPECT_EQ(g_rtallocs, 1);
	EXPECT_EQ(rc.rc_rt, &g_link);
	EXPECT_EQ(g_link.rt_use, 2u);
	EXPECT_EQ(ip_output(udp(ME, 0xc0a80101, 100), nullptr, &rc, 0, nullptr, nullptr), 0);
	EXPECT_EQ(rc.rc_rt, &g_via);
	EXPECT_EQ(g_link.rt_refcnt, 0);
	g_via.rt_flags &= ~ROUTE_UP;	/* gone down: looked up again */
	EXPECT_EQ(ip_output(udp(ME, 0xc0a80101, 100), nullptr, &rc, 0, nullptr, nullptr), 0);
	EXPECT_EQ(g_rtallocs, 3);
	// The cache still holds one reference, which its owner must return before TearDown counts.
	rtfree(rc.rc_rt);
}

// Takes the packet: it is freed and the pointer cleared, which tells ip_output to stop, and the 0
// returned becomes its result.
int
consume_hook(void *, struct mbuf **mp, struct ifnet *, int)
{
	m_freem(*mp);
	*mp = nullptr;
	return 0;
}
int
refuse_hook(void *, struct mbuf **, struct ifnet *, int)
{
	return EPERM;
}

TEST_F(Send, OutboundHooksAndInterfaceErrors)
{
	ASSERT_EQ(pfil_head_register(&inet_pfil_hook), 0);
	// The hooks are registered one at a time, so that each result comes from a single hook.
	for (pfil_fn_t *fn : {consume_hook, refuse_hook}) {
		ASSERT_EQ(pfil_add_hook(fn, nullptr, PFILF_OUT, &inet_pfil_hook), 0);
		mbuf *m = udp(ME, 0x0a000007, 100);
		const int e = ip_output(m, nullptr, nullptr, 0, nullptr, nullptr);
		EXPECT_EQ(e, fn == consume_hook ? 0 : EPERM);
		EXPECT_TRUE(g_sent.empty());
		ASSERT_EQ(pfil_remove_hook(fn, nullptr, PFILF_OUT, &inet_pfil_hook), 0);
		if (fn == refuse_hook)
			m_freem(m);	/* a refusing hook leaves the packet to its owner */
	}
	EXPECT_EQ(pfil_head_unregister(&inet_pfil_hook), 0);
	/* The interface's error comes back; after a failed piece the rest are freed. */
	g_output_error = ENOBUFS;
	// The 1500 bytes make three pieces. The first is recorded, freed and reported as failed;
	// ip_output has to free the other two unsent, and the datagram does not count as fragmented.
	eth_->if_stats.ifs_mtu = 576;
	const uint64_t fragmented = ipstat.fragmented;
	EXPECT_EQ(ip_output(udp(ME, 0x0a000007, 1500), nullptr, nullptr, 0, nullptr, nullptr),
	    ENOBUFS);
	EXPECT_EQ(g_sent.size(), 1u);
	EXPECT_EQ(ipstat.fragmented, fragmented);
}

} // namespace
