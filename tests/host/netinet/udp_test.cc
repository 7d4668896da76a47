// UDP over IPv4: input's length and checksum rules, unicast and broadcast delivery with the
// shared-port walk, full receive buffers, port unreachable, the user requests, output,
// ESP carried in UDP and the errors ICMP reports.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <vector>

#include "machine/host.h"
#include "../kern/mbuf_world.h"
#include "inet_fixture.h"
#include "sock_world.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"
#include "netinet/udp.h"
#include "netinet/udp_var.h"

using namespace vx;
using sockw::BCAST;
using sockw::ME;
using sockw::PEER;

namespace {
/* What ESP input was handed: the packet and its ports tag. */
struct EspIn {
	// The whole chain flattened, starting at the IP header.
	std::vector<uint8_t> bytes;
	int off;
	bool tagged;
	uint16_t sport, dport;	/* network order, as tagged */
};
// One entry for each call of the ESP wrapper below. SetUp empties it, and a test with several rows
// must empty it between them.
std::vector<EspIn> g_esp;
/* Control messages asked for: one marker message per datagram. */
int g_savecontrol;
/* The inbound policy's answer for this socket (none: accept). */
struct socket *g_rejecting;
} // namespace

/*
 * ESP input, the inbound policy and the control messages as this test sees them: the
 * transport's calls are redirected at link time (netinet.host.cmake), whatever implements them.
 */
extern "C" void
__wrap__ZN2vx10esp4_inputEPNS_4mbufEz(struct mbuf *m, ...)
{
	// The offset travels as the first variadic argument and is read as an int; nothing after it is
	// read.
	va_list ap;
	va_start(ap, m);
	EspIn e{inetfx::bytes(m), va_arg(ap, int), false, 0, 0};
	va_end(ap);
	// The tag's data follows its header directly: source port in bytes 0 and 1, destination port
	// in bytes 2 and 3. tagged stays false if the tag is missing or is not 4 bytes long.
	if (struct m_tag *t = m_tag_find(m, PACKET_TAG_IPSEC_NAT_T_PORTS, nullptr)) {
		e.tagged = t->m_tag_len == 4;
		std::memcpy(&e.sport, reinterpret_cast<uint8_t *>(t + 1), 2);
		std::memcpy(&e.dport, reinterpret_cast<uint8_t *>(t + 1) + 2, 2);
	}
	g_esp.push_back(e);
	m_freem(m);
}
extern "C" int
__wrap__ZN2vx19ipsec4_in_reject_soEPNS_4mbufEPNS_6socketE(struct mbuf *, struct socket *so)
{
	return so == g_rejecting;
}
extern "C" void
__wrap__ZN2vx14ip_savecontrolEPNS_5inpcbEPPNS_4mbufEPNS_2ipES3_(struct inpcb *,
    struct mbuf **mp, struct ip *ip, struct mbuf *)
{
	// Counted so that a test can tell how many receivers asked, apart from what reached their
	// buffers.
	g_savecontrol++;
	*mp = sbcreatecontrol(&ip->ip_dst, sizeof(ip->ip_dst), IP_RECVDSTADDR, IPPROTO_IP);
}

namespace {

// Holds each test to the mbuf count it started with. Tests therefore do not free packets that they
// hand to the kernel, and a path that forgets to free one fails in TearDown.
class Udp : public ::testing::Test {
protected:
	void SetUp() override
	{
		sockw::start();
		g_esp.clear();
		g_savecontrol = 0;
		g_rejecting = nullptr;
		// Taken after the world has started, so mbufs it may hold for itself are part of the
		// baseline.
		base_ = inetfx::mbufs_in_use();
	}
	void TearDown() override
	{
		// -1 disarms the failure points, in case a test stopped early with one still set.
		mbw::fail_mbuf_at(-1);
		mbw::fail_malloc_at(M_PACKET_TAGS, -1);
		sockw::finish();
		EXPECT_EQ(inetfx::mbufs_in_use(), base_);
	}
	// Makes a socket bound to the port. Address 0 accepts any local address, and opts are there
	// before the bind because sharing a port is decided then.
	static socket *bound(uint16_t port, uint32_t addr = 0, uint16_t opts = 0)
	{
		socket *so = sockw::make_udp(0, opts);
		EXPECT_EQ(sockw::bind(so, addr, port), 0);
		return so;
	}
	long base_ = 0;
};

TEST_F(Udp, LengthAndChecksumRules)
{
	socket *so = bound(7000);
	struct Row {
		const char *name;
		// A ulen of -1 stands for the true length, other values are written into the UDP header as
		// given. extra adds bytes after the datagram but inside the IP packet.
		int ulen, extra;
		bool cksum;
		int corrupt;		/* offset of a byte flipped after the sums, 0: none */
		uint16_t dport;
		bool delivered;
		uint64_t bad_length, bad_checksum, no_port;
	} rows[] = {
		{"exact", -1, 0, true, 0, 7000, true, 0, 0, 0},
		{"trailing bytes trimmed", -1, 6, true, 0, 7000, true, 0, 0, 0},
		{"UDP length past the IP payload", 13, 0, true, 0, 7000, false, 1, 0, 0},
		{"UDP length below 8", 7, 0, false, 0, 7000, false, 1, 0, 0},
		{"no checksum sent", -1, 0, false, 30, 7000, true, 0, 0, 0},
		{"bad checksum", -1, 0, true, 30, 7000, false, 0, 1, 0},
		{"port 0 dropped silently", -1, 0, true, 0, 0, false, 0, 0, 0},
		{"nobody on the port", -1, 0, true, 0, 7001, false, 0, 0, 1},
	};
	for (const Row &r : rows) {
		// Each row expects exact counts, so the statistics and the recorded ICMP errors start from
		// zero every time.
		std::memset(&udpstat, 0, sizeof(udpstat));
		sockw::icmp_errors().clear();
		sockw::Udp u;
		u.dport = r.dport;
		u.ulen = r.ulen;
		u.extra = r.extra;
		u.cksum = r.cksum;
		std::vector<uint8_t> b = sockw::udp(u);
		// Offset 30 is past the 20-byte IP header and the 8-byte UDP header, so it is byte 2 of
		// the payload. Without a checksum the altered byte is delivered, and want gets the same
		// flip at 30 - 28 = 2.
		if (r.corrupt)
			b[(size_t)r.corrupt] ^= 0x40;
		sockw::input(b);
		std::vector<sockw::Record> got = sockw::receive(so);
		ASSERT_EQ(got.size(), r.delivered ? 1u : 0u) << r.name;
		if (r.delivered) {
			std::vector<uint8_t> want = u.payload;
			if (r.corrupt)
				want[(size_t)r.corrupt - 28] ^= 0x40;
			EXPECT_EQ(got[0].data, want) << r.name;
			EXPECT_EQ(got[0].from, PEER) << r.name;
			EXPECT_EQ(got[0].port, 5000) << r.name;
		}
		// Counted on arrival, so dropped datagrams are included.
		EXPECT_EQ(udpstat.in_datagrams, 1u) << r.name;
		EXPECT_EQ(udpstat.in_bad_length, r.bad_length) << r.name;
		EXPECT_EQ(udpstat.in_bad_checksum, r.bad_checksum) << r.name;
		EXPECT_EQ(udpstat.in_no_port, r.no_port) << r.name;
		// One port unreachable goes out for each datagram counted in in_no_port and none
		// otherwise; port 0 gives neither.
		ASSERT_EQ(sockw::icmp_errors().size(), r.no_port) << r.name;
		if (r.no_port) {
			EXPECT_EQ(sockw::icmp_errors()[0].type, ICMP_UNREACH) << r.name;
			EXPECT_EQ(sockw::icmp_errors()[0].code, ICMP_UNREACH_PORT) << r.name;
		}
	}
}

// The packet's own sum is often set against what the interface claims, so the result shows which
// of the two was believed.
TEST_F(Udp, ChecksumOffloadAndLoopback)
{
	socket *so = bound(7000);
	const int UDP = M_CSUM_UDPv4, BAD = M_CSUM_TCP_UDP_BAD, DATA = M_CSUM_DATA;
	struct Row {
		const char *name;
		struct ifnet *ifp;
		int rx;			/* the interface's receive offload */
		int flags;
		// Used with M_CSUM_DATA, where the interface supplies a sum and not a verdict. 0xffff is
		// the ones' complement sum of a good datagram; 0xfffe is one short of it.
		uint32_t data;
		// good_sum false means that a payload bit is flipped after the sum was made. With the
		// offload off, the flags are ignored and this alone decides, except on loopback, where
		// loop_cksum says whether to look.
		bool good_sum, loop_cksum, delivered;
	} rows[] = {
		{"hardware says bad", sockw::eth(), UDP, UDP | BAD, 0, true, false, false},
		{"hardware says good", sockw::eth(), UDP, UDP, 0, false, false, true},
		{"partial sum complete", sockw::eth(), UDP, UDP | DATA, 0xffff, false, false, true},
		{"partial sum short", sockw::eth(), UDP, UDP | DATA, 0xfffe, true, false, false},
		{"flags without the offload", sockw::eth(), 0, UDP, 0, false, false, false},
		{"flags without the offload, good", sockw::eth(), 0, UDP | BAD, 0, true, false, true},
		{"loopback unchecked", sockw::lo(), 0, 0, 0, false, false, true},
		{"loopback checked", sockw::lo(), 0, 0, 0, false, true, false},
	};
	for (const Row &r : rows) {
		sockw::Udp u;
		std::vector<uint8_t> b = sockw::udp(u);
		if (!r.good_sum)
			b[28] ^= 1;
		// Flags on a packet count only if the interface has the offload enabled, so both are set
		// for each row.
		r.ifp->if_csum_rx = r.rx;
		udp_do_loopback_cksum = r.loop_cksum;
		mbuf *m = inetfx::chain(b, {20});
		m->m_pkthdr.rcvif = r.ifp;
		m->m_pkthdr.csum_flags = r.flags;
		m->m_pkthdr.csum_data = r.data;
		udp_input(m, 20, IPPROTO_UDP);
		EXPECT_EQ(sockw::receive(so).size(), r.delivered ? 1u : 0u) << r.name;
		// The interface is shared with the rows and tests that follow.
		r.ifp->if_csum_rx = 0;
	}
}

TEST_F(Udp, UnicastPrefersTheConnectedSocket)
{
	socket *wild = bound(7000);
	socket *conn = sockw::make_udp();
	// Neither socket allows reuse, so the wildcard bind on 7000 also blocks the specific address.
	ASSERT_EQ(sockw::bind(conn, ME, 7000), EADDRINUSE) << "the port is taken";
	socket *shared = bound(7100, 0, SO_REUSEADDR);
	socket *peer = sockw::make_udp(0, SO_REUSEADDR);
	ASSERT_EQ(sockw::bind(peer, ME, 7100), 0);
	ASSERT_EQ(sockw::connect(peer, PEER, 5000), 0);

	sockw::Udp u;
	u.dport = 7100;
	sockw::input(sockw::udp(u));
	EXPECT_EQ(sockw::receive(peer).size(), 1u);
	EXPECT_EQ(sockw::receive(shared).size(), 0u);
	// The datagram comes from PEER port 5000, the exact peer of the connected socket, so the first
	// lookup finds it and no miss is counted.
	EXPECT_EQ(udpstat.in_hash_misses, 0u);
	u.sport = 5001;	/* not the connected peer */
	sockw::input(sockw::udp(u));
	EXPECT_EQ(sockw::receive(peer).size(), 0u);
	EXPECT_EQ(sockw::receive(shared).size(), 1u);
	// From port 5001 the lookup by full address pair fails, which counts one miss, and the lookup
	// by bound port then finds the wildcard socket.
	EXPECT_EQ(udpstat.in_hash_misses, 1u);
	u.dport = 7000;
	sockw::input(sockw::udp(u));
	EXPECT_EQ(sockw::receive(wild).size(), 1u);
}

TEST_F(Udp, BroadcastAndMulticastWalk)
{
	/* Made in this order, walked newest first: z, y, x. */
	socket *x = bound(7008, 0, SO_SHAREPORT);
	socket *y = bound(7008, 0, SO_SHAREPORT);
	socket *z = bound(7008, 0, SO_SHAREPORT);
	socket *elsewhere = sockw::make_udp(0, SO_SHAREPORT);
	ASSERT_EQ(sockw::bind(elsewhere, 0, 7008), 0);
	ASSERT_EQ(sockw::connect(elsewhere, 0x0a000009, 5000), 0);
	// The subnet's broadcast address, the limited broadcast address and a multicast group,
	// 239.1.1.1.
	struct Row { uint32_t dst; int mflags; } dsts[] = {
		{BCAST, MB_LINK_BCAST}, {INADDR_BROADCAST, MB_LINK_BCAST}, {0xef010101, MB_LINK_MCAST},
	};
	for (const Row &d : dsts) {
		sockw::Udp u;
		u.dst = d.dst;
		u.dport = 7008;
		sockw::input(sockw::udp(u), nullptr, d.mflags);
		EXPECT_EQ(sockw::receive(x).size(), 1u) << d.dst;
		EXPECT_EQ(sockw::receive(y).size(), 1u) << d.dst;
		EXPECT_EQ(sockw::receive(z).size(), 1u) << d.dst;
		EXPECT_EQ(sockw::receive(elsewhere).size(), 0u) << "connected to another peer";
	}
	/* A socket that no longer shares its port ends the walk. */
	y->so_opts = 0;
	sockw::Udp u;
	u.dst = BCAST;
	u.dport = 7008;
	sockw::input(sockw::udp(u), nullptr, MB_LINK_BCAST);
	EXPECT_EQ(sockw::receive(z).size(), 1u);
	EXPECT_EQ(sockw::receive(y).size(), 1u);
	EXPECT_EQ(sockw::receive(x).size(), 0u);

	/* Nobody on a broadcast port: counted, no port unreachable. */
	u.dport = 7009;
	sockw::input(sockw::udp(u), nullptr, MB_LINK_BCAST);
	// Broadcasts have their own counter, and answering one with an ICMP error could bring a reply
	// from every host on the link.
	EXPECT_EQ(udpstat.in_no_port_bcast, 1u);
	EXPECT_EQ(udpstat.in_no_port, 0u);
	EXPECT_TRUE(sockw::icmp_errors().empty());
}

TEST_F(Udp, FullBufferLosesOnlyItsCopy)
{
	socket *a = bound(7008, 0, SO_SHAREPORT);
	socket *full = bound(7008, 0, SO_SHAREPORT);
	socket *c = bound(7008, 0, SO_SHAREPORT);
	// A record holds the sender's 16-byte sockaddr_in and then the data, so 19 leaves room for
	// only 3 bytes of data. The full socket sits between the other two in the walk, so a copy is
	// lost with receivers on both sides of it.
	full->so_rcv.sb_himark = 19;	/* less than an address and the data */
	// Only this socket asks for the destination address, so the control message wrapper must run
	// once, not once per receiver.
	ASSERT_EQ(sockw::setint(a, IPPROTO_IP, IP_RECVDSTADDR, 1), 0);
	sockw::Udp u;
	u.dst = BCAST;
	u.dport = 7008;
	sockw::input(sockw::udp(u), nullptr, MB_LINK_BCAST);
	EXPECT_EQ(full->so_rcv.sb_drops, 1u);
	EXPECT_EQ(udpstat.in_full_socket, 1u);
	std::vector<sockw::Record> ra = sockw::receive(a), rc = sockw::receive(c);
	ASSERT_EQ(ra.size(), 1u);
	ASSERT_EQ(rc.size(), 1u);
	EXPECT_EQ(sockw::receive(full).size(), 0u);
	/* Control messages only where asked for. */
	EXPECT_EQ(g_savecontrol, 1);
	EXPECT_EQ(ra[0].controls.size(), 1u);
	EXPECT_EQ(rc[0].controls.size(), 0u);
	EXPECT_EQ(ra[0].data, u.payload);
	EXPECT_EQ(rc[0].data, u.payload);

	/* A unicast datagram into the full buffer: counted the same, no error sent. */
	socket *uni = bound(7200);
	uni->so_rcv.sb_himark = 19;
	u.dst = ME;
	u.dport = 7200;
	sockw::input(sockw::udp(u));
	EXPECT_EQ(uni->so_rcv.sb_drops, 1u);
	// The statistics were not cleared, so this is the broadcast loss plus this one.
	EXPECT_EQ(udpstat.in_full_socket, 2u);
	EXPECT_EQ(udpstat.in_no_port, 0u);
}

TEST_F(Udp, InboundPolicyRefusal)
{
	socket *a = bound(7300, 0, SO_SHAREPORT);
	socket *b = bound(7300, 0, SO_SHAREPORT);
	// b was bound last and is reached first, so the refusal must not end the walk before a is
	// served.
	g_rejecting = b;
	sockw::Udp u;
	u.dport = 7300;
	u.dst = BCAST;
	sockw::input(sockw::udp(u), nullptr, MB_LINK_BCAST);
	EXPECT_EQ(sockw::receive(a).size(), 1u) << "the other receiver is served";
	EXPECT_EQ(sockw::receive(b).size(), 0u);
	ASSERT_EQ(sockw::icmp_errors().size(), 1u) << "administratively prohibited";
	EXPECT_EQ(sockw::icmp_errors()[0].type, ICMP_UNREACH);
	EXPECT_EQ(sockw::icmp_errors()[0].code, ICMP_UNREACH_ADMIN_PROHIBIT);
	/* Unicast: refused with the error, and no port unreachable. */
	sockw::icmp_errors().clear();
	socket *c = bound(7301);
	g_rejecting = c;
	u.dst = ME;
	u.dport = 7301;
	sockw::input(sockw::udp(u));
	EXPECT_EQ(sockw::receive(c).size(), 0u);
	ASSERT_EQ(sockw::icmp_errors().size(), 1u);
	EXPECT_EQ(sockw::icmp_errors()[0].code, ICMP_UNREACH_ADMIN_PROHIBIT) << "not port unreachable";
	// The port did have a socket, so a refusal must not also be counted as nobody listening.
	EXPECT_EQ(udpstat.in_no_port, 0u);
}

TEST_F(Udp, UserRequests)
{
	socket *so = sockw::make_udp();
	// make_udp has attached the socket already, and a second attach is refused.
	EXPECT_EQ(udp_usrreq(so, REQ_ATTACH, nullptr, nullptr, nullptr, nullptr), EISCONN);
	EXPECT_EQ(so->so_snd.sb_himark, 9216u);
	EXPECT_EQ(so->so_rcv.sb_himark, 41600u);
	EXPECT_EQ(sockw::pcb(so)->inp_ip.ip_ttl, 64);
	EXPECT_EQ(sockw::send(so, 10), ENOTCONN);
	// REQ_SENSE is the one row that succeeds; the others are requests a datagram socket has no use
	// for.
	struct Row { int req; int error; } rows[] = {
		{REQ_LISTEN, EOPNOTSUPP}, {REQ_RCVD, EOPNOTSUPP}, {REQ_RCVOOB, EOPNOTSUPP},
		{REQ_CONNECT2, EOPNOTSUPP}, {REQ_SENSE, 0},
	};
	for (const Row &r : rows)
		EXPECT_EQ(udp_usrreq(so, r.req, nullptr, nullptr, nullptr, nullptr), r.error) << r.req;
	// The request takes the mbuf even though it fails. The test does not free it, so a leak would
	// show in TearDown; the same holds for control and data below.
	mbuf *oob = m_gethdr(M_DONTWAIT, MT_DATA);
	EXPECT_EQ(udp_usrreq(so, REQ_SENDOOB, oob, nullptr, nullptr, nullptr), EOPNOTSUPP);
	EXPECT_THROW(udp_usrreq(so, REQ_ACCEPT, nullptr, nullptr, nullptr, nullptr), vxhost::Panic);
	mbuf *control = m_get(M_DONTWAIT, MT_CONTROL);
	// A control message with a length is refused; the send gives EINVAL and both chains are
	// consumed.
	control->m_len = 12;
	mbuf *data = m_gethdr(M_DONTWAIT, MT_DATA);
	EXPECT_EQ(udp_usrreq(so, REQ_SEND, data, nullptr, control, nullptr), EINVAL);
	control = m_get(M_DONTWAIT, MT_CONTROL);
	EXPECT_THROW(udp_usrreq(so, REQ_BIND, nullptr, nullptr, control, nullptr), vxhost::Panic);
	// The panic is thrown before the request takes the mbuf, so here the test still owns it.
	m_freem(control);

	/* One datagram to an address: bound, not connected, the earlier local address back. */
	ASSERT_EQ(sockw::bind(so, 0, 6000), 0);
	ASSERT_EQ(sockw::send(so, 10, PEER, 9), 0);
	ASSERT_EQ(sockw::sent().size(), 1u);
	const std::vector<uint8_t> &b = sockw::sent()[0].bytes;
	// The socket is bound to no address, yet the packet carries ME as its source: the send picked
	// one for this datagram only. The control block is checked next for having forgotten it.
	EXPECT_EQ(inetfx::get16(&b[12]), ME >> 16);
	EXPECT_EQ(inetfx::get16(&b[20]), 6000);
	EXPECT_EQ(inetfx::get16(&b[22]), 9);
	struct inpcb *inp = sockw::pcb(so);
	EXPECT_EQ(inp->inp_faddr.s_addr, 0u);
	EXPECT_EQ(inp->inp_laddr.s_addr, 0u);
	EXPECT_EQ(inp->inp_head.ph_state, PCB_BOUND);
	// Looking the block up shows that it is back in the bound table, not merely that its fields
	// were reset.
	EXPECT_EQ(in_pcblookup_bind(&udbtable, in_addr{htonl(ME)}, htons(6000)), inp);

	/* Connected: an address is refused, the datagram freed. */
	ASSERT_EQ(sockw::connect(so, PEER, 9), 0);
	EXPECT_NE(so->so_status & SOS_CONNECTED, 0);
	EXPECT_EQ(sockw::send(so, 10, PEER, 10), EISCONN);
	EXPECT_EQ(sockw::send(so, 10), 0);
	// An empty address mbuf, reused for both questions; each request writes its answer into it.
	mbuf *name = sockw::nam(0, 0);
	EXPECT_EQ(udp_usrreq(so, REQ_PEERADDR, nullptr, name, nullptr, nullptr), 0);
	EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in *>(name->m_data)->sin_addr.s_addr), PEER);
	EXPECT_EQ(udp_usrreq(so, REQ_SOCKADDR, nullptr, name, nullptr, nullptr), 0);
	// The bind gave no address, so ME was filled in by the connect.
	EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in *>(name->m_data)->sin_addr.s_addr), ME);

	/* Disconnect keeps the port. */
	EXPECT_EQ(udp_usrreq(so, REQ_DISCONNECT, nullptr, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(so->so_status & SOS_CONNECTED, 0);
	EXPECT_EQ(inp->inp_faddr.s_addr, 0u);
	// The local address came from the connect and goes with it; the port came from the bind and
	// stays.
	EXPECT_EQ(inp->inp_laddr.s_addr, 0u);
	EXPECT_EQ(ntohs(inp->inp_lport), 6000);
	EXPECT_EQ(in_pcblookup_bind(&udbtable, in_addr{htonl(ME)}, htons(6000)), inp);

	EXPECT_EQ(udp_usrreq(so, REQ_SHUTDOWN, nullptr, nullptr, nullptr, nullptr), 0);
	EXPECT_NE(so->so_status & SOS_CANTSENDMORE, 0);
	EXPECT_EQ(udp_usrreq(so, REQ_DETACH, nullptr, nullptr, nullptr, nullptr), 0);
	// After the detach there is no control block, so any later request gets EINVAL and a datagram
	// passed along is freed.
	EXPECT_EQ(udp_usrreq(so, REQ_BIND, nullptr, sockw::nam(0, 1), nullptr, nullptr), EINVAL);
	data = m_gethdr(M_DONTWAIT, MT_DATA);
	EXPECT_EQ(udp_usrreq(so, REQ_SEND, data, nullptr, nullptr, nullptr), EINVAL);
}

TEST_F(Udp, Output)
{
	socket *so = sockw::make_udp();
	ASSERT_EQ(sockw::bind(so, 0, 6000), 0);
	ASSERT_EQ(sockw::connect(so, PEER, 7007), 0);
	for (int sum = 1; sum >= 0; sum--) {
		udpcksum = sum;
		sockw::sent().clear();
		// 1472 bytes of data, 8 of UDP header and 20 of IP header make 1500, the largest that
		// leaves in one piece. The UDP length is then 1480.
		ASSERT_EQ(sockw::send(so, 1472), 0);
		ASSERT_EQ(sockw::sent().size(), 1u);
		const std::vector<uint8_t> &b = sockw::sent()[0].bytes;
		ASSERT_EQ(b.size(), 1500u);
		EXPECT_EQ(inetfx::get16(&b[2]), 1500);
		EXPECT_EQ(b[9], IPPROTO_UDP);
		EXPECT_EQ(b[8], 64);
		EXPECT_EQ(inetfx::get16(&b[20]), 6000);
		EXPECT_EQ(inetfx::get16(&b[22]), 7007);
		EXPECT_EQ(inetfx::get16(&b[24]), 1480);
		// Summing a header together with its own checksum gives 0 when the checksum is right.
		EXPECT_EQ(inetfx::cksum(b.data(), 20), 0) << "header sum";
		if (sum)
			EXPECT_TRUE(sockw::udp_sum_ok(b));
		else
			EXPECT_EQ(inetfx::get16(&b[26]), 0);
		// sockw::send fills the data with i * 3 + 1, so the bytes run 1, 4, 7 and on, wrapping at
		// 256. A shifted or repeated mbuf in the chain would show.
		for (size_t i = 0; i < 1472; i++)
			ASSERT_EQ(b[28 + i], (uint8_t)(i * 3 + 1)) << i;
	}
	EXPECT_EQ(udpstat.out_datagrams, 2u);
	/* The sum left to an interface that offloads it: the pseudo-header's part only. */
	udpcksum = 1;
	sockw::eth()->if_csum_tx = M_CSUM_UDPv4 | M_CSUM_IPv4;
	sockw::sent().clear();
	ASSERT_EQ(sockw::send(so, 8), 0);
	ASSERT_EQ(sockw::sent().size(), 1u);
	EXPECT_EQ(sockw::sent()[0].csum_flags & M_CSUM_UDPv4, M_CSUM_UDPv4);
	{
		std::vector<uint8_t> b = sockw::sent()[0].bytes;
		/* Folding the data into the field gives the full sum's complement. */
		const uint16_t partial = inetfx::get16(&b[26]);
		// The field is zeroed so that the sum covers just the 8 header and 8 data bytes. cksum
		// returns the complement, so it is inverted back before the pseudo-header part is added.
		inetfx::put16(&b[26], 0);
		uint32_t s = (uint16_t)~inetfx::cksum(b.data() + 20, 16);
		s += partial;
		// Two 16-bit values add up to at most 0x1fffe, so folding the carry once is enough.
		s = (s & 0xffff) + (s >> 16);
		inetfx::put16(&b[26], (uint16_t)~s);
		EXPECT_TRUE(sockw::udp_sum_ok(b));
	}
	sockw::eth()->if_csum_tx = 0;

	// 65508 + 28 bytes of headers is 65536, one more than the IP length field can hold. The
	// refused send is not counted: the 3 are two from the loop and the 8-byte one.
	EXPECT_EQ(sockw::send(so, 65508), EMSGSIZE);
	EXPECT_EQ(udpstat.out_datagrams, 3u);
	sockw::sent().clear();
	EXPECT_EQ(sockw::send(so, 65507), 0);
	// 65507 + 8 is 65515 bytes to carry: 44 fragments of 1480 make 65120, and the remaining 395
	// bytes need one more.
	EXPECT_EQ(sockw::sent().size(), 45u) << "fragments of 1480 bytes";
}

TEST_F(Udp, EncapsulationOption)
{
	socket *so = bound(4500);
	int err;
	struct inpcb *inp = sockw::pcb(so);
	// The rows run in order on one socket. The second must replace the first flag, not add to it,
	// and the two refused rows must leave the second row's flag standing.
	struct Row { int v; int len; int error; int flags; } rows[] = {
		{UDP_ENCAP_ESP, 4, 0, INP_ESP_IN_UDP},
		{UDP_ENCAP_ESP_NON_IKE, 4, 0, INP_ESP_IN_UDP_NON_IKE},
		{3, 4, EINVAL, INP_ESP_IN_UDP_NON_IKE},
		{UDP_ENCAP_ESP, 2, EINVAL, INP_ESP_IN_UDP_NON_IKE},
		{UDP_ENCAP_NONE, 4, 0, 0},
	};
	for (const Row &r : rows) {
		EXPECT_EQ(sockw::setopt(so, IPPROTO_UDP, UDP_ENCAPSULATION, &r.v, r.len), r.error);
		EXPECT_EQ(inp->inp_flags & (INP_ESP_IN_UDP | INP_ESP_IN_UDP_NON_IKE), r.flags);
	}
	// An unknown option number gives ENOPROTOOPT, while reading the known option back is refused
	// with EINVAL.
	EXPECT_EQ(sockw::setint(so, IPPROTO_UDP, 101, 1), ENOPROTOOPT);
	(void)sockw::getopt(so, IPPROTO_UDP, UDP_ENCAPSULATION, &err);
	EXPECT_EQ(err, EINVAL);
}

TEST_F(Udp, EspInUdp)
{
	socket *esp = bound(4500);
	socket *old = bound(4501);
	ASSERT_EQ(sockw::setint(esp, IPPROTO_UDP, UDP_ENCAPSULATION, UDP_ENCAP_ESP), 0);
	ASSERT_EQ(sockw::setint(old, IPPROTO_UDP, UDP_ENCAPSULATION, UDP_ENCAP_ESP_NON_IKE), 0);
	// An ESP packet: a nonzero 4-byte index, a sequence number of 1 and 4 bytes of content.
	const std::vector<uint8_t> spi = {0, 0, 0x12, 0x34, 0, 0, 0, 1, 0xaa, 0xbb, 0xcc, 0xdd};
	struct Row {
		const char *name;
		uint16_t dport;
		std::vector<uint8_t> payload;
		bool delivered;
		int skip;	/* bytes cut before ESP: 0 when not for ESP */
	} rows[] = {
		{"IKE", 4500, {0, 0, 0, 0, 9, 9, 9, 9, 9}, true, 0},
		{"ESP", 4500, spi, false, 8},
		{"keepalive", 4500, {0xff}, false, 0},
		{"short", 4500, {1, 2, 3, 4}, true, 0},
		{"marked ESP", 4501, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0, 0, 0, 1}, false, 16},
		{"unmarked", 4501, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0, 0, 0, 1}, true, 0},
		{"marker only", 4501, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, 0},
		{"keepalive, old form", 4501, {0xff}, false, 0},
	};
	for (const Row &r : rows) {
		g_esp.clear();
		sockw::Udp u;
		u.dport = r.dport;
		u.payload = r.payload;
		const std::vector<uint8_t> b = sockw::udp(u);
		sockw::input(b);
		EXPECT_EQ(sockw::receive(r.dport == 4500 ? esp : old).size(), r.delivered ? 1u : 0u)
		    << r.name;
		// Delivery to the socket and to ESP exclude each other, and a keepalive reaches neither.
		ASSERT_EQ(g_esp.size(), r.skip ? 1u : 0u) << r.name;
		if (!r.skip)
			continue;
		const EspIn &e = g_esp[0];
		// With the UDP header gone, ESP begins right after the IP header. For the first ESP row 20
		// + 8 + 12 = 40 bytes go in and 32 come out, and the IP length must say 32 as well.
		EXPECT_EQ(e.off, 20) << r.name;
		ASSERT_EQ(e.bytes.size(), b.size() - (size_t)r.skip) << r.name;
		EXPECT_EQ(inetfx::get16(&e.bytes[2]), b.size() - (size_t)r.skip) << r.name;
		EXPECT_EQ(e.bytes[9], IPPROTO_ESP) << r.name;
		// Bytes 12 to 19 are the two IP addresses, which the rewrite must not touch.
		EXPECT_EQ(std::vector<uint8_t>(e.bytes.begin() + 12, e.bytes.begin() + 20),
		    std::vector<uint8_t>(b.begin() + 12, b.begin() + 20)) << r.name;
		EXPECT_EQ(std::vector<uint8_t>(e.bytes.begin() + 20, e.bytes.end()),
		    std::vector<uint8_t>(b.begin() + 20 + r.skip, b.end())) << r.name;
		// The ports are cut from the packet, so the tag is the only place where ESP can still find
		// them.
		EXPECT_TRUE(e.tagged) << r.name;
		EXPECT_EQ(ntohs(e.sport), 5000) << r.name;
		EXPECT_EQ(ntohs(e.dport), r.dport) << r.name;
	}
	EXPECT_EQ(udpstat.in_header_drops, 0u);
}

// By the time the copy or the tag fails, the packet has been changed for ESP. It must then be
// dropped and counted, not passed to the socket as if it were ordinary data.
TEST_F(Udp, EspInUdpCopyOrTagFailureDropsTheAlteredDatagram)
{
	socket *esp = bound(4500);
	ASSERT_EQ(sockw::setint(esp, IPPROTO_UDP, UDP_ENCAPSULATION, UDP_ENCAP_ESP), 0);
	sockw::Udp u;
	u.dport = 4500;
	u.payload = {0, 0, 0x12, 0x34, 0, 0, 0, 1, 0xaa, 0xbb, 0xcc, 0xdd};
	const std::vector<uint8_t> b = sockw::udp(u);
	for (int round = 0; round < 2; round++) {
		// Cleared in each round so that the message of the first cannot satisfy the check of the
		// second.
		vxhost::console_clear();
		mbuf *m = inetfx::chain(b, {20});
		m->m_pkthdr.rcvif = sockw::eth();
		// Armed only after the chain is built, so the allocation that fails is one made inside
		// udp_input and not the test's own.
		if (round == 0)
			mbw::fail_mbuf_at(0);	/* the copy for ESP input */
		else
			mbw::fail_malloc_at(M_PACKET_TAGS, 0);
		udp_input(m, 20, IPPROTO_UDP);
		// Disarmed before anything else allocates, including the chain of the next round.
		mbw::fail_mbuf_at(-1);
		mbw::fail_malloc_at(M_PACKET_TAGS, -1);
		EXPECT_EQ(sockw::receive(esp).size(), 0u) << "never handed over altered";
		EXPECT_TRUE(g_esp.empty());
		// The counter is not reset between rounds, so it reads 1 and then 2.
		EXPECT_EQ(udpstat.in_header_drops, (uint64_t)round + 1);
		EXPECT_NE(vxhost::console().find(round == 0 ? "udp4_espinudp: m_dup failed\n" :
		    "udp4_espinudp: m_tag_get failed\n"), std::string::npos) << vxhost::console();
	}
}

TEST_F(Udp, ErrorsFromIcmp)
{
	socket *a = sockw::make_udp();
	ASSERT_EQ(sockw::bind(a, 0, 6000), 0);
	ASSERT_EQ(sockw::connect(a, PEER, 9), 0);
	// b has the same peer and port as a and differs only in its local port, which makes it the
	// socket an inexact match would hit by mistake.
	socket *b = sockw::make_udp();
	ASSERT_EQ(sockw::bind(b, 0, 6001), 0);
	ASSERT_EQ(sockw::connect(b, PEER, 9), 0);
	socket *other = sockw::make_udp();
	ASSERT_EQ(sockw::connect(other, 0x0a000009, 9), 0);

	/* The quoted datagram a sent. */
	sockw::Udp q;
	// The quote is a datagram that this host sent, so its source is the local end and its
	// destination the peer.
	q.src = ME;
	q.dst = PEER;
	q.sport = 6000;
	q.dport = 9;
	std::vector<uint8_t> quoted = sockw::udp(q);
	sockaddr_in sin{};
	sin.sin_len = sizeof(sin);
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = htonl(PEER);
	auto *sa = reinterpret_cast<sockaddr *>(&sin);
	// A port error concerns one conversation: the quote's port 6000 picks a, and b on 6001 is left
	// alone.
	udp_ctlinput(PRC_UNREACH_PORT, sa, quoted.data());
	EXPECT_EQ(a->so_err, ECONNREFUSED);
	EXPECT_EQ(b->so_err, 0);
	EXPECT_EQ(other->so_err, 0);
	a->so_err = 0;

	/* Without a quote, or host dead: every socket connected to the address. */
	udp_ctlinput(PRC_HOSTDEAD, sa, quoted.data());
	EXPECT_EQ(a->so_err, EHOSTDOWN);
	EXPECT_EQ(b->so_err, EHOSTDOWN);
	EXPECT_EQ(other->so_err, 0);
	a->so_err = b->so_err = 0;
	udp_ctlinput(PRC_UNREACH_HOST, sa, nullptr);
	EXPECT_EQ(a->so_err, EHOSTUNREACH);
	EXPECT_EQ(b->so_err, EHOSTUNREACH);
	a->so_err = b->so_err = 0;

	/* Requests without an error, out of range, or not about IPv4: nothing. */
	udp_ctlinput(PRC_TIMXCEED_INTRANS, sa, quoted.data());
	udp_ctlinput(PRC_NCMDS, sa, quoted.data());
	// An address length of 8 is not that of a sockaddr_in, so even the port error that worked
	// above is ignored.
	sin.sin_len = 8;
	udp_ctlinput(PRC_UNREACH_PORT, sa, quoted.data());
	EXPECT_EQ(a->so_err, 0);
	EXPECT_EQ(b->so_err, 0);
}

// Reads each UDP node, writes 77 through it and checks the variable behind it, then walks the tree
// itself to check the names and the pcblist node.
TEST_F(Udp, SysctlNodes)
{
	/* The tree's lock wants a thread to hold it. */
	struct proc p{};
	struct lwp l{};
	l.l_proc = &p;
	curlwp = &l;
	static bool ready;
	if (!ready) {
		sysctl_init();
		ready = true;
	}
	struct Row { int num; const char *name; int value; int *var; } rows[] = {
		{1, "checksum", 1, &udpcksum}, {2, "sendspace", 9216, &udp_sendspace},
		{3, "recvspace", 41600, &udp_recvspace},
		{4, "do_loopback_cksum", 0, &udp_do_loopback_cksum},
	};
	for (const Row &r : rows) {
		const int name[4] = {CTL_NET, AF_INET, IPPROTO_UDP, r.num};
		int v = -1;
		size_t len = sizeof(v);
		ASSERT_EQ(old_sysctl(name, 4, &v, &len, nullptr, 0, nullptr), 0) << r.name;
		EXPECT_EQ(v, r.value) << r.name;
		// Saved and put back because these variables set the defaults of sockets made by later
		// tests.
		const int saved = *r.var;
		const int nv = 77;
		EXPECT_EQ(old_sysctl(name, 4, nullptr, nullptr, &nv, sizeof(nv), nullptr), 0) << r.name;
		EXPECT_EQ(*r.var, 77) << r.name;
		*r.var = saved;
	}
	/* The node names, and the block list's node numbered at creation. */
	const struct sysctlnode *udp = nullptr;
	// Goes down one level per turn: root, net, inet, udp. Each turn scans the children for the
	// next name on the way; if none fits, next stays null, the loop ends and the assertion below
	// reports it.
	for (const struct sysctlnode *n = &sysctl_root; n != nullptr;) {
		const struct sysctlnode *next = nullptr;
		for (u_int i = 0; i < n->sysctl_clen; i++) {
			const struct sysctlnode *c = &n->sysctl_child[i];
			if ((n == &sysctl_root && std::strcmp(c->sysctl_name, "net") == 0) ||
			    (std::strcmp(c->sysctl_name, "inet") == 0 && c->sysctl_num == AF_INET) ||
			    (std::strcmp(c->sysctl_name, "udp") == 0 && c->sysctl_num == IPPROTO_UDP))
				next = c;
		}
		if (next != nullptr && std::strcmp(next->sysctl_name, "udp") == 0) {
			udp = next;
			break;
		}
		n = next;
	}
	ASSERT_NE(udp, nullptr);
	const struct sysctlnode *list = nullptr;
	for (u_int i = 0; i < udp->sysctl_clen; i++) {
		const struct sysctlnode *c = &udp->sysctl_child[i];
		if (c->sysctl_num >= 1 && c->sysctl_num <= 4) {
			// The rows are listed by number from 1, so node 3 is compared with rows[2].
			EXPECT_EQ(c->sysctl_name, std::string(rows[c->sysctl_num - 1].name));
		}
		if (std::strcmp(c->sysctl_name, "pcblist") == 0)
			list = c;
	}
	// p and l live on this function's stack, so curlwp must not keep pointing at them after the
	// test.
	curlwp = nullptr;
	ASSERT_NE(list, nullptr);
	EXPECT_GT(list->sysctl_num, 4);
	// The node's data tells the listing handler which protocol's table to walk; here it has to be
	// the UDP one.
	EXPECT_EQ(list->sysctl_data, &udbtable);
}

} // namespace
