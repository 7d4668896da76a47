// Socket buffers and connection queues: sizing, the appenders' mbuf shapes, drops and
// flushes against sums over the records, the control-message layout, the listener's queue
// limit and the state routines' queue moves.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_alloc.h"

#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/systm.h"

using namespace vx;

namespace {

int g_attach_error;
int g_attaches;

int
rec_usrreq(struct socket *, int req, struct mbuf *, struct mbuf *, struct mbuf *,
    struct proc *)
{
	if (req == REQ_ATTACH) {
		g_attaches++;
		return g_attach_error;
	}
	return 0;
}

const struct protosw rec_row = {SOCK_STREAM, nullptr, 0, PRF_CONNREQUIRED, nullptr, nullptr,
    nullptr, nullptr, rec_usrreq, nullptr, nullptr, nullptr, nullptr};

long
mbufs_in_use()
{
	long n = 0;
	for (int t = 1; t < NMBTYPES; t++)
		n += (long)mbstat.m_mtypes[t];
	return n;
}

struct SockbufTest : ::testing::Test {
	struct socket so {};

	void SetUp() override
	{
		vxhost::reset();
		static bool started;
		if (!started) {
			link_pool_init();
			mbinit();
			started = true;
		}
		ASSERT_EQ(sb_max_set(262144), 0);
		so.so_owneruid = 100;
		so.so_protosw = &rec_row;
		tailq_init(&so.so_partialq);
		tailq_init(&so.so_readyq);
		g_attach_error = 0;
		g_attaches = 0;
		vxhost::console_clear();
	}
	void TearDown() override
	{
		sbflush(&so.so_snd);
		sbflush(&so.so_rcv);
		EXPECT_EQ(mbufs_in_use(), 0);
	}
};

struct mbuf *
data_mbuf(int len, int type = MT_DATA, uint8_t fill = 'a')
{
	struct mbuf *m = m_get(M_DONTWAIT, type);
	m->m_len = len;
	std::memset(m->m_data, fill, (size_t)len);
	return m;
}

struct mbuf *
cluster_mbuf(int len, uint8_t fill = 'c')
{
	struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	m_clget(m, M_DONTWAIT);
	m->m_len = len;
	std::memset(m->m_data, fill, (size_t)len);
	return m;
}

int
count_mbufs(const struct socket_buffer *sb)
{
	int n = 0;
	for (struct mbuf *r = sb->sb_mb; r != nullptr; r = r->m_nextpkt)
		for (struct mbuf *m = r; m != nullptr; m = m->m_next)
			n++;
	return n;
}

/* What is wrong with the buffer's counters and tail pointers, or "". */
std::string
check_sb(const struct socket_buffer *sb)
{
	uint32_t cc = 0, mb = 0;
	struct mbuf *lastrec = nullptr, *tail = nullptr;
	for (struct mbuf *r = sb->sb_mb; r != nullptr; r = r->m_nextpkt) {
		lastrec = r;
		for (struct mbuf *m = r; m != nullptr; m = m->m_next) {
			cc += (uint32_t)m->m_len;
			mb += 256 + ((m->m_flags & MB_EXTERNAL) ? (uint32_t)m->m_extbuf.eb_size : 0);
			if ((m->m_flags & MB_EOR) && m->m_next != nullptr)
				return "MB_EOR before the record's end";
			tail = m;
		}
	}
	if (cc != sb->sb_cc)
		return "sb_cc " + std::to_string(sb->sb_cc) + " != " + std::to_string(cc);
	if (mb != sb->sb_mbbytes)
		return "sb_mbbytes " + std::to_string(sb->sb_mbbytes) + " != " + std::to_string(mb);
	if (lastrec != sb->sb_lastrecord)
		return "sb_lastrecord";
	if (tail != sb->sb_mbtail)
		return "sb_mbtail";
	return "";
}

TEST_F(SockbufTest, MaxSetAndReserveLimits)
{
	EXPECT_EQ(sb_max, 262144u);
	EXPECT_EQ(sb_max_reserve, 233016u);
	EXPECT_EQ(sb_max_set(16383), EINVAL);
	EXPECT_EQ(sb_max, 262144u);
	EXPECT_EQ(sb_max_reserve, 233016u);
	EXPECT_EQ(sb_max_set(16384), 0);
	EXPECT_EQ(sb_max_reserve, 14563u);
	ASSERT_EQ(sb_max_set(262144), 0);

	struct {
		u_long cc;
		int ok;
		uint32_t mbmax;
	} rows[] = {
		{233016, 1, 262144}, {233017, 0, 0}, {200000, 1, 262144}, {100000, 1, 200000},
		{0, 0, 0}, {1, 1, 2},
	};
	for (auto &r : rows) {
		struct socket_buffer sb {};
		EXPECT_EQ(sbreserve(&sb, r.cc, &so), r.ok) << r.cc;
		if (r.ok) {
			EXPECT_EQ(sb.sb_himark, r.cc);
			EXPECT_EQ(sb.sb_mbmax, r.mbmax) << r.cc;
		}
	}
}

TEST_F(SockbufTest, ReserveLowWaterMarks)
{
	struct {
		u_long snd, rcv;
		int32_t snd_lo, rcv_lo;
	} rows[] = {{4096, 4096, 2048, 1}, {1000, 100, 1000, 1}, {2048, 2048, 2048, 1}};
	for (auto &r : rows) {
		struct socket s {};
		s.so_owneruid = 100;
		ASSERT_EQ(soreserve(&s, r.snd, r.rcv), 0);
		EXPECT_EQ(s.so_snd.sb_lomark, r.snd_lo) << r.snd;
		EXPECT_EQ(s.so_rcv.sb_lomark, r.rcv_lo);
	}
	struct socket s {};
	EXPECT_EQ(soreserve(&s, 4096, 233017), ENOBUFS);
	EXPECT_EQ(s.so_snd.sb_himark, 0u);	/* the send side given back */
	EXPECT_EQ(s.so_snd.sb_mbmax, 0u);
}

TEST_F(SockbufTest, SmallStreamWritesShareOneMbuf)
{
	ASSERT_EQ(soreserve(&so, 8192, 8192), 0);
	for (int i = 0; i < 100; i++)
		sbappendstream(&so.so_rcv, data_mbuf(1));
	EXPECT_EQ(count_mbufs(&so.so_rcv), 1);
	EXPECT_EQ(so.so_rcv.sb_cc, 100u);
	EXPECT_EQ(so.so_rcv.sb_mbbytes, 256u);
	EXPECT_EQ(check_sb(&so.so_rcv), "");
	/* Over 512 bytes never merges, even into room. */
	struct mbuf *big = cluster_mbuf(600);
	sbappendstream(&so.so_rcv, big);
	EXPECT_EQ(count_mbufs(&so.so_rcv), 2);
	EXPECT_EQ(so.so_rcv.sb_mbtail, big);
	EXPECT_EQ(so.so_rcv.sb_mbbytes, 256u + 256u + 2048u);
	/* 512 bytes merge into the cluster's room; a shared cluster takes nothing. */
	sbappendstream(&so.so_rcv, data_mbuf(200));
	EXPECT_EQ(count_mbufs(&so.so_rcv), 2);
	EXPECT_EQ(big->m_len, 800);
	struct mbuf *sharer = m_copym(big, 0, 10, M_DONTWAIT);
	sbappendstream(&so.so_rcv, data_mbuf(5));
	EXPECT_EQ(count_mbufs(&so.so_rcv), 3);
	m_freem(sharer);
	EXPECT_EQ(check_sb(&so.so_rcv), "");
	EXPECT_EQ(so.so_rcv.sb_cc, 100u + 800u + 5u);
}

TEST_F(SockbufTest, EmptyMbufRules)
{
	ASSERT_EQ(soreserve(&so, 8192, 8192), 0);
	/* An empty mbuf without MB_EOR is freed, even as the first of an empty buffer. */
	sbappend(&so.so_rcv, data_mbuf(0));
	EXPECT_EQ(so.so_rcv.sb_mb, nullptr);
	EXPECT_EQ(mbufs_in_use(), 0);
	EXPECT_EQ(check_sb(&so.so_rcv), "");

	/* An empty MB_EOR mbuf as the first of an empty buffer stays and keeps the flag. */
	struct mbuf *e = data_mbuf(0);
	e->m_flags |= MB_EOR;
	sbappendrecord(&so.so_rcv, e);
	EXPECT_EQ(so.so_rcv.sb_mb, e);
	EXPECT_TRUE(e->m_flags & MB_EOR);
	sbflush(&so.so_rcv);

	/* Behind an mbuf of its own type it is freed and the flag passes to that mbuf. */
	struct mbuf *d = data_mbuf(10);
	struct mbuf *eor = data_mbuf(0);
	eor->m_flags |= MB_EOR;
	d->m_next = eor;
	sbappendrecord(&so.so_rcv, d);
	EXPECT_EQ(count_mbufs(&so.so_rcv), 1);
	EXPECT_TRUE(d->m_flags & MB_EOR);
	EXPECT_EQ(check_sb(&so.so_rcv), "");
	/* The record is ended: the next data starts a new one. */
	sbappend(&so.so_rcv, data_mbuf(3));
	EXPECT_NE(so.so_rcv.sb_mb->m_nextpkt, nullptr);
	EXPECT_EQ(check_sb(&so.so_rcv), "");

	/* An empty MB_EOR mbuf behind one of another type stays. */
	sbflush(&so.so_rcv);
	struct mbuf *c = data_mbuf(4, MT_CONTROL);
	struct mbuf *e2 = data_mbuf(0);
	e2->m_flags |= MB_EOR;
	c->m_next = e2;
	sbappendrecord(&so.so_rcv, c);
	EXPECT_EQ(count_mbufs(&so.so_rcv), 2);
	EXPECT_TRUE(e2->m_flags & MB_EOR);
	EXPECT_FALSE(c->m_flags & MB_EOR);
	EXPECT_EQ(check_sb(&so.so_rcv), "");
}

TEST_F(SockbufTest, AddressRecordsAndTheSpaceCheck)
{
	ASSERT_EQ(soreserve(&so, 4096, 300), 0);
	struct sockaddr sa {};
	sa.sa_len = 16;
	sa.sa_family = AF_LOCAL;
	struct mbuf *pkt = m_gethdr(M_DONTWAIT, MT_DATA);
	pkt->m_len = pkt->m_pkthdr.len = 200;
	EXPECT_EQ(sbappendaddr(&so.so_rcv, &sa, pkt, nullptr), 1);
	EXPECT_EQ(so.so_rcv.sb_mb->m_type, MT_SONAME);
	EXPECT_EQ(so.so_rcv.sb_mb->m_next, pkt);
	EXPECT_EQ(so.so_rcv.sb_cc, 216u);
	EXPECT_EQ(check_sb(&so.so_rcv), "");
	/* Space left is 300 - 216 = 84; 16 + 70 does not fit and nothing is taken. */
	struct mbuf *pkt2 = m_gethdr(M_DONTWAIT, MT_DATA);
	pkt2->m_len = pkt2->m_pkthdr.len = 70;
	long before = mbufs_in_use();
	EXPECT_EQ(sbappendaddr(&so.so_rcv, &sa, pkt2, nullptr), 0);
	EXPECT_EQ(mbufs_in_use(), before);
	pkt2->m_len = pkt2->m_pkthdr.len = 68;
	EXPECT_EQ(sbappendaddr(&so.so_rcv, &sa, pkt2, nullptr), 1);
	EXPECT_EQ(so.so_rcv.sb_lastrecord->m_next, pkt2);
	EXPECT_EQ(check_sb(&so.so_rcv), "");
}

TEST_F(SockbufTest, DropOfTheFirstRecordFixesTheTails)
{
	ASSERT_EQ(soreserve(&so, 8192, 8192), 0);
	struct mbuf *a = data_mbuf(30);
	struct mbuf *b = data_mbuf(40);
	sbappendrecord(&so.so_rcv, a);
	sbappendrecord(&so.so_rcv, b);
	EXPECT_EQ(so.so_rcv.sb_lastrecord, b);
	sbdrop(&so.so_rcv, 30);
	EXPECT_EQ(so.so_rcv.sb_mb, b);
	EXPECT_EQ(so.so_rcv.sb_lastrecord, b);
	EXPECT_EQ(so.so_rcv.sb_mbtail, b);
	EXPECT_EQ(check_sb(&so.so_rcv), "");
	sbdrop(&so.so_rcv, 15);
	EXPECT_EQ(so.so_rcv.sb_mb, b);
	EXPECT_EQ(b->m_len, 25);
	sbdroprecord(&so.so_rcv);
	EXPECT_EQ(so.so_rcv.sb_mb, nullptr);
	EXPECT_EQ(check_sb(&so.so_rcv), "");
}

TEST_F(SockbufTest, SeededAppendDropFlushKeepsTheCounters)
{
	ASSERT_EQ(soreserve(&so, 200000, 200000), 0);
	std::mt19937 rng(58);
	uint32_t expect_cc = 0;
	for (int step = 0; step < 2000; step++) {
		int op = (int)(rng() % 10);
		int len = (int)(rng() % 700);
		if (op < 3) {
			struct mbuf *m = len > MLEN ? cluster_mbuf(len) : data_mbuf(len);
			if (rng() % 3 == 0)
				m->m_flags |= MB_EOR;
			sbappend(&so.so_rcv, m);
			expect_cc += (uint32_t)len;
		} else if (op < 5) {
			struct mbuf *m = data_mbuf(len % MLEN);
			if (rng() % 2)
				m->m_next = data_mbuf(len % 50);
			expect_cc += (uint32_t)(m->m_len + (m->m_next ? m->m_next->m_len : 0));
			sbappendrecord(&so.so_rcv, m);
		} else if (op < 6) {
			struct mbuf *c = data_mbuf(12, MT_CONTROL);
			struct mbuf *d = len ? data_mbuf(len % MLEN) : nullptr;
			expect_cc += 12u + (d ? (uint32_t)d->m_len : 0);
			ASSERT_EQ(sbappendcontrol(&so.so_rcv, d, c), 1);
		} else if (op < 9) {
			uint32_t n = so.so_rcv.sb_cc == 0 ? 0 : (uint32_t)rng() % (so.so_rcv.sb_cc + 1);
			sbdrop(&so.so_rcv, (int)n);
			expect_cc -= n;
		} else if (rng() % 20 == 0) {
			sbflush(&so.so_rcv);
			expect_cc = 0;
		} else if (so.so_rcv.sb_mb != nullptr) {
			uint32_t rec = 0;
			for (struct mbuf *m = so.so_rcv.sb_mb; m != nullptr; m = m->m_next)
				rec += (uint32_t)m->m_len;
			sbdroprecord(&so.so_rcv);
			expect_cc -= rec;
		}
		ASSERT_EQ(check_sb(&so.so_rcv), "") << "step " << step << " op " << op;
		ASSERT_EQ(so.so_rcv.sb_cc, expect_cc) << "step " << step;
		ASSERT_EQ(so.so_rcv.sb_mb == nullptr, so.so_rcv.sb_lastrecord == nullptr);
		if (so.so_rcv.sb_cc > 150000) {
			sbflush(&so.so_rcv);
			expect_cc = 0;
		}
	}
}

TEST_F(SockbufTest, ControlMessageLayout)
{
	int fds[3] = {7, 8, 9};
	struct mbuf *m = sbcreatecontrol(fds, sizeof(fds), SCM_RIGHTS, SOL_SOCKET);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->m_type, MT_CONTROL);
	EXPECT_EQ(m->m_len, 16 + 16);	/* the 12 data bytes padded to 16 */
	struct cmsghdr h;
	std::memcpy(&h, m->m_data, sizeof(h));
	EXPECT_EQ(h.cmsg_len, 28u);
	EXPECT_EQ(h.cmsg_level, SOL_SOCKET);
	EXPECT_EQ(h.cmsg_type, SCM_RIGHTS);
	int back[3];
	std::memcpy(back, m->m_data + 16, sizeof(back));
	EXPECT_EQ(back[2], 9);
	m_freem(m);

	std::vector<uint8_t> big(400, 1);
	m = sbcreatecontrol(big.data(), 400, SCM_RIGHTS, SOL_SOCKET);
	ASSERT_NE(m, nullptr);
	EXPECT_TRUE(m->m_flags & MB_EXTERNAL);
	m_freem(m);
	std::vector<uint8_t> huge(2040, 1);
	EXPECT_EQ(sbcreatecontrol(huge.data(), 2040, SCM_RIGHTS, SOL_SOCKET), nullptr);
	EXPECT_NE(vxhost::console().find("sbcreatecontrol: message too large 2040\n"),
	    std::string::npos);
}

TEST_F(SockbufTest, ListenQueueLimit)
{
	ASSERT_EQ(soreserve(&so, 4096, 4096), 0);
	so.so_opts = SO_ACCEPTCONN;
	struct {
		int16_t limit;
		int taken;
	} rows[] = {{5, 8}, {0, 1}, {1, 2}};
	for (auto &r : rows) {
		so.so_queuemax = r.limit;
		std::vector<struct socket *> got;
		for (;;) {
			struct socket *n = sonewconn1(&so, 0);
			if (n == nullptr)
				break;
			got.push_back(n);
			ASSERT_LT(got.size(), 100u);
		}
		EXPECT_EQ((int)got.size(), r.taken) << r.limit;
		EXPECT_EQ(so.so_partialqlen, r.taken);
		for (auto *n : got) {
			EXPECT_EQ(n->so_opts & SO_ACCEPTCONN, 0);
			EXPECT_TRUE(n->so_status & NOFDREF);
			EXPECT_EQ(n->so_snd.sb_himark, 4096u);
			EXPECT_EQ(soqremque(n, 1), 0);
			EXPECT_EQ(soqremque(n, 0), 1);
			sbrelease(&n->so_snd, n);
			sbrelease(&n->so_rcv, n);
			pool_put(&socket_pool, n);
		}
		EXPECT_EQ(so.so_partialqlen, 0);
	}
	/* A refused attach leaves nothing queued. */
	so.so_queuemax = 5;
	g_attach_error = ENOBUFS;
	EXPECT_EQ(sonewconn1(&so, 0), nullptr);
	EXPECT_EQ(so.so_partialqlen, 0);
	EXPECT_TRUE(tailq_empty(&so.so_partialq));
}

TEST_F(SockbufTest, ConnectedMovesToTheCompleteQueue)
{
	ASSERT_EQ(soreserve(&so, 4096, 4096), 0);
	so.so_queuemax = 5;
	struct socket *n = sonewconn1(&so, 0);
	ASSERT_NE(n, nullptr);
	soisconnecting(n);
	EXPECT_EQ(n->so_status & (SOS_CONNECTING | SOS_CONNECTED), SOS_CONNECTING);
	soisconnected(n);
	EXPECT_EQ(so.so_partialqlen, 0);
	EXPECT_EQ(so.so_readyqlen, 1);
	EXPECT_EQ(tailq_first(&so.so_readyq), n);
	EXPECT_EQ(n->so_whichq, &so.so_readyq);
	EXPECT_EQ(n->so_status & (SOS_CONNECTING | SOS_CONNECTED), SOS_CONNECTED);
	soisdisconnected(n);
	EXPECT_EQ(n->so_status & (SOS_CANTRCVMORE | SOS_CANTSENDMORE | SOS_DISCONNECTED |
	    SOS_CONNECTED), SOS_CANTRCVMORE | SOS_CANTSENDMORE | SOS_DISCONNECTED);
	EXPECT_EQ(soqremque(n, 1), 1);
	sbrelease(&n->so_snd, n);
	sbrelease(&n->so_rcv, n);
	pool_put(&socket_pool, n);

	/* Made connected at once: straight onto the complete queue. */
	n = sonewconn1(&so, SOS_CONNECTED);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(so.so_readyqlen, 1);
	EXPECT_TRUE(n->so_status & SOS_CONNECTED);
	EXPECT_EQ(soqremque(n, 1), 1);
	sbrelease(&n->so_snd, n);
	sbrelease(&n->so_rcv, n);
	pool_put(&socket_pool, n);
}

} // namespace
