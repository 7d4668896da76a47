// The IRC proxy over a map rule: DCC requests as an inside client sends them, the rewritten
// line, the sequence shift after it and the connection it opens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "nat_fixture.h"
#include "kern/systm.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_irc.h"

using namespace vx;

namespace {

constexpr uint32_t kIn = 0x0a000000, kIn24 = 0xffffff00, kAll = 0xffffffff;
constexpr uint32_t kClient = 0x0a000005, kServer = 0x0a010009, kMapped = 0xc0000207;
/* 10.0.0.5 and 192.0.2.7 as DCC writes them. */
const std::string kClientNum = "167772165", kMappedNum = "3221225991";

uint32_t get32(const uint8_t *p) { return (uint32_t)inetfx::get16(p) << 16 | inetfx::get16(p + 2); }
size_t th(const std::vector<uint8_t> &b) { return natfx::l4off(b) + (size_t)(b[natfx::l4off(b) + 12] >> 4) * 4; }
std::string text_of(const std::vector<uint8_t> &b) { return std::string(b.begin() + (long)th(b), b.end()); }
uint32_t seq_of(const std::vector<uint8_t> &b) { return get32(b.data() + natfx::l4off(b) + 4); }
uint32_t ack_of(const std::vector<uint8_t> &b) { return get32(b.data() + natfx::l4off(b) + 8); }

std::vector<uint8_t>
seg(uint32_t src, uint32_t dst, uint16_t sp, uint16_t dp, uint8_t flags, uint32_t seq, uint32_t ack,
    const std::string &text)
{
	auto b = pfx::tcp4(src, dst, sp, dp, flags, seq, ack, text.size());
	::memcpy(b.data() + natfx::l4off(b) + 20, text.data(), text.size());
	pfx::fix_l4(b);
	return b;
}

std::string
dcc(const std::string &type, const std::string &arg, const std::string &addr, const std::string &port)
{
	return "PRIVMSG bob :\x01" "DCC " + type + " " + arg + " " + addr + " " + port + "\x01\r\n";
}

class Irc : public ::testing::Test {
protected:
	uint16_t nport = 0;
	uint32_t cseq = 1001;

	void SetUp() override
	{
		natfx::start();
		auto *r = natfx::rule(NAT_MAP, kIn, kIn24, kMapped, kAll, IPN_TCP);
		::strcpy(r->in_plabel, "irc");
		r->in_p = IPPROTO_TCP;
		r->in_tuc.tc_dport.pc_p1 = htons(6667);
		ASSERT_EQ(natfx::add(r), 0);
		auto o = natfx::out(seg(kClient, kServer, 4000, 6667, 0x02, 1000, 0, ""));
		ASSERT_FALSE(o.empty());
		nport = natfx::sport(o);
		ASSERT_FALSE(natfx::in(seg(kServer, kMapped, 6667, nport, 0x12, 5000, 1001, "")).empty());
	}
	void TearDown() override
	{
		EXPECT_EQ(natfx::check_tables(), "");
		natfx::finish();
		EXPECT_EQ(ap_sess_list, nullptr);
	}
	std::vector<uint8_t> client(const std::string &t)
	{
		auto o = natfx::out(seg(kClient, kServer, 4000, 6667, 0x18, cseq, 5001, t));
		cseq += (uint32_t)t.size();
		return o;
	}
};

/*
 * DCC SEND of the client's own address: the mapped address goes out (one digit more), the
 * client's later numbers rise by one, the server's acknowledgement falls by one, and the
 * peer's connection to the announced port reaches the client.
 */
TEST_F(Irc, SendRewrittenWithItsConnection)
{
	auto o = client(dcc("SEND", "file.txt", kClientNum, "5000"));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(text_of(o), dcc("SEND", "file.txt", kMappedNum, "5000"));
	EXPECT_TRUE(natfx::l4_ok(o));
	nat_session *d = natfx::proxy_opened();
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(ntohs(d->nat_inport), 5000);
	EXPECT_NE(d->nat_state, nullptr);
	o = client("PING x\r\n");
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(seq_of(o), cseq - 8 + 1);
	EXPECT_TRUE(natfx::l4_ok(o));
	o = natfx::in(seg(kServer, kMapped, 6667, nport, 0x10, 5001, cseq + 1, ""));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(ack_of(o), cseq);
	EXPECT_TRUE(natfx::l4_ok(o));
	auto syn = natfx::in(pfx::tcp4(kServer, kMapped, 33000, 5000, 0x02, 9000, 0));
	ASSERT_FALSE(syn.empty());
	EXPECT_EQ(natfx::dst(syn), kClient);
	EXPECT_EQ(natfx::dport(syn), 5000);
	EXPECT_TRUE(natfx::l4_ok(syn));
}

/* Each line as the first data of a fresh connection: what leaves, and whether a port opens. */
TEST_F(Irc, RequestRows)
{
	const std::string send = dcc("SEND", "f", kClientNum, "5000");
	/* Sizes around the 96-byte area: the rewritten line (one byte longer) fits in 95. */
	const std::string fill94 = dcc("SEND", std::string(94 - dcc("SEND", "", kClientNum, "5000").size(), 'a'),
	    kClientNum, "5000");
	const std::string fill95 = dcc("SEND", std::string(95 - dcc("SEND", "", kClientNum, "5000").size(), 'a'),
	    kClientNum, "5000");
	ASSERT_EQ(fill94.size(), 94u);
	ASSERT_EQ(fill95.size(), 95u);
	struct Row {
		const char *name;
		std::string line, want;
		uint16_t opened;	/* 0: none */
	} rows[] = {
		{"prefix", ":alice!a@h.example " + send,
		    ":alice!a@h.example " + dcc("SEND", "f", kMappedNum, "5000"), 5000},
		{"chat", dcc("CHAT", "chat", kClientNum, "6000"), dcc("CHAT", "chat", kMappedNum, "6000"), 6000},
		{"another address", dcc("SEND", "f", "167772166", "5000"), dcc("SEND", "f", "167772166", "5000"), 0},
		{"type not known", dcc("RESUME", "f", kClientNum, "5000"), dcc("RESUME", "f", kClientNum, "5000"), 0},
		{"port below 1024", dcc("SEND", "f", kClientNum, "1023"), dcc("SEND", "f", kMappedNum, "1023"), 0},
		{"line shrinks", dcc("SEND", "f", kClientNum, "0000"), dcc("SEND", "f", kMappedNum, "0"), 0},
		{"shorter than 31", "PRIVMSG b :\x01" "DCC CHAT 1 2\x01\r\n", "PRIVMSG b :\x01" "DCC CHAT 1 2\x01\r\n", 0},
		{"no 0x01 CR LF", dcc("SEND", "f", kClientNum, "5000 "), dcc("SEND", "f", kClientNum, "5000 "), 0},
		{"more data after it", send + "PRIVMSG bob :hi\r\n",
		    dcc("SEND", "f", kMappedNum, "5000") + "PRIVMSG bob :hi\r\n", 5000},
		{"fits the area", fill94, dcc("SEND", std::string(94 - dcc("SEND", "", kClientNum, "5000").size(), 'a'),
		    kMappedNum, "5000"), 5000},
		{"would not fit the area", fill95, fill95, 0},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		if (&r != rows) {
			TearDown();
			cseq = 1001;
			SetUp();
		}
		auto o = client(r.line);
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(text_of(o), r.want);
		EXPECT_TRUE(natfx::l4_ok(o));
		nat_session *d = natfx::proxy_opened();
		if (r.opened == 0) {
			EXPECT_EQ(d, nullptr);
		} else {
			ASSERT_NE(d, nullptr);
			EXPECT_EQ(ntohs(d->nat_inport), r.opened);
		}
	}
}

/* The recognition on its own: the fields it records. */
TEST(IrcComplete, Fields)
{
	irc_request req{};
	const std::string t = ":nick!u@h PRIVMSG bob :\x01" "DCC SEND file 167772165 5000\x01\r\nrest";
	ASSERT_EQ(ippr_irc_complete(&req, t.data(), (int)t.size()), 1);
	EXPECT_EQ(req.irc_len, (int32_t)(t.size() - 4));
	EXPECT_EQ(req.irc_ipnum, 0x0a000005u);
	EXPECT_EQ(req.irc_port, 5000);
	EXPECT_EQ(req.irc_snick, t.data() + 1);
	EXPECT_EQ(req.irc_addr - t.data(), (long)t.find("167772165"));
	/* A port beyond 16 bits is kept as its low 16 bits. */
	const std::string big = "PRIVMSG bob :\x01" "DCC SEND file 167772165 70000\x01\r\n";
	ASSERT_EQ(ippr_irc_complete(&req, big.data(), (int)big.size()), 1);
	EXPECT_EQ(req.irc_port, 70000 - 65536);
	/* A 0x01 inside the argument, no letter starting the target. */
	const std::string bad1 = "PRIVMSG bob :\x01" "DCC SEND fi\x01le 167772165 5000\x01\r\n";
	const std::string bad2 = "PRIVMSG #bob :\x01" "DCC SEND file 167772165 5000\x01\r\n";
	EXPECT_EQ(ippr_irc_complete(&req, bad1.data(), (int)bad1.size()), 0);
	EXPECT_EQ(ippr_irc_complete(&req, bad2.data(), (int)bad2.size()), 0);
}

}  // namespace
