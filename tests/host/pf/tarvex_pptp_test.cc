// The PPTP proxy over a map rule: control messages as scripted segments cut at chosen
// places, and the GRE session and state entry a call set-up opens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "nat_fixture.h"
#include "kern/systm.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_pptp.h"

using namespace vx;

namespace {

constexpr uint32_t kIn = 0x0a000000, kIn24 = 0xffffff00, kAll = 0xffffffff;
constexpr uint32_t kClient = 0x0a000005, kServer = 0x0a010009, kMapped = 0xc0000207;
constexpr uint16_t kCallC = 0x1111, kCallS = 0x2222;

std::vector<uint8_t>
seg(uint32_t src, uint32_t dst, uint16_t sp, uint16_t dp, uint8_t flags, uint32_t seq, uint32_t ack,
    const std::string &text)
{
	auto b = pfx::tcp4(src, dst, sp, dp, flags, seq, ack, text.size());
	::memcpy(b.data() + natfx::l4off(b) + 20, text.data(), text.size());
	pfx::fix_l4(b);
	return b;
}

std::string be16(uint16_t v) { return std::string{(char)(v >> 8), (char)(v & 0xff)}; }

/* A control message: length, type 1, cookie, control type, reserved, call id, peer's call id. */
std::string
msg(uint16_t type, uint16_t call, uint16_t peer, uint16_t len = 16, uint32_t cookie = PPTP_COOKIE)
{
	std::string m = be16(len) + be16(1) + be16((uint16_t)(cookie >> 16)) + be16((uint16_t)cookie) +
	    be16(type) + be16(0) + be16(call) + be16(peer);
	if (len > m.size())
		m += std::string(len - m.size(), '\0');
	return m;
}

/* A GRE packet with the key the call's peer gave: header 0x2001 (key), protocol 0x880b. */
std::vector<uint8_t>
gre(uint32_t src, uint32_t dst, uint16_t call)
{
	std::vector<uint8_t> b(20 + 8, 0);
	b[0] = 0x45;
	b[3] = (uint8_t)b.size();
	b[8] = 64;
	b[9] = 47;
	for (int i = 0; i < 4; i++) {
		b[12 + i] = (uint8_t)(src >> (24 - 8 * i));
		b[16 + i] = (uint8_t)(dst >> (24 - 8 * i));
	}
	const uint8_t h[] = {0x20, 0x01, 0x88, 0x0b, 0x00, 0x00, (uint8_t)(call >> 8), (uint8_t)call};
	::memcpy(b.data() + 20, h, sizeof(h));
	natfx::ip_fix(b);
	return b;
}

size_t
count_p(uint8_t p)
{
	size_t n = 0;
	for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next)
		n += s->nat_p == p;
	return n;
}

ipstate *
gre_state()
{
	for (ipstate *is = ips_list; is != nullptr; is = is->is_next)
		if (is->is_p == 47)
			return is;
	return nullptr;
}

class Pptp : public ::testing::Test {
protected:
	uint16_t nport = 0;
	uint32_t cseq = 1001, sseq = 5001;

	void SetUp() override
	{
		natfx::start();
		auto *r = natfx::rule(NAT_MAP, kIn, kIn24, kMapped, kAll, IPN_TCP);
		::strcpy(r->in_plabel, "pptp");
		r->in_p = IPPROTO_TCP;
		r->in_tuc.tc_dport.pc_p1 = htons(1723);
		ASSERT_EQ(natfx::add(r), 0);
		auto o = natfx::out(seg(kClient, kServer, 4000, 1723, 0x02, 1000, 0, ""));
		ASSERT_FALSE(o.empty());
		nport = natfx::sport(o);
		ASSERT_FALSE(natfx::in(seg(kServer, kMapped, 1723, nport, 0x12, 5000, 1001, "")).empty());
	}
	void TearDown() override
	{
		EXPECT_EQ(natfx::check_tables(), "");
		natfx::finish();
		EXPECT_EQ(ap_sess_list, nullptr);
	}
	void client(const std::string &t, int back = 0)
	{
		auto o = natfx::out(seg(kClient, kServer, 4000, 1723, 0x18, cseq - (uint32_t)back, sseq, t));
		ASSERT_FALSE(o.empty());
		EXPECT_TRUE(natfx::l4_ok(o));
		if (t.size() > (size_t)back)
			cseq += (uint32_t)(t.size() - (size_t)back);
	}
	void server(const std::string &t, int back = 0)
	{
		auto o = natfx::in(seg(kServer, kMapped, 1723, nport, 0x18, sseq - (uint32_t)back, cseq, t));
		ASSERT_FALSE(o.empty());
		EXPECT_TRUE(natfx::l4_ok(o));
		if (t.size() > (size_t)back)
			sseq += (uint32_t)(t.size() - (size_t)back);
	}
	static pptp_session_data *data()
	{
		for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next)
			if (s->nat_aps != nullptr)
				return static_cast<pptp_session_data *>(s->nat_aps->aps_data);
		return nullptr;
	}
	/* The call's GRE traffic passes both ways, translated. */
	static void gre_passes()
	{
		auto o = natfx::out(gre(kClient, kServer, kCallS));
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(natfx::src(o), kMapped);
		auto i = natfx::in(gre(kServer, kMapped, kCallC));
		ASSERT_FALSE(i.empty());
		EXPECT_EQ(natfx::dst(i), kClient);
	}
};

/* Request then reply: one GRE session and one entry keyed by the two call ids; a second reply only refreshes. */
TEST_F(Pptp, CallSetUp)
{
	client(msg(7, kCallC, 0));
	EXPECT_EQ(count_p(47), 0u);
	server(msg(8, kCallS, kCallC));
	ASSERT_EQ(count_p(47), 1u);
	ipstate *is = gre_state();
	ASSERT_NE(is, nullptr);
	/* Made on the server's reply (inbound on a map session): the reply's own id first. */
	EXPECT_EQ(is->is_ps.is_gre.gs_call[0], htons(kCallS));
	EXPECT_EQ(is->is_ps.is_gre.gs_call[1], htons(kCallC));
	EXPECT_EQ(is->is_src[0], htonl(kClient));
	EXPECT_EQ(is->is_dst[0], htonl(kServer));
	EXPECT_EQ(data()->pptp_state, is);
	gre_passes();
	server(msg(8, kCallS, kCallC));
	EXPECT_EQ(count_p(47), 1u);
	EXPECT_EQ(gre_state(), is);
}

/* Replies that answer no request of the other side change nothing. */
TEST_F(Pptp, ReplyWithoutRequest)
{
	struct Row {
		const char *name;
		std::string c, s;
	} rows[] = {
		{"no request", "", msg(8, kCallS, kCallC)},
		{"request from the same side", "", msg(7, kCallS, 0) + msg(8, kCallS, kCallC)},
		{"another request", msg(9, kCallC, 0), msg(8, kCallS, kCallC)},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		if (!r.c.empty())
			client(r.c);
		server(r.s);
		EXPECT_EQ(count_p(47), 0u);
		EXPECT_EQ(data()->pptp_side[1].pts_state, r.s.size() > 16 ? 7 : 0);
		data()->pptp_side[0].pts_state = data()->pptp_side[1].pts_state = 0;
	}
}

/* The reply cut at every byte, header included: taken once, when its last byte arrives. */
TEST_F(Pptp, SplitAnywhere)
{
	client(msg(7, kCallC, 0));
	const std::string r = msg(8, kCallS, kCallC);
	for (size_t cut = 1; cut < r.size(); cut++) {
		SCOPED_TRACE(cut);
		server(r.substr(0, cut));
		EXPECT_EQ(count_p(47), 0u);
		server(r.substr(cut));
		EXPECT_EQ(count_p(47), 1u);
		EXPECT_EQ(data()->pptp_side[1].pts_state, 8);
		/* Ready for the next cut: the call forgotten, the request seen again. */
		nat_session *g = data()->pptp_nat;
		ASSERT_NE(g, nullptr);
		nat_destroy(g, 0);
		ASSERT_EQ(data()->pptp_nat, nullptr);
		data()->pptp_side[1].pts_state = 0;
		ipstate *is = data()->pptp_state;
		ASSERT_NE(is, nullptr);
		(void)fr_stdelete(is, FRS_DEL_REMOVE);
		ASSERT_EQ(data()->pptp_state, nullptr);
	}
}

/* Two messages in one segment, both taken in order; a retransmission is not taken again. */
TEST_F(Pptp, TwoMessagesAndRetransmission)
{
	client(msg(1, 0, 0, 156) + msg(7, kCallC, 0));
	EXPECT_EQ(data()->pptp_side[0].pts_state, 7);
	const std::string two = msg(2, 0, 0, 156) + msg(8, kCallS, kCallC);
	server(two);
	EXPECT_EQ(data()->pptp_side[1].pts_state, 8);
	EXPECT_EQ(count_p(47), 1u);
	const uint32_t next = data()->pptp_side[1].pts_next;
	data()->pptp_side[1].pts_state = 2;
	server(two, (int)two.size());	/* the whole segment again */
	EXPECT_EQ(data()->pptp_side[1].pts_state, 2);
	EXPECT_EQ(data()->pptp_side[1].pts_next, next);
	/* A resent tail that carries new bytes: only those are read. */
	const std::string echo = msg(5, 0, 0);
	client(msg(7, kCallC, 0).substr(8) + echo, 8);
	EXPECT_EQ(data()->pptp_side[0].pts_state, 5);
}

/* Streams that cannot be followed: nothing opened, later calls not seen. */
TEST_F(Pptp, Unfollowable)
{
	struct Row {
		const char *name;
		std::string first;
	} rows[] = {
		{"bad cookie", msg(7, kCallC, 0, 16, 0x1a2b3c4e)},
		{"length below the header", msg(7, kCallC, 0, 4)},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		client(r.first);
		client(msg(7, kCallC, 0));
		server(msg(8, kCallS, kCallC));
		EXPECT_EQ(count_p(47), 0u);
		EXPECT_EQ(data()->pptp_side[0].pts_state, 0);
		data()->pptp_off = 0;
		data()->pptp_side[0].pts_next = cseq;
		data()->pptp_side[0].pts_wr = data()->pptp_side[0].pts_buf;
		data()->pptp_side[0].pts_got = data()->pptp_side[0].pts_hdrdone = 0;
	}
}

/* A message over 512 bytes is passed over; the ones after it are read. */
TEST_F(Pptp, LongMessageSkipped)
{
	const std::string big = msg(7, 0x7777, 0, 600);
	client(big.substr(0, 300));
	client(big.substr(300) + msg(7, kCallC, 0).substr(0, 5));
	client(msg(7, kCallC, 0).substr(5));
	EXPECT_EQ(data()->pptp_side[0].pts_state, 7);
	server(msg(8, kCallS, kCallC));
	EXPECT_EQ(count_p(47), 1u);
	EXPECT_EQ(gre_state()->is_ps.is_gre.gs_call[1], htons(kCallC));
}

/*
 * The control session ends: the GRE entry goes at the next expiry pass, the GRE session
 * runs on under the private rule, which goes with that session.
 */
TEST_F(Pptp, ControlSessionEnds)
{
	client(msg(7, kCallC, 0));
	server(msg(8, kCallS, kCallC));
	ASSERT_NE(gre_state(), nullptr);
	const uint32_t rules = nat_stats.ns_rules;
	nat_session *ctl = nullptr;
	for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next)
		if (s->nat_aps != nullptr)
			ctl = s;
	ASSERT_NE(ctl, nullptr);
	nat_destroy(ctl, 0);
	EXPECT_NE(gre_state(), nullptr);
	fr_ticks++;
	fr_timeoutstate();
	EXPECT_EQ(gre_state(), nullptr);
	ASSERT_EQ(count_p(47), 1u);
	EXPECT_EQ(nat_stats.ns_rules, rules);
	auto o = natfx::out(gre(kClient, kServer, kCallS));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(natfx::src(o), kMapped);
	for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next)
		if (s->nat_p == 47) {
			nat_destroy(s, 0);
			break;
		}
	EXPECT_EQ(nat_stats.ns_rules, rules - 1);
}

/* A second control connection between the same hosts is refused while the call's GRE session lives. */
TEST_F(Pptp, SecondConnectionRefused)
{
	client(msg(7, kCallC, 0));
	server(msg(8, kCallS, kCallC));
	const size_t before = natfx::sessions();
	(void)natfx::out(seg(kClient, kServer, 4001, 1723, 0x02, 7000, 0, ""));
	EXPECT_EQ(natfx::sessions(), before);
}

}  // namespace
