// Raw IPv4 sockets: delivery to every matching block with lengths in host order, the
// protocol unreachable with its give-back, both header paths of a send with the length
// checks of a caller's header, the option, the requests and their errors, control
// requests, the net.inet.raw node; and a block's failing route.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"
#include "inet_stack.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "net/route.h"
#include "netinet/in_pcb.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

using namespace vx;
using stackw::sin;

namespace {
// Calls the raw IP entry points directly: datagrams go into rip_input, requests into rip_usrreq,
// options into rip_ctloutput and errors into rip_ctlinput. Results are read from stackw's records
// of deliveries, sends and socket calls, from ipstat and from the protocol block. Two hooks are
// defined here: the inbound policy, which follows g_reject, and the routing message, which is
// noted in g_missmsgs. The fixture builds one interface per test and compares mbuf counts at the
// end, so who frees an mbuf is tested throughout.
bool g_reject;
// Keeps what the tests compare. For the gateway and the netmask only their presence in the message
// is noted.
struct Missmsg {
	int type, flags;
	uint32_t dst;	/* host order */
	bool gateway, netmask;
};
std::vector<Missmsg> g_missmsgs;
}

namespace vx {
/* An inbound policy that refuses everything while set. */
int ipsec4_in_reject_so(struct mbuf *, struct socket *) { return g_reject ? 1 : 0; }
/* Routing messages, as the routing socket would get them. */
void
rt_missmsg(int type, struct route_request_info *info, int flags, int)
{
	// A message without a destination is recorded with address 0 instead of following a null
	// pointer.
	const auto *dst = reinterpret_cast<const struct sockaddr_in *>(info->rri_info[RTADDR_DST]);
	g_missmsgs.push_back({type, flags, dst != nullptr ? ntohl(dst->sin_addr.s_addr) : 0,
	    (info->rri_addrs & (1 << RTADDR_GATEWAY)) != 0,
	    (info->rri_addrs & (1 << RTADDR_NETMASK)) != 0});
}
}

namespace {

constexpr uint32_t ME = 0x0a000001, PEER = 0x0a000009;

class RawIp : public ::testing::Test {
protected:
	netw::TestIf eth0;
	long base_ = 0;

	void SetUp() override
	{
		vxhost::reset();
		stackw::start();
		netw::attach(eth0, "tst0", IFFL_UP | IFFL_BROADCAST | IFFL_RUNNING);
		ASSERT_EQ(stackw::add_addr(&eth0.ifp, ME, 0xffffff00), 0);
		g_reject = false;
		ipstat = {};
		ip_id = 100;	/* as start-up seeds it */
		// A negative limit turns off the rate limiting of ICMP errors, which could otherwise
		// suppress the unreachable a test waits for. The variable is global, so TearDown sets it
		// back to 100.
		icmperrppslim = -1;
		// Counted after the interface and its address are in place, so only what the test itself
		// leaves behind shows up.
		base_ = inetfx::mbufs_in_use();
	}
	void TearDown() override
	{
		stackw::finish({&eth0.ifp});
		EXPECT_EQ(inetfx::mbufs_in_use(), base_);
		icmperrppslim = 100;
	}
	// The data and control mbufs belong to the request from here on, including when it fails, so
	// callers do not free them. The name mbuf stays with the caller, who frees it or uses it
	// again. A request that panics is the exception: its control mbuf is still the caller's.
	static int usr(struct socket *so, int req, struct mbuf *m = nullptr, struct mbuf *nam = nullptr,
	    struct mbuf *control = nullptr)
	{
		return rip_usrreq(so, req, m, nam, control, stackw::proc());
	}
	static struct socket *open(int proto) { return stackw::raw_socket(proto); }
	static struct inpcb *pcb(struct socket *so) { return static_cast<struct inpcb *>(so->so_ctlblock); }
	// The full address structure is copied whatever len says; len sets the mbuf's length and the
	// address's own length field. A short len therefore gives a well-formed address that claims to
	// be too small.
	static struct mbuf *nam(uint32_t a, uint8_t len = 16, uint8_t family = AF_INET)
	{
		struct mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
		struct sockaddr_in s = sin(a, len, family);
		std::memcpy(m->m_data, &s, sizeof(s));
		m->m_len = len;
		return m;
	}
	static struct mbuf *data(size_t n)
	{
		std::vector<uint8_t> b(n);
		for (size_t i = 0; i < n; i++)
			b[i] = (uint8_t)(i * 7);
		return inetfx::chain(b);
	}
	/* A datagram as ip_input hands it up: header whole in the first mbuf, network order. */
	struct mbuf *arriving(uint8_t proto, uint32_t src = PEER, uint32_t dst = ME,
	    size_t payload = 100)
	{
		inetfx::Dgram d;
		d.src = src;
		d.dst = dst;
		d.proto = proto;
		d.off = IP_DF;
		// With the default payload the datagram is 120 bytes, 20 of header and 100 of data, which
		// the expected lengths below rely on.
		d.payload.resize(payload, 0x5a);
		struct mbuf *m = inetfx::chain(inetfx::build(d), {20});
		m->m_pkthdr.rcvif = &eth0.ifp;
		return m;
	}
};

// Reads a 16-bit field in the host's order, where inetfx::get16 reads network order; using one or
// the other states which order a field must be in. The copy avoids an unaligned read.
uint16_t
native16(const std::vector<uint8_t> &b, size_t off)
{
	uint16_t v;
	std::memcpy(&v, &b[off], 2);
	return v;
}

TEST_F(RawIp, EveryMatchingBlockGetsTheDatagramWithHostOrderLengths)
{
	struct socket *a = open(89), *b = open(89), *any = open(0), *udp = open(17);
	struct socket *bound = open(89), *conn = open(89);
	struct mbuf *n = nam(0x0a000002);
	pcb(bound)->inp_laddr.s_addr = htonl(0x0a000002);	/* another address of the link */
	m_free(n);
	pcb(conn)->inp_faddr.s_addr = htonl(0x0a000008);
	ipstat.delivered = 1;
	rip_input(arriving(89), 20, 89);
	std::vector<struct socket *> got;
	for (auto &r : stackw::recs())
		got.push_back(r.so);
	// The two protocol 89 sockets and the protocol 0 one match. The other three each miss on one
	// point: protocol, local address or peer.
	EXPECT_EQ(got.size(), 3u);
	for (struct socket *so : {a, b, any})
		EXPECT_NE(std::find(got.begin(), got.end(), so), got.end());
	for (struct socket *so : {udp, bound, conn})
		EXPECT_EQ(std::find(got.begin(), got.end(), so), got.end());
	for (auto &r : stackw::recs()) {
		EXPECT_EQ(r.src, PEER);
		ASSERT_EQ(r.bytes.size(), 120u);
		// The header stays in front of the data, but its length field has the header subtracted:
		// 120 - 20 = 100.
		EXPECT_EQ(native16(r.bytes, 2), 100) << "the payload length, host order";
		EXPECT_EQ(native16(r.bytes, 6), IP_DF) << "the offset field, host order";
	}
	// A datagram that found a socket stays counted as delivered; the count is given back when
	// nobody takes it.
	EXPECT_EQ(ipstat.delivered, 1u);
	EXPECT_EQ(ipstat.unknown_protocol, 0u);
}

TEST_F(RawIp, BoundAndConnectedBlocksSeeOnlyTheirAddresses)
{
	struct socket *bound = open(89), *conn = open(89);
	struct mbuf *n = nam(ME);
	ASSERT_EQ(usr(bound, REQ_BIND, nullptr, n), 0);
	m_free(n);
	n = nam(PEER);
	ASSERT_EQ(usr(conn, REQ_CONNECT, nullptr, n), 0);
	m_free(n);
	rip_input(arriving(89, PEER, 0x0a000002), 20, 89);	/* to another host */
	ASSERT_EQ(stackw::recs().size(), 1u);
	EXPECT_EQ(stackw::recs()[0].so, conn);
	stackw::recs().clear();
	rip_input(arriving(89, 0x0a000007, ME), 20, 89);	/* from another peer */
	ASSERT_EQ(stackw::recs().size(), 1u);
	EXPECT_EQ(stackw::recs()[0].so, bound);
}

TEST_F(RawIp, AProtocolNobodySpeaksDrawsProtocolUnreachable)
{
	// A non-zero start makes the give-back visible as 5 going to 4.
	ipstat.delivered = 5;
	rip_input(arriving(253), 20, 253);
	ASSERT_EQ(stackw::sent().size(), 1u);
	const std::vector<uint8_t> &b = stackw::sent()[0].bytes;
	// The outer header takes 20 bytes and the ICMP header 8, so the quoted header starts at byte
	// 28.
	ASSERT_GE(b.size(), 20u + 8 + 20);
	EXPECT_EQ(b[20], ICMP_UNREACH);
	EXPECT_EQ(b[21], ICMP_UNREACH_PROTOCOL);
	/* The quote is the header as it came: network order, the whole length. */
	EXPECT_EQ(inetfx::get16(&b[28 + 2]), 120);
	EXPECT_EQ(inetfx::get16(&b[28 + 6]), IP_DF);
	// Input changes the length and offset fields to host order for the sockets. A checksum of zero
	// over the quoted header shows that every changed field was restored before the error was
	// built.
	EXPECT_EQ(inetfx::cksum(&b[28], 20), 0);
	EXPECT_EQ(ipstat.unknown_protocol, 1u);
	EXPECT_EQ(ipstat.delivered, 4u);

	/* ICMP's own messages reach raw sockets only: nothing is sent without one. */
	stackw::sent().clear();
	// No socket is open for ICMP here either, yet this draws no error and is not counted as an
	// unknown protocol.
	rip_input(arriving(IPPROTO_ICMP), 20, IPPROTO_ICMP);
	EXPECT_TRUE(stackw::sent().empty());
	EXPECT_EQ(ipstat.unknown_protocol, 1u);
}

TEST_F(RawIp, RefusedOrUnstoredDatagramsAreFreed)
{
	(void)open(89);
	(void)open(89);
	// Two matching sockets mean one gets a copy and the other the datagram itself. Whether both
	// are freed shows in TearDown's mbuf count.
	ipstat.delivered = 1;
	stackw::set_append_ok(false);
	rip_input(arriving(89), 20, 89);
	EXPECT_TRUE(stackw::recs().empty());
	// Appending works again, so the second datagram can be refused by the policy alone.
	stackw::set_append_ok(true);
	g_reject = true;
	rip_input(arriving(89), 20, 89);
	EXPECT_TRUE(stackw::recs().empty());
	// Both sockets refuse the datagram but the count may fall only once, from 1 to 0.
	EXPECT_EQ(ipstat.delivered, 0u) << "the last block's refusal gives the count back";
}

TEST_F(RawIp, SendsBuildTheirHeader)
{
	struct socket *so = open(89);
	struct mbuf *n = nam(PEER);
	ASSERT_EQ(usr(so, REQ_CONNECT, nullptr, n), 0);
	m_free(n);
	/* IP_TTL and IP_TOS are not the raw header's. */
	pcb(so)->inp_ip.ip_ttl = 7;
	pcb(so)->inp_ip.ip_tos = IPTOS_LOWDELAY;
	// 64 bytes of data and the 20-byte header make the 84 expected below. The TTL must be 255 and
	// the TOS 0 despite the values just put into the block.
	ASSERT_EQ(usr(so, REQ_SEND, data(64)), 0);
	ASSERT_EQ(stackw::sent().size(), 1u);
	const stackw::Sent &s = stackw::sent()[0];
	ASSERT_EQ(s.bytes.size(), 84u);
	EXPECT_EQ(s.bytes[1], 0) << "TOS";
	EXPECT_EQ(inetfx::get16(&s.bytes[2]), 84);
	EXPECT_EQ(inetfx::get16(&s.bytes[6]), 0);
	EXPECT_EQ(s.bytes[8], 255);
	EXPECT_EQ(s.bytes[9], 89);
	EXPECT_EQ(std::vector<uint8_t>(s.bytes.begin() + 16, s.bytes.begin() + 20),
	    (std::vector<uint8_t>{10, 0, 0, 9}));
	EXPECT_EQ(s.flags, IPOUT_ALLOWBROADCAST | IPOUT_RETURNMTU);
	EXPECT_TRUE(s.had_route);
	// raw_sent counts packets that bring their own header, and this one had its header built.
	EXPECT_EQ(ipstat.raw_sent, 0u);

	so->so_opts |= SO_DONTROUTE;
	ASSERT_EQ(usr(so, REQ_SEND, data(1)), 0);
	EXPECT_EQ(stackw::sent()[1].flags, IPOUT_ALLOWBROADCAST | IPOUT_RETURNMTU | IPOUT_ROUTETOIF);

	/* The largest payload a 20-byte header leaves room for, and one more. */
	EXPECT_EQ(usr(so, REQ_SEND, data(65515)), 0);
	// The length field holds at most 65535, and 65535 - 20 = 65515 is the last payload that fits.
	EXPECT_EQ(usr(so, REQ_SEND, data(65516)), EMSGSIZE);
	// The sends of 64, 1 and 65515 bytes; the oversized one must be refused before it reaches
	// output.
	EXPECT_EQ(stackw::sent().size(), 3u);

	/* A refusal for size leaves its MTU with the block. */
	stackw::set_output_result(EMSGSIZE, 576);
	EXPECT_EQ(usr(so, REQ_SEND, data(1000)), EMSGSIZE);
	// The MTU reported with the failure has to be copied to the block, where it outlives the send.
	EXPECT_EQ(pcb(so)->inp_errormtu, 576);
	stackw::set_output_result(0);
}

/* A caller's header: total length (host order) as given, then the rest of the packet. */
struct mbuf *
header_packet(size_t total, int hl, uint16_t len_field, uint16_t id = 0)
{
	std::vector<uint8_t> b(total, 0x33);
	if (total >= 1)
		b[0] = (uint8_t)(0x40 | hl);
	if (total >= 4)
		std::memcpy(&b[2], &len_field, 2);
	if (total >= 6)
		std::memcpy(&b[4], &id, 2);
	if (total >= 8)
		b[6] = b[7] = 0;
	if (total >= 20) {
		b[9] = 89;
		const uint8_t dst[] = {10, 0, 0, 9};
		std::memcpy(&b[16], dst, 4);
	}
	return inetfx::chain(b);
}

TEST_F(RawIp, CallersHeaders)
{
	struct socket *so = open(89);
	struct mbuf *opt = m_get(M_DONTWAIT, MT_SOOPTS);
	opt->m_len = sizeof(int);
	*reinterpret_cast<int *>(opt->m_data) = 1;
	// The option mbuf is handed over with the set and not freed here. The one that a get returns
	// belongs to the caller, hence the m_free below.
	ASSERT_EQ(rip_ctloutput(PRCO_SETOPT, so, IPPROTO_IP, IP_HDRINCL, &opt), 0);
	struct mbuf *got = nullptr;
	ASSERT_EQ(rip_ctloutput(PRCO_GETOPT, so, IPPROTO_IP, IP_HDRINCL, &got), 0);
	ASSERT_EQ(got->m_len, (int)sizeof(int));
	EXPECT_EQ(*reinterpret_cast<int *>(got->m_data), 1);
	m_free(got);

	struct Case {
		const char *name;
		size_t total;
		int hl;
		uint16_t len_field;
		int error;
	};
	// Lengths are in host order, so 0x2800, which is 40 with its bytes swapped, no longer equals
	// the data's length. A header length of 6 means 24 bytes, more than the 22 supplied. A length
	// of 15 means 60 bytes, which exactly fills the last packet and is allowed without any
	// payload.
	const Case cases[] = {
		{"a plain header", 40, 5, 40, 0},
		{"with options", 40, 6, 40, 0},
		{"length in network order", 40, 5, 0x2800, EINVAL},
		{"length unlike the data", 40, 5, 41, EINVAL},
		{"shorter than a header", 19, 5, 19, EINVAL},
		{"no more than a length byte", 1, 5, 1, EINVAL},
		{"header length 4", 40, 4, 40, EINVAL},
		{"header length 0", 40, 0, 40, EINVAL},
		{"shorter than its own header", 22, 6, 22, EINVAL},
		{"a header of 60 bytes and no more", 60, 15, 60, 0},
	};
	struct mbuf *dst = nam(PEER);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		stackw::sent().clear();
		ipstat.raw_sent = 0;
		struct mbuf *m = header_packet(c.total, c.hl, c.len_field);
		// The socket is not connected, so each send needs a destination; a copy keeps dst intact
		// for the next round.
		struct mbuf *n = m_copym(dst, 0, M_COPYALL, M_DONTWAIT);
		EXPECT_EQ(usr(so, REQ_SEND, m, n), c.error);
		m_free(n);
		EXPECT_EQ(stackw::sent().size(), c.error == 0 ? 1u : 0u);
		// The counter is reset in each round, so a refused header must leave it at 0.
		EXPECT_EQ(ipstat.raw_sent, c.error == 0 ? 1u : 0u);
		if (c.error != 0 || stackw::sent().empty())
			continue;
		const stackw::Sent &s = stackw::sent()[0];
		EXPECT_EQ(inetfx::get16(&s.bytes[2]), c.total) << "network order for the wire";
		// The packet went in with 0. Only being non-zero matters, so the byte order is irrelevant
		// here.
		EXPECT_NE(native16(s.bytes, 4), 0) << "an identification filled in";
		EXPECT_TRUE(s.flags & IPOUT_RAWOUTPUT);
		// This holds for the 24-byte header too: no separate options are handed to output beside
		// the packet.
		EXPECT_TRUE(s.opts.empty());
	}
	/* A given identification stays. */
	stackw::sent().clear();
	struct mbuf *n = m_copym(dst, 0, M_COPYALL, M_DONTWAIT);
	// The identification is given in network order, unlike the length, and must come out
	// unchanged.
	EXPECT_EQ(usr(so, REQ_SEND, header_packet(40, 5, 40, htons(0x1234)), n), 0);
	m_free(n);
	ASSERT_EQ(stackw::sent().size(), 1u);
	EXPECT_EQ(inetfx::get16(&stackw::sent()[0].bytes[4]), 0x1234);
	/* Longer than any datagram. */
	n = m_copym(dst, 0, M_COPYALL, M_DONTWAIT);
	// The data starts with a zero byte, which is no valid header, so EMSGSIZE rather than EINVAL
	// shows that the size is checked first.
	EXPECT_EQ(usr(so, REQ_SEND, data(65536), n), EMSGSIZE);
	m_free(n);
	m_free(dst);
}

TEST_F(RawIp, Options)
{
	struct socket *so = open(89);
	// Value and length are set separately so that the length can be wrong: the mbuf has room for
	// the whole int even when only 2 bytes are claimed.
	auto intopt = [](int v, int len) {
		struct mbuf *m = m_get(M_DONTWAIT, MT_SOOPTS);
		m->m_len = len;
		*reinterpret_cast<int *>(m->m_data) = v;
		return m;
	};
	struct mbuf *m = intopt(1, 2);
	EXPECT_EQ(rip_ctloutput(PRCO_SETOPT, so, IPPROTO_IP, IP_HDRINCL, &m), EINVAL);
	// A refused set must leave the flag as it was.
	EXPECT_FALSE(pcb(so)->inp_flags & INP_HDRINCL);
	m = intopt(1, 4);
	EXPECT_EQ(rip_ctloutput(PRCO_SETOPT, so, IPPROTO_TCP, IP_HDRINCL, &m), ENOPROTOOPT);
	m = intopt(1, 4);
	ASSERT_EQ(rip_ctloutput(PRCO_SETOPT, so, IPPROTO_IP, IP_HDRINCL, &m), 0);
	EXPECT_TRUE(pcb(so)->inp_flags & INP_HDRINCL);
	m = intopt(0, 4);
	ASSERT_EQ(rip_ctloutput(PRCO_SETOPT, so, IPPROTO_IP, IP_HDRINCL, &m), 0);
	EXPECT_FALSE(pcb(so)->inp_flags & INP_HDRINCL);
	/* The other level-0 options are the IP layer's. */
	m = intopt(9, 4);
	EXPECT_EQ(rip_ctloutput(PRCO_SETOPT, so, IPPROTO_IP, IP_TTL, &m), ENOPROTOOPT);
}

TEST_F(RawIp, Requests)
{
	struct socket *so = open(89);
	EXPECT_EQ(so->so_snd.sb_himark, 8192u);
	EXPECT_EQ(so->so_rcv.sb_himark, 8192u);
	EXPECT_EQ(pcb(so)->inp_ip.ip_p, 89);
	// The name argument of an attach carries the protocol number as a pointer value and is not a
	// real mbuf. The socket already has a block, so the request is refused.
	EXPECT_EQ(usr(so, REQ_ATTACH, nullptr, reinterpret_cast<struct mbuf *>(1)), EISCONN);

	/* Sends without and with an address. */
	EXPECT_EQ(usr(so, REQ_SEND, data(10)), ENOTCONN);
	struct mbuf *n = nam(PEER);
	ASSERT_EQ(usr(so, REQ_SEND, data(10), n), 0);
	ASSERT_EQ(stackw::sent().size(), 1u);
	// Bytes 18 and 19 are the last two of the destination, 0.9 in 10.0.0.9.
	EXPECT_EQ(inetfx::get16(&stackw::sent()[0].bytes[18]), 0x0009);
	EXPECT_EQ(pcb(so)->inp_faddr.s_addr, 0u) << "a sendto leaves the socket unconnected";
	ASSERT_EQ(usr(so, REQ_CONNECT, nullptr, n), 0);
	EXPECT_TRUE(so->so_status & SOS_CONNECTED);
	EXPECT_EQ(usr(so, REQ_SEND, data(10), n), EISCONN);
	struct mbuf *ctl = m_get(M_DONTWAIT, MT_CONTROL);
	ctl->m_len = 4;
	// Control data that is not empty is refused on a send, and both mbufs are released with the
	// refusal.
	EXPECT_EQ(usr(so, REQ_SEND, data(10), nullptr, ctl), EINVAL);
	struct mbuf *addr = m_get(M_DONTWAIT, MT_SONAME);
	ASSERT_EQ(usr(so, REQ_PEERADDR, nullptr, addr), 0);
	EXPECT_EQ(addr->m_len, 16);
	EXPECT_EQ(ntohl(reinterpret_cast<struct sockaddr_in *>(addr->m_data)->sin_addr.s_addr), PEER);
	ASSERT_EQ(usr(so, REQ_SOCKADDR, nullptr, addr), 0);
	// The connect sets the peer alone; the local address is still unspecified.
	EXPECT_EQ(reinterpret_cast<struct sockaddr_in *>(addr->m_data)->sin_addr.s_addr, 0u);
	m_free(addr);
	ASSERT_EQ(usr(so, REQ_DISCONNECT), 0);
	EXPECT_EQ(pcb(so)->inp_faddr.s_addr, 0u);
	ASSERT_EQ(usr(so, REQ_SHUTDOWN), 0);
	// The list is exact and in order, so the earlier send with an address must not have reported a
	// connect or a disconnect of its own.
	EXPECT_EQ(stackw::socalls(),
	    (std::vector<const char *>{"soisconnected", "soisdisconnected", "socantsendmore"}));
	EXPECT_EQ(usr(so, REQ_SENSE), 0);

	for (int req : {REQ_LISTEN, REQ_RCVD, REQ_RCVOOB, REQ_CONNECT2})
		EXPECT_EQ(usr(so, req), EOPNOTSUPP) << req;
	ctl = m_get(M_DONTWAIT, MT_CONTROL);
	EXPECT_EQ(usr(so, REQ_SENDOOB, data(4), nullptr, ctl), EOPNOTSUPP);

	/* Address checks of bind and connect. */
	struct Case {
		int req;
		uint32_t a;
		uint8_t len, family;
		int error;
	};
	// Length, family and address are checked. Bind takes the zero address as a wildcard and
	// accepts family 3 as well as AF_INET, while family 5 is refused. An address of the link that
	// is not the interface's own gives EADDRNOTAVAIL.
	const Case cases[] = {
		{REQ_BIND, ME, 8, AF_INET, EINVAL}, {REQ_BIND, ME, 16, 5, EAFNOSUPPORT},
		{REQ_BIND, 0x0a000002, 16, AF_INET, EADDRNOTAVAIL}, {REQ_BIND, 0, 16, 3, 0},
		{REQ_BIND, 0, 16, AF_INET, 0}, {REQ_CONNECT, PEER, 15, AF_INET, EINVAL},
		{REQ_CONNECT, PEER, 16, 24, EAFNOSUPPORT},
	};
	for (const Case &c : cases) {
		struct mbuf *a = nam(c.a, c.len, c.family);
		EXPECT_EQ(usr(so, c.req, nullptr, a), c.error) << c.req << " " << std::hex << c.a;
		m_free(a);
	}
	m_free(n);

	/* Without rights, or without a block. */
	struct socket other{};
	// This socket has a protocol but no block, which is the state before an attach.
	other.so_protosw = &inetsw[3];
	vxhost::set_superuser(false);
	EXPECT_EQ(usr(&other, REQ_ATTACH), EACCES);
	vxhost::set_superuser(true);
	// Called directly because usr() supplies a process. Without one the attach is refused even
	// while the super-user switch is on.
	EXPECT_EQ(rip_usrreq(&other, REQ_ATTACH, nullptr, nullptr, nullptr, nullptr), EACCES);
	EXPECT_EQ(usr(&other, REQ_BIND), EINVAL);
	n = nam(PEER);
	// The data must be released although there is no block to send from.
	EXPECT_EQ(usr(&other, REQ_SEND, data(1), n), EINVAL);
	m_free(n);
}

TEST_F(RawIp, StrayRequestsPanic)
{
	struct socket *so = open(89);
	struct mbuf *ctl = m_get(M_DONTWAIT, MT_CONTROL);
	EXPECT_THROW(usr(so, REQ_BIND, nullptr, nullptr, ctl), vxhost::Panic);
	// The panic leaves the request before it frees anything, so the control mbuf has to be
	// released here.
	m_free(ctl);
	try {
		usr(so, REQ_ACCEPT);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "rip_usrreq");
	}
}

TEST_F(RawIp, ABindNeedsAnInterface)
{
	struct socket *so = open(89);
	// The addresses go first, then the interface itself, which leaves the stack with no interface
	// at all.
	in_purgeif(&eth0.ifp);
	if_detach(&eth0.ifp);
	struct mbuf *a = nam(0);
	// The wildcard address is normally accepted by a bind; here it is refused for lack of an
	// interface.
	EXPECT_EQ(usr(so, REQ_BIND, nullptr, a), EADDRNOTAVAIL);
	m_free(a);
}

TEST_F(RawIp, ControlRequestsDropTheCachedRouteOfTheBlocksConcerned)
{
	struct socket *hit = open(1), *other_peer = open(1), *other_proto = open(6), *any = open(0);
	// Fills in both addresses and the cached route by hand. The reference from rtalloc1 stays with
	// the cache, so whoever empties the cache must release it.
	auto connect = [&](struct socket *so, uint32_t peer) {
		pcb(so)->inp_laddr.s_addr = htonl(ME);
		pcb(so)->inp_faddr.s_addr = htonl(peer);
		struct sockaddr_in s = sin(peer);
		pcb(so)->inp_route.rc_rt = rtalloc1(reinterpret_cast<struct sockaddr *>(&s), 0);
		ASSERT_NE(pcb(so)->inp_route.rc_rt, nullptr);
	};
	connect(hit, PEER);
	connect(other_peer, 0x0a000008);
	connect(other_proto, PEER);
	connect(any, PEER);
	// Reports which blocks still hold a route, in the order hit, other_peer, other_proto, any.
	auto cached = [&]() {
		std::vector<bool> v;
		for (struct socket *so : {hit, other_peer, other_proto, any})
			v.push_back(pcb(so)->inp_route.rc_rt != nullptr);
		return v;
	};
	struct sockaddr_in peer = sin(PEER);
	auto sa = reinterpret_cast<struct sockaddr *>(&peer);
	struct ip quoted{};
	// The quote stands for a packet this host sent, so its source is the local address and its
	// protocol is 1.
	quoted.ip_src.s_addr = htonl(ME);
	quoted.ip_p = 1;

	/* Ignored: a short address, a request past the map, one with no error. */
	struct sockaddr_in shortsa = sin(PEER, 8);
	rip_ctlinput(PRC_UNREACH_HOST, reinterpret_cast<struct sockaddr *>(&shortsa), &quoted);
	rip_ctlinput(PRC_NCMDS, sa, &quoted);
	rip_ctlinput(PRC_QUENCH, sa, &quoted);
	EXPECT_EQ(cached(), (std::vector<bool>{true, true, true, true}));
	/* With a quote: the blocks of its protocol between its addresses. */
	rip_ctlinput(PRC_UNREACH_HOST, sa, &quoted);
	// The protocol 6 block keeps its route because the quote is for protocol 1. The protocol 0
	// block loses its route, since 0 matches any protocol.
	EXPECT_EQ(cached(), (std::vector<bool>{false, true, true, false}));
	/* A redirect: every block connected to the address. */
	rip_ctlinput(PRC_REDIRECT_HOST, sa, nullptr);
	EXPECT_EQ(cached(), (std::vector<bool>{false, true, false, false}));
	// other_peer still holds a route reference, which has to be released before the teardown; the
	// others have nothing cached by now.
	for (struct socket *so : {hit, other_peer, other_proto, any})
		in_rtchange(pcb(so), 0);
}

TEST_F(RawIp, TheRawNodeListsBlocksThroughTheListExport)
{
	static struct proc p;
	static struct lwp l;
	l.l_proc = &p;
	curlwp = &l;
	sysctl_init();
	/* Find "pcblist" under net.inet.raw among the node's children. */
	int q[] = {CTL_NET, AF_INET, IPPROTO_RAW, CTL_QUERY};
	struct sysctlnode nodes[8];
	size_t len = sizeof(nodes);
	struct sysctlnode query{};
	query.sysctl_flags = SYSCTL_VERSION;
	ASSERT_EQ(old_sysctl(q, 4, nodes, &len, &query, sizeof(query), nullptr), 0);
	int num = -1;
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++)
		if (std::strcmp(nodes[i].sysctl_name, "pcblist") == 0)
			num = nodes[i].sysctl_num;
	ASSERT_GE(num, 0);
	struct socket *a = open(IPPROTO_ICMP);
	struct socket *b = open(IPPROTO_UDP);
	struct mbuf *peer = nam(PEER);
	ASSERT_EQ(usr(b, REQ_CONNECT, nullptr, peer), 0);
	m_free(peer);
	int name[] = {CTL_NET, AF_INET, IPPROTO_RAW, num, 0, 0, 0, 0};
	len = 0;
	// A null buffer asks for the size alone. The estimate leaves room for sockets opened before
	// the real read: 22 records of 640 bytes.
	EXPECT_EQ(old_sysctl(name, 8, nullptr, &len, nullptr, 0, nullptr), 0);
	EXPECT_EQ(len, (2u + 20) * 640) << "two blocks and room for twenty more";
	std::vector<uint8_t> buf(2 * 640);
	len = buf.size();
	// The real read returns the two existing blocks without the spare room, 1280 bytes.
	ASSERT_EQ(old_sysctl(name, 8, buf.data(), &len, nullptr, 0, nullptr), 0);
	ASSERT_EQ(len, 2u * 640);
	int seen = 0;
	for (int i = 0; i < 2; i++) {
		// The fields are read at fixed byte offsets within each 640-byte record, which pins down
		// the exported layout. The order of the two records is not assumed; the state tells them
		// apart.
		const uint8_t *r = buf.data() + 640 * i;
		uint32_t type, state;
		std::memcpy(&type, r + 28, 4);
		std::memcpy(&state, r + 44, 4);
		EXPECT_EQ(type, (uint32_t)SOCK_RAW);
		EXPECT_EQ(r[72], 16) << "the local address's length";
		EXPECT_EQ(r[73], AF_INET);
		if (state == PCB_CONNECTED) {
			uint32_t peer;
			std::memcpy(&peer, r + 336 + 4, 4);
			EXPECT_EQ(ntohl(peer), PEER);
			seen++;
		} else {
			// The whole space for the remote address must be zero, so no stale bytes are exported
			// for an unconnected socket.
			for (int o = 336; o < 600; o++)
				ASSERT_EQ(r[o], 0) << "no destination before a connect";
			seen++;
		}
	}
	EXPECT_EQ(seen, 2);
	for (struct socket *so : {a, b})
		EXPECT_EQ(usr(so, REQ_DETACH), 0);
	curlwp = nullptr;
}

} // namespace

TEST_F(RawIp, ALosingRouteIsReportedAndOneARedirectMadeIsDeleted)
{
	struct socket *so = open(6);
	struct inpcb *inp = pcb(so);
	inp->inp_faddr.s_addr = htonl(0xc0000205);
	struct sockaddr_in dst = sin(0xc0000205), gw = sin(0x0a0000fe), net = sin(0xc0000200),
			  mask = sin(0xffffff00, 8);
	auto sa = [](struct sockaddr_in &s) { return reinterpret_cast<struct sockaddr *>(&s); };
	// The first round uses a host route marked ROUTE_DYNAMIC, the second an ordinary network route
	// covering the same address.
	for (bool dynamic : {true, false}) {
		SCOPED_TRACE(dynamic ? "made by a redirect" : "configured");
		g_missmsgs.clear();
		struct rtentry *rt = nullptr;
		if (dynamic)
			ASSERT_EQ(rtrequest(RTM_REQ_ADD, sa(dst), sa(gw), nullptr,
			    ROUTE_UP | ROUTE_GATEWAY | ROUTE_HOST | ROUTE_DYNAMIC, &rt), 0);
		else
			ASSERT_EQ(rtrequest(RTM_REQ_ADD, sa(net), sa(gw), sa(mask), ROUTE_UP | ROUTE_GATEWAY,
			    &rt), 0);
		inp->inp_route.rc_rt = rt;	/* the cache holds the reference add gave */
		const int refs = rt->rt_refcnt;
		const int trash = rttrash;
		in_losing(inp);
		EXPECT_EQ(inp->inp_route.rc_rt, nullptr);
		ASSERT_EQ(g_missmsgs.size(), 1u);
		EXPECT_EQ(g_missmsgs[0].type, RTMSG_LOSING);
		EXPECT_EQ(g_missmsgs[0].dst, dynamic ? 0xc0000205u : 0xc0000200u);
		EXPECT_TRUE(g_missmsgs[0].gateway);
		EXPECT_EQ(g_missmsgs[0].netmask, !dynamic);
		EXPECT_EQ(g_missmsgs[0].flags & ROUTE_DYNAMIC, dynamic ? ROUTE_DYNAMIC : 0);
		struct rtentry *now = rtalloc1(sa(dst), 0);
		if (dynamic) {
			/* Gone from the table and, its last reference dropped, freed. */
			EXPECT_EQ(now, nullptr);
			// rttrash counts routes that have left the table but are still referenced, so an
			// unchanged count means no reference was left over.
			EXPECT_EQ(rttrash, trash);
		} else {
			ASSERT_EQ(now, rt);
			EXPECT_EQ(now->rt_refcnt, refs);	/* the cache's one gone, the look-up's here */
			rtfree(now);
			// The configured route survives in_losing, so the test removes it itself.
			ASSERT_EQ(rtrequest(RTM_REQ_DELETE, sa(net), nullptr, sa(mask), 0, nullptr), 0);
		}
	}
	in_losing(inp);	/* nothing cached: nothing to report */
	// The list was last cleared at the start of the second round, so the one entry is that round's
	// message.
	EXPECT_EQ(g_missmsgs.size(), 1u);
}
