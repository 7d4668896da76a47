// The RPC binding proxy over a redirect publishing an inside binder: calls and replies as
// XDR built here, the universal addresses rewritten both ways with their lengths, and
// the services the replies open to the client.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "nat_fixture.h"
#include "kern/systm.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_rpcb.h"

using namespace vx;

namespace {

constexpr uint32_t kAll = 0xffffffff;
constexpr uint32_t kBinder = 0x0a000005, kClient = 0x0a010009;
constexpr uint16_t kCport = 700;

std::string
w(uint32_t v)
{
	return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}
/* An XDR string: length, text, zero padding. */
std::string
xs(const std::string &t)
{
	return w((uint32_t)t.size()) + t + std::string((4 - t.size() % 4) % 4, '\0');
}
const std::string kNull = w(0) + w(0);	/* AUTH_NULL */

std::string
call(uint32_t xid, uint32_t vers, uint32_t proc, const std::string &args, const std::string &cred = kNull)
{
	return w(xid) + w(0) + w(2) + w(100000) + w(vers) + w(proc) + cred + kNull + args;
}
std::string getport_args(uint32_t proto) { return w(100003) + w(3) + w(proto) + w(0); }
std::string
getaddr_args(const std::string &netid, const std::string &uaddr)
{
	return w(100003) + w(3) + xs(netid) + xs(uaddr) + xs("");
}
/* An accepted, successful reply with its result. */
std::string reply(uint32_t xid, const std::string &result) { return w(xid) + w(1) + w(0) + kNull + w(0) + result; }
std::string
entry(const std::string &uaddr, const std::string &proto)
{
	return xs(uaddr) + xs(proto) + w(1) + xs("inet") + xs(proto);
}

std::vector<uint8_t>
dgram(uint32_t src, uint32_t dst, uint16_t sp, uint16_t dp, const std::string &p)
{
	auto b = pfx::udp4(src, dst, sp, dp, p.size());
	::memcpy(b.data() + natfx::l4off(b) + 8, p.data(), p.size());
	pfx::fix_l4(b);
	return b;
}
std::string body(const std::vector<uint8_t> &b) { return std::string(b.begin() + (long)natfx::l4off(b) + 8, b.end()); }
uint16_t ulen(const std::vector<uint8_t> &b) { return (uint16_t)(b[natfx::l4off(b) + 4] << 8 | b[natfx::l4off(b) + 5]); }
uint16_t iplen(const std::vector<uint8_t> &b) { return (uint16_t)(b[2] << 8 | b[3]); }

class Rpcb : public ::testing::Test {
protected:
	uint32_t pub = 0;

	void SetUp() override { natfx::start(); }
	void TearDown() override
	{
		EXPECT_EQ(natfx::check_tables(), "");
		natfx::finish();
		EXPECT_EQ(ap_sess_list, nullptr);
		EXPECT_EQ(rpcb_request_count, 0);
	}
	/* The binder published on pub port 111. */
	void publish(uint32_t outside)
	{
		pub = outside;
		auto *r = natfx::rule(NAT_REDIRECT, kBinder, kAll, outside, kAll, IPN_UDP);
		natfx::ports(r, 111, 111);
		r->in_pnext = htons(111);
		::strcpy(r->in_plabel, "rpcbu");
		r->in_p = IPPROTO_UDP;
		ASSERT_EQ(natfx::add(r), 0);
	}
	std::vector<uint8_t> to_binder(const std::string &p) { return natfx::in(dgram(kClient, pub, kCport, 111, p)); }
	std::vector<uint8_t> from_binder(const std::string &p) { return natfx::out(dgram(kBinder, kClient, 111, kCport, p)); }
	/* A datagram of the client's from port 4321 to pub's port reaches the binder's. */
	bool service_reaches(uint16_t port, uint8_t proto)
	{
		auto b = proto == IPPROTO_UDP ? dgram(kClient, pub, 4321, port, "x")
		                              : pfx::tcp4(kClient, pub, 4321, port, 0x02, 100, 0);
		auto i = natfx::in(b);
		return !i.empty() && natfx::dst(i) == kBinder && natfx::dport(i) == port;
	}
	static bool state_for(uint16_t port)
	{
		for (ipstate *is = ips_list; is != nullptr; is = is->is_next)
			if (is->is_dport == htons(port) && is->is_dst[0] == htonl(kBinder))
				return true;
		return false;
	}
};

/* Version 2 GETPORT for UDP: call and reply unchanged; port 2049 opened from any client port, port 0 nothing. */
TEST_F(Rpcb, Getport)
{
	publish(0xc0000207);
	struct Row {
		uint32_t xid, port;
		bool opened;
	} rows[] = {{1, 0, false}, {2, 2049, true}};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.port);
		const std::string c = call(r.xid, 2, 3, getport_args(17));
		auto i = to_binder(c);
		ASSERT_FALSE(i.empty());
		EXPECT_EQ(natfx::dst(i), kBinder);
		EXPECT_EQ(body(i), c);
		const std::string rp = reply(r.xid, w(r.port));
		auto o = from_binder(rp);
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(natfx::src(o), pub);
		EXPECT_EQ(body(o), rp);
		EXPECT_TRUE(natfx::l4_ok(o));
		EXPECT_EQ(state_for(2049), r.opened);
		EXPECT_EQ(rpcb_request_count, 0);
	}
	EXPECT_TRUE(service_reaches(2049, IPPROTO_UDP));
}

/* A GETADDR call names the published address: it arrives naming the binder's, 8 bytes shorter. */
TEST_F(Rpcb, GetaddrCallRewritten)
{
	publish(0xc0a8c8cf);	/* 192.168.200.207 */
	const std::string c = call(3, 3, 3, getaddr_args("udp", "192.168.200.207.0.111"));
	auto i = to_binder(c);
	ASSERT_FALSE(i.empty());
	const std::string want = call(3, 3, 3, getaddr_args("udp", "10.0.0.5.0.111"));
	ASSERT_EQ(want.size() + 8, c.size());
	EXPECT_EQ(body(i), want);
	EXPECT_EQ(ulen(i), 8 + want.size());
	EXPECT_EQ(iplen(i), 28 + want.size());
	EXPECT_EQ(i.size(), 28 + want.size());
	EXPECT_TRUE(natfx::l4_ok(i));
	/* Calls the proxy cannot take are dropped. */
	struct Row {
		const char *name;
		std::string msg;
	} bad[] = {
		{"another address", call(4, 3, 3, getaddr_args("udp", "192.168.200.208.0.111"))},
		{"another port", call(4, 3, 3, getaddr_args("udp", "192.168.200.207.0.112"))},
		{"empty address", call(4, 3, 3, w(100003) + w(3) + xs("udp") + xs("") + xs("") + w(0) + w(0))},
		{"two dots in a row", call(4, 3, 3, getaddr_args("udp", "192.168..200.207.0.111"))},
		{"a number over 255", call(4, 3, 3, getaddr_args("udp", "192.168.200.256.0.111"))},
		{"netid icmp", call(4, 3, 3, getaddr_args("icm", "192.168.200.207.0.111"))},
		{"owner not empty", call(4, 3, 3, w(100003) + w(3) + xs("udp") + xs("192.168.200.207.0.111") + xs("me"))},
		{"GETADDRLIST in version 3", call(4, 3, 11, getaddr_args("udp", "192.168.200.207.0.111"))},
		{"GETPORT with a word more", call(4, 2, 3, getport_args(17) + w(0))},
		{"not the binder", call(4, 2, 3, getport_args(17)).replace(12, 4, w(100003))},
	};
	for (const Row &r : bad) {
		SCOPED_TRACE(r.name);
		EXPECT_TRUE(to_binder(r.msg).empty());
	}
	/* The remembered call ends with its reply. */
	ASSERT_FALSE(from_binder(reply(3, xs(""))).empty());
}

/* The binder's 10.0.0.5.8.1 leaves as 192.0.2.7.8.1 (12 to 16 bytes) and port 2049 is opened. */
TEST_F(Rpcb, GetaddrReplyRewritten)
{
	publish(0xc0000207);
	ASSERT_FALSE(to_binder(call(5, 3, 3, getaddr_args("udp", "192.0.2.7.0.111"))).empty());
	const std::string rp = reply(5, xs("10.0.0.5.8.1"));
	auto o = from_binder(rp);
	ASSERT_FALSE(o.empty());
	const std::string want = reply(5, xs("192.0.2.7.8.1"));
	EXPECT_EQ(body(o), want);
	EXPECT_EQ(ulen(o), 8 + rp.size() + 4);
	EXPECT_EQ(iplen(o), 28 + rp.size() + 4);
	EXPECT_TRUE(natfx::l4_ok(o));
	EXPECT_TRUE(state_for(2049));
	EXPECT_TRUE(service_reaches(2049, IPPROTO_UDP));
	/* A reply no call is waiting for, or naming another host: dropped. */
	EXPECT_TRUE(from_binder(rp).empty());
	ASSERT_FALSE(to_binder(call(6, 3, 3, getaddr_args("udp", "192.0.2.7.0.111"))).empty());
	EXPECT_TRUE(from_binder(reply(6, xs("10.0.0.6.8.1"))).empty());
	/* Dropped replies keep their call: a good one still ends it. */
	EXPECT_FALSE(from_binder(reply(6, xs(""))).empty());
}

/* GETADDRLIST: two entries rewritten, both services opened; four entries dropped. */
TEST_F(Rpcb, Getaddrlist)
{
	publish(0xc0000207);
	ASSERT_FALSE(to_binder(call(7, 4, 11, getaddr_args("udp", "192.0.2.7.0.111"))).empty());
	const std::string tail = w(0);
	std::string two = reply(7, w(1) + entry("10.0.0.5.8.1", "udp") + w(1) + entry("10.0.0.5.8.2", "tcp") + tail);
	auto o = from_binder(two);
	ASSERT_FALSE(o.empty());
	const std::string want =
	    reply(7, w(1) + entry("192.0.2.7.8.1", "udp") + w(1) + entry("192.0.2.7.8.2", "tcp") + tail);
	EXPECT_EQ(body(o), want);
	EXPECT_EQ(ulen(o), 8 + want.size());
	EXPECT_TRUE(natfx::l4_ok(o));
	EXPECT_TRUE(service_reaches(2049, IPPROTO_UDP));
	EXPECT_TRUE(service_reaches(2050, IPPROTO_TCP));

	ASSERT_FALSE(to_binder(call(8, 4, 11, getaddr_args("udp", "192.0.2.7.0.111"))).empty());
	std::string four = w(1);
	for (int k = 0; k < 4; k++)
		four += entry("10.0.0.5.8." + std::to_string(10 + k), "udp") + w(k < 3 ? 1 : 0);
	EXPECT_TRUE(from_binder(reply(8, four)).empty());
	EXPECT_FALSE(from_binder(reply(8, w(0))).empty());	/* an empty list ends the call */
}

/* At most 32 calls are remembered; a reply makes room for the next. */
TEST_F(Rpcb, CallLimit)
{
	publish(0xc0000207);
	for (uint32_t x = 100; x < 132; x++)
		ASSERT_FALSE(to_binder(call(x, 2, 3, getport_args(17))).empty()) << x;
	EXPECT_EQ(rpcb_request_count, 32);
	EXPECT_TRUE(to_binder(call(132, 2, 3, getport_args(17))).empty());
	/* The same call again only gains a reference. */
	EXPECT_FALSE(to_binder(call(100, 2, 3, getport_args(17))).empty());
	ASSERT_FALSE(from_binder(reply(101, w(0))).empty());
	EXPECT_EQ(rpcb_request_count, 31);
	EXPECT_FALSE(to_binder(call(132, 2, 3, getport_args(17))).empty());
	/* The rest go with the session. */
}

/* An AUTH_UNIX credential is stepped over by its padded length; one claiming more than the message is dropped. */
TEST_F(Rpcb, UnixCredential)
{
	publish(0xc0000207);
	const std::string machine = "client-host";	/* 11 bytes, padded to 12 */
	const std::string unix_body = w(12345) + xs(machine) + w(0) + w(0) + w(1) + w(0);
	const std::string cred = w(1) + w((uint32_t)unix_body.size()) + unix_body;
	const std::string c = call(9, 2, 3, getport_args(6), cred);
	auto i = to_binder(c);
	ASSERT_FALSE(i.empty());
	EXPECT_EQ(body(i), c);
	ASSERT_FALSE(from_binder(reply(9, w(2049))).empty());
	EXPECT_TRUE(service_reaches(2049, IPPROTO_TCP));
	/* An opaque body of 5 bytes lies in 8. */
	const std::string odd = w(6) + w(5) + std::string("abcde\0\0\0", 8);
	const std::string c2 = call(11, 2, 3, getport_args(17), odd);
	i = to_binder(c2);
	ASSERT_FALSE(i.empty());
	EXPECT_EQ(body(i), c2);
	ASSERT_FALSE(from_binder(reply(11, w(0))).empty());
	const std::string longer = w(1) + w(400) + unix_body;
	EXPECT_TRUE(to_binder(call(10, 2, 3, getport_args(6), longer)).empty());
}

}  // namespace
