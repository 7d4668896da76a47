// The floating-point unit's arithmetic: IEEE 754 results from the host in the FCSR's
// rounding mode, with the R5000's split between what the hardware does and what it
// leaves to software (denormals, signalling NaNs, integer conversions out of range).
// Compiled with -frounding-math so the host honours the dynamic rounding mode.
#include "cpu/cpu.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace sim {

namespace {

// Exception bits in the order of the FCSR's flag, enable and cause fields.
constexpr uint32_t FX_I = 0x1, FX_U = 0x2, FX_O = 0x4, FX_Z = 0x8, FX_V = 0x10, FX_E = 0x20;

constexpr uint32_t FCSR_FS = 1u << 24;

constexpr unsigned FMT_S = 16, FMT_D = 17, FMT_W = 20, FMT_L = 21;

const int kHostRound[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};

// Bit-level facts of the two formats. This FPU's NaNs follow the original MIPS
// convention: a set top fraction bit means signalling, and the default quiet NaN has
// every fraction bit but the top one set.
template <typename F> struct Bits;
template <> struct Bits<float> {
	using U = uint32_t;
	static constexpr U SIGN = 0x80000000u, EXP = 0x7f800000u, FRAC = 0x007fffffu,
			   QUIET_BIT = 0x00400000u, DEFAULT_NAN = 0x7fbfffffu;
};
template <> struct Bits<double> {
	using U = uint64_t;
	static constexpr U SIGN = 0x8000000000000000ull, EXP = 0x7ff0000000000000ull,
			   FRAC = 0x000fffffffffffffull, QUIET_BIT = 0x0008000000000000ull,
			   DEFAULT_NAN = 0x7ff7ffffffffffffull;
};

template <typename F> F from_bits(typename Bits<F>::U u)
{
	F f;
	std::memcpy(&f, &u, sizeof f);
	return f;
}
template <typename F> typename Bits<F>::U to_bits(F f)
{
	typename Bits<F>::U u;
	std::memcpy(&u, &f, sizeof u);
	return u;
}
template <typename F> bool is_nan(typename Bits<F>::U u)
{
	return (u & Bits<F>::EXP) == Bits<F>::EXP && (u & Bits<F>::FRAC);
}
template <typename F> bool is_snan(typename Bits<F>::U u)
{
	return is_nan<F>(u) && (u & Bits<F>::QUIET_BIT);
}
template <typename F> bool is_denormal(typename Bits<F>::U u)
{
	return !(u & Bits<F>::EXP) && (u & Bits<F>::FRAC);
}

// Runs `op` on the host in the guest's rounding mode and returns the host's exception
// flags as FX bits.
template <typename Op> uint32_t host_op(uint32_t rm, Op op)
{
	std::fesetround(kHostRound[rm & 3]);
	std::feclearexcept(FE_ALL_EXCEPT);
	op();
	int e = std::fetestexcept(FE_ALL_EXCEPT);
	std::fesetround(FE_TONEAREST);
	uint32_t x = 0;
	if (e & FE_INEXACT) x |= FX_I;
	if (e & FE_UNDERFLOW) x |= FX_U;
	if (e & FE_OVERFLOW) x |= FX_O;
	if (e & FE_DIVBYZERO) x |= FX_Z;
	if (e & FE_INVALID) x |= FX_V;
	return x;
}

// The outcome of one operation: the result bits and the exceptions it raised.
struct Result {
	uint64_t bits = 0;
	uint32_t exc = 0;
};

} // namespace

// Operand screening shared by the arithmetic: what the hardware refuses (E), the NaN a
// quiet-NaN operand propagates, and denormals flushed when FS is set. Returns false when
// the result is settled (`res` holds it).
template <typename F>
static bool screen(uint32_t fcsr, typename Bits<F>::U *ops, unsigned n, Result &res)
{
	for (unsigned i = 0; i < n; i++) {
		if (is_snan<F>(ops[i])) {
			res.exc = FX_E;
			return false;
		}
		if (is_denormal<F>(ops[i])) {
			if (!(fcsr & FCSR_FS)) {
				res.exc = FX_E;
				return false;
			}
			ops[i] &= Bits<F>::SIGN;
		}
	}
	for (unsigned i = 0; i < n; i++)
		if (is_nan<F>(ops[i])) {
			res.bits = ops[i];
			return false;
		}
	return true;
}

// A host result in the guest's terms: invalid gives the default NaN, a tiny result is
// left to software unless FS is set (then it is flushed to zero) or the underflow or
// inexact trap is enabled (then it traps as such).
template <typename F> static Result settle(uint32_t fcsr, F value, uint32_t exc)
{
	using U = typename Bits<F>::U;
	Result res;
	U u = to_bits(value);
	if (std::isnan(value)) {
		res.bits = Bits<F>::DEFAULT_NAN;
		res.exc = exc & (FX_V | FX_Z);
		return res;
	}
	bool tiny = (exc & FX_U) || is_denormal<F>(u);
	if (tiny) {
		uint32_t enables = (fcsr >> 7) & 0x1f;
		uint32_t e = FX_U | (exc & FX_I);
		if (enables & e) {
			res.exc = e;
			return res;
		}
		if (!(fcsr & FCSR_FS)) {
			res.exc = FX_E;
			return res;
		}
		res.bits = u & Bits<F>::SIGN;
		res.exc = FX_U | FX_I;
		return res;
	}
	res.bits = u;
	res.exc = exc & ~FX_U;
	return res;
}

// Float to integer: NaNs, infinities and values out of range are left to software.
template <typename F, typename I>
static Result to_int(uint32_t fcsr, typename Bits<F>::U u, uint32_t rm)
{
	Result res;
	if (is_nan<F>(u) || (u & ~Bits<F>::SIGN) == Bits<F>::EXP) {
		res.exc = FX_E;
		return res;
	}
	if (is_denormal<F>(u)) {
		if (!(fcsr & FCSR_FS)) {
			res.exc = FX_E;
			return res;
		}
		u &= Bits<F>::SIGN;
	}
	F x = from_bits<F>(u);
	volatile F in = x;
	F r = 0;
	res.exc = host_op(rm, [&] { r = std::nearbyint(in); });
	// 2^(bits-1) is exact in both formats: the range check needs no rounding.
	const F lim = (F)std::ldexp((F)1, std::numeric_limits<I>::digits);
	if (!(r >= -lim && r < lim)) {
		res.exc = FX_E;
		return res;
	}
	res.bits = (uint64_t)(int64_t)(I)r;
	if (std::is_same_v<I, int32_t>)
		res.bits &= 0xffffffffull;
	res.exc = r != x ? FX_I : 0;
	return res;
}

uint64_t Cpu::fp_read(unsigned fmt, unsigned n)
{
	if (fmt == FMT_S || fmt == FMT_W)
		return fpr_word(n);
	return fpr_double(n);
}

void Cpu::fp_write(unsigned fmt, unsigned n, uint64_t v)
{
	if (fmt == FMT_S || fmt == FMT_W)
		set_fpr_word(n, (uint32_t)v);
	else
		fpr_double(n) = v;
}

// Ends an arithmetic operation: the cause field takes `exc`; an enabled exception (or
// one left to software) traps (false: nothing is to be written); otherwise the flags
// gather the exceptions. fp_finish() then writes the result.
bool Cpu::fp_raise(uint32_t exc)
{
	uint32_t enables = ((fcr31_ >> 7) & 0x1f) | FX_E;
	if (exc & FX_E)
		exc = FX_E;
	fcr31_ = (fcr31_ & ~0x3f000u) | (exc << 12);
	if (exc & enables) {
		exception(EXC_FPE);
		return false;
	}
	fcr31_ |= (exc & 0x1f) << 2;
	return true;
}

void Cpu::fp_finish(uint32_t exc, unsigned fmt, unsigned fd, uint64_t bits)
{
	if (fp_raise(exc))
		fp_write(fmt, fd, bits);
}

template <typename F> static Result arith(uint32_t fcsr, unsigned fn, typename Bits<F>::U a,
					  typename Bits<F>::U b)
{
	using U = typename Bits<F>::U;
	Result res;
	unsigned n = (fn <= 3) ? 2 : 1;
	U ops[2] = {a, b};
	if (!screen<F>(fcsr, ops, n, res))
		return res;
	volatile F x = from_bits<F>(ops[0]), y = from_bits<F>(ops[1]);
	F r = 0;
	uint32_t e = host_op(fcsr, [&] {
		switch (fn) {
		case 0: r = x + y; break;
		case 1: r = x - y; break;
		case 2: r = x * y; break;
		case 3: r = x / y; break;
		case 4: r = std::sqrt(x); break;
		case 21: r = (F)1 / x; break;
		case 22: { F s = std::sqrt(x); volatile F sv = s; r = (F)1 / sv; break; }
		}
	});
	return settle<F>(fcsr, r, e);
}

// Fused forms of MIPS IV: the product is rounded before the addition, as on the R5000.
template <typename F> static Result multiply_add(uint32_t fcsr, unsigned op,
						 typename Bits<F>::U fr, typename Bits<F>::U fs,
						 typename Bits<F>::U ft)
{
	using U = typename Bits<F>::U;
	Result res;
	U ops[3] = {fs, ft, fr};
	if (!screen<F>(fcsr, ops, 3, res))
		return res;
	volatile F s = from_bits<F>(ops[0]), t = from_bits<F>(ops[1]), a = from_bits<F>(ops[2]);
	F r = 0;
	uint32_t e = host_op(fcsr, [&] {
		volatile F p = s * t;
		r = (op & 1) ? p - a : p + a;
	});
	res = settle<F>(fcsr, r, e);
	if ((op & 2) && !(res.exc & FX_E) && !is_nan<F>((U)res.bits))
		res.bits ^= Bits<F>::SIGN;
	return res;
}

// From float format G to F: a NaN becomes F's default NaN.
template <typename G, typename F> static Result convert_float(uint32_t fcsr, typename Bits<G>::U v)
{
	Result res;
	typename Bits<G>::U ops[1] = {v};
	if (!screen<G>(fcsr, ops, 1, res)) {
		if (!res.exc)
			res.bits = Bits<F>::DEFAULT_NAN;
		return res;
	}
	volatile G x = from_bits<G>(ops[0]);
	F r = 0;
	uint32_t e = host_op(fcsr, [&] { r = (F)x; });
	return settle<F>(fcsr, r, e);
}

template <typename F> static Result convert_from(uint32_t fcsr, unsigned fmt, uint64_t v)
{
	Result res;
	if (fmt == FMT_W || fmt == FMT_L) {
		volatile int64_t i = fmt == FMT_W ? (int64_t)(int32_t)v : (int64_t)v;
		F r = 0;
		uint32_t e = host_op(fcsr, [&] { r = (F)i; });
		res.bits = to_bits(r);
		res.exc = e & FX_I;
		return res;
	}
	return fmt == FMT_S ? convert_float<float, F>(fcsr, (uint32_t)v)
			    : convert_float<double, F>(fcsr, v);
}

template <typename F> static uint32_t compare(uint32_t fcsr, unsigned cond,
					      typename Bits<F>::U a, typename Bits<F>::U b,
					      bool &result)
{
	if (is_snan<F>(a) || is_snan<F>(b))
		return FX_E;
	if (is_nan<F>(a) || is_nan<F>(b)) {
		result = cond & 1;
		return (cond & 8) ? FX_V : 0;
	}
	F x = from_bits<F>(a), y = from_bits<F>(b);
	result = ((cond & 4) && x < y) || ((cond & 2) && x == y);
	return 0;
}

void Cpu::fpu_arith(uint32_t w)
{
	unsigned fmt = (w >> 21) & 31, ft = (w >> 16) & 31, fs = (w >> 11) & 31,
		 fd = (w >> 6) & 31, fn = w & 63;
	bool fp = fmt == FMT_S || fmt == FMT_D;
	if (!fp && fmt != FMT_W && fmt != FMT_L) {
		reserved();
		return;
	}
	bool dbl = fmt == FMT_D;
	uint32_t rm = fcr31_ & 3;
	uint64_t a = fp_read(fmt, fs);
	Result res;

	if (fmt == FMT_W || fmt == FMT_L) {
		// Integer sources convert to either float format; nothing else exists.
		if (fn == 32)
			res = convert_from<float>(fcr31_, fmt, a), fmt = FMT_S;
		else if (fn == 33)
			res = convert_from<double>(fcr31_, fmt, a), fmt = FMT_D;
		else {
			reserved();
			return;
		}
		fp_finish(res.exc, fmt, fd, res.bits);
		return;
	}

	uint64_t sign = dbl ? Bits<double>::SIGN : Bits<float>::SIGN;
	switch (fn) {
	case 0: case 1: case 2: case 3: case 4: case 21: case 22:
		if (fn >= 4 && ft != 0) {
			reserved();
			return;
		}
		res = dbl ? arith<double>(fcr31_, fn, a, fp_read(fmt, ft))
			  : arith<float>(fcr31_, fn, (uint32_t)a, (uint32_t)fp_read(fmt, ft));
		break;
	case 5: case 7: {	// ABS, NEG: sign changes that still refuse what arithmetic refuses
		uint64_t ops[1] = {a};
		uint32_t op32[1] = {(uint32_t)a};
		bool go = dbl ? screen<double>(fcr31_, ops, 1, res)
			      : screen<float>(fcr31_, op32, 1, res);
		if (go || !res.exc) {
			uint64_t v = go ? (dbl ? ops[0] : op32[0]) : res.bits;
			res.bits = fn == 5 ? (v & ~sign) : (v ^ sign);
			res.exc = 0;
		}
		break;
	}
	case 6:		// MOV: a copy, the FCSR untouched
		fp_write(fmt, fd, a);
		return;
	case 17: {	// MOVF, MOVT
		if (w & 0x20000) {
			reserved();
			return;
		}
		if (fcc((ft >> 2) & 7) == (ft & 1))
			fp_write(fmt, fd, a);
		return;
	}
	case 18:	// MOVZ
		if (r[ft] == 0)
			fp_write(fmt, fd, a);
		return;
	case 19:	// MOVN
		if (r[ft] != 0)
			fp_write(fmt, fd, a);
		return;
	case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 36: case 37: {
		// ROUND, TRUNC, CEIL, FLOOR to L (8-11) and W (12-15); CVT.W, CVT.L in the FCSR mode.
		// The low two function bits are the FCSR's encoding of the rounding mode.
		uint32_t mode = fn >= 36 ? rm : (fn & 3);
		bool to_long = fn == 37 || fn < 12;
		if (ft != 0) {
			reserved();
			return;
		}
		if (dbl)
			res = to_long ? to_int<double, int64_t>(fcr31_, a, mode)
				      : to_int<double, int32_t>(fcr31_, a, mode);
		else
			res = to_long ? to_int<float, int64_t>(fcr31_, (uint32_t)a, mode)
				      : to_int<float, int32_t>(fcr31_, (uint32_t)a, mode);
		fp_finish(res.exc, to_long ? FMT_L : FMT_W, fd, res.bits);
		return;
	}
	case 32:	// CVT.S from D
		if (!dbl || ft != 0) {
			reserved();
			return;
		}
		res = convert_from<float>(fcr31_, FMT_D, a);
		fp_finish(res.exc, FMT_S, fd, res.bits);
		return;
	case 33:	// CVT.D from S
		if (dbl || ft != 0) {
			reserved();
			return;
		}
		res = convert_from<double>(fcr31_, FMT_S, a);
		fp_finish(res.exc, FMT_D, fd, res.bits);
		return;
	default:
		if (fn >= 48) {
			if (fd & 3) {
				reserved();
				return;
			}
			bool c = false;
			uint64_t b = fp_read(fmt, ft);
			uint32_t exc = dbl ? compare<double>(fcr31_, fn & 15, a, b, c)
					   : compare<float>(fcr31_, fn & 15, (uint32_t)a, (uint32_t)b, c);
			if (!fp_raise(exc))
				return;
			unsigned cc = fd >> 2;
			uint32_t bit = cc ? 1u << (24 + cc) : 1u << 23;
			fcr31_ = c ? (fcr31_ | bit) : (fcr31_ & ~bit);
			return;
		}
		reserved();
		return;
	}
	fp_finish(res.exc, fmt, fd, res.bits);
}

void Cpu::fpu_arith_x(uint32_t w)
{
	unsigned fr = (w >> 21) & 31, ft = (w >> 16) & 31, fs = (w >> 11) & 31,
		 fd = (w >> 6) & 31, fn = w & 63;
	unsigned op = fn >> 3, f = fn & 7;
	if (op < 4 || f > 1) {
		reserved();
		return;
	}
	Result res;
	unsigned fmt = f ? FMT_D : FMT_S;
	if (f)
		res = multiply_add<double>(fcr31_, op & 3, fp_read(fmt, fr), fp_read(fmt, fs),
					   fp_read(fmt, ft));
	else
		res = multiply_add<float>(fcr31_, op & 3, (uint32_t)fp_read(fmt, fr),
					  (uint32_t)fp_read(fmt, fs), (uint32_t)fp_read(fmt, ft));
	fp_finish(res.exc, fmt, fd, res.bits);
}

} // namespace sim
