/*
 * The IPv4 layer above the fixture (inet_fixture.h): the real routing table, interface
 * layer and address configuration; a recording ip_output; a protocol switch whose UDP
 * and TCP rows record their control requests; socket buffers that record what is
 * appended to them. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_NETINET_INET_STACK_H_
#define _TESTS_HOST_NETINET_INET_STACK_H_

#include <cstdint>
#include <vector>

#include "inet_fixture.h"
#include "../net/net_world.h"
#include "kern/socket.h"
#include "netinet/in_var.h"

namespace stackw {

/* The fixture, interfaces, a fresh family-2 table, raw blocks; the super-user runs. */
void start();
/*
 * Detaches the raw sockets, removes every IPv4 address of the interfaces (routes with
 * them), then checks that nothing is left.
 */
void finish(const std::vector<struct vx::ifnet *> &ifps);

/* A packet handed to ip_output. */
struct Sent {
	std::vector<uint8_t> bytes, opts;
	int flags;
	struct vx::ifnet *rcvif;
	bool had_route;
};
std::vector<Sent> &sent();
/* What ip_output answers, and the MTU it reports with EMSGSIZE. */
void set_output_result(int error, unsigned long mtu = 0);

/* A control request seen by the UDP (17) or TCP (6) row. */
struct Ctl {
	int proto, cmd;
	uint32_t addr;			/* host order */
	std::vector<uint8_t> quote;	/* the quoted header and the 8 bytes after it */
};
std::vector<Ctl> &ctls();
/* Run by the TCP row after recording (TCP reacts to some requests itself). */
using CtlHook = void (*)(int cmd, struct vx::sockaddr *sa, void *quoted);
void set_tcp_ctl_hook(CtlHook hook);

/* A record appended to a socket's receive buffer. */
struct Rec {
	struct vx::socket *so;
	uint32_t src;			/* host order */
	std::vector<uint8_t> bytes;
};
std::vector<Rec> &recs();
/* Whether the next appends succeed. */
void set_append_ok(bool ok);
/* Calls of soisconnected/soisdisconnected/socantsendmore. */
std::vector<const char *> &socalls();

/* A raw socket of the protocol, attached by the super-user; finish detaches it. */
struct vx::socket *raw_socket(int proto);

/* A process to pass (vxhost::set_superuser decides its rights). */
struct vx::proc *proc();

/* A 16-byte IPv4 socket address of a host-order address. */
struct vx::sockaddr_in sin(uint32_t a, uint8_t len = 16, uint8_t family = AF_INET);
/* in_control with an alias request: address, mask, broadcast or destination (0: none). */
int add_addr(struct vx::ifnet *ifp, uint32_t a, uint32_t mask, uint32_t other = 0);
/* The address record holding a (host order), or null. */
struct vx::in_ifaddr *find(uint32_t a);

} // namespace stackw

#endif
