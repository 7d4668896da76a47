// The FTP proxy over NAT: control dialogues as scripted segments, the rewritten lines, the
// sequence shift after them and the data connections opened.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "nat_fixture.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_ftp.h"

using namespace vx;

namespace {

constexpr uint32_t kIn = 0x0a000000, kIn24 = 0xffffff00, kAll = 0xffffffff;
constexpr uint32_t kClient = 0x0a000005, kServer = 0x0a010009, kMapped = 0xc0000207;
constexpr uint32_t kRdrOut = 0x0a010001, kRdrServer = 0x0a000007;

uint32_t get32(const uint8_t *p) { return (uint32_t)inetfx::get16(p) << 16 | inetfx::get16(p + 2); }
size_t th(const std::vector<uint8_t> &b) { return natfx::l4off(b) + (size_t)(b[natfx::l4off(b) + 12] >> 4) * 4; }
std::string text_of(const std::vector<uint8_t> &b) { return std::string(b.begin() + (long)th(b), b.end()); }
uint32_t seq_of(const std::vector<uint8_t> &b) { return get32(b.data() + natfx::l4off(b) + 4); }
uint32_t ack_of(const std::vector<uint8_t> &b) { return get32(b.data() + natfx::l4off(b) + 8); }

std::string
hex(const std::vector<uint8_t> &b)
{
	std::string h;
	char t[4];
	for (uint8_t c : b) {
		::snprintf(t, sizeof(t), "%02x", c);
		h += t;
	}
	return h;
}

std::vector<uint8_t>
seg(uint32_t src, uint32_t dst, uint16_t sp, uint16_t dp, uint8_t flags, uint32_t seq, uint32_t ack,
    const std::string &text)
{
	auto b = pfx::tcp4(src, dst, sp, dp, flags, seq, ack, text.size());
	::memcpy(b.data() + natfx::l4off(b) + 20, text.data(), text.size());
	pfx::fix_l4(b);
	return b;
}

/*
 * A control connection through NAT. Outbound (map): the client inside; redirect: the
 * server inside. Each side's numbers are its own; what the other side acknowledges is what
 * it received, so the tests see the shift the proxy causes.
 */
struct Conn {
	bool map;
	uint32_t cseq = 1001, sseq = 5001;	/* next byte each side sends (its numbering) */
	uint32_t crecv = 5001, srecv = 1001;	/* next byte each side expects (as delivered) */
	uint16_t cport = 4000;
	uint16_t nport = 0;			/* the client's port as the server sees it */

	std::vector<uint8_t> client(const std::string &t, uint32_t seq = 0, bool adv = true)
	{
		const uint32_t s = seq != 0 ? seq : cseq;
		std::vector<uint8_t> o;
		if (map) {
			o = natfx::out(seg(kClient, kServer, cport, 21, 0x18, s, crecv, t));
		} else {
			o = natfx::in(seg(kServer, kRdrOut, cport, 21, 0x18, s, crecv, t));
		}
		if (!o.empty() && adv) {
			cseq = s + (uint32_t)t.size();
			srecv = seq_of(o) + (uint32_t)text_of(o).size();
		}
		return o;
	}
	std::vector<uint8_t> server(const std::string &t)
	{
		std::vector<uint8_t> o;
		if (map)
			o = natfx::in(seg(kServer, kMapped, 21, nport, 0x18, sseq, srecv, t));
		else
			o = natfx::out(seg(kRdrServer, kServer, 21, cport, 0x18, sseq, srecv, t));
		if (!o.empty()) {
			sseq += (uint32_t)t.size();
			crecv = seq_of(o) + (uint32_t)text_of(o).size();
		}
		return o;
	}
	void open()
	{
		std::vector<uint8_t> o;
		if (map) {
			o = natfx::out(seg(kClient, kServer, cport, 21, 0x02, 1000, 0, ""));
			ASSERT_FALSE(o.empty());
			nport = natfx::sport(o);
			ASSERT_FALSE(natfx::in(seg(kServer, kMapped, 21, nport, 0x12, 5000, 1001, "")).empty());
		} else {
			ASSERT_FALSE(natfx::in(seg(kServer, kRdrOut, cport, 21, 0x02, 1000, 0, "")).empty());
			ASSERT_FALSE(natfx::out(seg(kRdrServer, kServer, 21, cport, 0x12, 5000, 1001, "")).empty());
		}
		ASSERT_NE(nat_instances, nullptr);
		ASSERT_NE(nat_instances->nat_aps, nullptr);
	}
	void login()
	{
		ASSERT_FALSE(server("220 ready\r\n").empty());
		ASSERT_FALSE(client("USER a\r\n").empty());
		ASSERT_FALSE(server("331 password\r\n").empty());
		ASSERT_FALSE(client("PASS b\r\n").empty());
		ASSERT_FALSE(server("230 in\r\n").empty());
	}
};

class Ftp : public ::testing::Test {
protected:
	void SetUp() override
	{
		natfx::start();
		ippr_ftp_forcepasv = ippr_ftp_insecure = ippr_ftp_pasvonly = ippr_ftp_pasvrdr = 0;
	}
	void TearDown() override
	{
		EXPECT_EQ(natfx::check_tables(), "");
		natfx::finish();
		EXPECT_EQ(ap_sess_list, nullptr);
	}
	void map_rule()
	{
		auto *r = natfx::rule(NAT_MAP, kIn, kIn24, kMapped, kAll, IPN_TCP);
		::strcpy(r->in_plabel, "ftp");
		r->in_p = IPPROTO_TCP;
		r->in_tuc.tc_dport.pc_p1 = htons(21);
		ASSERT_EQ(natfx::add(r), 0);
	}
	void rdr_rule()
	{
		auto *r = natfx::rule(NAT_REDIRECT, kRdrServer, kAll, kRdrOut, kAll, IPN_TCP);
		natfx::ports(r, 21, 21);
		r->in_pnext = htons(21);
		::strcpy(r->in_plabel, "ftp");
		r->in_p = IPPROTO_TCP;
		ASSERT_EQ(natfx::add(r), 0);
	}
};

/*
 * PORT from the inside client names the mapped address (one byte longer): the client's
 * later numbers rise by one, the server's acknowledgements fall by one on the way in, and
 * the server's data connection to the announced port reaches the client.
 */
TEST_F(Ftp, PortRewrittenWithItsDataConnection)
{
	map_rule();
	Conn c{true};
	c.open();
	c.login();
	auto o = c.client("PORT 10,0,0,5,4,1\r\n");
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(text_of(o), "PORT 192,0,2,7,4,1\r\n");
	EXPECT_TRUE(natfx::l4_ok(o));
	nat_session *d = natfx::proxy_opened();
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(ntohs(d->nat_inport), 1025);
	EXPECT_NE(d->nat_flags & SI_W_DPORT, 0u);
	EXPECT_NE(d->nat_state, nullptr);
	o = c.client("LIST\r\n");
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(seq_of(o), c.cseq - 6 + 1);
	o = c.server("200 ok\r\n");
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(ack_of(o), c.cseq);	/* the server acknowledged one byte more */
	EXPECT_TRUE(natfx::l4_ok(o));
	/* The data connection from the server's port 20. */
	auto syn = natfx::in(pfx::tcp4(kServer, kMapped, 20, 1025, 0x02, 9000, 0));
	ASSERT_FALSE(syn.empty());
	EXPECT_EQ(natfx::dst(syn), kClient);
	EXPECT_EQ(natfx::dport(syn), 1025);
	EXPECT_TRUE(natfx::l4_ok(syn));
}

/* PORT lines that are passed unchanged, and the one that is refused. */
TEST_F(Ftp, PortRows)
{
	struct Row {
		const char *name;
		bool login;
		int insecure;
		const char *line;
		const char *want;	/* nullptr: dropped */
		bool opens;
	} rows[] = {
		{"low port", true, 0, "PORT 10,0,0,5,3,255\r\n", "PORT 10,0,0,5,3,255\r\n", false},
		{"other host", true, 0, "PORT 10,0,0,6,4,1\r\n", nullptr, false},
		{"before login", false, 0, "PORT 10,0,0,5,4,1\r\n", "PORT 10,0,0,5,4,1\r\n", false},
		{"before login, insecure", false, 1, "PORT 10,0,0,5,4,1\r\n", "PORT 192,0,2,7,4,1\r\n", true},
		{"in the middle of a segment", true, 0, "NOOP\r\nPORT 10,0,0,5,4,1\r\nNOOP\r\n",
		    "NOOP\r\nPORT 192,0,2,7,4,1\r\nNOOP\r\n", true},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		map_rule();
		ippr_ftp_insecure = r.insecure;
		Conn c{true};
		c.open();
		if (r.login)
			c.login();
		else
			ASSERT_FALSE(c.server("220 ready\r\n").empty());
		auto o = c.client(r.line);
		if (r.want == nullptr) {
			EXPECT_TRUE(o.empty());
		} else {
			ASSERT_FALSE(o.empty());
			EXPECT_EQ(text_of(o), r.want);
			EXPECT_TRUE(natfx::l4_ok(o));
		}
		EXPECT_EQ(natfx::proxy_opened() != nullptr, r.opens);
		EXPECT_GE(natfx::flush(0), 1);
		EXPECT_EQ(natfx::flush(1), 1);
	}
}

/* A PORT begun in an earlier segment passes unchanged and opens nothing. */
TEST_F(Ftp, SplitPortPassesUnchanged)
{
	map_rule();
	Conn c{true};
	c.open();
	c.login();
	auto o = c.client("PORT 10,0,");
	ASSERT_FALSE(o.empty());
	o = c.client("0,5,4,1\r\n");
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(text_of(o), "0,5,4,1\r\n");
	EXPECT_EQ(natfx::proxy_opened(), nullptr);
}

/* Passive replies: the forms of 227 and 229, forcepasv, and a redirected server's 227. */
TEST_F(Ftp, PassiveReplies)
{
	struct Row {
		const char *name;
		bool map;
		int forcepasv;
		int pasvrdr;
		const char *cmd;
		const char *reply;
		const char *want;
		bool opens;
	} rows[] = {
		{"brackets and a dot", true, 0, 0, "PASV\r\n", "227 Entering Passive Mode (10,1,0,9,4,1).\r\n",
		    "227 Entering Passive Mode (10,1,0,9,4,1)\r\n", true},
		{"no brackets", true, 0, 0, "PASV\r\n", "227 Entering Passive Mode 10,1,0,9,4,1\r\n",
		    "227 Entering Passive Mode 10,1,0,9,4,1\r\n", true},
		{"both ports open", true, 0, 1, "PASV\r\n", "227 Entering Passive Mode (10,1,0,9,4,1)\r\n",
		    "227 Entering Passive Mode (10,1,0,9,4,1)\r\n", true},
		{"forcepasv after another command", true, 1, 0, "NOOP\r\n",
		    "227 Entering Passive Mode (10,1,0,9,4,1)\r\n", "227 Entering Passive Mode (10,1,0,9,4,1)\r\n",
		    false},
		{"extended", true, 0, 0, "EPSV\r\n", "229 Entering Extended Passive Mode (|||1025|)\r\n",
		    "229 Entering Extended Passive Mode (|||1025|)\r\n", true},
		{"redirected server", false, 0, 0, "PASV\r\n", "227 Entering Passive Mode (10,0,0,7,4,1)\r\n",
		    "227 Entering Passive Mode (10,1,0,1,4,1)\r\n", true},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		if (r.map)
			map_rule();
		else
			rdr_rule();
		ippr_ftp_forcepasv = r.forcepasv;
		ippr_ftp_pasvrdr = r.pasvrdr;
		Conn c{r.map};
		c.open();
		c.login();
		ASSERT_FALSE(c.client(r.cmd).empty());
		auto o = c.server(r.reply);
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(text_of(o), r.want);
		EXPECT_TRUE(natfx::l4_ok(o)) << hex(o);
		nat_session *d = natfx::proxy_opened();
		EXPECT_EQ(d != nullptr, r.opens);
		if (d != nullptr && r.map) {
			EXPECT_EQ(ntohs(d->nat_oport), 1025);
			EXPECT_NE(d->nat_flags & SI_W_SPORT, 0u);
			/* Both ports open only when asked (the server side's interface is known). */
			EXPECT_EQ((d->nat_flags & SI_W_DPORT) != 0, r.pasvrdr != 0);
		}
		EXPECT_GE(natfx::flush(0), 1);
		EXPECT_EQ(natfx::flush(1), 1);
	}
}

/* Junk from a client with no command yet, and a full buffer of one, end the proxying. */
TEST_F(Ftp, JunkAndFullBufferDetach)
{
	for (int full = 0; full < 2; full++) {
		SCOPED_TRACE(full);
		map_rule();
		Conn c{true};
		c.open();
		ASSERT_FALSE(c.server("220 ready\r\n").empty());
		if (full == 0) {
			EXPECT_TRUE(c.client("123 not a command\r\n", 0, false).empty());
		} else {
			ASSERT_FALSE(c.client("NOOP " + std::string(100, 'x')).empty());
			EXPECT_TRUE(c.client(std::string(40, 'y'), 0, false).empty());
		}
		ASSERT_NE(nat_instances, nullptr);
		EXPECT_EQ(nat_instances->nat_aps, nullptr);
		/* Plain NAT from here. */
		auto o = c.client("PORT 10,0,0,5,4,1\r\n", c.cseq + (full ? 40 : 19));
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(text_of(o), "PORT 10,0,0,5,4,1\r\n");
		EXPECT_EQ(natfx::flush(0), 1);
		EXPECT_EQ(natfx::flush(1), 1);
	}
}

/*
 * Bytes sent again are not read again: a partial command resent with the rest of it, and a
 * whole segment resent, leave the proxy on the connection and the next PORT rewritten.
 */
TEST_F(Ftp, ResentBytesNotReadAgain)
{
	map_rule();
	Conn c{true};
	c.open();
	ASSERT_FALSE(c.server("220 ready\r\n").empty());
	const uint32_t at = c.cseq;
	ASSERT_FALSE(c.client("USE", at, false).empty());
	ASSERT_FALSE(c.client("USER a\r\n", at).empty());	/* from the same place, with the rest */
	ASSERT_NE(nat_instances->nat_aps, nullptr);
	ASSERT_FALSE(c.server("331 password\r\n").empty());
	ASSERT_FALSE(c.client("PASS b\r\n").empty());
	ASSERT_FALSE(c.client("PASS b\r\n", c.cseq - 8, false).empty());	/* the whole segment again */
	ASSERT_FALSE(c.server("230 in\r\n").empty());
	const uint32_t port_at = c.cseq;
	auto o = c.client("PORT 10,0,0,5,4,1\r\n");
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(text_of(o), "PORT 192,0,2,7,4,1\r\n");
	/* Sent again, it leaves as it left the first time. */
	auto again = c.client("PORT 10,0,0,5,4,1\r\n", port_at, false);
	ASSERT_FALSE(again.empty());
	EXPECT_EQ(text_of(again), text_of(o));
	EXPECT_EQ(seq_of(again), seq_of(o));
	EXPECT_TRUE(natfx::l4_ok(again));
}

/* A server line without a code is skipped; a segment off the expected numbers is dropped. */
TEST_F(Ftp, ServerJunkSkippedAndRetransmissionDropped)
{
	map_rule();
	Conn c{true};
	c.open();
	c.login();
	ASSERT_FALSE(c.server("no code here\r\n").empty());
	ASSERT_FALSE(c.client("PASV\r\n").empty());
	auto o = c.server("227 Entering Passive Mode (10,1,0,9,4,1)\r\n");
	ASSERT_FALSE(o.empty());
	EXPECT_NE(natfx::proxy_opened(), nullptr);
	EXPECT_TRUE(c.client("NOOP\r\n", c.cseq + 500, false).empty());
	EXPECT_FALSE(c.client("NOOP\r\n").empty());
}

} // namespace
