// The 64-bit compiler helpers on the board, where the 32-bit ABI passes the operands in
// register pairs: the shared tables and the seeded digest.
#include "ktest.h"
#include "../common/quad_cases.h"

namespace {

using namespace vxcases;

/* Opaque to the optimiser, so the helpers really run. */
template <class T> T opaque(T v)
{
	__asm__ volatile("" : "+r"(v));
	return v;
}

struct BoardOps {
	uint64_t udiv(uint64_t a, uint64_t b) const { return opaque(a) / opaque(b); }
	uint64_t umod(uint64_t a, uint64_t b) const { return opaque(a) % opaque(b); }
	int64_t sdiv(int64_t a, int64_t b) const { return opaque(a) / opaque(b); }
	int64_t smod(int64_t a, int64_t b) const { return opaque(a) % opaque(b); }
	uint64_t mul(uint64_t a, uint64_t b) const { return opaque(a) * opaque(b); }
	uint64_t shl(uint64_t a, int n) const { return opaque(a) << opaque(n); }
	uint64_t lshr(uint64_t a, int n) const { return opaque(a) >> opaque(n); }
	uint64_t ashr(uint64_t a, int n) const { return (uint64_t)((int64_t)opaque(a) >> opaque(n)); }
	int scmp(int64_t a, int64_t b) const { return opaque(a) < opaque(b) ? 0 : (a == b ? 1 : 2); }
	int ucmp(uint64_t a, uint64_t b) const { return opaque(a) < opaque(b) ? 0 : (a == b ? 1 : 2); }
};

} // namespace

void
quad_tables(int *failures)
{
	BoardOps ops;
	for (const auto &c : udiv_cases) {
		KT_CHECK_EQ(ops.udiv(c.a, c.b), c.q);
		KT_CHECK_EQ(ops.umod(c.a, c.b), c.r);
	}
	for (const auto &c : sdiv_cases) {
		KT_CHECK_EQ(ops.sdiv(c.a, c.b), c.q);
		KT_CHECK_EQ(ops.smod(c.a, c.b), c.r);
	}
	for (const auto &c : shift_cases) {
		KT_CHECK_EQ(ops.shl(c.a, c.n), c.shl);
		KT_CHECK_EQ(ops.lshr(c.a, c.n), c.lshr);
		KT_CHECK_EQ(ops.ashr(c.a, c.n), c.ashr);
	}
	for (const auto &c : mul_cases)
		KT_CHECK_EQ(ops.mul(c.a, c.b), c.p);
	for (const auto &c : bit32_cases) {
		if (c.x != 0) {
			KT_CHECK_EQ(__builtin_clz(opaque(c.x)), c.clz);
			KT_CHECK_EQ(__builtin_ctz(opaque(c.x)), c.ctz);
		}
		KT_CHECK_EQ(__builtin_popcount(opaque(c.x)), c.popcount);
		KT_CHECK_EQ(__builtin_bswap32(opaque(c.x)), c.bswap);
	}
	for (const auto &c : bit64_cases) {
		if (c.x != 0) {
			KT_CHECK_EQ(__builtin_clzll(opaque(c.x)), c.clz);
			KT_CHECK_EQ(__builtin_ctzll(opaque(c.x)), c.ctz);
		}
		KT_CHECK_EQ(__builtin_popcountll(opaque(c.x)), c.popcount);
		KT_CHECK_EQ(__builtin_bswap64(opaque(c.x)), c.bswap);
	}
}

void
quad_digest(int *failures)
{
	KT_CHECK_EQ(random_digest_of(BoardOps{}), random_digest);
}
