// The 64-bit compiler helpers on the board, where the 32-bit ABI passes the operands in
// register pairs: the shared tables and the seeded digest, through the operators the
// compiler turns into helper calls and through the helpers called by name (the compiler
// inlines constant or narrow cases, so only a named call is sure to reach each helper).
#include <bit>
#include <new>
#include <utility>

#include "ktest.h"
#include "lib/kernel-support/cchelpers.h"
#include "../common/quad_cases.h"
#include "../common/quad_helper_ops.h"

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

template <class Ops>
void run_tables(const Ops &ops, int *failures)
{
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
	for (const auto &c : cmp_cases) {
		KT_CHECK_EQ(ops.scmp((int64_t)c.a, (int64_t)c.b), c.scmp);
		KT_CHECK_EQ(ops.ucmp(c.a, c.b), c.ucmp);
	}
}

} // namespace

void
quad_named(int *failures)
{
	run_tables(HelperOps{}, failures);
	KT_CHECK_EQ(random_digest_of(HelperOps{}), random_digest);
	/* Negation: two's complement, INT64_MIN its own negative. */
	for (const auto &c : mul_cases)
		KT_CHECK_EQ((uint64_t)__negdi2((int64_t)c.a), (uint64_t)0 - c.a);
	for (const auto &c : bit32_cases) {
		if (c.x != 0) {
			KT_CHECK_EQ(__clzsi2(c.x), c.clz);
			KT_CHECK_EQ(__ctzsi2(c.x), c.ctz);
		}
		KT_CHECK_EQ(__ffssi2((int32_t)c.x), c.ffs);
		KT_CHECK_EQ(__popcountsi2(c.x), c.popcount);
		KT_CHECK_EQ(__paritysi2(c.x), c.parity);
		KT_CHECK_EQ(__clrsbsi2((int32_t)c.x), c.clrsb);
		KT_CHECK_EQ((uint32_t)__bswapsi2((int32_t)c.x), c.bswap);
	}
	for (const auto &c : bit64_cases) {
		if (c.x != 0) {
			KT_CHECK_EQ(__clzdi2(c.x), c.clz);
			KT_CHECK_EQ(__ctzdi2(c.x), c.ctz);
		}
		KT_CHECK_EQ(__ffsdi2((int64_t)c.x), c.ffs);
		KT_CHECK_EQ(__popcountdi2(c.x), c.popcount);
		KT_CHECK_EQ(__paritydi2(c.x), c.parity);
		KT_CHECK_EQ(__clrsbdi2((int64_t)c.x), c.clrsb);
		KT_CHECK_EQ((uint64_t)__bswapdi2((int64_t)c.x), c.bswap);
	}
}

/* The freestanding headers the kernel may use build and work with the kernel's flags. */
void
freestanding_headers(int *failures)
{
	alignas(uint64_t) unsigned char buf[sizeof(uint64_t)];
	uint64_t *p = new (buf) uint64_t(0x0123456789abcdefull);
	KT_CHECK_EQ(std::popcount(*p), 32);
	KT_CHECK_EQ(std::countl_zero(*p), 7);
	KT_CHECK_EQ(std::bit_cast<uint32_t>(1.0f), 0x3f800000u);
	uint64_t a = 1, b = 2;
	std::swap(a, b);
	KT_CHECK_EQ(a, 2u);
	KT_CHECK_EQ(std::exchange(b, 3u), 1u);
	KT_CHECK_EQ(b, 3u);
}

void
quad_tables(int *failures)
{
	run_tables(BoardOps{}, failures);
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
