// The remote-command and NetBIOS datagram proxies over NAT: the back connection the client
// announces, and the datagram header's own source address and port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "nat_fixture.h"
#include "kern/systm.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_rcmd.h"

using namespace vx;

namespace {

constexpr uint32_t kIn = 0x0a000000, kIn24 = 0xffffff00, kAll = 0xffffffff;
constexpr uint32_t kClient = 0x0a000005, kServer = 0x0a010009, kMapped = 0xc0000207;
constexpr uint32_t kRdrOut = 0x0a010001, kRdrServer = 0x0a000007;

size_t th(const std::vector<uint8_t> &b) { return natfx::l4off(b) + (size_t)(b[natfx::l4off(b) + 12] >> 4) * 4; }
std::string text_of(const std::vector<uint8_t> &b) { return std::string(b.begin() + (long)th(b), b.end()); }

std::vector<uint8_t>
seg(uint32_t src, uint32_t dst, uint16_t sp, uint16_t dp, uint8_t flags, uint32_t seq, uint32_t ack,
    const std::string &text)
{
	auto b = pfx::tcp4(src, dst, sp, dp, flags, seq, ack, text.size());
	::memcpy(b.data() + natfx::l4off(b) + 20, text.data(), text.size());
	pfx::fix_l4(b);
	return b;
}

class Proxy : public ::testing::Test {
protected:
	void SetUp() override { natfx::start(); }
	void TearDown() override
	{
		EXPECT_EQ(natfx::check_tables(), "");
		natfx::finish();
		EXPECT_EQ(ap_sess_list, nullptr);
	}
	static void named(nat_rule *r, const char *label, uint8_t p, uint16_t port)
	{
		::strcpy(r->in_plabel, label);
		r->in_p = p;
		r->in_tuc.tc_dport.pc_p1 = htons(port);
	}
};

/*
 * An inside client's control connection to the outside's port 514; its data segments in
 * order. The port its first data segment announces is opened for the server's connection
 * back, and only that one.
 */
TEST_F(Proxy, RcmdBackConnection)
{
	struct Row {
		const char *name;
		std::string first, later;
		uint16_t port;	/* 0: nothing opened */
	} rows[] = {
		{"port then zero byte", std::string("1022\0", 5), "", 1022},
		{"only the first seven digits", std::string("123456789\0", 10), "", 54919},
		{"no digit first", std::string("x1022\0", 6), "", 0},
		{"digits in a later segment", std::string("\0", 1), std::string("2000\0", 5), 0},
		{"port 0", std::string("0\0", 2), "", 0},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		if (&r != rows) {	/* each row on fresh tables */
			EXPECT_EQ(natfx::check_tables(), "");
			natfx::finish();
			natfx::start();
		}
		auto *rule = natfx::rule(NAT_MAP, kIn, kIn24, kMapped, kAll, IPN_TCP);
		named(rule, "rcmd", IPPROTO_TCP, 514);
		ASSERT_EQ(natfx::add(rule), 0);
		auto o = natfx::out(seg(kClient, kServer, 1023, 514, 0x02, 1000, 0, ""));
		ASSERT_FALSE(o.empty());
		const uint16_t nport = natfx::sport(o);
		ASSERT_FALSE(natfx::in(seg(kServer, kMapped, 514, nport, 0x12, 5000, 1001, "")).empty());
		ASSERT_FALSE(natfx::out(seg(kClient, kServer, 1023, 514, 0x10, 1001, 5001, "")).empty());
		o = natfx::out(seg(kClient, kServer, 1023, 514, 0x18, 1001, 5001, r.first));
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(text_of(o), r.first);	/* never rewritten */
		EXPECT_TRUE(natfx::l4_ok(o));
		if (!r.later.empty()) {
			o = natfx::out(seg(kClient, kServer, 1023, 514, 0x18, 1001 + (uint32_t)r.first.size(),
			    5001, r.later));
			ASSERT_FALSE(o.empty());
		}
		nat_session *d = natfx::proxy_opened();
		if (r.port == 0) {
			EXPECT_EQ(d, nullptr);
		} else {
			ASSERT_NE(d, nullptr);
			EXPECT_EQ(ntohs(d->nat_inport), r.port);
			EXPECT_NE(d->nat_flags & SI_W_DPORT, 0u);
			EXPECT_NE(d->nat_state, nullptr);
			/* The server's connection back, from its port 1023 (any port will do). */
			auto syn = natfx::in(pfx::tcp4(kServer, kMapped, 1023, r.port, 0x02, 9000, 0));
			ASSERT_FALSE(syn.empty());
			EXPECT_EQ(natfx::dst(syn), kClient);
			EXPECT_EQ(natfx::dport(syn), r.port);
			EXPECT_TRUE(natfx::l4_ok(syn));
		}
	}
}

/*
 * A redirect to an inside server: the outside client's announcement opens the inside
 * server's connection back to it, leaving from the redirect's outside address.
 */
TEST_F(Proxy, RcmdBackConnectionThroughRedirect)
{
	auto *r = natfx::rule(NAT_REDIRECT, kRdrServer, kAll, kRdrOut, kAll, IPN_TCP);
	natfx::ports(r, 514, 514);
	r->in_pnext = htons(514);
	named(r, "rcmd", IPPROTO_TCP, 514);
	ASSERT_EQ(natfx::add(r), 0);
	ASSERT_FALSE(natfx::in(seg(kServer, kRdrOut, 1022, 514, 0x02, 1000, 0, "")).empty());
	ASSERT_FALSE(natfx::out(seg(kRdrServer, kServer, 514, 1022, 0x12, 5000, 1001, "")).empty());
	auto o = natfx::in(seg(kServer, kRdrOut, 1022, 514, 0x18, 1001, 5001, std::string("1021\0", 5)));
	ASSERT_FALSE(o.empty());
	nat_session *d = natfx::proxy_opened();
	ASSERT_NE(d, nullptr);
	EXPECT_NE(d->nat_state, nullptr);
	auto syn = natfx::out(pfx::tcp4(kRdrServer, kServer, 1023, 1021, 0x02, 9000, 0));
	ASSERT_FALSE(syn.empty());
	EXPECT_EQ(natfx::src(syn), kRdrOut);
	EXPECT_EQ(natfx::dport(syn), 1021);
	EXPECT_TRUE(natfx::l4_ok(syn));
}

/* A NetBIOS datagram's own header names the translated source; a short one is left. */
TEST_F(Proxy, NetbiosDatagramHeader)
{
	auto *r = natfx::rule(NAT_MAP, kIn, kIn24, kMapped, kAll, IPN_UDP);
	named(r, "netbios", IPPROTO_UDP, 138);
	ASSERT_EQ(natfx::add(r), 0);
	/* Direct group datagram: type, flags, id, source 10.0.0.5 port 138, length, offset. */
	const uint8_t hdr[] = {0x11, 0x02, 0x12, 0x34, 10, 0, 0, 5, 0x00, 0x8a, 0x00, 0x20, 0x00, 0x00};
	auto b = pfx::udp4(kClient, kServer, 138, 138, sizeof(hdr));
	::memcpy(b.data() + natfx::l4off(b) + 8, hdr, sizeof(hdr));
	pfx::fix_l4(b);
	auto o = natfx::out(b);
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(natfx::src(o), kMapped);
	EXPECT_EQ(natfx::sport(o), 138);
	const uint8_t want[] = {0x11, 0x02, 0x12, 0x34, 192, 0, 2, 7, 0x00, 0x8a, 0x00, 0x20, 0x00, 0x00};
	ASSERT_EQ(o.size(), natfx::l4off(o) + 8 + sizeof(want));
	EXPECT_EQ(::memcmp(o.data() + natfx::l4off(o) + 8, want, sizeof(want)), 0);
	EXPECT_TRUE(natfx::l4_ok(o));

	/* Ten payload bytes: too short to be looked at. */
	auto s = pfx::udp4(kClient, kServer, 138, 138, 10);
	::memcpy(s.data() + natfx::l4off(s) + 8, hdr, 10);
	pfx::fix_l4(s);
	o = natfx::out(s);
	ASSERT_FALSE(o.empty());
	ASSERT_EQ(o.size(), s.size());
	EXPECT_EQ(::memcmp(o.data() + natfx::l4off(o) + 8, hdr, 10), 0);
	EXPECT_TRUE(natfx::l4_ok(o));
}

}  // namespace
