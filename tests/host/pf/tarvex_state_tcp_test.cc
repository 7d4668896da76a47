// TCP through keep-state rules: tables of segment sequences, and after each segment both
// sides' states, whether the table matched it, and the queue's timeout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "kern/errno.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_state.h"

using namespace vx;

namespace {

constexpr uint8_t F = 0x01, S = 0x02, R = 0x04, P = 0x08, A = 0x10;
constexpr uint32_t IN_HOST = 0x0a010001, OUT_HOST = 0x0b000002;	/* side 0, side 1 */
constexpr int ANY = -1;

class TarvexStateTcp : public ::testing::Test {
protected:
	void SetUp() override
	{
		pfx::start();
		ASSERT_EQ(pfx::enable(true), 0);
		/* Nothing comes in unless the table lets it; everything TCP going out keeps state. */
		pfx::add_rule(FR_BLOCK | FR_INQUE);
		rule_ = pfx::add_rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE, 6);
	}
	void TearDown() override { pfx::finish(); }
	pfx::Rule *rule_ = nullptr;
};

struct Seg {
	bool out;		/* from side 0 (out) or side 1 (in) */
	uint8_t flags;
	uint32_t seq, ack;
	size_t len;
	int hit;		/* 1: the table matched it; 0: it went to the rules */
	int s0, s1;		/* the sides' states after it */
	int ttl;		/* half-seconds the entry has left, or ANY */
	bool pass = true;
};

struct Case {
	const char *name;
	std::vector<Seg> segs;
};

std::vector<uint8_t>
segment(const Seg &s)
{
	return s.out ? pfx::tcp4(IN_HOST, OUT_HOST, 1025, 80, s.flags, s.seq, s.ack, s.len)
	    : pfx::tcp4(OUT_HOST, IN_HOST, 80, 1025, s.flags, s.seq, s.ack, s.len);
}

/* One segment through the hooks: the verdict and the table's view afterwards. */
void
send(const Seg &s, const std::string &where)
{
	const uint32_t hits = ips_stats.iss_hits;
	const auto r = pfx::run(&pfx::ifs[1].ifp, s.out, segment(s));
	EXPECT_EQ(r.error == 0, s.pass) << where;
	EXPECT_EQ((int)(ips_stats.iss_hits - hits), s.hit) << where;
	ASSERT_EQ(pfx::entries().size(), 1u) << where;
	const ipstate *is = ips_list;
	if (s.s0 != ANY) {
		EXPECT_EQ((int)is->is_state[0], s.s0) << where;
	}
	if (s.s1 != ANY) {
		EXPECT_EQ((int)is->is_state[1], s.s1) << where;
	}
	if (s.ttl != ANY) {
		EXPECT_EQ(pfx::ttl_left(is), s.ttl) << where;
	}
}

const std::vector<Seg> kOpen = {
	{true, S, 100, 0, 0, 0, 2, 0, 480},
	{false, S | A, 500, 101, 0, 1, 2, 3, 480},
	{true, A, 101, 501, 0, 1, 5, 3, 864000},
	{false, A | P, 501, 101, 10, 1, 5, 5, 864000},
};

std::vector<Seg>
opened(std::vector<Seg> more)
{
	std::vector<Seg> v = kOpen;
	v.insert(v.end(), more.begin(), more.end());
	return v;
}

TEST_F(TarvexStateTcp, Sequences)
{
	const std::vector<Case> cases = {
	    {"handshake and first answer", kOpen},
	    {"half-close", opened({
		{true, F | A, 101, 511, 0, 1, 7, 5, 14400},
		{false, A, 511, 102, 0, 1, 7, 6, 14400},
	    })},
	    {"FIN both ways", opened({
		{true, F | A, 101, 511, 0, 1, 7, 5, 14400},
		{false, A, 511, 102, 0, 1, 7, 6, 14400},
		{false, F | A, 511, 102, 0, 1, 7, 9, 480},
		{true, A, 102, 512, 0, 1, 11, 9, 480},
	    })},
	    {"RST with data", opened({{false, R | A, 511, 101, 4, 1, 5, 6, 14400}})},
	    {"RST without data", opened({{true, R, 101, 0, 0, 1, 0, 5, 120}})},
	    {"SYN+ACK first", {
		{true, S | A, 100, 900, 0, 0, 3, 0, 480},
		{false, A, 900, 101, 0, 1, 3, 4, 480},
		{true, A, 101, 900, 0, 1, 5, 4, 864000},
		{false, A, 900, 101, 0, 1, 5, 5, 864000},
	    }},
	    {"simultaneous open", {
		{true, S, 100, 0, 0, 0, 2, 0, 480},
		{false, S, 500, 0, 0, 1, 2, 2, 480},
		{true, S | A, 100, 501, 0, 1, 3, 2, 480},
		{false, S | A, 500, 101, 0, 1, 3, 3, 480},
		{true, A, 101, 501, 0, 1, 5, 3, 864000},
		{false, A, 501, 101, 0, 1, 5, 5, 864000},
	    }},
	    /* The window is not checked: a reset far outside it on the 4-tuple closes the side. */
	    {"reset outside the window", opened({{false, R, 0x80000000u, 0, 0, 1, 5, 0, 120}})},
	    /* Data before the handshake completes is no move the table knows: the rules judge it. */
	    {"data while opening", {
		{true, S, 100, 0, 0, 0, 2, 0, 480},
		{false, A | P, 500, 101, 5, 0, 2, 0, 480, false},
	    }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		for (size_t i = 0; i < c.segs.size(); i++)
			send(c.segs[i], std::string(c.name) + " segment " + std::to_string(i));
		int cls = 0;
		ASSERT_EQ(pfx::ioctl(QZTIOC_FLUSH, &cls, QZT_MINOR_STATE), 0);
		EXPECT_EQ(cls, 1);
		EXPECT_EQ(ips_count, 0u);
	}
}

/* A retransmitted SYN is let through without changing or refreshing anything. */
TEST_F(TarvexStateTcp, RetransmittedSynRefreshesNothing)
{
	send({true, S, 100, 0, 0, 0, 2, 0, 480}, "first SYN");
	pfx::ticks(10);
	send({true, S, 100, 0, 0, 1, 2, 0, 470}, "again");
}

/* A side in state 1 accepts nothing: the lookup fails and the blocking rule decides. */
TEST_F(TarvexStateTcp, RejectedSegmentGoesToTheRules)
{
	for (const Seg &s : kOpen)
		send(s, "open");
	ips_list->is_state[1] = 1;
	const uint32_t miss = ips_stats.iss_miss;
	send({false, A, 511, 101, 0, 0, 5, 1, ANY, false}, "from state 1");
	EXPECT_EQ(ips_stats.iss_miss, miss + 1);
	EXPECT_EQ(frstats[0].fs[FRS_BLOCKED], 1u);
}

/* The timeout of the state the last moving segment produced ends the entry. */
TEST_F(TarvexStateTcp, Expiry)
{
	for (const Seg &s : kOpen)
		send(s, "open");
	send({true, F | A, 101, 511, 0, 1, 7, 5, 14400}, "close");
	fr_ticks += 14399;
	pfx::ticks(1);
	EXPECT_EQ(ips_count, 1u) << "one tick early";
	pfx::ticks(1);
	EXPECT_EQ(ips_count, 0u);
	EXPECT_EQ(rule_->r.rl_statecnt, 0);
}

/* Window scale and segment size are read from the SYN into side 0, from the SYN+ACK into 1. */
TEST_F(TarvexStateTcp, OptionsIntoTheWindowRecords)
{
	struct Row {
		std::vector<uint8_t> syn, synack;
		uint32_t mss0, ws0, mss1, ws1;
	};
	const Row rows[] = {
		{{2, 4, 0x05, 0xb4, 1, 3, 3, 7}, {2, 4, 0x05, 0x78, 3, 3, 2}, 1460, 7, 1400, 2},
		{{3, 3, 20, 1, 2, 4, 0x02, 0x18}, {3, 3, 200}, 536, 14, 0, 0},	/* > 14, >= 128 */
		/* A length that runs off the end stops the reading. */
		{{1, 1, 2, 4, 0x04, 0x00, 3, 9, 5}, {}, 1024, 0, 0, 0},
	};
	for (const Row &r : rows) {
		auto syn = pfx::with_tcpopts(pfx::tcp4(IN_HOST, OUT_HOST, 1025, 80, S, 100), r.syn);
		ASSERT_EQ(pfx::run(&pfx::ifs[1].ifp, true, syn).error, 0);
		ASSERT_EQ(pfx::entries().size(), 1u);
		const ipstate *is = ips_list;
		EXPECT_EQ(is->is_tcp.ts_data[0].td_maxseg, r.mss0);
		EXPECT_EQ(is->is_tcp.ts_data[0].td_winscale, r.ws0);
		EXPECT_EQ(is->is_tcp.ts_data[0].td_winflags, 3u);
		if (!r.synack.empty()) {
			auto sa = pfx::with_tcpopts(pfx::tcp4(OUT_HOST, IN_HOST, 80, 1025, S | A, 500, 101),
			    r.synack);
			ASSERT_EQ(pfx::run(&pfx::ifs[1].ifp, false, sa).error, 0);
			EXPECT_EQ(is->is_tcp.ts_data[1].td_maxseg, r.mss1);
			EXPECT_EQ(is->is_tcp.ts_data[1].td_winscale, r.ws1);
			EXPECT_EQ(is->is_isn[0], 101u);
			EXPECT_EQ(is->is_isn[1], 501u);
		}
		int cls = 0;
		ASSERT_EQ(pfx::ioctl(QZTIOC_FLUSH, &cls, QZT_MINOR_STATE), 0);
	}
}

/* A state number above the last stops the system with the state pair printed. */
TEST_F(TarvexStateTcp, ImpossibleStatePanics)
{
	auto seg = pfx::tcp4(IN_HOST, OUT_HOST, 1025, 80, A, 101, 501);
	struct fr_pktinfo pi;
	memset(&pi, 0, sizeof(pi));
	pi.pk_dp = reinterpret_cast<char *>(&seg[20]);
	pi.pk_plen = (int32_t)seg.size();
	pi.pk_hlen = 20;
	ipstate is;
	memset(&is, 0, sizeof(is));
	is.is_state[0] = 12;
	is.is_state[1] = 5;
	vxhost::console_clear();
	std::string what;
	try {
		(void)fr_tcp_age(&is.is_sti, &pi, ips_tqtqb, 0);
	} catch (const vxhost::Panic &e) {
		what = e.what();
	}
	EXPECT_NE(what.find("invalid TCP state"), std::string::npos) << what;
	EXPECT_NE(vxhost::console().find("flags 10 si "), std::string::npos) << vxhost::console();
	EXPECT_NE(vxhost::console().find("nstate 12 ostate 5\n"), std::string::npos);
}

/* A new initial sequence number: the segment leaves rewritten, the answer's ack comes back. */
TEST_F(TarvexStateTcp, SequenceOffsets)
{
	(void)frflush(0, 0, 0xc000);
	pfx::add_rule(FR_BLOCK | FR_INQUE);
	pfx::add_rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE | FR_NEWISN, 6);
	const auto syn = pfx::tcp4(IN_HOST, OUT_HOST, 1025, 80, S, 100);
	auto r = pfx::run(&pfx::ifs[1].ifp, true, syn);
	ASSERT_EQ(r.error, 0);
	ASSERT_EQ(r.passed.size(), syn.size());
	const uint32_t nseq = (uint32_t)inetfx::get16(&r.passed[24]) << 16 | inetfx::get16(&r.passed[26]);
	EXPECT_NE(nseq, 100u);
	auto check = r.passed;
	pfx::fix_l4(check);
	EXPECT_EQ(check, r.passed) << "the rewritten segment's sum";
	/* The answer acknowledges the new number; side 0 must see its own. */
	auto sa = pfx::tcp4(OUT_HOST, IN_HOST, 80, 1025, S | A, 500, nseq + 1);
	r = pfx::run(&pfx::ifs[1].ifp, false, sa);
	ASSERT_EQ(r.error, 0);
	const uint32_t ack = (uint32_t)inetfx::get16(&r.passed[28]) << 16 | inetfx::get16(&r.passed[30]);
	EXPECT_EQ(ack, 101u);
	check = r.passed;
	pfx::fix_l4(check);
	EXPECT_EQ(check, r.passed);
}

} // namespace
