// The emulator core against the host's own IEEE 754 arithmetic (SSE, the matching
// rounding mode, exception flags read back), over operands weighted to the places where
// rounding, underflow and overflow decide. Underflow is checked against the exact value
// in quad precision: tiny before rounding and inexact. NaN operands are left to the edge
// table: the host's NaN convention is the reverse of this unit's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <xmmintrin.h>

#include "fp_oracle.h"
#include "machine/fpemu.h"

namespace {

using vx::fpemu_state;
using namespace fporacle;

// Operands weighted to denormals, the smallest normals, near-overflow values, values
// whose sums and products halve an ulp, zeros and infinities.
struct Gen {
	std::mt19937_64 rng;
	explicit Gen(uint64_t seed) : rng(seed) {}
	uint64_t r(uint64_t n) { return rng() % n; }

	uint64_t frac(int fbits)
	{
		const uint64_t mask = (1ull << fbits) - 1;
		switch (r(5)) {
		case 0: return 0;
		case 1: return mask;
		case 2: return (1ull << r(fbits)) | (r(2) ? 1 : 0);	// few bits: exact and halfway
		case 3: return mask ^ (1ull << r(fbits));
		default: return rng() & mask;
		}
	}

	uint64_t value(uint32_t fmt)
	{
		const bool single = fmt == S;
		const int fbits = single ? 23 : 52, emax = single ? 254 : 2046, bias = single ? 127 : 1023;
		int e;
		switch (r(10)) {
		case 0: e = 0; break;				// zero or denormal
		case 1: e = 1 + (int)r(3); break;		// smallest normals
		case 2: e = emax - (int)r(3); break;		// near overflow
		case 3: e = emax + 1; break;			// infinity (NaN fractions dropped)
		case 4: e = bias - (int)r(bias / 2 + 1); break;	// products near underflow
		case 5: e = bias + (int)r(bias / 2 + 1); break;	// products near overflow
		case 6: e = bias - 3 + (int)r(7); break;	// around one
		default: e = 1 + (int)r(emax); break;
		}
		uint64_t f = e == emax + 1 ? 0 : frac(fbits);
		if (r(8) == 0 && e == 0)
			f = 1 + r(4);	// the smallest denormals
		const uint64_t sign = r(2);
		return (sign << (single ? 31 : 63)) | ((uint64_t)e << fbits) | f;
	}

	// A second operand close to the first in exponent for cancellation and halfway sums.
	uint64_t near(uint32_t fmt, uint64_t a)
	{
		const int fbits = fmt == S ? 23 : 52;
		const uint64_t shift = r(fbits + 4);
		const uint64_t mag_mask = fmt == S ? 0x7fffffffull : ~0ull >> 1;
		uint64_t e = (a & mag_mask) >> fbits;
		e = e > shift ? e - shift : 0;
		return (rng() & 1ull) << (fmt == S ? 31 : 63) | (e << fbits) | frac(fbits);
	}

	int32_t word()
	{
		switch (r(4)) {
		case 0: return (int32_t)(uint32_t)rng();
		case 1: return r(2) ? (int32_t)(0x80000000u + (uint32_t)r(300)) : (int32_t)(0x7fffffffu - (uint32_t)r(300));
		case 2: return (int32_t)(1u << r(31)) + (int32_t)r(3) - 1;
		default: return (int32_t)r(2000) - 1000;
		}
	}
};

bool
is_nan_bits(uint32_t fmt, uint64_t v)
{
	if (fmt == S)
		return (v & 0x7f800000u) == 0x7f800000u && (v & 0x7fffffu) != 0;
	return (v & 0x7ff0000000000000ull) == 0x7ff0000000000000ull && (v & 0xfffffffffffffull) != 0;
}

struct Case {
	Op op;
	uint32_t fmt;
};

long
oracle_count()
{
	const char *e = getenv("FPEMU_ORACLE_COUNT");
	return e != nullptr ? atol(e) : 2500;
}

void
run_oracle(const Case &c, int mode, long count, uint64_t seed)
{
	Gen g(seed);
	const uint32_t dest_fmt = c.op == CVT_S ? S : c.op == CVT_D ? D : c.op >= CVT_W ? W : c.fmt;
	int failures = 0;
	for (long i = 0; i < count && failures < 10; i++) {
		uint64_t a, b = 0;
		if (c.fmt == W)
			a = (uint32_t)g.word();
		else {
			a = g.value(c.fmt);
			b = g.r(3) == 0 ? g.near(c.fmt, a) : g.value(c.fmt);
		}
		if (c.op == SQRT && g.r(4) != 0)
			a &= c.fmt == S ? 0x7fffffffull : ~0ull >> 1;	// mostly in the domain
		if (c.fmt != W && (is_nan_bits(c.fmt, a) || is_nan_bits(c.fmt, b)))
			continue;

		const Expect e = expect(c.op, c.fmt, a, b, mode);
		const uint64_t want = e.bits;
		const uint32_t want_exc = e.exc;

		fpemu_state st{};
		st.fcsr = (uint32_t)mode;
		st.regs[2] = (uint32_t)a;
		st.regs[3] = (uint32_t)(a >> 32);
		st.regs[4] = (uint32_t)b;
		st.regs[5] = (uint32_t)(b >> 32);
		if (c.fmt == S) {
			st.regs[3] = 0x5a5a5a5a;
			st.regs[5] = 0xa5a5a5a5;
		}
		st.regs[6] = st.regs[7] = 0xdeadbeef;
		const auto out = vx::fpemu_exec(encode(c.fmt, c.op, 6, 2, 4), &st);
		const uint64_t got = dest_fmt == D ? ((uint64_t)st.regs[7] << 32) | st.regs[6] : st.regs[6];
		const uint32_t got_exc = (st.fcsr >> 12) & 0x3f;
		const uint32_t want_fcsr = (uint32_t)mode | (want_exc << 12) | (want_exc << 2);
		bool ok = out == vx::FPEMU_DONE && got == want && st.fcsr == want_fcsr;
		if (dest_fmt != D)
			ok = ok && st.regs[7] == 0xdeadbeef;
		if (!ok) {
			failures++;
			ADD_FAILURE() << name_of[c.op] << " fmt " << c.fmt << " mode " << mode << std::hex
				      << " a=0x" << a << " b=0x" << b << " got 0x" << got << " exc 0x" << got_exc
				      << " want 0x" << want << " exc 0x" << want_exc << " outcome " << out;
		}
	}
}

const Case cases[] = {
	{ ADD, S }, { SUB, S }, { MUL, S }, { DIV, S }, { SQRT, S }, { ABS, S }, { MOV, S }, { NEG, S },
	{ ADD, D }, { SUB, D }, { MUL, D }, { DIV, D }, { SQRT, D }, { ABS, D }, { MOV, D }, { NEG, D },
	{ CVT_D, S }, { CVT_S, D }, { CVT_S, W }, { CVT_D, W },
	{ CVT_W, S }, { ROUND_W, S }, { TRUNC_W, S }, { CEIL_W, S }, { FLOOR_W, S },
	{ CVT_W, D }, { ROUND_W, D }, { TRUNC_W, D }, { CEIL_W, D }, { FLOOR_W, D },
};

TEST(FpemuOracle, EveryOperationEveryModeMatchesTheHost)
{
	const long count = oracle_count();
	uint64_t seed = 0x5eed0f10a7ull;
	for (const Case &c : cases)
		for (int mode = 0; mode < 4; mode++) {
			SCOPED_TRACE(std::string(name_of[c.op]) + " mode " + std::to_string(mode));
			run_oracle(c, mode, count, seed++);
		}
	_mm_setcsr(0x1f80);
}

} // namespace
