// ICMP input over the recording stack: error reports into control requests of the quoted
// protocol's row, the length and code checks, echo, timestamp and mask replies with the
// reply's source, redirects and their route timers, path-MTU discovery on the plateau
// table with its lock rule and callbacks, and what raw sockets see.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"
#include "inet_stack.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/time.h"
#include "net/route.h"
#include "netinet/in_pcb.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

using namespace vx;
using inetfx::get16;
using stackw::sin;

namespace vx {
/* 01:00:00.250 after midnight: 3600250 ms. */
void
microtime(struct timeval *tv)
{
	tv->tv_sec = 5 * 86400 + 3600;
	tv->tv_usec = 250400;
}
} // namespace vx

namespace {

constexpr uint32_t ME = 0x0a000001, PEER = 0x0a000007, GW = 0x0a0000fe, FAR = 0xc0000205;
constexpr uint32_t PPP_ME = 0x0a090001, PPP_PEER = 0x0a090002;

std::vector<uint8_t>
be32(uint32_t v)
{
	return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}

/* An ICMP message: type, code, the 4-byte word, the rest; its sum filled in. */
std::vector<uint8_t>
icmp_msg(uint8_t type, uint8_t code, const std::vector<uint8_t> &word,
    const std::vector<uint8_t> &rest)
{
	std::vector<uint8_t> b = {type, code, 0, 0};
	b.insert(b.end(), word.begin(), word.end());
	b.resize(8, 0);
	b.insert(b.end(), rest.begin(), rest.end());
	inetfx::put16(&b[2], inetfx::cksum(b.data(), b.size()));
	return b;
}

/* The start of a datagram this host sent: header (hl words, options zero) and 8 bytes. */
std::vector<uint8_t>
quoted(uint8_t proto, uint32_t dst, int hl = 5, uint16_t total = 1500, size_t after = 8)
{
	inetfx::Dgram d;
	d.src = ME;
	d.dst = dst;
	d.proto = proto;
	d.options.assign((size_t)(hl - 5) * 4, IPOPT_NOP);
	d.payload = {0x04, 0xd2, 0x00, 0x35, 0x11, 0x22, 0x33, 0x44};
	std::vector<uint8_t> b = inetfx::build(d);
	inetfx::put16(&b[2], total);
	b.resize((size_t)hl * 4 + after);
	return b;
}

class Icmp : public ::testing::Test {
protected:
	netw::TestIf lo, eth0, ppp;
	long base_ = 0;

	void SetUp() override
	{
		vxhost::reset();
		stackw::start();
		netw::attach(lo, "lo9", IFFL_UP | IFFL_LOOPBACK | IFFL_RUNNING);
		netw::attach(eth0, "tst0", IFFL_UP | IFFL_BROADCAST | IFFL_RUNNING);
		netw::attach(ppp, "ppp0", IFFL_UP | IFFL_POINTTOPOINT | IFFL_RUNNING);
		eth0.ifp.if_stats.ifs_mtu = 1500;
		ppp.ifp.if_stats.ifs_mtu = 1500;
		ASSERT_EQ(stackw::add_addr(&lo.ifp, 0x7f000001, 0xff000000), 0);
		ASSERT_EQ(stackw::add_addr(&eth0.ifp, ME, 0xffffff00), 0);
		ASSERT_EQ(stackw::add_addr(&ppp.ifp, PPP_ME, 0, PPP_PEER), 0);
		icmperrppslim = -1;
		icmpmaskrepl = 0;
		icmp_redirect_accept = 1;
		icmp_redirect_timeout_secs = 600;
		ip_nhops = 0;
		base_ = inetfx::mbufs_in_use();
		raw_ = stackw::raw_socket(IPPROTO_ICMP);
	}
	void TearDown() override
	{
		stackw::finish({&lo.ifp, &eth0.ifp, &ppp.ifp});
		EXPECT_EQ(inetfx::mbufs_in_use(), base_);
		icmperrppslim = 100;
		icmpmaskrepl = 0;
	}
	/* A message from src to dst arriving on ifp (header whole in the first mbuf). */
	void input(const std::vector<uint8_t> &msg, uint32_t src = PEER, uint32_t dst = ME,
	    struct ifnet *ifp = nullptr, const std::vector<uint8_t> &options = {},
	    std::vector<int> cuts = {})
	{
		inetfx::Dgram d;
		d.src = src;
		d.dst = dst;
		d.proto = IPPROTO_ICMP;
		d.options = options;
		d.payload = msg;
		std::vector<uint8_t> b = inetfx::build(d);
		const int hlen = (b[0] & 0xf) * 4;
		if (cuts.empty())
			cuts = {hlen};
		struct mbuf *m = inetfx::chain(b, cuts);
		m->m_pkthdr.rcvif = ifp != nullptr ? ifp : &eth0.ifp;
		icmp_input(m, hlen, IPPROTO_ICMP);
	}
	size_t raw_seen() const { return stackw::recs().size(); }
	/* Adds a route (network when mask is non-zero) through gw; returns it unreferenced. */
	struct rtentry *route(uint32_t dst, uint32_t mask, uint32_t gw, int flags = ROUTE_GATEWAY)
	{
		struct sockaddr_in d = sin(dst), g = sin(gw), m = sin(mask, 8);
		struct rtentry *rt = nullptr;
		EXPECT_EQ(rtrequest(RTM_REQ_ADD, reinterpret_cast<sockaddr *>(&d),
		    reinterpret_cast<sockaddr *>(&g), mask != 0 ? reinterpret_cast<sockaddr *>(&m) : nullptr,
		    ROUTE_UP | flags, &rt), 0);
		if (rt != nullptr)
			rt->rt_refcnt--;
		return rt;
	}
	static struct rtentry *lookup(uint32_t a)
	{
		struct sockaddr_in s = sin(a);
		struct rtentry *rt = rtalloc1(reinterpret_cast<sockaddr *>(&s), 0);
		if (rt != nullptr)
			rt->rt_refcnt--;
		return rt;
	}
	struct socket *raw_ = nullptr;
};

TEST_F(Icmp, ErrorReportsBecomeControlRequestsOfTheQuotedProtocol)
{
	struct Case {
		uint8_t type, code;
		int request;	/* -1: a bad code */
	};
	const Case cases[] = {
		{3, 0, PRC_UNREACH_NET}, {3, 1, PRC_UNREACH_HOST}, {3, 2, PRC_UNREACH_PROTOCOL},
		{3, 3, PRC_UNREACH_PORT}, {3, 4, PRC_MSGSIZE}, {3, 5, PRC_UNREACH_SRCFAIL},
		{3, 6, PRC_UNREACH_NET}, {3, 7, PRC_UNREACH_HOST}, {3, 8, PRC_UNREACH_HOST},
		{3, 9, PRC_UNREACH_NET}, {3, 10, PRC_UNREACH_HOST}, {3, 11, PRC_UNREACH_NET},
		{3, 12, PRC_UNREACH_HOST}, {3, 13, -1}, {3, 15, -1},
		{11, 0, PRC_TIMXCEED_INTRANS}, {11, 1, PRC_TIMXCEED_REASS}, {11, 2, -1},
		{12, 0, PRC_PARAMPROB}, {12, 1, PRC_PARAMPROB}, {12, 2, -1},
		{4, 0, PRC_QUENCH}, {4, 1, -1},
	};
	for (uint8_t proto : {IPPROTO_UDP, IPPROTO_TCP}) {
		for (const Case &c : cases) {
			SCOPED_TRACE(testing::Message() << (int)proto << ": " << (int)c.type << "/"
						       << (int)c.code);
			stackw::ctls().clear();
			const struct icmpstat before = icmpstat;
			const size_t raw = raw_seen();
			const std::vector<uint8_t> q = quoted(proto, FAR);
			input(icmp_msg(c.type, c.code, {}, q));
			EXPECT_EQ(icmpstat.in_by_type[c.type] - before.in_by_type[c.type], 1u);
			EXPECT_EQ(raw_seen() - raw, 1u) << "raw sockets see every report";
			if (c.request < 0) {
				EXPECT_EQ(icmpstat.bad_code - before.bad_code, 1u);
				EXPECT_TRUE(stackw::ctls().empty());
				continue;
			}
			ASSERT_EQ(stackw::ctls().size(), 1u);
			const stackw::Ctl &ctl = stackw::ctls()[0];
			EXPECT_EQ(ctl.proto, proto);
			EXPECT_EQ(ctl.cmd, c.request);
			EXPECT_EQ(ctl.addr, FAR);
			EXPECT_EQ(ctl.quote, q);
		}
	}
	/* A protocol whose row has no recorder: only raw sockets hear of it. */
	stackw::ctls().clear();
	input(icmp_msg(3, 3, {}, quoted(89, FAR)));
	EXPECT_TRUE(stackw::ctls().empty());
	EXPECT_TRUE(stackw::sent().empty()) << "no error answers an error";
}

TEST_F(Icmp, TheQuotedPortsAreContiguousWhateverTheQuotedHeaderLength)
{
	/* 60 bytes of quoted header: its ports lie past the first 36 bytes of the message. */
	const std::vector<uint8_t> q = quoted(IPPROTO_UDP, FAR, 15);
	const std::vector<uint8_t> msg = icmp_msg(3, 3, {}, q);
	input(msg, PEER, ME, nullptr, {}, {20 + 36, 20});
	ASSERT_EQ(stackw::ctls().size(), 1u);
	EXPECT_EQ(stackw::ctls()[0].quote, q);
}

TEST_F(Icmp, MalformedReports)
{
	struct Case {
		const char *name;
		std::vector<uint8_t> msg;
		uint64_t icmpstat::*counter;
		bool raw;
	};
	std::vector<uint8_t> badsum = icmp_msg(3, 3, {}, quoted(IPPROTO_UDP, FAR));
	badsum[2] ^= 1;
	std::vector<uint8_t> hl4 = quoted(IPPROTO_UDP, FAR);
	hl4[0] = 0x44;
	std::vector<uint8_t> longhl = quoted(IPPROTO_UDP, FAR);
	longhl[0] = 0x46;	/* claims 24 bytes, 28 are quoted: its 8 bytes are not all there */
	const Case cases[] = {
		{"seven bytes", {8, 0, 0xf7, 0xff, 0, 0, 0}, &icmpstat::too_short, false},
		{"a bad sum", badsum, &icmpstat::bad_checksum, false},
		{"a quote under 36 bytes", icmp_msg(3, 3, {}, quoted(IPPROTO_UDP, FAR, 5, 1500, 4)),
		    &icmpstat::bad_length, false},
		{"a quoted header length of 4", icmp_msg(3, 3, {}, hl4), &icmpstat::bad_length, false},
		{"a quote shorter than its header says", icmp_msg(3, 3, {}, longhl),
		    &icmpstat::bad_length, false},
		{"a multicast quoted destination", icmp_msg(3, 3, {}, quoted(IPPROTO_UDP, 0xe0000009)),
		    &icmpstat::bad_code, true},
		{"a redirect code 4", icmp_msg(5, 4, be32(GW), quoted(IPPROTO_UDP, FAR)),
		    &icmpstat::bad_code, true},
		{"a short redirect", icmp_msg(5, 1, be32(GW), quoted(IPPROTO_UDP, FAR, 5, 1500, 2)),
		    &icmpstat::bad_length, true},
		{"a short timestamp", icmp_msg(13, 0, {0, 1, 0, 1}, {1, 2, 3, 4, 5, 6, 7, 8}),
		    &icmpstat::bad_length, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const struct icmpstat before = icmpstat;
		const size_t raw = raw_seen();
		input(c.msg);
		EXPECT_EQ(icmpstat.*(c.counter) - before.*(c.counter), 1u);
		EXPECT_EQ(raw_seen() - raw, c.raw ? 1u : 0u);
		EXPECT_TRUE(stackw::ctls().empty());
		EXPECT_TRUE(stackw::sent().empty());
	}
	/* Types past 18 go to raw sockets uncounted. */
	const struct icmpstat before = icmpstat;
	const size_t raw = raw_seen();
	input(icmp_msg(19, 0, {}, {}));
	input(icmp_msg(40, 0, {}, {}));
	EXPECT_EQ(raw_seen() - raw, 2u);
	EXPECT_EQ(memcmp(&before, &icmpstat, sizeof(before)), 0);
}

TEST_F(Icmp, EchoIsAnsweredFromTheAddressAskedAndNotPassedUp)
{
	const std::vector<uint8_t> data = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3};
	input(icmp_msg(ICMP_ECHO, 0, {0x12, 0x34, 0x00, 0x07}, data));
	ASSERT_EQ(stackw::sent().size(), 1u);
	const std::vector<uint8_t> &b = stackw::sent()[0].bytes;
	ASSERT_EQ(b.size(), 20u + 8 + data.size());
	EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.begin() + 16), be32(ME));
	EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16, b.begin() + 20), be32(PEER));
	EXPECT_EQ(b[8], 255);
	EXPECT_EQ(b[20], ICMP_ECHOREPLY);
	EXPECT_EQ(std::vector<uint8_t>(b.begin() + 24, b.end()),
	    (std::vector<uint8_t>{0x12, 0x34, 0x00, 0x07, 0xde, 0xad, 0xbe, 0xef, 1, 2, 3}));
	EXPECT_EQ(inetfx::cksum(b.data() + 20, b.size() - 20), 0);
	EXPECT_FALSE(stackw::sent()[0].had_route);
	EXPECT_EQ(stackw::sent()[0].flags, 0);
	EXPECT_EQ(icmpstat.reflected, 1u);
	EXPECT_EQ(icmpstat.out_by_type[ICMP_ECHOREPLY], 1u);
	EXPECT_EQ(icmpstat.in_by_type[ICMP_ECHO], 1u);
	EXPECT_EQ(raw_seen(), 0u);
}

TEST_F(Icmp, TheReplysSource)
{
	struct Case {
		const char *name;
		uint32_t src, dst;
		struct ifnet *rcvif;
		uint32_t from;	/* 0: not answered */
	};
	struct ifnet *e = &eth0.ifp, *p = &ppp.ifp;
	ASSERT_EQ(stackw::add_addr(e, 0x0a010001, 0xffffff00), 0);
	const Case cases[] = {
		{"this host's address on another link", PEER, PPP_ME, e, PPP_ME},
		{"the subnet broadcast", PEER, 0x0a0000ff, e, ME},
		{"the broadcast of the link's other subnet", PEER, 0x0a0100ff, e, 0x0a010001},
		{"all ones, a sender on the link", PEER, 0xffffffff, e, ME},
		{"all ones on a link the way back does not use", 0xac100009, 0xffffffff, p, PPP_ME},
		{"from the loopback network", 0x7f000001, ME, e, ME},
		{"from 0.0.0.0", 0, ME, e, 0},
		{"from network 0", 0x00010203, ME, e, 0},
		{"from a group", 0xe0000005, ME, e, 0},
		{"from class E", 0xf0000001, ME, e, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		stackw::sent().clear();
		input(icmp_msg(ICMP_ECHO, 0, {0, 1, 0, 1}, {}), c.src, c.dst, c.rcvif);
		if (c.from == 0) {
			EXPECT_TRUE(stackw::sent().empty());
			continue;
		}
		ASSERT_EQ(stackw::sent().size(), 1u);
		const std::vector<uint8_t> &b = stackw::sent()[0].bytes;
		EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.begin() + 16), be32(c.from));
		EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16, b.begin() + 20), be32(c.src));
	}
}

TEST_F(Icmp, WithoutAReceivingInterfaceTheFirstAddressOffLoopbackAnswers)
{
	inetfx::Dgram d;
	d.src = PEER;
	d.dst = 0xac100001;	/* none of ours */
	d.proto = IPPROTO_ICMP;
	d.payload = icmp_msg(ICMP_ECHOREPLY, 0, {}, {});
	struct mbuf *m = inetfx::chain(inetfx::build(d), {20});
	icmp_reflect(m);
	ASSERT_EQ(stackw::sent().size(), 1u);
	EXPECT_EQ(std::vector<uint8_t>(stackw::sent()[0].bytes.begin() + 12,
	    stackw::sent()[0].bytes.begin() + 16), be32(ME));
	/* With no address at all nothing can answer. */
	in_purgeif(&lo.ifp);
	in_purgeif(&eth0.ifp);
	in_purgeif(&ppp.ifp);
	stackw::sent().clear();
	icmp_reflect(inetfx::chain(inetfx::build(d), {20}));
	EXPECT_TRUE(stackw::sent().empty());
}

TEST_F(Icmp, AReplyKeepsRecordRouteAndTimestampOptionsOnly)
{
	const std::vector<uint8_t> options = {
	    IPOPT_NOP,
	    IPOPT_RR, 7, 4, 0, 0, 0, 0,
	    IPOPT_LSRR, 7, 4, 10, 0, 0, 9,
	    IPOPT_TS, 8, 5, 0, 0, 0, 0, 0,
	};
	input(icmp_msg(ICMP_ECHO, 0, {0, 9, 0, 9}, {7, 7}), PEER, ME, nullptr, options);
	ASSERT_EQ(stackw::sent().size(), 1u);
	const stackw::Sent &s = stackw::sent()[0];
	ASSERT_EQ(s.bytes.size(), 20u + 10);
	EXPECT_EQ(s.bytes[0], 0x45) << "the options are taken off the message";
	EXPECT_EQ(get16(&s.bytes[2]), 30);
	EXPECT_EQ(s.bytes[20], ICMP_ECHOREPLY);
	EXPECT_EQ(inetfx::cksum(s.bytes.data() + 20, 10), 0);
	const std::vector<uint8_t> want = {
	    0, 0, 0, 0,
	    IPOPT_RR, 7, 4, 0, 0, 0, 0,
	    IPOPT_TS, 8, 5, 0, 0, 0, 0, 0,
	    IPOPT_EOL,
	};
	EXPECT_EQ(s.opts, want);
}

TEST_F(Icmp, TimestampAndMaskReplies)
{
	input(icmp_msg(ICMP_TSTAMP, 0, {0, 3, 0, 4}, {0, 0, 0, 42, 0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4}));
	ASSERT_EQ(stackw::sent().size(), 1u);
	const std::vector<uint8_t> &t = stackw::sent()[0].bytes;
	ASSERT_EQ(t.size(), 20u + 20);
	EXPECT_EQ(t[20], ICMP_TSTAMPREPLY);
	EXPECT_EQ(std::vector<uint8_t>(t.begin() + 28, t.begin() + 32), be32(42)) << "originate kept";
	EXPECT_EQ(std::vector<uint8_t>(t.begin() + 32, t.begin() + 36), be32(3600250));
	EXPECT_EQ(std::vector<uint8_t>(t.begin() + 36, t.begin() + 40), be32(3600250));
	EXPECT_EQ(inetfx::cksum(t.data() + 20, 20), 0);

	/* Mask requests are not answered unless asked for. */
	stackw::sent().clear();
	input(icmp_msg(ICMP_MASKREQ, 0, {0, 1, 0, 1}, {0, 0, 0, 0}));
	EXPECT_TRUE(stackw::sent().empty());
	EXPECT_EQ(raw_seen(), 1u);
	icmpmaskrepl = 1;
	input(icmp_msg(ICMP_MASKREQ, 0, {0, 1, 0, 1}, {}));
	EXPECT_TRUE(stackw::sent().empty()) << "a request without its mask field";
	EXPECT_EQ(icmpstat.bad_length, 1u);
	struct Case {
		const char *name;
		uint32_t src, dst;
		struct ifnet *rcvif;
		uint32_t mask, to, from;
	};
	const Case cases[] = {
		{"to this host", PEER, ME, &eth0.ifp, 0xffffff00, PEER, ME},
		{"from 0.0.0.0 on an Ethernet", 0, 0xffffffff, &eth0.ifp, 0xffffff00, 0x0a0000ff, ME},
		{"from 0.0.0.0 on a point-to-point link", 0, 0xffffffff, &ppp.ifp, 0xff000000, PPP_PEER,
		    PPP_ME},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		stackw::sent().clear();
		input(icmp_msg(ICMP_MASKREQ, 0, {0, 1, 0, 1}, {0, 0, 0, 0}), c.src, c.dst, c.rcvif);
		ASSERT_EQ(stackw::sent().size(), 1u);
		const std::vector<uint8_t> &b = stackw::sent()[0].bytes;
		EXPECT_EQ(b[20], ICMP_MASKREPLY);
		EXPECT_EQ(std::vector<uint8_t>(b.begin() + 28, b.begin() + 32), be32(c.mask));
		EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16, b.begin() + 20), be32(c.to));
		EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.begin() + 16), be32(c.from));
	}
}

TEST_F(Icmp, RedirectsMakeHostRoutesThatTimeOut)
{
	icmp_init();
	ASSERT_NE(icmp_redirect_timer_queue, nullptr);
	route(0xc0000200, 0xffffff00, GW);
	const unsigned long timers = rt_timer_count(icmp_redirect_timer_queue);
	input(icmp_msg(ICMP_REDIRECT, ICMP_REDIRECT_HOST, be32(0x0a0000fd), quoted(IPPROTO_TCP, FAR)),
	    GW);
	struct rtentry *rt = lookup(FAR);
	ASSERT_NE(rt, nullptr);
	EXPECT_EQ(rt->rt_flags & (ROUTE_HOST | ROUTE_DYNAMIC | ROUTE_GATEWAY),
	    (u_int)(ROUTE_HOST | ROUTE_DYNAMIC | ROUTE_GATEWAY));
	EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in *>(rt->rt_gateway)->sin_addr.s_addr),
	    0x0a0000fdu);
	EXPECT_EQ(rt_timer_count(icmp_redirect_timer_queue), timers + 1);
	EXPECT_EQ(raw_seen(), 1u);
	/* Every protocol hears of the host redirect, without a quote. */
	ASSERT_EQ(stackw::ctls().size(), 2u);
	for (const stackw::Ctl &c : stackw::ctls()) {
		EXPECT_EQ(c.cmd, PRC_REDIRECT_HOST);
		EXPECT_EQ(c.addr, FAR);
		EXPECT_TRUE(c.quote.empty());
	}
	/* The timer deletes what the redirect made; a route it did not make stays. */
	icmp_redirect_timeout(rt, nullptr);
	EXPECT_NE(lookup(FAR), rt);
	struct rtentry *net = lookup(FAR);
	ASSERT_NE(net, nullptr);
	icmp_redirect_timeout(net, nullptr);
	EXPECT_EQ(lookup(FAR), net);
	try {
		icmp_redirect_timeout(nullptr, nullptr);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "icmp_redirect_timeout:  bad route to timeout");
	}

	/* Not accepted: dropped, not even raw sockets see it. */
	icmp_redirect_accept = 0;
	stackw::ctls().clear();
	input(icmp_msg(ICMP_REDIRECT, ICMP_REDIRECT_HOST, be32(0x0a0000fd), quoted(IPPROTO_TCP, FAR)),
	    GW);
	EXPECT_EQ(lookup(FAR), net);
	EXPECT_EQ(raw_seen(), 1u);
	EXPECT_TRUE(stackw::ctls().empty());
	icmp_redirect_accept = 1;
	rt_timer_queue_destroy(icmp_redirect_timer_queue, 0);
	icmp_redirect_timer_queue = nullptr;
}

TEST_F(Icmp, NextMtu)
{
	struct Case {
		int mtu, dir, next;
	};
	const Case cases[] = {
		{1500, 1, 1492}, {1500, -1, 2002}, {68, 1, 0}, {1492, 1, 1006}, {1492, -1, 2002},
		{65535, -1, 0}, {65535, 1, 65280}, {70000, 1, 65535}, {70000, -1, 0}, {296, -1, 508},
		{1, 1, 0}, {0, 1, 0}, {69, 1, 68},
	};
	for (const Case &c : cases)
		EXPECT_EQ(ip_next_mtu(c.mtu, c.dir), c.next) << c.mtu << " " << c.dir;
}

std::vector<uint32_t> g_called;
void callback_a(struct in_addr a) { g_called.push_back(ntohl(a.s_addr)); }
void callback_b(struct in_addr a) { g_called.push_back(ntohl(a.s_addr) | 1); }

/* TCP's part of a need-fragment report: the message before the quote goes to discovery. */
void
tcp_msgsize(int cmd, struct sockaddr *sa, void *v)
{
	if (cmd != PRC_MSGSIZE)
		return;
	auto *icp = reinterpret_cast<struct icmp *>(static_cast<uint8_t *>(v) - 8);
	icmp_mtudisc(icp, reinterpret_cast<struct sockaddr_in *>(sa)->sin_addr);
}

TEST_F(Icmp, NeedFragmentReportsLowerThePathMtu)
{
	ip_mtudisc_timeout_q = rt_timer_queue_create(600);
	stackw::set_tcp_ctl_hook(tcp_msgsize);
	icmp_mtudisc_callback_register(callback_a);
	icmp_mtudisc_callback_register(callback_b);
	icmp_mtudisc_callback_register(callback_a);
	struct Case {
		const char *name;
		uint16_t reported, quoted_len;
		uint32_t route_mtu, locks;	/* of the host route before, if any */
		bool host_route;
		uint32_t mtu_after;
		bool locked_after;
		int changes;
	};
	const Case cases[] = {
		{"an old router: the quoted length's plateau", 0, 1500, 0, 0, false, 1492, false, 1},
		{"an old router adding its header", 0, 1500, 1400, 0, true, 1006, false, 1},
		{"a reported MTU", 1280, 1500, 0, 0, false, 1280, false, 1},
		{"not above the route's", 1400, 1500, 1280, 0, true, 1280, false, 0},
		{"below 296: cannot be trusted", 200, 1500, 0, 0, false, 0, true, 0},
		{"above the interface", 9000, 1500, 0, 0, false, 0, true, 0},
		{"a locked route", 576, 1500, 1400, METRIC_MTU, true, 1400, true, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		struct rtentry *net = route(0xc0000200, 0xffffff00, GW);
		if (c.host_route) {
			struct rtentry *h = route(FAR, 0, GW, ROUTE_GATEWAY | ROUTE_HOST | ROUTE_DYNAMIC);
			h->rt_metrics.rm_mtu = c.route_mtu;
			h->rt_metrics.rm_locks = c.locks;
		}
		g_called.clear();
		const uint64_t changes = icmpstat.pmtu_changes;
		input(icmp_msg(3, 4, {0, 0, (uint8_t)(c.reported >> 8), (uint8_t)c.reported},
		    quoted(IPPROTO_TCP, FAR, 5, c.quoted_len)));
		struct rtentry *rt = lookup(FAR);
		ASSERT_NE(rt, nullptr);
		ASSERT_NE(rt, net) << "a host route holds the path's MTU";
		EXPECT_EQ(rt->rt_flags & (ROUTE_HOST | ROUTE_DYNAMIC), (u_int)(ROUTE_HOST | ROUTE_DYNAMIC));
		EXPECT_EQ(rt->rt_metrics.rm_mtu, c.mtu_after);
		EXPECT_EQ((rt->rt_metrics.rm_locks & METRIC_MTU) != 0, c.locked_after);
		EXPECT_EQ(icmpstat.pmtu_changes - changes, (uint64_t)c.changes);
		EXPECT_EQ(g_called, (std::vector<uint32_t>{FAR | 1, FAR})) << "newest first, once each";
		/* The timer deletes the host route; the network route's MTU only is reset. */
		icmp_mtudisc_timeout(rt, nullptr);
		EXPECT_EQ(lookup(FAR), net);
		net->rt_metrics.rm_mtu = 1400;
		icmp_mtudisc_timeout(net, nullptr);
		EXPECT_EQ(net->rt_metrics.rm_mtu, 0u);
		net->rt_metrics.rm_mtu = 1400;
		net->rt_metrics.rm_locks = METRIC_MTU;
		icmp_mtudisc_timeout(net, nullptr);
		EXPECT_EQ(net->rt_metrics.rm_mtu, 1400u);
		struct sockaddr_in d = sin(0xc0000200), m = sin(0xffffff00, 8);
		ASSERT_EQ(rtrequest(RTM_REQ_DELETE, reinterpret_cast<sockaddr *>(&d), nullptr,
		    reinterpret_cast<sockaddr *>(&m), 0, nullptr), 0);
	}
	/* No route: nothing to lower, nobody told. */
	g_called.clear();
	input(icmp_msg(3, 4, {0, 0, 5, 0}, quoted(IPPROTO_TCP, 0xc6336401)));
	EXPECT_TRUE(g_called.empty());
	rt_timer_queue_destroy(ip_mtudisc_timeout_q, 0);
	ip_mtudisc_timeout_q = nullptr;
}

} // namespace
