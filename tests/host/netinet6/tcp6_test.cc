// TCP over IPv6 and IPv4-mapped TCP against a scripted peer (tcp6_world.h): segments in
// through ip6_input, what leaves at neighbour output, checked byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include "tcp6_world.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_var.h"

using namespace vx;
using namespace t6w;

namespace {

constexpr uint32_t kIrs = 5000;
const std::vector<uint8_t> kMss1440 = {2, 4, 0x05, 0xa0};

class Tcp6 : public ::testing::Test {
protected:
	void SetUp() override { start(); }
	void TearDown() override { finish(); }

	/* An active open to [peer]:7001 completed by the peer's SYN-ACK with the options. */
	socket *established(const char *peer = "2001:db8::2",
	    const std::vector<uint8_t> &synack_opts = kMss1440)
	{
		socket *so = make();
		EXPECT_EQ(req(so, REQ_CONNECT, nam6(peer, kPeerPort)), 0);
		std::vector<Out> o = sent();
		EXPECT_EQ(o.size(), 1u);
		iss_ = o.empty() ? 0 : o[0].seq();
		Seg s;
		s.src = peer;
		s.dst = std::strncmp(peer, "fe80", 4) == 0 ? "fe80::1" : "2001:db8::1";
		s.dport = lport(so);
		s.seq = kIrs;
		s.ack = iss_ + 1;
		s.flags = TH_SYN | TH_ACK;
		s.opts = synack_opts;
		input6(s);
		EXPECT_EQ(tcb(so)->t_state, TCPS_ESTABLISHED);
		(void)sent();
		return so;
	}
	Seg to(socket *so, uint32_t seq, uint32_t ack, uint8_t flags = TH_ACK)
	{
		Seg s;
		s.dport = lport(so);
		s.seq = seq;
		s.ack = ack;
		s.flags = flags;
		return s;
	}
	uint32_t iss_ = 0;
};

/* The SYN of an active open: the IPv6 header, the MSS of the link, a right sum. */
TEST_F(Tcp6, ActiveOpenSynIsIpv6WithLinkMss)
{
	socket *so = make();
	ASSERT_EQ(req(so, REQ_CONNECT, nam6("2001:db8::2", kPeerPort)), 0);
	EXPECT_EQ(tcb(so)->t_family, AF_INET6);
	std::vector<Out> o = sent();
	ASSERT_EQ(o.size(), 1u);
	const Out &syn = o[0];
	EXPECT_EQ(syn.af, AF_INET6);
	EXPECT_EQ(syn.b[0] >> 4, 6);
	EXPECT_EQ(syn.b[6], IPPROTO_TCP);
	EXPECT_EQ(syn.b[7], 64) << "hop limit";
	EXPECT_EQ(syn.th, 40);
	EXPECT_EQ(syn.flags(), TH_SYN);
	EXPECT_EQ(check6(syn.b, syn.th), 0) << "checksum";
	/* 1500 − 40 − 20; window scale, SACK permitted, timestamps follow. */
	const std::vector<uint8_t> opts = syn.opts();
	ASSERT_GE(opts.size(), 4u);
	EXPECT_EQ(std::vector<uint8_t>(opts.begin(), opts.begin() + 4), kMss1440);
	EXPECT_EQ((syn.b[4] << 8 | syn.b[5]), (int)syn.b.size() - 40) << "payload length";
}

/* A whole exchange: data both ways with right sums, the peer's name, the close. */
TEST_F(Tcp6, EstablishedExchangesData)
{
	socket *so = established();
	write(so, std::vector<uint8_t>(100, 'a'));
	std::vector<Out> o = sent();
	ASSERT_EQ(o.size(), 1u);
	EXPECT_EQ(o[0].dlen(), 100);
	EXPECT_EQ(o[0].seq(), iss_ + 1);
	EXPECT_EQ(check6(o[0].b, o[0].th), 0);
	EXPECT_EQ((o[0].b[4] << 8 | o[0].b[5]), 20 + 100);

	Seg d = to(so, kIrs + 1, iss_ + 101, TH_ACK | TH_PUSH);
	d.data = {'h', 'i'};
	input6(d);
	EXPECT_EQ(received(so), "hi");
	EXPECT_EQ(tcb(so)->snd_una, iss_ + 101);

	mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
	ASSERT_EQ(req(so, REQ_PEERADDR, m), 0);
	ASSERT_EQ(m->m_len, 28);
	auto *sin6 = reinterpret_cast<sockaddr_in6 *>(m->m_data);
	EXPECT_EQ(sin6->sin6_family, AF_INET6);
	EXPECT_EQ(ntohs(sin6->sin6_port), kPeerPort);
	EXPECT_TRUE(in6_are_addr_equal(&sin6->sin6_addr, &(const in6_addr &)in6fx::addr("2001:db8::2")));
	m_free(m);
}

/* A segment whose checksum is wrong by one bit is counted and dropped. */
TEST_F(Tcp6, BadChecksumIsDropped)
{
	socket *so = established();
	Seg d = to(so, kIrs + 1, iss_ + 1, TH_ACK | TH_PUSH);
	d.data = {'x'};
	std::vector<uint8_t> good = packet6(d);
	d.sum = (good[40 + 16] << 8 | good[40 + 17]) ^ 1;
	input6(d);
	EXPECT_EQ(tcpstat.rcv_bad_sums, 1u);
	EXPECT_EQ(received(so), "");
	d.sum = -1;
	input6(d);
	EXPECT_EQ(received(so), "x");
}

} // namespace
