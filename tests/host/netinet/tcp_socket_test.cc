// TCP under the socket layer: a connection's data written with sosend and read with
// soreceive (the window reopened by the reads' REQ_RCVD, urgent data both ways, read-only
// storage shared into segments), closes through soclose, against a scripted peer whose
// segments go through tcp_input while IP output is recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "inet_fixture.h"
#include "tcp_world.h"
#include "kern/callout.h"
#include "kern/cred.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "netinet/in_pcb.h"
#include "netinet/ip_icmp.h"
#include "netinet/in_var.h"
#include "netinet/ip_var.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"

using namespace vx;
using namespace tcpw;

namespace {
struct Sent {
	Out out;
	/* Data mbufs whose storage is the caller's read-only storage, and their flags. */
	int shared = 0;
	bool readonly_kept = true;
};
std::vector<Sent> g_sent;
const char *g_loan_lo, *g_loan_hi;	/* the read-only storage under test */
} // namespace

namespace vx {
/* Buffer sizes are charged to nobody here. */
ListHead<uidinfo> *uihashtbl;
u_long uihash;
int chgsbsize(struct uidinfo *, u_long *hiwat, u_long to, rlim_t) { *hiwat = to; return 1; }
struct ifaddr *ifa_ifwithaddr(const struct sockaddr *) { return nullptr; }
struct ifaddr *ifa_ifwithladdr(const struct sockaddr *) { return nullptr; }
/* ICMP and the address requests are not under test here. */
int in_maxmtu;
void icmp_mtudisc(struct icmp *, struct in_addr) {}
/* No segment here comes with a source route. */
struct mbuf *ip_srcroute(void) { return nullptr; }
void icmp_mtudisc_callback_register(void (*)(struct in_addr)) {}
int in_control(struct socket *, u_long, void *, struct ifnet *, struct proc *) { return EOPNOTSUPP; }
void in_purgeif(struct ifnet *) {}
int
ip_output(struct mbuf *m, struct mbuf *, struct route_cache *, int, struct ip_moptions *,
    struct socket *, u_long *)
{
	Sent s;
	for (struct mbuf *n = m; n != nullptr; n = n->m_next) {
		if (g_loan_lo != nullptr && n->m_data >= g_loan_lo && n->m_data < g_loan_hi) {
			s.shared++;
			s.readonly_kept &= (n->m_flags & MB_READONLY_MAP) != 0;
		}
	}
	s.out = {inetfx::bytes(m), hardclock_ticks};
	g_sent.push_back(s);
	m_freem(m);
	return 0;
}
} // namespace vx

namespace {

/* No route, so our own MSS is the default 512 whatever the peer offers. */
constexpr int kMss = 512;

char
pattern(uint32_t i)
{
	return (char)(i * 131 + (i >> 11) * 7);
}

class TcpSocket : public ::testing::Test {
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
			pool_init(&socket_pool, sizeof(struct socket), 0, 0, 0, "sockpl", nullptr);
			callout_startup();
			pools = true;
		}
		proc_.p_pid = 10;
		lwp_.l_proc = &proc_;
		lwp_.l_lid = 1;
		curlwp = &lwp_;
		hardclock_ticks = 0;
		std::memset(&tcpstat, 0, sizeof(tcpstat));
		tcp_now = 0;
		tcp_init();
		tcp_slowtimo();
		in_maxmtu = 1500;
		inetfx::set_addresses({kHost});
		anonportmin = 49152;
		anonportmax = 65535;
		g_sent.clear();
		g_loan_lo = g_loan_hi = nullptr;
		mbufs0_ = inetfx::mbufs_in_use();
		sockets0_ = socket_pool.pr_nout;
	}
	void TearDown() override
	{
		for (struct socket *so : open_) {
			struct linger_opt { int32_t on, secs; } l = {1, 0};
			(void)setopt(so, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
			(void)soclose(so);
		}
		inetfx::set_addresses({});
		curlwp = nullptr;
		EXPECT_EQ(socket_pool.pr_nout, sockets0_);
		EXPECT_EQ(inpcb_pool.pr_nout, 0u);
		EXPECT_EQ(tcpcb_pool.pr_nout, 0u) << "tcpcbpl";
		EXPECT_EQ(tcpipqent_pool.pr_nout, 0u) << "tcpipqepl";
		EXPECT_EQ(inetfx::mbufs_in_use(), mbufs0_);
	}

	/* A socket as socreate makes one, attached to the TCP row. */
	struct socket *open()
	{
		auto *so = static_cast<struct socket *>(pool_get(&socket_pool, PR_MAYSLEEP));
		std::memset(so, 0, sizeof(*so));
		tailq_init(&so->so_partialq);
		tailq_init(&so->so_readyq);
		so->so_socktype = SOCK_STREAM;
		so->so_sendfn = sosend;
		so->so_recvfn = soreceive;
		so->so_protosw = &tcp_row;
		so->so_owneruid = SO_OWNER_NONE;
		EXPECT_EQ(tcp_usrreq(so, REQ_ATTACH, nullptr, nullptr, nullptr, nullptr), 0);
		open_.push_back(so);
		return so;
	}
	/* Closes so through soclose (no longer the teardown's). */
	int close(struct socket *so)
	{
		open_.erase(std::find(open_.begin(), open_.end(), so));
		return soclose(so);
	}
	int setopt(struct socket *so, int level, int name, const void *v, size_t len)
	{
		struct mbuf *m = m_get(M_WAIT, MT_SOOPTS);
		std::memcpy(m->m_data, v, len);
		m->m_len = (int)len;
		return sosetopt(so, level, name, m);	/* which takes m */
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
	Seg from_peer(struct socket *so, uint32_t off, uint8_t flags = TH_ACK)
	{
		Seg s;
		s.dport = lport(so);
		s.seq = kIrs + 1 + off;
		s.ack = iss_ + 1 + acked_;
		s.flags = flags;
		return s;
	}
	/* Connected through soconnect to a peer offering MSS 512 and nothing else. */
	struct socket *connected()
	{
		struct socket *so = open();
		g_sent.clear();
		peer_sent_ = 0;
		struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
		auto *sin = reinterpret_cast<sockaddr_in *>(nam->m_data);
		std::memset(sin, 0, sizeof(*sin));
		sin->sin_len = 16;
		sin->sin_family = AF_INET;
		sin->sin_port = htons(kPeerPort);
		sin->sin_addr.s_addr = htonl(kPeer);
		nam->m_len = 16;
		EXPECT_EQ(soconnect(so, nam, &proc_), 0);
		m_free(nam);
		EXPECT_EQ(g_sent.size(), 1u);
		iss_ = g_sent.back().out.seq();
		acked_ = 0;
		Seg sa;
		sa.dport = lport(so);
		sa.seq = kIrs;
		sa.ack = iss_ + 1;
		sa.flags = TH_SYN | TH_ACK;
		sa.opts = kMss512;
		deliver(sa);
		EXPECT_EQ(tcb(so)->t_state, TCPS_ESTABLISHED);
		EXPECT_TRUE(so->so_status & SOS_CONNECTED);
		g_sent.clear();
		return so;
	}
	int send(struct socket *so, const std::string &d, int flags = 0, uint32_t *resid = nullptr)
	{
		std::string copy = d;
		struct iovec iov = {copy.data(), (uint32_t)copy.size()};
		struct uio uio = {&iov, 1, 0, (uint32_t)copy.size(), UIO_SYSSPACE, UIO_WRITE, nullptr};
		int error = sosend(so, nullptr, &uio, nullptr, nullptr, flags | MSG_NOWAIT, &proc_);
		if (resid != nullptr)
			*resid = uio.uio_resid;
		return error;
	}
	/* Up to n bytes without waiting: the error, the bytes in *out. */
	int recv(struct socket *so, std::string *out, size_t n, int flags = 0)
	{
		std::vector<char> buf(n);
		struct iovec iov = {buf.data(), (uint32_t)n};
		struct uio uio = {&iov, 1, 0, (uint32_t)n, UIO_SYSSPACE, UIO_READ, &proc_};
		int f = flags | MSG_NOWAIT;
		int error = soreceive(so, nullptr, &uio, nullptr, nullptr, &f);
		out->assign(buf.data(), n - uio.uio_resid);
		return error;
	}
	/* The peer acknowledges everything sent so far, offering win. */
	void ack_all(struct socket *so, uint16_t win = 65535)
	{
		acked_ = tcb(so)->snd_max - (iss_ + 1);
		Seg s = from_peer(so, peer_sent_);
		s.win = win;
		deliver(s);
	}
	/* The data segments recorded, their bytes appended to *stream. */
	std::vector<Out> data_out(std::string *stream)
	{
		std::vector<Out> r;
		for (const Sent &s : g_sent)
			if (s.out.dlen() > 0) {
				r.push_back(s.out);
				stream->append(s.out.b.end() - s.out.dlen(), s.out.b.end());
			}
		return r;
	}

	struct proc proc_{};
	struct lwp lwp_{};
	std::vector<struct socket *> open_;
	long mbufs0_ = 0;
	u_long sockets0_ = 0;
	uint32_t iss_ = 0, acked_ = 0, peer_sent_ = 0;
};

TEST_F(TcpSocket, SosendDataLeavesInFullSegmentsFourAtFirst)
{
	struct socket *so = connected();
	std::string d;
	for (uint32_t i = 0; i < 10000; i++)
		d.push_back(pattern(i));
	uint32_t resid = 1;
	ASSERT_EQ(send(so, d, 0, &resid), 0);
	EXPECT_EQ(resid, 0u);
	EXPECT_EQ(so->so_snd.sb_cc, 10000u);
	std::string stream;
	std::vector<Out> first = data_out(&stream);
	/*
	 * The peer is on this host's subnet: four segments (not min(4 MSS, max(2 MSS,
	 * 4380))). sosend handed over the first 2048-byte cluster alone, so the fourth
	 * segment emptied the buffer as it then was: pushed.
	 */
	ASSERT_EQ(first.size(), 4u);
	for (size_t i = 0; i < first.size(); i++) {
		EXPECT_EQ(first[i].dlen(), kMss);
		EXPECT_EQ((first[i].flags() & TH_PUSH) != 0, i == 3) << i;
	}
	std::vector<Out> rest;
	for (int round = 0; round < 20 && stream.size() < d.size(); round++) {
		g_sent.clear();
		ack_all(so);
		std::vector<Out> more = data_out(&stream);
		rest.insert(rest.end(), more.begin(), more.end());
	}
	ASSERT_EQ(stream, d);
	/* 10000 = 19 * 512 + 272; only the end of the whole write is pushed now. */
	ASSERT_EQ(rest.size(), 16u);
	for (size_t i = 0; i + 1 < rest.size(); i++) {
		EXPECT_EQ(rest[i].dlen(), kMss) << i;
		EXPECT_EQ(rest[i].flags() & TH_PUSH, 0) << i;
	}
	EXPECT_EQ(rest.back().dlen(), 272);
	EXPECT_TRUE(rest.back().flags() & TH_PUSH);
	g_sent.clear();
	ack_all(so);
	EXPECT_EQ(so->so_snd.sb_cc, 0u);
}

TEST_F(TcpSocket, ReadsThroughSoreceiveReopenTheWindowByTheUpdateRule)
{
	struct socket *so = connected();
	struct tcpcb *tp = tcb(so);
	const uint32_t space = (uint32_t)so->so_rcv.sb_himark;
	/* 32768 rounded up to our own MSS, 1460 for a 1500-byte interface. */
	ASSERT_EQ(space, 23u * 1460);
	std::string sent;
	for (int i = 0; i < 23; i++) {
		Seg s = from_peer(so, (uint32_t)sent.size());
		for (int k = 0; k < 1460; k++)
			s.data.push_back((uint8_t)pattern((uint32_t)sent.size() + (uint32_t)k));
		sent.append(s.data.begin(), s.data.end());
		deliver(s);
	}
	tick(tcp_delack_ticks);
	ASSERT_FALSE(g_sent.empty());
	EXPECT_EQ(g_sent.back().out.win(), 0);
	EXPECT_EQ(g_sent.back().out.ack(), kIrs + 1 + space);
	g_sent.clear();

	/* An update once two of our segments (2 * 512) more can come than last offered. */
	struct Row {
		size_t read;
		int updates;		/* segments the read draws */
		uint16_t win;		/* the window they offer */
	} rows[] = {
		{1000, 0, 0},
		{23, 0, 0},
		{1, 1, 1024},
		{1023, 0, 0},
		{1, 1, 2048},
	};
	std::string got;
	for (const Row &r : rows) {
		SCOPED_TRACE(r.read);
		std::string part;
		ASSERT_EQ(recv(so, &part, r.read), 0);
		ASSERT_EQ(part.size(), r.read);
		got += part;
		ASSERT_EQ((int)g_sent.size(), r.updates);
		if (r.updates != 0) {
			EXPECT_EQ(g_sent[0].out.win(), r.win);
			EXPECT_EQ(g_sent[0].out.ack(), kIrs + 1 + space);
			EXPECT_EQ(g_sent[0].out.dlen(), 0);
		}
		g_sent.clear();
	}
	EXPECT_EQ(got, sent.substr(0, got.size()));
	EXPECT_EQ(tp->rcv_adv - tp->rcv_nxt, 2048u);
	/* Reading the rest offers the whole buffer again. */
	std::string rest;
	ASSERT_EQ(recv(so, &rest, space), 0);
	EXPECT_EQ(got + rest, sent);
	ASSERT_EQ(g_sent.size(), 1u);
	EXPECT_EQ(g_sent[0].out.win(), space);
}

TEST_F(TcpSocket, UrgentDataBothWays)
{
	struct socket *so = connected();
	/* Out: the urgent pointer points past the last byte sent with MSG_OOB. */
	ASSERT_EQ(send(so, "abcd", MSG_OOB), 0);
	ASSERT_EQ(g_sent.size(), 1u);
	const Out &o = g_sent[0].out;
	EXPECT_TRUE(o.flags() & TH_URG);
	EXPECT_EQ(inetfx::get16(&o.b[38]), 4);
	EXPECT_EQ(o.dlen(), 4);
	g_sent.clear();
	ack_all(so);

	struct Row {
		bool inline_oob;
		int oob_error;		/* of the MSG_OOB read */
		std::string oob;
		std::vector<std::string> reads;	/* plain reads: each stops at the mark */
	} rows[] = {
		{false, 0, "!", {"xyz"}},
		{true, EINVAL, "", {"xyz", "!"}},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.inline_oob);
		const int on = r.inline_oob;
		ASSERT_EQ(setopt(so, SOL_SOCKET, SO_OOBINLINE, &on, sizeof(on)), 0);
		/* In: the byte before the urgent pointer is the urgent one. */
		Seg s = from_peer(so, peer_sent_, TH_ACK | TH_URG);
		s.data = {'x', 'y', 'z', '!'};
		s.urp = 4;
		deliver(s);
		peer_sent_ += 4;
		std::string oob;
		EXPECT_EQ(recv(so, &oob, 10, MSG_OOB), r.oob_error);
		EXPECT_EQ(oob, r.oob);
		for (const std::string &want : r.reads) {
			std::string band;
			EXPECT_EQ(recv(so, &band, 10), 0);
			EXPECT_EQ(band, want);
		}
		std::string none;
		EXPECT_EQ(recv(so, &none, 10), EWOULDBLOCK);
		g_sent.clear();
	}
}

TEST_F(TcpSocket, ReadOnlyStorageIsSharedIntoSegmentsAndNeverWritten)
{
	struct socket *so = connected();
	/* A cluster marked as read-only mapped storage, as a page loan hands it over. */
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m_clget(m, M_WAIT);
	ASSERT_TRUE(m->m_flags & MB_EXTERNAL);
	const int n = 2000;
	for (int i = 0; i < n; i++)
		m->m_data[i] = pattern((uint32_t)i);
	m->m_len = m->m_pkthdr.len = n;
	m->m_flags |= MB_READONLY_MAP;
	const std::string before(m->m_data, (size_t)n);
	g_loan_lo = m->m_data;
	g_loan_hi = m->m_data + n;
	ASSERT_EQ(sosend(so, nullptr, nullptr, m, nullptr, MSG_NOWAIT, &proc_), 0);
	std::string stream;
	std::vector<Out> segs = data_out(&stream);
	/* 2000 = 3 * 512 + 464, the first four segments' worth of the initial window. */
	ASSERT_EQ(segs.size(), 4u);
	EXPECT_EQ(stream, before);
	for (const Sent &s : g_sent) {
		EXPECT_GE(s.shared, 1) << "the segment's data is the storage itself, not a copy";
		EXPECT_TRUE(s.readonly_kept);
	}
	/* Still in the send buffer until acknowledged, unchanged. */
	ASSERT_NE(so->so_snd.sb_mb, nullptr);
	EXPECT_EQ(std::string(g_loan_lo, (size_t)n), before);
	ack_all(so);
	g_loan_lo = g_loan_hi = nullptr;
}

TEST_F(TcpSocket, TheEndsOfAConnectionAsReadsSeeThem)
{
	/* The peer's FIN after data: the data, then an end of file. */
	struct socket *so = connected();
	Seg s = from_peer(so, 0, TH_ACK | TH_FIN);
	s.data = {'e', 'n', 'd'};
	deliver(s);
	EXPECT_EQ(tcb(so)->t_state, TCPS_CLOSE_WAIT);
	std::string got;
	EXPECT_EQ(recv(so, &got, 10), 0);
	EXPECT_EQ(got, "end");
	EXPECT_EQ(recv(so, &got, 10), 0);
	EXPECT_EQ(got, "");
	/* Our close now: FIN, LAST_ACK. */
	g_sent.clear();
	struct tcpcb *tp = tcb(so);
	EXPECT_EQ(close(so), 0);
	ASSERT_EQ(g_sent.size(), 1u);
	EXPECT_EQ(g_sent[0].out.flags(), TH_FIN | TH_ACK);
	EXPECT_EQ(tp->t_state, TCPS_LAST_ACK);
	/* Its acknowledgement frees the connection, and the socket with it. */
	Seg a = from_peer(so, 4);
	a.ack = iss_ + 2;
	deliver(a);
	EXPECT_EQ(socket_pool.pr_nout, sockets0_);

	/* A reset: the next read fails with it. */
	so = connected();
	deliver(from_peer(so, 0, TH_RST));
	EXPECT_EQ(tcb(so), nullptr);
	EXPECT_EQ(recv(so, &got, 10), ECONNRESET);

	/* Our close with linger 0 resets the peer instead of a FIN. */
	so = connected();
	struct linger_opt { int32_t on, secs; } l = {1, 0};
	ASSERT_EQ(setopt(so, SOL_SOCKET, SO_LINGER, &l, sizeof(l)), 0);
	g_sent.clear();
	EXPECT_EQ(close(so), 0);
	ASSERT_EQ(g_sent.size(), 1u);
	EXPECT_EQ(g_sent[0].out.flags() & (TH_RST | TH_FIN), TH_RST);
}

} // namespace
