// The Internet checksum against a byte-wise RFC 1071 reference: every start address mod 4
// with every length 0-80, chains split at odd counts, the pseudo-header, running out of data.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "machine/host.h"

#include "mbuf_world.h"
#include "kern/mbuf.h"
#include "machine/in_cksum.h"

using namespace vx;

namespace {

using Bytes = std::vector<uint8_t>;

// Starts the mbuf world for each test and afterwards requires that no mbuf is still in use. The
// checksum calls leave the chain to the caller, so each test frees what it builds.
struct CksumTest : ::testing::Test {
	void SetUp() override { mbw::start(); }
	void TearDown() override { EXPECT_EQ(mbw::mbufs_in_use(), 0); }

	/* A chain holding the bytes in mbufs of the given lengths, each at lead bytes in. */
	static struct mbuf *chain(const Bytes &b, const std::vector<int> &lens, int lead = 0)
	{
		// mp points at the link to fill next: top for the first mbuf, then the m_next of the one
		// before. An empty length list therefore returns null.
		struct mbuf *top = nullptr, **mp = &top;
		size_t at = 0;
		for (int l : lens) {
			struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
			// The lead takes room too, so the choice of a cluster depends on both numbers
			// together.
			if (l + lead > MLEN)
				m_clget(m, M_DONTWAIT);
			m->m_data += lead;
			m->m_len = l;
			// An empty mbuf copies nothing; b may itself be empty, and its data pointer is then
			// not one to hand to memcpy.
			if (l > 0)
				std::memcpy(m->m_data, b.data() + at, (size_t)l);
			at += (size_t)l;
			*mp = m;
			mp = &m->m_next;
		}
		return top;
	}
};

Bytes random_bytes(size_t n, unsigned seed)
{
	// A fixed seed gives the same bytes on every run, so a failing length or alignment can be
	// reproduced.
	std::mt19937 rng(seed);
	Bytes b(n);
	for (auto &x : b)
		x = (uint8_t)rng();
	return b;
}

TEST_F(CksumTest, EveryAlignmentAndLengthAgainstTheReference)
{
	Bytes b = random_bytes(80, 1);
	for (int lead = 0; lead < 4; lead++)
		for (int len = 0; len <= 80; len++) {
			Bytes pre(b.begin(), b.begin() + len);
			struct mbuf *m = chain(pre, { len }, lead);
			// The lead only selects the alignment if the mbuf's data starts on a 4-byte boundary;
			// this stops the test if it does not.
			ASSERT_EQ((uintptr_t)m->m_data % 4, (uintptr_t)lead % 4);
			EXPECT_EQ((uint16_t)in_cksum(m, len), mbw::as_stored(mbw::ref_cksum(pre)))
			    << "lead " << lead << " len " << len;
			m_freem(m);
		}
}

TEST_F(CksumTest, AllOnesAndLongBuffersKeepEveryCarry)
{
	/* 0xff bytes make every 16-bit add carry; 2000 bytes run the 64-byte step many times. */
	for (int len : { 72, 73, 200, 2000 }) {
		Bytes b(len, 0xff);
		struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
		m_clget(m, M_DONTWAIT);
		// The loop below takes its start address from the external buffer, so that buffer must
		// really be attached.
		ASSERT_TRUE(m->m_flags & MB_EXTERNAL);
		for (int lead = 0; lead < 4; lead++) {
			// Set from the buffer's base each time, so the leads do not add up.
			m->m_data = m->m_extbuf.eb_base + lead;
			m->m_len = len;
			std::memcpy(m->m_data, b.data(), b.size());
			EXPECT_EQ((uint16_t)in_cksum(m, len), mbw::as_stored(mbw::ref_cksum(b)))
			    << len << " " << lead;
		}
		// m_data is still at lead 3 from the last round, so the random bytes are summed from an
		// odd address.
		Bytes r = random_bytes((size_t)len, (unsigned)len);
		std::memcpy(m->m_data, r.data(), r.size());
		EXPECT_EQ((uint16_t)in_cksum(m, len), mbw::as_stored(mbw::ref_cksum(r)));
		m_freem(m);
	}
}

TEST_F(CksumTest, ZeroLengthGivesAllOnes)
{
	struct mbuf *m = chain({}, { 0 });
	// An empty sum is 0, and its ones' complement is 0xffff.
	EXPECT_EQ(in_cksum(m, 0), 0xffff);
	m_freem(m);
}

TEST_F(CksumTest, ACorrectIPv4HeaderSumsToZero)
{
	/* 45 00 00 73 00 00 40 00 40 11 b8 61 c0 a8 00 01 c0 a8 00 c7: a header of the wire. */
	Bytes h = { 0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
		    0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7 };
	struct mbuf *m = chain(h, { 20 });
	// The other words fold to 0x479e; adding the checksum 0xb861 gives 0xffff, whose complement is
	// 0.
	EXPECT_EQ(in_cksum(m, 20), 0);
	/* With the field cleared the result, stored as a word, is the field's bytes. */
	m->m_data[10] = m->m_data[11] = 0;
	// The remaining 16-bit words add up to 0x2479c; folding the carry gives 0x479e, and the
	// complement is 0xb861. The result is compared byte by byte in memory, so the check holds for
	// either host byte order.
	uint16_t v = (uint16_t)in_cksum(m, 20);
	uint8_t stored[2];
	std::memcpy(stored, &v, 2);
	EXPECT_EQ(stored[0], 0xb8);
	EXPECT_EQ(stored[1], 0x61);
	m_freem(m);
}

TEST_F(CksumTest, ChainsSplitAtOddCountsAgreeWithOneMbuf)
{
	Bytes b = random_bytes(300, 2);
	// After an odd-sized mbuf the next one starts in the middle of a 16-bit word, so its bytes
	// change halves: in { 3, 297 } the second mbuf begins with the low byte of a word. Runs of
	// single bytes flip this repeatedly, and empty mbufs must not flip it at all. Each split adds
	// up to 300.
	const std::vector<std::vector<int>> splits = {
		{ 3, 297 }, { 1, 1, 1, 297 }, { 3, 0, 5, 7, 285 }, { 150, 150 }, { 299, 1 },
		{ 77, 0, 0, 223 },
	};
	uint16_t want = mbw::as_stored(mbw::ref_cksum(b));
	for (auto &s : splits)
		for (int lead = 0; lead < 4; lead++) {
			struct mbuf *m = chain(b, s, lead);
			EXPECT_EQ((uint16_t)in_cksum(m, 300), want) << s[0] << " lead " << lead;
			m_freem(m);
		}
}

TEST_F(CksumTest, OutOfDataPrintsAndSumsWhatThereIs)
{
	Bytes b = random_bytes(50, 3);
	struct mbuf *m = chain(b, { 20, 30 });
	// Cleared so that the exact comparison below sees only this call's message.
	vxhost::console_clear();
	EXPECT_EQ((uint16_t)in_cksum(m, 64), mbw::as_stored(mbw::ref_cksum(b)));
	// 64 bytes were asked for and the chain holds 50, so 14 are reported missing.
	EXPECT_EQ(vxhost::console(), "cksum: out of data, 14\n");
	m_freem(m);
}

struct In4Case {
	uint8_t proto;
	int off, len;
	std::vector<int> split;
};

TEST_F(CksumTest, In4PseudoHeaderAtOffsets)
{
	Bytes b = random_bytes(400, 4);
	// The offsets cover data starting exactly at an mbuf boundary (33 = 20 + 13), a one-byte mbuf
	// at the start, the last byte of the chain alone, and length 0, where only the pseudo-header
	// is summed. The first mbuf of every split holds the whole 20-byte IP header.
	const In4Case cases[] = {
		{ 6, 20, 380, { 400 } },
		{ 17, 20, 100, { 20, 3, 377 } },
		{ 17, 21, 99, { 21, 1, 378 } },
		{ 1, 0, 400, { 25, 375 } },
		{ 6, 399, 1, { 200, 200 } },
		{ 6, 60, 0, { 100, 300 } },
		{ 0, 20, 380, { 20, 380 } },		/* protocol 0: the data alone */
		{ 0, 33, 77, { 20, 13, 367 } },
	};
	for (const auto &c : cases) {
		Bytes ref;
		if (c.proto != 0) {
			// The pseudo-header is the two addresses from bytes 12 to 19 of the packet, a zero,
			// the protocol and the length, high byte first: 380 becomes 0x01, 0x7c.
			ref.assign(b.begin() + 12, b.begin() + 20);
			ref.insert(ref.end(), { 0, c.proto, (uint8_t)(c.len >> 8), (uint8_t)c.len });
		}
		ref.insert(ref.end(), b.begin() + c.off, b.begin() + c.off + c.len);
		struct mbuf *m = chain(b, c.split);
		EXPECT_EQ((uint16_t)in4_cksum(m, c.proto, c.off, c.len),
		    mbw::as_stored(mbw::ref_cksum(ref)))
		    << (int)c.proto << " " << c.off << " " << c.len;
		m_freem(m);
	}
}

TEST_F(CksumTest, In4BeyondTheChainStopsAtItsEnd)
{
	Bytes b = random_bytes(40, 5);
	// At the end of the chain, one past it and far past it: no data is summed, yet the
	// pseudo-header still counts with the requested length of 8, and all 8 bytes are reported
	// missing.
	for (int off : { 40, 41, 500 }) {
		struct mbuf *m = chain(b, { 20, 20 });
		vxhost::console_clear();
		Bytes ref(b.begin() + 12, b.begin() + 20);
		ref.insert(ref.end(), { 0, 17, 0, 8 });
		EXPECT_EQ((uint16_t)in4_cksum(m, 17, off, 8), mbw::as_stored(mbw::ref_cksum(ref)));
		EXPECT_EQ(vxhost::console(), "cksum: out of data, 8\n") << off;
		m_freem(m);
	}
	/* Running out part-way: what was summed, and the bytes left. */
	struct mbuf *m = chain(b, { 20, 20 });
	vxhost::console_clear();
	// Offset 30 lies 10 bytes into the second mbuf. Of the 16 bytes asked for, 10 exist and 6 are
	// reported; protocol 0 keeps the addresses out of the sum.
	Bytes ref(b.begin() + 30, b.end());
	EXPECT_EQ((uint16_t)in4_cksum(m, 0, 30, 16), mbw::as_stored(mbw::ref_cksum(ref)));
	EXPECT_EQ(vxhost::console(), "cksum: out of data, 6\n");
	m_freem(m);
}

} // namespace
