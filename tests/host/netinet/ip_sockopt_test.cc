// Level-0 socket options through a UDP socket: the integer options and their effect on
// the next send, the options mbuf, the multicast record (interface by address and by
// index, TTL, loop, joins and drops) and the port range.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"
#include "inet_fixture.h"
#include "sock_world.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip_var.h"
#include "netinet/udp_var.h"

using namespace vx;
using sockw::ME;
using sockw::PEER;

namespace {

// Sets and reads IP-level options on UDP sockets through the sockw helpers, then checks the
// returned error, the bytes read back, the state in the protocol block and the packets that leave.
// Expected bytes are written out literally, so integer values appear in little-endian order while
// addresses appear in network order. The tests leave their sockets open: SetUp records the mbuf
// count after the world has started, and TearDown compares it after finish() has run. An mbuf lost
// on an error path therefore fails a test even when the returned codes are right.
class SockOpt : public ::testing::Test {
protected:
	void SetUp() override
	{
		sockw::start();
		base_ = inetfx::mbufs_in_use();
	}
	void TearDown() override
	{
		sockw::finish();
		EXPECT_EQ(inetfx::mbufs_in_use(), base_);
	}
	// Spells a host-order address as its four network-order bytes, whatever the host's own order:
	// 0x0a000063 becomes {10, 0, 0, 99}. The result can be compared directly with an option read
	// back or with header bytes.
	static std::vector<uint8_t> addr(uint32_t host)
	{
		return {(uint8_t)(host >> 24), (uint8_t)(host >> 16), (uint8_t)(host >> 8),
		    (uint8_t)host};
	}
	// Adds and drops share this helper because both take the same ip_mreq; opt selects which. An
	// ifaddr of 0 leaves the choice of interface to the stack, and a small number such as 3 names
	// an interface by index.
	static int join(socket *so, uint32_t group, uint32_t ifaddr, int opt = IP_ADD_MEMBERSHIP)
	{
		ip_mreq mr;
		mr.imr_multiaddr.s_addr = htonl(group);
		mr.imr_interface.s_addr = htonl(ifaddr);
		return sockw::setopt(so, IPPROTO_IP, opt, &mr, sizeof(mr));
	}
	long base_ = 0;
};

TEST_F(SockOpt, IntegerOptionsAndTheirEffectOnTheNextSend)
{
	socket *so = sockw::make_udp();
	ASSERT_EQ(sockw::connect(so, PEER, 9), 0);
	int err;
	const int two = 0;
	// The 2 is the length under test; the variable itself holds 0. A two-byte value is refused.
	EXPECT_EQ(sockw::setopt(so, IPPROTO_IP, IP_TTL, &two, 2), EINVAL);
	// The set succeeds although 300 does not fit the one-byte header field: 300 is 0x12c, and the
	// low byte 0x2c, or 44, is what is kept, read back and sent.
	EXPECT_EQ(sockw::setint(so, IPPROTO_IP, IP_TTL, 300), 0);
	EXPECT_EQ(sockw::getopt(so, IPPROTO_IP, IP_TTL, &err), std::vector<uint8_t>({44, 0, 0, 0}));
	EXPECT_EQ(sockw::setint(so, IPPROTO_IP, IP_TOS, 0x10), 0);
	ASSERT_EQ(sockw::send(so, 10), 0);
	ASSERT_EQ(sockw::sent().size(), 1u);
	EXPECT_EQ(sockw::sent()[0].bytes[8], 44) << "the TTL on the wire";
	EXPECT_EQ(sockw::sent()[0].bytes[1], 0x10) << "the TOS on the wire";

	struct Row { int name, flag; } rows[] = {
		{IP_RECVOPTS, INP_RECVOPTS}, {IP_RECVRETOPTS, INP_RECVRETOPTS},
		{IP_RECVDSTADDR, INP_RECVDSTADDR}, {IP_RECVIF, INP_RECVIF},
	};
	// Each option is one bit in inp_flags, so the value 7 is not remembered: it sets the bit and
	// reads back as 1. Writing 0 must clear the same bit again.
	for (const Row &r : rows) {
		EXPECT_EQ(sockw::setint(so, IPPROTO_IP, r.name, 7), 0);
		EXPECT_NE(sockw::pcb(so)->inp_flags & r.flag, 0) << r.name;
		EXPECT_EQ(sockw::getopt(so, IPPROTO_IP, r.name, &err), std::vector<uint8_t>({1, 0, 0, 0}));
		EXPECT_EQ(sockw::setint(so, IPPROTO_IP, r.name, 0), 0);
		EXPECT_EQ(sockw::pcb(so)->inp_flags & r.flag, 0) << r.name;
	}
	// With no MTU error recorded on this socket the value read is -1, four 0xff bytes.
	EXPECT_EQ(sockw::getopt(so, IPPROTO_IP, IP_ERRORMTU, &err),
	    std::vector<uint8_t>({0xff, 0xff, 0xff, 0xff}));
}

TEST_F(SockOpt, NumbersAndLevels)
{
	socket *so = sockw::make_udp();
	int err;
	// The set rows all pass the value 1 as an int, so their refusals come from the level or the
	// name. A level other than IP gives EINVAL, an unsupported name gives ENOPROTOOPT, and reading
	// a membership option gives EOPNOTSUPP.
	struct Row { int op, level, name; int error; } rows[] = {
		{PRCO_SETOPT, 6, IP_TTL, EINVAL},
		{PRCO_GETOPT, 6, IP_TTL, EINVAL},
		{PRCO_SETOPT, IPPROTO_IP, IP_RETOPTS, ENOPROTOOPT},
		{PRCO_SETOPT, IPPROTO_IP, IP_ERRORMTU, ENOPROTOOPT},
		{PRCO_SETOPT, IPPROTO_IP, 14, ENOPROTOOPT},
		{PRCO_SETOPT, IPPROTO_IP, IP_HDRINCL, ENOPROTOOPT},
		{PRCO_GETOPT, IPPROTO_IP, IP_IPSEC_POLICY, ENOPROTOOPT},
		{PRCO_GETOPT, IPPROTO_IP, IP_ADD_MEMBERSHIP, EOPNOTSUPP},
		{PRCO_GETOPT, IPPROTO_IP, IP_DROP_MEMBERSHIP, EOPNOTSUPP},
		{PRCO_GETOPT, IPPROTO_IP, 23, ENOPROTOOPT},
	};
	for (const Row &r : rows) {
		if (r.op == PRCO_SETOPT)
			EXPECT_EQ(sockw::setint(so, r.level, r.name, 1), r.error) << r.name;
		else {
			(void)sockw::getopt(so, r.level, r.name, &err);
			// For a get the outcome comes back through err; the returned bytes are ignored here.
			EXPECT_EQ(err, r.error) << r.name;
		}
	}
}

TEST_F(SockOpt, OptionsMbuf)
{
	socket *so = sockw::make_udp();
	int err;
	const uint8_t NOP = IPOPT_NOP, LSRR = IPOPT_LSRR, SSRR = IPOPT_SSRR;
	struct Row {
		const char *name;
		std::vector<uint8_t> in;
		int error;
		std::vector<uint8_t> stored;	/* first-hop word included */
	} rows[] = {
		{"one-hop loose route", {LSRR, 7, 4, 192, 168, 1, 1, 0}, 0,
		 {192, 168, 1, 1, LSRR, 3, 4, 0}},
		{"two-hop strict route", {NOP, SSRR, 11, 4, 1, 2, 3, 4, 5, 6, 7, 8}, 0,
		 {1, 2, 3, 4, NOP, SSRR, 7, 4, 5, 6, 7, 8}},
		{"no route", {NOP, NOP, NOP, 0}, 0, {0, 0, 0, 0, NOP, NOP, NOP, 0}},
		{"40 bytes", std::vector<uint8_t>(40, NOP), 0, {}},
		{"44 bytes", std::vector<uint8_t>(44, NOP), EINVAL, {}},
		{"not a multiple of 4", {NOP, NOP, NOP, NOP, NOP, NOP}, EINVAL, {}},
		{"length 1", {7, 1, 0, 0}, EINVAL, {}},
		{"length past the end", {7, 9, 4, 0, 0, 0, 0, 0}, EINVAL, {}},
		{"length byte missing", {NOP, NOP, NOP, 7}, EINVAL, {}},
		{"route of 6 bytes", {LSRR, 6, 4, 1, 2, 3, 0, 0}, EINVAL, {}},
	};
	for (Row &r : rows) {
		/* A stored route first: every set replaces it, an error leaves none. */
		const std::vector<uint8_t> old = {NOP, NOP, NOP, NOP};
		ASSERT_EQ(sockw::setopt(so, IPPROTO_IP, IP_OPTIONS, old.data(), 4), 0);
		EXPECT_EQ(sockw::setopt(so, IPPROTO_IP, IP_OPTIONS, r.in.data(), (int)r.in.size()),
		    r.error) << r.name;
		std::vector<uint8_t> want = r.stored;
		// A successful row with nothing in stored gets its expectation built here: four zero
		// bytes, then the input unchanged. The 40-byte row therefore reads back as 44 bytes,
		// although 44 bytes of input are refused.
		if (r.error == 0 && want.empty()) {
			want.assign(4, 0);
			want.insert(want.end(), r.in.begin(), r.in.end());
		}
		EXPECT_EQ(sockw::getopt(so, IPPROTO_IP, IP_OPTIONS, &err), want) << r.name;
		// IP_RETOPTS cannot be set, but reading it yields the same stored options as IP_OPTIONS.
		EXPECT_EQ(sockw::getopt(so, IPPROTO_IP, IP_RETOPTS, &err), want) << r.name;
	}
	/* An empty set removes them. */
	ASSERT_EQ(sockw::setopt(so, IPPROTO_IP, IP_OPTIONS, rows[0].in.data(), 8), 0);
	EXPECT_EQ(sockw::setopt(so, IPPROTO_IP, IP_OPTIONS, nullptr, 0), 0);
	// The pointer itself must be null; an empty mbuf left on the block would not do.
	EXPECT_EQ(sockw::pcb(so)->inp_options, nullptr);
}

TEST_F(SockOpt, LooseRouteGoesToItsFirstHop)
{
	socket *so = sockw::make_udp();
	ASSERT_EQ(sockw::connect(so, PEER, 9), 0);
	const std::vector<uint8_t> route = {IPOPT_LSRR, 11, 4, 10, 0, 0, 9, 10, 0, 0, 7, 0};
	ASSERT_EQ(sockw::setopt(so, IPPROTO_IP, IP_OPTIONS, route.data(), (int)route.size()), 0);
	ASSERT_EQ(sockw::send(so, 4), 0);
	ASSERT_EQ(sockw::sent().size(), 1u);
	const std::vector<uint8_t> &b = sockw::sent()[0].bytes;
	EXPECT_EQ(b[0], 0x47) << "20 bytes of header and 8 of options";
	// Bytes 16 to 19 are the header's destination field; it carries the first hop while the packet
	// is on its way there.
	EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16, b.begin() + 20), addr(0x0a000009));
	EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.begin() + 28),
	    std::vector<uint8_t>({IPOPT_LSRR, 7, 4, 10, 0, 0, 7, 0}));
	/* The sum covers the final destination, which the last hop puts back. */
	std::vector<uint8_t> at_peer = b;
	std::copy(b.begin() + 23, b.begin() + 27, at_peer.begin() + 16);
	EXPECT_TRUE(sockw::udp_sum_ok(at_peer));
	// The packet as sent must fail the same check; otherwise the success above would not show
	// which destination the sum covers.
	EXPECT_FALSE(sockw::udp_sum_ok(b));
}

TEST_F(SockOpt, MulticastTtlAndLoop)
{
	socket *so = sockw::make_udp();
	int err;
	/* Defaults without a record. */
	EXPECT_EQ(sockw::getopt(so, IPPROTO_IP, IP_MULTICAST_TTL, &err), std::vector<uint8_t>{1});
	EXPECT_EQ(sockw::getopt(so, IPPROTO_IP, IP_MULTICAST_LOOP, &err), std::vector<uint8_t>{1});
	EXPECT_EQ(sockw::getopt(so, IPPROTO_IP, IP_MULTICAST_IF, &err), addr(0));

	/* Setting a default leaves no record behind. */
	const uint8_t one = 1;
	EXPECT_EQ(sockw::setopt(so, IPPROTO_IP, IP_MULTICAST_LOOP, &one, 1), 0);
	EXPECT_EQ(sockw::pcb(so)->inp_moptions, nullptr);
	EXPECT_EQ(sockw::setint(so, IPPROTO_IP, IP_MULTICAST_TTL, 1), 0);
	EXPECT_EQ(sockw::pcb(so)->inp_moptions, nullptr);

	const uint8_t ttl = 255;
	EXPECT_EQ(sockw::setopt(so, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, 1), 0);
	// Values outside one byte are refused here, whereas IP_TTL cuts them down. Both a one-byte and
	// an int-sized value are accepted, but two bytes are neither, so the 255 set before must
	// survive all three refusals.
	EXPECT_EQ(sockw::setint(so, IPPROTO_IP, IP_MULTICAST_TTL, 256), EINVAL);
	EXPECT_EQ(sockw::setint(so, IPPROTO_IP, IP_MULTICAST_TTL, -1), EINVAL);
	const uint8_t two[2] = {1, 1};
	EXPECT_EQ(sockw::setopt(so, IPPROTO_IP, IP_MULTICAST_TTL, two, 2), EINVAL);
	EXPECT_EQ(sockw::getopt(so, IPPROTO_IP, IP_MULTICAST_TTL, &err), std::vector<uint8_t>{255});
	// Loop takes 0 or 1; unlike the receive flags, another non-zero value is not read as true.
	EXPECT_EQ(sockw::setint(so, IPPROTO_IP, IP_MULTICAST_LOOP, 2), EINVAL);
	EXPECT_EQ(sockw::setint(so, IPPROTO_IP, IP_MULTICAST_LOOP, 0), 0);
	EXPECT_EQ(sockw::getopt(so, IPPROTO_IP, IP_MULTICAST_LOOP, &err), std::vector<uint8_t>{0});

	/* A member's own group: the TTL goes out, and no copy comes back while loop is 0. */
	ASSERT_EQ(join(so, 0xef010101, ME), 0);
	sockw::sent().clear();	/* the group's report */
	ASSERT_EQ(sockw::send(so, 8, 0xef010101, 7010), 0);
	ASSERT_EQ(sockw::sent().size(), 1u);
	EXPECT_EQ(sockw::sent()[0].bytes[8], 255);
	EXPECT_TRUE(sockw::looped().empty());
	EXPECT_EQ(sockw::setint(so, IPPROTO_IP, IP_MULTICAST_LOOP, 1), 0);
	ASSERT_EQ(sockw::send(so, 8, 0xef010101, 7010), 0);
	// looped() has not been cleared since the first send, so a size of one means that only the
	// second send came back.
	EXPECT_EQ(sockw::looped().size(), 1u);
}

TEST_F(SockOpt, MulticastInterface)
{
	socket *so = sockw::make_udp();
	int err;
	// The rows run in order on one socket and depend on each other: a refused value must leave the
	// previous row's choice in place, which is why the 0x00000009 row still expects ME. An
	// interface chosen by index reads back as the index and one chosen by address as the address.
	struct Row { uint32_t value; int error; uint32_t read_back; struct ifnet *ifp; } rows[] = {
		{0x00000003, 0, 0x00000003, sockw::bare()},	/* by index */
		{0x00000001, 0, 0x00000001, sockw::eth()},
		{ME, 0, ME, sockw::eth()},			/* by address: its first one */
		{0x00000009, EADDRNOTAVAIL, ME, sockw::eth()},	/* past the table */
		{0x00000000 + 0, 0, 0, nullptr},		/* cleared */
		{0x0a000063, EADDRNOTAVAIL, 0, nullptr},	/* nobody's address */
	};
	for (const Row &r : rows) {
		const std::vector<uint8_t> v = addr(r.value);
		EXPECT_EQ(sockw::setopt(so, IPPROTO_IP, IP_MULTICAST_IF, v.data(), 4), r.error)
		    << r.value;
		EXPECT_EQ(sockw::getopt(so, IPPROTO_IP, IP_MULTICAST_IF, &err), addr(r.read_back))
		    << r.value;
		// The record is fetched again in each round because clearing the interface can leave it at
		// its defaults and so remove it. A missing record counts as no interface chosen.
		struct ip_moptions *imo = sockw::pcb(so)->inp_moptions;
		EXPECT_EQ(imo != nullptr ? imo->imo_ifp : nullptr, r.ifp) << r.value;
	}
	const uint8_t three[3] = {0, 0, 1};
	EXPECT_EQ(sockw::setopt(so, IPPROTO_IP, IP_MULTICAST_IF, three, 3), EINVAL);
	/* An interface without multicast cannot be chosen. */
	sockw::eth()->if_status_flags &= ~IFFL_MULTICAST;
	// Despite its name this holds interface index 1, which is eth(), and not the address ME.
	const std::vector<uint8_t> me = addr(0x00000001);
	EXPECT_EQ(sockw::setopt(so, IPPROTO_IP, IP_MULTICAST_IF, me.data(), 4), EADDRNOTAVAIL);
	// The flag has to be back before the next set, which chooses this same interface and must
	// succeed.
	sockw::eth()->if_status_flags |= IFFL_MULTICAST;

	/* The chosen interface carries the group's datagrams. */
	ASSERT_EQ(sockw::setopt(so, IPPROTO_IP, IP_MULTICAST_IF, me.data(), 4), 0);
	// With no routes available the send can succeed only through the interface chosen on the
	// socket.
	sockw::set_no_routes(true);
	ASSERT_EQ(sockw::send(so, 8, 0xef010101, 7010), 0);
	ASSERT_EQ(sockw::sent().size(), 1u);
	EXPECT_EQ(sockw::sent()[0].ifp, sockw::eth());
	EXPECT_EQ(sockw::sent()[0].bytes[8], 1) << "the default multicast TTL";
}

TEST_F(SockOpt, Memberships)
{
	socket *so = sockw::make_udp();
	const uint32_t G = 0xef000001;
	EXPECT_EQ(join(so, 0x0a000001, ME), EINVAL) << "not a group";
	ip_mreq mr{};
	// Four bytes are less than a whole ip_mreq.
	EXPECT_EQ(sockw::setopt(so, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, 4), EINVAL);
	sockw::set_no_routes(true);
	// With no interface named, the route to the group decides, so a missing route fails the join.
	EXPECT_EQ(join(so, G, 0), EADDRNOTAVAIL) << "no route to the group";
	sockw::set_no_routes(false);
	EXPECT_EQ(join(so, G, 0x0a000063), EADDRNOTAVAIL);
	// Even numbers join by route and odd ones by address until the socket holds its maximum.
	for (uint32_t i = 0; i < IP_MAX_MEMBERSHIPS; i++)
		ASSERT_EQ(join(so, G + i, i % 2 ? ME : 0), 0) << i;	/* by address or by route */
	// The table is already full, yet a duplicate is reported as such, so the search for duplicates
	// comes before the limit.
	EXPECT_EQ(join(so, G + 3, ME), EADDRINUSE);
	// The same group on another interface is no duplicate, so this request runs into the limit
	// instead.
	EXPECT_EQ(join(so, G + 3, 0x00000003), 0 + ETOOMANYREFS) << "full before the interface";
	EXPECT_EQ(join(so, G + 20, ME), ETOOMANYREFS);
	// An exact count shows that the refused joins left no group entry behind on an interface.
	EXPECT_EQ(in_multientries, IP_MAX_MEMBERSHIPS);

	/* Drops close the gap in order. */
	EXPECT_EQ(join(so, G + 4, 0x00000003, IP_DROP_MEMBERSHIP), EADDRNOTAVAIL) << "not on bare";
	EXPECT_EQ(join(so, G + 4, 0x0a000063, IP_DROP_MEMBERSHIP), EADDRNOTAVAIL);
	EXPECT_EQ(join(so, 0x0a000001, 0, IP_DROP_MEMBERSHIP), EINVAL);
	// An interface of 0 matches the group alone in a drop, while naming an interface requires the
	// membership to be on it.
	EXPECT_EQ(join(so, G + 4, 0, IP_DROP_MEMBERSHIP), 0);
	EXPECT_EQ(join(so, G + 7, ME, IP_DROP_MEMBERSHIP), 0);
	EXPECT_EQ(join(so, G + 7, ME, IP_DROP_MEMBERSHIP), EADDRNOTAVAIL);
	struct ip_moptions *imo = sockw::pcb(so)->inp_moptions;
	ASSERT_NE(imo, nullptr);
	// Two drops have succeeded; the repeated one for G + 7 failed and must not lower the count
	// again.
	ASSERT_EQ(imo->imo_count, IP_MAX_MEMBERSHIPS - 2);
	std::vector<uint32_t> want;
	for (uint32_t i = 0; i < IP_MAX_MEMBERSHIPS; i++)
		if (i != 4 && i != 7)
			want.push_back(G + i);
	std::vector<uint32_t> got;
	for (int i = 0; i < imo->imo_count; i++)
		got.push_back(ntohl(imo->imo_groups[i]->inm_addr.s_addr));
	// The comparison is by position: entries behind a dropped one must move down without changing
	// order, so filling the gap with the last entry would fail.
	EXPECT_EQ(got, want);
	EXPECT_EQ(in_multientries, IP_MAX_MEMBERSHIPS - 2);

	/* A membership by index on the interface without an address. */
	EXPECT_EQ(join(so, G + 4, 0x00000003), 0);
	// The record is still the one fetched above, since it has held memberships throughout. A new
	// membership is appended at the end.
	EXPECT_EQ(imo->imo_groups[imo->imo_count - 1]->inm_ifp, sockw::bare());

	/* The last drop leaves the record at its defaults: it goes. */
	socket *so2 = sockw::make_udp();
	ASSERT_EQ(join(so2, G, ME), 0);
	EXPECT_EQ(join(so2, G, 0, IP_DROP_MEMBERSHIP), 0);
	EXPECT_EQ(sockw::pcb(so2)->inp_moptions, nullptr);
}

TEST_F(SockOpt, PortRange)
{
	socket *so = sockw::make_udp(1000);
	int err;
	EXPECT_EQ(sockw::getopt(so, IPPROTO_IP, IP_PORTRANGE, &err), std::vector<uint8_t>({0, 0, 0, 0}));
	EXPECT_EQ(sockw::setint(so, IPPROTO_IP, IP_PORTRANGE, 3), EINVAL);
	EXPECT_EQ(sockw::setint(so, IPPROTO_IP, IP_PORTRANGE, IP_PORTRANGE_LOW), 0);
	EXPECT_EQ(sockw::getopt(so, IPPROTO_IP, IP_PORTRANGE, &err), std::vector<uint8_t>({2, 0, 0, 0}));
	// The high range reads back as 0, the same as the default, so this also undoes the low range
	// set before. That is why the low range is set again below.
	EXPECT_EQ(sockw::setint(so, IPPROTO_IP, IP_PORTRANGE, IP_PORTRANGE_HIGH), 0);
	EXPECT_EQ(sockw::getopt(so, IPPROTO_IP, IP_PORTRANGE, &err), std::vector<uint8_t>({0, 0, 0, 0}));
	EXPECT_EQ(sockw::setint(so, IPPROTO_IP, IP_PORTRANGE, IP_PORTRANGE_LOW), 0);

	/* The anonymous port comes from 600..1023 and needs the super-user. */
	struct proc p{};
	struct pcred pc{};
	p.p_cred = &pc;
	vxhost::set_superuser(false);
	// Address 0 and port 0 ask for a port to be picked. The refusal must leave the socket unbound,
	// because the next bind uses the same socket and has to succeed.
	EXPECT_EQ(udp_usrreq(so, REQ_BIND, nullptr, sockw::nam(0, 0), nullptr, &p), EACCES);
	vxhost::set_superuser(true);
	ASSERT_EQ(udp_usrreq(so, REQ_BIND, nullptr, sockw::nam(0, 0), nullptr, &p), 0);
	const int port = ntohs(sockw::pcb(so)->inp_lport);
	EXPECT_GE(port, 600);
	EXPECT_LE(port, 1023);

	socket *plain = sockw::make_udp();
	ASSERT_EQ(udp_usrreq(plain, REQ_BIND, nullptr, sockw::nam(0, 0), nullptr, &p), 0);
	// The range belongs to one socket: this one never set it and gets a port from 49152 upwards
	// under the same process.
	EXPECT_GE(ntohs(sockw::pcb(plain)->inp_lport), 49152);
}

} // namespace
