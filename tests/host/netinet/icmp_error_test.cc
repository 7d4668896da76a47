// ICMP errors: the packets never answered, the rate limit on a scripted clock, the quote
// length, the pointer, gateway and MTU fields, the header put in front and turned round;
// the timestamp clock.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"
#include "../kern/mbuf_world.h"
#include "inet_fixture.h"
#include "inet_stack.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/time.h"
#include "net/if.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

using namespace vx;
using inetfx::get16;

namespace {
/* The messages sent, as they reached ip_output. */
struct Reflected {
	size_t size() const { return stackw::sent().size(); }
	void clear() { stackw::sent().clear(); }
	const std::vector<uint8_t> &operator[](size_t i) const { return stackw::sent()[i].bytes; }
} g_reflected;
} // namespace

namespace vx {
/* 01:00:00.250 on the third day: 3600250 ms after midnight. */
void
microtime(struct timeval *tv)
{
	tv->tv_sec = 3 * 86400 + 3600;
	tv->tv_usec = 250999;
}
} // namespace vx

namespace {

class IcmpError : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		stackw::start();
		inetfx::set_addresses({0x0a000002});
		icmpreturndatabytes = 8;
		icmperrppslim = -1;	/* no limit unless a test sets one */
		vx::mono_time = {500, 0};
		base_ = inetfx::mbufs_in_use();
	}
	void TearDown() override
	{
		inetfx::set_addresses({});
		EXPECT_EQ(inetfx::mbufs_in_use(), base_);
		icmperrppslim = 100;
	}
	static mbuf *packet(uint8_t proto, int total, uint16_t off = 0,
	    const std::vector<uint8_t> &head = {}, bool whole = false)
	{
		inetfx::Dgram d;
		d.src = 0xac140005;
		d.dst = 0x0a000002;
		d.proto = proto;
		d.off = off;
		d.payload.resize((size_t)total - 20);
		for (size_t i = 0; i < d.payload.size(); i++)
			d.payload[i] = i < head.size() ? head[i] : (uint8_t)(i + 1);
		return whole ? inetfx::chain(inetfx::build(d)) : inetfx::chain(inetfx::build(d), {20});
	}
	long base_ = 0;
};

TEST_F(IcmpError, Refusals)
{
	struct Case {
		const char *name;
		uint8_t proto;
		uint16_t off;
		std::vector<uint8_t> head;	/* the first data bytes */
		uint32_t mflags;
		int type;
		bool sent;
		int old_icmp;
	};
	const Case cases[] = {
		{"port unreachable", 17, 0, {}, 0, ICMP_UNREACH, true, 0},
		{"don't-fragment set", 17, IP_DF, {}, 0, ICMP_UNREACH, true, 0},
		{"first fragment", 17, IP_MF, {}, 0, ICMP_UNREACH, true, 0},
		{"later fragment", 17, IP_MF | 185, {}, 0, ICMP_UNREACH, false, 0},
		{"reserved flag", 17, IP_RF, {}, 0, ICMP_UNREACH, false, 0},
		{"decrypted", 17, 0, {}, MB_DECRYPTED, ICMP_UNREACH, false, 0},
		{"link broadcast", 17, 0, {}, MB_LINK_BCAST, ICMP_UNREACH, false, 0},
		{"link multicast", 17, 0, {}, MB_LINK_MCAST, ICMP_UNREACH, false, 0},
		{"about an ICMP error", 1, 0, {ICMP_UNREACH, 3}, 0, ICMP_TIMXCEED, false, 1},
		{"about an ICMP error, contiguous", 1, 0, {ICMP_PARAMPROB, 0}, 0, ICMP_UNREACH, false, 1},
		{"about an echo", 1, 0, {ICMP_ECHO, 0}, 0, ICMP_TIMXCEED, true, 0},
		{"redirect about an ICMP error", 1, 0, {ICMP_UNREACH, 3}, 0, ICMP_REDIRECT, true, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		g_reflected.clear();
		const struct icmpstat before = icmpstat;
		/* The header alone in the first mbuf, or (for the contiguous row) all in one. */
		mbuf *m = packet(c.proto, 60, c.off, c.head, std::strstr(c.name, "contiguous") != nullptr);
		m->m_flags |= c.mflags;
		icmp_error(m, c.type, 0, 0, nullptr);
		EXPECT_EQ(g_reflected.size(), c.sent ? 1u : 0u);
		EXPECT_EQ(icmpstat.errors - before.errors, c.type == ICMP_REDIRECT ? 0u : 1u);
		EXPECT_EQ(icmpstat.old_icmp - before.old_icmp, (uint64_t)c.old_icmp);
		EXPECT_EQ(icmpstat.out_by_type[c.type] - before.out_by_type[c.type], c.sent ? 1u : 0u);
	}
}

TEST_F(IcmpError, Message)
{
	struct ifnet link = {};
	link.if_stats.ifs_mtu = 1400;
	struct Case {
		const char *name;
		int type, code;
		uint32_t dest;
		struct ifnet *destifp;
		uint8_t code_out;
		std::vector<uint8_t> word;	/* the four bytes after the checksum */
	};
	const Case cases[] = {
		{"port unreachable", 3, 3, 0, nullptr, 3, {0, 0, 0, 0}},
		{"need-fragment with the MTU", 3, 4, 0, &link, 4, {0, 0, 0x05, 0x78}},
		{"need-fragment without", 3, 4, 0, nullptr, 4, {0, 0, 0, 0}},
		{"parameter problem pointer", 12, 21, 0, nullptr, 0, {21, 0, 0, 0}},
		{"redirect gateway", 5, 1, htonl(0x0a000001), nullptr, 1, {10, 0, 0, 1}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		g_reflected.clear();
		mbuf *m = packet(17, 100);
		m->m_pkthdr.rcvif = &link;
		const std::vector<uint8_t> orig = inetfx::bytes(m);
		icmp_error(m, c.type, c.code, c.dest, c.destifp);
		ASSERT_EQ(g_reflected.size(), 1u);
		const std::vector<uint8_t> &b = g_reflected[0];
		ASSERT_EQ(b.size(), 20u + 8 + 28);
		EXPECT_EQ(b[0], 0x45);
		EXPECT_EQ(get16(&b[2]), 56);
		EXPECT_EQ(get16(&b[6]), 0);
		EXPECT_EQ(b[9], IPPROTO_ICMP);
		/* Back to the sender, from the address it wrote to, with a good sum. */
		EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.begin() + 16),
		    std::vector<uint8_t>(orig.begin() + 16, orig.begin() + 20));
		EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16, b.begin() + 20),
		    std::vector<uint8_t>(orig.begin() + 12, orig.begin() + 16));
		EXPECT_EQ(b[8], 255);
		EXPECT_EQ(inetfx::cksum(b.data() + 20, b.size() - 20), 0);
		EXPECT_EQ(b[20], c.type);
		EXPECT_EQ(b[21], c.code_out);
		EXPECT_EQ(std::vector<uint8_t>(b.begin() + 24, b.begin() + 28), c.word);
		EXPECT_EQ(std::vector<uint8_t>(b.begin() + 28, b.end()),
		    std::vector<uint8_t>(orig.begin(), orig.begin() + 28));
		EXPECT_EQ(stackw::sent()[0].rcvif, &link);
	}
}

TEST_F(IcmpError, QuoteLength)
{
	struct Case {
		const char *name;
		int returnbytes;
		int total;
		int held;	/* bytes the chain really holds; 0: all */
		size_t quote;
	};
	const Case cases[] = {
		{"eight data bytes", 8, 100, 0, 28},
		{"short datagram", 8, 24, 0, 24},
		{"header only", 8, 20, 0, 20},
		{"chain shorter than its length", 8, 100, 24, 24},
		{"more asked: near a plain buffer's end", 164, 400, 0, 184},
		{"more asked: a cluster", 512, 1000, 0, 532},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		g_reflected.clear();
		icmpreturndatabytes = c.returnbytes;
		mbuf *m = packet(17, c.total);
		const std::vector<uint8_t> orig = inetfx::bytes(m);
		if (c.held != 0)
			m_adj(m, c.held - c.total);
		icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_PORT, 0, nullptr);
		ASSERT_EQ(g_reflected.size(), 1u);
		const std::vector<uint8_t> &b = g_reflected[0];
		ASSERT_EQ(b.size(), 28 + c.quote);
		EXPECT_EQ(get16(&b[2]), b.size());
		EXPECT_EQ(std::vector<uint8_t>(b.begin() + 28, b.end()),
		    std::vector<uint8_t>(orig.begin(), orig.begin() + (long)c.quote));
	}
}

TEST_F(IcmpError, RateLimit)
{
	icmperrppslim = 3;
	auto burst = [&](int n) {
		g_reflected.clear();
		for (int i = 0; i < n; i++)
			icmp_error(packet(17, 40), ICMP_UNREACH, ICMP_UNREACH_PORT, 0, nullptr);
		return g_reflected.size();
	};
	vx::mono_time = {1000, 0};
	EXPECT_EQ(burst(5), 3u);
	vx::mono_time = {1000, 900000};
	EXPECT_EQ(burst(2), 0u) << "the same second";
	vx::mono_time = {1001, 0};
	EXPECT_EQ(burst(4), 3u) << "a new second";
	EXPECT_EQ(icmpstat.errors, 11u);
	EXPECT_EQ(icmpstat.out_by_type[ICMP_UNREACH], 6u);
}

TEST_F(IcmpError, TimestampClock)
{
	EXPECT_EQ(ntohl(iptime()), 3600250u);
}

} // namespace
