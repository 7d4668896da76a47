/*
 * Cases for the compiler's 64-bit helpers, shared by the host unit tests and the target
 * test image: on the board the 32-bit ABI passes these values in register pairs, which a
 * host test cannot see. Freestanding: only <cstdint>.
 *
 * Every expected value is checked against the host's native arithmetic by
 * tests/host/lib/kernel-support/cchelpers_test.cc; on the board the same tables check the
 * helpers themselves.
 */
#ifndef _TESTS_COMMON_QUAD_CASES_H_
#define _TESTS_COMMON_QUAD_CASES_H_

#include <cstdint>

namespace vxcases {

// Fixed operand tables and a seeded random run check 64-bit division, shifts, multiplication,
// comparison and bit counting. A test walks the constexpr tables and compares each result with the
// expected fields in the row. For the random run, random_digest_of draws operands from
// random_stream, calls the supplied Ops on them and folds the answers together with digest_step,
// and the final value is compared with random_digest. The seed, the number of rounds, the order of
// draws and the order of folds all shape that value, so none can change alone.
struct udiv_case { uint64_t a, b, q, r; };
// Rows satisfy a == q * b + r, with r taking the sign of a or being 0. The INT64_MIN / -1 row
// meets this only modulo 2^64.
struct sdiv_case { int64_t a, b, q, r; };
/* a << n, a >> n logical, a >> n arithmetic. */
struct shift_case { uint64_t a; int n; uint64_t shl, lshr, ashr; };
// p is the low 64 bits of the product, which are the same whether the operands are read as signed
// or unsigned; one table therefore serves both.
struct mul_case { uint64_t a, b, p; };
/* The helpers' three-way results (0 less, 1 equal, 2 greater), signed and unsigned. */
struct cmp_case { uint64_t a, b; int scmp, ucmp; };
/* clz and ctz of 0 are the width; ffs counts from 1 and is 0 for 0. */
struct bit32_case { uint32_t x; int clz, ctz, ffs, popcount, parity, clrsb; uint32_t bswap; };
// parity is popcount & 1. clrsb counts the bits below the sign bit that repeat it, so it is 63 for
// both 0 and all ones, and one less than clz for a positive value: 0x0123456789abcdef has clz 7
// and clrsb 6.
struct bit64_case { uint64_t x; int clz, ctz, ffs, popcount, parity, clrsb; uint64_t bswap; };

/* Division: truncation toward zero; INT64_MIN / -1 wraps to INT64_MIN, remainder 0. */
inline constexpr udiv_case udiv_cases[] = {
	{ 0x0000000000000000ull, 0x0000000000000001ull, 0x0000000000000000ull, 0x0000000000000000ull },
	{ 0x0000000000000001ull, 0x0000000000000001ull, 0x0000000000000001ull, 0x0000000000000000ull },
	{ 0x0000000000000007ull, 0x0000000000000002ull, 0x0000000000000003ull, 0x0000000000000001ull },
	{ 0x00000000ffffffffull, 0x0000000000000001ull, 0x00000000ffffffffull, 0x0000000000000000ull },
	{ 0x00000000ffffffffull, 0x00000000ffffffffull, 0x0000000000000001ull, 0x0000000000000000ull },
	{ 0x00000000ffffffffull, 0x0000000000000010ull, 0x000000000fffffffull, 0x000000000000000full },
	{ 0x0000000100000000ull, 0x0000000000000002ull, 0x0000000080000000ull, 0x0000000000000000ull },
	{ 0x0000000100000000ull, 0x00000000ffffffffull, 0x0000000000000001ull, 0x0000000000000001ull },
	{ 0x0000000100000001ull, 0x0000000100000000ull, 0x0000000000000001ull, 0x0000000000000001ull },
	{ 0xffffffffffffffffull, 0x0000000000000001ull, 0xffffffffffffffffull, 0x0000000000000000ull },
	{ 0xffffffffffffffffull, 0xffffffffffffffffull, 0x0000000000000001ull, 0x0000000000000000ull },
	{ 0xffffffffffffffffull, 0xfffffffffffffffeull, 0x0000000000000001ull, 0x0000000000000001ull },
	{ 0xffffffffffffffffull, 0x0000000100000000ull, 0x00000000ffffffffull, 0x00000000ffffffffull },
	{ 0xffffffffffffffffull, 0x00000000ffffffffull, 0x0000000100000001ull, 0x0000000000000000ull },
	{ 0xffffffffffffffffull, 0x0000000000000003ull, 0x5555555555555555ull, 0x0000000000000000ull },
	{ 0x8000000000000000ull, 0x7fffffffffffffffull, 0x0000000000000001ull, 0x0000000000000001ull },
	{ 0x7fffffffffffffffull, 0x8000000000000000ull, 0x0000000000000000ull, 0x7fffffffffffffffull },
	{ 0x123456789abcdef0ull, 0x0000000000012345ull, 0x0000100005b00205ull, 0x000000000000a497ull },
	{ 0x123456789abcdef0ull, 0x0000000001234567ull, 0x0000001000000790ull, 0x0000000000000400ull },
	{ 0x123456789abcdef0ull, 0x0000000123456789ull, 0x0000000010000000ull, 0x000000000abcdef0ull },
	{ 0xfedcba9876543210ull, 0x0000000080000000ull, 0x00000001fdb97530ull, 0x0000000076543210ull },
	{ 0xfedcba9876543210ull, 0x0000000080000001ull, 0x00000001fdb9752cull, 0x00000000789abce4ull },
	{ 0x0de0b6b3a7640000ull, 0x00000000000f4240ull, 0x000000e8d4a51000ull, 0x0000000000000000ull },
	{ 0x0000000000000001ull, 0xffffffffffffffffull, 0x0000000000000000ull, 0x0000000000000001ull },
	{ 0x0000000100000000ull, 0x0000000100000000ull, 0x0000000000000001ull, 0x0000000000000000ull },
	{ 0xffffffff00000000ull, 0xffffffff00000000ull, 0x0000000000000001ull, 0x0000000000000000ull },
	{ 0xffffffff00000000ull, 0x00000000ffffffffull, 0x0000000100000000ull, 0x0000000000000000ull },
	{ 0x0000000000000005ull, 0x0000000100000000ull, 0x0000000000000000ull, 0x0000000000000005ull },
};

// The four sign combinations of 7 and 2 show the rule: -7 / 2 is -3 remainder -1, while 7 / -2 is
// -3 remainder 1, so the remainder follows the dividend and not the divisor. A floored division
// would give -4 for both. In C++ itself INT64_MIN / -1 overflows and is undefined, so native code
// must not evaluate that row directly.
inline constexpr sdiv_case sdiv_cases[] = {
	{ 0ll, -5ll, 0ll, 0ll },
	{ 7ll, 2ll, 3ll, 1ll },
	{ -7ll, 2ll, -3ll, -1ll },
	{ 7ll, -2ll, -3ll, 1ll },
	{ -7ll, -2ll, 3ll, -1ll },
	{ 1ll, -1ll, -1ll, 0ll },
	{ -1ll, 1ll, -1ll, 0ll },
	{ -1ll, -1ll, 1ll, 0ll },
	{ INT64_MIN, -1ll, INT64_MIN, 0ll },
	{ INT64_MIN, 1ll, INT64_MIN, 0ll },
	{ INT64_MIN, INT64_MIN, 1ll, 0ll },
	{ INT64_MIN, INT64_MAX, -1ll, -1ll },
	{ INT64_MAX, INT64_MIN, 0ll, INT64_MAX },
	{ INT64_MAX, -1ll, -9223372036854775807ll, 0ll },
	{ INT64_MIN, 2ll, -4611686018427387904ll, 0ll },
	{ INT64_MIN, 3ll, -3074457345618258602ll, -2ll },
	{ -9223372036854775807ll, -1ll, INT64_MAX, 0ll },
	{ -1ll, INT64_MIN, 0ll, -1ll },
	{ INT64_MAX, INT64_MAX, 1ll, 0ll },
	{ -1000000000000ll, 7ll, -142857142857ll, -1ll },
	{ 1000000000000ll, -7ll, -142857142857ll, 1ll },
	{ -4294967296ll, 4294967296ll, -1ll, 0ll },
	{ -4294967295ll, 4294967295ll, -1ll, 0ll },
	{ -81985529216486895ll, -74565ll, 1099517591584ll, -25935ll },
	{ 81985529216486895ll, -267242409ll, -306783378ll, 238609293ll },
	{ -5ll, 4294967296ll, 0ll, -5ll },
	{ -2147483647ll, -2147483648ll, 0ll, -2147483647ll },
};

// Every value is taken through the counts 0, 1, 4, 31, 32, 33, 40 and 63. The ones around 32 are
// where bits move wholly from one half to the other: 0x0123456789abcdef << 32 leaves 0x89abcdef in
// the high half and 0 in the low. Count 0 matters because code working on halves may form 32 - n,
// and shifting a 32-bit word by 32 is undefined. Values with the top bit set tell the two right
// shifts apart: 0x8000000000000000 by 4 gives 0x08... logically and 0xf8... arithmetically.
inline constexpr shift_case shift_cases[] = {
	{ 0x0123456789abcdefull,  0, 0x0123456789abcdefull, 0x0123456789abcdefull, 0x0123456789abcdefull },
	{ 0x0123456789abcdefull,  1, 0x02468acf13579bdeull, 0x0091a2b3c4d5e6f7ull, 0x0091a2b3c4d5e6f7ull },
	{ 0x0123456789abcdefull,  4, 0x123456789abcdef0ull, 0x00123456789abcdeull, 0x00123456789abcdeull },
	{ 0x0123456789abcdefull, 31, 0xc4d5e6f780000000ull, 0x0000000002468acfull, 0x0000000002468acfull },
	{ 0x0123456789abcdefull, 32, 0x89abcdef00000000ull, 0x0000000001234567ull, 0x0000000001234567ull },
	{ 0x0123456789abcdefull, 33, 0x13579bde00000000ull, 0x000000000091a2b3ull, 0x000000000091a2b3ull },
	{ 0x0123456789abcdefull, 40, 0xabcdef0000000000ull, 0x0000000000012345ull, 0x0000000000012345ull },
	{ 0x0123456789abcdefull, 63, 0x8000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull },
	{ 0x8000000000000000ull,  0, 0x8000000000000000ull, 0x8000000000000000ull, 0x8000000000000000ull },
	{ 0x8000000000000000ull,  1, 0x0000000000000000ull, 0x4000000000000000ull, 0xc000000000000000ull },
	{ 0x8000000000000000ull,  4, 0x0000000000000000ull, 0x0800000000000000ull, 0xf800000000000000ull },
	{ 0x8000000000000000ull, 31, 0x0000000000000000ull, 0x0000000100000000ull, 0xffffffff00000000ull },
	{ 0x8000000000000000ull, 32, 0x0000000000000000ull, 0x0000000080000000ull, 0xffffffff80000000ull },
	{ 0x8000000000000000ull, 33, 0x0000000000000000ull, 0x0000000040000000ull, 0xffffffffc0000000ull },
	{ 0x8000000000000000ull, 40, 0x0000000000000000ull, 0x0000000000800000ull, 0xffffffffff800000ull },
	{ 0x8000000000000000ull, 63, 0x0000000000000000ull, 0x0000000000000001ull, 0xffffffffffffffffull },
	{ 0xffffffffffffffffull,  0, 0xffffffffffffffffull, 0xffffffffffffffffull, 0xffffffffffffffffull },
	{ 0xffffffffffffffffull,  1, 0xfffffffffffffffeull, 0x7fffffffffffffffull, 0xffffffffffffffffull },
	{ 0xffffffffffffffffull,  4, 0xfffffffffffffff0ull, 0x0fffffffffffffffull, 0xffffffffffffffffull },
	{ 0xffffffffffffffffull, 31, 0xffffffff80000000ull, 0x00000001ffffffffull, 0xffffffffffffffffull },
	{ 0xffffffffffffffffull, 32, 0xffffffff00000000ull, 0x00000000ffffffffull, 0xffffffffffffffffull },
	{ 0xffffffffffffffffull, 33, 0xfffffffe00000000ull, 0x000000007fffffffull, 0xffffffffffffffffull },
	{ 0xffffffffffffffffull, 40, 0xffffff0000000000ull, 0x0000000000ffffffull, 0xffffffffffffffffull },
	{ 0xffffffffffffffffull, 63, 0x8000000000000000ull, 0x0000000000000001ull, 0xffffffffffffffffull },
	{ 0x0000000000000001ull,  0, 0x0000000000000001ull, 0x0000000000000001ull, 0x0000000000000001ull },
	{ 0x0000000000000001ull,  1, 0x0000000000000002ull, 0x0000000000000000ull, 0x0000000000000000ull },
	{ 0x0000000000000001ull,  4, 0x0000000000000010ull, 0x0000000000000000ull, 0x0000000000000000ull },
	{ 0x0000000000000001ull, 31, 0x0000000080000000ull, 0x0000000000000000ull, 0x0000000000000000ull },
	{ 0x0000000000000001ull, 32, 0x0000000100000000ull, 0x0000000000000000ull, 0x0000000000000000ull },
	{ 0x0000000000000001ull, 33, 0x0000000200000000ull, 0x0000000000000000ull, 0x0000000000000000ull },
	{ 0x0000000000000001ull, 40, 0x0000010000000000ull, 0x0000000000000000ull, 0x0000000000000000ull },
	{ 0x0000000000000001ull, 63, 0x8000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull },
	{ 0xfedcba9876543210ull,  0, 0xfedcba9876543210ull, 0xfedcba9876543210ull, 0xfedcba9876543210ull },
	{ 0xfedcba9876543210ull,  1, 0xfdb97530eca86420ull, 0x7f6e5d4c3b2a1908ull, 0xff6e5d4c3b2a1908ull },
	{ 0xfedcba9876543210ull,  4, 0xedcba98765432100ull, 0x0fedcba987654321ull, 0xffedcba987654321ull },
	{ 0xfedcba9876543210ull, 31, 0x3b2a190800000000ull, 0x00000001fdb97530ull, 0xfffffffffdb97530ull },
	{ 0xfedcba9876543210ull, 32, 0x7654321000000000ull, 0x00000000fedcba98ull, 0xfffffffffedcba98ull },
	{ 0xfedcba9876543210ull, 33, 0xeca8642000000000ull, 0x000000007f6e5d4cull, 0xffffffffff6e5d4cull },
	{ 0xfedcba9876543210ull, 40, 0x5432100000000000ull, 0x0000000000fedcbaull, 0xfffffffffffedcbaull },
	{ 0xfedcba9876543210ull, 63, 0x0000000000000000ull, 0x0000000000000001ull, 0xffffffffffffffffull },
	{ 0x0000000000000000ull,  0, 0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull },
	{ 0x0000000000000000ull,  1, 0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull },
	{ 0x0000000000000000ull,  4, 0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull },
	{ 0x0000000000000000ull, 31, 0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull },
	{ 0x0000000000000000ull, 32, 0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull },
	{ 0x0000000000000000ull, 33, 0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull },
	{ 0x0000000000000000ull, 40, 0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull },
	{ 0x0000000000000000ull, 63, 0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull },
};

// 0xffffffff squared still fits, as 0xfffffffe00000001, and depends on carries between the halves;
// 0x100000000 squared is 2^64 and wraps to 0. The rows starting with 0xfffffffffffffffd are -3 in
// signed terms: times 7 gives -21, times -7 gives 21 (0x15).
inline constexpr mul_case mul_cases[] = {
	{ 0x0000000000000000ull, 0x0000000000000123ull, 0x0000000000000000ull },
	{ 0x0000000000000001ull, 0xfedcba9876543210ull, 0xfedcba9876543210ull },
	{ 0xffffffffffffffffull, 0xffffffffffffffffull, 0x0000000000000001ull },
	{ 0x00000000ffffffffull, 0x00000000ffffffffull, 0xfffffffe00000001ull },
	{ 0x0000000100000000ull, 0x0000000100000000ull, 0x0000000000000000ull },
	{ 0x8000000000000000ull, 0xffffffffffffffffull, 0x8000000000000000ull },
	{ 0x0000000123456789ull, 0x0000000987654321ull, 0xd77d742cce1833a9ull },
	{ 0xfffffffffffffffdull, 0x0000000000000007ull, 0xffffffffffffffebull },
	{ 0xfffffffffffffffdull, 0xfffffffffffffff9ull, 0x0000000000000015ull },
	{ 0x00000000ffffffffull, 0x0000000100000001ull, 0xffffffffffffffffull },
	{ 0xdeadbeefcafebabeull, 0x0123456789abcdefull, 0x7eb689f4ea447d62ull },
	{ 0x0000000080000000ull, 0x0000000080000000ull, 0x4000000000000000ull },
	{ 0x7fffffffffffffffull, 0x0000000000000002ull, 0xfffffffffffffffeull },
};

// All ones against 0 is less when signed (-1 < 0) but greater when unsigned, hence 0 and 2. In
// 0x100000000 against 0xffffffff the high halves must decide, since the low halves alone order the
// other way. Where the high halves are equal, as in 0x100000000 against 0x100000001, the low
// halves decide.
inline constexpr cmp_case cmp_cases[] = {
	{ 0x0000000000000000ull, 0x0000000000000000ull, 1, 1 },
	{ 0x0000000000000001ull, 0x0000000000000000ull, 2, 2 },
	{ 0x0000000000000000ull, 0x0000000000000001ull, 0, 0 },
	{ 0xffffffffffffffffull, 0x0000000000000000ull, 0, 2 },
	{ 0x0000000000000000ull, 0xffffffffffffffffull, 2, 0 },
	{ 0x8000000000000000ull, 0x7fffffffffffffffull, 0, 2 },
	{ 0x7fffffffffffffffull, 0x8000000000000000ull, 2, 0 },
	{ 0xffffffffffffffffull, 0xffffffffffffffffull, 1, 1 },
	{ 0x0000000100000000ull, 0x00000000ffffffffull, 2, 2 },
	{ 0x00000000ffffffffull, 0x0000000100000000ull, 0, 0 },
	{ 0x0000000100000000ull, 0x0000000100000001ull, 0, 0 },
	{ 0xffffffff00000000ull, 0xffffffff00000001ull, 0, 0 },
	{ 0x00000001ffffffffull, 0x0000000200000000ull, 0, 0 },
	{ 0xfffffffffffffffeull, 0xffffffffffffffffull, 0, 0 },
};

// The zero row pins a result that GCC's own __builtin_clz and __builtin_ctz leave undefined. In
// 0x00010000 bit 16 is the only one set: 15 zeros above it, 16 below, ffs 17, and clrsb 14 because
// the sign bit itself is not counted. For 0xfffffffe clz is 0 but clrsb is 30, as 30 bits below
// the sign are also ones.
inline constexpr bit32_case bit32_cases[] = {
	{ 0x00000000u, 32, 32,  0,  0, 0, 31, 0x00000000u },
	{ 0x00000001u, 31,  0,  1,  1, 1, 30, 0x01000000u },
	{ 0x00000002u, 30,  1,  2,  1, 1, 29, 0x02000000u },
	{ 0x00000003u, 30,  0,  1,  2, 0, 29, 0x03000000u },
	{ 0x80000000u,  0, 31, 32,  1, 1,  0, 0x00000080u },
	{ 0xffffffffu,  0,  0,  1, 32, 0, 31, 0xffffffffu },
	{ 0x7fffffffu,  1,  0,  1, 31, 1,  0, 0xffffff7fu },
	{ 0x00010000u, 15, 16, 17,  1, 1, 14, 0x00000100u },
	{ 0x12345678u,  3,  3,  4, 13, 1,  2, 0x78563412u },
	{ 0x80000001u,  0,  0,  1,  2, 0,  0, 0x01000080u },
	{ 0x0000ff00u, 16,  8,  9,  8, 0, 15, 0x00ff0000u },
	{ 0xfffffffeu,  0,  1,  2, 31, 1, 30, 0xfeffffffu },
	{ 0x40000000u,  1, 30, 31,  1, 1,  0, 0x00000040u },
	{ 0xc0000000u,  0, 30, 31,  2, 0,  1, 0x000000c0u },
	{ 0x00000100u, 23,  8,  9,  1, 1, 22, 0x00010000u },
};

// Several rows leave one half empty, so the count has to carry on into the other:
// 0x0000000100000000 has ctz 32 and ffs 33, and 0x0000000080000000 has clz 32. The byte swap must
// exchange the halves as well as the bytes in them: 0x00000000ffffffff becomes 0xffffffff00000000.
inline constexpr bit64_case bit64_cases[] = {
	{ 0x0000000000000000ull, 64, 64,  0,  0, 0, 63, 0x0000000000000000ull },
	{ 0x0000000000000001ull, 63,  0,  1,  1, 1, 62, 0x0100000000000000ull },
	{ 0x0000000080000000ull, 32, 31, 32,  1, 1, 31, 0x0000008000000000ull },
	{ 0x0000000100000000ull, 31, 32, 33,  1, 1, 30, 0x0000000001000000ull },
	{ 0x8000000000000000ull,  0, 63, 64,  1, 1,  0, 0x0000000000000080ull },
	{ 0xffffffffffffffffull,  0,  0,  1, 64, 0, 63, 0xffffffffffffffffull },
	{ 0x7fffffffffffffffull,  1,  0,  1, 63, 1,  0, 0xffffffffffffff7full },
	{ 0x0123456789abcdefull,  7,  0,  1, 32, 0,  6, 0xefcdab8967452301ull },
	{ 0x8000000000000001ull,  0,  0,  1,  2, 0,  0, 0x0100000000000080ull },
	{ 0x00000000ffffffffull, 32,  0,  1, 32, 0, 31, 0xffffffff00000000ull },
	{ 0xffffffff00000000ull,  0, 32, 33, 32, 0, 31, 0x00000000ffffffffull },
	{ 0x00000000ffff0000ull, 32, 16, 17, 16, 0, 31, 0x0000ffff00000000ull },
	{ 0xc000000000000000ull,  0, 62, 63,  2, 0,  1, 0x00000000000000c0ull },
	{ 0x3fffffffffffffffull,  2,  0,  1, 62, 0,  1, 0xffffffffffffff3full },
};
/*
 * The seeded randomised comparison: operands of every width from one generator, each
 * result folded into a digest. The host computes it with native arithmetic and with the
 * helpers; the board with the helpers alone, against random_digest.
 */
struct random_stream {
	// The whole state of the generator; two streams started with the same value give the same
	// sequence.
	uint64_t state;

	// The state moves on by a fixed odd step, so it takes all 2^64 values before repeating, and
	// the lines after it only mix a copy. The arithmetic is unsigned and wraps, which makes the
	// sequence the same on host and board.
	constexpr uint64_t next()
	{
		uint64_t z = (state += 0x9e3779b97f4a7c15ull);
		// A shift-and-xor and a multiplication by an odd number can both be undone, so different
		// states never give the same output.
		z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
		z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
		return z ^ (z >> 31);
	}
	/* Small and large values alike: a random value cut to a random width. */
	constexpr uint64_t operand()
	{
		// Takes two draws in a fixed order, the value first and then the shift; separate
		// statements keep that order certain.
		uint64_t v = next();
		// The mask keeps the shift within 0 to 63, as a shift by 64 would be undefined. A shift of
		// 60 leaves a value from 0 to 15, and 0 is possible, which is why random_digest_of checks
		// its divisor.
		return v >> (next() & 63);
	}
};

// A new seed gives other operands, and random_digest must then be computed again.
inline constexpr uint64_t random_seed = 0x766f726c69785175ull;
// A round makes seven draws: two for each operand, one for the shift count and two for the signs.
// It folds ten results, or eight when the signed division is skipped.
inline constexpr int random_rounds = 20000;

// The result depends on the order of the values as well as on the values. For a given v, different
// h stay different, because the multiplier is odd; a single wrong answer therefore cannot be
// cancelled by correct ones folded in later.
constexpr uint64_t
digest_step(uint64_t h, uint64_t v)
{
	return (h ^ v) * 0x100000001b3ull;
}

/*
 * Ops supplies udiv, umod, sdiv, smod, mul, shl, lshr, ashr (uint64_t, int), scmp and
 * ucmp (three-way, as the helpers answer). Divisors are never 0 and INT64_MIN / -1 is
 * skipped, so that native arithmetic can run the same rounds.
 */
template <class Ops>
constexpr uint64_t
random_digest_of(const Ops &ops)
{
	// The stream is local, so every call replays the same rounds from the start and calls do not
	// affect each other.
	random_stream rs{random_seed};
	uint64_t h = 0xcbf29ce484222325ull;

	for (int round = 0; round < random_rounds; round++) {
		// a is drawn before b, since declarators in one declaration are evaluated in turn.
		// Splitting or swapping them in another order would change every later operand.
		uint64_t a = rs.operand(), b = rs.operand();
		// The count stays below 64, the limit for a defined shift in C++.
		int n = (int)(rs.next() & 63);
		// Shifted-down operands rarely have their top bits set; negating about half of them brings
		// in values that are negative when signed. 5 becomes 0xfffffffffffffffb, which is -5
		// signed and very large unsigned.
		if (rs.next() & 1)
			a = 0 - a;
		if (rs.next() & 1)
			b = 0 - b;
		// A zero b stays zero through the negation above, so one test here covers both cases. No
		// draw depends on it, so the sequence is unaffected.
		if (b == 0)
			b = 1;
		h = digest_step(h, ops.udiv(a, b));
		h = digest_step(h, ops.umod(a, b));
		// The test looks at the operands alone, so native arithmetic and the helpers skip the same
		// rounds. Only the signed pair is left out; the unsigned division of these operands is
		// well defined and has already been folded.
		if (!(a == 0x8000000000000000ull && b == ~0ull)) {
			// A signed answer is folded as its 64-bit pattern: -3 goes in as 0xfffffffffffffffd.
			h = digest_step(h, (uint64_t)ops.sdiv((int64_t)a, (int64_t)b));
			h = digest_step(h, (uint64_t)ops.smod((int64_t)a, (int64_t)b));
		}
		h = digest_step(h, ops.mul(a, b));
		h = digest_step(h, ops.shl(a, n));
		h = digest_step(h, ops.lshr(a, n));
		// Takes the unsigned pattern like the other shifts, so Ops itself has to copy the sign bit
		// downwards.
		h = digest_step(h, ops.ashr(a, n));
		// Both comparisons get the same bits, so a pair with different top bits must give opposite
		// answers here. An Ops that returns -1, 0 and 1 instead of 0, 1 and 2 would produce
		// another digest.
		h = digest_step(h, (uint64_t)ops.scmp((int64_t)a, (int64_t)b));
		h = digest_step(h, (uint64_t)ops.ucmp(a, b));
	}
	return h;
}

// Holds only for the seed, round count, draw order and fold order above. After changing any of
// them, take the new value from the native arithmetic run, not from the helpers being checked.
inline constexpr uint64_t random_digest = 0x8717c248b8c26ab6ull;

} // namespace vxcases

#endif
