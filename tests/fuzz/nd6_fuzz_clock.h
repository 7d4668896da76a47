/*
 * The clock and callouts shared by the neighbour-discovery and ICMPv6 fuzz targets:
 * callouts fire when the target moves its own clock past them, with the few stand-ins
 * (pools, the random source, protocol look-ups) both worlds take alike.
 */
#ifndef _TESTS_FUZZ_ND6_FUZZ_CLOCK_H_
#define _TESTS_FUZZ_ND6_FUZZ_CLOCK_H_

#include <cstdint>
#include <initializer_list>

#include "netinet6/in6.h"

namespace nd6fuzz {

/* The target's clock in ticks; the target moves it. */
extern int ticks;
/* Runs every callout whose time has come, including those they set for now. */
void run_due();
/* An address from its eight 16-bit groups (host order). */
vx::in6_addr a6(std::initializer_list<uint16_t> words);

} // namespace nd6fuzz

#endif
