// IPv6 control blocks, source selection and scopes, mostly through UDP sockets of the
// sock6 world (2001:db8::1 and fe80::1 on eth0, fe80::1 on eth1, ::1 on lo0).
#include <gtest/gtest.h>

#include <cstring>

#include "sock6_world.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "netinet/in_pcb.h"
#include "netinet/udp_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/udp6_var.h"

using namespace vx;

namespace {

// Exercises UDP control blocks over IPv6: binding, connecting, port choice, source selection, flow
// labels, control reports and scope conversion. Most steps go through socket requests and then
// look at the block, the error code or the packets captured on output; some call the lookup and
// scope functions directly. Each test runs between the start and finish of the simulated world and
// may change global settings before it makes its sockets. Link-local addresses hold the interface
// index in their second 16-bit word inside the kernel, while socket addresses carry it in
// sin6_scope_id, and several tests check the passage between the two.
class In6Pcb : public ::testing::Test {
protected:
	void SetUp() override { s6w::start(); }
	void TearDown() override
	{
		// Some tests set this to 0; the next one relies on 1, under which new sockets are
		// IPv6-only.
		ip6_v6only = 1;
		s6w::finish();
	}
};

uint16_t lport(socket *so) { return ntohs(s6w::pcb(so)->in6p_lport); }

in6_addr a6(const char *t) { return in6fx::addr(t); }

/* An IPv4 UDP datagram as udp_input hands it on: header, UDP header, payload. */
mbuf *
ipv4_datagram(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, size_t len)
{
	// 28 is a 20-byte IPv4 header without options plus the 8-byte UDP header. The payload and both
	// checksum fields stay zero.
	std::vector<uint8_t> b(28 + len, 0);
	b[0] = 0x45;
	b[2] = (uint8_t)((28 + len) >> 8);
	b[3] = (uint8_t)(28 + len);
	b[8] = 64;
	b[9] = IPPROTO_UDP;
	for (int i = 0; i < 4; i++) {
		// The most significant byte goes first: 0xc6336401 is written as c6 33 64 01, which is
		// 198.51.100.1.
		b[12 + i] = (uint8_t)(src >> (24 - 8 * i));
		b[16 + i] = (uint8_t)(dst >> (24 - 8 * i));
	}
	b[20] = (uint8_t)(sport >> 8);
	b[21] = (uint8_t)sport;
	b[22] = (uint8_t)(dport >> 8);
	b[23] = (uint8_t)dport;
	// Just the low byte of the UDP length is written, so len must not exceed 247.
	b[25] = (uint8_t)(8 + len);
	return in6fx::chain(b, in6fx::eth0());
}

sockaddr_in6
mapped(uint32_t v4, uint16_t port)
{
	sockaddr_in6 s{};
	s.sin6_len = sizeof(s);
	s.sin6_family = AF_INET6;
	s.sin6_port = htons(port);
	// Word 5 needs no byte swap, since 0xffff reads the same in either order.
	s.sin6_addr.s6_addr16[5] = 0xffff;
	s.sin6_addr.s6_addr32[3] = htonl(v4);
	return s;
}

constexpr uint32_t PEER4 = 0xc6336401, ME4 = 0xc6336402;	/* 198.51.100.1, .2 */

TEST_F(In6Pcb, V6OnlyRefusesMappedAddressesAndIPv4Traffic)
{
	socket *so = s6w::make(s6w::UDP);
	EXPECT_TRUE(s6w::pcb(so)->in6p_flags & IN6P_V6ONLY);
	EXPECT_EQ(s6w::bind(so, "::ffff:198.51.100.2", 5000), EINVAL);
	EXPECT_EQ(s6w::connect(so, "::ffff:198.51.100.1", 7), EINVAL);
	// The two refused calls must have left the block unbound, or this bind would fail.
	ASSERT_EQ(s6w::bind(so, "::", 5000), 0);

	// The setting is taken when a socket is made: dual gets no IN6P_V6ONLY, while the earlier
	// socket keeps its own flag.
	ip6_v6only = 0;
	socket *dual = s6w::make(s6w::UDP);
	EXPECT_FALSE(s6w::pcb(dual)->in6p_flags & IN6P_V6ONLY);
	ASSERT_EQ(s6w::bind(dual, "::", 5001), 0);

	/* The mapped step of udp_input: only the socket without IPV6_V6ONLY takes it. */
	for (uint16_t port : {5000, 5001}) {
		mbuf *m = ipv4_datagram(PEER4, ME4, 9, port, 4);
		sockaddr_in6 src = mapped(PEER4, 9), dst = mapped(ME4, port);
		// 20 is the offset of the UDP header in the chain. The result is the number of sockets
		// that took the datagram, and the chain stays the caller's to free.
		const int n = udp6_lookup_deliver(AF_INET, reinterpret_cast<sockaddr *>(&src),
		    reinterpret_cast<sockaddr *>(&dst), m, 20);
		EXPECT_EQ(n, port == 5001 ? 1 : 0) << port;
		m_freem(m);
	}
	EXPECT_TRUE(s6w::receive(so).empty());
	auto got = s6w::receive(dual);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].data.size(), 4u);
	// The IPv4 sender is reported in mapped form, with ffff in word 5 and the address in the last
	// 32 bits.
	EXPECT_EQ(got[0].from.sin6_addr.s6_addr32[3], htonl(PEER4));
	EXPECT_EQ(got[0].from.sin6_addr.s6_addr16[5], 0xffff);
}

TEST_F(In6Pcb, BindRules)
{
	/* A reserved port needs the super-user; one port, one socket unless both share it. */
	socket *a = s6w::make(s6w::UDP);
	EXPECT_EQ(s6w::bind(a, "::", 80, s6w::user()), EACCES);
	EXPECT_EQ(s6w::bind(a, "::", 80, s6w::root()), 0);
	socket *b = s6w::make(s6w::UDP);
	// The wildcard bind of a holds port 80 for each local address, so a specific one conflicts as
	// well.
	EXPECT_EQ(s6w::bind(b, "2001:db8::1", 80, s6w::root()), EADDRINUSE);
	EXPECT_EQ(s6w::bind(b, "2001:db8::99", 6000), EADDRNOTAVAIL) << "not this host's";
	EXPECT_EQ(s6w::bind(b, "::", 6000), 0);
	EXPECT_EQ(s6w::bind(b, "::", 6001), EINVAL) << "bound already";

	socket *r1 = s6w::make(s6w::UDP, 0, nullptr, nullptr, SO_SHAREPORT);
	socket *r2 = s6w::make(s6w::UDP, 0, nullptr, nullptr, SO_SHAREPORT);
	EXPECT_EQ(s6w::bind(r1, "::", 7000), 0);
	EXPECT_EQ(s6w::bind(r2, "::", 7000), 0);

	/* A group's port is shared by address reuse alone. */
	socket *g1 = s6w::make(s6w::UDP, 0, nullptr, nullptr, SO_REUSEADDR);
	socket *g2 = s6w::make(s6w::UDP, 0, nullptr, nullptr, SO_REUSEADDR);
	socket *g3 = s6w::make(s6w::UDP);
	EXPECT_EQ(s6w::bind(g1, "ff12::4242", 8000), 0);
	EXPECT_EQ(s6w::bind(g2, "ff12::4242", 8000), 0);
	// Both holders allow reuse, but the newcomer must ask for it too.
	EXPECT_EQ(s6w::bind(g3, "ff12::4242", 8000), EADDRINUSE);

	/* Addresses that cannot be a socket's: anycast and tentative ones. */
	in6fx::add_local("2001:db8::a", in6fx::eth0(), IN6_IFF_ANYCAST);
	in6fx::add_local("2001:db8::b", in6fx::eth0(), IN6_IFF_TENTATIVE);
	socket *c = s6w::make(s6w::UDP);
	EXPECT_EQ(s6w::bind(c, "2001:db8::a", 9000), EADDRNOTAVAIL);
	EXPECT_EQ(s6w::bind(c, "2001:db8::b", 9000), EADDRNOTAVAIL);
	// Both links have fe80::1; scope 3 picks the one on eth1.
	EXPECT_EQ(s6w::bind(c, "fe80::1", 9000, nullptr, 3), 0);
	EXPECT_EQ(ntohs(s6w::pcb(c)->in6p_laddr.s6_addr16[1]), 3) << "held in embedded form";
}

TEST_F(In6Pcb, AcceptTranslatedIsTheSuperUsersAndAllowsForeignAddresses)
{
	socket *so = s6w::make(s6w::UDP);
	// setint takes no credentials, so the caller's identity is set through run_as.
	s6w::run_as(s6w::user());
	EXPECT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_ACCEPT_TRANSLATED, 1), EPERM);
	EXPECT_EQ(s6w::bind(so, "2001:db8::99", 5000), EADDRNOTAVAIL);
	s6w::run_as(s6w::root());
	EXPECT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_ACCEPT_TRANSLATED, 1), 0);
	EXPECT_EQ(s6w::bind(so, "2001:db8::99", 5000), 0);
}

TEST_F(In6Pcb, AnotherUsersWildcardPortIsNotTakenOver)
{
	const uint16_t opts = SO_REUSEADDR | SO_SHAREPORT;
	socket *theirs = s6w::make(s6w::UDP, 0, nullptr, nullptr, opts, 1000);
	ASSERT_EQ(s6w::bind(theirs, "::", 5000), 0);
	socket *mine = s6w::make(s6w::UDP, 0, nullptr, nullptr, opts, 2000);
	// Both sockets carry the sharing options, so the differing user ids, 2000 against 1000, are
	// what refuses this bind. The same bind under uid 1000 succeeds below.
	EXPECT_EQ(s6w::bind(mine, "2001:db8::1", 5000), EADDRINUSE);
	socket *same = s6w::make(s6w::UDP, 0, nullptr, nullptr, opts, 1000);
	EXPECT_EQ(s6w::bind(same, "2001:db8::1", 5000), 0);

	/* The same for an IPv6 socket's mapped bind over an IPv6 wildcard of another user. */
	ip6_v6only = 0;
	socket *dual = s6w::make(s6w::UDP, 0, nullptr, nullptr, opts, 1000);
	ASSERT_EQ(s6w::bind(dual, "::", 5001), 0);
	socket *m4 = s6w::make(s6w::UDP, 0, nullptr, nullptr, opts, 2000);
	EXPECT_EQ(s6w::bind(m4, "::ffff:198.51.100.2", 5001), EADDRINUSE);
}

TEST_F(In6Pcb, ConnectRules)
{
	socket *a = s6w::make(s6w::UDP);
	EXPECT_EQ(s6w::connect(a, "2001:db8::2", 0), EADDRNOTAVAIL);
	ASSERT_EQ(s6w::connect(a, "2001:db8::2", 7), 0);
	// Connecting an unbound socket also fills in its local address. The cast makes the temporary
	// an lvalue so that its address can be taken; it lives until the call is over.
	EXPECT_TRUE(in6_are_addr_equal(&s6w::pcb(a)->in6p_laddr, &(const in6_addr &)a6("2001:db8::1")));
	EXPECT_EQ(lport(a), 65534) << "one below the cursor";
	EXPECT_EQ(s6w::connect(a, "2001:db8::3", 7), EISCONN);

	/* Two blocks on one local port: the second connection to the same peer is refused. */
	socket *b = s6w::make(s6w::UDP, 0, nullptr, nullptr, SO_SHAREPORT);
	socket *c = s6w::make(s6w::UDP, 0, nullptr, nullptr, SO_SHAREPORT);
	ASSERT_EQ(s6w::bind(b, "2001:db8::1", 5000), 0);
	ASSERT_EQ(s6w::bind(c, "2001:db8::1", 5000), 0);
	EXPECT_EQ(s6w::connect(b, "2001:db8::2", 7), 0);
	EXPECT_EQ(s6w::connect(c, "2001:db8::2", 7), EADDRINUSE);
	// One different peer port makes the pair of endpoints unique again, and the refused attempt
	// left c free to connect.
	EXPECT_EQ(s6w::connect(c, "2001:db8::2", 8), 0);
}

TEST_F(In6Pcb, TheImplicitBindsErrorIsTheConnects)
{
	/* The low range is the super-user's: an ordinary caller's connect fails whole. */
	socket *a = s6w::make(s6w::UDP);
	// Value 2 selects the low range, whose ports here lie from 600 to 1023.
	ASSERT_EQ(s6w::setint(a, IPPROTO_IPV6, IPV6_ANON_PORT_RANGE, 2), 0);
	EXPECT_EQ(s6w::connect(a, "2001:db8::2", 7, s6w::user()), EACCES);
	// No port and no peer may remain after the failure; the root connect below reuses this same
	// socket.
	EXPECT_EQ(s6w::pcb(a)->in6p_lport, 0);
	EXPECT_TRUE(in6_is_addr_unspecified(&s6w::pcb(a)->in6p_faddr));
	EXPECT_EQ(s6w::connect(a, "2001:db8::2", 7, s6w::root()), 0);
	EXPECT_GE(lport(a), 600);
	EXPECT_LE(lport(a), 1023);

	/* A range of one port that is taken: EAGAIN, nothing connected with port 0. */
	ip6_anonportmin = ip6_anonportmax = 50000;
	socket *holder = s6w::make(s6w::UDP);
	ASSERT_EQ(s6w::bind(holder, "::", 50000), 0);
	socket *b = s6w::make(s6w::UDP);
	EXPECT_EQ(s6w::connect(b, "2001:db8::2", 7), EAGAIN);
	EXPECT_EQ(s6w::pcb(b)->in6p_lport, 0);
	EXPECT_TRUE(in6_is_addr_unspecified(&s6w::pcb(b)->in6p_faddr));
	// The source address worked out for the connect must not stay behind either.
	EXPECT_TRUE(in6_is_addr_unspecified(&s6w::pcb(b)->in6p_laddr));
}

TEST_F(In6Pcb, FlowLabelOnConnectClearedOnDisconnect)
{
	socket *a = s6w::make(s6w::UDP);
	ASSERT_EQ(s6w::connect(a, "2001:db8::2", 7), 0);
	// The label is the low 20 bits of the flow word in host order, hence the mask 0xfffff.
	const uint32_t label = ntohl(s6w::pcb(a)->in6p_flowinfo) & 0xfffff;
	EXPECT_NE(label, 0u);
	EXPECT_EQ(ntohl(s6w::pcb(a)->in6p_flowinfo) & ~0xfffffu, 0u) << "only the label's bits";
	/* The label leaves with the block's datagrams. */
	in6fx::outs().clear();
	ASSERT_EQ(s6w::send(a, s6w::pattern(4)), 0);
	ASSERT_EQ(in6fx::outs().size(), 1u);
	const auto &p = in6fx::outs()[0].bytes;
	// The label spans the low four bits of byte 1 and all of bytes 2 and 3. For example 0x12345
	// would appear there as 1, 23 and 45.
	EXPECT_EQ(((uint32_t)(p[1] & 0xf) << 16 | p[2] << 8 | p[3]), label);
	ASSERT_EQ((*a->so_protosw->pr_usrreq)(a, REQ_DISCONNECT, nullptr, nullptr, nullptr,
	    nullptr), 0);
	EXPECT_EQ(s6w::pcb(a)->in6p_flowinfo & htonl(0xfffff), 0u);

	// With automatic labels off, connecting leaves the whole flow word zero.
	ip6_auto_flowlabel = 0;
	socket *b = s6w::make(s6w::UDP);
	ASSERT_EQ(s6w::connect(b, "2001:db8::2", 7), 0);
	EXPECT_EQ(s6w::pcb(b)->in6p_flowinfo, 0u);
}

TEST_F(In6Pcb, ARedirectDropsTheRoutesOfBlocksTalkingToTheDestination)
{
	socket *to2[2] = {s6w::make(s6w::UDP), s6w::make(s6w::UDP)};
	socket *to3 = s6w::make(s6w::UDP);
	// The two sockets use different peer ports, 7 and 9, to show that the report is matched on the
	// address alone.
	ASSERT_EQ(s6w::connect(to2[0], "2001:db8::2", 7), 0);
	ASSERT_EQ(s6w::connect(to2[1], "2001:db8::2", 9), 0);
	ASSERT_EQ(s6w::connect(to3, "2001:db8::3", 7), 0);
	// Each connect must have cached a route, or the null checks after the redirect would prove
	// nothing.
	for (socket *so : {to2[0], to2[1], to3})
		ASSERT_NE(s6w::pcb(so)->in6p_route.rc_rt, nullptr);
	sockaddr_in6 dst{};
	const in6_addr d = a6("2001:db8::2");
	sin6_set(&dst, &d);
	udp6_ctlinput(PRC_REDIRECT_HOST, reinterpret_cast<sockaddr *>(&dst), nullptr);
	for (socket *so : to2) {
		EXPECT_EQ(s6w::pcb(so)->in6p_route.rc_rt, nullptr);
		EXPECT_EQ(so->so_err, 0) << "a redirect is no error";
	}
	EXPECT_NE(s6w::pcb(to3)->in6p_route.rc_rt, nullptr);

	/* An unreachable report becomes the matching sockets' error. */
	udp6_ctlinput(PRC_UNREACH_HOST, reinterpret_cast<sockaddr *>(&dst), nullptr);
	for (socket *so : to2)
		EXPECT_EQ(so->so_err, EHOSTUNREACH);
	EXPECT_EQ(to3->so_err, 0);
}

TEST_F(In6Pcb, BindLookupPrefersExactOverMappedAnyOverUnspecified)
{
	ip6_v6only = 0;
	const uint16_t opts = SO_SHAREPORT;
	socket *any = s6w::make(s6w::UDP, 0, nullptr, nullptr, opts);
	socket *mapped_any = s6w::make(s6w::UDP, 0, nullptr, nullptr, opts);
	socket *exact = s6w::make(s6w::UDP, 0, nullptr, nullptr, opts);
	ASSERT_EQ(s6w::bind(any, "::", 7000), 0);
	ASSERT_EQ(s6w::bind(mapped_any, "::ffff:0.0.0.0", 7000), 0);
	ASSERT_EQ(s6w::bind(exact, "::ffff:198.51.100.2", 7000), 0);
	const in6_addr me = mapped(ME4, 0).sin6_addr;
	// The best match is checked and then detached, so each round exposes the next candidate: exact
	// address, mapped wildcard, then "::". Once all three are gone the lookup finds nothing.
	for (socket *want : {exact, mapped_any, any}) {
		EXPECT_EQ(in6_pcblookup_bind(&udbtable, &me, htons(7000), 0), s6w::pcb(want));
		(*want->so_protosw->pr_usrreq)(want, REQ_DETACH, nullptr, nullptr, nullptr, nullptr);
	}
	EXPECT_EQ(in6_pcblookup_bind(&udbtable, &me, htons(7000), 0), nullptr);
}

TEST_F(In6Pcb, AnonymousPortsWalkDownAndWrapIntoALoweredRange)
{
	socket *a = s6w::make(s6w::UDP), *b = s6w::make(s6w::UDP);
	// Port 0 asks for an anonymous port. The sockets share one cursor, so successive picks are
	// 65534, 65533 and, for the send below, 65532.
	ASSERT_EQ(s6w::bind(a, "::", 0), 0);
	ASSERT_EQ(s6w::bind(b, "::", 0), 0);
	EXPECT_EQ(lport(a), 65534);
	EXPECT_EQ(lport(b), 65533);
	EXPECT_TRUE(s6w::pcb(a)->in6p_flags & IN6P_PORT_CHOSEN);
	/* A port a send chose is held like a bound one. */
	socket *sender = s6w::make(s6w::UDP), *late = s6w::make(s6w::UDP);
	ASSERT_EQ(s6w::send(sender, s6w::pattern(4), "2001:db8::2", 7), 0);
	ASSERT_EQ(lport(sender), 65532);
	EXPECT_EQ(s6w::bind(late, "::", 65532), EADDRINUSE);
	// The next pick would be 65531, above the new maximum, so the search restarts at the maximum
	// itself, 60000.
	ip6_anonportmax = 60000;
	socket *c = s6w::make(s6w::UDP);
	ASSERT_EQ(s6w::bind(c, "::", 0), 0);
	EXPECT_EQ(lport(c), 60000);
	/* A reversed range is the same range. */
	ip6_anonportmin = 60010;
	ip6_anonportmax = 60005;
	socket *d = s6w::make(s6w::UDP);
	ASSERT_EQ(s6w::bind(d, "::", 0), 0);
	EXPECT_EQ(lport(d), 60010);
}

TEST_F(In6Pcb, SourceSelection)
{
	/* A bound address is always the source, whatever the route. */
	in6fx::add_route("2001:db9::", 32, in6fx::eth1());
	socket *a = s6w::make(s6w::UDP);
	ASSERT_EQ(s6w::bind(a, "2001:db8::1", 5000), 0);
	in6fx::outs().clear();
	ASSERT_EQ(s6w::send(a, s6w::pattern(4), "2001:db9::5", 7), 0);
	ASSERT_EQ(in6fx::outs().size(), 1u);
	EXPECT_EQ(in6fx::outs()[0].ifp, in6fx::eth1());
	// Bytes 8 to 23 of the IPv6 header hold the source address.
	EXPECT_EQ(std::memcmp(&in6fx::outs()[0].bytes[8], &(const in6_addr &)a6("2001:db8::1"), 16), 0);

	/* fe80::1 with scope 3: an address of eth1, and the index embedded in the destination. */
	struct Row { uint32_t scope; int error; struct ifnet *ifp; } rows[] = {
		{3, 0, in6fx::eth1()}, {2, 0, in6fx::eth0()}, {9, ENXIO, nullptr},
	};
	for (const Row &r : rows) {
		sockaddr_in6 dst{};
		const in6_addr d = a6("fe80::2");
		sin6_set(&dst, &d);
		dst.sin6_scope_id = r.scope;
		in6_addr embedded;
		struct ifnet *ifp = nullptr;
		EXPECT_EQ(in6_embedscope(&embedded, &dst, nullptr, &ifp), r.error) << r.scope;
		// Starting from -1 shows that success really stores 0 in error.
		int error = -1;
		route_cache6 ro{};
		in6_addr *src = in6_selectsrc(&dst, nullptr, nullptr, &ro, nullptr, &error);
		EXPECT_EQ(error, r.error) << r.scope;
		// Released before the error branch so that failing rows give up their route too. src is
		// read afterwards, so it must not point into ro.
		rtcache6_free(&ro);
		if (r.error != 0) {
			EXPECT_EQ(src, nullptr);
			continue;
		}
		EXPECT_EQ(ifp, r.ifp);
		EXPECT_EQ(ntohs(embedded.s6_addr16[1]), r.scope);
		ASSERT_NE(src, nullptr);
		// The text fe80::1 is the same on both links; the embedded index tells which link's
		// address was chosen.
		EXPECT_EQ(ntohs(src->s6_addr16[1]), r.ifp->if_table_index) << "fe80::1 of that link";
	}

	/* An interface-local group without a multicast interface: the loopback's address. */
	sockaddr_in6 dst{};
	const in6_addr d = a6("ff01::1");
	sin6_set(&dst, &d);
	int error = -1;
	in6_addr *src = in6_selectsrc(&dst, nullptr, nullptr, nullptr, nullptr, &error);
	ASSERT_NE(src, nullptr);
	EXPECT_TRUE(in6_is_addr_loopback(src));

	/* No route and nothing else to go by. */
	const in6_addr far = a6("2001:dba::1");
	sin6_set(&dst, &far);
	route_cache6 ro{};
	// Given a route cache, the failed lookup is reported as EHOSTUNREACH. Without one, below, the
	// result is EADDRNOTAVAIL.
	EXPECT_EQ(in6_selectsrc(&dst, nullptr, nullptr, &ro, nullptr, &error), nullptr);
	EXPECT_EQ(error, EHOSTUNREACH);
	EXPECT_EQ(in6_selectsrc(&dst, nullptr, nullptr, nullptr, nullptr, &error), nullptr);
	EXPECT_EQ(error, EADDRNOTAVAIL);
}

TEST_F(In6Pcb, RecoverScope)
{
	// The second group of each text plays the embedded index. A given interface must agree with
	// it, so 2 with eth1, index 3, is ENXIO; a null interface skips that comparison.
	struct Row { const char *text; struct ifnet *ifp; int error; uint32_t scope; } rows[] = {
		{"fe80:2::1", in6fx::eth1(), ENXIO, 0},
		{"fe80:2::1", in6fx::eth0(), 0, 2},
		{"fe80:2::1", nullptr, 0, 2},
		{"fe80:9::1", nullptr, ENXIO, 0},	/* beyond the interface table */
		{"ff02:3::1", nullptr, 0, 3},
		{"ff01:3::1", nullptr, 0, 0},		/* interface-local: never embedded */
		{"2001:db8::1", in6fx::eth1(), 0, 0},
	};
	for (const Row &r : rows) {
		const in6_addr a = a6(r.text);
		sockaddr_in6 s{};
		EXPECT_EQ(in6_recoverscope(&s, &a, r.ifp), r.error) << r.text;
		if (r.error != 0)
			continue;
		EXPECT_EQ(s.sin6_scope_id, r.scope) << r.text;
		if (r.scope != 0) {
			// Once the index has moved to sin6_scope_id it must be gone from the address.
			EXPECT_EQ(s.sin6_addr.s6_addr16[1], 0) << r.text;
		}
	}
}

TEST_F(In6Pcb, SocketNamesCarryScopeIds)
{
	socket *so = s6w::make(s6w::UDP);
	// The scope id applies to the peer, and the local address chosen for it is link-local on the
	// same interface, so both names below must report 3.
	ASSERT_EQ(s6w::connect(so, "fe80::2", 7, nullptr, 3), 0);
	mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
	for (int req : {REQ_SOCKADDR, REQ_PEERADDR}) {
		ASSERT_EQ((*so->so_protosw->pr_usrreq)(so, req, nullptr, m, nullptr, nullptr), 0);
		// 28 is the size of a sockaddr_in6. The same mbuf serves both requests, each overwriting
		// the name before it.
		ASSERT_EQ(m->m_len, 28);
		sockaddr_in6 s;
		std::memcpy(&s, m->m_data, sizeof(s));
		EXPECT_EQ(s.sin6_family, AF_INET6);
		EXPECT_EQ(s.sin6_scope_id, 3u) << req;
		EXPECT_EQ(s.sin6_addr.s6_addr16[1], 0) << req;
		// The peer's port is the 7 given to connect; the local one is the first anonymous port,
		// 65534.
		EXPECT_EQ(ntohs(s.sin6_port), req == REQ_PEERADDR ? 7 : 65534);
	}
	m_free(m);
}

} // namespace
