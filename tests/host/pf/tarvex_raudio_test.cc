// The RealAudio proxy over a map rule: the client's options and the server's reply as
// scripted segments, and the UDP sessions they open.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "nat_fixture.h"
#include "kern/systm.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_raudio.h"

using namespace vx;

namespace {

constexpr uint32_t kIn = 0x0a000000, kIn24 = 0xffffff00, kAll = 0xffffffff;
constexpr uint32_t kClient = 0x0a000005, kServer = 0x0a010009, kMapped = 0xc0000207;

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
/* An option: id, length, value. */
std::string opt(uint16_t id, const std::string &v) { return be16(id) + be16((uint16_t)v.size()) + v; }

/* The server's 19-byte reply; bytes 11..14 as given. */
std::string
reply(uint16_t b11, uint16_t b13)
{
	std::string r = "PNA" + std::string(8, 'x') + be16(b11) + be16(b13) + std::string(4, 'y');
	return r;
}

class Raudio : public ::testing::Test {
protected:
	uint16_t nport = 0;
	uint32_t cseq = 1001, sseq = 5001;

	void SetUp() override
	{
		natfx::start();
		auto *r = natfx::rule(NAT_MAP, kIn, kIn24, kMapped, kAll, IPN_TCPUDP);
		::strcpy(r->in_plabel, "raudio");
		r->in_p = IPPROTO_TCP;
		r->in_tuc.tc_dport.pc_p1 = htons(7070);
		ASSERT_EQ(natfx::add(r), 0);
		auto o = natfx::out(seg(kClient, kServer, 4000, 7070, 0x02, 1000, 0, ""));
		ASSERT_FALSE(o.empty());
		nport = natfx::sport(o);
		ASSERT_FALSE(natfx::in(seg(kServer, kMapped, 7070, nport, 0x12, 5000, 1001, "")).empty());
	}
	void TearDown() override
	{
		EXPECT_EQ(natfx::check_tables(), "");
		natfx::finish();
		EXPECT_EQ(ap_sess_list, nullptr);
	}
	void client(const std::string &t)
	{
		ASSERT_FALSE(natfx::out(seg(kClient, kServer, 4000, 7070, 0x18, cseq, sseq, t)).empty());
		cseq += (uint32_t)t.size();
	}
	void server(const std::string &t, uint32_t skip = 0)
	{
		ASSERT_FALSE(natfx::in(seg(kServer, kMapped, 7070, nport, 0x18, sseq + skip, cseq, t)).empty());
		sseq += (uint32_t)t.size() + skip;
	}
	static size_t udp_sessions()
	{
		size_t n = 0;
		for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next)
			n += s->nat_p == IPPROTO_UDP;
		return n;
	}
	/* A datagram from the server's port sp to the mapped address's port dp reaches the client. */
	static void reaches(uint16_t sp, uint16_t dp)
	{
		auto o = natfx::in(pfx::udp4(kServer, kMapped, sp, dp));
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(natfx::dst(o), kClient);
		EXPECT_EQ(natfx::dport(o), dp);
		EXPECT_TRUE(natfx::l4_ok(o));
	}
};

/* Option 1 (6970), then a reply without resend port: one session for the data port. */
TEST_F(Raudio, DataPort)
{
	client("PNA" + be16(10) + opt(1, be16(6970)) + be16(0));
	EXPECT_EQ(udp_sessions(), 0u);
	server(reply(0, 0));
	EXPECT_EQ(udp_sessions(), 1u);
	reaches(40000, 6970);	/* any server port: the first claims the session */
	reaches(40000, 6970);
}

/* Options 1 and 7; the reply names server port 6970 (bytes 0, 7, 0x1b, 0x3a). */
TEST_F(Raudio, ResendPort)
{
	client("PNA" + be16(10) + opt(1, be16(6970)) + opt(7, be16(6971)) + be16(0));
	server(reply(7, 0x1b3a));
	EXPECT_EQ(udp_sessions(), 2u);
	reaches(6970, 6971);
	reaches(1234, 6970);
}

/* The reply in two segments (10 and 9 bytes): handled when the second arrives. */
TEST_F(Raudio, SplitReply)
{
	client("PNA" + be16(10) + opt(1, be16(6970)) + be16(0));
	const std::string r = reply(0, 0);
	server(r.substr(0, 10));
	EXPECT_EQ(udp_sessions(), 0u);
	server(r.substr(10));
	EXPECT_EQ(udp_sessions(), 1u);
	reaches(40000, 6970);
}

/* A server segment starting 20 bytes after the one with the reply's start is not taken. */
TEST_F(Raudio, LateSegmentIgnored)
{
	client("PNA" + be16(10) + opt(1, be16(6970)) + be16(0));
	const std::string r = reply(0, 0);
	server(r.substr(0, 10));
	server(r.substr(10), 10);	/* starts at 20 */
	EXPECT_EQ(udp_sessions(), 0u);
}

/* Id 0 first ends the options: the reply opens what the mode allows, here nothing. */
TEST_F(Raudio, NoOptions)
{
	client("PNA" + be16(10) + be16(0) + opt(1, be16(6970)));
	server(reply(7, 0x1b3a));
	EXPECT_EQ(udp_sessions(), 0u);
	auto *rap = static_cast<raudio_state *>(nat_instances->nat_aps->aps_data);
	EXPECT_EQ(rap->rap_sdone, 1);
	EXPECT_EQ(rap->rap_mode, RAP_M_TCP);
}

/* Options spread over segments, the id and its length apart: that option is skipped. */
TEST_F(Raudio, OptionSplitFromItsLength)
{
	client("PNA" + be16(10) + be16(1));
	client(be16(2) + be16(6970) + opt(7, be16(6971)) + be16(0));
	auto *rap = static_cast<raudio_state *>(nat_instances->nat_aps->aps_data);
	EXPECT_EQ(rap->rap_eos, 1);
	EXPECT_EQ(rap->rap_mode & RAP_M_UDP, 0);
	EXPECT_EQ(rap->rap_prport, 6971);
}

}  // namespace
