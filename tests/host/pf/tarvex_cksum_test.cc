// The checksum adjusters against a full recomputation of the changed data, and the
// delta's construction rows.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_state.h"

using namespace vx;

namespace {

/* The Internet checksum of 16-bit big-endian words (RFC 1071), as a header stores it. */
uint16_t
rfc1071(const std::vector<uint16_t> &w)
{
	uint32_t s = 0;
	for (uint16_t x : w)
		s += x;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

uint16_t
stored(uint16_t host) { return htons(host); }

struct DeltaRow {
	uint32_t oldv, newv, delta;
};

TEST(TarvexCksum, DeltaRows)
{
	const DeltaRow rows[] = {
		{0x1ffff, 1, 0},		/* both fold to 1 */
		{2, 1, 0xfffe},			/* the borrow: s2 < s1 */
		{1, 2, 1},
		{0x0a000001, 0x0a000001, 0},
		{0, 0xffff, 0xffff},
		{0xc0a80001, 0x0a000002, 0x4958},	/* 0x0a02 + ~0xc0a9 */
	};
	for (const auto &r : rows)
		EXPECT_EQ(fr_sumdelta(r.oldv, r.newv), r.delta) << std::hex << r.oldv << " " << r.newv;
}

TEST(TarvexCksum, ZeroDeltaLeavesField)
{
	for (uint16_t f : {uint16_t(0x0000), uint16_t(0xffff), uint16_t(0x1234)}) {
		uint16_t v = stored(f);
		fix_outcksum(nullptr, &v, 0);
		EXPECT_EQ(v, stored(f));
		fix_incksum(nullptr, &v, 0);
		EXPECT_EQ(v, stored(f));
		fix_datacksum(&v, 0);
		EXPECT_EQ(v, stored(f));
	}
}

/* Same value in ones' complement: 0x0000 and 0xffff both stand for zero. */
bool
equiv(uint16_t a, uint16_t b)
{
	return a == b || ((a == 0 || a == 0xffff) && (b == 0 || b == 0xffff));
}

/*
 * Random headers of 16-bit words in which a 32-bit field (an address, a sequence number)
 * or an address with its port changes: the adjusted sum equals the recomputed one; the
 * same delta subtracted gives the old sum back.
 */
TEST(TarvexCksum, AdjustersAgainstRecomputation)
{
	for (uint32_t seed : {1u, 7u, 99u}) {
		std::mt19937 g(seed);
		for (int n = 0; n < 2000; n++) {
			std::vector<uint16_t> w(10);
			for (auto &x : w)
				x = (uint16_t)g();
			const bool withport = n % 2 == 1;
			const uint32_t nv = g();
			const uint16_t np = (uint16_t)g();
			const uint32_t ov = (uint32_t)w[2] << 16 | w[3];
			const uint16_t op = w[4];
			const uint16_t before = rfc1071(w);
			auto after_w = w;
			after_w[2] = (uint16_t)(nv >> 16);
			after_w[3] = (uint16_t)nv;
			if (withport)
				after_w[4] = np;
			const uint16_t want = rfc1071(after_w);
			/* Where a port changes too, its value joins the address's before folding. */
			const uint32_t d = withport ? fr_sumdelta(ov + op, nv + np) : fr_sumdelta(ov, nv);
			uint16_t field = stored(before);
			fix_outcksum(nullptr, &field, d);
			EXPECT_TRUE(equiv(ntohs(field), want))
			    << std::hex << "seed " << seed << " n " << n << " got " << ntohs(field)
			    << " want " << want;
			uint16_t data = stored(before);
			fix_datacksum(&data, d);
			EXPECT_EQ(data, field);
			fix_incksum(nullptr, &field, d);
			EXPECT_TRUE(equiv(ntohs(field), before)) << std::hex << ntohs(field) << " " << before;
		}
	}
}

} // namespace
