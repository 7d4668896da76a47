/*
 * A small IPv6 address layer for the neighbour-discovery tests and fuzz target, in place
 * of the real one: address records on the interface's and the global list with their
 * loopback routes (flags 0x405, through nd6_rtrequest) and solicited-node groups, the
 * look-ups neighbour discovery calls, in6_update_ifa for autoconfiguration (tentative,
 * detection started on a running interface), in6_purgeaddr, and recorded groups.
 */
#ifndef _TESTS_COMMON_ND6_ADDRS_H_
#define _TESTS_COMMON_ND6_ADDRS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "netinet6/in6.h"

namespace vx {
struct ifnet;
struct in6_ifaddr;
}

namespace nd6a {

/* An address record on ifp; its loopback route's failure is returned in *error. */
struct vx::in6_ifaddr *add(struct vx::ifnet *ifp, const vx::in6_addr &a, int plen, int aflags,
    uint32_t vltime, uint32_t pltime, int *error);
/* "join IF GROUP" and "leave IF GROUP" lines. */
std::vector<std::string> &group_log();
/* Groups joined and not yet left. */
int groups();
/* Drops every group record (for a fresh start). */
void reset();

} // namespace nd6a

#endif
