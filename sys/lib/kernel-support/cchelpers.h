/*
 * The routines the compiler calls for operations the CPU has no instruction for: 64-bit
 * division, remainder, shifts, multiplication and comparison on the 32-bit ABI, and the
 * bit-counting and byte-swap builtins (MIPS III has no clz, ctz, popcount or wsbh). The
 * kernel links no compiler runtime library, so these are the ones the image uses.
 *
 * Division by zero traps as the compiler's own division does (break 7 on the board).
 * INT64_MIN / -1 wraps to INT64_MIN with remainder 0, as the CPU's 32-bit divide does.
 * Shift counts are taken modulo 64; clz and ctz of 0 are the operand's width.
 *
 * On the host they are ordinary functions in namespace vx, tested under those names.
 */
#ifndef _LIB_KERNEL_SUPPORT_CCHELPERS_H_
#define _LIB_KERNEL_SUPPORT_CCHELPERS_H_

#include <cstdint>

#include "kern/cdefs.h"

KERNEL_BEGIN

KERNEL_ASMLINKAGE uint64_t __udivmoddi4(uint64_t a, uint64_t b, uint64_t *rem);
KERNEL_ASMLINKAGE int64_t __divmoddi4(int64_t a, int64_t b, int64_t *rem);
KERNEL_ASMLINKAGE uint64_t __udivdi3(uint64_t a, uint64_t b);
KERNEL_ASMLINKAGE uint64_t __umoddi3(uint64_t a, uint64_t b);
KERNEL_ASMLINKAGE int64_t __divdi3(int64_t a, int64_t b);
KERNEL_ASMLINKAGE int64_t __moddi3(int64_t a, int64_t b);

KERNEL_ASMLINKAGE int64_t __ashldi3(int64_t a, int n);
KERNEL_ASMLINKAGE int64_t __ashrdi3(int64_t a, int n);
KERNEL_ASMLINKAGE int64_t __lshrdi3(int64_t a, int n);

KERNEL_ASMLINKAGE int64_t __muldi3(int64_t a, int64_t b);
KERNEL_ASMLINKAGE int64_t __negdi2(int64_t a);
/* 0 when a < b, 1 when equal, 2 when a > b. */
KERNEL_ASMLINKAGE int __cmpdi2(int64_t a, int64_t b);
KERNEL_ASMLINKAGE int __ucmpdi2(uint64_t a, uint64_t b);

KERNEL_ASMLINKAGE int __clzsi2(uint32_t x);
KERNEL_ASMLINKAGE int __clzdi2(uint64_t x);
KERNEL_ASMLINKAGE int __ctzsi2(uint32_t x);
KERNEL_ASMLINKAGE int __ctzdi2(uint64_t x);
KERNEL_ASMLINKAGE int __ffssi2(int32_t x);
KERNEL_ASMLINKAGE int __ffsdi2(int64_t x);
KERNEL_ASMLINKAGE int __clrsbsi2(int32_t x);
KERNEL_ASMLINKAGE int __clrsbdi2(int64_t x);
KERNEL_ASMLINKAGE int __popcountsi2(uint32_t x);
KERNEL_ASMLINKAGE int __popcountdi2(uint64_t x);
KERNEL_ASMLINKAGE int __paritysi2(uint32_t x);
KERNEL_ASMLINKAGE int __paritydi2(uint64_t x);
KERNEL_ASMLINKAGE int32_t __bswapsi2(int32_t x);
KERNEL_ASMLINKAGE int64_t __bswapdi2(int64_t x);

KERNEL_END

#endif
