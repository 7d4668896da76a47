/*
 * The packet filter's tests' world: the IPv4 stack world (inet_stack.h) with three
 * interfaces tx0-tx2 (10.0.0.1/24, 10.1.0.1/24, 10.2.0.1/24) whose output is recorded,
 * the IPv4 and IPv6 hook heads registered, the filter's globals reset; helpers that load
 * rules from user memory (vxhost::user_low), build packets with good checksums and run
 * them through the real hook head. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_PF_TARVEX_FIXTURE_H_
#define _TESTS_HOST_PF_TARVEX_FIXTURE_H_

#include <cstdint>
#include <vector>

#include "../netinet/inet_fixture.h"
#include "../netinet/inet_stack.h"
#include "../net/net_world.h"
#include "netinet/pktfilter/tarvex.h"

namespace pfx {

/* A packet an interface was asked to send. */
struct Out {
	struct vx::ifnet *ifp;
	std::vector<uint8_t> bytes;
	uint32_t dst;		/* the next hop, host order */
	int csum_flags;
};
std::vector<Out> &outs();

extern netw::TestIf ifs[3];

/* World, interfaces and addresses, filter reset (not running). */
void start();
/* Filter stopped and flushed, addresses and interfaces removed, buffers checked. */
void finish();

/* iplioctl on minor (read-write unless mode says otherwise). */
int ioctl(u_long cmd, void *data, int minor = 0, int mode = 3);
int enable(bool on);

/* A rule with its IP match data, both in user memory; load() fills the envelope. */
struct Rule {
	vx::fr_rule r;
	vx::fr_ipdata d;
};
Rule *rule(uint32_t flags, int version = 4, bool ipdata = true);
vx::fr_ioobj *obj(void *p, uint32_t size, uint32_t type);
int request(u_long cmd, Rule *r, int minor = 0);

/* Host-order IPv4 address as the rule and description keep it (network order word). */
uint32_t a4(uint32_t host);

/* Packet bytes with good checksums. */
std::vector<uint8_t> tcp4(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport,
    uint8_t flags, uint32_t seq = 1000, uint32_t ack = 0, size_t payload = 0, uint16_t win = 512);
std::vector<uint8_t> udp4(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport,
    size_t payload = 4);
std::vector<uint8_t> icmp4(uint32_t src, uint32_t dst, uint8_t type, uint8_t code,
    size_t payload = 8);
std::vector<uint8_t> ip6(const uint8_t src[16], const uint8_t dst[16], uint8_t nxt,
    const std::vector<uint8_t> &payload);
/* Rewrites the transport checksum of an IPv4 TCP/UDP/ICMP packet. */
void fix_l4(std::vector<uint8_t> &b);

/* Runs bytes through the IPv4 (or IPv6) head: the result and what went on (empty: gone). */
struct Run {
	int error;
	std::vector<uint8_t> passed;
	bool consumed;
};
Run run(struct vx::ifnet *ifp, bool out, const std::vector<uint8_t> &bytes,
    const std::vector<int> &cuts = {});

} // namespace pfx

#endif
