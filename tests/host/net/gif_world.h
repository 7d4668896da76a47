/*
 * The tunnel tests' world, over the IPv4 stack world (netinet/inet_stack.h): the IPv4 and
 * IPv6 domains the delivery rows name, a recording ip6_output and raw-IPv6 ends, the
 * path-MTU report, a capture that records what listeners see, and an IPv6 routing table.
 * Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_NET_GIF_WORLD_H_
#define _TESTS_HOST_NET_GIF_WORLD_H_

#include <cstdint>
#include <vector>

#include "../netinet/inet_stack.h"
#include "netinet6/in6.h"

namespace gifw {

/* The stack world, an IPv6 table, the dispatcher once, the records cleared. */
void start();

/* Packets handed to ip6_output: bytes and flags. */
struct Sent6 {
	std::vector<uint8_t> bytes;
	int flags;
};
std::vector<Sent6> &sent6();
/* Calls of rip6_input (next header) and rip6_ctlinput (command, parameter). */
std::vector<int> &rip6_inputs();
struct Ctl6 {
	int cmd;
	void *param;
};
std::vector<Ctl6> &rip6_ctls();
/* Validated flags of icmp6_mtudisc_update calls. */
std::vector<int> &mtu_updates();
/* What capture listeners saw: the family word (0 for bpf_mtap) and the bytes. */
struct Tap {
	struct vx::ifnet *ifp;
	uint32_t af;
	std::vector<uint8_t> bytes;
};
std::vector<Tap> &taps();

vx::in6_addr a6(const char *text);
struct vx::sockaddr_in6 sin6(const char *text);
/* A host route to text out of ifp, through ifp's IPv4 address gw (host order). */
void add_route6(const char *text, uint32_t gw);

} // namespace gifw

#endif
