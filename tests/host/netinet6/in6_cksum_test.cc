// The IPv6 checksum against a byte-wise RFC 1071 reference over the RFC 2460 pseudo-header:
// every start address mod 4, lengths 0-100, every two-piece split; the embedded scope left
// out of the sum; the two internal-error stops.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"

#include "../kern/mbuf_world.h"
#include "kern/mbuf.h"
#include "netinet6/ip6_var.h"

using namespace vx;

namespace {

using Bytes = std::vector<uint8_t>;

/* RFC 1071 over a contiguous byte string, big-endian words, odd byte padded with zero. */
uint32_t
ref_sum(const Bytes &b, uint32_t sum = 0)
{
	for (size_t i = 0; i < b.size(); i += 2)
		sum += (uint32_t)b[i] << 8 | (i + 1 < b.size() ? b[i + 1] : 0);
	return sum;
}
uint16_t
ref_fold(uint32_t sum)
{
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)~sum;
}

/* The wire form of the pseudo-header: addresses, 32-bit length, three zeros, next header. */
Bytes
pseudo(const Bytes &hdr, uint32_t len, uint8_t nxt)
{
	Bytes p(hdr.begin() + 8, hdr.begin() + 40);
	p.push_back((uint8_t)(len >> 24));
	p.push_back((uint8_t)(len >> 16));
	p.push_back((uint8_t)(len >> 8));
	p.push_back((uint8_t)len);
	p.insert(p.end(), {0, 0, 0, nxt});
	return p;
}

/* The value in6_cksum returns is in host order such that storing it gives the wire bytes. */
uint16_t
as_wire(int v)
{
	uint16_t s = (uint16_t)v;
	uint8_t b[2];
	std::memcpy(b, &s, 2);
	return (uint16_t)(b[0] << 8 | b[1]);
}

struct Cksum6Test : ::testing::Test {
	void SetUp() override { mbw::start(); }
	void TearDown() override { EXPECT_EQ(mbw::mbufs_in_use(), 0); }

	/* A packet of pieces of the given lengths, the first starting lead bytes in. */
	static struct mbuf *chain(const Bytes &b, const std::vector<int> &lens, int lead)
	{
		struct mbuf *top = nullptr, **mp = &top;
		size_t at = 0;
		for (size_t i = 0; i < lens.size(); i++) {
			struct mbuf *m = i == 0 ? m_gethdr(M_DONTWAIT, MT_DATA) : m_get(M_DONTWAIT, MT_DATA);
			m_clget(m, M_DONTWAIT);
			if (i == 0)
				m->m_data += lead;
			m->m_len = lens[i];
			std::memcpy(m->m_data, b.data() + at, (size_t)lens[i]);
			at += (size_t)lens[i];
			*mp = m;
			mp = &m->m_next;
		}
		top->m_pkthdr.len = (int)at;
		return top;
	}
};

Bytes
ip6_header(uint8_t nxt, uint32_t seed)
{
	Bytes h(40);
	h[0] = 0x60;
	h[6] = nxt;
	h[7] = 64;
	for (int i = 8; i < 40; i++)
		h[i] = (uint8_t)(seed * 131 + i * 17);
	h[8] = 0x20;	/* global source and destination: nothing left out */
	h[24] = 0x20;
	return h;
}

TEST_F(Cksum6Test, EveryAlignmentLengthAndSplitAgainstTheReference)
{
	for (int lead = 0; lead < 4; lead++) {
		for (int len = 0; len <= 100; len++) {
			Bytes pkt = ip6_header(17, (uint32_t)len);
			for (int i = 0; i < len; i++)
				pkt.push_back((uint8_t)(0xa5 ^ (i * 29 + lead)));
			const uint16_t want = ref_fold(ref_sum(pseudo(pkt, (uint32_t)len, 17)) +
			    ref_sum(Bytes(pkt.begin() + 40, pkt.end())));
			const uint16_t want_nopseudo = ref_fold(ref_sum(Bytes(pkt.begin() + 40, pkt.end())));
			/* Every split point inside the payload, and the whole packet in one piece. */
			for (int cut = 40; cut <= 40 + len; cut++) {
				std::vector<int> lens = {cut};
				if (cut < 40 + len)
					lens.push_back(40 + len - cut);
				struct mbuf *m = chain(pkt, lens, lead);
				ASSERT_EQ(as_wire(in6_cksum(m, 17, 40, (uint32_t)len)), want)
				    << "lead " << lead << " len " << len << " cut " << cut;
				ASSERT_EQ(as_wire(in6_cksum(m, 0, 40, (uint32_t)len)), want_nopseudo)
				    << "no pseudo-header: lead " << lead << " len " << len << " cut " << cut;
				m_freem(m);
			}
		}
	}
}

TEST_F(Cksum6Test, ACorrectUdpDatagramSumsToZero)
{
	/* A UDP datagram 2001:db8::1 -> 2001:db8::2, ports 1000 -> 2000, payload "hi!". */
	Bytes pkt = {0x60, 0, 0, 0, 0, 11, 17, 64};
	const uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	pkt.insert(pkt.end(), a, a + 16);
	pkt.insert(pkt.end(), a, a + 15);
	pkt.push_back(2);
	pkt.insert(pkt.end(), {0x03, 0xe8, 0x07, 0xd0, 0, 11, 0, 0, 'h', 'i', '!'});
	const uint16_t sum = ref_fold(ref_sum(pseudo(pkt, 11, 17)) +
	    ref_sum(Bytes(pkt.begin() + 40, pkt.end())));
	pkt[46] = (uint8_t)(sum >> 8);
	pkt[47] = (uint8_t)sum;
	struct mbuf *m = chain(pkt, {(int)pkt.size()}, 0);
	EXPECT_EQ(in6_cksum(m, 17, 40, 11), 0);
	m_freem(m);
}

TEST_F(Cksum6Test, TheEmbeddedScopeOfLinkLocalAddressesStaysOutOfTheSum)
{
	/* fe80::1%2 -> ff02::1%2 inside the kernel sums as fe80::1 -> ff02::1 on the wire. */
	Bytes wire = {0x60, 0, 0, 0, 0, 8, 17, 1};
	const uint8_t src[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const uint8_t dst[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	wire.insert(wire.end(), src, src + 16);
	wire.insert(wire.end(), dst, dst + 16);
	wire.insert(wire.end(), {0x12, 0x34, 0x56, 0x78, 0, 8, 0, 0});
	Bytes embedded = wire;
	embedded[8 + 3] = 2;
	embedded[24 + 3] = 2;
	struct mbuf *a = chain(wire, {(int)wire.size()}, 0);
	struct mbuf *b = chain(embedded, {(int)embedded.size()}, 0);
	const uint16_t want = ref_fold(ref_sum(pseudo(wire, 8, 17)) +
	    ref_sum(Bytes(wire.begin() + 40, wire.end())));
	EXPECT_EQ(as_wire(in6_cksum(a, 17, 40, 8)), want);
	EXPECT_EQ(as_wire(in6_cksum(b, 17, 40, 8)), want);
	/* A site-local address keeps its second word in the sum. */
	Bytes site = wire;
	site[8] = 0xfe;
	site[9] = 0xc0;
	site[8 + 3] = 2;
	struct mbuf *c = chain(site, {(int)site.size()}, 0);
	EXPECT_EQ(as_wire(in6_cksum(c, 17, 40, 8)), ref_fold(ref_sum(pseudo(site, 8, 17)) +
	    ref_sum(Bytes(site.begin() + 40, site.end()))));
	m_freem(a);
	m_freem(b);
	m_freem(c);
}

TEST_F(Cksum6Test, ARequestBeyondThePacketStops)
{
	Bytes pkt = ip6_header(17, 1);
	pkt.resize(60);
	struct mbuf *m = chain(pkt, {60}, 0);
	try {
		in6_cksum(m, 17, 40, 21);
		ADD_FAILURE() << "no stop";
	} catch (const vxhost::Panic &p) {
		EXPECT_NE(std::string(p.what()).find("in6_cksum: mbuf len (60) < off+len (40+21)"),
		    std::string::npos) << p.what();
	}
	/* A header that claims more than the chain holds runs out of data. */
	m->m_pkthdr.len = 80;
	try {
		in6_cksum(m, 17, 40, 30);
		ADD_FAILURE() << "no stop";
	} catch (const vxhost::Panic &p) {
		EXPECT_NE(std::string(p.what()).find("in6_cksum: out of data"), std::string::npos)
		    << p.what();
	}
	m_freem(m);
}

} // namespace
