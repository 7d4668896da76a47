// TCP against a scripted peer: a kernel socket's connection driven segment by segment
// through tcp_input, with what IP output was handed recorded field by field, and the
// callouts run on a scripted clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine/host.h"
#include "inet_fixture.h"
#include "kern/callout.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/protosw.h"
#include "kern/resource.h"
#include "kern/socket.h"
#include "netinet/in_pcb.h"
#include "netinet/ip_icmp.h"
#include "netinet/in_var.h"
#include "netinet/ip_var.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"

using namespace vx;

namespace {
struct Out {
	std::vector<uint8_t> b;	/* IP header, TCP header, options, data */
	int ticks;		/* clock when handed to IP */
	uint8_t flags() const { return b[33]; }
	uint32_t seq() const { return (uint32_t)b[24] << 24 | b[25] << 16 | b[26] << 8 | b[27]; }
	uint32_t ack() const { return (uint32_t)b[28] << 24 | b[29] << 16 | b[30] << 8 | b[31]; }
	uint16_t win() const { return inetfx::get16(&b[34]); }
	int hlen() const { return (b[32] >> 4) * 4; }
	std::vector<uint8_t> opts() const { return {b.begin() + 40, b.begin() + 20 + hlen()}; }
	int dlen() const { return (int)b.size() - 20 - hlen(); }
};
std::vector<Out> g_out;
int g_out_error;
std::vector<struct socket *> g_sofreed;
} // namespace

namespace vx {
struct pool socket_pool;
ListHead<uidinfo> *uihashtbl;
u_long uihash;
int chgsbsize(struct uidinfo *, u_long *hiwat, u_long to, rlim_t) { *hiwat = to; return 1; }
struct ifaddr *ifa_ifwithaddr(const struct sockaddr *) { return nullptr; }
struct ifaddr *ifa_ifwithladdr(const struct sockaddr *) { return nullptr; }
void sofree(struct socket *so) { g_sofreed.push_back(so); }
void sohasoutofband(struct socket *) {}
/* ICMP and the address requests are not under test here. */
int in_maxmtu;
void icmp_mtudisc(struct icmp *, struct in_addr) {}
void icmp_mtudisc_callback_register(void (*)(struct in_addr)) {}
int in_control(struct socket *, u_long, void *, struct ifnet *, struct proc *) { return EOPNOTSUPP; }
void in_purgeif(struct ifnet *) {}
int
ip_output(struct mbuf *m, struct mbuf *, struct route_cache *, int, struct ip_moptions *,
    struct socket *, u_long *)
{
	if (g_out_error != 0) {
		m_freem(m);
		return g_out_error;
	}
	g_out.push_back({inetfx::bytes(m), hardclock_ticks});
	m_freem(m);
	return 0;
}
} // namespace vx

namespace {

constexpr uint32_t kHost = 0x0a000001, kPeer = 0x0a000009;
constexpr uint16_t kPeerPort = 80;
constexpr uint32_t kIrs = 5000;

struct domain test_inet = {AF_INET, "internet", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, 32, sizeof(struct sockaddr_in), nullptr, nullptr, nullptr};
const struct protosw tcp_row = {SOCK_STREAM, &test_inet, IPPROTO_TCP,
    PRF_CONNREQUIRED | PRF_WANTRCVD | PRF_LISTEN, nullptr, nullptr, nullptr, tcp_ctloutput,
    tcp_usrreq, nullptr, nullptr, nullptr, nullptr};

/* A segment from the peer, as bytes with good sums. */
struct Seg {
	uint32_t src = kPeer, dst = kHost;
	uint16_t sport = kPeerPort, dport = 0;
	uint32_t seq = 0, ack = 0;
	uint8_t flags = TH_ACK;
	uint16_t win = 65535, urp = 0;
	std::vector<uint8_t> opts;
	std::vector<uint8_t> data;
	int off_words = -1;	/* override of the data offset */
};

std::vector<uint8_t>
build_seg(const Seg &s)
{
	std::vector<uint8_t> t(20 + s.opts.size());
	inetfx::put16(&t[0], s.sport);
	inetfx::put16(&t[2], s.dport);
	for (int i = 0; i < 4; i++) {
		t[4 + i] = (uint8_t)(s.seq >> (24 - 8 * i));
		t[8 + i] = (uint8_t)(s.ack >> (24 - 8 * i));
	}
	t[12] = (uint8_t)((s.off_words >= 0 ? s.off_words : (int)t.size() / 4) << 4);
	t[13] = s.flags;
	inetfx::put16(&t[14], s.win);
	inetfx::put16(&t[18], s.urp);
	std::copy(s.opts.begin(), s.opts.end(), t.begin() + 20);
	t.insert(t.end(), s.data.begin(), s.data.end());
	/* Pseudo-header sum, then the segment. */
	std::vector<uint8_t> ph(12);
	for (int i = 0; i < 4; i++) {
		ph[i] = (uint8_t)(s.src >> (24 - 8 * i));
		ph[4 + i] = (uint8_t)(s.dst >> (24 - 8 * i));
	}
	ph[9] = IPPROTO_TCP;
	inetfx::put16(&ph[10], (uint16_t)t.size());
	ph.insert(ph.end(), t.begin(), t.end());
	inetfx::put16(&t[16], inetfx::cksum(ph.data(), ph.size()));
	inetfx::Dgram d;
	d.src = s.src;
	d.dst = s.dst;
	d.proto = IPPROTO_TCP;
	d.payload = t;
	return inetfx::build(d);
}

const std::vector<uint8_t> kMss512 = {2, 4, 2, 0};

class Tcp : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		inetfx::start();
		static bool pools;
		if (!pools) {
			pool_init(&inpcb_pool, sizeof(struct inpcb), 0, 0, 0, "inpcbpl", nullptr);
			pool_init(&tcpcb_pool, sizeof(struct tcpcb), 0, 0, 0, "tcpcbpl", nullptr);
			pool_init(&tcpipqent_pool, sizeof(struct ipqent), 0, 0, 0, "tcpipqepl",
			    nullptr);
			callout_startup();
			pools = true;
		}
		hardclock_ticks = 0;
		std::memset(&tcpstat, 0, sizeof(tcpstat));
		tcp_now = 0;
		tcp_init();
		tcp_slowtimo();	/* tcp_maxidle */
		in_maxmtu = 1500;
		inetfx::set_addresses({kHost});
		anonportmin = 49152;
		anonportmax = 65535;
		g_out.clear();
		g_out_error = 0;
		g_sofreed.clear();
		mbufs0_ = inetfx::mbufs_in_use();
	}
	void TearDown() override
	{
		for (auto &so : sockets_) {
			if (so->so_ctlblock != nullptr) {
				auto *inp = static_cast<struct inpcb *>(so->so_ctlblock);
				if (intotcpcb(inp) != nullptr)
					(void)tcp_close(intotcpcb(inp));
			}
			sbflush(&so->so_snd);
			sbflush(&so->so_rcv);
		}
		for (mbuf *m : nams_)
			m_free(m);
		inetfx::set_addresses({});
		EXPECT_EQ(inpcb_pool.pr_nout, 0u);
		EXPECT_EQ(tcpcb_pool.pr_nout, 0u) << "tcpcbpl";
		EXPECT_EQ(tcpipqent_pool.pr_nout, 0u) << "tcpipqepl";
		EXPECT_EQ(inetfx::mbufs_in_use(), mbufs0_);
	}

	struct socket *new_socket()
	{
		sockets_.push_back(std::make_unique<socket>());
		struct socket *so = sockets_.back().get();
		std::memset(so, 0, sizeof(*so));
		so->so_protosw = &tcp_row;
		so->so_socktype = SOCK_STREAM;
		EXPECT_EQ(tcp_usrreq(so, REQ_ATTACH, nullptr, nullptr, nullptr, nullptr), 0);
		return so;
	}
	mbuf *nam(uint32_t addr, uint16_t port)
	{
		mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
		auto *sin = reinterpret_cast<sockaddr_in *>(m->m_data);
		std::memset(sin, 0, sizeof(*sin));
		sin->sin_len = 16;
		sin->sin_family = AF_INET;
		sin->sin_port = htons(port);
		sin->sin_addr.s_addr = htonl(addr);
		m->m_len = 16;
		nams_.push_back(m);
		return m;
	}
	static struct tcpcb *tcb(struct socket *so)
	{
		auto *inp = static_cast<struct inpcb *>(so->so_ctlblock);
		return inp != nullptr ? intotcpcb(inp) : nullptr;
	}
	static uint16_t lport(struct socket *so)
	{
		return ntohs(static_cast<struct inpcb *>(so->so_ctlblock)->inp_lport);
	}
	void deliver(const Seg &s)
	{
		tcp_input(inetfx::chain(build_seg(s)), 20, IPPROTO_TCP);
	}
	void tick(int n)
	{
		for (int i = 0; i < n; i++) {
			hardclock_ticks++;
			if (hardclock_ticks % (hz / 2) == 0)
				tcp_slowtimo();
			if (callout_hardclock())
				softclock(nullptr);
		}
	}
	/* Peer-side segment of the connection so, acknowledging what it says. */
	Seg from_peer(struct socket *so, uint32_t seq, uint32_t ack, uint8_t flags = TH_ACK)
	{
		Seg s;
		s.dport = lport(so);
		s.seq = seq;
		s.ack = ack;
		s.flags = flags;
		return s;
	}
	/* A connection established with the peer (MSS 512, no options beyond it). */
	struct socket *established()
	{
		struct socket *so = new_socket();
		EXPECT_EQ(tcp_usrreq(so, REQ_CONNECT, nullptr, nam(kPeer, kPeerPort), nullptr,
		    nullptr), 0);
		EXPECT_EQ(g_out.size(), 1u);
		iss_ = g_out.back().seq();
		Seg sa = from_peer(so, kIrs, iss_ + 1, TH_SYN | TH_ACK);
		sa.opts = kMss512;
		deliver(sa);
		EXPECT_EQ(tcb(so)->t_state, TCPS_ESTABLISHED);
		g_out.clear();
		return so;
	}
	void write(struct socket *so, const std::string &d)
	{
		struct mbuf *m = inetfx::chain(std::vector<uint8_t>(d.begin(), d.end()));
		m->m_flags &= ~M_PKTHDR;
		EXPECT_EQ(tcp_usrreq(so, REQ_SEND, m, nullptr, nullptr, nullptr), 0);
	}
	static std::string received(struct socket *so)
	{
		std::string r;
		for (struct mbuf *m = so->so_rcv.sb_mb; m != nullptr; m = m->m_next)
			r.append(m->m_data, (size_t)m->m_len);
		return r;
	}

	std::vector<std::unique_ptr<socket>> sockets_;
	std::vector<mbuf *> nams_;
	long mbufs0_ = 0;
	uint32_t iss_ = 0;
};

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
	const std::vector<uint8_t> head = {2, 4, 5, 0xb4, 1, 3, 3, 0, 1, 1, 8, 10};
	const std::vector<uint8_t> opts = syn.opts();
	ASSERT_EQ(opts.size(), 20u);
	EXPECT_EQ(std::vector<uint8_t>(opts.begin(), opts.begin() + 12), head);
	EXPECT_EQ(syn.ack(), 0u);
	/* The establishment limit is 75 s. */
	EXPECT_EQ(tp->t_timer[TCPT_KEEP].c_time, 150 * (hz / 2));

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
		EXPECT_EQ(inetfx::get16(&g_out[0].b[20]), 9);
	}
}

TEST_F(Tcp, InOrderDataIsAcknowledgedEverySecondSegment)
{
	struct socket *so = established();
	std::string sent;
	for (int i = 0; i < 14; i++) {
		Seg s = from_peer(so, kIrs + 1 + (uint32_t)sent.size(), iss_ + 1);
		s.data.assign(100, (uint8_t)('a' + i));
		sent.append(100, (char)('a' + i));
		deliver(s);
	}
	ASSERT_EQ(g_out.size(), 7u);
	for (size_t i = 0; i < g_out.size(); i++)
		EXPECT_EQ(g_out[i].ack(), kIrs + 1 + 200 * (i + 1));
	EXPECT_EQ(received(so), sent);
	EXPECT_EQ(tcpstat.pred_data, 14u);
	/* A single segment is acknowledged after the delay. */
	Seg s = from_peer(so, kIrs + 1 + 1400, iss_ + 1);
	s.data.assign(10, 'z');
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
	auto seg = [&](int n) {
		Seg s = from_peer(so, kIrs + 1 + 100 * (uint32_t)n, iss_ + 1);
		s.data.assign(100, (uint8_t)('0' + n));
		return s;
	};
	deliver(seg(2));
	deliver(seg(3));
	deliver(seg(1));
	EXPECT_EQ(tp->t_segqlen, 1);
	ASSERT_EQ(g_out.size(), 3u);
	for (const Out &o : g_out)
		EXPECT_EQ(o.ack(), kIrs + 1) << "each out-of-order segment draws an ACK at once";
	deliver(seg(2));	/* a duplicate of queued data */
	EXPECT_EQ(tcpstat.rcv_dup_packs, 1u);
	EXPECT_EQ(tp->t_segqlen, 1);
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
	EXPECT_EQ(tp->snd_cwnd, 1024u + 3 * 512);
	const uint32_t cwnd = tp->snd_cwnd;
	deliver(from_peer(so, kIrs + 1, iss_ + 1));
	EXPECT_EQ(tp->snd_cwnd, cwnd) << "a further duplicate changes nothing in recovery";
}

TEST_F(Tcp, RetransmitBackoffAndDropAtTheThirteenthTimeout)
{
	struct socket *so = established();
	struct tcpcb *tp = tcb(so);
	tp->t_srtt = 0;
	tp->t_rttvar = 24;
	tp->t_rexmt_cur = 6;
	write(so, "x");
	ASSERT_EQ(g_out.size(), 1u);
	for (int i = 0; i < 2000 && tcb(so) != nullptr; i++)
		tick(hz / 2);
	ASSERT_EQ(tcb(so), nullptr);
	ASSERT_EQ(g_out.size(), 14u) << "first send, 12 retransmissions, the reset";
	std::vector<int> iv;
	for (size_t i = 1; i < g_out.size(); i++)
		iv.push_back((g_out[i].ticks - g_out[i - 1].ticks) / (hz / 2));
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
	tp->t_srtt = 3 * 32;
	tp->t_rttvar = 0;
	g_out.clear();
	write(so, std::string(100, 'p'));
	EXPECT_TRUE(g_out.empty());
	EXPECT_TRUE(tcp_timer_pending(tp, TCPT_PERSIST));
	const int t0 = hardclock_ticks;
	std::vector<Out> probes;
	while (probes.size() < 8) {
		tick(1);
		for (const Out &o : g_out)
			if (o.dlen() != 0 || (o.flags() & TH_FIN))
				probes.push_back(o);
		g_out.clear();
	}
	std::vector<int> iv;
	int last = t0;
	for (const Out &o : probes) {
		EXPECT_EQ(o.dlen(), 1) << "a window probe is one byte";
		EXPECT_EQ(o.flags() & TH_FIN, 0);
		iv.push_back((o.ticks - last) / (hz / 2));
		last = o.ticks;
	}
	EXPECT_EQ(iv, (std::vector<int>{10, 10, 12, 24, 48, 96, 120, 120}));
	EXPECT_EQ(tcpstat.snd_probes, 8u);
}

TEST_F(Tcp, ResetsAreBelievedOnlyAtTheLastAcknowledgement)
{
	struct socket *so = established();
	struct tcpcb *tp = tcp_socket(tcb(so)) == so ? tcb(so) : nullptr;
	ASSERT_NE(tp, nullptr);
	deliver(from_peer(so, kIrs + 10, 0, TH_RST));
	EXPECT_EQ(tcb(so), tp) << "still open";
	ASSERT_EQ(g_out.size(), 1u);
	EXPECT_EQ(g_out[0].flags(), TH_ACK);
	EXPECT_EQ(g_out[0].ack(), kIrs + 1);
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
	EXPECT_EQ(g_out[0].ack(), kIrs + 4);
	EXPECT_EQ(tcp_usrreq(so, REQ_SHUTDOWN, nullptr, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(tp->t_state, TCPS_LAST_ACK);
	ASSERT_EQ(g_out.size(), 2u);
	EXPECT_EQ(g_out[1].flags(), TH_FIN | TH_ACK);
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
	EXPECT_EQ(g_out[0].seq(), iss_);
	EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
	g_out.clear();

	/* Data past the window: the excess and the FIN go, the ACK covers what was taken. */
	so->so_rcv.sb_himark = 1000;
	tp->rcv_adv = tp->rcv_nxt;
	Seg big = from_peer(so, kIrs + 1, iss_ + 1, TH_ACK | TH_FIN);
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
	EXPECT_EQ(v, 4);
	m_freem(m);
	EXPECT_EQ(tcp_usrreq(so, REQ_LISTEN, nullptr, nullptr, nullptr, nullptr), EINVAL);
	EXPECT_EQ(tcb(so)->t_state, TCPS_ESTABLISHED);
	/* A tiny send buffer cannot make the segment size zero. */
	so->so_snd.sb_himark = 1;
	write(so, "abc");
	EXPECT_GE(tcb(so)->t_seg_size, 1);
}

TEST_F(Tcp, RoundTripEstimator)
{
	struct socket *so = new_socket();
	struct tcpcb *tp = tcb(so);
	EXPECT_EQ(tp->t_rexmt_cur, 12u);
	EXPECT_EQ(tp->t_rttvar, 48);
	EXPECT_EQ(tp->snd_cwnd, 1073725440u);
	EXPECT_EQ(tp->t_partial_acks, -1);
	tcp_xmit_timer(tp, 3);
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
	tp->t_timer[TCPT_2MSL].c_flags |= CALLOUT_INVOKING;
	tp->t_timer[TCPT_KEEP].c_flags |= CALLOUT_INVOKING;
	(void)tcp_close(tp);
	EXPECT_EQ(tcb(so), nullptr);
	EXPECT_TRUE(tp->t_flags & TF_DEAD);
	EXPECT_EQ(tcpcb_pool.pr_nout, 1u);
	tcp_timer_2msl(tp);
	EXPECT_EQ(tcpcb_pool.pr_nout, 1u) << "another handler still runs";
	tcp_timer_keep(tp);
	EXPECT_EQ(tcpcb_pool.pr_nout, 0u);
	EXPECT_EQ(tcpstat.delayed_frees, 1u);
	EXPECT_EQ(tcpstat.closed, 1u);
}


/*
 * The lossy wire: the kernel's connection against a model peer (a receiver that
 * acknowledges in-order bytes only and a go-back-N sender) over a wire that loses,
 * duplicates, reorders and delays with a seeded generator. Both directions must arrive
 * whole and in order; the connection's invariants hold after every step.
 */
class LossyWire : public Tcp, public ::testing::WithParamInterface<uint32_t> {
protected:
	uint32_t rng_ = 1;
	uint32_t rand32()
	{
		rng_ = rng_ * 1103515245u + 12345u;
		return rng_ >> 8;
	}
	struct InFlight {
		int due;
		bool to_peer;
		std::vector<uint8_t> b;	/* to the peer: a kernel packet; to us: a Seg's bytes */
	};
	std::vector<InFlight> wire_;
	void put(bool to_peer, std::vector<uint8_t> b)
	{
		if (rand32() % 100 < 3)
			return;	/* lost */
		const int copies = rand32() % 100 < 2 ? 2 : 1;
		for (int c = 0; c < copies; c++)
			wire_.push_back({hardclock_ticks + 1 + (int)(rand32() % 6), to_peer, b});
	}
	static void check_invariants(struct tcpcb *tp, struct socket *so)
	{
		ASSERT_TRUE(seq_leq(tp->snd_una, tp->snd_nxt));
		ASSERT_TRUE(seq_leq(tp->snd_nxt, tp->snd_max));
		int n = 0;
		const struct ipqent *prev = nullptr;
		for (const struct ipqent *q = tailq_first(&tp->segq); q != nullptr;
		    q = tailq_next(q, &ipqent::ipqe_link), n++) {
			if (prev != nullptr) {
				ASSERT_TRUE(seq_lt(prev->ipqe_seq + prev->ipqe_len, q->ipqe_seq));
			}
			prev = q;
		}
		ASSERT_EQ(n, tp->t_segqlen);
		for (const struct socket_buffer *sb : {&so->so_snd, &so->so_rcv}) {
			uint32_t c = 0;
			for (const struct mbuf *m = sb->sb_mb; m != nullptr; m = m->m_next)
				c += (uint32_t)m->m_len;
			ASSERT_EQ(c, sb->sb_cc);
		}
	}
};

TEST_P(LossyWire, BothDirectionsArriveWhole)
{
	rng_ = GetParam();
	constexpr uint32_t kBytes = 2 * 1024 * 1024;
	auto kbyte = [](uint32_t i) { return (char)(i * 7 + 3); };
	auto pbyte = [](uint32_t i) { return (char)(i * 13 + 5); };
	struct socket *so = established();
	struct tcpcb *tp = tcb(so);
	uint32_t written = 0;		/* by the kernel's application */
	std::string got_k;		/* read by the kernel's application */
	std::string got_p;		/* taken in order by the peer */
	uint32_t p_una = 0, p_nxt = 0;	/* the peer's send offsets */
	uint32_t k_win = 65535;		/* the window the kernel last offered */
	int p_progress = 0;		/* when p_una last moved */
	const uint32_t k_base = iss_ + 1, p_base = kIrs + 1;
	auto peer_seg = [&](uint32_t off, size_t len) {
		Seg s = from_peer(so, p_base + off, k_base + (uint32_t)got_p.size());
		for (size_t i = 0; i < len; i++)
			s.data.push_back((uint8_t)pbyte(off + (uint32_t)i));
		put(false, build_seg(s));
	};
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
			sbdrop(&so->so_rcv, (int)so->so_rcv.sb_cc);
			(void)tcp_usrreq(so, REQ_RCVD, nullptr, nullptr, nullptr, nullptr);
		}
		for (Out &o : g_out)
			put(true, o.b);
		g_out.clear();
		/* The peer's go-back-N sender, within the kernel's window. */
		while (p_nxt < kBytes && p_nxt - p_una < k_win) {
			const uint32_t n = std::min<uint32_t>({512, kBytes - p_nxt, k_win - (p_nxt - p_una)});
			peer_seg(p_nxt, n);
			p_nxt += n;
		}
		if (p_una < p_nxt && hardclock_ticks - p_progress > 150) {
			p_nxt = p_una;
			p_progress = hardclock_ticks;
		}
		tick(1);
		/* Deliver what is due. */
		std::vector<InFlight> due;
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
				ASSERT_EQ(tcb(so), tp) << "the connection must survive the wire";
				check_invariants(tp, so);
				continue;
			}
			Out o{f.b, 0};
			const uint32_t off = o.seq() - k_base;
			if (o.dlen() > 0 && off == got_p.size())
				got_p.append(o.b.begin() + 20 + o.hlen(), o.b.end());
			const uint32_t acked = o.ack() - p_base;
			if ((o.flags() & TH_ACK) && acked > p_una && acked <= p_nxt) {
				p_una = acked;
				p_progress = hardclock_ticks;
			}
			k_win = o.win();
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
	wire_.clear();
}

INSTANTIATE_TEST_SUITE_P(Seeds, LossyWire, ::testing::Values(1u, 77u, 4242u));

} // namespace
