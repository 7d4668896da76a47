// The compiler's 64-bit and bit-counting helpers against the shared case tables (whose
// expected values are checked here against native arithmetic) and a seeded randomised
// comparison with the host's own 64-bit arithmetic.
#include <cstdint>

#include <gtest/gtest.h>

#include "common/quad_cases.h"
#include "common/quad_helper_ops.h"
#include "lib/kernel-support/cchelpers.h"

using namespace vx;
using namespace vxcases;

namespace {

// Holds the helpers to tables whose expected values are first compared with the host's native
// operators, then to native arithmetic on seeded random operands. three_way gives the 0, 1, 2 code
// for less, equal and greater that the compare helpers are expected to return, and serves both the
// compare table and NativeOps. NativeOps answers to the same operation names as HelperOps, so the
// random comparison and random_digest_of can use either one.
int three_way(auto a, auto b) { return a < b ? 0 : a == b ? 1 : 2; }

TEST(Cchelpers, UnsignedDivisionTable)
{
	for (const auto &c : udiv_cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.a << " / " << c.b);
		EXPECT_EQ(c.a / c.b, c.q);
		EXPECT_EQ(c.a % c.b, c.r);
		EXPECT_EQ(__udivdi3(c.a, c.b), c.q);
		EXPECT_EQ(__umoddi3(c.a, c.b), c.r);
		// An unsigned remainder is below its divisor, so it is at most 2^64 - 2. All ones can
		// therefore not be a right answer, and a helper that never stores r fails.
		uint64_t r = ~0ull;
		EXPECT_EQ(__udivmoddi4(c.a, c.b, &r), c.q);
		EXPECT_EQ(r, c.r);
	}
}

TEST(Cchelpers, SignedDivisionTable)
{
	for (const auto &c : sdiv_cases) {
		SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
		/* INT64_MIN / -1 has no native answer; the table states the wrap-around. */
		if (!(c.a == INT64_MIN && c.b == -1)) {
			EXPECT_EQ(c.a / c.b, c.q);
			EXPECT_EQ(c.a % c.b, c.r);
		}
		EXPECT_EQ(__divdi3(c.a, c.b), c.q);
		EXPECT_EQ(__moddi3(c.a, c.b), c.r);
		int64_t r = 12345;
		EXPECT_EQ(__divmoddi4(c.a, c.b, &r), c.q);
		EXPECT_EQ(r, c.r);
	}
}

TEST(Cchelpers, MinimumOverMinusOneWraps)
{
	// The true quotient 2^63 does not fit in int64_t and wraps back to -2^63. With remainder 0,
	// quotient * divisor + remainder still equals the dividend modulo 2^64.
	EXPECT_EQ(__divdi3(INT64_MIN, -1), INT64_MIN);
	EXPECT_EQ(__moddi3(INT64_MIN, -1), 0);
}

TEST(CchelpersDeathTest, DivisionByZeroTraps)
{
	// Each statement runs in a child process, so a trap ends only the child and the next line
	// still runs.
	EXPECT_DEATH(__udivdi3(1, 0), "");
	EXPECT_DEATH(__umoddi3(0x100000000ull, 0), "");
	EXPECT_DEATH(__divdi3(-1, 0), "");
	EXPECT_DEATH(__moddi3(INT64_MIN, 0), "");
}

TEST(Cchelpers, ShiftTable)
{
	for (const auto &c : shift_cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.a << " by " << std::dec << c.n);
		EXPECT_EQ(c.a << c.n, c.shl);
		EXPECT_EQ(c.a >> c.n, c.lshr);
		// The shift must be done on the signed type to copy the sign bit down: 0x8000000000000000
		// by 4 gives 0xf800000000000000, where the unsigned shift gives 0x0800000000000000.
		EXPECT_EQ((uint64_t)((int64_t)c.a >> c.n), c.ashr);
		EXPECT_EQ((uint64_t)__ashldi3((int64_t)c.a, c.n), c.shl);
		EXPECT_EQ((uint64_t)__lshrdi3((int64_t)c.a, c.n), c.lshr);
		EXPECT_EQ((uint64_t)__ashrdi3((int64_t)c.a, c.n), c.ashr);
	}
}

TEST(Cchelpers, MultiplyAndNegateTable)
{
	for (const auto &c : mul_cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.a << " * " << c.b);
		EXPECT_EQ(c.a * c.b, c.p);
		EXPECT_EQ((uint64_t)__muldi3((int64_t)c.a, (int64_t)c.b), c.p);
		// Negation is written as an unsigned subtraction because negating INT64_MIN as a signed
		// value overflows. Here 0 - 0x8000000000000000 is simply 0x8000000000000000 again.
		EXPECT_EQ((uint64_t)__negdi2((int64_t)c.a), 0 - c.a);
	}
}

TEST(Cchelpers, CompareTable)
{
	for (const auto &c : cmp_cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.a << " <=> " << c.b);
		// The same bits can order differently: all ones against 1 is -1 < 1 when signed, code 0,
		// but the larger value when unsigned, code 2.
		EXPECT_EQ(three_way((int64_t)c.a, (int64_t)c.b), c.scmp);
		EXPECT_EQ(three_way(c.a, c.b), c.ucmp);
		EXPECT_EQ(__cmpdi2((int64_t)c.a, (int64_t)c.b), c.scmp);
		EXPECT_EQ(__ucmpdi2(c.a, c.b), c.ucmp);
	}
}

/* The builtins are undefined for 0 where the table gives the width; skip those natively. */
TEST(Cchelpers, Bit32Table)
{
	for (const auto &c : bit32_cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.x);
		if (c.x != 0) {
			EXPECT_EQ(__builtin_clz(c.x), c.clz);
			EXPECT_EQ(__builtin_ctz(c.x), c.ctz);
		}
		EXPECT_EQ(__builtin_ffs((int)c.x), c.ffs);
		EXPECT_EQ(__builtin_popcount(c.x), c.popcount);
		EXPECT_EQ(__builtin_parity(c.x), c.parity);
		// Counts the bits below the top one that repeat it, so 1 gives 30 and both 0 and -1 give
		// 31. Zero is defined here, as it is for ffs, so no guard is needed.
		EXPECT_EQ(__builtin_clrsb((int)c.x), c.clrsb);
		EXPECT_EQ(__builtin_bswap32(c.x), c.bswap);

		EXPECT_EQ(__clzsi2(c.x), c.clz);
		EXPECT_EQ(__ctzsi2(c.x), c.ctz);
		EXPECT_EQ(__ffssi2((int32_t)c.x), c.ffs);
		EXPECT_EQ(__popcountsi2(c.x), c.popcount);
		EXPECT_EQ(__paritysi2(c.x), c.parity);
		EXPECT_EQ(__clrsbsi2((int32_t)c.x), c.clrsb);
		EXPECT_EQ((uint32_t)__bswapsi2((int32_t)c.x), c.bswap);
	}
}

TEST(Cchelpers, Bit64Table)
{
	for (const auto &c : bit64_cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.x);
		if (c.x != 0) {
			// Values above 32 bits make the two halves work together: for 0x100000000, clz is 31,
			// ctz 32 and ffs 33.
			EXPECT_EQ(__builtin_clzll(c.x), c.clz);
			EXPECT_EQ(__builtin_ctzll(c.x), c.ctz);
		}
		EXPECT_EQ(__builtin_ffsll((long long)c.x), c.ffs);
		EXPECT_EQ(__builtin_popcountll(c.x), c.popcount);
		EXPECT_EQ(__builtin_parityll(c.x), c.parity);
		EXPECT_EQ(__builtin_clrsbll((long long)c.x), c.clrsb);
		EXPECT_EQ(__builtin_bswap64(c.x), c.bswap);

		EXPECT_EQ(__clzdi2(c.x), c.clz);
		EXPECT_EQ(__ctzdi2(c.x), c.ctz);
		EXPECT_EQ(__ffsdi2((int64_t)c.x), c.ffs);
		EXPECT_EQ(__popcountdi2(c.x), c.popcount);
		EXPECT_EQ(__paritydi2(c.x), c.parity);
		EXPECT_EQ(__clrsbdi2((int64_t)c.x), c.clrsb);
		EXPECT_EQ((uint64_t)__bswapdi2((int64_t)c.x), c.bswap);
	}
}

// The reference side of the comparison. It guards nothing, so callers must keep b nonzero, n
// within 0 to 63, and INT64_MIN / -1 away from sdiv and smod.
struct NativeOps {
	uint64_t udiv(uint64_t a, uint64_t b) const { return a / b; }
	uint64_t umod(uint64_t a, uint64_t b) const { return a % b; }
	int64_t sdiv(int64_t a, int64_t b) const { return a / b; }
	int64_t smod(int64_t a, int64_t b) const { return a % b; }
	uint64_t mul(uint64_t a, uint64_t b) const { return a * b; }
	uint64_t shl(uint64_t a, int n) const { return a << n; }
	uint64_t lshr(uint64_t a, int n) const { return a >> n; }
	uint64_t ashr(uint64_t a, int n) const { return (uint64_t)((int64_t)a >> n); }
	int scmp(int64_t a, int64_t b) const { return three_way(a, b); }
	int ucmp(uint64_t a, uint64_t b) const { return three_way(a, b); }
};

/* Operation by operation, so that a mismatch names its operands. */
TEST(Cchelpers, RandomisedAgainstNative)
{
	NativeOps n;
	HelperOps h;
	// The fixed seed gives the same operands on every run, so a reported round can be repeated.
	random_stream rs{random_seed};
	int failures = 0;
	for (int round = 0; round < random_rounds && failures < 10; round++) {
		uint64_t a = rs.operand(), b = rs.operand();
		// The mask keeps the count within 0 to 63; a native 64-bit shift by 64 or more is
		// undefined.
		int k = (int)(rs.next() & 63);
		if (rs.next() & 1)
			a = 0 - a;
		if (rs.next() & 1)
			b = 0 - b;
		// One check after the negation is enough, since 0 negated is still 0.
		if (b == 0)
			b = 1;
		SCOPED_TRACE(testing::Message() << "round " << round << std::hex << ": a " << a
		    << " b " << b << std::dec << " n " << k);
		int64_t sa = (int64_t)a, sb = (int64_t)b;
		bool same = h.udiv(a, b) == n.udiv(a, b) && h.umod(a, b) == n.umod(a, b) &&
		    h.mul(a, b) == n.mul(a, b) && h.shl(a, k) == n.shl(a, k) &&
		    h.lshr(a, k) == n.lshr(a, k) && h.ashr(a, k) == n.ashr(a, k) &&
		    h.scmp(sa, sb) == n.scmp(sa, sb) && h.ucmp(a, b) == n.ucmp(a, b);
		// Only the signed division is skipped for this pair; the other operations have already
		// been compared.
		if (!(sa == INT64_MIN && sb == -1))
			same = same && h.sdiv(sa, sb) == n.sdiv(sa, sb) && h.smod(sa, sb) == n.smod(sa, sb);
		EXPECT_TRUE(same);
		failures += !same;
	}
}

/* The digest the target test image checks its helpers against. */
TEST(Cchelpers, RandomDigest)
{
	// The native digest is checked first, and printed on a mismatch, to tell a stale constant from
	// a wrong helper.
	uint64_t native = random_digest_of(NativeOps{});
	EXPECT_EQ(native, random_digest) << std::hex << "digest is 0x" << native;
	EXPECT_EQ(random_digest_of(HelperOps{}), random_digest);
}

} // namespace
