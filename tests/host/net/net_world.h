/*
 * The network interface tests' world: the real mbufs and malloc (tests/host/kern's mbuf
 * world), the interface layer reset to its first-boot state, a test family (2) whose
 * protocol row records control requests and purges its addresses on request, helpers to
 * build packets and addresses. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_NET_NET_WORLD_H_
#define _TESTS_HOST_NET_NET_WORLD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kern/mbuf.h"
#include "net/if.h"

namespace netw {

/* Start (once) the allocators, then reset interfaces, cloners, queues, hooks, netisr. */
void start();
/* Frees every queued packet of the three input queues; their counters back to 0. */
void clear_queues();

/* A plain interface with a name, flags and the given output (null: none). */
struct TestIf {
	struct vx::ifnet ifp{};
	int ioctls = 0, ioctl_error = 0, watchdogs = 0;
	std::vector<uint16_t> flag_requests;	/* flags of every SIOCSIFFLAGS seen */
};
void attach(TestIf &t, const char *name, uint16_t flags = 0);

/*
 * An address of the test family (2) on ifp: addr bytes a.b.c.d with an optional mask
 * and peer, in records the test family's purge frees. Returns the record (the list's
 * reference held).
 */
vx::ifaddr *add_inet(struct vx::ifnet *ifp, const uint8_t a[4], const uint8_t *mask = nullptr,
    const uint8_t *peer = nullptr);
vx::sockaddr inet_sa(const uint8_t a[4]);

/* Control requests the test family's row saw: request number and interface. */
struct Control { unsigned long cmd; struct vx::ifnet *ifp; std::vector<uint8_t> data; };
std::vector<Control> &controls();
/* The answer of the row's control request; the row rewrites the address it returns. */
void set_control_result(int error);
/* Purge requests seen (interface of each). */
std::vector<struct vx::ifnet *> &purges();

/* A packet-header chain holding bytes, split into pieces of the given sizes (rest last). */
vx::mbuf *packet(const std::vector<uint8_t> &bytes, const std::vector<int> &split = {});
std::vector<uint8_t> bytes(vx::mbuf *m);
int queued(const vx::ifq &q);

} // namespace netw

#endif
