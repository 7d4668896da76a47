// The per-packet decision and the filter's own answers: defaults, jumbograms, resets and
// ICMP errors on the wire, the rate limits on a scripted clock, the decision cache, the
// identification rewrite, routing to a rule's interface with fragmentation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "net/bpf.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet/ip.h"
#include "netinet/pktfilter/tarvex.h"
#include "netinet6/in6.h"

using namespace vx;
using inetfx::get16;

namespace {

class TarvexCheck : public ::testing::Test {
protected:
	void SetUp() override
	{
		pfx::start();
		ASSERT_EQ(pfx::enable(true), 0);
	}
	void TearDown() override { pfx::finish(); }
	static pfx::Rule *add(uint32_t flags, uint8_t proto = 0)
	{
		pfx::Rule *r = pfx::rule(flags);
		if (proto != 0) {
			r->d.id_val.im_proto = proto;
			r->d.id_mask.im_proto = 0xff;
		}
		EXPECT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
		return r;
	}
	static uint32_t get32(const uint8_t *p) { return (uint32_t)get16(p) << 16 | get16(p + 2); }
	/* A good IPv4 header sum and a good transport sum over the pseudo header. */
	static void expect_sums(const std::vector<uint8_t> &b)
	{
		const int hl = (b[0] & 0xf) * 4;
		EXPECT_EQ(inetfx::cksum(b.data(), (size_t)hl), 0);
		std::vector<uint8_t> c = b;
		pfx::fix_l4(c);
		EXPECT_EQ(c, b) << "transport sum";
	}
};

/*
 * IPv6: the one's-complement sum of a packet's transport part over its pseudo header
 * (addresses, upper-layer length, next header), 0 for a good packet.
 */
uint16_t
sum6(const std::vector<uint8_t> &b)
{
	uint32_t s = (uint32_t)(b.size() - 40) + b[6];
	for (size_t i = 8; i + 1 < b.size(); i += 2)
		s += (uint32_t)(b[i] << 8 | b[i + 1]);
	if ((b.size() & 1) != 0)
		s += (uint32_t)b.back() << 8;
	while ((s >> 16) != 0)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

std::vector<uint8_t>
packet6(const uint8_t src[16], const uint8_t dst[16], uint8_t nxt, std::vector<uint8_t> l4,
    size_t sum_at)
{
	auto b = pfx::ip6(src, dst, nxt, l4);
	b[0] = 0x6a;	/* a traffic class and flow label the answers copy */
	b[1] = 0xbc;
	b[3] = 0x42;
	inetfx::put16(&b[40 + sum_at], sum6(b));
	return b;
}

const uint8_t kPeer6[16] = {0x20, 1, 0xd, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99};
const uint8_t kUs6[16] = {0x20, 1, 0xd, 0xb8, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

/* Host routes of a family-24 tree of the test's own, for fr_fastroute6's look-ups. */
struct Routes6 {
	struct radix_node_head head;
	struct rtentry rt[3];
	struct sockaddr_in6 key[3];
	int n = 0;
	struct radix_node_head *saved;
	Routes6()
	{
		::memset(&head, 0, sizeof(head));
		::memset(rt, 0, sizeof(rt));
		::memset(key, 0, sizeof(key));
		EXPECT_EQ(rn_inithead0(&head, 64), 1);
		saved = rt_tables[AF_INET6];
		rt_tables[AF_INET6] = &head;
	}
	void add(const uint8_t a[16], struct ifnet *ifp)
	{
		key[n].sin6_len = sizeof(struct sockaddr_in6);
		key[n].sin6_family = AF_INET6;
		::memcpy(&key[n].sin6_addr, a, 16);
		rt[n].rt_flags = ROUTE_UP | ROUTE_HOST;
		rt[n].rt_ifp = ifp;
		rt[n].rt_refcnt = 1;	/* held by the test: never freed */
		EXPECT_NE(head.rnh_addaddr(&key[n], nullptr, &head, rt[n].rt_nodes), nullptr);
		n++;
	}
	~Routes6()
	{
		for (int i = 0; i < n; i++) {
			EXPECT_NE(head.rnh_deladdr(&key[i], nullptr, &head), nullptr);
			EXPECT_EQ(rt[i].rt_refcnt, 1) << "a look-up's reference not given back";
		}
		rt_tables[AF_INET6] = saved;
	}
};

TEST_F(TarvexCheck, Ipv6Answers)
{
	Routes6 routes;
	routes.add(kPeer6, &pfx::ifs[2].ifp);
	pfx::Rule *u = pfx::rule(FR_BLOCK | FR_FAKEICMP | FR_INQUE, 6);
	u->r.rl_icmpcode = 4;
	u->d.id_val.im_proto = 17;
	u->d.id_mask.im_proto = 0xff;
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, u), 0);
	pfx::Rule *t = pfx::rule(FR_BLOCK | FR_RETRST | FR_INQUE, 6);
	t->d.id_val.im_proto = 6;
	t->d.id_mask.im_proto = 0xff;
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, t), 0);

	/* A SYN of 3 data bytes to port 23: RST|ACK acking seq + 3 + 1, the window copied. */
	std::vector<uint8_t> syn = {0x9c, 0x40, 0, 23, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0x50, 0x02,
	    0x72, 0x10, 0, 0, 0, 0, 'a', 'b', 'c'};
	const auto s6 = packet6(kPeer6, kUs6, 6, syn, 16);
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, s6).error, ENETUNREACH);
	ASSERT_EQ(pfx::outs().size(), 1u);
	auto rst = pfx::outs()[0].bytes;
	EXPECT_EQ(pfx::outs()[0].ifp, &pfx::ifs[0].ifp);	/* back out of the arrival interface */
	ASSERT_EQ(rst.size(), 60u);
	EXPECT_EQ(get32(&rst[0]), 0x6abc0042u);
	EXPECT_EQ(get16(&rst[4]), 20);
	EXPECT_EQ(rst[6], 6);
	EXPECT_EQ(rst[7], 64);
	EXPECT_TRUE(std::equal(rst.begin() + 8, rst.begin() + 24, kUs6));
	EXPECT_TRUE(std::equal(rst.begin() + 24, rst.begin() + 40, kPeer6));
	EXPECT_EQ(get16(&rst[40]), 23);
	EXPECT_EQ(get16(&rst[42]), 40000);
	EXPECT_EQ(get32(&rst[44]), 0u);
	EXPECT_EQ(get32(&rst[48]), 0x11223348u);
	EXPECT_EQ(rst[52], 0x50);
	EXPECT_EQ(rst[53], 0x14);
	EXPECT_EQ(get16(&rst[54]), 0x7210);
	EXPECT_EQ(sum6(rst), 0);
	/* A bad sum is never answered. */
	pfx::outs().clear();
	auto bad = s6;
	bad[60] ^= 0xff;
	(void)pfx::run(&pfx::ifs[0].ifp, false, bad);
	EXPECT_TRUE(pfx::outs().empty());

	/* A UDP datagram: destination unreachable (type 1) from its destination, quoting it all. */
	std::vector<uint8_t> udp = {0x14, 0xe9, 0, 9, 0, 12, 0, 0, 1, 2, 3, 4};
	const auto d6 = packet6(kPeer6, kUs6, 17, udp, 6);
	EXPECT_EQ(pfx::run(&pfx::ifs[1].ifp, false, d6).error, ENETUNREACH);
	ASSERT_EQ(pfx::outs().size(), 1u);
	const auto &e = pfx::outs()[0].bytes;
	EXPECT_EQ(pfx::outs()[0].ifp, &pfx::ifs[1].ifp);
	ASSERT_EQ(e.size(), 40u + 8u + d6.size());
	EXPECT_EQ(get32(&e[0]), 0x6abc0042u);
	EXPECT_EQ(get16(&e[4]), 8 + d6.size());
	EXPECT_EQ(e[6], 58);
	EXPECT_TRUE(std::equal(e.begin() + 8, e.begin() + 24, kUs6));
	EXPECT_TRUE(std::equal(e.begin() + 24, e.begin() + 40, kPeer6));
	EXPECT_EQ(e[40], 1);
	EXPECT_EQ(e[41], 4);
	EXPECT_TRUE(std::equal(e.begin() + 48, e.end(), d6.begin()));
	EXPECT_EQ(sum6(e), 0);
	EXPECT_EQ(frstats[0].fs[FRS_RETURNED], 1u);
	EXPECT_EQ(frstats[1].fs[FRS_RETURNED], 1u);

	/* No route back to the sender: nothing is sent. */
	pfx::outs().clear();
	auto lost = packet6(kUs6, kUs6, 17, udp, 6);
	EXPECT_EQ(pfx::run(&pfx::ifs[1].ifp, false, lost).error, ENETUNREACH);
	EXPECT_TRUE(pfx::outs().empty());
}

TEST_F(TarvexCheck, Ipv6RouteTo)
{
	static const uint8_t via[16] = {0x20, 1, 0xd, 0xb8, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
	uint8_t ll[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
	Routes6 routes;
	routes.add(kUs6, &pfx::ifs[0].ifp);
	routes.add(via, &pfx::ifs[0].ifp);
	/* A link-local destination is looked up with the interface's index in bytes 2-3. */
	ll[2] = (uint8_t)(pfx::ifs[2].ifp.if_table_index >> 8);
	ll[3] = (uint8_t)pfx::ifs[2].ifp.if_table_index;
	routes.add(ll, &pfx::ifs[0].ifp);
	pfx::Rule *r = pfx::rule(FR_PASS | FR_INQUE, 6);
	::strcpy(r->r.rl_to.fd_ifname, "tx2");
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
	pfx::ifs[2].ifp.if_stats.ifs_mtu = 1280;
	std::vector<uint8_t> udp(12, 0);
	udp[5] = 12;

	struct Case {
		const char *what;
		const uint8_t *dst;
		size_t payload;
		bool sent;
	};
	uint8_t ll_plain[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
	static const uint8_t nowhere[16] = {0x20, 1, 0xd, 0xb8, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
	const Case cases[] = {
	    {"routed, out of the rule's interface", kUs6, 12, true},
	    {"exactly the link MTU", kUs6, 1240, true},
	    {"one byte over the link MTU: 40, no answer", kUs6, 1241, false},
	    {"no route: 65", nowhere, 12, false},
	    {"link-local, found with the index", ll_plain, 12, true},
	};
	for (const Case &c : cases) {
		pfx::outs().clear();
		std::vector<uint8_t> l4(c.payload, 0x5a);
		l4[4] = (uint8_t)(c.payload >> 8);
		l4[5] = (uint8_t)c.payload;
		const auto p = packet6(kPeer6, c.dst, 17, l4, 6);
		const pfx::Run res = pfx::run(&pfx::ifs[1].ifp, false, p);
		EXPECT_EQ(res.error, 0) << c.what;
		EXPECT_TRUE(res.consumed) << c.what;
		ASSERT_EQ(pfx::outs().size(), c.sent ? 1u : 0u) << c.what;
		if (c.sent) {
			EXPECT_EQ(pfx::outs()[0].ifp, &pfx::ifs[2].ifp) << c.what;
			EXPECT_EQ(pfx::outs()[0].bytes, p) << c.what;
		}
	}

	/* The record's own address is looked up instead of the destination. */
	ASSERT_EQ(frflush(0, 0, 0xc000), 1);
	::memcpy(r->r.rl_to.fd_addr, via, 16);
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
	pfx::outs().clear();
	const auto p = packet6(kPeer6, nowhere, 17, udp, 6);
	EXPECT_TRUE(pfx::run(&pfx::ifs[1].ifp, false, p).consumed);
	ASSERT_EQ(pfx::outs().size(), 1u);
	EXPECT_EQ(pfx::outs()[0].ifp, &pfx::ifs[2].ifp);
	pfx::ifs[2].ifp.if_stats.ifs_mtu = 1500;
}

TEST_F(TarvexCheck, DefaultsAndJumbogram)
{
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, pfx::udp4(0x0b000001, 0x0a000001, 7, 9)).error, 0);
	EXPECT_EQ(frstats[0].fs[FRS_NOMATCH], 1u);
	EXPECT_EQ(frstats[0].fs[FRS_PASSED], 1u);
	static const uint8_t a[16] = {0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	auto j = pfx::ip6(a, a, 17, std::vector<uint8_t>(8, 0));
	j[4] = j[5] = 0;
	const pfx::Run r = pfx::run(&pfx::ifs[0].ifp, false, j);
	EXPECT_EQ(r.error, ENETUNREACH);
	EXPECT_TRUE(r.consumed);
	EXPECT_EQ(frstats[0].fs[FRS_IPV6], 1u);
	EXPECT_EQ(frstats[0].fs[FRS_BLOCKED], 1u);
	/* Low TTL is counted inbound only. */
	auto t = pfx::udp4(0x0b000001, 0x0a000001, 7, 9);
	t[8] = 3;
	inetfx::fix_sum(t);
	(void)pfx::run(&pfx::ifs[0].ifp, false, t);
	(void)pfx::run(&pfx::ifs[0].ifp, true, t);
	EXPECT_EQ(frstats[0].fs[FRS_LOWTTL], 1u);
}

TEST_F(TarvexCheck, ResetAnswers)
{
	add(FR_BLOCK | FR_RETRST | FR_INQUE, 6);
	add(FR_BLOCK | FR_RETRST | FR_OUTQUE, 6);
	const auto syn = pfx::tcp4(0x0a000063, 0x0a000001, 40000, 23, 0x02, 0x11223344, 0, 0, 0x7210);
	pfx::Run r = pfx::run(&pfx::ifs[0].ifp, false, syn);
	EXPECT_EQ(r.error, ENETUNREACH);
	ASSERT_EQ(pfx::outs().size(), 1u);
	const auto &rst = pfx::outs()[0].bytes;
	EXPECT_EQ(pfx::outs()[0].ifp, &pfx::ifs[0].ifp);
	ASSERT_EQ(rst.size(), 40u);
	EXPECT_EQ(get32(&rst[12]), 0x0a000001u);
	EXPECT_EQ(get32(&rst[16]), 0x0a000063u);
	EXPECT_EQ(rst[9], 6);
	EXPECT_EQ(rst[8], 64);
	EXPECT_EQ(get16(&rst[20]), 23);
	EXPECT_EQ(get16(&rst[22]), 40000);
	EXPECT_EQ(get32(&rst[24]), 0u);
	EXPECT_EQ(get32(&rst[28]), 0x11223345u);
	EXPECT_EQ(rst[33], 0x14);
	EXPECT_EQ(get16(&rst[34]), 0x7210);
	expect_sums(rst);
	EXPECT_EQ(frstats[1].fs[FRS_RETURNED], 1u);
	/* ACK with data: the reset takes its acknowledgement as sequence. */
	pfx::outs().clear();
	(void)pfx::run(&pfx::ifs[0].ifp, false,
	    pfx::tcp4(0x0a000063, 0x0a000001, 40000, 23, 0x18, 100, 0x55667788, 10));
	ASSERT_EQ(pfx::outs().size(), 1u);
	EXPECT_EQ(get32(&pfx::outs()[0].bytes[24]), 0x55667788u);
	EXPECT_EQ(pfx::outs()[0].bytes[33], 0x04);
	/* FIN with 10 bytes: acknowledged past both. */
	pfx::outs().clear();
	(void)pfx::run(&pfx::ifs[0].ifp, false, pfx::tcp4(0x0a000063, 0x0a000001, 4, 23, 0x01, 100, 0, 10));
	ASSERT_EQ(pfx::outs().size(), 1u);
	EXPECT_EQ(get32(&pfx::outs()[0].bytes[28]), 111u);
	/* Never to a reset, nor to a bad sum. */
	pfx::outs().clear();
	(void)pfx::run(&pfx::ifs[0].ifp, false, pfx::tcp4(0x0a000063, 0x0a000001, 4, 23, 0x04));
	auto bad = syn;
	bad[36] ^= 0xff;
	(void)pfx::run(&pfx::ifs[0].ifp, false, bad);
	EXPECT_TRUE(pfx::outs().empty());
	/* Outbound: 54 and nothing sent. */
	r = pfx::run(&pfx::ifs[0].ifp, true, syn);
	EXPECT_EQ(r.error, ECONNRESET);
	EXPECT_TRUE(pfx::outs().empty());
}

/* At most 100 answers a second each; the 101st is not sent; the next second it is. */
TEST_F(TarvexCheck, AnswerLimit)
{
	add(FR_BLOCK | FR_RETRST | FR_INQUE, 6);
	const auto syn = pfx::tcp4(0x0a000063, 0x0a000001, 40000, 23, 0x02);
	for (int i = 0; i < 101; i++)
		(void)pfx::run(&pfx::ifs[0].ifp, false, syn);
	EXPECT_EQ(pfx::outs().size(), 100u);
	vx::mono_time.tv_sec += 1;
	(void)pfx::run(&pfx::ifs[0].ifp, false, syn);
	EXPECT_EQ(pfx::outs().size(), 101u);
}

TEST_F(TarvexCheck, IcmpAnswers)
{
	pfx::Rule *r = pfx::rule(FR_BLOCK | FR_RETICMP | FR_INQUE);
	r->r.rl_icmpcode = 13;
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
	const auto udp = pfx::udp4(0x0a000063, 0x0a000001, 5353, 9, 20);
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, udp).error, ENETUNREACH);
	ASSERT_EQ(pfx::outs().size(), 1u);
	const auto &e = pfx::outs()[0].bytes;
	ASSERT_EQ(e.size(), 20u + 8u + 20u + 8u);
	EXPECT_EQ(e[9], 1);
	EXPECT_EQ(get32(&e[12]), 0x0a000001u);	/* the interface's address */
	EXPECT_EQ(get32(&e[16]), 0x0a000063u);
	EXPECT_EQ(e[20], 3);
	EXPECT_EQ(e[21], 13);
	EXPECT_TRUE(std::equal(e.begin() + 28, e.end(), udp.begin()));	/* header + 8, as sent */
	EXPECT_EQ(inetfx::cksum(&e[20], e.size() - 20), 0);
	EXPECT_EQ(inetfx::cksum(e.data(), 20), 0);
	EXPECT_EQ(frstats[0].fs[FRS_RETURNED], 1u);
	/* An echo request is answered; an echo reply is not. */
	pfx::outs().clear();
	(void)pfx::run(&pfx::ifs[0].ifp, false, pfx::icmp4(0x0a000063, 0x0a000001, 8, 0, 16));
	EXPECT_EQ(pfx::outs().size(), 1u);
	pfx::outs().clear();
	(void)pfx::run(&pfx::ifs[0].ifp, false, pfx::icmp4(0x0a000063, 0x0a000001, 0, 0, 16));
	EXPECT_TRUE(pfx::outs().empty());
	/* As the destination: the answer comes from the packet's destination. */
	ASSERT_EQ(frflush(0, 0, 0xc000), 1);
	r->r.rl_flags = FR_BLOCK | FR_FAKEICMP | FR_INQUE;
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
	(void)pfx::run(&pfx::ifs[0].ifp, false, pfx::udp4(0x0a000063, 0x0a0000fe, 5353, 9, 20));
	ASSERT_EQ(pfx::outs().size(), 1u);
	EXPECT_EQ(get32(&pfx::outs()[0].bytes[12]), 0x0a0000feu);
}

TEST_F(TarvexCheck, RateLimit)
{
	pfx::Rule *r = pfx::rule(FR_PASS | FR_INQUE);
	r->r.rl_pps = 1;
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
	const auto p = pfx::udp4(0x0b000001, 0x0a000001, 7, 9);
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, p).error, 0);
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, p).error, ENETUNREACH);
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, p).error, ENETUNREACH);
	EXPECT_EQ(frstats[0].fs[FRS_PPSHIT], 2u);
	vx::mono_time.tv_sec += 1;
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, p).error, 0);
}

TEST_F(TarvexCheck, DecisionCache)
{
	add(FR_PASS | FR_INQUE, 17);
	const auto p = pfx::udp4(0x0b000001, 0x0a000001, 7, 9);
	(void)pfx::run(&pfx::ifs[0].ifp, false, p);
	(void)pfx::run(&pfx::ifs[0].ifp, false, p);
	EXPECT_EQ(frstats[0].fs[FRS_CACHEHIT], 1u);
	EXPECT_EQ(tarvex[0][0]->rl_hits, 2u);
	/* Another interface has its own slot. */
	(void)pfx::run(&pfx::ifs[1].ifp, false, p);
	EXPECT_EQ(frstats[0].fs[FRS_CACHEHIT], 1u);
	/* A rule change clears the cache. */
	add(FR_BLOCK | FR_OUTQUE);
	(void)pfx::run(&pfx::ifs[0].ifp, false, p);
	EXPECT_EQ(frstats[0].fs[FRS_CACHEHIT], 1u);
	ASSERT_EQ(frflush(0, 0, 0xc000), 2);

	/* A keep-state rule is never cached. */
	add(FR_PASS | FR_KEEPSTATE | FR_INQUE, 17);
	(void)pfx::run(&pfx::ifs[0].ifp, false, p);
	(void)pfx::run(&pfx::ifs[0].ifp, false, p);
	EXPECT_EQ(frstats[0].fs[FRS_CACHEHIT], 1u);
	/* Unlinked, but the state entry it made keeps it until that goes too. */
	ASSERT_EQ(frflush(0, 0, 0xc000), 0);
	int cls = 0;
	ASSERT_EQ(pfx::ioctl(QZTIOC_FLUSH, &cls, QZT_MINOR_STATE), 0);
	EXPECT_EQ(cls, 1);

	/* A program reads what the key leaves out: its verdict is not cached. */
	pfx::Rule *b = pfx::rule(FR_BLOCK | FR_QUICK | FR_INQUE, 4, false);
	b->r.rl_type = FR_TYPE_BPF;
	auto *prog = static_cast<capture_insn *>(vxhost::user_low(32));
	prog[0] = {0x30, 0, 0, 31};	/* load byte 31: the last payload byte */
	prog[1] = {0x15, 0, 1, 0x5a};	/* == 0x5a: block */
	prog[2] = {0x06, 0, 0, 1};
	prog[3] = {0x06, 0, 0, 0};
	b->r.rl_data = prog;
	b->r.rl_dsize = 32;
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, b), 0);
	add(FR_PASS | FR_INQUE);
	auto other = p;
	other[31] = 0x11;
	pfx::fix_l4(other);
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, other).error, 0);
	other[27] = p[27];	/* same key, the sum aside */
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, p).error, ENETUNREACH);
	EXPECT_EQ(frstats[0].fs[FRS_CACHEHIT], 1u);
}

TEST_F(TarvexCheck, UpdateIpid)
{
	fr_update_ipid = 1;
	auto p = pfx::udp4(0x0a000001, 0x0b000001, 7, 9);
	const pfx::Run r = pfx::run(&pfx::ifs[0].ifp, true, p);
	ASSERT_EQ(r.error, 0);
	ASSERT_EQ(r.passed.size(), p.size());
	EXPECT_NE(get16(&r.passed[4]), get16(&p[4]));
	EXPECT_EQ(inetfx::cksum(r.passed.data(), 20), 0);
	EXPECT_EQ(frstats[0].fs[FRS_IPUD], 1u);
	/* A later fragment needs the cache of the next part: without it, blocked. */
	auto f = pfx::udp4(0x0a000001, 0x0b000001, 7, 9);
	inetfx::put16(&f[6], 3);
	inetfx::fix_sum(f);
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, true, f).error, ENETUNREACH);
	EXPECT_EQ(frstats[1].fs[FRS_IPUD], 1u);
	fr_update_ipid = 0;
}

/* A rule's to-interface of MTU 576: fragments of 552 with their own sums; DF is answered. */
TEST_F(TarvexCheck, RouteToAndFragments)
{
	pfx::ifs[1].ifp.if_stats.ifs_mtu = 576;
	pfx::Rule *r = pfx::rule(FR_PASS | FR_INQUE);
	::strcpy(r->r.rl_to.fd_ifname, "tx1");
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
	inetfx::Dgram d;
	d.src = 0x0a000005;
	d.dst = 0x0a010007;
	d.proto = 17;
	d.payload.resize(1480);
	for (size_t i = 0; i < d.payload.size(); i++)
		d.payload[i] = (uint8_t)(i * 13);
	const auto big = inetfx::build(d);
	pfx::Run res = pfx::run(&pfx::ifs[0].ifp, false, big, {100, 700});
	EXPECT_EQ(res.error, 0);
	EXPECT_TRUE(res.consumed);
	ASSERT_EQ(pfx::outs().size(), 3u);
	std::vector<uint8_t> joined;
	int expect_off = 0;
	for (size_t i = 0; i < 3; i++) {
		const auto &f = pfx::outs()[i].bytes;
		EXPECT_EQ(pfx::outs()[i].ifp, &pfx::ifs[1].ifp);
		EXPECT_EQ(pfx::outs()[i].dst, 0x0a010007u);
		EXPECT_EQ(inetfx::cksum(f.data(), 20), 0) << i;
		EXPECT_EQ(get16(&f[2]), f.size());
		const uint16_t off = get16(&f[6]);
		EXPECT_EQ((off & 0x1fff) * 8, expect_off);
		EXPECT_EQ((off & 0x2000) != 0, i < 2);
		if (i < 2) {
			EXPECT_EQ(f.size(), 572u);
		}
		expect_off += (int)f.size() - 20;
		joined.insert(joined.end(), f.begin() + 20, f.end());
	}
	EXPECT_EQ(joined, std::vector<uint8_t>(big.begin() + 20, big.end()));
	EXPECT_EQ(fr_frouteok[0], 1u);

	/* DF: not sent, answered with 3/4 carrying 576. */
	pfx::outs().clear();
	d.off = IP_DF;
	auto df = inetfx::build(d);
	pfx::fix_l4(df);
	res = pfx::run(&pfx::ifs[0].ifp, false, df);
	ASSERT_EQ(pfx::outs().size(), 1u);
	const auto &e = pfx::outs()[0].bytes;
	EXPECT_EQ(e[20], 3);
	EXPECT_EQ(e[21], 4);
	EXPECT_EQ(get16(&e[26]), 576);
	EXPECT_EQ(get32(&e[16]), 0x0a000005u);
	EXPECT_EQ(fr_frouteok[1], 1u);
	pfx::ifs[1].ifp.if_stats.ifs_mtu = 1500;
}

/* Source verification: the route back to the source must leave by the arrival interface. */
TEST_F(TarvexCheck, SourceVerification)
{
	fr_chksrc = 1;
	pfx::Rule *r = pfx::rule(FR_BLOCK | FR_INQUE);
	r->d.id_mask.im_flags = PK_BADSRC;
	r->d.id_val.im_flags = PK_BADSRC;
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, pfx::udp4(0x0a000005, 0x0a000001, 7, 9)).error, 0);
	EXPECT_EQ(frstats[0].fs[FRS_BADSRC], 0u);
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, pfx::udp4(0x0a010005, 0x0a000001, 7, 9)).error,
	    ENETUNREACH);
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, pfx::udp4(0x63000005, 0x0a000001, 7, 9)).error,
	    ENETUNREACH);
	EXPECT_EQ(frstats[0].fs[FRS_BADSRC], 2u);
	/* Outbound packets are not verified. */
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, true, pfx::udp4(0x0a010005, 0x0a000001, 7, 9)).error, 0);
	fr_chksrc = 0;
}

/* A to-interface without a route to the destination: 51, the packet gone. */
TEST_F(TarvexCheck, RouteToWithoutRoute)
{
	pfx::Rule *r = pfx::rule(FR_PASS | FR_INQUE);
	::strcpy(r->r.rl_to.fd_ifname, "tx1");
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
	const pfx::Run res = pfx::run(&pfx::ifs[0].ifp, false, pfx::udp4(0x0a000005, 0x63000001, 7, 9));
	EXPECT_EQ(res.error, 0);
	EXPECT_TRUE(res.consumed);
	EXPECT_TRUE(pfx::outs().empty());
	EXPECT_EQ(fr_frouteok[1], 1u);
	fr_pktinfo pi{};
	EXPECT_EQ(fr_newisn(&pi), 0u);
	pi.pk_version = 6;
	pi.pk_src[3] = 1;
	const uint32_t a = fr_newisn(&pi);
	pi.pk_src[3] = 2;
	EXPECT_NE(fr_newisn(&pi), a);	/* the last address word counts for IPv6 */
}

} // namespace
