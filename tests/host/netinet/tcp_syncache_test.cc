// Passive opens through the SYN cache against a scripted peer (tcp_world.h): the SYN-ACK's
// bytes, completion, the limits, the timer schedule, resets, unreachables and cleanup.
#include <gtest/gtest.h>

#include "tcp_world.h"

using namespace tcpw;

namespace {

// The listener binds this port, and the segments, hash and lookups below are built with it, so
// they all meet in the same cache entries.
constexpr uint16_t kListenPort = 7002;

/* MSS 1460, window scale 7, SACK permitted, timestamps (value 1000). */
const std::vector<uint8_t> kFullSynOpts = {2, 4, 5, 0xb4, 1, 3, 3, 7, 4, 2, 1, 1, 1, 1, 8, 10,
    0, 0, 3, 0xe8, 0, 0, 0, 0};

// Tests here change global TCP tunables, so their values are saved after the base set-up and put
// back before the base tear-down. Without that, a limit of 2 set by one test would carry over into
// the next.
class SynCache : public Tcp {
protected:
	void SetUp() override
	{
		Tcp::SetUp();
		sack0_ = tcp_do_sack;
		limit0_ = tcp_syn_cache_limit;
		blimit0_ = tcp_syn_bucket_limit;
	}
	void TearDown() override
	{
		tcp_do_sack = sack0_;
		tcp_syn_cache_limit = limit0_;
		tcp_syn_bucket_limit = blimit0_;
		Tcp::TearDown();
	}
	// Bind and listen go straight to tcp_usrreq, so the socket-layer side of listening,
	// SO_ACCEPTCONN and the queue limit, is filled in by hand afterwards.
	struct socket *listener(int backlog = 5)
	{
		struct socket *so = new_socket();
		EXPECT_EQ(tcp_usrreq(so, REQ_BIND, nullptr, nam(kHost, kListenPort), nullptr,
		    nullptr), 0);
		EXPECT_EQ(tcp_usrreq(so, REQ_LISTEN, nullptr, nullptr, nullptr, nullptr), 0);
		so->so_opts |= SO_ACCEPTCONN;
		so->so_queuemax = (int16_t)backlog;
		return so;
	}
	// The sequence number is fixed at kIrs, so a second call with the same port and peer gives an
	// exact retransmission rather than a new attempt.
	static Seg syn(uint16_t sport, uint32_t peer = kPeer,
	    const std::vector<uint8_t> &opts = kMss512)
	{
		Seg s;
		s.src = peer;
		s.sport = sport;
		s.dport = kListenPort;
		s.seq = kIrs;
		s.flags = TH_SYN;
		s.opts = opts;
		return s;
	}
	/* The handshake's last segment for a SYN-ACK. */
	static Seg ack_of(const Out &synack, uint16_t sport, uint32_t peer = kPeer)
	{
		Seg s;
		s.src = peer;
		s.sport = sport;
		s.dport = kListenPort;
		s.seq = kIrs + 1;
		// Each side's SYN takes up one sequence number, hence the + 1 here and on the peer's own
		// sequence.
		s.ack = synack.seq() + 1;
		s.flags = TH_ACK;
		return s;
	}
	/* The Part's IPv4 hash of a (peer, peer port) towards the listening port. */
	static uint32_t bucket_of(uint32_t peer, uint16_t sport)
	{
		// Both ports stay in network byte order, the listening port in the upper half. The hash
		// keys are read at the time of the call, so the tests ask for a bucket only after a SYN
		// has been cached.
		const uint32_t ports = (uint32_t)htons(kListenPort) << 16 | htons(sport);
		return ((htonl(peer) ^ syn_hash1) * (ports ^ syn_hash2)) % TCP_SYN_CACHE_SIZE;
	}
	// Finds the cached entry in the direction of the SYN, peer as source and this host as
	// destination. The result is null when there is none, which the tests use to prove an
	// eviction.
	static struct syn_cache *entry(uint32_t peer, uint16_t sport)
	{
		struct sockaddr_in src{}, dst{};
		src.sin_len = dst.sin_len = sizeof(src);
		src.sin_family = dst.sin_family = AF_INET;
		src.sin_addr.s_addr = htonl(peer);
		src.sin_port = htons(sport);
		dst.sin_addr.s_addr = htonl(kHost);
		dst.sin_port = htons(kListenPort);
		struct syn_cache_bucket *b;
		return syn_cache_lookup(reinterpret_cast<struct sockaddr *>(&src),
		    reinterpret_cast<struct sockaddr *>(&dst), &b);
	}
	/* Clock ticks at which SYN-ACKs went out. */
	static std::vector<int> synack_times()
	{
		std::vector<int> t;
		for (const Out &o : g_out)
			if (o.flags() == (TH_SYN | TH_ACK))
				t.push_back(o.ticks);
		return t;
	}

	int sack0_ = 0, limit0_ = 0, blimit0_ = 0;
};

TEST_F(SynCache, SynAckCarriesTheOptionsInOrderAndTheAckMakesTheConnection)
{
	// Must be on before the SYN arrives, or the SYN-ACK would not offer SACK in return.
	tcp_do_sack = 1;
	struct socket *ls = listener();
	deliver(syn(40000, kPeer, kFullSynOpts));
	ASSERT_EQ(g_out.size(), 1u);
	const Out sa = g_out[0];
	EXPECT_EQ(sa.flags(), TH_SYN | TH_ACK);
	EXPECT_EQ(sa.ack(), kIrs + 1);
	EXPECT_EQ(sa.b[8], 64) << "TTL ip_defttl";
	EXPECT_EQ(inetfx::get16(&sa.b[2]), 64) << "20 + 20 + 24 bytes";
	EXPECT_EQ(sa.ip_flags, IPOUT_MTUDISC);
	{
		/* The TCP sum over the pseudo-header and the segment folds to zero. */
		std::vector<uint8_t> ph(sa.b.begin() + 12, sa.b.begin() + 20);
		// The pseudo-header is both addresses (IP bytes 12 to 19), a zero, the protocol and the
		// TCP length, here 64 - 20 = 44, which fits the single low byte.
		ph.insert(ph.end(), {0, IPPROTO_TCP, 0, (uint8_t)(sa.b.size() - 20)});
		ph.insert(ph.end(), sa.b.begin() + 20, sa.b.end());
		EXPECT_EQ(inetfx::cksum(ph.data(), ph.size()), 0);
	}
	// In order: MSS 0x05b4 = 1460, NOP and window scale 0, two NOPs and timestamps echoing the
	// peer's 0x3e8 = 1000, then SACK permitted and two NOPs. That is 4 + 4 + 12 + 4 = 24 bytes.
	const std::vector<uint8_t> want = {2, 4, 5, 0xb4, 1, 3, 3, 0, 1, 1, 8, 10, 0, 0, 0, 0, 0, 0,
	    3, 0xe8, 4, 2, 1, 1};
	EXPECT_EQ(sa.opts(), want);
	EXPECT_EQ(syn_cache_count, 1);
	EXPECT_EQ(tcpstat.sc_added, 1u);
	EXPECT_EQ(ls->so_readyqlen, 0) << "no socket for a SYN";

	// The final ACK also carries five bytes of data, which must reach the new socket and not be
	// lost with the cache entry; rcv_nxt therefore ends at kIrs + 6.
	Seg a = ack_of(sa, 40000);
	a.opts = {1, 1, 8, 10, 0, 0, 3, 0xe9, 0, 0, 0, 0};
	a.data = {'h', 'e', 'l', 'l', 'o'};
	deliver(a);
	ASSERT_EQ(ls->so_readyqlen, 1);
	struct socket *c = tailq_first(&ls->so_readyq);
	struct tcpcb *tp = tcb(c);
	ASSERT_NE(tp, nullptr);
	EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
	// The shift for sending is the one the peer offered, and the shift for receiving is our own
	// from the SYN-ACK.
	EXPECT_EQ(tp->snd_scale, 7);
	EXPECT_EQ(tp->rcv_scale, 0);
	EXPECT_EQ(tp->t_flags & (TF_RCVD_TSTAMP | TF_USE_SACK), TF_RCVD_TSTAMP | TF_USE_SACK);
	EXPECT_EQ(tp->t_peer_mss, 1460);
	EXPECT_EQ(tp->iss, sa.seq());
	EXPECT_EQ(tp->rcv_nxt, kIrs + 1 + 5);
	auto *inp = static_cast<struct inpcb *>(c->so_ctlblock);
	EXPECT_EQ(ntohl(inp->inp_faddr.s_addr), kPeer);
	EXPECT_EQ(ntohs(inp->inp_fport), 40000);
	EXPECT_EQ(ntohs(inp->inp_lport), kListenPort);
	EXPECT_EQ(inp->inp_head.ph_state, PCB_CONNECTED);
	EXPECT_EQ(received(c), "hello");
	EXPECT_EQ(syn_cache_count, 0);
	EXPECT_EQ(tcpstat.sc_completed, 1u);
	EXPECT_EQ(tcpstat.accepts, 1u);
	/* Later segments find the connection, not the listener. */
	Seg d = a;
	d.seq = kIrs + 6;
	d.opts = {1, 1, 8, 10, 0, 0, 3, 0xea, 0, 0, 0, 0};
	d.data = {'!'};
	deliver(d);
	EXPECT_EQ(received(c), "hello!");
}

TEST_F(SynCache, WithoutOptionsOnlyTheMssIsAnswered)
{
	// SACK is enabled on our side, so its absence from the answer shows that an option is returned
	// only if the SYN offered it.
	tcp_do_sack = 1;
	listener();
	deliver(syn(40001));
	ASSERT_EQ(g_out.size(), 1u);
	EXPECT_EQ(g_out[0].opts(), (std::vector<uint8_t>{2, 4, 5, 0xb4}));
}

TEST_F(SynCache, OurShiftCoversTheReceiveBuffer)
{
	// The shift is the smallest that lets 65535 << shift reach the buffer size, at most 14. For
	// 262144, 65535 << 2 = 262140 falls just short, so it is 3; 1 << 30 would need 15 and is held
	// at 14.
	const struct {
		uint32_t hiwat;
		uint8_t shift;
	} rows[] = {{32768, 0}, {65535, 0}, {65536, 1}, {262144, 3}, {1u << 30, 14}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.hiwat);
		// Every row reuses the listening port and the peer's port. The tcp_close at the end of the
		// row releases the port and the cached entry, so the next SYN is a new one and picks up
		// the new buffer size.
		struct socket *ls = listener();
		ls->so_rcv.sb_himark = r.hiwat;
		g_out.clear();
		deliver(syn(40002, kPeer, {2, 4, 5, 0xb4, 1, 3, 3, 7}));
		ASSERT_EQ(g_out.size(), 1u);
		const std::vector<uint8_t> o = g_out[0].opts();
		ASSERT_EQ(o.size(), 8u);
		// Byte 7 is the shift: four bytes of MSS, a NOP, then kind, length and shift.
		EXPECT_EQ(o[7], r.shift);
		(void)tcp_close(tcb(ls));
	}
}

TEST_F(SynCache, TheAckMustMatchOrTheSynAckIsSentAgain)
{
	listener();
	deliver(syn(40003));
	ASSERT_EQ(g_out.size(), 1u);
	const Out sa = g_out[0];
	// A correct ACK would have both offsets equal to 1. The last row is kIrs + 65537, one beyond
	// kIrs + 1 + 65535, the end of the largest unscaled window. No row consumes the entry, so one
	// SYN-ACK serves them all.
	const struct {
		const char *name;
		uint32_t seq_off, ack_off;
	} rows[] = {
		{"acknowledgement one past", 1, 2},
		{"acknowledgement at the ISS", 1, 0},
		{"sequence at the peer's ISN", 0, 1},
		{"sequence past the window", 2 + 65535, 1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		g_out.clear();
		Seg a = ack_of(sa, 40003);
		a.seq = kIrs + r.seq_off;
		a.ack = sa.seq() + r.ack_off;
		deliver(a);
		ASSERT_EQ(g_out.size(), 1u);
		EXPECT_EQ(g_out[0].flags(), TH_SYN | TH_ACK);
		EXPECT_EQ(g_out[0].seq(), sa.seq());
		EXPECT_EQ(syn_cache_count, 1);
	}
	EXPECT_EQ(tcpstat.sc_completed, 0u);
}

TEST_F(SynCache, ARetransmittedSynIsAnsweredWithoutResettingTheTimer)
{
	listener();
	deliver(syn(40004));
	tick(2 * hz);
	deliver(syn(40004));
	EXPECT_EQ(tcpstat.sc_dupe_syns, 1u);
	EXPECT_EQ(syn_cache_count, 1);
	tick(hz);
	// The duplicate is answered at once at 2 s, yet the resend due at 3 s still comes; a restarted
	// three-second timer would not have fired before 5 s.
	EXPECT_EQ(synack_times(), (std::vector<int>{0, 2 * hz, 3 * hz}));
}

TEST_F(SynCache, SynAcksAtZeroThreeNineTwentyOneFortyFiveAndExpiryAtNinetyThree)
{
	listener();
	deliver(syn(40005));
	// The waits double: 3, 6, 12, 24 and 48 seconds, adding up to 3, 9, 21, 45 and 93. Stopping
	// one tick short shows the entry lives until the very last wait ends.
	tick(93 * hz - 1);
	EXPECT_EQ(syn_cache_count, 1);
	EXPECT_EQ(synack_times(), (std::vector<int>{0, 3 * hz, 9 * hz, 21 * hz, 45 * hz}));
	tick(1);
	EXPECT_EQ(syn_cache_count, 0);
	EXPECT_EQ(tcpstat.sc_timed_out, 1u);
	EXPECT_EQ(tcpstat.sc_retransmitted, 4u);
	EXPECT_EQ(g_out.size(), 5u);
}

TEST_F(SynCache, OnlyAResetAtTheSynsSequenceRemovesTheEntry)
{
	listener();
	const struct {
		uint32_t seq_off;
		// 0xffffffff wraps to one below the peer's ISN. The rows that leave the entry come first,
		// so the next SYN is only a duplicate and the count stays at 1; after a removal the SYN
		// creates a fresh entry.
		bool removes;
	} rows[] = {{2, false}, {0xffffffffu, false}, {0, true}, {1, true}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.seq_off);
		deliver(syn(40006));
		ASSERT_EQ(syn_cache_count, 1);
		Seg rst = syn(40006);
		rst.flags = TH_RST;
		rst.opts.clear();
		rst.seq = kIrs + r.seq_off;
		deliver(rst);
		EXPECT_EQ(syn_cache_count, r.removes ? 0 : 1);
	}
	EXPECT_EQ(tcpstat.sc_reset, 2u);
}

TEST_F(SynCache, AnUnreachableRemovesOnlyAfterThreeResends)
{
	listener();
	deliver(syn(40007));
	struct syn_cache *sc = entry(kPeer, 40007);
	ASSERT_NE(sc, nullptr);
	struct sockaddr_in src{}, dst{};
	src.sin_len = dst.sin_len = sizeof(src);
	src.sin_family = dst.sin_family = AF_INET;
	src.sin_addr.s_addr = htonl(kPeer);
	src.sin_port = htons(40007);
	dst.sin_addr.s_addr = htonl(kHost);
	dst.sin_port = htons(kListenPort);
	struct tcphdr th{};
	th.th_seq = htonl(sc->sc_iss);
	auto report = [&](tcp_seq seq) {
		th.th_seq = htonl(seq);
		syn_cache_unreach(reinterpret_cast<struct sockaddr *>(&src),
		    reinterpret_cast<struct sockaddr *>(&dst), &th);
	};
	// The sequence number in the returned header has to be our ISS, or the report is ignored.
	report(sc->sc_iss + 1);
	EXPECT_EQ(sc->sc_flags & SCF_UNREACH, 0) << "not about our SYN-ACK";
	report(sc->sc_iss);
	EXPECT_TRUE(sc->sc_flags & SCF_UNREACH);
	report(sc->sc_iss);
	EXPECT_EQ(syn_cache_count, 1) << "marked, fewer than three resends";
	tick(9 * hz);
	ASSERT_EQ(sc->sc_rexmt_shift, 2);
	report(sc->sc_iss);
	EXPECT_EQ(syn_cache_count, 1) << "two resends";
	// 9 + 12 = 21 seconds, the moment of the third resend. The report that follows frees the
	// entry, so sc must not be read after it.
	tick(12 * hz);
	ASSERT_EQ(sc->sc_rexmt_shift, 3);
	report(sc->sc_iss);
	EXPECT_EQ(syn_cache_count, 0);
	EXPECT_EQ(tcpstat.sc_unreach, 1u);
}

TEST_F(SynCache, BucketOverflowEvictsTheBucketsOldest)
{
	listener();
	deliver(syn(30000));
	const uint32_t b = bucket_of(kPeer, 30000);
	ASSERT_EQ(tcp_syn_cache[b].sch_length, 1);
	std::vector<uint16_t> ports;
	// Collects 105 more source ports that hash to the first SYN's bucket. With that first entry
	// they make 106, one more than the bucket holds, so exactly one must go.
	for (uint32_t p = 30001; p < 65535 && ports.size() < 105; p++)
		if (bucket_of(kPeer, (uint16_t)p) == b)
			ports.push_back((uint16_t)p);
	ASSERT_EQ(ports.size(), 105u);
	for (uint16_t p : ports)
		deliver(syn(p));
	EXPECT_EQ(tcp_syn_cache[b].sch_length, 105);
	EXPECT_EQ(syn_cache_count, 105);
	EXPECT_EQ(tcpstat.sc_bucket_overflow, 1u);
	EXPECT_EQ(entry(kPeer, 30000), nullptr) << "the oldest went";
	EXPECT_NE(entry(kPeer, ports[0]), nullptr);
	EXPECT_NE(entry(kPeer, ports[104]), nullptr);
}

TEST_F(SynCache, AFullCacheEvictsFromTheOwnOrTheNextNonEmptyBucket)
{
	listener();
	/* The real limit: 10255 entries from distinct peers, then one more. */
	uint32_t n = 0;
	// A hundred ports per peer use up kPeer to kPeer + 102, so kPeer + 200 below is a peer not yet
	// cached and its SYN needs a new entry.
	for (uint32_t peer = kPeer; n < 10255; peer++)
		for (uint16_t p = 20000; p < 20100 && n < 10255; p++, n++)
			deliver(syn(p, peer));
	ASSERT_EQ(syn_cache_count, 10255);
	EXPECT_EQ(tcpstat.sc_overflowed, 0u);
	g_out.clear();
	const uint32_t last_peer = kPeer + 200;
	const uint32_t b = bucket_of(last_peer, 20000);
	ASSERT_FALSE(tailq_empty(&tcp_syn_cache[b].sch_bucket));
	struct syn_cache *oldest = tailq_first(&tcp_syn_cache[b].sch_bucket);
	// Port and address are copied now because the next SYN frees this entry.
	const uint16_t oldest_port = ntohs(oldest->sc_src.sin.sin_port);
	const uint32_t oldest_peer = ntohl(oldest->sc_src.sin.sin_addr.s_addr);
	const uint16_t len = tcp_syn_cache[b].sch_length;
	deliver(syn(20000, last_peer));
	EXPECT_EQ(syn_cache_count, 10255);
	EXPECT_EQ(tcpstat.sc_overflowed, 1u);
	// One entry out and one in leaves the length unchanged, so the victim came from the new
	// entry's own bucket.
	EXPECT_EQ(tcp_syn_cache[b].sch_length, len);
	EXPECT_EQ(entry(oldest_peer, oldest_port), nullptr);
	EXPECT_NE(entry(last_peer, 20000), nullptr);
	(void)tcp_close(tcb(sockets_.back().get()));
	ASSERT_EQ(syn_cache_count, 0);
	g_out.clear();

	/* A small limit and an empty own bucket: the search walks on, wrapping at the end. */
	listener();
	tcp_syn_cache_limit = 2;
	deliver(syn(20000, kPeer));
	const uint32_t b1 = bucket_of(kPeer, 20000);
	uint16_t p2 = 20001;
	// Puts the second entry in a higher bucket than the first, and p3 below goes higher still.
	// With buckets 10, 40 and 70, say, a forward search from 70 meets nothing up to the end,
	// wraps, and finds 10 before 40.
	while (bucket_of(kPeer, p2) <= b1)
		p2++;
	deliver(syn(p2, kPeer));
	const uint32_t b2 = bucket_of(kPeer, p2);
	ASSERT_EQ(syn_cache_count, 2);
	/* A port landing past b2: the next non-empty bucket is b1, found by wrapping. */
	uint16_t p3 = (uint16_t)(p2 + 1);
	while (bucket_of(kPeer, p3) <= b2)
		p3++;
	deliver(syn(p3, kPeer));
	EXPECT_EQ(syn_cache_count, 2);
	EXPECT_EQ(entry(kPeer, 20000), nullptr) << "b1's entry went";
	EXPECT_NE(entry(kPeer, p2), nullptr);
	EXPECT_NE(entry(kPeer, p3), nullptr);
}

TEST_F(SynCache, ClosingTheListenerFreesItsEntriesAndARunningTimerFreesItsOwn)
{
	struct socket *ls = listener();
	for (uint16_t p = 41000; p < 41010; p++)
		deliver(syn(p));
	ASSERT_EQ(syn_cache_count, 10);
	struct syn_cache *busy = entry(kPeer, 41003);
	ASSERT_NE(busy, nullptr);
	// Stands in for a callout that has already begun to run when the listener closes.
	busy->sc_timer.c_flags |= CALLOUT_INVOKING;
	(void)tcp_close(tcb(ls));
	EXPECT_EQ(syn_cache_count, 0);
	EXPECT_EQ(syn_cache_pool.pr_nout, 1u) << "the running timer holds its entry";
	EXPECT_TRUE(busy->sc_flags & SCF_DEAD);
	// Run by hand as the pending callout would be: it finds the entry dead and frees it, so busy
	// is not to be used afterwards.
	syn_cache_timer(busy);
	EXPECT_EQ(syn_cache_pool.pr_nout, 0u);
	EXPECT_EQ(tcpstat.sc_delayed_frees, 1u);
}

TEST_F(SynCache, BacklogTwoTakesFourAndTheFifthIsResetAndAborted)
{
	struct socket *ls = listener(2);
	for (uint16_t p = 42000; p < 42005; p++)
		deliver(syn(p));
	ASSERT_EQ(g_out.size(), 5u);
	// A copy, since g_out is cleared before the ACKs that are built from these SYN-ACKs.
	const std::vector<Out> sas = g_out;
	g_out.clear();
	for (int i = 0; i < 5; i++)
		deliver(ack_of(sas[i], (uint16_t)(42000 + i)));
	// A connection is refused only once more than 3 are waiting: the fourth finds 3 and gets in,
	// the fifth finds 4 and is reset.
	EXPECT_EQ(ls->so_readyqlen, 4) << "(3 x 2) / 2 = 3 waiting before the fourth";
	ASSERT_EQ(g_out.size(), 1u);
	EXPECT_EQ(g_out[0].flags(), TH_RST);
	EXPECT_EQ(g_out[0].seq(), sas[4].seq() + 1) << "the ACK's acknowledgement";
	EXPECT_EQ(tcpstat.sc_aborted, 1u);
	EXPECT_EQ(tcpstat.sc_completed, 4u);
	EXPECT_EQ(syn_cache_count, 0);
	/* The accept queue full: a new SYN is not even cached. */
	deliver(syn(42010));
	EXPECT_EQ(syn_cache_count, 0);
}

TEST_F(SynCache, AFailedSynAckFreesTheEntry)
{
	listener();
	g_out_error = ENETUNREACH;
	deliver(syn(43000));
	EXPECT_EQ(syn_cache_count, 0);
	EXPECT_EQ(tcpstat.sc_dropped, 1u);
	EXPECT_EQ(syn_cache_pool.pr_nout, 0u);
}

TEST_F(SynCache, ARetransmittedSynsSourceRouteReplacesTheOldOne)
{
	listener();
	g_srcroute = {10, 0, 0, 5, IPOPT_NOP, IPOPT_LSRR, 7, 4, 10, 0, 0, 9};
	deliver(syn(44000));
	// Changes one byte of the first address, so the check at the end can tell which of the two
	// routes the entry kept.
	g_srcroute[3] = 6;
	deliver(syn(44000));
	ASSERT_EQ(g_out.size(), 2u);
	EXPECT_TRUE(g_out[1].ip_opts) << "the SYN-ACK follows the route back";
	struct syn_cache *sc = entry(kPeer, 44000);
	ASSERT_NE(sc, nullptr);
	ASSERT_NE(sc->sc_ip_opts, nullptr);
	EXPECT_EQ(static_cast<uint8_t>(sc->sc_ip_opts->m_data[3]), 6);
	/* The fixture's mbuf count at the end shows the first route was freed. */
}

} // namespace
