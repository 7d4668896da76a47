// Fragmentation: the cut at the MTU, options in later fragments, checksum requests, the
// send-queue room check and the failures that free the whole chain.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"
#include "../kern/mbuf_world.h"
#include "inet_fixture.h"
#include "kern/errno.h"
#include "net/if.h"
#include "netinet/ip_var.h"

using namespace vx;
using inetfx::get16;

namespace {

struct Out { std::vector<uint8_t> b; int csum_flags; uint32_t csum_data; uint32_t flags; };

std::vector<Out>
take(mbuf *m)
{
	std::vector<Out> r;
	for (mbuf *next; m != nullptr; m = next) {
		next = m->m_nextpkt;
		m->m_nextpkt = nullptr;
		EXPECT_EQ(mbw::check_chain(m), "");
		EXPECT_EQ(m->m_pkthdr.len, mbw::chain_len(m));
		r.push_back({inetfx::bytes(m), m->m_pkthdr.csum_flags, m->m_pkthdr.csum_data,
		    m->m_flags});
		m_freem(m);
	}
	return r;
}

class Fragment : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		inetfx::start();
		base_ = inetfx::mbufs_in_use();
	}
	void TearDown() override { EXPECT_EQ(inetfx::mbufs_in_use(), base_); }
	long base_ = 0;
};

mbuf *
udp1500(int csum_flags = M_CSUM_IPv4, uint16_t off = 0)
{
	inetfx::Dgram d;
	d.off = off;
	d.payload.resize(1480);
	for (size_t i = 0; i < d.payload.size(); i++)
		d.payload[i] = (uint8_t)(i * 7);
	mbuf *m = inetfx::chain(inetfx::build(d));
	m->m_pkthdr.csum_flags = csum_flags;
	return m;
}

TEST_F(Fragment, FifteenHundredBytesAtMtu576)
{
	mbuf *m = udp1500();
	m->m_flags |= MB_LINK_BCAST;
	const std::vector<uint8_t> whole = inetfx::bytes(m);
	ASSERT_EQ(ip_fragment(m, nullptr, 576), 0);
	std::vector<Out> out = take(m);
	ASSERT_EQ(out.size(), 3u);
	const int offsets[] = {0, 552, 1104}, lens[] = {552, 552, 376};
	for (int i = 0; i < 3; i++) {
		const std::vector<uint8_t> &b = out[(size_t)i].b;
		SCOPED_TRACE(i);
		EXPECT_EQ(b.size(), (size_t)lens[i] + 20);
		EXPECT_EQ(get16(&b[2]), b.size());
		EXPECT_EQ((get16(&b[6]) & IP_OFFMASK) * 8, offsets[i]);
		EXPECT_EQ((get16(&b[6]) & IP_MF) != 0, i < 2);
		EXPECT_EQ(inetfx::cksum(b.data(), 20), 0);
		EXPECT_EQ(out[(size_t)i].csum_flags & M_CSUM_IPv4, 0) << "done in software";
		EXPECT_TRUE(out[(size_t)i].flags & MB_LINK_BCAST);
		EXPECT_TRUE(std::equal(b.begin() + 20, b.end(), whole.begin() + 20 + offsets[i]));
		/* The rest of the header is the datagram's. */
		EXPECT_EQ(b[1], whole[1]);
		EXPECT_TRUE(std::equal(b.begin() + 4, b.begin() + 6, whole.begin() + 4));
		EXPECT_TRUE(std::equal(b.begin() + 8, b.begin() + 10, whole.begin() + 8));
		EXPECT_TRUE(std::equal(b.begin() + 12, b.begin() + 20, whole.begin() + 12));
	}
	EXPECT_EQ(ipstat.fragments_sent, 2u);
}

TEST_F(Fragment, OffsetsOfAFragmentBeingCutAgain)
{
	/* A forwarded fragment at offset 800 bytes, more to come: every piece keeps both. */
	mbuf *m = udp1500(M_CSUM_IPv4, (uint16_t)(100 | IP_MF | IP_DF));
	ASSERT_EQ(ip_fragment(m, nullptr, 1000), 0);
	std::vector<Out> out = take(m);
	ASSERT_EQ(out.size(), 2u);
	EXPECT_EQ(get16(&out[0].b[6]), 100 | IP_MF | IP_DF);
	EXPECT_EQ(get16(&out[1].b[6]), (100 + 122) | IP_MF | IP_DF);
}

TEST_F(Fragment, HardwareHeaderSumsStayRequested)
{
	struct ifnet ifp{};
	ifp.if_sendq.ifq_limit = 50;
	ifp.if_csum_tx = M_CSUM_IPv4;
	mbuf *m = udp1500();
	m->m_pkthdr.csum_data = 20u << 16;	/* as output leaves it */
	ASSERT_EQ(ip_fragment(m, &ifp, 576), 0);
	for (const Out &o : take(m)) {
		EXPECT_TRUE(o.csum_flags & M_CSUM_IPv4);
		EXPECT_EQ(M_CSUM_DATA_IPv4_IPHL(o.csum_data), 20u);
		EXPECT_EQ(get16(&o.b[10]), 0) << "left to the interface";
	}
}

TEST_F(Fragment, OnlyCopiedOptionsGoIntoLaterFragments)
{
	inetfx::Dgram d;
	/* Record route (not copied), a no-op, a copied 4-byte option, then end. */
	d.options = {IPOPT_RR, 7, 4, 0, 0, 0, 0, IPOPT_NOP, 0x94, 4, 0xab, 0xcd};
	d.payload.resize(1000);
	mbuf *m = inetfx::chain(inetfx::build(d));
	m->m_pkthdr.csum_flags = M_CSUM_IPv4;
	ASSERT_EQ(ip_fragment(m, nullptr, 400), 0);
	std::vector<Out> out = take(m);
	ASSERT_EQ(out.size(), 3u);
	EXPECT_EQ(out[0].b[0] & 0xf, 8) << "the first keeps every option";
	const std::vector<uint8_t> later = {IPOPT_NOP, 0x94, 4, 0xab, 0xcd, 0, 0, 0};
	int payload = (int)out[0].b.size() - 32;
	for (size_t i = 1; i < out.size(); i++) {
		const std::vector<uint8_t> &b = out[i].b;
		ASSERT_EQ(b[0] & 0xf, 7);
		EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.begin() + 28), later);
		EXPECT_EQ(inetfx::cksum(b.data(), 28), 0);
		EXPECT_EQ((get16(&b[6]) & IP_OFFMASK) * 8, payload);
		payload += (int)b.size() - 28;
	}
	EXPECT_EQ(payload, 1000);
}

TEST_F(Fragment, Failures)
{
	/* Fewer than 8 payload bytes per fragment. */
	EXPECT_EQ(ip_fragment(udp1500(), nullptr, 27), EMSGSIZE);
	EXPECT_EQ(ip_fragment(udp1500(), nullptr, 12), EMSGSIZE);

	/* No room on the send queue for the new fragments: all freed, drops counted. */
	struct ifnet ifp{};
	ifp.if_sendq.ifq_limit = 10;
	ifp.if_sendq.ifq_count = 9;
	EXPECT_EQ(ip_fragment(udp1500(), &ifp, 576), ENOBUFS);
	EXPECT_EQ(ipstat.output_dropped, 1u);
	EXPECT_EQ(ifp.if_sendq.ifq_dropped, 1);
	ifp.if_sendq.ifq_count = 8;
	mbuf *m = udp1500();
	EXPECT_EQ(ip_fragment(m, &ifp, 576), 0);
	EXPECT_EQ(take(m).size(), 3u);

	/* An mbuf short in the middle of the cut: the pieces made so far go too. */
	for (int at = 0; at < 4; at++) {
		SCOPED_TRACE(at);
		std::memset(&ipstat, 0, sizeof(ipstat));
		m = udp1500();
		mbw::fail_mbuf_at(at);
		EXPECT_EQ(ip_fragment(m, nullptr, 300), ENOBUFS);
		mbw::fail_mbuf_at(-1);
		EXPECT_EQ(ipstat.output_dropped, 1u);
	}
}

} // namespace
