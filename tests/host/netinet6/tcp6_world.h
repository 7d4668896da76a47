/*
 * The TCP-over-IPv6 tests' world over inet6_fixture.h: TCP sockets made through inet6sw's
 * TCP row (and IPv4 ones through a test inet row), segments from the peer fed through
 * ip6_input (or to tcp_input as IPv4 datagrams), what leaves recorded at neighbour output
 * (IPv6) and ip_output (IPv4), the callouts on a scripted clock. This host is
 * 2001:db8::1 and fe80::1 on eth0 and 198.51.100.2 for IPv4.
 * Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_NETINET6_TCP6_WORLD_H_
#define _TESTS_HOST_NETINET6_TCP6_WORLD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "inet6_fixture.h"
#include "kern/socket.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet6/in6_pcb.h"

namespace t6w {

constexpr uint32_t kHost4 = 0xc6336402, kPeer4 = 0xc6336401;	/* 198.51.100.2, .1 */
constexpr uint16_t kPeerPort = 7001;

void start();
void finish();

/* A TCP socket: family 24 through inet6sw, or 2 through the test inet row. */
vx::socket *make(int family = AF_INET6);
vx::mbuf *nam6(const char *addr, uint16_t port, uint32_t scope = 0);
vx::mbuf *nam4(uint32_t addr, uint16_t port);
int req(vx::socket *so, int r, vx::mbuf *nam = nullptr);
vx::tcpcb *tcb(vx::socket *so);
uint16_t lport(vx::socket *so);

/* A segment from the peer; checksum right unless sum is given. */
struct Seg {
	std::string src = "2001:db8::2", dst = "2001:db8::1";
	uint32_t src4 = kPeer4, dst4 = kHost4;
	uint16_t sport = kPeerPort, dport = 0;
	uint32_t seq = 0, ack = 0;
	uint8_t flags = TH_ACK;
	uint16_t win = 65535;
	std::vector<uint8_t> opts, data;
	int sum = -1;
	std::vector<uint8_t> ext;	/* extension headers before TCP (their first next header) */
	uint8_t ext_nxt = 0;
};
/* The segment in an IPv6 packet, through ip6_input on ifp (eth0), with mbuf flags. */
void input6(const Seg &s, struct vx::ifnet *ifp = nullptr, int mflags = 0);
/* The segment in an IPv4 datagram, straight to tcp_input. */
void input4(const Seg &s);
std::vector<uint8_t> packet6(const Seg &s);

/* A segment that left: the whole packet, its family and where the TCP header starts. */
struct Out {
	std::vector<uint8_t> b;
	int af, th;
	uint8_t flags() const { return b[th + 13]; }
	uint32_t seq() const { return get32(th + 4); }
	uint32_t ack() const { return get32(th + 8); }
	int hlen() const { return (b[th + 12] >> 4) * 4; }
	int dlen() const { return (int)b.size() - th - hlen(); }
	std::vector<uint8_t> opts() const { return {b.begin() + th + 20, b.begin() + th + hlen()}; }
	uint32_t get32(int o) const
	{
		return (uint32_t)b[o] << 24 | (uint32_t)b[o + 1] << 16 | (uint32_t)b[o + 2] << 8 | b[o + 3];
	}
};
/* Everything sent since the last call, both families in order. */
std::vector<Out> sent();
/* The IPv6 transport checksum over the pseudo-header (0 when the packet's is right). */
uint16_t check6(const std::vector<uint8_t> &pkt, int th);
uint16_t check4(const std::vector<uint8_t> &pkt, int th);

/* Scripted time: n clock ticks, the slow timer every hz / 2. */
void tick(int n);
std::string received(vx::socket *so);
void write(vx::socket *so, const std::vector<uint8_t> &d);

/* What the kernel log was given since start. */
std::vector<std::string> &logged();
/* Reachability hints given to neighbour discovery since start. */
int &nud_hints();
/* The verdicts of the packet-too-big reports TCP handed on (1: validated). */
std::vector<int> &mtudisc();

} // namespace t6w

#endif
