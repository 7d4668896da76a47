// ICMPv6: the input table, notifications, echo, raw delivery and filters, errors with
// their refusals, rate limit and quote, reflection, path MTU, the socket option and the
// sysctl-visible settings.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/host.h"

#include "icmp6_world.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/lock.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "kern/sysctl.h"
#include "net/route.h"
#include "netinet6/icmp6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

using namespace vx;
using i6w::Bytes;
using i6w::hex;

namespace {

/* The address as ip6_sprintf writes it. */
std::string
T(const char *a)
{
	// Expected addresses go through the same formatter as the addresses under test, so a
	// comparison does not depend on how the address is spelled in the test.
	return i6w::text(ndw::addr(a));
}

const Bytes kPeerMac = {0x00, 0x50, 0x64, 0x00, 0x00, 0x99};

// Fixture with one link-local and one global address on the first interface and a link-local peer.
// Derived fixtures call this SetUp before their own, because the routes and neighbours they add
// rely on the stack being started here. peer and me are in scoped form, tied to that interface.
class Icmp6 : public ::testing::Test {
protected:
	void SetUp() override
	{
		i6w::start();
		ndw::add_addr("fe80::1", ndw::tlp0());
		ndw::add_addr("2001:db8::1", ndw::tlp0());
		peer = ndw::scoped("fe80::2", ndw::tlp0());
		me = ndw::scoped("fe80::1", ndw::tlp0());
		// The peer's link address is entered beforehand, so that replies can leave at once and the
		// counts of sent packets hold no neighbour solicitation.
		i6w::neighbour(peer, kPeerMac);
		(void)i6w::sent();
	}
	void TearDown() override { i6w::finish(); }

	/* A message of len bytes: type, code, then a counting pattern. */
	static Bytes msg(int type, int code, size_t len)
	{
		Bytes m(len, 0);
		// The pattern starts at byte 4, so the checksum field in bytes 2 and 3 stays zero. For
		// lengths of 4 or less the loop does nothing, and the length tests below keep even an
		// empty message within bounds.
		for (size_t i = 4; i < len; i++)
			m[i] = (uint8_t)i;
		if (len > 0)
			m[0] = (uint8_t)type;
		if (len > 1)
			m[1] = (uint8_t)code;
		return m;
	}
	/* An error message quoting a UDP datagram this host sent to 2001:db8:5::9. */
	static Bytes error(int type, int code, uint32_t param, const Bytes &quote_ext = {},
	    uint8_t first_nxt = 17, uint32_t flow = 0)
	{
		// The parameter goes into bytes 4 to 7 in network order; 1400, or 0x578, becomes 0, 0, 5,
		// 0x78.
		Bytes m = {(uint8_t)type, (uint8_t)code, 0, 0, (uint8_t)(param >> 24),
		    (uint8_t)(param >> 16), (uint8_t)(param >> 8), (uint8_t)param};
		// Extension headers stand between the quoted IPv6 header and the UDP header. The caller
		// has to keep the chain consistent: first_nxt names the first extension header, and the
		// last one names 17. Without extensions the message is 8 + 40 + 8 = 56 bytes.
		Bytes inner = quote_ext;
		const Bytes udp = {0x12, 0x34, 0x00, 0x35, 0x00, 0x08, 0x00, 0x00};
		inner.insert(inner.end(), udp.begin(), udp.end());
		Bytes q = ndw::ip6(ndw::addr("2001:db8::1"), ndw::addr("2001:db8:5::9"), first_nxt,
		    64, inner);
		// The 20-bit flow label spans three bytes: 0x12345 gives 1, 0x23 and 0x45. The first byte,
		// with the version, is left alone; the low half of the traffic class, which shares byte 1,
		// becomes zero.
		q[1] = (uint8_t)(flow >> 16 & 0xf);
		q[2] = (uint8_t)(flow >> 8);
		q[3] = (uint8_t)flow;
		m.insert(m.end(), q.begin(), q.end());
		return m;
	}

	in6_addr peer{}, me{};
};

TEST_F(Icmp6, InputTable)
{
	// One message and what it must leave behind. The rows separate three kinds of fault: a message
	// that is too short is dropped before raw delivery, while a bad code or a bad length for its
	// type stops only the kernel's own handling and the raw socket still gets it.
	struct Row {
		const char *name;
		Bytes m;
		// An error needs its 8-byte header plus a whole quoted IPv6 header, 48 bytes, so the
		// 47-byte unreachable is too short by one.
		int too_short, bad_code, bad_length;
		bool delivered;
		// An unknown type below 128 is still an error, so type 100 is passed on with PRC_NCMDS,
		// which stands for no particular command. Type 150 is informational and notifies nobody.
		int notice_cmd;	/* -1: none */
		int mld;
		int replies;
	} rows[] = {
		{"7 bytes", msg(128, 0, 7), 1, 0, 0, false, -1, 0, 0},
		{"47-byte unreachable", msg(1, 0, 47), 1, 0, 0, false, -1, 0, 0},
		{"port unreachable", error(1, 4, 0), 0, 0, 0, true, PRC_UNREACH_PORT, 0, 0},
		{"no route", error(1, 0, 0), 0, 0, 0, true, PRC_UNREACH_NET, 0, 0},
		{"beyond scope", error(1, 2, 0), 0, 0, 0, true, PRC_UNREACH_NET, 0, 0},
		{"prohibited", error(1, 1, 0), 0, 0, 0, true, PRC_UNREACH_PROTOCOL, 0, 0},
		{"address unreachable", error(1, 3, 0), 0, 0, 0, true, PRC_HOSTDEAD, 0, 0},
		{"unreachable code 5", error(1, 5, 0), 0, 1, 0, true, -1, 0, 0},
		{"too big", error(2, 9, 1400), 0, 0, 0, true, PRC_MSGSIZE, 0, 0},
		{"hop limit", error(3, 0, 0), 0, 0, 0, true, PRC_TIMXCEED_INTRANS, 0, 0},
		{"reassembly", error(3, 1, 0), 0, 0, 0, true, PRC_TIMXCEED_REASS, 0, 0},
		{"time exceeded code 2", error(3, 2, 0), 0, 1, 0, true, -1, 0, 0},
		{"header problem", error(4, 0, 6), 0, 0, 0, true, PRC_PARAMPROB, 0, 0},
		{"next header problem", error(4, 1, 6), 0, 0, 0, true, PRC_UNREACH_PROTOCOL, 0, 0},
		{"option problem", error(4, 2, 42), 0, 0, 0, true, PRC_PARAMPROB, 0, 0},
		{"problem code 3", error(4, 3, 0), 0, 1, 0, true, -1, 0, 0},
		{"echo", msg(128, 0, 16), 0, 0, 0, true, -1, 0, 1},
		{"echo code 1", msg(128, 1, 16), 0, 1, 0, true, -1, 0, 0},
		{"echo reply code 1", msg(129, 1, 8), 0, 1, 0, true, -1, 0, 0},
		{"query", msg(130, 0, 24), 0, 0, 0, true, -1, 1, 0},
		{"report", msg(131, 0, 24), 0, 0, 0, true, -1, 1, 0},
		{"23-byte report", msg(131, 0, 23), 0, 0, 1, true, -1, 0, 0},
		{"23-byte done", msg(132, 0, 23), 0, 0, 1, true, -1, 0, 0},
		{"7-byte solicitation", msg(133, 0, 7), 1, 0, 0, false, -1, 0, 0},
		{"advert code 1", msg(134, 1, 16), 0, 1, 0, true, -1, 0, 0},
		{"15-byte advert", msg(134, 0, 15), 0, 0, 1, true, -1, 0, 0},
		{"23-byte neighbour solicitation", msg(135, 0, 23), 0, 0, 1, true, -1, 0, 0},
		{"23-byte neighbour advert", msg(136, 0, 23), 0, 0, 1, true, -1, 0, 0},
		{"39-byte redirect", msg(137, 0, 39), 0, 0, 1, true, -1, 0, 0},
		{"renumbering code 2", msg(138, 2, 16), 0, 1, 0, true, -1, 0, 0},
		{"15-byte renumbering", msg(138, 1, 15), 0, 0, 1, true, -1, 0, 0},
		{"13-byte node query", msg(139, 0, 13), 0, 0, 1, true, -1, 0, 0},
		{"node reply code 1", msg(140, 1, 16), 0, 1, 0, true, -1, 0, 0},
		{"home agent", msg(200, 7, 8), 0, 0, 0, true, -1, 0, 0},
		{"type 100", error(100, 0, 0), 0, 0, 0, true, PRC_NCMDS, 0, 0},
		{"type 150", error(150, 0, 0), 0, 0, 0, true, -1, 0, 0},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		// The counters are cleared for each row, so the checks can use absolute values and do not
		// depend on the order of the rows.
		std::memset(&icmp6stat, 0, sizeof(icmp6stat));
		struct icmp6_if_stats *ist = nd6_icmp6_ifstats(ndw::tlp0());
		std::memset(ist, 0, sizeof(*ist));
		i6w::notices().clear();
		i6w::mld().clear();
		// Each row has a socket of its own, so got holds that row's delivery alone. The sockets of
		// earlier rows still exist but no longer match, since their protocol was changed at the
		// end of the row.
		i6w::Sock *s = i6w::raw_socket();
		i6w::receive(ndw::tlp0(), peer, me, r.m);
		EXPECT_EQ(ist->in_msg, 1u);
		// The interface error counter rises only for messages shorter than the 8-byte ICMPv6
		// header. The 47-byte unreachable raises too_short but not this one.
		EXPECT_EQ(ist->in_error, r.m.size() < 8 ? 1u : 0u);
		EXPECT_EQ(icmp6stat.too_short, (uint64_t)r.too_short);
		EXPECT_EQ(icmp6stat.bad_code, (uint64_t)r.bad_code);
		EXPECT_EQ(icmp6stat.bad_length, (uint64_t)r.bad_length);
		// The type histogram is updated once the 8-byte header is known to be there, before the
		// finer checks: a 47-byte unreachable is counted in it, a 7-byte echo is not.
		EXPECT_EQ(icmp6stat.in_hist[r.m[0]], r.m.size() >= 8 ? 1u : 0u);
		ASSERT_EQ(s->got.size(), r.delivered ? 1u : 0u);
		if (r.delivered) {
			// The socket receives the ICMPv6 message without the IPv6 header, hence the size of
			// the message itself.
			EXPECT_EQ(s->got[0].size(), r.m.size());
		}
		if (r.notice_cmd < 0) {
			EXPECT_TRUE(i6w::notices().empty());
		} else {
			ASSERT_EQ(i6w::notices().size(), 1u);
			EXPECT_EQ(i6w::notices()[0].cmd, r.notice_cmd);
		}
		EXPECT_EQ(i6w::mld().size(), (size_t)r.mld);
		// sent() hands over what left since the last call and empties the list, so no clearing is
		// needed between rows, unlike notices() and mld().
		EXPECT_EQ(i6w::sent().size(), (size_t)r.replies);
		EXPECT_EQ(icmp6stat.reflected, (uint64_t)r.replies);
		s->pcb.in6p_header.ip6_nxt = 0;	/* out of the way of the next row */
	}
}

TEST_F(Icmp6, BadChecksumCountedAndDropped)
{
	nd6_debug = 1;
	i6w::Sock *s = i6w::raw_socket();
	ndw::logs().clear();
	// The last three arguments are the hop limit, the mbuf flags and the request for a wrong
	// checksum. The message is otherwise a valid echo request, so the checksum alone explains the
	// drop.
	i6w::receive(ndw::tlp0(), peer, me, msg(128, 0, 16), 64, 0, true);
	EXPECT_EQ(icmp6stat.bad_checksum, 1u);
	EXPECT_EQ(icmp6stat.in_hist[128], 0u);
	EXPECT_TRUE(s->got.empty());
	ASSERT_EQ(ndw::logs().size(), 1u);
	// rfind with position 0 returns 0 exactly when the line starts with the given text; the rest
	// of the line is left unchecked. The leading 3 is the syslog priority for errors.
	EXPECT_EQ(ndw::logs()[0].rfind("3 ICMP6 checksum error(128|", 0), 0u) << ndw::logs()[0];
	nd6_debug = 0;
}

TEST_F(Icmp6, NotificationCarriesTheQuotedPacket)
{
	/* A type-0 routing header with two addresses and one segment left. */
	Bytes rh = {17, 4, 0, 1, 0, 0, 0, 0};
	const in6_addr a1 = ndw::addr("2001:db8:a::1"), a2 = ndw::addr("2001:db8:a::2");
	// The 8-byte header and two addresses make 40 bytes, which the length byte 4 states as (4 + 1)
	// * 8. With a segment left, the quoted packet was still on its way to the last address, so a2
	// is the final destination, not the one in the quoted IPv6 header.
	rh.insert(rh.end(), a1.s6_addr, a1.s6_addr + 16);
	rh.insert(rh.end(), a2.s6_addr, a2.s6_addr + 16);
	i6w::receive(ndw::tlp0(), peer, me, error(2, 0, 1300, rh, 43, 0x12345));
	ASSERT_EQ(i6w::notices().size(), 1u);
	const i6w::Notice &n = i6w::notices()[0];
	EXPECT_EQ(n.cmd, PRC_MSGSIZE);
	EXPECT_EQ(i6w::text(n.final_dst), T("2001:db8:a::2"));
	EXPECT_EQ(i6w::text(n.dst), T("2001:db8:a::2"));
	EXPECT_EQ(i6w::text(n.src), T("2001:db8::1"));
	EXPECT_EQ(n.flowinfo, 0x12345u);
	// The offset counts from the outer IPv6 header: 40 for that header, 48 for the ICMPv6 header
	// and the quoted IPv6 header, and 40 for the routing header. The quoted UDP header thus starts
	// at 128.
	EXPECT_EQ(n.offset, 40 + 48 + 40);
	EXPECT_EQ(n.nxt, 17);
	EXPECT_EQ(n.mtu, 1300);

	/* A fragment that is not the first: no upper-layer header to tell. */
	i6w::notices().clear();
	// Bytes 2 and 3 hold the offset with the flags in the low three bits, so 0x0008 is an offset
	// of 8 bytes. What follows is then the middle of a datagram, and reading ports from it would
	// notify the wrong connection.
	const Bytes frag = {17, 0, 0x00, 0x08, 0, 0, 0, 1};
	i6w::Sock *s = i6w::raw_socket();
	i6w::receive(ndw::tlp0(), peer, me, error(1, 4, 0, frag, 44));
	// Without an upper-layer header only the notification is left out; raw sockets still receive
	// the message.
	EXPECT_TRUE(i6w::notices().empty());
	EXPECT_EQ(s->got.size(), 1u);
	/* The first fragment is walked through. */
	const Bytes frag0 = {17, 0, 0x00, 0x00, 0, 0, 0, 1};
	i6w::receive(ndw::tlp0(), peer, me, error(1, 4, 0, frag0, 44));
	ASSERT_EQ(i6w::notices().size(), 1u);
	EXPECT_EQ(i6w::notices()[0].offset, 40 + 48 + 8);
	EXPECT_EQ(i6w::text(i6w::notices()[0].final_dst), T("2001:db8:5::9"));

	/* An authentication header counts its length in 4-byte words, less two. */
	i6w::notices().clear();
	const Bytes ah = {17, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 7};
	// Length 1 means (1 + 2) * 4 = 12 bytes. Reading it in 8-byte units, as for the other
	// extension headers, would give 16 and miss the UDP header.
	i6w::receive(ndw::tlp0(), peer, me, error(1, 4, 0, ah, 51));
	ASSERT_EQ(i6w::notices().size(), 1u);
	EXPECT_EQ(i6w::notices()[0].offset, 40 + 48 + 12);

	/* A quote that claims more headers than it carries is too short. */
	const Bytes hbh = {60, 8, 0, 0, 0, 0, 0, 0};
	std::memset(&icmp6stat, 0, sizeof(icmp6stat));
	// The hop-by-hop header gives length 8, so it claims (8 + 1) * 8 = 72 bytes, while the quote
	// has only 16 left after its IPv6 header: these 8 and the UDP header.
	i6w::receive(ndw::tlp0(), peer, me, error(1, 4, 0, hbh, 0));
	EXPECT_EQ(icmp6stat.too_short, 1u);
	EXPECT_EQ(s->got.size(), 3u);	/* the chain went with the failed walk */
}

TEST_F(Icmp6, EchoReplyGolden)
{
	// 77 differs from the usual 64, so the comparison below proves that the reply takes its hop
	// limit from the interface's current value.
	nd6_ifparams(ndw::tlp0())->ndp_curhlim = 77;
	const Bytes req = hex("80 00 00 00 12 34 00 01 de ad be ef");
	i6w::receive(ndw::tlp0(), peer, me, req);
	const std::vector<Bytes> out = i6w::sent();
	ASSERT_EQ(out.size(), 1u);
	// The identifier, sequence number and data come back unchanged; only the type differs. The
	// checksum bytes are zero here because ndw::icmp6 fills them in for the reply's own addresses.
	Bytes reply = hex("81 00 00 00 12 34 00 01 de ad be ef");
	const Bytes want = ndw::ip6(ndw::addr("fe80::1"), ndw::addr("fe80::2"), 58, 77,
	    ndw::icmp6(ndw::addr("fe80::1"), ndw::addr("fe80::2"), reply));
	EXPECT_EQ(out[0], want);
	EXPECT_EQ(icmp6stat.out_hist[129], 1u);
	EXPECT_EQ(nd6_icmp6_ifstats(ndw::tlp0())->out_echo_reply, 1u);
	EXPECT_EQ(nd6_icmp6_ifstats(ndw::tlp0())->in_echo, 1u);
}

TEST_F(Icmp6, EchoAfterExtensionHeadersLosesThem)
{
	/* Destination options (PadN) before the echo request; the reply goes without. */
	const Bytes dopt = {58, 0, 1, 4, 0, 0, 0, 0};
	const Bytes req = hex("80 00 00 00 00 07 00 09 aa bb");
	// The request went to the global address, so the reply must come from there although the peer
	// is link-local. Its 50 bytes are a plain IPv6 header and the 10-byte message, and next header
	// 58 shows that the options are gone.
	i6w::receive_ext(ndw::tlp0(), peer, ndw::scoped("2001:db8::1", ndw::tlp0()), 60, dopt, req);
	const std::vector<Bytes> out = i6w::sent();
	ASSERT_EQ(out.size(), 1u);
	ASSERT_EQ(out[0].size(), 40u + 10u);
	EXPECT_EQ(out[0][6], 58);
	const in6_addr g = ndw::addr("2001:db8::1");
	EXPECT_EQ(Bytes(out[0].begin() + 8, out[0].begin() + 24), Bytes(g.s6_addr, g.s6_addr + 16));
	EXPECT_EQ(out[0][40], 129);
	EXPECT_EQ(Bytes(out[0].begin() + 44, out[0].end()), hex("00 07 00 09 aa bb"));
}

TEST_F(Icmp6, MisalignedMessageIsCopiedNotFatal)
{
	Bytes wire = ndw::ip6(peer, me, 58, 64, ndw::icmp6(peer, me, hex("80 00 00 00 00 01 00 02")));
	// The scope is cleared first to get the addresses as they travel on the wire; the interface
	// index is put in again below, once the packet is in its mbuf.
	in6_clearscope(reinterpret_cast<in6_addr *>(&wire[8]));
	in6_clearscope(reinterpret_cast<in6_addr *>(&wire[24]));
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->m_data += 2;	/* the header two bytes off a word boundary */
	std::memcpy(m->m_data, wire.data(), wire.size());
	m->m_len = m->m_pkthdr.len = (int)wire.size();
	m->m_pkthdr.rcvif = ndw::tlp0();
	// icmp6_input is called directly here, so the test itself stores the interface index in the
	// second 16-bit word of both link-local addresses, as the input path expects them. The source
	// starts at byte 8 and the destination at 24, which gives 10 and 26.
	const uint16_t idx = htons(ndw::tlp0()->if_table_index);
	std::memcpy(m->m_data + 10, &idx, 2);
	std::memcpy(m->m_data + 26, &idx, 2);
	i6w::Sock *s = i6w::raw_socket();
	int off = 40;
	(void)icmp6_input(&m, &off, 58);
	EXPECT_EQ(s->got.size(), 1u);
	EXPECT_EQ(i6w::sent().size(), 1u);
}

TEST_F(Icmp6, RawDeliveryFiltersAndAddresses)
{
	i6w::Sock *all = i6w::raw_socket(true);
	i6w::Sock *noecho = i6w::raw_socket();
	// A set bit lets its type pass. Type 128 is bit 0 of word 4, and clearing it blocks echo
	// requests while echo replies, type 129 in bit 1, still come through.
	noecho->filter.icmp6_filt[128 / 32] &= ~(1u << (128 % 32));
	i6w::Sock *bound = i6w::raw_socket();
	// The next three sockets each fail one other condition: the messages go to the link-local
	// address, not to this bound one; they come from fe80::2, not fe80::3; and they are ICMPv6,
	// not protocol 6.
	bound->pcb.in6p_laddr = ndw::addr("2001:db8::1");
	i6w::Sock *other = i6w::raw_socket();
	other->pcb.in6p_faddr = ndw::scoped("fe80::3", ndw::tlp0());
	i6w::Sock *tcp = i6w::raw_socket();
	tcp->pcb.in6p_header.ip6_nxt = 6;

	i6w::receive(ndw::tlp0(), peer, me, msg(128, 0, 8));
	i6w::receive(ndw::tlp0(), peer, me, msg(129, 0, 8));
	EXPECT_EQ(all->got.size(), 2u);
	EXPECT_EQ(all->got_control, (std::vector<bool>{true, true}));
	ASSERT_EQ(noecho->got.size(), 1u);
	EXPECT_EQ(noecho->got[0][0], 129);
	EXPECT_TRUE(bound->got.empty());
	EXPECT_TRUE(other->got.empty());
	EXPECT_TRUE(tcp->got.empty());

	/* Nobody takes it: the chain is freed and not counted as delivered. */
	all->pcb.in6p_header.ip6_nxt = 0;
	noecho->pcb.in6p_header.ip6_nxt = 0;
	// The counter starts from 5 so that a decrement can be seen: a message that no socket takes is
	// subtracted from the delivered count, which leaves 4.
	ip6stat.delivered = 5;
	i6w::receive(ndw::tlp0(), peer, me, msg(129, 0, 8));
	EXPECT_EQ(ip6stat.delivered, 4u);
}

TEST_F(Icmp6, FilterOption)
{
	i6w::Sock *s = i6w::raw_socket();
	// Tries to set the filter from an mbuf of len bytes with all types blocked. The option handler
	// has to take the mbuf and clear the pointer whether it succeeds or fails, which each call
	// checks; otherwise an error path would leak it or leave the caller with a freed one.
	auto set = [&](int level, int len) {
		struct mbuf *m = m_get(M_DONTWAIT, MT_SOOPTS);
		std::memset(m->m_data, 0, 32);
		m->m_len = len;
		const int e = icmp6_ctloutput(PRCO_SETOPT, &s->so, level, ICMP6_FILTER, &m);
		EXPECT_EQ(m, nullptr);
		return e;
	};
	EXPECT_EQ(set(58, 31), EMSGSIZE);
	EXPECT_EQ(set(58, 33), EMSGSIZE);
	EXPECT_EQ(set(41, 32), EINVAL);
	// The refused calls must not have touched the filter, which still passes everything. Both size
	// and level have to match exactly: 31 and 33 bytes fail like a wrong level does.
	EXPECT_EQ(s->filter.icmp6_filt[0], 0xffffffffu);
	EXPECT_EQ(set(58, 32), 0);
	EXPECT_EQ(s->filter.icmp6_filt[4], 0u);
	struct mbuf *g = nullptr;
	EXPECT_EQ(icmp6_ctloutput(PRCO_GETOPT, &s->so, 58, ICMP6_FILTER, &g), 0);
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(g->m_len, 32);
	m_freem(g);
	g = nullptr;
	EXPECT_EQ(icmp6_ctloutput(PRCO_GETOPT, &s->so, 58, 19, &g), ENOPROTOOPT);
	// A socket without filter storage gets EINVAL for reading and writing alike, instead of a null
	// dereference. The pointer is put back below before a message is received.
	s->pcb.in6p_icmp6filter = nullptr;
	EXPECT_EQ(icmp6_ctloutput(PRCO_GETOPT, &s->so, 58, ICMP6_FILTER, &g), EINVAL);
	EXPECT_EQ(set(58, 32), EINVAL);
	/* Everything blocked: the echo is still answered but reaches no socket. */
	s->pcb.in6p_icmp6filter = &s->filter;
	i6w::receive(ndw::tlp0(), peer, me, msg(128, 0, 8));
	EXPECT_TRUE(s->got.empty());
	EXPECT_EQ(i6w::sent().size(), 1u);
}

/* An offending packet from the peer: IPv6 header and a UDP payload of n bytes. */
Bytes
offender(const char *src, const char *dst, size_t n, uint8_t nxt = 17, const Bytes &head = {})
{
	// head counts towards n: the pattern only fills up what is left, so the packet is 40 + n bytes
	// whenever head is no longer than n.
	Bytes payload = head;
	for (size_t i = payload.size(); i < n; i++)
		payload.push_back((uint8_t)(i * 7));
	return ndw::ip6(ndw::addr(src), ndw::addr(dst), nxt, 64, payload);
}

TEST_F(Icmp6, ErrorRefusals)
{
	struct Row {
		const char *name;
		Bytes pkt;
		uint32_t mflags;
		// Type and code matter for packets sent to a group: too big is still reported, since path
		// MTU discovery needs it, and so is an unrecognised option, code 2 of type 4. The other
		// errors tried to a group are refused.
		int type, code;
		bool sent;
		// Counts only some of the refusals: decrypted packets, and errors about an ICMPv6 error or
		// a redirect. A refusal because of a group, link-level broadcast or unusable source
		// address leaves it at 0.
		int not_allowed;
	} rows[] = {
		{"plain", offender("fe80::2", "fe80::1", 16), 0, 1, 4, true, 0},
		{"decrypted", offender("fe80::2", "fe80::1", 16), MB_DECRYPTED, 1, 4, false, 1},
		{"to a group", offender("fe80::2", "ff02::1", 16), 0, 1, 4, false, 0},
		{"too big to a group", offender("fe80::2", "ff02::1", 16), 0, 2, 0, true, 0},
		{"option problem to a group", offender("fe80::2", "ff02::1", 16), 0, 4, 2, true, 0},
		{"header problem to a group", offender("fe80::2", "ff02::1", 16), 0, 4, 0, false, 0},
		{"link multicast", offender("fe80::2", "fe80::1", 16), MB_LINK_MCAST, 3, 0, false, 0},
		{"link broadcast", offender("fe80::2", "fe80::1", 16), MB_LINK_BCAST, 3, 0, false, 0},
		{"from ::", offender("::", "fe80::1", 16), 0, 1, 4, false, 0},
		{"from a group", offender("ff02::9", "fe80::1", 16), 0, 1, 4, false, 0},
		{"about an error", offender("fe80::2", "fe80::1", 16, 58, {1, 4, 0, 0}), 0, 4, 1, false, 1},
		{"about a redirect", offender("fe80::2", "fe80::1", 16, 58, {137, 0, 0, 0}), 0, 4, 1, false, 1},
		{"about an echo", offender("fe80::2", "fe80::1", 16, 58, {128, 0, 0, 0}), 0, 4, 1, true, 0},
		{"about an option header", offender("fe80::2", "fe80::1", 24, 60,
		    {58, 0, 1, 4, 0, 0, 0, 0, 1, 0, 0, 0}), 0, 4, 2, false, 1},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		std::memset(&icmp6stat, 0, sizeof(icmp6stat));
		// The chain belongs to icmp6_error from here on, sent or refused; the mbuf count after the
		// loop checks that no refusal leaks. In the last row the quoted error is behind an 8-byte
		// options header, so the check has to walk the header chain and not just look at the first
		// next header.
		icmp6_error(i6w::packet(ndw::tlp0(), r.pkt, r.mflags), r.type, r.code, 0);
		EXPECT_EQ(icmp6stat.errors_requested, 1u);
		EXPECT_EQ(icmp6stat.errors_not_allowed, (uint64_t)r.not_allowed);
		EXPECT_EQ(icmp6stat.out_hist[r.type], r.sent ? 1u : 0u);
		EXPECT_EQ(i6w::sent().size(), r.sent ? 1u : 0u);
	}
	EXPECT_EQ(ndw::mbufs_in_use(), 0);
}

TEST_F(Icmp6, ErrorHistogram)
{
	struct Row { int type, code; uint64_t icmp6_error_hist::*slot; } rows[] = {
		{1, 0, &icmp6_error_hist::dst_unreach_noroute},
		{1, 1, &icmp6_error_hist::dst_unreach_admin},
		{1, 2, &icmp6_error_hist::dst_unreach_beyondscope},
		{1, 3, &icmp6_error_hist::dst_unreach_addr},
		{1, 4, &icmp6_error_hist::dst_unreach_noport},
		{1, 9, &icmp6_error_hist::unknown},
		{2, 0, &icmp6_error_hist::packet_too_big},
		{3, 0, &icmp6_error_hist::time_exceed_transit},
		{3, 1, &icmp6_error_hist::time_exceed_reassembly},
		{4, 0, &icmp6_error_hist::param_prob_header},
		{4, 1, &icmp6_error_hist::param_prob_nextheader},
		{4, 2, &icmp6_error_hist::param_prob_option},
		{137, 0, &icmp6_error_hist::redirect},
		{128, 0, &icmp6_error_hist::unknown},
	};
	for (const Row &r : rows) {
		icmp6_error_hist h{};
		icmp6_count_error(&h, r.type, r.code);
		EXPECT_EQ(h.*r.slot, 1u) << r.type << "/" << r.code;
		// The sum over the 13 slots shows that no other slot was raised together with the expected
		// one. The struct is read as a plain array of 64-bit counters, so this count has to follow
		// when a slot is added.
		uint64_t sum = 0;
		for (size_t i = 0; i < 13; i++)
			sum += reinterpret_cast<const uint64_t *>(&h)[i];
		EXPECT_EQ(sum, 1u);
	}
	/* Slot order as user programs read it. */
	EXPECT_EQ(__builtin_offsetof(struct icmp6_stats, out_error_hist) / 8, 521u);
}

TEST_F(Icmp6, ErrorGolden)
{
	const Bytes off = offender("fe80::2", "fe80::1", 12);
	icmp6_error(i6w::packet(ndw::tlp0(), off), 1, 4, 0);
	const std::vector<Bytes> out = i6w::sent();
	ASSERT_EQ(out.size(), 1u);
	// The 52-byte offending packet fits whole, so the quote follows the 8-byte header uncut. The
	// reply's source is the address the packet was sent to.
	Bytes m = {1, 4, 0, 0, 0, 0, 0, 0};
	m.insert(m.end(), off.begin(), off.end());
	const Bytes want = ndw::ip6(ndw::addr("fe80::1"), ndw::addr("fe80::2"), 58, 64,
	    ndw::icmp6(ndw::addr("fe80::1"), ndw::addr("fe80::2"), m));
	EXPECT_EQ(out[0], want);
	EXPECT_EQ(nd6_icmp6_ifstats(ndw::tlp0())->out_dst_unreach, 1u);
	EXPECT_EQ(nd6_icmp6_ifstats(ndw::tlp0())->out_msg, 1u);

	/* The parameter is the pointer, network order; a group destination keeps its text. */
	icmp6_error(i6w::packet(ndw::tlp0(), offender("fe80::2", "ff02::1", 12)), 4, 2, 42);
	const std::vector<Bytes> out2 = i6w::sent();
	ASSERT_EQ(out2.size(), 1u);
	// Bytes 42 and 43 are the checksum. They are taken from the output itself, so that the
	// comparison covers just the type, the code and the pointer, whose value 42 ends up in the
	// last byte.
	EXPECT_EQ(Bytes(out2[0].begin() + 40, out2[0].begin() + 48),
	    (Bytes{4, 2, out2[0][42], out2[0][43], 0, 0, 0, 42}));
	// A group address cannot be a source, so the node's link-local address is used for the
	// link-local peer.
	const in6_addr ll = ndw::addr("fe80::1");
	EXPECT_EQ(Bytes(out2[0].begin() + 8, out2[0].begin() + 24), Bytes(ll.s6_addr, ll.s6_addr + 16));
}

TEST_F(Icmp6, ErrorQuoteIsTrimmedToTheMinimumMtu)
{
	const Bytes off = offender("fe80::2", "fe80::1", 1460);
	ASSERT_EQ(off.size(), 1500u);
	icmp6_error(i6w::packet(ndw::tlp0(), off), 3, 0, 0);
	const std::vector<Bytes> out = i6w::sent();
	ASSERT_EQ(out.size(), 1u);
	// 40 bytes of IPv6 header and 8 of ICMPv6 header leave 1280 - 48 = 1232 bytes for the quote.
	// The payload length has to be reduced with it, to 1240.
	EXPECT_EQ(out[0].size(), 1280u);
	EXPECT_EQ((out[0][4] << 8 | out[0][5]), 1240);
	EXPECT_EQ(Bytes(out[0].begin() + 48, out[0].end()), Bytes(off.begin(), off.begin() + 1232));
}

TEST_F(Icmp6, ErrorRateLimit)
{
	// The limit is 100 errors in a second and the clock stands still during the loop, so exactly
	// the last of the 101 is held back. It is not counted in the output histogram.
	for (int i = 0; i < 101; i++)
		icmp6_error(i6w::packet(ndw::tlp0(), offender("fe80::2", "fe80::1", 8)), 1, 4, 0);
	EXPECT_EQ(icmp6stat.errors_rate_limited, 1u);
	EXPECT_EQ(icmp6stat.out_hist[1], 100u);
	EXPECT_EQ(i6w::sent().size(), 100u);
	/* The next second has room again. */
	vx::mono_time.tv_sec++;
	icmp6_error(i6w::packet(ndw::tlp0(), offender("fe80::2", "fe80::1", 8)), 1, 4, 0);
	EXPECT_EQ(i6w::sent().size(), 1u);
}

TEST_F(Icmp6, ReflectSourceChoice)
{
	/* To the node's global address: that address answers. */
	i6w::receive(ndw::tlp0(), peer, ndw::addr("2001:db8::1"), msg(128, 0, 8));
	/* To all nodes: the source for the peer is chosen, the link-local one. */
	i6w::receive(ndw::tlp0(), peer, ndw::scoped("ff02::1", ndw::tlp0()), msg(128, 0, 8));
	/* To an address still tentative: not used as the source. */
	ndw::add_addr("2001:db8::7", ndw::tlp0(), 64, IN6_IFF_TENTATIVE);
	i6w::receive(ndw::tlp0(), peer, ndw::addr("2001:db8::7"), msg(128, 0, 8));
	/* A looped packet to a link-local address keeps it as the source. */
	const in6_addr other = ndw::scoped("fe80::5", ndw::tlp0());
	// fe80::5 is not an address of this node. The looped flag alone lets it stand as the source;
	// the same message without the flag, sent next, is answered from fe80::1.
	i6w::receive(ndw::tlp0(), peer, other, msg(128, 0, 8), 64, MB_LOOPED);
	i6w::receive(ndw::tlp0(), peer, other, msg(128, 0, 8));
	const std::vector<Bytes> out = i6w::sent();
	ASSERT_EQ(out.size(), 5u);
	auto src = [](const Bytes &p) {
		in6_addr a;
		std::memcpy(&a, &p[8], 16);
		return i6w::text(a);
	};
	EXPECT_EQ(src(out[0]), T("2001:db8::1"));
	EXPECT_EQ(src(out[1]), T("fe80::1"));
	// Only the refusal of the tentative address is checked; which address replaces it is left
	// open.
	EXPECT_NE(src(out[2]), T("2001:db8::7"));
	EXPECT_EQ(src(out[3]), T("fe80::5"));
	EXPECT_EQ(src(out[4]), T("fe80::1"));
	ndw::logs().clear();
	nd6_debug = 1;
	struct mbuf *m = i6w::packet(ndw::tlp0(), offender("fe80::2", "fe80::1", 8));
	// An offset of 20 would place the ICMPv6 header inside the 40-byte IPv6 header. The log prints
	// both in hexadecimal, as 14 and 28.
	icmp6_reflect(m, 20);
	ASSERT_EQ(ndw::logs().size(), 1u);
	EXPECT_EQ(ndw::logs()[0].rfind("7 sanity fail: off=14, sizeof(ip6)=28 in sys/netinet6/icmp6:", 0),
	    0u) << ndw::logs()[0];
	nd6_debug = 0;
}

TEST_F(Icmp6, WhoAreYou)
{
	// Twelve bytes is the old short query form, which the length check lets through although 13
	// bytes is refused as a bad length. It is unanswered with the default icmp6_nodeinfo of 1; the
	// value 5 used below adds the bit with value 4 that permits it.
	const Bytes q = msg(139, 0, 12);
	i6w::receive(ndw::tlp0(), peer, me, q);
	EXPECT_TRUE(i6w::sent().empty());
	icmp6_nodeinfo = 5;
	i6w::set_hostname("vorlix");
	i6w::receive(ndw::tlp0(), peer, me, q);
	std::vector<Bytes> out = i6w::sent();
	ASSERT_EQ(out.size(), 1u);
	// The reply is the IPv6 header, an 8-byte ICMPv6 header, 4 zero bytes and the 6 letters of the
	// name, without a length byte or a terminator.
	ASSERT_EQ(out[0].size(), 40u + 8 + 4 + 6);
	EXPECT_EQ(out[0][40], 140);
	EXPECT_EQ(Bytes(out[0].begin() + 48, out[0].end()), hex("00000000 766f726c6978"));
	EXPECT_EQ(icmp6stat.out_hist[140], 1u);
	/* A name longer than one header mbuf holds is cut at 148 bytes. */
	i6w::set_hostname(std::string(200, 'a'));
	i6w::receive(ndw::tlp0(), peer, me, q);
	out = i6w::sent();
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].size(), 40u + 8 + 4 + 148);
	/* Code 1 is refused. */
	i6w::receive(ndw::tlp0(), peer, me, msg(139, 1, 12));
	EXPECT_TRUE(i6w::sent().empty());
	EXPECT_EQ(icmp6stat.bad_code, 1u);
}

// Adds a static route for 2001:db8:9::/48 through a gateway with a known link address. The tests
// report MTUs for destinations in that network and look for the host routes this creates below the
// network route.
class Icmp6Pmtu : public Icmp6 {
protected:
	void SetUp() override
	{
		Icmp6::SetUp();
		const in6_addr gw = ndw::scoped("fe80::99", ndw::tlp0());
		i6w::neighbour(gw, kPeerMac);
		struct sockaddr_in6 d, g, mk;
		const in6_addr net = ndw::addr("2001:db8:9::"), mask = ndw::addr("ffff:ffff:ffff::");
		sin6_set(&d, &net);
		sin6_set(&g, &gw);
		sin6_set(&mk, &mask);
		struct rtentry *rt = nullptr;
		ASSERT_EQ(rtrequest(RTM_REQ_ADD, reinterpret_cast<sockaddr *>(&d),
		    reinterpret_cast<sockaddr *>(&g), reinterpret_cast<sockaddr *>(&mk),
		    ROUTE_GATEWAY | ROUTE_STATIC, &rt), 0);
		// Drops the reference returned by rtrequest; the routing table keeps the route.
		rtfree(rt);
	}
	/* A too-big message about a packet this host sent to dst. */
	void too_big(const char *dst, uint32_t mtu)
	{
		Bytes m = {2, 0, 0, 0, (uint8_t)(mtu >> 24), (uint8_t)(mtu >> 16),
		    (uint8_t)(mtu >> 8), (uint8_t)mtu};
		const Bytes q = ndw::ip6(ndw::addr("2001:db8::1"), ndw::addr(dst), 17, 64,
		    hex("1234003500080000"));
		m.insert(m.end(), q.begin(), q.end());
		i6w::receive(ndw::tlp0(), peer, me, m);
	}
	// Returns the host route to dst, or null when the lookup ends at the /48 network route or
	// finds nothing. The reference is given back before returning, so the pointer may be used only
	// as long as the table keeps the route.
	struct rtentry *host_route(const char *dst)
	{
		const in6_addr a = ndw::addr(dst);
		struct sockaddr_in6 s;
		sin6_set(&s, &a);
		struct rtentry *rt = rtalloc1(reinterpret_cast<sockaddr *>(&s), 0);
		if (rt != nullptr)
			rtfree(rt);
		return rt != nullptr && (rt->rt_flags & ROUTE_HOST) ? rt : nullptr;
	}
};

TEST_F(Icmp6Pmtu, ReportLowersAHostRouteAndTellsCallbacks)
{
	too_big("2001:db8:9::5", 1280);
	struct rtentry *rt = host_route("2001:db8:9::5");
	ASSERT_NE(rt, nullptr);
	// The learned route inherits the gateway and is marked dynamic, which sets it apart from the
	// static network route it came from.
	EXPECT_EQ(rt->rt_flags & (ROUTE_GATEWAY | ROUTE_HOST | ROUTE_DYNAMIC),
	    (u_int)(ROUTE_GATEWAY | ROUTE_HOST | ROUTE_DYNAMIC));
	EXPECT_EQ(rt->rt_metrics.rm_mtu, 1280u);
	EXPECT_EQ(icmp6stat.pmtu_changes, 1u);
	EXPECT_EQ(i6w::mtu_callbacks(), (std::vector<std::string>{T("2001:db8:9::5")}));

	/* A larger report changes nothing, but the callbacks still hear of it. */
	too_big("2001:db8:9::5", 1400);
	EXPECT_EQ(rt->rt_metrics.rm_mtu, 1280u);
	EXPECT_EQ(icmp6stat.pmtu_changes, 1u);
	EXPECT_EQ(i6w::mtu_callbacks().size(), 2u);

	/* Not below the link MTU: no change. */
	too_big("2001:db8:9::6", 1500);
	ASSERT_NE(host_route("2001:db8:9::6"), nullptr);
	// A host route is made even though 1500 is no improvement on the link MTU, but its own MTU
	// stays 0, that is, not set.
	EXPECT_EQ(host_route("2001:db8:9::6")->rt_metrics.rm_mtu, 0u);
	EXPECT_EQ(icmp6stat.pmtu_changes, 1u);

	/* A locked MTU stays. */
	host_route("2001:db8:9::6")->rt_metrics.rm_locks |= METRIC_MTU;
	too_big("2001:db8:9::6", 1300);
	EXPECT_EQ(host_route("2001:db8:9::6")->rt_metrics.rm_mtu, 0u);

	/* After the queue's timeout the learned routes go. */
	vx::mono_time.tv_sec += 601;
	// Moving the clock does not by itself remove a route; the timer has to run. Both routes are in
	// the queue, including the one whose MTU was never lowered.
	rt_timer_timer(nullptr);
	EXPECT_EQ(host_route("2001:db8:9::5"), nullptr);
	EXPECT_EQ(host_route("2001:db8:9::6"), nullptr);
}

TEST_F(Icmp6Pmtu, QueueLimits)
{
	too_big("2001:db8:9::5", 1300);
	ASSERT_EQ(rt_timer_count(icmp6_pmtu_timeout_queue), 1u);
	/* Validated reports: hiwat. */
	icmp6_mtudisc_hiwat = 0;
	// One route is already queued and the limit is 0, so the report is dropped completely: no
	// route, and no callback beyond the first one. A limit of -1 below means no limit.
	too_big("2001:db8:9::6", 1300);
	EXPECT_EQ(host_route("2001:db8:9::6"), nullptr);
	EXPECT_EQ(i6w::mtu_callbacks().size(), 1u);
	icmp6_mtudisc_hiwat = -1;
	too_big("2001:db8:9::6", 1300);
	EXPECT_NE(host_route("2001:db8:9::6"), nullptr);

	/* Unvalidated ones: lowat. */
	icmp6_mtudisc_lowat = 1;
	in6_addr fd = ndw::addr("2001:db8:9::7");
	struct icmp6_hdr h{};
	h.icmp6_type = 2;
	h.icmp6_mtu = htonl(1300);
	struct icmp6_ctlparam cp{};
	cp.icmp6 = &h;
	cp.final_dst = &fd;
	// The second argument tells whether the report was validated. Two routes are queued by now,
	// above the low limit of 1, so the unvalidated report is dropped; the same report marked valid
	// is measured against the high limit, which is off, and gets its route.
	icmp6_mtudisc_update(&cp, 0);
	EXPECT_EQ(host_route("2001:db8:9::7"), nullptr);
	icmp6_mtudisc_update(&cp, 1);
	EXPECT_NE(host_route("2001:db8:9::7"), nullptr);
}

TEST_F(Icmp6Pmtu, OutputNoticeWithoutAMessage)
{
	/* What output tells the protocols when it fragments: an MTU and a destination only. */
	in6_addr fd = ndw::addr("2001:db8:9::8");
	uint32_t notice = 1300;
	struct icmp6_ctlparam cp{};
	// Here the MTU is an ordinary integer in host order, unlike the network-order field of a
	// message, and icmp6 stays null to show that there is none.
	cp.cmd_arg = &notice;
	cp.final_dst = &fd;
	icmp6_mtudisc_update(&cp, 0);
	ASSERT_NE(host_route("2001:db8:9::8"), nullptr);
	EXPECT_EQ(host_route("2001:db8:9::8")->rt_metrics.rm_mtu, 1300u);
	EXPECT_EQ(i6w::mtu_callbacks().size(), 1u);
	// With either the MTU or the destination missing there is nothing to update: the call must
	// return without touching the null pointer, and the callback count stays at 1.
	cp.cmd_arg = nullptr;
	icmp6_mtudisc_update(&cp, 0);
	cp.final_dst = nullptr;
	icmp6_mtudisc_update(&cp, 0);
	EXPECT_EQ(i6w::mtu_callbacks().size(), 1u);
}

/*
 * Below 1280 every packet leaves fragmented, and each time output notices 1280: a notice
 * that changes no route tells nobody, or TCP would resend through that output at once,
 * which notices again, until the stack runs out.
 */
TEST_F(Icmp6Pmtu, OutputNoticeChangingNothingTellsNobody)
{
	too_big("2001:db8:9::9", 1200);
	ASSERT_NE(host_route("2001:db8:9::9"), nullptr);
	EXPECT_EQ(host_route("2001:db8:9::9")->rt_metrics.rm_mtu, 1200u);
	ASSERT_EQ(i6w::mtu_callbacks().size(), 1u);
	in6_addr fd = ndw::addr("2001:db8:9::9");
	uint32_t notice = 1280;
	struct icmp6_ctlparam cp{};
	cp.cmd_arg = &notice;
	cp.final_dst = &fd;
	// 1280 is not lower than the 1200 already on the route, so nothing changes and, with no
	// message behind the notice, no callback runs. The report of the same 1280 below does run one.
	icmp6_mtudisc_update(&cp, 0);
	EXPECT_EQ(host_route("2001:db8:9::9")->rt_metrics.rm_mtu, 1200u);
	EXPECT_EQ(i6w::mtu_callbacks().size(), 1u);
	/* A report is heard by the callbacks, changed or not. */
	too_big("2001:db8:9::9", 1280);
	EXPECT_EQ(i6w::mtu_callbacks().size(), 2u);
}

TEST(Icmp6Timeouts, NullRoutesAreFatal)
{
	// A kernel panic appears as an exception in the host build, so the test can catch it. A timer
	// without a route means a broken queue, not a case to pass over.
	EXPECT_THROW(icmp6_mtudisc_timeout(nullptr, nullptr), vxhost::Panic);
	EXPECT_THROW(icmp6_redirect_timeout(nullptr, nullptr), vxhost::Panic);
}

} // namespace

namespace {

/* ---- Node information ---- */

Bytes
dns(const char *name, bool old = false)
{
	struct mbuf *m = icmp6_ni_name_to_dns(name, (int)std::strlen(name), old ? 1 : 0);
	// A refused name must differ from the empty name, which encodes to no bytes at all; the marker
	// keeps the two apart in the table.
	if (m == nullptr)
		return {0xee};	/* not encodable */
	Bytes b(m->m_data, m->m_data + m->m_len);
	m_freem(m);
	return b;
}

TEST(Icmp6Ni, NameEncoding)
{
	const std::string l63(63, 'a'), l64(64, 'a');
	// In the rows, a name with two dots ends in a single zero, as fully qualified, while one with
	// fewer gets a second zero to mark it as possibly incomplete: a.b ends in 00 00, a.b. in 00.
	// Letters become lower case and labels may have 1 to 63 bytes. The old form is just a length
	// byte and the unchanged text.
	struct Row { std::string name; bool old; Bytes want; } rows[] = {
		{"host", false, hex("04 686f7374 00 00")},
		{"Host.Example.com", false, hex("04 686f7374 07 6578616d706c65 03 636f6d 00")},
		{"a.b", false, hex("01 61 01 62 00 00")},
		{"a.b.", false, hex("01 61 01 62 00")},
		{"x-1.y2", false, hex("03 782d31 02 7932 00 00")},
		{"ho_st", false, {0xee}},
		{"1host", false, {0xee}},
		{"host-", false, {0xee}},
		{"a..b", false, {0xee}},
		{l63, false, [&] { Bytes b = {63}; b.insert(b.end(), 63, 'a'); b.push_back(0); b.push_back(0); return b; }()},
		{l64, false, {0xee}},
		{"", false, {}},
		{"Ho_st", true, hex("05 486f5f7374")},
	};
	for (const Row &r : rows)
		EXPECT_EQ(dns(r.name.c_str(), r.old), r.want) << r.name;
	/* A zero byte inside the name ends its label and leaves an empty one. */
	struct mbuf *m = icmp6_ni_name_to_dns("ab\0cd", 5, 0);
	EXPECT_EQ(m, nullptr);
}

TEST(Icmp6Ni, NameMatching)
{
	const Bytes own = hex("04 686f7374 00 00");
	// Labels are compared byte by byte, case included. A name ending in two zeros, like own,
	// matches a longer name that starts with the same labels. Compression pointers and a missing
	// final zero make the names unequal.
	struct Row { const char *name; Bytes subj; int want; } rows[] = {
		{"same bytes", own, 1},
		{"fully qualified subject", hex("04 686f7374 07 6578616d706c65 00"), 1},
		{"upper case", hex("04 484f5354 00 00"), 0},
		{"other label", hex("04 686f7378 00 00"), 0},
		{"longer label", hex("05 686f737473 00 00"), 0},
		{"compressed", hex("04 686f7374 c0 0c 00"), 0},
		{"no final zero", hex("04 686f7374 00 01"), 0},
		{"one byte", hex("00"), 0},
	};
	for (const Row &r : rows) {
		// Matching has to give the same answer in both directions, so each pair is also tried with
		// the arguments exchanged.
		EXPECT_EQ(icmp6_ni_name_match(r.subj.data(), (int)r.subj.size(), own.data(),
		    (int)own.size()), r.want) << r.name;
		EXPECT_EQ(icmp6_ni_name_match(own.data(), (int)own.size(), r.subj.data(),
		    (int)r.subj.size()), r.want) << r.name << " (turned round)";
	}
	/* Two fully qualified names that differ; a label running past its name's end. */
	const Bytes a = hex("01 61 01 62 00"), b = hex("01 61 01 63 00");
	EXPECT_EQ(icmp6_ni_name_match(a.data(), 5, b.data(), 5), 0);
	// The second label of c claims 5 bytes where only 2 remain. The matcher has to stay within
	// each name's own length, in either argument position, instead of trusting the label's count.
	const Bytes c = hex("01 61 05 62 00"), d = hex("01 61 05 6263646566 00");
	EXPECT_EQ(icmp6_ni_name_match(c.data(), 5, d.data(), 9), 0);
	EXPECT_EQ(icmp6_ni_name_match(d.data(), 9, c.data(), 5), 0);
}

/* A node-information query: qtype, flags, nonce 0102030405060708, then the subject. */
Bytes
ni_query(int code, int qtype, int flags, const Bytes &subject)
{
	// The header is 16 bytes. The code tells how the subject is to be read: 0 for an IPv6 address,
	// 1 for a name, 2 for an IPv4 address. Callers may pass a code and subject that disagree,
	// which is how the refusals are tested.
	Bytes q = {139, (uint8_t)code, 0, 0, (uint8_t)(qtype >> 8), (uint8_t)qtype,
	    (uint8_t)(flags >> 8), (uint8_t)flags, 1, 2, 3, 4, 5, 6, 7, 8};
	q.insert(q.end(), subject.begin(), subject.end());
	return q;
}

Bytes
addr_bytes(const char *a)
{
	const in6_addr x = ndw::addr(a);
	return Bytes(x.s6_addr, x.s6_addr + 16);
}

// Checks node information replies in two ways: ask goes through the whole input and output path,
// while build calls the reply builder alone and so sees the message before reflection swaps the
// addresses and makes the checksum.
class Icmp6NiReply : public Icmp6 {
protected:
	/* The reply the node sends back to the peer, from its ICMPv6 header; {} when none. */
	Bytes ask(const Bytes &q, const in6_addr &dst)
	{
		i6w::receive(ndw::tlp0(), peer, dst, q);
		const std::vector<Bytes> out = i6w::sent();
		if (out.empty())
			return {};
		EXPECT_EQ(out.size(), 1u);
		return Bytes(out[0].begin() + 40, out[0].end());
	}
	/* The reply icmp6_ni_reply builds for a query to dst, from its ICMPv6 header. */
	Bytes build(const Bytes &q, const char *dst)
	{
		const in6_addr d = ndw::scoped(dst, ndw::tlp0());
		struct mbuf *m = i6w::packet(ndw::tlp0(), ndw::ip6(peer, d, 58, 64, q));
		struct mbuf *r = icmp6_ni_reply(m, 40);
		if (r == nullptr)
			return {};
		Bytes b = ndw::Bytes();
		// The reply may be spread over several mbufs, so it is gathered along the chain, and the
		// packet header's length has to agree with the sum of the parts.
		for (struct mbuf *n = r; n != nullptr; n = n->m_next)
			b.insert(b.end(), n->m_data, n->m_data + n->m_len);
		EXPECT_EQ((size_t)r->m_pkthdr.len, b.size());
		m_freem(r);
		return Bytes(b.begin() + 40, b.end());
	}
	/* The reply's expected bytes: header with the nonce, then data; checksum made. */
	Bytes want(int qtype, int flags, const Bytes &data)
	{
		Bytes m = {140, 0, 0, 0, (uint8_t)(qtype >> 8), (uint8_t)qtype, (uint8_t)(flags >> 8),
		    (uint8_t)flags, 1, 2, 3, 4, 5, 6, 7, 8};
		m.insert(m.end(), data.begin(), data.end());
		// The checksum covers the addresses, so this result only fits a reply from fe80::1 to
		// fe80::2. For the output of build the caller has to zero bytes 2 and 3.
		return ndw::icmp6(ndw::addr("fe80::1"), ndw::addr("fe80::2"), m);
	}
};

TEST_F(Icmp6NiReply, NodeNameAnsweredAddressesNotByDefault)
{
	// The data is a 4-byte lifetime of zero followed by the encoded name. icmp6_nodeinfo holds one
	// bit for names, value 1, and one for addresses, value 2; the default has names only, so the
	// address query below gets no reply.
	EXPECT_EQ(ask(ni_query(0, 2, 0, addr_bytes("fe80::1")), me),
	    want(2, 0, hex("00000000 04 686f7374 00 00")));
	EXPECT_EQ(icmp6stat.out_hist[140], 1u);
	EXPECT_EQ(icmp6stat.reflected, 1u);
	i6w::Sock *s = i6w::raw_socket();
	EXPECT_EQ(ask(ni_query(0, 3, 0x0020, addr_bytes("fe80::1")), me), Bytes{});
	EXPECT_EQ(s->got.size(), 1u);	/* still delivered */
	/* The old form: no subject, the name as it is. */
	i6w::set_hostname("Host");
	EXPECT_EQ(ask(ni_query(0, 2, 0, {}), me), want(2, 0, hex("00000000 04 486f7374")));
	/* Names switched off. */
	icmp6_nodeinfo = 2;
	EXPECT_EQ(ask(ni_query(0, 2, 0, addr_bytes("fe80::1")), me), Bytes{});
}

TEST_F(Icmp6NiReply, SubjectsAndDestinations)
{
	struct Row {
		const char *name;
		Bytes q;
		const char *dst;
		bool answered;
	} rows[] = {
		{"supported types", ni_query(1, 1, 0, {}), "fe80::1", true},
		{"no operation", ni_query(1, 0, 0, {}), "fe80::1", true},
		{"no operation to all nodes", ni_query(1, 0, 0, {}), "ff02::1", true},
		{"no operation to a global group", ni_query(1, 0, 0, {}), "ff0e::1", false},
		{"to another node", ni_query(1, 0, 0, {}), "fe80::5", false},
		{"IPv6 subject not the destination", ni_query(0, 2, 0, addr_bytes("2001:db8::1")),
		    "fe80::1", false},
		{"short IPv6 subject", ni_query(0, 2, 0, Bytes(15, 0)), "fe80::1", false},
		{"name subject", ni_query(1, 2, 0, hex("04 686f7374 00 00")), "fe80::1", true},
		{"longer name subject", ni_query(1, 2, 0, hex("04 686f7374 03 6c616e 00")), "fe80::1", true},
		{"upper-case name subject", ni_query(1, 2, 0, hex("04 484f5354 00 00")), "fe80::1", false},
		{"IPv4 subject", ni_query(2, 2, 0, hex("c0000201")), "fe80::1", false},
		{"code 3", ni_query(3, 2, 0, {}), "fe80::1", false},
		{"type 7", ni_query(9, 7, 0, {}), "fe80::1", true},
	};
	// A query must reach one of the node's own addresses or a link-local group; the global group
	// and the unowned fe80::5 get silence. An IPv6 subject must also equal the destination, and a
	// name subject must match the host name.
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		const in6_addr d = ndw::scoped(r.dst, ndw::tlp0());
		EXPECT_EQ(!ask(r.q, d).empty(), r.answered);
	}
	// The supported types come as a bitmap with type 0 in the lowest bit, so 0x0f names types 0 to
	// 3.
	EXPECT_EQ(ask(ni_query(1, 1, 0, {}), me), want(1, 0, hex("0000000f")));
	/* Type 7 is answered as the old name query. */
	Bytes w = want(7, 0, hex("00000000 04 686f7374"));
	w[1] = 0;
	// The reply keeps type 7 but carries the old form of the name, a length byte and the text
	// without the closing zeros.
	EXPECT_EQ(ask(ni_query(9, 7, 0, {}), me), w);
	/* An unencodable name answers no name query at all. */
	i6w::set_hostname("ho_st");
	// The name cannot be encoded, so there is nothing to put in a reply and nothing to match a
	// name subject against; both queries go unanswered.
	EXPECT_TRUE(ask(ni_query(0, 2, 0, addr_bytes("fe80::1")), me).empty());
	EXPECT_TRUE(ask(ni_query(1, 0, 0, hex("04 686f7374 00 00")), me).empty());
}

TEST_F(Icmp6NiReply, NodeAddresses)
{
	icmp6_nodeinfo = 3;
	ndw::add_addr("2001:db8::5", ndw::tlp0(), 64, IN6_IFF_DEPRECATED);
	ndw::add_addr("2001:db8::6", ndw::tlp0());
	ndw::add_addr("2001:db8::a", ndw::tlp0(), 64, IN6_IFF_ANYCAST);
	ndw::add_addr("2001:db8:1::1", ndw::tlp1());
	struct in6_ifaddr *ia6 = ndw::find_addr("2001:db8::6", ndw::tlp0());
	// A finite lifetime is reported as the seconds left: 300 is 0x12c in the expected entry. The
	// addresses without an expiry get 0x7fffffff.
	ia6->ia_lifetime.lt_expire = (uint32_t)vx::time.tv_sec + 300;
	const Bytes inf = hex("7fffffff");
	/* The subject's interface only, preferred addresses first. */
	EXPECT_EQ(build(ni_query(0, 3, 0x0028, addr_bytes("2001:db8::1")), "2001:db8::1"),
	    [&] {
		    Bytes d = want(3, 0x0028, {});
		    d[2] = d[3] = 0;
		    // ::5 was added before ::6 but is deprecated, so it comes last. The anycast address
		    // and the one on the second interface are missing because the flags did not ask for
		    // them.
		    for (const char *a : {"fe80::1", "2001:db8::1", "2001:db8::6", "2001:db8::5"}) {
			    const Bytes ttl = std::strcmp(a, "2001:db8::6") == 0 ? hex("0000012c") : inf;
			    d.insert(d.end(), ttl.begin(), ttl.end());
			    const Bytes ab = addr_bytes(a);
			    d.insert(d.end(), ab.begin(), ab.end());
		    }
		    return d;
	    }());
	/* Anycast only when asked; all interfaces with the all flag. */
	Bytes r = build(ni_query(0, 3, 0x0062, addr_bytes("2001:db8::1")), "2001:db8::1");
	ASSERT_GE(r.size(), 16u);
	// An entry is a 4-byte lifetime and a 16-byte address, after the 16-byte header. The
	// link-local address is not among them, since these flags do not ask for it.
	EXPECT_EQ((r.size() - 16) / 20, 5u);	/* ::1 ::6 ::a 1::1 then ::5 */
	/* A subject other than the destination: no reply. */
	EXPECT_TRUE(build(ni_query(0, 3, 0x0020, addr_bytes("2001:db8::6")), "2001:db8::1").empty());
}

TEST_F(Icmp6NiReply, HundredAddressesAreTruncated)
{
	icmp6_nodeinfo = 3;
	char text[40];
	for (int i = 0; i < 100; i++) {
		::snprintf(text, sizeof text, "2001:db8:2::%x", i + 1);
		// The addresses are put on the second interface, so it takes the all-interfaces flag,
		// value 2 in the query, to reach them. With the first interface's global address 101
		// qualify.
		ndw::add_addr(text, ndw::tlp1());
	}
	const Bytes r = build(ni_query(0, 3, 0x0022, addr_bytes("2001:db8::1")), "2001:db8::1");
	// With the 40-byte IPv6 header the reply is 40 + 16 + 99 * 20 = 2036 bytes; another entry
	// would bring it to 2056. The entries that do not fit are left out whole and the low flag bit
	// tells the asker that the list is incomplete.
	ASSERT_EQ(r.size(), 16u + 99 * 20);
	EXPECT_EQ(r[7] & 0x01, 0x01);	/* truncated */
	EXPECT_EQ(r[6], 0);
}

/* ---- Redirects ---- */

class Icmp6Redirect : public Icmp6 {
protected:
	void SetUp() override
	{
		Icmp6::SetUp();
		router = ndw::scoped("fe80::1:1", ndw::tlp0());
		i6w::neighbour(router, hex("020000000011"));
		// A redirect is only accepted from the router now used for the destination, so this route
		// through router is what makes the redirects for 2001:db8:7::1 acceptable.
		add_route("2001:db8:7::", "ffff:ffff:ffff:ffff::", router);
		(void)i6w::sent();
	}
	void add_route(const char *net, const char *mask, const in6_addr &gw)
	{
		struct sockaddr_in6 d, g, mk;
		const in6_addr n = ndw::addr(net), m = ndw::addr(mask);
		sin6_set(&d, &n);
		sin6_set(&g, &gw);
		sin6_set(&mk, &m);
		struct rtentry *rt = nullptr;
		ASSERT_EQ(rtrequest(RTM_REQ_ADD, reinterpret_cast<sockaddr *>(&d),
		    reinterpret_cast<sockaddr *>(&g), reinterpret_cast<sockaddr *>(&mk),
		    ROUTE_GATEWAY | ROUTE_STATIC, &rt), 0);
		rtfree(rt);
	}
	static Bytes redirect(const char *tgt, const char *dst, const Bytes &opts = {})
	{
		// Header, target and destination make 8 + 16 + 16 = 40 bytes, the shortest redirect
		// allowed; options follow directly.
		Bytes m = {137, 0, 0, 0, 0, 0, 0, 0};
		const Bytes t = addr_bytes(tgt), d = addr_bytes(dst);
		m.insert(m.end(), t.begin(), t.end());
		m.insert(m.end(), d.begin(), d.end());
		m.insert(m.end(), opts.begin(), opts.end());
		return m;
	}
	/* The gateway of the host route to dst, "" when there is none. */
	std::string host_gateway(const char *dst)
	{
		const in6_addr a = ndw::addr(dst);
		struct sockaddr_in6 s;
		sin6_set(&s, &a);
		struct rtentry *rt = rtalloc1(reinterpret_cast<sockaddr *>(&s), 0);
		if (rt == nullptr)
			return "";
		std::string g;
		// Both flags are required, so a lookup that ends at the /64 network route counts as no
		// host route and gives the empty string.
		if ((rt->rt_flags & (ROUTE_HOST | ROUTE_GATEWAY)) == (ROUTE_HOST | ROUTE_GATEWAY))
			g = i6w::text(reinterpret_cast<sockaddr_in6 *>(rt->rt_gateway)->sin6_addr);
		rtfree(rt);
		return g;
	}
	in6_addr router{};
};

TEST_F(Icmp6Redirect, RouterCaseInstallsAHostRoute)
{
	const Bytes opt = hex("02 01 020000000099");
	// Hop limit 255 shows that the message came from the link itself, as a forwarding router would
	// have lowered it. The option gives the target's link address; its length byte 1 means one
	// unit of 8 bytes.
	i6w::receive(ndw::tlp0(), router, me, redirect("fe80::99", "2001:db8:7::1", opt), 255);
	EXPECT_EQ(icmp6stat.bad_redirect, 0u);
	EXPECT_EQ(host_gateway("2001:db8:7::1"), T("fe80::99"));
	EXPECT_EQ(rt_timer_count(icmp6_redirect_timeout_queue), 1u);
	ASSERT_EQ(i6w::pfctl().size(), 1u);
	EXPECT_EQ(i6w::pfctl()[0], std::make_pair(PRC_REDIRECT_HOST, T("2001:db8:7::1")));
	EXPECT_EQ(i6w::key_routechanges(), 1);
	struct llinfo_nd6 *ln = ndw::entry(ndw::scoped("fe80::99", ndw::tlp0()), ndw::tlp0());
	ASSERT_NE(ln, nullptr);
	// The target differs from the destination, so it must be a router, and the neighbour entry is
	// marked so.
	EXPECT_EQ(ln->ln_isrouter, 1);
	/* The next packet to the destination leaves for the new router's link address. */
	ASSERT_EQ(ndw::send_udp(ndw::addr("2001:db8::1"), ndw::addr("2001:db8:7::1")), 0);
	const std::vector<Bytes> f = ndw::sent(ndw::tlp0());
	ASSERT_EQ(f.size(), 1u);
	// The first six bytes of the frame are the destination link address. They come from the
	// redirect's option, so the packet goes out without a neighbour solicitation first.
	EXPECT_EQ(Bytes(f[0].begin(), f[0].begin() + 6), hex("020000000099"));
	/* The route goes when its time is up. */
	vx::mono_time.tv_sec += 601;
	rt_timer_timer(nullptr);
	EXPECT_EQ(host_gateway("2001:db8:7::1"), "");
}

TEST_F(Icmp6Redirect, OnLinkCaseOnlyTellsTheProtocols)
{
	// Target and destination are equal, which says that the destination is on the link itself. No
	// gateway route or timer is made, but the protocols still hear of it so that they can drop
	// cached routes.
	i6w::receive(ndw::tlp0(), router, me, redirect("2001:db8:7::1", "2001:db8:7::1"), 255);
	EXPECT_EQ(icmp6stat.bad_redirect, 0u);
	EXPECT_EQ(host_gateway("2001:db8:7::1"), "");
	EXPECT_EQ(rt_timer_count(icmp6_redirect_timeout_queue), 0u);
	ASSERT_EQ(i6w::pfctl().size(), 1u);
	EXPECT_EQ(i6w::pfctl()[0].first, PRC_REDIRECT_HOST);
}

TEST_F(Icmp6Redirect, Rejections)
{
	nd6_debug = 1;
	const in6_addr other = ndw::scoped("fe80::1:2", ndw::tlp0());
	struct Row {
		const char *name;
		in6_addr src;
		uint8_t hlim;
		Bytes m;
		// An option of length zero drops the redirect without counting it as bad, since it is
		// rejected while the options are parsed. The wrong link address length is counted: two
		// units leave 14 bytes where 6 are expected.
		int bad;
		std::string log;
	} rows[] = {
		{"global source", ndw::addr("2001:db8::9"), 255, redirect("fe80::99", "2001:db8:7::1"), 1,
		    std::string("3 ICMP6 redirect sent from ") + T("2001:db8::9") +
		    " rejected; must be from linklocal\n"},
		{"hop limit 254", router, 254, redirect("fe80::99", "2001:db8:7::1"), 1,
		    std::string("3 ICMP6 redirect sent from ") + ip6_sprintf(&router) +
		    " rejected; hlim=254 (must be 255)\n"},
		{"not the gateway", other, 255, redirect("fe80::99", "2001:db8:7::1"), 1,
		    "3 ICMP6 redirect rejected; not equal to gw-for-src="},
		{"no route", router, 255, redirect("fe80::99", "2001:db8:8::1"), 1,
		    "3 ICMP6 redirect rejected; no route found for redirect dst: "},
		{"neither case", router, 255, redirect("2001:db8::77", "2001:db8:7::1"), 1,
		    "3 ICMP6 redirect rejected; neither router case nor onlink case: "},
		{"option length", router, 255,
		    redirect("fe80::99", "2001:db8:7::1", hex("02 02 020000000099 0000000000000000")), 1,
		    "6 icmp6_redirect_input: lladdrlen mismatch for "},
		{"empty option", router, 255, redirect("fe80::99", "2001:db8:7::1", hex("02 00 000000000000")),
		    0, "6 icmp6_redirect_input: invalid ND option, rejected: "},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		std::memset(&icmp6stat, 0, sizeof(icmp6stat));
		ndw::logs().clear();
		i6w::pfctl().clear();
		i6w::receive(ndw::tlp0(), r.src, me, r.m, r.hlim);
		EXPECT_EQ(icmp6stat.bad_redirect, (uint64_t)r.bad);
		EXPECT_TRUE(i6w::pfctl().empty());
		EXPECT_EQ(host_gateway("2001:db8:7::1"), "");
		ASSERT_FALSE(ndw::logs().empty());
		// The last log line is compared, and only its start, because some messages go on with
		// addresses and details that the row does not spell out.
		EXPECT_EQ(ndw::logs().back().rfind(r.log, 0), 0u) << ndw::logs().back();
	}
	nd6_debug = 0;
}

TEST_F(Icmp6Redirect, IgnoredWhenForwardingOrRefused)
{
	ip6_forwarding = 1;
	i6w::receive(ndw::tlp0(), router, me, redirect("fe80::99", "2001:db8:7::1"), 255);
	ip6_forwarding = 0;
	icmp6_rediraccept = 0;
	i6w::receive(ndw::tlp0(), router, me, redirect("fe80::99", "2001:db8:7::1"), 255);
	// Both redirects are well formed, so ignoring them is a matter of configuration and must not
	// count as a bad redirect. Forwarding is off again for the second one, which leaves the accept
	// setting as the sole reason.
	EXPECT_EQ(icmp6stat.bad_redirect, 0u);
	EXPECT_TRUE(i6w::pfctl().empty());
	EXPECT_EQ(host_gateway("2001:db8:7::1"), "");
}

TEST_F(Icmp6Redirect, SentByARouter)
{
	ip6_forwarding = 1;
	const Bytes pkt = [] {
		Bytes p;
		for (int i = 0; i < 1960; i++)
			p.push_back((uint8_t)(i * 13));
		return ndw::ip6(ndw::addr("fe80::2"), ndw::addr("2001:db8:7::1"), 17, 63, p);
	}();
	ASSERT_EQ(pkt.size(), 2000u);
	const in6_addr d = ndw::addr("2001:db8:7::1");
	struct sockaddr_in6 s;
	sin6_set(&s, &d);
	struct rtentry *rt = rtalloc1(reinterpret_cast<sockaddr *>(&s), 0);
	ASSERT_NE(rt, nullptr);
	// The target of the redirect is the gateway of the route passed in, and its link address comes
	// from the neighbour entry made in SetUp. The route reference stays with the caller: it is
	// used for every call here and released once at the end.
	icmp6_redirect_output(i6w::packet(ndw::tlp0(), pkt), rt);
	std::vector<Bytes> out = i6w::sent();
	ASSERT_EQ(out.size(), 1u);
	ASSERT_EQ(out[0].size(), 1280u);
	Bytes m = redirect("fe80::1:1", "2001:db8:7::1", hex("02 01 020000000011"));
	// The headers take 40 + 40 bytes, the link address option 8 and this option's own header 8, so
	// 1280 - 96 = 1184 bytes of the packet fit. The length is in units of 8 bytes, (8 + 1184) / 8
	// = 149, so the quoted part must be a multiple of 8.
	m.insert(m.end(), {4, (8 + 1184) / 8, 0, 0, 0, 0, 0, 0});
	m.insert(m.end(), pkt.begin(), pkt.begin() + 1184);
	EXPECT_EQ(out[0], ndw::ip6(ndw::addr("fe80::1"), ndw::addr("fe80::2"), 58, 255,
	    ndw::icmp6(ndw::addr("fe80::1"), ndw::addr("fe80::2"), m)));
	EXPECT_EQ(icmp6stat.out_hist[137], 1u);
	EXPECT_EQ(icmp6stat.out_error_hist.redirect, 1u);
	EXPECT_EQ(nd6_icmp6_ifstats(ndw::tlp0())->out_redirect, 1u);

	/* After ESP: no redirected header. */
	icmp6_redirect_output(i6w::packet(ndw::tlp0(), pkt, MB_DECRYPTED), rt);
	out = i6w::sent();
	ASSERT_EQ(out.size(), 1u);
	// The redirect itself is still sent, with the target's link address option, but the contents
	// of a decrypted packet must not go back out in the clear.
	EXPECT_EQ(out[0].size(), 40u + 40 + 8);

	/* A source that is no neighbour, or a node that does not forward: nothing. */
	icmp6_redirect_output(i6w::packet(ndw::tlp0(),
	    ndw::ip6(ndw::addr("2001:db8:99::1"), d, 17, 63, Bytes(8, 0))), rt);
	ip6_forwarding = 0;
	icmp6_redirect_output(i6w::packet(ndw::tlp0(), pkt), rt);
	EXPECT_TRUE(i6w::sent().empty());
	rtfree(rt);
}

} // namespace

namespace {

/* ---- net.inet6.icmp6 ---- */

TEST_F(Icmp6, SysctlNodes)
{
	/* The tree's lock wants a thread to hold it: the kernel's first one. */
	curlwp = lwp_lock_lwp0();
	static bool started;
	// The tree is set up once per process, as the test may be repeated and the nodes outlive the
	// fixture.
	if (!started) {
		sysctl_init();
		started = true;
	}
	auto get = [](std::vector<int> path, void *v, size_t *len) {
		return sysctl_dispatch(path.data(), (u_int)path.size(), v, len, nullptr, 0,
		    path.data(), nullptr, &sysctl_root);
	};
	auto set = [](std::vector<int> path, int v) {
		return sysctl_dispatch(path.data(), (u_int)path.size(), nullptr, nullptr, &v,
		    sizeof(v), path.data(), nullptr, &sysctl_root);
	};
	icmp6stat.pmtu_changes = 77;
	std::vector<uint8_t> buf(8192);
	size_t len = buf.size();
	ASSERT_EQ(get({CTL_NET, 24, 58, 1}, buf.data(), &len), 0);
	// The statistics are 541 counters of 8 bytes. User programs read them by position, so the size
	// and the index 534 of pmtu_changes checked below must not move.
	EXPECT_EQ(len, 4328u);
	uint64_t pc;
	std::memcpy(&pc, buf.data() + 534 * 8, 8);
	EXPECT_EQ(pc, 77u);
	// The statistics can only be read; any error will do here, as long as the write is refused.
	EXPECT_NE(set({CTL_NET, 24, 58, 1}, 0), 0);
	struct { int num; int *var; int def; } ints[] = {
		{2, &icmp6_rediraccept, 1}, {3, &icmp6_redirtimeout, 600}, {13, &icmp6_nodeinfo, 1},
		{14, &icmp6errppslim, 100}, {16, &icmp6_mtudisc_hiwat, 1280},
		{17, &icmp6_mtudisc_lowat, 256}, {18, &nd6_debug, 0}, {6, &nd6_prune, 1},
		{8, &nd6_delay, 5}, {9, &nd6_umaxtries, 3}, {10, &nd6_mmaxtries, 3},
		{11, &nd6_useloopback, 1}, {15, &nd6_maxnudhint, 0},
	};
	for (const auto &n : ints) {
		// -1 is none of the defaults, so a read that reported success without storing a value
		// would be noticed.
		int v = -1;
		len = sizeof(v);
		ASSERT_EQ(get({CTL_NET, 24, 58, n.num}, &v, &len), 0) << n.num;
		EXPECT_EQ(v, n.def) << n.num;
		EXPECT_EQ(set({CTL_NET, 24, 58, n.num}, 42), 0) << n.num;
		EXPECT_EQ(*n.var, 42) << n.num;
		*n.var = n.def;
	}
	/* The router and prefix lists take no further name component. */
	len = 0;
	EXPECT_EQ(get({CTL_NET, 24, 58, 19, 1}, nullptr, &len), EINVAL);
	EXPECT_EQ(get({CTL_NET, 24, 58, 20, 0}, nullptr, &len), EINVAL);
	len = 0;
	// A null buffer asks only for the size needed, which is 0 while the list is empty.
	EXPECT_EQ(get({CTL_NET, 24, 58, 19}, nullptr, &len), 0);
	EXPECT_EQ(len, 0u);	/* no routers yet */
	curlwp = nullptr;
}

} // namespace
