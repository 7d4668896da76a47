// The transport's timer and reply header with a recording stand-in for the datagram
// protocol: timeouts with their backoff, the window, retransmission and its accounting,
// the not-responding report, soft limits, the reply header and status table, and the
// sender check of unconnected datagram mounts. Figures are worked out by hand from the
// estimator rules: a class-1 request starts at (((2400 + 3) >> 2) + 0 + 1) >> 1 = 300
// timer ticks (3 s at 100 ticks a second).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"

#include "mbuf_world.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/msgbuf.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "netinet/in.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"

using namespace vx;

/* This binary carries no name cache: the stale-handle purge is recorded only. */
namespace vx {
int g_purges;
void cache_purge1(struct vnode *, const void *, int) { g_purges++; }
}

namespace {

struct lwp *test_lwp()
{
	static struct proc p;
	static struct lwp l;
	p.p_pid = 10;
	l.l_proc = &p;
	l.l_lid = 1;
	return &l;
}

/* What the stand-in protocol was handed. */
std::vector<int> g_sends;
int g_send_error;

int
rec_usrreq(struct socket *, int req, struct mbuf *m, struct mbuf *, struct mbuf *, struct proc *)
{
	if (req == REQ_SEND) {
		g_sends.push_back(m->m_pkthdr.len);
		m_freem(m);
		return g_send_error;
	}
	return EOPNOTSUPP;
}

struct mbuf *
name_in(uint32_t addr, uint16_t port)
{
	struct mbuf *m = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in *sin = reinterpret_cast<struct sockaddr_in *>(m->m_data);
	std::memset(sin, 0, sizeof *sin);
	sin->sin_len = sizeof *sin;
	sin->sin_family = AF_INET;
	sin->sin_port = htons(port);
	sin->sin_addr.s_addr = htonl(addr);
	m->m_len = sizeof *sin;
	return m;
}

/* The log's text so far (tprintf without a terminal writes only there). */
std::vector<char> g_logarea(4096);
std::string logged()
{
	return std::string(msgbufp->msg_bufc, (size_t)msgbufp->msg_bufx);
}

struct NfsTimerTest : ::testing::Test {
	struct protosw pr {};
	struct socket so {};
	struct mount mnt {};
	struct nfsmount nm {};
	std::vector<struct nfsreq *> reqs;

	void SetUp() override
	{
		mbw::start();
		curlwp = test_lwp();
		static bool started;
		if (!started) {
			callout_startup();
			callout_init(&nfs_timer_ch);
			started = true;
		}
		nfs_xdrinit();
		tailq_init(&nfs_reqq);
		std::memset(&nfsstats, 0, sizeof nfsstats);
		g_sends.clear();
		g_send_error = 0;
		vxhost::console_clear();
		msgbufp = nullptr;
		initmsgbuf(g_logarea.data(), g_logarea.size());
		pr.pr_usrreq = rec_usrreq;
		pr.pr_flags = PRF_ATOMIC | PRF_ADDR;
		so.so_protosw = &pr;
		so.so_socktype = SOCK_DGRAM;
		so.so_snd.sb_himark = 100000;
		std::strcpy(mnt.mnt_stat.f_mntfromname, "srv:/export");
		nm.nm_mountp = &mnt;
		nm.nm_so = &so;
		nm.nm_sotype = SOCK_DGRAM;
		nm.nm_soflags = pr.pr_flags;
		nm.nm_nam = name_in(0x0a000009, 2049);
		nm.nm_flag = NFSMNT_NFSV3;
		nm.nm_timeo = 3 * 100;
		nm.nm_retry = 10;
		nm.nm_deadthresh = 9;
		for (int i = 0; i < 4; i++)
			nm.nm_srtt[i] = 2400;
		nm.nm_cwnd = 4096;
	}
	void TearDown() override
	{
		for (auto *r : reqs) {
			m_freem(r->r_mreq);
			delete r;
		}
		m_freem(nm.nm_nam);
		tailq_init(&nfs_reqq);
		callout_stop(&nfs_timer_ch);
		EXPECT_EQ(mbw::mbufs_in_use(), 0);
	}

	/* A queued request of 40 bytes; sent: already counted in flight. */
	struct nfsreq *queue(int proc, bool sent)
	{
		auto *r = new nfsreq {};
		r->r_mreq = m_gethdr(M_WAIT, MT_DATA);
		r->r_mreq->m_len = 40;
		r->r_mreq->m_pkthdr.len = 40;
		r->r_nmp = &nm;
		r->r_procnum = (uint32_t)proc;
		r->r_retry = NFS_MAXREXMIT + 1;
		r->r_flags = nfs_timer_class[proc] ? R_TIMING : 0;
		if (sent) {
			r->r_flags |= R_SENT;
			nm.nm_sent += 256;
		} else {
			r->r_rtt = -1;
		}
		tailq_insert_tail(&nfs_reqq, r, &nfsreq::r_chain);
		reqs.push_back(r);
		return r;
	}
	void ticks(int n)
	{
		for (int i = 0; i < n; i++)
			nfs_timer(nullptr);
	}
};

TEST_F(NfsTimerTest, ClassTimeoutsFromTheEstimators)
{
	/* Class, srtt, sdrtt: timer ticks. */
	struct { int proc, s, d, want; } rows[] = {
		{ NFSPROC_GETATTR, 2400, 0, 300 },	/* (((2400+3)>>2)+0+1)>>1 */
		{ NFSPROC_LOOKUP, 80, 4, 12 },		/* (((80+3)>>2)+4+1)>>1 = 25>>1 */
		{ NFSPROC_READ, 2400, 0, 301 },		/* ((2400+7)>>3)+0+1 */
		{ NFSPROC_WRITE, 100, 10, 24 },		/* ((100+7)>>3)+10+1 = 13+11 */
		{ NFSPROC_CREATE, 1, 1, 300 },		/* not timed: the fixed timeout */
	};
	for (auto r : rows) {
		struct nfsreq rq {};
		rq.r_procnum = (uint32_t)r.proc;
		int c = nfs_timer_class[r.proc];
		if (c) {
			nm.nm_srtt[c - 1] = r.s;
			nm.nm_sdrtt[c - 1] = r.d;
		}
		EXPECT_EQ(nfs_request_timeout(&nm, &rq), r.want) << r.proc;
	}
	/* A fixed-timer mount always uses the fixed timeout. */
	nm.nm_flag |= NFSMNT_DUMBTIMR;
	struct nfsreq rq {};
	rq.r_procnum = NFSPROC_READ;
	EXPECT_EQ(nfs_request_timeout(&nm, &rq), 300);
}

TEST_F(NfsTimerTest, RetransmissionHalvesTheWindowAndBacksOff)
{
	struct nfsreq *r = queue(NFSPROC_GETATTR, true);
	ticks(300);
	EXPECT_TRUE(g_sends.empty());
	EXPECT_EQ(r->r_rtt, 300);
	ticks(1);	/* 301 > 300: a timeout, resent */
	ASSERT_EQ(g_sends.size(), 1u);
	EXPECT_EQ(nm.nm_timeouts, 1);
	EXPECT_EQ(r->r_rexmit, 1);
	EXPECT_EQ(nm.nm_cwnd, 2048);
	EXPECT_EQ(nm.nm_sent, 256);
	EXPECT_EQ(nfsstats.rpcretries, 1u);
	EXPECT_FALSE(r->r_flags & R_TIMING);	/* its reply will not feed the estimator */
	EXPECT_EQ(r->r_rtt, 0);
	/* The next timeout is doubled: 600 ticks. */
	ticks(600);
	EXPECT_EQ(g_sends.size(), 1u);
	ticks(1);
	EXPECT_EQ(g_sends.size(), 2u);
	EXPECT_EQ(nm.nm_timeouts, 2);
	EXPECT_EQ(nm.nm_cwnd, 1024);
	/* Backoff multipliers stop at 256; the count at 8. */
	nm.nm_timeouts = 8;
	r->r_rtt = 0;
	ticks(300 * 256);
	EXPECT_EQ(g_sends.size(), 2u);
	ticks(1);
	EXPECT_EQ(g_sends.size(), 3u);
	EXPECT_EQ(nm.nm_timeouts, 8);
	EXPECT_EQ(nm.nm_cwnd, 512);
	/* The window never drops below one request. */
	for (int i = 0; i < 2; i++) {
		r->r_rtt = 300 * 256;
		ticks(1);
		EXPECT_EQ(nm.nm_cwnd, 256);
	}
}

TEST_F(NfsTimerTest, WindowDeferredRequestGoesOutWhenThereIsRoom)
{
	nm.nm_sent = 4096;	/* the window is full */
	struct nfsreq *r = queue(NFSPROC_LOOKUP, false);
	ticks(3);
	EXPECT_TRUE(g_sends.empty());
	EXPECT_EQ(r->r_rtt, -1);
	nm.nm_sent = 4096 - 256;
	ticks(1);
	ASSERT_EQ(g_sends.size(), 1u);
	EXPECT_EQ(g_sends[0], 40);
	EXPECT_TRUE(r->r_flags & R_SENT);
	EXPECT_TRUE(r->r_flags & R_TIMING);
	EXPECT_EQ(nm.nm_sent, 4096);
	EXPECT_EQ(r->r_rexmit, 0);
	EXPECT_EQ(nfsstats.rpcretries, 0u);
	EXPECT_EQ(nm.nm_cwnd, 4096);
	EXPECT_EQ(r->r_rtt, 0);
}

TEST_F(NfsTimerTest, NotRespondingAfterTheDeadThresholdAndSoftLimit)
{
	nm.nm_flag |= NFSMNT_DUMBTIMR;
	nm.nm_timeo = 1;
	struct nfsreq *r = queue(NFSPROC_NULL, true);
	/* Each tick finds the request overdue, whatever the backoff: one retransmission. */
	for (int i = 0; i < 10; i++) {
		r->r_rtt = 1000;
		ticks(1);
	}
	EXPECT_EQ(r->r_rexmit, 10);
	EXPECT_EQ(logged().find("not responding"), std::string::npos);
	r->r_rtt = 1000;
	ticks(1);	/* 10 > 9: reported, then resent */
	EXPECT_NE(logged().find("nfs server srv:/export: not responding\n"), std::string::npos);
	EXPECT_TRUE(r->r_flags & R_TPRINTFMSG);

	/* A soft mount's request ends at its retry limit. */
	r->r_retry = 11;
	r->r_rtt = 1000;
	ticks(1);
	EXPECT_TRUE(r->r_flags & R_SOFTTERM);
	EXPECT_EQ(nfsstats.rpctimeouts, 1u);
	size_t sent = g_sends.size();
	ticks(5);
	EXPECT_EQ(g_sends.size(), sent);
}

TEST_F(NfsTimerTest, RetransmitCountStopsAtTheCap)
{
	nm.nm_sotype = SOCK_STREAM;
	nm.nm_flag |= NFSMNT_DUMBTIMR;
	nm.nm_timeo = 0;
	struct nfsreq *r = queue(NFSPROC_NULL, false);
	r->r_rtt = 0;
	for (int i = 0; i < 150; i++)
		ticks(1);
	EXPECT_EQ(r->r_rexmit, NFS_MAXREXMIT);
	EXPECT_FALSE(r->r_flags & R_SOFTTERM);	/* hard: 101 is never reached */
	EXPECT_TRUE(g_sends.empty());	/* streams resend only by reconnecting */
}

/* A reply behind xid and direction: words. */
struct mbuf *
words(std::initializer_list<uint32_t> w)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	uint32_t *p = reinterpret_cast<uint32_t *>(m->m_data);
	for (uint32_t v : w)
		*p++ = htonl(v);
	m->m_len = (int)(4 * w.size());
	m->m_pkthdr.len = m->m_len;
	return m;
}

TEST_F(NfsTimerTest, ReplyHeaderRowByRow)
{
	struct { std::vector<uint32_t> w; int flag; int error; uint32_t status; } rows[] = {
		{ { 0, 0, 0, 0, 0 }, 0, 0, 0 },				/* accepted, NFS_OK */
		{ { 0, 0, 0, 0, 70 }, 0, 0, 70 },			/* accepted, stale */
		{ { 0, 1, 8, 0xaabbccdd, 0x11223344, 0, 2 }, 0, 0, 2 },	/* verifier skipped */
		{ { 1, 0, 2, 2 }, 0, EOPNOTSUPP, 0 },			/* RPC_MISMATCH */
		{ { 1, 1, 1 }, 0, EACCES, 0 },				/* AUTH_ERROR */
		{ { 1, 1, 1 }, NFSMNT_KERB, EAUTH, 0 },
		{ { 0, 0, 0, 1 }, 0, EPROTONOSUPPORT, 0 },		/* PROG_UNAVAIL */
		{ { 0, 0, 0, 4 }, 0, EPROTONOSUPPORT, 0 },		/* GARBAGE_ARGS */
		{ { 0, 0, 0, 0 }, 0, EBADRPC, 0 },			/* no status word */
		{ { 0, 0, 500, 0, 0 }, 0, EBADRPC, 0 },			/* verifier beyond 400 */
		{ { 0, 0, 16, 0 }, 0, EBADRPC, 0 },			/* verifier past the end */
		{ {}, 0, EBADRPC, 0 },
	};
	for (auto &r : rows) {
		struct mbuf *m = words({});
		uint32_t *p = reinterpret_cast<uint32_t *>(m->m_data);
		for (uint32_t v : r.w)
			*p++ = htonl(v);
		m->m_len = (int)(4 * r.w.size());
		nm.nm_flag = NFSMNT_NFSV3 | r.flag;
		struct mbuf *md = m;
		caddr_t dpos = m->m_data;
		uint32_t status = 12345;
		EXPECT_EQ(nfs_replyhead(&nm, &md, &dpos, &status), r.error) << r.w.size();
		if (r.error == 0) {
			EXPECT_EQ(status, r.status);
		}
		m_freem(m);
	}
}

TEST_F(NfsTimerTest, StatusTable)
{
	for (uint32_t s : { 1u, 2u, 5u, 6u, 13u, 17u, 18u, 19u, 20u, 21u, 22u, 27u, 28u, 30u,
	    31u, 60u, 63u, 66u, 69u, 70u, 71u })
		EXPECT_EQ(nfs_maperror(s), (int)s);
	for (uint32_t s : { 99u, 10001u, 10002u, 10003u, 10005u, 10006u, 10007u, 30001u })
		EXPECT_EQ(nfs_maperror(s), EINVAL) << s;
	EXPECT_EQ(nfs_maperror(10004), ENOTSUP);
	vxhost::console_clear();
	EXPECT_EQ(nfs_maperror(4242), EINVAL);
	EXPECT_NE(vxhost::console().find("Invalid rpc error code 4242"), std::string::npos);
}

TEST_F(NfsTimerTest, OnlyTheServerMayAnswerAnUnconnectedMount)
{
	struct { uint32_t addr; uint16_t port; bool ok; } rows[] = {
		{ 0x0a000009, 2049, true }, { 0x0a000009, 2050, false }, { 0x0a000008, 2049, false },
	};
	for (auto r : rows) {
		struct mbuf *n = name_in(r.addr, r.port);
		EXPECT_EQ(nfs_sender_ok(&nm, n), r.ok);
		n->m_len = 4;	/* too short for an IPv4 name */
		EXPECT_FALSE(nfs_sender_ok(&nm, n));
		m_freem(n);
	}
	EXPECT_TRUE(nfs_sender_ok(&nm, nullptr));	/* connected: only the peer is heard */
}

} // namespace
