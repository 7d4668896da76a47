// The generic send and receive paths over recording protocol rows: the mbuf shapes of
// system-space sends, the send checks in their order, peeking, truncation, control-only
// records and the lock refusals of MSG_NOWAIT.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"

#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "kern/uio.h"

using namespace vx;

namespace {

struct Sent {
	int req;
	std::vector<int> lens;		/* m_len of each mbuf */
	std::vector<int> heads;		/* data offset into its storage */
	std::vector<bool> clusters;
	int pktlen;
	bool had_addr;
};
std::vector<Sent> g_sent;

int
rec_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct proc *)
{
	if (req == REQ_SEND || req == REQ_SENDOOB) {
		Sent s{req, {}, {}, {}, m != nullptr ? m->m_pkthdr.len : -1, nam != nullptr};
		for (struct mbuf *n = m; n != nullptr; n = n->m_next) {
			s.lens.push_back(n->m_len);
			s.heads.push_back((int)(n->m_data - m_area(n)));
			s.clusters.push_back((n->m_flags & MB_EXTERNAL) != 0);
		}
		g_sent.push_back(s);
		m_freem(m);
		m_freem(control);
	}
	return 0;
}

constexpr uint16_t STREAMF = PRF_CONNREQUIRED;
constexpr uint16_t DGRAMF = PRF_ATOMIC | PRF_ADDR;
const struct protosw stream_row = {SOCK_STREAM, nullptr, 0, STREAMF, nullptr, nullptr,
    nullptr, nullptr, rec_usrreq, nullptr, nullptr, nullptr, nullptr};
const struct protosw dgram_row = {SOCK_DGRAM, nullptr, 0, DGRAMF, nullptr, nullptr,
    nullptr, nullptr, rec_usrreq, nullptr, nullptr, nullptr, nullptr};

long
mbufs_in_use()
{
	long n = 0;
	for (int t = 1; t < NMBTYPES; t++)
		n += (long)mbstat.m_mtypes[t];
	return n;
}

/* A caller in process context, for the waiting allocations (none of them waits here). */
struct lwp *
test_lwp()
{
	static struct proc p;
	static struct lwp l;
	p.p_pid = 10;
	l.l_proc = &p;
	l.l_lid = 1;
	return &l;
}

struct SoSendTest : ::testing::Test {
	struct socket so {};
	std::vector<char> data;

	void SetUp() override
	{
		vxhost::reset();
		static bool started;
		if (!started) {
			link_pool_init();
			mbinit();
			started = true;
		}
		curlwp = test_lwp();
		max_linkhdr = 16;
		max_protohdr = 0;
		max_hdr = 16;
		g_sent.clear();
		data.assign(8192, 0);
		for (size_t i = 0; i < data.size(); i++)
			data[i] = (char)(i * 13 + 1);
	}
	void TearDown() override
	{
		curlwp = nullptr;
		sbflush(&so.so_snd);
		sbflush(&so.so_rcv);
		EXPECT_EQ(mbufs_in_use(), 0);
	}
	void make(const struct protosw *row, u_long snd = 4096, u_long rcv = 4096)
	{
		so.so_protosw = row;
		so.so_socktype = (int16_t)row->pr_type;
		so.so_status = SOS_CONNECTED;
		so.so_ctlblock = &so;
		ASSERT_EQ(soreserve(&so, snd, rcv), 0);
	}
	int send(size_t n, int flags = 0, struct mbuf *addr = nullptr)
	{
		struct iovec iov = {data.data(), (uint32_t)n};
		struct uio uio = {&iov, 1, 0, (uint32_t)n, UIO_SYSSPACE, UIO_WRITE, nullptr};
		return sosend(&so, addr, &uio, nullptr, nullptr, flags, nullptr);
	}
	int recv(std::string *out, size_t n, int *flags, struct mbuf **controlp = nullptr)
	{
		std::vector<char> buf(n);
		struct iovec iov = {buf.data(), (uint32_t)n};
		struct uio uio = {&iov, 1, 0, (uint32_t)n, UIO_SYSSPACE, UIO_READ, nullptr};
		int error = soreceive(&so, nullptr, &uio, nullptr, controlp, flags);
		out->assign(buf.data(), n - uio.uio_resid);
		return error;
	}
};

TEST_F(SoSendTest, ShapesOfSystemSpaceSends)
{
	struct Row {
		const struct protosw *row;
		size_t n;
		std::vector<Sent> want;	/* req, lens, heads, clusters */
	} rows[] = {
		/* An empty datagram: one send of an empty packet-header mbuf. */
		{&dgram_row, 0, {{REQ_SEND, {0}, {200}, {false}, 0, false}}},
		/* Small atomic sends end at the mbuf's end, on a word. */
		{&dgram_row, 100, {{REQ_SEND, {100}, {100}, {false}, 100, false}}},
		{&dgram_row, 199, {{REQ_SEND, {199}, {0}, {false}, 199, false}}},
		{&dgram_row, 424, {{REQ_SEND, {200, 224}, {0, 0}, {false, false}, 424, false}}},
		/* From 425 bytes a cluster, with max_hdr of headroom in an atomic first one. */
		{&dgram_row, 425, {{REQ_SEND, {425}, {16}, {true}, 425, false}}},
		{&dgram_row, 3000, {{REQ_SEND, {2032, 968}, {16, 0}, {true, true}, 3000, false}}},
		/* Streams hand each mbuf to the protocol at once, with no headroom. */
		{&stream_row, 3000, {{REQ_SEND, {2048}, {0}, {true}, 2048, false},
		    {REQ_SEND, {952}, {0}, {true}, 952, false}}},
		/* Each send starts a packet: a header mbuf of 200 every time. */
		{&stream_row, 424, {{REQ_SEND, {200}, {0}, {false}, 200, false},
		    {REQ_SEND, {200}, {0}, {false}, 200, false},
		    {REQ_SEND, {24}, {0}, {false}, 24, false}}},
	};
	for (auto &r : rows) {
		so = {};
		make(r.row);
		g_sent.clear();
		ASSERT_EQ(send(r.n), 0) << r.n;
		ASSERT_EQ(g_sent.size(), r.want.size()) << r.n;
		for (size_t i = 0; i < r.want.size(); i++) {
			EXPECT_EQ(g_sent[i].lens, r.want[i].lens) << r.n << " send " << i;
			EXPECT_EQ(g_sent[i].clusters, r.want[i].clusters) << r.n;
			EXPECT_EQ(g_sent[i].pktlen, r.want[i].pktlen) << r.n;
			EXPECT_EQ(g_sent[i].heads, r.want[i].heads) << r.n;
		}
		sbrelease(&so.so_snd, &so);
		sbrelease(&so.so_rcv, &so);
	}
}

TEST_F(SoSendTest, SendChecksInOrder)
{
	make(&dgram_row);
	EXPECT_EQ(send(4097), EMSGSIZE);	/* over the send size, without waiting */
	so.so_err = ECONNRESET;
	EXPECT_EQ(send(10), ECONNRESET);
	EXPECT_EQ(so.so_err, 0);
	so.so_status &= ~SOS_CONNECTED;
	EXPECT_EQ(send(10), EDESTADDRREQ);
	so.so_status |= SOS_CANTSENDMORE;
	EXPECT_EQ(send(10), EPIPE);
	sbrelease(&so.so_snd, &so);
	sbrelease(&so.so_rcv, &so);

	so = {};
	make(&stream_row);
	so.so_status &= ~SOS_CONNECTED;
	EXPECT_EQ(send(10), ENOTCONN);
	so.so_status |= SOS_CONNECTED | SOS_NBIO;
	/* A full buffer: ordinary data would block, out-of-band data may overrun by 1024. */
	so.so_snd.sb_cc = so.so_snd.sb_himark;
	EXPECT_EQ(send(10), EWOULDBLOCK);
	g_sent.clear();
	EXPECT_EQ(send(1000, MSG_OOB), 0);
	/* No cluster fits 1024 of space: five header mbufs, each sent at once. */
	EXPECT_EQ(g_sent.size(), 5u);
	for (auto &x : g_sent) {
		EXPECT_EQ(x.req, REQ_SENDOOB);
		EXPECT_EQ(x.lens, std::vector<int>{200});
	}
	EXPECT_EQ(send(1025, MSG_OOB), EWOULDBLOCK);
	so.so_snd.sb_cc = 0;
	/* Another thread holds the lock: MSG_NOWAIT is refused at once. */
	so.so_snd.sb_flags |= SB_LOCK;
	EXPECT_EQ(send(10, MSG_NOWAIT), EWOULDBLOCK);
	so.so_snd.sb_flags &= ~SB_LOCK;
	so.so_rcv.sb_flags |= SB_LOCK;
	std::string got;
	int flags = MSG_NOWAIT;
	EXPECT_EQ(recv(&got, 10, &flags), EWOULDBLOCK);
	so.so_rcv.sb_flags &= ~SB_LOCK;
	sbrelease(&so.so_snd, &so);
	sbrelease(&so.so_rcv, &so);
}

struct mbuf *
data_mbuf(const std::string &s, int type = MT_DATA)
{
	struct mbuf *m = m_get(M_DONTWAIT, type);
	m->m_len = (int32_t)s.size();
	std::memcpy(m->m_data, s.data(), s.size());
	return m;
}

TEST_F(SoSendTest, PeekTruncateAndControlOnly)
{
	make(&stream_row);
	sbappendstream(&so.so_rcv, data_mbuf("peekaboo"));
	std::string got;
	int flags = MSG_PEEK;
	ASSERT_EQ(recv(&got, 4, &flags), 0);
	EXPECT_EQ(got, "peek");
	flags = MSG_PEEK;
	ASSERT_EQ(recv(&got, 100, &flags), 0);
	EXPECT_EQ(got, "peekaboo");
	EXPECT_EQ(so.so_rcv.sb_cc, 8u);
	flags = 0;
	ASSERT_EQ(recv(&got, 100, &flags), 0);
	EXPECT_EQ(got, "peekaboo");
	EXPECT_EQ(so.so_rcv.sb_cc, 0u);

	/* A control-only record ends the read with the control and no data. */
	struct mbuf *c = sbcreatecontrol("abcd", 4, 99, SOL_SOCKET);
	sbappendrecord(&so.so_rcv, c);
	struct mbuf *ctl = nullptr;
	flags = 0;
	ASSERT_EQ(recv(&got, 10, &flags, &ctl), 0);
	EXPECT_EQ(got, "");
	ASSERT_NE(ctl, nullptr);
	EXPECT_EQ(ctl->m_type, MT_CONTROL);
	m_freem(ctl);
	EXPECT_EQ(so.so_rcv.sb_mb, nullptr);
	sbrelease(&so.so_snd, &so);
	sbrelease(&so.so_rcv, &so);

	/* A datagram read short: MSG_TRUNC, and the rest of the record is gone. */
	so = {};
	make(&dgram_row);
	struct sockaddr sa = {};
	sa.sa_len = 2;
	sa.sa_family = AF_LOCAL;
	for (const char *d : {"0123456789", "second"}) {
		struct mbuf *pkt = m_gethdr(M_DONTWAIT, MT_DATA);
		pkt->m_len = pkt->m_pkthdr.len = (int32_t)std::strlen(d);
		std::memcpy(pkt->m_data, d, std::strlen(d));
		ASSERT_EQ(sbappendaddr(&so.so_rcv, &sa, pkt, nullptr), 1);
	}
	flags = 0;
	ASSERT_EQ(recv(&got, 4, &flags), 0);
	EXPECT_EQ(got, "0123");
	EXPECT_TRUE(flags & MSG_TRUNC);
	flags = 0;
	ASSERT_EQ(recv(&got, 100, &flags), 0);
	EXPECT_EQ(got, "second");
	EXPECT_FALSE(flags & MSG_TRUNC);
	EXPECT_EQ(so.so_rcv.sb_cc, 0u);
	sbrelease(&so.so_snd, &so);
	sbrelease(&so.so_rcv, &so);
}

} // namespace
