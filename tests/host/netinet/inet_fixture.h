/*
 * The IPv4 tests' world: the real mbufs, pools and malloc (tests/host/kern's mbuf world),
 * the IPv4 layer's counters and reassembly state reset, and helpers that build IPv4
 * datagrams as bytes and as mbuf chains. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_NETINET_INET_FIXTURE_H_
#define _TESTS_HOST_NETINET_INET_FIXTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kern/mbuf.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/in_var.h"
#include "netinet/ip_var.h"

namespace inetfx {

/* Allocators once; then counters, reassembly state and max_linkhdr (16) reset. */
void start();
/* Frees every queue still under reassembly (the lock taken and given back). */
void free_all_queues();

/* A datagram as bytes: 20-byte header (plus options, padded to 4), payload, good sum. */
struct Dgram {
	uint32_t src = 0x0a000001, dst = 0x0a000002;	/* host order */
	uint16_t id = 1, off = 0;			/* host order, flags included */
	uint8_t proto = 17, ttl = 64, tos = 0;
	std::vector<uint8_t> options;
	std::vector<uint8_t> payload;
};
std::vector<uint8_t> build(const Dgram &d);
/* The Internet checksum of bytes (0 over a header with a good sum). */
uint16_t cksum(const uint8_t *p, size_t len);
/* Rewrites the header sum of a datagram held as bytes. */
void fix_sum(std::vector<uint8_t> &b);

/*
 * A packet-header chain holding bytes, cut after each of the given sizes (the rest in
 * the last mbuf; clusters where a piece needs one).
 */
vx::mbuf *chain(const std::vector<uint8_t> &bytes, const std::vector<int> &cuts = {});
std::vector<uint8_t> bytes(vx::mbuf *m);

/*
 * This host's IPv4 addresses (host order) in the address list and hash, all /24 on one
 * up broadcast interface (test_ifnet); {} removes all.
 */
void set_addresses(const std::vector<uint32_t> &addrs);
struct vx::ifnet *test_ifnet();

/*
 * An address as configuration derives it (host order in, records in network order):
 * the prefix gives the subnet, the class of the address its class network; peer is the
 * far end on a point-to-point interface, else the broadcast address is derived. Entered
 * in the interface's list, the address list and the hash; clear_addresses frees all of
 * them and empties the interfaces' lists.
 */
struct vx::in_ifaddr *add_address(struct vx::ifnet *ifp, uint32_t addr, int prefix,
    uint32_t peer = 0);
void clear_addresses();

/* Buffers in use: mbufs of every type, ipqent entries, reassembly queue blocks. */
long mbufs_in_use();
long ipqents_in_use();
long ipq_blocks_live();
/* Queues in all buckets and the entries they hold. */
int queues_held();
int entries_held();

/* Offsets and flags of a header at p, host order. */
inline uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
inline void put16(uint8_t *p, uint16_t v) { p[0] = (uint8_t)(v >> 8); p[1] = (uint8_t)v; }

} // namespace inetfx

#endif
