/*
 * The host's IEEE 754 arithmetic as the oracle of the FP emulator (x86-64 SSE in the
 * matching rounding mode, its exception flags read back), with underflow decided by the
 * exact value in quad precision and the results the host cannot give (to-word
 * conversions out of range, invalid operations' NaNs) by this unit's rules. NaN operands
 * are not the oracle's: its NaN convention is the reverse of this unit's.
 */
#ifndef _TESTS_HOST_ARCH_MIPS_FP_ORACLE_H_
#define _TESTS_HOST_ARCH_MIPS_FP_ORACLE_H_

#include <cstdint>
#include <cstring>
#include <xmmintrin.h>

#include "machine/fpemu.h"

namespace fporacle {

enum Op { ADD, SUB, MUL, DIV, SQRT, ABS, MOV, NEG, CVT_S, CVT_D, CVT_W, ROUND_W, TRUNC_W, CEIL_W, FLOOR_W };
inline const uint32_t func_of[] = { 0, 1, 2, 3, 4, 5, 6, 7, 32, 33, 36, 12, 13, 14, 15 };
inline const char *name_of[] = { "add", "sub", "mul", "div", "sqrt", "abs", "mov", "neg", "cvt.s", "cvt.d",
			  "cvt.w", "round.w", "trunc.w", "ceil.w", "floor.w" };
constexpr uint32_t S = 16, D = 17, W = 20;

inline uint32_t
encode(uint32_t fmt, Op op, uint32_t fd, uint32_t fs, uint32_t ft)
{
	return (17u << 26) | (fmt << 21) | (ft << 16) | (fs << 11) | (fd << 6) | func_of[op];
}

// MIPS rounding modes 0-3 as MXCSR rounding control.
inline const uint32_t mxcsr_rc[4] = { 0u << 13, 3u << 13, 2u << 13, 1u << 13 };

struct HostResult {
	uint64_t bits;
	uint32_t exc;	// FPX_* except U
	bool nan;
};

inline uint32_t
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

inline float f_of(uint32_t b) { float f; memcpy(&f, &b, 4); return f; }
inline double d_of(uint64_t b) { double d; memcpy(&d, &b, 8); return d; }
inline uint32_t b_of(float f) { uint32_t b; memcpy(&b, &f, 4); return b; }
inline uint64_t b_of(double d) { uint64_t b; memcpy(&b, &d, 8); return b; }

inline HostResult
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
inline bool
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

// The result and the exceptions (FPX_*) of op on a and b in mode, neither a NaN.
struct Expect {
	uint64_t bits;
	uint32_t exc;
};

inline Expect
expect(Op op, uint32_t fmt, uint64_t a, uint64_t b, int mode)
{
	const uint32_t dest_fmt = op == CVT_S ? S : op == CVT_D ? D : op >= CVT_W ? W : fmt;
	const HostResult h = host(op, fmt, a, b, mode);
	uint64_t want = h.bits;
	uint32_t want_exc = h.exc;
	if (dest_fmt == W && (h.exc & FPX_V)) {
		// Out of range (NaNs excluded): overflow and invalid, the default by sign.
		const bool neg = fmt == S ? (a >> 31) & 1 : (a >> 63) & 1;
		want = neg ? 0x80000000u : 0x7fffffffu;
		want_exc = FPX_O | FPX_V;
	} else if (h.nan)
		want = dest_fmt == S ? 0x7fbfffffu : 0x7ff7ffffffffffffull;
	if ((want_exc & FPX_I) && !(want_exc & FPX_O) && tiny(op, fmt, a, b))
		want_exc |= FPX_U;

	return { want, want_exc };
}

} // namespace fporacle

#endif
