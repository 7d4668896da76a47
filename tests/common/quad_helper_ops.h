/*
 * The operations of the quad tables, each a call of its compiler helper by name, for the
 * host test and the board's test image alike.
 */
#ifndef _TESTS_COMMON_QUAD_HELPER_OPS_H_
#define _TESTS_COMMON_QUAD_HELPER_OPS_H_

#include <cstdint>

#include "lib/kernel-support/cchelpers.h"

namespace vxcases {

#ifdef VORLIX_HOST
using namespace vx;
#endif

struct HelperOps {
	uint64_t udiv(uint64_t a, uint64_t b) const { return __udivdi3(a, b); }
	uint64_t umod(uint64_t a, uint64_t b) const { return __umoddi3(a, b); }
	int64_t sdiv(int64_t a, int64_t b) const { return __divdi3(a, b); }
	int64_t smod(int64_t a, int64_t b) const { return __moddi3(a, b); }
	uint64_t mul(uint64_t a, uint64_t b) const { return (uint64_t)__muldi3((int64_t)a, (int64_t)b); }
	uint64_t shl(uint64_t a, int n) const { return (uint64_t)__ashldi3((int64_t)a, n); }
	uint64_t lshr(uint64_t a, int n) const { return (uint64_t)__lshrdi3((int64_t)a, n); }
	uint64_t ashr(uint64_t a, int n) const { return (uint64_t)__ashrdi3((int64_t)a, n); }
	int scmp(int64_t a, int64_t b) const { return __cmpdi2(a, b); }
	int ucmp(uint64_t a, uint64_t b) const { return __ucmpdi2(a, b); }
};

} // namespace vxcases

#endif
