// The H.323 proxies over a map rule: the H.245 rule the peer's call-signalling message
// adds, the media session an H.245 message opens and its six bytes rewritten in place.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "nat_fixture.h"
#include "kern/systm.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_h323.h"

using namespace vx;

namespace {

// Sends TCP segments through a NAT map rule and checks the session list, the rule list and the
// bytes that leave. The fixture loads a rule labelled "h323" and completes a handshake through it;
// the later tests rely on the outside port, the sequence numbers and the call session it leaves
// behind. The address finder is also called directly, without the fixture. TearDown checks the NAT
// tables before shutting them down and the proxy session list after that.
constexpr uint32_t kIn = 0x0a000000, kIn24 = 0xffffff00, kAll = 0xffffffff;
constexpr uint32_t kClient = 0x0a000005, kPeer = 0x0a010009, kMapped = 0xc0000207;

std::vector<uint8_t>
seg(uint32_t src, uint32_t dst, uint16_t sp, uint16_t dp, uint8_t flags, uint32_t seq, uint32_t ack,
    const std::string &text)
{
	auto b = pfx::tcp4(src, dst, sp, dp, flags, seq, ack, text.size());
	::memcpy(b.data() + natfx::l4off(b) + 20, text.data(), text.size());
	// Has to follow the copy, because a TCP checksum covers the payload.
	pfx::fix_l4(b);
	return b;
}

std::string
addr_port(uint32_t a, uint16_t p)
{
	// Six raw bytes, high byte first: 0x0a010009 with port 1721 gives 0a 01 00 09 06 b9. The
	// initializer list keeps zero bytes, which would end a C string.
	return std::string{(char)(a >> 24), (char)(a >> 16), (char)(a >> 8), (char)a, (char)(p >> 8), (char)p};
}

std::string text_of(const std::vector<uint8_t> &b) { return std::string(b.begin() + (long)natfx::l4off(b) + 20, b.end()); }

std::vector<nat_rule *>
h245_rules()
{
	std::vector<nat_rule *> v;
	for (nat_rule *r = nat_list; r != nullptr; r = r->in_next)
		if (::strcmp(r->in_plabel, "h245") == 0)
			v.push_back(r);
	return v;
}

class H323 : public ::testing::Test {
protected:
	uint16_t nport = 0;
	// The next number on each side after the handshake, since the SYN at 1000 and the SYN-ACK at
	// 5000 use up one each.
	uint32_t sseq = 5001, cseq = 1001;
	nat_session *call = nullptr;

	void SetUp() override
	{
		natfx::start();
		auto *r = natfx::rule(NAT_MAP, kIn, kIn24, kMapped, kAll, IPN_TCPUDP);
		::strcpy(r->in_plabel, "h323");
		r->in_p = IPPROTO_TCP;
		// Only port 1720 matches this rule, so a later connection to 1721 gets a proxy only
		// through a rule the call has added.
		r->in_tuc.tc_dport.pc_p1 = htons(1720);
		ASSERT_EQ(natfx::add(r), 0);
		auto o = natfx::out(seg(kClient, kPeer, 4000, 1720, 0x02, 1000, 0, ""));
		ASSERT_FALSE(o.empty());
		nport = natfx::sport(o);
		ASSERT_FALSE(natfx::in(seg(kPeer, kMapped, 1720, nport, 0x12, 5000, 1001, "")).empty());
		// The handshake is the only traffic so far, so the head of the list is the call.
		call = nat_instances;
		ASSERT_NE(call->nat_aps, nullptr);
	}
	void TearDown() override
	{
		EXPECT_EQ(natfx::check_tables(), "");
		natfx::finish();
		EXPECT_EQ(ap_sess_list, nullptr);
	}
	std::vector<uint8_t> peer(const std::string &t)
	{
		auto i = natfx::in(seg(kPeer, kMapped, 1720, nport, 0x18, sseq, cseq, t));
		// Advanced after sending, so the next segment follows on without a gap. cseq stays put
		// because the caller sends no data on this connection.
		sseq += (uint32_t)t.size();
		return i;
	}
};

TEST(H323Find, Address)
{
	const uint32_t a = htonl(0x0a010009);
	struct Row {
		const char *name;
		std::string data;
		int rv, off;
		uint16_t port;
	} rows[] = {
		{"at the start", addr_port(0x0a010009, 1721) + "xyz", 0, 0, 1721},
		{"last six bytes", "abcd" + addr_port(0x0a010009, 0x1234), 0, 4, 0x1234},
		{"port cut off", "abcd" + addr_port(0x0a010009, 0x1234).substr(0, 5), -1, 9, 0},
		{"five bytes", addr_port(0x0a010009, 1).substr(0, 5), -1, 0, 0},
		{"first of two", addr_port(0x0a010009, 7) + addr_port(0x0a010009, 8), 0, 0, 7},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		int off = -7;
		// The failing rows expect 0 here, so the finder has to clear the port even when it finds
		// nothing. The offset is compared only on success.
		uint16_t port = 99;
		EXPECT_EQ(h323_find_address(a, r.data.data(), (int)r.data.size(), &off, &port), r.rv);
		EXPECT_EQ(port, r.port);
		if (r.rv == 0) {
			EXPECT_EQ(off, r.off);
		}
	}
}

/* The peer's own address and port 1721 add an "h245" rule for the caller; the call's end removes it. */
TEST_F(H323, RuleForH245Address)
{
	auto i = peer("\x05\x01" + addr_port(kPeer, 1721) + "rest");
	ASSERT_FALSE(i.empty());
	EXPECT_TRUE(natfx::l4_ok(i));
	auto rules = h245_rules();
	ASSERT_EQ(rules.size(), 1u);
	EXPECT_EQ(rules[0]->in_in[0], htonl(kClient));
	// A full mask limits the new rule to the one calling host, though the map rule covers the
	// whole /24.
	EXPECT_EQ(rules[0]->in_inmsk[0], 0xffffffffu);
	EXPECT_EQ(ntohs(rules[0]->in_tuc.tc_dport.pc_p1), 1721);
	EXPECT_NE(rules[0]->in_apr, nullptr);
	// The private size is in bytes and grows by one nat_rule for each rule added.
	EXPECT_EQ(call->nat_aps->aps_psiz, (int)sizeof(nat_rule));

	(void)peer(addr_port(kPeer, 1722));
	EXPECT_EQ(h245_rules().size(), 2u);
	EXPECT_EQ(call->nat_aps->aps_psiz, 2 * (int)sizeof(nat_rule));
	/* Named again: nothing more. Another host's address, or a short message: nothing. */
	(void)peer(addr_port(kPeer, 1721));
	(void)peer(addr_port(kClient, 1723) + addr_port(0x0a010008, 1724));
	(void)peer(addr_port(kPeer, 1725).substr(0, 5));
	EXPECT_EQ(h245_rules().size(), 2u);

	nat_destroy(call, 0);
	EXPECT_TRUE(h245_rules().empty());
}

/* A peer naming ever new ports adds at most 16 rules. */
TEST_F(H323, RuleCap)
{
	// Ports 2000 to 2019 are all different, so the last four messages meet a full table and must
	// leave both the count and the size alone.
	for (uint16_t p = 0; p < 20; p++)
		(void)peer(addr_port(kPeer, (uint16_t)(2000 + p)));
	EXPECT_EQ(h245_rules().size(), (size_t)H323_MAXRULES);
	EXPECT_EQ(call->nat_aps->aps_psiz, H323_MAXRULES * (int)sizeof(nat_rule));
}

/* On the H.245 connection the caller's 10.0.0.5 and port 5004 leave as the outside address and the media session's port. */
TEST_F(H323, MediaChannel)
{
	(void)peer(addr_port(kPeer, 1721));
	auto o = natfx::out(seg(kClient, kPeer, 4001, 1721, 0x02, 7000, 0, ""));
	ASSERT_FALSE(o.empty());
	const uint16_t hport = natfx::sport(o);
	ASSERT_FALSE(natfx::in(seg(kPeer, kMapped, 1721, hport, 0x12, 9000, 7001, "")).empty());
	nat_session *h245 = nullptr;
	// The call has proxy data too, so it is left out by pointer.
	for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next)
		if (s->nat_aps != nullptr && s != call)
			h245 = s;
	ASSERT_NE(h245, nullptr);
	EXPECT_STREQ(h245->nat_aps->aps_apr->apr_label, "h245");

	// Two bytes before the address and one after it show that the neighbouring bytes survive.
	const std::string msg = "\x22\x33" + addr_port(kClient, 5004) + "\x44";
	o = natfx::out(seg(kClient, kPeer, 4001, 1721, 0x18, 7001, 9001, msg));
	ASSERT_FALSE(o.empty());
	EXPECT_TRUE(natfx::l4_ok(o));
	const std::string got = text_of(o);
	// An equal length means that no sequence numbers need shifting on this connection.
	ASSERT_EQ(got.size(), msg.size());
	nat_session *media = nullptr;
	for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next)
		if (s->nat_p == IPPROTO_UDP)
			media = s;
	ASSERT_NE(media, nullptr);
	EXPECT_EQ(ntohs(media->nat_inport), 5004);
	EXPECT_EQ(got, "\x22\x33" + addr_port(kMapped, ntohs(media->nat_outport)) + "\x44");
	/* Sent again, the message is rewritten the same way; no second session. */
	o = natfx::out(seg(kClient, kPeer, 4001, 1721, 0x18, 7001, 9001, msg));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(text_of(o), got);
	size_t udp = 0;
	for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next)
		udp += s->nat_p == IPPROTO_UDP;
	EXPECT_EQ(udp, 1u);
	/* The peer's media reach the caller's port 5004. */
	auto m = natfx::in(pfx::udp4(kPeer, kMapped, 30000, ntohs(media->nat_outport)));
	// Source port 30000 was in no earlier message, so the media session has to accept a peer port
	// it was not told of.
	ASSERT_FALSE(m.empty());
	EXPECT_EQ(natfx::dst(m), kClient);
	EXPECT_EQ(natfx::dport(m), 5004);
}

}  // namespace
