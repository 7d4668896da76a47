/*
 * The IPv6 socket tests' world over inet6_fixture.h: UDP, raw and ICMPv6 sockets made
 * through their rows of inet6sw, the IPv4 side that mapped addresses reach (one address,
 * 198.51.100.2 on eth0, and a recording ip_output), a super-user and an ordinary process,
 * and helpers that send, receive and build datagrams as the wire has them.
 * Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_NETINET6_SOCK6_WORLD_H_
#define _TESTS_HOST_NETINET6_SOCK6_WORLD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "inet6_fixture.h"
#include "kern/socket.h"
#include "netinet6/in6_pcb.h"
#include "netinet/udp_var.h"

namespace s6w {

enum Kind { UDP, RAW, ICMP };

/* The fixture, the tables and the IPv4 side; finish detaches every socket made here. */
void start();
void finish();

/* The processes: uid 0 and uid 1000. */
struct vx::proc *root();
struct vx::proc *user();
/* The calling process option and control routines see (curlwp); null: none. */
void run_as(struct vx::proc *p);

/* A socket attached through its row (raw: of the given protocol); its error in *error. */
vx::socket *make(Kind kind, int proto = 0, struct vx::proc *p = nullptr, int *error = nullptr,
    uint16_t opts = 0, uint32_t uid = 0);
struct vx::in6pcb *pcb(vx::socket *so);

/* A 28-byte socket address in an mbuf (freed by the world). */
vx::mbuf *nam(const char *addr, uint16_t port, uint32_t scope = 0);
int bind(vx::socket *so, const char *addr, uint16_t port, struct vx::proc *p = nullptr,
    uint32_t scope = 0);
int connect(vx::socket *so, const char *addr, uint16_t port, struct vx::proc *p = nullptr,
    uint32_t scope = 0);
/* A send of the bytes, to addr:port when addr is given, with control messages. */
int send(vx::socket *so, const std::vector<uint8_t> &data, const char *addr = nullptr,
    uint16_t port = 0, vx::mbuf *control = nullptr, uint32_t scope = 0);
std::vector<uint8_t> pattern(size_t len);

/* Control messages as a user builds them: level, type, data, padded to 8. */
struct Cmsg {
	int level, type;
	std::vector<uint8_t> data;
	int len = -1;	/* the length field; -1: the true one */
};
vx::mbuf *control(const std::vector<Cmsg> &msgs);

int setopt(vx::socket *so, int level, int name, const void *v, int len);
int setint(vx::socket *so, int level, int name, int v);
std::vector<uint8_t> getopt(vx::socket *so, int level, int name, int *error);
int getint(vx::socket *so, int level, int name, int *error = nullptr);

/* One received record: the sender, control messages, data. */
struct Record {
	vx::sockaddr_in6 from;
	struct Ctl { int level, type; std::vector<uint8_t> data; };
	std::vector<Ctl> controls;
	std::vector<uint8_t> data;
};
std::vector<Record> receive(vx::socket *so);

/* The RFC 1071 sum of an IPv6 packet's upper-layer part with its pseudo-header. */
uint16_t sum6(const std::vector<uint8_t> &pkt, int off, uint8_t nxt);
/* A UDP datagram in an IPv6 packet with a right checksum unless cksum is given. */
std::vector<uint8_t> udp6(const char *src, const char *dst, uint16_t sport, uint16_t dport,
    const std::vector<uint8_t> &payload, int cksum = -1);
/* Feeds an IPv6 packet to ip6_input as received on ifp (eth0 by default). */
void input(const std::vector<uint8_t> &pkt, struct vx::ifnet *ifp = nullptr, int mflags = 0);

/* IPv4 datagrams handed to ip_output: the bytes and the flags. */
struct Out4 { std::vector<uint8_t> bytes; int flags; };
std::vector<Out4> &out4();
/* The verdicts of the size reports handed to ICMPv6 (1: validated). */
std::vector<int> &mtudisc();
/* The IPv4 side's UDP counters. */
struct vx::udpstat &udpstat4();

} // namespace s6w

#endif
