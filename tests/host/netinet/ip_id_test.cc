// Random identifications: distinct within a generation under one top bit, the bit flipping
// at every re-seed (after 30000 values or 180 seconds), and the modular exponentiation.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "machine/host.h"
#include "kern/kernel.h"
#include "netinet/ip_var.h"

using namespace vx;

namespace {

/* Reads one generation of n values; all must share the top bit. Returns it. */
uint16_t
generation(int n, std::set<uint16_t> *seen)
{
	uint16_t top = 0;
	for (int i = 0; i < n; i++) {
		const uint16_t v = ip_randomid();
		if (i == 0)
			top = v & 0x8000;
		EXPECT_EQ(v & 0x8000, top) << "value " << i;
		EXPECT_TRUE(seen->insert(v).second) << "value " << i << " repeats: " << v;
		if (::testing::Test::HasFailure())
			break;
	}
	return top;
}

TEST(IpRandomId, GenerationsOf30000DistinctValuesWithAlternatingTopBit)
{
	vxhost::reset();
	vx::time.tv_sec = 5000;
	std::set<uint16_t> first, second, third;
	/* A fresh generator seeds at the first call: the first generation has 0x8000. */
	EXPECT_EQ(generation(30000, &first), 0x8000);
	EXPECT_EQ(first.size(), 30000u);
	/* The 30001st value opens the next generation within the 180 seconds. */
	EXPECT_EQ(generation(30000, &second), 0);
	EXPECT_EQ(second.size(), 30000u);
	EXPECT_EQ(generation(10, &third), 0x8000);
}

TEST(IpRandomId, ReseedsWhenTheDeadlinePasses)
{
	vxhost::reset();
	vx::time.tv_sec = 100000;
	const uint16_t top = ip_randomid() & 0x8000;	/* whatever generation this is */
	ip_id_reseed();					/* a known start, deadline now + 180 */
	const uint16_t a = ip_randomid() & 0x8000;
	EXPECT_NE(a, top);
	vx::time.tv_sec += 180;
	EXPECT_EQ(ip_randomid() & 0x8000, a) << "still inside the 180 seconds";
	vx::time.tv_sec += 1;
	EXPECT_NE(ip_randomid() & 0x8000, a);
}

TEST(IpRandomId, PowmodAgainstRepeatedMultiplication)
{
	struct Case { uint16_t b, e, m; };
	const Case cases[] = {
		{2, 0, 32749}, {2, 1, 32749}, {2, 15, 32749}, {7, 2, 31104}, {7, 0xfffe, 31104},
		{32748, 3, 32749}, {12345, 65535, 32749}, {3, 40000, 31104},
	};
	for (const Case &c : cases) {
		uint64_t r = 1;
		for (unsigned i = 0; i < c.e; i++)
			r = r * c.b % c.m;
		EXPECT_EQ(ip_id_powmod(c.b, c.e, c.m), r) << c.b << "^" << c.e << " mod " << c.m;
	}
	/* 2 generates the group of 32749: its order is 32748, not a divisor of it. */
	for (unsigned d : {2u, 3u, 2729u})
		EXPECT_NE(ip_id_powmod(2, (uint16_t)(32748 / d), 32749), 1) << d;
	EXPECT_EQ(ip_id_powmod(2, 32748, 32749), 1);
}

} // namespace
