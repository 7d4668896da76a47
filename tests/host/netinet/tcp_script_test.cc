// TCP against a scripted peer (tcp_world.h): segment tables, timer schedules and a
// lossy wire.
#include <gtest/gtest.h>

#include <map>

#include "tcp_world.h"

using namespace tcpw;

namespace {

TEST_F(Tcp, ActiveOpenSendsTheSynOptionsAndCompletesOnSynAck)
{
	struct socket *so = new_socket();
	ASSERT_EQ(tcp_usrreq(so, REQ_CONNECT, nullptr, nam(kPeer, kPeerPort), nullptr, nullptr), 0);
	struct tcpcb *tp = tcb(so);
	EXPECT_EQ(tp->t_state, TCPS_SYN_SENT);
	EXPECT_TRUE(so->so_status & SOS_CONNECTING);
	ASSERT_EQ(g_out.size(), 1u);
	const Out syn = g_out[0];
	EXPECT_EQ(syn.flags(), TH_SYN);
	/* MSS, window scale, SACK permitted, then the timestamps' kind and length. */
	const std::vector<uint8_t> head = {2, 4, 5, 0xb4, 1, 3, 3, 0, 4, 2, 1, 1, 1, 1, 8, 10};
	// The 16 bytes of head are followed by 8 bytes of timestamp values, hence 24. Those values are
	// not compared. The MSS 0x05b4 is 1460.
	const std::vector<uint8_t> opts = syn.opts();
	ASSERT_EQ(opts.size(), 24u);
	EXPECT_EQ(std::vector<uint8_t>(opts.begin(), opts.begin() + 16), head);
	EXPECT_EQ(syn.ack(), 0u);
	/* The establishment limit is 75 s. */
	EXPECT_EQ(tp->t_timer[TCPT_KEEP].c_time, 150 * (hz / 2));

	// Acknowledges syn.seq() + 1 because a SYN takes one sequence number; for the same reason the
	// kernel must answer with kIrs + 1.
	Seg sa = from_peer(so, kIrs, syn.seq() + 1, TH_SYN | TH_ACK);
	sa.opts = kMss512;
	deliver(sa);
	EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
	EXPECT_TRUE(so->so_status & SOS_CONNECTED);
	ASSERT_EQ(g_out.size(), 2u);
	EXPECT_EQ(g_out[1].flags(), TH_ACK);
	EXPECT_EQ(g_out[1].seq(), syn.seq() + 1);
	EXPECT_EQ(g_out[1].ack(), kIrs + 1);
	EXPECT_EQ(tp->t_peer_mss, 512);
	EXPECT_EQ(tcpstat.connects, 1u);
	EXPECT_EQ(tcpstat.conn_attempts, 1u);
}

TEST_F(Tcp, SegmentsToNoConnection)
{
	// One segment to a port without a socket and the answer it must draw. The counter is a pointer
	// to member, so each row names the statistic it must raise. In the first row 1006 is 1000 + 1
	// for the SYN + 5 bytes of data.
	struct Row {
		const char *name;
		uint8_t flags;
		int off_words;
		uint8_t out_flags;	/* 0: nothing sent */
		uint32_t out_seq, out_ack;
		uint64_t tcpstat::*counter;
	} rows[] = {
		{"SYN with 5 bytes: RST+ACK past SYN and data", TH_SYN, -1, TH_RST | TH_ACK, 0, 1006,
		    &tcpstat::no_port},
		{"ACK: RST at its acknowledgement", TH_ACK, -1, TH_RST, 777, 0, &tcpstat::no_port},
		{"RST: no answer", TH_RST, -1, 0, 0, 0, &tcpstat::no_port},
		{"data offset 4", TH_SYN, 4, 0, 0, 0, &tcpstat::rcv_bad_offs},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		g_out.clear();
		// Cleared for each row, so that a count of 1 belongs to this row alone.
		std::memset(&tcpstat, 0, sizeof(tcpstat));
		Seg s;
		s.dport = 9;
		s.seq = 1000;
		s.ack = 777;
		s.flags = r.flags;
		s.off_words = r.off_words;
		s.data = {1, 2, 3, 4, 5};
		deliver(s);
		EXPECT_EQ(tcpstat.*r.counter, 1u);
		if (r.out_flags == 0) {
			EXPECT_TRUE(g_out.empty());
			continue;
		}
		ASSERT_EQ(g_out.size(), 1u);
		EXPECT_EQ(g_out[0].flags(), r.out_flags);
		EXPECT_EQ(g_out[0].seq(), r.out_seq);
		EXPECT_EQ(g_out[0].ack(), r.out_ack);
		EXPECT_EQ(g_out[0].dlen(), 0);
		/* Addressed back to the sender, ports swapped. */
		EXPECT_EQ(inetfx::get16(&g_out[0].b[22]), kPeerPort);
		// The packet starts with a 20-byte IP header, so bytes 20 and 22 hold the TCP source and
		// destination ports.
		EXPECT_EQ(inetfx::get16(&g_out[0].b[20]), 9);
	}
}

TEST_F(Tcp, InOrderDataIsAcknowledgedEverySecondSegment)
{
	struct socket *so = established();
	std::string sent;
	for (int i = 0; i < 14; i++) {
		// The length of what was sent so far serves as the offset of the next segment.
		Seg s = from_peer(so, kIrs + 1 + (uint32_t)sent.size(), iss_ + 1);
		s.data.assign(100, (uint8_t)('a' + i));
		sent.append(100, (char)('a' + i));
		deliver(s);
	}
	// Fourteen segments draw seven ACKs, and ACK i covers 200 * (i + 1) bytes.
	ASSERT_EQ(g_out.size(), 7u);
	for (size_t i = 0; i < g_out.size(); i++)
		EXPECT_EQ(g_out[i].ack(), kIrs + 1 + 200 * (i + 1));
	EXPECT_EQ(received(so), sent);
	// All fourteen went through the header prediction path, not the general one.
	EXPECT_EQ(tcpstat.pred_data, 14u);
	/* A single segment is acknowledged after the delay. */
	Seg s = from_peer(so, kIrs + 1 + 1400, iss_ + 1);
	s.data.assign(10, 'z');
	// The fifteenth segment has no partner, so its ACK waits for the delayed ACK timer.
	deliver(s);
	EXPECT_EQ(g_out.size(), 7u);
	tick(tcp_delack_ticks);
	ASSERT_EQ(g_out.size(), 8u);
	EXPECT_EQ(g_out[7].ack(), kIrs + 1 + 1410);
}

TEST_F(Tcp, OutOfOrderSegmentsWaitAndArePresentedTogether)
{
	struct socket *so = established();
	struct tcpcb *tp = tcb(so);
	// Segment n holds 100 copies of the digit n, so the final string shows both order and
	// completeness.
	auto seg = [&](int n) {
		Seg s = from_peer(so, kIrs + 1 + 100 * (uint32_t)n, iss_ + 1);
		s.data.assign(100, (uint8_t)('0' + n));
		return s;
	};
	deliver(seg(2));
	deliver(seg(3));
	// Segment 1 touches the range already held for 2 and 3, and all three become one queue entry,
	// [100,400).
	deliver(seg(1));
	EXPECT_EQ(tp->t_segqlen, 1);
	ASSERT_EQ(g_out.size(), 3u);
	for (const Out &o : g_out)
		EXPECT_EQ(o.ack(), kIrs + 1) << "each out-of-order segment draws an ACK at once";
	deliver(seg(2));	/* a duplicate of queued data */
	EXPECT_EQ(tcpstat.rcv_dup_packs, 1u);
	EXPECT_EQ(tp->t_segqlen, 1);
	// Fills the gap at rcv_nxt. The queued 300 bytes follow at once, so rcv_nxt jumps by 400.
	deliver(seg(0));
	EXPECT_EQ(tp->t_segqlen, 0);
	EXPECT_TRUE(tailq_empty(&tp->segq) && tailq_empty(&tp->timeq));
	EXPECT_EQ(tp->rcv_nxt, kIrs + 1 + 400);
	EXPECT_EQ(received(so), std::string(100, '0') + std::string(100, '1') +
	    std::string(100, '2') + std::string(100, '3'));
	EXPECT_EQ(g_out.back().ack(), kIrs + 1 + 400);
}

TEST_F(Tcp, ThreeDuplicateAcksRetransmitOneSegment)
{
	struct socket *so = established();
	struct tcpcb *tp = tcb(so);
	write(so, std::string(2048, 'd'));
	ASSERT_EQ(g_out.size(), 4u) << "initial window of four 512-byte segments";
	for (const Out &o : g_out)
		EXPECT_EQ(o.dlen(), 512);
	g_out.clear();
	for (int i = 1; i <= 3; i++) {
		// Carries no data and repeats the same ACK and window, which is what makes it count as a
		// duplicate. Only the third one triggers a resend.
		deliver(from_peer(so, kIrs + 1, iss_ + 1));
		if (i < 3) {
			EXPECT_TRUE(g_out.empty()) << i;
		}
	}
	ASSERT_EQ(g_out.size(), 1u);
	EXPECT_EQ(g_out[0].seq(), iss_ + 1);
	EXPECT_EQ(g_out[0].dlen(), 512);
	EXPECT_EQ(tp->t_partial_acks, 0);
	/* ssthresh = max(min(wnd, cwnd) / 2 / 512, 2) * 512, cwnd = ssthresh + 3 segments */
	EXPECT_EQ(tp->snd_ssthresh, 1024u);
	// With cwnd at 2048, 2048 / 2 / 512 is 2, so ssthresh is 1024 and cwnd becomes 1024 + 1536 =
	// 2560.
	EXPECT_EQ(tp->snd_cwnd, 1024u + 3 * 512);
	const uint32_t cwnd = tp->snd_cwnd;
	deliver(from_peer(so, kIrs + 1, iss_ + 1));
	EXPECT_EQ(tp->snd_cwnd, cwnd) << "a further duplicate changes nothing in recovery";
}

TEST_F(Tcp, RetransmitBackoffAndDropAtTheThirteenthTimeout)
{
	struct socket *so = established();
	struct tcpcb *tp = tcb(so);
	// Fixes the estimator so that the first timeout is 6 half-second units, or 3 s, whatever the
	// handshake measured.
	tp->t_srtt = 0;
	tp->t_rttvar = 24;
	tp->t_rexmt_cur = 6;
	write(so, "x");
	ASSERT_EQ(g_out.size(), 1u);
	// The intervals checked below add up to 1210 half seconds, so 2000 steps are enough and still
	// end the loop if the connection is never dropped.
	for (int i = 0; i < 2000 && tcb(so) != nullptr; i++)
		tick(hz / 2);
	ASSERT_EQ(tcb(so), nullptr);
	ASSERT_EQ(g_out.size(), 14u) << "first send, 12 retransmissions, the reset";
	std::vector<int> iv;
	for (size_t i = 1; i < g_out.size(); i++)
		iv.push_back((g_out[i].ticks - g_out[i - 1].ticks) / (hz / 2));
	// The interval doubles from 6 to 96; the next doubling, 192, is held at 128 units, or 64 s,
	// for the remaining eight.
	EXPECT_EQ(iv, (std::vector<int>{6, 12, 24, 48, 96, 128, 128, 128, 128, 128, 128, 128, 128}));
	EXPECT_EQ(g_out.back().flags() & TH_RST, TH_RST);
	EXPECT_EQ(so->so_err, ETIMEDOUT);
	EXPECT_EQ(tcpstat.timeout_drops, 1u);
}

TEST_F(Tcp, PersistProbesBackOffFromFiveToSixtySeconds)
{
	struct socket *so = established();
	struct tcpcb *tp = tcb(so);
	/* The window closes with a segment that moves the sequence on. */
	Seg d = from_peer(so, kIrs + 1, iss_ + 1);
	d.data = {'q'};
	deliver(d);
	Seg z = from_peer(so, kIrs + 2, iss_ + 1);
	z.win = 0;
	deliver(z);
	EXPECT_EQ(tp->snd_wnd, 0u);
	// A smoothed round trip of 3 half-second units, stored times 32, with no variance. It is the
	// base for the probe intervals below.
	tp->t_srtt = 3 * 32;
	tp->t_rttvar = 0;
	g_out.clear();
	write(so, std::string(100, 'p'));
	EXPECT_TRUE(g_out.empty());
	EXPECT_TRUE(tcp_timer_pending(tp, TCPT_PERSIST));
	const int t0 = hardclock_ticks;
	std::vector<Out> probes;
	// Steps one tick at a time so that each probe is caught in the tick it was sent. Segments with
	// neither data nor FIN are passed over.
	while (probes.size() < 8) {
		tick(1);
		for (const Out &o : g_out)
			if (o.dlen() != 0 || (o.flags() & TH_FIN))
				probes.push_back(o);
		g_out.clear();
	}
	std::vector<int> iv;
	// The first interval is measured from the write that started the persist timer.
	int last = t0;
	for (const Out &o : probes) {
		EXPECT_EQ(o.dlen(), 1) << "a window probe is one byte";
		EXPECT_EQ(o.flags() & TH_FIN, 0);
		iv.push_back((o.ticks - last) / (hz / 2));
		last = o.ticks;
	}
	// The base of 3 doubles to 3, 6, 12, 24, 48, 96, 192, 384, and each is held between 10 and 120
	// half seconds, so the first two become 10 and the last two 120.
	EXPECT_EQ(iv, (std::vector<int>{10, 10, 12, 24, 48, 96, 120, 120}));
	EXPECT_EQ(tcpstat.snd_probes, 8u);
}

TEST_F(Tcp, ResetsAreBelievedOnlyAtTheLastAcknowledgement)
{
	struct socket *so = established();
	// Also checks that the control block leads back to its own socket; tp is null if it does not.
	struct tcpcb *tp = tcp_socket(tcb(so)) == so ? tcb(so) : nullptr;
	ASSERT_NE(tp, nullptr);
	// Inside the window but not at rcv_nxt, which is kIrs + 1. It draws an ACK carrying the
	// expected number, and the connection stays up.
	deliver(from_peer(so, kIrs + 10, 0, TH_RST));
	EXPECT_EQ(tcb(so), tp) << "still open";
	ASSERT_EQ(g_out.size(), 1u);
	EXPECT_EQ(g_out[0].flags(), TH_ACK);
	EXPECT_EQ(g_out[0].ack(), kIrs + 1);
	// Exactly at rcv_nxt, so this one is acted on: the control block goes and the socket gets
	// ECONNRESET.
	deliver(from_peer(so, kIrs + 1, 0, TH_RST));
	EXPECT_EQ(tcb(so), nullptr);
	EXPECT_EQ(so->so_err, ECONNRESET);
	EXPECT_EQ(tcpstat.drops, 1u);
}

TEST_F(Tcp, ThePeersFinMovesToCloseWaitAndOurCloseToLastAck)
{
	struct socket *so = established();
	struct tcpcb *tp = tcb(so);
	Seg f = from_peer(so, kIrs + 1, iss_ + 1, TH_FIN | TH_ACK);
	f.data = {'h', 'i'};
	deliver(f);
	EXPECT_EQ(tp->t_state, TCPS_CLOSE_WAIT);
	EXPECT_TRUE(so->so_status & SOS_CANTRCVMORE);
	ASSERT_EQ(g_out.size(), 1u);
	// From kIrs + 1, two bytes of data and one sequence number for the FIN make kIrs + 4.
	EXPECT_EQ(g_out[0].ack(), kIrs + 4);
	EXPECT_EQ(tcp_usrreq(so, REQ_SHUTDOWN, nullptr, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(tp->t_state, TCPS_LAST_ACK);
	ASSERT_EQ(g_out.size(), 2u);
	EXPECT_EQ(g_out[1].flags(), TH_FIN | TH_ACK);
	// Our FIN took iss_ + 1, so iss_ + 2 acknowledges it. In LAST_ACK that ends the connection at
	// once, with no wait state after it.
	deliver(from_peer(so, kIrs + 4, iss_ + 2));
	EXPECT_EQ(tcb(so), nullptr);
	EXPECT_EQ(tcpstat.closed, 1u);
}

TEST_F(Tcp, WindowUpdateFromAnOlderSegmentIsAccepted)
{
	struct socket *so = established();
	struct tcpcb *tp = tcb(so);
	/* An out-of-order segment moves snd_wl1 ahead of rcv_nxt. */
	Seg ahead = from_peer(so, kIrs + 101, iss_ + 1);
	ahead.data.assign(10, 'a');
	ahead.win = 1000;
	deliver(ahead);
	EXPECT_EQ(tp->snd_wnd, 1000u);
	// snd_wl1 holds the sequence number of the segment that last set snd_wnd.
	EXPECT_EQ(tp->snd_wl1, kIrs + 101);
	/* The in-order segment is older than snd_wl1; same ACK, larger window: taken. */
	Seg older = from_peer(so, kIrs + 1, iss_ + 1);
	older.data.assign(10, 'b');
	older.win = 2000;
	deliver(older);
	EXPECT_EQ(tp->snd_wnd, 2000u);
	EXPECT_EQ(tp->snd_wl1, kIrs + 1);
	/* A smaller window from an older segment is not. */
	Seg smaller = from_peer(so, kIrs + 1, iss_ + 1);
	smaller.win = 500;
	// The ten bytes above moved rcv_nxt to kIrs + 11, so this empty segment starts before it.
	deliver(smaller);
	EXPECT_EQ(tp->snd_wnd, 2000u);
}

TEST_F(Tcp, SegmentsAtTheEdgesOfTheWindow)
{
	struct socket *so = established();
	struct tcpcb *tp = tcb(so);
	/* A SYN at rcv_nxt on a synchronized connection: an ACK at its ACK field less one. */
	deliver(from_peer(so, kIrs + 1, iss_ + 1, TH_SYN | TH_ACK));
	ASSERT_EQ(g_out.size(), 1u);
	EXPECT_EQ(g_out[0].flags(), TH_ACK);
	// The segment's ACK field was iss_ + 1.
	EXPECT_EQ(g_out[0].seq(), iss_);
	EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
	g_out.clear();

	/* Data past the window: the excess and the FIN go, the ACK covers what was taken. */
	so->so_rcv.sb_himark = 1000;
	// Withdraws the window offered earlier, so that what can be accepted follows from the
	// 1000-byte buffer set above and not from the old, larger offer.
	tp->rcv_adv = tp->rcv_nxt;
	Seg big = from_peer(so, kIrs + 1, iss_ + 1, TH_ACK | TH_FIN);
	// Of the 1500 bytes, 1000 fit and 500 are counted as past the window. The FIN comes after the
	// last byte, so it is cut off with them.
	big.data.assign(1500, 'b');
	big.win = 65534;	/* off the prediction path */
	deliver(big);
	EXPECT_EQ(tp->rcv_nxt, kIrs + 1 + 1000);
	EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED) << "the trimmed FIN is not acted on";
	EXPECT_EQ(tcpstat.rcv_bytes_after_win, 500u);
	tick(tcp_delack_ticks);
	ASSERT_FALSE(g_out.empty());
	EXPECT_EQ(g_out.back().ack(), kIrs + 1 + 1000);
	g_out.clear();

	/* A probe into the closed window is answered at once and its byte trimmed. */
	Seg probe = from_peer(so, kIrs + 1 + 1000, iss_ + 1);
	// The 1000 bytes were never read, so the buffer is full and the offered window is zero. This
	// byte sits right at rcv_nxt.
	probe.data = {'p'};
	probe.win = 65534;
	deliver(probe);
	EXPECT_EQ(tcpstat.rcv_win_probes, 1u);
	EXPECT_EQ(tp->rcv_nxt, kIrs + 1 + 1000);
	ASSERT_EQ(g_out.size(), 1u);
	EXPECT_EQ(g_out[0].ack(), kIrs + 1 + 1000);
	EXPECT_EQ(g_out[0].win(), 0);
}

TEST_F(Tcp, SocketOptionsAndListenChecks)
{
	struct socket *so = established();
	// Sets one TCP option from raw bytes, so a test can also pass a value of the wrong size. The
	// mbuf is not touched again after the call, whereas the one PRCO_GETOPT returns below is freed
	// by the test.
	auto opt = [&](int name, std::vector<uint8_t> v) {
		struct mbuf *m = m_get(M_DONTWAIT, MT_SOOPTS);
		std::memcpy(m->m_data, v.data(), v.size());
		m->m_len = (int)v.size();
		return tcp_ctloutput(PRCO_SETOPT, so, IPPROTO_TCP, name, &m);
	};
	auto i32 = [](int32_t v) {
		std::vector<uint8_t> b(4);
		std::memcpy(b.data(), &v, 4);
		return b;
	};
	EXPECT_EQ(opt(TCP_MAXSEG, {1, 0}), EINVAL) << "shorter than an int";
	EXPECT_EQ(opt(TCP_MAXSEG, i32(513)), EINVAL) << "above the peer's";
	EXPECT_EQ(opt(TCP_MAXSEG, i32(0)), EINVAL);
	EXPECT_EQ(opt(TCP_MAXSEG, i32(300)), 0);
	EXPECT_EQ(tcb(so)->t_peer_mss, 300);
	EXPECT_EQ(opt(TCP_NODELAY, i32(7)), 0);
	struct mbuf *m = nullptr;
	EXPECT_EQ(tcp_ctloutput(PRCO_GETOPT, so, IPPROTO_TCP, TCP_NODELAY, &m), 0);
	int32_t v;
	std::memcpy(&v, m->m_data, 4);
	// Reading back gives 4, not the 7 that was set: a caller can rely on zero or non-zero but not
	// on the value.
	EXPECT_EQ(v, 4);
	m_freem(m);
	// A connected socket cannot be turned into a listener, and the refused request must leave its
	// state alone.
	EXPECT_EQ(tcp_usrreq(so, REQ_LISTEN, nullptr, nullptr, nullptr, nullptr), EINVAL);
	EXPECT_EQ(tcb(so)->t_state, TCPS_ESTABLISHED);
	/* A tiny send buffer cannot make the segment size zero. */
	so->so_snd.sb_himark = 1;
	write(so, "abc");
	// The segment size also depends on the send buffer, here a single byte, and must not be
	// rounded down to zero.
	EXPECT_GE(tcb(so)->t_seg_size, 1);
}

TEST_F(Tcp, RoundTripEstimator)
{
	struct socket *so = new_socket();
	struct tcpcb *tp = tcb(so);
	// In half-second units. The values in this test fit (t_srtt / 8 + t_rttvar) / 4: 48 / 4 = 12
	// before any sample, and (12 + 24) / 4 = 9 after the first.
	EXPECT_EQ(tp->t_rexmt_cur, 12u);
	EXPECT_EQ(tp->t_rttvar, 48);
	EXPECT_EQ(tp->snd_cwnd, 1073725440u);
	EXPECT_EQ(tp->t_partial_acks, -1);
	tcp_xmit_timer(tp, 3);
	// The first sample is taken as it is: 3 * 32 for the average and 3 * 8 for the variance.
	EXPECT_EQ(tp->t_srtt, 96);
	EXPECT_EQ(tp->t_rttvar, 24);
	EXPECT_EQ(tp->t_rexmt_cur, 9u);
	tcp_xmit_timer(tp, 1000);
	EXPECT_EQ(tp->t_rexmt_cur, 128u) << "never above 64 s";
}

TEST_F(Tcp, CloseWhileATimerRunsDefersTheFreeToTheLastHandler)
{
	struct socket *so = established();
	struct tcpcb *tp = tcb(so);
	// Marks two handlers as already running, so tcp_close must not return the block to its pool
	// while they could still use it.
	tp->t_timer[TCPT_2MSL].c_flags |= CALLOUT_INVOKING;
	tp->t_timer[TCPT_KEEP].c_flags |= CALLOUT_INVOKING;
	(void)tcp_close(tp);
	EXPECT_EQ(tcb(so), nullptr);
	EXPECT_TRUE(tp->t_flags & TF_DEAD);
	// The block has left the socket but is still out of the pool.
	EXPECT_EQ(tcpcb_pool.pr_nout, 1u);
	tcp_timer_2msl(tp);
	EXPECT_EQ(tcpcb_pool.pr_nout, 1u) << "another handler still runs";
	// The last handler to finish frees the block. From here on tp must not be read, so the checks
	// look at the pool and the statistics.
	tcp_timer_keep(tp);
	EXPECT_EQ(tcpcb_pool.pr_nout, 0u);
	EXPECT_EQ(tcpstat.delayed_frees, 1u);
	EXPECT_EQ(tcpstat.closed, 1u);
}


/*
 * The lossy wire: the kernel's connection against a model peer (a go-back-N sender, and a
 * receiver that acknowledges in-order bytes only or, with SACK agreed, keeps what arrives
 * out of order and reports it in SACK blocks and duplicates in D-SACK blocks) over a wire
 * that loses, duplicates, reorders and delays with a seeded generator, and with SACK also
 * loses bursts. Both directions must arrive whole and in order; the connection's
 * invariants, and the scoreboard's, hold after every step.
 */
struct WireCase {
	uint32_t seed;
	bool sack;
};
std::ostream &
operator<<(std::ostream &os, const WireCase &c)
{
	return os << "seed " << c.seed << (c.sack ? " sack" : "");
}

// Holds the wire and its random source. put() decides what becomes of a packet, wire_ keeps it
// until it is due, and the test body delivers it.
class LossyWire : public Tcp, public ::testing::WithParamInterface<WireCase> {
protected:
	uint32_t rng_ = 1;
	bool sack_ = false;
	int burst_[2] = {0, 0};	/* packets still to lose, per direction */
	uint32_t rand32()
	{
		// A linear congruential generator; the same seed replays the same losses and delays. The
		// low 8 bits are dropped because in such a generator they repeat after very short periods.
		rng_ = rng_ * 1103515245u + 12345u;
		return rng_ >> 8;
	}
	// A packet on the wire, due at a given hardclock_ticks value.
	struct InFlight {
		int due;
		bool to_peer;
		std::vector<uint8_t> b;	/* to the peer: a kernel packet; to us: a Seg's bytes */
	};
	std::vector<InFlight> wire_;
	void put(bool to_peer, std::vector<uint8_t> b)
	{
		if (sack_) {
			// With SACK, 4 packets in 1000 start a burst of 2 to 6 losses, this packet included.
			// Each direction counts its own.
			int &burst = burst_[to_peer ? 1 : 0];
			if (burst == 0 && rand32() % 1000 < 4)
				burst = 2 + (int)(rand32() % 5);
			if (burst > 0) {
				burst--;
				return;
			}
		}
		if (rand32() % 100 < 3)
			return;	/* lost */
		const int copies = rand32() % 100 < 2 ? 2 : 1;
		// Each copy draws its own delay of 1 to 6 ticks, so packets overtake one another and a
		// duplicate may arrive first.
		for (int c = 0; c < copies; c++)
			wire_.push_back({hardclock_ticks + 1 + (int)(rand32() % 6), to_peer, b});
	}
	// ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
	// test as well.
	static void check_invariants(struct tcpcb *tp, struct socket *so)
	{
		ASSERT_TRUE(seq_leq(tp->snd_una, tp->snd_nxt));
		ASSERT_TRUE(seq_leq(tp->snd_nxt, tp->snd_max));
		int n = 0;
		const struct ipqent *prev = nullptr;
		for (const struct ipqent *q = tailq_first(&tp->segq); q != nullptr;
		    q = tailq_next(q, &ipqent::ipqe_link), n++) {
			if (prev != nullptr) {
				// Strictly less: two entries that touch should have been merged into one.
				ASSERT_TRUE(seq_lt(prev->ipqe_seq + prev->ipqe_len, q->ipqe_seq));
			}
			prev = q;
		}
		ASSERT_EQ(n, tp->t_segqlen);
		for (const struct socket_buffer *sb : {&so->so_snd, &so->so_rcv}) {
			uint32_t c = 0;
			for (const struct mbuf *m = sb->sb_mb; m != nullptr; m = m->m_next)
				c += (uint32_t)m->m_len;
			// The byte count kept in the buffer must match the lengths along its mbuf chain.
			ASSERT_EQ(c, sb->sb_cc);
		}
		/* The scoreboard: non-empty holes, ascending and disjoint, in [snd_una, snd_max]. */
		int holes = 0;
		const struct sackhole *ph = nullptr;
		for (const struct sackhole *h = tailq_first(&tp->snd_holes); h != nullptr;
		    h = tailq_next(h, &sackhole::sack_link), holes++) {
			ASSERT_TRUE(seq_lt(h->start, h->end));
			// A mark at start means nothing has been resent, one at end that the whole hole has.
			ASSERT_TRUE(seq_leq(h->start, h->rxmit) && seq_leq(h->rxmit, h->end));
			ASSERT_TRUE(seq_geq(h->start, tp->snd_una));
			ASSERT_TRUE(seq_leq(h->end, tp->snd_max));
			if (ph != nullptr) {
				// Strict again, since at least one SACKed byte separates two neighbouring holes.
				ASSERT_TRUE(seq_lt(ph->end, h->start));
			}
			ph = h;
		}
		ASSERT_EQ(holes, tp->snd_hole_count);
		// This is the one connection with holes, so the global count must equal its own.
		ASSERT_EQ(holes, tcp_sack_globalholes);
	}
	/* The SACK option of up to three blocks, the first a D-SACK when given. */
	static std::vector<uint8_t> sack_option(const std::vector<std::pair<uint32_t, uint32_t>> &b)
	{
		// The length byte leaves out the two NOPs, which are there for alignment: three blocks
		// give a length of 26 in 28 bytes.
		std::vector<uint8_t> o = {TCPOPT_NOP, TCPOPT_NOP, TCPOPT_SACK,
		    (uint8_t)(2 + 8 * b.size())};
		for (auto [l, r] : b)
			for (uint32_t v : {l, r})
				for (int i = 0; i < 4; i++)
					o.push_back((uint8_t)(v >> (24 - 8 * i)));
		return o;
	}
};

// Each step lets the kernel's application write and read, puts the kernel's output and the peer's
// segments on the wire, advances the clock by one tick and delivers what is due. Sequence numbers
// are turned into offsets from k_base and p_base, so both streams are compared from zero.
TEST_P(LossyWire, BothDirectionsArriveWhole)
{
	rng_ = GetParam().seed;
	sack_ = GetParam().sack;
	constexpr uint32_t kBytes = 2 * 1024 * 1024;
	// Each byte follows from its offset, so the peer can build any segment again without keeping a
	// copy, and both streams can be checked at the end.
	auto kbyte = [](uint32_t i) { return (char)(i * 7 + 3); };
	auto pbyte = [](uint32_t i) { return (char)(i * 13 + 5); };
	struct socket *so = sack_ ? established({2, 4, 2, 0, 4, 2, 1, 1}) : established();
	struct tcpcb *tp = tcb(so);
	ASSERT_EQ((tp->t_flags & TF_USE_SACK) != 0, sack_);
	uint32_t written = 0;		/* by the kernel's application */
	std::string got_k;		/* read by the kernel's application */
	std::string got_p;		/* taken in order by the peer */
	std::map<uint32_t, std::string> ooo;	/* held out of order by the peer, by offset */
	uint32_t last_ooo = 0;		/* where the newest out-of-order piece went */
	std::vector<std::pair<uint32_t, uint32_t>> dsack;	/* offsets to report once */
	uint32_t p_una = 0, p_nxt = 0;	/* the peer's send offsets */
	uint32_t k_win = 65535;		/* the window the kernel last offered */
	int p_progress = 0;		/* when p_una last moved */
	int sack_acks = 0, kernel_blocks = 0;
	const uint32_t k_base = iss_ + 1, p_base = kIrs + 1;
	// Builds a peer segment from an offset. It acknowledges what the peer has in order, so with
	// len 0 it is a plain ACK.
	auto peer_seg = [&](uint32_t off, size_t len) {
		Seg s = from_peer(so, p_base + off, k_base + (uint32_t)got_p.size());
		for (size_t i = 0; i < len; i++)
			s.data.push_back((uint8_t)pbyte(off + (uint32_t)i));
		if (sack_ && (!ooo.empty() || !dsack.empty())) {
			/* The duplicate first, then the newest range, then the rest from the top. */
			std::vector<std::pair<uint32_t, uint32_t>> b(dsack.begin(), dsack.end());
			// Cleared as soon as it is put into a segment, even if the wire then loses that
			// segment: a duplicate is reported at most once.
			dsack.clear();
			std::vector<std::pair<uint32_t, uint32_t>> ranges;
			// The map is ordered by offset, so pieces that touch join up: 1024 and 1536, 512 bytes
			// each, are reported as [1024,2048).
			for (auto &[o, d] : ooo) {
				if (!ranges.empty() && ranges.back().second == o)
					ranges.back().second += (uint32_t)d.size();
				else
					ranges.push_back({o, o + (uint32_t)d.size()});
			}
			// The range holding the newest arrival sorts first, the others by descending offset.
			std::sort(ranges.begin(), ranges.end(), [&](auto x, auto y) {
				const bool nx = x.first <= last_ooo && last_ooo < x.second;
				const bool ny = y.first <= last_ooo && last_ooo < y.second;
				return nx != ny ? nx : x.first > y.first;
			});
			for (auto r : ranges)
				if (b.size() < 3)
					b.push_back(r);
			for (auto &[l, r] : b) {
				l += k_base;
				r += k_base;
			}
			s.opts = sack_option(b);
			sack_acks++;
		}
		put(false, build_seg(s));
	};
	/* The peer's receiver with SACK: keeps pieces out of order, notes duplicates. */
	auto peer_take = [&](uint32_t off, const std::string &d) {
		const uint32_t end = off + (uint32_t)d.size();
		// Nothing new in it: noted as a duplicate, to be reported in the next ACK.
		if (end <= got_p.size()) {
			dsack.push_back({off, end});
			return;
		}
		if (off > got_p.size()) {
			auto it = ooo.find(off);
			// A copy no longer than the piece already held at this offset is a duplicate as well;
			// a longer one replaces it.
			if (it != ooo.end() && it->second.size() >= d.size()) {
				dsack.push_back({off, end});
				return;
			}
			ooo[off] = d;
			last_ooo = off;
			return;
		}
		// Skips the part already taken: at offset 1000 with 1050 bytes in hand, the copy starts at
		// byte 50.
		got_p.append(d, got_p.size() - off, std::string::npos);
		// Takes the held pieces that have now become contiguous. One already covered in full is
		// erased without being appended.
		for (auto it = ooo.begin(); it != ooo.end() && it->first <= got_p.size();) {
			const uint32_t e = it->first + (uint32_t)it->second.size();
			if (e > got_p.size())
				got_p.append(it->second, got_p.size() - it->first, std::string::npos);
			it = ooo.erase(it);
		}
	};
	// The bound ends a stalled transfer, which then fails the size checks after the loop.
	for (int step = 0; step < 4000000; step++) {
		if (got_k.size() == kBytes && got_p.size() == kBytes)
			break;
		/* The kernel's application writes what fits and reads what arrived. */
		long space = sb_space(&so->so_snd);
		if (space > 0 && written < kBytes) {
			const uint32_t n = (uint32_t)std::min<long>({space, 4096, kBytes - written});
			std::string d;
			for (uint32_t i = 0; i < n; i++)
				d.push_back(kbyte(written + i));
			write(so, d);
			written += n;
		}
		if (so->so_rcv.sb_cc != 0) {
			got_k += received(so);
			// received() leaves the data in the buffer, so it is dropped here. REQ_RCVD then tells
			// TCP that there is room, so that it can offer a larger window.
			sbdrop(&so->so_rcv, (int)so->so_rcv.sb_cc);
			(void)tcp_usrreq(so, REQ_RCVD, nullptr, nullptr, nullptr, nullptr);
		}
		for (Out &o : g_out)
			put(true, o.b);
		g_out.clear();
		/* The peer's go-back-N sender, within the kernel's window. */
		while (p_nxt < kBytes && p_nxt - p_una < k_win) {
			// At most one 512-byte segment, limited by what remains of the data and of the window.
			const uint32_t n = std::min<uint32_t>({512, kBytes - p_nxt, k_win - (p_nxt - p_una)});
			peer_seg(p_nxt, n);
			p_nxt += n;
		}
		// No progress for 150 ticks: go back to the oldest unacknowledged byte and send everything
		// from there again. Resetting p_progress gives the resend as long before the next rewind.
		if (p_una < p_nxt && hardclock_ticks - p_progress > 150) {
			p_nxt = p_una;
			p_progress = hardclock_ticks;
		}
		tick(1);
		ASSERT_NO_FATAL_FAILURE(check_invariants(tp, so));
		/* Deliver what is due. */
		std::vector<InFlight> due;
		// Due packets are taken off the wire first, because handling them below puts new ones into
		// wire_ and would upset a walk over it.
		for (size_t i = 0; i < wire_.size();) {
			if (wire_[i].due <= hardclock_ticks) {
				due.push_back(std::move(wire_[i]));
				wire_.erase(wire_.begin() + (long)i);
			} else
				i++;
		}
		for (InFlight &f : due) {
			if (!f.to_peer) {
				tcp_input(inetfx::chain(f.b), 20, IPPROTO_TCP);
				// tp is used for the whole run, so the control block must not be dropped or
				// replaced.
				ASSERT_EQ(tcb(so), tp) << "the connection must survive the wire";
				ASSERT_NO_FATAL_FAILURE(check_invariants(tp, so));
				continue;
			}
			Out o{f.b, 0};
			const uint32_t off = o.seq() - k_base;
			if (o.dlen() > 0) {
				// The payload starts after the 20-byte IP header and the TCP header.
				const std::string d(o.b.begin() + 20 + o.hlen(), o.b.end());
				if (sack_)
					peer_take(off, d);
				else if (off == got_p.size())
					got_p += d;
			}
			/* Any SACK block the kernel reports lies in what the peer sent. */
			const std::vector<uint8_t> op = o.opts();
			for (size_t i = 0; i + 1 < op.size();) {
				if (op[i] == TCPOPT_NOP) {
					i++;
					continue;
				}
				if (op[i] == TCPOPT_SACK) {
					for (size_t j = i + 2; j + 8 <= i + op[i + 1]; j += 8) {
						const uint32_t l = (uint32_t)inetfx::get16(&op[j]) << 16 |
						    inetfx::get16(&op[j + 2]);
						const uint32_t r = (uint32_t)inetfx::get16(&op[j + 4]) << 16 |
						    inetfx::get16(&op[j + 6]);
						ASSERT_TRUE(seq_lt(l, r)) << l - p_base << " " << r - p_base << " ack " << o.ack() - p_base << " i " << (j - i - 2) / 8;
						ASSERT_TRUE(seq_geq(l, p_base) && seq_leq(r, p_base + kBytes));
						kernel_blocks++;
					}
				}
				if (op[i] == TCPOPT_EOL || op[i + 1] < 2)
					break;
				i += op[i + 1];
			}
			const uint32_t acked = o.ack() - p_base;
			// Old ACKs are ignored. After a rewind, so is one above p_nxt, until that data has
			// been sent again.
			if ((o.flags() & TH_ACK) && acked > p_una && acked <= p_nxt) {
				p_una = acked;
				p_progress = hardclock_ticks;
			}
			k_win = o.win();
			// Only data is answered; acknowledging pure ACKs as well would keep the two sides
			// answering each other.
			if (o.dlen() > 0)
				peer_seg(p_nxt, 0);	/* acknowledge what is in order */
		}
	}
	ASSERT_EQ(got_p.size(), kBytes);
	ASSERT_EQ(got_k.size(), kBytes);
	for (uint32_t i = 0; i < kBytes; i++) {
		ASSERT_EQ(got_p[i], kbyte(i)) << i;
		ASSERT_EQ(got_k[i], pbyte(i)) << i;
	}
	EXPECT_GT(tcpstat.snd_rexmit_packs, 0u) << "the wire lost something";
	if (sack_) {
		// Shows that the SACK cases really used the option in both directions and did not pass on
		// plain ACKs alone.
		EXPECT_GT(sack_acks, 0) << "the peer reported holes";
		EXPECT_GT(kernel_blocks, 0) << "the kernel reported holes";
	}
	wire_.clear();
}

// The same three seeds run without and with SACK.
INSTANTIATE_TEST_SUITE_P(Seeds, LossyWire, ::testing::Values(WireCase{1u, false},
    WireCase{77u, false}, WireCase{4242u, false}, WireCase{1u, true}, WireCase{77u, true},
    WireCase{4242u, true}));

} // namespace
