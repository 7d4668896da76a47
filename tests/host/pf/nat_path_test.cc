// NAT on the packet path, saved sessions and ICMP errors translated back (host tests).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "nat_fixture.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/systm.h"
#include "netinet/in.h"

using namespace vx;
using pfx::tcp4;
using pfx::udp4;

namespace {

constexpr uint32_t kIn = 0x0a000000, kIn24 = 0xffffff00, kAll = 0xffffffff;
constexpr uint32_t kRemote = 0x0a010009, kPub = 0xc0000201;

class NatPath : public ::testing::Test {
protected:
	void SetUp() override { natfx::start(); }
	void TearDown() override
	{
		// Checked before finish, on the sessions and rules the test leaves behind, so a test whose
		// packets looked right still fails if the tables disagree.
		EXPECT_EQ(natfx::check_tables(), "");
		natfx::finish();
	}
	/* map tx1 10.0.0.0/24 -> 192.0.2.1/32 ports 40000-40999 for TCP and UDP. */
	nat_rule *map_ports(uint32_t mss = 0)
	{
		auto *r = natfx::rule(NAT_MAP, kIn, kIn24, kPub, kAll, IPN_TCPUDP);
		natfx::ports(r, 40000, 40999);
		r->in_mssclamp = mss;
		// EXPECT and not ASSERT, because a fatal gtest assertion does not compile in a function
		// that returns a value. The pointer returned is the request; counters are in the loaded
		// rule, reached through natfx::loaded.
		EXPECT_EQ(natfx::add(r), 0);
		return r;
	}
};

// The SYN from port 1234 of .5 opens a session and takes 40000, the first port of the range. The
// answer to 40000 matches that session and gets .5 and 1234 back. TCP sums cover addresses and
// ports, so they must be adjusted both ways.
TEST_F(NatPath, SynAndReplyWithValidChecksumsBothWays)
{
	map_ports();
	auto o = natfx::out(tcp4(0x0a000005, kRemote, 1234, 80, 0x02, 5000, 0, 3));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(natfx::src(o), kPub);
	EXPECT_EQ(natfx::sport(o), 40000);
	EXPECT_EQ(natfx::dst(o), kRemote);
	EXPECT_TRUE(natfx::l4_ok(o));
	auto i = natfx::in(tcp4(kRemote, kPub, 80, 40000, 0x12, 9000, 5001, 5));
	ASSERT_FALSE(i.empty());
	EXPECT_EQ(natfx::dst(i), 0x0a000005u);
	EXPECT_EQ(natfx::dport(i), 1234);
	EXPECT_TRUE(natfx::l4_ok(i));
	nat_session *s = nat_instances;
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->nat_pkts[0], 1u);
	EXPECT_EQ(s->nat_pkts[1], 1u);
	EXPECT_EQ(s->nat_tcpstate[0], 2u);	/* SYN seen */
	EXPECT_EQ(nat_stats.ns_mapped[0], 1u);
	EXPECT_EQ(nat_stats.ns_mapped[1], 1u);
	/* A stray packet to an unmapped port of the outside address is left alone. */
	i = natfx::in(tcp4(kRemote, kPub, 80, 40001, 0x10));
	// Port 40001 lies inside the rule's range, but no session holds it. Replies are translated by
	// session, not by the map rule.
	EXPECT_EQ(natfx::dst(i), kPub);
}

// Only the first fragment has the UDP header, so the second names no ports. It can be translated
// just because the first went out before it, so f1 and f2 must be sent in this order.
TEST_F(NatPath, SecondFragmentGoesThroughTheCache)
{
	map_ports();
	auto whole = udp4(0x0a000005, kRemote, 1234, 53, 40);
	auto f1 = pfx::frag4(whole, 0, 24, true);
	auto f2 = pfx::frag4(whole, 24, 24, false);
	auto o1 = natfx::out(f1);
	auto o2 = natfx::out(f2);
	ASSERT_FALSE(o1.empty());
	ASSERT_FALSE(o2.empty());
	EXPECT_EQ(natfx::src(o1), kPub);
	EXPECT_EQ(natfx::src(o2), kPub);
	EXPECT_EQ(natfx::sport(o1), 40000);
	/* The body is untouched; put together, the datagram's sum is right. */
	EXPECT_TRUE(std::equal(o2.begin() + 20, o2.end(), f2.begin() + 20));
	// The UDP sum spans both fragments, so it is checked on the datagram put together again. The
	// total length becomes 20 + 24 + 24 = 68, and clearing bytes 6 and 7 drops the more-fragments
	// flag.
	std::vector<uint8_t> joined(o1.begin(), o1.end());
	joined.insert(joined.end(), o2.begin() + 20, o2.end());
	inetfx::put16(&joined[2], (uint16_t)joined.size());
	inetfx::put16(&joined[6], 0);
	EXPECT_TRUE(natfx::l4_ok(joined));
	EXPECT_EQ(natfx::sessions(), 1u);
}

// The clamp lowers and never raises, and acts on a SYN: 1460 becomes 1400, 1300 stays, and 1460 in
// a plain ACK (0x10) stays.
TEST_F(NatPath, MssClamp)
{
	map_ports(1400);
	/* The option first (its value on a word of the sum) or after one NOP (across two). */
	struct Row {
		uint16_t mss, want;
		uint8_t flags;
		size_t nops;
	} rows[] = {{1460, 1400, 0x02, 0}, {1460, 1400, 0x02, 1}, {1300, 1300, 0x02, 0},
	    {1460, 1460, 0x10, 0}};
	uint16_t sp = 2000;
	for (const Row &row : rows) {
		SCOPED_TRACE(row.mss);
		SCOPED_TRACE(row.nops);
		std::vector<uint8_t> opt(row.nops, 1);
		const uint8_t mss[] = {2, 4, (uint8_t)(row.mss >> 8), (uint8_t)row.mss, 1, 1, 1, 0};
		opt.insert(opt.end(), mss, mss + 8 - row.nops);
		auto p = pfx::with_tcpopts(tcp4(0x0a000005, kRemote, sp++, 80, row.flags), opt);
		auto o = natfx::out(p);
		ASSERT_FALSE(o.empty());
		// The value is at 20 + 20 + 2 = 42, or at 43 after one NOP. At 43 its two bytes fall into
		// different 16-bit words of the sum, so adjusting the sum as if they shared one would make
		// it wrong.
		EXPECT_EQ(inetfx::get16(&o[20 + 20 + row.nops + 2]), row.want);
		EXPECT_TRUE(natfx::l4_ok(o));
	}
}

TEST_F(NatPath, RuleBoundToTheFilterRulesToInterface)
{
	/* Rules bound to tx1; the packet leaves by tx2 but its filter rule sends it on by tx1. */
	map_ports();
	auto *fr = pfx::rule(FR_PASS | FR_OUTQUE);
	::strcpy(fr->r.rl_to.fd_ifname, "tx1");
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, fr), 0);
	// The packet is handed in on tx2, so a NAT lookup by that interface would find no rule. It is
	// consumed because the filter sends it on by itself; the translated bytes are read from
	// pfx::outs.
	auto run = pfx::run(&pfx::ifs[2].ifp, true, udp4(0x0a000005, kRemote, 1234, 53));
	EXPECT_TRUE(run.consumed);
	ASSERT_FALSE(pfx::outs().empty());
	const auto &sent = pfx::outs().back();
	EXPECT_EQ(sent.ifp, &pfx::ifs[1].ifp);
	EXPECT_EQ(natfx::src(sent.bytes), kPub);
	nat_session *s = nat_instances;
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->nat_ifps[0], &pfx::ifs[1].ifp);
}

// The first rule can give only port 40000, which .5 takes. For .6 the same outside address, port
// and remote would name two sessions, so the search goes on to the second rule, which has no port
// range and keeps port 1000.
TEST_F(NatPath, AFailingFirstRuleLeavesItToALaterOne)
{
	auto *first = natfx::rule(NAT_MAP, kIn, kIn24, kPub, kAll, IPN_UDP);
	natfx::ports(first, 40000, 40000);
	ASSERT_EQ(natfx::add(first), 0);
	auto *second = natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000209, kAll, IPN_UDP);
	ASSERT_EQ(natfx::add(second), 0);
	auto o = natfx::out(udp4(0x0a000005, kRemote, 1000, 53));
	EXPECT_EQ(natfx::src(o), kPub);
	EXPECT_EQ(natfx::sport(o), 40000);
	/* The only port of the first rule is taken towards this remote port. */
	o = natfx::out(udp4(0x0a000006, kRemote, 1000, 53));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(natfx::src(o), 0xc0000209u);
	EXPECT_EQ(natfx::sport(o), 1000);
	EXPECT_TRUE(natfx::l4_ok(o));
	EXPECT_EQ(natfx::loaded(second)->in_hits, 1u);
	/* Without the second rule the packet is blocked. */
	ASSERT_EQ(natfx::del(second), 0);
	// This needs a client not seen before: .5 and .6 have sessions that would translate their
	// packets without a new one. The packet is dropped rather than sent with its inside address.
	EXPECT_TRUE(natfx::out(udp4(0x0a000007, kRemote, 1000, 53)).empty());
}

TEST_F(NatPath, LockedNatPassesUntranslated)
{
	map_ports();
	int v = 1;
	ASSERT_EQ(natfx::ioctl(SIOCSTLCK, &v), 0);
	// The command writes to the same int: 1 went in, and 0, the state before the call, comes back.
	// Set v again before reusing it.
	EXPECT_EQ(v, 0);
	auto o = natfx::out(udp4(0x0a000005, kRemote, 1000, 53));
	EXPECT_EQ(natfx::src(o), 0x0a000005u);
	EXPECT_EQ(natfx::sessions(), 0u);
	v = 0;
	ASSERT_EQ(natfx::ioctl(SIOCSTLCK, &v), 0);
	o = natfx::out(udp4(0x0a000005, kRemote, 1000, 53));
	EXPECT_EQ(natfx::src(o), kPub);
}

// The rule has no protocol flag, so it takes ICMP too. The identifier, at offset 24 behind the IP
// header, is kept, and the reply (type 0) carrying it goes back to .5.
TEST_F(NatPath, IcmpQueryKeepsItsIdentifierAndComesBack)
{
	ASSERT_EQ(natfx::add(natfx::rule(NAT_MAP, kIn, kIn24, kPub, kAll)), 0);
	auto o = natfx::out(pfx::echo4(0x0a000005, kRemote, 8, 0x1234));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(natfx::src(o), kPub);
	EXPECT_EQ(inetfx::get16(&o[24]), 0x1234);
	EXPECT_TRUE(natfx::l4_ok(o));
	auto i = natfx::in(pfx::echo4(kRemote, kPub, 0, 0x1234));
	EXPECT_EQ(natfx::dst(i), 0x0a000005u);
	EXPECT_TRUE(natfx::l4_ok(i));
	EXPECT_EQ(nat_instances->nat_tqe.tqe_ifq, &nat_icmptq);
}

// ---- ICMP errors ----

/* An error from the outside about what the inside sent: every sum in it stays right. */
TEST_F(NatPath, ErrorsAboutTranslatedPacketsAreTranslatedBack)
{
	map_ports();
	auto raw = udp4(0x0a000005, kRemote, 1234, 53, 11);
	auto rawz = udp4(0x0a000005, kRemote, 1235, 53, 11);
	rawz[26] = rawz[27] = 0;
	auto rawt = tcp4(0x0a000005, kRemote, 1236, 80, 0x02, 77, 0, 4);
	struct Row {
		const char *what;
		std::vector<uint8_t> sent;
		// How much of the sent datagram the error quotes: 28 is the IP header and 8 bytes more,
		// 999 exceeds every packet here and quotes it whole. The transport sum can be recomputed
		// only from a whole quote, hence the flag below.
		size_t qlen;
		bool l4sum_checked;
	} rows[] = {
		{"UDP quoted whole", raw, 999, true},
		{"UDP quoted 8 bytes", raw, 28, false},
		{"UDP without a sum", rawz, 999, true},
		{"TCP quoted 8 bytes", rawt, 28, false},
		{"TCP quoted whole", rawt, 999, true},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		auto o = natfx::out(row.sent);
		ASSERT_FALSE(o.empty());
		natfx::ip_fix(o);	/* as the stack sends it */
		auto err = pfx::icmperr4(kRemote, kPub, o, row.qlen);
		auto i = natfx::in(err);
		ASSERT_FALSE(i.empty());
		EXPECT_EQ(natfx::dst(i), 0x0a000005u);
		EXPECT_TRUE(natfx::l4_ok(i)) << "ICMP sum";
		std::vector<uint8_t> q(i.begin() + 28, i.end());
		EXPECT_TRUE(natfx::ip_ok(q)) << "quoted header sum";
		/* The quote is what the inside host sent, byte for byte (sums as numbers). */
		const size_t n = q.size();
		ASSERT_LE(n, row.sent.size());
		for (size_t k = 0; k < n; k++) {
			if (k == 10 || k == 11)
				continue;
			// The TCP sum sits at 20 + 16 = 36, the UDP sum at 20 + 6 = 26. A 28-byte TCP quote
			// ends before 36, so its sum is not compared.
			const size_t sum_at = row.sent[9] == 6 ? 36 : 26;
			if (k == sum_at && k + 1 < n) {
				// In ones' complement 0 and 0xffff are one number, so an adjusted sum may differ
				// in its bits and still be right. The extra k++ steps over its second byte.
				EXPECT_TRUE(natfx::same_sum(inetfx::get16(&q[k]), inetfx::get16(&row.sent[k])));
				k++;
				continue;
			}
			EXPECT_EQ(q[k], row.sent[k]) << "byte " << k;
		}
		if (row.sent == rawz) {
			// Compared by value, 0xffff could pass for 0. In UDP over IPv4 zero means that no sum
			// was made, so here the bits themselves must stay 0.
			EXPECT_EQ(inetfx::get16(&q[26]), 0);
		}
		if (row.l4sum_checked) {
			std::vector<uint8_t> whole = q;
			EXPECT_TRUE(natfx::l4_ok(whole)) << "quoted transport sum";
		}
	}
}

TEST_F(NatPath, ErrorsNotTranslated)
{
	map_ports();
	auto o = natfx::out(udp4(0x0a000005, kRemote, 1234, 53, 11));
	natfx::ip_fix(o);
	/* Quoted source is not where the error goes. */
	auto q = o;
	inetfx::put16(&q[12], 0xc000);
	inetfx::put16(&q[14], 0x0277);
	// The header sum is made right again after the edit, so that the changed source is what keeps
	// the error from being translated, not a bad sum.
	natfx::ip_fix(q);
	auto i = natfx::in(pfx::icmperr4(kRemote, kPub, q, 999));
	EXPECT_EQ(natfx::dst(i), kPub);
	/* Options in the outer header. */
	auto err = pfx::icmperr4(kRemote, kPub, o, 999);
	inetfx::Dgram d;
	d.src = kRemote;
	d.dst = kPub;
	d.proto = 1;
	// Four NOPs make the outer header 24 bytes long, so the quote starts at 24 + 8 = 32. Neither
	// the destination nor the quoted source may change.
	d.options = {1, 1, 1, 1};
	d.payload.assign(err.begin() + 20, err.end());
	auto withopts = inetfx::build(d);
	i = natfx::in(withopts);
	ASSERT_FALSE(i.empty());
	EXPECT_EQ(natfx::dst(i), kPub);
	EXPECT_EQ(natfx::src(std::vector<uint8_t>(i.begin() + 32, i.end())), kPub);
}

TEST_F(NatPath, TimeExceededAboutAnEchoRequest)
{
	ASSERT_EQ(natfx::add(natfx::rule(NAT_MAP, kIn, kIn24, kPub, kAll)), 0);
	auto sent = pfx::echo4(0x0a000005, kRemote, 8, 0x4321);
	auto o = natfx::out(sent);
	natfx::ip_fix(o);
	// The error comes from another address than the pinged remote, so the session has to be found
	// from the quoted echo request and not from the outer source.
	auto i = natfx::in(pfx::icmperr4(0x0a010077, kPub, o, 999, 11));
	ASSERT_FALSE(i.empty());
	EXPECT_EQ(natfx::dst(i), 0x0a000005u);
	EXPECT_TRUE(natfx::l4_ok(i));
	std::vector<uint8_t> q(i.begin() + 28, i.end());
	EXPECT_TRUE(natfx::ip_ok(q));
	EXPECT_EQ(natfx::src(q), 0x0a000005u);
	EXPECT_EQ(inetfx::get16(&q[24]), 0x4321);
	EXPECT_TRUE(natfx::l4_ok(q));
}

/* An error the inside host sends about a redirected packet leaves as the outside sees it. */
TEST_F(NatPath, OutboundErrorOfARedirectedSession)
{
	auto *r = natfx::rule(NAT_REDIRECT, 0x0a000005, kAll, kPub, kAll, IPN_UDP);
	natfx::ports(r, 53, 53);
	r->in_pnext = htons(5353);
	ASSERT_EQ(natfx::add(r), 0);
	auto sent = udp4(kRemote, kPub, 999, 53, 7);
	auto i = natfx::in(sent);
	ASSERT_EQ(natfx::dport(i), 5353);
	natfx::ip_fix(i);
	// The quote shows what .5 received, with destination .5 and port 5353. The sender knows only
	// kPub and port 53, so the error's source and the quoted destination and port must all be
	// turned back.
	auto o = natfx::out(pfx::icmperr4(0x0a000005, kRemote, i, 999));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(natfx::src(o), kPub);
	EXPECT_TRUE(natfx::ip_ok(o)) << "outer header, adjusted for its new source";
	EXPECT_TRUE(natfx::l4_ok(o));
	std::vector<uint8_t> q(o.begin() + 28, o.end());
	EXPECT_TRUE(natfx::ip_ok(q));
	EXPECT_EQ(natfx::dst(q), kPub);
	EXPECT_EQ(natfx::dport(q), 53);
	EXPECT_TRUE(natfx::l4_ok(q));
}

// ---- Saved sessions ----

struct Saved {
	// The envelope passed to the command. It wraps buf, so what a test writes to buf after
	// saved_buffer returns is what the next command reads.
	fr_ioobj *obj;
	uint8_t *buf;
	uint32_t size;
};

Saved
saved_buffer(uint32_t size)
{
	Saved s;
	s.buf = static_cast<uint8_t *>(vxhost::user_low(size));
	::memset(s.buf, 0, size);
	::memcpy(s.buf + NS_OFF_SIZE, &size, 4);
	s.obj = pfx::obj(s.buf, size, QZTOBJ_NATSAVE);
	s.size = size;
	return s;
}

int
lock(int v)
{
	return natfx::ioctl(SIOCSTLCK, &v);
}

// All three commands are refused while NAT is unlocked. Under the lock, with no session, the size
// query succeeds with 0, while a get has nothing to return and gives ENOENT.
TEST_F(NatPath, SavedSessionCommandsNeedTheLock)
{
	Saved s = saved_buffer((uint32_t)NS_MIN);
	EXPECT_EQ(natfx::ioctl(SIOCSTGET, s.obj), EACCES);
	EXPECT_EQ(natfx::ioctl(SIOCSTPUT, s.obj), EACCES);
	uint8_t *sz = static_cast<uint8_t *>(vxhost::user_low(64));
	::memset(sz, 0, 64);
	EXPECT_EQ(natfx::ioctl(SIOCSTGSZ, sz), EACCES);
	ASSERT_EQ(lock(1), 0);
	EXPECT_EQ(natfx::ioctl(SIOCSTGSZ, sz), 0);
	uint32_t size;
	::memcpy(&size, sz + sizeof(void *), 4);
	EXPECT_EQ(size, 0u);
	EXPECT_EQ(natfx::ioctl(SIOCSTGET, s.obj), ENOENT);
	ASSERT_EQ(lock(0), 0);
}

TEST_F(NatPath, GetAllPutBackAndTranslateAgain)
{
	map_ports();
	ASSERT_FALSE(natfx::out(udp4(0x0a000005, kRemote, 1000, 53)).empty());
	ASSERT_FALSE(natfx::out(tcp4(0x0a000006, kRemote, 1001, 80, 0x02)).empty());
	ASSERT_EQ(lock(1), 0);
	uint8_t *sz = static_cast<uint8_t *>(vxhost::user_low(64));
	::memset(sz, 0, 64);
	ASSERT_EQ(natfx::ioctl(SIOCSTGSZ, sz), 0);
	uint32_t size;
	::memcpy(&size, sz + sizeof(void *), 4);
	EXPECT_EQ(size, NS_MIN);
	/* Read every session, feeding each answer's next word into the next get. */
	std::vector<std::vector<uint8_t>> records;
	void *next = nullptr;
	// A null first word asks for the first session; each record comes back with the word for the
	// one after it, null on the last. The bound of 5 ends the loop should the chain not end by
	// itself.
	for (int k = 0; k < 5; k++) {
		Saved s = saved_buffer((uint32_t)NS_MIN);
		::memcpy(s.buf, &next, sizeof(next));
		ASSERT_EQ(natfx::ioctl(SIOCSTGET, s.obj), 0);
		records.emplace_back(s.buf, s.buf + s.size);
		::memcpy(&next, s.buf, sizeof(next));
		if (next == nullptr)
			break;
	}
	ASSERT_EQ(records.size(), 2u);
	/* Still there: refused, the table unchanged. */
	Saved dup = saved_buffer((uint32_t)NS_MIN);
	::memcpy(dup.buf, records[0].data(), records[0].size());
	EXPECT_EQ(natfx::ioctl(SIOCSTPUT, dup.obj), EEXIST);
	EXPECT_EQ(natfx::sessions(), 2u);
	/* Gone and put back: their replies find them again. */
	ASSERT_EQ(natfx::flush(0), 2);
	for (auto &rec : records) {
		Saved p = saved_buffer((uint32_t)NS_MIN);
		::memcpy(p.buf, rec.data(), rec.size());
		ASSERT_EQ(natfx::ioctl(SIOCSTPUT, p.obj), 0);
	}
	EXPECT_EQ(natfx::sessions(), 2u);
	EXPECT_EQ(natfx::check_tables(), "");
	ASSERT_EQ(lock(0), 0);
	// The rule gave 40000 to the UDP session and 40001 to the TCP one. Replies to these ports show
	// that the restored sessions are in the lookup tables and not merely in the list.
	auto i = natfx::in(udp4(kRemote, kPub, 53, 40000));
	EXPECT_EQ(natfx::dst(i), 0x0a000005u);
	EXPECT_TRUE(natfx::l4_ok(i));
	i = natfx::in(tcp4(kRemote, kPub, 80, 40001, 0x12));
	EXPECT_EQ(natfx::dst(i), 0x0a000006u);
	EXPECT_EQ(natfx::dport(i), 1001);
	EXPECT_TRUE(natfx::l4_ok(i));
	/* Each carries a rule of its own, freed with it. */
	EXPECT_EQ(nat_stats.ns_rules, 3u);
}

TEST_F(NatPath, PutRefusals)
{
	map_ports();
	ASSERT_FALSE(natfx::out(tcp4(0x0a000006, kRemote, 1001, 80, 0x02)).empty());
	ASSERT_EQ(lock(1), 0);
	Saved s = saved_buffer((uint32_t)NS_MIN);
	ASSERT_EQ(natfx::ioctl(SIOCSTGET, s.obj), 0);
	std::vector<uint8_t> rec(s.buf, s.buf + s.size);
	ASSERT_EQ(natfx::flush(0), 1);
	// Taken after the flush. A refused put must leave this count as it was, or a rule made for the
	// session has been left over.
	const uint32_t rules = nat_stats.ns_rules;
	struct Row {
		const char *what;
		std::function<void(nat_session *, uint8_t *)> spoil;
		int want;
	} rows[] = {
		{"TCP state past the last", [](nat_session *n, uint8_t *) { n->nat_tcpstate[1] = 12; },
		    EINVAL},
		{"direction 3", [](nat_session *n, uint8_t *) { n->nat_dir = 3; }, EINVAL},
		{"filter rule no session uses",
		    [](nat_session *n, uint8_t *) {
			    // With SI_OWN_RULE cleared the record brings no rule of its own, so the pointer
			    // has to match one that a session uses. 0x1000 matches none.
			    n->nat_fr = reinterpret_cast<fr_rule *>(0x1000);
			    n->nat_flags &= ~SI_OWN_RULE;
		    },
		    ESRCH},
		{"proxy session in a record too small",
		    [](nat_session *n, uint8_t *) { n->nat_aps = reinterpret_cast<ap_session *>(8); },
		    ENOBUFS},
		{"too large", [](nat_session *, uint8_t *b) {
			 const uint32_t big = NS_MAX + 1;
			 ::memcpy(b + NS_OFF_SIZE, &big, 4);
		 }, ENOMEM},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		Saved p = saved_buffer((uint32_t)NS_MIN);
		::memcpy(p.buf, rec.data(), rec.size());
		row.spoil(reinterpret_cast<nat_session *>(p.buf + NS_OFF_NAT), p.buf);
		EXPECT_EQ(natfx::ioctl(SIOCSTPUT, p.obj), row.want);
		EXPECT_EQ(natfx::sessions(), 0u);
		EXPECT_EQ(nat_stats.ns_rules, rules);
	}
	/* A proxy session with private data: refused, everything given back. */
	Saved big = saved_buffer((uint32_t)NS_OFF_DATA + 16);
	::memcpy(big.buf, rec.data(), NS_MIN);
	const uint32_t bsz = (uint32_t)NS_OFF_DATA + 16;
	::memcpy(big.buf + NS_OFF_SIZE, &bsz, 4);
	auto *n = reinterpret_cast<nat_session *>(big.buf + NS_OFF_NAT);
	// The value only has to be non-null, to say that the record includes a proxy session. The put
	// that succeeds below links the session to a new one.
	n->nat_aps = reinterpret_cast<ap_session *>(8);
	/* The proxy session sits at a 4-byte offset of the record: set through a copy. */
	ap_session aps;
	::memset(&aps, 0, sizeof(aps));
	aps.aps_psiz = 16;
	aps.aps_data = reinterpret_cast<void *>(0x4000);
	::memcpy(big.buf + NS_OFF_APS, &aps, sizeof(aps));
	EXPECT_EQ(natfx::ioctl(SIOCSTPUT, big.obj), EINVAL);
	EXPECT_EQ(natfx::sessions(), 0u);
	/* Without data it is taken, linked both ways, and freed with its session. */
	aps.aps_psiz = 0;
	::memcpy(big.buf + NS_OFF_APS, &aps, sizeof(aps));
	// The record still has 0x4000 in aps_data, yet the restored proxy session holds null: a
	// pointer supplied by the caller must not be kept in the kernel.
	ASSERT_EQ(natfx::ioctl(SIOCSTPUT, big.obj), 0);
	ASSERT_NE(nat_instances, nullptr);
	ASSERT_NE(nat_instances->nat_aps, nullptr);
	EXPECT_EQ(nat_instances->nat_aps->aps_nat, nat_instances);
	EXPECT_EQ(nat_instances->nat_aps->aps_data, nullptr);
	EXPECT_EQ(ap_sess_list, nat_instances->nat_aps);
	uint8_t *sz = static_cast<uint8_t *>(vxhost::user_low(64));
	::memset(sz, 0, 64);
	ASSERT_EQ(natfx::ioctl(SIOCSTGSZ, sz), 0);
	uint32_t size;
	::memcpy(&size, sz + sizeof(void *), 4);
	// With a proxy session the record reaches up to NS_OFF_DATA, so the NS_MIN buffer tried next
	// is too small and the get fails with ENOBUFS.
	EXPECT_EQ(size, NS_OFF_DATA);
	Saved small = saved_buffer((uint32_t)NS_MIN);
	EXPECT_EQ(natfx::ioctl(SIOCSTGET, small.obj), ENOBUFS);
	Saved enough = saved_buffer((uint32_t)NS_OFF_DATA);
	EXPECT_EQ(natfx::ioctl(SIOCSTGET, enough.obj), 0);
	ASSERT_EQ(natfx::flush(0), 1);
	EXPECT_EQ(ap_sess_list, nullptr);
	ASSERT_EQ(lock(0), 0);
}

TEST_F(NatPath, PutWithItsOwnFilterRule)
{
	map_ports();
	auto *fr = pfx::rule(FR_PASS | FR_OUTQUE);
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, fr), 0);
	ASSERT_FALSE(natfx::out(udp4(0x0a000005, kRemote, 1000, 53)).empty());
	ASSERT_NE(nat_instances->nat_fr, nullptr);
	ASSERT_EQ(lock(1), 0);
	Saved s = saved_buffer((uint32_t)NS_MIN);
	ASSERT_EQ(natfx::ioctl(SIOCSTGET, s.obj), 0);
	ASSERT_EQ(natfx::flush(0), 1);
	auto *n = reinterpret_cast<nat_session *>(s.buf + NS_OFF_NAT);
	// The put now builds a private filter rule from the one in the record. The pointers, length
	// and count set below mean nothing to the kernel and must not survive the copy.
	n->nat_flags |= SI_OWN_RULE;
	auto *rfr = reinterpret_cast<fr_rule *>(s.buf + NS_OFF_FR);
	rfr->rl_data = reinterpret_cast<void *>(0x5000);
	rfr->rl_dsize = 64;
	rfr->rl_func = reinterpret_cast<fr_func_t>(0x6000);
	rfr->rl_refcnt = 1000;
	ASSERT_EQ(natfx::ioctl(SIOCSTPUT, s.obj), 0);
	fr_rule *own = nat_instances->nat_fr;
	ASSERT_NE(own, nullptr);
	EXPECT_NE(own, rfr);
	// The new rule starts with one reference, the session's own. Keeping the 1000 from the record
	// would hold the rule after its session has gone.
	EXPECT_EQ(own->rl_refcnt, 1);
	EXPECT_EQ(own->rl_data, nullptr);
	EXPECT_EQ(own->rl_dsize, 0u);
	EXPECT_EQ(own->rl_func, nullptr);
	ASSERT_EQ(natfx::flush(0), 1);
	ASSERT_EQ(lock(0), 0);
}

} // namespace
