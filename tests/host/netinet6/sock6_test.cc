// IPv6 sockets end to end over the sock6 world: the options and their effect on the next
// packet out, the control data of received packets, raw IPv6 sockets and UDP over IPv6.
#include <gtest/gtest.h>

#include <cstring>

#include "sock6_world.h"
#include "machine/host.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "netinet/in_pcb.h"
#include "netinet/udp_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/raw_ip6.h"
#include "netinet6/udp6_var.h"

using namespace vx;

namespace {

// Runs UDP, raw and ICMPv6 sockets against the IPv6 stack and checks the bytes that leave, the
// records that arrive and the counters. Each test runs between s6w::start() and s6w::finish(), and
// many compare counters with absolute values, so they rely on starting from zero. Sent packets are
// read from in6fx::outs(), or from s6w::out4() when a mapped address turns them into IPv4. Packets
// to receive are built as byte vectors, passed to s6w::input() and read back with s6w::receive().
// Offsets into a sent IPv6 packet are fixed: 6 is the next header, 7 the hop limit, 24 the
// destination, and 40 the first byte after the header.
class Sock6 : public ::testing::Test {
protected:
	void SetUp() override { s6w::start(); }
	void TearDown() override { s6w::finish(); }
};

in6_addr a6(const char *t) { return in6fx::addr(t); }

/* The last packet out of an interface (through neighbour output). */
const std::vector<uint8_t> &
last_out()
{
	// Gives the reference something to bind to when nothing was sent. Otherwise the result points
	// into outs(), so a test that sends again should copy it first.
	static const std::vector<uint8_t> none;
	return in6fx::outs().empty() ? none : in6fx::outs().back().bytes;
}

std::vector<uint8_t>
bytes_of(const void *p, size_t n)
{
	const auto *b = static_cast<const uint8_t *>(p);
	return std::vector<uint8_t>(b, b + n);
}

// An option value or control datum as the socket layer expects it: an int in host byte order.
std::vector<uint8_t>
int_bytes(int v)
{
	return bytes_of(&v, sizeof(v));
}

// The whole structure as bytes, used both as control data to send and as the expected value of a
// received message. "::" names no address and index 0 no interface.
std::vector<uint8_t>
pktinfo(const char *addr, uint32_t index)
{
	ip6_pktinfo pi{};
	pi.ipi6_addr = a6(addr);
	pi.ipi6_ifindex = index;
	return bytes_of(&pi, sizeof(pi));
}

/* A type-0 routing header through one address, segments left 1. */
std::vector<uint8_t>
rthdr0(const char *hop, uint8_t type = 0, uint8_t segleft = 1)
{
	// The first byte, the next header, is left for the stack or the test to fill. The length
	// counts 8-byte units after the first: 8 + 16 = 24 bytes give 2. type and segleft are open so
	// that refused headers can be built too.
	std::vector<uint8_t> h = {0, 2, type, segleft, 0, 0, 0, 0};
	const in6_addr a = a6(hop);
	h.insert(h.end(), a.s6_addr, a.s6_addr + 16);
	return h;
}

/* A destination-options header of 8 bytes: PadN over the rest. */
std::vector<uint8_t> dstopts8() { return {0, 0, 1, 4, 0, 0, 0, 0}; }

int
send_raw(socket *so, const std::vector<uint8_t> &data, const char *to, mbuf *control = nullptr,
    uint32_t scope = 0)
{
	// Raw sockets have no ports, so the port is 0.
	return s6w::send(so, data, to, 0, control, scope);
}

TEST_F(Sock6, HopLimitsAndTheirEffectOnTheNextPacket)
{
	socket *so = s6w::make(s6w::UDP);
	// wire is the hop limit of the packet sent right after the set. A refused value must leave the
	// old one in force, so 256 and -2 still send 64; the last row's -1 goes from 255 back to the
	// default of 64.
	struct Row { int v; int error; int wire; } rows[] = {
		{256, EINVAL, 64}, {-2, EINVAL, 64}, {10, 0, 10}, {255, 0, 255}, {-1, 0, 64},
	};
	for (const Row &r : rows) {
		EXPECT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_UNICAST_HOPS, r.v), r.error) << r.v;
		ASSERT_EQ(s6w::send(so, s6w::pattern(4), "2001:db8::2", 7), 0);
		EXPECT_EQ(last_out()[7], r.wire) << r.v;
	}
	// The stored -1 is read back, not the 64 it stands for.
	EXPECT_EQ(s6w::getint(so, IPPROTO_IPV6, IPV6_UNICAST_HOPS), -1);
	/* A value must be exactly an int. */
	const short two = 2;
	// Two bytes are not an int, although 2 would be a legal hop limit.
	EXPECT_EQ(s6w::setopt(so, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &two, 2), EINVAL);
	EXPECT_EQ(s6w::setint(so, IPPROTO_IPV6, 99, 1), ENOPROTOOPT);
	EXPECT_EQ(s6w::setint(so, IPPROTO_IP, IPV6_UNICAST_HOPS, 1), EINVAL);
	/* A per-send hop limit beats the socket's. */
	ASSERT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_UNICAST_HOPS, 10), 0);
	// The socket says 10 and this one send says 3.
	ASSERT_EQ(s6w::send(so, s6w::pattern(4), "2001:db8::2", 7,
	    s6w::control({{IPPROTO_IPV6, IPV6_HOPLIMIT, int_bytes(3)}})), 0);
	EXPECT_EQ(last_out()[7], 3);
}

// The same two headers are given in both orders, and the order of the control messages decides the
// order on the wire.
TEST_F(Sock6, DestinationOptionsGoWhereTheyStandAgainstTheRoutingHeader)
{
	socket *so = s6w::make(s6w::UDP);
	/* dest1 before the routing header on the wire; dest2 behind it. */
	ASSERT_EQ(s6w::send(so, s6w::pattern(4), "2001:db8::2", 7, s6w::control({
	    {IPPROTO_IPV6, IPV6_DSTOPTS, dstopts8()},
	    {IPPROTO_IPV6, IPV6_RTHDR, rthdr0("2001:db8::5")}})), 0);
	std::vector<uint8_t> p = last_out();
	// IPv6 header, destination options, routing header with one address, UDP header.
	ASSERT_GE(p.size(), 40u + 8 + 24 + 8);
	// The chain is followed through the first byte of each header: the options stand at 40 and
	// name the routing header, which stands at 40 + 8 = 48 and names UDP.
	EXPECT_EQ(p[6], IPPROTO_DSTOPTS);
	EXPECT_EQ(p[40], IPPROTO_ROUTING);
	EXPECT_EQ(p[48], IPPROTO_UDP);

	ASSERT_EQ(s6w::send(so, s6w::pattern(4), "2001:db8::2", 7, s6w::control({
	    {IPPROTO_IPV6, IPV6_RTHDR, rthdr0("2001:db8::5")},
	    {IPPROTO_IPV6, IPV6_DSTOPTS, dstopts8()}})), 0);
	p = last_out();
	ASSERT_GE(p.size(), 40u + 24 + 8 + 8);
	// Now the 24-byte routing header stands at 40, so the options start at 64.
	EXPECT_EQ(p[6], IPPROTO_ROUTING);
	EXPECT_EQ(p[40], IPPROTO_DSTOPTS);
	EXPECT_EQ(p[64], IPPROTO_UDP);
	/* The first hop is the destination on the wire, the final one in the list. */
	EXPECT_EQ(std::memcmp(&p[24], &(const in6_addr &)a6("2001:db8::5"), 16), 0);
}

TEST_F(Sock6, ControlMessagesAreChecked)
{
	// A fourth value in a message replaces its true length: 8 is less than the message head and 64
	// runs past the data. The address 2001:db8::1 belongs to interface 2, so naming 3 with it
	// fails. The hop-by-hop row claims (1 + 1) * 8 = 16 bytes but brings 8.
	struct Row { const char *what; std::vector<s6w::Cmsg> msgs; int error; } rows[] = {
		{"shorter than its head", {{IPPROTO_IPV6, IPV6_HOPLIMIT, int_bytes(3), 8}}, EINVAL},
		{"beyond the data", {{IPPROTO_IPV6, IPV6_HOPLIMIT, int_bytes(3), 64}}, EINVAL},
		{"other level skipped", {{SOL_SOCKET, 99, int_bytes(3)}}, 0},
		{"unknown type", {{IPPROTO_IPV6, 30, int_bytes(3)}}, ENOPROTOOPT},
		{"hop limit 256", {{IPPROTO_IPV6, IPV6_HOPLIMIT, int_bytes(256)}}, EINVAL},
		{"hop limit short", {{IPPROTO_IPV6, IPV6_HOPLIMIT, {1, 2}}}, EINVAL},
		{"packet info short", {{IPPROTO_IPV6, IPV6_PKTINFO, int_bytes(0)}}, EINVAL},
		{"index beyond", {{IPPROTO_IPV6, IPV6_PKTINFO, pktinfo("::", 9)}}, ENXIO},
		{"not ours", {{IPPROTO_IPV6, IPV6_PKTINFO, pktinfo("2001:db8::9", 0)}}, EADDRNOTAVAIL},
		{"ours elsewhere", {{IPPROTO_IPV6, IPV6_PKTINFO, pktinfo("2001:db8::1", 3)}},
		    EADDRNOTAVAIL},
		{"ours", {{IPPROTO_IPV6, IPV6_PKTINFO, pktinfo("2001:db8::1", 2)}}, 0},
		{"next hop unprivileged", {{IPPROTO_IPV6, IPV6_NEXTHOP, std::vector<uint8_t>(28, 28)}},
		    EPERM},
		{"hop-by-hop length", {{IPPROTO_IPV6, IPV6_HOPOPTS, {0, 1, 1, 4, 0, 0, 0, 0}}}, EINVAL},
		{"routing type 1", {{IPPROTO_IPV6, IPV6_RTHDR, rthdr0("2001:db8::5", 1)}}, EINVAL},
		{"segments left 0", {{IPPROTO_IPV6, IPV6_RTHDR, rthdr0("2001:db8::5", 0, 0)}}, EINVAL},
		{"routing header short", {{IPPROTO_IPV6, IPV6_RTHDR, {0, 0}}}, EINVAL},
	};
	for (const Row &r : rows) {
		mbuf *c = s6w::control(r.msgs);
		ip6_options opt;
		EXPECT_EQ(ip6_setpktoptions(c, &opt, 0), r.error) << r.what;
		// The control chain stays the caller's whether the call succeeds or fails, so it is freed
		// here once the options are no longer needed.
		m_freem(c);
	}
	/* A sender's control errors are the send's, and nothing leaves. */
	socket *so = s6w::make(s6w::UDP);
	// Emptied first, so that the check below speaks of this send alone.
	in6fx::outs().clear();
	EXPECT_EQ(s6w::send(so, s6w::pattern(4), "2001:db8::2", 7, s6w::control({
	    {IPPROTO_IPV6, IPV6_RTHDR, rthdr0("2001:db8::5", 1)}})), EINVAL);
	EXPECT_TRUE(in6fx::outs().empty());
}

TEST_F(Sock6, JoiningByRouteEmbedsTheRoutedInterface)
{
	socket *so = s6w::make(s6w::UDP);
	ipv6_mreq mr{};
	mr.ipv6mr_multiaddr = a6("ff02::1");
	// Index 0 leaves the choice of interface to the route, which here leads to eth0.
	ASSERT_EQ(s6w::setopt(so, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mr, sizeof(mr)), 0);
	ip6_moptions *im6o = s6w::pcb(so)->in6p_mcastopts;
	ASSERT_NE(im6o, nullptr);
	in6_membership *imm = list_first(&im6o->im6o_memberships);
	ASSERT_NE(imm, nullptr);
	EXPECT_EQ(imm->mship_group->in6m_ifnet, in6fx::eth0());
	// eth0 has index 2, and the index is embedded in the second word of a link-local group.
	EXPECT_TRUE(in6_are_addr_equal(&imm->mship_group->in6m_group, &(const in6_addr &)a6("ff02:2::1")));
	// A membership is a group on an interface: the same pair again is refused, while the same
	// group on interface 3 below is a new one.
	EXPECT_EQ(s6w::setopt(so, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mr, sizeof(mr)), EADDRINUSE);
	mr.ipv6mr_interface = 3;
	EXPECT_EQ(s6w::setopt(so, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mr, sizeof(mr)), 0);

	struct Row { const char *group; uint32_t index; int error; } rows[] = {
		{"::", 0, EACCES}, {"2001:db8::1", 0, EINVAL}, {"ff02::1", 9, ENXIO},
		{"ff05::1", 0, 0}, {"ff01::1", 0, 0},
	};
	// The socket keeps its memberships from above, and each row replaces both fields of the
	// request.
	for (const Row &r : rows) {
		mr.ipv6mr_multiaddr = a6(r.group);
		mr.ipv6mr_interface = r.index;
		EXPECT_EQ(s6w::setopt(so, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mr, sizeof(mr)), r.error)
		    << r.group;
	}
	/* Leaving: the named interface's membership; none left there: EADDRNOTAVAIL. */
	mr.ipv6mr_multiaddr = a6("ff02::1");
	mr.ipv6mr_interface = 3;
	// The second leave fails although the membership on eth0 is still held: with interface 3
	// named, only that one counts.
	EXPECT_EQ(s6w::setopt(so, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &mr, sizeof(mr)), 0);
	EXPECT_EQ(s6w::setopt(so, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &mr, sizeof(mr)), EADDRNOTAVAIL);
	// 16 bytes are the group address without the interface index.
	EXPECT_EQ(s6w::setopt(so, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mr, 16), EINVAL);
}

TEST_F(Sock6, MulticastOptionsDefaultsAndTheRecordGoesWhenBackToThem)
{
	socket *so = s6w::make(s6w::UDP);
	// The defaults are answered before any option is set.
	EXPECT_EQ(s6w::getint(so, IPPROTO_IPV6, IPV6_MULTICAST_LOOP), 1);
	EXPECT_EQ(s6w::getint(so, IPPROTO_IPV6, IPV6_MULTICAST_HOPS), 1);
	EXPECT_EQ(s6w::getint(so, IPPROTO_IPV6, IPV6_MULTICAST_IF), 0);
	EXPECT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 2), EINVAL);
	EXPECT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 256), EINVAL);
	EXPECT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_MULTICAST_IF, 9), ENXIO);
	// The refused values above must not leave a record behind either.
	EXPECT_EQ(s6w::pcb(so)->in6p_mcastopts, nullptr);
	ASSERT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_MULTICAST_IF, 3), 0);
	ASSERT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 5), 0);
	EXPECT_EQ(s6w::getint(so, IPPROTO_IPV6, IPV6_MULTICAST_IF), 3);
	// The group carries no interface of its own, so the packet shows both settings at work: it
	// leaves by eth1 and with hop limit 5.
	ASSERT_EQ(s6w::send(so, s6w::pattern(4), "ff02::9", 7), 0);
	EXPECT_EQ(in6fx::outs().back().ifp, in6fx::eth1());
	EXPECT_EQ(last_out()[7], 5);
	// Interface 0 and hop limit -1 are the defaults. Loopback was not changed, its one set having
	// been refused, so nothing is left for the record to hold.
	ASSERT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_MULTICAST_IF, 0), 0);
	ASSERT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, -1), 0);
	EXPECT_EQ(s6w::pcb(so)->in6p_mcastopts, nullptr);
}

TEST_F(Sock6, FlagOptionsAndTheirRules)
{
	socket *so = s6w::make(s6w::UDP);
	// Must come before the bind, which fixes the choice.
	EXPECT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_V6ONLY, 0), 0);
	EXPECT_EQ(s6w::getint(so, IPPROTO_IPV6, IPV6_V6ONLY), 0);
	ASSERT_EQ(s6w::bind(so, "::", 5000), 0);
	EXPECT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_V6ONLY, 1), EINVAL) << "bound already";

	s6w::run_as(s6w::user());
	int error;
	// An ordinary user may neither set nor read these two; root may do both.
	for (int opt : {IPV6_HOPOPTS, IPV6_DSTOPTS}) {
		EXPECT_EQ(s6w::setint(so, IPPROTO_IPV6, opt, 1), EPERM);
		s6w::getint(so, IPPROTO_IPV6, opt, &error);
		EXPECT_EQ(error, EPERM);
	}
	s6w::run_as(s6w::root());
	EXPECT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_HOPOPTS, 1), 0);
	EXPECT_EQ(s6w::getint(so, IPPROTO_IPV6, IPV6_HOPOPTS), 1);
	// Goes through both special ranges and back to the default, so the set of 2 below starts
	// without a range.
	for (int v : {1, 2, 0})
		ASSERT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_ANON_PORT_RANGE, v), 0);
	EXPECT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_ANON_PORT_RANGE, 3), EINVAL);
	ASSERT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_ANON_PORT_RANGE, 2), 0);
	EXPECT_EQ(s6w::getint(so, IPPROTO_IPV6, IPV6_ANON_PORT_RANGE), 2);
	// The range is kept as two flags, and 2 must leave the low one alone set.
	EXPECT_EQ(s6w::pcb(so)->in6p_flags & (IN6P_PORTS_LOW | IN6P_PORTS_HIGH), IN6P_PORTS_LOW);
}

TEST_F(Sock6, StickyOptionsApplyUntilAnEmptyValueRemovesThem)
{
	socket *so = s6w::make(s6w::UDP);
	mbuf *c = s6w::control({{IPPROTO_IPV6, IPV6_HOPLIMIT, int_bytes(7)}});
	// The protocol's own routine is called because the value is a control chain, passed as an
	// mbuf. The call takes the chain over, so the test does not free it.
	ASSERT_EQ((*so->so_protosw->pr_ctloutput)(PRCO_SETOPT, so, IPPROTO_IPV6, IPV6_PKTOPTIONS,
	    &c), 0);
	ASSERT_NE(s6w::pcb(so)->in6p_outopts, nullptr);
	ASSERT_EQ(s6w::send(so, s6w::pattern(4), "2001:db8::2", 7), 0);
	EXPECT_EQ(last_out()[7], 7);
	/* A bad set leaves no sticky options at all. */
	c = s6w::control({{IPPROTO_IPV6, IPV6_HOPLIMIT, int_bytes(300)}});
	EXPECT_EQ((*so->so_protosw->pr_ctloutput)(PRCO_SETOPT, so, IPPROTO_IPV6, IPV6_PKTOPTIONS,
	    &c), EINVAL);
	// The limit of 7 from the first set has gone as well: a failed set does not fall back to the
	// older options.
	EXPECT_EQ(s6w::pcb(so)->in6p_outopts, nullptr);
	// Set once more, so that the empty value has something to remove.
	c = s6w::control({{IPPROTO_IPV6, IPV6_HOPLIMIT, int_bytes(7)}});
	ASSERT_EQ((*so->so_protosw->pr_ctloutput)(PRCO_SETOPT, so, IPPROTO_IPV6, IPV6_PKTOPTIONS,
	    &c), 0);
	EXPECT_EQ(s6w::setopt(so, IPPROTO_IPV6, IPV6_PKTOPTIONS, nullptr, 0), 0);
	EXPECT_EQ(s6w::pcb(so)->in6p_outopts, nullptr);
	ASSERT_EQ(s6w::send(so, s6w::pattern(4), "2001:db8::2", 7), 0);
	// Back to the default.
	EXPECT_EQ(last_out()[7], 64);
	/* The query answers the kept received options: none, an empty value. */
	int error;
	EXPECT_TRUE(s6w::getopt(so, IPPROTO_IPV6, IPV6_PKTOPTIONS, &error).empty());
	EXPECT_EQ(error, 0);
}

// Puts one packet in and drains the socket, so records left from earlier packets would come back
// too.
std::vector<s6w::Record>
deliver(socket *so, const std::vector<uint8_t> &pkt, struct ifnet *ifp = nullptr)
{
	s6w::input(pkt, ifp);
	return s6w::receive(so);
}

TEST_F(Sock6, OnlyTheRoutingHeaderMessageWhenOnlyItIsAskedFor)
{
	socket *so = s6w::make(s6w::UDP);
	ASSERT_EQ(s6w::bind(so, "::", 5000), 0);
	// The packet carries destination options as well, which this socket does not ask for.
	ASSERT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_RTHDR, 1), 0);
	/* IPv6, destination options, a routing header with no segments left, UDP. */
	std::vector<uint8_t> u = s6w::udp6("2001:db8::2", "2001:db8::1", 9, 5000, {1, 2, 3});
	// The headers are put between the IPv6 header and the UDP part of a finished packet. The UDP
	// checksum still holds, because the addresses and the UDP length it covers do not change.
	std::vector<uint8_t> pkt(u.begin(), u.begin() + 40);
	pkt[6] = IPPROTO_DSTOPTS;
	// With no segments left this host is the final destination, so the packet is delivered and not
	// sent on.
	std::vector<uint8_t> d = dstopts8(), r = rthdr0("2001:db8::7", 0, 0);
	d[0] = IPPROTO_ROUTING;
	r[0] = IPPROTO_UDP;
	pkt.insert(pkt.end(), d.begin(), d.end());
	pkt.insert(pkt.end(), r.begin(), r.end());
	pkt.insert(pkt.end(), u.begin() + 40, u.end());
	// 8 + 24 + 8 + 3 = 43 bytes follow the IPv6 header.
	const size_t plen = pkt.size() - 40;
	pkt[4] = (uint8_t)(plen >> 8);
	pkt[5] = (uint8_t)plen;
	auto got = deliver(so, pkt);
	ASSERT_EQ(got.size(), 1u);
	ASSERT_EQ(got[0].controls.size(), 1u);
	EXPECT_EQ(got[0].controls[0].level, IPPROTO_IPV6);
	EXPECT_EQ(got[0].controls[0].type, IPV6_RTHDR);
	// The message holds the whole header as received, its next-header byte included.
	EXPECT_EQ(got[0].controls[0].data, r);
	EXPECT_EQ(got[0].data, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(Sock6, PacketInfoAndHopLimitOfALinkLocalDestination)
{
	socket *so = s6w::make(s6w::UDP);
	ASSERT_EQ(s6w::bind(so, "::", 5000), 0);
	ASSERT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_PKTINFO, 1), 0);
	ASSERT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_HOPLIMIT, 1), 0);
	// Arrives on eth1, whose index is 3.
	auto got = deliver(so, s6w::udp6("fe80::2", "fe80::1", 9, 5000, {7}), in6fx::eth1());
	ASSERT_EQ(got.size(), 1u);
	ASSERT_EQ(got[0].controls.size(), 2u);
	EXPECT_EQ(got[0].controls[0].type, IPV6_PKTINFO);
	// The index is reported in its own field, and the address comes without the embedded one.
	EXPECT_EQ(got[0].controls[0].data, pktinfo("fe80::1", 3));
	EXPECT_EQ(got[0].controls[1].type, IPV6_HOPLIMIT);
	// One byte on the wire, but an int in the message.
	EXPECT_EQ(got[0].controls[1].data, int_bytes(64));
	/* The sender's name carries the scope as an id, not in the address. */
	EXPECT_EQ(got[0].from.sin6_scope_id, 3u);
	EXPECT_TRUE(in6_are_addr_equal(&got[0].from.sin6_addr, &(const in6_addr &)a6("fe80::2")));
	EXPECT_EQ(ntohs(got[0].from.sin6_port), 9);
}

TEST_F(Sock6, AHopByHopHeaderTooLongToCopyStopsTheMessages)
{
	socket *so = s6w::make(s6w::UDP);
	ASSERT_EQ(s6w::bind(so, "::", 5000), 0);
	// Hop-by-hop and destination options can be asked for only with privilege.
	s6w::run_as(s6w::root());
	for (int opt : {IPV6_HOPLIMIT, IPV6_HOPOPTS, IPV6_DSTOPTS})
		ASSERT_EQ(s6w::setint(so, IPPROTO_IPV6, opt, 1), 0);
	/* 2048 bytes of hop-by-hop options: PadN options of 257 bytes and a last one. */
	std::vector<uint8_t> hbh = {IPPROTO_UDP, 255};
	// Each PadN is 2 bytes of head and 255 of data. Starting from the 2 bytes already there, seven
	// of them make 2 + 7 * 257 = 1801, and an eighth would pass 2048.
	while (hbh.size() + 257 <= 2048) {
		hbh.push_back(1);
		hbh.push_back(255);
		hbh.insert(hbh.end(), 255, 0);
	}
	// 247 bytes remain, so the last PadN announces 245. The total must match the header's length
	// byte: (255 + 1) * 8 = 2048.
	const size_t rest = 2048 - hbh.size();
	hbh.push_back(1);
	hbh.push_back((uint8_t)(rest - 2));
	hbh.insert(hbh.end(), rest - 2, 0);
	ASSERT_EQ(hbh.size(), 2048u);
	std::vector<uint8_t> u = s6w::udp6("2001:db8::2", "2001:db8::1", 9, 5000, {1});
	std::vector<uint8_t> pkt(u.begin(), u.begin() + 40);
	pkt[6] = IPPROTO_HOPOPTS;
	pkt.insert(pkt.end(), hbh.begin(), hbh.end());
	pkt.insert(pkt.end(), u.begin() + 40, u.end());
	const size_t plen = pkt.size() - 40;
	pkt[4] = (uint8_t)(plen >> 8);
	pkt[5] = (uint8_t)plen;
	const uint64_t short_before = ip6stat.too_short;
	// The datagram itself still arrives; only the messages after the hop limit are given up, and
	// the header is counted as too short.
	auto got = deliver(so, pkt);
	ASSERT_EQ(got.size(), 1u);
	ASSERT_EQ(got[0].controls.size(), 1u) << "the hop limit only";
	EXPECT_EQ(got[0].controls[0].type, IPV6_HOPLIMIT);
	EXPECT_EQ(ip6stat.too_short, short_before + 1);
}

TEST_F(Sock6, AMappedIPv4DatagramGetsOnlyTheTimestamp)
{
	// Set before the socket is made, so that the socket is created open to mapped traffic.
	ip6_v6only = 0;
	socket *so = s6w::make(s6w::UDP);
	so->so_opts |= SO_RCVSTAMP;
	ASSERT_EQ(s6w::bind(so, "::", 5000), 0);
	ASSERT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_PKTINFO, 1), 0);
	ASSERT_EQ(s6w::setint(so, IPPROTO_IPV6, IPV6_RECV_DSTADDR, 1), 0);
	/* A short IPv4 datagram: its header is not a 40-byte IPv6 one. */
	std::vector<uint8_t> b(29, 0);
	// 20 bytes of IPv4 header, 8 of UDP and 1 of data; the destination port stands at 22 and the
	// UDP length, 8 + 1 = 9, at 24.
	b[0] = 0x45;
	b[3] = 29;
	b[9] = IPPROTO_UDP;
	b[22] = 5000 >> 8;
	b[23] = 5000 & 0xff;
	b[25] = 9;
	mbuf *m = in6fx::chain(b, in6fx::eth0());
	sockaddr_in6 src{}, dst{};
	for (sockaddr_in6 *s : {&src, &dst}) {
		// Both names get the mapped form ::ffff:a.b.c.d: word 5 is all ones and the last four
		// bytes are the IPv4 address.
		s->sin6_len = sizeof(*s);
		s->sin6_family = AF_INET6;
		s->sin6_addr.s6_addr16[5] = 0xffff;
	}
	src.sin6_addr.s6_addr32[3] = htonl(0xc6336401);
	dst.sin6_addr.s6_addr32[3] = htonl(0xc6336402);
	dst.sin6_port = htons(5000);
	// Called directly with the UDP header at offset 20; the result counts the sockets that took
	// the datagram. The packet stays the caller's, so it is freed below.
	EXPECT_EQ(udp6_lookup_deliver(AF_INET, reinterpret_cast<sockaddr *>(&src),
	    reinterpret_cast<sockaddr *>(&dst), m, 20), 1);
	m_freem(m);
	auto got = s6w::receive(so);
	ASSERT_EQ(got.size(), 1u);
	// Packet info and destination address were asked for as well, but an IPv4 datagram yields
	// neither.
	ASSERT_EQ(got[0].controls.size(), 1u);
	EXPECT_EQ(got[0].controls[0].level, SOL_SOCKET);
	EXPECT_EQ(got[0].controls[0].type, SCM_TIMESTAMP);
	EXPECT_EQ(got[0].data, std::vector<uint8_t>{0});
}

/* Raw IPv6 */

std::vector<uint8_t>
raw_pkt(uint8_t nxt, const std::vector<uint8_t> &payload, const char *src = "2001:db8::2")
{
	in6fx::Pkt p;
	p.src = src;
	p.dst = "2001:db8::1";
	p.nxt = nxt;
	p.rest = payload;
	return in6fx::build(p);
}

TEST_F(Sock6, RawSocketsEachGetACopyAndProtocolZeroGetsEverything)
{
	// Two sockets share protocol 253, one takes every protocol, and one waits for a protocol that
	// does not come.
	socket *a = s6w::make(s6w::RAW, 253), *b = s6w::make(s6w::RAW, 253);
	socket *all = s6w::make(s6w::RAW, 0), *other = s6w::make(s6w::RAW, 254);
	s6w::input(raw_pkt(253, {1, 2, 3}));
	s6w::input(raw_pkt(252, {4}));
	for (socket *so : {a, b}) {
		auto got = s6w::receive(so);
		ASSERT_EQ(got.size(), 1u);
		EXPECT_EQ(got[0].data, (std::vector<uint8_t>{1, 2, 3}));
		EXPECT_TRUE(in6_are_addr_equal(&got[0].from.sin6_addr, &(const in6_addr &)a6("2001:db8::2")));
	}
	EXPECT_EQ(s6w::receive(all).size(), 2u);
	EXPECT_TRUE(s6w::receive(other).empty());
	// Counts packets, not copies: two came in, although four records were queued.
	EXPECT_EQ(rip6stat.received, 2u);
	// Protocol 252 found the protocol-zero socket, so it drew no error either.
	EXPECT_TRUE(in6fx::icmps().empty());
}

TEST_F(Sock6, NobodysProtocolDrawsAParameterProblemAtTheAnnouncingByte)
{
	const uint64_t delivered = ip6stat.delivered;
	s6w::input(raw_pkt(253, {1, 2, 3, 4}));
	ASSERT_EQ(in6fx::icmps().size(), 1u);
	EXPECT_EQ(in6fx::icmps()[0].type, ICMP6_PARAM_PROB);
	EXPECT_EQ(in6fx::icmps()[0].code, 1);
	// Offset 6 is the next-header field of the IPv6 header.
	EXPECT_EQ(in6fx::icmps()[0].param, 6);
	/* Behind a destination-options header the announcing byte is that header's first. */
	std::vector<uint8_t> d = dstopts8();
	// The options header now announces the unknown protocol, and it starts at byte 40.
	d[0] = 253;
	d.insert(d.end(), {1, 2});
	s6w::input(raw_pkt(IPPROTO_DSTOPTS, d));
	ASSERT_EQ(in6fx::icmps().size(), 2u);
	EXPECT_EQ(in6fx::icmps()[1].param, 40);
	/* No next header: silence. */
	s6w::input(raw_pkt(IPPROTO_NONE, {}));
	EXPECT_EQ(in6fx::icmps().size(), 2u);
	// The silent packet is counted as well.
	EXPECT_EQ(rip6stat.no_socket, 3u);
	EXPECT_EQ(ip6stat.delivered, delivered) << "what nobody took was not delivered";
}

TEST_F(Sock6, ABadChecksumIsDroppedOnlyForTheSocketThatChecksIt)
{
	socket *checks = s6w::make(s6w::RAW, 253), *plain = s6w::make(s6w::RAW, 253);
	// The option gives the checksum's offset within the payload, so the field is at bytes 42 and
	// 43 of the packet.
	ASSERT_EQ(s6w::setint(checks, IPPROTO_IPV6, IPV6_CHECKSUM, 2), 0);
	std::vector<uint8_t> good = raw_pkt(253, {0xaa, 0xbb, 0, 0, 5, 6});
	// Summed while the field still holds zeros, as the checksum requires.
	const uint16_t s = s6w::sum6(good, 40, 253);
	good[42] = (uint8_t)(s >> 8);
	good[43] = (uint8_t)s;
	std::vector<uint8_t> bad = good;
	// One bit of the last payload byte, outside the checksum field.
	bad[45] ^= 1;
	s6w::input(bad);
	EXPECT_TRUE(s6w::receive(checks).empty());
	EXPECT_EQ(s6w::receive(plain).size(), 1u);
	// The plain socket took the same packet without looking at the sum, so one failure is counted,
	// not two.
	EXPECT_EQ(rip6stat.bad_cksum, 1u);
	s6w::input(good);
	EXPECT_EQ(s6w::receive(checks).size(), 1u);
	EXPECT_EQ(s6w::receive(plain).size(), 1u);
	// One check for each of the two packets, both made for the first socket.
	EXPECT_EQ(rip6stat.cksum_checked, 2u);
}

TEST_F(Sock6, RawChecksumOptionRules)
{
	socket *raw = s6w::make(s6w::RAW, 253), *icmp = s6w::make(s6w::ICMP);
	// after is the value read back once the row has run. The rows share two sockets, so order
	// matters: the raw one stays at -1 until 4 is accepted, and 2 then replaces it. An odd offset
	// is refused, and so is -1. The ICMPv6 socket accepts only the 2 it already reports.
	struct Row { socket *so; int v; int error; int after; } rows[] = {
		{raw, 1, EINVAL, -1}, {raw, -1, EINVAL, -1}, {raw, 4, 0, 4}, {raw, 2, 0, 2},
		{icmp, 2, 0, 2}, {icmp, 4, EINVAL, 2}, {icmp, -1, EINVAL, 2},
	};
	for (const Row &r : rows) {
		EXPECT_EQ(s6w::setint(r.so, IPPROTO_IPV6, IPV6_CHECKSUM, r.v), r.error) << r.v;
		EXPECT_EQ(s6w::getint(r.so, IPPROTO_IPV6, IPV6_CHECKSUM), r.after) << r.v;
	}
	// The reported 2 is not stored in the control block.
	EXPECT_EQ(s6w::pcb(icmp)->in6p_cksum_offset, -1) << "ICMPv6 sockets keep theirs fixed";
}

TEST_F(Sock6, RawSendsFillTheChecksumAndRefuseWhatCannotHoldIt)
{
	socket *raw = s6w::make(s6w::RAW, 253), *icmp = s6w::make(s6w::ICMP);
	ASSERT_EQ(s6w::setint(raw, IPPROTO_IPV6, IPV6_CHECKSUM, 2), 0);
	EXPECT_EQ(send_raw(raw, {1, 2}, "2001:db8::2"), EINVAL) << "the field needs offset + 2";
	// Offset 2 plus a field of 2 bytes needs 4 bytes of data, so 3 are still too few.
	EXPECT_EQ(send_raw(raw, {1, 2, 3}, "2001:db8::2"), EINVAL);
	// Filler stands in the checksum field and has to be replaced, not added in.
	ASSERT_EQ(send_raw(raw, {1, 2, 0x55, 0x55}, "2001:db8::2"), 0);
	std::vector<uint8_t> p = last_out();
	EXPECT_EQ(p[6], 253);
	EXPECT_EQ(s6w::sum6(p, 40, 253), 0) << "a filled checksum sums to zero";
	EXPECT_EQ(rip6stat.sent, 1u);

	// One byte short of the 8-byte ICMPv6 header.
	EXPECT_EQ(send_raw(icmp, std::vector<uint8_t>(7, 0), "2001:db8::2"), ENOBUFS);
	// An echo request with a wrong checksum; the stack must write its own without being asked.
	ASSERT_EQ(send_raw(icmp, {128, 0, 0x12, 0x34, 0, 1, 0, 1}, "2001:db8::2"), 0);
	p = last_out();
	EXPECT_EQ(p[6], IPPROTO_ICMPV6);
	EXPECT_EQ(s6w::sum6(p, 40, IPPROTO_ICMPV6), 0);
	EXPECT_EQ(rip6stat.sent, 1u) << "ICMPv6 is counted as ICMPv6";
}

TEST_F(Sock6, RawAttachAndBindRules)
{
	int error;
	// Made with an ordinary user's credentials; only the error matters here.
	s6w::make(s6w::RAW, 253, s6w::user(), &error);
	EXPECT_EQ(error, EACCES);
	// Two addresses this host does have but may not bind to: one anycast, the other still
	// tentative.
	in6fx::add_local("2001:db8::a", in6fx::eth0(), IN6_IFF_ANYCAST);
	in6fx::add_local("2001:db8::b", in6fx::eth0(), IN6_IFF_TENTATIVE);
	socket *so = s6w::make(s6w::RAW, 253);
	struct Row { const char *addr; int error; } rows[] = {
		{"2001:db8::a", EADDRNOTAVAIL}, {"2001:db8::b", EADDRNOTAVAIL},
		{"2001:db8::9", EADDRNOTAVAIL}, {"::ffff:198.51.100.2", EADDRNOTAVAIL},
		{"2001:db8::1", 0},
	};
	// One socket serves all the rows, since a refused bind leaves it unbound; the address that is
	// accepted comes last.
	for (const Row &r : rows)
		EXPECT_EQ(s6w::bind(so, r.addr, 0), r.error) << r.addr;
	EXPECT_EQ((*so->so_protosw->pr_usrreq)(so, REQ_LISTEN, nullptr, nullptr, nullptr, nullptr),
	    EOPNOTSUPP);
	/* Bound to 2001:db8::1: a packet to another of this host's addresses is not its. */
	in6fx::Pkt p;
	p.dst = "fe80::1";
	p.src = "fe80::2";
	p.nxt = 253;
	// The protocol matches and the packet is for this host, so only the bound address keeps it
	// from the socket.
	s6w::input(in6fx::build(p));
	EXPECT_TRUE(s6w::receive(so).empty());
}

TEST_F(Sock6, AFailedEmbeddingLeavesTheStickyOptions)
{
	socket *so = s6w::make(s6w::RAW, 253);
	mbuf *c = s6w::control({{IPPROTO_IPV6, IPV6_HOPLIMIT, int_bytes(9)}});
	ASSERT_EQ((*so->so_protosw->pr_ctloutput)(PRCO_SETOPT, so, IPPROTO_IPV6, IPV6_PKTOPTIONS,
	    &c), 0);
	// Kept to compare the pointer itself: after the failed send the socket must hold this same
	// record, not the options of that send.
	ip6_options *sticky = s6w::pcb(so)->in6p_outopts;
	ASSERT_NE(sticky, nullptr);
	// Scope 9 names no interface, so the send fails after its own options have been read.
	EXPECT_EQ(send_raw(so, {1}, "fe80::2", s6w::control({
	    {IPPROTO_IPV6, IPV6_HOPLIMIT, int_bytes(3)}}), 9), EINVAL);
	EXPECT_EQ(s6w::pcb(so)->in6p_outopts, sticky);
	ASSERT_EQ(send_raw(so, {1}, "2001:db8::2"), 0);
	// The sticky limit of 9, not the 3 of the failed send.
	EXPECT_EQ(last_out()[7], 9);
}

TEST_F(Sock6, ARawSizeReportIsValidatedByAConnectedSocketOfItsProtocol)
{
	socket *so = s6w::make(s6w::RAW, 253);
	// A raw socket vouches for a report only when it is connected to the destination that the
	// report names.
	ASSERT_EQ(s6w::connect(so, "2001:db8::2", 0), 0);
	sockaddr_in6 dst{}, src{};
	const in6_addr d = a6("2001:db8::2"), s = a6("2001:db8::1");
	sin6_set(&dst, &d);
	sin6_set(&src, &s);
	uint32_t mtu = 1280;
	// The same report twice, differing only in the protocol of the quoted packet.
	for (uint8_t nxt : {253, 254}) {
		icmp6_ctlparam cp{};
		cp.src = &src;
		cp.cmd_arg = &mtu;
		cp.next_header = nxt;
		rip6_ctlinput(PRC_MSGSIZE, reinterpret_cast<sockaddr *>(&dst), &cp);
	}
	// One entry for each report, 1 when a socket vouched for it: 253 is this socket's protocol and
	// 254 is not.
	EXPECT_EQ(s6w::mtudisc(), (std::vector<int>{1, 0}));
}

/* UDP over IPv6 */

bool
ipv4_udp_sum_ok(const std::vector<uint8_t> &b)
{
	const size_t hl = 20;	/* version and length are ip_output's */
	const size_t ulen = b.size() - hl;
	uint32_t s = 0;
	// The pseudo-header: both addresses from bytes 12 to 19, then the protocol and the UDP length.
	for (size_t i = 12; i < 20; i += 2)
		s += (uint32_t)(b[i] << 8 | b[i + 1]);
	s += IPPROTO_UDP + (uint32_t)ulen;
	// The stored checksum is summed along with the rest, so a correct datagram folds to 0xffff. An
	// odd last byte is padded with zero.
	for (size_t i = hl; i < b.size(); i += 2)
		s += (uint32_t)(b[i] << 8 | (i + 1 < b.size() ? b[i + 1] : 0));
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return s == 0xffff;
}

TEST_F(Sock6, MappedSends)
{
	socket *bound6 = s6w::make(s6w::UDP);
	ip6_v6only = 0;
	// This socket was made before the system default changed, so it needs the option itself.
	ASSERT_EQ(s6w::setint(bound6, IPPROTO_IPV6, IPV6_V6ONLY, 0), 0);
	ASSERT_EQ(s6w::bind(bound6, "2001:db8::1", 5000), 0);
	// A socket bound to a real IPv6 address has no IPv4 source to send from.
	EXPECT_EQ(s6w::send(bound6, s6w::pattern(4), "::ffff:198.51.100.1", 7), EINVAL);

	// Made after the default changed, and not bound, so the source can be chosen for IPv4.
	socket *so = s6w::make(s6w::UDP);
	ASSERT_EQ(s6w::send(so, s6w::pattern(10), "::ffff:198.51.100.1", 7), 0);
	ASSERT_EQ(s6w::out4().size(), 1u);
	const std::vector<uint8_t> &b = s6w::out4()[0].bytes;
	ASSERT_EQ(b.size(), 20u + 8 + 10);
	EXPECT_EQ(b[9], IPPROTO_UDP);
	// Total length: 20 + 8 + 10.
	EXPECT_EQ((b[2] << 8 | b[3]), 38);
	EXPECT_EQ((b[12] << 24 | b[13] << 16 | b[14] << 8 | b[15]), (int)0xc6336402) << "source";
	EXPECT_EQ((b[16] << 24 | b[17] << 16 | b[18] << 8 | b[19]), (int)0xc6336401);
	EXPECT_EQ((b[22] << 8 | b[23]), 7);
	// UDP length: 8 + 10.
	EXPECT_EQ((b[24] << 8 | b[25]), 18);
	EXPECT_TRUE(ipv4_udp_sum_ok(b));
	EXPECT_EQ(b[8], 64) << "the block's hop limit as TTL";
	// Counted as IPv4's datagram, not as one of IPv6's.
	EXPECT_EQ(s6w::udpstat4().out_datagrams, 1u);
	EXPECT_EQ(udp6stat.out_datagrams, 0u);
	EXPECT_TRUE(in6fx::outs().empty());

	/* Too long for IPv4. */
	EXPECT_EQ(s6w::send(so, std::vector<uint8_t>(65528, 1), "::ffff:198.51.100.1", 7),
	    EMSGSIZE);
}

TEST_F(Sock6, V6OnlySetAfterAMappedConnectIsLoggedAndRefused)
{
	ip6_v6only = 0;
	socket *so = s6w::make(s6w::UDP);
	ASSERT_EQ(s6w::connect(so, "::ffff:198.51.100.1", 7), 0);
	// Set in the control block, because the option itself is refused once the socket is bound.
	s6w::pcb(so)->in6p_flags |= IN6P_V6ONLY;
	vxhost::console_clear();
	// Without a destination the send goes to the connected mapped peer, which the flag now rules
	// out.
	EXPECT_EQ(s6w::send(so, s6w::pattern(4)), EINVAL);
	EXPECT_NE(vxhost::console().find(
	    "udp6_output: IPV6_V6ONLY option was set for a connected socket\n"), std::string::npos)
	    << vxhost::console();
	EXPECT_TRUE(s6w::out4().empty());
}

TEST_F(Sock6, UdpSendRules)
{
	socket *so = s6w::make(s6w::UDP);
	// Neither connected nor given a destination.
	EXPECT_EQ(s6w::send(so, s6w::pattern(4)), ENOTCONN);
	EXPECT_EQ(s6w::send(so, s6w::pattern(4), "2001:db8::2", 0), EADDRNOTAVAIL);
	ASSERT_EQ(s6w::connect(so, "2001:db8::2", 7), 0);
	// Connected, so a destination of its own is refused.
	EXPECT_EQ(s6w::send(so, s6w::pattern(4), "2001:db8::3", 7), EISCONN);
	// The socket already has its control block.
	EXPECT_EQ((*so->so_protosw->pr_usrreq)(so, REQ_ATTACH, nullptr, nullptr, nullptr, nullptr),
	    EINVAL);
	EXPECT_EQ((*so->so_protosw->pr_usrreq)(so, REQ_LISTEN, nullptr, nullptr, nullptr, nullptr),
	    EOPNOTSUPP);
	ASSERT_EQ(s6w::send(so, s6w::pattern(4)), 0);
	const std::vector<uint8_t> &p = last_out();
	EXPECT_EQ(p[6], IPPROTO_UDP);
	// 8 bytes of header and 4 of data.
	EXPECT_EQ((p[44] << 8 | p[45]), 12);
	EXPECT_EQ(s6w::sum6(p, 40, IPPROTO_UDP), 0);
	// The refused sends above are not counted.
	EXPECT_EQ(udp6stat.out_datagrams, 1u);
	EXPECT_EQ(so->so_snd.sb_himark, 9216u);
	EXPECT_EQ(so->so_rcv.sb_himark, 42080u);
}

TEST_F(Sock6, AChecksumThatSumsToZeroIsSentAsAllOnes)
{
	socket *so = s6w::make(s6w::UDP);
	// Keeps the source port the same in both sends; a different one would change the sum worked
	// out from the first.
	ASSERT_EQ(s6w::bind(so, "2001:db8::1", 5000), 0);
	/* Two data bytes make the complement of the sum of everything else 0. */
	ASSERT_EQ(s6w::send(so, {0, 0}, "2001:db8::2", 7), 0);
	std::vector<uint8_t> p = last_out();
	// Cleared, so that s is the complement of the sum of all the rest. Sent as the data, s brings
	// that sum to 0xffff, whose complement is 0.
	p[46] = p[47] = 0;
	const uint16_t s = s6w::sum6(p, 40, IPPROTO_UDP);
	std::vector<uint8_t> data = {(uint8_t)(s >> 8), (uint8_t)s};
	ASSERT_EQ(s6w::send(so, data, "2001:db8::2", 7), 0);
	p = last_out();
	// In UDP over IPv6 a zero field would mean no checksum, so the all-ones form, equal in this
	// arithmetic, goes out in its place.
	EXPECT_EQ(p[46], 0xff);
	EXPECT_EQ(p[47], 0xff);
}

TEST_F(Sock6, MoreThan65527BytesGetUdpLengthZero)
{
	socket *so = s6w::make(s6w::UDP);
	// Raised so that the packet leaves in one piece, and put back before the assertion, which
	// would otherwise return with the large value in place.
	in6fx::eth0()->if_stats.ifs_mtu = 70000;
	const int error = s6w::send(so, std::vector<uint8_t>(65528, 1), "2001:db8::2", 7);
	in6fx::eth0()->if_stats.ifs_mtu = 1500;
	ASSERT_EQ(error, 0);
	const std::vector<uint8_t> &p = last_out();
	ASSERT_EQ(p[6], IPPROTO_HOPOPTS) << "a jumbo payload option";
	// The hop-by-hop header with the jumbo option takes 8 bytes between the IPv6 and UDP headers.
	const size_t u = 40 + 8;
	// 8 + 65528 = 65536 is one more than 16 bits can hold, so the field says 0.
	EXPECT_EQ((p[u + 4] << 8 | p[u + 5]), 0);
	EXPECT_EQ(p.size(), u + 8 + 65528);
}

TEST_F(Sock6, UdpInputChecks)
{
	socket *so = s6w::make(s6w::UDP);
	ASSERT_EQ(s6w::bind(so, "::", 5000), 0);
	// got is the number of records the bound socket receives. A last argument to udp6() replaces
	// the checksum. The bad sum that arrives marked as looped back is accepted, since that mark
	// skips the check.
	struct Row { const char *what; std::vector<uint8_t> pkt; int mflags; size_t got; } rows[] = {
		{"good", s6w::udp6("2001:db8::2", "2001:db8::1", 9, 5000, {1, 2}), 0, 1},
		{"checksum 0", s6w::udp6("2001:db8::2", "2001:db8::1", 9, 5000, {1, 2}, 0), 0, 0},
		{"bad checksum", s6w::udp6("2001:db8::2", "2001:db8::1", 9, 5000, {1, 2}, 0x1234), 0, 0},
		{"bad but looped", s6w::udp6("2001:db8::2", "2001:db8::1", 9, 5000, {1, 2}, 0x1234),
		    MB_LOOPED, 1},
		{"port 0", s6w::udp6("2001:db8::2", "2001:db8::1", 9, 0, {1, 2}), 0, 0},
		{"no socket", s6w::udp6("2001:db8::2", "2001:db8::1", 9, 5001, {1, 2}), 0, 0},
		{"no socket, multicast", s6w::udp6("2001:db8::2", "2001:db8::1", 9, 5001, {1, 2}),
		    MB_LINK_MCAST, 0},
	};
	for (const Row &r : rows) {
		s6w::input(r.pkt, nullptr, r.mflags);
		EXPECT_EQ(s6w::receive(so).size(), r.got) << r.what;
	}
	// Every row counts as received, whatever becomes of it later.
	EXPECT_EQ(udp6stat.in_datagrams, 7u);
	EXPECT_EQ(udp6stat.in_no_checksum, 1u);
	EXPECT_EQ(udp6stat.in_bad_checksum, 1u);
	EXPECT_EQ(udp6stat.in_no_port, 1u);
	EXPECT_EQ(udp6stat.in_no_port_mcast, 1u);
	/* Port unreachable only for the unicast one. */
	ASSERT_EQ(in6fx::icmps().size(), 1u);
	EXPECT_EQ(in6fx::icmps()[0].type, ICMP6_DST_UNREACH);
	EXPECT_EQ(in6fx::icmps()[0].code, 4);

	/* A UDP length that is not the packet's. */
	std::vector<uint8_t> p = s6w::udp6("2001:db8::2", "2001:db8::1", 9, 5000, {1, 2});
	// The true length is 8 + 2 = 10.
	p[45] = 9;
	s6w::input(p);
	EXPECT_TRUE(s6w::receive(so).empty());
	EXPECT_EQ(udp6stat.in_bad_length, 1u);
}

TEST_F(Sock6, ConnectedSocketsTakeOnlyTheirPeer)
{
	// Both sockets take port 5000, which needs the sharing option on each.
	socket *conn = s6w::make(s6w::UDP, 0, nullptr, nullptr, SO_SHAREPORT);
	socket *wild = s6w::make(s6w::UDP, 0, nullptr, nullptr, SO_SHAREPORT);
	ASSERT_EQ(s6w::bind(conn, "2001:db8::1", 5000), 0);
	ASSERT_EQ(s6w::connect(conn, "2001:db8::2", 9), 0);
	ASSERT_EQ(s6w::bind(wild, "::", 5000), 0);
	// Both sockets fit the first packet, and the connected one wins. The second comes from another
	// peer, so only the wildcard socket fits.
	s6w::input(s6w::udp6("2001:db8::2", "2001:db8::1", 9, 5000, {1}));
	s6w::input(s6w::udp6("2001:db8::3", "2001:db8::1", 9, 5000, {2}));
	auto c = s6w::receive(conn), w = s6w::receive(wild);
	ASSERT_EQ(c.size(), 1u);
	EXPECT_EQ(c[0].data, std::vector<uint8_t>{1});
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].data, std::vector<uint8_t>{2});
}

TEST_F(Sock6, MulticastReachesEveryReusingSocketOfThePort)
{
	socket *a = s6w::make(s6w::UDP, 0, nullptr, nullptr, SO_REUSEADDR);
	socket *b = s6w::make(s6w::UDP, 0, nullptr, nullptr, SO_REUSEADDR);
	socket *other = s6w::make(s6w::UDP);
	// One socket is bound to the group and one to any address, and each gets its own copy; the
	// third differs only in its port.
	ASSERT_EQ(s6w::bind(a, "ff15::4242", 6000), 0);
	ASSERT_EQ(s6w::bind(b, "::", 6000), 0);
	ASSERT_EQ(s6w::bind(other, "::", 6001), 0);
	// The interface has to be a member, or the packet would not be taken in at all.
	in6fx::join("ff15::4242", in6fx::eth0());
	s6w::input(s6w::udp6("2001:db8::2", "ff15::4242", 9, 6000, {5}), nullptr, MB_LINK_MCAST);
	EXPECT_EQ(s6w::receive(a).size(), 1u);
	EXPECT_EQ(s6w::receive(b).size(), 1u);
	EXPECT_TRUE(s6w::receive(other).empty());
}

TEST_F(Sock6, ATooBigReportIsValidatedOnlyByAConnectedSocket)
{
	socket *so = s6w::make(s6w::UDP);
	ASSERT_EQ(s6w::bind(so, "2001:db8::1", 5000), 0);
	/* The quoted datagram: our UDP header (5000 -> 7) as ICMPv6 hands it over. */
	const std::vector<uint8_t> q = {5000 >> 8, 5000 & 0xff, 0, 7, 0, 12, 0, 0};
	sockaddr_in6 dst{}, src{};
	const in6_addr d = a6("2001:db8::2"), s = a6("2001:db8::1");
	sin6_set(&dst, &d);
	sin6_set(&src, &s);
	uint32_t mtu = 1280;
	// Hands over one report with the quoted bytes at offset 0. src is this host's address and dst
	// the peer's, as in the packet that was too big. The quote is freed here afterwards, so the
	// handler only reads it.
	auto report = [&](const std::vector<uint8_t> &quoted) {
		mbuf *m = in6fx::chain(quoted, in6fx::eth0());
		icmp6_ctlparam cp{};
		cp.packet = m;
		cp.offset = 0;
		cp.src = &src;
		cp.cmd_arg = &mtu;
		udp6_ctlinput(PRC_MSGSIZE, reinterpret_cast<sockaddr *>(&dst), &cp);
		m_freem(m);
	};
	/* Nobody is connected to the quoted pair: handed to ICMPv6 unvalidated. */
	report(q);
	// 0 marks a report no socket vouched for. The socket is bound to the right port, but without a
	// peer that is not enough.
	EXPECT_EQ(s6w::mtudisc(), std::vector<int>{0});
	/* Connected to that peer, the report is the socket's own; its route is dropped. */
	ASSERT_EQ(s6w::connect(so, "2001:db8::2", 7), 0);
	// Makes the socket cache a route; without one the check that the report drops it would prove
	// nothing.
	ASSERT_EQ(s6w::send(so, s6w::pattern(4)), 0);
	ASSERT_NE(s6w::pcb(so)->in6p_route.rc_rt, nullptr);
	report(q);
	EXPECT_EQ(s6w::mtudisc(), (std::vector<int>{0, 1}));
	// With the old route gone, the next send has to look the path up again.
	EXPECT_EQ(s6w::pcb(so)->in6p_route.rc_rt, nullptr);
	EXPECT_EQ(so->so_err, 0) << "a size change is no error";
	/* A quote too short for the ports: unvalidated, nobody notified. */
	report({5000 >> 8, 5000 & 0xff, 0});
	// Three bytes end in the middle of the destination port, so the connected socket cannot be
	// matched either.
	EXPECT_EQ(s6w::mtudisc(), (std::vector<int>{0, 1, 0}));
}

} // namespace
