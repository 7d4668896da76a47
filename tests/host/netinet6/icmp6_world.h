/*
 * The ICMPv6 tests' world over the neighbour-discovery world (nd6_world.h): the real
 * routing table, interfaces, neighbour cache and IPv6 output, with ICMPv6 itself; raw
 * ICMPv6 sockets as control blocks on the raw table whose receive buffers record what is
 * appended; the UDP row's control input, listener discovery, the protocols' redirect
 * notices and the key engine's route change recorded. Include after system and
 * GoogleTest headers.
 */
#ifndef _TESTS_HOST_NETINET6_ICMP6_WORLD_H_
#define _TESTS_HOST_NETINET6_ICMP6_WORLD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "nd6_world.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_pcb.h"

namespace i6w {

using Bytes = ndw::Bytes;

/* ndw::start, then ICMPv6's settings, counters, rate limit and the recordings reset. */
void start();
void finish();

/* A raw ICMPv6 socket (passes every type until a filter is set). */
struct Sock {
	vx::socket so{};
	vx::in6pcb pcb{};
	vx::icmp6_filter filter{};
	std::vector<Bytes> got;	/* from the ICMPv6 header on */
	std::vector<bool> got_control;
	bool full = false;	/* appends fail */
};
Sock *raw_socket(bool wants_control = false);

/* An ICMPv6 message received on ifp at offset 40, checksum made right unless bad_sum. */
void receive(struct vx::ifnet *ifp, const vx::in6_addr &src, const vx::in6_addr &dst,
    const Bytes &msg, uint8_t hlim = 64, uint32_t mflags = 0, bool bad_sum = false);
/* The same with extension headers between the IPv6 header and the message. */
void receive_ext(struct vx::ifnet *ifp, const vx::in6_addr &src, const vx::in6_addr &dst,
    uint8_t first_nxt, const Bytes &ext, const Bytes &msg, uint8_t hlim = 64);
/* A whole IPv6 packet as a chain received on ifp (scopes embedded), for icmp6_error. */
vx::mbuf *packet(struct vx::ifnet *ifp, const Bytes &wire, uint32_t mflags = 0);

/* IPv6 packets tlp0 sent (Ethernet header taken off). */
std::vector<Bytes> sent();
/* A reachable neighbour on tlp0 with the given link address. */
void neighbour(const vx::in6_addr &a, const Bytes &mac);

/* What the UDP row's control input was told. */
struct Notice {
	int cmd;
	vx::in6_addr dst;	/* scope embedded */
	vx::in6_addr final_dst, src;
	uint32_t flowinfo;
	int offset;
	int nxt;
	int64_t mtu;	/* -1: no argument */
};
std::vector<Notice> &notices();
/* Copies handed to listener discovery: their first byte. */
std::vector<int> &mld();
/* Notices to every protocol (pfctlinput) the UDP row heard: command, destination. */
std::vector<std::pair<int, std::string>> &pfctl();
int &key_routechanges();

/* Host name of the node. */
void set_hostname(const std::string &name);

/* Callback calls of path-MTU discovery: the destination's text. */
std::vector<std::string> &mtu_callbacks();

std::string text(const vx::in6_addr &a);
/* Bytes from a hex string, spaces ignored. */
Bytes hex(const char *s);

} // namespace i6w

#endif
