// Every digest gives the same result however its input is cut: at the block and padding
// boundaries, with empty pieces, and at random points.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "digests.h"

namespace {

std::vector<uint8_t> message(size_t n)
{
	std::vector<uint8_t> m(n);
	std::mt19937 rng(180);
	for (auto &b : m)
		b = (uint8_t)rng();
	return m;
}

TEST(DigestSplit, FixedCutPoints)
{
	const std::vector<uint8_t> msg = message(300);
	for (const auto &d : vxtest::digests) {
		SCOPED_TRACE(d.name);
		const std::string whole = d.run(msg, {});
		for (size_t cut : { 0, 1, 55, 56, 63, 64, 111, 112, 127, 128 }) {
			EXPECT_EQ(d.run(msg, { cut }), whole) << cut;
			EXPECT_EQ(d.run(msg, { cut, 0, 0 }), whole) << cut;
		}
		// Byte by byte.
		EXPECT_EQ(d.run(msg, std::vector<size_t>(300, 1)), whole);
	}
}

TEST(DigestSplit, RandomCuts)
{
	std::mt19937 rng(2026);
	for (const auto &d : vxtest::digests) {
		SCOPED_TRACE(d.name);
		for (int trial = 0; trial < 40; trial++) {
			const std::vector<uint8_t> msg = message(rng() % 700);
			std::vector<size_t> pieces;
			size_t left = msg.size();
			while (left > 0 && rng() % 5 != 0) {
				size_t n = rng() % (left + 1);
				pieces.push_back(n);
				left -= n;
			}
			EXPECT_EQ(d.run(msg, pieces), d.run(msg, {})) << msg.size();
		}
	}
}

} // namespace
