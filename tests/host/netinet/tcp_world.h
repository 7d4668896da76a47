/*
 * The TCP tests' world: a kernel socket's connection driven segment by segment through
 * tcp_input, with what IP output was handed recorded field by field, and the callouts run
 * on a scripted clock (the Tcp fixture). Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_NETINET_TCP_WORLD_H_
#define _TESTS_HOST_NETINET_TCP_WORLD_H_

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

namespace tcpw {

using namespace vx;

/* What IP output was handed. */
struct Out {
	std::vector<uint8_t> b;	/* IP header, TCP header, options, data */
	int ticks;		/* clock when handed to IP */
	int ip_flags = 0;	/* ip_output's flags */
	bool ip_opts = false;	/* options were given */
	uint8_t flags() const { return b[33]; }
	uint32_t seq() const { return (uint32_t)b[24] << 24 | b[25] << 16 | b[26] << 8 | b[27]; }
	uint32_t ack() const { return (uint32_t)b[28] << 24 | b[29] << 16 | b[30] << 8 | b[31]; }
	uint16_t win() const { return inetfx::get16(&b[34]); }
	int hlen() const { return (b[32] >> 4) * 4; }
	std::vector<uint8_t> opts() const { return {b.begin() + 40, b.begin() + 20 + hlen()}; }
	int dlen() const { return (int)b.size() - 20 - hlen(); }
};
extern std::vector<Out> g_out;
extern int g_out_error;		/* ip_output fails with it when nonzero */
extern std::vector<struct socket *> g_sofreed;
extern std::vector<uint8_t> g_srcroute;	/* what ip_srcroute gives, empty: none */

constexpr uint32_t kHost = 0x0a000001, kPeer = 0x0a000009;
constexpr uint16_t kPeerPort = 80;
constexpr uint32_t kIrs = 5000;

extern struct domain test_inet;
extern const struct protosw tcp_row;

/* A segment from the peer, as bytes with good sums. */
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
std::vector<uint8_t> build_seg(const Seg &s);

extern const std::vector<uint8_t> kMss512;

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
			pool_init(&syn_cache_pool, sizeof(struct syn_cache), 0, 0, 0, "synpl",
			    nullptr);
			pool_init(&socket_pool, sizeof(struct socket), 0, 0, 0, "sockpl", nullptr);
			pool_init(&sackhole_pool, sizeof(struct sackhole), 0, 0, 0, "sackholepl",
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
		g_srcroute.clear();
		mbufs0_ = inetfx::mbufs_in_use();
	}
	void TearDown() override
	{
		/* Connections a listener made first: they hold blocks and a pooled socket. */
		for (auto &so : sockets_) {
			for (int qn : {0, 1}) {
				TailQHead<socket> *q = qn == 0 ? &so->so_partialq : &so->so_readyq;
				while (struct socket *c = tailq_first(q)) {
					if (tcb(c) != nullptr)
						(void)tcp_close(tcb(c));
					else if (c->so_ctlblock != nullptr)
						in_pcbdetach(static_cast<struct inpcb *>(
						    c->so_ctlblock));
					if (c->so_whichq == q) {
						(void)soqremque(c, qn);
						sofree(c);
					}
				}
			}
		}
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
		EXPECT_EQ(syn_cache_pool.pr_nout, 0u) << "synpl";
		EXPECT_EQ(syn_cache_count, 0);
		EXPECT_EQ(socket_pool.pr_nout, 0u) << "sockpl";
		EXPECT_EQ(sackhole_pool.pr_nout, 0u) << "sackholepl";
		EXPECT_EQ(tcp_sack_globalholes, 0);
		EXPECT_EQ(inetfx::mbufs_in_use(), mbufs0_);
	}

	struct socket *new_socket()
	{
		sockets_.push_back(std::make_unique<socket>());
		struct socket *so = sockets_.back().get();
		std::memset(so, 0, sizeof(*so));
		so->so_protosw = &tcp_row;
		so->so_socktype = SOCK_STREAM;
		tailq_init(&so->so_partialq);
		tailq_init(&so->so_readyq);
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
	/* A connection established with the peer (by default MSS 512 and nothing more). */
	struct socket *established(const std::vector<uint8_t> &synack_opts = kMss512)
	{
		struct socket *so = new_socket();
		EXPECT_EQ(tcp_usrreq(so, REQ_CONNECT, nullptr, nam(kPeer, kPeerPort), nullptr,
		    nullptr), 0);
		EXPECT_EQ(g_out.size(), 1u);
		iss_ = g_out.back().seq();
		Seg sa = from_peer(so, kIrs, iss_ + 1, TH_SYN | TH_ACK);
		sa.opts = synack_opts;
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

} // namespace tcpw

#endif
