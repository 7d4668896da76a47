/*
 * The NAT checksum oracle: seeded runs of random map, bidirectional, map-block, port-block
 * and redirect rules, random TCP, UDP and ICMP-query packets out and their replies in, and
 * ICMP errors quoting them. Every checksum the filter adjusts incrementally is recomputed
 * here from the bytes (RFC 1071); replies must come back to the inside host's address and
 * port; the tables must agree with a count after every step; a flush leaves nothing.
 * VORLIX_LONG_RANDOM set: more seeds and packets.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <random>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "nat_fixture.h"
#include "netinet/in.h"

using namespace vx;

namespace {

constexpr uint32_t kAll = 0xffffffff;

// What the oracle remembers of a packet that got out. Replies and quotes are built from wire,
// while the quote of an inbound error is compared with sent once the filter has translated it
// back.
struct Flow {
	uint8_t proto;
	uint32_t isrc, remote;
	uint16_t isport, rport;	/* ICMP: isport is the identifier */
	std::vector<uint8_t> sent;	/* as the inside host sent it */
	std::vector<uint8_t> wire;	/* as it left, header sum made right */
	bool clamped;
};

// Host-order copy of a redirect rule the filter accepted, from which redirected() works out the
// expected address and port.
struct Redirect {
	uint32_t pub, target;
	uint16_t pmin, pmax, pnext;
	bool fixed;
};

// Drives the filter and keeps its own record of what should happen. load_rules() runs once, then
// step() picks one action at a time; flows_ and rdrs_ carry results from earlier steps to later
// ones. Every random choice comes from rng_, so a seed repeats the same choices as long as the
// filter answers alike.
class Oracle {
public:
	explicit Oracle(uint32_t seed) : rng_(seed) {}

	void load_rules()
	{
		const int n = 1 + pick(3);
		for (int k = 0; k < n; k++) {
			switch (pick(5)) {
			case 0: {	/* TCP/UDP map with a port range */
				const uint32_t pool = 0xc0000200 + 16 * (uint32_t)pick(4);
				const uint32_t msk = pick(2) ? 0xfffffff0 : 0xfffffffc;
				auto *r = natfx::rule(NAT_MAP, 0x0a000000, 0xffffff00, pool, msk, IPN_TCPUDP);
				// The highest possible port is 1024 + 29999 + 199 = 31222, so the range neither
				// wraps nor turns around.
				const uint16_t lo = (uint16_t)(1024 + pick(30000));
				natfx::ports(r, lo, (uint16_t)(lo + pick(200)));
				// The clamp lies between 1200 and 1499 while SYNs offer 536 to 1535, so some
				// offers are above it and others below.
				if (pick(2))
					r->in_mssclamp = 1200 + pick(300);
				add(r);
				break;
			}
			case 1:	/* any protocol, addresses only */
				add(natfx::rule(NAT_MAP, 0x0a000000, pick(2) ? 0xffffff80 : 0xffffff00,
				    0xc0000240 + 8 * (uint32_t)pick(4), pick(2) ? 0xfffffff8 : kAll));
				break;
			case 2:	/* bidirectional, equal masks */
				add(natfx::rule(NAT_BIMAP, 0x0a000080, 0xffffffe0, 0xc6336480, 0xffffffe0));
				break;
			case 3: {	/* map-block */
				auto *r = natfx::rule(NAT_MAPBLK, 0x0a000000, 0xffffff00, 0xc6336400,
				    0xfffffffc, IPN_TCPUDP);
				r->in_ppip = (uint16_t)(100 + pick(150));
				r->in_ippip = 128;
				add(r);
				break;
			}
			default: {	/* port blocks */
				auto *r = natfx::rule(NAT_MAP, 0x0a000000, 0xffffff00, 0xc6336410,
				    0xfffffffc, IPN_TCPUDP | IPN_AUTOPORTMAP);
				r->in_ppip = (uint16_t)(50 + pick(100));
				r->in_ippip = 64;
				add(r);
				break;
			}
			}
		}
		const int nr = pick(3);
		for (int k = 0; k < nr; k++) {
			Redirect d;
			d.pub = 0xcb007100 + 1 + (uint32_t)k;
			d.target = 0x0a000000 + 200 + (uint32_t)pick(50);
			d.pmin = (uint16_t)(1000 + pick(5000));
			d.pmax = (uint16_t)(d.pmin + pick(20));
			d.pnext = pick(3) == 0 ? 0 : (uint16_t)(2000 + pick(20000));
			d.fixed = pick(2) == 0;
			auto *r = natfx::rule(NAT_REDIRECT, d.target, kAll, d.pub, kAll,
			    IPN_TCPUDP | (d.fixed ? IPN_FIXEDDPORT : 0));
			natfx::ports(r, d.pmin, d.pmax);
			r->in_pnext = htons(d.pnext);
			// Only accepted rules are recorded, since redirected() expects each one it picks to be
			// in force.
			if (natfx::add(r) == 0)
				rdrs_.push_back(d);
		}
	}

	void step()
	{
		const int what = pick(100);
		// The branches after this one pick from flows_, and pick(0) would take a remainder by
		// zero, so an empty list always leads to new_flow().
		if (what < 35 || flows_.empty())
			new_flow();
		else if (what < 60)
			reply(flows_[(size_t)pick((int)flows_.size())]);
		else if (what < 75)
			error_in(flows_[(size_t)pick((int)flows_.size())]);
		else if (what < 85)
			error_out(flows_[(size_t)pick((int)flows_.size())]);
		else if (what < 93)
			redirected();
		else
			fragments();
		ASSERT_EQ(natfx::check_tables(), "");
	}

private:
	// Gives 0 to n - 1; n must be positive.
	int pick(int n) { return (int)(rng_() % (uint32_t)n); }

	// The result is dropped on purpose: a refused rule just leaves the run with fewer rules.
	void add(nat_rule *r) { (void)natfx::add(r); }

	static std::string describe(const Flow &f)
	{
		char b[200];
		std::snprintf(b, sizeof(b), "proto %d %08x:%u -> %08x:%u left as %08x:%u",
		    f.proto, f.isrc, f.isport, f.remote, f.rport, natfx::src(f.wire),
		    f.proto == 1 ? inetfx::get16(&f.wire[24]) : natfx::sport(f.wire));
		std::string r = b;
		for (nat_rule *np = nat_list; np != nullptr; np = np->in_next) {
			std::snprintf(b, sizeof(b), "; rule %u %08x/%08x %08x/%08x fl %x", np->in_redir,
			    ntohl(np->in_in[0]), ntohl(np->in_inmsk[0]), ntohl(np->in_out[0]),
			    ntohl(np->in_outmsk[0]), np->in_flags);
			r += b;
		}
		return r;
	}

	std::vector<uint8_t> payload_packet(uint8_t proto, uint32_t s, uint32_t d, uint16_t sp,
	    uint16_t dp, bool syn, bool *mss)
	{
		const size_t len = (size_t)pick(41);
		std::vector<uint8_t> b;
		*mss = false;
		if (proto == 6) {
			b = pfx::tcp4(s, d, sp, dp, syn ? 0x02 : 0x18, rng_(), syn ? 0 : rng_(), len);
			// The option block is an MSS option of 4 bytes, three no-ops and an end mark: 8 bytes,
			// which keeps the TCP header a whole number of words.
			if (syn && pick(2)) {
				const uint16_t m = (uint16_t)(536 + pick(1000));
				b = pfx::with_tcpopts(b, {2, 4, (uint8_t)(m >> 8), (uint8_t)m, 1, 1, 1, 0});
				*mss = true;
			}
		} else if (proto == 17) {
			b = pfx::udp4(s, d, sp, dp, len);
			// Random payload replaces what udp4() summed, so the checksum is made again. One
			// datagram in five then has it zeroed, meaning no checksum, and new_flow() checks that
			// translation leaves that zero alone.
			for (size_t k = 28; k < b.size(); k++)
				b[k] = (uint8_t)rng_();
			pfx::fix_l4(b);
			if (pick(5) == 0)
				b[26] = b[27] = 0;
		} else {
			b = pfx::echo4(s, d, 8, sp);
		}
		return b;
	}

	void new_flow()
	{
		Flow f;
		const uint8_t protos[] = {6, 17, 1};
		f.proto = protos[pick(3)];
		f.isrc = 0x0a000000 + 2 + (uint32_t)pick(253);
		f.remote = 0x0a010000 + 2 + (uint32_t)pick(60);
		f.isport = (uint16_t)(1024 + pick(64000));
		f.rport = f.proto == 1 ? 0 : (uint16_t)(1 + pick(1023));
		bool mss;
		f.sent = payload_packet(f.proto, f.isrc, f.remote, f.isport, f.rport, true, &mss);
		auto o = natfx::out(f.sent);
		if (o.empty())
			return;	/* no address or port left: refused */
		ASSERT_TRUE(natfx::l4_ok(o)) << "outbound transport sum";
		ASSERT_EQ(natfx::dst(o), f.remote);
		if (f.proto == 17 && inetfx::get16(&f.sent[26]) == 0) {
			ASSERT_EQ(inetfx::get16(&o[26]), 0);
		}
		f.clamped = mss && inetfx::get16(&o[43]) != inetfx::get16(&f.sent[43]);
		// Later errors quote these bytes, and check_quote() demands a correct quoted header sum.
		natfx::ip_fix(o);
		f.wire = o;
		flows_.push_back(f);
	}

	/* Where the outside sends its answers for the flow, from how the flow last left. */
	void reply(const Flow &f)
	{
		const uint32_t to = natfx::src(f.wire);
		bool mss;
		std::vector<uint8_t> r;
		// An ICMP query has no ports; the reply carries the identifier at offset 24 (20 bytes of
		// IP, 4 into ICMP) as it looked on the outside.
		if (f.proto == 1) {
			r = pfx::echo4(f.remote, to, 0, inetfx::get16(&f.wire[24]));
		} else {
			r = payload_packet(f.proto, f.remote, to, f.rport, natfx::sport(f.wire), false, &mss);
		}
		auto i = natfx::in(r);
		ASSERT_FALSE(i.empty());
		ASSERT_EQ(natfx::dst(i), f.isrc) << "reply to the inside host, " << describe(f);
		if (f.proto == 1) {
			ASSERT_EQ(inetfx::get16(&i[24]), f.isport);
		} else {
			ASSERT_EQ(natfx::dport(i), f.isport) << "reply to the inside port";
		}
		ASSERT_TRUE(natfx::l4_ok(i)) << "inbound transport sum";
		// Kept for error_out(): the inside host will quote the delivered form, and the outside
		// must see the form the remote sent.
		last_reply_ = r;
		last_delivered_ = i;
		natfx::ip_fix(last_delivered_);
		last_flow_ = &f;
	}

	/* The quote in a translated error must be what `orig` was, sums judged from bytes. */
	void check_quote(const std::vector<uint8_t> &msg, const std::vector<uint8_t> &orig,
	    bool clamped)
	{
		ASSERT_TRUE(natfx::l4_ok(msg)) << "ICMP sum of the error";
		// The quote starts behind 20 bytes of outer IP header and 8 of ICMP header.
		std::vector<uint8_t> q(msg.begin() + 28, msg.end());
		ASSERT_TRUE(natfx::ip_ok(q)) << "quoted header sum";
		const bool whole = q.size() == orig.size();
		// Offset of the transport checksum behind a 20-byte IP header: 16 into TCP, 6 into UDP, 2
		// into ICMP.
		const size_t sum_at = orig[9] == 6 ? 36 : orig[9] == 17 ? 26 : 22;
		for (size_t k = 0; k < q.size(); k++) {
			// The IP header checksum was already judged from the bytes by ip_ok().
			if (k == 10 || k == 11)
				continue;
			// Happens with a TCP quote of 37 bytes, where only the first checksum byte, at 36, is
			// present.
			if (k == sum_at && k + 1 == q.size())
				break;	/* half a sum quoted: nothing can keep it right */
			if (k == sum_at) {
				if (!clamped) {
					ASSERT_TRUE(natfx::same_sum(inetfx::get16(&q[k]), inetfx::get16(&orig[k])))
					    << "quoted transport sum";
				}
				k++;
				continue;
			}
			// Bytes 42 and 43 hold the MSS value: 40 bytes of headers, then the option's kind and
			// length. A clamped value need not return to what was sent.
			if (clamped && k >= 42 && k < 44)
				continue;
			ASSERT_EQ(q[k], orig[k]) << "quoted byte " << k << " of " << q.size() << " proto "
			    << (int)orig[9] << " clamped " << clamped;
		}
		// A transport sum covers the whole segment, so a shortened quote cannot be summed.
		if (whole) {
			ASSERT_TRUE(natfx::l4_ok(q)) << "quoted transport sum, whole quote";
		}
	}

	void error_in(const Flow &f)
	{
		// From 28 bytes, the IP header and 8 more, up to the whole packet: with 60 bytes, pick(33)
		// adds 0 to 32.
		const size_t qlen = 28 + (size_t)pick((int)f.wire.size() - 27);
		const uint32_t from = pick(2) ? f.remote : 0x0a0100fe;
		auto err = pfx::icmperr4(from, natfx::src(f.wire), f.wire, qlen, pick(2) ? 3 : 11);
		auto i = natfx::in(err);
		ASSERT_FALSE(i.empty());
		ASSERT_EQ(natfx::dst(i), f.isrc) << "error to the inside host";
		check_quote(i, f.sent, f.clamped);
	}

	void error_out(const Flow &f)
	{
		reply(f);
		// A failed ASSERT in reply() returns only from reply(), before last_flow_ is set. A
		// mismatch means there is no fresh reply to quote.
		if (last_flow_ != &f)
			return;
		const size_t qlen = 28 + (size_t)pick((int)last_delivered_.size() - 27);
		auto err = pfx::icmperr4(f.isrc, f.remote, last_delivered_, qlen, 3);
		auto o = natfx::out(err);
		ASSERT_FALSE(o.empty());
		ASSERT_EQ(natfx::src(o), natfx::src(f.wire)) << "error from the outside address";
		// A flow that left untranslated keeps its source address, and the outer header sum is then
		// not judged.
		if (natfx::src(o) != f.isrc) {
			ASSERT_TRUE(natfx::ip_ok(o)) << "outer header sum of an outbound error";
		}
		// Replies are built without an MSS option, so no clamping has to be allowed for.
		check_quote(o, last_reply_, false);
	}

	void redirected()
	{
		if (rdrs_.empty())
			return;
		const Redirect &d = rdrs_[(size_t)pick((int)rdrs_.size())];
		const uint8_t proto = pick(2) ? 6 : 17;
		const uint32_t remote = 0x0a010000 + 2 + (uint32_t)pick(60);
		const uint16_t rsport = (uint16_t)(1024 + pick(64000));
		const uint16_t dp = (uint16_t)(d.pmin + pick(d.pmax - d.pmin + 1));
		bool mss;
		auto p = payload_packet(proto, remote, d.pub, rsport, dp, true, &mss);
		auto i = natfx::in(p);
		ASSERT_FALSE(i.empty());
		// With pnext 0 the port stays. A fixed or one-port redirect always gives pnext; otherwise
		// the offset in the range is kept: pmin 1000, pnext 3000 and port 1007 give 3007.
		const uint16_t want = d.pnext == 0 ? dp
		    : d.fixed || d.pmin == d.pmax ? d.pnext : (uint16_t)(dp - d.pmin + d.pnext);
		if (natfx::dst(i) == d.pub)
			return;	/* an existing session of another rule took it */
		ASSERT_EQ(natfx::dst(i), d.target);
		ASSERT_EQ(natfx::dport(i), want);
		ASSERT_TRUE(natfx::l4_ok(i));
		// The target answers from its own address and port, and the remote must see the public
		// address and port it first wrote to.
		auto a = payload_packet(proto, d.target, remote, want, rsport, false, &mss);
		auto o = natfx::out(a);
		ASSERT_FALSE(o.empty());
		ASSERT_EQ(natfx::src(o), d.pub);
		ASSERT_EQ(natfx::sport(o), dp);
		ASSERT_TRUE(natfx::l4_ok(o));
	}

	void fragments()
	{
		const uint32_t isrc = 0x0a000000 + 2 + (uint32_t)pick(253);
		const uint32_t remote = 0x0a010000 + 2 + (uint32_t)pick(60);
		const uint16_t sp = (uint16_t)(1024 + pick(64000));
		auto whole = pfx::udp4(isrc, remote, sp, 53, 24 + (size_t)pick(40));
		/* A datagram of its own: the fragment caches know pieces by their identification. */
		inetfx::put16(&whole[4], (uint16_t)rng_());
		natfx::ip_fix(whole);
		// Fragment offsets count 8-byte units, so the cut is 16 or 24. The body is at least 8 + 24
		// = 32 bytes, which leaves the second piece 8 or more; the ports are in the first piece
		// alone, which goes out first.
		const size_t cut = 16 + 8 * (size_t)pick(2);
		const size_t body = whole.size() - 20;
		auto o1 = natfx::out(pfx::frag4(whole, 0, cut, true));
		auto o2 = natfx::out(pfx::frag4(whole, cut, body - cut, false));
		if (o1.empty())
			return;
		ASSERT_FALSE(o2.empty());
		ASSERT_EQ(natfx::src(o1), natfx::src(o2)) << "both pieces translated alike";
		std::vector<uint8_t> joined(o1.begin(), o1.end());
		joined.insert(joined.end(), o2.begin() + 20, o2.end());
		// l4_ok() takes its length from this field, which still holds the first piece's size.
		inetfx::put16(&joined[2], (uint16_t)joined.size());
		inetfx::put16(&joined[6], 0);
		ASSERT_TRUE(natfx::l4_ok(joined)) << "sum of the datagram put together";
		/* The cache lets go of a datagram seen whole on the next tick. */
		pfx::ticks(1);
	}

	std::mt19937 rng_;
	std::vector<Flow> flows_;
	std::vector<Redirect> rdrs_;
	std::vector<uint8_t> last_reply_, last_delivered_;
	// Compared only, never followed: flows_ may move its elements when it grows.
	const Flow *last_flow_ = nullptr;
};

/* The clock runs (the fragment caches let go on it): sessions must outlive the run. */
uint32_t *const kAges[] = {&fr_defnatage, &fr_defnaticmpage, &fr_defnatipage, &fr_tcptimeout,
    &fr_tcplastack, &fr_tcpclosed, &fr_tcpclosewait, &fr_tcphalfclosed};

// The timeouts are globals shared with other tests in the program, so they are saved before the
// run and put back after the flush.
class NatOracle : public ::testing::TestWithParam<uint32_t> {
protected:
	void SetUp() override
	{
		for (size_t i = 0; i < sizeof(kAges) / sizeof(kAges[0]); i++) {
			saved_[i] = *kAges[i];
			*kAges[i] = 1u << 24;
		}
		natfx::start();
	}
	void TearDown() override
	{
		natfx::finish();
		for (size_t i = 0; i < sizeof(kAges) / sizeof(kAges[0]); i++)
			*kAges[i] = saved_[i];
	}
	uint32_t saved_[sizeof(kAges) / sizeof(kAges[0])];
};

TEST_P(NatOracle, ChecksumsRepliesAndTables)
{
	const bool longrun = std::getenv("VORLIX_LONG_RANDOM") != nullptr;
	const int steps = longrun ? 10000 : 3000;
	const int rounds = longrun ? 4 : 1;
	for (int round = 0; round < rounds; round++) {
		SCOPED_TRACE(round);
		// Seed 1 uses 7919 to 7922 for its rounds and seed 2 starts at 15838, so no two rounds
		// share a generator seed.
		Oracle o(GetParam() * 7919u + (uint32_t)round);
		o.load_rules();
		for (int k = 0; k < steps; k++) {
			o.step();
			// An ASSERT inside step() or its helpers leaves only that function, so the loop has to
			// look for the failure itself; seed and step say where to replay it.
			if (::testing::Test::HasFatalFailure()) {
				ADD_FAILURE() << "seed " << GetParam() << " step " << k;
				return;
			}
		}
		EXPECT_EQ(natfx::check_tables(), "");
		(void)natfx::flush(0);
		(void)natfx::flush(1);
		// The next round's Oracle knows nothing of these rules and flows, so both flushes must
		// have emptied the tables.
		EXPECT_EQ(nat_instances, nullptr);
		EXPECT_EQ(natfx::hostmaps(), 0u);
	}
}

INSTANTIATE_TEST_SUITE_P(Seeds, NatOracle, ::testing::Values(1u, 2u, 3u));

} // namespace
