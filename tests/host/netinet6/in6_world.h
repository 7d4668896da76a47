/*
 * The IPv6 address layer's world: the real interface layer, routing table (family 24),
 * loopback interface and Ethernet framing; a family-24 domain whose interface hooks are
 * the address layer's; lo0, a test Ethernet te0 (00:50:64:00:00:01) and a point-to-point
 * test interface pp0; the neighbour-discovery, listener and router stand-ins of the
 * kernel. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_NETINET6_IN6_WORLD_H_
#define _TESTS_HOST_NETINET6_IN6_WORLD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "net/if.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"

namespace vx { struct test_ether; }

namespace in6w {

/* Allocators once; then interfaces attached (down), a fresh table, nd6_debug 0, root. */
void start();
/* Purges every interface's IPv6 state, then checks that no record, group or route is left. */
void finish();

struct vx::ifnet *lo0();
struct vx::ifnet *te0();
struct vx::ifnet *pp0();
struct vx::test_ether *ether();

/* Brings the interface up (the test Ethernet initialised first). */
void up(struct vx::ifnet *ifp);

/* Text -> address (inet_pton), and the address with ifp's index in its second word. */
vx::in6_addr addr(const char *text);
vx::in6_addr scoped(const char *text, struct vx::ifnet *ifp);
std::string text(const vx::in6_addr &a);

/* The records of ifp in list order, and the global list's. */
std::vector<struct vx::in6_ifaddr *> addrs(struct vx::ifnet *ifp);
std::vector<struct vx::in6_ifaddr *> global();
/* Groups owned by ifp's addresses: text with embedded index cleared, and the count. */
struct Group { std::string group; uint32_t refs; struct vx::in6_ifaddr *owner; };
std::vector<Group> groups(struct vx::ifnet *ifp);
/* The route to exactly a (prefix plen); null when there is none. No reference is kept. */
struct vx::rtentry *route(const vx::in6_addr &a, int plen);
/* The routes of family 24 in the table. */
int route_count();

/* An alias request: address/plen, destination, flags, lifetimes. */
vx::in6_aliasreq aliasreq(struct vx::ifnet *ifp, const char *a, int plen, const char *dst = nullptr,
    int flags = 0, uint32_t vltime = 0xffffffffu, uint32_t pltime = 0xffffffffu);
vx::in6_ifreq ifreq(struct vx::ifnet *ifp, const char *a);
/* in6_control as the super-user (root) or as uid 1000. */
int control(u_long cmd, void *data, struct vx::ifnet *ifp, bool root = true);

/* The Ethernet filter entries (lo..hi) of te0, in list order, as "33:33:ff:00:00:01". */
std::vector<std::string> ether_filter();

} // namespace in6w

#endif
