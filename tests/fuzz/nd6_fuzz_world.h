/*
 * The world shared by the neighbour-discovery and ICMPv6 fuzz targets: lo0 and a test
 * Ethernet tlp0 (00:50:64:00:00:01) with neighbour discovery attached, fe80::…:1 and
 * 2001:db8:6::1 on tlp0 with their on-link prefixes, the family-24 routing table, and
 * callouts that fire when the target moves its own clock past them; with the few
 * stand-ins (pools, the random source, protocol look-ups, TCP and IPsec) both take alike.
 */
#ifndef _TESTS_FUZZ_ND6_FUZZ_WORLD_H_
#define _TESTS_FUZZ_ND6_FUZZ_WORLD_H_

#include <cstdint>
#include <initializer_list>

#include "netinet6/in6.h"

namespace vx {
struct ifnet;
struct test_ether;
}

namespace nd6fuzz {

/* The target's clock in ticks; the target moves it. */
extern int ticks;
/* Runs every callout whose time has come, including those they set for now. */
void run_due();
/* An address from its eight 16-bit groups (host order). */
vx::in6_addr a6(std::initializer_list<uint16_t> words);

/* The test Ethernet, its link address and its interface. */
extern const uint8_t kTlp0Mac[6];
struct vx::test_ether &te();
struct vx::ifnet *tlp0();
/* An address record on tlp0 (prefix length 64, infinite lifetimes); aborts on failure. */
void add(const vx::in6_addr &a, int aflags);
/* Builds the world once: interfaces, routing table, addresses, prefixes, the ND timer. */
void start_world();

} // namespace nd6fuzz

#endif
