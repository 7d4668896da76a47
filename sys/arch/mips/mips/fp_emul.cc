// The IEEE 754 single and double arithmetic the R5000 leaves to software: denormal
// operands and results, signalling NaNs and the conversions it refuses. Only 64-bit
// integer arithmetic is used, so the same code runs in the kernel and on the host.
#include "machine/fpemu.h"
#include "kern/signal.h"

KERNEL_BEGIN

namespace {

constexpr uint32_t FMT_S = 16, FMT_D = 17, FMT_W = 20;
constexpr int RN = 0, RZ = 1, RP = 2, RM = 3;

struct Format {
	int prec;	// significand bits with the hidden one
	int emin, emax, bias;
	int adjust;	// exponent bias adjustment of a trapped overflow or underflow
	uint64_t qnan;	// the invalid operation's default
};
constexpr Format SGL = { 24, -126, 127, 127, 192, 0x7fbfffffu };
constexpr Format DBL = { 53, -1022, 1023, 1023, 1536, 0x7ff7ffffffffffffull };

enum Class { ZERO, FIN, INF, QNAN, SNAN };

// A finite non-zero value is m * 2^(exp - 62) with bit 62 of m set; bits below the
// format's precision carry the rest of the exact value, bit 0 sticky.
struct Num {
	Class cls;
	bool sign;
	int exp;
	uint64_t m;
	uint64_t raw;	// the operand's encoding, for a NaN passed through
};

int
clz64(uint64_t v)
{
	return v == 0 ? 64 : __builtin_clzll(v);
}

uint64_t
shift_right_jam(uint64_t v, int n)
{
	if (n <= 0)
		return v;
	if (n >= 64)
		return v != 0;
	return (v >> n) | ((v & ((1ull << n) - 1)) != 0);
}

Num
unpack(uint64_t bits, const Format &F)
{
	const int fbits = F.prec - 1;
	const int ebits = F.prec == 24 ? 8 : 11;
	const uint64_t fmask = (1ull << fbits) - 1;
	Num n{};
	n.raw = bits;
	n.sign = (bits >> (fbits + ebits)) & 1;
	const int e = (int)((bits >> fbits) & ((1u << ebits) - 1));
	const uint64_t frac = bits & fmask;
	if (e == (1 << ebits) - 1) {
		if (frac == 0)
			n.cls = INF;
		else
			n.cls = (frac >> (fbits - 1)) & 1 ? SNAN : QNAN;
		return n;
	}
	if (e == 0) {
		if (frac == 0) {
			n.cls = ZERO;
			return n;
		}
		// A denormal: normalised, its exponent below emin.
		const int lz = clz64(frac) - 1;
		n.cls = FIN;
		n.m = frac << lz;
		n.exp = F.emin - (lz - (62 - fbits));
		return n;
	}
	n.cls = FIN;
	n.m = (frac | (1ull << fbits)) << (62 - fbits);
	n.exp = e - F.bias;
	return n;
}

uint64_t
sign_bit(const Format &F)
{
	return 1ull << (F.prec == 24 ? 31 : 63);
}

uint64_t
inf_bits(const Format &F, bool sign)
{
	const uint64_t inf = F.prec == 24 ? 0x7f800000ull : 0x7ff0000000000000ull;
	return inf | (sign ? sign_bit(F) : 0);
}

uint64_t
max_bits(const Format &F, bool sign)
{
	return (inf_bits(F, sign) - 1) | (sign ? sign_bit(F) : 0);
}

// m >> shift rounded by mode; *inexact when bits went.
uint64_t
round_shift(uint64_t m, int shift, bool sign, int mode, bool *inexact)
{
	uint64_t kept, rem, half;
	if (shift >= 64) {
		kept = 0;
		rem = m;
		half = ~0ull;	// below half: m < 2^63
	} else if (shift <= 0) {
		*inexact = false;
		return m << -shift;
	} else {
		kept = m >> shift;
		rem = m & ((1ull << shift) - 1);
		half = 1ull << (shift - 1);
	}
	*inexact = rem != 0;
	if (rem == 0)
		return kept;
	bool up = false;
	switch (mode) {
	case RN: up = rem > half || (rem == half && (kept & 1)); break;
	case RZ: up = false; break;
	case RP: up = !sign; break;
	case RM: up = sign; break;
	}
	return kept + up;
}

struct Packed {
	uint64_t bits;		// the result to write without a trap
	uint64_t trapped;	// what a trapped overflow or underflow writes
	uint32_t exc;
};

uint64_t
assemble(const Format &F, bool sign, int biased, uint64_t sig)
{
	const int fbits = F.prec - 1;
	const int ebits = F.prec == 24 ? 8 : 11;
	const uint64_t e = (uint64_t)biased & ((1u << ebits) - 1);
	return (sign ? sign_bit(F) : 0) | (e << fbits) | (sig & ((1ull << fbits) - 1));
}

// Rounds sign * m * 2^(exp - 62) to F by mode with the overflow and underflow rules.
Packed
pack(const Format &F, bool sign, int exp, uint64_t m, int mode)
{
	Packed p{};
	const int extra = 63 - F.prec;
	bool inexact;
	int e = exp;
	uint64_t sig = round_shift(m, extra, sign, mode, &inexact);
	if (sig >> F.prec) {
		sig >>= 1;
		e++;
	}
	if (e > F.emax) {
		p.exc = FPX_O | FPX_I;
		const bool to_inf = mode == RN || (mode == RP && !sign) || (mode == RM && sign);
		p.bits = to_inf ? inf_bits(F, sign) : max_bits(F, sign);
		p.trapped = assemble(F, sign, e + F.bias - F.adjust, sig);
		return p;
	}
	if (exp >= F.emin) {
		p.bits = assemble(F, sign, e + F.bias, sig);
		p.exc = inexact ? FPX_I : 0;
		return p;
	}
	// Tiny before rounding: denormalise with the lost bits sticky, then round.
	p.trapped = assemble(F, sign, e + F.bias + F.adjust, sig);
	bool lost;
	const int shift = extra + (F.emin - exp);
	const uint64_t den = round_shift(m, shift > 64 ? 64 : shift, sign, mode, &lost);
	// A carry into bit prec-1 is the smallest normal: the exponent field becomes 1.
	p.bits = (sign ? sign_bit(F) : 0) | den;
	p.exc = lost ? (FPX_U | FPX_I) : 0;
	return p;
}

// Normalises a non-zero magnitude to bit 62 and packs it.
Packed
pack_norm(const Format &F, bool sign, int exp, uint64_t m, int mode)
{
	const int lz = clz64(m);
	if (lz == 0)
		return pack(F, sign, exp + 1, shift_right_jam(m, 1), mode);
	return pack(F, sign, exp - (lz - 1), m << (lz - 1), mode);
}

struct U128 {
	uint64_t hi, lo;
};

U128
mul64(uint64_t a, uint64_t b)
{
	const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
	const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
	const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
	U128 r;
	r.lo = (mid << 32) | (p00 & 0xffffffffu);
	r.hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
	return r;
}

// The result of an operation before the write: a value to round, or an encoding.
struct Result {
	bool is_bits;
	uint64_t bits;
	uint32_t exc;
	bool sign;
	int exp;
	uint64_t m;
};

Result
bits_result(uint64_t bits, uint32_t exc = 0)
{
	Result r{};
	r.is_bits = true;
	r.bits = bits;
	r.exc = exc;
	return r;
}

Result
value_result(bool sign, int exp, uint64_t m)
{
	Result r{};
	r.sign = sign;
	r.exp = exp;
	r.m = m;
	return r;
}

bool
is_nan(const Num &n)
{
	return n.cls == QNAN || n.cls == SNAN;
}

Result
zero_result(const Format &F, bool sign)
{
	return bits_result(sign ? sign_bit(F) : 0);
}

// NaN operands of a two-operand operation; true when they decided the result.
bool
nan_operands(const Format &F, const Num &a, const Num &b, Result *r)
{
	if (a.cls == SNAN || b.cls == SNAN) {
		*r = bits_result(F.qnan, FPX_V);
		return true;
	}
	if (a.cls == QNAN) {
		*r = bits_result(a.raw);
		return true;
	}
	if (b.cls == QNAN) {
		*r = bits_result(b.raw);
		return true;
	}
	return false;
}

Result
add(const Format &F, Num a, Num b, bool subtract, int mode)
{
	Result r;
	if (nan_operands(F, a, b, &r))
		return r;
	if (subtract)
		b.sign = !b.sign;
	if (a.cls == INF || b.cls == INF) {
		if (a.cls == INF && b.cls == INF && a.sign != b.sign)
			return bits_result(F.qnan, FPX_V);
		return bits_result(inf_bits(F, a.cls == INF ? a.sign : b.sign));
	}
	if (a.cls == ZERO && b.cls == ZERO)
		return zero_result(F, a.sign == b.sign ? a.sign : mode == RM);
	if (a.cls == ZERO)
		return value_result(b.sign, b.exp, b.m);
	if (b.cls == ZERO)
		return value_result(a.sign, a.exp, a.m);
	if (a.exp < b.exp || (a.exp == b.exp && a.m < b.m)) {
		const Num t = a;
		a = b;
		b = t;
	}
	const uint64_t bm = shift_right_jam(b.m, a.exp - b.exp);
	if (a.sign == b.sign) {
		const uint64_t s = a.m + bm;	// below 2^64: both below 2^63
		return value_result(a.sign, a.exp, s);
	}
	const uint64_t d = a.m - bm;
	if (d == 0)
		return zero_result(F, mode == RM);
	return value_result(a.sign, a.exp, d);
}

Result
mul(const Format &F, const Num &a, const Num &b)
{
	Result r;
	if (nan_operands(F, a, b, &r))
		return r;
	const bool sign = a.sign != b.sign;
	if (a.cls == INF || b.cls == INF) {
		if (a.cls == ZERO || b.cls == ZERO)
			return bits_result(F.qnan, FPX_V);
		return bits_result(inf_bits(F, sign));
	}
	if (a.cls == ZERO || b.cls == ZERO)
		return zero_result(F, sign);
	// The product of two [2^62, 2^63) values lies in [2^124, 2^126).
	const U128 p = mul64(a.m, b.m);
	const uint64_t m = (p.hi << 2) | (p.lo >> 62) | ((p.lo & ((1ull << 62) - 1)) != 0);
	return value_result(sign, a.exp + b.exp, m);
}

Result
div(const Format &F, const Num &a, const Num &b)
{
	Result r;
	if (nan_operands(F, a, b, &r))
		return r;
	const bool sign = a.sign != b.sign;
	if (a.cls == INF)
		return b.cls == INF ? bits_result(F.qnan, FPX_V) : bits_result(inf_bits(F, sign));
	if (b.cls == INF)
		return zero_result(F, sign);
	if (b.cls == ZERO)
		return a.cls == ZERO ? bits_result(F.qnan, FPX_V) : bits_result(inf_bits(F, sign), FPX_Z);
	if (a.cls == ZERO)
		return zero_result(F, sign);
	int exp = a.exp - b.exp;
	uint64_t rem = a.m;
	if (rem < b.m) {
		rem <<= 1;
		exp--;
	}
	uint64_t q = 0;
	for (int i = 0; i < 63; i++) {
		q <<= 1;
		if (rem >= b.m) {
			rem -= b.m;
			q |= 1;
		}
		rem <<= 1;
	}
	return value_result(sign, exp, q | (rem != 0));
}

Result
sqrt(const Format &F, const Num &a)
{
	if (a.cls == SNAN)
		return bits_result(F.qnan, FPX_V);
	if (a.cls == QNAN || a.cls == ZERO)
		return bits_result(a.raw);
	if (a.sign)
		return bits_result(F.qnan, FPX_V);
	if (a.cls == INF)
		return bits_result(a.raw);
	// The root of M = m * 2^62 or m * 2^63 (an even exponent), bit by bit: 63 result bits.
	const bool odd = a.exp & 1;
	const int exp = a.exp >> 1;	// floor, also below zero
	U128 M;
	if (odd) {
		M.hi = a.m >> 1;
		M.lo = a.m << 63;
	} else {
		M.hi = a.m >> 2;
		M.lo = a.m << 62;
	}
	// rem stays below 2^65: kept as a 128-bit pair.
	U128 rem = { 0, 0 };
	uint64_t root = 0;
	for (int i = 63; i >= 0; i--) {
		const uint64_t two = i >= 32 ? (M.hi >> (2 * (i - 32))) & 3 : (M.lo >> (2 * i)) & 3;
		rem.hi = (rem.hi << 2) | (rem.lo >> 62);
		rem.lo = (rem.lo << 2) | two;
		// trial = 4 * root + 1, below 2^65
		U128 trial = { root >> 62, (root << 2) | 1 };
		const bool ge = rem.hi > trial.hi || (rem.hi == trial.hi && rem.lo >= trial.lo);
		if (ge) {
			const uint64_t lo = rem.lo - trial.lo;
			rem.hi = rem.hi - trial.hi - (rem.lo < trial.lo);
			rem.lo = lo;
			root = (root << 1) | 1;
		} else
			root <<= 1;
	}
	return value_result(false, exp, root | (rem.hi != 0 || rem.lo != 0));
}

uint64_t
read_op(const fpemu_state *st, uint32_t r, uint32_t fmt)
{
	if (fmt == FMT_D)
		return ((uint64_t)st->regs[r + 1] << 32) | st->regs[r];
	return st->regs[r];
}

void
write_op(fpemu_state *st, uint32_t r, uint32_t fmt, uint64_t v)
{
	st->regs[r] = (uint32_t)v;
	if (fmt == FMT_D)
		st->regs[r + 1] = (uint32_t)(v >> 32);
}

// The integer conversions' exceptions and result: exc raised, *trap when it traps.
struct WordResult {
	uint32_t bits;
	uint32_t exc;
};

WordResult
to_word(const Num &a, int mode, uint32_t enables)
{
	const uint32_t def = a.sign ? 0x80000000u : 0x7fffffffu;
	if (is_nan(a))
		return { def, FPX_V };
	if (a.cls == ZERO)
		return { 0, 0 };
	bool range = a.cls == INF || a.exp > 31;
	uint64_t mag = 0;
	bool inexact = false;
	if (!range) {
		mag = round_shift(a.m, 62 - a.exp, a.sign, mode, &inexact);
		range = mag > (a.sign ? 0x80000000ull : 0x7fffffffull);
	}
	if (range) {
		// Overflow first; inexact only when it traps; then invalid with its default.
		if (enables & FPX_O)
			return { def, FPX_O };
		if (enables & FPX_I)
			return { def, FPX_O | FPX_I };
		return { def, FPX_O | FPX_V };
	}
	const uint32_t v = a.sign ? (uint32_t)(0 - (uint32_t)mag) : (uint32_t)mag;
	return { v, inexact ? FPX_I : 0u };
}

Result
from_word(int32_t w)
{
	if (w == 0)
		return bits_result(0);
	const bool sign = w < 0;
	const uint64_t mag = sign ? (uint64_t)(-(int64_t)w) : (uint64_t)w;
	const int msb = 63 - clz64(mag);
	return value_result(sign, msb, mag << (62 - msb));
}

// An unpacked value of another format as a value of F (exact, before rounding).
Result
convert(const Format &F, const Num &a)
{
	switch (a.cls) {
	case SNAN: return bits_result(F.qnan, FPX_V);
	case QNAN: return bits_result(F.qnan);
	case INF: return bits_result(inf_bits(F, a.sign));
	case ZERO: return zero_result(F, a.sign);
	default: return value_result(a.sign, a.exp, a.m);
	}
}

Result
sign_op(const Format &F, const Num &a, uint32_t func)
{
	if (a.cls == SNAN)
		return bits_result(F.qnan, FPX_V);
	switch (func) {
	case 5: return bits_result(a.raw & ~sign_bit(F));
	case 7: return bits_result(a.raw ^ sign_bit(F));
	default: return bits_result(a.raw);
	}
}

// c.cond: the new condition bit, or the exceptions.
uint32_t
compare(const Num &a, const Num &b, uint32_t cond, bool *result)
{
	if (is_nan(a) || is_nan(b)) {
		*result = cond & 1;
		return (cond & 8) || a.cls == SNAN || b.cls == SNAN ? FPX_V : 0;
	}
	// Zeros equal whatever their signs; otherwise by sign, then magnitude.
	auto less = [](const Num &x, const Num &y) -> bool {
		if (x.cls == ZERO && y.cls == ZERO)
			return false;
		const bool xn = x.cls != ZERO && x.sign, yn = y.cls != ZERO && y.sign;
		if (xn != yn)
			return xn;
		// Same sign: the larger magnitude is less when negative.
		auto mag_less = [](const Num &p, const Num &q) -> bool {
			if (p.cls == ZERO)
				return q.cls != ZERO;
			if (q.cls == ZERO || p.cls == INF)
				return false;
			if (q.cls == INF)
				return true;
			return p.exp < q.exp || (p.exp == q.exp && p.m < q.m);
		};
		return xn ? mag_less(y, x) : mag_less(x, y);
	};
	const bool lt = less(a, b), gt = less(b, a);
	const bool eq = !lt && !gt;
	*result = ((cond & 4) && lt) || ((cond & 2) && eq);
	return 0;
}

} // namespace

int
fpemu_sigfpe_code(uint32_t fcsr)
{
	const uint32_t causes = (fcsr >> 12) & 0x3f;
	const uint32_t enabled = causes & (((fcsr >> 7) & 0x1f) | 0x20);
	if (enabled & 0x20)
		return FPE_FLTINV;
	if (enabled & FPX_V)
		return FPE_FLTINV;
	if (enabled & FPX_Z)
		return FPE_FLTDIV;
	if (enabled & FPX_O)
		return FPE_FLTOVF;
	if (enabled & FPX_U)
		return FPE_FLTUND;
	if (enabled & FPX_I)
		return FPE_FLTRES;
	return FPE_FLTINV;
}

enum fpemu_outcome
fpemu_exec(uint32_t insn, struct fpemu_state *st)
{
	st->fcsr &= ~FPCSR_CAUSE_E;
	if ((insn >> 26) != 17 || ((insn >> 25) & 1) == 0)
		return FPEMU_SIGILL;
	const uint32_t fmt = (insn >> 21) & 31;
	const uint32_t func = insn & 63;
	const uint32_t ft = ((insn >> 16) & 31) & ~1u;
	const uint32_t fs = ((insn >> 11) & 31) & ~1u;
	const uint32_t fd = ((insn >> 6) & 31) & ~1u;
	const int mode = (int)(st->fcsr & FPCSR_RM);
	const uint32_t enables = (st->fcsr >> 7) & 0x1f;

	const Format *src = fmt == FMT_S ? &SGL : fmt == FMT_D ? &DBL : nullptr;
	const Format *dst = src;
	uint32_t dfmt = fmt;
	Result r{};
	bool word_dest = false;
	WordResult wr{};

	if (fmt == FMT_W) {
		const int32_t w = (int32_t)st->regs[fs];
		if (func == 32) {
			dst = &SGL;
			dfmt = FMT_S;
		} else if (func == 33) {
			dst = &DBL;
			dfmt = FMT_D;
		} else
			return FPEMU_SIGILL;
		r = from_word(w);
	} else if (src != nullptr) {
		const Num a = unpack(read_op(st, fs, fmt), *src);
		const Num b = unpack(read_op(st, ft, fmt), *src);
		switch (func) {
		case 0: r = add(*src, a, b, false, mode); break;
		case 1: r = add(*src, a, b, true, mode); break;
		case 2: r = mul(*src, a, b); break;
		case 3: r = div(*src, a, b); break;
		case 4: r = sqrt(*src, a); break;
		case 5: case 6: case 7: r = sign_op(*src, a, func); break;
		case 12: case 13: case 14: case 15: case 36: {
			static const int fixed[4] = { RN, RZ, RP, RM };
			word_dest = true;
			wr = to_word(a, func == 36 ? mode : fixed[func - 12], enables);
			break;
		}
		case 32:
			if (fmt != FMT_D)
				return FPEMU_SIGILL;
			dst = &SGL;
			dfmt = FMT_S;
			r = convert(SGL, a);
			break;
		case 33:
			if (fmt != FMT_S)
				return FPEMU_SIGILL;
			dst = &DBL;
			dfmt = FMT_D;
			r = convert(DBL, a);
			break;
		default:
			if (func < 48)
				return FPEMU_SIGILL;
			bool cond;
			const uint32_t exc = compare(a, b, func & 15, &cond);
			st->fcsr = (st->fcsr & ~FPCSR_CAUSES) | (exc << 12) | (exc << 2);
			if (exc & enables)
				return FPEMU_SIGFPE;
			st->fcsr = cond ? st->fcsr | FPCSR_COND : st->fcsr & ~FPCSR_COND;
			return FPEMU_DONE;
		}
	} else
		return FPEMU_SIGILL;

	uint64_t value, trapped = 0;
	uint32_t exc;
	bool trapped_valid = false;
	if (word_dest) {
		value = wr.bits;
		exc = wr.exc;
		dfmt = FMT_W;
	} else if (r.is_bits) {
		value = r.bits;
		exc = r.exc;
	} else {
		const Packed p = pack_norm(*dst, r.sign, r.exp, r.m, mode);
		value = p.bits;
		trapped = p.trapped;
		exc = p.exc;
		trapped_valid = (exc & FPX_O & enables) || (exc & FPX_U & enables);
	}
	st->fcsr = (st->fcsr & ~FPCSR_CAUSES) | (exc << 12) | (exc << 2);
	if (exc & enables) {
		if (trapped_valid)
			write_op(st, fd, dfmt, trapped);
		return FPEMU_SIGFPE;
	}
	write_op(st, fd, dfmt, value);
	return FPEMU_DONE;
}

KERNEL_END
