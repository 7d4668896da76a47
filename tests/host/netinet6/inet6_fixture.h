/*
 * The IPv6 tests' world: the real mbufs, pools and malloc, inet6domain attached once,
 * three interfaces (lo0 index 1, eth0 index 2, eth1 index 3), a small routing table of
 * fixture routes, this host's addresses and groups (a fixture stand-in for the address
 * layer), and recording ends: the rows of the later layers, icmp6_error and nd6_output.
 * Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_NETINET6_INET6_FIXTURE_H_
#define _TESTS_HOST_NETINET6_INET6_FIXTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kern/mbuf.h"
#include "net/if.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/in6_var.h"

namespace in6fx {

/* Allocators and the domain once; then counters, tunables, queues, tables, records reset. */
void start();
/* Drains reassembly, frees the fixture's routes and addresses; checks nothing is left. */
void finish();

struct vx::ifnet *lo0();
struct vx::ifnet *eth0();
struct vx::ifnet *eth1();

/* "2001:db8::1" -> address (the test aborts on a bad text). */
vx::in6_addr addr(const char *text);

/* An address of this host on ifp (host route through lo0), with address flags. */
void add_local(const char *text, struct vx::ifnet *ifp, int aflags = 0);
/* This host's address records, in the order they were added. */
std::vector<struct vx::in6_ifaddr *> locals();
/* A group this host has joined on ifp. */
void join(const char *text, struct vx::ifnet *ifp);
/* A route to prefix/plen out of ifp, through gateway when given (the fixture owns it). */
struct vx::rtentry *add_route(const char *prefix, int plen, struct vx::ifnet *ifp, const char *gateway = nullptr,
    unsigned flags = 0);

/* Packet bytes: the 40-byte header, then the given extension bytes and payload. */
struct Pkt {
	std::string src = "2001:db8::2", dst = "2001:db8::1";
	uint8_t nxt = 17, hlim = 64;
	int plen = -1;	/* -1: the true length */
	std::vector<uint8_t> rest;
};
std::vector<uint8_t> build(const Pkt &p);
/* A packet-header chain of the bytes cut after the given sizes, received on ifp. */
vx::mbuf *chain(const std::vector<uint8_t> &bytes, struct vx::ifnet *ifp,
    const std::vector<int> &cuts = {}, int lead = 0);
std::vector<uint8_t> bytes(vx::mbuf *m);

/* What reached a row of a later layer: next header, its offset, the packet. */
struct Delivery {
	int proto, off;
	std::vector<uint8_t> bytes;
	bool aligned;	/* the header's first byte on a 4-byte boundary */
	uint32_t flags;
};
std::vector<Delivery> &delivered();
struct Icmp {
	int type, code, param;
	std::vector<uint8_t> bytes;
};
std::vector<Icmp> &icmps();
struct Out {
	struct vx::ifnet *ifp, *origifp;
	vx::in6_addr nexthop;
	std::vector<uint8_t> bytes;
};
std::vector<Out> &outs();
void set_output_error(int error);
/* Redirects handed to icmp6_redirect_output; what nd6_is_addr_neighbor answers. */
std::vector<std::vector<uint8_t>> &redirects();
void set_neighbor(bool on_link);
/* Copies handed to looutput, and the size notices told to the protocols. */
std::vector<std::vector<uint8_t>> &looped();
std::vector<uint32_t> &msgsize_notices();

long mbufs_in_use();

} // namespace in6fx

#endif
