/*
 * 64-bit division and remainder for the 32-bit ABI, from the CPU's 32-bit divide and a
 * restoring shift-and-subtract loop over the quotient bits that can be non-zero.
 */
#include "lib/kernel-support/cchelpers.h"
#include "lib/kernel-support/quad.h"

KERNEL_BEGIN

namespace {

/* The trap the compiler itself plants after a 32-bit divide by zero. */
void
divide_by_zero(void)
{
#ifdef VORLIX_HOST
	__builtin_trap();
#else
	__asm__ volatile("break 7");
#endif
}

} // namespace

uint64_t
__udivmoddi4(uint64_t a, uint64_t b, uint64_t *rem)
{
	uint64_t q, r;

	if (b == 0) {
		divide_by_zero();
		q = 0;
		r = a;
	} else if (quad::hi(a) == 0 && quad::hi(b) == 0) {
		q = quad::lo(a) / quad::lo(b);
		r = quad::lo(a) % quad::lo(b);
	} else if (a < b) {
		q = 0;
		r = a;
	} else {
		/* Align b's top bit with a's; each step yields one quotient bit. */
		int steps = quad::clz64(b) - quad::clz64(a);
		uint64_t d = quad::shl(b, (unsigned)steps);
		q = 0;
		r = a;
		for (int i = 0; i <= steps; i++) {
			q = quad::shl(q, 1);
			if (r >= d) {
				r -= d;
				q |= 1;
			}
			d = quad::lshr(d, 1);
		}
	}
	if (rem)
		*rem = r;
	return q;
}

uint64_t
__udivdi3(uint64_t a, uint64_t b)
{
	return __udivmoddi4(a, b, nullptr);
}

uint64_t
__umoddi3(uint64_t a, uint64_t b)
{
	uint64_t r;

	__udivmoddi4(a, b, &r);
	return r;
}

/*
 * The quotient truncates toward zero and the remainder takes the dividend's sign;
 * INT64_MIN / -1 wraps to INT64_MIN, remainder 0.
 */
int64_t
__divmoddi4(int64_t a, int64_t b, int64_t *rem)
{
	uint64_t ua = a < 0 ? 0 - (uint64_t)a : (uint64_t)a;
	uint64_t ub = b < 0 ? 0 - (uint64_t)b : (uint64_t)b;
	uint64_t ur;
	uint64_t uq = __udivmoddi4(ua, ub, &ur);

	if (rem)
		*rem = (int64_t)(a < 0 ? 0 - ur : ur);
	return (int64_t)((a < 0) != (b < 0) ? 0 - uq : uq);
}

int64_t
__divdi3(int64_t a, int64_t b)
{
	return __divmoddi4(a, b, nullptr);
}

int64_t
__moddi3(int64_t a, int64_t b)
{
	int64_t r;

	__divmoddi4(a, b, &r);
	return r;
}

KERNEL_END
