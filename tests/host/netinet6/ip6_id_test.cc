// Fragment identifications and flow labels over a scripted arc4random and clock: the first
// value of a fresh generator has its top bit set, a period's values are distinct, renewal
// after max_count or the reseed interval flips the top bit, and labels fit in 20 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_set>

#include "machine/host.h"
#include "kern/kernel.h"
#include "netinet6/ip6_var.h"

using namespace vx;

namespace {
uint64_t rng_state = 1;
} // namespace

/* The scripted random source: a fixed xorshift sequence per test. */
extern "C" uint32_t
__wrap__ZN2vx10arc4randomEv()
{
	rng_state ^= rng_state << 13;
	rng_state ^= rng_state >> 7;
	rng_state ^= rng_state << 17;
	return (uint32_t)(rng_state >> 16);
}

namespace {

void
fresh(struct ip6_idgen *p, uint64_t seed)
{
	rng_state = seed;
	p->counter = p->msb = p->x = p->seed = p->seed2 = p->a = p->b = p->g = 0;
	p->reseed_time = 0;
}

TEST(Ip6Id, ModularPowerAgainstGoldenValues)
{
	EXPECT_EQ(ip6id_pmod(2, 10, 1000), 24u);
	EXPECT_EQ(ip6id_pmod(7, 0, 1836660096), 1u);
	EXPECT_EQ(ip6id_pmod(3, 200, 1000003), 333986u);
	/* Fermat: the products need 64 bits here. */
	EXPECT_EQ(ip6id_pmod(2, 2147483628, 2147483629), 1u);
	EXPECT_EQ(ip6id_pmod(123456789, 987654321, 2147483629), 1781534958u);
}

TEST(Ip6Id, FirstValueHasTheTopBitAndAPeriodNeverRepeats)
{
	for (uint64_t seed : {1ull, 0x9e3779b97f4a7c15ull, 12345ull}) {
		vx::time.tv_sec = 1000;
		fresh(&ip6_idgen_32, seed);
		std::unordered_set<uint32_t> seen;
		for (int i = 0; i < 100000; i++) {
			const uint32_t v = ip6_randomid();
			ASSERT_EQ(v & 0x80000000u, 0x80000000u) << "value " << i << " seed " << seed;
			ASSERT_TRUE(seen.insert(v).second) << "value " << i << " repeats, seed " << seed;
		}
	}
}

TEST(Ip6Id, RenewalAfterMaxCountOrTheIntervalFlipsTheTopBit)
{
	vx::time.tv_sec = 5000;
	fresh(&ip6_idgen_20, 77);
	const uint32_t first = ip6id_next(&ip6_idgen_20);
	EXPECT_EQ(first & 0x80000u, 0x80000u);
	EXPECT_EQ(ip6_idgen_20.reseed_time, 5180u);

	/* Up to the interval's end the period goes on; one second later it is renewed. */
	vx::time.tv_sec = 5180;
	EXPECT_EQ(ip6id_next(&ip6_idgen_20) & 0x80000u, 0x80000u);
	vx::time.tv_sec = 5181;
	EXPECT_EQ(ip6id_next(&ip6_idgen_20) & 0x80000u, 0u);
	EXPECT_LE(ip6_idgen_20.counter, 4u);

	/* 200000 values of one period, then the next value opens another. */
	int renewals = 0;
	uint32_t msb = ip6_idgen_20.msb;
	for (int i = 0; i < 200000; i++) {
		ip6id_next(&ip6_idgen_20);
		if (ip6_idgen_20.msb != msb) {
			renewals++;
			msb = ip6_idgen_20.msb;
		}
	}
	/* Each value consumes 1-4 steps of the count: 200000 values span 1 to 4 periods. */
	EXPECT_GE(renewals, 1);
	EXPECT_LE(ip6_idgen_20.counter, ip6_idgen_20.max_count);
	ip6_idgen_20.counter = ip6_idgen_20.max_count;
	const uint32_t before = ip6_idgen_20.msb;
	ip6id_next(&ip6_idgen_20);
	EXPECT_NE(ip6_idgen_20.msb, before);
}

TEST(Ip6Id, FlowLabelsFitTwentyBits)
{
	vx::time.tv_sec = 100;
	fresh(&ip6_idgen_20, 4242);
	EXPECT_EQ(ip6_randomflowlabel() & 0x80000u, 0x80000u);
	for (int i = 0; i < 50000; i++)
		ASSERT_LE(ip6_randomflowlabel(), 0xfffffu);
}

TEST(Ip6Id, RenewalDrawsAGeneratorAndAnLcgOfFullPeriod)
{
	vx::time.tv_sec = 1;
	for (uint64_t seed = 1; seed < 200; seed++) {
		fresh(&ip6_idgen_32, seed);
		ip6id_renew(&ip6_idgen_32);
		const struct ip6_idgen &p = ip6_idgen_32;
		/* b odd and not a multiple of 3; a - 1 a multiple of every prime of m (2, 3). */
		EXPECT_EQ(p.b % 2, 1u);
		EXPECT_NE(p.b % 3, 0u);
		EXPECT_EQ((p.a - 1) % 12, 0u) << "seed " << seed;	/* Hull-Dobell, 4 | m */
		EXPECT_LT(p.x, p.m);
		EXPECT_LT(p.seed, 0x80000000u);
		EXPECT_LT(p.seed2, 0x80000000u);
		/* g generates the field: g^((n-1)/q) != 1 for each prime q of n - 1. */
		for (uint32_t q : {2u, 3u, 59652323u})
			EXPECT_NE(ip6id_pmod(p.g, (p.n - 1) / q, p.n), 1u) << "seed " << seed;
	}
}

} // namespace
