// TCP over IPv6 and IPv4-mapped TCP against a scripted peer (tcp6_world.h): segments in
// through ip6_input, what leaves at neighbour output, checked byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "tcp6_world.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/proc.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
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

// The peer's SYN uses up this number, so the first data byte it can send is kIrs + 1 = 5001.
constexpr uint32_t kIrs = 5000;
// An MSS option as it stands on the wire: kind 2, length 4, then 0x05a0 = 1440, which is a
// 1500-byte link less 40 bytes of IPv6 header and 20 of TCP header.
const std::vector<uint8_t> kMss1440 = {2, 4, 0x05, 0xa0};

// Each test runs between its own start and finish. Checks against absolute values, such as
// rcv_bad_sums being 1 or syn_cache_count being 0, count on these starting from zero, while checks
// inside loops take a reading first and compare with that.
class Tcp6 : public ::testing::Test {
protected:
	void SetUp() override { start(); }
	void TearDown() override { finish(); }

	/* An active open to [peer]:7001 completed by the peer's SYN-ACK with the options. */
	socket *established(const char *peer = "2001:db8::2",
	    const std::vector<uint8_t> &synack_opts = kMss1440)
	{
		// The checks in this helper are EXPECT rather than ASSERT because GoogleTest's fatal
		// assertions return without a value and so compile only in void functions. A failure is
		// therefore recorded and the helper carries on.
		socket *so = make();
		EXPECT_EQ(req(so, REQ_CONNECT, nam6(peer, kPeerPort)), 0);
		std::vector<Out> o = sent();
		EXPECT_EQ(o.size(), 1u);
		// The guard keeps a failed connect from indexing an empty vector. Each call overwrites
		// iss_, so with two connections it describes the later one.
		iss_ = o.empty() ? 0 : o[0].seq();
		Seg s;
		s.src = peer;
		// The segment goes to our address of the same scope as the peer's: a link-local peer is
		// answered from fe80::1, another one from 2001:db8::1.
		s.dst = std::strncmp(peer, "fe80", 4) == 0 ? "fe80::1" : "2001:db8::1";
		s.dport = lport(so);
		s.seq = kIrs;
		// Our SYN takes one sequence number, so the peer acknowledges iss_ + 1; the connection
		// would not be established by an acknowledgement of iss_ itself.
		s.ack = iss_ + 1;
		s.flags = TH_SYN | TH_ACK;
		s.opts = synack_opts;
		input6(s);
		EXPECT_EQ(tcb(so)->t_state, TCPS_ESTABLISHED);
		(void)sent();
		// The handshake's last ACK has been taken off the list of sent packets just above, so a
		// test's next sent() shows only what the test itself caused.
		return so;
	}
	// Fills in our port, the numbers and the flags; addresses and the peer's port stay at Seg's
	// defaults, which stand for 2001:db8::2 sending to 2001:db8::1. For a connection to another
	// peer the caller has to set src and dst.
	Seg to(socket *so, uint32_t seq, uint32_t ack, uint8_t flags = TH_ACK)
	{
		Seg s;
		s.dport = lport(so);
		s.seq = seq;
		s.ack = ack;
		s.flags = flags;
		return s;
	}
	// Our initial sequence number from the last established(). The first byte written goes out as
	// iss_ + 1, and after 100 bytes the peer acknowledges iss_ + 101.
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
	// Summing the segment with its checksum field included gives 0 when the field is right, so no
	// expected checksum has to be worked out.
	EXPECT_EQ(check6(syn.b, syn.th), 0) << "checksum";
	/* 1500 − 40 − 20; window scale, SACK permitted, timestamps follow. */
	const std::vector<uint8_t> opts = syn.opts();
	// This must be fatal: the next check forms begin() + 4, which is undefined on a shorter
	// vector.
	ASSERT_GE(opts.size(), 4u);
	EXPECT_EQ(std::vector<uint8_t>(opts.begin(), opts.begin() + 4), kMss1440);
	// Bytes 4 and 5 hold the IPv6 payload length, which leaves out the fixed 40-byte header but
	// counts the TCP header and its options.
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

	// One number for the SYN and 100 for the data make iss_ + 101, so this segment both delivers
	// "hi" and acknowledges the whole write; snd_una shows the latter below.
	Seg d = to(so, kIrs + 1, iss_ + 101, TH_ACK | TH_PUSH);
	d.data = {'h', 'i'};
	input6(d);
	EXPECT_EQ(received(so), "hi");
	EXPECT_EQ(tcb(so)->snd_una, iss_ + 101);

	mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
	ASSERT_EQ(req(so, REQ_PEERADDR, m), 0);
	// 28 is the size of sockaddr_in6; an IPv4 name would be 16 bytes long.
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
	// The TCP checksum lies 16 bytes into the TCP header, after 40 bytes of IPv6 header. Flipping
	// its lowest bit gives a sum that is wrong whatever the right one was, which a fixed wrong
	// value could not promise.
	d.sum = (good[40 + 16] << 8 | good[40 + 17]) ^ 1;
	input6(d);
	EXPECT_EQ(tcpstat.rcv_bad_sums, 1u);
	EXPECT_EQ(received(so), "");
	// With -1 the sum is worked out again. The same sequence number is now accepted, which shows
	// that the bad copy did not move the receive state forward.
	d.sum = -1;
	input6(d);
	EXPECT_EQ(received(so), "x");
}


int
setint(socket *so, int level, int name, int v)
{
	mbuf *m = m_get(M_DONTWAIT, MT_SOOPTS);
	std::memcpy(m->m_data, &v, sizeof(v));
	m->m_len = sizeof(v);
	return tcp_ctloutput(PRCO_SETOPT, so, level, name, &m);
}

/* A listener on [::]:port (V6ONLY as given). */
socket *
listener(uint16_t port, int v6only = 0)
{
	// V6ONLY is set before the bind, so the port is claimed with the wanted scope from the start.
	socket *so = make();
	EXPECT_EQ(setint(so, IPPROTO_IPV6, IPV6_V6ONLY, v6only), 0);
	EXPECT_EQ(req(so, REQ_BIND, nam6("::", port)), 0);
	EXPECT_EQ(req(so, REQ_LISTEN), 0);
	// REQ_LISTEN goes straight to the protocol, so the flag and the queue limit that the socket
	// layer sets in listen(2) are put on the socket by hand.
	so->so_opts |= SO_ACCEPTCONN;
	so->so_queuemax = 5;
	return so;
}

/* Segments for which no connection exists, as the wire has them: what comes back. */
TEST_F(Tcp6, SegmentsWithoutAConnection)
{
	in6fx::add_local("2001:db8::a", in6fx::eth0(), IN6_IFF_ANYCAST);
	// The all-nodes group is joined so that the last row is refused for its multicast destination
	// and not for want of a membership on eth0.
	in6fx::join("ff02::1", in6fx::eth0());
	// The expected numbers follow TCP's reset rules. A segment without ACK is answered with
	// sequence 0 and an acknowledgement of all it occupied: 100 + 1 for the SYN + 5 data bytes =
	// 106. A segment with ACK is answered with a bare RST whose sequence number is the one it
	// acknowledged, 777.
	const struct Row {
		const char *what, *src, *dst;
		uint8_t flags;
		uint32_t seq, ack;
		size_t data;
		bool rst;		/* an answer */
		uint8_t rflags;
		uint32_t rseq, rack;
	} rows[] = {
		{"SYN, closed port", "2001:db8::2", "2001:db8::1", TH_SYN, 100, 0, 0, true,
		    TH_RST | TH_ACK, 0, 101},
		{"SYN with 5 data bytes", "2001:db8::2", "2001:db8::1", TH_SYN, 100, 0, 5, true,
		    TH_RST | TH_ACK, 0, 106},
		{"ACK", "2001:db8::2", "2001:db8::1", TH_ACK, 100, 777, 0, true, TH_RST, 777, 0},
		{"from a link-local peer", "fe80::2", "fe80::1", TH_SYN, 100, 0, 0, true,
		    TH_RST | TH_ACK, 0, 101},
		{"RST", "2001:db8::2", "2001:db8::1", TH_RST, 100, 0, 0, false, 0, 0, 0},
		{"from a mapped source", "::ffff:10.0.0.1", "2001:db8::1", TH_SYN, 100, 0, 0, false,
		    0, 0, 0},
		{"to all nodes", "2001:db8::2", "ff02::1", TH_SYN, 100, 0, 0, false, 0, 0, 0},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		Seg s;
		s.src = r.src;
		s.dst = r.dst;
		// Nothing in this test is bound to port 9, so a look-up finds neither a connection nor a
		// listener.
		s.dport = 9;
		s.flags = r.flags;
		s.seq = r.seq;
		s.ack = r.ack;
		s.data.assign(r.data, 'd');
		// The counter runs on through the rows, so each row is judged by its own difference.
		const uint64_t drops = tcpstat.no_port;
		input6(s);
		std::vector<Out> o = sent();
		EXPECT_TRUE(in6fx::icmps().empty());
		/* Mapped and multicast ends are refused before any look-up. */
		const bool refused = r.src[0] == ':' || (r.dst[0] == 'f' && r.dst[1] == 'f');
		// The lone RST is counted as well: it is looked up and finds nothing, yet goes unanswered,
		// because answering resets with resets could go on for ever.
		EXPECT_EQ(tcpstat.no_port, drops + (refused ? 0 : 1));
		if (!r.rst) {
			EXPECT_TRUE(o.empty());
			continue;
		}
		ASSERT_EQ(o.size(), 1u);
		const Out &a = o[0];
		EXPECT_EQ(a.af, AF_INET6);
		EXPECT_EQ(a.flags(), r.rflags);
		EXPECT_EQ(a.seq(), r.rseq);
		EXPECT_EQ(a.ack(), r.rack);
		EXPECT_EQ(a.dlen(), 0);
		EXPECT_EQ(a.hlen(), 20);
		EXPECT_EQ((a.b[4] << 8 | a.b[5]), 20) << "payload length";
		EXPECT_EQ(check6(a.b, a.th), 0) << "checksum over the wire's pseudo-header";
		/* Back to the sender, from the address it was sent to. */
		const std::vector<uint8_t> in = packet6(s);
		// In an IPv6 header the source is bytes 8 to 23 and the destination bytes 24 to 39. The
		// answer's destination is compared with the segment's source here, and the other way round
		// next.
		EXPECT_EQ(std::vector<uint8_t>(a.b.begin() + 24, a.b.begin() + 40),
		    std::vector<uint8_t>(in.begin() + 8, in.begin() + 24));
		EXPECT_EQ(std::vector<uint8_t>(a.b.begin() + 8, a.b.begin() + 24),
		    std::vector<uint8_t>(in.begin() + 24, in.begin() + 40));
		// The source port is the first field of the TCP header, high byte first, so port 9 reads
		// as 0 and then 9.
		EXPECT_EQ(a.b[a.th], 0);
		EXPECT_EQ(a.b[a.th + 1], 9) << "from the port it was sent to";
	}

	/* Straight to TCP, as IPv6 input refuses these itself: mapped ends and no source. */
	for (const char *src : {"::ffff:10.0.0.1", "::"}) {
		SCOPED_TRACE(src);
		Seg s;
		s.src = src;
		s.dport = 9;
		s.flags = TH_SYN;
		const uint64_t drops = tcpstat.no_port;
		mbuf *m = in6fx::chain(packet6(s), in6fx::eth0());
		// The offset tells TCP where its header starts in the chain: right behind the 40-byte IPv6
		// header, as there are no extension headers.
		int off = 40;
		// IPPROTO_DONE says that no further header is to be handled and that the chain has been
		// consumed, so the test does not free m.
		EXPECT_EQ(tcp6_input(&m, &off, IPPROTO_TCP), IPPROTO_DONE);
		EXPECT_EQ(tcpstat.no_port, drops) << "dropped before any look-up";
		EXPECT_TRUE(sent().empty());
	}

	/* An anycast destination may not be a connection's end: unreachable, no answer. */
	socket *ls = listener(7001);
	Seg s;
	s.dst = "2001:db8::a";
	s.dport = 7001;
	s.flags = TH_SYN;
	s.seq = 1;
	input6(s);
	EXPECT_TRUE(sent().empty());
	// The rows above left no ICMPv6 message behind, so the single entry belongs to this SYN. There
	// is a listener on the port, which leaves the anycast address as the reason for the refusal.
	ASSERT_EQ(in6fx::icmps().size(), 1u);
	EXPECT_EQ(in6fx::icmps()[0].type, ICMP6_DST_UNREACH);
	EXPECT_EQ(in6fx::icmps()[0].code, ICMP6_DST_UNREACH_ADDR);
	// The parameter is an offset into the offending packet: 8 bytes of fixed fields and 16 of
	// source address come before the destination.
	EXPECT_EQ(in6fx::icmps()[0].param, 24) << "the destination address";
	EXPECT_EQ(syn_cache_count, 0);
	(void)ls;
}

/* With deprecated addresses not to be used, a SYN to one is reset; otherwise it is taken. */
TEST_F(Tcp6, SynToADeprecatedAddress)
{
	in6fx::add_local("2001:db8::d", in6fx::eth0(), IN6_IFF_DEPRECATED);
	socket *ls = listener(7001);
	// The refusing case has to come first: it leaves the SYN cache empty, so that syn_cache_count
	// equals use in both rounds, 0 and then 1.
	for (int use : {0, 1}) {
		SCOPED_TRACE(use);
		ip6_use_deprecated = use;
		Seg s;
		s.dst = "2001:db8::d";
		s.dport = 7001;
		s.flags = TH_SYN;
		s.seq = 300;
		// A source port for each round keeps the second SYN from being taken for a repeat of the
		// first.
		s.sport = (uint16_t)(4000 + use);
		input6(s);
		std::vector<Out> o = sent();
		ASSERT_EQ(o.size(), 1u);
		EXPECT_EQ(o[0].flags(), use ? (TH_SYN | TH_ACK) : (TH_RST | TH_ACK));
		// Reset and SYN-ACK both acknowledge the SYN alone, 300 + 1, so one expected value serves
		// both rounds.
		EXPECT_EQ(o[0].ack(), 301u);
		EXPECT_EQ(syn_cache_count, use);
	}
	(void)ls;
}

/* A refused attempt is logged with both ends in brackets when asked. */
TEST_F(Tcp6, RefusedAttemptIsLogged)
{
	Seg s;
	s.sport = 5555;
	s.dport = 9;
	s.flags = TH_SYN;
	input6(s);
	EXPECT_TRUE(logged().empty());
	tcp_log_refused = 1;
	input6(s);
	ASSERT_EQ(logged().size(), 1u);
	EXPECT_EQ(logged()[0], "Connection attempt to TCP [2001:0db8::0001]:9 from [2001:0db8::0002]:5555\n");
	// Without an IPv6 header the addresses cannot be named, but the ports still come from the TCP
	// header. The temporary packet lives until the end of this full expression, so the pointer
	// into it is good for the call and no longer.
	tcp6_log_refused(nullptr, reinterpret_cast<const tcphdr *>(&packet6(s)[40]));
	EXPECT_EQ(logged()[1], "Connection attempt to TCP [(unknown v6)]:9 from [(unknown v6)]:5555\n");
}

/* A passive open over IPv6: the SYN-ACK's bytes, then a connection of family 24. */
TEST_F(Tcp6, PassiveOpen)
{
	socket *ls = listener(7001);
	Seg syn;
	syn.dport = 7001;
	syn.flags = TH_SYN;
	syn.seq = kIrs;
	/* MSS 1440, window scale 7, SACK permitted, timestamps 1000. */
	syn.opts = {2, 4, 5, 0xa0, 1, 3, 3, 7, 4, 2, 1, 1, 1, 1, 8, 10, 0, 0, 3, 0xe8, 0, 0, 0, 0};
	input6(syn);
	std::vector<Out> o = sent();
	ASSERT_EQ(o.size(), 1u);
	const Out &sa = o[0];
	EXPECT_EQ(sa.af, AF_INET6);
	EXPECT_EQ(sa.flags(), TH_SYN | TH_ACK);
	EXPECT_EQ(sa.ack(), kIrs + 1);
	EXPECT_EQ(sa.b[7], 64) << "hop limit";
	EXPECT_EQ((sa.b[4] << 8 | sa.b[5]), 20 + 24);
	EXPECT_EQ(check6(sa.b, sa.th), 0);
	/* MSS 1440, NOP + window scale 0 for a 32768-byte buffer, timestamps, SACK permitted. */
	const std::vector<uint8_t> opts = sa.opts();
	// The 24 bytes are 4 of MSS, 4 of NOP and window scale, 12 of two NOPs and timestamps, and 4
	// of SACK permitted with two NOPs. The slices below rely on this exact layout; bytes 12 to 15,
	// our own timestamp, are left unchecked.
	ASSERT_EQ(opts.size(), 24u);
	EXPECT_EQ(std::vector<uint8_t>(opts.begin(), opts.begin() + 8),
	    (std::vector<uint8_t>{2, 4, 5, 0xa0, 1, 3, 3, 0}));
	EXPECT_EQ(std::vector<uint8_t>(opts.begin() + 8, opts.begin() + 12),
	    (std::vector<uint8_t>{1, 1, 8, 10}));
	EXPECT_EQ(std::vector<uint8_t>(opts.begin() + 16, opts.begin() + 20),
	    (std::vector<uint8_t>{0, 0, 3, 0xe8})) << "the peer's value echoed";
	EXPECT_EQ(std::vector<uint8_t>(opts.begin() + 20, opts.end()),
	    (std::vector<uint8_t>{4, 2, 1, 1}));

	// The third segment of the handshake carries data too, so the bytes have to pass to the socket
	// that this very segment creates. Its timestamp is 1001, one above the SYN's 1000, as an older
	// value could be dropped as a stale duplicate.
	Seg ack;
	ack.dport = 7001;
	ack.seq = kIrs + 1;
	ack.ack = sa.seq() + 1;
	ack.opts = {1, 1, 8, 10, 0, 0, 3, 0xe9, 0, 0, 0, 1};
	ack.data = {'o', 'k'};
	ack.flags = TH_ACK | TH_PUSH;
	input6(ack);
	// The new connection waits on the listener's queue of completed connections; the test reads it
	// there without an accept.
	socket *c = tailq_first(&ls->so_readyq);
	ASSERT_NE(c, nullptr);
	tcpcb *tp = tcb(c);
	ASSERT_NE(tp, nullptr);
	EXPECT_EQ(tp->t_family, AF_INET6);
	// A connection hangs off exactly one kind of protocol block: t_in6pcb is set and t_inpcb stays
	// null.
	ASSERT_NE(tp->t_in6pcb, nullptr);
	EXPECT_EQ(tp->t_inpcb, nullptr);
	EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
	EXPECT_EQ(received(c), "ok");
	mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
	ASSERT_EQ(req(c, REQ_PEERADDR, m), 0);
	ASSERT_EQ(m->m_len, 28);
	const auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(m->m_data);
	EXPECT_EQ(sin6->sin6_family, AF_INET6);
	EXPECT_EQ(ntohs(sin6->sin6_port), kPeerPort);
	const in6_addr peer = in6fx::addr("2001:db8::2");
	EXPECT_TRUE(in6_are_addr_equal(&sin6->sin6_addr, &peer));
	m_free(m);
	/* Its template: the IPv6 form with the pseudo-header sum of a 20-byte segment. */
	ASSERT_NE(tp->t_template, nullptr);
	// 60 bytes are the 40 of the IPv6 header and the 20 of a TCP header without options; byte 6 is
	// the next-header field.
	EXPECT_EQ(tp->t_template->m_len, 60);
	EXPECT_EQ(tp->t_template->m_data[6], IPPROTO_TCP);
}

/* IPv4 peers reach an IPv6 wildcard listener through mapped addresses unless it is V6ONLY. */
TEST_F(Tcp6, MappedPeerOnAnIpv6Listener)
{
	socket *ls = listener(7012, 0);
	socket *ls6 = listener(7013, 1);
	Seg syn;
	syn.dport = 7013;
	syn.flags = TH_SYN;
	syn.seq = kIrs;
	syn.opts = kMss1440;
	input4(syn);
	std::vector<Out> o = sent();
	ASSERT_EQ(o.size(), 1u);
	EXPECT_EQ(o[0].af, AF_INET);
	EXPECT_EQ(o[0].flags(), TH_RST | TH_ACK) << "V6ONLY takes no IPv4 peer";


	// The same SYN is sent again with nothing but the port changed, so the different answer can
	// come only from the V6ONLY setting of the two listeners.
	syn.dport = 7012;
	input4(syn);
	o = sent();
	ASSERT_EQ(o.size(), 1u);
	EXPECT_EQ(o[0].af, AF_INET);
	EXPECT_EQ(o[0].flags(), TH_SYN | TH_ACK);
	EXPECT_EQ(check4(o[0].b, 20), 0);
	/* 1500 − 40 for IPv4. */
	const std::vector<uint8_t> opts = o[0].opts();
	ASSERT_GE(opts.size(), 4u);
	EXPECT_EQ(std::vector<uint8_t>(opts.begin(), opts.begin() + 4),
	    (std::vector<uint8_t>{2, 4, 5, 0xb4}));
	// Copying the SYN keeps addresses and ports, which the SYN cache needs to find the half-open
	// entry. The options are cleared because MSS belongs on a SYN only.
	Seg ack = syn;
	ack.flags = TH_ACK;
	ack.opts.clear();
	ack.seq = kIrs + 1;
	ack.ack = o[0].seq() + 1;
	input4(ack);
	socket *c = tailq_first(&ls->so_readyq);
	ASSERT_NE(c, nullptr);
	tcpcb *tp = tcb(c);
	ASSERT_NE(tp, nullptr);
	// The family tells what goes over the wire, not which kind of block owns the connection: here
	// it is AF_INET although the block is an in6pcb with mapped addresses. Code that picks a
	// header format must go by t_family.
	EXPECT_EQ(tp->t_family, AF_INET);
	ASSERT_NE(tp->t_in6pcb, nullptr);
	EXPECT_EQ(tp->t_inpcb, nullptr);
	EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
	EXPECT_TRUE(in6_is_addr_v4mapped(&tp->t_in6pcb->in6p_laddr));
	EXPECT_FALSE(tp->t_in6pcb->in6p_flags & IN6P_V6ONLY);
	/* The template is the IPv4 form. */
	ASSERT_NE(tp->t_template, nullptr);
	// 20 bytes of IPv4 header and 20 of TCP header; 0x45 is version 4 with a header length of five
	// 32-bit words.
	EXPECT_EQ(tp->t_template->m_len, 40);
	EXPECT_EQ((uint8_t)tp->t_template->m_data[0], 0x45);
	mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
	ASSERT_EQ(req(c, REQ_PEERADDR, m), 0);
	const auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(m->m_data);
	const in6_addr peer = in6fx::addr("::ffff:198.51.100.1");
	EXPECT_TRUE(in6_are_addr_equal(&sin6->sin6_addr, &peer));
	m_free(m);

	/* Its data goes out as IPv4 with a right sum, from the mapped address's IPv4 part. */
	write(c, std::vector<uint8_t>(10, 'z'));
	o = sent();
	ASSERT_EQ(o.size(), 1u);
	EXPECT_EQ(o[0].af, AF_INET);
	EXPECT_EQ(o[0].dlen(), 10);
	EXPECT_EQ(o[0].b[8], 64) << "TTL from the hop limit";
	// Bytes 12 to 15 of an IPv4 header are the source address, which must be the last four bytes
	// of the mapped local address.
	EXPECT_EQ(std::vector<uint8_t>(o[0].b.begin() + 12, o[0].b.begin() + 16),
	    (std::vector<uint8_t>{198, 51, 100, 2}));
	/* The sum was left to the interface, from the template's pseudo-header part. */
	(void)ls6;
}

/* An active open to a mapped address speaks IPv4. */
TEST_F(Tcp6, ActiveOpenToAMappedAddress)
{
	socket *so = make();
	ASSERT_EQ(req(so, REQ_CONNECT, nam6("::ffff:198.51.100.1", kPeerPort)), 0);
	// The SYN-ACK is yet to come, so the family has already been chosen by the connect, from the
	// mapped form of the address.
	tcpcb *tp = tcb(so);
	EXPECT_EQ(tp->t_family, AF_INET);
	std::vector<Out> o = sent();
	ASSERT_EQ(o.size(), 1u);
	EXPECT_EQ(o[0].af, AF_INET);
	EXPECT_EQ(o[0].flags(), TH_SYN);
	EXPECT_EQ(std::vector<uint8_t>(o[0].b.begin() + 16, o[0].b.begin() + 20),
	    (std::vector<uint8_t>{198, 51, 100, 1}));
	Seg sa;
	sa.dport = lport(so);
	sa.seq = kIrs;
	sa.ack = o[0].seq() + 1;
	sa.flags = TH_SYN | TH_ACK;
	sa.opts = {2, 4, 5, 0xb4};
	input4(sa);
	EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
}

/* Neighbour discovery hears that the peer answers: new acknowledgements and in-order data. */
TEST_F(Tcp6, ReachabilityHints)
{
	socket *so = established();
	// The handshake may have given hints of its own, so the checks count from here.
	const int h0 = nud_hints();
	write(so, std::vector<uint8_t>(10, 'a'));
	(void)sent();
	input6(to(so, kIrs + 1, iss_ + 11));
	EXPECT_EQ(nud_hints(), h0 + 1) << "a new acknowledgement";
	Seg d = to(so, kIrs + 1, iss_ + 11, TH_ACK | TH_PUSH);
	d.data = {'1'};
	input6(d);
	EXPECT_EQ(nud_hints(), h0 + 2) << "in-order data";
	// The sequence number has moved on by the one byte sent, but the acknowledgement is still iss_
	// + 11 and there is no data, so nothing shows fresh progress by the peer.
	input6(to(so, kIrs + 2, iss_ + 11));
	EXPECT_EQ(nud_hints(), h0 + 2) << "a duplicate acknowledgement says nothing new";
}

/* A route MTU below the IPv6 minimum: 1212-byte segments less options, each fragmented. */
TEST_F(Tcp6, SmallPathMtu)
{
	// The host route has to be there before the connect, so that the connection takes its MTU from
	// this route. The segment size does not follow 1200 but the IPv6 minimum: 1280 - 40 - 8 of
	// fragment header - 20 = 1212.
	struct rtentry *rt = in6fx::add_route("2001:db8::2", 128, in6fx::eth0());
	rt->rt_metrics.rm_mtu = 1200;
	socket *so = established();
	// Both windows are opened wide so that the segment size and not a window decides how the 4000
	// bytes are cut up.
	tcb(so)->snd_cwnd = 65535;
	tcb(so)->snd_wnd = 65535;
	write(so, std::vector<uint8_t>(4000, 'm'));
	std::vector<Out> o = sent();
	ASSERT_FALSE(o.empty());
	int data = 0;
	for (const Out &s : o) {
		/* 40 + 8 + 20 + 1212: every packet carries a fragment header of offset 0. */
		EXPECT_EQ(s.b[6], IPPROTO_FRAGMENT);
		EXPECT_EQ(s.th, 48);
		// The offset shares its 16-bit field with three low bits, among them the more-fragments
		// flag; the mask 0xf8 leaves these out of the comparison.
		EXPECT_EQ(s.b[42] << 8 | (s.b[43] & 0xf8), 0) << "offset 0";
		data += s.dlen();
		if (s.dlen() > 0) {
			EXPECT_LE(s.dlen(), 1212);
		}
	}
	EXPECT_EQ(o[0].dlen(), 1212) << "no timestamps agreed: the whole 1212 bytes";
	// 4000 bytes make three full segments and 364 bytes over. Asking for no more than two full
	// ones leaves room for a sender that holds back the rest.
	EXPECT_GE(data, 1212 * 2);
}

/* A packet-too-big report counts as validated only for a connection of ours. */
TEST_F(Tcp6, TooBigIsValidatedForAConnectedBlock)
{
	socket *so = established();
	for (bool ours : {true, false}) {
		SCOPED_TRACE(ours);
		/* The quoted packet: one of ours to the peer. */
		Seg q = to(so, kIrs, iss_ + 1);
		// to() describes a segment from the peer to us, but an ICMPv6 error quotes what we sent.
		// Both addresses and both ports are therefore turned round.
		q.src = "2001:db8::1";
		q.dst = "2001:db8::2";
		q.sport = lport(so);
		// Nothing is connected to port 9999 of the peer, so the second report quotes a packet that
		// fits no connection.
		q.dport = ours ? kPeerPort : 9999;
		std::vector<uint8_t> b = packet6(q);
		mbuf *m = in6fx::chain(b, in6fx::eth0());
		sockaddr_in6 dst{}, src{};
		dst.sin6_len = src.sin6_len = sizeof(dst);
		dst.sin6_family = src.sin6_family = AF_INET6;
		dst.sin6_addr = in6fx::addr("2001:db8::2");
		src.sin6_addr = in6fx::addr("2001:db8::1");
		uint32_t mtu = 1280;
		icmp6_ctlparam cp{};
		cp.packet = m;
		// This points into the mbuf, so m has to stay allocated until tcp6_ctlinput has returned;
		// it is freed at the end of the round.
		cp.inner_ip6 = reinterpret_cast<ip6_hdr *>(m->m_data);
		cp.offset = 40;
		cp.src = &src;
		cp.cmd_arg = &mtu;
		mtudisc().clear();
		(void)tcp6_ctlinput(PRC_MSGSIZE, reinterpret_cast<sockaddr *>(&dst), &cp);
		// One verdict is expected in either round: a report that matches no connection is still
		// handed on, but marked 0 as not validated.
		ASSERT_EQ(mtudisc().size(), 1u);
		EXPECT_EQ(mtudisc()[0], ours ? 1 : 0);
		m_freem(m);
	}
}

/*
 * Reports about a host reach every connection to it: a redirect drops the cached route,
 * a host-dead report is remembered as a soft error, a quench shrinks the window.
 */
TEST_F(Tcp6, ReportsWithoutAQuotedPacket)
{
	socket *so = established();
	tcpcb *tp = tcb(so);
	sockaddr_in6 dst{};
	dst.sin6_len = sizeof(dst);
	dst.sin6_family = AF_INET6;
	dst.sin6_addr = in6fx::addr("2001:db8::2");
	// Without a cached route beforehand, the null pointer expected after the redirect would prove
	// nothing.
	ASSERT_NE(tp->t_in6pcb->in6p_route.rc_rt, nullptr);
	(void)tcp6_ctlinput(PRC_REDIRECT_HOST, reinterpret_cast<sockaddr *>(&dst), nullptr);
	EXPECT_EQ(tp->t_in6pcb->in6p_route.rc_rt, nullptr) << "the route is looked up again";
	// A value well above one segment makes the cut by the quench visible.
	tp->snd_cwnd = 20000;
	(void)tcp6_ctlinput(PRC_QUENCH, reinterpret_cast<sockaddr *>(&dst), nullptr);
	EXPECT_EQ(tp->snd_cwnd, tp->t_seg_size);
	tp->t_state = TCPS_SYN_SENT;	/* not yet established: the error counts */
	(void)tcp6_ctlinput(PRC_HOSTDEAD, reinterpret_cast<sockaddr *>(&dst), nullptr);
	EXPECT_EQ(tp->t_soft_error, EHOSTDOWN);
	tp->t_state = TCPS_ESTABLISHED;
	/* Another host's report changes nothing; a short address is no report. */
	tp->t_soft_error = 0;
	dst.sin6_addr = in6fx::addr("2001:db8::77");
	(void)tcp6_ctlinput(PRC_HOSTDEAD, reinterpret_cast<sockaddr *>(&dst), nullptr);
	dst.sin6_addr = in6fx::addr("2001:db8::2");
	dst.sin6_len = 16;
	(void)tcp6_ctlinput(PRC_HOSTDEAD, reinterpret_cast<sockaddr *>(&dst), nullptr);
	EXPECT_EQ(tp->t_soft_error, 0);
}

/* The IPv6 pseudo-header sum leaves out the interface index of link-local ends. */
TEST_F(Tcp6, PseudoHeaderSum)
{
	// Worked through for the second row: 0xfe80 + 1 + 0xfe80 + 2 + 0x1a = 0x1fd1d, and adding the
	// carry back in gives 0xfd1e. Had the index 5 been summed for both ends, the result would be
	// 0xfd28.
	const struct {
		const char *src, *dst;
		uint16_t sum;	/* one's-complement sum of the wire's pseudo-header, host order */
	} rows[] = {
		/* 0x2001+0x0db8+0x0001 twice, + 20 + 6 */
		{"2001:db8::1", "2001:db8::2", 0x5b8f},
		/* 0xfe80 + 1 + 0xfe80 + 2 + 26: the index word is not summed */
		{"fe80:5::1", "fe80:5::2", 0xfd1e},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.src);
		const in6_addr s = in6fx::addr(r.src), d = in6fx::addr(r.dst);
		EXPECT_EQ(ntohs(in6_phdr_sum(&s, &d, htonl(20), htonl(IPPROTO_TCP))), r.sum);
	}
}


// Adds what sysctl calls need to the TCP world: a current lwp with a process behind it, and the
// node tree.
class Tcp6Sysctl : public Tcp6 {
protected:
	void SetUp() override
	{
		Tcp6::SetUp();
		// Static, because curlwp keeps a pointer to l after SetUp has returned.
		static struct proc p;
		static struct lwp l;
		p.p_pid = 10;
		l.l_proc = &p;
		l.l_lid = 1;
		curlwp = &l;
		// The tree outlives a single test, so it is built once per run of the program and not once
		// per test.
		static bool init;
		if (!init) {
			sysctl_init();
			init = true;
		}
	}
	void TearDown() override
	{
		curlwp = nullptr;
		Tcp6::TearDown();
	}
	// Lists the nodes below a path by appending CTL_QUERY. len goes in as the buffer's size in
	// bytes and comes back as the bytes filled, from which the vector is cut to length; there is
	// room for 64 nodes.
	static std::vector<struct sysctlnode> children(std::vector<int> path)
	{
		path.push_back(CTL_QUERY);
		std::vector<struct sysctlnode> nodes(64);
		size_t len = nodes.size() * sizeof(nodes[0]);
		struct sysctlnode query{};
		query.sysctl_flags = SYSCTL_VERSION;
		EXPECT_EQ(old_sysctl(path.data(), (u_int)path.size(), nodes.data(), &len, &query,
		    sizeof(query), nullptr), 0);
		nodes.resize(len / sizeof(nodes[0]));
		return nodes;
	}
	// Nodes such as pcblist get their number when they are created, so it has to be found by name;
	// -1 says there is no such node.
	static int num_of(int pf, const char *name)
	{
		for (const auto &n : children({CTL_NET, pf, IPPROTO_TCP}))
			if (std::strcmp(n.sysctl_name, name) == 0)
				return n.sysctl_num;
		return -1;
	}
};

/* net.inet6.tcp6 is net.inet.tcp node by node, over the same variables. */
TEST_F(Tcp6Sysctl, TheTreeIsTheIpv4One)
{
	for (std::vector<int> sub : {std::vector<int>{}, std::vector<int>{TCPCTL_SACK}}) {
		std::vector<int> p4 = {CTL_NET, AF_INET, IPPROTO_TCP}, p6 = {CTL_NET, AF_INET6, IPPROTO_TCP};
		p4.insert(p4.end(), sub.begin(), sub.end());
		p6.insert(p6.end(), sub.begin(), sub.end());
		const std::vector<struct sysctlnode> k4 = children(p4), k6 = children(p6);
		ASSERT_EQ(k6.size(), k4.size());
		// Two empty or nearly empty lists would compare equal too; this makes sure there is
		// something to compare.
		ASSERT_GT(k6.size(), 3u);
		for (size_t i = 0; i < k4.size(); i++) {
			SCOPED_TRACE(k4[i].sysctl_name);
			EXPECT_STREQ(k6[i].sysctl_name, k4[i].sysctl_name);
			/* Numbers given at creation (the SACK children, pcblist) are each tree's own. */
			if (k4[i].sysctl_num < 1024) {
				EXPECT_EQ(k6[i].sysctl_num, k4[i].sysctl_num);
			}
			EXPECT_EQ(k6[i].sysctl_flags, k4[i].sysctl_flags);
			EXPECT_EQ(k6[i].sysctl_size, k4[i].sysctl_size);
		}
	}
	const std::vector<struct sysctlnode> top = children({CTL_NET, AF_INET6});
	ASSERT_EQ(top.size(), 1u);
	EXPECT_STREQ(top[0].sysctl_name, "tcp6");

	// The variable belongs to the kernel and not to the test, so its value is kept here and put
	// back at the end.
	const int old = tcp_keepidle;
	int v = 1234;
	int path[] = {CTL_NET, AF_INET6, IPPROTO_TCP, TCPCTL_KEEPIDLE};
	ASSERT_EQ(old_sysctl(path, 4, nullptr, nullptr, &v, sizeof(v), nullptr), 0);
	EXPECT_EQ(tcp_keepidle, 1234);
	int got = 0;
	size_t len = sizeof(got);
	int path4[] = {CTL_NET, AF_INET, IPPROTO_TCP, TCPCTL_KEEPIDLE};
	ASSERT_EQ(old_sysctl(path4, 4, &got, &len, nullptr, 0, nullptr), 0);
	EXPECT_EQ(got, 1234) << "set through tcp6, seen through tcp";
	tcp_keepidle = old;
}

/* The IPv6 listing holds IPv6 blocks only, with 28-byte names; ident takes 28-byte ends. */
TEST_F(Tcp6Sysctl, ListingAndIdentOfIpv6Blocks)
{
	socket *c = established();
	c->so_owneruid = 4321;
	// A bound IPv4 socket is there to be left out: if the listing mixed families, the size asked
	// for next would be one entry larger.
	socket *v4 = make(AF_INET);
	ASSERT_EQ(req(v4, REQ_BIND, nam4(kHost4, 7100)), 0);
	const int num = num_of(AF_INET6, "pcblist");
	ASSERT_GE(num, 0);
	std::vector<int> path = {CTL_NET, AF_INET6, IPPROTO_TCP, num, 0, 0, 0, 0};
	size_t len = 0;
	ASSERT_EQ(old_sysctl(path.data(), 8, nullptr, &len, nullptr, 0, nullptr), 0);
	// Asking with a null buffer gives an estimate, the one block plus room for 20 more, at 640
	// bytes each. The real read below returns exactly 640.
	EXPECT_EQ(len, (1u + 20) * 640) << "one IPv6 block; the IPv4 one is not listed";
	std::vector<uint8_t> b(640);
	len = b.size();
	ASSERT_EQ(old_sysctl(path.data(), 8, b.data(), &len, nullptr, 0, nullptr), 0);
	EXPECT_EQ(len, 640u);
	EXPECT_EQ(b[24], AF_INET6);
	// Each entry holds two socket addresses, at bytes 72 and 336, both starting with length and
	// family. The one at 336 is the peer's: its port follows at 338 in network order and its
	// address 8 bytes into the name.
	EXPECT_EQ(b[72], 28);
	EXPECT_EQ(b[73], AF_INET6);
	EXPECT_EQ(b[336], 28);
	EXPECT_EQ(b[337], AF_INET6);
	EXPECT_EQ(b[338] << 8 | b[339], kPeerPort);
	const in6_addr peer = in6fx::addr("2001:db8::2");
	EXPECT_EQ(std::memcmp(&b[336 + 8], &peer, 16), 0);

	/* Two 128-byte slots of 28-byte names: the foreign end, then the local end. */
	const in6pcb *in6p = tcb(c)->t_in6pcb;
	uint8_t q[256] = {};
	// The port is stored as given, without htons, because the callers pass it from the block,
	// where it is already in network order.
	auto slot = [&](int i, const in6_addr &a, uint16_t port) {
		sockaddr_in6 s{};
		s.sin6_len = sizeof(s);
		s.sin6_family = AF_INET6;
		s.sin6_port = port;
		s.sin6_addr = a;
		std::memcpy(q + 128 * i, &s, sizeof(s));
	};
	slot(0, in6p->in6p_faddr, in6p->in6p_fport);
	slot(1, in6p->in6p_laddr, in6p->in6p_lport);
	int ip[] = {CTL_NET, AF_INET6, IPPROTO_TCP, TCPCTL_IDENT};
	uint32_t uid = 0;
	len = sizeof(uid);
	ASSERT_EQ(old_sysctl(ip, 4, &uid, &len, q, sizeof(q), nullptr), 0);
	EXPECT_EQ(uid, 4321u);
	// Byte 128 is the length field of the second name, the local end. It is put back before the
	// next case so that only one thing is wrong at a time.
	q[128] = 16;
	EXPECT_EQ(old_sysctl(ip, 4, &uid, &len, q, sizeof(q), nullptr), EINVAL) << "a 16-byte name";
	q[128] = 28;
	// One flipped bit in the high byte of the local port makes a well-formed question about a
	// connection that does not exist: ESRCH, not EINVAL.
	q[128 + 2] ^= 1;
	EXPECT_EQ(old_sysctl(ip, 4, &uid, &len, q, sizeof(q), nullptr), ESRCH);
	/* The four-number form is IPv4's only. */
	int ip4[] = {CTL_NET, AF_INET6, IPPROTO_TCP, TCPCTL_IDENT, 1, 2, 3, 4};
	EXPECT_EQ(old_sysctl(ip4, 8, &uid, &len, nullptr, 0, nullptr), EPROTONOSUPPORT);
}


/*
 * An unreachable report quoting our SYN-ACK first marks the half-open entry, and removes it
 * once three or more SYN-ACKs went unanswered; the same for an IPv4 peer of an IPv4
 * listener.
 */
TEST_F(Tcp6, UnreachableReachesTheSynCache)
{
	// The order matters to the last check: sc_unreach is not reset between rounds, so it reads 1
	// after IPv6 and 2 after IPv4.
	for (int af : {AF_INET6, AF_INET}) {
		SCOPED_TRACE(af);
		socket *ls;
		const uint16_t port = af == AF_INET6 ? 7002 : 7003;
		if (af == AF_INET6)
			ls = listener(port);
		else {
			ls = make(AF_INET);
			ASSERT_EQ(req(ls, REQ_BIND, nam4(0, port)), 0);
			ASSERT_EQ(req(ls, REQ_LISTEN), 0);
			ls->so_opts |= SO_ACCEPTCONN;
			ls->so_queuemax = 5;
		}
		Seg syn;
		syn.dport = port;
		syn.flags = TH_SYN;
		syn.seq = kIrs;
		if (af == AF_INET6)
			input6(syn);
		else
			input4(syn);
		std::vector<Out> o = sent();
		ASSERT_EQ(o.size(), 1u);
		ASSERT_EQ(syn_cache_count, 1);
		const uint32_t iss = o[0].seq();
		/* The quoted SYN-ACK, as ICMP hands it to the transport. */
		Seg q;
		q.src = "2001:db8::1";
		q.dst = "2001:db8::2";
		q.src4 = kHost4;
		q.dst4 = kPeer4;
		q.sport = port;
		q.dport = kPeerPort;
		// The quoted sequence number has to be that of our SYN-ACK, which ties the report to this
		// half-open entry.
		q.seq = iss;
		q.flags = TH_SYN | TH_ACK;
		syn_cache *sc = nullptr;
		for (int report = 0; report < 2; report++) {
			if (af == AF_INET6) {
				std::vector<uint8_t> b = packet6(q);
				mbuf *m = in6fx::chain(b, in6fx::eth0());
				sockaddr_in6 dst{}, src{};
				dst.sin6_len = src.sin6_len = sizeof(dst);
				dst.sin6_family = src.sin6_family = AF_INET6;
				dst.sin6_addr = in6fx::addr("2001:db8::2");
				src.sin6_addr = in6fx::addr("2001:db8::1");
				icmp6_ctlparam cp{};
				cp.packet = m;
				cp.inner_ip6 = reinterpret_cast<ip6_hdr *>(m->m_data);
				cp.offset = 40;
				cp.src = &src;
				(void)tcp6_ctlinput(PRC_UNREACH_HOST, reinterpret_cast<sockaddr *>(&dst), &cp);
				m_freem(m);
			} else {
				// The IPv4 quote is a 20-byte header and 8 bytes of TCP, the least that ICMP
				// returns. That covers the ports and the sequence number and nothing after them,
				// so the handler has to make do with these.
				std::vector<uint8_t> b(20, 0);
				b[0] = 0x45;
				b[9] = IPPROTO_TCP;
				for (int i = 0; i < 4; i++) {
					// kHost4 and kPeer4 are in host order; shifting by 24, 16, 8 and 0 writes them
					// high byte first.
					b[12 + i] = (uint8_t)(kHost4 >> (24 - 8 * i));
					b[16 + i] = (uint8_t)(kPeer4 >> (24 - 8 * i));
				}
				const uint8_t th[8] = {(uint8_t)(port >> 8), (uint8_t)port,
				    kPeerPort >> 8, kPeerPort & 0xff, (uint8_t)(iss >> 24),
				    (uint8_t)(iss >> 16), (uint8_t)(iss >> 8), (uint8_t)iss};
				b.insert(b.end(), th, th + 8);
				sockaddr_in dst{};
				dst.sin_len = sizeof(dst);
				dst.sin_family = AF_INET;
				dst.sin_addr.s_addr = htonl(kPeer4);
				(void)tcp_ctlinput(PRC_UNREACH_HOST, reinterpret_cast<sockaddr *>(&dst), b.data());
			}
			if (report == 0) {
				ASSERT_EQ(syn_cache_count, 1) << "one report only marks the entry";
				// The entry's bucket depends on a hash the test does not work out, so all buckets
				// are searched; with a count of 1, the first entry found is the right one.
				sc = tailq_first(&tcp_syn_cache[0].sch_bucket);
				for (int i = 0; sc == nullptr && i < TCP_SYN_CACHE_SIZE; i++)
					sc = tailq_first(&tcp_syn_cache[i].sch_bucket);
				ASSERT_NE(sc, nullptr);
				EXPECT_TRUE(sc->sc_flags & SCF_UNREACH);
				// Stands in for three retransmissions without running the clock. The next report
				// removes the entry, so sc must not be used after it.
				sc->sc_rexmt_shift = 3;
			}
		}
		EXPECT_EQ(syn_cache_count, 0);
		EXPECT_EQ(tcpstat.sc_unreach, af == AF_INET6 ? 1u : 2u);
		(void)ls;
	}
}


/* The initial window: four segments for a peer on one of our prefixes, else RFC 3390's. */
TEST_F(Tcp6, InitialWindowByLocality)
{
	// The second peer can be reached over eth0 but is on none of our own prefixes, so it gets the
	// ordinary window. Without this route the connect would have nowhere to go.
	in6fx::add_route("2001:db9::", 64, in6fx::eth0());
	const struct {
		const char *peer;
		uint32_t cwnd;
	} rows[] = {
		{"2001:db8::2", 4 * 1440},	/* init_win_local 4 */
		{"2001:db9::2", 4380},		/* min(4 × 1440, max(2 × 1440, 4380)) */
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.peer);
		socket *so = make();
		ASSERT_EQ(req(so, REQ_CONNECT, nam6(r.peer, kPeerPort)), 0);
		std::vector<Out> o = sent();
		ASSERT_EQ(o.size(), 1u);
		Seg s;
		s.src = r.peer;
		s.dport = lport(so);
		s.seq = kIrs;
		s.ack = o[0].seq() + 1;
		s.flags = TH_SYN | TH_ACK;
		s.opts = kMss1440;
		input6(s);
		ASSERT_EQ(tcb(so)->t_state, TCPS_ESTABLISHED);
		// The window is read straight after the handshake, before any data or further
		// acknowledgement can make it grow: 4 × 1440 = 5760 for the near peer.
		EXPECT_EQ(tcb(so)->snd_cwnd, r.cwnd);
		(void)sent();
	}
}

/* Received control data is saved per segment for a socket that asked for it. */
TEST_F(Tcp6, ControlDataOfTheLastSegment)
{
	socket *so = established();
	// The option is set on the block after the handshake, so the first segment to leave control
	// data is the one sent below.
	EXPECT_EQ(setint(so, IPPROTO_IPV6, IPV6_HOPLIMIT, 1), 0);
	ASSERT_TRUE(tcb(so)->t_in6pcb->in6p_flags & IN6P_CONTROLOPTS);
	Seg d = to(so, kIrs + 1, iss_ + 1, TH_ACK | TH_PUSH);
	d.data = {'c'};
	input6(d);
	EXPECT_EQ(received(so), "c");
	mbuf *c = tcb(so)->t_in6pcb->in6p_inputopts;
	ASSERT_NE(c, nullptr) << "the hop limit of the segment kept";
	int n = 0;
	for (mbuf *m = c; m != nullptr; m = m->m_next)
		n++;
	EXPECT_EQ(n, 1) << "the previous segment's data replaced, not added to";
	// The first segment carried one byte, so the next in-order one starts one higher; a repeat
	// would be a duplicate.
	d.seq++;
	input6(d);
	n = 0;
	for (mbuf *m = tcb(so)->t_in6pcb->in6p_inputopts; m != nullptr; m = m->m_next)
		n++;
	EXPECT_EQ(n, 1);
}

/* TCP I's mends hold for IPv6 sockets, and level 41 reaches the IPv6 options. */
TEST_F(Tcp6, UserRequestsOfFamily24)
{
	socket *so = established();
	EXPECT_EQ(req(so, REQ_LISTEN), EINVAL) << "a live connection is no listener";
	mbuf *m = m_get(M_DONTWAIT, MT_SOOPTS);
	// The option takes an int; a two-byte value must be refused by its length and not read past
	// its end.
	const uint16_t shorty = 100;
	std::memcpy(m->m_data, &shorty, sizeof(shorty));
	m->m_len = sizeof(shorty);
	EXPECT_EQ(tcp_ctloutput(PRCO_SETOPT, so, IPPROTO_TCP, TCP_MAXSEG, &m), EINVAL);
	EXPECT_EQ(setint(so, IPPROTO_TCP, TCP_MAXSEG, 1000), 0);
	EXPECT_EQ(tcb(so)->t_peer_mss, 1000);
	socket *ls = make();
	EXPECT_EQ(setint(ls, IPPROTO_IPV6, IPV6_V6ONLY, 1), 0);
	EXPECT_TRUE(tcb(ls)->t_in6pcb->in6p_flags & IN6P_V6ONLY);
	// For a get, the protocol supplies the mbuf through this pointer, and the caller frees it.
	mbuf *g = nullptr;
	EXPECT_EQ(tcp_ctloutput(PRCO_GETOPT, ls, IPPROTO_IPV6, IPV6_V6ONLY, &g), 0);
	ASSERT_NE(g, nullptr);
	int v = 0;
	std::memcpy(&v, g->m_data, sizeof(v));
	EXPECT_EQ(v, 1);
	m_freem(g);
	/* A mapped bind makes the block speak IPv4; its name is the 28-byte mapped one. */
	socket *b = make();
	ASSERT_EQ(req(b, REQ_BIND, nam6("::ffff:198.51.100.2", 7200)), 0);
	EXPECT_EQ(tcb(b)->t_family, AF_INET);
	mbuf *n = m_get(M_DONTWAIT, MT_SONAME);
	ASSERT_EQ(req(b, REQ_SOCKADDR, n), 0);
	EXPECT_EQ(n->m_len, 28);
	EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in6 *>(n->m_data)->sin6_port), 7200);
	m_free(n);
}

/*
 * The lossy wire again, over IPv6 with SACK agreed and over a mapped connection: the
 * kernel's connection against a model peer (a go-back-N sender; a receiver that keeps what
 * arrives out of order and, with SACK, reports it) over a wire that loses, duplicates,
 * reorders and delays with a seeded generator. Both directions must arrive whole and in
 * order, and the connection's invariants hold after every step.
 */
struct WireCase {
	// The seed fixes every loss, copy and delay, so a failing case can be run again unchanged.
	// mapped selects IPv4 on the wire and also turns SACK off.
	uint32_t seed;
	bool mapped;
};
// GoogleTest prints parameters through this operator; without it a failure would show the struct's
// raw bytes.
std::ostream &
operator<<(std::ostream &os, const WireCase &c)
{
	return os << "seed " << c.seed << (c.mapped ? " mapped" : " ipv6 sack");
}

class LossyWire6 : public Tcp6, public ::testing::WithParamInterface<WireCase> {
protected:
	uint32_t rng_ = 1;
	uint32_t rand32()
	{
		rng_ = rng_ * 1103515245u + 12345u;
		// The low bits of a generator modulo 2^32 repeat after very short periods, so they are
		// shifted out before callers take remainders.
		return rng_ >> 8;
	}
	// One packet on the wire. to_peer tells which half counts: out for what the kernel sent, seg
	// for what the peer sent.
	struct InFlight {
		int due;
		bool to_peer;
		Out out;	/* to the peer */
		Seg seg;	/* to us */
	};
	std::vector<InFlight> wire_;
	// Loses about 3 packets in 100 and doubles about 2 in 100 of the rest. Each copy draws its own
	// delay of 1 to 6 ticks, which is what reorders them; any due value set by the caller is
	// overwritten.
	void put(InFlight f)
	{
		if (rand32() % 100 < 3)
			return;
		const int copies = rand32() % 100 < 2 ? 2 : 1;
		for (int c = 0; c < copies; c++) {
			f.due = hardclock_ticks + 1 + (int)(rand32() % 6);
			wire_.push_back(f);
		}
	}
	// A failed ASSERT leaves only this function, so callers wrap the call in
	// ASSERT_NO_FATAL_FAILURE to stop the test as well.
	static void check_invariants(tcpcb *tp, socket *so)
	{
		ASSERT_TRUE(seq_leq(tp->snd_una, tp->snd_nxt));
		ASSERT_TRUE(seq_leq(tp->snd_nxt, tp->snd_max));
		int n = 0;
		const ipqent *prev = nullptr;
		for (const ipqent *q = tailq_first(&tp->segq); q != nullptr;
		    q = tailq_next(q, &ipqent::ipqe_link), n++) {
			if (prev != nullptr) {
				// Strictly less, so touching pieces must have been merged: one of 100 bytes at 100
				// followed by one at 200 fails, as 200 is not below 200.
				ASSERT_TRUE(seq_lt(prev->ipqe_seq + prev->ipqe_len, q->ipqe_seq));
			}
			prev = q;
		}
		ASSERT_EQ(n, tp->t_segqlen);
		for (const socket_buffer *sb : {&so->so_snd, &so->so_rcv}) {
			uint32_t c = 0;
			for (const mbuf *m = sb->sb_mb; m != nullptr; m = m->m_next)
				c += (uint32_t)m->m_len;
			ASSERT_EQ(c, sb->sb_cc);
		}
		int holes = 0;
		for (const sackhole *h = tailq_first(&tp->snd_holes); h != nullptr;
		    h = tailq_next(h, &sackhole::sack_link), holes++) {
			// A hole is a stretch that was sent but not reported received, so it cannot be empty,
			// start below snd_una or end above snd_max.
			ASSERT_TRUE(seq_lt(h->start, h->end));
			ASSERT_TRUE(seq_geq(h->start, tp->snd_una));
			ASSERT_TRUE(seq_leq(h->end, tp->snd_max));
		}
		ASSERT_EQ(holes, tp->snd_hole_count);
	}
};

TEST_P(LossyWire6, BothDirectionsArriveWhole)
{
	rng_ = GetParam().seed;
	const bool mapped = GetParam().mapped, sack = !mapped;
	constexpr uint32_t kBytes = 1024 * 1024;
	// The two directions use different patterns, so mixed-up data shows. Values repeat every 256
	// bytes, but a slip by one 1000-byte peer segment changes the expected byte by 13 × 1000 mod
	// 256 = 200 and is caught.
	auto kbyte = [](uint32_t i) { return (char)(i * 7 + 3); };
	auto pbyte = [](uint32_t i) { return (char)(i * 13 + 5); };
	socket *so = make();
	ASSERT_EQ(req(so, REQ_CONNECT, nam6(mapped ? "::ffff:198.51.100.1" : "2001:db8::2",
	    kPeerPort)), 0);
	std::vector<Out> o = sent();
	ASSERT_EQ(o.size(), 1u);
	ASSERT_EQ(o[0].af, mapped ? AF_INET : AF_INET6);
	const uint32_t iss = o[0].seq();
	auto deliver = [&](const Seg &s) {
		if (mapped)
			input4(s);
		else
			input6(s);
	};
	// The SYN-ACK is delivered directly and not through put(), so the handshake itself cannot be
	// lost.
	Seg sa = to(so, kIrs, iss + 1, TH_SYN | TH_ACK);
	// No window scale is offered, so the kernel's window field can later be read as plain bytes.
	// 4, 2 is SACK permitted, padded by two NOPs.
	sa.opts = sack ? std::vector<uint8_t>{2, 4, 5, 0xa0, 4, 2, 1, 1} : kMss1440;
	deliver(sa);
	tcpcb *tp = tcb(so);
	ASSERT_EQ(tp->t_state, TCPS_ESTABLISHED);
	ASSERT_EQ((tp->t_flags & TF_USE_SACK) != 0, sack);
	(void)sent();

	uint32_t written = 0;
	std::string got_k, got_p;
	// Data that arrived beyond a gap, keyed by its offset in the kernel's stream; the map's order
	// is what lets neighbouring pieces be joined for SACK.
	std::map<uint32_t, std::string> ooo;
	// Offsets in the peer's own stream, not sequence numbers: the first unacknowledged byte and
	// the next to send. k_win is the window the kernel last announced.
	uint32_t p_una = 0, p_nxt = 0, k_win = 65535;
	int p_progress = 0, sack_acks = 0;
	const uint32_t k_base = iss + 1, p_base = kIrs + 1;
	// Sends len bytes from the given offset, or a bare ACK when len is 0. The acknowledgement is
	// fixed when the segment is built, so a delayed one arrives with an old value, as on a real
	// network.
	auto peer_seg = [&](uint32_t off, size_t len) {
		Seg s = to(so, p_base + off, k_base + (uint32_t)got_p.size());
		for (size_t i = 0; i < len; i++)
			s.data.push_back((uint8_t)pbyte(off + (uint32_t)i));
		if (sack && !ooo.empty()) {
			std::vector<std::pair<uint32_t, uint32_t>> ranges;
			for (auto &[off2, d] : ooo) {
				// Pieces that meet are reported as one block: 1000 bytes at 2000 and 1000 at 3000
				// become 2000 to 4000.
				if (!ranges.empty() && ranges.back().second == off2)
					ranges.back().second += (uint32_t)d.size();
				else
					ranges.push_back({off2, off2 + (uint32_t)d.size()});
			}
			std::reverse(ranges.begin(), ranges.end());
			// Three blocks take 2 NOPs + 2 + 24 = 28 bytes of the 40 that TCP options may fill.
			// After the reversal these are the highest ranges.
			if (ranges.size() > 3)
				ranges.resize(3);
			s.opts = {TCPOPT_NOP, TCPOPT_NOP, TCPOPT_SACK, (uint8_t)(2 + 8 * ranges.size())};
			for (auto [l, r] : ranges)
				for (uint32_t v : {l + k_base, r + k_base})
					for (int i = 0; i < 4; i++)
						s.opts.push_back((uint8_t)(v >> (24 - 8 * i)));
			sack_acks++;
		}
		InFlight f{};
		f.to_peer = false;
		f.seg = s;
		put(f);
	};
	// Takes in kernel data. Wholly old data is ignored, and data beyond a gap is kept only with
	// SACK; the mapped peer drops it and waits for it to be sent again.
	auto peer_take = [&](uint32_t off, const std::string &d) {
		if (off + d.size() <= got_p.size())
			return;
		if (off > got_p.size()) {
			if (sack)
				ooo[off] = d;
			return;
		}
		// Skips the part already held: with 3000 bytes received, 1000 bytes at offset 2500 add
		// their last 500.
		got_p.append(d, got_p.size() - off, std::string::npos);
		// The filled gap may connect pieces kept earlier. Each one that now starts within the
		// received data is used, in whole or in part, and erased, and this may reach the next.
		for (auto it = ooo.begin(); it != ooo.end() && it->first <= got_p.size();) {
			const uint32_t e = it->first + (uint32_t)it->second.size();
			if (e > got_p.size())
				got_p.append(it->second, got_p.size() - it->first, std::string::npos);
			it = ooo.erase(it);
		}
	};
	// The bound turns a stalled connection into a failure at the size checks after the loop, where
	// it would otherwise hang.
	for (int step = 0; step < 2000000; step++) {
		if (got_k.size() == kBytes && got_p.size() == kBytes)
			break;
		long space = sb_space(&so->so_snd);
		if (space > 0 && written < kBytes) {
			const uint32_t n = (uint32_t)std::min<long>({space, 4096, kBytes - written});
			std::vector<uint8_t> d;
			for (uint32_t i = 0; i < n; i++)
				d.push_back((uint8_t)kbyte(written + i));
			write(so, d);
			written += n;
		}
		if (so->so_rcv.sb_cc != 0) {
			got_k += received(so);
			// received() copies the data and leaves it in the buffer, so it is dropped here;
			// REQ_RCVD then lets TCP announce the freed window.
			sbdrop(&so->so_rcv, (int)so->so_rcv.sb_cc);
			(void)req(so, REQ_RCVD);
		}
		for (Out &out : sent()) {
			ASSERT_EQ(out.af, mapped ? AF_INET : AF_INET6);
			if (!mapped) {
				ASSERT_EQ(check6(out.b, out.th), 0);
			}
			InFlight f{};
			f.to_peer = true;
			f.out = out;
			put(f);
		}
		while (p_nxt < kBytes && p_nxt - p_una < k_win) {
			// A segment is cut to 1000 bytes, to what is left of the stream and to what the window
			// still allows.
			const uint32_t n = std::min<uint32_t>({1000, kBytes - p_nxt, k_win - (p_nxt - p_una)});
			peer_seg(p_nxt, n);
			p_nxt += n;
		}
		// The peer's retransmission timer: after more than 150 ticks without a new acknowledgement
		// it starts over from the first unacknowledged byte. Resetting p_progress gives the resent
		// data the same time again.
		if (p_una < p_nxt && hardclock_ticks - p_progress > 150) {
			p_nxt = p_una;
			p_progress = hardclock_ticks;
		}
		t6w::tick(1);
		ASSERT_NO_FATAL_FAILURE(check_invariants(tp, so));
		// Packets that are due are moved out first, because handling them calls peer_seg, which
		// appends to wire_ and would upset a loop over it.
		std::vector<InFlight> due;
		for (size_t i = 0; i < wire_.size();) {
			if (wire_[i].due <= hardclock_ticks) {
				due.push_back(std::move(wire_[i]));
				wire_.erase(wire_.begin() + (long)i);
			} else
				i++;
		}
		for (InFlight &f : due) {
			if (!f.to_peer) {
				deliver(f.seg);
				// If the connection had been dropped, tp would no longer be valid for the check
				// that follows.
				ASSERT_EQ(tcb(so), tp) << "the connection must survive the wire";
				ASSERT_NO_FATAL_FAILURE(check_invariants(tp, so));
				continue;
			}
			const Out &k = f.out;
			const uint32_t off = k.seq() - k_base;
			if (k.dlen() > 0)
				peer_take(off, std::string(k.b.begin() + k.th + k.hlen(), k.b.end()));
			const uint32_t acked = k.ack() - p_base;
			// Old acknowledgements and those beyond p_nxt are ignored. Right after a go-back p_nxt
			// equals p_una, so a late acknowledgement of the earlier sending does not count in
			// that step.
			if ((k.flags() & TH_ACK) && acked > p_una && acked <= p_nxt) {
				p_una = acked;
				p_progress = hardclock_ticks;
			}
			// The window field is 14 bytes into the TCP header.
			k_win = (uint32_t)(k.b[k.th + 14] << 8 | k.b[k.th + 15]);
			// Only segments with data are acknowledged; answering bare ACKs would have the two
			// ends reply to each other without end.
			if (k.dlen() > 0)
				peer_seg(p_nxt, 0);
		}
	}
	ASSERT_EQ(got_p.size(), kBytes);
	ASSERT_EQ(got_k.size(), kBytes);
	for (uint32_t i = 0; i < kBytes; i++) {
		ASSERT_EQ(got_p[i], kbyte(i)) << i;
		ASSERT_EQ(got_k[i], pbyte(i)) << i;
	}
	// Guards against a wire that did no harm, in which case the test would pass without having
	// tried recovery.
	EXPECT_GT(tcpstat.snd_rexmit_packs, 0u) << "the wire lost something";
	if (sack) {
		EXPECT_GT(sack_acks, 0) << "the peer reported holes";
	}
	wire_.clear();
}

INSTANTIATE_TEST_SUITE_P(Seeds, LossyWire6,
    ::testing::Values(WireCase{77u, false}, WireCase{4242u, true}));

} // namespace
