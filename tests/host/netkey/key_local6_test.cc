// Which IPv6 addresses the key engine takes for this host's: the interface addresses on
// the global list (compared as socket addresses without ports), the groups joined on
// them, and ::1. The test plays the address layer's list with records of its own.
#include <gtest/gtest.h>

#include <cstring>

#include "kern/systm.h"
#include "kern/socket.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netkey/key.h"

using namespace vx;

namespace vx {
// The list head is defined here so that the test can point it at its own records or leave it null.
struct in6_ifaddr *in6_ifaddr;
}

namespace {

// The tail is right-aligned: it starts at byte 16 minus its length, and bytes between the first
// one and the tail stay zero. With first 0, {1} lands in byte 15 and gives ::1. A tail may have at
// most 16 bytes.
struct sockaddr_in6
sin6(std::initializer_list<uint8_t> tail, uint8_t first = 0x20, uint32_t scope = 0,
    uint16_t port = 0)
{
	struct sockaddr_in6 s;
	std::memset(&s, 0, sizeof s);
	s.sin6_len = sizeof s;
	s.sin6_family = AF_INET6;
	s.sin6_port = port;
	s.sin6_scope_id = scope;
	s.sin6_addr.s6_addr[0] = first;
	int i = 16 - (int)tail.size();
	for (uint8_t b : tail)
		s.sin6_addr.s6_addr[i++] = b;
	return s;
}

int
mine(const struct sockaddr_in6 &s)
{
	return key_ismyaddr(reinterpret_cast<const struct sockaddr *>(&s));
}

} // namespace

TEST(KeyLocal6, InterfaceAddressesGroupsAndLoopback)
{
	struct in6_ifaddr a {}, b {};
	struct in6_multi g {};
	a.ia_address = sin6({0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5});
	b.ia_address = sin6({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 0xfe, 2);
	list_init(&a.ia_groups);
	list_init(&b.ia_groups);
	g.in6m_group = sin6({0x01, 0xff, 0, 0, 7}, 0xff).sin6_addr;
	g.in6m_group.s6_addr[1] = 0x02;
	// The group hangs on the second address only, so finding it means walking past the first
	// record.
	list_insert_head(&b.ia_groups, &g, &in6_multi::in6m_link);
	a.ia_global_next = &b;

	struct Row { const char *what; struct sockaddr_in6 addr; int want; };
	const struct in6_addr group = g.in6m_group;
	struct sockaddr_in6 joined = sin6({});
	joined.sin6_addr = group;
	const Row rows[] = {
		{"::1 with no address at all", sin6({1}, 0), 1},
		{"an address of no interface", sin6({0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}), 0},
		{"an interface address", sin6({0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}), 1},
		{"the same with a port", sin6({0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 0x20, 0, 500), 1},
		{"the link-local address in its zone",
		    sin6({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 0xfe, 2), 1},
		{"the link-local address in another zone",
		    sin6({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 0xfe, 3), 0},
		{"a group joined on an address", joined, 1},
	};
	// The same interface address is refused here and accepted once the list is set, which shows
	// that the answer comes from the list.
	in6_ifaddr = nullptr;
	EXPECT_EQ(mine(rows[0].addr), 1) << rows[0].what;
	EXPECT_EQ(mine(rows[2].addr), 0) << "no list: only ::1 is ours";
	in6_ifaddr = &a;
	for (const Row &r : rows)
		EXPECT_EQ(mine(r.addr), r.want) << r.what;
	// The records live on this function's stack, so the global head must not keep pointing at them
	// after the return.
	in6_ifaddr = nullptr;
}
