/*
 * frexp for IEEE 754 double precision, on the bit fields alone: no floating-point
 * arithmetic beyond the comparison with zero, so it gives the same answers with the FPU
 * or with its emulation.
 */
#include <bit>
#include <cstdint>

#include "c-compat/compat.h"

LIBC_BEGIN

static constexpr uint64_t dbl_sign = 1ull << 63;
static constexpr int dbl_frac_bits = 52;
static constexpr uint64_t dbl_frac_mask = (1ull << dbl_frac_bits) - 1;
static constexpr uint64_t dbl_implicit_bit = 1ull << dbl_frac_bits;
static constexpr uint32_t dbl_exp_max = 0x7ff;		/* infinity and NaN */
static constexpr uint32_t dbl_exp_half = 0x3fe;		/* biased exponent of [0.5, 1) */

double frexp(double value, int *exponent)
{
	/*
	 * A zero keeps its sign, as for every other value: frexp(-0.0) is -0.0.
	 */
	if (value == 0.0) {
		*exponent = 0;
		return value;
	}

	uint64_t bits = std::bit_cast<uint64_t>(value);
	uint32_t biased = (uint32_t)(bits >> dbl_frac_bits) & dbl_exp_max;
	uint64_t frac = bits & dbl_frac_mask;

	if (biased == dbl_exp_max)
		return value;		/* infinity or NaN: the exponent is left alone */

	int e;
	if (biased != 0) {
		e = (int)biased - 1022;
	} else {
		/* Subnormal: bring the leading one up to the implicit-bit position. */
		e = -1021;
		while ((frac & dbl_implicit_bit) == 0) {
			frac <<= 1;
			e--;
		}
		frac &= dbl_frac_mask;
	}
	*exponent = e;
	return std::bit_cast<double>((bits & dbl_sign) | ((uint64_t)dbl_exp_half << dbl_frac_bits) |
	    frac);
}

LIBC_END
