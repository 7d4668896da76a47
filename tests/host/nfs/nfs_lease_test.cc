// Leases in the client's host world: the server's lease table driven directly with two
// connection hosts (server socket records over local stream pairs, the far ends read
// back) and the server itself, on a scripted clock; the lease procedures through their
// descriptors; the client's lease queue, callbacks, lease requests against the scripted
// server, and the shift of every lease time when the clock is stepped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kern/errno.h"
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "nfs/nfsrv.h"
#include "nfs/nfs_var.h"
#include "nfs/nqnfs.h"
#include "common/testfs.h"
#include "nfs_world.h"

using namespace vx;
using nfsworld::Bytes;
using nfsworld::XdrOut;
using nfsworld::word;

namespace {

vx::timeval g_now;
void lease_clock(vx::timeval *tv) { *tv = g_now; }

/* One client host: a server socket record whose connection's far end the test reads. */
struct Host {
	struct socket *near = nullptr, *far = nullptr;
	struct nfssvc_sock *slp = nullptr;
};

class Leases : public nfsworld::NfsWorld {
protected:
	void SetUp() override
	{
		NfsWorld::SetUp();
		nqnfs_lease_init();
		saved_clock = nfsrv_clock;
		nfsrv_clock = lease_clock;
		g_now.tv_sec = 5000;
		g_now.tv_usec = 0;
		nfsstats.srvnqnfs_leases = nfsstats.srvnqnfs_maxleases = 0;
		nfsstats.srvnqnfs_getleases = 0;
		nqsrv_maxnumlease = 2048;
		nfsd_waiting = 0;
		for (Host *h : {&a, &b, &c})
			make_host(h);
	}

	void TearDown() override
	{
		end_all_leases();
		for (Host *h : {&a, &b, &c}) {
			h->slp->ns_so = nullptr;
			h->slp->ns_flag = 0;
			EXPECT_EQ(h->slp->ns_sref, 1u) << "every lease let its hosts go";
			nfsrv_slpderef(h->slp);
			(void)soclose(h->near);
			(void)soclose(h->far);
		}
		nfsrv_clock = saved_clock;
		nqsrv_maxnumlease = 2048;
		nfsd_waiting = 0;
		NfsWorld::TearDown();
	}

	void make_host(Host *h)
	{
		ASSERT_EQ(socreate(AF_LOCAL, &h->near, SOCK_STREAM, 0, proc()), 0);
		ASSERT_EQ(socreate(AF_LOCAL, &h->far, SOCK_STREAM, 0, proc()), 0);
		ASSERT_EQ(soconnect2(h->near, h->far), 0);
		h->slp = nfsrv_sockalloc();
		h->slp->ns_so = h->near;
		h->slp->ns_flag = SLP_VALID;
		h->slp->ns_sref = 1;
	}

	/* Lets every lease run out; write leases end once no waiting daemon extends them. */
	void end_all_leases()
	{
		nfsd_waiting = 1;
		for (int i = 0; i < 10 && nqtimerhead.lc_tqnext != &nqtimerhead; i++) {
			g_now.tv_sec += 1000;
			nqnfs_serverd();
		}
		EXPECT_EQ(nqtimerhead.lc_tqnext, &nqtimerhead);
		EXPECT_EQ(nfsstats.srvnqnfs_leases, 0u);
	}

	/* A regular file of the exported test file system, referenced and unlocked. */
	struct vnode *file(const char *name)
	{
		vx::ino_t ino = testfs_make(rootvnode->v_mount, TESTFS_ROOTINO, name, VREG, 0644, NODEV);
		EXPECT_NE(ino, 0u);
		struct vnode *vp = nullptr;
		EXPECT_EQ(testfs_vget(rootvnode->v_mount, ino, &vp), 0);
		VOP_UNLOCK(vp, 0);
		return vp;
	}

	/* The server's 28-byte handle of a vnode. */
	static Bytes handle(struct vnode *vp)
	{
		struct fhandle fh;
		std::memset(&fh, 0, sizeof fh);
		fh.fh_fsid = vp->v_mount->mnt_stat.f_fsidx;
		EXPECT_EQ(vp->v_mount->mnt_op->vfs_vptofh(vp, &fh.fh_fid), 0);
		const auto *p = reinterpret_cast<const uint8_t *>(&fh);
		return Bytes(p, p + 28);
	}

	struct Grant {
		int error = -1, cachable = -1;
		uint32_t duration = 0;
		bool done = false;
	};

	/* A lease request of a host (null: the server itself) in an LWP of its own. */
	Grant *ask(struct vnode *vp, Host *h, int flags, uint32_t duration)
	{
		auto *g = new Grant;
		g->duration = duration;
		grants.emplace_back(g);
		void *slp = h != nullptr ? static_cast<void *>(h->slp) : reinterpret_cast<void *>(-1L);
		run([=, this] {
			uint64_t frev;
			g->error = nqsrv_getlease(vp, &g->duration, flags, slp, proc(), nullptr,
			    &g->cachable, &frev, cred());
			g->done = true;
		});
		settle();
		return g;
	}

	/* Every byte that reached a host's far end. */
	Bytes received(Host *h)
	{
		Bytes out;
		run([&] {
			while (h->far->so_rcv.sb_cc > 0) {
				struct mbuf *m = nullptr;
				struct uio in {};
				in.uio_resid = 1 << 20;
				in.uio_space = UIO_SYSSPACE;
				in.uio_direction = UIO_READ;
				int flags = MSG_NOWAIT;
				if (soreceive(h->far, nullptr, &in, &m, nullptr, &flags) != 0)
					break;
				for (struct mbuf *n = m; n != nullptr; n = n->m_next)
					out.insert(out.end(), n->m_data, n->m_data + n->m_len);
				m_freem(m);
			}
		});
		settle();
		return out;
	}

	/* A VACATED of the handle from a host, through the server procedure. */
	void vacate(const Bytes &fh, Host *h)
	{
		XdrOut o;
		o.u32(28).raw(fh);
		run([&] {
			struct nfsrv_descript nd {};
			struct mbuf *m = m_get(M_WAIT, MT_DATA);
			std::memcpy(m->m_data, o.b.data(), o.b.size());
			m->m_len = (int)o.b.size();
			nd.nd_mrep = nd.nd_md = m;
			nd.nd_dpos = m->m_data;
			nd.nd_flag = ND_NFSV3 | ND_NQNFS;
			struct mbuf *mrq = reinterpret_cast<struct mbuf *>(1);
			EXPECT_EQ(nqnfsrv_vacated(&nd, h->slp, proc(), &mrq), 1);
			EXPECT_EQ(mrq, nullptr) << "no reply";
			EXPECT_EQ(nd.nd_mrep, nullptr) << "the request was freed";
		});
		settle();
	}

	static struct nqsrv_lease *lease_of(struct vnode *vp)
	{
		return static_cast<struct nqsrv_lease *>(vp->v_lease);
	}

	Host a, b, c;
	std::vector<std::unique_ptr<Grant>> grants;
	void (*saved_clock)(vx::timeval *) = nullptr;
};

TEST_F(Leases, ASecondReaderIsAddedWithoutEviction)
{
	struct vnode *vp = file("r1");
	Grant *ga = ask(vp, &a, ND_READ, 30);
	ASSERT_TRUE(ga->done);
	EXPECT_EQ(ga->error, 0);
	EXPECT_EQ(ga->cachable, 1);
	struct nqsrv_lease *lp = lease_of(vp);
	ASSERT_NE(lp, nullptr);
	EXPECT_EQ(lp->lc_flag, LC_VALID | LC_SREF) << "0x801, a read lease";
	EXPECT_EQ(lp->lc_host.lph_slp, a.slp);
	EXPECT_EQ(a.slp->ns_sref, 2u);
	EXPECT_EQ(lp->lc_expiry, 5000 + 30 + 3);

	g_now.tv_sec += 4;
	Grant *gb = ask(vp, &b, ND_READ, 30);
	ASSERT_TRUE(gb->done);
	EXPECT_EQ(gb->cachable, 1);
	ASSERT_NE(lp->lc_morehosts, nullptr);
	EXPECT_EQ(lp->lc_morehosts->lph_host[0].lph_flag, LC_VALID | LC_SREF);
	EXPECT_EQ(lp->lc_morehosts->lph_host[0].lph_slp, b.slp);
	EXPECT_EQ(lp->lc_morehosts->lph_host[1].lph_flag, 0);
	EXPECT_EQ(lp->lc_expiry, 5004 + 30 + 3);
	/* A again: already a holder, no new slot. */
	(void)ask(vp, &a, ND_READ, 30);
	EXPECT_EQ(lp->lc_morehosts->lph_host[1].lph_flag, 0);
	EXPECT_TRUE(received(&a).empty());
	EXPECT_TRUE(received(&b).empty());
	EXPECT_EQ(nfsstats.srvnqnfs_leases, 1u);
	EXPECT_EQ(nfsstats.srvnqnfs_maxleases, 1u);
	EXPECT_EQ(nfsstats.srvnqnfs_getleases, 3u);
	/* A check-only local read neither counts nor moves anything. */
	(void)ask(vp, nullptr, ND_READ | ND_CHECK, 0);
	EXPECT_EQ(nfsstats.srvnqnfs_getleases, 3u);
	EXPECT_EQ(lp->lc_expiry, 5004 + 30 + 3);
	vrele(vp);
}

TEST_F(Leases, AWriterEvictsTheOtherHolderAndWaitsForItsVacated)
{
	struct vnode *vp = file("w1");
	Bytes fh = handle(vp);
	(void)ask(vp, &a, ND_READ, 30);
	g_now.tv_sec += 1;
	Grant *gb = ask(vp, &b, ND_WRITE, 30);
	EXPECT_FALSE(gb->done) << "waits in nqexp";
	struct nqsrv_lease *lp = lease_of(vp);
	EXPECT_EQ(lp->lc_flag & (LC_NONCACHABLE | LC_LOCKED | LC_EXPIREDWANTED),
	    LC_NONCACHABLE | LC_LOCKED | LC_EXPIREDWANTED);

	/* The EVICTED call: record mark, call header, 20-byte user credential, handle. */
	Bytes ev = received(&a);
	ASSERT_EQ(ev.size(), 4u + 4 * 16 + 28);
	std::vector<uint32_t> want = {0x80000000u | (uint32_t)(ev.size() - 4), 0 /* xid */, 0, 2,
	    300105, 3, 24, 1, 20, 0, 0, cred()->cr_uid, cred()->cr_gid, 0, 0, 0, 28};
	for (size_t i = 0; i < want.size(); i++) {
		if (i != 1) {
			EXPECT_EQ(word(ev, 4 * i), want[i]) << "word " << i;
		}
	}
	EXPECT_EQ(Bytes(ev.end() - 28, ev.end()), fh);
	EXPECT_TRUE(received(&b).empty()) << "the requester is not called back";

	/* A VACATED from a host that holds nothing changes nothing. */
	vacate(fh, &c);
	EXPECT_FALSE(gb->done);
	EXPECT_EQ(lp->lc_host.lph_flag & LC_VACATED, 0);
	/* The holder's VACATED ends the wait. */
	vacate(fh, &a);
	settle();
	ASSERT_TRUE(gb->done);
	EXPECT_EQ(gb->error, 0);
	EXPECT_EQ(gb->cachable, 0) << "a lease being evicted is not cachable";
	EXPECT_EQ(lp->lc_flag & (LC_LOCKED | LC_EXPIREDWANTED), 0);
	EXPECT_EQ(lp->lc_host.lph_flag & LC_VACATED, LC_VACATED);
	vrele(vp);
}

TEST_F(Leases, AnUnansweredEvictionWaitsUntilTheLeaseExpires)
{
	struct vnode *vp = file("w2");
	(void)ask(vp, &a, ND_WRITE, 10);
	struct nqsrv_lease *lp = lease_of(vp);
	EXPECT_EQ(lp->lc_flag & (LC_WRITE | LC_WRITTEN), LC_WRITE | LC_WRITTEN);
	Grant *gb = ask(vp, &b, ND_READ, 10);
	EXPECT_FALSE(gb->done) << "a reader conflicts with a write lease";
	EXPECT_FALSE(received(&a).empty());
	/* Not yet expired: the tick leaves the waiter asleep. */
	g_now.tv_sec = 5000 + 13;
	nqnfs_serverd();
	settle();
	EXPECT_FALSE(gb->done);
	g_now.tv_sec = 5000 + 14;
	nqnfs_serverd();
	settle();
	ASSERT_TRUE(gb->done);
	EXPECT_EQ(gb->cachable, 0);
	/* The wait renewed the term from now. */
	EXPECT_EQ(lp->lc_expiry, 5014 + 10 + 3);
	vrele(vp);
}

TEST_F(Leases, DurationIsCutAndAWrittenWriteLeaseGetsTheSlack)
{
	struct vnode *vp = file("w3");
	Grant *g = ask(vp, &a, ND_WRITE, 1000);
	EXPECT_EQ(g->duration, 60u);
	struct nqsrv_lease *lp = lease_of(vp);
	EXPECT_EQ(lp->lc_expiry, 5000 + 60 + 3);
	/* Expired and written during its term: 5 s more for the writer to flush. */
	g_now.tv_sec = 5000 + 64;
	nfsd_waiting = 1;
	nqnfs_serverd();
	ASSERT_EQ(lease_of(vp), lp);
	EXPECT_EQ(lp->lc_expiry, 5064 + 5 + 3);
	EXPECT_EQ(lp->lc_flag & LC_WRITTEN, 0);
	/* Not written since and daemons wait for work: it ends, the host let go. */
	g_now.tv_sec = 5064 + 9;
	nqnfs_serverd();
	EXPECT_EQ(lease_of(vp), nullptr);
	EXPECT_EQ(nfsstats.srvnqnfs_leases, 0u);
	EXPECT_EQ(a.slp->ns_sref, 1u);
	vrele(vp);
}

TEST_F(Leases, TheTimerQueueIsInExpiryOrder)
{
	struct vnode *v1 = file("q1"), *v2 = file("q2"), *v3 = file("q3");
	(void)ask(v1, &a, ND_READ, 40);
	(void)ask(v2, &a, ND_READ, 10);
	(void)ask(v3, &b, ND_READ, 20);
	std::vector<int32_t> order;
	for (struct nqsrv_lease *lp = nqtimerhead.lc_tqnext; lp != &nqtimerhead; lp = lp->lc_tqnext)
		order.push_back(lp->lc_expiry);
	EXPECT_EQ(order, (std::vector<int32_t>{5013, 5023, 5043}));
	/* The tick ends only what has run out. */
	g_now.tv_sec = 5014;
	nqnfs_serverd();
	EXPECT_EQ(lease_of(v2), nullptr);
	EXPECT_NE(lease_of(v1), nullptr);
	EXPECT_NE(lease_of(v3), nullptr);
	EXPECT_EQ(nfsstats.srvnqnfs_leases, 2u);
	EXPECT_EQ(nfsstats.srvnqnfs_maxleases, 3u);
	for (struct vnode *vp : {v1, v2, v3})
		vrele(vp);
}

TEST_F(Leases, TooManyLeasesMakeTheNextRequesterWait)
{
	nqsrv_maxnumlease = 2;
	struct vnode *v[4] = {file("m1"), file("m2"), file("m3"), file("m4")};
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(ask(v[i], &a, ND_READ, 10)->done);
	EXPECT_EQ(nfsstats.srvnqnfs_leases, 3u);
	Grant *g = ask(v[3], &a, ND_READ, 10);
	EXPECT_FALSE(g->done) << "three in force exceed two";
	ticks(250);
	EXPECT_FALSE(g->done);
	std::string log = logged();
	size_t at = log.find("Nqnfs server, too many leases\n");
	ASSERT_NE(at, std::string::npos);
	EXPECT_EQ(log.find("Nqnfs server, too many leases\n", at + 1), std::string::npos)
	    << "said once";
	/* Leases end; within a second the waiter is granted. */
	g_now.tv_sec += 20;
	nqnfs_serverd();
	ticks(110);
	ASSERT_TRUE(g->done);
	EXPECT_EQ(g->cachable, 1);
	EXPECT_NE(lease_of(v[3]), nullptr);
	for (struct vnode *vp : v)
		vrele(vp);
}

TEST_F(Leases, TheLocalAccessIsTheServerItself)
{
	struct vnode *vp = file("l1");
	(void)ask(vp, &a, ND_READ, 30);
	/* The local writer's check conflicts with A's read lease: A is evicted. */
	Grant *g = ask(vp, nullptr, ND_WRITE | ND_CHECK, 0);
	EXPECT_FALSE(g->done);
	EXPECT_FALSE(received(&a).empty());
	vacate(handle(vp), &a);
	settle();
	EXPECT_TRUE(g->done);
	/* A lease made for the server itself holds the host 0x101. */
	struct vnode *v2 = file("l2");
	(void)ask(v2, nullptr, ND_READ, 30);
	ASSERT_NE(lease_of(v2), nullptr);
	EXPECT_EQ(lease_of(v2)->lc_flag, LC_VALID | LC_LOCAL);
	vrele(vp);
	vrele(v2);
}

TEST_F(Leases, ClockStepMovesServerLeasesAndTheGraceEnd)
{
	struct vnode *vp = file("s1");
	(void)ask(vp, &a, ND_READ, 30);
	vx::time_t start = nqnfsstarttime = 5068;
	nqnfs_lease_updatetime(100);
	EXPECT_EQ(lease_of(vp)->lc_expiry, 5033 + 100);
	EXPECT_EQ(nqnfsstarttime, start + 100);
	nqnfsstarttime = 0;
	nqnfs_lease_updatetime(-7);
	EXPECT_EQ(nqnfsstarttime, 0) << "unset stays unset";
	EXPECT_EQ(lease_of(vp)->lc_expiry, 5033 + 93);
	vrele(vp);
}

} // namespace
