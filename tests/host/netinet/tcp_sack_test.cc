// Selective acknowledgement (tcp_world.h): the scoreboard from SACK options, what the
// cumulative ACK removes, the blocks a receiver reports, and recovery against a scripted
// peer that reports holes.
#include <gtest/gtest.h>

#include "tcp_world.h"

using namespace tcpw;

namespace {

// Plain copy of one scoreboard entry, so that a test can compare the whole list with EXPECT_EQ and
// have it printed through the operator below.
struct Hole {
	uint32_t start, end, rxmit;
	bool operator==(const Hole &o) const
	{
		return start == o.start && end == o.end && rxmit == o.rxmit;
	}
};
std::ostream &
operator<<(std::ostream &os, const Hole &h)
{
	return os << "[" << h.start << "," << h.end << ")@" << h.rxmit;
}

/* A SACK option of the given blocks, as the bytes tcp_dooptions hands on. */
std::vector<uint8_t>
sack_opt(const std::vector<std::pair<uint32_t, uint32_t>> &blocks, int len = -1)
{
	// The length byte counts kind, length and 8 bytes a block, so two blocks give 18. A
	// non-negative len replaces it, to build a malformed option.
	std::vector<uint8_t> o = {TCPOPT_SACK, (uint8_t)(len >= 0 ? len : 2 + 8 * blocks.size())};
	for (auto [l, r] : blocks)
		for (uint32_t v : {l, r})
			for (int i = 0; i < 4; i++)
				o.push_back((uint8_t)(v >> (24 - 8 * i)));
	// Pads with zeroes when len claims more than was built, so a reader that goes by the length
	// byte stays inside the vector: one block makes 10 bytes, and len 12 grows it to 12.
	if (o.size() < o[1])
		o.resize(o[1]);
	return o;
}

// Calls the SACK functions directly on a bare control block; no handshake or socket is involved.
class Sack : public Tcp {
protected:
	void SetUp() override
	{
		Tcp::SetUp();
		std::memset(&tb_, 0, sizeof(tb_));
		// These must follow the memset, because an empty tail queue is not all zeroes: its head
		// points back at itself.
		tailq_init(&tb_.snd_holes);
		tailq_init(&tb_.segq);
		tailq_init(&tb_.timeq);
		tb_.t_flags = TF_USE_SACK;
		tb_.snd_una = 1000;
		tb_.snd_max = 20000;
		// snd_fack and rcv_last_sack start at snd_una, meaning nothing is SACKed yet. The first
		// block above 1000 therefore leaves a hole that begins at 1000.
		tb_.snd_fack = 1000;
		tb_.rcv_last_sack = 1000;
	}
	void TearDown() override
	{
		// Holes are also counted in the global tcp_sack_globalholes, so any left here would be
		// counted against the next test.
		tcp_free_sackholes(&tb_);
		tcp_sack_tp_maxholes = 32;
		tcp_sack_globalmaxholes = 1024;
		Tcp::TearDown();
	}
	void option(uint32_t ack, const std::vector<uint8_t> &o, uint8_t flags = TH_ACK)
	{
		struct tcphdr th{};
		th.th_ack = ack;
		th.th_flags = flags;
		// The length handed over is the option's own length byte, not the vector's size; the
		// malformed rows depend on that.
		tcp_sack_option(&tb_, &th, o.data(), o[1]);
	}
	void cumulative(uint32_t ack)
	{
		struct tcphdr th{};
		th.th_ack = ack;
		th.th_flags = TH_ACK;
		tcp_del_sackholes(&tb_, &th);
	}
	std::vector<Hole> holes() const
	{
		std::vector<Hole> v;
		for (const struct sackhole *h = tailq_first(&tb_.snd_holes); h != nullptr;
		    h = tailq_next(h, &sackhole::sack_link))
			v.push_back({h->start, h->end, h->rxmit});
		// Each look at the list also checks the stored count against it. EXPECT is used because
		// ASSERT cannot return from a function with a value.
		EXPECT_EQ((int)v.size(), tb_.snd_hole_count);
		return v;
	}

	struct tcpcb tb_;
};

TEST_F(Sack, MalformedOrOutOfRangeOptionsAreIgnored)
{
	// The rows share one control block, so each must leave it as it was for the next. Length 12
	// leaves 10 bytes for blocks, which is no multiple of 8, and 20001 is one past snd_max.
	const struct {
		const char *name;
		uint32_t ack;
		std::vector<uint8_t> opt;
		uint8_t flags;
	} rows[] = {
		{"length 9", 1000, sack_opt({{3000, 4000}}, 9), TH_ACK},
		{"length 12", 1000, sack_opt({{3000, 4000}}, 12), TH_ACK},
		{"length 2, no block", 1000, sack_opt({}), TH_ACK},
		{"ACK below snd_una", 999, sack_opt({{3000, 4000}}), TH_ACK},
		{"ACK above snd_max", 20001, sack_opt({{3000, 4000}}), TH_ACK},
		{"no ACK flag", 1000, sack_opt({{3000, 4000}}), 0},
		{"block at or below the ACK", 2000, sack_opt({{1500, 2000}}), TH_ACK},
		{"block past snd_max", 1000, sack_opt({{3000, 20001}}), TH_ACK},
		{"empty block", 1000, sack_opt({{3000, 3000}}), TH_ACK},
		{"inverted block", 1000, sack_opt({{4000, 3000}}), TH_ACK},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		option(r.ack, r.opt, r.flags);
		EXPECT_TRUE(holes().empty());
		EXPECT_EQ(tb_.rcv_last_sack, 1000u);
	}
	// The same block that the next test accepts, with the flag cleared.
	tb_.t_flags = 0;
	option(1000, sack_opt({{3000, 4000}}));
	EXPECT_TRUE(holes().empty()) << "not a SACK connection";
}

TEST_F(Sack, BlocksBuildTheScoreboard)
{
	option(1000, sack_opt({{3000, 4000}}));
	// The hole runs from the old rcv_last_sack to the start of the block. Its rxmit equals its
	// start: nothing of it has been resent.
	EXPECT_EQ(holes(), (std::vector<Hole>{{1000, 3000, 1000}}));
	EXPECT_EQ(tb_.rcv_last_sack, 4000u);
	EXPECT_EQ(tb_.snd_fack, 4000u);
	option(1000, sack_opt({{5000, 6000}}));
	EXPECT_EQ(holes(), (std::vector<Hole>{{1000, 3000, 1000}, {4000, 5000, 4000}}));
	EXPECT_EQ(tb_.rcv_last_sack, 6000u);
	/* Given out of order, taken in ascending order: trims the first, fills the second. */
	option(1000, sack_opt({{4000, 5000}, {2500, 3000}}));
	// [2500,3000) cuts the tail of the first hole and [4000,5000) covers the second completely,
	// which takes it off the global count too.
	EXPECT_EQ(holes(), (std::vector<Hole>{{1000, 2500, 1000}}));
	EXPECT_EQ(tcp_sack_globalholes, 1);
	/* Inside: split, each half keeping its retransmission mark in range. */
	tailq_first(&tb_.snd_holes)->rxmit = 1800;
	option(1000, sack_opt({{1500, 1600}}));
	// The mark at 1800 lies above the lower half, so there it is pulled back to that half's end,
	// 1500; the upper half keeps 1800.
	EXPECT_EQ(holes(), (std::vector<Hole>{{1000, 1500, 1500}, {1600, 2500, 1800}}));
	/* A block covering the start and one covering the end of a hole. */
	option(1000, sack_opt({{1000, 1200}, {1400, 1500}}));
	// The lower hole loses both ends, and its mark drops from 1500 to 1400 to stay within the
	// hole.
	EXPECT_EQ(holes(), (std::vector<Hole>{{1200, 1400, 1400}, {1600, 2500, 1800}}));
	EXPECT_EQ(tcp_sack_globalholes, 2);
}

TEST_F(Sack, ABlockReachingBelowTheAckLeavesNoInvertedHole)
{
	// The ACK at 2000 is already past the block's left edge, 1500. A hole from the ACK to that
	// edge would end before it starts.
	option(2000, sack_opt({{1500, 3000}}));
	EXPECT_TRUE(holes().empty());
	EXPECT_EQ(tb_.rcv_last_sack, 3000u);
}

TEST_F(Sack, SplittingStopsAtTheLimits)
{
	/* 32 holes: a block every 200 bytes above the first. */
	for (uint32_t i = 0; i < 32; i++)
		option(1000, sack_opt({{2000 + 200 * i, 2100 + 200 * i}}));
	// The first block leaves [1000,2000) and each later one a 100-byte hole, such as [2100,2200),
	// which reaches the per-connection limit exactly.
	ASSERT_EQ(holes().size(), 32u);
	const std::vector<Hole> before = holes();
	// Lies inside the first hole, so taking it would need a 33rd entry.
	option(1000, sack_opt({{1200, 1300}}));
	EXPECT_EQ(holes(), before) << "no split past 32 holes";
	/* The global limit stops the very first hole too. */
	tcp_free_sackholes(&tb_);
	// Moved back so that the block at 3000 is again above everything reported and calls for a new
	// hole.
	tb_.rcv_last_sack = 1000;
	tcp_sack_globalmaxholes = 0;
	option(1000, sack_opt({{3000, 4000}}));
	EXPECT_TRUE(holes().empty());
	tcp_sack_globalmaxholes = 1;
	option(1000, sack_opt({{3000, 4000}, {5000, 6000}}));
	EXPECT_EQ(holes(), (std::vector<Hole>{{1000, 3000, 1000}})) << "the second needs a hole";
	EXPECT_EQ(tcp_sack_globalholes, 1);
}

TEST_F(Sack, TheCumulativeAckFreesAndShortensHoles)
{
	option(1000, sack_opt({{3000, 4000}, {5000, 6000}}));
	ASSERT_EQ(holes().size(), 2u);
	// 3500 is past the end of [1000,3000), which goes, and below the start of [4000,5000), which
	// stays whole.
	cumulative(3500);
	EXPECT_EQ(holes(), (std::vector<Hole>{{4000, 5000, 4000}}));
	cumulative(4200);
	// The mark moves up with the start; left at 4000 it would lie outside the hole.
	EXPECT_EQ(holes(), (std::vector<Hole>{{4200, 5000, 4200}}));
	struct tcphdr th{};
	// The remaining hole lies below 30000, so it would be freed if this ACK were believed.
	th.th_ack = 30000;
	th.th_flags = TH_ACK;
	tcp_del_sackholes(&tb_, &th);
	EXPECT_EQ(holes().size(), 1u) << "an acknowledgement past snd_max says nothing";
	cumulative(6000);
	EXPECT_TRUE(holes().empty());
	EXPECT_EQ(tcp_sack_globalholes, 0);
}

TEST_F(Sack, OutputAndAdjustFollowTheHoles)
{
	option(1000, sack_opt({{3000, 4000}, {5000, 6000}}));
	tb_.snd_nxt = 3500;
	tcp_sack_adjust(&tb_);
	EXPECT_EQ(tb_.snd_nxt, 4000u) << "inside SACKed data: on to the next hole";
	// Inside a hole there is still data to send, so snd_nxt stays.
	tb_.snd_nxt = 1500;
	tcp_sack_adjust(&tb_);
	EXPECT_EQ(tb_.snd_nxt, 1500u);
	// The end of a hole is exclusive: 5000 is already the first SACKed byte.
	tb_.snd_nxt = 5000;
	tcp_sack_adjust(&tb_);
	EXPECT_EQ(tb_.snd_nxt, 6000u) << "past the last hole: on to rcv_last_sack";
	// Starts at -1 so that the 0 checked below must come from the call. The call sets it to the
	// bytes resent so far, the sum of rxmit - start over the holes.
	int n = -1;
	struct sackhole *h = tcp_sack_output(&tb_, &n);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->start, 1000u);
	EXPECT_EQ(n, 0);
	h->rxmit = 3000;	/* all of the first resent */
	tailq_next(h, &sackhole::sack_link)->rxmit = 4500;
	// The first hole's mark has reached its end, so the second is offered; 2000 bytes count from
	// the first and 500 from the second.
	h = tcp_sack_output(&tb_, &n);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->start, 4000u);
	EXPECT_EQ(n, 2000 + 500);
	h->rxmit = 5000;
	// With both marks at the ends no hole is left to send, yet the total is still reported: 2000 +
	// 1000.
	EXPECT_EQ(tcp_sack_output(&tb_, &n), nullptr);
	EXPECT_EQ(n, 3000);
}

TEST_F(Sack, NeverMoreThanThreeBlocks)
{
	tb_.t_segqlen = 5;
	tb_.rcv_sack_flags = TCP_SACK_DSACK_PENDING;
	// Five queued ranges and one pending duplicate would make six; the result is capped at three.
	EXPECT_EQ(tcp_sack_numblks(&tb_), 3);
	tb_.t_segqlen = 1;
	EXPECT_EQ(tcp_sack_numblks(&tb_), 2);
	tb_.rcv_sack_flags = 0;
	EXPECT_EQ(tcp_sack_numblks(&tb_), 1);
	tb_.t_flags = 0;
	EXPECT_EQ(tcp_sack_numblks(&tb_), 0);
	tb_.t_segqlen = 0;
}

/* A connection with SACK agreed in the handshake. */
class SackConn : public Tcp {
protected:
	struct socket *sack_established()
	{
		// The peer's SYN options: MSS 0x0200 = 512, SACK permitted, and two NOPs that pad to 8
		// bytes.
		struct socket *so = established({2, 4, 2, 0, 4, 2, 1, 1});
		EXPECT_TRUE(tcb(so)->t_flags & TF_USE_SACK);
		return so;
	}
	/* The SACK blocks of a segment the kernel sent, in order. */
	static std::vector<std::pair<uint32_t, uint32_t>> blocks(const Out &o)
	{
		std::vector<std::pair<uint32_t, uint32_t>> v;
		const std::vector<uint8_t> op = o.opts();
		// NOP is a single byte without a length, so it is stepped over alone; other kinds are
		// skipped by their length byte.
		for (size_t i = 0; i < op.size();) {
			if (op[i] == TCPOPT_NOP) {
				i++;
				continue;
			}
			if (op[i] == TCPOPT_EOL || i + 1 >= op.size())
				break;
			if (op[i] == TCPOPT_SACK)
				for (size_t j = i + 2; j + 8 <= i + op[i + 1]; j += 8)
					v.push_back({inetfx::get16(&op[j]) << 16 | inetfx::get16(&op[j + 2]),
					    inetfx::get16(&op[j + 4]) << 16 | inetfx::get16(&op[j + 6])});
			// A length below 2 still moves the walk on by 2, so it cannot stand still.
			i += op[i + 1] < 2 ? 2 : op[i + 1];
		}
		return v;
	}
};

TEST_F(SackConn, TheReceiverReportsNewestBlocksFirstAndADuplicateFirstOfAll)
{
	struct socket *s2 = sack_established();
	// off counts from the first data byte, kIrs + 1, since the peer's SYN used up kIrs.
	auto seg = [&](uint32_t off, size_t n) {
		Seg s = from_peer(s2, kIrs + 1 + off, iss_ + 1);
		s.data.assign(n, 'x');
		return s;
	};
	deliver(seg(1000, 100));
	deliver(seg(3000, 100));
	ASSERT_EQ(g_out.size(), 2u);
	EXPECT_EQ(blocks(g_out[0]),
	    (std::vector<std::pair<uint32_t, uint32_t>>{{kIrs + 1001, kIrs + 1101}}));
	EXPECT_EQ(blocks(g_out[1]), (std::vector<std::pair<uint32_t, uint32_t>>{
	    {kIrs + 3001, kIrs + 3101}, {kIrs + 1001, kIrs + 1101}}));
	/* The same segment again: a duplicate report ahead of the queue's blocks. */
	deliver(seg(1000, 100));
	ASSERT_EQ(g_out.size(), 3u);
	const auto b = blocks(g_out[2]);
	// One duplicate report and the two ranges still queued.
	ASSERT_EQ(b.size(), 3u);
	EXPECT_EQ(b[0], (std::pair<uint32_t, uint32_t>{kIrs + 1001, kIrs + 1101}));
	/* Data below the cumulative ACK draws a block below it. */
	deliver(seg(0, 100));
	// The first copy is in order and moves the ACK to kIrs + 101, which makes the second copy
	// entirely old.
	deliver(seg(0, 100));
	const auto d = blocks(g_out.back());
	ASSERT_FALSE(d.empty());
	EXPECT_EQ(d[0], (std::pair<uint32_t, uint32_t>{kIrs + 1, kIrs + 101}));
	EXPECT_LE(d[0].second, g_out.back().ack());
}

TEST_F(SackConn, TwoHolesAreResentInOneRecoveryFromTheScoreboard)
{
	struct socket *so = sack_established();
	struct tcpcb *tp = tcb(so);
	/* A window for all eight segments; a call sends at most four. */
	tp->snd_cwnd = 8 * 512;
	// The write sends the first burst and the tcp_output call after it the rest; the snd_max check
	// confirms that all 4096 bytes are out.
	write(so, std::string(8 * 512, 'd'));
	(void)tcp_output(tp);
	const uint32_t base = iss_ + 1;
	ASSERT_EQ(tp->snd_max, base + 8 * 512) << g_out.size();
	g_out.clear();
	/* Segments 0 and 3 lost: the peer SACKs 1-2 and then 4-7. */
	auto sack_ack = [&](std::vector<std::pair<uint32_t, uint32_t>> b) {
		Seg s = from_peer(so, kIrs + 1, base);
		// Two NOPs bring the options to a multiple of 4: 2 + 10 for one block, 2 + 18 for two.
		s.opts = {1, 1};
		auto o = sack_opt(b);
		s.opts.insert(s.opts.end(), o.begin(), o.end());
		deliver(s);
	};
	sack_ack({{base + 512, base + 1024}});
	sack_ack({{base + 512, base + 1536}});
	EXPECT_TRUE(g_out.empty());
	// The third ACK at base starts recovery. Relative to base the holes are now [0,512) and
	// [1536,2048).
	sack_ack({{base + 2048, base + 4096}, {base + 512, base + 1536}});
	ASSERT_EQ(g_out.size(), 1u) << "recovery starts with one segment";
	EXPECT_EQ(g_out[0].seq(), base);
	EXPECT_EQ(g_out[0].dlen(), 512);
	EXPECT_EQ(tp->t_partial_acks, 0);
	EXPECT_EQ(tp->snd_hole_count, 2);
	g_out.clear();
	/* The first hole's resend arrives: a partial ACK, and the second hole goes. */
	Seg s = from_peer(so, kIrs + 1, base + 1536);
	// Bytes 512 to 1536 had already arrived, so filling the first hole moves the ACK straight to
	// the start of the second.
	s.opts = {1, 1};
	auto o = sack_opt({{base + 2048, base + 4096}});
	s.opts.insert(s.opts.end(), o.begin(), o.end());
	deliver(s);
	ASSERT_FALSE(g_out.empty());
	EXPECT_EQ(g_out[0].seq(), base + 1536);
	EXPECT_EQ(g_out[0].dlen(), 512);
	for (const Out &x : g_out)
		EXPECT_FALSE(seq_geq(x.seq(), base + 2048) && seq_lt(x.seq(), base + 4096))
		    << "SACKed data is not resent";
	EXPECT_EQ(tcpstat.rexmt_timeouts, 0u);
	g_out.clear();
	// Acknowledges everything up to snd_max; t_partial_acks goes back to -1, its value outside
	// recovery.
	deliver(from_peer(so, kIrs + 1, base + 4096));
	EXPECT_EQ(tp->t_partial_acks, -1) << "recovery over";
	EXPECT_EQ(tp->snd_hole_count, 0);
	EXPECT_EQ(tp->snd_una, base + 4096);
}

} // namespace
