/*
 * The bit-counting and byte-swap builtins for a CPU without clz, ctz, popcount or wsbh.
 * Straight-line arithmetic only: a loop here could be recognised as the very builtin
 * being implemented and turned into a call of itself.
 */
#include "lib/kernel-support/cchelpers.h"
#include "lib/kernel-support/quad.h"

KERNEL_BEGIN

int
__clzsi2(uint32_t x)
{
	return quad::clz32(x);
}

int
__clzdi2(uint64_t x)
{
	return quad::clz64(x);
}

int
__ctzsi2(uint32_t x)
{
	return quad::ctz32(x);
}

int
__ctzdi2(uint64_t x)
{
	return quad::lo(x) != 0 ? quad::ctz32(quad::lo(x)) : 32 + quad::ctz32(quad::hi(x));
}

int
__ffssi2(int32_t x)
{
	return x == 0 ? 0 : quad::ctz32((uint32_t)x) + 1;
}

int
__ffsdi2(int64_t x)
{
	return x == 0 ? 0 : __ctzdi2((uint64_t)x) + 1;
}

/* Leading bits equal to the sign bit, not counting the sign bit itself. */
int
__clrsbsi2(int32_t x)
{
	uint32_t u = (uint32_t)x;

	if (x < 0)
		u = ~u;
	return quad::clz32(u) - 1;
}

int
__clrsbdi2(int64_t x)
{
	uint64_t u = (uint64_t)x;

	if (x < 0)
		u = ~u;
	return quad::clz64(u) - 1;
}

int
__popcountsi2(uint32_t x)
{
	x = x - ((x >> 1) & 0x55555555u);
	x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
	x = (x + (x >> 4)) & 0x0f0f0f0fu;
	x = x + (x >> 8);
	x = x + (x >> 16);
	return (int)(x & 0x3f);
}

int
__popcountdi2(uint64_t x)
{
	return __popcountsi2(quad::lo(x)) + __popcountsi2(quad::hi(x));
}

int
__paritysi2(uint32_t x)
{
	x ^= x >> 16;
	x ^= x >> 8;
	x ^= x >> 4;
	/* 0x6996 is the parity of each 4-bit value, as a 16-entry bit table. */
	return (0x6996 >> (x & 0xf)) & 1;
}

int
__paritydi2(uint64_t x)
{
	return __paritysi2(quad::lo(x) ^ quad::hi(x));
}

int32_t
__bswapsi2(int32_t x)
{
	uint32_t u = (uint32_t)x;

	return (int32_t)((u >> 24) | ((u >> 8) & 0xff00u) | ((u & 0xff00u) << 8) | (u << 24));
}

int64_t
__bswapdi2(int64_t x)
{
	uint64_t u = (uint64_t)x;

	return (int64_t)quad::join((uint32_t)__bswapsi2((int32_t)quad::lo(u)),
	    (uint32_t)__bswapsi2((int32_t)quad::hi(u)));
}

KERNEL_END
