// Output helpers: options put in front of a sent header (in place or in a new mbuf, never
// past 65535 bytes) and the deferred UDP and TCP checksums.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"
#include "../kern/mbuf_world.h"
#include "inet_fixture.h"
#include "net/if.h"
#include "netinet/ip_var.h"

using namespace vx;
using inetfx::get16;
using inetfx::put16;

namespace {

// Each test must give back the mbufs it takes: the count noted in SetUp, after start() has taken
// its own, has to be the same again in TearDown, so a leak fails the test.
class Output : public ::testing::Test {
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

// Builds the form ip_options_insert takes: four bytes of first hop in network order (0 for none),
// then the options. An 8-byte list gives an m_len of 12, of which 8 bytes go into the header.
mbuf *
options_mbuf(uint32_t first_hop, const std::vector<uint8_t> &list)
{
	mbuf *o = m_get(M_DONTWAIT, MT_SOOPTS);
	const uint32_t hop = htonl(first_hop);
	std::memcpy(o->m_data, &hop, 4);
	std::memcpy(o->m_data + 4, list.data(), list.size());
	o->m_len = 4 + (int)list.size();
	return o;
}

TEST_F(Output, OptionsInsertion)
{
	const std::vector<uint8_t> list = {IPOPT_NOP, 0x94, 4, 0, 0, IPOPT_EOL, IPOPT_EOL, IPOPT_EOL};
	struct Case {
		const char *name;
		int lead;		/* leading space of the header's mbuf */
		int payload;
		uint32_t first_hop;
		bool inserted, new_mbuf;
	};
	// The 8 option bytes grow the header from 20 to 28. A payload of 65507 makes 20 + 8 + 65507 =
	// 65535 and still fits; one byte more makes 65536, and the datagram must come back unchanged.
	const Case cases[] = {
		{"in place", 64, 100, 0, true, false},
		{"in a new mbuf", 0, 100, 0, true, true},
		{"with a first hop", 64, 100, 0xc0a80001, true, false},
		{"to 65535 exactly", 64, 65535 - 20 - 8, 0, true, false},
		{"past 65535", 64, 65535 - 20 - 7, 0, false, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		inetfx::Dgram d;
		d.payload.resize((size_t)c.payload);
		for (size_t i = 0; i < d.payload.size(); i++)
			d.payload[i] = (uint8_t)(i * 3);
		const std::vector<uint8_t> b = inetfx::build(d);
		/* The header alone in the first mbuf, placed lead bytes in. */
		mbuf *m = inetfx::chain(b, {20});
		// Opens room in front of the header: 64 bytes are enough for the 8 of options, while 0
		// forces a new mbuf. The header bytes move along with m_data.
		m->m_data += c.lead;
		std::memmove(m->m_data, m->m_data - c.lead, 20);
		mbuf *opt = options_mbuf(c.first_hop, list);
		mbuf *first = m;
		int hlen = 20;
		m = ip_options_insert(m, opt, &hlen);
		m_free(opt);
		EXPECT_EQ(mbw::check_chain(m), "");
		const std::vector<uint8_t> out = inetfx::bytes(m);
		EXPECT_EQ(m->m_pkthdr.len, (int)out.size());
		if (!c.inserted) {
			EXPECT_EQ(m, first);
			EXPECT_EQ(hlen, 20);
			EXPECT_EQ(out, b);
		} else {
			EXPECT_EQ(m != first, c.new_mbuf);
			EXPECT_EQ(hlen, 28);
			ASSERT_EQ(out.size(), b.size() + 8);
			EXPECT_EQ(get16(&out[2]), out.size());
			EXPECT_EQ(std::vector<uint8_t>(out.begin() + 20, out.begin() + 28), list);
			EXPECT_TRUE(std::equal(b.begin() + 20, b.end(), out.begin() + 28));
			const uint32_t dst = (uint32_t)get16(&out[16]) << 16 | get16(&out[18]);
			EXPECT_EQ(dst, c.first_hop != 0 ? c.first_hop : d.dst);
			if (c.new_mbuf) {
				EXPECT_TRUE(m->m_flags & M_PKTHDR);
				EXPECT_FALSE(first->m_flags & M_PKTHDR);
				EXPECT_EQ(m->m_len, 28);
			}
		}
		m_freem(m);
	}
}

/* The pseudo-header sum (folded, not complemented) of a UDP or TCP datagram. */
uint16_t
pseudo_sum(const std::vector<uint8_t> &b, uint8_t proto)
{
	// Addresses, a zero byte, the protocol and the transport length; the offsets assume a 20-byte
	// IP header. cksum() returns the complement, so it is inverted back here.
	std::vector<uint8_t> ph(b.begin() + 12, b.begin() + 20);
	const size_t len = b.size() - 20;
	ph.insert(ph.end(), {0, proto, (uint8_t)(len >> 8), (uint8_t)len});
	return (uint16_t)~inetfx::cksum(ph.data(), ph.size());
}

TEST_F(Output, DeferredChecksums)
{
	struct Case {
		const char *name;
		uint8_t proto;
		int csum_flag;
		int field;		/* of the checksum from the transport header */
		bool zero_sum;		/* data chosen so the sum comes out 0 */
		std::vector<int> cuts;
		uint16_t want;		/* 0: any that verifies */
	};
	// Cuts are the lengths of the leading mbufs. The UDP field lies at bytes 26 and 27 of the
	// packet, so a first mbuf of 27 splits it, and mbufs of 24 and 2 put it at the start of the
	// third.
	const Case cases[] = {
		{"UDP", 17, M_CSUM_UDPv4, 6, false, {}, 0},
		{"TCP", 6, M_CSUM_TCPv4, 16, false, {}, 0},
		{"UDP field across mbufs", 17, M_CSUM_UDPv4, 6, false, {27}, 0},
		{"UDP field past the first mbuf", 17, M_CSUM_UDPv4, 6, false, {24, 2}, 0},
		{"UDP summing to 0 sends 0xffff", 17, M_CSUM_UDPv4, 6, true, {}, 0xffff},
		{"TCP summing to 0 sends 0", 6, M_CSUM_TCPv4, 16, true, {}, 0x0000},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		inetfx::Dgram d;
		d.proto = c.proto;
		d.payload.resize(64);
		for (size_t i = 0; i < d.payload.size(); i++)
			d.payload[i] = (uint8_t)(i * 13 + 1);
		std::vector<uint8_t> b = inetfx::build(d);
		const size_t field = 20 + (size_t)c.field;
		put16(&b[field], 0);
		if (c.zero_sum) {
			/* The last word balances the rest: the complement comes out 0. */
			put16(&b[b.size() - 2], 0);
			std::vector<uint8_t> all(b.begin() + 12, b.begin() + 20);
			const size_t len = b.size() - 20;
			all.insert(all.end(), {0, c.proto, (uint8_t)(len >> 8), (uint8_t)len});
			all.insert(all.end(), b.begin() + 20, b.end());
			// If the rest sums to 0x1234, the word stored is 0xedcb and the total 0xffff, whose
			// complement is 0.
			put16(&b[b.size() - 2], inetfx::cksum(all.data(), all.size()));
		}
		put16(&b[field], pseudo_sum(b, c.proto));
		mbuf *m = inetfx::chain(b, c.cuts);
		m->m_pkthdr.csum_flags = c.csum_flag;
		m->m_pkthdr.csum_data = (uint32_t)c.field;
		in_delayed_cksum(m);
		std::vector<uint8_t> out = inetfx::bytes(m);
		m_freem(m);
		std::vector<uint8_t> all(out.begin() + 12, out.begin() + 20);
		const size_t len = out.size() - 20;
		all.insert(all.end(), {0, c.proto, (uint8_t)(len >> 8), (uint8_t)len});
		all.insert(all.end(), out.begin() + 20, out.end());
		if (c.zero_sum) {
			// In UDP a field of 0 means that no checksum was computed, so 0xffff goes out instead;
			// TCP has no such meaning and keeps 0. Here want is compared exactly, 0 included.
			EXPECT_EQ(get16(&out[field]), c.want);
		} else {
			EXPECT_EQ(inetfx::cksum(all.data(), all.size()), 0) << "verifies";
		}
		// With the old field bytes put back, one comparison covers the rest of the packet.
		out[field] = b[field];
		out[field + 1] = b[field + 1];
		EXPECT_EQ(out, b) << "nothing else written";
	}
}

} // namespace
