// frexp on IEEE 754 doubles: the fraction and exponent of known values, the host
// library's answers over a spread of bit patterns, and what happens to zeros,
// infinities and NaNs.
#include <bit>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "c-compat/compat.h"

namespace {

double bits(uint64_t b) { return std::bit_cast<double>(b); }
uint64_t bits_of(double d) { return std::bit_cast<uint64_t>(d); }

constexpr int untouched = 0x5a5a;

struct Split {
	const char *what;
	uint64_t value;
	uint64_t fraction;
	int exponent;
};

// Fractions and exponents from the format itself: 0x3fe0000000000000 is 0.5, and so on.
const Split known[] = {
	{ "8", 0x4020000000000000, 0x3fe0000000000000, 4 },
	{ "-3", 0xc008000000000000, 0xbfe8000000000000, 2 },
	{ "1", 0x3ff0000000000000, 0x3fe0000000000000, 1 },
	{ "0.5", 0x3fe0000000000000, 0x3fe0000000000000, 0 },
	{ "0.75", 0x3fe8000000000000, 0x3fe8000000000000, 0 },
	{ "largest finite", 0x7fefffffffffffff, 0x3fefffffffffffff, 1024 },
	{ "most negative finite", 0xffefffffffffffff, 0xbfefffffffffffff, 1024 },
	{ "smallest normal 2^-1022", 0x0010000000000000, 0x3fe0000000000000, -1021 },
	{ "largest subnormal", 0x000fffffffffffff, 0x3feffffffffffffe, -1022 },
	{ "subnormal 2^-1023", 0x0008000000000000, 0x3fe0000000000000, -1022 },
	{ "subnormal 3 * 2^-1074", 0x0000000000000003, 0x3fe8000000000000, -1072 },
	{ "smallest subnormal 2^-1074", 0x0000000000000001, 0x3fe0000000000000, -1073 },
	{ "negative smallest subnormal", 0x8000000000000001, 0xbfe0000000000000, -1073 },
};

TEST(Frexp, KnownSplits)
{
	for (const Split &c : known) {
		SCOPED_TRACE(c.what);
		int e = untouched;
		double f = vxlib::frexp(bits(c.value), &e);
		EXPECT_EQ(bits_of(f), c.fraction);
		EXPECT_EQ(e, c.exponent);
	}
}

TEST(Frexp, ZerosKeepTheirSignAndGiveExponentZero)
{
	for (uint64_t zero : { 0x0000000000000000ull, 0x8000000000000000ull }) {
		int e = untouched;
		double f = vxlib::frexp(bits(zero), &e);
		EXPECT_EQ(bits_of(f), zero);
		EXPECT_EQ(e, 0);
	}
}

TEST(Frexp, InfinitiesAndNaNsComeBackUnchangedAndLeaveTheExponent)
{
	const uint64_t specials[] = {
		0x7ff0000000000000,	// +infinity
		0xfff0000000000000,	// -infinity
		0x7ff8000000000000,	// quiet NaN
		0xfff8000000000123,	// negative quiet NaN with a payload
		0x7ff0000000000001,	// signalling NaN
	};
	for (uint64_t v : specials) {
		int e = untouched;
		double f = vxlib::frexp(bits(v), &e);
		EXPECT_EQ(bits_of(f), v) << std::hex << v;
		EXPECT_EQ(e, untouched) << std::hex << v;
	}
}

// Every biased exponent, with fraction patterns from a fixed generator, against the host.
TEST(Frexp, AgreesWithTheHostLibrary)
{
	uint64_t state = 0x9e3779b97f4a7c15;
	auto next = [&state] {
		state ^= state << 13;
		state ^= state >> 7;
		state ^= state << 17;
		return state;
	};
	for (uint64_t biased = 0; biased < 0x7ff; biased++) {
		for (int k = 0; k < 40; k++) {
			uint64_t frac = next() & ((1ull << 52) - 1);
			if (k < 4)
				frac = (k == 0) ? 0 : (k == 1) ? 1 : (k == 2) ? (1ull << 52) - 1 : 1ull << 51;
			uint64_t v = (next() & (1ull << 63)) | biased << 52 | frac;
			int want_e = 0, got_e = untouched;
			double want = std::frexp(bits(v), &want_e);
			double got = vxlib::frexp(bits(v), &got_e);
			ASSERT_EQ(bits_of(got), bits_of(want)) << std::hex << v;
			ASSERT_EQ(got_e, want_e) << std::hex << v;
			if (v << 1 != 0) {
				ASSERT_EQ(std::ldexp(got, got_e), bits(v)) << std::hex << v;
			}
		}
	}
}

} // namespace
