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

#include "machine/fpemu.h"

namespace {

using vx::fpemu_state;

enum Op { ADD, SUB, MUL, DIV, SQRT, ABS, MOV, NEG, CVT_S, CVT_D, CVT_W, ROUND_W, TRUNC_W, CEIL_W, FLOOR_W };
const uint32_t func_of[] = { 0, 1, 2, 3, 4, 5, 6, 7, 32, 33, 36, 12, 13, 14, 15 };
const char *name_of[] = { "add", "sub", "mul", "div", "sqrt", "abs", "mov", "neg", "cvt.s", "cvt.d",
			  "cvt.w", "round.w", "trunc.w", "ceil.w", "floor.w" };
constexpr uint32_t S = 16, D = 17, W = 20;

uint32_t
encode(uint32_t fmt, Op op, uint32_t fd, uint32_t fs, uint32_t ft)
{
	return (17u << 26) | (fmt << 21) | (ft << 16) | (fs << 11) | (fd << 6) | func_of[op];
}

// MIPS rounding modes 0-3 as MXCSR rounding control.
const uint32_t mxcsr_rc[4] = { 0u << 13, 3u << 13, 2u << 13, 1u << 13 };

struct HostResult {
	uint64_t bits;
	uint32_t exc;	// FPX_* except U
	bool nan;
};

uint32_t
host_flags()
{
	const uint32_t m = _mm_getcsr();
	uint32_t e = 0;
	if (m & 0x01) e |= FPX_V;
	if (m & 0x04) e |= FPX_Z;
	if (m & 0x08) e |= FPX_O;
	if (m & 0x20) e |= FPX_I;
	return e;
}

float f_of(uint32_t b) { float f; memcpy(&f, &b, 4); return f; }
double d_of(uint64_t b) { double d; memcpy(&d, &b, 8); return d; }
uint32_t b_of(float f) { uint32_t b; memcpy(&b, &f, 4); return b; }
uint64_t b_of(double d) { uint64_t b; memcpy(&b, &d, 8); return b; }

HostResult
host(Op op, uint32_t fmt, uint64_t a, uint64_t b, int mode)
{
	const int rc = op == ROUND_W ? 0 : op == TRUNC_W ? 1 : op == CEIL_W ? 2 : op == FLOOR_W ? 3 : mode;
	_mm_setcsr(0x1f80 | mxcsr_rc[rc]);
	HostResult r{};
	if (fmt == S || (fmt == W && op == CVT_S)) {
		float x = f_of((uint32_t)a), y = f_of((uint32_t)b);
		int32_t w;
		switch (op) {
		case ADD: asm volatile("addss %1, %0" : "+x"(x) : "x"(y)); break;
		case SUB: asm volatile("subss %1, %0" : "+x"(x) : "x"(y)); break;
		case MUL: asm volatile("mulss %1, %0" : "+x"(x) : "x"(y)); break;
		case DIV: asm volatile("divss %1, %0" : "+x"(x) : "x"(y)); break;
		case SQRT: asm volatile("sqrtss %0, %0" : "+x"(x)); break;
		case ABS: x = f_of((uint32_t)a & 0x7fffffffu); break;
		case NEG: x = f_of((uint32_t)a ^ 0x80000000u); break;
		case MOV: break;
		case CVT_S:
			w = (int32_t)a;
			asm volatile("cvtsi2ss %1, %0" : "=x"(x) : "r"(w));
			break;
		case CVT_D: {
			double d;
			asm volatile("cvtss2sd %1, %0" : "=x"(d) : "x"(x));
			r.exc = host_flags();
			r.bits = b_of(d);
			r.nan = d != d;
			return r;
		}
		default:
			asm volatile("cvtss2si %1, %0" : "=r"(w) : "x"(x));
			r.exc = host_flags();
			r.bits = (uint32_t)w;
			return r;
		}
		r.exc = host_flags();
		r.bits = b_of(x);
		r.nan = x != x;
		return r;
	}
	double x = d_of(a), y = d_of(b);
	int32_t w;
	switch (op) {
	case ADD: asm volatile("addsd %1, %0" : "+x"(x) : "x"(y)); break;
	case SUB: asm volatile("subsd %1, %0" : "+x"(x) : "x"(y)); break;
	case MUL: asm volatile("mulsd %1, %0" : "+x"(x) : "x"(y)); break;
	case DIV: asm volatile("divsd %1, %0" : "+x"(x) : "x"(y)); break;
	case SQRT: asm volatile("sqrtsd %0, %0" : "+x"(x)); break;
	case ABS: x = d_of(a & ~(1ull << 63)); break;
	case NEG: x = d_of(a ^ (1ull << 63)); break;
	case MOV: break;
	case CVT_D:
		w = (int32_t)a;
		asm volatile("cvtsi2sd %1, %0" : "=x"(x) : "r"(w));
		break;
	case CVT_S: {
		float f;
		asm volatile("cvtsd2ss %1, %0" : "=x"(f) : "x"(x));
		r.exc = host_flags();
		r.bits = b_of(f);
		r.nan = f != f;
		return r;
	}
	default:
		asm volatile("cvtsd2si %1, %0" : "=r"(w) : "x"(x));
		r.exc = host_flags();
		r.bits = (uint32_t)w;
		return r;
	}
	r.exc = host_flags();
	r.bits = b_of(x);
	r.nan = x != x;
	return r;
}

// The exact result's magnitude is below the smallest normal of the destination.
bool
tiny(Op op, uint32_t fmt, uint64_t a, uint64_t b)
{
	__float128 x, y, v;
	if (fmt == W)
		return false;	// integers round to normals
	if (fmt == S) {
		x = f_of((uint32_t)a);
		y = f_of((uint32_t)b);
	} else {
		x = d_of(a);
		y = d_of(b);
	}
	switch (op) {
	case ADD: v = x + y; break;
	case SUB: v = x - y; break;
	case MUL: v = x * y; break;
	case DIV: v = x / y; break;
	case CVT_S: v = x; break;	// double to single
	default: return false;	// square roots, moves, widening and integer conversions
	}
	if (v < 0)
		v = -v;
	const bool single_dest = fmt == S || op == CVT_S;
	const __float128 min = single_dest ? (__float128)1.17549435082228750797e-38f
					   : (__float128)2.22507385850720138309e-308;
	return v != 0 && v < min;
}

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

		const HostResult h = host(c.op, c.fmt, a, b, mode);
		uint64_t want = h.bits;
		uint32_t want_exc = h.exc;
		if (dest_fmt == W && (h.exc & FPX_V)) {
			// Out of range (NaNs excluded): overflow and invalid, the default by sign.
			const bool neg = c.fmt == S ? (a >> 31) & 1 : (a >> 63) & 1;
			want = neg ? 0x80000000u : 0x7fffffffu;
			want_exc = FPX_O | FPX_V;
		} else if (h.nan)
			want = dest_fmt == S ? 0x7fbfffffu : 0x7ff7ffffffffffffull;
		if ((want_exc & FPX_I) && !(want_exc & FPX_O) && tiny(c.op, c.fmt, a, b))
			want_exc |= FPX_U;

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
