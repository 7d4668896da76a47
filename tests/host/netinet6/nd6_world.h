/*
 * The neighbour-discovery tests' world: the real routing table with cloning, interface
 * layer, loopback and IPv6 output; two recording test Ethernets (tlp0 00:50:64:00:00:01,
 * tlp1 00:50:64:00:00:02) and lo0; a small address layer of the tests' own (records on
 * the real lists with their loopback routes, groups recorded); a scripted clock and
 * arc4random; the log and the ICMPv6 errors recorded. Include after system and
 * GoogleTest headers.
 */
#ifndef _TESTS_HOST_NETINET6_ND6_WORLD_H_
#define _TESTS_HOST_NETINET6_ND6_WORLD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kern/mbuf.h"
#include "net/if.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/nd6.h"

namespace ndw {

using Bytes = std::vector<uint8_t>;

extern const Bytes kMac0, kMac1;	/* tlp0, tlp1 */

/* A fresh world: interfaces with IPv6 data, tables, lists, tunables and counters reset. */
void start();
/* Removes every address, purges both interfaces, flushes the table; checks what is left. */
void finish();

struct vx::ifnet *tlp0();
struct vx::ifnet *tlp1();

vx::in6_addr addr(const char *text);
/* The address with the interface index in its second word (link-local scope only). */
vx::in6_addr scoped(const char *text, struct vx::ifnet *ifp);

/*
 * An address of this host as the address layer adds one: on both lists, its loopback
 * route (flags 0x405, through nd6_rtrequest), its solicited-node group joined; the
 * link-local prefix made on-link for a link-local address. aflags as given.
 */
struct vx::in6_ifaddr *add_addr(const char *text, struct vx::ifnet *ifp, int plen = 64,
    int aflags = 0);
struct vx::in6_ifaddr *find_addr(const char *text, struct vx::ifnet *ifp);
/* Groups joined and left through in6_addmulti / in6_delmulti ("ifname group"). */
std::vector<std::string> &group_log();

/* Frames the interface sent, oldest first (taken off the interface). */
std::vector<Bytes> sent(struct vx::ifnet *ifp);

/* An IPv6 packet's bytes: 40-byte header then the payload. */
Bytes ip6(const vx::in6_addr &src, const vx::in6_addr &dst, uint8_t nxt, uint8_t hlim,
    const Bytes &payload);
/* An ICMPv6 message with its checksum over the pseudo-header of src and dst. */
Bytes icmp6(const vx::in6_addr &src, const vx::in6_addr &dst, const Bytes &msg);
/* A whole frame as sent: Ethernet header (to, from, 0x86dd), IPv6 header, message. */
Bytes frame(const Bytes &to, const Bytes &from, const vx::in6_addr &src,
    const vx::in6_addr &dst, uint8_t hlim, const Bytes &msg);
/* The link-layer option: type, length 1, address. */
Bytes lladdr_opt(int type, const Bytes &mac);
Bytes ns_msg(const vx::in6_addr &target, const Bytes &opts = {});
Bytes na_msg(uint8_t flags, const vx::in6_addr &target, const Bytes &opts = {});

/*
 * A received neighbour-discovery message (133 to 137 by its first byte) on ifp, handed to
 * its input routine at offset 40, as ICMPv6 input will; link-local addresses get the
 * interface index as IPv6 input embeds it.
 */
void receive(struct vx::ifnet *ifp, const vx::in6_addr &src, const vx::in6_addr &dst,
    const Bytes &msg, uint8_t hlim = 255, uint32_t mflags = 0);

/* A datagram of n payload bytes from src to dst through ip6_output. */
int send_udp(const vx::in6_addr &src, const vx::in6_addr &dst, int n = 8);

/* Clock: ticks of 1/hz s, running due callouts; the time of day follows. */
void tick(int n);
void seconds(int n);

/* Values arc4random returns next (then 0). */
void script_random(const std::vector<uint32_t> &values);

/* "LEVEL text" lines logged since the last clear. */
std::vector<std::string> &logs();

struct Icmp {
	int type, code;
	Bytes bytes;
};
std::vector<Icmp> &icmp_errors();

/* The neighbour entry of addr on ifp (no create), or null. */
struct vx::llinfo_nd6 *entry(const vx::in6_addr &a, struct vx::ifnet *ifp);
/* Ticks until the entry's timer fires (-1: not armed). */
int entry_ticks(const struct vx::llinfo_nd6 *ln);
int entries();
/* The installed default route's gateway text, or "" when none. */
std::string default_gateway();
/* Whether a route with the exact prefix/plen is in the table. */
bool has_route(const char *prefix, int plen);

long mbufs_in_use();

} // namespace ndw

#endif
