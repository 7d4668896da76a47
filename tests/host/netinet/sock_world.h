/*
 * The IPv4 socket tests' world over inet_fixture.h: UDP sockets made through udp_usrreq,
 * three interfaces (eth: index 1, 10.0.0.2/24, broadcast and multicast, output recorded;
 * lo: index 2, loopback; bare: index 3, multicast without an IPv4 address), every route
 * through eth, and helpers that send, receive and build UDP datagrams as the wire has them.
 * Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_NETINET_SOCK_WORLD_H_
#define _TESTS_HOST_NETINET_SOCK_WORLD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kern/mbuf.h"
#include "kern/socket.h"
#include "net/if.h"
#include "netinet/in.h"

namespace sockw {

constexpr uint32_t ME = 0x0a000002, PEER = 0x0a000007, BCAST = 0x0a0000ff;

/* A packet handed to an interface's output (or looped back). */
struct Sent {
	struct vx::ifnet *ifp;
	std::vector<uint8_t> bytes;
	uint32_t hop;	/* host order */
	int csum_flags;
};
std::vector<Sent> &sent();
std::vector<Sent> &looped();
/* ICMP errors asked for (icmp_error is redirected at link time): type and code. */
struct IcmpError { int type, code; };
std::vector<IcmpError> &icmp_errors();

struct vx::ifnet *eth();
struct vx::ifnet *lo();
struct vx::ifnet *bare();
/* Routing answers "no route" while set. */
void set_no_routes(bool on);

/* Resets the world: counters, interfaces, addresses, the UDP table's blocks gone. */
void start();
/* Detaches every socket made by make_udp and checks buffers and memberships came back. */
void finish();

/* A UDP socket of owner uid (attached: buffers reserved, block in udbtable). */
vx::socket *make_udp(uint32_t uid = 0, uint16_t opts = 0);
struct vx::inpcb *pcb(vx::socket *so);
/* A 16-byte IPv4 socket address in an mbuf (freed by the world). */
vx::mbuf *nam(uint32_t addr, uint16_t port);
int bind(vx::socket *so, uint32_t addr, uint16_t port);
int connect(vx::socket *so, uint32_t addr, uint16_t port);
/* A send of len bytes (pattern i*3+1), to addr:port when port is non-zero. */
int send(vx::socket *so, size_t len, uint32_t addr = 0, uint16_t port = 0);

/* Socket options through the protocol's option routine. */
int setopt(vx::socket *so, int level, int name, const void *v, int len);
int setint(vx::socket *so, int level, int name, int v);
/* A get: the bytes, or the error in *error. */
std::vector<uint8_t> getopt(vx::socket *so, int level, int name, int *error);

/* One received record: sender, control messages (level, type, data), data. */
struct Record {
	uint32_t from;
	uint16_t port;
	std::vector<std::vector<uint8_t>> controls;
	std::vector<uint8_t> data;
};
/* Takes every record from the receive buffer. */
std::vector<Record> receive(vx::socket *so);

/* A UDP datagram as bytes (good sums unless the caller changes them after). */
std::vector<uint8_t> default_payload();	/* 1, 2, 3, 4 */
struct Udp {
	uint32_t src = PEER, dst = ME;
	uint16_t sport = 5000, dport = 7000;
	std::vector<uint8_t> payload = default_payload();
	bool cksum = true;
	int ulen = -1;		/* the UDP length field; -1: the true one */
	int extra = 0;		/* bytes after the UDP datagram inside the IP payload */
};
std::vector<uint8_t> udp(const Udp &u);
/* The UDP checksum of a datagram held as bytes is right (or 0). */
bool udp_sum_ok(const std::vector<uint8_t> &b);
/* Feeds bytes to udp_input as if received on ifp (eth by default) with the mbuf flags. */
void input(const std::vector<uint8_t> &b, struct vx::ifnet *ifp = nullptr, int mflags = 0);

} // namespace sockw

#endif
