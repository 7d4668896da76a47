// The extension-header walkers over chains cut anywhere, headers included.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"

#include "../kern/mbuf_world.h"
#include "kern/mbuf.h"
#include "netinet6/ip6_var.h"

using namespace vx;

namespace {

using Bytes = std::vector<uint8_t>;

struct WalkTest : ::testing::Test {
	void SetUp() override { mbw::start(); }
	void TearDown() override { EXPECT_EQ(mbw::mbufs_in_use(), 0); }

	/* A packet of the bytes, cut into pieces at the given offsets. */
	static struct mbuf *chain(const Bytes &b, std::vector<int> cuts = {})
	{
		cuts.push_back((int)b.size());
		struct mbuf *top = nullptr, **mp = &top;
		int at = 0;
		for (int c : cuts) {
			struct mbuf *m = top == nullptr ? m_gethdr(M_DONTWAIT, MT_DATA)
			    : m_get(M_DONTWAIT, MT_DATA);
			m_clget(m, M_DONTWAIT);
			m->m_len = c - at;
			std::memcpy(m->m_data, b.data() + at, (size_t)(c - at));
			at = c;
			*mp = m;
			mp = &m->m_next;
		}
		top->m_pkthdr.len = (int)b.size();
		return top;
	}
};

/* IPv6 (next 0), hop-by-hop 8 (next 60), destination options 16 (next 44), fragment 8
 * (next 17, offset field as given), then 8 bytes of payload. */
Bytes
packet(uint16_t frag_offlg = 0)
{
	Bytes b(40, 0);
	b[0] = 0x60;
	b[6] = 0;
	Bytes hbh = {60, 0, 1, 4, 0, 0, 0, 0};
	Bytes dst = {44, 1, 1, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	Bytes frag = {17, 0, (uint8_t)(frag_offlg >> 8), (uint8_t)frag_offlg, 1, 2, 3, 4};
	b.insert(b.end(), hbh.begin(), hbh.end());
	b.insert(b.end(), dst.begin(), dst.end());
	b.insert(b.end(), frag.begin(), frag.end());
	b.insert(b.end(), 8, 0xee);
	return b;
}

TEST_F(WalkTest, NextAndLastHeaderAcrossPieces)
{
	for (std::vector<int> cuts : {std::vector<int>{}, {3, 41, 49, 63}, {45, 57, 66}}) {
		struct mbuf *m = chain(packet(), cuts);
		int nxt = -1;
		EXPECT_EQ(ip6_nexthdr(m, 0, IPPROTO_IPV6, &nxt), 40);
		EXPECT_EQ(nxt, 0);
		EXPECT_EQ(ip6_nexthdr(m, 40, IPPROTO_HOPOPTS, &nxt), 48);
		EXPECT_EQ(nxt, 60);
		EXPECT_EQ(ip6_nexthdr(m, 48, IPPROTO_DSTOPTS, &nxt), 64);
		EXPECT_EQ(nxt, 44);
		EXPECT_EQ(ip6_nexthdr(m, 64, IPPROTO_FRAGMENT, &nxt), 72);
		EXPECT_EQ(nxt, 17);
		EXPECT_EQ(ip6_nexthdr(m, 72, IPPROTO_UDP, &nxt), -1);
		nxt = -1;
		EXPECT_EQ(ip6_lasthdr(m, 0, IPPROTO_IPV6, &nxt), 72);
		EXPECT_EQ(nxt, 17);
		m_freem(m);
	}
}

TEST_F(WalkTest, ANonFirstFragmentEndsTheWalkAtItsOwnHeader)
{
	struct mbuf *m = chain(packet(0x0010));	/* offset 2 units */
	int nxt = -1;
	EXPECT_EQ(ip6_nexthdr(m, 64, IPPROTO_FRAGMENT, &nxt), -1);
	EXPECT_EQ(ip6_lasthdr(m, 0, IPPROTO_IPV6, &nxt), 64);
	EXPECT_EQ(nxt, 44);
	m_freem(m);
}

TEST_F(WalkTest, NoExtensionHeadersGivesTheUpperLayerAt40)
{
	Bytes b(48, 0);
	b[0] = 0x60;
	b[6] = 58;
	struct mbuf *m = chain(b);
	EXPECT_EQ(ip6_lasthdr(m, 0, IPPROTO_IPV6, nullptr), 40);
	int nxt = 0;
	EXPECT_EQ(ip6_lasthdr(m, 0, IPPROTO_IPV6, &nxt), 40);
	EXPECT_EQ(nxt, 58);
	m_freem(m);
}

TEST_F(WalkTest, HeadersClaimingMoreThanThePacketHoldsStopTheWalk)
{
	Bytes b = packet();
	b[49] = 200;	/* destination options of 1608 bytes */
	struct mbuf *m = chain(b, {44});
	int nxt = -1;
	EXPECT_EQ(ip6_nexthdr(m, 48, IPPROTO_DSTOPTS, &nxt), -1);
	EXPECT_EQ(ip6_lasthdr(m, 0, IPPROTO_IPV6, &nxt), 48);
	EXPECT_EQ(ip6_nexthdr(m, 80, IPPROTO_DSTOPTS, &nxt), -1);	/* past the end */
	EXPECT_EQ(ip6_get_prevhdr(m, 2000), -1);
	EXPECT_EQ(ip6_pullexthdr(m, 48, IPPROTO_DSTOPTS), nullptr);
	m_freem(m);
}

TEST_F(WalkTest, PrevHeaderGivesTheAnnouncingByteEvenWhenHeadersAreSplit)
{
	/* Cut inside the hop-by-hop and the destination-options headers. */
	struct mbuf *m = chain(packet(), {41, 49, 60});
	EXPECT_EQ(ip6_get_prevhdr(m, 40), 6);
	EXPECT_EQ(ip6_get_prevhdr(m, 48), 40);
	EXPECT_EQ(ip6_get_prevhdr(m, 64), 48);
	EXPECT_EQ(ip6_get_prevhdr(m, 72), 64);
	EXPECT_EQ(ip6_get_prevhdr(m, 30), -1);
	/* An offset inside a header is announced by no byte. */
	EXPECT_EQ(ip6_get_prevhdr(m, 52), -1);
	/* Writers use the offset with m_copyback. */
	const uint8_t nh = 6;
	m_copyback(m, ip6_get_prevhdr(m, 64), 1, &nh);
	int nxt = -1;
	EXPECT_EQ(ip6_nexthdr(m, 40, IPPROTO_HOPOPTS, &nxt), 48);
	EXPECT_EQ(ip6_nexthdr(m, 48, IPPROTO_DSTOPTS, &nxt), 64);
	EXPECT_EQ(nxt, 6);
	m_freem(m);
}

TEST_F(WalkTest, PullExtHeaderLengthRulesAndTheClusterLimit)
{
	struct Row {
		int type;
		uint8_t len_byte;
		int want;	/* copy length, 0 for none */
	};
	const Row rows[] = {
		{IPPROTO_DSTOPTS, 1, 16},
		{IPPROTO_AH, 4, 24},		/* (4 + 2) * 4 */
		{IPPROTO_HOPOPTS, 27, 224},	/* from 224 on: a cluster */
		{IPPROTO_HOPOPTS, 254, 2040},
		{IPPROTO_HOPOPTS, 255, 0},	/* 2048 does not fit strictly inside a cluster */
	};
	for (const Row &r : rows) {
		Bytes b(40 + 2048 + 8, 0x5a);
		b[40] = 59;
		b[41] = r.len_byte;
		struct mbuf *m = chain(b, {100, 1500});
		struct mbuf *n = ip6_pullexthdr(m, 40, r.type);
		if (r.want == 0) {
			EXPECT_EQ(n, nullptr) << "len byte " << (int)r.len_byte;
		} else {
			ASSERT_NE(n, nullptr) << "len byte " << (int)r.len_byte;
			EXPECT_EQ(n->m_len, r.want);
			EXPECT_EQ(std::memcmp(n->m_data, b.data() + 40, (size_t)r.want), 0);
			m_freem(n);
		}
		m_freem(m);
	}
	vxhost::console_clear();
	Bytes b = packet();
	struct mbuf *m = chain(b);
	struct mbuf *n = ip6_pullexthdr(m, 72, IPPROTO_UDP);
	EXPECT_NE(vxhost::console().find("ip6_pullexthdr: invalid nxt=17\n"), std::string::npos);
	if (n != nullptr)
		m_freem(n);
	m_freem(m);
}

} // namespace
